// Listener caps as shares of the descriptor limit: held as set while they
// fit, cut in one proportion when they would take more, and back once a
// share goes.
#include <gtest/gtest.h>

#include <string>

#include "utils/FdBudget.h"

namespace {

TEST(FdBudget, CapsHoldWhileTheyFitAndAreCutTogetherBeyond) {
  const int64_t limit = utils::DescriptorLimit();
  if (limit <= 0) GTEST_SKIP() << "no descriptor limit";
  const int64_t budget = limit - utils::DescriptorReserve();
  ASSERT_GT(budget, 300);
  utils::FdShare http("http test", 100, 1), ws("websockets test", 40, 5);
  EXPECT_EQ(http.Cap(), 100);
  EXPECT_EQ(ws.Cap(), 40);
  {
    // a share that alone asks for twice the budget
    utils::FdShare big("tcp test", budget * 2, 1);
    const int64_t taken = http.Cap() + ws.Cap() * 5 + big.Cap();
    EXPECT_LE(taken, budget);
    EXPECT_GE(taken, budget - 1 - 5 - 1);  // each share rounded down
    EXPECT_LT(http.Cap(), 100);
    EXPECT_LT(ws.Cap(), 40);
    EXPECT_GE(http.Cap(), 1);
    EXPECT_GE(ws.Cap(), 1);
    // one proportion for all
    EXPECT_NEAR(double(big.Cap()) / double(budget * 2), double(http.Cap()) / 100.0, 0.02);
    const std::string text = utils::DescriptorSharesText();
    EXPECT_NE(text.find("tcp test:" + std::to_string(big.Cap()) + "/" + std::to_string(budget * 2)), std::string::npos)
        << text;
    // a cap lowered to fit: every share holds again
    big.SetCap(budget - 100 - 40 * 5);
    EXPECT_EQ(http.Cap(), 100);
    EXPECT_EQ(ws.Cap(), 40);
    EXPECT_EQ(big.Cap(), budget - 300);
    big.SetCap(budget * 2);
  }
  EXPECT_EQ(http.Cap(), 100);
  EXPECT_EQ(ws.Cap(), 40);
  // 0 asks for the whole budget
  utils::FdShare none("unbounded test", 0, 1);
  EXPECT_LE(http.Cap() + ws.Cap() * 5 + none.Cap(), budget);
}

}  // namespace
