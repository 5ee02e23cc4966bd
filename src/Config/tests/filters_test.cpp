// The filters of each processing mode and the product set-up after them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_setup.h"
#include "recording_makers.h"

using namespace felmar;

namespace {

// Starts the engine's undifferenced or differenced processing on a small configuration and checks
// which filters and product readers result. SetUp supplies three stations and a 30 s interval. A
// test then sets the mode and options through d(), calls the start method inside console, and
// looks at c->filters, the readers and the captured text. Tests that loop over cases call SetUp
// and TearDown themselves, so that one case's settings do not reach the next.
class Filters : public setup::EngineTest {
protected:
    void SetUp() override {
        // Must run before the stations are appended: the filter lists expected below hold only if
        // the table is empty at this point, also when a test calls SetUp again.
        EngineTest::SetUp();
        for (const char* n : {"ABCD", "EFGH", "IJKL"}) {
            Station s(n);
            std::strcpy(s.posmode, "F");
            d().stations.push_back(s);
        }
        d().interval = 30.0;
    }
    // Keeps the order of c->filters, which the tests compare. The static_cast is unchecked, so it
    // is valid only while the engine's filters are rec::Filter objects.
    std::vector<rec::Filter*> built() {
        std::vector<rec::Filter*> v;
        for (auto* f : c->filters) v.push_back(static_cast<rec::Filter*>(f));
        return v;
    }
    // Joins the names in the filter's own order, e.g. "ABCD,EFGH", so a swapped pair of stations
    // gives a different string.
    static std::string names(const rec::Filter* f) {
        std::string s;
        for (const auto& st : f->m_stations) s += (s.empty() ? "" : ",") + st.name;
        return s;
    }
    rec::Scope makers;
};

// Mode 0 gives one filter per station, and sw_iar picks its kind; modes 8 and 11 give a single
// filter over all three stations.
TEST_F(Filters, UndifferencedModes) {
    struct Case {
        int mode;
        bool iar;
        const char* obscomb;
        std::vector<std::string> filters;  // kind:stations
    } cases[] = {
        {0, false, "IF", {"SrifFilter:ABCD", "SrifFilter:EFGH", "SrifFilter:IJKL"}},
        {0, true, "IF", {"SrifFilter_iar:ABCD", "SrifFilter_iar:EFGH", "SrifFilter_iar:IJKL"}},
        {8, false, "IF", {"Upd_network_if:ABCD,EFGH,IJKL"}},
        {8, true, "UC_RAW_DUAL", {"Upd_network_raw:ABCD,EFGH,IJKL"}},
        {11, false, "IF", {"Ifpb_gfif:ABCD,EFGH,IJKL"}},
    };
    for (const auto& cs : cases) {
        // The framework has already called SetUp once and calls TearDown once more after the body,
        // so both must bear being repeated.
        SetUp();
        d().mode = cs.mode;
        d().sw_iar = cs.iar;
        std::strcpy(d().obscomb, cs.obscomb);
        std::string out;
        ASSERT_FALSE(console([&] { c->m_startUnDifferencePro(); }, out)) << out;
        std::vector<std::string> got;
        for (auto* f : built()) {
            got.push_back(f->kind + ":" + names(f));
            EXPECT_EQ(f->m_interval, 30.0);
        }
        // Vector equality also fails on an extra, missing or reordered filter.
        EXPECT_EQ(got, cs.filters) << "mode " << cs.mode;
        TearDown();
    }
}

TEST_F(Filters, UndifferencedModesWithoutAnEstimatorEndTheRun) {
    for (int mode : {1, 9}) {
        SetUp();
        d().mode = mode;
        std::string out;
        EXPECT_TRUE(console([&] { c->m_startUnDifferencePro(); }, out));
        EXPECT_NE(out.find("process type = " + std::to_string(mode) + ",unknown mode for GNSS Processor!"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(c->filters.empty());
        TearDown();
    }
}

// Malformed entries are reported and skipped without ending the run, so four entries leave two
// filters.
TEST_F(Filters, OneRtkFilterPerWellFormedBaseline) {
    d().mode = 2;
    d().sw_iar = true;
    // A second EFGH: the last of the table counts.
    Station dup("EFGH");
    // The 42.0 marks this entry, so the checks below can tell which EFGH the filter took.
    dup.xyz[0] = 42.0;
    std::strcpy(dup.posmode, "S");
    d().stations.push_back(dup);
    // The second entry has a three-letter station and the third a two-letter mode; the other two
    // are well formed.
    d().baselines = {"ABCD-EFGH_K", "ABCD-EFG_K", "ABCD-EFGH_KX", "IJKL-ABCD_S"};
    std::string out;
    ASSERT_FALSE(console([&] { c->m_startDifferencePro(); }, out)) << out;
    auto f = built();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0]->kind, "Srifrtk_iar");
    EXPECT_EQ(names(f[0]), "ABCD,EFGH");
    // K comes from the entry's suffix and replaces the configured F; the second station gets R
    // whatever its own mode, here S.
    EXPECT_EQ(f[0]->m_stations[0].posmode[0], 'K');
    EXPECT_EQ(f[0]->m_stations[1].posmode[0], 'R');
    EXPECT_EQ(f[0]->m_stations[1].xyz[0], 42.0);
    EXPECT_EQ(names(f[1]), "IJKL,ABCD");
    EXPECT_EQ(f[1]->m_stations[0].posmode[0], 'S');
    // The configured stations keep their own modes.
    for (const auto& s : d().stations) EXPECT_STREQ(s.posmode, s.xyz[0] == 42.0 ? "S" : "F");
    EXPECT_NE(out.find("processing for baselines ABCD-EFGH_K\n"), std::string::npos);
    EXPECT_NE(out.find("wrong format of baseline,command = ABCD-EFG_K,"), std::string::npos) << out;
    EXPECT_NE(out.find("wrong format of baseline,command = ABCD-EFGH_KX,"), std::string::npos) << out;
}

TEST_F(Filters, WithoutIarPlainRtkFilters) {
    d().mode = 2;
    d().baselines = {"EFGH-IJKL_F"};
    std::string out;
    ASSERT_FALSE(console([&] { c->m_startDifferencePro(); }, out));
    ASSERT_EQ(built().size(), 1u);
    EXPECT_EQ(built()[0]->kind, "Srifrtk");
}

// A single missing station is named alone, whichever side it stands on; if both are missing, the
// message names the pair joined by a hyphen.
TEST_F(Filters, MissingBaselineStationsEndTheRun) {
    struct Case {
        const char* entry;
        bool empty_table;
        const char* missing;
    } cases[] = {
        {"ABCD-WXYZ_K", false, "station WXYZ is not found"},
        {"WXYZ-ABCD_K", false, "station WXYZ is not found"},
        {"WXYZ-QRST_K", false, "station WXYZ-QRST is not found"},
        {"ABCD-EFGH_K", true, "station ABCD-EFGH is not found"},
    };
    for (const auto& cs : cases) {
        SetUp();
        d().mode = 2;
        if (cs.empty_table) d().stations.clear();
        d().baselines = {cs.entry};
        std::string out;
        EXPECT_TRUE(console([&] { c->m_startDifferencePro(); }, out)) << cs.entry;
        EXPECT_NE(out.find(cs.missing), std::string::npos) << out;
        TearDown();
    }
}

// Although an orbit source is configured, no orbit/clock reader appears: this mode does not go
// through the product set-up that the other modes get.
TEST_F(Filters, NetworkRtkStartsItsManagerAndNothingElse) {
    d().mode = 3;
    d().nrtk_url = "127.0.0.1:6379/nrtk";
    std::strcpy(d().orbtype[0], "ORB_POSTPRE");
    std::string out;
    ASSERT_FALSE(console([&] { c->m_startDifferencePro(); }, out));
    EXPECT_EQ(rec::nrtk_url(), "127.0.0.1:6379/nrtk");
    EXPECT_TRUE(c->filters.empty());
    EXPECT_TRUE(c->orbclk_readers.empty());
}

// The second case keeps IFPB_COR but turns sw_post off, and no ifpb reader follows: the correction
// type alone is not enough.
TEST_F(Filters, ProductSetUpAfterTheFilters) {
    struct Case {
        const char* name;
        const char* ifpb_cor;
        bool post;
        const char* yawmodel;
        bool iar;
        bool osb;
        bool ifpb_reader, att_reader;
        std::vector<std::string> upd;  // kinds that got a reader
    } cases[] = {
        {"all on", "IFPB_COR", true, "RINEX", true, true, true, true, {"ewl", "wl", "nl"}},
        {"real time", "IFPB_COR", false, "MODEL", true, false, false, false, {"ewl", "wl", "nl"}},
        {"no iar", "IFPB_NONE", true, "MODEL", false, false, false, false, {}},
    };
    for (const auto& cs : cases) {
        SetUp();
        d().mode = 0;
        std::strcpy(d().ifpb_cor, cs.ifpb_cor);
        d().sw_post = cs.post;
        std::strcpy(d().yawmodel, cs.yawmodel);
        d().sw_iar = cs.iar;
        d().osb_switch = cs.osb;
        std::strcpy(d().clktype[0], "CLK_POSTPRE");
        std::strcpy(d().orbtype[0], "ORB_POSTPRE");
        for (Upd_ambconfig* r : {&d().amb_ewl, &d().amb_wl, &d().amb_n1}) {
            r->upd_switch = true;
            r->resolution = cs.iar;
            std::strcpy(r->upd_type, "comb");
        }
        // Without iar, wl has both switches off, while ewl and n1 keep upd_switch on with
        // resolution off. None of the three may get a reader, so upd_switch alone does not bring
        // one.
        d().amb_wl.upd_switch = cs.iar;
        std::string out;
        ASSERT_FALSE(console([&] { c->m_startUnDifferencePro(); }, out)) << out;
        EXPECT_EQ(c->ifpb_reader != nullptr, cs.ifpb_reader) << cs.name;
        EXPECT_EQ(c->att_reader != nullptr, cs.att_reader) << cs.name;
        EXPECT_EQ(c->bias_reader != nullptr, cs.osb) << cs.name;
        std::vector<std::string> upd;
        if (d().amb_ewl.reader) upd.push_back("ewl");
        if (d().amb_wl.reader) upd.push_back("wl");
        if (d().amb_n1.reader) upd.push_back("nl");
        EXPECT_EQ(upd, cs.upd) << cs.name;
        // Each filter holds its own copy of the source lists.
        ASSERT_EQ(c->filters.size(), 3u);
        for (auto* f : c->filters) {
            EXPECT_EQ(f->m_orbAdapters, c->orb_adapters);
            EXPECT_EQ(f->m_clkAdapters, c->clk_adapters);
        }
        EXPECT_NE(out.find("orb readers: 0 : 2"), std::string::npos);
        TearDown();
    }
}

}  // namespace
