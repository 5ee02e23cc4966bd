// felmar -mode vrs in post-processing on a synthetic three-station network:
// the per-epoch lines, the attachment of each request, the virtual station's
// RINEX 3 file against the simulated observations at the virtual point, with
// and without planar atmosphere, and the fatal missing baselines key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "test_services.h"
#include "vrs_network_support.h"

namespace {

using vrsnet::kC;
using vrsnet::kF1;
using vrsnet::kF2;

constexpr double kSpan = 600.0;

struct VrsRun {
    fixture::Config fx;
    vrsnet::Network net{fx};
    std::string reqs = R"({"reqs": [["VRS1", "%V"], ["VRS2:EEEE", "%V"], ["VRS3:ZZZZ", "%V"]]})";
    vrsnet::Point virt = net.at("VRS1", 0.03, 0.04);  // inside the sector north-east of the master

    VrsRun() {
        fx.cfg["common"]["time"] = "2023 1 1 0 0 0 600";
        fx.cfg["common"]["interval"] = "30";
        for (const vrsnet::Point* p : {&net.master, &net.north, &net.east}) {
            std::string lower = p->name;
            for (char& c : lower) c = static_cast<char>(std::tolower(c));
            std::ofstream(fx.at("obs/" + lower + "0010.23o")) << net.rinex(*p, kSpan, 30.0);
        }
    }
    testsupport::RunResult go(const std::string& switches, const std::string& baselines = "") {
        std::ofstream(fx.at("baselines.txt")) << baselines;
        char v[128];
        std::snprintf(v, sizeof(v), "%.4f %.4f %.4f", virt.xyz[0], virt.xyz[1], virt.xyz[2]);
        std::string r = reqs;
        for (size_t at; (at = r.find("%V")) != std::string::npos;) r.replace(at, 2, v);
        // %A: the point on the far side of the earth
        std::snprintf(v, sizeof(v), "%.4f %.4f %.4f", -virt.xyz[0], -virt.xyz[1], -virt.xyz[2]);
        for (size_t at; (at = r.find("%A")) != std::string::npos;) r.replace(at, 2, v);
        std::ofstream(fx.at("reqs.json")) << r;
        const std::string cfg = fx.write();
        return testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode vrs '" + cfg +
                                "' -post " + switches + " -vinput '" + fx.at("reqs.json") + "'");
    }
    // Largest differences of the virtual file against the simulated truth at
    // the virtual point: code in metres, phase in cycles (ambiguities removed
    // per satellite, as the virtual phase keeps the master's).
    void compare(const std::string& file, double& code_max, double& phase_max, int& values) {
        vrsnet::Rinex3 got = vrsnet::read_rinex3(file);
        code_max = phase_max = 0.0;
        values = 0;
        std::map<std::string, std::pair<double, double>> first;
        for (auto& [sod, sats] : got)
            for (auto& [sat, v] : sats) {
                const int k = std::atoi(sat.c_str() + 1) - 1;
                double code[2], phase[2];
                ASSERT_TRUE(net.observe(virt, k, sod, code, phase));
                code_max = std::max({code_max, std::fabs(v["C1C"] - code[0]), std::fabs(v["C2W"] - code[1])});
                const double d1 = v["L1C"] - phase[0], d2 = v["L2W"] - phase[1];
                if (!first.count(sat)) first[sat] = {std::round(d1), std::round(d2)};
                phase_max = std::max({phase_max, std::fabs(d1 - first[sat].first), std::fabs(d2 - first[sat].second)});
                values += 4;
            }
    }
};

TEST(VrsPost, GeometryOnlyReproducesTheVirtualPointAndAttachesEachRequest) {
    VrsRun run;
    auto r = run.go("-debug");
    ASSERT_EQ(r.status, 0) << r.out;
    // every epoch read, up to but not including the end epoch
    EXPECT_NE(r.out.find("reading observation [59945     0.0]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("reading observation [59945   570.0]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("reading observation [59945   600.0]"), std::string::npos) << r.out;
    // VRS1 nearest (the master), VRS2 named EEEE, VRS3 names no configured
    // station: refused, saying why
    EXPECT_NE(r.out.find("virtual stations: 3 requested, 2 attached, 1 refused; 40 virtual epochs generated"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("request = VRS3,station = ZZZZ,the station it names is not in the run, refused"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(run.fx.at("output/vrs30010.23o")));
    for (const char* name : {"vrs10010.23o", "vrs20010.23o"}) {
        SCOPED_TRACE(name);
        const std::string file = run.fx.at(std::string("output/") + name);
        ASSERT_TRUE(std::filesystem::exists(file)) << r.out;
        double code, phase;
        int n;
        run.compare(file, code, phase, n);
        EXPECT_GE(n, 20 * 4 * 6);  // 20 epochs, at least 6 satellites
        EXPECT_LE(code, 0.0010001);  // the file's 1 mm resolution, input and output rounded
        EXPECT_LT(phase, 0.01);
        const std::string checker = std::string(PROJECT_SOURCE_ROOT) + "/../shared/tools/rinex3_check.py";
        if (std::filesystem::exists(checker) && std::filesystem::exists("/usr/bin/python3")) {
            auto c = testsupport::Run("/usr/bin/python3 '" + checker + "' '" + file + "'");
            EXPECT_EQ(c.status, 0) << c.out;
        }
        const std::string text = fixture::slurp(file);
        size_t headers = 0;
        for (size_t p = text.find("END OF HEADER"); p != std::string::npos; p = text.find("END OF HEADER", p + 1))
            headers++;
        EXPECT_EQ(headers, 1u);
        // one writer for the whole run: loss of lock only at each satellite's first epoch
        const size_t body = text.find("END OF HEADER");
        size_t lli = 0;
        for (size_t p = text.find("\nG", body); p != std::string::npos; p = text.find("\nG", p + 1))
            lli += text.compare(p + 1 + 3 + 16 + 14, 1, "1") == 0;
        EXPECT_LE(lli, static_cast<size_t>(vrsnet::kSats));
    }
}

// felmar run again in the same folder replaces each virtual station's file:
// appended, the second run's epochs followed the first's under its header.
TEST(VrsPost, ARunAgainReplacesTheFilesOfTheRunBefore) {
    VrsRun run;
    auto first = run.go("-debug");
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string file = run.fx.at("output/vrs10010.23o");
    const std::string before = fixture::slurp(file);
    auto again = run.go("-debug");
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find(file + " replaces the file of an earlier run"), std::string::npos) << again.out;
    const std::string after = fixture::slurp(file);
    EXPECT_EQ(after.size(), before.size());
    // the same epochs once: only the file date of the header may differ
    const size_t body = after.find("END OF HEADER");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(after.find("END OF HEADER", body + 1), std::string::npos);
    EXPECT_EQ(after.substr(body), before.substr(before.find("END OF HEADER")));
}

// A master whose receiver clock runs 1 ms off: the virtual station shares
// that clock, so its satellites must be placed at the master's true epoch
// (else every range is off by its range rate times the offset, up to 0.8 m).
TEST(VrsPost, TheMastersClockOffsetCarriesOverToTheVirtualStation) {
    VrsRun run;
    run.net.master.clock = 1e-3;
    std::ofstream(run.fx.at("obs/mmmm0010.23o")) << run.net.rinex(run.net.master, kSpan, 30.0);
    run.virt.clock = run.net.master.clock;
    auto r = run.go("-debug");
    ASSERT_EQ(r.status, 0) << r.out;
    double code, phase;
    int n;
    run.compare(run.fx.at("output/vrs10010.23o"), code, phase, n);
    EXPECT_GE(n, 20 * 4 * 6);
    EXPECT_LE(code, 0.002);
    EXPECT_LT(phase, 0.02);
}

// The master's 00:05:00 epoch line dated a month later: the reading once
// held it back as a later epoch, so the master gave nothing after 00:04:30
// and the virtual stations lost the rest of the span with status 0. Now the
// line is named and skipped alone.
TEST(VrsPost, AnEpochLineOutOfTimeIsSkippedAloneAndTheSpanGoesOn) {
    VrsRun run;
    std::string master = run.net.rinex(run.net.master, kSpan, 30.0);
    const std::string line = "> 2023 01 01 00 05  0.0000000";  // as the network writes it
    const size_t at = master.find(line);
    ASSERT_NE(at, std::string::npos);
    const long lineno = static_cast<long>(std::count(master.begin(), master.begin() + static_cast<long>(at), '\n')) + 1;
    master.replace(at, line.size(), "> 2023 02 01 00 05  0.0000000");
    std::ofstream(run.fx.at("obs/mmmm0010.23o")) << master;
    auto r = run.go("-debug");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string named = "***WARNING(v_readEpoch):file obs/mmmm0010.23o, line " + std::to_string(lineno) +
                              ": epoch \"2023 02 01 00 05  0.0000000\" skipped, after the day of the file (2023 01 01)";
    EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("***WARNING(v_readEpoch):file obs/mmmm0010.23o: 1 epoch line out of time skipped (line " +
                         std::to_string(lineno) + ")"),
              std::string::npos)
        << r.out;
    // every epoch of the span but the master's 00:05:00 at VRS1 (VRS2 is
    // generated from EEEE): 40 with the intact file
    EXPECT_NE(r.out.find("2 attached, 1 refused; 39 virtual epochs generated"), std::string::npos) << r.out;
    const vrsnet::Rinex3 got = vrsnet::read_rinex3(run.fx.at("output/vrs10010.23o"));
    ASSERT_FALSE(got.empty());
    EXPECT_DOUBLE_EQ(got.rbegin()->first, 570.0);
}

TEST(VrsPost, WithoutDebugNothingIsWritten) {
    VrsRun run;
    auto r = run.go("");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("2 attached"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(run.fx.at("output"))) << r.out;
}

TEST(VrsPost, PlanarAtmosphereIsInterpolatedToTheVirtualPoint) {
    VrsRun run;
    run.net.field.on = true;
    for (const vrsnet::Point* p : {&run.net.master, &run.net.north, &run.net.east}) {
        std::string lower = p->name;
        for (char& c : lower) c = static_cast<char>(std::tolower(c));
        std::ofstream(run.fx.at("obs/" + lower + "0010.23o")) << run.net.rinex(*p, kSpan, 30.0);
    }
    run.reqs = R"({"reqs": [["VRS1", "%V"]]})";
    // the master first on one baseline and second on the other: both signs
    run.net.atmosphere_files(run.net.master, run.net.north, kSpan, 30.0);
    run.net.atmosphere_files(run.net.east, run.net.master, kSpan, 30.0);
    run.net.atmosphere_files(run.net.north, run.net.east, kSpan, 30.0);
    auto r = run.go("-debug", " MMMM NNNN 1 x\n EEEE MMMM 2 x\n NNNN EEEE 3 x\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("time difference for atomsphere 0.000000"), std::string::npos) << r.out;
    double code, phase;
    int n;
    run.compare(run.fx.at("output/vrs10010.23o"), code, phase, n);
    EXPECT_GE(n, 20 * 4 * 6);
    EXPECT_LE(code, 0.0011);
    EXPECT_LT(phase, 0.01);
    // the field moves the point by decimetres: without it the check would fail
    EXPECT_GT(std::fabs(run.net.field.ion(0, run.virt) - run.net.field.ion(0, run.net.master)), 0.3);
    const std::string log = fixture::slurp(run.fx.at("output/ion_interp_VRS1"));
    EXPECT_NE(log.find("ION VRS1 G01   59945 "), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(run.fx.at("output/ztd_interp_VRS1")));
}

TEST(VrsPost, MissingBaselinesKeyEndsTheRun) {
    VrsRun run;
    run.fx.tables["files"].removeMember("baselines");
    auto r = run.go("-debug");
    EXPECT_EQ(r.status, 1) << r.out;
    // the tables reader already refuses the file (the engine's own check is a unit test)
    EXPECT_NE(r.out.find("failed to extract config"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("reading observation"), std::string::npos) << r.out;
}

TEST(VrsPost, BadRequestEntriesAreRefusedAndCounted) {
    VrsRun run;
    run.reqs = R"({"reqs": [["../evil", "%V"], ["VRS1", "1 2"], ["VRS4", "%V"]]})";
    auto r = run.go("-debug");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("name = ../evil,a request name takes letters"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("can't parse vrs configure!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 requested, 1 attached, 2 refused"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(run.fx.at("output/vrs40010.23o")));

    run.reqs = R"({"reqs": [["VRS3:ZZZZ", "%V"]]})";
    auto none = run.go("-debug");
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("no virtual station request is attached to a station"), std::string::npos) << none.out;
}

// Requests whose position is no place on the earth are refused by name,
// every entry is counted once, and the epochs counted are those the files hold.
TEST(VrsPost, RequestsThatAreNoPlaceAreRefusedByNameAndTheCountsAddUp) {
    VrsRun run;
    run.reqs = R"({"reqs": [["VRS1", "%V"], ["VRS4", "0 0 0"], ["VRS5", "abc"], ["VRS6", "-2148.744 4426.641 4044.656"],
                   ["VRS7", "1e999 0 0"], ["../bad", "%V"], ["VRS8"]]})";
    auto r = run.go("-debug");
    ASSERT_EQ(r.status, 0) << r.out;
    const struct {
        const char* request;
        const char* why;
    } refused[] = {
        {"request 2 (VRS4),position = 0 0 0,", "the earth's centre is no place on the earth (-1000 to 10000 m), refused"},
        {"request 3 (VRS5),position = abc,", "can't parse vrs configure!,the position takes three numbers X Y Z"},
        {"request 4 (VRS6),position = -2148.744 4426.641 4044.656,", "a height of -6373433 m is no place on the earth"},
        {"request 5 (VRS7),position = 1e999 0 0,", "can't parse vrs configure!,the position takes three numbers"},
        {"name = ../bad,", "a request name takes letters, digits, '-' and '_' only"},
        {"request 7,", "can't parse vrs configure!,a request is [\"NAME[:STATION]\", \"X Y Z\"], refused"},
    };
    for (const auto& f : refused) {
        const size_t at = r.out.find(f.request);
        ASSERT_NE(at, std::string::npos) << f.request << "\n" << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find(f.why), std::string::npos) << line;
    }
    for (const char* name : {"vrs40010.23o", "vrs50010.23o", "vrs60010.23o", "vrs70010.23o", "vrs80010.23o"})
        EXPECT_FALSE(std::filesystem::exists(run.fx.at(std::string("output/") + name))) << name;
    // the summary's epochs are the records of the one file written
    const std::string text = fixture::slurp(run.fx.at("output/vrs10010.23o"));
    const size_t records = fixture::count_of(text, "\n> ");
    EXPECT_EQ(records, 20u);
    EXPECT_NE(r.out.find("virtual stations: 7 requested, 1 attached, 6 refused; " + std::to_string(records) +
                         " virtual epochs generated"),
              std::string::npos)
        << r.out;
}

// Requests that cannot be served as written: two whose output files would be
// one file (every epoch twice, at two places), one no station can serve (an
// empty file with status 0), an entry of the wrong shape (the entries after
// it must still be read), and a request file with a key unknown or twice.
struct ReqRow {
    const char* name;
    const char* reqs;
    int status;
    const char* message;
    const char* summary;      // the counts line, "" when the run ends before it
    const char* written;      // files that must exist
    const char* not_written;  // and must not
};

void PrintTo(const ReqRow& r, std::ostream* os) { *os << r.name; }

const ReqRow kReqRows[] = {
    {"same_name_twice", R"({"reqs": [["VRS1", "%V"], ["VRS1", "%V"]]})", 0,
     "request 2 (VRS1),its output files would be those of request 1 (VRS1): a request name takes one request, refused",
     "2 requested, 1 attached, 1 refused; 20 virtual epochs generated", "vrs10010.23o", ""},
    {"names_of_one_file", R"({"reqs": [["VRS1", "%V"], ["vrs1:EEEE", "%V"]]})", 0,
     "request 2 (vrs1:EEEE),its output files would be those of request 1 (VRS1)",
     "2 requested, 1 attached, 1 refused; 20 virtual epochs generated", "vrs10010.23o", ""},
    {"far_side_of_the_earth", R"({"reqs": [["VRS1", "%V"], ["VRS2", "%A"]]})", 0,
     "request = VRS2,its nearest station in service", "2 requested, 1 attached, 1 refused; 20 virtual epochs",
     "vrs10010.23o", "vrs20010.23o"},
    {"far_side_named_station", R"({"reqs": [["VRS2:EEEE", "%A"], ["VRS1", "%V"]]})", 0,
     "farther than a station serves (7855 km), refused", "2 requested, 1 attached, 1 refused", "vrs10010.23o",
     "vrs20010.23o"},
    {"wrong_shape_first", R"({"reqs": [["VRS8"], ["VRS1", "%V"], ["VRS2:EEEE", "%V"]]})", 0,
     "request 1,can't parse vrs configure!", "3 requested, 2 attached, 1 refused; 40 virtual epochs generated",
     "vrs10010.23o", "vrs80010.23o"},
    {"wrong_type_entry", R"({"reqs": ["VRS8", ["VRS1", "%V"]]})", 0, "request 1,can't parse vrs configure!",
     "2 requested, 1 attached, 1 refused", "vrs10010.23o", ""},
    {"unknown_key", R"({"reqs": [["VRS1", "%V"]], "reqz": []})", 1,
     "key = reqz,no key the engine knows, nearest known: reqs", "", "", "vrs10010.23o"},
    {"key_twice", R"({"reqs": [["VRS1", "%V"]], "reqs": [["VRS2", "%V"]]})", 1, "key = reqs,given twice (line 1)",
     "", "", "vrs10010.23o"},
};

class VrsPostRequests : public ::testing::TestWithParam<ReqRow> {};

TEST_P(VrsPostRequests, AreRefusedByNameAndTheOthersServed) {
    const ReqRow& row = GetParam();
    VrsRun run;
    run.reqs = row.reqs;
    auto r = run.go("-debug");
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_NE(r.out.find(row.message), std::string::npos) << "want: " << row.message << "\n" << r.out;
    if (row.summary[0]) EXPECT_NE(r.out.find(row.summary), std::string::npos) << row.summary << "\n" << r.out;
    if (row.written[0]) {
        const std::string file = run.fx.at(std::string("output/") + row.written);
        ASSERT_TRUE(std::filesystem::exists(file)) << r.out;
        // one request's epochs, each once
        EXPECT_EQ(fixture::count_of(fixture::slurp(file), "\n> "), 20u);
    }
    if (row.not_written[0])
        EXPECT_FALSE(std::filesystem::exists(run.fx.at(std::string("output/") + row.not_written))) << r.out;
    if (row.status != 0) EXPECT_EQ(r.out.find("reading observation ["), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, VrsPostRequests, ::testing::ValuesIn(kReqRows),
                         [](const ::testing::TestParamInfo<ReqRow>& i) { return std::string(i.param.name); });

}  // namespace
