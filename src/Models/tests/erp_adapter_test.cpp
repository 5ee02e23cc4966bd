// Earth-rotation adapters: bracket walking, extrapolation margins and fatal
// rules of the post-processing table, and the product-file reader with the
// zonal tides removed.
#include "Models/ErpAdapter.h"
#include "Models/Itrs2gcrs.h"
#include "celestial_test_support.h"
#include "gunzip.h"
#include "test_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using celestial_test::Capture;
using celestial_test::FatalCalled;
using felmar::ErpPostAdapter;
using felmar::ErpRtAdapter;

// TEST_SOURCE_DIR has to expand to a string literal, because the path is formed by joining
// adjacent literals at compile time.
const std::string kZonal = TEST_SOURCE_DIR "/tests/data/ut1zonal2010.txt";

// Days 58000..58004; x = 1000 + 10 k, y = -2000 - 20 k, UT1-UTC = 300000 + 1000 k (1e-6 units).
std::string PostTable() {
    // The head line gives the first and last day and a title line follows, so record k stands on
    // line k + 3 of the file. The damage cases below count on that when they expect line numbers.
    std::string s = "58000 58004\n     MJD      x        y     UT1-UTC\n";
    for (int k = 0; k < 5; ++k) {
        char line[128];
        std::snprintf(line, sizeof line, "%d.0 %d %d %d\n", 58000 + k, 1000 + 10 * k, -2000 - 20 * k,
                      300000 + 1000 * k);
        s += line;
    }
    return s;
}

// X, Y and U give the expected results in arcseconds and seconds for a fractional day k. The table
// is exactly linear in k, so interpolation should match them to rounding: k = 0.5 gives x =
// 1005e-6 and UT1-UTC = 0.3005.
double X(double k) { return (1000 + 10 * k) * 1e-6; }
double Y(double k) { return (-2000 - 20 * k) * 1e-6; }
double U(double k) { return (300000 + 1000 * k) * 1e-6; }

// Each test starts with an intact table on disk, registered under polut1 before any adapter is
// constructed, since the constructor looks the key up. The registration outlives the fixture
// object, so TearDown clears it to keep the deleted temporary path from reaching later tests.
class ErpPostTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = tmp.str() + "/polut1";
        std::ofstream(path) << PostTable();
        felmar::cenv::setTableFile("polut1", path);
    }
    void TearDown() override { felmar::cenv::setTableFile("polut1", ""); }
    testsupport::TempDir tmp;
    // Tests that need another table overwrite this same path, so the registered key stays valid
    // without being set again.
    std::string path;
};

TEST_F(ErpPostTest, InterpolatesAcrossBrackets) {
    ErpPostAdapter erp;
    struct Case {
        double t;
        double k;  // position on the table line, in days from the first record
    };
    // 1.0005 stays in the first bracket (slightly extrapolated); 1.002 moves on
    const Case cases[] = {{58000.0, 0}, {58000.5, 0.5}, {58001.0005, 1.0005}, {58001.002, 1.002},
                          {58002.25, 2.25}, {58003.999, 3.999}, {58004.0, 4.0}};
    // One adapter serves all the cases, so they must stay in ascending time order: it refuses an
    // epoch that lies before its current bracket.
    for (const auto& c : cases) {
        double out[3];
        erp.v_polut1(c.t, out);
        EXPECT_NEAR(out[0], X(c.k), 1e-12) << c.t;
        EXPECT_NEAR(out[1], Y(c.k), 1e-12) << c.t;
        EXPECT_NEAR(out[2], U(c.k), 1e-12) << c.t;
    }
}

TEST_F(ErpPostTest, ReadsForwardOnlyAndRecallRestarts) {
    ErpPostAdapter erp;
    double out[3];
    // This query moves the reader beyond the first bracket, which makes 58000.5 an epoch it can no
    // longer reach.
    erp.v_polut1(58002.5, out);
    {
        Capture cap;
        EXPECT_THROW(erp.v_polut1(58000.5, out), FatalCalled);
        EXPECT_EQ(cap.console(), "***ERROR(polut1_linear_interpolate):epoch before jdsi!\n");
        EXPECT_EQ(cap.stat(), "exit by code\n");
    }
    // A recall naming another table must leave the position alone, so the same early epoch still
    // ends the run. Only the later recall with "polut1" makes 58000.5 readable again.
    erp.v_onRecall("other");  // nothing
    {
        Capture cap;
        EXPECT_THROW(erp.v_polut1(58000.5, out), FatalCalled);
    }
    erp.v_onRecall("polut1");
    erp.v_polut1(58000.5, out);
    EXPECT_NEAR(out[0], X(0.5), 1e-12);
}

TEST_F(ErpPostTest, FatalCases) {
    struct Case {
        const char* name;
        std::string table;  // empty: no key
        double t;
        const char* console;
    };
    const Case cases[] = {
        {"before the table", PostTable(), 57999.9, "***ERROR(table_linear_interpolate): input beyond table time\n"},
        {"after the table", PostTable(), 58004.1, "***ERROR(table_linear_interpolate): input beyond table time\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the adapter opens it.
        std::ofstream(path) << c.table;
        // Construction stands outside the expected throw because the table itself is good. Only
        // the query fails, with epochs 0.1 day outside the range 58000 to 58004.
        ErpPostAdapter erp;
        Capture cap;
        double out[3];
        EXPECT_THROW(erp.v_polut1(c.t, out), FatalCalled);
        EXPECT_EQ(cap.console(), c.console);
    }
    {
        Capture cap;
        // An empty path stands for a key that is not set, so the constructor reports a missing
        // item here, and a missing file in the block after it.
        felmar::cenv::setTableFile("polut1", "");
        EXPECT_THROW(ErpPostAdapter erp, FatalCalled);
        EXPECT_EQ(cap.console(), "***ERROR(Erp):file_table not exist polut1 item \n");
    }
    {
        Capture cap;
        felmar::cenv::setTableFile("polut1", tmp.str() + "/missing");
        EXPECT_THROW(ErpPostAdapter erp, FatalCalled);
        EXPECT_EQ(cap.console(), "***ERROR(Erp):no such file " + tmp.str() + "/missing\n");
    }
}

// A table whose head does not read, a record damaged or out of place, or a
// file that ends before the head's last day once served the epochs with the
// records after the damage or the last one repeated: the run ends naming the
// file and the line.
TEST_F(ErpPostTest, DamagedOrCutTablesEndTheRunNamingFileAndLine) {
    auto with = [](int k, const std::string& row) {  // the table with record k (line k + 3) replaced
        std::string t = PostTable();
        size_t at = 0;
        for (int l = 0; l < k + 2; ++l) at = t.find('\n', at) + 1;
        return t.replace(at, t.find('\n', at) - at, row);
    };
    struct Case {
        const char* name;
        std::string table;
        double t;
        const char* said;  // after "file = PATH,"
    } cases[] = {
        {"unreadable head", "garbage\n", 58001, "line = 1,its head line does not hold the first and the last day (MJD) "
                                               "of the table"},
        {"no records", "58000 58004\nMJD x y ut\n", 58001,
         "line = 2,the table is cut short: the file ends there, before the last day 58004 its head line gives"},
        {"a value not a number", with(1, "58001.0 1010 -2020 30100x"), 58001.5,
         "line = 4,record damaged: it does not hold the day (MJD), x, y and UT1-UTC as numbers"},
        {"a value missing", with(2, "58002.0 1020 -2040"), 58002.5, "line = 5,record damaged"},
        {"a value nan", with(2, "58002.0 nan -2040 302000"), 58002.5, "line = 5,record damaged"},
        // values no pole or Earth rotation has: x four times the second of arc, UT1-UTC of 30 s
        {"x out of range", with(1, "58001.0 4000000 -2020 301000"), 58001.5,
         "line = 4,record damaged: x, y (arcsec) or UT1-UTC (s) outside what they can be (-1 to 1)"},
        {"UT1-UTC out of range", with(2, "58002.0 1020 -2040 30000000"), 58002.5,
         "line = 5,record damaged: x, y (arcsec) or UT1-UTC (s) outside what they can be (-1 to 1)"},
        {"a record lost", with(2, ""), 58002.5,
         "line = 6,record out of place: it is not of the day after the record before it"},
        {"the head promises more days", "58000 58006" + PostTable().substr(11), 58005.5,
         "line = 7,the table is cut short: the file ends there, before the last day 58006 its head line gives"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path) << c.table;
        Capture cap;
        double out[3];
        // Construction and query share the block because the test accepts the fatal end from
        // either; which one detects the damage is left open.
        EXPECT_THROW(
            {
                ErpPostAdapter erp;
                erp.v_polut1(c.t, out);
            },
            FatalCalled);
        // The expected text is searched for, not compared whole, so a case may give just the start
        // of the message, such as "line = 5,record damaged".
        EXPECT_NE(cap.console().find("***ERROR(Erp):file = " + path + "," + c.said), std::string::npos)
            << cap.console();
    }
}

// Only the zonal tide table is registered by key; the product file is passed to v_acqData by path
// in each test.
class ErpRtTest : public ::testing::Test {
protected:
    void SetUp() override { felmar::cenv::setTableFile("ut1t10", kZonal); }
    void TearDown() override { felmar::cenv::setTableFile("ut1t10", ""); }
    testsupport::TempDir tmp;
};

TEST_F(ErpRtTest, RemovesZonalTidesAndInterpolates) {
    // The first record sits at TT MJD 54465.0, where the published zonal case
    // gives DUT = 0.07983287678576557467 s.
    const double d1 = 54465.0 - 0.0005924074074074074, d2 = d1 + 1;
    char body[512];
    std::snprintf(body, sizeof body,
                  "VERSION 2\nEARTH ROTATION PARAMETERS\n"
                  "  MJD         Xpole   Ypole  UT1-UTC    LOD  Xsig\n"
                  "               10**-6\"        .1us    .1us/d\n"
                  "%.10f  100000  300000        0   1000  10\n"
                  "%.10f  120000  310000  -200000   1000  10\n",
                  d1, d2);
    const std::string p = tmp.str() + "/igs.erp";
    std::ofstream(p) << body;
    ErpRtAdapter erp;
    erp.v_acqData(p.c_str());

    double dut2, dlod, dom;
    // The argument is TT in Julian centuries since J2000.0 (MJD 51544.5); for the second record it
    // is 2921.5 / 36525, about 0.07999.
    felmar::Itrs2gcrs::s_getInstance()->RG_ZONT2("IERS2010", (d2 + 0.0005924074074074074 - 51544.5) / 36525,
                                                 &dut2, &dlod, &dom);
    // The file's UT1-UTC unit is 0.1 microsecond, so -200000 becomes -0.02 s. The tide is
    // subtracted at each record and the reduced values are then interpolated linearly.
    const double u1 = 0 - 0.07983287678576557467, u2 = -0.02 - dut2;
    struct Case {
        double t, q;
    };
    // The fraction q counts days from the first record: q = 0.25 gives x = 0.105 arcsec. The last
    // case steps back before the first record and is extrapolated to 0.09, whereas an epoch after
    // the second record gives zeros.
    for (const Case& c : {Case{d1, 0}, Case{d1 + 0.25, 0.25}, Case{d2, 1}, Case{d1 - 0.5, -0.5}}) {
        double out[3];
        erp.v_polut1(c.t, out);
        EXPECT_NEAR(out[0], (100000 + 20000 * c.q) * 1e-6, 1e-12) << c.t;
        EXPECT_NEAR(out[1], (300000 + 10000 * c.q) * 1e-6, 1e-12) << c.t;
        EXPECT_NEAR(out[2], u1 + (u2 - u1) * c.q, 1e-12) << c.t;
    }
    double out[3] = {1, 1, 1};
    erp.v_polut1(d2 + 0.01, out);  // after the second record
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
}

TEST_F(ErpRtTest, MissingHeaderOrFileGivesZeros) {
    ErpRtAdapter erp;
    // Starting from ones shows that the zeros were written by the adapter and were not there
    // already.
    double out[3] = {1, 1, 1};
    erp.v_polut1(58000, out);  // nothing read yet
    EXPECT_EQ(out[0], 0);

    const std::string p = tmp.str() + "/noheader.erp";
    // The rows are numeric but no column header precedes them, so the adapter takes no data from
    // the file.
    std::ofstream(p) << "58000.5 1 2 3\n58001.5 1 2 3\n";
    erp.v_acqData(p.c_str());
    erp.v_polut1(58000.7, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 0);

    Capture cap;
    const std::string missing = tmp.str() + "/none.erp";
    // An unreadable file is only reported on the console; a fatal end here would throw and fail
    // the test.
    erp.v_acqData(missing.c_str());
    EXPECT_EQ(cap.console(), "***ERROR(f_acqerp):can not open " + missing + " file to read!\n");
}

}  // namespace

namespace {

// A real earth-rotation product file against the IERS rapid series of the same
// days: units of the file columns and the zonal-tide removal.
TEST_F(ErpRtTest, RealProductFileAgreesWithRapidSeries) {
    const std::string root = testsupport::SharedDataRoot();
    const std::string erpFile = root + "/ppp-products-2021210-pride/COM21684.ERP";
    const std::string finals = root + "/models/models-eop-leapsec/finals2000A-great-pvt.gz";
    REQUIRE_SHARED_DATA(erpFile, finals);
    const std::string series = tmp.str() + "/finals2000A";
    ASSERT_TRUE(testsupport::Gunzip(finals, series)) << finals;
    std::ifstream in(series);
    std::string row;
    // The loop stops at the wanted day or at the end of the file; the assertion after it tells the
    // two apart.
    while (std::getline(in, row) && row.rfind("21 728 59423.00", 0) != 0) {
    }
    ASSERT_EQ(row.rfind("21 728 59423.00", 0), 0u) << "no row of 2021-07-28 in " << finals;
    // The series has fixed-width columns, so the fields are cut by position, not split at blanks.
    const double x = std::stod(row.substr(18, 9)), y = std::stod(row.substr(37, 9));
    const double ut1 = std::stod(row.substr(58, 10));

    ErpRtAdapter erp;
    erp.v_acqData(erpFile.c_str());
    double out[3];
    erp.v_polut1(59423.0, out);
    EXPECT_NEAR(out[0], x, 0.001);  // arcseconds: 1 mas between the two solutions
    EXPECT_NEAR(out[1], y, 0.001);
    double dut, dlod, dom;
    felmar::Itrs2gcrs::s_getInstance()->RG_ZONT2("IERS2010", (59423.0 + 0.0005924074074074074 - 51544.5) / 36525,
                                                 &dut, &dlod, &dom);
    EXPECT_NEAR(out[2] + dut, ut1, 1e-4);  // seconds, once the zonal part is added back
    // The tide must exceed the tolerance of the check before it; otherwise that check could pass
    // even if the tide had never been removed.
    EXPECT_GT(std::fabs(dut), 1e-4);
}

}  // namespace
