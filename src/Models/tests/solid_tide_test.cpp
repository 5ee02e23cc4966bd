/*
 * Checks the solid Earth tide displacement from the complete routine down to its parts. Published
 * station, Sun and Moon positions go through dehanttideinel, and the first of these cases also
 * feeds the step-1 routines, while the step-2 routines get its station with a time of their own.
 * Calendar conversion and the TAI-UTC lookup are tested alone, including their status codes. The
 * last test joins both sides: it rebuilds the step-2 terms with an explicit time argument and so
 * shows which day and which TAI-UTC dehanttideinel really used.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Models/SolidTide.h"

namespace {

struct Vec3 {
    double v[3];
};

// Published cases of the conventional routine (the fourth published case is
// a copy of the third with a wrong Sun vector and is left out).
struct DehantCase {
    // Geocentric Earth-fixed positions in metres: about 6.4e6 for the station, 1.5e11 for the Sun
    // and 3.8e8 for the Moon. The expected displacement is in metres too.
    Vec3 sta, sun, moon;
    int y, m, d;
    double fhr;
    Vec3 expected;
};

const DehantCase kDehantCases[] = {
    {{{4075578.385, 931852.890, 4801570.154}},
     {{137859926952.015, 54228127881.4350, 23509422341.6960}},
     {{-179996231.920342, -312468450.131567, -169288918.592160}},
     2009,
     4,
     13,
     0.0,
     {{0.7700420357108125891e-01, 0.6304056321824967613e-01, 0.5516568152597246810e-01}}},
    {{{1112189.660, -4842955.026, 3985352.284}},
     {{-54537460436.2357, 130244288385.279, 56463429031.5996}},
     {{300396716.912, 243238281.451, 120548075.939}},
     2012,
     7,
     13,
     0.0,
     {{-0.2036831479592075833e-01, 0.5658254776225972449e-01, -0.7597679676871742227e-01}}},
    {{{1112200.5696, -4842957.8511, 3985345.9122}},
     {{100210282451.6279, 103055630398.3160, 56855096480.4475}},
     {{369817604.4348, 1897917.5258, 120804980.8284}},
     2015,
     7,
     15,
     0.0,
     {{0.00509570869172363845, 0.0828663025983528700, -0.0636634925404189617}}},
};

TEST(SolidTide, ReproducesPublishedCases) {
    for (const auto& c : kDehantCases) {
        double dx[3];
        dehanttideinel(c.sta.v, c.y, c.m, c.d, c.fhr, c.sun.v, c.moon.v, dx);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(dx[i], c.expected.v[i], 1e-12) << c.y << " component " << i;
        }
    }
}

TEST(SolidTide, SubStepsReproducePublishedValues) {
    const auto& c = kDehantCases[0];
    const double fac2sun = 0.163271964478954, fac2mon = 0.321989090026845;
    struct Step {
        const char* name;
        // The three step-1 corrections share this signature, so one loop can run them on the same
        // input.
        void (*fn)(const double*, const double*, const double*, double, double, double*);
        Vec3 expected;
    };
    const Step steps[] = {
        {"ST1IDIU", ST1IDIU, {{-0.2836337012840008001e-3, 0.1125342324347507444e-3, -0.2471186224343683169e-3}}},
        {"ST1ISEM", ST1ISEM, {{-0.2801334805106874015e-3, 0.2939522229284325029e-4, -0.6051677912316721561e-4}}},
        {"ST1L1", ST1L1, {{0.2367189532359759044e-3, 0.5181609907284959182e-3, -0.3014881422940427977e-3}}},
    };
    for (const auto& s : steps) {
        double out[3];
        s.fn(c.sta.v, c.sun.v, c.moon.v, fac2sun, fac2mon, out);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], s.expected.v[i], 1e-15) << s.name << " " << i;
    }

    // In Julian centuries from MJD 51544.5 this is 3869.5 days, or MJD 55414.0. It is not the date
    // of the station case, which does not matter because the step-2 routines take the time as
    // given.
    const double t = 0.1059411362080767;
    const double diu[3] = {0.4193085327321284701e-02, 0.1456681241014607395e-02, 0.5123366597450316508e-02};
    const double lon[3] = {-0.9780962849562107762e-04, -0.2236349699932734273e-04, 0.3561945821351565926e-03};
    double out[3];
    STEP2DIU(c.sta.v, 0.0, t, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], diu[i], 1e-15) << "STEP2DIU " << i;
    STEP2LON(c.sta.v, t, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], lon[i], 1e-15) << "STEP2LON " << i;
}

TEST(SolidTide, CalendarToMjd) {
    struct Case {
        int y, m, d;
        int status;
        double mjd;  // -1: not written
    };
    // A bad day gives status -3 but still a date, counted on from the month's start: 31 April 2019
    // becomes 58604, the same as 1 May. A bad year or month returns before anything is written.
    const Case cases[] = {
        {2020, 1, 1, 0, 58849},   {2000, 2, 29, 0, 51603}, {1900, 2, 29, -3, 15079},
        {2019, 4, 31, -3, 58604}, {2019, 5, 1, 0, 58604},  {2019, 13, 1, -2, -1},
        {2019, 0, 1, -2, -1},     {-4800, 1, 1, -1, -1},   {1858, 11, 17, 0, 0},
    };
    for (const auto& c : cases) {
        double djm0 = -1, djm = -1;
        int st = 99;
        iau_CAL2JD(c.y, c.m, c.d, djm0, djm, st);
        EXPECT_EQ(st, c.status) << c.y << "-" << c.m << "-" << c.d;
        if (c.mjd >= 0) {
            EXPECT_EQ(djm0, 2400000.5);
            EXPECT_EQ(djm, c.mjd) << c.y << "-" << c.m << "-" << c.d;
        } else {
            EXPECT_EQ(djm, -1.0) << "outputs must not be written";
        }
    }
}

TEST(SolidTide, LeapSecondTableAndStatus) {
    struct Case {
        int y, m, d;
        double fd;
        int status;
        double deltat;
    };
    // Status 1 is a warning and the value still counts: 2022 and 2030 get the last entry, 37 s,
    // and 1959 gets 0. Negative codes leave 0. A day fraction of exactly 1 is accepted, anything
    // above it gives -4. For 1 March 1965 at 0.25 the drift is 59.25 x 0.001296 = 0.076788 s, so
    // the offset is 3.716918 s.
    const Case cases[] = {
        {2016, 12, 31, 0.5, 0, 36.0},
        {2017, 1, 1, 0.0, 0, 37.0},
        {2009, 4, 13, 0.0, 0, 34.0},
        {1972, 1, 1, 0.0, 0, 10.0},
        {1972, 6, 30, 0.0, 0, 10.0},
        {2030, 6, 1, 0.0, 1, 37.0},
        {2021, 12, 31, 0.0, 0, 37.0},
        {2022, 1, 1, 0.0, 1, 37.0},
        {1959, 12, 31, 0.0, 1, 0.0},
        {2019, 4, 31, 0.0, -3, 0.0},
        {2019, 13, 1, 0.0, -2, 0.0},
        {2019, 6, 1, 1.0, 0, 37.0},
        {2019, 6, 1, 24.5 / 24.0, -4, 0.0},
        {2019, 6, 1, -0.1, -4, 0.0},
        // Drifting offsets before 1972: value + (MJD + fraction - reference) x rate.
        {1965, 3, 1, 0.25, 0, 3.6401300 + (38820.0 + 0.25 - 38761.0) * 0.001296},
        {1962, 6, 1, 0.0, 0, 1.8458580 + (37816.0 - 37665.0) * 0.0011232},
        {1968, 2, 1, 0.0, 0, 4.2131700 + (39887.0 - 39126.0) * 0.002592},
    };
    for (const auto& c : cases) {
        double dt = -99;
        int st = 99;
        iau_DAT(c.y, c.m, c.d, c.fd, dt, st);
        EXPECT_EQ(st, c.status) << c.y << "-" << c.m << "-" << c.d << " fd " << c.fd;
        EXPECT_NEAR(dt, c.deltat, 1e-12) << c.y << "-" << c.m << "-" << c.d << " fd " << c.fd;
    }
}

// Step 1 depends only on the positions, so two epochs differ by their
// step-2 terms alone; this exposes the time argument, including TAI-UTC.
TEST(SolidTide, TimeArgumentUsesTaiUtcOfTheDate) {
    const auto& c = kDehantCases[0];
    auto step2 = [&](double fhr, double t, double out[3]) {
        double a[3], b[3];
        STEP2DIU(c.sta.v, fhr, t, a);
        STEP2LON(c.sta.v, t, b);
        for (int i = 0; i < 3; ++i) out[i] = a[i] + b[i];
    };
    // Julian centuries of TT: the civil date and hour plus TAI-UTC plus the fixed 32.184 s between
    // TAI and TT.
    auto tcent = [](double mjd, double fhr, double deltat) {
        return (mjd - 51544.5 + fhr / 24.0 + (deltat + 32.184) / 86400.0) / 36525.0;
    };
    double ref[3], ref2[3];
    dehanttideinel(c.sta.v, 2009, 4, 13, 0.0, c.sun.v, c.moon.v, ref);
    step2(0.0, tcent(54934, 0.0, 34.0), ref2);

    struct Case {
        int y, m, d;
        double fhr;
        double mjd;     // MJD the date stands for
        double deltat;  // TAI-UTC that must enter
    };
    // The last two cases pin down what happens when the lookup fails: 24.5 h is a day fraction
    // above 1 and 31 April is no valid day, so TAI-UTC enters as 0 while the date itself is still
    // used.
    const Case cases[] = {
        {2009, 4, 13, 12.0, 54934, 34.0}, {2030, 1, 1, 6.0, 62502, 37.0}, {1950, 1, 1, 0.0, 33282, 0.0},
        {2019, 6, 1, 24.0, 58635, 37.0},  {2019, 6, 1, 24.5, 58635, 0.0}, {2019, 4, 31, 3.0, 58604, 0.0},
    };
    for (const auto& k : cases) {
        double dx[3], s2[3];
        dehanttideinel(c.sta.v, k.y, k.m, k.d, k.fhr, c.sun.v, c.moon.v, dx);
        step2(k.fhr, tcent(k.mjd, k.fhr, k.deltat), s2);
        for (int i = 0; i < 3; ++i) {
            // Subtracting the reference epoch cancels the step-1 part, which is equal in both
            // calls because station, Sun and Moon are the same.
            EXPECT_NEAR(dx[i] - ref[i], s2[i] - ref2[i], 1e-11)
                << k.y << "-" << k.m << "-" << k.d << " " << k.fhr << "h comp " << i;
        }
    }

    // Hour 24 is the next day's midnight.
    double a[3], b[3];
    dehanttideinel(c.sta.v, 2019, 6, 1, 24.0, c.sun.v, c.moon.v, a);
    dehanttideinel(c.sta.v, 2019, 6, 2, 0.0, c.sun.v, c.moon.v, b);
    // Both calls reach the same time argument, as 58635 + 24/24 = 58636 + 0, and 24 hours add a
    // full turn to the diurnal angles.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
}

}  // namespace
