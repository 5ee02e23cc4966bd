/*
 * Checks the path from decoded MSM messages to RINEX 3 observation text. RinexHeader collects the
 * signals of each system and prints the type lines, and EpochRinexObs gathers the messages of one
 * epoch and prints a line per satellite in the header's signal order. The loss-of-lock digit
 * compares an epoch with the one before it, so Save2Pre has to run after an epoch is written and
 * before the next one is added. A utils::Error that tests false means success.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/EpochRinexObs.h"
#include "gnss/MsmConv.h"
#include "gnss/RinexObsHeader.h"
#include "gnss/RtcmMsm.h"

using namespace gnss;

namespace {

// The leading space fills column 60, so that the label proper starts in column 61.
const std::string kLabel = " SYS / # / OBS TYPES";

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// a decoded message with one observation per satellite and signal
struct SigVal {
  double pr, l, dop, snr;
  uint16_t lti;
  uint8_t half;
};
// vals runs parallel to sats, and each inner list parallel to sigs, so a signal a satellite lacks
// still needs an entry of zeros to keep the later ones in place. The phase in cycles goes into L,
// while PhaV is only filled with 0.
std::unique_ptr<RtcmMsm> MakeMsm(uint8_t sys, uint32_t tow, const std::vector<uint8_t>& sats,
                                 const std::vector<uint8_t>& sigs, const std::vector<std::vector<SigVal>>& vals) {
  auto m = std::make_unique<RtcmMsm>();
  m->SetSystem(sys);
  m->Header->TOW = tow;
  m->Header->SatN = uint8_t(sats.size());
  m->Header->SigN = uint8_t(sigs.size());
  for (size_t i = 0; i < sats.size(); ++i) {
    m->Header->Sats[i] = sats[i];
    auto o = std::make_unique<Obs>();
    o->PrnID = sats[i];
    o->Prn = GetPrnStrCode(sats[i], sys);
    for (const SigVal& v : vals[i]) {
      o->PseV.push_back(v.pr);
      o->PhaV.push_back(0);
      o->L.push_back(v.l);
      o->Doppler.push_back(v.dop);
      o->Snr.push_back(v.snr);
      o->LTI.push_back(v.lti);
      o->HalfC.push_back(v.half);
    }
    m->ObsV.push_back(std::move(o));
  }
  for (size_t g = 0; g < sigs.size(); ++g) m->Header->Sigs[g] = sigs[g];
  return m;
}

}  // namespace

TEST(RinexFields, NumbersAndTexts) {
  struct Case {
    int dec, width;
    double v;
    std::string want;
  };
  // A zero of either sign means no observation and prints as blanks, not as 0.000. The width is a
  // minimum: a longer number pushes the field wider rather than losing digits.
  const Case cases[] = {
      {3, 14, 0.0, std::string(14, ' ')},
      {3, 14, -0.0, std::string(14, ' ')},
      {3, 14, 12.3456, "        12.346"},
      {3, 14, -2750.1234, "     -2750.123"},
      {3, 14, 1e12, "1000000000000.000"},  // wider than the field: whole, not cut
      {0, 3, 7, "  7"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintRinexFV(c.dec, c.width, c.v), c.want) << c.v;
  EXPECT_EQ(FPrintRinexStrV("ab", 5), "   ab");
  EXPECT_EQ(FPrintRinexStrV("abcdef", 3), "abcdef");
}

TEST(RinexTypes, BlocksHaveFixedColumns) {
  struct Case {
    const char* name;
    std::vector<uint8_t> gps;
    std::vector<std::string> want;
  };
  // A full line is 7 columns of system and count plus 13 codes of 4, which is 59, and then the
  // label. The second line of the first case has 3 codes, so 7 + 12 + 40 blanks reach the same 59.
  const std::string pad40(40, ' ');
  const Case cases[] = {
      {"four signals",
       {2, 3, 8, 15},
       {"G   16 C1C L1C D1C S1C C1P L1P D1P S1P C2C L2C D2C S2C C2S " + kLabel,
        "       L2S D2S S2S " + pad40 + kLabel}},
      {"one signal", {2}, {"G    4 C1C L1C D1C S1C" + std::string(36, ' ') + " " + kLabel}},
      {"no table entry and no slot",
       {1, 33},
       {"G    8 C1 L1 D1 S1 CER LER DER SER" + std::string(25, ' ') + kLabel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RinexHeader h;
    // Each signal adds four types, for range, phase, Doppler and strength, so the printed count is
    // four times the number of signals. Signal 1 has no code and prints the bare letters, and 33
    // prints ER for its code; both still count.
    for (uint8_t s : c.gps) EXPECT_TRUE(h.CheckAddSign(SYS_GPS, s));
    EXPECT_EQ(Lines(h.PrintSignHeader()), c.want);
  }

  // thirteen signals fill exactly four lines; every label starts in column 61
  RinexHeader h;
  // 13 signals make 52 types, exactly 4 lines of 13. This is the edge at which an empty fifth line
  // could slip in.
  for (uint8_t s : {2, 3, 4, 8, 9, 10, 15, 16, 17, 22, 23, 24, 30}) h.CheckAddSign(SYS_GPS, s);
  std::string text = h.PrintSignHeader();
  auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 7), "G   52 ");
  EXPECT_EQ(lines[3], "       S5I C5Q L5Q D5Q S5Q C5X L5X D5X S5X C1S L1S D1S S1S " + kLabel);
  for (const auto& l : lines) {
    EXPECT_EQ(l.size(), 79u);
    EXPECT_EQ(l.substr(60), "SYS / # / OBS TYPES");
  }
  EXPECT_EQ(text.back(), '\n');
}

TEST(RinexTypes, ListsPerSystem) {
  RinexHeader h;
  RtcmMsmHeader glo;
  glo.Sys = SYS_GLO;
  glo.SigN = 2;
  glo.Sigs[0] = 2;
  glo.Sigs[1] = 8;
  // The result says whether the list grew, so a repeated header returns false. One new signal
  // among known ones is not covered here.
  EXPECT_TRUE(h.CheckAddMsmHeader(glo));
  EXPECT_FALSE(h.CheckAddMsmHeader(glo));  // nothing new
  EXPECT_TRUE(h.CheckAddSign(SYS_BDS, 8));
  EXPECT_TRUE(h.CheckAddSign(SYS_BDS, 2));
  EXPECT_FALSE(h.CheckAddSign(SYS_BDS, 2));
  // SBAS and system 0 have no list, so they are refused just as a duplicate is.
  EXPECT_FALSE(h.CheckAddSign(SYS_SBS, 2));
  EXPECT_FALSE(h.CheckAddSign(0, 2));
  EXPECT_EQ(h.CHeader, (std::vector<uint8_t>{8, 2}));
  // Sorting changes the order of the columns in every satellite line, as those follow the header
  // lists.
  h.SortSign(SYS_BDS);
  EXPECT_EQ(h.CHeader, (std::vector<uint8_t>{2, 8}));
  h.CheckAddSign(SYS_QZS, 9);
  h.CheckAddSign(SYS_QZS, 2);
  h.SortSign(SYS_QZS);  // left in arrival order
  EXPECT_EQ(h.JHeader, (std::vector<uint8_t>{9, 2}));
  h.CheckAddSign(SYS_GPS, 2);
  auto lines = Lines(h.PrintSignHeader());
  ASSERT_EQ(lines.size(), 4u);
  // BDS, GPS, GLONASS, QZSS in that order
  EXPECT_EQ(lines[0].substr(0, 15), "C    8 C2I L2I ");
  EXPECT_EQ(lines[1].substr(0, 7), "G    4 ");
  EXPECT_EQ(lines[2].substr(0, 23), "R    8 C1C L1C D1C S1C ");
  EXPECT_EQ(lines[3].substr(0, 11), "J    8 C6S ");

  // This variant keeps the codes as text instead of signal numbers. An empty code is accepted as
  // an entry of its own, and sorting is by the text, which puts 1X before 5X.
  RinexHeaderEx x;
  EXPECT_TRUE(x.CheckAddSign(SYS_W, "1C"));
  EXPECT_TRUE(x.CheckAddSign(SYS_W, ""));
  EXPECT_FALSE(x.CheckAddSign(SYS_W, "1C"));
  EXPECT_FALSE(x.CheckAddSign(SYS_SBS, "1C"));
  EXPECT_TRUE(x.CheckAddSign(SYS_GAL, "5X"));
  EXPECT_TRUE(x.CheckAddSign(SYS_GAL, "1X"));
  x.SortSign(SYS_GAL);
  EXPECT_EQ(x.EHeader, (std::vector<std::string>{"1X", "5X"}));
  RtcmMsmHeader gps;
  gps.Sys = SYS_GPS;
  gps.SigN = 1;
  gps.Sigs[0] = 15;
  // Signal numbers from a message are turned into codes on the way in: GPS signal 15 becomes 2S.
  EXPECT_TRUE(x.CheckAddMsmHeader(gps));
  EXPECT_EQ(x.GHeader, (std::vector<std::string>{"2S"}));
  lines = Lines(x.PrintSignHeader());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 23), "G    4 C2S L2S D2S S2S ");
  EXPECT_EQ(lines[1].substr(0, 39), "E    8 C1X L1X D1X S1X C5X L5X D5X S5X ");
  // an entry without a code keeps its columns and its place in the count
  EXPECT_EQ(lines[2], "W    8 C1C L1C D1C S1C C   L   D   S  " + std::string(20, ' ') + " " + kLabel);
}

TEST(RinexLock, ExtendedLockTimeTable) {
  struct Case {
    uint16_t ind;
    int64_t t, r;
  };
  // Each pair is the least lock time in ms and the step to the next indicator. The step doubles
  // every 32 indicators from 64 on: 100 gives 128 + 4 * 4 = 144 with step 4. 704 is the open top,
  // so its step is huge, and 705 is outside the table and gives 0, 0.
  const Case cases[] = {{0, 0, 1},         {63, 63, 1},     {64, 64, 2},
                        {95, 126, 2},      {96, 128, 4},    {100, 144, 4},
                        {703, 66060288, 1048576}, {704, 67108864, int64_t(1) << 40}, {705, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(LockIndicatorTimeRes(c.ind), std::make_pair(c.t, c.r)) << c.ind;
  EXPECT_EQ(LockIndicatorTimeRes4(0), std::make_pair(int64_t(0), int64_t(32)));
  EXPECT_EQ(LockIndicatorTimeRes4(1), std::make_pair(int64_t(32), int64_t(32)));
  // On the 4-bit scale each time is twice the one before from indicator 1 on, so below the top the
  // step equals the time itself: 14 covers 262144 to 524288 ms.
  EXPECT_EQ(LockIndicatorTimeRes4(14), std::make_pair(int64_t(262144), int64_t(262144)));
  EXPECT_EQ(LockIndicatorTimeRes4(15).first, 524288);
  // the encoders' tables give back the same indicators
  for (uint16_t i = 0; i <= 15; ++i) EXPECT_EQ(LockTime2Indicator(LockIndicatorTimeRes4(i).first), i) << i;
  // Encoding the least time of each indicator must return that indicator. An error of one at a
  // block border, such as 95 to 96, would show here.
  for (uint16_t i = 0; i <= 704; ++i) EXPECT_EQ(LockTime2IndicatorMsm7(LockIndicatorTimeRes(i).first), i) << i;
}

TEST(RinexEpoch, LossOfLockDigits) {
  struct Case {
    const char* name;
    uint16_t prev, cur;
    uint32_t preTow, tow;
    uint8_t half;
    char want;
    int type = 7;  // MSM type the indicators came from
  };
  // The digit is 1 for a slip plus 2 for a half cycle. A slip shows when the lock time fell, when
  // it grew less than the gap between epochs, or when the indicator stood still for a gap at least
  // as long as its step. Indicator 100 has a step of 4 ms, so a gap of 4 flags and 3 does not;
  // from 10 to 50 it grew 40 ms, too little for a gap of 60.
  const Case cases[] = {
      {"same lock, gap of the resolution", 100, 100, 1000, 1004, 0, '1'},
      {"same lock, shorter gap", 100, 100, 1000, 1003, 0, '0'},
      {"slip with half cycle", 100, 100, 1000, 1004, 1, '3'},
      {"lock time fell", 100, 90, 1000, 1001, 0, '1'},
      {"lock grew less than the gap", 10, 50, 1000, 1060, 0, '1'},
      {"lock grew with the gap", 10, 50, 1000, 1040, 0, '0'},
      // across the end of the week the gap is still one second
      {"new week, same lock", 100, 100, 604799000, 0, 0, '1'},
      {"new week, lock grew with the gap", 100, 199, 604799000, 0, 0, '0'},
      {"new week, lock grew less than the gap", 100, 120, 604799000, 0, 0, '1'},
      {"new week, lock fell", 100, 90, 604799000, 0, 0, '1'},
      {"extended scale, 15 ms kept for 1 s", 15, 15, 1000, 2000, 0, '1', 7},
      {"4-bit top step kept", 15, 15, 1000, 2000, 0, '0', 4},
      {"4-bit step of 1024 ms kept for 1 s", 6, 6, 1000, 2000, 0, '0', 4},
      {"4-bit step of 512 ms kept for 1 s", 5, 5, 1000, 2000, 0, '1', 4},
      {"4-bit lock grew one step", 9, 10, 1000, 2000, 0, '0', 5},
      {"4-bit lock restarted", 15, 3, 1000, 2000, 1, '3', 5},
  };
  RinexHeader h;
  h.CheckAddSign(SYS_GPS, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EpochRinexObs e;
    auto m1 = MakeMsm(SYS_GPS, c.preTow, {5}, {2}, {{{2e7, 1e8, 10, 40, c.prev, 0}}});
    // The type picks the scale for the indicator. 15 means 15 ms on the extended scale, so
    // standing still for 1 s is a slip, but on the 4-bit scale it is the open top, where standing
    // still is normal.
    m1->MsmType = c.type;
    ASSERT_FALSE(e.AddMsm(*m1));
    e.Save2Pre();
    auto m2 = MakeMsm(SYS_GPS, c.tow, {5}, {2}, {{{2e7, 1e8, 10, 40, c.cur, c.half}}});
    m2->MsmType = c.type;
    ASSERT_FALSE(e.AddMsm(*m2));
    auto [n, text] = e.ToRinex3String(h);
    ASSERT_EQ(n, 1);
    ASSERT_GE(text.size(), 3u + 32u);
    // After the 3 characters of the satellite come fields of 16: 14 for the value and 2 for flags.
    // The phase is the second field, so its loss-of-lock digit is at 16 + 14 = 30.
    EXPECT_EQ(text[3 + 30], c.want);
  }
}

// Two epochs of decoded messages through the writer's calling order.
TEST(RinexEpoch, SatelliteLinesAcrossTwoEpochs) {
  RinexHeader h;
  h.CheckAddSign(SYS_GPS, 2);
  h.CheckAddSign(SYS_GPS, 15);
  h.CheckAddSign(SYS_GAL, 2);
  EpochRinexObs e;
  auto g1 = MakeMsm(SYS_GPS, 5000, {5, 12}, {2},
                    {{{21123456.789, 111000123.456, -2750.1234, 45.5, 700, 0}},
                     {{24012345.678, 126000000.5, 1600.25, 51, 100, 0}}});
  ASSERT_FALSE(e.AddMsm(*g1));
  auto q = MakeMsm(SYS_QZS, 5000, {1}, {2}, {{{3.7e7, 2e8, 5, 40, 10, 0}}});
  ASSERT_FALSE(e.AddMsm(*q));
  auto [n1, t1] = e.ToRinex3String(h);
  // The count covers the satellites held, not the lines printed, so QZSS is in it although the
  // header lists no QZSS signal.
  EXPECT_EQ(n1, 2);  // the QZSS satellite has no line
  // the decoded Doppler follows the range change; RINEX wants it positive
  // for an approaching satellite, and lines end at their last value
  EXPECT_EQ(Lines(t1), (std::vector<std::string>{
                           "G05  21123456.789   111000123.4560       2750.123          45.500",
                           "G12  24012345.678   126000000.5000      -1600.250          51.000",
                       }));
  // Moves the epoch to the previous one: the current map is left empty and PreTOW takes its time.
  e.Save2Pre();
  EXPECT_TRUE(e.ObsMap.empty());
  EXPECT_EQ(e.PreTOW, 5000u);

  // one second later: G05 kept its lock, G12's indicator stood still (a slip,
  // with a half-cycle flag), G07 is new, E03 has a pseudorange only
  auto g2 = MakeMsm(SYS_GPS, 6000, {5, 7, 12}, {2, 15},
                    {{{21123000.5, 111000000.25, -2750, 45, 700, 0}, {21123002, 0, 0, 30, 0, 0}},
                     {{22000000, 115000000, 0, 40, 3, 0}, {0, 0, 0, 0, 0, 0}},
                     {{24012000, 126000000, 1600, 50, 100, 1}, {0, 0, 0, 0, 0, 0}}});
  ASSERT_FALSE(e.AddMsm(*g2));
  auto gal = MakeMsm(SYS_GAL, 6000, {3}, {2}, {{{2.4e7, 0, 0, 44, 0, 0}}});
  ASSERT_FALSE(e.AddMsm(*gal));
  auto [n2, t2] = e.ToRinex3String(h);
  EXPECT_EQ(n2, 4);
  auto lines = Lines(t2);
  ASSERT_EQ(lines.size(), 4u);
  // Missing phase and Doppler stay as blank fields, so the strength keeps its column. E03 comes
  // first because lines follow the satellite names.
  EXPECT_EQ(lines[0], "E03  24000000.000                                          44.000");
  EXPECT_EQ(lines[1].substr(0, 3 + 64), "G05  21123000.500   111000000.2500       2750.000          45.000  ");
  EXPECT_EQ(lines[1].substr(3 + 64), "  21123002.000                                          30.000");
  EXPECT_EQ(lines[2].substr(3 + 30, 1), "0");  // no previous record
  // G12 stayed at indicator 100, whose step is 4 ms, over a gap of 1000 ms: 1 for the slip plus 2
  // for the half cycle.
  EXPECT_EQ(lines[3].substr(3 + 30, 1), "3");
  for (const auto& l : lines) {
    // A line is 3 characters, k whole fields of 16 and a last value of 14 without its flags: 16k +
    // 17, which leaves 1.
    EXPECT_EQ(l.size() % 16, 1u) << l;  // whole fields up to the last value
    EXPECT_NE(l.back(), ' ') << l;
  }
}

TEST(RinexEpoch, AddMsmOverwritesAndRefuses) {
  RinexHeader h;
  h.CheckAddSign(SYS_GPS, 2);
  EpochRinexObs e;
  auto a = MakeMsm(SYS_GPS, 1000, {5}, {2}, {{{2e7, 1e8, 1, 40, 1, 0}}});
  auto b = MakeMsm(SYS_GPS, 1000, {5}, {2}, {{{2.1e7, 1.1e8, 2, 41, 1, 0}}});
  ASSERT_FALSE(e.AddMsm(*a));
  ASSERT_FALSE(e.AddMsm(*b));
  // A second message for the same satellite and signal replaces the values. These arrays are
  // indexed by the signal number itself, not by number - 1.
  EXPECT_EQ(e.ObsMap.at("G05")->PseV[2], 2.1e7);
  EXPECT_EQ(e.ObsMap.at("G05")->Snr[2], 41.0);

  // a message without its observation set
  RtcmMsm bare;
  bare.SetSystem(SYS_GPS);
  bare.Header->SatN = 1;
  bare.Header->Sats[0] = 9;
  // SatN promises one satellite but ObsV is empty, so the message is refused with an error that
  // names the satellite.
  EXPECT_EQ(e.AddMsm(bare).Msg(), "prn:G09, sys:5 obs[0] is nil!\r\n");

  // a signal-strength-only set is taken without the other values
  auto s = MakeMsm(SYS_GPS, 1000, {11}, {2}, {{{0, 0, 0, 0, 0, 0}}});
  s->ObsV[0]->PseV.clear();
  s->ObsV[0]->L.clear();
  s->ObsV[0]->Snr = {33};
  EXPECT_FALSE(e.AddMsm(*s));
  EXPECT_EQ(e.ObsMap.at("G11")->Snr[2], 33.0);
  // The strength is the one list that may not be missing; without it the set is refused even
  // though the other lists were optional.
  s->ObsV[0]->Snr.clear();
  EXPECT_EQ(e.AddMsm(*s).Msg(), "prn:G11, sys:5 sign:2 MSM SNR[0] is invalid! ");
}

// Signals 31 and 32 have no slot; the other signals and satellites of the
// message are kept.
TEST(RinexEpoch, SignalsWithoutSlotKeepTheRest) {
  EpochRinexObs e;
  auto m = MakeMsm(SYS_GPS, 1000, {5, 12}, {2, 31, 32},
                   {{{2e7, 1e8, 1, 40, 1, 0}, {2e7, 1e8, 1, 41, 1, 0}, {2e7, 1e8, 1, 42, 1, 0}},
                    {{2.2e7, 1.2e8, 1, 43, 1, 0}, {2e7, 1e8, 1, 44, 1, 0}, {2e7, 1e8, 1, 45, 1, 0}}});
  utils::Error err = e.AddMsm(*m);
  // An error here does not mean that nothing was stored. The messages for all bad signals are
  // joined into one, and the good signal of each satellite is already in the map.
  ASSERT_TRUE(err);
  EXPECT_NE(err.Msg().find("prn:G05, sys:5 sign:31 is invalid! "), std::string::npos);
  EXPECT_NE(err.Msg().find("prn:G12, sys:5 sign:32 is invalid! "), std::string::npos);
  ASSERT_EQ(e.ObsMap.count("G12"), 1u);
  EXPECT_EQ(e.ObsMap.at("G12")->PseV[2], 2.2e7);
  EXPECT_EQ(e.ObsMap.at("G12")->Snr[2], 43.0);

  // the header may still list 31 or above: those fields print blank
  RinexHeader h;
  h.CheckAddSign(SYS_GPS, 31);
  h.CheckAddSign(SYS_GPS, 2);
  auto [n, text] = e.ToRinex3String(h);
  EXPECT_EQ(n, 2);
  auto lines = Lines(text);
  // Signal 31 comes first in the header, so its four fields, 64 blanks, stand before the values of
  // signal 2. Dropping them would shift those values under the wrong types.
  EXPECT_EQ(lines[1].substr(0, 3 + 64), "G12" + std::string(64, ' '));
  EXPECT_EQ(lines[1].substr(3 + 64, 14), "  22000000.000");
}
