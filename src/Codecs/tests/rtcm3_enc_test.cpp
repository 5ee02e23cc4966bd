// RTCM 3 station (1033) and MSM encoders: fields read back by an independent
// reader written from the public definitions, and round trips through the
// library's own decoder.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include "Config/Settings.h"
#include "rtcm_fixture_support.h"
#include "rtcm_msm_reader.h"

using fixture::Codec;
using namespace felmar;

namespace {

constexpr double CL = 299792458.0;
constexpr double RMS = CL * 0.001;

struct Sig {
    const char *code;
    double P, L, D, snr;  // m, cycles, Hz, dB-Hz
    int lli = 0;
};
struct SatObs {
    int sys, prn;
    std::vector<Sig> sigs;
};

double freq_of(int sys, const char *code, int fcn = 0) { return code2freq(sys, obs2code(code), fcn); }

// A pseudorange P and a phase 3.21 m short of it, with the given Doppler.
Sig sig(int sys, const char *code, double P, double D, double snr, int fcn = 0, int lli = 0) {
    double f = freq_of(sys, code, fcn);
    return Sig{code, P, f > 0 ? (P - 3.21) * f / CL : 0.0, D, snr, lli};
}

gtime_t epoch_time() { return utc2gpst(epoch2time(std::array<double, 6>{2024, 3, 13, 10, 0, 0}.data())); }

// The known epoch: GPS, GLONASS (one satellite with a channel, one without),
// Galileo and BDS.
std::vector<SatObs> known_epoch() {
    return {
        {SYS_GPS, 5, {sig(SYS_GPS, "1C", 22000000.0, -1234.567, 45.25), sig(SYS_GPS, "2W", 22000003.2, -962.0, 38.5)}},
        {SYS_GPS,
         12,
         {sig(SYS_GPS, "1C", 23100000.25, 2500.125, 41.0), sig(SYS_GPS, "2W", 23100002.5, 1948.15, 33.0),
          sig(SYS_GPS, "5Q", 23100001.75, 1868.4, 47.0)}},
        {SYS_GLO,
         3,
         {sig(SYS_GLO, "1C", 20500000.0, 800.5, 44.0, -4), sig(SYS_GLO, "2C", 20500001.0, 622.6, 40.0, -4)}},
        {SYS_GLO, 7, {Sig{"1C", 21500000.0, 112000000.0, 300.0, 39.0}}},
        {SYS_GAL,
         11,
         {sig(SYS_GAL, "1X", 24000000.5, -150.25, 46.0), sig(SYS_GAL, "5X", 24000001.5, -112.2, 44.0),
          sig(SYS_GAL, "7X", 24000001.0, -115.0, 43.0)}},
        {SYS_BDS, 20, {sig(SYS_BDS, "2I", 25000000.5, 90.0, 42.0), sig(SYS_BDS, "7I", 25000002.5, 69.6, 40.0)}},
    };
}

void load(rtcm_t *r, const std::vector<SatObs> &sats, gtime_t t) {
    r->time = t;
    r->station_id = 2003;
    r->sequence_no = 13;  // iods 5
    r->obs.n = 0;
    for (const SatObs &s : sats) {
        obsd_t &d = r->obs.data[r->obs.n++];
        d = obsd_t{};
        d.time = t;
        d.sat = static_cast<uint8_t>(satno(s.sys, s.prn));
        for (size_t j = 0; j < s.sigs.size(); j++) {
            const Sig &g = s.sigs[j];
            d.code[j] = obs2code(g.code);
            d.range[j] = g.P;
            d.phase[j] = g.L;
            d.doppler[j] = static_cast<float>(g.D);
            d.snr[j] = static_cast<uint16_t>(std::lround(g.snr * 1000.0));
            d.lli[j] = static_cast<uint8_t>(g.lli);
        }
    }
}

std::vector<uint8_t> frame(rtcm_t *r, int type, int sync = 0, int first = 0) {
    if (!gen_rtcm3(r, type, first, sync)) return {};
    return {r->frame_buf, r->frame_buf + r->frame_bytes};
}

class MsmEncode : public ::testing::Test {
protected:
    void SetUp() override {
        felmar::drop_settings();  // no configured GLONASS channels
        enc->nav.glo_fcn[2] = -4 + 8;
        dec->nav.glo_fcn[2] = -4 + 8;
        load(enc.get(), known_epoch(), epoch_time());
    }
    void TearDown() override { felmar::drop_settings(); }
    const obsd_t *decoded(int sys, int prn) {
        int sat = satno(sys, prn);
        for (int i = 0; i < dec->obs.n; i++)
            if (dec->obs.data[i].sat == sat) return &dec->obs.data[i];
        return nullptr;
    }
    Codec enc, dec;
};

TEST(MsmSignalIds, TableAndGpsRemapping) {
    struct Case {
        int sys;
        const char *code;
        int id;
    } cases[] = {
        {SYS_GPS, "1C", 2},  {SYS_GPS, "2W", 10}, {SYS_GPS, "1Y", 3},  {SYS_GPS, "1M", 3}, {SYS_GPS, "2D", 9},
        {SYS_GPS, "2N", 9},  {SYS_GPS, "5Q", 23}, {SYS_GPS, "1X", 32}, {SYS_GLO, "2P", 9}, {SYS_GLO, "1Y", 0},
        {SYS_GAL, "7X", 16}, {SYS_GAL, "2W", 0},  {SYS_BDS, "7I", 14}, {SYS_BDS, "1Y", 0}, {SYS_SBS, "5X", 24},
        {SYS_QZS, "6L", 10}, {SYS_IRN, "5A", 22}, {SYS_GPS, "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(to_sigid(c.sys, c.code[0] ? obs2code(c.code) : 0), c.id) << c.sys << " " << c.code;
}

// The worked values: P = 22 000 000 m alone gives 75 145 units of 1/1024 ms.
TEST_F(MsmEncode, WorkedPseudorangeFieldsInMsm4AndMsm7) {
    load(enc.get(), {{SYS_GPS, 5, {Sig{"1C", 22000000.0, 0.0, 0.0, 45.25}}}}, epoch_time());
    auto m4 = msmread::read_msm(frame(enc.get(), 1074));
    ASSERT_TRUE(m4.ok);
    ASSERT_EQ(m4.sats, std::vector<int>{5});
    ASSERT_EQ(m4.sigs, std::vector<int>{2});
    EXPECT_EQ(m4.int_ms, std::vector<int>{73});
    EXPECT_EQ(m4.mod_ms, std::vector<int>{393});
    EXPECT_EQ(m4.pr, std::vector<int64_t>{5232});
    EXPECT_EQ(m4.cp, std::vector<int64_t>{-2097152});  // no phase: the invalid value
    EXPECT_EQ(m4.cnr, std::vector<int64_t>{45});
    auto m7 = msmread::read_msm(frame(enc.get(), 1077));
    ASSERT_TRUE(m7.ok);
    EXPECT_EQ(m7.pr, std::vector<int64_t>{167440});
    EXPECT_EQ(m7.cp, std::vector<int64_t>{-8388608});
    EXPECT_EQ(m7.rate, std::vector<int>{0});
    EXPECT_EQ(m7.rrate, std::vector<int64_t>{-16384});
    EXPECT_EQ(m7.cnr, std::vector<int64_t>{724});  // 45.25 x 16
}

// Every field of the known epoch's MSM4 and MSM7, read independently.
TEST_F(MsmEncode, KnownEpochFieldsReadIndependently) {
    int week;
    const double tow = time2gpst(epoch_time(), &week);
    for (int kind : {4, 7}) {
        SCOPED_TRACE(kind);
        load(enc.get(), known_epoch(), epoch_time());
        auto m = msmread::read_msm(frame(enc.get(), 1070 + kind, 1));
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.staid, 2003);
        EXPECT_EQ(m.epoch, static_cast<uint32_t>(std::lround(tow * 1000.0)));
        EXPECT_EQ(m.mm, 1);
        EXPECT_EQ(m.iods, 5);
        EXPECT_EQ(m.reserved + m.clk_steer + m.clk_ext + m.smooth + m.smooth_int, 0);
        ASSERT_EQ(m.sats, (std::vector<int>{5, 12}));
        ASSERT_EQ(m.sigs, (std::vector<int>{2, 10, 23}));
        EXPECT_EQ(m.cellmask, (std::vector<int>{1, 1, 0, 1, 1, 1}));
        ASSERT_EQ(m.cells.size(), 5u);
        const auto ep = known_epoch();
        const Sig *by_cell[5] = {&ep[0].sigs[0], &ep[0].sigs[1], &ep[1].sigs[0], &ep[1].sigs[1], &ep[1].sigs[2]};
        for (size_t c = 0; c < 5; c++) {
            const Sig &g = *by_cell[c];
            const int s = c < 2 ? 0 : 1;
            const double units = std::floor(ep[s].sigs[0].P / RMS * 1024.0 + 0.5);
            const double rough = units * RMS / 1024.0;
            if (kind == 4) {
                EXPECT_EQ(m.int_ms[s], static_cast<int>(units) >> 10);
                EXPECT_EQ(m.pr[c], std::lround((g.P - rough) / RMS * 16777216.0)) << c;
                EXPECT_EQ(m.lock[c], 0);  // every signal's first epoch
                EXPECT_EQ(m.cnr[c], std::lround(std::floor(g.snr + 0.5)));
            } else {
                const double f = freq_of(SYS_GPS, g.code);
                const double rate = std::floor(-ep[s].sigs[0].D * CL / freq_of(SYS_GPS, ep[s].sigs[0].code) + 0.5);
                EXPECT_EQ(m.rate[s], static_cast<int>(rate));
                EXPECT_EQ(m.info[s], 0);
                EXPECT_EQ(m.pr[c], std::lround((g.P - rough) / RMS * 536870912.0)) << c;
                // phase 3.21 m short of the pseudorange, no offset on a first epoch
                EXPECT_NEAR(m.cp[c] / 2147483648.0 * RMS, g.L * CL / f - rough, 2e-4) << c;
                EXPECT_EQ(m.lock[c], 0);  // every signal's first epoch
                const double frr = -static_cast<float>(g.D) * CL / f - rate;
                EXPECT_EQ(m.rrate[c], std::lround(frr / 0.0001)) << c;
                EXPECT_EQ(m.cnr[c], std::lround(g.snr * 16.0));
            }
            EXPECT_EQ(m.mod_ms[s], static_cast<int>(units) & 0x3FF);
        }
    }
}

TEST_F(MsmEncode, RoundTripsThroughTheDecoderWithinResolution) {
    struct Sys {
        int sys, base;
    } systems[] = {{SYS_GPS, 1070}, {SYS_GLO, 1080}, {SYS_GAL, 1090}, {SYS_BDS, 1120}};
    const double pr_tol[2] = {0.0179 / 2 + 1e-6, 0.00056 / 2 + 1e-6};  // MSM4, MSM7 resolution
    const double cp_tol[2] = {0.00056 / 2 + 1e-6, 0.00014 / 2 + 1e-6};
    const auto ep = known_epoch();
    for (int kind : {4, 7}) {
        for (const Sys &s : systems) {
            SCOPED_TRACE(testing::Message() << "MSM" << kind << " system " << s.sys);
            load(enc.get(), ep, epoch_time());
            auto f = frame(enc.get(), s.base + kind);
            ASSERT_FALSE(f.empty());
            dec->obs.n = 0;
            ASSERT_EQ(fixture::feed_last(dec.get(), f), 1);
            EXPECT_EQ(dec->count_rtcm3[s.base + kind - 1000], 1u);
            EXPECT_NEAR(timediff(dec->time, epoch_time()), 0.0, 1e-3);
            int found = 0;
            for (const SatObs &so : ep) {
                if (so.sys != s.sys) continue;
                const obsd_t *d = decoded(so.sys, so.prn);
                ASSERT_NE(d, nullptr) << so.prn;
                found++;
                const bool no_channel = so.sys == SYS_GLO && so.prn == 7;
                const int fcn = so.sys == SYS_GLO ? -4 : 0;
                for (const Sig &g : so.sigs) {
                    int slot = code2idx(so.sys, obs2code(g.code));
                    ASSERT_GE(slot, 0);
                    EXPECT_EQ(d->code[slot], obs2code(g.code));
                    EXPECT_NEAR(d->range[slot], g.P, pr_tol[kind == 7]) << g.code;
                    if (no_channel) {
                        EXPECT_EQ(d->phase[slot], 0.0);  // no wavelength: no phase
                        continue;
                    }
                    const double lam = CL / freq_of(so.sys, g.code, fcn);
                    EXPECT_NEAR(d->phase[slot] * lam, g.L * lam, cp_tol[kind == 7]) << g.code;
                    if (kind == 7) {
                        EXPECT_NEAR(d->doppler[slot], g.D, 0.0001 / lam + 1e-3) << g.code;
                    }
                    const double snr_tol = kind == 7 ? 0.0313 : 0.5;
                    EXPECT_NEAR(d->snr[slot] * 0.001, g.snr, snr_tol) << g.code;
                }
            }
            EXPECT_EQ(dec->obs.n, found);
        }
    }
}

// Every MSM kind carries exactly its blocks: the independent reader ends on
// the body's last byte; the kinds the decoder reads (4-7) decode.
TEST_F(MsmEncode, EveryKindHasItsBlocks) {
    const int cell_bits[8] = {0, 15, 27, 42, 48, 63, 65, 80};
    const int sat_bits[8] = {0, 10, 10, 10, 18, 36, 18, 36};
    for (int kind = 1; kind <= 7; kind++) {
        SCOPED_TRACE(kind);
        auto f = frame(enc.get(), 1090 + kind);
        auto m = msmread::read_msm(f);
        ASSERT_TRUE(m.ok);
        ASSERT_EQ(m.sats, std::vector<int>{11});
        ASSERT_EQ(m.cells.size(), 3u);
        EXPECT_EQ(m.bits_read, 169 + 3 + sat_bits[kind] + 3 * cell_bits[kind]);
        if (kind >= 4) {
            dec->obs.n = 0;
            EXPECT_EQ(fixture::feed_last(dec.get(), f), 1);
            const obsd_t *d = decoded(SYS_GAL, 11);
            ASSERT_NE(d, nullptr);
            EXPECT_NEAR(d->range[0], 24000000.5, kind >= 6 ? 0.001 : 0.01);
        }
    }
}

TEST_F(MsmEncode, GlonassWithoutChannelAndEpochTimes) {
    auto m = msmread::read_msm(frame(enc.get(), 1087));
    ASSERT_TRUE(m.ok);
    ASSERT_EQ(m.sats, (std::vector<int>{3, 7}));
    EXPECT_EQ(m.info, (std::vector<int>{3, 15}));  // channel -4 + 7; unknown
    // R07 holds the last cell: its pseudorange is there, phase and rate are not
    EXPECT_NE(m.pr.back(), -524288);
    EXPECT_EQ(m.cp.back(), -8388608);
    EXPECT_EQ(m.rrate.back(), -16384);
    EXPECT_EQ(m.rate[1], 0);
    // Moscow time: day of week in the top 3 bits, milliseconds of the day below
    gtime_t msk = timeadd(gpst2utc(epoch_time()), 10800.0);
    int week;
    double t = time2gpst(msk, &week);
    EXPECT_EQ(m.epoch >> 27, static_cast<uint32_t>(t / 86400.0));
    EXPECT_EQ(m.epoch & ((1u << 27) - 1), static_cast<uint32_t>(std::lround(std::fmod(t, 86400.0) * 1000.0)));
    EXPECT_EQ((m.epoch & ((1u << 27) - 1)), 13u * 3600000u);  // 10:00 UTC is 13:00 in Moscow

    auto c = msmread::read_msm(frame(enc.get(), 1124));
    ASSERT_TRUE(c.ok);
    double tow = time2gpst(epoch_time(), &week);
    EXPECT_EQ(c.epoch, static_cast<uint32_t>(std::lround((tow - 14.0) * 1000.0)));
}

// Whole cycles are taken off the phase-range only when it drifts past 1171 m
// or a slip is flagged; successive epochs stay continuous.
TEST_F(MsmEncode, PhaseOffsetContinuityAndSlipReset) {
    const double f = freq_of(SYS_GPS, "1C"), lam = CL / f;
    std::vector<int64_t> lock;
    auto fine_cp = [&](double P, double L, int lli, gtime_t t) {
        load(enc.get(), {{SYS_GPS, 5, {Sig{"1C", P, L, 0.0, 40.0, lli}}}}, t);
        auto m = msmread::read_msm(frame(enc.get(), 1077));
        EXPECT_TRUE(m.ok);
        lock.push_back(m.lock.at(0));
        return m.cp.at(0) / 2147483648.0 * RMS;
    };
    const gtime_t t0 = epoch_time();
    // phase 2000 m away from the range: the first epoch takes whole cycles off
    const double P = 22000000.0, L0 = (P + 2000.0) / lam;
    const double units = std::floor(P / RMS * 1024.0 + 0.5), rough = units * RMS / 1024.0;
    double a = fine_cp(P, L0, 0, t0);
    EXPECT_LE(std::fabs(a), lam / 2 + 1e-4);
    EXPECT_NEAR(std::remainder(L0 * lam - rough - a, lam), 0.0, 1e-3);
    // next epoch: the same offset, the fine value moves with L x lambda - rough
    double b = fine_cp(P, L0 + 10.0, 0, timeadd(t0, 1.0));
    EXPECT_NEAR(b - a, 10.0 * lam, 2e-4);
    // a flagged slip restarts the offset: at most half a wavelength again
    double c = fine_cp(P, L0 + 10.0 + 37.3, 1, timeadd(t0, 2.0));
    EXPECT_LE(std::fabs(c), lam / 2 + 1e-4);
    EXPECT_NEAR(std::remainder(c - b - 37.3 * lam, lam), 0.0, 1e-3);
    EXPECT_GE(std::fabs(c - b - 37.3 * lam), 47.0 * lam - 1e-3);  // the offset took up the whole cycles
    // the lock time runs from the first epoch and restarts at the slip
    EXPECT_EQ(lock, (std::vector<int64_t>{0, 190, 0}));
    EXPECT_EQ(msmread::lock_ms_df407(lock[1]), 992);
    auto m = msmread::read_msm(frame(enc.get(), 1074));
    EXPECT_EQ(m.lock, std::vector<int64_t>{0});
}

// The lock-time indicators: the largest whose least lock time the signal's
// lock time reaches, as the independent reader's tables give them.
TEST_F(MsmEncode, LockTimeIndicatorsFollowTheLockTime) {
    const double ms[] = {0,      20,     31.9,   32,      63,       64,       100,      1000,      4095,
                         4096,   10000,  524287, 524288,  600000,   33554432, 67108863, 67108864,  9.0e7};
    const gtime_t t = epoch_time();
    for (double v : ms) {
        SCOPED_TRACE(v);
        for (int kind : {4, 7}) {
            load(enc.get(), {{SYS_GPS, 5, {sig(SYS_GPS, "1C", 22000000.0, 0.0, 40.0)}}}, t);
            enc->lock_start[satno(SYS_GPS, 5) - 1][0] = timeadd(t, -v / 1000.0);
            auto m = msmread::read_msm(frame(enc.get(), 1070 + kind));
            ASSERT_TRUE(m.ok);
            ASSERT_EQ(m.lock.size(), 1u);
            const int64_t i = m.lock[0];
            auto least = [&](int64_t k) { return kind == 4 ? msmread::lock_ms_df402(k) : msmread::lock_ms_df407(k); };
            const int64_t top = kind == 4 ? 15 : 704;
            ASSERT_GE(least(i), 0) << "MSM" << kind << " indicator " << i;
            EXPECT_LE(least(i), v + 1e-6) << "MSM" << kind << " indicator " << i;
            if (i < top) EXPECT_GT(least(i + 1), v - 1e-6) << "MSM" << kind << " indicator " << i;
        }
    }
}

// More than 64 cells never give a malformed message: the system is carried
// over several messages of whole satellites, all but the last flagged.
TEST_F(MsmEncode, MoreThan64CellsSplitIntoWellFormedMessages) {
    std::vector<SatObs> many;
    for (int prn = 1; prn <= 20; prn++)
        many.push_back({SYS_GPS,
                        prn,
                        {sig(SYS_GPS, "1C", 2.0e7 + prn * 1000.0, 100.0, 40.0),
                         sig(SYS_GPS, "2W", 2.0e7 + prn * 1000.0 + 2.0, 78.0, 35.0),
                         sig(SYS_GPS, "5Q", 2.0e7 + prn * 1000.0 + 1.0, 74.0, 42.0),
                         sig(SYS_GPS, "2L", 2.0e7 + prn * 1000.0 + 3.0, 78.0, 36.0)}});
    load(enc.get(), many, epoch_time());
    // one call: a well-formed message of the first 16 satellites
    auto one = msmread::read_msm(frame(enc.get(), 1077));
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.sats.size(), 16u);
    EXPECT_EQ(one.cells.size(), 64u);
    EXPECT_EQ(one.mm, 1);

    for (int sync : {0, 1}) {
        SCOPED_TRACE(sync);
        std::vector<std::vector<uint8_t>> frames;
        ASSERT_EQ(gen_rtcm3_msm(enc.get(), 1074, sync, frames), 2);
        auto a = msmread::read_msm(frames[0]), b = msmread::read_msm(frames[1]);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(a.sats.size() + b.sats.size(), 20u);
        EXPECT_EQ(a.sats.back(), 16);
        EXPECT_EQ(b.sats.front(), 17);
        EXPECT_EQ(a.mm, 1);
        EXPECT_EQ(b.mm, sync);
        // the decoder takes both into one epoch of 20 satellites
        Codec d2;
        auto bytes = fixture::concat(frames);
        std::vector<int> res = fixture::feed(d2.get(), bytes);
        EXPECT_EQ(res, sync ? std::vector<int>{} : std::vector<int>{1});  // one epoch, complete without sync
        EXPECT_EQ(d2->obs.n, 20);
    }
    // 16 satellites with 4 signals exactly fill one message
    many.resize(16);
    load(enc.get(), many, epoch_time());
    std::vector<std::vector<uint8_t>> frames;
    ASSERT_EQ(gen_rtcm3_msm(enc.get(), 1074, 0, frames), 1);
    auto m = msmread::read_msm(frames[0]);
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.cellmask.size(), 64u);
    EXPECT_EQ(m.cells.size(), 64u);
    EXPECT_EQ(m.mm, 0);
}

TEST_F(MsmEncode, EmptySystemsStillGiveCountedHeaders) {
    for (int type : {1114, 1134, 1104, 1071, 1112}) {
        SCOPED_TRACE(type);
        if (type == 1071 || type == 1112) load(enc.get(), {}, epoch_time());
        uint32_t before = enc->count_rtcm3[type - 1000];
        auto m = msmread::read_msm(frame(enc.get(), type));
        ASSERT_TRUE(m.ok);
        EXPECT_TRUE(m.sats.empty());
        EXPECT_TRUE(m.sigs.empty());
        EXPECT_EQ(m.bits_read, 169);
        EXPECT_EQ(enc->count_rtcm3[type - 1000], before + 1);
    }
    // numbers outside the MSM families are refused and not counted
    for (int type : {1078, 1080, 1138, 4073}) EXPECT_TRUE(frame(enc.get(), type).empty()) << type;
}

TEST(StationEncode, Type1033FieldsAndRoundTrip) {
    Codec enc, dec;
    enc->station_id = 2003;
    station_t &s = enc->sta;
    std::snprintf(s.antdes, sizeof(s.antdes), "%s", "TRM59800.00     NONE");
    s.antsetup = 3;
    std::snprintf(s.antsno, sizeof(s.antsno), "%s", "5000112233");
    std::snprintf(s.rectype, sizeof(s.rectype), "%s", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");  // 36: cut to 31
    std::snprintf(s.recver, sizeof(s.recver), "%s", "5.2.0");
    s.recsno[0] = '\0';
    auto f = frame(enc.get(), 1033);
    ASSERT_FALSE(f.empty());
    msmread::Bits b(f);
    b.seek(24);
    EXPECT_EQ(b.u(12), 1033u);
    EXPECT_EQ(b.u(12), 2003u);
    EXPECT_EQ(b.text(), "TRM59800.00     NONE");
    EXPECT_EQ(b.u(8), 3u);
    EXPECT_EQ(b.text(), "5000112233");
    EXPECT_EQ(b.text(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_EQ(b.text(), "5.2.0");
    EXPECT_EQ(b.text(), "");
    EXPECT_EQ((b.pos() + 7) / 8, msmread::body_length(f) + 3);
    EXPECT_EQ(enc->count_rtcm3[33], 1u);

    ASSERT_EQ(fixture::feed_last(dec.get(), f), 5);
    EXPECT_STREQ(dec->sta.antdes, "TRM59800.00     NONE");
    EXPECT_EQ(dec->sta.antsetup, 3);
    EXPECT_STREQ(dec->sta.antsno, "5000112233");
    EXPECT_STREQ(dec->sta.rectype, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_STREQ(dec->sta.recver, "5.2.0");

    // all five texts empty: 96 bits
    Codec e2;
    ASSERT_EQ(encode_rtcm3(e2.get(), 1033, 0, 0), 1);
    EXPECT_EQ(e2->frame_bits, 96);  // 24 frame bits and 72 of counters, setup id and header
}

}  // namespace
