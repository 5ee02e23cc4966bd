/*
 * Checks helpers that pad fixed-column RINEX lines, search tables, cut and trim strings, split
 * lines into cells and look up keys in sectioned text. Many of them work in place on C strings, so
 * the tests copy each literal into a writable buffer with room to grow. Blanks count as padding in
 * these helpers, whereas tabs count as text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "Config/Utils/TextUtils.h"
#include "test_services.h"

using namespace felmar;

namespace {

TEST(TextFill, ObservationLines) {
    struct Case {
        const char* in;
        int nobs, width;
        double ver;
        std::string out;
    } cases[] = {
        // RINEX 2, second value missing: padded to 32, '0' at position 17
        {"  20000000.123 7", 2, 16, 2.11, "  20000000.123 7 0              "},
        // both missing, CR/LF cut off first
        {"\r\n", 2, 16, 2.11, " 0               0              "},
        // version 3.02: three characters of prefix stay
        {"G01  20000000.123 7", 2, 16, 3.02, "G01  20000000.123 7 0              "},
        // version 3.0 exactly has no prefix
        {"G01", 1, 16, 3.0, "G01             "},
        // flags in the last two columns do not count as a value
        {"              11", 1, 16, 2.11, " 0            11"},
        // a longer line is cut to the fields
        {"  1.000 1 2  2.000 1 2  3.000 1 2 extra", 2, 11, 2.11, "  1.000 1 2  2.000 1 2"},
    };
    for (const auto& c : cases) {
        char line[128];
        std::strcpy(line, c.in);
        fillobs(line, c.nobs, c.width, c.ver);
        EXPECT_EQ(std::string(line), c.out) << "[" << c.in << "]";
    }
}

TEST(TextFill, NavigationLines) {
    char line[128] = "";
    filleph(line, 2.10);
    ASSERT_EQ(std::strlen(line), 79u);
    // Four fields of 19 columns follow a prefix of 3, giving 3 + 4 * 19 = 79 characters and zeros
    // at 3 + 19 * k + 1. Version 3.04 has a prefix of 4, hence length 80 and zeros one column
    // further right.
    for (int i = 0; i < 79; i++) EXPECT_EQ(line[i], (i == 4 || i == 23 || i == 42 || i == 61) ? '0' : ' ') << i;

    std::strcpy(line, "    -1.862645149231D-09 0.000000000000D+00");
    filleph(line, 3.04);
    ASSERT_EQ(std::strlen(line), 80u);
    EXPECT_EQ(std::string(line, 42), "    -1.862645149231D-09 0.000000000000D+00");
    EXPECT_EQ(line[43], '0');  // third field, from 42
    EXPECT_EQ(line[62], '0');  // fourth field, from 61
}

TEST(TextLookup, TablesAndCharacters) {
    std::string arr[] = {"G01", "G02", "G0", "R01"};
    // Needs an exact match, so "G0" skips "G01" and "G02" and finds entry 2.
    EXPECT_EQ(pointer_string(4, arr, "G0"), 2);
    EXPECT_EQ(pointer_string(4, arr, "R01"), 3);
    EXPECT_EQ(pointer_string(4, arr, "R0"), -1);
    EXPECT_EQ(pointer_string(0, arr, "G01"), -1);

    char table[3][8] = {"ABC", "XYZ", "XY1"};
    // Matches by prefix and the first row wins: "XY" stops at "XYZ", and an empty key matches row
    // 0.
    EXPECT_EQ(pointer_charstr(3, 8, &table[0][0], "XY"), 1);
    EXPECT_EQ(pointer_charstr(3, 8, &table[0][0], "XY1"), 2);
    EXPECT_EQ(pointer_charstr(3, 8, &table[0][0], ""), 0);
    EXPECT_EQ(pointer_charstr(3, 8, &table[0][0], "Q"), -1);
    EXPECT_EQ(pointer_charstr(0, 8, &table[0][0], "ABC"), -1);

    EXPECT_EQ(index_string("a:b:c", ':'), 1);
    EXPECT_EQ(index_string("abc", 'x'), -1);
    EXPECT_EQ(index_string("", 'a'), -1);
    // The terminator is not part of the searched text, unlike with strchr.
    EXPECT_EQ(index_string("abc", '\0'), -1);
}

TEST(TextCut, SubstringAndJustify) {
    char dst[16] = "garbage";
    EXPECT_STREQ(substringEx(dst, "abc", 1, 2), "bc");
    // A range reaching past the end fails as a whole instead of being shortened, and the target is
    // emptied. A start equal to the length fails even for zero characters.
    EXPECT_EQ(substringEx(dst, "abc", 2, 2), nullptr);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(substringEx(dst, "abc", -1, 1), nullptr);
    EXPECT_EQ(substringEx(dst, "abc", 3, 0), nullptr);
    EXPECT_STREQ(substringEx(dst, "abc", 0, 0), "");
    EXPECT_STREQ(substringEx(dst, "abc", 0, 3), "abc");

    char s[] = " \r\nX y";
    // Returns a pointer into the same buffer, past the leading blanks and line ends; nothing is
    // moved.
    EXPECT_EQ(left_justify_string(s), s + 3);
    char t[] = "\tX";
    EXPECT_EQ(left_justify_string(t), t);  // a tab is text

    char u[] = "aBc-9z";
    EXPECT_STREQ(toUpper(u), "ABC-9Z");
    EXPECT_STREQ(toLower(u), "abc-9z");
    EXPECT_TRUE(isUpperLetter('A'));
    EXPECT_TRUE(isUpperLetter('Z'));
    EXPECT_FALSE(isUpperLetter('a'));
    EXPECT_FALSE(isUpperLetter('['));
}

TEST(TextCut, TrimKeepsTabs) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"AB \r\n", "AB"}, {"AB  ", "AB"}, {"", ""}, {"   ", ""}, {"A\t", "A\t"}, {" A", " A"}};
    for (auto c : cases) {
        char b[32];
        std::strcpy(b, c.in);
        // Measured before trim shortens the buffer, otherwise a plain strlen would pass too.
        EXPECT_EQ(len_trim(b), static_cast<int>(std::strlen(c.out))) << "[" << c.in << "]";
        EXPECT_STREQ(trim(b), c.out);
    }
}

std::vector<std::string> split(bool merge, const char* text, char sep, char beg = ' ', char end = ' ') {
    // Limits for callers: 255 characters of text, 20 cells, and 15 characters per cell plus the
    // terminator. The 16 passed on is the row stride of cells.
    char line[256], cells[20][16];
    std::strcpy(line, text);
    int n = -1;
    split_string(merge, line, beg, end, sep, &n, &cells[0][0], 16);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.emplace_back(cells[i]);
    return out;
}

TEST(TextSplit, TokensWithAndWithoutMerging) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split(true, "G01  G02 G03", ' '), (V{"G01", "G02", "G03"}));
    // Without merging, an empty cell comes back as two blanks. That is a filler, not source text,
    // as the comma case below shows.
    EXPECT_EQ(split(false, "G01  G02 G03", ' '), (V{"G01", "  ", "G02", "G03"}));
    EXPECT_EQ(split(true, "a,b,", ','), (V{"a", "b"}));  // no second separator
    EXPECT_EQ(split(false, "a,,b", ','), (V{"a", "  ", "b"}));
    EXPECT_EQ(split(true, "2024:05:01\r\n", ':'), (V{"2024", "05", "01"}));
    EXPECT_EQ(split(true, "STAP_XYZ_G01", '_'), (V{"STAP", "XYZ", "G01"}));
    EXPECT_EQ(split(true, "   ", ' '), V{});
    EXPECT_EQ(split(true, "x (a,b) y", ',', '(', ')'), (V{"(a", "b)"}));
    EXPECT_EQ(split(true, "x (a,b y", ',', '(', ')'), V{});  // end character missing
}

TEST(TextKeys, FindKeyInSections) {
    testsupport::TempDir dir;
    std::string p = dir.str() + "/keys.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is opened for reading.
    std::ofstream(p) << "top = 1\n+SITE\n# key = commented\n name = ABCD ! note\n bare value\n-SITE\n"
                        "+OTHER\n name=EFGH#x\n-OTHER\n";
    std::ifstream in(p);
    char v[64];
    findkey(in, "name", "SITE", v);
    EXPECT_STREQ(v, " ABCD ");
    // All lookups share one stream, and SITE is searched again after OTHER, so findkey has to
    // start from the top on each call. Values end at '!' or '#' and keep their blanks; a line
    // without '=' is returned whole.
    findkey(in, "name", "OTHER", v);
    EXPECT_STREQ(v, "EFGH");
    findkey(in, "bare", "SITE", v);
    EXPECT_STREQ(v, " bare value");
    findkey(in, "top", "SITE", v);  // not inside the section
    EXPECT_STREQ(v, "EMPTY");
    // An empty section name lifts the restriction to a section, so a key above the first one is
    // found.
    findkey(in, "top", "", v);
    EXPECT_STREQ(v, " 1");
    findkey(in, "missing", "  ", v);
    EXPECT_STREQ(v, "EMPTY");
}

}  // namespace
