// Shell commands run by the file utilities: output, errors, streams, quoting.
#include "utils/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "utils/Startup.h"

using namespace utils;

// Covers the chain from choosing a shell to running commands through it, with the error text as
// the way a failed command is told apart.
TEST(ShellTest, OutputErrorsAndStreams) {
  EXPECT_EQ(ChooseShell(true), "/bin/bash");
  EXPECT_EQ(ChooseShell(false), "/bin/sh");
  struct stat st {};
  // The expected shell is worked out from the machine, since /bin/bash need not be installed; a
  // fixed path would fail on systems without it.
  EXPECT_EQ(Startup().shell, ::stat("/bin/bash", &st) == 0 ? "/bin/bash" : "/bin/sh");

  auto [e1, out1] = ExecShellOutput("echo hello; echo x >&2");
  EXPECT_FALSE(e1);
  EXPECT_EQ(out1, "hello\n");
  auto [e2, out2] = ExecShellOutput("echo partial; echo x >&2; exit 1");
  ASSERT_TRUE(e2);
  // A failing command puts its stderr into the message and loses its stdout: "partial" was printed
  // before the exit, yet out2 is empty.
  EXPECT_EQ(e2.Msg(), "异常:exit status 1, 错误输出:x\n");
  EXPECT_EQ(out2, "");

  EXPECT_FALSE(ExecShell("true"));
  EXPECT_EQ(ExecShellWithStdIO("exit 4").Msg(), "exit status 4");
  // Here $$ is the shell's own process id, so the shell dies by a signal instead of exiting.
  EXPECT_EQ(ExecShell("kill -9 $$").Msg().rfind("signal: ", 0), 0u);
  EXPECT_EQ(ExecShell("exit 3").Msg(), "exit status 3");

  std::string payload(200000, 'z');
  std::istringstream in(payload);
  std::ostringstream out, err;
  EXPECT_FALSE(ExecShellWithIO("wc -c; echo e >&2", &in, &out, &err));
  EXPECT_EQ(out.str(), "200000\n");
  EXPECT_EQ(err.str(), "e\n");
  // A child that ignores its input must not stall or kill the caller.
  std::istringstream in2(payload);
  std::ostringstream out3;
  EXPECT_FALSE(ExecShellWithIO("echo done", &in2, &out3, nullptr));
  EXPECT_EQ(out3.str(), "done\n");

  // Quoted words stay literal.
  std::string nasty = "a'b; rm -rf x $(id)";
  auto [e4, out4] = ExecShellOutput("printf %s " + ShellQuote(nasty));
  EXPECT_FALSE(e4);
  EXPECT_EQ(out4, nasty);
}
