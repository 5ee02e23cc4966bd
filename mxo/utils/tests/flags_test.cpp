/*
 * Checks command-line parsing in two ways: through a tolerant helper that goes on past unknown or
 * malformed options, and through a flag set whose error mode decides between returning an error,
 * throwing and exiting. Options write straight into variables bound beforehand, so the tests look
 * at those variables after the parse. The value a variable holds when it is bound serves as its
 * default.
 */
#include "utils/Flags.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace utils;

namespace {
struct Opts {
  std::string srcfile, dstfile;
  int64_t interval = 0;
  void Define(FlagSet& fs) {
    fs.StringVar(&srcfile, "srcfile", "");
    fs.StringVar(&dstfile, "dstfile", "");
    fs.Int64Var(&interval, "interval", "unit(sec)");
  }
};
}  // namespace

TEST(FlagsTest, TolerantParseTable) {
  struct Case {
    std::vector<std::string> args;
    std::string src;
    // The prefix of a number picks its base: 0x10 gives 16, 010 is octal 8 and -0b101 gives -5.
    // Text that does not read, such as 1e3, leaves 0, while a number too large is held at
    // INT64_MAX.
    int64_t interval;
  } cases[] = {
      {{"-srcfile", "a.rtcm", "-x", "5"}, "a.rtcm", 0},
      // An unknown option with a separate value ends the parse at the value.
      {{"-config-file", "a.json", "-srcfile", "a.rtcm"}, "", 0},
      {{"-config-file=a.json", "-srcfile", "a.rtcm"}, "a.rtcm", 0},
      {{"--srcfile=a"}, "a", 0},
      {{"-srcfile=a"}, "a", 0},
      {{"-srcfile="}, "", 0},
      {{"-srcfile", "-x"}, "-x", 0},
      {{"-interval", "0x10"}, "", 16},
      {{"-interval", "1e3"}, "", 0},
      {{"-interval", "-0b101"}, "", -5},
      {{"-interval", "010"}, "", 8},
      {{"-interval", "0o17"}, "", 15},
      {{"-interval", "99999999999999999999"}, "", INT64_MAX},
      {{"--", "-srcfile", "a"}, "", 0},
      // Bad syntax is skipped, not met again for ever.
      {{"---x", "-=y", "-srcfile", "b"}, "b", 0},
      {{"-interval"}, "", 0},
      {{"-srcfile", "a", "plain", "-interval", "3"}, "a", 0},
  };
  for (auto& c : cases) {
    Opts o;
    // The marker shows that the callback ran: it clears the string before binding it, so a case
    // expecting "" would fail on "unset" if the callback were skipped.
    o.srcfile = "unset";
    TryFlagParseArgs(c.args, [&](FlagSet& fs) {
      o.srcfile.clear();
      o.Define(fs);
    });
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(o.srcfile, c.src) << joined;
    EXPECT_EQ(o.interval, c.interval) << joined;
  }
}

TEST(FlagsTest, HelpPrintsUsageAndGoesOn) {
  Opts o;
  ::testing::internal::CaptureStderr();
  TryFlagParseArgs({"-h", "-srcfile", "s"}, [&](FlagSet& fs) { o.Define(fs); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Usage of flag-parse:\n"
            "  -dstfile string\n    \t\n"
            "  -interval int\n    \tunit(sec)\n"
            "  -srcfile string\n    \t\n");
  EXPECT_EQ(o.srcfile, "s");
}

TEST(FlagsTest, StrictModesAndDefaults) {
  std::ostringstream out;
  std::string name = "keep";
  int64_t n = 7;
  FlagSet fs("prog", ContinueOnError);
  fs.SetOutput(&out);
  fs.StringVar(&name, "name", "a `file` to read\nsecond line");
  fs.Int64Var(&n, "n", "count");
  // Flags are listed by name, not in the order they were bound, so -n comes before -name. The word
  // in backquotes replaces the type name in the listing.
  fs.PrintDefaults();
  EXPECT_EQ(out.str(),
            "  -n int\n    \tcount (default 7)\n"
            "  -name file\n    \ta file to read\n    \tsecond line (default \"keep\")\n");
  out.str("");
  Error e = fs.Parse({"-n", "abc"});
  EXPECT_EQ(e.Msg(), "invalid value \"abc\" for flag -n: parse error");
  // A value that fails to parse still overwrites the variable: n was 7 and is now 0.
  EXPECT_EQ(n, 0);
  EXPECT_NE(out.str().find("Usage of prog:\n"), std::string::npos);
  EXPECT_EQ(fs.Parse({"-zz"}).Msg(), "flag provided but not defined: -zz");
  EXPECT_EQ(fs.Parse({"-name"}).Msg(), "flag needs an argument: -name");
  EXPECT_EQ(fs.Parse({"--=x"}).Msg(), "bad flag syntax: --=x");
  EXPECT_EQ(fs.Parse({"-help"}).Msg(), kErrHelp);
  EXPECT_FALSE(fs.Parse({"-name", "v", "rest", "-n", "1"}));
  EXPECT_EQ(name, "v");
  // The first plain word ends the parse, so the later "-n 1" is handed back as arguments and not
  // applied.
  EXPECT_EQ(fs.Args(), std::vector<std::string>({"rest", "-n", "1"}));
  EXPECT_TRUE(fs.IsSet("name"));

  EXPECT_THROW(fs.StringVar(&name, "name", ""), std::logic_error);
  EXPECT_NE(out.str().find("prog flag redefined: name\n"), std::string::npos);

  FlagSet pan("p", PanicOnError);
  pan.SetOutput(&out);
  EXPECT_THROW(pan.Parse({"-nope"}), std::runtime_error);

  FlagSet ex("e", ExitOnError);
  ex.SetOutput(&out);
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program.
  // A bad option exits with 2, a request for help with 0.
  EXPECT_EXIT(ex.Parse({"-nope"}), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(ex.Parse({"-h"}), ::testing::ExitedWithCode(0), "");
}
