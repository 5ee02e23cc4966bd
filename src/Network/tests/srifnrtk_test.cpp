// The network-RTK manager in process: the region document, baseline
// matching, and the filters and inputs each document change leaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "Config/AntennaTables.h"
#include "Config/Settings.h"
#include "GnssAlgo/SrifFilter.h"
#include "Network/Srifnrtk.h"
#include "Observations/Rnxobs.h"

namespace {

using namespace felmar;

// Antenna names known to the test tables; any other type is unknown.
class FakeTables : public AntennaTables {
public:
    int getAnt(Antatx&, const char*, const int*, const char (*)[4][4], double, double, const char* type, const char*,
               double (*)[3], double (*)[4][3], const AntSatellites&) override {
        loaded.insert(type);
        // The comparison is exact, blanks included. The no-antenna entry has to be found as well,
        // because the manager falls back on it for a station whose own type is unknown.
        return std::string(type) == "KNOWN" || std::string(type) == "ANTNONE         NONE" ? 1 : 0;
    }
    // Hands the type back unchanged, cut to 63 characters and a terminator, so the buffer at out
    // must hold 64 bytes.
    int antnam(const char*, const char* type, char* out) override {
        std::snprintf(out, 64, "%s", type);
        return 1;
    }
    std::set<std::string> loaded;
};

// Builds a region document around three fixed stations. The baselines text goes into the JSON
// array as it is, so it must bring its own quotes and commas. BBBB's u and antenna can be varied
// to provoke a change; CCCC gives only three numbers in xyzenu and can be left out.
std::string doc(const std::string& baselines, const std::string& uB = "0", const std::string& antB = "KNOWN",
                const std::string& eph = "", const std::string& obs = "REDIS@RTCMEX=127.0.0.1:1/obs",
                bool withC = true) {
    std::string s = R"({"baselines": [)" + baselines + R"(], "stalist": [
      {"name": "AAAA", "anttype": "KNOWN", "receiver": "R1", "xyzenu": "-2148744.0 4426641.0 4044655.0 0 0 0", "cutoff": "10"},
      {"name": "BBBB", "anttype": ")" + antB + R"(", "receiver": "R2", "xyzenu": "-2158744.0 4421641.0 4044655.0 0 0 )" + uB + R"(", "cutoff": "15"})";
    if (withC)
        s += R"(,
      {"name": "CCCC", "anttype": "ODD", "receiver": "R3", "xyzenu": "-2168744.0 4416641.0 4044655.0", "cutoff": "7"})";
    s += R"(], "cors": {"i_ephcmd": ")" + eph + R"(", "i_obscmd": ")" + obs + R"(", "o_atmcmd": "", "o_debugcmd": ""}})";
    return s;
}

class Nrtk : public ::testing::Test {
protected:
    // The host gets pointers to the fixture's own containers, so a test sees directly what the
    // manager adds or removes. The antenna tables are exchanged before the manager exists, and the
    // previous ones are kept for TearDown.
    void SetUp() override {
        drop_settings();
        settings_rw().sw_post = false;
        prev = set_antenna_tables(&tables);
        NrtkHost h;
        h.filters = &filters;
        h.inputs = &inputs;
        h.orb_adapters = &orb;
        h.clk_adapters = &clk;
        h.makeup_orbclk = [this] {
            makeups++;
            orb.push_back(reinterpret_cast<OrbitClkAdapter*>(&makeups));  // a marker, never called
        };
        h.make_input = [](const std::string& n) { return new Rnxobs(n); };
        h.make_filter = [](const std::vector<Station>& pair, double intv) { return new SrifFilter(pair, intv); };
        m = std::make_unique<Srifnrtk>(h);
    }
    // The manager goes first, while the filters, inputs and lists it points to still exist. What
    // is left in the containers is deleted here. The earlier antenna tables are put back before
    // the member tables is destroyed, or a dangling pointer would stay behind for the next test.
    void TearDown() override {
        m.reset();
        for (SrifFilter* f : filters) delete f;
        for (auto& [n, in] : inputs) delete in;
        set_antenna_tables(prev);
        drop_settings();
    }
    // Two steps in this order: the text is handed over, then the event is evoked. The tests look
    // at the containers straight afterwards, so the document must have been taken up by the time
    // the event returns.
    void apply(const std::string& text) {
        m->s_inputJsonConf(text);
        CallBackCenter::m_evoke("NRTK_UPDATE", EventArgs());
    }
    std::map<std::string, SrifFilter*> byKey() const { return m->m_filters(); }

    FakeTables tables;
    AntennaTables* prev = nullptr;
    std::vector<SrifFilter*> filters;
    std::map<std::string, Rnxobs*> inputs;
    std::vector<OrbitClkAdapter*> orb, clk;
    int makeups = 0;
    std::unique_ptr<Srifnrtk> m;
};

// In the list of eight stations only AAAA may stay. ORIG is the Earth's centre, KMS1 lies about
// 6370 m from it because kilometres were written, TEXT holds a word, and FOUR has a fourth number
// without the other two. The last three have cutoffs that are no number, negative, or above 90
// degrees.
TEST(NrtkParse, DocumentsAndTheirUnusableForms) {
    const struct {
        std::string text;
        bool valid;
        size_t baselines, stations;
    } cases[] = {
        {doc(R"("AAAA-BBBB")"), true, 1, 3},
        {doc(""), true, 0, 3},
        {R"({"cors": {"i_ephcmd": "", "i_obscmd": "", "o_atmcmd": ""}})", true, 0, 0},  // no debug command: empty
        {R"({"cors": {"i_ephcmd": "", "i_obscmd": "", "o_debugcmd": ""}})", false, 0, 0},
        {R"({"i_ephcmd": "", "i_obscmd": "", "o_atmcmd": ""})", false, 0, 0},  // commands outside "cors"
        {R"({"baselines": ["AAAA-BBBB", 3], "cors": {"i_ephcmd": "", "i_obscmd": "", "o_atmcmd": ""}})", false, 0, 0},
        {R"({"baselines": "AAAA-BBBB", "cors": {"i_ephcmd": "", "i_obscmd": "", "o_atmcmd": ""}})", false, 0, 0},
        {R"({"stalist": [{"name": "AAAA"}], "cors": {"i_ephcmd": "", "i_obscmd": "", "o_atmcmd": ""}})", false, 0, 0},
        // a station that is no place or has no cutoff is left out, the rest stay
        {R"({"stalist": [
            {"name": "AAAA", "anttype": "A", "receiver": "R", "xyzenu": "-2148744.0 4426641.0 4044655.0", "cutoff": "10"},
            {"name": "ORIG", "anttype": "A", "receiver": "R", "xyzenu": "0 0 0 0 0 0", "cutoff": "10"},
            {"name": "KMS1", "anttype": "A", "receiver": "R", "xyzenu": "-2148.744 4426.641 4044.655", "cutoff": "10"},
            {"name": "TEXT", "anttype": "A", "receiver": "R", "xyzenu": "-2148744.0 4426641.0 abc", "cutoff": "10"},
            {"name": "FOUR", "anttype": "A", "receiver": "R", "xyzenu": "-2148744.0 4426641.0 4044655.0 1", "cutoff": "10"},
            {"name": "CUTX", "anttype": "A", "receiver": "R", "xyzenu": "-2148744.0 4426641.0 4044655.0", "cutoff": "x"},
            {"name": "CUTN", "anttype": "A", "receiver": "R", "xyzenu": "-2148744.0 4426641.0 4044655.0", "cutoff": "-30"},
            {"name": "CUT9", "anttype": "A", "receiver": "R", "xyzenu": "-2148744.0 4426641.0 4044655.0", "cutoff": "91"}],
           "cors": {"i_ephcmd": "", "i_obscmd": "", "o_atmcmd": ""}})",
         true, 0, 1},
        {"not json", false, 0, 0},
        // nested beyond the reader's depth limit, where it throws (found by fuzzing: it ended the run)
        {R"({"t": )" + std::string(5000, '['), false, 0, 0},
    };
    for (const auto& c : cases) {
        // Cut to 200 characters because one case is more than 5000 brackets long.
        SCOPED_TRACE(c.text.substr(0, 200));
        const t_corsConnInfo info = Srifnrtk::s_parseJson(c.text);
        EXPECT_EQ(info.valid, c.valid);
        // The counts are compared for usable documents only; the zeros beside the refused ones are
        // fillers.
        if (c.valid) {
            EXPECT_EQ(info.baselines.size(), c.baselines);
            EXPECT_EQ(info.stations.size(), c.stations);
        }
    }
    const t_corsConnInfo info = Srifnrtk::s_parseJson(doc("", "1.25"));
    EXPECT_DOUBLE_EQ(info.stations.at("BBBB").u, 1.25);
    EXPECT_DOUBLE_EQ(info.stations.at("CCCC").e, 0.0) << "numbers missing from xyzenu stay 0";
    // The parsed document keeps the cutoff in degrees. The stations inside a filter hold it in
    // radians, as the next fixture test checks.
    EXPECT_DOUBLE_EQ(info.stations.at("BBBB").cutoff, 15.0);
}

// The character between the names does not count (AAAA_BBBB), nor does text after the second name
// (AAAA-BBBBK), while a text too short for two names matches nothing.
TEST(NrtkParse, BaselinesMatchInEitherOrder) {
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {{"AAAA-BBBB", "BBBB-AAAA", true}, {"AAAA-BBBB", "AAAA_BBBB", true}, {"AAAA-BBBBK", "AAAA-BBBB", true},
                 {"AAAA-BBBB", "AAAA-CCCC", false}, {"AAAA-AAAA", "AAAA-AAAA", true}, {"AAA", "AAAA-BBBB", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(Srifnrtk::s_sameBaseline(c.a, c.b), c.same);
        // The same pair with the arguments exchanged: the relation has to be symmetric.
        EXPECT_EQ(Srifnrtk::s_sameBaseline(c.b, c.a), c.same);
    }
}

// Of five entries two baselines remain. BBBB belongs to both and still gets a single input, hence
// three inputs for two filters.
TEST_F(Nrtk, FirstDocumentBuildsOneFilterPerUsableBaselineAndOneInputPerStation) {
    // listed twice, a missing station, a text too short
    testing::internal::CaptureStdout();
    apply(doc(R"("AAAA-BBBB", "BBBB-CCCC", "AAAA-BBBB", "CCCC-DDDD", "AB")"));
    const std::string said = testing::internal::GetCapturedStdout();
    // The list and the map are both counted. A second filter built for the repeated AAAA-BBBB
    // would replace the first in the map, which would still show 2, while the list would show 3.
    ASSERT_EQ(filters.size(), 2u) << "one filter per baseline, none orphaned";
    EXPECT_EQ(byKey().size(), 2u);
    EXPECT_EQ(inputs.size(), 3u);
    EXPECT_EQ(settings().obscmds.at("CCCC"), "REDIS@RTCMEX=127.0.0.1:1/obs");
    EXPECT_EQ(inputs["BBBB"]->m_rcvType, "R2");
    const std::vector<Station>& st = byKey().at("AAAA-BBBB")->m_stations;
    ASSERT_EQ(st.size(), 2u);
    // The order in the baseline's text decides the roles: the first name becomes the kinematic
    // rover (K), the second the base (R).
    EXPECT_EQ(st[0].name, "AAAA");
    EXPECT_EQ(st[0].posmode[0], 'K');
    EXPECT_EQ(st[1].posmode[0], 'R');
    EXPECT_NEAR(st[1].cutoff, 15.0 * M_PI / 180.0, 1e-12);
    EXPECT_DOUBLE_EQ(st[1].ztd_sigma, 0.1);
    EXPECT_DOUBLE_EQ(st[1].ion_noise, 3.0);
    // CCCC's antenna is unknown to the tables: the no-antenna entry stands in
    EXPECT_EQ(byKey().at("BBBB-CCCC")->m_stations[1].anttype, "ANTNONE         NONE");
    // and says so (once in silence)
    EXPECT_NE(said.find("station = CCCC,ant = ODD,station antenna not read from the atx file: the station runs "
                        "without antenna calibration"),
              std::string::npos)
        << said;
    EXPECT_EQ(settings().antatx_table.count("KNOWN"), 1u);
    // no ephemeris command yet: no sources, filters without adapters
    EXPECT_EQ(makeups, 0);
    EXPECT_TRUE(byKey().at("AAAA-BBBB")->m_orbAdapters.empty());
}

TEST_F(Nrtk, ChangesTouchOnlyWhatDiffers) {
    apply(doc(R"("AAAA-BBBB", "BBBB-CCCC")"));
    // Keeps keys and addresses. Comparing this map with a later one therefore shows both that no
    // filter was replaced and that the keys kept their first spelling.
    const auto first = byKey();
    Rnxobs* inB = inputs["BBBB"];
    apply(doc(R"("AAAA-BBBB", "BBBB-CCCC")"));  // the same text
    EXPECT_EQ(byKey(), first);
    apply(doc(R"("BBBB-AAAA", "CCCC-BBBB")"));  // reversed pairs
    EXPECT_EQ(byKey(), first);
    // The current document does move on to the new spelling, although the filters stay under the
    // old keys.
    EXPECT_EQ(m->m_current().baselines.front(), "BBBB-AAAA");
    apply(doc(R"("BBBB-AAAA", "CCCC-BBBB")", "0", "OTHER"));  // antenna only: no rebuild
    EXPECT_EQ(byKey(), first);

    // BBBB's u moves: both its baselines are rebuilt, its input stays
    apply(doc(R"("BBBB-AAAA", "CCCC-BBBB")", "0.5", "OTHER"));
    ASSERT_EQ(byKey().size(), 2u);
    EXPECT_EQ(filters.size(), 2u);
    for (const auto& [k, f] : byKey()) {
        // The rebuilt filters are filed under the spelling of the present document, such as
        // BBBB-AAAA, which first does not contain. The key alone settles it then, without relying
        // on a new object having a new address.
        EXPECT_TRUE(first.count(k) == 0 || first.at(k) != f) << k;
        // Each filter of the map stands exactly once in the shared list; with the size of 2 above,
        // no replaced filter can be left there.
        EXPECT_EQ(std::count(filters.begin(), filters.end(), f), 1);
    }
    EXPECT_EQ(inputs["BBBB"], inB);
    // Station 0 is BBBB now, because the rebuild follows the reversed text.
    EXPECT_DOUBLE_EQ(byKey().at("BBBB-AAAA")->m_stations[0].ecc_enu[2], 0.5);

    // CCCC dropped with its baseline: filter and input go
    apply(doc(R"("BBBB-AAAA")", "0.5", "OTHER", "", "REDIS@RTCMEX=127.0.0.1:1/obs", false));
    EXPECT_EQ(byKey().size(), 1u);
    EXPECT_EQ(filters.size(), 1u);
    EXPECT_EQ(inputs.count("CCCC"), 0u);
    EXPECT_EQ(settings().obscmds.count("CCCC"), 0u);

    // an unusable document changes nothing and is not tried again
    apply("{broken");
    apply("{broken");
    // Two identical unusable texts count as one refusal.
    EXPECT_EQ(m->m_refused, 1);
    EXPECT_EQ(filters.size(), 1u);
}

// Adapters are given to a filter when it is built. AAAA-BBBB comes from the first document, before
// the command was known, and stays without; BBBB-CCCC is built after the sources were made and has
// the one marker.
TEST_F(Nrtk, EphemerisCommandMakesUpSourcesOnceForLaterFilters) {
    apply(doc(R"("AAAA-BBBB")"));
    EXPECT_EQ(makeups, 0);
    apply(doc(R"("AAAA-BBBB", "BBBB-CCCC")", "0", "KNOWN", "REDIS@RTCMEX=127.0.0.1:1/eph"));
    EXPECT_EQ(makeups, 1);
    EXPECT_EQ(settings().ephcmds, std::list<std::string>{"REDIS@RTCMEX=127.0.0.1:1/eph"});
    EXPECT_TRUE(byKey().at("AAAA-BBBB")->m_orbAdapters.empty()) << "built before the sources";
    EXPECT_EQ(byKey().at("BBBB-CCCC")->m_orbAdapters.size(), 1u);
    // the command becoming empty is no change
    apply(doc(R"("AAAA-BBBB", "BBBB-CCCC")", "0", "KNOWN", ""));
    EXPECT_EQ(makeups, 1);
}

TEST(NrtkDeath, ChangedObservationCommandEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test matches what the child writes to stderr, so stdout is turned onto it. The
    // flush comes first, or text buffered earlier would end up in the matched output. The expected
    // message shows the password of the new command only as asterisks.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            drop_settings();
            t_corsConnInfo cur = Srifnrtk::s_parseJson(doc(""));
            t_corsConnInfo next = Srifnrtk::s_parseJson(doc("", "0", "KNOWN", "", "REDIS@RTCMEX=a:pw@127.0.0.1:1/o2"));
            Srifnrtk m{NrtkHost()};
            m.s_updateInput(next, cur);
        },
        ::testing::ExitedWithCode(1),
        "s_updateInput,259\\]:obs-command changed REDIS@RTCMEX=127.0.0.1:1/obs - > REDIS@RTCMEX=a:\\*+@127.0.0.1:1/o2, "
        "program restart!");
}

}  // namespace
