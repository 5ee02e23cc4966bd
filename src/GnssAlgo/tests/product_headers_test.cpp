// SP3 and clock product headers against golden text for an empty, a
// one-line and a two-line satellite list on 2024-01-01.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/ProductHeaders.h"
#include "algo_test_support.h"

using namespace felmar;

namespace {

// 2024-01-01 at 300 s, and the six fixed lines that end every SP3 header
#define SP3_FIRST_LINES                                                \
    "#dP2024  1  1  0  0  0.00000000      96   u+U IGS14 FIT  TQZ\n" \
    "## 2295  86400.00000000   300.00000000 60310      0.00000000\n"
// Nothing here depends on the satellite list: the first line keeps its M even for the GPS-only
// case, where the clock header switches to G.
#define SP3_FIXED_LINES                                                \
    "%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n" \
    "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n" \
    "%f  1.2500000  1.025000000  0.00000000000  0.000000000000000\n" \
    "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000\n" \
    "%i    0    0    0    0      0      0      0      0         0\n" \
    "%i    0    0    0    0      0      0      0      0         0\n"

// With no satellites the "+" and "++" lines are absent altogether, not written with a zero count.
const char* const kNoneSp3 =
    SP3_FIRST_LINES
    SP3_FIXED_LINES;

// Each line is a 60-column body, a label padded to 20 columns and CR LF, unlike the SP3 text with
// its bare LF. An empty list counts as M, still states its 000 satellites and gets no PRN LIST
// line. 2024001 is the year followed by the day of the year.
const char* const kNoneClk =
    "     3.00           C                   M                   RINEX VERSION / TYPE\r\n"
    "   300.00                                                   INTERVAL            \r\n"
    "FELMAR-INTCLK       TQZ                 2024001             PGM / RUN BY / DATE \r\n"
    "     1    AS                                                # / TYPES OF DATA   \r\n"
    "TQZ FELMAR PRECISE POSITIONING ENGINE                       ANALYSIS CENTER     \r\n"
    "   000                                                      # OF SOLN SATS      \r\n"
    "                                                            END OF HEADER       \r\n";

// Seventeen satellites fill one "+" line exactly, so this catches a writer that starts an empty
// second line at the boundary.
const char* const kSeventeenSp3 =
    SP3_FIRST_LINES
    "+  017   G01G02G03G04G05G06G07G08G09G10G11G12G13G14G15G16G17\n"
    "++        10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10\n"
    SP3_FIXED_LINES;

// A PRN LIST line takes 15 satellites against 17 in SP3, so the same list already wraps here, as
// 15 + 2. With GPS alone the system letter is G.
const char* const kSeventeenClk =
    "     3.00           C                   G                   RINEX VERSION / TYPE\r\n"
    "   300.00                                                   INTERVAL            \r\n"
    "FELMAR-INTCLK       TQZ                 2024001             PGM / RUN BY / DATE \r\n"
    "     1    AS                                                # / TYPES OF DATA   \r\n"
    "TQZ FELMAR PRECISE POSITIONING ENGINE                       ANALYSIS CENTER     \r\n"
    "   017                                                      # OF SOLN SATS      \r\n"
    "G01 G02 G03 G04 G05 G06 G07 G08 G09 G10 G11 G12 G13 G14 G15 PRN LIST            \r\n"
    "G16 G17                                                     PRN LIST            \r\n"
    "                                                            END OF HEADER       \r\n";

// 32 satellites split as 17 + 15. The two unused places of the second line are filled with "  0",
// in the "+" and the "++" block alike.
const char* const kThirtyTwoSp3 =
    SP3_FIRST_LINES
    "+  032   G01G02G03G04G05G06G07G08G09G10G11G12G13G14G15G16G17\n"
    "+        G18G19G20E01E02E03E04E05E06E07E08E09E10E11E12  0  0\n"
    "++        10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10\n"
    "++        10 10 10 10 10 10 10 10 10 10 10 10 10 10 10  0  0\n"
    SP3_FIXED_LINES;

// GPS together with Galileo gives M, and 32 satellites wrap as 15 + 15 + 2. The short last line is
// padded with blanks up to the label, not with zeros.
const char* const kThirtyTwoClk =
    "     3.00           C                   M                   RINEX VERSION / TYPE\r\n"
    "   300.00                                                   INTERVAL            \r\n"
    "FELMAR-INTCLK       TQZ                 2024001             PGM / RUN BY / DATE \r\n"
    "     1    AS                                                # / TYPES OF DATA   \r\n"
    "TQZ FELMAR PRECISE POSITIONING ENGINE                       ANALYSIS CENTER     \r\n"
    "   032                                                      # OF SOLN SATS      \r\n"
    "G01 G02 G03 G04 G05 G06 G07 G08 G09 G10 G11 G12 G13 G14 G15 PRN LIST            \r\n"
    "G16 G17 G18 G19 G20 E01 E02 E03 E04 E05 E06 E07 E08 E09 E10 PRN LIST            \r\n"
    "E11 E12                                                     PRN LIST            \r\n"
    "                                                            END OF HEADER       \r\n";

class HeaderTest : public algotest::DeployTest {
protected:
    // Fills the deployment with GPS satellites first and Galileo after them, each system numbered
    // from 1: list(20, 12) gives G20 at k = 19, E01 at k = 20 and E12 at k = 31. Entries past nprn
    // keep what an earlier call left there, so nprn alone marks the end of the list.
    void list(int gps, int gal) {
        Deploy& d = deploy();
        d.nprn = gps + gal;
        for (int k = 0; k < gps + gal; k++) {
            char id[8];
            std::snprintf(id, sizeof(id), "%c%02d", k < gps ? 'G' : 'E', k < gps ? k + 1 : k - gps + 1);
            d.cprn[k] = d.cprn_type[k] = id;
        }
    }
    // Runs one header writer and returns the file's text. The log is opened under the same path
    // the writer receives, and closed before reading so that the text is complete. Every call
    // reuses this path, so the exact comparisons also need each opening to start from an empty
    // file.
    std::string write(void (*header)(const char*, int, double), double interval) {
        const std::string path = dir.str() + "/header";
        Log& log = Logtrace::s_defaultlogger;
        log.m_openLog(path.c_str());
        header(path.c_str(), 60310, interval);
        log.m_closeLog(path.c_str());
        return algotest::slurp(path);
    }
};

TEST_F(HeaderTest, HeadersEqualGoldenText) {
    struct Case {
        int gps, gal;
        const char *sp3, *clk;
    } cases[] = {{0, 0, kNoneSp3, kNoneClk}, {17, 0, kSeventeenSp3, kSeventeenClk}, {20, 12, kThirtyTwoSp3, kThirtyTwoClk}};
    for (const Case& c : cases) {
        list(c.gps, c.gal);
        EXPECT_EQ(write(m_wtsp3hd, 300.0), c.sp3) << c.gps + c.gal;
        const std::string clk = write(m_wtclkhd, 300.0);
        EXPECT_EQ(clk, c.clk) << c.gps + c.gal;
        std::istringstream lines(clk);
        // getline removes the LF but leaves the CR, hence 81 and not 80.
        for (std::string l; std::getline(lines, l);) EXPECT_EQ(l.size(), 81u) << "80 columns and the CR: " << l;
    }
}

// A 30 s interval keeps the nine-column field; a fraction is cut.
TEST_F(HeaderTest, ClockIntervalField) {
    list(3, 0);
    for (double intv : {30.0, 30.9}) {
        const std::string clk = write(m_wtclkhd, intv);
        // The leading CR LF ties the match to the start of a line, so the four blanks before 30.00
        // are checked as part of the nine columns. 30.9 must give the same text, which rules out
        // rounding to 31.
        EXPECT_NE(clk.find("\r\n    30.00                                                   INTERVAL            \r\n"),
                  std::string::npos)
            << clk;
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(clk.rfind("     3.00           C                   G                   RINEX VERSION / TYPE\r\n", 0), 0u);
    }
}

}  // namespace
