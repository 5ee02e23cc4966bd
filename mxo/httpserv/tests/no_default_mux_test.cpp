#include <gtest/gtest.h>

#include "httpserv/HttpServeMux.h"

namespace httpserv {
namespace {

// Runs in its own process before anything makes the default router.
TEST(NoDefaultMux, RegistrationReportsTheMissingRouter) {
  if (DefaultHttpHandleMap()) GTEST_SKIP() << "router made by an earlier test";
  auto h = whttp::MakeHandler([](ResponseWriter&, Request&) {});
  EXPECT_EQ(HttpHandle("/x", h).Msg(), kNoDefaultMux);
  EXPECT_EQ(StartHandleFileServ("/f/", ".", 0, true).Msg(), kNoDefaultMux);
  UnHandle("/x");  // nothing happens
}

}  // namespace
}  // namespace httpserv
