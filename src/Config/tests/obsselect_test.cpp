/*
 * Checks the helpers that decide which observations, systems and stations can be used. A
 * satellite's observations are a row of eight values, phases in slots 0 to 3 and codes in 4 to 7,
 * where zero means absent. Some helpers take all they need as arguments, while others read the
 * global settings; the tests that write those settings clear them again at their end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Station.h"

using namespace felmar;

namespace {

TEST(ObsSelect, RowHoldsWhatTheCombinationNeeds) {
    const double NaN = std::nan("");
    // ifreq picks the frequency for RAW and SF: CODE with ifreq 1 needs slot 4 + 1 = 5. IF needs
    // the first two frequencies, so a row with the first and third is refused. NaN is not zero and
    // counts as present, and an unknown kind or combination gives false even for a full row.
    struct Case {
        const char* kind;
        const char* comb;
        double row[8];
        int ifreq;
        bool ok;
    } cases[] = {
        {"GRAPHIC", "RAW", {1, 0, 0, 0, 0, 0, 0, 0}, 0, true},
        {"PHASE CODE", "SF", {0, 0, 0, 0, 5, 0, 0, 0}, 0, false},
        {"PHASE CODE", "SF", {1, 0, 0, 0, 5, 0, 0, 0}, 0, true},
        {"CODE", "RAW", {0, 0, 0, 0, 0, 5, 0, 0}, 1, true},
        {"CODE", "RAW", {0, 0, 0, 0, 5, 0, 0, 0}, 1, false},
        {"PHASE+CODE", "IF", {1, 2, 0, 0, 5, 6, 0, 0}, 3, true},
        {"PHASE+CODE", "IF", {1, 0, 3, 0, 5, 0, 7, 0}, 0, false},
        {"PHASE", "IF", {1, 2, 0, 0, 0, 0, 0, 0}, 0, true},
        {"CODE", "IF", {0, 0, 0, 0, 5, 6, 0, 0}, 0, true},
        {"PHASE", "IF", {NaN, NaN, 0, 0, 0, 0, 0, 0}, 0, true},
        {"NOTHING", "RAW", {1, 1, 1, 1, 1, 1, 1, 1}, 0, false},
        {"PHASE", "XX", {1, 1, 1, 1, 1, 1, 1, 1}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validSatObs(c.kind, c.comb, c.row, c.ifreq), c.ok) << c.kind << " " << c.comb;
        // The same row placed second in a table whose first row is all zero, so reading the wrong
        // satellite would fail the cases that expect true.
        double table[2][8] = {};
        for (int i = 0; i < 8; i++) table[1][i] = c.row[i];
        EXPECT_EQ(validSatObs(c.kind, c.comb, table, 1, c.ifreq), c.ok);
    }
}

TEST(ObsSelect, SlotsWithValues) {
    // Array a has codes in slots 5 and 7, which are frequencies 1 and 3. Array b has just one, and
    // then both indexes become -1, the one found included.
    double a[8] = {0, 0, 0, 0, 0, 5.0, 0, 7.0}, b[8] = {0, 0, 0, 0, 0, 0, 0, 7.0};
    int f, s;
    EXPECT_EQ(getTwoIndexOfValidObs(a, f, s), 1);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(getTwoIndexOfValidObs(b, f, s), 0);
    EXPECT_EQ(f, -1);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(getNoZeroCount(a, 8), 2);

    Deploy& d = settings_rw();
    d.nfreq_obs[0] = 3;
    d.nfreq_obs[1] = 0;
    double v[4] = {0, 0, 4, 0};
    // System 0 has three frequencies, so the value at index 2 is found. System 1 has none, so the
    // same array holds nothing for it.
    EXPECT_EQ(fmr_hasobs(0, v), 1);
    EXPECT_EQ(fmr_sel_avaobs(0, v), 2);
    EXPECT_EQ(fmr_hasobs(1, v), 0);
    EXPECT_EQ(fmr_sel_avaobs(1, v), -1);
    d.nfreq_obs[0] = 0;
}

TEST(ObsSelect, SystemsAndStations) {
    struct Case {
        const char* type;
        char letter;
    } cases[] = {{"BD3", 'C'}, {"BDS", 'C'}, {"BD2", 'B'}, {"GPS+GAL", 'G'}, {"GAL", 'E'}, {"GLS", 'R'},
                 {"QZS", 'J'}, {"LEO", 'L'}, {"CMS", ' '}, {"", ' '}};
    for (auto c : cases) EXPECT_EQ(csys_bytype(c.type), c.letter) << c.type;
    EXPECT_TRUE(validConfig("ION_EST"));
    EXPECT_FALSE(validConfig("ZTD_NONE"));

    Deploy& d = settings_rw();
    d.cprn[0] = "C06";
    d.cprn_type[0] = "B06";
    EXPECT_EQ(index_sys(true, 0), 3);
    EXPECT_EQ(index_sys(false, 0), 4);
    EXPECT_TRUE(check_sys(1, 0, 3));
    EXPECT_TRUE(check_sys(0, 0, 4));
    d.cprn[0].clear();
    d.cprn_type[0].clear();

    // ABCD is listed twice and the first index is returned. A shorter name such as ABC must not
    // match by its beginning.
    std::vector<Station> st = {Station("ABCD"), Station("XYZ1"), Station("ABCD")};
    EXPECT_EQ(getIndexOfStation(st, "ABCD"), 0);
    EXPECT_EQ(getIndexOfStation(st, "XYZ1"), 1);
    EXPECT_EQ(getIndexOfStation(st, "ABC"), -1);
    EXPECT_EQ(pointer_station({}, "ABCD"), -1);
}

}  // namespace
