// The broadcast ephemerides of the shared RTCM 3 captures as this decoder
// reads them, against the table tests/data/capture_ephemerides.txt that the
// service host's ephemeris test reads the same frames against (a test binary
// links one family only); the table names the captures for both.
// UPDATE_EPH_TABLE=1 rewrites the table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/SatCodes.h"
#include "rtcm_fixture_support.h"
#include "test_services.h"

using namespace felmar;

namespace {

const std::string kTable = PROJECT_SOURCE_ROOT "/tests/data/capture_ephemerides.txt";

// the capture files, relative to ../shared/data/rtcm
const char* const kFiles[] = {
    "captures/RTCM3EPH01.dat",
    "captures/rtcm3.2.log",
    "captures/ntrip_chunked.bin",
    "captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3",
    "captures/go-gnss-rtcm-frames/1019_frame.bin",
    "captures/go-gnss-rtcm-frames/1020_frame.bin",
    "captures/go-gnss-rtcm-frames/1042_frame.bin",
    "captures/go-gnss-rtcm-frames/1045_frame.bin",
};

std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// One row: file, message, satellite, then the broadcast values. GPS,
// Galileo, BDS: week modulo 1024, toe, toc (seconds of the system's week),
// IODE (Galileo IODnav, BDS AODE), af0 af1 af2 crs dn M0 cuc e cus sqrtA cic
// OMEGA0 cis i0 crc omega OMEGAdot idot tgd. GLONASS: tb, channel, health
// (Bn), position, velocity and acceleration (m, m/s, m/s^2), taun, gamman.
std::string row(const std::string& file, int msg, const rtcm_t* r)
{
    char id[8];
    satno2id(r->eph_sat, id);
    std::string out = file + " " + std::to_string(msg) + " " + id;
    int prn = 0;
    const int sys = satsys(r->eph_sat, &prn);
    auto add = [&](double v) { out += " " + num(v); };
    if (sys == SYS_GLO) {
        const geph_t& g = r->nav.geph[prn - 1];
        add(g.iode), add(g.channel), add(g.health);
        for (double v : g.pos) add(v);
        for (double v : g.vel) add(v);
        for (double v : g.acc) add(v);
        add(g.taun), add(g.gamn);
        return out;
    }
    const eph_t& e = r->nav.eph[r->eph_sat - 1 + (r->eph_fnav ? MAXSAT_CODEC : 0)];
    int w = 0;
    double toc = 0;
    int week = e.week;
    if (sys == SYS_BDS) {
        toc = time2bdt(gpst2bdt(e.toc), &w);
    } else {
        toc = time2gpst(e.toc, &w);
        if (sys == SYS_GAL) week -= 1024;  // back to the Galileo week
    }
    add(week % 1024), add(e.toe_sow), add(toc), add(e.iode);
    for (double v : {e.af0, e.af1, e.af2, e.crs, e.delta_n, e.M0, e.cuc, e.e, e.cus, std::sqrt(e.A), e.cic, e.omega0,
                     e.cis, e.i0, e.crc, e.omega, e.omega_dot, e.idot, e.tgd[0]})
        add(v);
    return out;
}

// The table: one line "# file PATH" per capture, then the rows.
std::vector<std::string> decode_all()
{
    std::vector<std::string> rows;
    for (const char* f : kFiles) rows.push_back(std::string("# file ") + f);
    std::set<std::string> seen;
    for (const char* f : kFiles) {
        std::ifstream in(testsupport::SharedData(std::string("rtcm/") + f), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        fixture::Codec c;
        std::snprintf(c->options, sizeof c->options, "-EPHALL");
        auto take = [&](int ret) {
            if (ret != 2) return;
            const int msg = static_cast<int>(getbitu(c->frame_buf, 24, 12));
            if (msg == 63) return;  // a BDS draft message the host does not decode
            const std::string r = row(f, msg, c.get());
            if (seen.insert(r).second) rows.push_back(r);
        };
        for (unsigned char b : bytes) take(input_rtcm3(c.get(), b));
        // the input ends: the frames the search still holds
        for (int r; (r = resume_rtcm3(c.get(), 1)) != -2;) take(r);
    }
    return rows;
}

}  // namespace

TEST(RtcmEphTable, SharedCapturesDecodeToTheCheckedInTable)
{
    std::vector<std::string> paths;
    for (const char* f : kFiles) paths.push_back(testsupport::SharedData(std::string("rtcm/") + f));
    REQUIRE_SHARED_DATA(paths[0], paths[1], paths[2], paths[3], paths[4], paths[5], paths[6], paths[7]);
    const std::vector<std::string> rows = decode_all();
    std::set<std::string> systems;
    for (const std::string& r : rows)
        if (r[0] != '#') systems.insert(r.substr(r.find(' ', r.find(' ') + 1) + 1, 1));
    EXPECT_EQ(systems, (std::set<std::string>{"C", "E", "G", "R"}));
    if (const char* u = std::getenv("UPDATE_EPH_TABLE"); u && std::string(u) == "1") {
        std::ofstream out(kTable);
        for (const std::string& r : rows) out << r << "\n";
        GTEST_SKIP() << rows.size() << " rows written to " << kTable;
    }
    std::ifstream in(kTable);
    ASSERT_TRUE(in) << kTable;
    std::vector<std::string> table;
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) table.push_back(l);
    EXPECT_EQ(rows, table);
    EXPECT_GT(rows.size(), 100u);
}
