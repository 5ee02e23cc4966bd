// The VRS engine in process: the plane interpolation (central
// meridian, triangle choice, singular geometry), the troposphere height
// correction, the atmosphere files, the post-processing inputs and the
// attachment of requests to stations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Fatal.h"
#include "Models/Tropo_vmf1.h"
#include "Network/AtomReader.h"
#include "Network/VrsEngine.h"
#include "Network/VrsGenerator.h"
#include "test_services.h"
#include "vrs_network_support.h"

namespace {

using namespace felmar;

constexpr double kDeg = 0.017453292519943295;

class VrsTest : public ::testing::Test {
protected:
    void SetUp() override {
        drop_settings();
        Deploy& d = settings_rw();
        d.sw_post = true;
        d.nprn = 3;
        const char* ids[] = {"G01", "G02", "E11"};
        for (int i = 0; i < 3; i++) {
            d.cprn[i] = ids[i];
            d.cprn_type[i] = i < 2 ? "GPS" : "GAL";
        }
        std::snprintf(d.externaldir, sizeof(d.externaldir), "%s", dir.str().c_str());
        d.start_mjd = 59945;
    }
    void TearDown() override { drop_settings(); }
    std::string at(const std::string& n) const { return dir.str() + "/" + n; }
    testsupport::TempDir dir;
};

// --- plane interpolation -------------------------------------------------

TEST(VrsPlane, CentralMeridianRoundsThirdsAwayFromZero) {
    const struct {
        double lon, l0;
    } cases[] = {{115.4, 114.0}, {115.6, 117.0}, {-115.6, -117.0}, {1.5, 3.0}, {0.0, 0.0}, {-1.4, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lon);
        EXPECT_NEAR(VrsGenerator::s_centralMeridian(c.lon), c.l0 * kDeg, 1e-15);
    }
}

TEST(VrsPlane, TriangleTakesTheSmallestAngleAndTheFirstClosedSector) {
    VrsAtomPack p[3];
    p[0].name = "EAST";
    p[1].name = "NORT";
    p[2].name = "WEST";
    std::list<VrsAtomPack*> packs{&p[0], &p[1], &p[2]};
    // rows: the three packs' stations, then the master at the origin
    const double coords[4][3] = {{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}, {0, 0, 0}};
    const struct {
        double x, y;
        std::vector<std::string> want;
    } cases[] = {
        {3, 3, {"EAST", "NORT"}},      // equal angles: the earlier pack is the best
        {5, 0, {"EAST", "NORT"}},      // on a station's own direction
        {-4, 1, {"WEST", "NORT"}},     // between west and north
        {0, 0, {}},                    // at the master: no direction
        {0, -5, {"EAST", "WEST"}},     // every neighbour at 90 degrees or more but the opposite pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const double point[3] = {c.x, c.y, 0};
        std::vector<std::string> got;
        for (VrsAtomPack* q : VrsGenerator::s_triangle(packs, coords, point)) got.push_back(q->name);
        if (c.x == 0 && c.y == -5) {
            // (0,-5) is at exactly 90 degrees from east and west: no angle below 90
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(got, c.want);
        }
    }
    // all neighbours behind the point
    std::list<VrsAtomPack*> two{&p[0], &p[1]};
    const double c2[3][3] = {{10, 0, 0}, {0, 10, 0}, {0, 0, 0}};
    const double behind[3] = {-3, -3, 0};
    EXPECT_TRUE(VrsGenerator::s_triangle(two, c2, behind).empty());
}

TEST(VrsPlane, WeightsReproduceAPlaneAndRefuseOneLineThroughTheMaster) {
    // rows of two neighbours relative to the master; the plane through the
    // master with values v1, v2 at them, evaluated at d
    const double A[4] = {1000.0, 200.0, -300.0, 1500.0};
    const double g[2] = {0.002, -0.001};  // the plane's gradient
    const double v1 = g[0] * A[0] + g[1] * A[1], v2 = g[0] * A[2] + g[1] * A[3];
    const double d[2] = {400.0, 700.0};
    double w[2];
    ASSERT_TRUE(VrsGenerator::s_planeWeights(A, 2, 2, d, w));
    EXPECT_NEAR(w[0] * v1 + w[1] * v2, g[0] * d[0] + g[1] * d[1], 1e-12);
    // both neighbours on one line through the master: no plane
    const double line[4] = {1000.0, 500.0, -2000.0, -1000.0};
    EXPECT_FALSE(VrsGenerator::s_planeWeights(line, 2, 2, d, w));
    const double nearly[4] = {1000.0, 500.0, -2000.0, -1000.0000001};
    EXPECT_FALSE(VrsGenerator::s_planeWeights(nearly, 2, 2, d, w));
}

// --- troposphere height correction ----------------------------------------

Tropo_vmf1* constant_grid() { return vrsnet::install_constant_grid(); }

TEST_F(VrsTest, HeightCorrectionIsZeroAtOneHeightAndScalesTheTotalDelayAtTheZenith) {
    Tropo_vmf1* tropo = constant_grid();
    const double blhA[3] = {41.4 * kDeg, 2.1 * kDeg, 100.0};
    double A[3];
    blhxyz(blhA, 0.0, 0.0, A);
    const double blhS[3] = {41.4 * kDeg, 2.1 * kDeg, 20200e3};
    double zenith[3];
    blhxyz(blhS, 0.0, 0.0, zenith);
    const double blhLow[3] = {30.0 * kDeg, 10.0 * kDeg, 20200e3};
    double low[3];
    blhxyz(blhLow, 0.0, 0.0, low);

    const double blhB[3] = {41.45 * kDeg, 2.2 * kDeg, 100.0};  // elsewhere, same height
    double B[3];
    blhxyz(blhB, 0.0, 0.0, B);
    for (const double* S : {zenith, low})
        EXPECT_NEAR(VrsGenerator::s_modTropAccHeight_exp(59945, 3600.0, 0, A, B, S), 0.0, 1e-6);

    // 500 m up, satellite at the zenith: the mapping functions are 1 and the
    // change is ZTD_A (exp(k(hB-5000)) - exp(k(hA-5000))), the total delay
    // at A scaled by the factors themselves (the form this network uses)
    const double blhUp[3] = {41.45 * kDeg, 2.2 * kDeg, 600.0};
    double up[3];
    blhxyz(blhUp, 0.0, 0.0, up);
    double ah, aw, zhd, zwd;
    tropo->tropvmf1(59945, 3600.0, &ah, &aw, blhA, &zhd, &zwd);
    const double k = -0.00013137;
    const double want = (zhd + zwd) * (std::exp(k * (600.0 - 5000.0)) - std::exp(k * (100.0 - 5000.0)));
    const double got = VrsGenerator::s_modTropAccHeight_exp(59945, 3600.0, 0, A, up, zenith);
    EXPECT_NEAR(got, want, 2e-3);
    EXPECT_LT(got, -0.2);  // about twice the plain exponential law's -0.15 m
}

// --- atmosphere files ------------------------------------------------------

TEST_F(VrsTest, AtomReaderCommitsWholeEpochsAndAnswersWithin31Seconds) {
    std::ofstream(at("ionambcon_2023001_aaaa-bbbb"))
        << "header line\n"
           "ION x G01 59945 0.00 30.0 0 0.100\n"
           "ZTD x G01 59945 0.00 30.0 0 9.999\n"  // the other file's tag
           "ION x G02 59945 0.00 30.0 0 0.200\n"
           "ION x G09 59945 0.00 30.0 0 0.900\n"  // not configured
           "ION x G01 59945 30.00 30.0 0 0.110\n"
           "ION broken\n"
           "ION x G02 59945 30.004 45.0 0 0.210\n";
    AtomReader r("AAAA", "BBBB", 2);
    EXPECT_EQ(r.path, at("ionambcon_2023001_aaaa-bbbb"));
    r.m_readAtom(59945, 0.0);
    EXPECT_EQ(r.record.valid[0], 5);
    EXPECT_DOUBLE_EQ(r.record.value[1], 0.200);
    EXPECT_EQ(r.record.valid[2], 0);
    // the file ends right after the epoch asked for: still delivered
    r.m_readAtom(59945, 30.0);
    EXPECT_DOUBLE_EQ(r.record.value[0], 0.110);
    EXPECT_DOUBLE_EQ(r.record.value[1], 0.210);
    EXPECT_NEAR(r.record.elevation[1], 45.0 * kDeg, 1e-12);
    // epochs the file does not hold: the last one answers within 31 s
    r.m_readAtom(59945, 60.0);
    const struct {
        double sod;
        bool answered;
    } cases[] = {{30.0, true}, {60.0, true}, {60.9, true}, {61.1, false}, {-1.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sod);
        EXPECT_EQ(r.m_inquire(59945, c.sod).valid[0] == 5, c.answered);
    }
    // a missing file ends the run
    AtomReader missing("AAAA", "CCCC", 1);
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(missing.m_readAtom(59945, 0.0), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ztdambcon_2023001_aaaa-cccc,can't open file to read!"),
              std::string::npos);
}

TEST_F(VrsTest, AtmosphereRecordNeedsFourSatellitesOnTwoBaselines) {
    AtomPostAdapter a;
    VrsBaseAtom rec;
    rec.sys_count[0] = 3;
    a.atoms["MMMM"] = rec;
    int ok = -1;
    a.m_inquireAtom(59945, 0.0, "MMMM", ok);
    EXPECT_EQ(ok, 0);
    a.atoms["MMMM"].sys_count[2] = 1;
    a.m_inquireAtom(59945, 0.0, "MMMM", ok);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(a.m_inquireAtom(59945, 0.0, "XXXX", ok).packs.empty());
    EXPECT_EQ(ok, 0);
    std::string f, s;
    EXPECT_TRUE(AtomPostAdapter::s_split("ABCD-EFGH_12.5", f, s));
    EXPECT_EQ(f + "/" + s, "ABCD/EFGH");
    EXPECT_FALSE(AtomPostAdapter::s_split("ABCD", f, s));
}

// --- post-processing inputs and attachment ----------------------------------

class VrsInputTest : public VrsTest {
protected:
    void SetUp() override {
        VrsTest::SetUp();
        Deploy& d = settings_rw();
        d.file_table["baselines"] = at("baselines.txt");
        d.vrs_input = at("reqs.json");
    }
    // A station of the engine at metres east of a point in Barcelona.
    static VrsBaseStation station(const std::string& name, double east) {
        VrsBaseStation s;
        s.name = name;
        const double blh[3] = {41.4 * kDeg, 2.1 * kDeg + east / 4.78e6, 100.0};
        blhxyz(blh, 0.0, 0.0, s.xyz);
        xyzblh(s.xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, s.blh);
        return s;
    }
    static std::string xyz_text(const VrsBaseStation& s, double dx = 0.0) {
        char b[128];
        std::snprintf(b, sizeof(b), "%.4f %.4f %.4f", s.xyz[0] + dx, s.xyz[1], s.xyz[2]);
        return b;
    }
    std::string parse(VrsEngine& e, const std::string& baselines, const std::string& reqs) {
        std::ofstream(at("baselines.txt")) << baselines;
        std::ofstream(at("reqs.json")) << reqs;
        testing::internal::CaptureStdout();
        e.m_parseInput();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(VrsInputTest, BaselinesLinesAndRequestEntries) {
    VrsEngine e;
    // positions in Barcelona: a request must be a place on the earth
    const VrsBaseStation here = station("HERE", 0.0);
    const std::string p = xyz_text(here);
    auto with_places = [&](std::string text) {
        for (size_t at; (at = text.find("%P")) != std::string::npos;) text.replace(at, 2, p);
        return text;
    };
    const std::string out = parse(e,
                                  " ABCD EFGH 12.5 x\n"
                                  "\tABCD EFGH 1 x\n"
                                  " AB CD\n"  // 7 characters
                                  "ABCD EFGH 2 x\n"
                                  " ABCD EFGH\n"  // two words only
                                  " IJKL MNOP 3\r\n",
                                  with_places(R"({"reqs": [["VRS1:", "%P"], ["V2:AB:CD", " %P ! comment"],
                                               ["V3", "7 8"], ["V4", "%P"], ["bad name!", "%P"],
                                               [" V6!x ", "%P"]]})"));
    EXPECT_EQ(e.baselines, (std::list<std::string>{"ABCD-EFGH_12.5", "IJKL-MNOP_3"}));
    EXPECT_NE(out.find("a baseline needs two station names"), std::string::npos) << out;
    ASSERT_EQ(e.post_requests.size(), 3u);
    auto it = e.post_requests.begin();
    EXPECT_EQ(it->name, "VRS1");
    EXPECT_EQ(it->master, "");
    EXPECT_EQ(it->id, 1);
    ++it;
    EXPECT_EQ(it->name, "V2");
    EXPECT_EQ(it->master, "AB:CD");
    EXPECT_EQ(it->id, 2);
    EXPECT_NEAR(it->xyz[2], here.xyz[2], 1e-4);
    ++it;
    EXPECT_EQ(it->name, "V4");
    EXPECT_EQ(it->id, 3);
    // V3 with two numbers; names as written, the comment rule of
    // configuration values not applied: both with their "!"
    EXPECT_EQ(e.refused_requests, 3);
    EXPECT_NE(out.find("can't parse vrs configure!"), std::string::npos) << out;
    for (const char* name : {"bad name!", "V6!x"})
        EXPECT_NE(out.find(std::string("name = ") + name + ",a request name takes letters, digits, '-' and '_' only"),
                  std::string::npos)
            << out;

    // a broken document keeps what was read; an entry of a wrong shape is
    // refused and counted, the entries after it are read
    parse(e, "", "{ not json");
    EXPECT_EQ(e.post_requests.size(), 3u);
    const std::string shape = parse(e, "", with_places(R"({"reqs": [["A1", "%P"], "A2", ["A3", "%P"]]})"));
    ASSERT_EQ(e.post_requests.size(), 2u);
    EXPECT_EQ(e.post_requests.front().name, "A1");
    EXPECT_EQ(e.post_requests.back().name, "A3");
    EXPECT_EQ(e.requested_requests, 3);
    EXPECT_NE(shape.find("request 2,can't parse vrs configure!"), std::string::npos) << shape;
}

TEST_F(VrsInputTest, MissingBaselinesKeyIsFatal) {
    settings_rw().file_table.erase("baselines");
    VrsEngine e;
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(e.m_parseInput(), FatalExit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[m_parseInput,"), std::string::npos) << out;
    EXPECT_NE(out.find("key = baselines,can't find the value for the key!"), std::string::npos) << out;
}

TEST_F(VrsInputTest, RequestsGoToTheirNamedOrNearestInServiceStation) {
    VrsEngine e;
    const VrsBaseStation a = station("AAAA", 0.0), b = station("BBBB", 3000.0), c = station("CCCC", 9000.0);
    e.stations = {{"AAAA", a}, {"BBBB", b}, {"CCCC", c}};
    e.stations["BBBB"].live_state = 1;  // out of service
    parse(e, "",
          "{\"reqs\": [[\"R1\", \"" + xyz_text(b, 10.0) + "\"], [\"R2:CCCC\", \"" + xyz_text(a) +
              "\"], [\"AAAA\", \"" + xyz_text(a) + "\"], [\"R4:ZZZZ\", \"" + xyz_text(a) + "\"]]}");
    testing::internal::CaptureStdout();
    e.m_inputPostReq();
    const std::string out = testing::internal::GetCapturedStdout();
    // R1 sits by B, which is out of service: A serves it, B stays its nearest
    EXPECT_EQ(e.req_station.at(1), "AAAA");
    EXPECT_EQ(e.req_nearest.at(1), "BBBB");
    EXPECT_EQ(e.nearest_reqs.at("BBBB"), (std::list<int>{1, 3}));
    // R2 is served by the station it names, whatever the distance
    EXPECT_EQ(e.req_station.at(2), "CCCC");
    EXPECT_NEAR(e.stations.at("CCCC").requests.at(2).distance, 9000.0, 30.0);
    // a request named like a station is never served by it: at A's place,
    // B (out of service) is its nearest and C serves it
    EXPECT_EQ(e.req_station.at(3), "CCCC");
    // a named station that does not exist: refused, saying why
    EXPECT_EQ(e.req_station.count(4), 0u);
    EXPECT_EQ(e.stations.at("AAAA").requests.size(), 1u);
    EXPECT_EQ(e.post_requests.front().master, "AAAA");
    EXPECT_NE(out.find("[m_inputPostReq,"), std::string::npos) << out;
    EXPECT_NE(out.find("request = R4,station = ZZZZ,the station it names is not in the run, refused"),
              std::string::npos)
        << out;
    EXPECT_EQ(e.refused_requests, 1);

    VrsEngine empty;
    parse(empty, "", "{\"reqs\": [[\"R1\", \"" + xyz_text(a) + "\"]]}");
    testing::internal::CaptureStdout();
    empty.m_inputPostReq();
    const std::string none = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(empty.req_station.empty());
    EXPECT_NE(none.find("request = R1,no station in service to serve it, refused"), std::string::npos) << none;
    EXPECT_EQ(empty.refused_requests, 1);
}

TEST_F(VrsInputTest, NeighboursNearestFirstWithoutTheStationItself) {
    Deploy& d = settings_rw();
    d.stations.clear();
    const struct {
        const char* name;
        double x;
    } sites[] = {{"AAAA", 0}, {"BBBB", 300}, {"CCCC", -300}, {"DDDD", 100}, {"AAAA", 0}};
    for (const auto& s : sites) {
        Station st(s.name);
        st.xyz[0] = 6378137.0 + s.x;
        d.stations.push_back(st);
    }
    VrsEngine e;
    e.m_map_stat_update();
    EXPECT_EQ(e.neighbours.at("DDDD").front(), "AAAA");
    const std::list<std::string>& a = e.neighbours.at("AAAA");
    EXPECT_EQ(a.front(), "DDDD");
    EXPECT_EQ(std::count(a.begin(), a.end(), "AAAA"), 0);
    EXPECT_EQ(a.size(), 3u);
}

}  // namespace
