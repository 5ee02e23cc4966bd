// The satellite and station tables read through the whole configuration, with
// antenna answers from a stand-in so no ANTEX file is needed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Config/AntennaTables.h"
#include "Config/Settings.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/Patterns.h"
#include "Config/Utils/Taiutc.h"
#include "config_fixture.h"

using namespace felmar;
namespace fs = std::filesystem;

namespace {

class FakeAntennas : public AntennaTables {
public:
    int getAnt(Antatx& ant, const char* owner, const int*, const char (*)[4][4], double mjd0, double mjd1,
               const char* anttype, const char* cprn, double (*sat_pco)[3], double (*rec_pco)[4][3],
               const AntSatellites& sats) override {
        if (sat_pco) sat_systems.push_back(sats.systemOf(cprn));
        if (sat_pco) svns.push_back(sats.svnOf(cprn));
        calls.push_back(std::string(owner) + "|" + anttype + "|" + cprn);
        t0 = mjd0;
        t1 = mjd1;
        ant.notfound = false;
        if (missing.count(anttype)) {
            ant.notfound = true;  // the file was read and has no entry
            return 0;
        }
        if (unreadable.count(anttype)) return 0;
        if (sat_pco) sat_pco[0][2] = 1.5;
        if (rec_pco) rec_pco[0][0][2] = 0.09;
        return 1;
    }
    int antnam(const char*, const char* anttype, char* out) override {
        const auto r = renamed.find(anttype);
        std::strcpy(out, r != renamed.end() ? r->second.c_str() : anttype);
        if (r != renamed.end()) Antatx::s_antnamLine = 3;  // as the file's reader says where
        return 1;
    }
    std::map<std::string, std::string> renamed;  // by the antenna-names file
    int rdSvnav(const char* cprn, double, char* block, double& info, int& chan, double*, char*, char* svn) override {
        if (std::string(cprn) == "G99") return 0;  // a satellite the table does not hold
        std::strcpy(block, (std::string("BLK_") + cprn).c_str());
        info = 1;
        chan = cprn[0] == 'R' ? -3 : 0;
        std::snprintf(svn, 4, "%03d", 60 + std::atoi(cprn + 1));
        return 1;
    }
    std::vector<std::string> calls;
    std::set<std::string> missing, unreadable;
    std::vector<int> sat_systems, svns;
    double t0 = 0, t1 = 0;
};

class TablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        prev = set_antenna_tables(&fake);
        cwd = fs::current_path();
        fs::current_path(fx.dir.path());
        drop_settings();
        delete Patterns::m_Instance;
        Patterns::m_Instance = nullptr;
        fx.object = " E11 GAL    X   CLK 0 30 1000 2000 3000 4000 5000 6000 7\n"
                    " C20 BD3    X   CLK 0 30\n"
                    " G01 GPS    X   CLK\n"
                    "-Satellite used\n"
                    "+Station used\n"
                    " ABCD K NONE CLK 1 2 3 4 5 6 7 8 9 10 11 12 13 14 10 W4 0.3 5e-4 0 0 25 26 3.0 0.03\n"
                    " FIXD F NONE CLK\n"
                    " ZERO K NONE CLK\n"
                    "-Station used\n";
        // once: tests that set up again per case keep one entry of each
        if (fx.stacoo.find(" FIXD_POS") == std::string::npos)
            fx.stacoo += fixture::Config::site_lines("FIXD", 0, 0, 0, "RCV", "ANT") +
                         fixture::Config::site_lines("ZERO", 0, 0, 0, "RCV", "ASH70129");
    }
    void TearDown() override {
        Logtrace::s_defaultlogger.m_closeLog(d().statfile);
        Logtrace::s_defaultlogger.m_closeLog(d().tracefile);
        fs::current_path(cwd);
        set_antenna_tables(prev);
        drop_settings();
        delete Patterns::m_Instance;
        Patterns::m_Instance = nullptr;
    }
    static Deploy& d() { return settings_rw(); }
    void read(const char* mode = "ppp", bool post = true) {
        std::vector<std::string> args = {"felmar", "-mode", mode, fx.write()};
        if (post) args.push_back("-post");
        std::vector<char*> p;
        for (auto& s : args) p.push_back(s.data());
        d().m_readJsonFile(static_cast<int>(p.size()), p.data());
    }
    // Runs a read that must end the process; returns the console text.
    std::string read_fatal(const char* mode = "ppp", bool post = true) {
        ScopedFatalThrow guard;
        testing::internal::CaptureStdout();
        EXPECT_THROW(read(mode, post), FatalExit);
        return testing::internal::GetCapturedStdout();
    }

    FakeAntennas fake;
    AntennaTables* prev = nullptr;
    fs::path cwd;
    fixture::Config fx;
};

TEST_F(TablesTest, SatellitesInFileOrderWithTheReferenceSystemFirst) {
    testing::internal::CaptureStdout();
    read();
    std::string out = testing::internal::GetCapturedStdout();
    Deploy& c = d();
    ASSERT_EQ(c.nprn, 3);
    EXPECT_EQ(c.cprn[0], "E11");
    EXPECT_EQ(c.cprn[2], "G01");
    EXPECT_STREQ(c.system, "GCE");
    EXPECT_EQ(c.nsys, 3);
    EXPECT_EQ(c.main_sys, 0);
    EXPECT_EQ(c.cprn_type[1], "C20");
    const Satellite& e11 = c.satellites[0];
    EXPECT_DOUBLE_EQ(e11.clk_sigma, 30.0);
    EXPECT_DOUBLE_EQ(e11.aux_vals[0], 1.0);  // words 7 to 12 in thousandths
    EXPECT_DOUBLE_EQ(e11.aux_vals[5], 6.0);
    EXPECT_DOUBLE_EQ(e11.aux_vals[6], 7.0);
    EXPECT_STREQ(e11.type, "BLK_E11");
    EXPECT_DOUBLE_EQ(e11.pco[0][2], 1.5);
    EXPECT_DOUBLE_EQ(e11.freq[1], 1176.45e6);  // E5a
    // a short line keeps the numbers of the line before
    EXPECT_DOUBLE_EQ(c.satellites[2].clk_sigma, 30.0);
    EXPECT_STREQ(c.satellites[2].clkmode, "CLK");
    // the antenna window is the configured span
    EXPECT_DOUBLE_EQ(fake.t0, 59945.0);
    EXPECT_DOUBLE_EQ(fake.t1, 59946.0);
    // each satellite antenna learns the system it is configured under
    EXPECT_EQ(fake.sat_systems, (std::vector<int>{2, 3, 0}));
}

TEST_F(TablesTest, StationsCoordinatesFileNamesAndListing) {
    testing::internal::CaptureStdout();
    read();
    std::string out = testing::internal::GetCapturedStdout();
    Deploy& c = d();
    ASSERT_EQ(c.nsta, 2);
    ASSERT_EQ(c.stations.size(), 2u);
    EXPECT_NE(out.find("station = FIXD,fix mode for no coordinate station,will continue"), std::string::npos) << out;
    EXPECT_NE(out.find("file = obs/abcd0010.23o,can't find obs file"), std::string::npos) << out;
    const Station& a = c.stations[0];
    EXPECT_EQ(a.name, "ABCD");
    EXPECT_STREQ(a.obsfile, "obs/abcd0010.23o");
    EXPECT_EQ(std::string(a.qclogfile), fx.at("qclog") + "/log_2023001_abcd");
    EXPECT_DOUBLE_EQ(a.clk_sigma[0], 1);
    EXPECT_DOUBLE_EQ(a.clk_noise[6], 14);
    EXPECT_DOUBLE_EQ(a.cutoff, 0.17453292519943295);
    EXPECT_STREQ(a.word4, "W4");
    EXPECT_DOUBLE_EQ(a.ztd_sigma, 0.3);
    EXPECT_DOUBLE_EQ(a.ion_noise, 26);
    EXPECT_DOUBLE_EQ(a.code_sigma[0], 3.0);
    EXPECT_DOUBLE_EQ(a.phase_sigma[0], 0.03);
    EXPECT_DOUBLE_EQ(a.code_sigma[1], 2.0);  // default
    EXPECT_NEAR(a.blh[0] * 180 / M_PI, 39.6, 0.1);
    EXPECT_DOUBLE_EQ(a.xyz_ref[0], -2148744.0);
    EXPECT_DOUBLE_EQ(a.pco[0][0][2], 0.09);
    EXPECT_NEAR(a.enu2xyz[2][1], std::cos(a.blh[0]), 1e-15);
    const Station& z = c.stations[1];
    EXPECT_EQ(z.name, "ZERO");
    EXPECT_EQ(z.blh[0], 0.0);
    EXPECT_EQ(z.anttype, "ASH70129        NONE");
    EXPECT_EQ(c.antatx_table.size(), 2u);

    std::string stablh = fixture::slurp(fx.at("Stablh"));
    char want[256];
    std::snprintf(want, sizeof(want), "%15.9lf %15.9lf %12.4lf %s\n", a.blh[1] * 57.29577951308232,
                  a.blh[0] * 57.29577951308232, a.blh[2], "ABCD");
    EXPECT_EQ(stablh.substr(0, std::strlen(want)), want);
    EXPECT_NE(stablh.find(" ZERO\n"), std::string::npos);
}

// A file-name keyword given twice is refused with both lines: the first
// was taken in silence, whatever the second said.
TEST_F(TablesTest, AFileNameKeywordGivenTwiceIsRefused) {
    fx.patterns += "rnxo -STANAM--DDD-1.-YY-o\n";
    const std::string out = read_fatal();
    EXPECT_NE(out.find("qlbfln.txt,line = 4,keyword = rnxo,given twice (the first at line 1)"), std::string::npos)
        << out;
}

TEST_F(TablesTest, GlonassFrequenciesUseTheSatellitesOwnChannel) {
    fx.cfg["common"]["freqobs"] = "GPS:L1_L2 GLS:G1_G2";
    fx.cfg["common"]["freqused"] = "GPS:L1_L2 GLS:G1_G2";
    fx.cfg["dcbdatum"]["clockdatum"] = "GPS:L1_L2";
    fx.object = " G01 GPS X CLK 0 30\n R05 GLS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n-Station used\n";
    read();
    ASSERT_EQ(d().nprn, 2);
    EXPECT_EQ(d().satellites[1].glo_chan, -3);
    EXPECT_DOUBLE_EQ(d().satellites[1].freq[0], 1602e6 - 3 * 562.5e3);
    EXPECT_DOUBLE_EQ(d().satellites[1].freq[1], 1246e6 - 3 * 437.5e3);
}

TEST_F(TablesTest, RealTimeWithNoStationsWritesAnEmptyListing) {
    std::ofstream(fx.at("leapsc.txt")) << "+leap sec\n 57754 37\n 99999 37\n-leap sec\n";
    fx.object = " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n-Station used\n";
    ManualClock clk(1704067200);
    ScopedClock use(&clk);
    read("ppp", false);
    EXPECT_EQ(d().nsta, 0);
    EXPECT_EQ(fixture::slurp(fx.at("Stablh")), "");
    EXPECT_NEAR(fake.t0, 60310.0 + 18.0 / 86400.0, 1e-9);
    delete Taiutc::m_Instance;
    Taiutc::m_Instance = nullptr;
}

struct BadTable {
    const char* name;
    std::string object;
    std::string message;
};

void PrintTo(const BadTable& b, std::ostream* os) { *os << b.name; }

class TablesBroken : public TablesTest, public ::testing::WithParamInterface<BadTable> {};

TEST_P(TablesBroken, EndsTheRunWithItsMessage) {
    fx.object = GetParam().object;
    std::string out = read_fatal();
    EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
    std::string stat = testsupport::LogText(fx.at("trace/felmar.stat"));
    EXPECT_NE(stat.find(GetParam().message), std::string::npos) << stat;
    EXPECT_NE(stat.find("exit by code"), std::string::npos);
}

std::string many_satellites(int n) {
    std::string s;
    for (int i = 1; i <= n; i++) {
        char b[64];
        std::snprintf(b, sizeof(b), " G%03d GPS X CLK 0 30\n", i);
        s += b;
    }
    return s;
}

// A station line whose code and phase sigmas are the given words.
std::string station_sigmas(const std::string& sigmas) {
    return " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K NONE CLK 1 2 3 4 5 6 7 8 9 10 11 12 13 14 10 W4 "
           "0.3 5e-4 0 0 25 26 " +
           sigmas + "\n-Station used\n";
}

const BadTable kBadTables[] = {
    // the station line read as a satellite's, named
    {"stations_first", "+Station used\n ABCD K\n-Station used\n G01 GPS X CLK 0 30\n-Satellite used\n",
     "/object.txt,line = 2,cprn = ABCD,key = cprn,takes a system letter and its number"},
    {"unknown_system", " X01 XYZ X CLK 0 30\n-Satellite used\n", "system = XYZ,do not support system"},
    {"no_satellites", "-Satellite used\n+Station used\n ABCD K\n-Station used\n", "nrpn = 0,no selected satellite!"},
    {"too_many_satellites", many_satellites(161) + "-Satellite used\n", "too many satellites (at most 160)"},
    {"no_station_block", " G01 GPS X CLK 0 30\n-Satellite used\n", "/object.txt,line = 2,no records for stations"},
    // looked up in the satellite table, where it was not found, naming that file
    {"satellite_id_with_a_letter", " G01 GPS X CLK 0 30\n G1x GPS X CLK 0 30\n-Satellite used\n",
     "/object.txt,line = 2,cprn = G1x,key = cprn,takes a system letter and its number"},
    // a satellite twice, the second most often another's id mistyped: taking
    // either line left that other out in silence
    {"satellite_twice",
     " G01 GPS X CLK 0 30\n G05 GPS X CLK 0 30\n G05 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n"
     "-Station used\n",
     "/object.txt,line = 3,cprn = G05,exist the same satellite (the first at line 2): a satellite is given once"},
    {"satellite_twice_apart",
     " G05 GPS X CLK 0 30\n E11 GAL X CLK 0 30\n G05 GPS X CLK 1 30\n-Satellite used\n+Station used\n ABCD K\n"
     "-Station used\n",
     "/object.txt,line = 3,cprn = G05,exist the same satellite (the first at line 1): a satellite is given once"},
    {"duplicate_station", " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n ABCD K\n-Station used\n",
     "/object.txt,line = 5,station = ABCD,exist same station"},
    {"station_not_in_site_file", " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n QQQQ K\n-Station used\n",
     "/object.txt,line = 4,station = QQQQ,read coordinate error!"},
    // the file and the part's line: the file cut after it named neither
    {"no_station_kept", " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n-Station used\n",
     "/object.txt,line = 3,nsit = 0,no stations is selected: no station line after +Station used at line 3"},
    {"cut_after_the_station_part", " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n",
     "/object.txt,line = 3,nsit = 0,no stations is selected"},
    // refused by the satellite table, which named only its own file: the id came from this line
    {"satellite_not_in_the_satellite_table", " G01 GPS X CLK 0 30\n G99 GPS X CLK 0 30\n-Satellite used\n",
     "/object.txt,line = 2,cprn = G99,the satellite of this line is refused by the satellite table"},
    // code and phase sigmas in metres: millimetres or centimetres for metres
    // weighted the phases against the codes a thousandfold, a metre off
    {"phase_sigma_in_millimetres", station_sigmas("0.30 3"),
     "line = 4,station = ABCD,phase sigma 1 = 3,key = phase sigma 1,takes 0.0001 to 0.1 m"},
    {"phase_sigma_in_centimetres", station_sigmas("0.30 0.003 0.30 0.3"),
     "line = 4,station = ABCD,phase sigma 2 = 0.3,key = phase sigma 2,takes 0.0001 to 0.1 m"},
    {"phase_sigma_in_micrometres", station_sigmas("0.30 3000"), "phase sigma 1 = 3000,key = phase sigma 1,takes"},
    {"phase_sigma_in_kilometres", station_sigmas("0.30 0.000003"), "phase sigma 1 = 3e-06,key = phase sigma 1,takes"},
    {"code_sigma_in_millimetres", station_sigmas("300 0.003"),
     "line = 4,station = ABCD,code sigma 1 = 300,key = code sigma 1,takes 0.01 to 100 m"},
    {"phase_sigma_above_its_code", station_sigmas("0.03 0.05"),
     "phase sigma 1 = 0.05,key = phase sigma 1,is not below its code sigma 0.03"},
};

INSTANTIATE_TEST_SUITE_P(All, TablesBroken, ::testing::ValuesIn(kBadTables),
                         [](const auto& info) { return std::string(info.param.name); });

// A station line outside its part (swapped with +Station used) was passed
// over in silence, and a part cut before its end marker lost the stations
// after the cut unseen: each is said naming its line, the stations that
// read are taken.
TEST_F(TablesTest, StationLinesOutsideTheirPartAreNamed) {
    const struct {
        const char* name;
        const char* object;
        const char* said;  // nullptr: nothing of the kind
    } cases[] = {
        {"intact", " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n-Station used\n", nullptr},
        {"swapped with its part's start", " G01 GPS X CLK 0 30\n-Satellite used\n ZERO K\n+Station used\n ABCD K\n-Station used\n",
         "/object.txt,line = 3,a line between -Satellite used and +Station used belongs to no part, not read"},
        {"cut before its end", " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n",
         "/object.txt,line = 4,the station part (+Station used at line 3) ends without its -Station used line"},
        {"swapped with its part's end", " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n-Station used\n ZERO K\n",
         "/object.txt,line = 6,a line after -Station used belongs to no part, not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        fx.object = c.object;
        testing::internal::CaptureStdout();
        read();
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.said)
            EXPECT_NE(out.find(c.said), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("/object.txt,line = "), std::string::npos) << out;
        ASSERT_EQ(d().nsta, 1);
        EXPECT_EQ(d().stations[0].name, "ABCD");
    }
}

// A satellite without a calibration of its own is left out, named on the
// console; one whose antenna file cannot be read, or a station antenna
// without a calibration, ends the run.
TEST_F(TablesTest, SatellitesWithoutTheirOwnCalibrationAreLeftOut) {
    fake.missing = {"BLK_G01"};
    fx.object =
        " G01 GPS X CLK 0 30\n E11 GAL X CLK 0 30\n G05 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n-Station used\n";
    testing::internal::CaptureStdout();
    read();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("]:cprn = G01,svn = 061,ant = BLK_G01,no calibration of its own in the atx file, satellite "
                       "left out"),
              std::string::npos)
        << out;
    EXPECT_EQ(fixture::count_of(out, "satellite left out"), 1u);
    Deploy& c = d();
    ASSERT_EQ(c.nprn, 2);
    EXPECT_EQ(c.cprn[0], "E11");
    EXPECT_EQ(c.cprn[1], "G05");
    EXPECT_EQ(c.satellites[1].cprn, std::string("G05"));
    EXPECT_STREQ(c.system, "GE");
    // the one left out is still the table's: the observation reader says only the satellites it lacks
    EXPECT_EQ(c.satellite_lines, (std::map<std::string, long>{{"E11", 2}, {"G01", 1}, {"G05", 3}}));
    // each satellite's antenna was asked for with its own SVN
    EXPECT_EQ(fake.svns, (std::vector<int>{61, 71, 65}));
    TearDown();
    SetUp();
    fake.missing = {"BLK_G01"};
    fx.object = " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n-Station used\n";
    out = read_fatal();
    EXPECT_NE(out.find("/object.txt,nrpn = 0,no selected satellite!"), std::string::npos) << out;
    // a second line of a satellite left out is refused as one of a satellite taken is
    TearDown();
    SetUp();
    fake.missing = {"BLK_G01"};
    fx.object = " G01 GPS X CLK 1 30\n E11 GAL X CLK 0 30\n G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD "
                "K\n-Station used\n";
    out = read_fatal();
    EXPECT_NE(out.find("/object.txt,line = 3,cprn = G01,exist the same satellite (the first at line 1)"),
              std::string::npos)
        << out;
    TearDown();
    SetUp();
    fake.missing.clear();
    fake.unreadable = {"BLK_G01"};
    fx.object = " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n-Station used\n";
    out = read_fatal();
    EXPECT_NE(out.find("ant = BLK_G01,cprn = G01,satellite antenna not read from the atx file: the line before says "
                       "why"),
              std::string::npos)
        << out;
    TearDown();
    SetUp();
    fake.unreadable.clear();
    fake.missing = {"TRM59800.00     NONE"};
    fx.object = " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n-Station used\n";
    out = read_fatal();
    EXPECT_NE(out.find("ant = TRM59800.00     NONE,sitename = ABCD,station antenna is not found in atx file"),
              std::string::npos)
        << out;
    // an entry that does not read is named where it is read, and not called missing after it
    TearDown();
    SetUp();
    fake.missing.clear();
    fake.unreadable = {"TRM59800.00     NONE"};
    fx.object = " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n-Station used\n";
    out = read_fatal();
    EXPECT_NE(out.find("ant = TRM59800.00     NONE,sitename = ABCD,station antenna not read from the atx file: the "
                       "line before says why"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("is not found in atx file"), std::string::npos) << out;
    // a name the antenna-names file gave (a digit changed there): that file's line is named
    TearDown();
    SetUp();
    fake.unreadable.clear();
    fake.renamed = {{"TRM59800.00     NONE", "TRM59900.00     NONE"}};
    fake.missing = {"TRM59900.00     NONE"};
    fx.object = " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n ABCD K\n-Station used\n";
    out = read_fatal();
    EXPECT_NE(out.find("ant = TRM59900.00     NONE,sitename = ABCD,station antenna is not found in atx file (the name "
                       "the antenna-names file "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" gives at line 3 to the station table's 'TRM59800.00     NONE')"), std::string::npos) << out;
}

// The stations' ocean-loading tables come from the BLQ file of "ocload":
// the block at the station's position, amplitudes as written and phases in
// radians; without a block the table stays zero and the console says so. A
// named file that is not there ends the read (once the stations went on
// without ocean loading); an empty name is no file.
TEST_F(TablesTest, StationsOceanLoadingTablesFromTheBlqFile) {
    double blh[3];
    const double xyz[3] = {-2148744.0, 4426641.0, 4044656.0};  // ABCD of the site table
    xyzblh(xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, blh);
    auto block = [&](double lon, double lat) {
        std::string head = "$$ ABCD,                      RADI TANG  lon/lat:";
        head.resize(50, ' ');
        char pos[64];
        std::snprintf(pos, sizeof(pos), "%10.4f%10.4f%9.3f\n", lon, lat, 50.0);
        std::string rows;
        for (int r = 0; r < 6; r++) {
            for (int j = 0; j < 11; j++) rows += r < 3 ? " ." + std::to_string(10000 + 100 * r + j).substr(1) : " 45.0";
            rows += "\n";
        }
        return "  ABCD\n$$ Complete FES2004\n" + head + pos + rows + "$$\n";
    };
    const double lon = blh[1] * 57.29577951308232, lat = blh[0] * 57.29577951308232;
    auto other_name = [](std::string b) {
        for (size_t at; (at = b.find("ABCD")) != std::string::npos;) b.replace(at, 4, "WXYZ");
        return b;
    };
    struct Case {
        const char* what;
        std::string text;  // the BLQ file
        bool file;         // written at all
        const char* said;  // the console line of a zero table
    } cases[] = {
        {"entry", "$$ Ocean loading displacement\n$$ END HEADER\n" + block(lon + 0.01, lat - 0.02), true, nullptr},
        // the entry of its name is there, at another place than the station's (a prior far off): once said to
        // be no entry of the station
        {"entry elsewhere", "$$ END HEADER\n" + block(lon + 1.0, lat), true,
         "line = 2,station = ABCD,no oceanload coefficients: the file's entry of the station's name lies at"},
        {"other station elsewhere", "$$ END HEADER\n" + other_name(block(lon + 1.0, lat)), true,
         "station = ABCD,no oceanload coefficients: the file holds no entry of the station (by name, or by its place"},
        {"no entries", "", true, "no oceanload coefficients"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string path = fx.at(std::string(c.what) + ".blq");
        fx.tables["files"]["ocload"][0] = path;
        if (c.file) std::ofstream(path) << c.text;
        testing::internal::CaptureStdout();
        read();
        const std::string out = testing::internal::GetCapturedStdout();
        const Station& a = d().stations.at(0);
        ASSERT_EQ(a.name, "ABCD");
        if (!c.said) {
            for (int j = 0; j < 11; j++) {
                EXPECT_DOUBLE_EQ(a.ocean[0][j], 0.0001 * j);  // .0000 .. .0010 in the file
                EXPECT_DOUBLE_EQ(a.ocean[2][j], 0.0200 + 0.0001 * j);
                EXPECT_DOUBLE_EQ(a.ocean[5][j], M_PI / 4);
            }
            EXPECT_EQ(out.find("no oceanload coefficients"), std::string::npos) << out;
        } else {
            for (const auto& row : a.ocean)
                for (double v : row) EXPECT_EQ(v, 0.0);
            EXPECT_EQ(fixture::count_of(out, c.said), 1u) << out;
        }
        // the station without coordinates has no table to look for
        EXPECT_EQ(d().stations.at(1).ocean[3][0], 0.0);
    }

    TearDown();
    SetUp();
    fx.tables["files"]["ocload"][0] = fx.at("none.blq");
    const std::string out = read_fatal();
    EXPECT_NE(out.find("file = " + fx.at("none.blq") + ",can't open the ocean-loading file to read"),
              std::string::npos)
        << out;
    EXPECT_NE(testsupport::LogText(fx.at("trace/felmar.stat")).find("can't open the ocean-loading file"), std::string::npos);

    TearDown();
    SetUp();
    fx.tables["files"]["ocload"][0] = "";
    testing::internal::CaptureStdout();
    read();
    const std::string none = testing::internal::GetCapturedStdout();
    EXPECT_EQ(none.find("oceanload"), std::string::npos) << none;
    EXPECT_EQ(d().stations.at(0).ocean[0][0], 0.0);
}

TEST_F(TablesTest, RealTimeOrbitModeRunsWithoutStations) {
    fx.object = " G01 GPS X CLK 0 30\n-Satellite used\n+Station used\n-Station used\n";
    read("rtorb");
    EXPECT_EQ(d().nsta, 0);
    EXPECT_EQ(d().mode, 5);
}

}  // namespace
