// Orbit, clock and product sources: readers and adapters by configured type,
// their wiring and console lines, the phase-delay readers, and the opening,
// closing and satellite fill of every epoch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Models/UpdAdapter.h"
#include "engine_setup.h"
#include "recording_makers.h"
#include "test_services.h"

using namespace felmar;

namespace {

// The comma goes in only once s holds text, so an empty list gives an empty string, which is what
// the "nothing" case expects.
std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
}

// Console lines that start with prefix, in order.
std::vector<std::string> lines_with(const std::string& out, const std::string& prefix) {
    std::vector<std::string> r;
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l))
        if (l.rfind(prefix, 0) == 0) r.push_back(l);
    return r;
}

// The recording makers are a member, so they exist before SetUp runs and stay until the fixture is
// destroyed. The tests rely on them whenever they cast a reader to its rec:: type.
class Sources : public setup::EngineTest {
protected:
    // Fills the slots from index 0 and leaves later ones as they were. A shorter list after a
    // longer one would therefore keep old entries, unless the settings are set up afresh between
    // the two.
    void types(std::vector<const char*> clk, std::vector<const char*> orb) {
        for (size_t k = 0; k < clk.size(); k++) std::strcpy(d().clktype[k], clk[k]);
        for (size_t k = 0; k < orb.size(); k++) std::strcpy(d().orbtype[k], orb[k]);
    }
    // The cast is unchecked: it holds only while every reader in orbclk_readers came from the
    // recording makers.
    std::vector<std::string> reader_names() {
        std::vector<std::string> v;
        for (auto* r : c->orbclk_readers) v.push_back(static_cast<rec::Reader*>(r)->name);
        return v;
    }
    rec::Scope makers;
};

// One configuration and what it must produce. The orbit and clock lines are listed per configured
// entry, not per adapter, so two clocks of one source word expect two equal clock lines.
struct TypeCase {
    const char* name;
    std::vector<const char*> clk, orb;
    const char* readers;  // in creation order
    const char* words;    // adapters, ascending
    std::vector<std::string> orb_lines, clk_lines;
};

TEST_F(Sources, ReadersAndAdaptersFollowTheConfiguredTypes) {
    const TypeCase cases[] = {
        {"shared RTPRE", {"CLK_RTPRE"}, {"ORB_RTPRE"}, "SsrStreamReader,EphStreamReader", "ssr",
         {"orb readers: 3 : 3"}, {"clk readers: 3 : 3"}},
        {"precise files", {"CLK_POSTPRE"}, {"ORB_POSTPRE"}, "Sp3ClkReader,Sp3OrbReader", "sp3clk,sp3orb",
         {"orb readers: 0 : 2"}, {"clk readers: 2 : 0"}},
        {"shared RTBRD", {"CLK_RTBRD"}, {"ORB_RTBRD"}, "EphStreamReader", "brd", {"orb readers: 1 : 1"},
         {"clk readers: 1 : 1"}},
        {"two clocks one word", {"CLK_POSTBRD", "CLK_RTBRD"}, {"ORB_POSTBRD"}, "RnxEphBrdReader,EphStreamReader", "brd",
         {"orb readers: 1 : 1"}, {"clk readers: 1 : 1", "clk readers: 1 : 1"}},
        {"post SSR", {}, {"ORB_POSTSSR"}, "SsrReader,RnxEphBrdReader", "postssr", {"orb readers: 3 : 3"}, {}},
        {"refreshed orbit", {"CLK_POSTPRE"}, {"ORB_RTFTP"}, "Sp3ClkReader,RtFtpOrbReader", "sp3clk,sp3orb",
         {"orb readers: 0 : 2"}, {"clk readers: 2 : 0"}},
        {"nothing", {}, {}, "", "", {}, {}},
    };
    for (const auto& tc : cases) {
        // The framework has already run SetUp once, and it runs TearDown once more after the last
        // case. Both must therefore bear being called twice in a row. The fresh set-up is what
        // stops readers, adapters and type slots of one case from reaching the next.
        SetUp();
        types(tc.clk, tc.orb);
        std::string out;
        // console returns true when the call ended the run, so false here means the wiring ran to
        // its end.
        ASSERT_FALSE(console([&] { c->m_makeupOrbitClk(); }, out)) << tc.name << out;
        EXPECT_EQ(join(reader_names()), tc.readers) << tc.name;
        std::vector<std::string> words;
        for (auto& [w, a] : c->orbclk_adapters) words.push_back(w);
        EXPECT_EQ(join(words), tc.words) << tc.name;
        // Every reader feeds every adapter, adapters in ascending word order.
        for (auto* r : c->orbclk_readers) {
            // This has to be an ASSERT: the loop below indexes the reader's list by the count of
            // adapters and would run past a shorter list.
            ASSERT_EQ(r->m_orbclkAdapters.size(), c->orbclk_adapters.size()) << tc.name;
            size_t k = 0;
            for (auto& [w, a] : c->orbclk_adapters) EXPECT_EQ(r->m_orbclkAdapters[k++], a) << tc.name;
        }
        EXPECT_EQ(lines_with(out, "orb readers: "), tc.orb_lines) << tc.name;
        EXPECT_EQ(lines_with(out, "clk readers: "), tc.clk_lines) << tc.name;
        EXPECT_EQ(lines_with(out, "all readers all:").size(), c->orbclk_readers.size()) << tc.name;
        // An adapter is announced once however many entries use it: with CLK_POSTBRD and CLK_RTBRD
        // there are two clock lines but a single "brd:" line.
        for (auto& [w, a] : c->orbclk_adapters) EXPECT_EQ(lines_with(out, w + ":").size(), 1u) << tc.name << w;
        // These lists hold one pointer per configured entry, repeats included, unlike
        // orbclk_adapters, which holds one per source word.
        ASSERT_EQ(c->orb_adapters.size(), tc.orb.size());
        ASSERT_EQ(c->clk_adapters.size(), tc.clk.size());
        // Entries of one source word share the adapter.
        std::set<OrbitClkAdapter*> distinct(c->clk_adapters.begin(), c->clk_adapters.end());
        // Pooling both lists in a set leaves the distinct adapters. "two clocks one word" has two
        // clock entries and one orbit entry, which collapse to one adapter; "precise files" has
        // one of each and keeps two. An adapter in the map that no entry uses would make the
        // counts differ.
        distinct.insert(c->orb_adapters.begin(), c->orb_adapters.end());
        EXPECT_EQ(distinct.size(), c->orbclk_adapters.size()) << tc.name;
        TearDown();
    }
}

// The valid first clock entry shows that one unknown word among good ones is enough to end the
// run.
TEST_F(Sources, UnknownTypeIsReportedTwiceThenEndsTheRun) {
    types({"CLK_POSTPRE", "CLK_WHATEVER"}, {"ORB_POSTPRE"});
    std::string out;
    EXPECT_TRUE(console([&] { c->m_makeupOrbitClk(); }, out));
    size_t first = out.find("type = CLK_WHATEVER,unknown orbitclk type,using NULL");
    ASSERT_NE(first, std::string::npos) << out;
    // Starting one past the first match keeps the search from finding the same report again. The
    // two checks below start from the second report, so they also prove that the final message
    // comes after both.
    size_t second = out.find("type = CLK_WHATEVER,unknown orbitclk type,using NULL", first + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.find("m_getOrbitFromType", second), std::string::npos);
    EXPECT_NE(out.find("type = , orbit&clk is not supported", second), std::string::npos) << out;
}

TEST_F(Sources, PhaseDelayReadersByProductType) {
    // Each call hands its reader back through the pointer passed in, so these start as null and
    // the comparisons below show which calls got the same object.
    UpdReader *ewl = nullptr, *wl = nullptr, *nl = nullptr, *osb = nullptr, *s1 = nullptr, *s2 = nullptr;
    c->m_makeupUpdAdapter("ewl", "bias", ewl, *c->upd_adapter);
    // The type word differs from plain "bias", yet the call must return the reader that the "ewl"
    // call got.
    c->m_makeupUpdAdapter("wl", "daily_bias", wl, *c->upd_adapter);
    c->m_makeupUpdAdapter("nl", "comb", nl, *c->upd_adapter);
    c->m_makeupUpdAdapter("", "bias", osb, *c->upd_adapter);
    c->m_makeupUpdAdapter("wl", "snx", s1, *c->upd_adapter);
    c->m_makeupUpdAdapter("ewl", "snx", s2, *c->upd_adapter);
    // "bias" types share one reader, "comb" another; "snx" makes a new one
    // named after its kind every time.
    EXPECT_EQ(ewl, wl);
    EXPECT_EQ(ewl, osb);
    EXPECT_EQ(ewl->m_name, "BIAS");
    EXPECT_EQ(static_cast<rec::Upd*>(ewl)->kind, "UpdBiasReader");
    EXPECT_EQ(nl->m_name, "COMB");
    EXPECT_EQ(static_cast<rec::Upd*>(nl)->kind, "UpdCombReader");
    EXPECT_NE(s1, s2);
    EXPECT_EQ(s1->m_name, "wl");
    EXPECT_EQ(s2->m_name, "ewl");
    EXPECT_EQ(static_cast<rec::Upd*>(s2)->kind, "UpdSnxwlReader");
    // The six calls return four different readers, but upd_readers holds two, as many as there are
    // shared ones.
    EXPECT_EQ(c->upd_readers.size(), 2u);
    for (UpdReader* r : {ewl, nl, s1, s2}) EXPECT_EQ(r->m_adapter, c->upd_adapter);

    UpdReader* bad = nullptr;
    std::string out;
    // The run ends before a reader is assigned, so the caller's pointer must still be null
    // afterwards.
    EXPECT_TRUE(console([&] { c->m_makeupUpdAdapter("wl", "fcb", bad, *c->upd_adapter); }, out));
    EXPECT_NE(out.find("fcbtype = fcb,unknown fcb type"), std::string::npos) << out;
    EXPECT_EQ(bad, nullptr);
}

// Brings the controller to the state just before its first epoch: two satellites, precise clock
// and orbit sources, and phase-delay, ifpb and attitude readers in place but none opened by the
// set-up itself.
class EpochSources : public Sources {
protected:
    void SetUp() override {
        Sources::SetUp();
        setup::sats(d(), {{"G01", "G01", "GPS-IIF"}, {"G02", "G02", "GPS-IIF"}});
        types({"CLK_POSTPRE"}, {"ORB_POSTPRE"});
        std::string out;
        console([&] { c->m_makeupOrbitClk(); }, out);
        // The reader pointers live in the settings and the controller, where the epoch code finds
        // them. The ewl, wl and unnamed kinds all end up with the one "BIAS" reader, which is why
        // the log later shows a single open for the three.
        c->m_makeupUpdAdapter("ewl", "bias", d().amb_ewl.reader, *c->upd_adapter);
        c->m_makeupUpdAdapter("wl", "bias", d().amb_wl.reader, *c->upd_adapter);
        c->m_makeupUpdAdapter("nl", "comb", d().amb_n1.reader, *c->upd_adapter);
        c->m_makeupUpdAdapter("", "bias", c->bias_reader, *c->upd_adapter);
        c->m_makeIfpbAdapter(c->ifpb_reader);
        c->att_reader = new rec::Att();
        // Drops whatever the wiring recorded, so that the log a test compares starts with its
        // first epoch.
        rec::log().clear();
    }
};

TEST_F(EpochSources, ReadersFollowTheDayAndSatellitesTakeTheFirstSources) {
    for (auto& s : d().satellites) {
        // A value that neither the sources nor a reset would give, so the zeros expected for G02
        // can only come from the fill.
        std::fill(std::begin(s.posvel), std::end(s.posvel), -1.0);
        s.clk = -1.0;
    }
    // Index 1 is the orbit reader, because the clock reader is created first for this pair of
    // types.
    static_cast<rec::Reader*>(c->orbclk_readers[1])->fail = true;  // the orbit file is not there yet
    EXPECT_EQ(static_cast<rec::Ifpb*>(c->ifpb_reader)->store, &c->ifpb_adapter);

    // The orbit reader fails at 0 s and 30 s and succeeds at 60 s. The log records attempts, so
    // its open appears at all three times, while readers that opened at 0 s do not appear again.
    // The last call moves to day 59946 with the flag true. The first call passes true as well but
    // logs no close, since nothing is open yet.
    c->m_initRequires(59945, 0.0, true);
    c->m_initRequires(59945, 30.0, false);
    static_cast<rec::Reader*>(c->orbclk_readers[1])->fail = false;
    c->m_initRequires(59945, 60.0, false);
    c->m_initRequires(59946, 0.0, true);
    const std::vector<std::string> golden = {
        // first epoch: everything opens; one "bias" reader serves three kinds
        "Sp3ClkReader:open 59945:0", "Sp3OrbReader:open 59945:0", "UpdBiasReader(BIAS):open 59945:0",
        "UpdCombReader(COMB):open 59945:0", "ifpb:open 59945:0", "ifpb:read 59945 0", "att:open 59945:0",
        // open readers stay open; the failed one is tried again
        "Sp3OrbReader:open 59945:30", "ifpb:read 59945 30",
        "Sp3OrbReader:open 59945:60", "ifpb:read 59945 60",
        // a new day closes what is open, then opens it with the day's text
        "Sp3ClkReader:close", "Sp3OrbReader:close", "UpdBiasReader(BIAS):close", "UpdCombReader(COMB):close",
        "ifpb:close", "att:close",
        "Sp3ClkReader:open 59946:0", "Sp3OrbReader:open 59946:0", "UpdBiasReader(BIAS):open 59946:0",
        "UpdCombReader(COMB):open 59946:0", "ifpb:open 59946:0", "ifpb:read 59946 0", "att:open 59946:0"};
    // Compares the whole sequence, so an extra open, a missing close or a changed order among the
    // readers fails as well.
    EXPECT_EQ(rec::log(), golden);

    const Satellite& g1 = d().satellites[0];
    for (int k = 0; k < 6; k++) EXPECT_DOUBLE_EQ(g1.posvel[k], 100.0 + k);  // orbit from "sp3orb"
    EXPECT_DOUBLE_EQ(g1.clk, 1e-4);  // clock from "sp3clk", the first clock source
    // No data for G02: zeros, not what the record held before.
    const Satellite& g2 = d().satellites[1];
    for (double v : g2.posvel) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(g2.clk, 0.0);
}

}  // namespace

namespace {

// An input that delivers one fixed GPS epoch.
class FixedInput : public Rnxobs {
public:
    using Rnxobs::Rnxobs;
    void v_openRnx(const std::string&) override { open = true; }
    bool v_isOpen() override { return open; }
    // Stamps the input with whatever time is asked for, so the epoch always matches the request.
    // All rows are cleared first, which leaves only satellite 0 with data. In a row, slots 0 to 3
    // hold phases in cycles and slots 4 to 7 codes in metres; zero means no observation.
    void v_readEpoch(int& mjd, double& sod) override {
        m_mjd = mjd;
        m_sod = sod;
        for (auto& row : m_obs)
            for (double& v : row) v = 0;
        const double g01[8] = {1.0e8, 0.8e8, 0, 0, 2.2e7, 2.2e7 + 3, 0, 0};
        std::memcpy(m_obs[0], g01, sizeof g01);
    }
    bool open = false;
};

// Ignores the input kind, so whatever format is configured the controller gets the fixed epoch.
Rnxobs* fixed_input(InputKind, const std::string& name) { return new FixedInput(name); }

// What a filter sees when the epoch reaches it.
std::vector<std::string> g_views;
// Records the state at the moment of hand-over instead of filtering. The call passes only the
// inputs, so the satellites are read from the controller's singleton. The views are global because
// the controller, not the test, gets the filter.
class ViewFilter : public SrifFilter {
public:
    using SrifFilter::SrifFilter;
    void v_setobs(std::map<std::string, Rnxobs*>& in) override {
        const Deploy& d = Controller::s_getInstance()->deploy;
        char buf[256];
        std::snprintf(buf, sizeof buf, "x=%.1f clk=%.4g p1=%.6f c1=%.1f c2=%.1f", d.satellites[0].posvel[0],
                      d.satellites[0].clk, in.at("ABCD")->m_obs[0][0], in.at("ABCD")->m_obs[0][4],
                      in.at("ABCD")->m_obs[0][5]);
        g_views.push_back(buf);
    }
};

// Adds 1.0 to each code slot that holds a value. Zeros are skipped, since a shifted zero would
// look like a real observation.
void add_cm(const char*, int, double, Rnxobs& in) {
    for (auto& row : in.m_obs)
        for (int k = 4; k < 8; k++)
            if (row[k] != 0) row[k] += 1.0;
}

TEST_F(EpochSources, FiltersSeeFilledSatellitesAndCorrectedEpochs) {
    // Starts from the recording makers and replaces only the filter and the code correction. The
    // orbit, clock and phase-delay readers were already made during SetUp and stay the recording
    // ones.
    SourceMakers m = rec::makers();
    m.filter = [](FilterKind, const std::vector<Station>& st, double intv) -> SrifFilter* {
        return new ViewFilter(st, intv);
    };
    m.code_bias = &add_cm;
    rec::Scope scope(m);
    g_views.clear();
    InputFactory prev = set_input_factory(&fixed_input);
    Deploy& dd = d();
    setup::freqs(dd, 0, {"L1", "L2"}, {"L1", "L2"});
    dd.stations = {Station("ABCD")};
    dd.mode = 0;
    dd.sw_post = true;
    dd.start_mjd = dd.end_mjd = 59945;
    dd.start_sod = 0;
    // From 0 to 30 s in steps of 30 s the filter is called once, as the count of views below
    // requires: the end second adds no epoch.
    dd.end_sod = 30;
    dd.step = 30;
    std::strcpy(dd.dcbtype, "codebias_model");
    dd.osb_switch = true;
    Upd_bias b;
    b.mjd = 59945;
    b.sod = 0;
    // The bias is in metres: 299792458 / 1575.42e6 is one L1 wavelength, so the phase of satellite
    // 0 must move by exactly one cycle.
    b.sigval[0][0] = 0.19029367279836487;  // one L1 cycle
    // Goes straight into the adapter, so no phase-delay file is needed.
    c->upd_adapter->v_inputBias(b);
    testsupport::TempCwd cwd;  // the filter's log goes into the working folder
    std::string out;
    ASSERT_FALSE(console(
        [&] {
            c->m_startUnDifferencePro();
            c->m_init_input();
            c->m_process();
        },
        out))
        << out;
    set_input_factory(prev);
    ASSERT_EQ(g_views.size(), 1u) << out;
    // The phase is 1.0e8 plus one cycle. The codes are 2.2e7 + 1 and 2.2e7 + 3 + 1: they take the
    // code correction alone, as the phase bias would add another 0.2 to the printed value. The
    // position and clock show that the satellites were filled before the filter was called.
    EXPECT_EQ(g_views[0], "x=100.0 clk=0.0001 p1=100000001.000000 c1=22000001.0 c2=22000004.0");
}

}  // namespace
