/*
 * Pins down how utils::BytesBuilder behaves as a growable byte buffer, from appending, editing and
 * searching to hex, Base64, endian and bit-field access. The tests build their own builders, so no
 * state passes between them. Results are compared as whole strings or as spaced hex, which also
 * shows zero and non-text bytes. Fixed-size reads past the end are expected to throw, while
 * several edits clip or extend instead. Writing depends on how a builder came to be: a plain copy
 * of a filled one can be read but not appended to.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "test_services.h"
#include "utils/BytesBuilder.h"

using namespace utils;

namespace {
std::string Hex(const BytesBuilder& b) { return b.HexString(" "); }
// Returning the local by value elides or moves it, so callers get a builder they may still write
// to; a plain copy of a filled one would refuse.
BytesBuilder Of(std::string_view s) {
  BytesBuilder b;
  b.AppendStr(s);
  return b;
}
}  // namespace

TEST(BytesBuilder, EmptyBuilder) {
  BytesBuilder b;
  EXPECT_EQ(b.Len(), 0);
  EXPECT_EQ(b.String(), "");
  EXPECT_EQ(b.HexString(" "), "");
  EXPECT_FALSE(b.HasSuffix("x"));
  EXPECT_TRUE(b.HasSuffix(""));
  EXPECT_EQ(b.Index(0, "x"), -1);
  EXPECT_EQ(b.BufAsHexStr(0, 0, " "), "");
  EXPECT_THROW(b.Byte(0), std::out_of_range);
}

TEST(BytesBuilder, AppendsAndViews) {
  BytesBuilder b;
  b.AppendStr("ab").AppendLine("c").Appendf("%d-%s", 7, "x");
  b.WriteByte('!');
  b.WriteRune(0x4E2D);
  // One past U+10FFFF, the last Unicode code point, so the replacement character EF BF BD is
  // written instead.
  b.WriteRune(0x110000);
  b.AppendStrs({"p", "q"}).AppendStrsWithSpliter(",", {"1", "2", "3"});
  EXPECT_EQ(b.String(), "abc\r\n7-x!中\xEF\xBF\xBDpq1,2,3");
  EXPECT_EQ(b.Byte(0), 'a');
  auto v = b.Buff(1, 2);
  EXPECT_EQ(std::string(v.begin(), v.end()), "bc");
  BytesBuilder tr = Of("xy  \r\n");
  auto t = tr.BuffTrimRight(0, 0, " \r\n");
  EXPECT_EQ(std::string(t.begin(), t.end()), "xy");
  EXPECT_THROW(b.Buff(2, 100), std::out_of_range);
  EXPECT_EQ(b.StatusString(), std::to_string(b.Len()) + "/" + std::to_string(b.Cap()));
}

TEST(BytesBuilder, GrowCleanupReset) {
  BytesBuilder b;
  b.AppendStr("abc");
  int64_t cap = b.Cap();
  b.Grow(100);
  // Growth at least doubles the old capacity and adds the request, so the later Grow(10) fits the
  // spare room and leaves the capacity alone.
  EXPECT_GE(b.Cap(), 2 * cap + 100);
  EXPECT_EQ(b.String(), "abc");
  int64_t big = b.Cap();
  b.Grow(10);
  EXPECT_EQ(b.Cap(), big);  // room already there
  b.Cleanup();
  EXPECT_EQ(b.Len(), 0);
  EXPECT_EQ(b.Cap(), big);
  b.Reset();
  EXPECT_EQ(b.Cap(), 0);
  try {
    b.Grow(-1);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "utils.BytesBuilder.Grow: negative count");
  }
  b.CheckSize(2, 3);
  EXPECT_EQ(Hex(b), "00 00 00 00 00");
  b.CheckSize(0, 2);
  EXPECT_EQ(b.Len(), 5);
}

TEST(BytesBuilder, CopyCheck) {
  BytesBuilder empty;
  BytesBuilder c1 = empty;
  EXPECT_NO_THROW(c1.AppendStr("ok"));

  BytesBuilder full = Of("data");
  // Copying a filled builder leaves the copy readable but not writable; the refused append must
  // leave its bytes alone, and the source keeps working.
  BytesBuilder copy = full;
  try {
    copy.AppendStr("x");
    FAIL() << "write to a copied builder must fail";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "utils: illegal use of non-zero BytesBuilder copied by value");
  }
  EXPECT_EQ(copy.String(), "data");
  EXPECT_NO_THROW(full.AppendStr("!"));
  // Clone, CopyFrom, Reset and moves give usable builders
  BytesBuilder cl = full.Clone();
  EXPECT_NO_THROW(cl.AppendStr("c"));
  EXPECT_EQ(cl.String(), "data!c");
  BytesBuilder cf;
  cf.AppendStr("old");
  cf.CopyFrom(full).AppendStr("+");
  EXPECT_EQ(cf.String(), "data!+");
  copy.Reset();
  EXPECT_NO_THROW(copy.AppendStr("again"));
  BytesBuilder moved = std::move(cl);
  EXPECT_NO_THROW(moved.AppendStr("m"));
  EXPECT_EQ(moved.String(), "data!cm");
  // A growing vector relocates its elements, and std::vector moves a copyable type only if its
  // move constructor is noexcept. Copies here would refuse the second append, so this loop guards
  // that property.
  std::vector<BytesBuilder> many;
  for (int i = 0; i < 50; ++i) {
    many.emplace_back();
    many.back().AppendStr("v");
  }
  for (auto& m : many) EXPECT_NO_THROW(m.AppendStr("w"));
}

// The padding calls differ once text or pad does not fit. AppendStrSuffixForWidth cuts the text at
// the width but repeats the pad whole, so "ab" to width 5 with "xy" becomes the six characters
// abxyxy. AppendFixedStr cuts the pad, giving abxyx, yet leaves 11 characters at width 10 uncut.
// An empty pad falls back to spaces.
TEST(BytesBuilder, FixedWidthText) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {BytesBuilder().AppendStrSuffixForWidth("OBSERVATION DATA", 20, " ").String(), "OBSERVATION DATA    "},
      {BytesBuilder().AppendStrSuffixForWidth(std::string(25, 'x'), 20, " ").String(), std::string(20, 'x')},
      {BytesBuilder().AppendStrSuffixForWidth("ab", 5, "xy").String(), "abxyxy"},
      {BytesBuilder().AppendStrPrefixForWidth("base", 10, " ").String(), "      base"},
      {BytesBuilder().AppendStrPrefixForWidth("base", 7, "ab").String(), "ababase"},
      {BytesBuilder().AppendFixedStr(std::string(11, 'y'), 10, " ").String(), std::string(11, 'y')},
      {BytesBuilder().AppendFixedStr("ab", 5, "xy").String(), "abxyx"},
      {BytesBuilder().AppendFixedStr("ab", 4, "").String(), "ab  "},
      {BytesBuilder().Appendf_PrefixFixed(5, " ", " %d  ", 7).String(), "  7  "},
      {BytesBuilder().AppendFixedStrWithZeroByte("AB", 4).HexString(" "), "41 42 00 00"},
      {BytesBuilder().AppendFixedStrWithZeroByte("ABCDEF", 4).HexString(" "), "41 42 43 44"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(BytesBuilder::Str2FixedBytes("A", 3), (Bytes{'A', 0, 0}));
}

// Zero turns into blanks only with the blank flag, and then -0.0 does too; without it the minus
// sign is printed. The width is a minimum: 512 with three decimals takes seven characters in a
// width of 6 and is not cut. 2.5 with no decimals prints 2, since the tie goes to the even digit.
TEST(BytesBuilder, RinexValueColumns) {
  struct Case {
    int dec, width;
    bool blank;
    double v;
    std::string want;
  } cases[] = {
      {4, 14, false, 0.0, "        0.0000"},
      {4, 14, true, 0.0, std::string(14, ' ')},
      {4, 14, true, -0.0, std::string(14, ' ')},
      {4, 14, false, -0.0, "       -0.0000"},
      {3, 14, false, -12.3456, "       -12.346"},
      {3, 6, false, 512, "512.000"},
      {3, 14, true, 1.5, "         1.500"},
      {2, 6, false, std::nan(""), "   NaN"},
      {2, 6, false, -INFINITY, "  -Inf"},
      {0, 4, false, 2.5, "   2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BytesBuilder().AppendRinexV(c.dec, c.width, c.blank, c.v).String(), c.want) << c.v;
  EXPECT_THROW(BytesBuilder().AppendRinexV(2, -1, true, 0), std::out_of_range);
}

TEST(BytesBuilder, HexAndBase64) {
  BytesBuilder b;
  b.WriteWithHexStr("D3 00 13", 0);
  EXPECT_EQ(b.HexString(" "), "D3 00 13");
  EXPECT_EQ(b.HexString(""), "D30013");
  EXPECT_EQ(b.BufAsHexStr(1, 1, "-"), "00");
  EXPECT_EQ(b.BufAsHexStr(1, 99, "-"), "00-13");
  EXPECT_EQ(b.BufAsHexStr(3, 1, "-"), "");
  BytesBuilder h;
  // Parsing stops at the first pair that is not hex, so the 01 after zz is not read and the count
  // is 3.
  EXPECT_EQ(h.WriteWithHexStr("d3 00 13 zz 01", 0), 3);
  EXPECT_EQ(h.HexString(" "), "D3 00 13");
  BytesBuilder lim;
  EXPECT_EQ(lim.WriteWithHexStr("01 02 03 04 05", 2), 2);
  EXPECT_EQ(lim.HexString(" "), "01 02");

  BytesBuilder s = Of("user:pw");
  EXPECT_EQ(s.Base64String(), "dXNlcjpwdw==");
  BytesBuilder d;
  auto [n, err] = d.AppendBufFromBase64Str("dXNlcjpwdw==");
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(err);
  auto [n2, err2] = d.AppendBufFromBase64Str("dXNlcjpwdw");  // padding required here
  EXPECT_EQ(n2, 0);
  EXPECT_TRUE(err2);
  EXPECT_EQ(d.String(), "user:pw");
}

TEST(BytesBuilder, EndianFields) {
  BytesBuilder b;
  b.WriteUInt16_LE(0x1234).WriteUInt32_LE(0x01020304).WriteUInt16_BE(0x1234).WriteUInt32_BE(0x01020304).WriteUInt64_BE(
      0x1122334455667788ULL);
  EXPECT_EQ(Hex(b), "34 12 04 03 02 01 12 34 01 02 03 04 11 22 33 44 55 66 77 88");
  EXPECT_EQ(b.Uint16_LE(0), 0x1234);
  EXPECT_EQ(b.Uint32_LE(2), 0x01020304u);
  EXPECT_EQ(b.Uint16_BE(6), 0x1234);
  EXPECT_EQ(b.Uint32_BE(8), 0x01020304u);
  EXPECT_EQ(b.Uint64_BE(12), 0x1122334455667788ULL);
  EXPECT_THROW(b.Uint64_BE(13), std::out_of_range);
  EXPECT_THROW(b.Uint16_LE(-1), std::out_of_range);
  BytesBuilder r = Of("\x01\x02");
  r.ReplaceUInt32_BE(1, 0xAABBCCDD);
  EXPECT_EQ(Hex(r), "01 AA BB CC DD");
  r.ReplaceUInt16_LE(0, 0x0102);
  EXPECT_EQ(Hex(r), "02 01 BB CC DD");
}

TEST(BytesBuilder, BitFields) {
  BytesBuilder b;
  // Arguments are byte index, bit offset, bit count and value, with bits counted from the most
  // significant. Offset 3 with 5 bits therefore fills the low five bits, giving 1F.
  b.CheckSize(0, 1).SetBitU8(0, 3, 5, 0x1F);
  EXPECT_EQ(Hex(b), "1F");
  BytesBuilder c;
  c.CheckSize(0, 2).SetBitU16(0, 4, 12, 0xABC);
  EXPECT_EQ(Hex(c), "0A BC");
  c.SetBitU32(0, 0, 0, 0xFFFF).SetBitU64(0, 0, 65, ~0ULL);
  EXPECT_EQ(Hex(c), "0A BC");
  BytesBuilder s;
  s.CheckSize(0, 1).SetBitI16(0, 0, 8, -1);
  EXPECT_EQ(Hex(s), "FF");
  EXPECT_EQ(s.GetBitI(0, 0, 8), -1);
  EXPECT_EQ(s.GetBitU16(0, 0, 8), 255);
  EXPECT_EQ(s.GetBitUAsInt(0, 0, 8), 255);
  // overflow keeps the sign and drops high bits
  BytesBuilder o;
  // 200 is C8 hex; its low seven bits, 48, are kept under a clear sign bit and read back as 72.
  // For -200 the low seven bits are 38, and the set sign bit makes B8, or -72.
  o.CheckSize(0, 2).SetBitI64(0, 0, 8, 200).SetBitI32(1, 0, 8, -200);
  EXPECT_EQ(Hex(o), "48 B8");
  EXPECT_EQ(o.GetBitI(0, 0, 8), 72);
  EXPECT_EQ(o.GetBitI(1, 0, 8), -72);
  // a field that starts at a byte index runs across bytes
  BytesBuilder f;
  f.WriteWithHexStr("D3 00 13 3E", 0);
  // Bits 14 to 23 are the last two bits of 00 and all of 13 hex, which is 19. Byte 1 with offset 6
  // names the same bits.
  EXPECT_EQ(f.GetBitU64(0, 14, 10), 19u);
  EXPECT_EQ(f.GetBitU(3, 0, 8), 0x3Eu);
  EXPECT_EQ(f.GetBitU64(1, 6, 10), 19u);
  EXPECT_THROW(f.GetBitU64(3, 4, 8), std::out_of_range);
  EXPECT_THROW(f.SetBitU64(5, 0, 1, 1), std::out_of_range);
  EXPECT_EQ(f.ByteOr(1, 0x81), 0x81);
}

// Replace starting at or past the end appends without a gap, and one that runs over the end
// extends the buffer. Insert(1, b.Buff(3, 2)) feeds the builder its own bytes, so they must
// survive the shift: de goes in after a. Delete clips its count, but a start past the end throws.
TEST(BytesBuilder, EditingAndSearching) {
  struct Case {
    std::function<void(BytesBuilder&)> op;
    std::string want;
  } cases[] = {
      {[](BytesBuilder& b) { b.Replace(5, AsBytes("XY")); }, "abcdeXY"},
      {[](BytesBuilder& b) { b.Replace(10, AsBytes("XY")); }, "abcdeXY"},
      {[](BytesBuilder& b) { b.Replace(4, AsBytes("XYZ")); }, "abcdXYZ"},
      {[](BytesBuilder& b) { b.Replace(1, AsBytes("X")); }, "aXcde"},
      {[](BytesBuilder& b) { b.Insert(0, AsBytes("12")); }, "12abcde"},
      {[](BytesBuilder& b) { b.Insert(5, AsBytes("12")); }, "abcde12"},
      {[](BytesBuilder& b) { b.InsertByte(2, '_'); }, "ab_cde"},
      {[](BytesBuilder& b) { b.Insert(1, b.Buff(3, 2)); }, "adebcde"},
      {[](BytesBuilder& b) { b.Delete(1, 2); }, "ade"},
      {[](BytesBuilder& b) { b.Delete(2, 3); }, "ab"},
      {[](BytesBuilder& b) { b.Delete(2, 99); }, "ab"},
      {[](BytesBuilder& b) { b.Delete2End(3); }, "abc"},
      {[](BytesBuilder& b) { b.Delete2End(9); }, "abcde"},
  };
  for (const auto& c : cases) {
    BytesBuilder b = Of("abcde").Clone();
    c.op(b);
    EXPECT_EQ(b.String(), c.want);
  }
  BytesBuilder e = Of("abcde").Clone();
  EXPECT_THROW(e.Insert(6, AsBytes("x")), std::out_of_range);
  EXPECT_THROW(e.Delete(6, 1), std::out_of_range);

  BytesBuilder s = Of("ab\r\nab中\r\n").Clone();
  EXPECT_EQ(s.Index(0, "\r\n"), 2);
  EXPECT_EQ(s.Index(3, "\r\n"), 9);
  EXPECT_EQ(s.Index(0, "zz"), -1);
  EXPECT_EQ(s.IndexByte(1, 'a'), 4);
  EXPECT_EQ(s.IndexFunc(0, [](uint32_t r) { return r > 0x7F; }), 6);
  // Byte 7 lies inside the three-byte character, so no whole rune 0x4E2D can be decoded from
  // there.
  EXPECT_EQ(s.IndexFunc(7, [](uint32_t r) { return r == 0x4E2D; }), -1);
  EXPECT_TRUE(s.HasSuffix("\r\n"));
  EXPECT_FALSE(s.HasSuffix(std::string(20, 'a')));
  EXPECT_THROW(s.Index(99, "a"), std::out_of_range);
}

TEST(BytesBuilder, SaveToFile) {
  std::string dir = testsupport::TempPattern("bbtest");
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = std::string(dir) + "/out.bin";
  {
    // The temporary stream closes at the end of the statement, so the longer text is written out
    // before the save; a save that did not truncate would leave its tail behind.
    std::ofstream(path) << "previous longer content";
  }
  BytesBuilder b = Of("new").Clone();
  EXPECT_FALSE(b.SaveToFile(path));
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "new");
  Error err = b.SaveToFile(std::string(dir) + "/missing/x.bin");
  EXPECT_TRUE(err);
  EXPECT_NE(err.Msg().find("missing/x.bin"), std::string::npos);
  unlink(path.c_str());
  rmdir(dir.c_str());
}
