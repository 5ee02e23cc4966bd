// The u-blox and SkyTraq decoders on real receiver captures: every frame of
// each capture through input_raw, counts per message type and result, the
// observation values against the raw fields read here with our own reader,
// and the orbits of the decoded ephemerides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "Codecs/Raw.h"
#include "Config/Utils/Clock.h"
#include "test_services.h"

using namespace felmar;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

double le_r8(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
float le_r4(const uint8_t *p) {
    uint32_t v = static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
double be_r8(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
float be_r4(const uint8_t *p) {
    uint32_t v = (static_cast<uint32_t>(p[0]) << 24) | static_cast<uint32_t>((p[1] << 16) | (p[2] << 8) | p[3]);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// satellite number by RINEX id: letter and number, as the receivers name them
int sat_of(char sys, int prn) {
    char id[8];
    std::snprintf(id, sizeof(id), "%c%02d", sys, prn);
    return satid2no(id);
}

const obsd_t *find_obs(const raw_t *raw, int sat) {
    for (int i = 0; i < raw->obs.n; i++)
        if (raw->obs.data[i].sat == sat) return &raw->obs.data[i];
    return nullptr;
}

struct Tally {
    std::map<int, std::map<int, int>> by_type;  // message type -> result -> frames
    int epochs = 0, ephemerides = 0, compared = 0;
    std::map<char, int> eph_by_sys;
    std::string text() const {
        std::string s;
        char line[96];
        for (const auto &[type, results] : by_type) {
            std::snprintf(line, sizeof(line), "  0x%04X:", type);
            s += line;
            for (const auto &[r, n] : results) {
                std::snprintf(line, sizeof(line), " result %d x%d", r, n);
                s += line;
            }
            s += "\n";
        }
        for (const auto &[sys, n] : eph_by_sys) {
            std::snprintf(line, sizeof(line), "  ephemerides %c: %d\n", sys, n);
            s += line;
        }
        return s;
    }
};

// GPS, Galileo and BDS orbits of a sane size and shape; GLONASS positions on its orbit
// ref: a time of the capture (the receiver time where it has one)
void check_ephemeris(const raw_t *raw, Tally &t, gtime_t ref) {
    int sat = raw->eph_sat, prn;
    int sys = satsys(sat, &prn);
    SCOPED_TRACE(sat);
    if (sys == SYS_GLO) {
        const geph_t &g = raw->nav.geph[prn - 1];
        double r = std::sqrt(g.pos[0] * g.pos[0] + g.pos[1] * g.pos[1] + g.pos[2] * g.pos[2]);
        EXPECT_NEAR(r, 25.5e6, 0.2e6);
        EXPECT_LT(std::fabs(g.taun), 1e-3);
        EXPECT_LE(std::fabs(timediff(g.toe, ref)), 2 * 3600.0);
        t.eph_by_sys['R']++;
        return;
    }
    const eph_t &e = raw->nav.eph[sat - 1];
    double a = std::sqrt(e.A);
    EXPECT_LT(e.e, 0.03);
    EXPECT_LT(std::fabs(e.af0), 2e-3);
    EXPECT_LE(std::fabs(timediff(e.toe, ref)), 4 * 3600.0);
    if (sys == SYS_GPS) {
        EXPECT_NEAR(a, 5153.7, 5.0);
        EXPECT_NEAR(e.i0, 55.0 * M_PI / 180.0, 0.05);
        t.eph_by_sys['G']++;
    } else if (sys == SYS_GAL) {
        EXPECT_NEAR(a, 5440.6, 2.0);
        EXPECT_EQ(e.code_flags & 1, 1);  // I/NAV E1-B
        t.eph_by_sys['E']++;
    } else if (sys == SYS_BDS) {
        EXPECT_TRUE(std::fabs(a - 5282.6) < 10 || std::fabs(a - 6493.4) < 10) << a;  // MEO or IGSO/GEO
        t.eph_by_sys['C']++;
    } else {
        ADD_FAILURE() << "ephemeris of system " << sys;
    }
}

// One RXM-RAWX payload read here against the decoded epoch: every GPS L1 C/A,
// Galileo E1 C, BDS B1I and GLONASS L1 measurement
void compare_rawx(const raw_t *raw, const uint8_t *pl, Tally &t) {
    int n = pl[11];
    for (int i = 0; i < n; i++) {
        const uint8_t *m = pl + 16 + 32 * i;
        int gnss = m[20], sv = m[21], sig = m[22], status = m[30], stdev = m[28] & 15;
        char letter = gnss == 0 ? 'G' : gnss == 2 ? 'E' : gnss == 3 ? 'C' : gnss == 6 ? 'R' : 0;
        if (!letter || sig != 0) continue;
        int sat = sat_of(letter, sv);
        if (!sat) continue;
        const obsd_t *o = find_obs(raw, sat);
        ASSERT_NE(o, nullptr) << letter << sv;
        int slot = letter == 'C' ? 1 : 0;  // B1I sits in the second slot
        SCOPED_TRACE(std::string(1, letter) + std::to_string(sv));
        EXPECT_STREQ(code2obs(o->code[slot]), letter == 'E' ? "1C" : letter == 'C' ? "2I" : "1C");
        EXPECT_EQ(o->range[slot], (status & 1) ? le_r8(m) : 0.0);
        double cp = le_r8(m + 8);
        bool cp_ok = (status & 2) && cp != -0.5 && stdev <= 5;
        bool geo = letter == 'C' && (sv <= 5 || sv >= 59);
        EXPECT_EQ(o->phase[slot], cp_ok ? cp + (geo ? 0.5 : 0.0) : 0.0);
        EXPECT_EQ(o->doppler[slot], le_r4(m + 16));  // as the field says, whatever its sign
        EXPECT_EQ(o->snr[slot], m[26] * 1000);
        EXPECT_EQ((o->lli[slot] & 2) != 0, !(status & 4));
        t.compared++;
    }
}

Tally run_ubx(const std::string &path) {
    Bytes b = read_file(path);
    raw_t *raw = new raw_t;
    EXPECT_EQ(init_raw(raw, RAW_UBX), 1);
    Tally t;
    for (size_t i = 0; i < b.size(); i++) {
        uint64_t before = raw->hunt.stats.frames;
        int ret = input_raw(raw, RAW_UBX, b[i]);
        int start = static_cast<int>(raw->hunt.stats.last_offset);
        if (raw->hunt.stats.frames != before) {  // a frame was handed over
            int type = (raw->msg_buf[2] << 8) | raw->msg_buf[3];
            t.by_type[type][ret]++;
            if (ret == 1) {
                t.epochs++;
                if (type == 0x0215) compare_rawx(raw, b.data() + start + 6, t);
            }
            if (ret == 2) {
                t.ephemerides++;
                check_ephemeris(raw, t, raw->time);
            }
        }
    }
    free_raw(raw);
    delete raw;
    return t;
}

std::string receivers(const char *name) { return testsupport::SharedData(std::string("receivers/") + name); }

}  // namespace

TEST(ReceiverCapture, UbloxCapturesGiveEpochsAndEphemerides) {
    struct Case {
        const char *file;
        int64_t clock;      // engine clock near the capture (GPS week of the subframes)
        int epochs;         // RXM-RAWX frames
        int min_compared;   // measurements checked against the raw fields
        int min_eph;        // ephemerides stored
        int refused;        // frames of signals without a decoder here
    } cases[] = {
        {"receiver-ublox-raw-pygnssutils/pygpsdata_testobsdata.log", gpst2time(2414, 300000).time, 1800, 40000, 0, 0},
        // G01 G02 G22; E by I/NAV E1-B and E5b; C D1; R
        {"receiver-ublox-raw-pygnssutils/pygpsdata_testobsnavdata.log", gpst2time(2414, 300000).time, 75, 1600, 20,
         0},
        {"receiver-logs-gpsd/ublox-zed-f9p_hpg1.11.log", gpst2time(2048, 436000).time, 654, 10000, 0, 0},
        {"receiver-logs-gpsd/ublox-neo-m8t.log", 1500000000, 39, 390, 0, 0},
        {"receiver-logs-gpsd/ublox-glo.log", 1500000000, 0, 0, 4, 0},
        // subframe 3 comes before 1 for every GPS satellite: no set completes;
        // the E5a F/NAV, E6 and BDS B1C/B2a words are refused
        {"receiver-logs-gpsd/ublox-x20p.log", 1700000000, 0, 0, 0, 124},
    };
    for (const auto &c : cases) {
        std::string path = receivers(c.file);
        REQUIRE_SHARED_DATA(path);
        SCOPED_TRACE(c.file);
        ManualClock clock(c.clock);
        ScopedClock scope(&clock);
        Tally t = run_ubx(path);
        std::printf("%s: %d epochs, %d ephemerides, %d measurements compared\n%s", c.file, t.epochs, t.ephemerides,
                    t.compared, t.text().c_str());
        EXPECT_EQ(t.by_type[0x0215][1], c.epochs);
        EXPECT_EQ(t.epochs, c.epochs);
        EXPECT_GE(t.compared, c.min_compared);
        EXPECT_GE(t.ephemerides, c.min_eph);
        int refused = 0;
        for (const auto &[type, results] : t.by_type)
            if (results.count(-1)) refused += results.at(-1);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(ReceiverCapture, SkytraqRawMeasurementsMatchTheirFields) {
    std::string path = receivers("receiver-logs-gpsd/skytraq-bin.log");
    REQUIRE_SHARED_DATA(path);
    ManualClock clock(1300000000);
    ScopedClock scope(&clock);
    Bytes b = read_file(path);
    raw_t *raw = new raw_t;
    ASSERT_EQ(init_raw(raw, RAW_STQ), 1);
    std::map<int, std::map<int, int>> by_id;
    int epochs = 0, compared = 0;
    for (size_t i = 0; i < b.size(); i++) {
        uint64_t before = raw->hunt.stats.frames;
        int ret = input_raw(raw, RAW_STQ, b[i]);
        int start = static_cast<int>(raw->hunt.stats.last_offset);
        if (raw->hunt.stats.frames == before) continue;
        by_id[raw->msg_buf[4]][ret]++;
        if (ret != 1) continue;
        epochs++;
        const uint8_t *f = b.data() + start;
        ASSERT_EQ(f[4], 0xDD);
        int written = 0;
        for (int k = 0; k < f[6]; k++) {
            const uint8_t *r = f + 7 + 23 * k;
            int id = r[0], fl = r[22];
            int sat = id <= 32 ? sat_of('G', id) : (id >= 65 && id <= 91) ? sat_of('R', id - 64)
                                                   : id > 200          ? sat_of('C', id - 200)
                                                                       : 0;
            if (!sat) continue;
            written++;
            const obsd_t *o = find_obs(raw, sat);
            ASSERT_NE(o, nullptr) << id;
            EXPECT_EQ(o->range[0], (fl & 1) ? be_r8(r + 2) : 0.0);
            double cp = (fl & 4) ? be_r8(r + 10) : 0.0;
            EXPECT_NEAR(o->phase[0], cp, 1e-6);  // |phase| stays below 1e9 cycles here
            EXPECT_EQ(o->doppler[0], (fl & 2) ? be_r4(r + 18) : 0.0f);
            EXPECT_EQ(o->snr[0], r[1] * 1000);
            EXPECT_EQ(o->lli[0], (cp != 0.0 && (fl & 8)) ? 1 : 0);
            compared++;
        }
        EXPECT_EQ(raw->obs.n, written);
    }
    std::printf("skytraq-bin.log: %d epochs, %d measurements compared\n", epochs, compared);
    for (const auto &[id, results] : by_id)
        for (const auto &[r, n] : results) std::printf("  0x%02X: result %d x%d\n", id, r, n);
    EXPECT_EQ(epochs, 2);
    EXPECT_GE(compared, 10);
    for (const auto &[id, results] : by_id) EXPECT_EQ(results.count(-1), 0u) << id;
    free_raw(raw);
    delete raw;
}

// The same capture with a byte spoilt every 2999 bytes and cut short: the
// spoilt frames are refused and counted, the others still decode, and no
// ephemeris or epoch comes out of a damaged frame.
TEST(ReceiverCapture, DamagedUbloxCaptureIsRefusedFrameByFrame) {
    std::string path = receivers("receiver-ublox-raw-pygnssutils/pygpsdata_testobsnavdata.log");
    REQUIRE_SHARED_DATA(path);
    ManualClock clock(gpst2time(2414, 300000).time);
    ScopedClock scope(&clock);
    Bytes b = read_file(path);
    for (size_t i = 500; i < b.size(); i += 2999) b[i] ^= 0x5A;
    b.resize(b.size() - 37);
    raw_t *raw = new raw_t;
    ASSERT_EQ(init_raw(raw, RAW_UBX), 1);
    Tally t;
    int refused = 0;
    for (uint8_t c : b) {
        int ret = input_raw(raw, RAW_UBX, c);
        if (ret == -1) refused++;
        if (ret == 1) t.epochs++;
        if (ret == 2) check_ephemeris(raw, t, gpst2time(2414, 136800.0));  // the capture's hour
    }
    std::printf("damaged capture: %d epochs, %d refused frames\n", t.epochs, refused);
    EXPECT_GT(refused, 30);
    EXPECT_GT(t.epochs, 20);
    EXPECT_LT(t.epochs, 75);
    free_raw(raw);
    delete raw;
}
