/*
 * Runs the hmw driver loop with its outside work replaced by hooks, and checks which epochs it
 * visits and how it treats its inputs. Hooks and fake inputs append to one shared event list, in
 * call order, and the tests compare that list or count entries in it. The fake inputs carry no
 * observations, so no arc is ever written and each run is expected to end in a fatal exit, whose
 * message is checked as well.
 */
#include "Products/HMW_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "hmw_fixture.h"

using namespace felmar;
using namespace hmwfx;

namespace {

// Global because inputs still report their own deletion from the destructor, when the driver lets
// go of them. The Loop constructor empties it, so each run starts clean.
std::vector<std::string> g_events;

// An input without observations that records what the loop asks of it.
class RecordingInput : public Rnxobs {
public:
    explicit RecordingInput(const std::string& n) : Rnxobs(n) {}
    // The driver owns the inputs it is handed; this entry is how the tests see that it frees them.
    ~RecordingInput() override { g_events.push_back("delete " + m_staname); }
    bool v_isOpen() override { return m_isopen; }
    void v_openRnx(const std::string& arg) override {
        g_events.push_back("open " + m_staname + " " + arg);
        m_isopen = true;
    }
    void v_readEpoch(int& mjd, double& sod) override {
        g_events.push_back("read " + m_staname + " " + std::to_string(mjd) + ":" + toString<double>(sod));
        // Takes over the requested epoch as a real reader would, since the smoother copies its
        // time from the input.
        m_mjd = mjd;
        m_sod = sod;
    }
    int v_closeRnx() override {
        g_events.push_back("close " + m_staname);
        // The input must report itself closed, so that the first epoch of the next day can open it
        // again.
        m_isopen = false;
        return 0;
    }
    bool m_isopen = false;
};

// A search limited to position 0 counts only entries that begin with the text, so "read AAAA"
// matches whatever epoch follows it.
size_t count_prefix(const std::string& p) {
    size_t n = 0;
    for (const std::string& e : g_events) n += e.rfind(p, 0) == 0;
    return n;
}

struct Loop {
    testsupport::TempDir dir;
    std::vector<std::string> requires_;
    int corrections = 0;
    HmwRunHooks hooks;

    Loop(std::vector<std::string> names, int end_mjd, double start_sod, double end_sod) {
        // Resets all settings and gives a 30 s interval and the start day, so everything specific
        // to the test has to be set after this call.
        configure(1, 0, dir.str());
        Deploy& d = settings_rw();
        d.start_sod = start_sod;
        d.end_mjd = end_mjd;
        d.end_sod = end_sod;
        d.mw_configs = {{"wl", setup("arcs", "upd")}};
        for (const std::string& n : names) d.stations.push_back(station(n));
        g_events.clear();
        hooks.makeup_orbclk = [] { g_events.push_back("orbits"); };
        // This hook and the correction hook capture the Loop's address, so a Loop must stay where
        // it was built and not be copied.
        hooks.init_requires = [this](int mjd, double sod, bool newday) {
            requires_.push_back(std::to_string(mjd) + ":" + toString<double>(sod) + (newday ? " new" : ""));
        };
        hooks.corrdcb = [this](Rnxobs*) { corrections++; };
        hooks.make_input = [](const std::string& n) -> Rnxobs* {
            g_events.push_back("make " + n);
            return new RecordingInput(n);
        };
    }
    // Inputs without observations smooth nothing: the run says so.
    std::string run() {
        // Turns the fatal exit into an exception, without which the expected failure would end the
        // test program.
        ScopedFatalThrow fatal;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_THROW(s_hmw_process(hooks), FatalExit);
        std::string out = testing::internal::GetCapturedStdout();
        // Both streams are joined, so the checks do not depend on which one carries a message.
        return out + testing::internal::GetCapturedStderr();
    }
};

}  // namespace

// With 30 s steps, a span from 0 to 90 visits 0, 30 and 60 but not 90, and a 10 s span still gets
// its first epoch. Over midnight, 86370 + 30 becomes second 0 of the next day, again marked as
// new.
TEST(HmwDriver, EpochsOfTheSpan) {
    struct Case {
        const char* name;
        int end_day;  // days after the start day
        double start, end;
        std::vector<std::string> epochs;  // init_requires calls
    } cases[] = {
        {"end excluded", 0, 0.0, 90.0, {"59945:0 new", "59945:30", "59945:60"}},
        {"shorter than one interval", 0, 0.0, 10.0, {"59945:0 new"}},
        {"over midnight", 1, 86340.0, 60.0, {"59945:86340 new", "59945:86370", "59946:0 new", "59946:30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l({"AAAA"}, kMjd + c.end_day, c.start, c.end);
        const std::string out = l.run();
        EXPECT_EQ(l.requires_, c.epochs);
        EXPECT_EQ(count_prefix("read AAAA"), c.epochs.size());
        EXPECT_EQ(l.corrections, static_cast<int>(c.epochs.size()));
        EXPECT_EQ(g_events.front(), "orbits");
        // The seconds are matched with their padding, seven characters in either case.
        EXPECT_NE(out.find("[s_hmw_process,46]:[59945 " + std::string(c.start == 0.0 ? "    0.0" : "86340.0") +
                           "] Epoch reading..."),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("mode hmw wrote no smoothed arc in " + std::to_string(c.epochs.size()) + " epochs"),
                  std::string::npos)
            << out;
        EXPECT_EQ(g_events.back(), "delete AAAA");
    }
    // a day change closes the inputs after the last epoch of the day; they
    // reopen with the first epoch of the next
    Loop l({"AAAA"}, kMjd + 1, 86340.0, 60.0);
    l.run();
    // The whole list is compared, so an extra or misplaced call fails too. Orbits are prepared
    // once for both days, and the input is made once although it is opened twice.
    const std::vector<std::string> want = {"orbits",       "make AAAA",        "open AAAA 59945:86340",
                                           "read AAAA 59945:86340",               "read AAAA 59945:86370",
                                           "close AAAA",   "open AAAA 59946:0", "read AAAA 59946:0",
                                           "read AAAA 59946:30", "delete AAAA"};
    EXPECT_EQ(g_events, want);
}

TEST(HmwDriver, OneInputPerStationName) {
    // Two epochs, 0 and 30, with one station name given twice and out of alphabetical order.
    Loop l({"BBBB", "AAAA", "BBBB"}, kMjd, 0.0, 60.0);
    l.run();
    EXPECT_EQ(count_prefix("make BBBB"), 2u);    // the later one replaces the first
    EXPECT_EQ(count_prefix("delete BBBB"), 2u);  // and neither is left behind
    EXPECT_EQ(count_prefix("read BBBB"), 2u);    // two epochs, read once each
    EXPECT_EQ(count_prefix("read AAAA"), 2u);
    // inputs in station-name order
    EXPECT_LT(std::find(g_events.begin(), g_events.end(), "read AAAA 59945:0") - g_events.begin(),
              std::find(g_events.begin(), g_events.end(), "read BBBB 59945:0") - g_events.begin());
}

// Refusals before any epoch: no post-processing switch, no interval.
TEST(HmwDriver, RefusesRunsThatCannotEnd) {
    struct Case {
        bool post;
        double interval;
        const char* message;
    } cases[] = {{false, 30.0, "felmar: mode hmw smooths observation files and needs -post"},
                 {true, 0.0, "felmar: mode hmw needs a positive common interval, not 0"}};
    for (const Case& c : cases) {
        Loop l({"AAAA"}, kMjd, 0.0, 60.0);
        // Set after the Loop is built, because its constructor switches post-processing on and
        // sets the interval to 30.
        settings_rw().sw_post = c.post;
        settings_rw().interval = c.interval;
        const std::string out = l.run();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // The refusal must come before any work: no epoch is prepared and no input is created.
        EXPECT_TRUE(l.requires_.empty());
        EXPECT_EQ(count_prefix("make"), 0u);
    }
}
