// The epoch loop with recording filters and inputs.
#include <gtest/gtest.h>

#include <cmath>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Config/Controller.h"
#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Log.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/SrifFilter.h"
#include "Observations/Rnxobs.h"
#include "test_services.h"

using namespace felmar;

namespace {

// Held by the recording code while it writes the three containers below, because the filters of
// one epoch may run on several threads. The tests read the containers once the loop has returned.
std::mutex g_lock;
std::vector<std::string> g_hooks;                  // "<id>:<hook>@<sod>"
std::map<int, std::set<std::thread::id>> g_threads;  // filter id -> threads that ran it
std::map<std::string, int> g_inputs;                // "<station>:open" etc.

// Takes g_lock itself. The mutex is not recursive, so a hook must call this before it locks g_lock
// for its own record, as v_onFilterInit does.
void note(const std::string& s) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_hooks.push_back(s);
}

// Stands in for the estimator: each hook leaves a line in g_hooks and does no computation. Only
// v_onFilterInit goes on to the base class, so a test sees the calls of the loop itself and not
// the results of a solution.
class RecordingFilter : public SrifFilter {
public:
    RecordingFilter(int id, double intv, const std::vector<Station>& st = {}) : SrifFilter(st, intv), id(id) {}
    // Builds "<id>:<hook>@<sod>" from the controller's current time. The cast cuts the fraction
    // off, so a hook run at 29.9995 is tagged @29; tests with fractional epochs must compare the
    // hook name alone.
    std::string tag(const char* hook) {
        return std::to_string(id) + ":" + hook + "@" + std::to_string(static_cast<int>(Controller::s_getInstance()->deploy.cur_sod));
    }
    void v_setobs(std::map<std::string, Rnxobs*>& m) override {
        note(tag("setobs"));
        // Keeps the size of the latest map only, so after a run it tells how many station inputs
        // the last epoch offered.
        inputs_seen = m.size();
    }
    void v_onFilterInit() override {
        SrifFilter::v_onFilterInit();
        note(tag("init"));
        // The lock is taken only after note() has returned and released it. The thread is recorded
        // here and in v_onTimeUpdate because an epoch calls one or the other: init at the first
        // epoch, the time update at later ones.
        std::lock_guard<std::mutex> lk(g_lock);
        g_threads[id].insert(std::this_thread::get_id());
    }
    void v_onTimeUpdate() override {
        note(tag("time"));
        std::lock_guard<std::mutex> lk(g_lock);
        g_threads[id].insert(std::this_thread::get_id());
    }
    void v_onPrepare() override { note(tag("prepare")); }
    void v_onObsUpdate() override { note(tag("obs")); }
    void v_onDataQC() override { note(tag("qc")); }
    void v_onAddAmbt() override { note(tag("addamb")); }
    void v_onAddObsMatrix() override { note(tag("matrix")); }
    void v_onFilterEstimate() override { note(tag("estimate")); }
    void v_onOutput() override { note(tag("output")); }
    void v_onFinish() override { note(tag("finish")); }
    void v_onDelAmbt() override { note(tag("delamb")); }
    void v_onEpochFinish() override { note(tag("epochfinish")); }
    void v_onTerminate() override { note(tag("terminate")); }
    void v_reset_slip(EventArgs) override { note(tag("slip")); }
    int id;
    size_t inputs_seen = 0;
};

// An input without a file: it counts the calls per station and keeps only an open flag, which
// v_isOpen reports back to the caller. The counters are keyed by station name, so two inputs of
// the same name add to the same count.
class RecordingInput : public Rnxobs {
public:
    using Rnxobs::Rnxobs;
    void v_openRnx(const std::string& text) override {
        std::lock_guard<std::mutex> lk(g_lock);
        g_inputs[m_staname + ":open"]++;
        // A second key holds the text passed in, so a test can check both how often a station was
        // opened and for which epoch, as in "ABCD:open 59945:0".
        g_inputs[m_staname + ":open " + text]++;
        m_open = true;
    }
    int v_closeRnx() override {
        std::lock_guard<std::mutex> lk(g_lock);
        g_inputs[m_staname + ":close"]++;
        m_open = false;
        return 0;
    }
    bool v_isOpen() override { return m_open; }
    // Counts the call and leaves both reference arguments as they were, so no observations come
    // out of a read.
    void v_readEpoch(int&, double&) override {
        std::lock_guard<std::mutex> lk(g_lock);
        g_inputs[m_staname + ":read"]++;
    }
    bool m_open = false;
};

// Has the signature set_input_factory expects. It counts the requests by the numeric value of the
// kind ("kind0", "kind1"), which is how the tests see the kind chosen. The input is constructed
// with g_lock held, so its constructor must not take that lock.
Rnxobs* make_input(InputKind kind, const std::string& name) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_inputs[std::string("kind") + std::to_string(static_cast<int>(kind))]++;
    return new RecordingInput(name);
}

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops the controller a former test may have left, so that s_getInstance below starts
        // with fresh settings, filters and inputs.
        Controller::s_destroyInstance();
        prev = set_input_factory(&make_input);
        g_hooks.clear();
        g_threads.clear();
        g_inputs.clear();
        c = Controller::s_getInstance();
        Deploy& d = c->deploy;
        d.sw_post = true;
        // Start and end share a day. With seconds 0 to 60 and a step of 30 the loop has two
        // epochs, 0 and 30, since the end itself is not processed.
        d.start_mjd = d.end_mjd = 59945;
        d.start_sod = 0;
        d.end_sod = 60;
        d.step = 30;
    }
    // Puts back the factory that SetUp replaced; otherwise later tests in the same program would
    // go on getting recording inputs.
    void TearDown() override {
        Controller::s_destroyInstance();
        set_input_factory(prev);
    }
    // Runs the two stages in their needed order, inputs first and then the loop, and keeps what
    // they print in out for the tests to search.
    void run() {
        testing::internal::CaptureStdout();
        c->m_init_input();
        c->m_process();
        out = testing::internal::GetCapturedStdout();
    }
    // Selects one filter's hooks in the order they were noted and strips the id: "1:prepare@30"
    // becomes "prepare@30". The colon belongs to the prefix, so id 1 does not match a filter 12.
    std::vector<std::string> hooks_of(int id) {
        std::vector<std::string> v;
        for (auto& h : g_hooks)
            if (h.rfind(std::to_string(id) + ":", 0) == 0) v.push_back(h.substr(h.find(':') + 1));
        return v;
    }
    Controller* c = nullptr;
    InputFactory prev = nullptr;
    std::string out;
};

// The first epoch has init where later ones have the time update, so each epoch makes twelve
// calls. Terminate comes once, after the last epoch, when the clock already stands at the end time
// of 60.
TEST_F(LoopTest, HookOrderPerEpoch) {
    c->deploy.stations.emplace_back("ABCD");
    c->filters.push_back(new RecordingFilter(1, 30.0));
    run();
    std::vector<std::string> want = {
        "setobs@0", "init@0",   "prepare@0", "obs@0",      "qc@0",     "addamb@0",   "matrix@0", "estimate@0",
        "output@0", "finish@0", "delamb@0",  "epochfinish@0", "setobs@30", "time@30", "prepare@30", "obs@30",
        "qc@30",    "addamb@30", "matrix@30", "estimate@30", "output@30", "finish@30", "delamb@30", "epochfinish@30",
        "terminate@60",
    };
    EXPECT_EQ(hooks_of(1), want);
    EXPECT_NE(out.find("[m_process,"), std::string::npos);
    EXPECT_NE(out.find("reading observation [59945     0.0] QC time consume"), std::string::npos) << out;
    EXPECT_NE(out.find("]:GNSS PROCESS DONE!\n"), std::string::npos);
    EXPECT_EQ(static_cast<RecordingFilter*>(c->filters[0])->inputs_seen, 1u);
    EXPECT_EQ(g_inputs["kind0"], 1);  // post-processing: the file input
    EXPECT_EQ(g_inputs["ABCD:open 59945:0"], 1);
}

// The loop steps at 1 s while the filters have intervals of 30 s and 1 s. Reading and setobs
// follow the step; the other hooks of an epoch follow the filter's own interval.
TEST_F(LoopTest, SamplingGateReadsEveryStepRunsFiltersOnTheirInterval) {
    Deploy& d = c->deploy;
    d.step = 1;
    d.start_sod = 10;
    d.end_sod = 71;
    d.stations.emplace_back("ABCD");
    c->filters.push_back(new RecordingFilter(1, 30.0));
    c->filters.push_back(new RecordingFilter(2, 1.0));
    run();
    int setobs = 0;
    std::vector<std::string> ran, finished;
    for (auto& h : hooks_of(1)) {
        if (h.rfind("setobs", 0) == 0) setobs++;
        if (h.rfind("prepare", 0) == 0) ran.push_back(h);
        if (h.rfind("epochfinish", 0) == 0) finished.push_back(h);
    }
    // Epochs 10 to 70 at 1 s, with the end at 71 excluded, make 61. Filter 1 is given the
    // observations at each of them, although it runs at three only.
    EXPECT_EQ(setobs, 61);
    // post-processing counts from the start epoch's seconds of day
    EXPECT_EQ(ran, (std::vector<std::string>{"prepare@10", "prepare@40", "prepare@70"}));
    EXPECT_EQ(finished, (std::vector<std::string>{"epochfinish@10", "epochfinish@40", "epochfinish@70"}));
    int every = 0;
    for (auto& h : hooks_of(2)) every += h.rfind("prepare", 0) == 0;
    EXPECT_EQ(every, 61);
    // One read per epoch and station, not one per filter: both filters share the input.
    EXPECT_EQ(g_inputs["ABCD:read"], 61);
}

TEST_F(LoopTest, RealTimeGateUsesSecondsOfDayWithOneMillisecondTolerance) {
    Deploy& d = c->deploy;
    d.sw_post = false;
    d.start_sod = 7;
    c->filters.push_back(new RecordingFilter(1, 30.0));
    // The start at 7 s separates the two rules: 37.0 lies 30 s after the start, yet must not run,
    // as real time counts from the start of the day. 29.9995 and 60.0009 are 0.5 ms and 0.9 ms off
    // a multiple of 30 and run; 30.01 is 10 ms off and does not.
    struct Case {
        double sod;
        bool runs;
    } cases[] = {{30.0, true}, {30.0000001, true}, {29.9995, true}, {60.0009, true}, {30.01, false},
                 {37.0, false}, {0.0, true}};
    for (auto cs : cases) {
        g_hooks.clear();
        d.cur_sod = cs.sod;
        // Calls the epoch routine directly with cur_sod set by hand, so neither inputs nor the
        // clock of m_process take part.
        c->m_routine(c->filters);
        bool ran = false;
        for (auto& h : hooks_of(1)) ran = ran || h.find("prepare") == 0;
        EXPECT_EQ(ran, cs.runs) << cs.sod;
    }
}

TEST_F(LoopTest, FiltersSplitIntoContiguousGroupsOverThePool) {
    Deploy& d = c->deploy;
    d.sw_pthread = true;
    d.threads = 2;
    d.stations.emplace_back("ABCD");
    for (int i = 1; i <= 5; i++) c->filters.push_back(new RecordingFilter(i, 30.0));
    run();
    auto main_id = std::this_thread::get_id();
    ASSERT_EQ(g_threads.size(), 5u);
    // group 0 {1, 2} on the main thread, {3, 4} together on one worker, {5} on a worker
    EXPECT_EQ(g_threads[1], std::set<std::thread::id>{main_id});
    EXPECT_EQ(g_threads[2], std::set<std::thread::id>{main_id});
    EXPECT_EQ(g_threads[3].count(main_id), 0u);
    EXPECT_EQ(g_threads[5].count(main_id), 0u);
    // within an epoch, 3 and 4 ran on the same thread: each group is one task
    std::vector<std::string> order;
    // The first epoch's init hooks give the order in which the filters ran. One character is
    // enough for the id, as the ids go from 1 to 5.
    for (auto& h : g_hooks)
        if (h.find(":init@0") != std::string::npos) order.push_back(h.substr(0, 1));
    auto pos = [&](const char* id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    // Order is checked only inside a group. Groups run at the same time, so the order between 1
    // and 3, for example, may differ from run to run.
    EXPECT_LT(pos("1"), pos("2"));
    EXPECT_LT(pos("3"), pos("4"));
    // every hook of an epoch is done before the epoch finishes
    for (int i = 1; i <= 5; i++) EXPECT_EQ(hooks_of(i).size(), 2u * 12u + 1u) << i;
}

// Four threads for two filters: each filter gets a group of its own, the first on the main thread.
// That thread counts as one of the four, hence the three created.
TEST_F(LoopTest, MoreGroupsThanFilters) {
    Deploy& d = c->deploy;
    d.sw_pthread = true;
    d.threads = 4;
    d.stations.emplace_back("ABCD");
    c->filters.push_back(new RecordingFilter(1, 30.0));
    c->filters.push_back(new RecordingFilter(2, 30.0));
    run();
    EXPECT_EQ(g_threads[1].count(std::this_thread::get_id()), 1u);
    EXPECT_EQ(g_threads[2].count(std::this_thread::get_id()), 0u);
    EXPECT_NE(out.find("create 3 thread"), std::string::npos);
}

TEST_F(LoopTest, OneDayAtThirtySecondsClosesTheInputsOnce) {
    Deploy& d = c->deploy;
    // The end is second 0 of the next day and is excluded, so the day has 86400 / 30 = 2880
    // epochs, the last at 86370. No filter is added: the loop reads and closes its inputs without
    // one.
    d.end_mjd = 59946;
    d.end_sod = 0;
    d.stations.emplace_back("ABCD");
    d.stations.emplace_back("EFGH");
    run();
    size_t lines = 0;
    for (size_t p = out.find("reading observation ["); p != std::string::npos; p = out.find("reading observation [", p + 1))
        lines++;
    EXPECT_EQ(lines, 2880u);
    EXPECT_EQ(g_inputs["ABCD:read"], 2880);
    EXPECT_EQ(g_inputs["ABCD:open"], 1);
    EXPECT_EQ(g_inputs["ABCD:close"], 1);
    EXPECT_EQ(g_inputs["EFGH:close"], 1);
    EXPECT_NE(out.find("reading observation [59945 86370.0]"), std::string::npos);
    EXPECT_EQ(out.find("reading observation [59946"), std::string::npos);
}

// The event name is the station name followed by _SLIP. Filter 1 is built with that station and
// gets the event; filter 2 has no stations and must not.
TEST_F(LoopTest, SlipEventsReachTheFiltersOfTheStation) {
    std::vector<Station> st = {Station("ABCD")};
    c->filters.push_back(new RecordingFilter(1, 30.0, st));
    c->filters.push_back(new RecordingFilter(2, 30.0));
    CallBackCenter::m_evoke("ABCD_SLIP", {{"G01", "L1"}});
    EXPECT_EQ(hooks_of(1).size(), 1u);
    EXPECT_EQ(hooks_of(2).size(), 0u);
    Controller::s_destroyInstance();  // filters go with it, and their registrations
    EXPECT_EQ(CallBackCenter::m_task.count("ABCD_SLIP"), 0u);
    // The old pointer refers to the destroyed controller, so the fixture's member is set to a new
    // one.
    c = Controller::s_getInstance();
}

TEST_F(LoopTest, InputKindsInRealTime) {
    Deploy& d = c->deploy;
    d.sw_post = false;
    d.stations.emplace_back("ABCD");
    d.stations.emplace_back("ABCD");  // the later one replaces the map entry
    c->m_init_input();
    d.obs_sync = true;
    d.stations.emplace_back("EFGH");
    c->m_init_input();
    // The first call makes two inputs of kind 2, obs_sync being off. The second goes over all
    // three stations again and makes three of kind 1. Of these five, two remain in the map, one
    // for each name.
    EXPECT_EQ(g_inputs["kind2"], 2);
    EXPECT_EQ(g_inputs["kind1"], 3);
    EXPECT_EQ(c->inputs.size(), 2u);
    EXPECT_EQ(c->m_getRunningTimeSpan(c->start_time).rfind("Running Time", 0), 0u);
}

}  // namespace

// A station whose final position is not finite has no result, though every
// result line read and its epochs and formal error are within their bounds:
// the run ends with status 1 naming it (the same station at a finite
// position ends well). Nothing else of the run holds this gate.
TEST_F(LoopTest, AFinalPositionThatIsNotFiniteEndsTheRunWithStatusOne) {
    for (const double x : {std::nan(""), 3582104.76}) {
        SCOPED_TRACE(x);
        Controller::s_destroyInstance();
        c = Controller::s_getInstance();
        c->deploy.sw_post = true;
        c->filters.push_back(new RecordingFilter(1, 30.0));
        c->m_obsEpochs = 120;
        c->m_solved = 120;
        Controller::StationEpochs& e = c->m_stationEpochs["ABCD"];
        e.read = e.served = e.estimated = 120;
        e.position = true;
        e.sigma = 0.005;
        e.xyz[0] = x;
        e.xyz[1] = 532590.18;
        e.xyz[2] = 5232755.14;
        // Turns the fatal exit into a FatalExit exception for as long as the guard lives; without
        // it the failing case would end the test program. If nothing is thrown, status keeps its
        // 0.
        ScopedFatalThrow guard;
        testing::internal::CaptureStderr();
        int status = 0;
        try {
            c->m_checkRunResult();
        } catch (const FatalExit& f) {
            status = f.status;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (std::isfinite(x)) {
            EXPECT_EQ(status, 0) << err;
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(status, 1) << err;
        // The message prints six significant digits, so 532590.18 appears as 532590 and 5232755.14
        // as 5.23276e+06.
        EXPECT_NE(err.find("felmar: station ABCD: its final position is not finite (nan 532590 5.23276e+06): no result"),
                  std::string::npos)
            << err;
    }
}

// The end of a run whose result lines held a non-finite number: each such
// line was left out of its file, so the file looks whole; the run ends with
// status 1 naming the first, whatever else it did. The same run without it
// ends well, and a new run does not inherit the count of the one before.
TEST_F(LoopTest, AResultLineWithANonFiniteNumberEndsTheRunWithStatusOne) {
    testsupport::TempDir dir;
    c->filters.push_back(new RecordingFilter(1, 30.0));
    c->m_obsEpochs = 2;
    c->m_solved = 2;
    ScopedFatalThrow guard;
    // The same counts must pass before any result line is written, so the failure further down can
    // come only from the line with nan.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(c->m_checkRunResult());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const std::string pos = dir.str() + "/pos_2023001";
    Log& log = Logtrace::s_defaultlogger;
    log.m_openLog(pos.c_str());
    // The leading "@<path> " selects the open log file and is not part of the line: the message
    // expected below quotes the text without it. The nan of the next call is plain text in the
    // format, so the number is judged as written, not as a double.
    log.m_wtMsg("@%s 59945     0.0 1.0 2.0 3.0\n", pos.c_str());
    log.m_wtMsg("@%s 59945    30.0 1.0 nan 3.0\n", pos.c_str());
    log.m_closeLog(pos.c_str());
    testing::internal::CaptureStderr();
    int status = -1;
    try {
        c->m_checkRunResult();
    } catch (const FatalExit& e) {
        status = e.status;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("felmar: 1 result lines held a non-finite number and were left out; the first: " + pos +
                       ": 59945    30.0 1.0 nan 3.0\n"),
              std::string::npos)
        << err;

    // The logger is static and is not touched here, so the new run passes only if the count of the
    // bad line did not stay behind.
    Controller::s_destroyInstance();
    c = Controller::s_getInstance();
    c->deploy.sw_post = true;
    c->filters.push_back(new RecordingFilter(1, 30.0));
    c->m_obsEpochs = 2;
    c->m_solved = 2;
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(c->m_checkRunResult());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
