// The ports the tests choose for a program that binds them later: test
// processes choosing at once are each given their own, and none of them is
// handed out by the kernel meanwhile to a server on port 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "test_services.h"

namespace {

TEST(FreeLoopbackPort, ProcessesChoosingAtOnceGetPortsOfTheirOwn) {
  constexpr int kProcs = 8, kEach = 100;
  int ports[2], hold[2];
  ASSERT_EQ(::pipe(ports), 0);
  ASSERT_EQ(::pipe(hold), 0);
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ports[0]);
      ::close(hold[1]);
      for (int i = 0; i < kEach; ++i) {
        const int port = testsupport::FreeLoopbackPort();
        if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(1);
      }
      ::close(ports[1]);
      // a test process keeps its ports while it lives
      char c;
      while (::read(hold[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  ::close(ports[1]);
  ::close(hold[0]);
  // the kernel hands out ports meanwhile, as to the servers of other tests
  std::set<int> kernel;
  std::vector<int> chosen;
  for (int port = 0; ::read(ports[0], &port, sizeof port) == sizeof port;) {
    chosen.push_back(port);
    for (int k = 0; k < 4; ++k) kernel.insert(testsupport::KernelLoopbackPort());
  }
  int taken = 0;
  // free for the program it is for: the claim holds no TCP port
  for (int port : chosen) taken += !testsupport::LoopbackPortBinds(port);
  ::close(hold[1]);
  for (pid_t pid : kids) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  ASSERT_EQ(chosen.size(), size_t(kProcs * kEach));
  std::set<int> distinct(chosen.begin(), chosen.end());
  EXPECT_EQ(distinct.size(), chosen.size()) << "two test processes were given one port";
  std::vector<int> both;
  std::set_intersection(distinct.begin(), distinct.end(), kernel.begin(), kernel.end(), std::back_inserter(both));
  EXPECT_TRUE(both.empty()) << both.size() << " chosen ports were handed out by the kernel too, the first " << both[0];
  EXPECT_EQ(taken, 0) << "chosen ports that could not be bound";
}

}  // namespace
