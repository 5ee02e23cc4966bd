/*
 * Checks that the end-of-process hook loses no queued log record: 500 lines go through a file
 * logger configured by log.xml in a temporary working directory, and the file must then hold 500
 * newlines and a last line ending in CRLF.
 */
#include "MyProj/PrjConf/DeferProj.h"

#include <gtest/gtest.h>

#include "proj/AppLogger.h"
#include "utils/tests/temp_dir_support.h"

using utils::testing::ScopedTempCwd;
using utils::testing::Slurp;
using utils::testing::Spit;

TEST(DeferProjTest, QueuedRecordsAreWrittenAtTheEnd) {
  ScopedTempCwd tmp;
  Spit("log.xml",
       "<logging><filter><type>file</type><level>INFO</level>"
       "<property name=\"filename\">app.log</property><property name=\"format\">%M</property>"
       "</filter></logging>");
  auto lg = proj::CreateAppLoggerFrom(tmp.path() + "/none", tmp.path());
  for (int i = 0; i < 500; ++i) utils::Log().Infof("line %d", i);
  PrjConf::DeferProj();
  std::string body = Slurp("app.log");
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 500);
  EXPECT_NE(body.find("line 499\r\n"), std::string::npos);
}
