/*
 * Checks the text and number helpers, mostly through tables or direct comparisons of a call with
 * its exact result. Many rows fix edge cases that callers can come to depend on, such as empty
 * input, a trailing separator, broken UTF-8, a missing unit or a malformed escape. The walking
 * helpers report through a callback, so Pieces and SepPieces collect their output for comparison.
 * The timing test works with real sleeps and therefore checks bounds instead of exact durations.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <atomic>
#include <thread>

#include "utils/StrUtils.h"

using namespace utils;

TEST(StrUtils, Escaping) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {EscapeSQLStr("O'Brien\\x"), "O''Brien\\\\x"},
      {EscapeSQLStr(std::string("a\xff'b")), "a\xEF\xBF\xBD''b"},  // bad byte becomes U+FFFD
      {EscapeJsonStr("\xC3\xA9"), "\\u00E9"},
      {EscapeJsonStr("\xF0\x9F\x98\x80"), "\\uD83D\\uDE00"},
      {EscapeJsonStr("\t\"\\\b\f\r\n"), "\\t\\\"\\\\\\b\\f\\r\\n"},
      {EscapeJsonStr("\x01"), "\x01"},
      {EscapeJsonStr(std::string("\xff\xfe")), "\\uFFFD\\uFFFD"},
      {EscapeJsonStrSimple("\xC3\xA9\t"), "\xC3\xA9\\t"},
      {EscapeExUrl("a b&c/d", 3), "a+b%26c%2Fd"},
      {EscapeExUrl("a b&c/d", 4), "a%20b&c/d"},
      {EscapeExUrl("a?b", 1), "a%3Fb"},
      {EscapeExUrl("u@h/p:x?", 2), "u%40h%2Fp%3Ax?"},
      {EscapeExUrl("a&b c", 9), "a%26b%20c"},
      {EscapeExUrl("\xE4\xB8\xAD%", 4), "%E4%B8%AD%25"},
      {EscapeExUrl("safe-._~", 3), "safe-._~"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// On a bad escape the text comes back empty, even what was decoded before it: "ok%" gives "" and
// not "ok". The error quotes at most the three characters of the escape, so "x%zz9" names "%zz".
TEST(StrUtils, UnescapeExRoundTripsAndReportsBadEscapes) {
  struct Case {
    std::string in;
    int mode;
    std::string want, err;
  } cases[] = {
      {"a+b%41", 3, "a bA", ""},
      {"a+b%41", 1, "a+bA", ""},
      {"plain", 3, "plain", ""},
      {"%e4%B8%ad", 4, "\xE4\xB8\xAD", ""},
      {"%4", 3, "", "invalid URL escape \"%4\""},
      {"x%zz9", 3, "", "invalid URL escape \"%zz\""},
      {"ok%", 1, "", "invalid URL escape \"%\""},
  };
  for (const auto& c : cases) {
    auto [got, err] = UnescapeEx(c.in, c.mode);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(err.Msg(), c.err) << c.in;
    if (!c.err.empty()) {
      EXPECT_TRUE(err.Is<EscapeError>());
    }
  }
  std::string all;
  // The text holds each byte value once, including zero, '+', '%' and bytes that are not valid
  // UTF-8, so a mode whose two directions disagree on one of them fails.
  for (int b = 0; b < 256; ++b) all += char(b);
  for (int mode : {1, 2, 3, 4, 0}) EXPECT_EQ(UnescapeEx(EscapeExUrl(all, mode), mode).first, all) << mode;
}

TEST(StrUtils, Hex) {
  std::string b("\x01\xA0\xFF", 3);
  // The 2 limits how many bytes are shown, so the third is missing; the separator follows each
  // byte, the last included. A limit of 0 in the next line shows the whole buffer.
  EXPECT_EQ(BufToHexStr(b, 2, " "), "01 A0 ");
  EXPECT_EQ(BufToHexStr(b, 0, ""), "01A0FF");
  EXPECT_EQ(Binary2Hex(b), "01A0FF");
  // Reading stops at the first pair that is not hexadecimal, and what was read before it is kept.
  // In the next line a single digit at the end is dropped.
  EXPECT_EQ(HexStrToBuf("01 a0 FF g1"), (Bytes{0x01, 0xA0, 0xFF}));
  EXPECT_EQ(HexStrToBuf("01\ta0\r\nF"), (Bytes{0x01, 0xA0}));
  std::vector<uint8_t> seen;
  EXPECT_EQ(RangeByteFromHexStr("01 02\t03", [&](uint8_t v) { seen.push_back(v); return true; }), 2);
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2}));
  // The walk ends when the callback answers false, and that call is counted: 1 goes on, 2 stops, 3
  // is not visited, result 2.
  EXPECT_EQ(RangeByteFromHexStr("010203", [](uint8_t v) { return v < 2; }), 2);
  EXPECT_EQ(HexToInt("2F"), 47);
  // 0x1FF would be 511; the result is held at 255.
  EXPECT_EQ(HexToInt("1FF"), 255);
  EXPECT_EQ(HexToInt("ff"), 255);
  EXPECT_EQ(HexToInt(""), 0);
}

namespace {
// Returns the pieces and stores the walker's own count in calls. The index check demands that the
// callback sees 0, 1, 2 and so on without gaps.
std::vector<std::string> Pieces(int (*fn)(std::string_view, std::string_view, const PieceFn&), std::string_view s,
                                std::string_view sep, int* calls) {
  std::vector<std::string> out;
  *calls = fn(s, sep, [&](int idx, std::string_view p) {
    EXPECT_EQ(idx, int(out.size()));
    out.emplace_back(p);
    return true;
  });
  return out;
}
std::vector<std::string> SepPieces(std::string_view s, uint32_t sep, int* calls) {
  std::vector<std::string> out;
  *calls = RangeStringSep(s, sep, [&](int, std::string_view p) {
    out.emplace_back(p);
    return true;
  });
  return out;
}
using V = std::vector<std::string>;
}  // namespace

TEST(StrUtils, WalkingPieces) {
  int n;
  EXPECT_EQ(SepPieces("a,,b", ',', &n), (V{"a", "", "b"}));
  EXPECT_EQ(n, 3);
  // A separator at the end adds no empty piece, although one in the middle does.
  EXPECT_EQ(SepPieces("a,b,", ',', &n), (V{"a", "b"}));
  EXPECT_EQ(SepPieces("", ',', &n), V{});
  EXPECT_EQ(n, 0);
  EXPECT_EQ(SepPieces("中,文", 0xFF0C, &n), V{"中,文"});
  // The separator is a whole character, here the full-width comma, and not one byte; the ASCII
  // comma in the line before does not match it.
  EXPECT_EQ(SepPieces("中，文", 0xFF0C, &n), (V{"中", "文"}));
  // Empty input gives one empty piece here, but none with RangeStringSep above.
  EXPECT_EQ(Pieces(RangeStringSplit, "", ",", &n), V{""});
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Pieces(RangeStringSplit, "a::b::", "::", &n), (V{"a", "b"}));
  EXPECT_EQ(Pieces(RangeStringSplit, "::a", "::", &n), (V{"", "a"}));
  // An empty separator leaves the text in one piece.
  EXPECT_EQ(Pieces(RangeStringSplit, "a,b", "", &n), V{"a,b"});
  EXPECT_EQ(n, 1);
  // a false answer stops the walk and counts the call
  EXPECT_EQ(RangeStringSplit("a,b,c", ",", [](int i, std::string_view) { return i < 1; }), 2);
  EXPECT_EQ(RangeStringSep("a,b,c", ',', [](int, std::string_view) { return false; }), 1);
  V two;
  EXPECT_EQ(RangeStringSep2("a;b,c", [&](int, std::string_view p) { two.emplace_back(p); return true; }, ';', ','), 3);
  EXPECT_EQ(two, (V{"a", "b", "c"}));
  EXPECT_EQ(RangeStringSep2("name", [&](int, std::string_view p) { return p == "name"; }, ';', ','), 1);
  EXPECT_TRUE(ContainElement("a,bb,c", "bb", ','));
  // Elements are compared whole, so "b" is not found inside "bb".
  EXPECT_FALSE(ContainElement("a,bb,c", "b", ','));
  EXPECT_FALSE(ContainElement("a,BB", "bb", ','));
}

TEST(StrUtils, Cutting) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Split2Str("k=v=w", "="), (P{"k", "v=w"}));
  EXPECT_EQ(Split2Str("k", "="), (P{"k", ""}));
  EXPECT_EQ(Split2Str("", "="), (P{"", ""}));
  // The flag decides which side keeps the cut character: false leaves it at the head of the rest,
  // true at the end of the prefix.
  EXPECT_EQ(CutPrefixByRune("abc/def", 0, false, '/'), (P{"abc", "/def"}));
  EXPECT_EQ(CutPrefixByRune("abc/def", 0, true, '/'), (P{"abc/", "def"}));
  EXPECT_EQ(CutPrefixByRune("/abc", 0, false, '/'), (P{"", "/abc"}));
  EXPECT_EQ(CutPrefixByRune("/abc", 0, true, '/'), (P{"/", "abc"}));
  // The number picks the occurrence, counted from 0. If there are fewer, as in the next line, the
  // prefix is empty and the rest is the whole text.
  EXPECT_EQ(CutPrefixByRune("a/b/c", 1, false, '/'), (P{"a/b", "/c"}));
  EXPECT_EQ(CutPrefixByRune("a/b", 3, false, '/'), (P{"", "a/b"}));
  EXPECT_EQ(SplitNumericAndRemain("12.5MB"), (P{"12.5", "MB"}));
  EXPECT_EQ(SplitNumericAndRemain("1.2.3"), (P{"1.2", ".3"}));
  // With nothing after the digits there is no cut, and the whole text comes back as the second
  // part.
  EXPECT_EQ(SplitNumericAndRemain("125"), (P{"", "125"}));
  EXPECT_EQ(GetBetween("[a][b]", "[", "]", 1), "b");
  EXPECT_EQ(GetBetween("[a][b]", "[", "]", 0), "a");
  EXPECT_EQ(GetBetween("[a][b]", "[", "]", 2), "");
  EXPECT_EQ(GetBetween("Name:x\nVmRSS:\t 1234 kB\nVmSwap: 0\n", "VmRSS:", "\n", 0), "\t 1234 kB");
  EXPECT_EQ(GetBetween("[a", "[", "]", 0), "");
}

TEST(StrUtils, NumbersInTexts) {
  // Units count in steps of 1024, so "1.5 MB" is 1.5 * 1024 * 1024 = 1572864. HumanSizeStrToSize
  // gives 0 for a number without a unit, while StrToNumSuffix takes "3" as 3. StrToInt64Def falls
  // back to its default for an upper-case 0X, a leading blank or a value beyond 64 bits.
  struct Case {
    int64_t got, want;
  } cases[] = {
      {HumanSizeStrToSize("1.5 MB"), 1572864},
      {HumanSizeStrToSize("100 kB"), 102400},
      {HumanSizeStrToSize("2t"), 2199023255552},
      {HumanSizeStrToSize("1024"), 0},
      {HumanSizeStrToSize("2X"), 0},
      {HumanSizeStrToSize(""), 0},
      {StrToNumSuffix("10K", 1024), 10240},
      {StrToNumSuffix("3", 1024), 3},
      {StrToNumSuffix("2g", 1000), 2000000000},
      {StrToNumSuffix("x", 1000), 0},
      {StrToNumSuffix("5m", 1024), 5242880},
      {StrToInt64Def("0x1F", 9), 31},
      {StrToInt64Def("0X1F", 9), 9},
      {StrToInt64Def("-12", 9), -12},
      {StrToInt64Def(" 1", 9), 9},
      {StrToInt64Def("0x", 9), 9},
      {StrToInt64Def("99999999999999999999", 9), 9},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  auto n3 = [](std::string_view s) {
    Num3 r = Str2Num3(s);
    return std::vector<double>{r.v[0], r.v[1], r.v[2]};
  };
  using D = std::vector<double>;
  EXPECT_EQ(n3("1,2;3"), (D{1, 2, 3}));
  // A fourth number costs the third one, which is expected as 0 and not 3.
  EXPECT_EQ(n3("1 2 3 4"), (D{1, 2, 0}));
  // A leading blank makes an empty first part, which reads as 0 and moves the others along.
  EXPECT_EQ(n3(" 1 2"), (D{0, 1, 2}));
  EXPECT_EQ(n3("1\t\t2\r\n3"), (D{1, 2, 3}));
  auto [r, err] = Str2Num3Ex("1,x", ",");
  EXPECT_EQ((D{r.v[0], r.v[1], r.v[2]}), (D{1, 0, 0}));
  EXPECT_NE(err.Msg().find("\"x\""), std::string::npos);
  auto [r2, err2] = Str2Num3Ex("x,1,2", ",");
  EXPECT_FALSE(err2);  // the error is the last part's only
  EXPECT_EQ(r2.v[2], 2);
}

TEST(StrUtils, CaseFiltersPadding) {
  EXPECT_EQ(CompareIgnoreCase("ÄBC", "äbc"), 0);
  EXPECT_EQ(CompareIgnoreCase("a", "B"), -1);
  EXPECT_EQ(CompareIgnoreCase("b", "A"), 1);
  EXPECT_EQ(StrIndexIgnoreCase("GPS", {"bds", "gps"}), 1);
  EXPECT_EQ(StrIndexIgnoreCase("x", {"bds"}), -1);
  EXPECT_TRUE(IsPrintStr(""));
  EXPECT_TRUE(IsPrintStr("a b\t\r\n~"));
  EXPECT_FALSE(IsPrintStr("caf\xC3\xA9"));
  EXPECT_FALSE(IsPrintStr("\x7F"));
  EXPECT_EQ(DelNonChineseChar("中\xC3\xA9x\xff"), "中x");
  // A run of removed characters leaves a single mark, so the two accented letters become one '_'.
  // In the next line a run at the very start leaves none.
  EXPECT_EQ(DelNonChineseCharEx("中文!?\xC3\xA9\xC3\xA8中", '_'), "中文!?_中");
  EXPECT_EQ(DelNonChineseCharEx("\xC3\xA9\xC3\xA8" "a\xC3\xA9", '_'), "a_");
  EXPECT_EQ(AddPrefixForWidth("7", 3, "0"), "007");
  EXPECT_EQ(AddPrefixForWidth("xy", 6, "ab"), "ababxy");
  // Three characters are missing, so the repeated "ab" is cut to "aba". Text already wide enough
  // stays as it is, and an empty filler means blanks.
  EXPECT_EQ(AddPrefixForWidth("xy", 5, "ab"), "abaxy");
  EXPECT_EQ(AddSuffixForWidth("abcd", 3, "."), "abcd");
  EXPECT_EQ(AddSuffixForWidth("ab", 4, ""), "ab  ");
}

TEST(StrUtils, RandomTextsUseTheirAlphabet) {
  std::set<char> digits;
  for (int i = 0; i < 50; ++i) {
    std::string s = RandNumStringWithout4(20);
    ASSERT_EQ(s.size(), 20u);
    for (char c : s) digits.insert(c);
  }
  // Asking for exactly these nine digits is reliable, since 1000 draws practically cannot miss one
  // of them.
  EXPECT_EQ(digits, (std::set<char>{'0', '1', '2', '3', '5', '6', '7', '8', '9'}));
  std::string k = RandKeyString(200), h = RandHexString(200);
  EXPECT_EQ(k.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_EQ(h.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(RandKeyString(32), RandKeyString(32));
  EXPECT_EQ(RandHexString(0), "");
  for (int i = 0; i < 100; ++i) {
    int64_t v = RandInt63n(3);
    EXPECT_TRUE(v >= 0 && v < 3);
  }
}

// Groups are taken by number or name, "$$" is a plain dollar sign, and a backslash in the
// replacement stays as written. The pattern x* also matches empty places, hence a dash around
// every letter of "abc".
TEST(StrUtils, ReplaceRegExpandsGroups) {
  struct Case {
    std::string s, pat, repl, want;
  } cases[] = {
      {"2024-03-05", R"((\d+)-(\d+)-(\d+))", "$3/$2/$1", "05/03/2024"},
      {"a1b22c", R"(\d+)", "#", "a#b#c"},
      {"key=v", R"((?P<k>\w+)=(?P<v>\w+))", "${v}:${k}", "v:key"},
      {"abc", "x*", "-", "-a-b-c-"},
      {"aaa", "a", "$$", "$$$"},
      {"ab", "(a)", "$1\\n", "a\\nb"},
      {"中文", "文", "x", "中x"},
      {"abab", "(a)(b)", "${2}${1}", "baba"},
  };
  for (const auto& c : cases) {
    auto [got, err] = ReplaceReg(c.s, c.pat, c.repl);
    EXPECT_FALSE(err) << c.pat;
    EXPECT_EQ(got, c.want) << c.pat;
  }
  auto [got, err] = ReplaceReg("x", "(", "y");
  EXPECT_TRUE(err);
  EXPECT_EQ(got, "");
}

TEST(StrUtils, NumberAndGenericHelpers) {
  // 0.125 is exact in binary, so this is a true half and goes away from zero, like -2.5 to -3. The
  // double for 1.005 lies just below it and rounds down to 1. Negative digits round left of the
  // point: 125 becomes 12.5, then 13, then 130.
  EXPECT_DOUBLE_EQ(Round64(0.125, 2), 0.13);
  EXPECT_DOUBLE_EQ(Round64(-2.5, 0), -3);
  EXPECT_DOUBLE_EQ(Round64(1.005, 2), 1);
  EXPECT_DOUBLE_EQ(Round64(125, -1), 130);
  EXPECT_NEAR(Cfmod(90000, 86400), 3600, 1e-6);
  EXPECT_NEAR(Cfmod(-3600, 86400), -3600, 1e-6);

  // The new value goes before the first element for which this answers true: for 4 that is 5,
  // giving 1, 3, 4, 5. The list l is reused unchanged, so the call must leave its input alone.
  auto cb = [](const Any& e, const Any& v) { return *e.Get<int32_t>() >= *v.Get<int32_t>(); };
  AnyList l{1, 3, 5};
  EXPECT_EQ(AppendSliceSorted(l, 4, cb), (AnyList{1, 3, 4, 5}));
  EXPECT_EQ(AppendSliceSorted(l, 0, cb), (AnyList{0, 1, 3, 5}));
  EXPECT_EQ(AppendSliceSorted(l, 9, cb), (AnyList{1, 3, 5, 9}));
  EXPECT_EQ(AppendSliceSorted({}, 9, cb), (AnyList{9}));

  AnyList mixed{"7", 7, AnyList{1}};
  EXPECT_EQ(SliceIndex(mixed, Any(7)), 1);
  EXPECT_EQ(SliceIndex(mixed, Any("7")), 0);
  EXPECT_EQ(SliceIndex(mixed, Any(AnyList{1})), 2);
  // The type is part of equality, so a 64-bit 7 does not find the 32-bit 7 stored in the list.
  EXPECT_EQ(SliceIndex(mixed, Any(int64_t(7))), -1);

  std::map<int, int> m{{1, 1}, {2, 2}};
  // Offers just a Range method that stops when the callback answers false, which is what the
  // length helper counts through.
  struct MapLike {
    std::map<int, int>& m;
    void Range(const std::function<bool(const int&, const int&)>& f) {
      for (auto& [k, v] : m)
        if (!f(k, v)) break;
    }
  } ml{m};
  EXPECT_EQ(SyncMapLength(ml), 2);
}

TEST(StrUtils, ExecTimeOut) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(ExecTimeOut([] {}, kSecond));
  auto el = std::chrono::steady_clock::now() - t0;
  // Even an empty job takes about a tenth of a second to be reported, a cost callers on a fast
  // path have to reckon with.
  EXPECT_GE(el, std::chrono::milliseconds(95));
  // the overrunning job outlives the call, so it owns what it reads
  auto release = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(ExecTimeOut([release] { while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5)); },
                           kMillisecond * 150));
  *release = true;
  // A job that throws counts as finished in time, and the exception does not reach the caller.
  EXPECT_TRUE(ExecTimeOut([] { throw std::runtime_error("x"); }, kSecond));
}
