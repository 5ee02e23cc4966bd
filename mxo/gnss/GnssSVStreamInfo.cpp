#include "gnss/GnssSVStreamInfo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "gnss/GnssSVEpoch.h"
#include "gnss/GnssStation.h"
#include "gnss/RtcmEph.h"
#include "gnss/RtcmFileScan.h"
#include "gnss/RtcmTime.h"

namespace gnss {

namespace {

constexpr int64_t kMsg = 24;  // bit of the message number in a frame

int GpsWeekOfGal(int galWeek) { return galWeek + 1024; }
int GpsWeekOfBds(int bdsWeek) { return bdsWeek + 1356; }

double Ecef(utils::ByteSpan f, int64_t at) { return double(utils::GetBitI64(f, at, 38)) * 0.0001; }

bool Station(GnssSVStreamInfo& info, uint16_t id, utils::ByteSpan f) {
  const int64_t need = id == 1006 ? 192 : 176;
  if (int64_t(f.size()) * 8 < need) return false;
  info.HasStation = true;
  info.StaID = uint16_t(utils::GetBitU64(f, kMsg + 12, 12));
  info.Pos = {Ecef(f, kMsg + 34), Ecef(f, kMsg + 74), Ecef(f, kMsg + 114)};
  if (id == 1006) info.AntHeight = double(utils::GetBitU64(f, kMsg + 152, 16)) * 0.0001;
  return true;
}

// 1007 and 1008: station id, antenna descriptor, setup id, (1008) serial number
bool AntennaDescriptors(GnssSVStreamInfo& info, uint16_t id, utils::ByteSpan f) {
  int64_t p = kMsg + 12;
  const auto sta = uint16_t(utils::GetBitU64(f, p, 12));
  p += 12;
  auto text = [&](std::string& out) {
    const int n = int(utils::GetBitU64(f, p, 8));
    p += 8;
    if (int64_t(f.size()) * 8 < p + 8 * int64_t(n)) throw std::out_of_range("text beyond the frame");
    out.assign(reinterpret_cast<const char*>(f.data() + p / 8), size_t(n));
    p += 8 * int64_t(n);
  };
  std::string ant, serial;
  text(ant);
  p += 8;  // setup id
  if (id == 1008) text(serial);
  // the fullest message wins: 1033, then 1008, then 1007
  if (info.DescMsg > id) return true;
  info.DescMsg = id;
  info.DescStaID = sta;
  info.AntType = ant;
  info.AntSerial = serial;
  return true;
}

bool Descriptors(GnssSVStreamInfo& info, utils::ByteSpan f) {
  Gnss1033Rec r;
  if (DecodeRtcm1033(r, f, kMsg) < 0) return false;
  info.HasDescriptors = true;
  info.DescMsg = 1033;
  info.DescStaID = r.StaId;
  info.AntType = r.AntennaDescriptor;
  info.AntSerial = r.AntennaSerialNumber;
  info.RecType = r.ReceiverTypeDescriptor;
  info.RecFirmware = r.ReceiverFirmwareVersion;
  info.RecSerial = r.ReceiverSerialNumber;
  return true;
}

// A bias is given when its mask bit is set and its field is not the invalid
// value; a message gives only those: the others keep what an earlier one
// gave (a mask of 0 gives nothing), and one never given stays unknown.
bool GloBiases(GnssSVStreamInfo& info, utils::ByteSpan f) {
  if (f.size() < 6) return false;
  // the message's own length: the CRC after it holds no bias
  const int64_t end = std::min<int64_t>(24 + 8 * int64_t(utils::GetBitU64(f, 14, 10)), (int64_t(f.size()) - 3) * 8);
  if (end < kMsg + 32) return false;
  const uint8_t mask = uint8_t(utils::GetBitU64(f, kMsg + 28, 4));
  if (end < kMsg + 32 + 16 * std::popcount(unsigned(mask))) return false;
  int64_t p = kMsg + 32;
  for (int k = 0; k < 4; ++k) {
    if (!(mask >> (3 - k) & 1)) continue;
    const int64_t v = utils::GetBitI64(f, p, 16);
    p += 16;
    if (v == -32768) continue;
    info.GloBias[size_t(k)] = double(v) * 0.02;
    info.GloBiasMask |= uint8_t(1u << (3 - k));
  }
  info.HasGloBias = true;
  return true;
}

// MSM5/MSM7 of GLONASS: the extended satellite information is the channel plus 7
bool GloMsmChannels(GnssSVStreamInfo& info, utils::ByteSpan f) {
  const uint64_t sats = utils::GetBitU64(f, kMsg + 73, 64);
  const uint32_t sigs = uint32_t(utils::GetBitU64(f, kMsg + 137, 32));
  const int nsat = std::popcount(sats), nsig = std::popcount(sigs);
  if (nsat * nsig > 64) return false;
  int64_t p = kMsg + 169 + nsat * nsig + 8 * nsat;
  bool any = false;
  for (int sat = 1; sat <= 64; ++sat) {
    if (!(sats >> (64 - sat) & 1)) continue;
    const int v = int(utils::GetBitU64(f, p, 4));
    p += 4;
    if (v > 13 || sat > 63) continue;
    info.GloChannel[size_t(sat)] = int8_t(v - 7);
    any = true;
  }
  return any;
}

bool GloEphemeris(GnssSVStreamInfo& info, utils::ByteSpan f) {
  RtcmEph e;
  if (e.Decode1020(f) != 1 || e.Satid < 1 || e.Satid > 63 || e.Frqsn < -7 || e.Frqsn > 13) return false;
  info.GloChannel[e.Satid] = e.Frqsn;
  // its day dates the stream as the other systems' weeks do; never a day in the future
  if (info.GloNT == 0) {
    const Time t = GloDayToGps(int(e.N4), int(e.NT), int64_t(e.TK) * 1000);
    if (!t.IsZero() && ToGPSTime(t).first <= ToGPSTime(Time()).first + 1)
      info.GloN4 = int(e.N4), info.GloNT = int(e.NT), info.GloTkMs = int64_t(e.TK) * 1000;
  }
  return true;
}

// The GPS seconds of week at which an ephemeris of the broadcast week came:
// the observation time of week then (GPS ms, BDS: its BDT week starts 14 s
// into the GPS week), else its time of ephemeris (GPS s of week).
double CameAt(double toeGps, int64_t towMs, int shift) {
  if (towMs < 0) return toeGps;
  double inWeek = std::fmod(double(towMs) / 1000 - shift, double(WEEK_SECS));
  if (inWeek < 0) inWeek += double(WEEK_SECS);
  return inWeek + shift;
}

// The weeks by which the epoch an ephemeris came with lies off its week
// when the week is its toe's: the week that puts the epoch within half a
// week of its toe (the last hour of a week sent just after the turn: +1).
// toe and came in the system's own seconds of week.
int AcrossTurn(double toe, double came) {
  if (came - toe > WEEK_SECS / 2.0) return -1;
  if (toe - came > WEEK_SECS / 2.0) return 1;
  return 0;
}

// the first ephemeris of a system, or a later one whose toe lies in its
// epoch's week when the first did not
bool Takes(int week, int across, int nowAcross) { return week == 0 || (across != 0 && nowAcross == 0); }

// An ephemeris that came before the first epoch, which lies just after a
// week's turn, may have been sent before the turn: where that reading puts
// it across the turn and the epoch's does not, it is across (the other
// reading moves the epoch a week on), and dates only when nothing surer does.
int EarlyAcross(int across, double toe, int64_t towMs, int shift, bool beforeFirst) {
  if (!beforeFirst || across != 0 || towMs < 0) return across;
  const double lead = double(kBeforeFirstEpochMs) / 1000;
  double inWeek = std::fmod(double(towMs) / 1000 - shift, double(WEEK_SECS));
  if (inWeek < 0) inWeek += double(WEEK_SECS);
  if (inWeek >= lead) return across;
  return AcrossTurn(toe, inWeek - lead + double(WEEK_SECS)) != 0 ? 1 : 0;
}

// the broadcast week (as sent: 10 bits for GPS and QZSS) and when it came
bool Ephemeris(GnssSVStreamInfo& info, uint16_t id, utils::ByteSpan f, int64_t towMs, bool beforeFirst) {
  RtcmEph e;
  const int ok = id == 1019   ? e.Decode1019(f)
                 : id == 1044 ? e.DecodeQZSS1044(f)
                 : id == 1042 ? e.Decode1042(f)
                              : e.DecodeGAL1045_1046(f);
  if (ok != 1 || !(e.Toe >= 0 && e.Toe < double(WEEK_SECS))) return false;
  const int w = int(e.Week);
  // a stream is never from the future: some receivers send the GPS week in
  // the Galileo field, and a 10-bit week of a recording more than half a
  // cycle old is nearest to a cycle that has not begun
  const int lastWeek = ToGPSTime(Time()).first + 1;
  if (id == 1045 || id == 1046) {
    const double came = CameAt(e.Toe, towMs, 0);
    const int across = EarlyAcross(AcrossTurn(e.Toe, came), e.Toe, towMs, 0, beforeFirst);
    if (GpsWeekOfGal(w) <= lastWeek && Takes(info.GalWeek, info.GalAcross, across))
      info.GalWeek = GpsWeekOfGal(w), info.GalToe = came, info.GalAcross = across;
  } else if (id == 1042) {
    const double came = CameAt(e.Toe + BDS_GPS_SECS, towMs, BDS_GPS_SECS);
    const int across = EarlyAcross(AcrossTurn(e.Toe, came - BDS_GPS_SECS), e.Toe, towMs, BDS_GPS_SECS, beforeFirst);
    if (GpsWeekOfBds(w) <= lastWeek && Takes(info.BdsWeek, info.BdsAcross, across))
      info.BdsWeek = GpsWeekOfBds(w), info.BdsToe = came, info.BdsAcross = across;
  } else {
    const double came = CameAt(e.Toe, towMs, 0);
    const int across = EarlyAcross(AcrossTurn(e.Toe, came), e.Toe, towMs, 0, beforeFirst);
    if (Takes(info.GpsWeek, info.GpsAcross, across)) {
      int gw = AdjGpsWeek(w, Time());
      if (gw > lastWeek) gw -= 1024;
      info.GpsWeek = gw;
      info.GpsToe = came;
      info.GpsAcross = across;
    }
  }
  return true;
}

enum class DateSource { None, Gal, Bds, Glo, Gps };

// Which source dates the stream: the first of Galileo, BDS, GLONASS (its
// day) and GPS whose ephemeris lies in its epoch's week, where both
// readings of its week agree; else, of those across a week's turn,
// Galileo, BDS, GPS by the week sent, unless only their toes' weeks agree
// among them (byToe: the toes' weeks are taken).
DateSource Source(const GnssSVStreamInfo& i, bool* byToe = nullptr) {
  if (byToe) *byToe = false;
  if (i.GalWeek != 0 && i.GalAcross == 0) return DateSource::Gal;
  if (i.BdsWeek != 0 && i.BdsAcross == 0) return DateSource::Bds;
  if (i.GloNT != 0) return DateSource::Glo;
  if (i.GpsWeek != 0 && i.GpsAcross == 0) return DateSource::Gps;
  std::vector<std::pair<Time, int>> across;  // by the week sent, and the weeks the toe's moves it
  if (i.GalWeek != 0) across.emplace_back(Gpst2Time(i.GalWeek, i.GalToe), i.GalAcross);
  if (i.BdsWeek != 0) across.emplace_back(Gpst2Time(i.BdsWeek, i.BdsToe), i.BdsAcross);
  if (i.GpsWeek != 0) across.emplace_back(Gpst2Time(i.GpsWeek, i.GpsToe), i.GpsAcross);
  if (across.size() > 1 && byToe) {
    // the epochs of one recording, as sent (0) or by the toes' weeks (1)
    const auto agree = [&](int toes) {
      for (size_t a = 1; a < across.size(); ++a) {
        const double d = utils::SecondSub(across[0].first, across[a].first) +  // a after 0
                         double(WEEK_SECS) * toes * (across[a].second - across[0].second);
        if (std::abs(d) > WEEK_SECS / 2.0) return false;
      }
      return true;
    };
    *byToe = !agree(0) && agree(1);
  }
  if (i.GalWeek != 0) return DateSource::Gal;
  if (i.BdsWeek != 0) return DateSource::Bds;
  if (i.GpsWeek != 0) return DateSource::Gps;
  return DateSource::None;
}

}  // namespace

Time GnssSVStreamInfo::EphemerisRefTime() const {
  bool byToe = false;
  switch (Source(*this, &byToe)) {
    case DateSource::Gal:
      return Gpst2Time(GalWeek + (byToe ? GalAcross : 0), GalToe);
    case DateSource::Bds:
      return Gpst2Time(BdsWeek + (byToe ? BdsAcross : 0), BdsToe);
    case DateSource::Glo:
      return GloDayToGps(GloN4, GloNT, GloTkMs);
    case DateSource::Gps:
      return Gpst2Time(GpsWeek + (byToe ? GpsAcross : 0), GpsToe);
    case DateSource::None:
      break;
  }
  return Time();
}

bool GnssSVStreamInfo::EphemerisDateWhole() const {
  const DateSource s = Source(*this);
  return s == DateSource::Gal || s == DateSource::Bds || s == DateSource::Glo;
}

bool GnssSVStreamInfo::EphemerisDateAcross() const {
  switch (Source(*this)) {
    case DateSource::Gal:
      return GalAcross != 0;
    case DateSource::Bds:
      return BdsAcross != 0;
    case DateSource::Gps:
      return GpsAcross != 0;
    default:
      return false;
  }
}

bool GnssSvStreamInfoFromRtcm(GnssSVStreamInfo& info, uint16_t id, utils::ByteSpan frame, int64_t towMs,
                              bool beforeFirst) {
  try {
    switch (id) {
      case 1005:
      case 1006: return Station(info, id, frame);
      case 1033: return Descriptors(info, frame);
      case 1007:
      case 1008: return AntennaDescriptors(info, id, frame);
      case 1230: return GloBiases(info, frame);
      case 1013:
        if (info.ParamTime.IsZero()) info.ParamTime = SystemParametersDate(frame, Time::Now().ToUTC());
        return !info.ParamTime.IsZero();
      case 1020: return GloEphemeris(info, frame);
      case 1085:
      case 1087: return GloMsmChannels(info, frame);
      case 1019:
      case 1042:
      case 1044:
      case 1045:
      case 1046: return Ephemeris(info, id, frame, towMs, beforeFirst);
      default: return false;
    }
  } catch (const std::exception&) {
    return false;  // a field beyond a short frame
  }
}

void TakeStationRecords(GnssSVStreamInfo& into, const GnssSVStreamInfo& from) {
  if (from.HasStation) {
    into.HasStation = true;
    into.StaID = from.StaID;
    into.Pos = from.Pos;
    into.AntHeight = from.AntHeight;
  }
  if (from.DescMsg != 0) {
    into.HasDescriptors = from.HasDescriptors;
    into.DescMsg = from.DescMsg;
    into.DescStaID = from.DescStaID;
    into.AntType = from.AntType;
    into.AntSerial = from.AntSerial;
    into.RecType = from.RecType;
    into.RecFirmware = from.RecFirmware;
    into.RecSerial = from.RecSerial;
  }
  if (from.HasGloBias) {
    into.HasGloBias = true;
    into.GloBiasMask = from.GloBiasMask;
    into.GloBias = from.GloBias;
  }
}

double GnssSvSignalWaveLen(uint8_t sys, uint8_t svSig, bool hasChannel, int k) {
  const std::string code = GnssSvSigId2Code(sys, svSig);
  if (code.empty()) return 0;
  const char band = code[0];
  double f = 0;
  switch (sys) {
    case SYS_GPS:
    case SYS_QZS:
    case SYS_SBS:
      f = band == '1' ? FREQ_L1 : band == '2' ? FREQ_L2 : band == '5' ? FREQ_L5 : band == '6' ? FREQ_E6 : 0;
      break;
    case SYS_GLO:
      if (band == '1') f = hasChannel ? 1602e6 + 0.5625e6 * k : 0;
      else if (band == '2') f = hasChannel ? 1246e6 + 0.4375e6 * k : 0;
      else if (band == '3') f = 1202.025e6;
      else if (band == '4') f = 1600.995e6;
      else if (band == '6') f = 1248.06e6;
      break;
    case SYS_GAL:
      f = band == '1' ? FREQ_L1 : band == '5' ? FREQ_L5 : band == '7' ? FREQ_B2I : band == '8' ? FREQ_E5AB
          : band == '6' ? FREQ_E6 : 0;
      break;
    case SYS_BDS:
      f = band == '2' ? FREQ_B1I : band == '1' ? FREQ_L1 : band == '5' ? FREQ_L5 : band == '7' ? FREQ_B2I
          : band == '8' ? FREQ_E5AB : band == '6' ? FREQ_B3I : 0;
      break;
    case SYS_W: f = band == '1' ? FREQ_L1 : band == '5' ? FREQ_L5 : 0; break;
    default: break;
  }
  return f == 0 ? 0 : CLIGHT / f;
}

}  // namespace gnss
