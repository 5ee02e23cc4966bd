/*
 * Maps satellite systems, signal ids and RINEX codes to each other and to carrier wavelengths, and
 * converts between calendar time and GPS, BDS and GLONASS week times. The signal tables are
 * constant; GpstDelaySecs is the state that may change at run time, and it steers GetNowGPST. A
 * Time carries no mark of its scale, so a caller must know whether it holds UTC or GPS time. In
 * several functions a zero Time stands for the clock. Truncated week numbers are resolved to the
 * cycle nearest a reference time.
 */
#include "gnss/GnssTypes.h"

#include <cmath>
#include <cstdio>

#include "utils/Format.h"

namespace gnss {

// The SYS_ value is the index into both tables, so their order must follow those constants.
const char* const NaviSysLetters[8] = {"_", "C", "R", "E", "J", "G", "S", "W"};
const char* const NaviSysNames[8] = {"", "BeiDou", "GLONASS", "GALILEO", "QZSS", "GPS", "SBAS", "WLNAV"};

std::string_view SysLetter(uint8_t sys) { return sys < 8 ? NaviSysLetters[sys] : ""; }
std::string_view SysName(uint8_t sys) { return sys < 8 ? NaviSysNames[sys] : ""; }

uint8_t GetNaviSysByMsmId(int id) {
  // Each range stops at the seventh message type, so numbers between two systems, such as 1078 to
  // 1080, give SYS_NONE.
  if (id >= 1071 && id <= 1077) return SYS_GPS;
  if (id >= 1081 && id <= 1087) return SYS_GLO;
  if (id >= 1091 && id <= 1097) return SYS_GAL;
  if (id >= 1101 && id <= 1107) return SYS_SBS;
  if (id >= 1111 && id <= 1117) return SYS_QZS;
  if (id >= 1121 && id <= 1127) return SYS_BDS;
  return SYS_NONE;
}

namespace {

struct SigEntry {
  uint8_t id;
  const char* code;
};

// index = signal id; nullptr = no code
struct SigTable {
  // 33 slots let ids 1 to 32 index directly while slot 0 stays null. An entry with a larger id
  // would write past the array.
  const char* code[33] = {};
  SigTable(std::initializer_list<SigEntry> l) {
    for (auto& e : l) code[e.id] = e.code;
  }
};

// Several codes stand under two ids, 1D under 5 and 30 for example, so going from id to code is
// unique but going back is not; SigRinexID2SigV settles which id is meant.
const SigTable kBdsSig{{2, "2I"},  {3, "2Q"},  {4, "2X"},  {5, "1D"},  {6, "1P"},  {7, "1X"},  {8, "6I"},
                       {9, "6Q"},  {10, "6X"}, {14, "7I"}, {15, "7Q"}, {16, "7X"}, {17, "5D"}, {18, "5P"},
                       {19, "5X"}, {20, "7D"}, {21, "7P"}, {22, "5D"}, {23, "5P"}, {24, "5X"}, {25, "7D"},
                       {26, "8D"}, {27, "8P"}, {28, "8X"}, {30, "1D"}, {31, "1P"}, {32, "1X"}};
const SigTable kGpsSig{{2, "1C"},  {3, "1P"},  {4, "1W"},  {8, "2C"},  {9, "2P"},  {10, "2W"}, {15, "2S"}, {16, "2L"},
                       {17, "2X"}, {22, "5I"}, {23, "5Q"}, {24, "5X"}, {30, "1S"}, {31, "1L"}, {32, "1X"}};
const SigTable kGloSig{{2, "1C"}, {3, "1P"}, {8, "2C"}, {9, "2P"}};
const SigTable kGalSig{{2, "1C"},  {3, "1A"},  {4, "1B"},  {5, "1X"},  {6, "1Z"},  {8, "6C"},  {9, "6A"},
                       {10, "6B"}, {11, "6X"}, {12, "6Z"}, {14, "7I"}, {15, "7Q"}, {16, "7X"}, {18, "8I"},
                       {19, "8Q"}, {20, "8X"}, {22, "5I"}, {23, "5Q"}, {24, "5X"}};
const SigTable kQzsSig{{2, "1C"},  {9, "6S"},  {10, "6L"}, {11, "6X"}, {15, "2S"}, {16, "2L"}, {17, "2X"},
                       {22, "5I"}, {23, "5Q"}, {24, "5X"}, {30, "1S"}, {31, "1L"}, {32, "1X"}};
const SigTable kSbsSig{{2, "1C"}, {22, "5I"}, {23, "5Q"}, {24, "5X"}};

const SigTable* TableOf(uint8_t sys) {
  switch (sys) {
    case SYS_BDS: return &kBdsSig;
    case SYS_GPS: return &kGpsSig;
    case SYS_GLO: return &kGloSig;
    case SYS_GAL: return &kGalSig;
    case SYS_QZS: return &kQzsSig;
    case SYS_SBS: return &kSbsSig;
    default: return nullptr;
  }
}

bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The result is a view into the argument and lives no longer than that text.
std::string_view TrimWs(std::string_view s) {
  const char* ws = " \r\n\t";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The index is the satellite slot; entry 0 is a filler that GloChannel never hands out.
const int kGloChannels[27] = {0,  1,  -4, 5, 6, 1, -4, 5, 6, -6, -7, 0, -1, -2,
                              -7, 0,  -1, 4, -3, 3, 2,  4, -3, 3, 2,  -5, 7};

double Wl(double f) { return CLIGHT / f; }

double GloWl(int band, int sat) {
  int k;
  // Slot 2 has channel -4, so band 1 lies at 1602 - 4 * 0.5625 = 1599.75 MHz. A slot without a
  // channel gives 0, not the wavelength of channel 0.
  if (!GloChannel(sat, k)) return 0;
  if (band == 1) return CLIGHT / (1.602e9 + 562500.0 * k);
  if (band == 2) return CLIGHT / (1.246e9 + 437500.0 * k);
  return 0;
}

Time UtcDate(int y, int m, int d) { return Time::FromCivil(y, m, d, 0, 0, 0, 0, utils::Location::UTC()); }

double SecsBetween(const Time& a, const Time& b) {  // a - b without saturation
  return double(a.UnixSec() - b.UnixSec()) + double(a.Nanosecond() - b.Nanosecond()) / 1e9;
}

Time NowUtc() { return Time::Now().ToUTC(); }

}  // namespace

std::string_view GetSignalCode(uint8_t sys, uint8_t sigId) {
  const SigTable* t = TableOf(sys);
  // A system without a table, an id outside 1 to 32 and an id without a code all end in the same
  // empty view.
  if (!t || sigId < 1 || sigId > 32 || !t->code[sigId]) return {};
  return t->code[sigId];
}

uint8_t SigRinexID2SigV(uint8_t sys, std::string_view code) {
  // These BDS codes must be settled before the table search, which returns the lowest id: 1D would
  // come out as 5 instead of 30.
  if (sys == SYS_BDS && code.size() == 2) {
    static const std::pair<const char*, uint8_t> fixed[] = {{"1D", 30}, {"1P", 31}, {"1X", 32}, {"5D", 22},
                                                            {"5P", 23}, {"5X", 24}, {"7D", 25}, {"8P", 26}};
    for (auto& [c, id] : fixed)
      if (code == c) return id;
  }
  const SigTable* t = TableOf(sys);
  if (!t) return 0;
  for (uint8_t id = 1; id <= 32; ++id)
    if (t->code[id] && code == t->code[id]) return id;
  // 0 can mean "not found" because the tables assign no code to id 0.
  return 0;
}

std::vector<uint8_t> ParseSigCodeText(uint8_t sys, std::string_view text, std::string_view sep) {
  std::vector<uint8_t> out;
  if (text.empty()) return out;
  auto take = [&](std::string_view piece) {
    piece = TrimWs(piece);
    if (piece.empty()) return;
    // Unknown codes are dropped, so results need not line up with the pieces: GPS "1C,9Z,2W" split
    // at "," gives ids 2 and 10.
    if (uint8_t id = SigRinexID2SigV(sys, piece)) out.push_back(id);
  };
  // An empty separator would be found at start again and again without moving on, so the whole
  // text is taken as one code.
  if (sep.empty()) {
    take(text);
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t p = text.find(sep, start);
    if (p == std::string_view::npos) {
      take(text.substr(start));
      break;
    }
    take(text.substr(start, p - start));
    start = p + sep.size();
  }
  return out;
}

std::string_view SigiBrandID(uint8_t sys, uint8_t id) {
  switch (sys) {
    case SYS_GPS:
      if (In(id, 2, 4) || In(id, 30, 32)) return "L1";
      if (In(id, 8, 10) || In(id, 15, 17)) return "L2";
      if (In(id, 22, 24)) return "L5";
      break;
    case SYS_BDS:
      if (In(id, 2, 4)) return "B1";
      if (In(id, 5, 7)) return "B1C";
      if (In(id, 8, 10)) return "B3";
      if (In(id, 11, 13)) return "B3C";
      if (In(id, 14, 16)) return "B2";
      if (In(id, 17, 19)) return "B2a";
      if (In(id, 20, 22)) return "B2b";
      if (In(id, 26, 31)) return "B1C";
      break;
    case SYS_GAL:
      if (In(id, 2, 6)) return "E1";
      if (In(id, 8, 12)) return "E6";
      if (In(id, 14, 16)) return "E5B";
      if (In(id, 18, 20)) return "E5AB";
      if (In(id, 22, 24)) return "E5A";
      break;
    case SYS_GLO:
      if (In(id, 2, 3)) return "G1";
      if (In(id, 8, 9)) return "G2";
      break;
    default: break;
  }
  // Reached by ids outside the ranges of their system and by systems without a case, QZSS and SBAS
  // among them.
  return "UN";
}

utils::Error CheckSatIdInvalid(int sat, uint8_t sys) {
  switch (sys) {
    // GPS passes with any number; the other known systems are held to a range. An empty Error
    // means the number is accepted.
    case SYS_GPS: return {};
    case SYS_BDS: return In(sat, 1, 67) ? utils::Error() : utils::Errorf("错误的BD卫星号:%d", sat);
    case SYS_GAL: return In(sat, 1, 40) ? utils::Error() : utils::Errorf("错误的GAL卫星号:%d", sat);
    case SYS_GLO: return In(sat, 1, 27) ? utils::Error() : utils::Errorf("错误的GLONASS卫星号:%d", sat);
    case SYS_SBS: return In(sat, 120, 187) ? utils::Error() : utils::Errorf("错误的SBS卫星号:%d", sat);
    case SYS_QZS: return In(sat, 1, 64) ? utils::Error() : utils::Errorf("错误的QZS卫星号:%d", sat);
    default: return utils::Errorf("未知的系统[%d]", int(sys));
  }
}

std::string GetPrnStrCode(int sat, uint8_t sys) {
  auto two = [](char letter, int n) {
    // every line of a RINEX writer names its satellite: no printf for two digits
    if (n >= 0 && n <= 99) return std::string{letter, char('0' + n / 10), char('0' + n % 10)};
    char b[16];
    std::snprintf(b, sizeof b, "%c%02d", letter, n);
    return std::string(b);
  };
  switch (sys) {
    case SYS_GPS:
      if (In(sat, 1, 40)) return two('G', sat);
      // SBAS satellites may arrive under SYS_GPS with their PRN; RINEX names them by PRN less 100,
      // so 133 becomes S33.
      if (In(sat, 120, 187)) return two('S', sat - 100);
      return "GNN";
    case SYS_BDS: return In(sat, 1, 67) ? two('C', sat) : "CNN";
    case SYS_GAL: return In(sat, 1, 40) ? two('E', sat) : "ENN";
    case SYS_GLO: return In(sat, 1, 27) ? two('R', sat) : "RNN";
    case SYS_QZS: return In(sat, 1, 40) ? two('J', sat) : "JNN";
    case SYS_SBS: return two('S', sat);
    default: return "NNN";
  }
}

bool GloChannel(int sat, int& ch) {
  // On false ch is left untouched. Slot 27 passes CheckSatIdInvalid but has no channel here, so
  // its wavelength comes out as 0.
  if (sat < 1 || sat > 26) return false;
  ch = kGloChannels[sat];
  return true;
}

double GetWaveLength(uint8_t sys, int band, int sat) {
  // Band is a number of this model, not the digit of a RINEX code: Galileo band 2 is FREQ_L5 here,
  // while GnssSvSignalWaveLen reaches that carrier through digit 5.
  switch (sys) {
    case SYS_GPS:
    case SYS_SBS:
    case SYS_QZS:
      if (band == 1) return Wl(FREQ_L1);
      if (band == 2) return Wl(FREQ_L2);
      if (band == 5) return Wl(FREQ_L5);
      return 0;
    case SYS_BDS:
      switch (band) {
        case 1: return Wl(FREQ_B1I);
        case 2:
        case 6: return Wl(FREQ_B2I);
        case 3:
        case 7: return Wl(FREQ_B3I);
        case 4: return Wl(FREQ_L1);
        case 5: return Wl(FREQ_L5);
        case 8: return Wl(FREQ_E5AB);
        default: return 0;
      }
    case SYS_GAL:
      switch (band) {
        case 1: return Wl(FREQ_L1);
        case 2: return Wl(FREQ_L5);
        case 3: return Wl(FREQ_B2I);
        case 4: return Wl(FREQ_E6);
        case 5: return Wl(FREQ_E5AB);
        // the band types of the WObs model for E5a and E5b
        case 51: return Wl(FREQ_L5);
        case 52: return Wl(FREQ_B2I);
        default: return 0;
      }
    case SYS_GLO: return GloWl(band, sat);
    default: return 0;
  }
}

double GloSigWaveLen(uint8_t id, int k) {
  // Takes the frequency channel itself instead of a slot, so it does not depend on kGloChannels.
  // Channel -7 puts ids 2 and 3 at 1598.0625 MHz.
  if (In(id, 2, 3)) return CLIGHT / (1.602e9 + 562500.0 * k);
  if (In(id, 8, 9)) return CLIGHT / (1.246e9 + 437500.0 * k);
  return 0;
}

double SigWaveLen(uint8_t sys, uint8_t id, int sat) {
  // The id ranges are wider than the code tables: BDS id 29 has no code but still gets a
  // wavelength. 0 means no known carrier, so test for it before dividing by the result.
  switch (sys) {
    case SYS_GPS:
    case SYS_SBS:
      if (In(id, 2, 4) || In(id, 30, 32)) return Wl(FREQ_L1);
      if (In(id, 8, 10) || In(id, 15, 17)) return Wl(FREQ_L2);
      if (In(id, 22, 24)) return Wl(FREQ_L5);
      return 0;
    case SYS_BDS:
      // ids follow the bands of their codes: 25 (7D) is B2b, 26-28 (8x) the
      // B2a+b carrier and 30-32 (1D/1P/1X) B1C
      if (In(id, 2, 4)) return Wl(FREQ_B1I);
      if (In(id, 5, 7)) return Wl(FREQ_L1);
      if (In(id, 8, 13)) return Wl(FREQ_B3I);
      if (In(id, 14, 16) || In(id, 20, 21) || id == 25) return Wl(FREQ_B2I);
      if (In(id, 17, 19) || In(id, 22, 24)) return Wl(FREQ_L5);
      if (In(id, 26, 28)) return Wl(FREQ_E5AB);
      if (In(id, 29, 32)) return Wl(FREQ_L1);
      return 0;
    case SYS_GAL:
      if (In(id, 2, 6)) return Wl(FREQ_L1);
      if (In(id, 8, 12)) return Wl(FREQ_E6);
      if (In(id, 14, 16)) return Wl(FREQ_B2I);
      if (In(id, 18, 20)) return Wl(FREQ_E5AB);
      if (In(id, 22, 24)) return Wl(FREQ_L5);
      return 0;
    case SYS_GLO:
      // For GLONASS the carrier depends on the slot's channel, so an unknown slot gives 0 even for
      // a known signal.
      if (In(id, 2, 3)) return GloWl(1, sat);
      if (In(id, 8, 9)) return GloWl(2, sat);
      return 0;
    case SYS_QZS:
      if (In(id, 2, 4) || In(id, 30, 32)) return Wl(FREQ_L1);
      if (In(id, 9, 11)) return Wl(FREQ_E6);
      if (In(id, 15, 17)) return Wl(FREQ_L2);
      if (In(id, 22, 24)) return Wl(FREQ_L5);
      return 0;
    default: return 0;
  }
}

namespace {
// the UTC dates (Unix seconds) from which GPS - UTC took each value
constexpr std::pair<int64_t, int> kLeapSteps[] = {
    {1483228800, 18}, {1435708800, 17}, {1341100800, 16}, {1230768000, 15}, {1136073600, 14}, {915148800, 13},
    {867715200, 12},  {820454400, 11},  {773020800, 10},  {741484800, 9},   {709948800, 8},   {662688000, 7},
    {631152000, 6},   {567993600, 5},   {489024000, 4},   {425865600, 3},   {394329600, 2},   {362793600, 1}};
}  // namespace

int GpsUtcSecsAt(const Time& gps) {
  const int64_t t = gps.IsZero() ? NowUtc().UnixSec() + GPS_UTC_SECS : gps.UnixSec();
  // The steps are UTC instants, so each candidate offset is taken off the GPS time before
  // comparing. At the newest step, 1483228818 - 18 reaches 1483228800 and gives 18; one second
  // earlier falls through to 17. The search needs the table ordered newest first.
  for (const auto& [from, secs] : kLeapSteps)
    if (t - secs >= from) return secs;
  return 0;
}

int GpsUtcSecsOfUtc(const Time& utc) {
  const int64_t t = utc.UnixSec();
  // The argument is already UTC and is compared as it is. Passing GPS time here would switch to
  // the new offset too early, by as many seconds as the offset.
  for (const auto& [from, secs] : kLeapSteps)
    if (t >= from) return secs;
  return 0;
}

bool LeapTableCovers(const Time& gps) {
  // the expiry stamp of the IERS leap-seconds.list updated 2025-07-07
  constexpr int64_t kExpires = 1782604800;  // 2026-06-28 00:00:00 UTC
  // False does not make the offset wrong; it says that a later leap second could be missing from
  // kLeapSteps.
  return gps.UnixSec() - GpsUtcSecsAt(gps) < kExpires;
}

uint32_t GloMsmTowToGps(uint8_t day, uint32_t tod, int leap, uint32_t near) {
  constexpr int64_t kDay = 86400000, kWeek = WEEK_SECS * 1000;
  // The time of day counts in Moscow time, 3 hours ahead of UTC, while GPS is ahead of UTC by the
  // leap seconds.
  const int64_t shift = int64_t(leap) * 1000 - 3 * 3600000;
  int64_t d = day;
  if (d > 6) {
    // A day above 6 is unknown and is chosen so that the result lies nearest to near. The added
    // half day turns the floor division below into rounding; that division is spelled out because
    // C++ truncates negative quotients toward zero.
    const int64_t x = int64_t(near) - int64_t(tod) - shift + kDay / 2;
    d = ((x >= 0 ? x / kDay : -((-x + kDay - 1) / kDay)) % 7 + 7) % 7;
  }
  int64_t t = d * kDay + int64_t(tod) + shift;
  // Day 0 at 0 ms with 18 leap seconds gives -10782000, which wraps to 594018000: 21:00:18 on the
  // last day of the GPS week.
  return uint32_t((t % kWeek + kWeek) % kWeek);
}

bool OnOutputGrid(int64_t ms, int64_t interval) {
  // An interval of 0 or less means no thinning: each time is on the grid.
  if (interval <= 0) return true;
  const int64_t step = interval * 1000;
  const int64_t r = (ms % step + step) % step;
  // A time just short of a grid point has a remainder near step, so both distances count: with a
  // 30 s interval, 29999 ms is 1 ms off the grid.
  return r <= OUTPUT_GRID_TOLERANCE_MS || step - r <= OUTPUT_GRID_TOLERANCE_MS;
}

uint32_t BdsMsmTowToGps(uint32_t field) {
  constexpr int64_t kWeek = WEEK_SECS * 1000;
  int64_t t = field & 0x3FFFFFFF;
  // Values from a full week up are read as 30-bit negatives: 1073741823 becomes -1, and with the
  // 14 s between BDS and GPS time the result is 13999 ms.
  if (t >= kWeek) t -= int64_t(1) << 30;  // no time of week: a negative one
  t += int64_t(BDS_GPS_SECS) * 1000;
  return uint32_t((t % kWeek + kWeek) % kWeek);
}

const Time& GpsT0() {
  // Built on the first call, so it can be used while other static objects are still being set up;
  // the reference stays valid afterwards.
  static const Time t = UtcDate(1980, 1, 6);
  return t;
}
const Time& BdsT0() {
  static const Time t = UtcDate(2006, 1, 1);
  return t;
}
const Time& GalT0() {
  static const Time t = UtcDate(1999, 8, 22);
  return t;
}

std::pair<int, double> DecodeGpsTime(const Time& t) {
  double d = SecsBetween(t, GpsT0());
  // Floor keeps the seconds of week from going negative before the origin: one second before it is
  // week -1, second 604799. No leap seconds are added.
  int week = int(std::floor(d / 3600.0 / 24 / 7));
  double sow = SecsBetween(t, GpsT0().Add(utils::kSecond * (int64_t(week) * WEEK_SECS)));
  return {week, sow};
}

std::pair<int, double> ToGPSTime(const Time& t) { return DecodeGpsTime(t.IsZero() ? NowUtc() : t); }

std::pair<int, double> Time2GpsT(const Time& t) {
  // whole seconds and the fraction apart, so the seconds of week keep their nanoseconds
  int64_t secs = t.UnixSec() - GpsT0().UnixSec();
  int64_t ns = t.Nanosecond() - GpsT0().Nanosecond();
  double s = double(secs) + double(ns) / 1e9;
  // Truncates toward zero, unlike DecodeGpsTime: one second before the origin gives week 0 and
  // second -1.
  int week = int(s / double(WEEK_SECS));
  return {week, double(secs - int64_t(week) * WEEK_SECS) + double(ns) / 1e9};
}

Time Gpst2Time(int week, double sow) {
  // The fraction of sow is dropped: 10.9 counts as 10.
  return GpsT0().Add(utils::kSecond * (int64_t(week) * WEEK_SECS + int64_t(sow)));
}

Time GPSToUtcTime(uint32_t week, double sow) {
  // Keeps the milliseconds that Gpst2Time drops, rounded: 1.2346 s becomes 1235 ms. No leap
  // seconds are taken off, so the result stays on the scale of week and sow.
  int64_t ms = int64_t(sow * 1000 + 0.5);
  return GpsT0().Add(utils::kSecond * (int64_t(week) * WEEK_SECS)).Add(utils::kMillisecond * ms);
}

int AdjGpsWeek(int week, const Time& ref) {
  int refWeek = Time2GpsT(ref.IsZero() ? NowUtc() : ref).first;
  // Adding 512 before the division picks the nearest cycle: week 252 against reference week 2300
  // gives 2560 / 1024 = 2 and so 2300. The result can lie ahead of the reference, which is why
  // Ephemeris steps a future week back by 1024.
  return week + ((refWeek - week + 512) / 1024) * 1024;
}

Time NearestGpsWeekCycle(const Time& t, const Time& ref) {
  constexpr double kCycle = 1024.0 * WEEK_SECS;
  // Moves t by whole cycles, so its week modulo 1024 and its time of week stay. A t within half a
  // cycle of ref comes back unchanged.
  return t.Add(utils::kSecond * int64_t(std::round(utils::SecondSub(t, ref) / kCycle) * kCycle));
}

std::pair<int, Time> AdjustWeekTime(uint32_t bweek, uint8_t sys, const Time& ref, double sow) {
  Time r = ref.IsZero() ? NowUtc() : ref;
  const Time& origin = sys == SYS_BDS ? BdsT0() : GpsT0();
  // the cycle nearest the reference: whole periods since the origin would put
  // a week broadcast just after a rollover one cycle too far
  auto nearest = [&](int64_t w, int64_t period) {
    int64_t refWeek = int64_t(std::floor(SecsBetween(r, origin) / double(WEEK_SECS)));
    int64_t num = refWeek - w + period / 2;
    // With reference week 2047 and week 1 sent, (2047 - 1 + 512) / 1024 is 2 and gives 2049, while
    // counting whole periods would give 1025. The second branch is a floor division for negative
    // values.
    return w + (num >= 0 ? num / period : -((-num + period - 1) / period)) * period;
  };
  // a broadcast is never from the future: the 1024-week cycle nearest a
  // reference far from the data (the clock, for an old recording) may be one
  // that has not begun; the one before it is the data's
  const int64_t latest = Time2GpsT(NowUtc()).first + 1;
  auto gps = [&](int64_t w) {
    w = nearest(w, 1024);
    // The extra week in latest lets a week that has just begun pass even when the clock lags a
    // little.
    return w > latest ? w - 1024 : w;
  };
  if (sys == SYS_GAL) {
    // 12 bits, GPS week = Galileo week + 1024: taken whole. One ahead of the
    // clock is a GPS week that some receivers send in the field.
    int64_t w = int64_t(bweek) + 1024;
    // A field of 2300 would mean week 3324; if that is ahead of the clock, 2300 % 1024 = 252 is
    // resolved like a 10-bit GPS week.
    if (w > latest) w = gps(int64_t(bweek % 1024));
    return {int(w), Gpst2Time(int(w), sow)};
  }
  // For BDS both the week and the time returned count from BdsT0 in the system's own time, without
  // the 14 s to GPS; the other systems count from GpsT0.
  const int64_t w = sys == SYS_BDS ? nearest(int64_t(bweek), 8192) : gps(int64_t(bweek));
  Time t = origin.Add(utils::kSecond * (w * WEEK_SECS)).Add(utils::Duration(int64_t(sow * 1e9)));
  return {int(w), t};
}

// 0 means that no delay is set, and GetNowGPST falls back to the fixed GPS_UTC_SECS. A delay is
// how far the clock runs ahead of GPS time, so it is normally negative: -18 adds 18 s.
std::atomic<double> GpstDelaySecs{0.0};

Time GetNowGPST() {
  double d = GpstDelaySecs.load(std::memory_order_relaxed);
  Time now = NowUtc();
  if (d != 0) return now.Add(utils::kMillisecond * (-int64_t(d * 1000)));
  return now.Add(utils::kSecond * GPS_UTC_SECS);
}

// Follows GpstDelaySecs through GetNowGPST, while GpsTimeDelaySecs ignores it and uses the fixed
// offset. In both, a positive result means that t lies in the past.
double RTKGPSDelaySecs(const Time& t) { return SecsBetween(GetNowGPST(), t); }
double GpsTimeDelaySecs(const Time& t) { return SecsBetween(NowUtc(), t) + GPS_UTC_SECS; }

std::string RinexFormatFloatEx(double x) {
  // RINEX leaves a missing observation blank, so zero is written as spaces of the same width.
  if (x == 0) return std::string(13, ' ');
  std::string s;
  if (std::isnan(x)) s = "NaN";
  else if (std::isinf(x)) s = x > 0 ? "+Inf" : "-Inf";
  else {
    char b[64];
    std::snprintf(b, sizeof b, "%.3f", x);
    s = b;
  }
  // Pads on the left to 13 characters. A longer number is not cut and pushes the following columns
  // to the right.
  if (s.size() < 13) s.insert(0, 13 - s.size(), ' ');
  return s;
}

std::string RinexFormatFloat(double x) {
  if (x == 0) return std::string(14, ' ');
  return RinexFormatFloatEx(x) + " ";
}

int ItrfText2Flag(std::string_view text) {
  std::string l(text);
  for (auto& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (l == "itrf2008") return 3;
  if (l == "wgs84") return 2;
  if (l == "itrf2014") return 4;
  // Any other text, the empty one included, counts as flag 1, which ItrfFlagName calls CGCS2000.
  // The whole text must match apart from letter case.
  return 1;
}

std::string_view ItrfFlagName(int flag) {
  // The order must match the flags ItrfText2Flag returns; a flag outside 0 to 4 gets the name of
  // 0.
  static const char* names[] = {"UNKOWN", "CGCS2000", "WGS84", "ITRF2008", "ITRF2014"};
  return flag >= 0 && flag <= 4 ? names[flag] : names[0];
}

}  // namespace gnss
