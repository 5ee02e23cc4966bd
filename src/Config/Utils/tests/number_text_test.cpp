/*
 * Checks the number readers for text files against the C library and against fixed expectations.
 * Doubles are compared with strtod both in value and in the place where reading stops, first on
 * hand-picked forms and then on random printed numbers. The other tests cover fixed-width fields,
 * integers, range checks on reals, and a scanner that walks a line field by field. A recurring
 * rule is that a failed read leaves the caller's variable as it was, which the tests show by
 * presetting -99.
 */
#include "Config/Utils/NumberText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using namespace felmar::numtext;

// Same bits (NaN: both NaN with the same sign).
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    // Comparing bytes tells 0.0 from -0.0, which == would call equal.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The reader gives strtod's value and stops where strtod stops, for the
// forms found in product files and for the odd ones a damaged file holds.
TEST(NumberText, DoublesAsStrtodReadsThem) {
    // The list mixes exponents without digits ("1e" is 1 and stops after one character),
    // hexadecimal, overflow, underflow and rounding ties. 9007199254740993 is 2^53 + 1, halfway
    // between two doubles, and goes to the even one, 9007199254740992. The last row holds texts
    // without a number.
    const char* texts[] = {
        "0", "-0", "+0.0", "123456789.123", "  -2.345678901234E-04", "1.234567890123e-10", "\t7.5e+2x", ".5", "-.5",
        "5.", "1e", "1.5e+", "100ergs", "0x1p3", "-0X1.8P1", "1e-400", "-1e400", "1e400", "4.9e-324", "2.2250738585072011e-308",
        "inf", "-Infinity", "nan", "NaN(123)", "-nan", "17976931348623157e292", "0.1000000000000000055511151231257827",
        "2.47032822920623272088e-324", "9007199254740993", "123456789012345678901234567890", "1.5D3",
        "+-5", "--5", "-+5", "+", "-", ".", "e5", "", "   ", "x1", "+.e1",
    };
    for (const char* t : texts) {
        const std::string s(t);
        char* end = nullptr;
        const double want = std::strtod(s.c_str(), &end);
        const size_t used = static_cast<size_t>(end - s.c_str());
        double got = -99.0;
        const char* stop = read_double(s.data(), s.data() + s.size(), got);
        // strtod reports "no number" by not moving its end pointer; read_double must answer the
        // same text with a null pointer.
        if (used == 0) {
            EXPECT_EQ(stop, nullptr) << '"' << t << '"';
            EXPECT_EQ(got, -99.0) << '"' << t << '"';
            continue;
        }
        ASSERT_NE(stop, nullptr) << '"' << t << '"';
        EXPECT_EQ(static_cast<size_t>(stop - s.data()), used) << '"' << t << '"';
        EXPECT_TRUE(same(got, want)) << '"' << t << "\" " << got << " != " << want;
    }
}

// Printed numbers of every length and magnitude, as product files hold them.
TEST(NumberText, PrintedNumbersAsStrtodReadsThem) {
    // The fixed seed repeats the same sequence of draws, so a failing text can be met again.
    std::mt19937_64 rng(177);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> expo(-30, 30), prec(0, 20), form(0, 3);
    const char* forms[] = {"%.*f", "%.*e", "%.*g", "%.*E"};
    for (int i = 0; i < 100000; ++i) {
        char text[128];
        const double x = mant(rng) * std::pow(10.0, expo(rng));
        // The longest output is the %f form: a sign, 30 digits, the point and 20 decimals make 52
        // characters, well within the buffer.
        std::snprintf(text, sizeof text, forms[form(rng)], prec(rng), x);
        char* end = nullptr;
        const double want = std::strtod(text, &end);
        double got = 0.0;
        const char* stop = read_double(text, text + std::strlen(text), got);
        ASSERT_EQ(stop, end) << text;
        ASSERT_TRUE(same(got, want)) << text;
    }
}

// A bounded range is a field of its own: the number ends at its bound.
TEST(NumberText, BoundsAndFixedFields) {
    // Columns count from 0: the first number fills 5 to 16, "12345" 17 to 21 and "-3.5" 22 to 25,
    // with blanks up to 30. Numbers touch without a separator, so without the bound at 17 the
    // first read would run on to 20000123.45612345.
    const std::string line = "G01  20000123.45612345-3.5     ";
    double v = 0.0;
    ASSERT_NE(read_double(line.data() + 3, line.data() + 17, v), nullptr);
    EXPECT_EQ(v, 20000123.456);
    EXPECT_EQ(field_double(line, 3, 14), 20000123.456);
    EXPECT_EQ(field_double(line, 17, 5), 12345.0);
    EXPECT_EQ(field_double(line, 22, 14), -3.5);  // cut by the line's end
    EXPECT_EQ(field_double(line, 26, 14), 0.0);   // blank
    EXPECT_EQ(field_double(line, 90, 14), 0.0);   // past the end
    // Overflow inside a field gives infinity as strtod does, unlike a blank field, which gives 0.
    EXPECT_EQ(field_double("  1e400  ", 0, 9), HUGE_VAL);
}

// The used length counts from the start of the range, leading blanks included, so "  -7 " uses 4.
// Reading is in base ten: "0x10" gives 0 and stops at the x. A value beyond int, such as
// 2147483648, is refused and not clamped.
TEST(NumberText, IntegersAsStrtolReadsThem) {
    struct Case {
        const char* text;
        bool ok;
        int want;
        int used;
    };
    const Case cases[] = {
        {"2020", true, 2020, 4},      {"  -7 ", true, -7, 4},         {"+06", true, 6, 3},
        {"12a", true, 12, 2},         {"0x10", true, 0, 1},           {"2147483647", true, INT_MAX, 10},
        {"-2147483648", true, INT_MIN, 11}, {"2147483648", false, 0, 0}, {"+-1", false, 0, 0},
        {"", false, 0, 0},            {" - 1", false, 0, 0},          {"a1", false, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string s(c.text);
        int v = -99;
        const char* stop = read_int(s.data(), s.data() + s.size(), v);
        EXPECT_EQ(stop != nullptr, c.ok) << '"' << c.text << '"';
        if (!stop) {
            EXPECT_EQ(v, -99);
            continue;
        }
        EXPECT_EQ(v, c.want) << '"' << c.text << '"';
        EXPECT_EQ(stop - s.data(), c.used) << '"' << c.text << '"';
    }
}

// A real that is to become an integer field: only a whole number within
// the field's range is one (a cast of 2.01e53 to int was undefined).
TEST(NumberText, WholeWithinTakesOnlyWholeNumbersOfTheRange) {
    // Both ends of the range belong to it: 1900 and 2200 pass, 1899 and 2201 fail. -0.0 fails here
    // because it lies below 1900, not because of its sign.
    const struct {
        double x;
        bool ok;
        int want;
    } cases[] = {
        {2016.0, true, 2016}, {1900.0, true, 1900}, {2200.0, true, 2200}, {-0.0, false, 0}, {2016.5, false, 0},
        {2.01e53, false, 0},  {-2.01e53, false, 0}, {HUGE_VAL, false, 0},  {std::nan(""), false, 0},
        {1899.0, false, 0},   {2201.0, false, 0},
    };
    for (const auto& c : cases) {
        int v = -99;
        EXPECT_EQ(whole_within(c.x, 1900, 2200, v), c.ok) << c.x;
        EXPECT_EQ(v, c.ok ? c.want : -99) << c.x;
    }
    EXPECT_TRUE(within(0.2, 0.0, 0.2));
    // NaN must fail, as a range check that rejects on "less than" or "greater than" would let it
    // through.
    EXPECT_FALSE(within(std::nan(""), 0.0, 0.2));
    EXPECT_FALSE(within(0.61, 0.0, 0.2));
}

// Field by field as sscanf("%s%d%lf") reads a line.
TEST(NumberText, ScannerReadsLikeSscanf) {
    // The carriage return at the end counts as blank, so after the last real there is nothing
    // left: real() fails and word() returns an empty string.
    Scanner sc("AS G01  2020  6 25  0  0  0.000000  2   -2.345678901234E-04  1.2E-10\r");
    EXPECT_EQ(sc.word(), "AS");
    EXPECT_EQ(sc.word(), "G01");
    int y = 0, mo = 0;
    ASSERT_TRUE(sc.integer(y));
    ASSERT_TRUE(sc.integer(mo));
    EXPECT_EQ(y, 2020);
    EXPECT_EQ(mo, 6);
    int skip;
    // Steps over 25, 0 and 0, which leaves the scanner at 0.000000 for the next real.
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(sc.integer(skip));
    double sec = -1, a = 0, b = 0;
    int n = 0;
    ASSERT_TRUE(sc.real(sec));
    ASSERT_TRUE(sc.integer(n));
    ASSERT_TRUE(sc.real(a));
    ASSERT_TRUE(sc.real(b));
    EXPECT_EQ(sec, 0.0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(a, -2.345678901234E-04);
    EXPECT_EQ(b, 1.2E-10);
    EXPECT_FALSE(sc.real(a));
    EXPECT_EQ(sc.word(), "");

    // Digits that run into a letter end the integer without an error, as with %d. A failed read
    // does not move the scanner, so the same text can still be taken as a word.
    Scanner bad("12a 5");
    int i = 0;
    ASSERT_TRUE(bad.integer(i));
    EXPECT_EQ(i, 12);
    EXPECT_FALSE(bad.integer(i));  // "a" is no number and stays
    EXPECT_EQ(bad.word(), "a");
    ASSERT_TRUE(bad.integer(i));
    EXPECT_EQ(i, 5);
}

}  // namespace
