/*
 * Checks how path templates turn into file names, for one time with reppath and for a time span
 * with reppaths. Single expansions run from a table that pairs each template with its expected
 * status and text. Spans go through expand, which supplies the output buffers and returns the
 * names in the order they were produced.
 */
#include "Config/Utils/PathCmd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using felmar::epoch2time;
using felmar::gtime_t;

namespace {

gtime_t at(double y, double mo, double d, double h, double mi, double s) {
    const double ep[] = {y, mo, d, h, mi, s};
    return epoch2time(ep);
}

// ptrs points into bufs, so bufs must not change size once the pointers are taken. Only the first
// n buffers are read, and a count of zero gives an empty list.
std::vector<std::string> expand(const char* tmpl, gtime_t ts, gtime_t te, int nmax) {
    std::vector<std::vector<char>> bufs(nmax, std::vector<char>(1024));
    std::vector<char*> ptrs;
    for (auto& b : bufs) ptrs.push_back(b.data());
    int n = reppaths(tmpl, ptrs.data(), nmax, ts, te, "ROVR", "BASE");
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.emplace_back(ptrs[i]);
    return out;
}

}  // namespace

TEST(PathTemplates, Keywords) {
    const gtime_t none{};
    struct Case {
        const char* tmpl;
        gtime_t time;
        const char* rov;
        const char* base;
        int stat;
        const char* want;
    };
    // Status 1 means something was replaced, 0 that the text came out unchanged, and -1 that a
    // time keyword met the zero time, even beside a usable %r. Time fields round down: at 23:10,
    // %ha, %hb and %hc give 21, 18 and 12, and 56.9 seconds gives 56.
    const Case cases[] = {
        {"%Y%m%d/%r%n0.%yo", at(2024, 3, 1, 12, 34, 56), "ABCD", "", 1, "20240301/ABCD0610.24o"},
        {"%W/%D/%h%M%S", at(2024, 3, 1, 12, 34, 56.9), nullptr, nullptr, 1, "2303/5/123456"},
        {"%H %ha %hb %hc %t", at(2024, 3, 1, 23, 10, 0), "", "", 1, "x 21 18 12 00"},
        {"%H%t", at(2024, 3, 1, 0, 59, 0), "", "", 1, "a45"},
        {"%n|%n", at(2024, 12, 31, 23, 0, 0), "", "", 1, "366|366"},
        {"%y%n", at(2001, 1, 1, 0, 0, 0), "", "", 1, "01001"},
        {"data/%h%M.log", none, "", "", -1, nullptr},
        {"%r/%n", none, "ABCD", "", -1, nullptr},
        {"data/file.log", none, "", "", 0, "data/file.log"},
        {"data/file.log", at(2024, 3, 1, 0, 0, 0), "ABCD", "", 0, "data/file.log"},
        {"100%", none, "A", "B", 0, "100%"},
        {"%r-%b.txt", none, "", "", 0, "%r-%b.txt"},  // empty names replace nothing
        {"%r-%b-%r.txt", none, "ROV", "BAS", 1, "ROV-BAS-ROV.txt"},
    };
    for (const auto& c : cases) {
        char out[1024] = "";
        EXPECT_EQ(reppath(c.tmpl, out, c.time, c.rov, c.base), c.stat) << c.tmpl;
        // The -1 rows have no expected text, so their output is left unchecked.
        if (c.want) {
            EXPECT_STREQ(out, c.want) << c.tmpl;
        }
    }
}

TEST(PathTemplates, LongResultIsCut) {
    std::string tmpl(1500, 'x');
    tmpl += "%r";
    char out[1024];
    // The status is still 1 although the replaced name lies beyond the cut; 1023 characters and
    // the terminator fill the buffer.
    EXPECT_EQ(reppath(tmpl.c_str(), out, gtime_t{}, "ABCD", ""), 1);
    EXPECT_EQ(std::string(out), std::string(1023, 'x'));
}

TEST(PathTemplates, TimeSpans) {
    using V = std::vector<std::string>;
    // Steps follow whole hours, not the start minute: counting from 10:30 would go from 11:30 to
    // 12:30, past the end, and miss 12.log.
    EXPECT_EQ(expand("%h.log", at(2024, 3, 1, 10, 30, 0), at(2024, 3, 1, 12, 10, 0), 10), (V{"10.log", "11.log", "12.log"}));
    EXPECT_EQ(expand("%h%t", at(2024, 3, 1, 10, 20, 0), at(2024, 3, 1, 10, 50, 0), 10), (V{"1015", "1030", "1045"}));
    // The span crosses a leap day, so 29 February is day 060 and 1 March is 061.
    EXPECT_EQ(expand("%r%n.o", at(2024, 2, 28, 22, 0, 0), at(2024, 3, 1, 1, 0, 0), 10),
              (V{"ROVR059.o", "ROVR060.o", "ROVR061.o"}));
    // same text for every step: kept once
    EXPECT_EQ(expand("%Y/%b", at(2024, 3, 1, 10, 0, 0), at(2024, 3, 5, 1, 0, 0), 10), (V{"2024/BASE"}));
    // Eleven hours match, but nmax ends the list after two.
    EXPECT_EQ(expand("%h", at(2024, 3, 1, 10, 0, 0), at(2024, 3, 1, 20, 0, 0), 2), (V{"10", "11"}));
    // An end before the start, or either time left at zero, yields no names.
    EXPECT_TRUE(expand("%h", at(2024, 3, 1, 12, 0, 0), at(2024, 3, 1, 10, 0, 0), 10).empty());
    EXPECT_TRUE(expand("%h", gtime_t{}, at(2024, 3, 1, 10, 0, 0), 10).empty());
    EXPECT_TRUE(expand("%h", at(2024, 3, 1, 10, 0, 0), gtime_t{}, 10).empty());
}
