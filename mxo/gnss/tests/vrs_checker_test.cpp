/*
 * Feeds synthetic RTCM bytes to a VrsDataChecker and checks the warnings, counters and summary
 * text it produces. EpochFrames turns a list of signals into MSM4 frames and Station builds a
 * reference-station frame; both go in through InputRtcmBuf, the only way data reaches the checker
 * here. Warnings come back through OnOutputMsg into a Log, which the tests search by Chinese
 * message fragments. A checker carries state from one call to the next, so the order of inputs
 * within a test matters and the expected counts are running totals.
 */
#include "gnss/VrsDataChecker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gis/Geo.h"
#include "gnss/GnssStation.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObs.h"
#include "utils/Format.h"

using namespace gnss;

namespace {

// msmSig is the MSM signal number, which starts at 1; ph is in cycles, so it is not comparable
// with ps.
struct Sig {
  uint8_t sys, sat, msmSig;
  double ps, ph;  // m, cycles
};

// one epoch as MSM4 frames of our own encoders, the last with the end bit
std::vector<uint8_t> EpochFrames(uint32_t tow, const std::vector<Sig>& sigs, uint16_t sta = 77) {
  // Goes through the same chain as real output: signals into a WObs epoch, that into raw
  // observations, then one MSM4 message for each system present. C/N0 and lock time are constant,
  // so only ranges and phases differ between epochs.
  GnssWObsEpoch w;
  w.TOW = tow;
  w.StaID = sta;
  for (const Sig& s : sigs) {
    WObsSignal g;
    g.NaviSys = s.sys;
    g.SatId = s.sat;
    g.SigId = s.msmSig;
    g.PsV = s.ps;
    g.PhV = s.ph;
    g.Cnr = 40;
    g.LkT = 100000;
    w.SetObsSignal(g);
  }
  RtcmObsVars vars;
  RtcmRawObsEpoch ep;
  ep.CopyFromWObsEpoch(w, &vars);
  const std::map<uint8_t, uint16_t> ids = {
      {SYS_GPS, 1074}, {SYS_GLO, 1084}, {SYS_GAL, 1094}, {SYS_QZS, 1114}, {SYS_BDS, 1124}};
  std::vector<uint8_t> sysOrder;
  // Collects the systems present before encoding, because the end bit can only be placed once the
  // last one is known. The order is that of the system numbers, the map's keys.
  for (auto [sys, id] : ids)
    if (ep.GetObs(sys)) sysOrder.push_back(sys);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < sysOrder.size(); ++i) {
    RtcmRawMsmObs* set = ep.GetObs(sysOrder[i]);
    set->Header.MsgID = ids.at(sysOrder[i]);
    RtcmRawMsm4 msm;
    // True for the last system only: an end bit on an earlier frame would close the epoch before
    // the remaining systems had arrived.
    msm.CopyFromObsWhole(*set, i + 1 == sysOrder.size());
    utils::BytesBuilder b;
    msm.EncodeMsm(b, 0);
    auto v = b.Bytes();
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// The antenna position is in earth-centred metres. The bytes are copied into a vector of their
// own, so the result does not depend on the local builder.
std::vector<uint8_t> Station(uint16_t id, double x, double y, double z) {
  GnssStation st;
  st.StationId = id;
  st.Pos = {x, y, z};
  utils::BytesBuilder b;
  EncodeRtcm1005_ALL(st, b, 0);
  auto v = b.Bytes();
  return {v.begin(), v.end()};
}

// GPS and BDS-2 only, values moving from epoch to epoch
std::vector<Sig> GpsBds2(int k) {
  // 700 m, and 700 cycles, per epoch keeps neighbouring epochs from repeating a value, so a
  // frozen-value warning appears only where a test copies a value on purpose.
  double d = k * 700.0;
  return {{SYS_GPS, 5, 2, 2.1e7 + d, 1.1e8 + d}, {SYS_GPS, 9, 2, 2.2e7 + d, 1.2e8 + d},
          {SYS_BDS, 8, 2, 3.6e7 + d, 1.9e8 + d}};
}

// The handler keeps a pointer to this Log, so the Log must stay in place for as long as the
// checker may send messages.
struct Log {
  std::vector<std::string> lines;
  void Attach(VrsDataChecker& c) {
    c.OnOutputMsg = [this](const std::string& f, const std::vector<utils::Any>& a) {
      lines.push_back(utils::SprintfList(f, a.data(), a.size()));
    };
  }
  // Counts lines containing the fragment, not occurrences: a line that has it twice adds one.
  int Count(const std::string& part) const {
    int n = 0;
    for (auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

// the users' settings
VrsDataChecker UsersChecker() {
  // Switches on the optional presence checks, so an epoch without BDS-3, GLONASS, Galileo, B1C or
  // B2a counts as abnormal. The id becomes the "[s1]" or "s1:" prefix of the texts.
  VrsDataChecker c;
  c.Bd3_check = c.Glo_check = c.Gal_check = c.B1c_check = c.B2a_check = 1;
  c.Id = "s1";
  return c;
}

// Milliseconds of the week: 302400 s is 3.5 days, far from a week rollover.
const uint32_t kTow = 302400000;

}  // namespace

TEST(VrsDataChecker, EpochStepsAndFrozenValues) {
  ASSERT_EQ(GpstDelaySecs.load(), 0);  // no delay checks at all
  VrsDataChecker c = UsersChecker();
  Log log;
  log.Attach(c);
  std::vector<uint8_t> abn;
  c.OnAfterCheckEpoch = [&](uint8_t a) { abn.push_back(a); };
  for (int k = 0; k < 3; ++k) c.InputRtcmBuf(EpochFrames(kTow + uint32_t(k) * 1000, GpsBds2(k)));
  EXPECT_EQ(log.Count("历元重复") + log.Count("缺失历元"), 0);
  // The values are those of k = 3, so only the time repeats and no frozen-value warning mixes in.
  c.InputRtcmBuf(EpochFrames(kTow + 2000, GpsBds2(3)));  // repeated time
  c.InputRtcmBuf(EpochFrames(kTow + 4000, GpsBds2(4)));  // 2 s step
  c.InputRtcmBuf(EpochFrames(kTow + 4500, GpsBds2(5)));  // 0.5 s step
  EXPECT_EQ(log.Count("[s1]历元重复"), 1);
  // Both the 2 s and the 0.5 s step are reported under this text, so it covers a step that is too
  // short as well as a gap.
  EXPECT_EQ(log.Count("[s1]缺失历元,上一个历元:"), 2);
  // the same pseudorange of one signal in two epochs
  auto frozen = GpsBds2(6);
  c.InputRtcmBuf(EpochFrames(kTow + 5500, frozen));
  auto next = GpsBds2(7);
  // Only G09 keeps its pseudorange; its phase and the other satellites move on, which is why
  // exactly one line is expected.
  next[1].ps = frozen[1].ps;
  c.InputRtcmBuf(EpochFrames(kTow + 6500, next));
  EXPECT_EQ(log.Count("观测值与前一个历元伪距相同[G09]"), 1) << log.lines.back();
  // the same phase; then a signal without phase in two epochs is not frozen
  auto again = GpsBds2(8);
  again[0].ps = next[0].ps + 0.5;  // within the same rough range: the same decoded phase
  again[0].ph = next[0].ph;
  c.InputRtcmBuf(EpochFrames(kTow + 7500, again));
  EXPECT_EQ(log.Count("观测值与前一个历元相位相同[G05]"), 1);
  for (int k = 9; k < 11; ++k) {
    auto codeOnly = GpsBds2(k);
    codeOnly[2].ph = 0;
    // For k = 9 this is 8500 ms after kTow, one second after the epoch above, so no step warning
    // is added.
    c.InputRtcmBuf(EpochFrames(kTow + uint32_t(k) * 1000 - 500, codeOnly));
  }
  // Still the single G05 line: C08 had phase 0 in both epochs, and a missing phase must not be
  // taken for a repeated one.
  EXPECT_EQ(log.Count("相位相同"), 1) << log.lines.back();
  EXPECT_EQ(log.Count("伪距相同"), 1);
  // every epoch lacks BDS-3, B1C, B2a, Galileo and GLONASS: all abnormal
  ASSERT_EQ(abn.size(), 11u);
  // The total is 3 regular epochs, 3 with odd steps, 2 for the pseudorange, 1 for the phase and 2
  // without C08's phase.
  EXPECT_EQ(c.EpochAbnormalCount(), 11);
  EXPECT_EQ(log.Count("缺少没有BD3卫星,缺少B1C频点,缺少B2a频点,缺少Gal卫星,缺少Glo卫星,"), 11);
  EXPECT_EQ(log.Count("数据延迟"), 0);
  EXPECT_NE(c.RtcmInfo().find(","), std::string::npos);
  EXPECT_EQ(c.StationID(), 77);
}

TEST(VrsDataChecker, PresenceOfSystemsAndFrequencies) {
  VrsDataChecker c = UsersChecker();
  Log log;
  log.Attach(c);
  // GPS, GLONASS, Galileo, BDS-2, BDS-3 with B1C (1D, MSM 30) and B2a (5D, MSM 22)
  std::vector<Sig> all = {{SYS_GPS, 5, 2, 2.1e7, 1.1e8},  {SYS_GLO, 3, 2, 2.0e7, 1.0e8},
                          {SYS_GAL, 11, 2, 2.4e7, 1.3e8}, {SYS_BDS, 8, 2, 3.6e7, 1.9e8},
                          {SYS_BDS, 30, 2, 2.3e7, 1.2e8}, {SYS_BDS, 30, 30, 2.3e7, 1.2e8},
                          {SYS_BDS, 30, 22, 2.3e7, 0.9e8}};
  c.InputRtcmBuf(EpochFrames(kTow, all));
  EXPECT_EQ(log.Count("异常"), 0) << (log.lines.empty() ? "" : log.lines[0]);
  EXPECT_TRUE(c.bd3_flag && c.b1c_flag && c.b2a_flag && c.bd2_flag && c.glo_flag && c.gal_flag && c.gps_flag);
  utils::BytesBuilder b;
  // With nothing to report the returned item count is 0.
  EXPECT_EQ(c.TidyAbnormal(b), 0);

  VrsDataChecker g = UsersChecker();
  g.InputRtcmBuf(EpochFrames(kTow, GpsBds2(0)));
  utils::BytesBuilder t;
  EXPECT_EQ(g.TidyAbnormal(t), 5 + 1);  // five missing, plus the abnormal-epoch count
  std::string text(reinterpret_cast<const char*>(t.Bytes().data()), t.Bytes().size());
  EXPECT_EQ(text,
            "s1:缺少没有BD3卫星,缺少B1C频点,缺少B2a频点,缺少Gal卫星,缺少Glo卫星,历元异常次数:1,\r\n");

  VrsDataChecker none = UsersChecker();
  utils::BytesBuilder n;
  // A checker that has received nothing reports one item, the missing observations, and gives -1
  // as its delay.
  EXPECT_EQ(none.TidyAbnormal(n), 1);
  EXPECT_EQ(none.AbnormalStatus(), "s1:缺少观测数据,\r\n");
  EXPECT_EQ(none.RtcmDelaySecs(), -1);
}

TEST(VrsDataChecker, StationMessagesAndDistance) {
  VrsDataChecker c = UsersChecker();
  Log log;
  log.Attach(c);
  utils::Time now = utils::Time::Unix(1700000000);
  // Replaces the clock with a variable captured by reference, so assigning to now moves the
  // checker's time without waiting.
  c.NowFunc = [&] { return now; };
  const gis::Xyz base = gis::PosiLatLngH2EcefXyz(31.0, 121.0, 10.0);
  // the rover about 6 km north
  c.RoverB = 31.054;
  c.RoverL = 121.0;
  c.InputRtcmBuf(EpochFrames(kTow, GpsBds2(0)));  // the first epoch sets the id quietly
  EXPECT_EQ(log.Count("基站ID变化"), 0);
  c.InputRtcmBuf(Station(77, base.X, base.Y, base.Z));
  c.InputRtcmBuf(Station(77, base.X, base.Y, base.Z));
  // Neither the first station message nor an identical repeat is a change.
  EXPECT_EQ(c.StationChangeCount(), 0);
  // 0.054 degrees of latitude, at about 111 km per degree, is close to 6000 m.
  EXPECT_NEAR(c.Distance(), 6000, 50);
  now = now.Add(utils::kSecond * 5);
  c.InputRtcmBuf(Station(77, base.X, base.Y, base.Z));
  // Three station messages within 5 s give one warning, so it is rate limited; the next one, 16 s
  // after the first, is allowed to warn again.
  EXPECT_EQ(log.Count("[s1]距离基站太远("), 1);
  now = now.Add(utils::kSecond * 11);
  c.InputRtcmBuf(Station(77, base.X, base.Y, base.Z));
  EXPECT_EQ(log.Count("[s1]距离基站太远("), 2);

  c.InputRtcmBuf(Station(77, base.X + 1.5, base.Y, base.Z));
  EXPECT_EQ(c.StationChangeCount(), 1);
  EXPECT_EQ(log.Count(utils::Sprintf("基站坐标变化[%.4f %.4f %.4f->%.4f %.4f %.4f]", base.X, base.Y, base.Z,
                                     base.X + 1.5, base.Y, base.Z)),
            1);
  // The position is the moved one from above, so the id is the only difference; the shared change
  // counter still goes up.
  c.InputRtcmBuf(Station(78, base.X + 1.5, base.Y, base.Z));
  EXPECT_EQ(log.Count("[s1]基站ID变化[77->78]"), 1);
  EXPECT_EQ(c.StationChangeCount(), 2);
  EXPECT_EQ(c.BaseSiteXyz(), utils::Sprintf("%.4f %.4f %.4f", base.X + 1.5, base.Y, base.Z));
  auto [lat, lng, h] = c.BaseSiteBlh();
  // The 1.5 m shift in X is worth less than 2e-5 degrees here, well inside the tolerance.
  EXPECT_NEAR(lat, 31.0, 1e-4);
  EXPECT_NEAR(lng, 121.0, 1e-4);
  (void)h;
  // A zero latitude gives -1 instead of a distance.
  EXPECT_EQ(c.BaseSiteDis(0, 121), -1);
  utils::BytesBuilder t;
  std::string text;
  c.TidyAbnormal(t);
  text.assign(reinterpret_cast<const char*>(t.Bytes().data()), t.Bytes().size());
  EXPECT_NE(text.find("基站信息变化次数:2,"), std::string::npos) << text;
  EXPECT_NE(text.find("距离虚拟基站过远:"), std::string::npos) << text;
}

TEST(VrsDataChecker, CrcFailuresAreReported) {
  VrsDataChecker c = UsersChecker();
  Log log;
  log.Attach(c);
  auto f = EpochFrames(kTow, GpsBds2(0));
  // Byte 10 lies behind the 3-byte frame header, so preamble and length stay valid and the
  // checksum is what fails.
  f[10] ^= 0x40;
  c.InputRtcmBuf(f);
  EXPECT_GE(log.Count("[s1]基站数据CRC异常"), 1);
}
