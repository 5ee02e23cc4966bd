// The real-time source words build the stream readers and the SSR source;
// opening starts their threads, and the controller's end stops and joins them.
#include <gtest/gtest.h>

#include <cstring>

#include "Config/Controller.h"
#include "Orbits/SsrOrbitClkAdapter.h"
#include "Orbits/StreamReaders.h"
#include "engine_setup.h"

using namespace felmar;

namespace {

// Installs no recording makers, so the controller builds the real stream readers.
class StreamSources : public setup::EngineTest {};

}  // namespace

TEST_F(StreamSources, RealTimeWordsBuildStreamReadersAndTheSsrSource) {
    // When clock and orbit are both RTPRE they share one ephemeris and one SSR reader. A broadcast
    // clock beside an RTPRE orbit needs an ephemeris reader of its own, hence two.
    struct Case {
        const char *clk, *orb;
        int ephReaders, ssrReaders;
        bool ssrSource;
    } cases[] = {
        {"CLK_RTPRE", "ORB_RTPRE", 1, 1, true},
        {"CLK_RTBRD", "ORB_RTPRE", 2, 1, true},
        {"CLK_RTBRD", "ORB_RTBRD", 1, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.clk) + " " + k.orb);
        d().sw_post = false;
        d().ephcmds.clear();
        d().ssrcmds.clear();
        std::strcpy(d().clktype[0], k.clk);
        std::strcpy(d().orbtype[0], k.orb);
        std::string out;
        ASSERT_FALSE(console([&] { c->m_makeupOrbitClk(); }, out)) << out;
        int eph = 0, ssr = 0;
        for (OrbitClkReader* r : c->orbclk_readers) {
            // Each comparison adds 0 or 1, so the loop counts readers by their real type.
            eph += dynamic_cast<EphStreamReader*>(r) != nullptr;
            ssr += dynamic_cast<SsrStreamReader*>(r) != nullptr;
            r->v_openRnxEph("");
            EXPECT_TRUE(r->v_isOpen());
        }
        EXPECT_EQ(eph, k.ephReaders);
        EXPECT_EQ(ssr, k.ssrReaders);
        auto it = c->orbclk_adapters.find("ssr");
        // An ASSERT, because the iterator is dereferenced below only on the word of the table.
        ASSERT_EQ(it != c->orbclk_adapters.end(), k.ssrSource);
        if (k.ssrSource) {
            auto* a = dynamic_cast<SsrOrbitClkAdapter*>(it->second);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->m_orbKind, 3);
            EXPECT_EQ(a->m_clkKind, 3);
        }
        // Here the framework's SetUp serves the first case, and its TearDown closes the set-up
        // made after the last one.
        TearDown();  // joins the running threads
        SetUp();
    }
}
