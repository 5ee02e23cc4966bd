// The built program on a PPP day whose one input at a time is broken: every
// broken input ends the run with status 1 and a message that names it (these
// runs once ended with status 0, positions at their a-priori values). A small
// synthetic day for every case, and the real ESBC hour beside its intact run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config_fixture.h"
#include "static_network.h"
#include "test_services.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMjd = 59945;  // 2023-01-01, the fixture's day
constexpr int kSat = 5, kEpochs = 10;
constexpr double kC = 299792458.0, kF1 = 1575.42e6, kF2 = 1227.60e6;

// The day's product names in the external folder (GPS week 2243, day 0).
const char* kSp3 = "external/tqz22430.sp3";
const char* kClk = "external/tqz22430.clk";
const char* kObs = "obs/n0000010.23o";

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

// A clock file of the day: every satellite at 0 s every 30 s of the run.
std::string clock_file() {
    std::string s = staticnet::line60("     3.00           C                   G", "RINEX VERSION / TYPE") +
                    staticnet::line60("", "END OF HEADER");
    char b[128];
    for (int e = 0; e < kEpochs; e++)
        for (int i = 0; i < kSat; i++) {
            std::snprintf(b, sizeof b, "AS G%02d  2023 01 01 00 %02d %9.6f  1   %19.12E\n", i + 1, e * 30 / 60,
                          static_cast<double>(e * 30 % 60), 0.0);
            s += b;
        }
    return s;
}

// The station's observations of the run: code and phase ranges on L1 and L2.
std::string obs_file(const staticnet::Geometry& g) {
    std::string h = staticnet::rinex_head("4 C1C L1C C2W L2W");
    for (int e = 0; e < kEpochs; e++) {
        h += staticnet::epoch_line(kMjd, e, kSat);
        for (int i = 0; i < kSat; i++) {
            const double rho = g.range(0, static_cast<size_t>(i));
            char row[128];
            std::snprintf(row, sizeof row, "G%02d%14.3f  %14.3f  %14.3f  %14.3f  \n", i + 1, rho, rho * kF1 / kC + 100,
                          rho, rho * kF2 / kC + 117);
            h += row;
        }
    }
    return h;
}

// An ocean-loading (BLQ) file with the entry of one station (by default N000
// at 40 N 116 E); rows_kept and numbers_in_row_5 cut it short.
std::string blq_file(int rows_kept = 6, int numbers_in_row_5 = 11, const std::string& name = "N000", double lon = 116.0,
                     double lat = 40.0) {
    std::string head = "$$ " + name + ",                      RADI TANG  lon/lat:";
    head.resize(50, ' ');
    char pos[64];
    std::snprintf(pos, sizeof pos, "%10.4f%10.4f%9.3f\n", lon, lat, 60.0);
    std::string s =
        "$$ Ocean loading displacement\n$$\n$$ END HEADER\n$$\n  " + name + "\n$$ Complete FES2004\n" + head + pos;
    for (int r = 0; r < rows_kept; r++) {
        const int n = r == 4 ? numbers_in_row_5 : 11;
        for (int j = 0; j < n; j++) s += r < 3 ? " .00" + std::to_string(100 + 10 * r + j) : "  -45.0";
        s += "\n";
    }
    return s;
}

// A broadcast navigation file of the day, one GPS record.
std::string nav_file() {
    return staticnet::line60("     3.04           N: GNSS NAV DATA    G: GPS", "RINEX VERSION / TYPE") +
           staticnet::line60("", "END OF HEADER") +
           "G01 2023 01 01 00 00 00 4.123456789012E-04-1.136868377216E-12 0.000000000000E+00\n"
           "     1.000000000000E+01-2.000000000000E+01 4.000000000000E-09 1.000000000000E+00\n"
           "    -1.000000000000E-06 5.000000000000E-03 8.000000000000E-06 5.153600000000E+03\n"
           "     0.000000000000E+00 1.000000000000E-08 1.000000000000E+00-1.000000000000E-08\n"
           "     9.600000000000E-01 2.000000000000E+02 1.000000000000E+00-8.000000000000E-09\n"
           "     1.000000000000E-10 1.000000000000E+00 2.243000000000E+03 0.000000000000E+00\n"
           "     2.000000000000E+00 0.000000000000E+00 5.000000000000E-09 1.000000000000E+01\n"
           "     0.000000000000E+00 4.000000000000E+00\n";
}

struct Case {
    const char* name;
    void (*change)(fixture::Config&);
    std::string extra;    // arguments after the configuration
    std::string message;  // $DIR is the fixture folder
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void put(fixture::Config& fx, const char* file, const std::string& text) {
    testsupport::RemoveTree(fx.at(file));
    std::ofstream(fx.at(file), std::ios::binary) << text;
}

std::string cut(const fixture::Config& fx, const char* file, const std::string& after, size_t more) {
    std::string t = fixture::slurp(fx.at(file));
    return t.substr(0, t.find(after) + more);
}

void use_blq(fixture::Config& f, const std::string& text) {
    f.tables["files"]["ocload"][0] = f.at("ocean.blq");
    put(f, "ocean.blq", text);
}

class FelmarBadInput : public ::testing::TestWithParam<Case> {};

TEST_P(FelmarBadInput, EndsWithStatusOneNamingTheInput) {
    fixture::Config fx;
    fx.cfg["common"]["time"] = "2023 1 1 0 0 0 300 ! five minutes";
    fx.cfg["common"]["freqobs"] = "GPS:L1_L2";
    fx.cfg["common"]["freqused"] = "GPS:L1_L2";
    fx.cfg["dcbdatum"]["clockdatum"] = "GPS:L1_L2";
    const staticnet::Geometry g = staticnet::build(fx, 1, kSat);
    staticnet::write_sp3(fx, kMjd, g);
    put(fx, kClk, clock_file());
    staticnet::write_obs(fx, g.names[0], 1, 23, obs_file(g));
    GetParam().change(fx);
    // an earlier run's result of the day: a failed run leaves it as it was
    const std::string earlier = fx.at("output/pos_2023001");
    std::ofstream(earlier) << "earlier run\n";
    const std::string cfg = fx.write();
    auto r = testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode ppp '" + cfg +
                              "' -post " + GetParam().extra);
    // the end of the output holds the run's verdict
    const std::string tail = r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    std::string msg = GetParam().message;
    for (size_t p; (p = msg.find("$DIR")) != std::string::npos;) msg.replace(p, 4, fx.dir.str());
    EXPECT_EQ(r.status, 1) << tail;
    EXPECT_NE(r.out.find(msg), std::string::npos) << "want: " << msg << "\ngot: " << tail;
    // no half-written result of this run beside it
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(fx.at("output"))) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"pos_2023001"});
    EXPECT_EQ(fixture::slurp(earlier), "earlier run\n");
}

const Case kCases[] = {
    // observations
    {"obs_missing", [](fixture::Config& f) { fs::remove(f.at(kObs)); }, "",
     "felmar: no observation epoch was read in the span; N000: obs/n0000010.23o cannot be opened (No such file or "
     "directory)"},
    {"obs_empty", [](fixture::Config& f) { put(f, kObs, ""); }, "",
     "felmar: no observation epoch was read in the span; N000: obs/n0000010.23o is empty"},
    {"obs_random", [](fixture::Config& f) { put(f, kObs, random_bytes(20000, 1)); }, "",
     "N000: obs/n0000010.23o holds no RINEX header (no END OF HEADER line)"},
    {"obs_cut_in_header", [](fixture::Config& f) { put(f, kObs, cut(f, kObs, "SYS / # / OBS TYPES", 5)); }, "",
     "N000: obs/n0000010.23o holds no RINEX header (no END OF HEADER line)"},
    {"obs_folder",
     [](fixture::Config& f) {
         fs::remove(f.at(kObs));
         fs::create_directory(f.at(kObs));
     },
     "", "N000: obs/n0000010.23o is a folder"},
    // the run goes on with the epochs before the cut, then says what is missing
    {"obs_cut_in_data", [](fixture::Config& f) { put(f, kObs, cut(f, kObs, "> 2023 01 01 00 02 30", 40)); }, "",
     "felmar: an observation file ends early, the epochs after its cut are missing; N000: obs/n0000010.23o is cut "
     "short at line 36"},
    // a broadcast navigation file where the observations belong
    {"obs_navigation", [](fixture::Config& f) { put(f, kObs, nav_file()); }, "",
     "felmar: no observation epoch was read in the span; N000: obs/n0000010.23o is not an observation file (RINEX "
     "VERSION / TYPE: N: GNSS NAV DATA)"},
    {"obs_outside_span", [](fixture::Config& f) { f.cfg["common"]["time"] = "2023 1 1 6 0 0 300"; }, "",
     "N000: its observation file holds no epoch of the span"},
    // products of the day
    {"sp3_empty", [](fixture::Config& f) { put(f, kSp3, ""); }, "",
     "but none could be estimated: $DIR/external/tqz22430.sp3 holds no SP3 orbit record"},
    {"sp3_random", [](fixture::Config& f) { put(f, kSp3, random_bytes(20000, 2)); }, "",
     "but none could be estimated: $DIR/external/tqz22430.sp3 holds no SP3 orbit record"},
    {"clk_empty", [](fixture::Config& f) { put(f, kClk, ""); }, "",
     "but none could be estimated: $DIR/external/tqz22430.clk holds no clock header (no END OF HEADER line)"},
    {"clk_random", [](fixture::Config& f) { put(f, kClk, random_bytes(20000, 3)); }, "",
     "but none could be estimated: $DIR/external/tqz22430.clk holds no clock header (no END OF HEADER line)"},
    {"clk_header_only", [](fixture::Config& f) { put(f, kClk, cut(f, kClk, "AS G01", 0)); }, "",
     "but none could be estimated: $DIR/external/tqz22430.clk holds no satellite clock record"},
    // the ocean-loading file: one that does not read, or an entry cut short,
    // once moved the station by the missing numbers taken as zero
    {"ocload_missing", [](fixture::Config& f) { f.tables["files"]["ocload"][0] = f.at("none.blq"); }, "",
     "file = $DIR/none.blq,can't open the ocean-loading file to read"},
    {"ocload_folder",
     [](fixture::Config& f) {
         f.tables["files"]["ocload"][0] = f.at("blq");
         fs::create_directory(f.at("blq"));
     },
     "", "file = $DIR/blq,is a folder, not an ocean-loading (BLQ) file"},
    {"ocload_random", [](fixture::Config& f) { use_blq(f, random_bytes(20000, 5)); }, "",
     "file = $DIR/ocean.blq,line = 1,not an ocean-loading (BLQ) file: the line is not text"},
    {"ocload_row_cut", [](fixture::Config& f) { use_blq(f, blq_file(6, 8)); }, "",
     "file = $DIR/ocean.blq,line = 12,ocean-loading entry cut short: row 5 of its 6 holds 8 numbers, not 11 waves"},
    {"ocload_rows_missing", [](fixture::Config& f) { use_blq(f, blq_file(4) + "  N001\n"); }, "",
     "file = $DIR/ocean.blq,line = 12,ocean-loading entry cut short: row 5 of its 6 (amplitudes and phases of 11 "
     "waves) holds a word that is not a number"},
    // a row's first number damaged: that row named, not one read one row off
    {"ocload_first_number_damaged",
     [](fixture::Config& f) {
         std::string b = blq_file();
         b.replace(b.find(" .00100"), 7, " .0x100");
         use_blq(f, b);
     },
     "", "file = $DIR/ocean.blq,line = 8,ocean-loading entry damaged: a row of 11 words whose first (\".0x100\") is not a number"},
    // a row given twice: once read as the first row of a nameless entry, naming a line after it
    {"ocload_row_twice",
     [](fixture::Config& f) {
         const std::string b = blq_file();
         use_blq(f, b + b.substr(b.rfind('\n', b.size() - 2) + 1));
     },
     "",
     "file = $DIR/ocean.blq,line = 14,ocean-loading entry damaged: a row of numbers after the 6 rows of the entry "
     "ending at line 13, with no station name or lon/lat line before it"},
    {"ocload_file_ends", [](fixture::Config& f) { use_blq(f, blq_file(3)); }, "",
     "file = $DIR/ocean.blq,line = 10,ocean-loading entry cut short: the file ends there, after 3 of its 6 rows"},
    // the span and the workers
    {"span_negative", [](fixture::Config& f) { f.cfg["common"]["time"] = "2023 1 1 0 0 0 -300"; }, "",
     "time = 2023 1 1 0 0 0 -300,key = time,the span (seventh number) must be a positive number of seconds"},
    {"span_zero", [](fixture::Config& f) { f.cfg["common"]["time"] = "2023 1 1 0 0 0 0"; }, "",
     "key = time,the span (seventh number) must be a positive number of seconds"},
    {"span_of_ages", [](fixture::Config& f) { f.cfg["common"]["time"] = "2023 1 1 0 0 0 1e12"; }, "",
     "time = 2023 1 1 0 0 0 1e12,key = time,a span of more than 366 days (31622400 s) is not processed in one run"},
    {"threads_zero", [](fixture::Config& f) { f.cfg["common"]["threads"] = "0"; }, "",
     "threads = 0,key = threads,only support 1 to 1000 threads"},
    {"threads_negative", [](fixture::Config& f) { f.cfg["common"]["threads"] = "-1"; }, "",
     "threads = -1,key = threads,only support 1 to 1000 threads"},
    // an address the mode does not open is still read: "-url nohost" ran with status 0 and no word
    {"url_no_address", [](fixture::Config&) {}, "-url nohost",
     "url = nohost,not a Redis address (host:port/channel): "},
};

INSTANTIATE_TEST_SUITE_P(All, FelmarBadInput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines first to last (counted from 1) of a text, each with its line end.
std::string lines_of(const std::string& t, size_t first, size_t last) {
    auto after = [&](size_t at, size_t lines) {  // where the lines-th line from at ends
        for (; lines > 0 && at < t.size(); lines--) at = std::min(t.find('\n', at), t.size() - 1) + 1;
        return at;
    };
    const size_t a = after(0, first - 1);
    return t.substr(a, after(a, last - first + 1) - a);
}

// A text with its line n (from 1) given by change (the line without its end).
std::string with_line(const std::string& t, size_t n, const std::function<std::string(std::string)>& change) {
    const std::string l = lines_of(t, n, n);
    const size_t at = lines_of(t, 1, n - 1).size();
    return t.substr(0, at) + change(l.substr(0, l.size() - 1)) + "\n" + t.substr(at + l.size());
}

// A line with its word k (from 0) replaced by w, the words joined by blanks.
std::string word_set(const std::string& line, size_t k, const std::string& w) {
    std::istringstream words(line);
    std::string out;
    size_t n = 0;
    for (std::string x; words >> x; n++) out += " " + (n == k ? w : x);
    return out;
}

// The line number (from 1) at which text first holds what, from position from.
size_t line_of(const std::string& t, const std::string& what, size_t from = 0) {
    const size_t at = t.find(what, from);
    return at == std::string::npos
               ? 0
               : static_cast<size_t>(std::count(t.begin(), t.begin() + static_cast<long>(at), '\n')) + 1;
}

// The first hour of the real ESBC day through the bench script, into base.
testsupport::RunResult esbc_hour(const std::string& data, const std::string& models, const std::string& base) {
    return testsupport::Run("HOURS=1 FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + models + "' '" +
                            PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '" + data + "' '" + base + "'");
}

// The real hour of ESBC set up by the bench script: intact it is estimated
// and ends with status 0; with its orbits emptied, its clocks replaced by
// noise, its observations cut or a model table cut or damaged where the
// station needs it, it ends with status 1 naming the file.
TEST(FelmarBadInputRealDay, EachBrokenProductOrCutFileFailsWhereTheIntactDayPasses) {
    const std::string data = testsupport::SharedData("esbc2020177"), models = testsupport::SharedData("models");
    REQUIRE_SHARED_DATA(data, models);
    testsupport::TempDir dir;
    const std::string base = dir.str() + "/base";
    auto r = esbc_hour(data, models, base);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("final XYZ: "), std::string::npos) << r.out;
    EXPECT_EQ(fixture::slurp(base + "/felmar.out").find("felmar: "), std::string::npos);
    const std::string run = base + "/run";
    const std::string obs = fixture::slurp(run + "/obs/esbc1770.20o");
    ASSERT_FALSE(obs.empty());

    // the day's broadcast navigation file, where the observations belong
    const std::string nav = testsupport::Run("gzip -dc '" + data + "/ESBC00DNK_R_20201770000_01D_MN.rnx.gz'").out;
    ASSERT_NE(nav.find("NAVIGATION DATA"), std::string::npos);
    // The GPT2w grid: ESBC (55.49 N 8.46 E) is interpolated from lines 12249,
    // 12250, 12609 and 12610; a cut or damage there once gave status 0 and a
    // position 0.36 m off over the day (4.7 mm with the whole grid).
    const std::string grid = fixture::slurp(run + "/tables/gpt2w.grd");
    ASSERT_NE(lines_of(grid, 12249, 12249).find("  55.5    7.5 "), std::string::npos);
    // (the four lines cut to 40 characters, as a broken copy leaves them)
    std::string damaged = lines_of(grid, 1, 12248);
    for (auto [a, b] : {std::pair<size_t, size_t>{12249, 12250}, {12609, 12610}}) {
        for (size_t l = a; l <= b; l++) damaged += lines_of(grid, l, l).substr(0, 40) + "\n";
        damaged += lines_of(grid, b + 1, a == 12249 ? 12608 : 64801);
    }
    // The station's antenna entry with one value of its grid garbled.
    std::string atx = fixture::slurp(run + "/tables/antex.atx");
    const size_t ant = atx.find("ASH701945E_M    SCIS                                        TYPE / SERIAL NO");
    ASSERT_NE(ant, std::string::npos);
    const size_t noazi = atx.find("   NOAZI    0.00   -0.44   -1.42", ant);
    ASSERT_NE(noazi, std::string::npos);
    atx.replace(noazi + 28, 1, "x");
    // The same entry with its first offset's up value garbled.
    std::string atx_offset = fixture::slurp(run + "/tables/antex.atx");
    const size_t neu = atx_offset.find("     89.04                              NORTH / EAST / UP", ant);
    ASSERT_NE(neu, std::string::npos);
    atx_offset.replace(neu + 7, 1, "O");
    // The same entry with values that read but cannot be: an up offset of
    // 8.9 m, one four times its own (L2's is 118.96), a pattern value of 990
    // mm among values of about -10.
    auto atx_with = [&](const std::string& was, const std::string& now) {
        std::string t = fixture::slurp(run + "/tables/antex.atx");
        const size_t at = t.find(was, ant);
        EXPECT_NE(at, std::string::npos) << was;
        return at == std::string::npos ? t : t.replace(at, was.size(), now);
    };
    const std::string atx_up_metres = atx_with("     89.04       ", "   8904.00       ");
    const std::string atx_up_4x = atx_with("     89.04       ", "    356.16       ");
    const std::string atx_pattern_990 = atx_with("   -9.57   -9.90   -9.74", "   -9.57  990.00   -9.74");
    // The station's antenna height (its up eccentricity) garbled.
    std::string stacoo = fixture::slurp(run + "/tables/stacoo.txt");
    ASSERT_NE(stacoo.find(" 0.2160 "), std::string::npos);
    stacoo.replace(stacoo.find(" 0.2160 "), 8, " 0.2l60 ");
    // The Sun and Moon file cut 50 records in (2014): the day's record is lost.
    const std::string eph = models + "/de-erfa/de-erfa-2009-2023.32576";
    const std::string eph_all = fixture::slurp(eph);
    const std::string eph_cut = eph_all.substr(0, 50 * 32576);
    // The day's record (122) overwritten: zeros, text, a Sun coefficient not
    // a number, its coefficients zeroed behind its dates. These once ended
    // with status 1 after 1,500 lines of attitude warnings naming no file.
    const size_t day_record = 122 * 32576;
    auto eph_with = [&](size_t at, const std::string& bytes) {
        return std::string(eph_all).replace(day_record + at, bytes.size(), bytes);
    };
    int32_t sun_first = 0;  // the Sun's first coefficient (from 1), from the header
    std::memcpy(&sun_first, eph_all.data() + 2696 + 4 * 30, 4);
    ASSERT_GT(sun_first, 2);
    const double nan = std::nan("");
    std::string text;
    while (text.size() < 8144) text += "not an ephemeris record ";
    // The grid line ESBC's troposphere comes from first, with a pressure of 1e30.
    std::string line12249;
    {
        std::istringstream words(lines_of(grid, 12249, 12249));
        int n = 0;
        for (std::string w; words >> w; n++) line12249 += " " + (n == 2 ? std::string("1e30") : w);
        line12249 += "\n";
    }
    const std::string grid_1e30 = lines_of(grid, 1, 12248) + line12249 + lines_of(grid, 12250, 64801);
    // One orbit line of the day's SP3 file with a coordinate that is no number.
    std::string sp3 = fixture::slurp(run + "/external/tqz21114.sp3");
    const size_t pline = sp3.find("\nPG05", sp3.find("*  2020  6 25  0 30"));
    ASSERT_NE(pline, std::string::npos);
    sp3.replace(pline + 20, 3, "x.y");

    // The zonal tide series of UT1 with row 9 (line 12) garbled.
    std::string zonal_damaged = fixture::slurp(PROJECT_SOURCE_ROOT "/src/Models/tests/data/ut1zonal2010.txt");
    ASSERT_EQ(lines_of(zonal_damaged, 12, 12).substr(0, 3), "  9");
    zonal_damaged = lines_of(zonal_damaged, 1, 11) + "  9   1   0   0   0   0    -O.1x\n" + lines_of(zonal_damaged, 13, 65);

    // Values that cannot be and records that come twice, in the products and
    // tables of the day: each once moved the result with status 0 and no word.
    const std::string sp3_day = fixture::slurp(run + "/external/tqz21114.sp3");
    // G13's line of 06:00 renamed G12: G12 twice in one epoch
    const size_t six = sp3_day.find("*  2020  6 25  6  0");
    ASSERT_NE(six, std::string::npos);
    const size_t g13 = line_of(sp3_day, "\nPG13", six) + 1, g12 = line_of(sp3_day, "\nPG12", six) + 1;
    const std::string sp3_twin = with_line(sp3_day, g13, [](std::string l) { return "PG12" + l.substr(4); });
    // a GLONASS satellite (out of ESBC's GPS run) renamed G12 at 06:00
    const size_t r01 = line_of(sp3_day, "\nPR01", six) + 1;
    const std::string sp3_twin_other = with_line(sp3_day, r01, [](std::string l) { return "PG12" + l.substr(4); });
    // the 00:30 epoch dated a day on: once searched past, the epochs up to
    // the next day's read as missing in silence
    const size_t e030 = line_of(sp3_day, "*  2020  6 25  0 30  0.0"), e045 = line_of(sp3_day, "*  2020  6 25  0 45  0.0");
    ASSERT_GT(e030, 0u);
    ASSERT_GT(e045, e030);
    const std::string sp3_day_on = with_line(sp3_day, e030, [](std::string l) { return l.replace(11, 2, "26"); });
    // the header's satellite count: 75 written 7x, 50, one fewer, one more
    ASSERT_EQ(lines_of(sp3_day, 3, 3).substr(0, 6), "+   75");
    auto sp3_count = [&](const std::string& c) {
        return with_line(sp3_day, 3, [&](std::string l) { return l.replace(3, 3, c); });
    };
    // one position four times as far from the geocentre as a GNSS orbit
    const size_t g05 = line_of(sp3_day, "\nPG05", sp3_day.find("*  2020  6 25  0 45")) + 1;
    const std::string sp3_far = with_line(sp3_day, g05, [](std::string l) {
        std::istringstream w(l.substr(4));
        double x, y, z;
        w >> x >> y >> z;
        char b[64];
        std::snprintf(b, sizeof b, "%14.6f%14.6f%14.6f", 4 * x, 4 * y, 4 * z);
        return l.substr(0, 4) + b + l.substr(46);
    });
    // the header's 96 epochs, the file cut after its 65th epoch line
    const std::string sp3_cut = sp3_day.substr(0, sp3_day.find("*  2020  6 25 16 15"));
    // and cut inside the hour, after the records of 00:30
    const std::string sp3_cut_in = sp3_day.substr(0, sp3_day.find("*  2020  6 25  0 45"));
    const size_t sp3_cut_line = line_of(sp3_day, "*  2020  6 25  0 45") - 1;
    // the clock of G13 at 00:30:00 renamed G12
    const std::string clk_day = fixture::slurp(run + "/external/tqz21114.clk");
    const size_t c13 = line_of(clk_day, "AS G13  2020  6 25  0 30  0.000000");
    const size_t c12 = line_of(clk_day, "AS G12  2020  6 25  0 30  0.000000");
    ASSERT_GT(c13, 0u);
    const std::string clk_twin = with_line(clk_day, c13, [](std::string l) { return "AS G12" + l.substr(6); });
    // G12's 06:00:00 clock dated an hour on, a day on, or given again after
    // its 06:00:30 one: once read at the wrong epoch in silence
    const size_t c6 = line_of(clk_day, "AS G12  2020  6 25  6  0  0.000000"),
                 c630 = line_of(clk_day, "AS G12  2020  6 25  6  0 30.000000");
    ASSERT_GT(c6, 0u);
    ASSERT_GT(c630, c6);
    const std::string clk_hour_on = with_line(clk_day, c6, [](std::string l) { return l.replace(18, 3, "  7"); });
    const std::string clk_day_on = with_line(clk_day, c6, [](std::string l) { return l.replace(15, 3, " 26"); });
    const std::string c6_record = lines_of(clk_day, c6, c6);
    const std::string clk_again_later =
        with_line(clk_day, c630, [&](std::string l) { return l + "\n" + c6_record.substr(0, c6_record.size() - 1); });
    const std::string clk_out_of_order = "external/tqz21114.clk,line = ";
    // GPT2w at ESBC's first grid line: ah 1.2219 written 4.2219, ah 5 in six
    // lines, ah a few tenths off (inside its range, not beside its
    // neighbours), aw x 10 and aw x 1.5
    auto grid_with = [&](size_t line, size_t word, const std::function<std::string(double)>& to) {
        std::istringstream w(lines_of(grid, line, line));
        std::string x;
        for (size_t n = 0; n <= word; n++) w >> x;
        return with_line(grid, line, [&](std::string l) { return word_set(l, word, to(std::stod(x))); });
    };
    ASSERT_NE(lines_of(grid, 12249, 12249).find(" 1.2219 "), std::string::npos);
    const std::string grid_ah4 = grid_with(12249, 24, [](double) { return std::string("4.2219"); });
    std::string grid_ah5 = grid;
    for (size_t l : {12248, 12249, 12250, 12608, 12609, 12610})
        grid_ah5 = with_line(grid_ah5, l, [](std::string t) { return word_set(t, 24, "5"); });
    const std::string grid_ah_spike = grid_with(12249, 24, [](double) { return std::string("1.4219"); });
    const std::string grid_aw10 = grid_with(12249, 29, [](double v) { return std::to_string(10 * v); });
    const std::string grid_aw15 = grid_with(12249, 29, [](double v) { return std::to_string(1.5 * v); });
    // a grid height or a mean pressure with a digit changed, each within its
    // own range: the pressure no longer fits the height
    const std::string grid_hs3000 = grid_with(12249, 23, [](double) { return std::string("3000"); });
    const std::string grid_p90000 = grid_with(12249, 2, [](double) { return std::string("90000"); });
    // ESBC's ocean-loading entry (line 8: radial amplitudes, 11: radial phases)
    const std::string blq = blq_file(6, 11, "ESBC", 8.4568, 55.4936);
    ASSERT_EQ(lines_of(blq, 8, 8).substr(0, 7), " .00100");
    auto blq_with = [&](size_t line, const std::string& first) {
        return with_line(blq, line, [&](std::string l) { return " " + first + l.substr(7); });
    };
    const std::string blq_no_place = lines_of(blq, 1, 6) + lines_of(blq, 8, 13);
    // The leap-second table the script wrote, its row of 2015 (TAI-UTC 36)
    // written 63, 35 or 34, or dated the day of the row before it
    const std::string leap = fixture::slurp(run + "/tables/leapsec.txt");
    const size_t l2015 = line_of(leap, " 57204 36");
    ASSERT_GT(l2015, 0u);
    ASSERT_EQ(lines_of(leap, l2015 - 1, l2015 - 1), " 56109 35\n");
    auto leap_row = [&](const std::string& row) { return with_line(leap, l2015, [&](std::string) { return row; }); };
    // The VALID FROM year of G01's antenna entry written 2.01e53
    std::string atx_year = fixture::slurp(run + "/tables/antex.atx");
    const size_t g01 = atx_year.find("BLOCK IIF           G01 ");
    ASSERT_NE(g01, std::string::npos);
    const size_t valid = atx_year.find("VALID FROM", g01);
    const size_t valid_line = line_of(atx_year, "VALID FROM", g01);
    atx_year.replace(atx_year.rfind('\n', valid) + 1, 6, "2.01e53");
    // An antenna entry twice: the station's appended at the end of the file,
    // G01's written again after itself; a frequency block twice in the
    // station's entry
    const std::string atx_day = fixture::slurp(run + "/tables/antex.atx");
    auto entry_of = [&](size_t type_at) {
        const size_t b = atx_day.rfind('\n', atx_day.rfind("START OF ANTENNA", type_at)) + 1;
        const size_t e = atx_day.find('\n', atx_day.find("END OF ANTENNA", type_at)) + 1;
        return std::pair<size_t, size_t>{b, e};
    };
    const auto [sb, se] = entry_of(ant);
    const std::string atx_station_twice = atx_day + atx_day.substr(sb, se - sb);
    const size_t station_first = line_of(atx_day, "ASH701945E_M    SCIS"),
                 station_second = line_of(atx_station_twice, "ASH701945E_M    SCIS", atx_day.size());
    const auto [gb, ge] = entry_of(atx_day.find("BLOCK IIF           G01 "));
    const std::string atx_g01_twice = atx_day.substr(0, ge) + atx_day.substr(gb, ge - gb) + atx_day.substr(ge);
    const size_t g01_first = line_of(atx_day, "BLOCK IIF           G01 "),
                 g01_second = line_of(atx_g01_twice, "BLOCK IIF           G01 ", ge);
    const size_t fb = atx_day.rfind('\n', atx_day.find("START OF FREQUENCY", ant)) + 1,
                 fe = atx_day.find('\n', atx_day.find("END OF FREQUENCY", ant)) + 1;
    const std::string atx_freq_twice = atx_day.substr(0, fe) + atx_day.substr(fb, fe - fb) + atx_day.substr(fe);
    const size_t freq_first = line_of(atx_day, "START OF FREQUENCY", ant),
                 freq_second = line_of(atx_freq_twice, "START OF FREQUENCY", fe);

    // The clock header's satellite count one more than its PRN LIST
    // holds, and G12's 00:30:00 record under an id that does not read
    const size_t soln = line_of(clk_day, "# OF SOLN SATS"), prnlist = line_of(clk_day, "PRN LIST");
    ASSERT_EQ(lines_of(clk_day, soln, soln).substr(0, 6), "    75");
    const std::string clk_count_76 = with_line(clk_day, soln, [](std::string l) { return l.replace(0, 6, "    76"); });
    const std::string clk_id_unread = with_line(clk_day, c12, [](std::string l) { return l.replace(3, 3, "G1x"); });
    // the clock file cut at a record's end inside the hour, after 00:30:00
    const std::string clk_cut_in = clk_day.substr(0, clk_day.rfind('\n', clk_day.find("  2020  6 25  0 30 30.000000")) + 1);
    const size_t clk_cut_last = line_of(clk_cut_in, "\nAS ", clk_cut_in.rfind("\nAS ")) + 1;
    // GPT2w at ESBC's cell: the pressure's annual amplitude ten times its
    // value, its columns kept (once 13.4 mm with status 0)
    ASSERT_NE(lines_of(grid, 12250, 12250).find(" -696.92 "), std::string::npos);
    const std::string grid_pamp10 =
        with_line(grid, 12250, [](std::string l) { return l.replace(l.find(" -696.92 "), 9, " -6969.2 "); });
    // The station table's eccentricity against the observation header's:
    // up ten times its value (1,944 mm in silence), a header without its
    // ANTENNA: DELTA H/E/N (the script's table said 0 0 0), the _ENU line
    // shifted a column (refused naming the antenna-names file)
    const std::string stacoo_day = fixture::slurp(run + "/tables/stacoo.txt");
    ASSERT_NE(stacoo_day.find(" 0.2160 "), std::string::npos);
    const std::string stacoo_up10 = std::string(stacoo_day).replace(stacoo_day.find(" 0.2160 "), 8, " 2.1600 ");
    const size_t enu_line = line_of(stacoo_day, "ESBC_ENU");
    ASSERT_EQ(enu_line, 3u);
    const std::string stacoo_shifted = with_line(stacoo_day, enu_line, [](std::string l) { return " " + l; });
    const size_t delta = line_of(obs, "ANTENNA: DELTA H/E/N");
    ASSERT_GT(delta, 0u);
    const std::string obs_no_delta = lines_of(obs, 1, delta - 1) + obs.substr(lines_of(obs, 1, delta).size());
    auto ecc_said = [&](const char* row, const char* table) {
        return "***WARNING(v_readHeader):file obs/esbc1770.20o, line " + std::to_string(delta) +
               ": ANTENNA: DELTA H/E/N gives east 0.0000 north 0.0000 up 0.2160 m, the station table's _ENU (" +
               dir.str() + "/" + row + "/tables/stacoo.txt, line 3) " + table;
    };
    // a NUL after a satellite's id in the object table, and in the
    // file-name table's pattern of the position files
    const std::string object = fixture::slurp(run + "/tables/object.txt");
    const size_t g05_at = object.find(" G05 ");
    ASSERT_NE(g05_at, std::string::npos);
    const std::string object_nul = std::string(object).replace(g05_at + 4, 1, std::string(1, '\0'));
    const std::string names = fixture::slurp(run + "/tables/qlbfln.txt");
    const size_t pos_at = names.find("pos pos_-YYYY-");
    ASSERT_NE(pos_at, std::string::npos);
    const std::string names_nul = std::string(names).replace(pos_at + 14, 0, std::string(1, '\0'));

    struct Broken {
        const char* name;
        const char* file;  // below the run folder
        std::string text;
        std::string message;
        int table = 0;  // 1: the tables' entry key names this file, 2: and it is not written
        const char* key = "ocload";
        int status = 1;
        std::string absent = "";  // what the output must not hold
    } cases[] = {
        {"sp3_empty", "external/tqz21114.sp3", "", "external/tqz21114.sp3 holds no SP3 orbit record"},
        {"clk_random", "external/tqz21114.clk", random_bytes(100000, 4),
         "external/tqz21114.clk holds no clock header (no END OF HEADER line)"},
        {"obs_cut", "obs/esbc1770.20o", obs.substr(0, 100000), "ESBC: obs/esbc1770.20o is cut short at line 434"},
        // tables without content: once TAI-UTC 0 and a zero atmosphere
        {"leapsec_empty", "tables/leapsec.txt", "", "tables/leapsec.txt,no leap seconds"},
        {"gpt2w_empty", "tables/gpt2w.grd", "",
         "tables/gpt2w.grd,no GPT2w grid line could be read (empty or not a grid)!"},
        // an entry at ESBC with a row cut to 8 waves: once taken with zeros
        {"ocload_cut", "tables/ocean.blq", blq_file(6, 8, "ESBC", 8.4568, 55.4936),
         "tables/ocean.blq,line = 12,ocean-loading entry cut short: row 5 of its 6 holds 8 numbers, not 11 waves", 1},
        {"ocload_missing", "tables/none.blq", "", "tables/none.blq,can't open the ocean-loading file to read", 2},
        {"nav_as_obs", "obs/esbc1770.20o", nav,
         "ESBC: obs/esbc1770.20o is not an observation file (RINEX VERSION / TYPE: NAVIGATION DATA)"},
        // model tables cut or damaged where the station needs them
        {"gpt2w_cut", "tables/gpt2w.grd", lines_of(grid, 1, 12000),
         "tables/gpt2w.grd,line = 12249,station = ESBC,the GPT2w grid line of 55.5 7.5 (latitude, longitude) that "
         "the troposphere of the station at 55.4936 8.4568 needs is missing: the file ends after line 12000!"},
        {"gpt2w_damaged", "tables/gpt2w.grd", damaged,
         "tables/gpt2w.grd,line = 12249,station = ESBC,the GPT2w grid line of 55.5 7.5 (latitude, longitude) that "
         "the troposphere of the station at 55.4936 8.4568 needs is damaged: it does not hold 44 numbers!"},
        // cut south of the station: said, and the run goes on
        {"gpt2w_cut_elsewhere", "tables/gpt2w.grd", lines_of(grid, 1, 15000),
         "tables/gpt2w.grd,49801 of 64800 grid lines missing or damaged, their values are 0!", 0, "ocload", 0},
        {"antex_damaged", "tables/antex.atx", atx,
         "line 648: pcv grid row 1 of frequency G01 damaged, value 3 of its 17 is missing or not a number", 0},
        {"jpl_cut", "tables/de.eph", eph_cut,
         "tables/de.eph,jd = 2459025.50059,station = ESBC,the Sun and Moon the run needs at that date are not in "
         "the JPL ephemeris file: record 122 is missing (the file is cut short)!",
         1, "jpleph"},
        {"jpl_zeros", "tables/de.eph", eph_with(0, std::string(8144, '\0')),
         "tables/de.eph,jd = 2459025.50059,station = ESBC,the Sun and Moon the run needs at that date are not in "
         "the JPL ephemeris file: record 122 is damaged: its dates read JD 0 to 0, not JD 2459006.5 to 2459038.5 of "
         "its place in the file!",
         1, "jpleph"},
        {"jpl_text", "tables/de.eph", eph_with(0, text.substr(0, 8144)),
         "tables/de.eph,jd = 2459025.50059,station = ESBC,the Sun and Moon the run needs at that date are not in "
         "the JPL ephemeris file: record 122 is damaged: its dates read JD ",
         1, "jpleph"},
        {"jpl_nan", "tables/de.eph",
         eph_with(8 * static_cast<size_t>(sun_first - 1), std::string(reinterpret_cast<const char*>(&nan), 8)),
         "the JPL ephemeris file: record 122 is damaged: its value " + std::to_string(sun_first) + " is not a number!",
         1, "jpleph"},
        {"jpl_coefficients_zeroed", "tables/de.eph", eph_with(16, std::string(8144 - 16, '\0')),
         "the JPL ephemeris file: record 122 is damaged: it puts the Sun ", 1, "jpleph"},
        // the day's SP3 file holding the day before's records
        {"sp3_other_day", "external/tqz21114.sp3", fixture::slurp(run + "/external/tqz21113.sp3"),
         "external/tqz21114.sp3,the SP3 file of the run's day 2020-06-25 holds records of another day: from "
         "2020-06-24 00:00:00 to 2020-06-24 23:45:00!"},
        // a damaged orbit line is left out and said; the run goes on
        {"sp3_line_damaged", "external/tqz21114.sp3", sp3,
         "external/tqz21114.sp3,1 damaged lines left out (a field missing, not a number or outside what it can be), "
         "the first at line ",
         0, "ocload", 0},
        // a value no atmosphere has where the station needs the grid
        {"gpt2w_pressure_1e30", "tables/gpt2w.grd", grid_1e30,
         "tables/gpt2w.grd,line = 12249,station = ESBC,the GPT2w grid line of 55.5 7.5 (latitude, longitude) that "
         "the troposphere of the station at 55.4936 8.4568 needs is damaged: its value 3 of 44 (pressure, Pa) is "
         "1e+30, outside what it can be (30000 to 120000)!"},
        // leap-second tables that end before the day, are cut or have a damaged row
        {"leapsec_ends_2012", "tables/leapsec.txt", "+leap sec\n 54832 34\n 56109 35   2012-07-01\n-leap sec\n",
         "tables/leapsec.txt,mjd = 59025,mjde = 56109,the leap-second table ends at MJD 56109 (2012-07-01), before "
         "the day MJD 59025 (2020-06-25) the run needs: TAI-UTC of that day is not known"},
        {"leapsec_cut", "tables/leapsec.txt", "+leap sec\n 57204 36\n 57754 37   2017-01-01\n 99999 37\n",
         "tables/leapsec.txt,line = 4,the leap-second table is cut short: the file ends there without its \"-leap "
         "sec\" line"},
        {"leapsec_row_damaged", "tables/leapsec.txt",
         "+leap sec\n 57204 36\n 57754 3y   2017-01-01\n 99999 37\n-leap sec\n",
         "tables/leapsec.txt,line = 3,leap-second row damaged: not a day (MJD) and TAI-UTC in whole seconds"},
        // the station's antenna offset and height: once taken as 0 mm
        {"antex_offset_damaged", "tables/antex.atx", atx_offset,
         "line 647: NORTH / EAST / UP line of frequency G01 damaged, a value missing or not a number", 0, "ocload",
         1, "station antenna is not found in atx file"},
        {"antex_up_offset_in_metres", "tables/antex.atx", atx_up_metres,
         "line 647: NORTH / EAST / UP of frequency G01 is 0.50 0.04 8904.00 mm, outside what a receiver antenna's "
         "offset can be (north and east within 50, up -100 to 700 mm)", 0, "ocload", 1,
         "station antenna is not found in atx file"},
        {"antex_up_offset_4x", "tables/antex.atx", atx_up_4x,
         "line 651: the up offset of frequency G02 is 237.20 mm from that of frequency G01 (line 647): the "
         "frequencies of one antenna lie within 80 mm of each other"},
        {"antex_pattern_value_990", "tables/antex.atx", atx_pattern_990,
         "line 648: pcv grid row 1 of frequency G01: value 10 of its 17 is 990.00 mm, outside what a phase centre "
         "variation can be"},
        {"stacoo_height_damaged", "tables/stacoo.txt", stacoo,
         "tables/stacoo.txt,line = 3,site file line damaged: the _ENU line does not hold the east, north and up "
         "eccentricities as numbers"},
        // the zonal tide series of UT1 with a damaged row
        {"ut1_zonal_damaged", "tables/zonal.txt", zonal_damaged,
         "tables/zonal.txt,line = 12,zonal tide row damaged: not its number, 5 multipliers and 6 coefficients as "
         "numbers",
         1, "ut1t10"},
        // records that come once per epoch, twice
        {"sp3_satellite_twice", "external/tqz21114.sp3", sp3_twin,
         "external/tqz21114.sp3,line = " + std::to_string(g13) +
             ",satellite G12 twice in the epoch of 2020-06-25 06:00:00 (first at line " + std::to_string(g12) + ")"},
        {"sp3_epoch_a_day_on", "external/tqz21114.sp3", sp3_day_on,
         "external/tqz21114.sp3,line = " + std::to_string(e045) +
             ",the epoch of 2020-06-25 00:45:00 comes after that of 2020-06-26 00:30:00 (line " +
             std::to_string(e030) + ")"},
        {"sp3_satellite_out_of_view_twice", "external/tqz21114.sp3", sp3_twin_other,
         "satellite G12 twice in the epoch of 2020-06-25 06:00:00"},
        {"clk_satellite_twice", "external/tqz21114.clk", clk_twin,
         "external/tqz21114.clk,line = " + std::to_string(c13) +
             ",satellite G12 twice in the clock epoch 2020  6 25  0 30  0.000000 (first at line " +
             std::to_string(c12) + ")"},
        {"clk_record_an_hour_on", "external/tqz21114.clk", clk_hour_on,
         clk_out_of_order + std::to_string(c630) +
             ",satellite G12's clock record of 2020  6 25  6  0 30.000000 comes after its record of 2020  6 25  7  0 "
             " 0.000000 (line " + std::to_string(c6) + ")"},
        {"clk_record_a_day_on", "external/tqz21114.clk", clk_day_on,
         clk_out_of_order + std::to_string(c630) +
             ",satellite G12's clock record of 2020  6 25  6  0 30.000000 comes after its record of 2020  6 26  6  0 "
             " 0.000000 (line " + std::to_string(c6) + ")"},
        {"clk_record_again_after_the_next", "external/tqz21114.clk", clk_again_later,
         clk_out_of_order + std::to_string(c630 + 1) +
             ",satellite G12's clock record of 2020  6 25  6  0  0.000000 comes after its record of 2020  6 25  6  0 "
             "30.000000 (line " + std::to_string(c630) + ")"},
        // counts that disagree with the lists after them
        {"sp3_count_7x", "external/tqz21114.sp3", sp3_count(" 7x"),
         "external/tqz21114.sp3,line = 3,SP3 header damaged: the satellite count \" 7x\" is not a whole number"},
        {"sp3_count_50", "external/tqz21114.sp3", sp3_count(" 50"),
         "external/tqz21114.sp3,line = 3,SP3 header damaged: it announces 50 satellites but lists 75"},
        {"sp3_count_one_fewer", "external/tqz21114.sp3", sp3_count(" 74"),
         "external/tqz21114.sp3,line = 3,SP3 header damaged: it announces 74 satellites but lists 75"},
        {"sp3_count_one_more", "external/tqz21114.sp3", sp3_count(" 76"),
         "external/tqz21114.sp3,line = 3,SP3 header damaged: it announces 76 satellites but lists 75"},
        // a position no GNSS orbit has is left out and said; the run goes on
        {"sp3_position_4x", "external/tqz21114.sp3", sp3_far,
         "external/tqz21114.sp3,1 damaged lines left out (a field missing, not a number or outside what it can be), "
         "the first at line " + std::to_string(g05),
         0, "ocload", 0},
        // cut after the run's hour: the hour is estimated, the cut is said
        {"sp3_cut_after_the_hour", "external/tqz21114.sp3", sp3_cut,
         "external/tqz21114.sp3,the SP3 file is cut short: its header announces 96 epochs, it holds 65", 0, "ocload",
         0},
        // cut inside it: the hour's second half had no orbits, the result from its first moved 175 mm
        {"sp3_cut_inside_the_hour", "external/tqz21114.sp3", sp3_cut_in,
         "external/tqz21114.sp3,line = " + std::to_string(sp3_cut_line) +
             ",the SP3 file of the run's day is cut short there: its header announces 96 epochs, it holds 3, and its "
             "records end at 2020-06-25 00:30:00, before the run's end at 2020-06-25 01:00:00"},
        // grid values that cannot be where the station needs them
        {"gpt2w_grid_height_3000", "tables/gpt2w.grd", grid_hs3000,
         "tables/gpt2w.grd,line = 12249,station = ESBC,the GPT2w grid line of 55.5 7.5 (latitude, longitude) that "
         "the troposphere of the station at 55.4936 8.4568 needs is damaged: its mean pressure "},
        {"gpt2w_pressure_90000", "tables/gpt2w.grd", grid_p90000,
         "tables/gpt2w.grd,line = 12249,station = ESBC,the GPT2w grid line of 55.5 7.5 (latitude, longitude) that "
         "the troposphere of the station at 55.4936 8.4568 needs is damaged: its mean pressure 90000 Pa at its grid "
         "height "},
        {"gpt2w_ah_4.2219", "tables/gpt2w.grd", grid_ah4,
         "tables/gpt2w.grd,line = 12249,station = ESBC,the GPT2w grid line of 55.5 7.5 (latitude, longitude) that "
         "the troposphere of the station at 55.4936 8.4568 needs is damaged: its value 25 of 44 (hydrostatic mapping "
         "coefficient ah x 1000) is 4.2219, outside what it can be (1 to 1.5)!"},
        {"gpt2w_ah_5_in_six_lines", "tables/gpt2w.grd", grid_ah5,
         "tables/gpt2w.grd,line = 12249,station = ESBC,the GPT2w grid line of 55.5 7.5 (latitude, longitude) that "
         "the troposphere of the station at 55.4936 8.4568 needs is damaged: its value 25 of 44 (hydrostatic mapping "
         "coefficient ah x 1000) is 5, outside what it can be (1 to 1.5)!"},
        {"gpt2w_ah_beside_its_neighbours", "tables/gpt2w.grd", grid_ah_spike,
         "tables/gpt2w.grd,line = 12249,station = ESBC,the GPT2w grid line of 55.5 7.5 (latitude, longitude) that "
         "the troposphere of the station at 55.4936 8.4568 needs is damaged: its value 25 of 44 (hydrostatic mapping "
         "coefficient ah x 1000) is 1.4219, while the grid lines beside it hold "},
        {"gpt2w_aw_x10", "tables/gpt2w.grd", grid_aw10,
         "needs is damaged: its value 30 of 44 (wet mapping coefficient aw x 1000) is 5.5528, outside what it can be "
         "(0.2 to 1.2)!"},
        {"gpt2w_aw_x1.5", "tables/gpt2w.grd", grid_aw15,
         "needs is damaged: its value 30 of 44 (wet mapping coefficient aw x 1000) is 0.83292, while the grid lines "
         "beside it hold "},
        // ocean loading: amplitudes and phases that cannot be, the entry
        // without its place (the format's comment is optional), an entry twice
        {"ocload_m2_radial_0.61m", "tables/ocean.blq", blq_with(8, "0.61000"),
         "tables/ocean.blq,line = 8,ocean-loading entry damaged: row 1 of its 6, wave 1 (M2): amplitude 0.61 outside "
         "what it can be (0 to 0.2 m)",
         1},
        {"ocload_m2_radial_10m", "tables/ocean.blq", blq_with(8, "10.0000"),
         "tables/ocean.blq,line = 8,ocean-loading entry damaged: row 1 of its 6, wave 1 (M2): amplitude 10 outside "
         "what it can be (0 to 0.2 m)",
         1},
        {"ocload_phase_9072.5", "tables/ocean.blq",
         with_line(blq, 11, [](std::string l) { return " 9072.5" + l.substr(7); }),
         "tables/ocean.blq,line = 11,ocean-loading entry damaged: row 4 of its 6, wave 1 (M2): phase 9072.5 outside "
         "what it can be (-360 to 360 degrees)",
         1},
        {"ocload_entry_without_its_place", "tables/ocean.blq", blq_no_place, "GNSS PROCESS DONE!", 1, "ocload", 0,
         "no oceanload coefficients"},
        {"ocload_no_entry_of_the_station", "tables/ocean.blq", blq_file(),
         "tables/ocean.blq,station = ESBC,no oceanload coefficients: the file holds no entry of the station (by "
         "name, or by its place 55.4936 8.4568), its ocean loading is off",
         1, "ocload", 0},
        {"ocload_entry_twice", "tables/ocean.blq", blq + lines_of(blq, 5, 13),
         "tables/ocean.blq,line = 22,station = ESBC,ocean-loading entry twice: the entry ending at line 13 is the "
         "station's too",
         1},
        // TAI-UTC steps of other than +1 s, a day repeated
        {"leapsec_2015_written_63", "tables/leapsec.txt", leap_row(" 57204 63"),
         "tables/leapsec.txt,line = " + std::to_string(l2015) +
             ",leap-second row damaged: TAI-UTC does not step by +1 s from the row before it:  57204 63"},
        {"leapsec_2015_written_35", "tables/leapsec.txt", leap_row(" 57204 35"),
         "tables/leapsec.txt,line = " + std::to_string(l2015) +
             ",leap-second row damaged: TAI-UTC does not step by +1 s from the row before it (only the table's last "
             "row repeats it):  57204 35"},
        {"leapsec_2015_written_34", "tables/leapsec.txt", leap_row(" 57204 34"),
         "tables/leapsec.txt,line = " + std::to_string(l2015) +
             ",leap-second row damaged: TAI-UTC does not step by +1 s from the row before it:  57204 34"},
        {"leapsec_row_repeating_the_day_before", "tables/leapsec.txt", leap_row(" 56109 36"),
         "tables/leapsec.txt,line = " + std::to_string(l2015) +
             ",leap-second row damaged: its day is not after the day of the row before it:  56109 36"},
        // files cut inside a record: the antenna file inside G14's entry
        // (refused as cut where the search for a satellite the file lacks
        // meets its end), the clock file after the hour (its record named)
        {"antex_cut", "tables/antex.atx", fixture::slurp(run + "/tables/antex.atx").substr(0, 30000),
         "line 315: the file ends inside the antenna entry of line 306 (no END OF ANTENNA): cut short"},
        {"clk_cut_inside_a_record", "external/tqz21114.clk",
         clk_day.substr(0, clk_day.find("AS G19  2020  6 25  4") + 24),
         "external/tqz21114.clk,line = " + std::to_string(line_of(clk_day, "AS G19  2020  6 25  4")) +
             ",record skipped: AS G19  2020  6 25  4  0",
         0, "ocload", 0},
        // a clock file that ends inside the span, a record whose values are
        // not all there, a clock no satellite keeps: said, each record named
        // (the day's SP3 cut the same way is refused: the clock file follows
        // the rule; the hour's second half had no clocks, said only as epochs)
        {"clk_cut_at_a_records_end", "external/tqz21114.clk", clk_cut_in,
         "external/tqz21114.clk,line = " + std::to_string(clk_cut_last) +
             ",the clock file of the run's day is cut short there: its records end at 2020-06-25 00:30:00 (a step of "
             "30 s), before the run's end at 2020-06-25 01:00:00"},
        {"clk_second_value_missing", "external/tqz21114.clk",
         with_line(clk_day, c12, [](std::string l) { return l.substr(0, l.find("E-03") + 4); }),
         "external/tqz21114.clk,line = " + std::to_string(c12) + ",record skipped: AS G12  2020  6 25  0 30", 0,
         "ocload", 0},
        {"clk_bias_100_s", "external/tqz21114.clk",
         with_line(clk_day, c12, [](std::string l) { return l.replace(l.find("E-03"), 4, "E+03"); }),
         "external/tqz21114.clk,line = " + std::to_string(c12) + ",record skipped: AS G12  2020  6 25  0 30", 0,
         "ocload", 0},
        // a clock record whose id does not read: named, not dropped without a word
        {"clk_satellite_id_unread", "external/tqz21114.clk", clk_id_unread,
         "external/tqz21114.clk,line = " + std::to_string(c12) +
             ",record skipped (its satellite id is no system letter and two digits): AS G1x  2020  6 25  0 30",
         0, "ocload", 0},
        {"clk_count_one_more", "external/tqz21114.clk", clk_count_76,
         "external/tqz21114.clk,line = " + std::to_string(soln) +
             ",clock header damaged: # OF SOLN SATS announces 76 satellites but its PRN LIST lines (from line " +
             std::to_string(prnlist) + ") list 75"},
        {"gpt2w_pressure_amplitude_x10", "tables/gpt2w.grd", grid_pamp10,
         "tables/gpt2w.grd,line = 12250,station = ESBC,the GPT2w grid line of 55.5 8.5 (latitude, longitude) that "
         "the troposphere of the station at 55.4936 8.4568 needs is damaged: its value 4 of 44 (pressure, Pa, its "
         "annual cosine amplitude) is -6969.2, outside what it can be (-3000 to 3000)!"},
        {"stacoo_up_x10", "tables/stacoo.txt", stacoo_up10,
         ecc_said("stacoo_up_x10", "east 0.0000 north 0.0000 up 2.1600 m: the station table's is taken"), 0,
         "ocload", 0},
        {"obs_without_delta_hen", "obs/esbc1770.20o", obs_no_delta,
         "***WARNING(v_readHeader):file obs/esbc1770.20o: the header has no ANTENNA: DELTA H/E/N record, the "
         "antenna's eccentricity is not known from the file; the station table's (" + dir.str() +
             "/obs_without_delta_hen/tables/stacoo.txt, line 3: east 0.0000 north 0.0000 up 0.2160 m) is taken",
         0, "ocload", 0},
        {"stacoo_enu_shifted", "tables/stacoo.txt", stacoo_shifted,
         "tables/stacoo.txt,line = 3,site file line damaged: the antenna type does not start at column 86 (it "
         "starts a column late): the line is shifted", 0, "ocload", 1, "tables/antnam.txt"},
        {"object_nul_after_id", "tables/object.txt", object_nul,
         "tables/object.txt,line = " + std::to_string(line_of(object, " G05 ")) +
             ",column = 5,the line holds a control byte (0x00), not text", 0, "ocload", 1, "do not support system"},
        {"names_nul_in_pos", "tables/qlbfln.txt", names_nul,
         "tables/qlbfln.txt,line = " + std::to_string(line_of(names, "pos pos_-YYYY-")) +
             ",column = 15,the line holds a control byte (0x00), not a file-name pattern"},
        // a year no int holds, where the antenna's validity is read
        {"antex_valid_from_2.01e53", "tables/antex.atx", atx_year,
         "line " + std::to_string(valid_line) + ": VALID FROM line damaged, a value missing or not numbers"},
        // an antenna, a satellite's antenna or a frequency of one entry twice:
        // once the first taken, the other ignored in silence
        {"antex_station_antenna_twice", "tables/antex.atx", atx_station_twice,
         "line " + std::to_string(station_second) + ": the same antenna twice: its entry at line " +
             std::to_string(station_first) + " is valid over a time this one is too"},
        {"antex_satellite_antenna_twice", "tables/antex.atx", atx_g01_twice,
         "antnum = G01,atxfile = " + dir.str() + "/antex_satellite_antenna_twice/tables/antex.atx,line " +
             std::to_string(g01_second) + ": the same antenna twice: its entry at line " + std::to_string(g01_first) +
             " is valid over a time this one is too"},
        {"antex_frequency_twice", "tables/antex.atx", atx_freq_twice,
         "line " + std::to_string(freq_second) + ": frequency G01 twice in the antenna entry (first at line " +
             std::to_string(freq_first) + ")"},
    };
    // every row on its own copy of the run
    // every row on its own copy of the run; four rows run at once
    auto sweep = [&](const std::string& run, const Broken* first, const Broken* last, const std::string& switches) {
    for (const Broken* from = first; from != last; from += std::min<std::ptrdiff_t>(4, last - from)) {
    const Broken* to = from + std::min<std::ptrdiff_t>(4, last - from);
    for (const Broken* cp = from; cp != to; ++cp) {
        const Broken& c = *cp;
        SCOPED_TRACE(c.name);
        // the run's folder again, its files linked; the broken file and the
        // configuration files, which name the folder, are new files
        const std::string at = dir.str() + "/" + c.name;
        fs::copy(run, at, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        // (the tables file names the tables by their paths too)
        for (const char* f : {"cfg.json", "tables/tables.json"}) {
            std::string cfg = fixture::slurp(run + "/" + f);
            for (size_t p; (p = cfg.find(run + "/")) != std::string::npos;) cfg.replace(p, run.size(), at);
            if (c.table && std::string(f) == "tables/tables.json") {
                Json::Value t;
                ASSERT_TRUE(Json::Reader().parse(cfg, t));
                t["files"][c.key][0] = at + "/" + c.file;
                cfg = Json::writeString(Json::StreamWriterBuilder(), t);
            }
            fs::remove(at + "/" + f);
            std::ofstream(at + "/" + f) << cfg;
        }
        fs::remove(at + "/" + c.file);
        if (c.table != 2) std::ofstream(at + "/" + c.file, std::ios::binary) << c.text;
    }
    std::vector<std::future<testsupport::RunResult>> runs;
    for (const Broken* cp = from; cp != to; ++cp)
        runs.push_back(std::async(std::launch::async, [&, cp] {
            return testsupport::Run("cd '" + dir.str() + "/" + cp->name + "' && '" + std::string(FELMAR_BIN) +
                                    "' -mode ppp cfg.json -post" + switches);
        }));
    for (const Broken* cp = from; cp != to; ++cp) {
        const Broken& c = *cp;
        SCOPED_TRACE(c.name);
        const std::string at = dir.str() + "/" + c.name;
        const testsupport::RunResult b = runs[size_t(cp - from)].get();
        const std::string tail = b.out.substr(b.out.size() > 3000 ? b.out.size() - 3000 : 0);
        EXPECT_EQ(b.status, c.status) << tail;
        EXPECT_NE(b.out.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << tail;
        if (!c.absent.empty()) {
            EXPECT_EQ(b.out.find(c.absent), std::string::npos) << tail;
        }
        // never a non-finite number written or reported
        EXPECT_FALSE(std::regex_search(b.out, std::regex("(^|[ =:,(])-?(nan|inf)\\b"))) << tail;
        testsupport::RemoveTree(at);  // (a row's products are large: four rows' on disk at a time)
    }
    }
    };
    sweep(run, std::begin(cases), std::end(cases), "");

    // The real CCJ2 hour with the day's phase and code biases (the daily
    // bias file the bench script makes from the SINEX-BIAS OSBs, which the
    // engine reads): a value four times its neighbours' once moved the
    // fixes in silence, a satellite twice took the second line, a number
    // with letters after it its leading digits, a file cut inside a line
    // lost the satellites after it with the word of one line.
    const std::string pride = testsupport::SharedData("ppp-products-2021210-pride");
    const std::string osb = pride + "/WUM0MGXRAP_20212100000_01D_01D_ABS.BIA.gz";
    REQUIRE_SHARED_DATA(pride + "/ccj22100.21o", osb, models + "/gpt2w-1deg");
    const std::string ccj2 = dir.str() + "/ccj2";
    auto h = testsupport::Run("FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + models +
                              "' HOURS=1 SYSTEMS=G IAR_BIAS='" + osb + "' '" PROJECT_SOURCE_ROOT
                              "/bench/ppp-day.sh' '" + pride + "' '" + ccj2 + "' 2>&1");
    ASSERT_EQ(h.status, 0) << h.out;
    const std::string crun = ccj2 + "/run";
    const std::string bias = fixture::slurp(crun + "/external/bias_2021210");
    const size_t bg01 = line_of(bias, " G01 L1 (P+L): 1C      -9.787600       1.215400 L2 (P+L): 2W     -17.682600 "
                                      "      1.940994"),
                 bg02 = line_of(bias, " G02 L1 (P+L): 1C "), bg17 = line_of(bias, " G17 L1 (P+L): 1C ");
    ASSERT_GT(bg01, 0u);
    ASSERT_GT(bg02, 0u);
    ASSERT_GT(bg17, 0u);
    auto bias_word = [&](size_t line, size_t word, const std::string& w) {
        return with_line(bias, line, [&](std::string l) { return word_set(l, word, w); });
    };
    const std::string left = "external/bias_2021210,1 damaged lines left out (a field missing, not a number or "
                             "outside what it can be), the first at line " + std::to_string(bg01);
    const std::string at01 = "external/bias_2021210,line = " + std::to_string(bg01) + ",";
    Broken biases[] = {
        {"bias_phase_delay_4x", "external/bias_2021210", bias_word(bg01, 12, "7.763976"),
         at01 + "phase delay of G01 L2 is 7.76398, outside what it can be (-4 to 4 ns), line left out", 0, "ocload",
         0},
        {"bias_phase_delay_L1_4x", "external/bias_2021210", bias_word(bg01, 7, "4.861600"),
         at01 + "phase delay of G01 L1 is 4.8616, outside what it can be (-4 to 4 ns), line left out", 0, "ocload",
         0},
        {"bias_code_4x", "external/bias_2021210", bias_word(bg01, 11, "-70.730400"),
         at01 + "code bias of G01 2W is -70.7304, outside what it can be (-30 to 30 ns), line left out", 0, "ocload",
         0},
        {"bias_not_a_number", "external/bias_2021210", bias_word(bg01, 6, "x.xxx"), left, 0, "ocload", 0},
        {"bias_number_with_letters", "external/bias_2021210", bias_word(bg01, 12, "1.940994x"), left, 0, "ocload",
         0},
        {"bias_satellite_twice", "external/bias_2021210",
         with_line(bias, bg02, [](std::string l) { return word_set(l, 2, "G01"); }),
         "external/bias_2021210,line = " + std::to_string(bg02) +
             ",satellite G01 twice in the epoch of MJD 59424 0.0 s (first at line " + std::to_string(bg01) + ")"},
        {"bias_cut_inside_a_line", "external/bias_2021210",
         bias.substr(0, bias.find('\n', bias.find(" G17 L1 (P+L): 1C ")) - 30),
         "external/bias_2021210,line = " + std::to_string(bg17) +
             ",cut short: the file ends inside this line, its record unread"},
    };
    sweep(crun, std::begin(biases), std::end(biases), " -orbclksav 300");
}

// The position records of a run's output folder: their count and the time
// (h m s) of the last.
std::pair<size_t, std::string> positions(const std::string& output) {
    std::string last;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(output)) {
        if (e.path().filename().string().rfind("pos_", 0) != 0) continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            std::istringstream w(line);
            std::vector<std::string> v{std::istream_iterator<std::string>(w), std::istream_iterator<std::string>()};
            if (v.size() < 20) continue;
            n++;
            last = v[3] + ":" + v[4] + ":" + v[5];
        }
    }
    return {n, last};
}

// The real ESBC hour with one epoch line out of time (the 00:30:00 line
// dated a month later, past the file's TIME OF LAST OBS, or written
// 00:45:00, ahead of the epochs after it): once the reading stopped there
// or skipped every epoch up to it, with status 0 and no word. Now that line
// is named and skipped alone, and the hour's other epochs are estimated.
TEST(FelmarBadInputRealDay, AnEpochLineOutOfTimeIsSkippedAloneAndTheHourGoesOn) {
    const std::string data = testsupport::SharedData("esbc2020177"), models = testsupport::SharedData("models");
    REQUIRE_SHARED_DATA(data, models);
    testsupport::TempDir dir;
    const std::string base = dir.str() + "/base";
    auto r = esbc_hour(data, models, base);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string run = base + "/run";
    const auto intact = positions(run + "/output");
    ASSERT_GE(intact.first, 100u);
    const std::string obs = fixture::slurp(run + "/obs/esbc1770.20o");
    const std::string line = "> 2020 06 25 00 30 00.0000000";
    const size_t at = obs.find(line);
    ASSERT_NE(at, std::string::npos);
    const long lineno = static_cast<long>(std::count(obs.begin(), obs.begin() + static_cast<long>(at), '\n')) + 1;
    // the bench script says each station's epochs, every one accounted
    // for, and the count of the engine's warnings
    const size_t sum = r.out.find("station ESBC: ");
    ASSERT_NE(sum, std::string::npos) << r.out;
    long estimated = 0, read = 0, without = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + sum, "station ESBC: %ld of %ld epochs read estimated (%ld", &estimated, &read,
                          &without),
              3)
        << r.out;
    long reasons = without;
    const std::string said = r.out.substr(sum, r.out.find('\n', sum) - sum);
    for (const char* why : {" without an epoch of the rover", " with fewer than 5 satellites", " with every measurement refused",
                            " left out by the filter without a reason"}) {
        const size_t w = said.find(why);
        if (w == std::string::npos) continue;
        const size_t num = said.rfind(", ", w);
        reasons += std::atol(said.c_str() + num + 2);
    }
    EXPECT_EQ(estimated + reasons, read) << said;
    EXPECT_NE(r.out.find("warnings: "), std::string::npos) << r.out;
    // a run of lines misdated alike: the hour's 00:30:00 and 00:30:30 (and
    // 00:31:00) written 00:45:00
    const size_t at2 = obs.find("> 2020 06 25 00 30 30.0000000"), at3 = obs.find("> 2020 06 25 00 31 00.0000000");
    ASSERT_NE(at2, std::string::npos);
    ASSERT_NE(at3, std::string::npos);
    struct Case {
        const char* name;
        const char* written;
        const char* why;
        std::vector<size_t> lines;  // the epoch lines written so (where in the file)
        size_t lost = 1;
        const char* count = "1 epoch line out of time skipped (line ";
    } cases[] = {
        {"a_month_later", "2020 07 25 00 30 00.0000000",
         "after the file's TIME OF LAST OBS (2020 06 25 23 59 30.0000000)", {at}},
        {"written_00_45_00", "2020 06 25 00 45 00.0000000", "ahead of the epochs after it", {at}},
        {"two_written_00_45_00", "2020 06 25 00 45 00.0000000", "ahead of the epochs after it", {at, at2}, 2,
         "2 epoch lines out of time skipped (lines "},
        {"three_written_00_45_00", "2020 06 25 00 45 00.0000000", "ahead of the epochs after it", {at, at2, at3}, 3,
         "3 epoch lines out of time skipped (lines "},
        {"hour_24", "2020 06 25 24 30 00.0000000", "an impossible date or time (hour 24)", {at}},
        {"second_60", "2020 06 25 00 29 60.0000000", "an impossible date or time (second 60 outside a leap second)",
         {at}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string to = dir.str() + "/" + c.name;
        fs::copy(run, to, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        for (const char* f : {"cfg.json", "tables/tables.json"}) {
            std::string cfg = fixture::slurp(run + "/" + f);
            for (size_t p; (p = cfg.find(run + "/")) != std::string::npos;) cfg.replace(p, run.size(), to);
            fs::remove(to + "/" + f);
            std::ofstream(to + "/" + f) << cfg;
        }
        testsupport::RemoveTree(to + "/output");
        fs::create_directory(to + "/output");
        std::string changed = obs;
        for (size_t l : c.lines) changed.replace(l + 2, line.size() - 2, c.written);
        fs::remove(to + "/obs/esbc1770.20o");
        std::ofstream(to + "/obs/esbc1770.20o") << changed;
        auto b = testsupport::Run("cd '" + to + "' && '" + std::string(FELMAR_BIN) + "' -mode ppp cfg.json -post");
        const std::string tail = b.out.substr(b.out.size() > 3000 ? b.out.size() - 3000 : 0);
        EXPECT_EQ(b.status, 0) << tail;
        const std::string named = "***WARNING(v_readEpoch):file obs/esbc1770.20o, line " + std::to_string(lineno) +
                                  ": epoch \"" + c.written + "\" skipped, " + c.why;
        EXPECT_NE(b.out.find(named), std::string::npos) << "want: " << named << "\ngot: " << tail;
        EXPECT_NE(b.out.find("***WARNING(v_readEpoch):file obs/esbc1770.20o: " + std::string(c.count) +
                             std::to_string(lineno)),
                  std::string::npos)
            << tail;
        EXPECT_NE(b.out.find("; " + std::to_string(c.lost) + " epoch records of its files skipped"), std::string::npos)
            << tail;
        // every epoch of the hour but those
        const auto got = positions(to + "/output");
        EXPECT_EQ(got.first, intact.first - c.lost) << tail;
        EXPECT_EQ(got.second, intact.second);
    }
}

}  // namespace
