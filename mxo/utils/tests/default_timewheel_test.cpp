// The process-wide time wheel made once when several threads ask for it first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "utils/DefaultTimeWheel.h"

#include "wait_until_support.h"

using namespace std::chrono_literals;

namespace {
std::atomic<bool> gHold{false};
std::atomic<bool> gMaking{false};
}  // namespace

// the seam: the maker is held while the other first users arrive
void utils::DefaultTimeWheelMaking() {
  gMaking.store(true);
  gMaking.notify_all();
  // well past the 100 ms after which a waiting caller once gave up and threw
  if (gHold.load()) std::this_thread::sleep_for(600ms);
}

TEST(DefaultWheelFirstUse, LaterFirstUsersWaitForASlowMaker) {
  gHold.store(true);
  std::atomic<bool> makerDone{false};
  bool made = false;
  std::string makerFailure;
  std::thread maker([&] {
    try {
      made = utils::checkDefaultTimeWheel();
    } catch (const std::exception& e) {
      makerFailure = e.what();
    }
    makerDone.store(true);
  });
  ASSERT_TRUE(utiltest::WaitUntil([&] { return gMaking.load() || makerDone.load(); }));
  if (!gMaking.load()) {
    maker.join();
    GTEST_SKIP() << "the default wheel was made before this test (run it in a process of its own)";
  }
  constexpr int kUsers = 4;
  std::vector<utils::TimeWheel*> got(kUsers, nullptr);
  std::vector<std::string> failures(kUsers);
  std::vector<std::thread> users;
  for (int i = 0; i < kUsers; ++i)
    users.emplace_back([&, i] {
      try {
        got[i] = &utils::DefaultTimeWheel();
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  for (auto& t : users) t.join();
  maker.join();
  gHold.store(false);
  EXPECT_TRUE(made);
  EXPECT_EQ(makerFailure, "");
  utils::TimeWheel* wheel = &utils::DefaultTimeWheel();
  for (int i = 0; i < kUsers; ++i) {
    EXPECT_EQ(failures[i], "") << "user " << i << " gave up on the maker";
    EXPECT_EQ(got[i], wheel) << "user " << i;
  }
  EXPECT_FALSE(utils::checkDefaultTimeWheel());
}
