/*
 * Tests the event registry and the thread pool. Listeners register callbacks under an event name
 * in a registry shared by the whole process, and raising the name runs them; destroying a listener
 * withdraws its callbacks, so the tests leave no subscribers behind. The pool tests learn where
 * workers were bound from the lines printed on stdout and stderr, and so capture both around the
 * pool's life. Processor affinity belongs to the running thread and is put back after the test
 * that narrows it.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/ThreadPool.h"

using namespace felmar;

namespace {

// The processors the process may run on, ascending.
std::vector<int> allowed_cpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process id 0 means the calling thread. On failure the list stays empty, so callers must
    // check for that before indexing or dividing by its size.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Passing this to Callable makes the object its own owner key in the registry. The log is borrowed
// and must outlive the listener.
struct Listener : Callable {
    explicit Listener(std::vector<std::string>* log, std::string tag) : Callable(this), log(log), tag(std::move(tag)) {}
    void hear(const std::string& ev) {
        m_register(ev, [this](EventArgs a) {
            log->push_back(tag + ":" + a["k"]);
            a["k"] = "changed";  // each callback has its own copy
        });
    }
    std::vector<std::string>* log;
    std::string tag;
};

TEST(Events, DeliveryOrderCopiesAndDuplicates) {
    std::vector<std::string> log;
    auto a = std::make_unique<Listener>(&log, "a");
    auto b = std::make_unique<Listener>(&log, "b");
    // Callbacks of one event run in order of the owner's address, which the allocator decides, so
    // the expected first listener has to be worked out here.
    Listener* lo = a.get() < b.get() ? a.get() : b.get();
    a->hear("EV");
    a->hear("EV");  // a second registration is ignored
    b->hear("EV");
    CallBackCenter::m_evoke("EV", {{"k", "v"}});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], lo->tag + ":v");  // lower owner key first
    // Skipping the two characters of the tag and colon leaves the value. It is still "v" although
    // the first callback overwrote its argument.
    EXPECT_EQ(log[1].substr(2), "v");
    EXPECT_EQ(CallBackCenter::m_task["EV"].size(), 2u);

    log.clear();
    CallBackCenter::m_evoke("NOBODY", {});
    // Raising an unknown event must not create an entry for it. The check uses count because
    // indexing a map would insert the name.
    EXPECT_EQ(CallBackCenter::m_task.count("NOBODY"), 0u);

    a->m_remove("OTHER", nullptr);  // never registered: nothing changes
    EXPECT_EQ(a->m_calls.size(), 1u);
    a.reset();
    CallBackCenter::m_evoke("EV", {{"k", "w"}});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "b:w");
    // When the last subscriber goes, the event name itself must leave the registry.
    b.reset();
    EXPECT_EQ(CallBackCenter::m_task.count("EV"), 0u);
}

TEST(Events, RemovalByNameAndNativeRemoval) {
    std::vector<std::string> log;
    Listener a(&log, "a");
    a.hear("X");
    a.hear("Y");
    // After this the listener has forgotten X but the registry has not, so the next raise still
    // reaches it and logs one entry.
    a.m_remove_native("X", nullptr);  // own record only
    EXPECT_EQ(a.m_calls.count("X"), 0u);
    CallBackCenter::m_evoke("X", {});
    EXPECT_EQ(log.size(), 1u);
    // The listener's own record of X is gone, so the registry entry is removed by giving the event
    // and its owner directly.
    CallBackCenter::m_remove("X", &a, nullptr);
    a.m_remove("Y", nullptr);
    CallBackCenter::m_evoke("X", {});
    CallBackCenter::m_evoke("Y", {});
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(CallBackCenter::m_task.count("X"), 0u);
    EXPECT_EQ(CallBackCenter::m_task.count("Y"), 0u);
}

// A filter-like subscriber of "<station>_SLIP".
struct SlipFilter : Callable {
    SlipFilter(std::vector<std::string>* log, std::string id) : Callable(this), log(log), id(std::move(id)) {
        // The explicit this-> is needed: plain log and id would name the constructor's parameters,
        // and id has already been moved from.
        m_register("ABCD_SLIP", [this](EventArgs) { this->log->push_back(this->id); });
    }
    std::vector<std::string>* log;
    std::string id;
};

// The network manager: rebuilds its filters inside the "NRTK_UPDATE" raise.
struct Manager : Callable {
    explicit Manager(std::vector<std::string>* log) : Callable(this), log(log) {
        filters.push_back(std::make_unique<SlipFilter>(log, "old1"));
        filters.push_back(std::make_unique<SlipFilter>(log, "old2"));
        // Clearing the list withdraws the old filters from "ABCD_SLIP", and the new ones register
        // there, all while "NRTK_UPDATE" is still being raised. The registry must therefore accept
        // changes from inside a callback.
        m_register("NRTK_UPDATE", [this](EventArgs) {
            filters.clear();
            for (int i = 0; i < 3; i++) filters.push_back(std::make_unique<SlipFilter>(this->log, "new" + std::to_string(i)));
        });
    }
    std::vector<std::string>* log;
    // The manager owns its filters, so destroying it also ends their subscriptions.
    std::vector<std::unique_ptr<SlipFilter>> filters;
};

TEST(Events, CallbackRebuildsSubscribersOfOtherEventsDuringTheRaise) {
    std::vector<std::string> log;
    {
        Manager m(&log);
        CallBackCenter::m_evoke("NRTK_UPDATE", {});
        CallBackCenter::m_evoke("ABCD_SLIP", {});
        // Delivery order depends on heap addresses, so the names are compared without regard to
        // order. Any "old" entry would mean that a destroyed filter was called.
        std::multiset<std::string> got(log.begin(), log.end());
        EXPECT_EQ(got, (std::multiset<std::string>{"new0", "new1", "new2"}));
        EXPECT_EQ(CallBackCenter::m_task["ABCD_SLIP"].size(), 3u);
    }
    EXPECT_EQ(CallBackCenter::m_task.count("ABCD_SLIP"), 0u);
    EXPECT_EQ(CallBackCenter::m_task.count("NRTK_UPDATE"), 0u);
}

TEST(Pool, SizesOutsideTheRangeThrowBeforePrinting) {
    // The accepted sizes run from 1 to 1000; 1001 is the first value above, and 1000 itself is
    // built below.
    for (int n : {0, -1, 1001}) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(ThreadPool p(n), std::exception) << n;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << n;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    { ThreadPool big(1000); }
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("create 999 thread\n"), std::string::npos);
}

TEST(Pool, CreationLinesBindingAndSync) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string out, err;
    {
        ThreadPool p(3);
        p.sync();  // nothing queued: returns at once
        std::atomic<int> ran{0};
        for (int i = 0; i < 50; i++)
            p.append([&ran] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ran++;
            });
        p.sync();
        // Reaching 50 shows that sync waits for running tasks too: an empty queue alone would let
        // it return while the last ones were still asleep.
        EXPECT_EQ(ran.load(), 50);
        // a second caller of sync from another thread also returns
        p.append([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        // Both threads wait on the same 20 ms task. If finishing it woke just one waiter, the
        // other would hang and so would the test.
        std::thread other([&p] { p.sync(); });
        p.sync();
        other.join();
    }
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    size_t c0 = out.find("create 0 thread\n"), c1 = out.find("create 1 thread\n"), c2 = out.find("create 2 thread\n");
    ASSERT_NE(c0, std::string::npos);
    EXPECT_LT(c0, c1);
    EXPECT_LT(c1, c2);
    std::regex bind("binding threads [0-9]+ into cpu ([0-9]+), total num: ([0-9]+)\n");
    // Group 1 of the pattern is the processor number, group 2 the configured total, which counts
    // processors the process may not use as well.
    std::set<int> cpus;
    long ncpu = sysconf(_SC_NPROCESSORS_CONF);
    for (std::sregex_iterator it(out.begin(), out.end(), bind), end; it != end; ++it) {
        cpus.insert(std::stoi((*it)[1]));
        EXPECT_EQ(std::stol((*it)[2]), ncpu);
    }
    size_t failed = 0;
    for (size_t p = err.find("sched_setaffinity: "); p != std::string::npos; p = err.find("sched_setaffinity: ", p + 1))
        failed++;
    EXPECT_EQ(cpus.size() + failed, 3u) << out << err;
    if (failed == 0) {
        // the first three processors the process may use, round their set
        const std::vector<int> allowed = allowed_cpus();
        ASSERT_FALSE(allowed.empty());
        std::set<int> want;
        // With processors 2, 3, 6 and 7 allowed, the three workers must be on 2, 3 and 6; the
        // modulo starts again at the front when the set is smaller.
        for (size_t k = 0; k < 3; k++) want.insert(allowed[k % allowed.size()]);
        EXPECT_EQ(cpus, want);
    }
}

// Under taskset or a cgroup cpuset the workers stay inside the process's
// processors, worker k on the k-th of them round the set: bound to processor
// k of the machine instead, several engines on one server pile onto its first
// processors.
TEST(Pool, WorkersBindWithinTheProcessorsTheProcessMayUse) {
    const std::vector<int> all = allowed_cpus();
    // The smaller set always leaves out at least one processor: from 0 to 7 it takes 5, 6 and 7,
    // from two processors just the last.
    if (all.size() < 2) GTEST_SKIP() << "one processor: no smaller set to confine the process to";
    // the last processors (not the first), at most three of them; the test
    // runs on the main thread, whose set is the process's
    std::vector<int> part(all.end() - static_cast<long>(std::min<size_t>(3, all.size() - 1)), all.end());
    // Restores the saved set when the test ends, also when an ASSERT returns early. Otherwise
    // later tests in this process would stay confined.
    struct Restore {
        cpu_set_t saved;
        Restore() { sched_getaffinity(0, sizeof(saved), &saved); }
        ~Restore() { sched_setaffinity(0, sizeof(saved), &saved); }
    } restore;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : part) CPU_SET(c, &set);
    // This has to come before the pool is built, since new threads inherit the set of the thread
    // that creates them.
    ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0) << std::strerror(errno);

    // one worker more than processors: the first of the set takes two
    const int n = static_cast<int>(part.size()) + 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    { ThreadPool p(n); }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("sched_setaffinity: "), std::string::npos) << err;
    std::regex bind("binding threads [0-9]+ into cpu ([0-9]+), total num: [0-9]+\n");
    // A multiset keeps the repeat: for processors 5, 6 and 7 the four workers must give 5, 5, 6
    // and 7.
    std::multiset<int> got, want(part.begin(), part.end());
    want.insert(part.front());
    for (std::sregex_iterator it(out.begin(), out.end(), bind), end; it != end; ++it) got.insert(std::stoi((*it)[1]));
    EXPECT_EQ(got, want) << out;
}

TEST(Pool, DestroyingDropsQueuedTasks) {
    // Both atomics are declared outside the pool's scope because the tasks hold references to
    // them.
    std::atomic<int> queued_ran{0};
    std::atomic<bool> first_started{false};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // One worker, kept busy for 100 ms, leaves the five later tasks in the queue. Waiting for
        // first_started makes sure that it is the sleeper which occupies the worker when the pool
        // is destroyed.
        ThreadPool p(1);
        p.append([&] {
            first_started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
        while (!first_started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 5; i++) p.append([&] { queued_ran++; });
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(queued_ran.load(), 0);
}

}  // namespace
