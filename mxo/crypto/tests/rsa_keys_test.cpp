#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "crypto/RsaKeys.h"
#include "exit_race.h"

namespace {

// Registered at load, before the library is set up: at exit the library's own
// teardown runs before this, and a worker that ends meanwhile ends after it.
const bool kSlowAfterTheTeardown = (std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }), true);

// A worker that used the library (here a key that does not decode) may still
// be ending while the process exits.
TEST(CryptoRsaKeysExit, AWorkerEndingAtExitLeavesNothing) {
  EXPECT_EXIT(
      testsupport::ExitWhileAWorkerEnds([] { (void)crypto::RSA_Base642PublicKey("AAAAAAAA"); }, 600),
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
