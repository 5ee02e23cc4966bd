/*
 * Compares the text from format_record with what std::snprintf produces for the same format and
 * arguments. The real-number test goes through the helpers ours and libc, while the other tests
 * fill local buffers directly, and a few results are spelled out as literals. append_format is
 * checked last, on a string that grows over two calls. The tests share no state, so their order
 * does not matter.
 */
#include "Config/Utils/RecordFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

// The cases compare cut and null-text output with the C library on purpose.
#pragma GCC diagnostic ignored "-Wformat-truncation"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

using felmar::append_format;
using felmar::format_record;

// The buffer has to hold the longest result uncut: the largest double has 309 integer digits, so
// %3.60f gives 309 + 1 + 60 = 370 characters.
std::string ours(const char* fmt, double v) {
    char b[1024];
    format_record(b, sizeof b, fmt, v);
    return b;
}
std::string libc(const char* fmt, double v) {
    char b[1024];
    std::snprintf(b, sizeof b, fmt, v);
    return b;
}

// Every real-number form of the engine's records gives vsnprintf's text,
// on values of every magnitude, on halfway cases and on the special values.
TEST(RecordFormat, RealsAsVsnprintfWritesThem) {
    // Flags that interact are included: in %-+09.1f| the minus overrides the zero, so 2.5 becomes
    // "+2.5     |".
    const char* fmts[] = {"%12.3lf", "%8.3lf", "%16.8lf", "%15.9lf", "%4.1lf", "%5.2lf", "%10.6lf", "%22.12e",
                          "%14.6lf", "%lf",    "%e",      "%.0f",    "%.0e",   "%-9.2f|", "%+8.3f",  "% 8.3f",
                          "%08.3f",  "%+010.2e", "%E",    "%12.4F",  "%-+09.1f|", "%.17f",  "%3.60f"};
    // 0.125 is exact in binary, so two decimals is a true tie and gives 0.12, while 2.675 is
    // stored slightly low and gives 2.67. NAN works here because texts are compared, not numbers.
    const double specials[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.0625, 1.0005, 2.675, 1e-320, 5e-324,
                               1e15, 123456789.0125, 1e22, 1e23, 1.7976931348623157e308, -1e300, 9.9995,
                               0.00049999999999999999, HUGE_VAL, -HUGE_VAL, NAN, -NAN};
    for (const char* f : fmts)
        for (double v : specials) EXPECT_EQ(ours(f, v), libc(f, v)) << f << " " << v;
    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 rng(20200625);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> expo(-12, 12);
    for (int i = 0; i < 20000; ++i) {
        const double v = mant(rng) * std::pow(10.0, expo(rng));
        // ASSERT ends the test at the first mismatch, where EXPECT could print hundreds of
        // thousands.
        for (const char* f : fmts) ASSERT_EQ(ours(f, v), libc(f, v)) << f << " " << v;
    }
}

TEST(RecordFormat, IntegersTextsAndWholeRecords) {
    char a[512], b[512];
    // INT_MIN is the edge case: its magnitude does not fit in an int, so plain negation would
    // overflow.
    const int ints[] = {0, 7, -7, 42, -130, 2020, INT_MAX, INT_MIN};
    for (int v : ints)
        for (const char* f : {"%d", "%2d", "%02d", "%01d", "%04d", "%-5d|", "%+d", "% d", "%+05d", "% 05d", "%6d"}) {
            format_record(a, sizeof a, f, v);
            std::snprintf(b, sizeof b, f, v);
            EXPECT_STREQ(a, b) << f << " " << v;
        }
    // The first value needs more than 32 bits, so reading it as an int would lose its upper part.
    format_record(a, sizeof a, "%ld|%5ld", -9000000000L, 12L);
    EXPECT_STREQ(a, "-9000000000|   12");
    for (const char* f : {"%s|", "%5s|", "%-5s|", "%05s|", "%.2s|", "%-6.2s|", "%30s|"}) {
        format_record(a, sizeof a, f, "abc");
        std::snprintf(b, sizeof b, f, "abc");
        EXPECT_STREQ(a, b) << f;
    }
    format_record(a, sizeof a, "[%c][%3c][%-3c]%%", 'x', 'y', 'z');
    EXPECT_STREQ(a, "[x][  y][z  ]%");

    // A position and a residual record as the filter writes them.
    const char* pos = "@%s  %4d %2d %2d %2d %2d %4.1lf%2s%4s %12.3lf %12.3lf %12.3lf %8.3lf %02d %9.3lf\n";
    format_record(a, sizeof a, pos, "pos_2020177", 2020, 6, 25, 0, 0, 30.0, " ", "ESBC", 3582104.7594, 532590.18,
                  -5232755.1369, 0.0, 5, -1.0);
    std::snprintf(b, sizeof b, pos, "pos_2020177", 2020, 6, 25, 0, 0, 30.0, " ", "ESBC", 3582104.7594, 532590.18,
                  -5232755.1369, 0.0, 5, -1.0);
    EXPECT_STREQ(a, b);
}

// The length and the cut are vsnprintf's; forms it does not cover are
// vsnprintf's own output.
TEST(RecordFormat, TruncationAndOtherForms) {
    char a[8], b[8];
    // The full text is 6 + 10 = 16 characters, and that is the length returned, although b keeps
    // only "value= " and the terminator.
    const int na = format_record(a, sizeof a, "%s=%10.3f", "value", 3.14159);
    const int nb = std::snprintf(b, sizeof b, "%s=%10.3f", "value", 3.14159);
    EXPECT_EQ(na, nb);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(format_record(nullptr, 0, "%d", 12345), 5);
    char big[64], ref[64];
    for (const char* f : {"%x|%d", "%5.3d|%d", "%u|%d", "%#x|%d", "%*d|%d"}) {
        format_record(big, sizeof big, f, 255, 17);
        std::snprintf(ref, sizeof ref, f, 255, 17);
        EXPECT_STREQ(big, ref) << f;
    }
    // (a double for %g: an int there reads whatever the register held)
    format_record(big, sizeof big, "%g|%d", 255.0, 17);
    std::snprintf(ref, sizeof ref, "%g|%d", 255.0, 17);
    EXPECT_STREQ(big, ref);
    // Three significant digits cannot reach the exponent 3, so %g switches to the exponent form.
    format_record(big, sizeof big, "%.3g %s", 1234.5678, "x");
    EXPECT_STREQ(big, "1.23e+03 x");
    format_record(big, sizeof big, "[%s]", static_cast<const char*>(nullptr));
    std::snprintf(ref, sizeof ref, "[%s]", static_cast<const char*>(nullptr));
    EXPECT_STREQ(big, ref);

    std::string out = "head ";
    append_format(out, "%d %s", 1, "two");
    const std::string longText(3000, 'z');
    // The long text exceeds the 1024 bytes used elsewhere here, and 2.25 is an exact tie that
    // rounds to the even digit, 2.2.
    append_format(out, " %s|%5.1f", longText.c_str(), 2.25);
    EXPECT_EQ(out, "head 1 two " + longText + "|  2.2");
}

}  // namespace
