// Antenna, position, ocean-loading and earth-rotation readers on small
// fixtures and on the real files of the shared data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "Config/Utils/EarthGeom.h"
#include "Config/Utils/ModelFiles.h"
#include "Config/Utils/SatCodes.h"
#include "test_env.h"
#include "test_services.h"

using namespace felmar;

namespace {

// Header labels start in column 61, so the body is padded to 60 characters. A longer body would be
// cut there without notice.
std::string lab(std::string body, const char* label) {
    body.resize(60, ' ');
    return body + label + "\n";
}

// The stream is a temporary and closes with its statement, so the file is complete when the
// returned path is opened.
std::string write(const testsupport::TempDir& dir, const char* name, const std::string& text) {
    const std::string path = dir.str() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// Builds a row of n values, each 8 columns wide, after the 8 columns of the NOAZI tag. The 19
// values of a full row cover 0 to 90 degrees in 5 degree steps. Three values make only 32
// characters, hence the padding.
std::string noazi(int n, double first, double step) {
    std::string s = "   NOAZI";
    char b[16];
    for (int i = 0; i < n; i++) {
        std::snprintf(b, sizeof(b), "%8.2f", first + step * i);
        s += b;
    }
    if (s.size() < 60) s.resize(60, ' ');  // shorter lines are not read
    return s + "\n";
}

// A receiver antenna with GPS L1, L2, L5 and a GLONASS block, and a
// satellite antenna valid from 2020-01-01.
std::string antex() {
    std::string t = lab("     1.4            M", "ANTEX VERSION / SYST");
    t += lab("", "END OF HEADER");
    t += lab("", "START OF ANTENNA");
    t += lab("TRM59800.00     NONE", "TYPE / SERIAL NO");
    t += lab("   G01", "START OF FREQUENCY");
    t += lab("      1.10      2.20     90.00", "NORTH / EAST / UP");
    t += noazi(19, 0.0, -0.5);
    t += lab("   G01", "END OF FREQUENCY");
    // This block lies between two GPS blocks and carries offsets of 9 mm, so reading it by mistake
    // would show in the GPS values around it.
    t += lab("   R02", "START OF FREQUENCY");
    t += lab("      9.00      9.00      9.00", "NORTH / EAST / UP");
    t += lab("   R02", "END OF FREQUENCY");
    t += lab("   G02", "START OF FREQUENCY");
    t += lab("      0.30     -0.40    120.00", "NORTH / EAST / UP");
    t += noazi(3, 1.0, 1.0);
    t += lab("   G02", "END OF FREQUENCY");
    t += lab("   G05", "START OF FREQUENCY");
    t += lab("      0.00      0.00    100.00", "NORTH / EAST / UP");
    t += lab("   G05", "END OF FREQUENCY");
    t += lab("", "END OF ANTENNA");
    t += lab("", "START OF ANTENNA");
    t += lab("BLOCK IIIA          G05                 G074      2018-109A", "TYPE / SERIAL NO");
    t += lab("  2020     1     1     0     0    0.0000000", "VALID FROM");
    // The label here is COMMENT. The words after it must not be taken for the start of a frequency
    // block.
    t += lab("", "COMMENT  START OF FREQUENCY");
    t += lab("   G01", "START OF FREQUENCY");
    t += lab("    394.00      0.00   1500.00", "NORTH / EAST / UP");
    t += noazi(19, 0.0, 0.1);
    t += lab("   G01", "END OF FREQUENCY");
    t += lab("", "END OF ANTENNA");
    return t;
}

// Files give millimetres and the records hold metres. Receiver offsets are reordered from north,
// east, up to east, north, up, so the file's 1.10 2.20 90.00 becomes 0.0022, 0.0011, 0.09.
// Satellite offsets keep the order of the file.
TEST(ModelFiles, AntexRecordsAndSearch) {
    testsupport::TempDir dir;
    pcvs_t pcvs;
    ASSERT_EQ(readpcv(write(dir, "a.atx", antex()).c_str(), &pcvs), 1);
    ASSERT_EQ(pcvs.n, 2);
    const pcv_t& r = pcvs.pcv[0];
    EXPECT_STREQ(r.type, "TRM59800.00     NONE");
    EXPECT_EQ(r.sat, 0);
    EXPECT_DOUBLE_EQ(r.off[0][0], 2.2e-3) << "east first";
    EXPECT_DOUBLE_EQ(r.off[0][1], 1.1e-3);
    EXPECT_DOUBLE_EQ(r.off[0][2], 0.09);
    EXPECT_DOUBLE_EQ(r.var[0][18], -9e-3);
    EXPECT_DOUBLE_EQ(r.off[1][2], 0.12) << "GLONASS block skipped";
    EXPECT_DOUBLE_EQ(r.var[1][2], 3e-3);
    // The G02 row had only the values 1, 2 and 3 mm, so index 3 to 18 must all carry the 3 mm.
    EXPECT_DOUBLE_EQ(r.var[1][18], 3e-3) << "short rows repeat their last value";
    EXPECT_DOUBLE_EQ(r.off[2][2], 0.1) << "L5 is the third frequency";
    EXPECT_DOUBLE_EQ(r.off[3][2], 0.12) << "empty frequencies take the second";
    // The variations follow the same rule as the offsets: index 4 has no block of its own and
    // shows the 2 mm of the second frequency.
    EXPECT_DOUBLE_EQ(r.var[4][1], 2e-3);
    const pcv_t& s = pcvs.pcv[1];
    EXPECT_EQ(s.sat, satid2no("G05"));
    EXPECT_STREQ(s.code, "G05");
    EXPECT_DOUBLE_EQ(s.off[0][0], 0.394) << "satellite offsets in file order";
    EXPECT_DOUBLE_EQ(s.off[0][2], 1.5);

    // The satellite entry starts on 2020-01-01 and gives no end, so the day before finds nothing
    // while a day a year later still does.
    const double before[] = {2019, 12, 31, 0, 0, 0}, after[] = {2021, 1, 1, 0, 0, 0};
    EXPECT_EQ(searchpcv(satid2no("G05"), "", epoch2time(before), &pcvs), nullptr);
    // The search returns a pointer into the pcvs array and not a copy, so a result must not be
    // used after freepcv.
    EXPECT_EQ(searchpcv(satid2no("G05"), "", epoch2time(after), &pcvs), &pcvs.pcv[1]);
    EXPECT_EQ(searchpcv(satid2no("G06"), "", epoch2time(after), &pcvs), nullptr);
    // The name is matched by its words: one blank here finds the type that the file pads with
    // five.
    EXPECT_EQ(searchpcv(0, "TRM59800.00 NONE", gtime_t(), &pcvs), &pcvs.pcv[0]);
    EXPECT_EQ(searchpcv(0, "TRM59800.00 SCIS", gtime_t(), &pcvs), &pcvs.pcv[0]) << "type alone as fallback";
    EXPECT_EQ(searchpcv(0, "LEIAR25", gtime_t(), &pcvs), nullptr);
    freepcv(&pcvs);
    EXPECT_EQ(readpcv((dir.str() + "/missing.atx").c_str(), &pcvs), 0);
}

// The same readpcv call reads this older layout, which has no labels: a name line, an offset line,
// then 10 and 9 variations for each of two frequencies. The line with a single number leaves the
// second offset at zero but still takes its place, so the rows after it are read as variations.
TEST(ModelFiles, NgsRecords) {
    testsupport::TempDir dir;
    std::string t = "AOAD/M_T        ANTENNA WITH A LONG NAME\n";
    t += "   1.1   2.2  91.0\n";
    t += "  0.0  -0.1  -0.2  -0.3  -0.4  -0.5  -0.6  -0.7  -0.8  -0.9\n";
    t += " -1.0  -1.1  -1.2  -1.3  -1.4  -1.5  -1.6  -1.7  -1.8\n";
    t += "   0.5\n";  // fewer than three numbers: no offset
    t += "  0.0   0.1   0.2   0.3   0.4   0.5   0.6   0.7   0.8   0.9\n";
    t += "  1.0   1.1   1.2   1.3   1.4   1.5   1.6   1.7   1.8\n";
    pcvs_t pcvs;
    ASSERT_EQ(readpcv(write(dir, "ngs.pcv", t).c_str(), &pcvs), 1);
    ASSERT_EQ(pcvs.n, 1);
    EXPECT_STREQ(pcvs.pcv[0].type, "AOAD/M_T        ANTENNA WITH A LONG NAME");
    EXPECT_DOUBLE_EQ(pcvs.pcv[0].off[0][0], 2.2e-3);
    EXPECT_DOUBLE_EQ(pcvs.pcv[0].off[0][2], 0.091);
    EXPECT_DOUBLE_EQ(pcvs.pcv[0].var[0][18], -1.8e-3);
    EXPECT_DOUBLE_EQ(pcvs.pcv[0].off[1][2], 0.0);
    EXPECT_DOUBLE_EQ(pcvs.pcv[0].var[1][10], 1.0e-3);
    freepcv(&pcvs);
}

// A name finds its row by its beginning, so WUHN matches WUHN00CHN. Latitude and longitude are
// turned into radians and the height is kept.
TEST(ModelFiles, StationPositions) {
    testsupport::TempDir dir;
    const std::string f = write(dir, "pos.txt",
                                "% lat lon h name\n# comment\n30.5 114.25 25.0\n30.5 114.25 25.0 WUHN00CHN\n"
                                "-33.0 151.0 50.0 SYDNEY_HARBOUR_STATION\n");
    double pos[3] = {9, 9, 9};
    readpos(f.c_str(), "WUHN", pos);
    EXPECT_NEAR(pos[0], 30.5 * M_PI / 180, 1e-15);
    EXPECT_NEAR(pos[1], 114.25 * M_PI / 180, 1e-15);
    EXPECT_EQ(pos[2], 25.0);
    // The stored name is cut to 15 characters, so this 16-character name can't match, and a name
    // that isn't found sets the position to zero. A file that can't be opened leaves the position
    // alone instead, as the last check shows.
    readpos(f.c_str(), "SYDNEY_HARBOUR_S", pos);
    EXPECT_EQ(pos[2], 0.0) << "names keep 15 characters";
    readpos(f.c_str(), "SYDNEY_HARBOUR_", pos);
    EXPECT_EQ(pos[2], 50.0);
    testing::internal::CaptureStderr();
    readpos((dir.str() + "/none").c_str(), "WUHN", pos);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("reference position file open error"), std::string::npos);
    EXPECT_EQ(pos[2], 50.0) << "left as it was";
}

TEST(ModelFiles, BlqRecords) {
    testsupport::TempDir dir;
    std::string rows;
    // Each value encodes its place as row * 100 + column, so a swapped index is visible at once:
    // 310 can only come from row 3, column 10.
    for (int r = 0; r < 6; r++) {
        for (int c = 0; c < 11; c++) rows += " " + std::to_string(r * 100 + c);
        rows += "\n";
        if (r == 2) rows += "$$ comment in between\n";
    }
    const std::string f = write(dir, "o.blq", "$$ header\n  OTHER\n" + rows + "  onsa\n$$ ONSA, lat\n" + rows +
                                                  "  SHORT\n 1 2 3 4 5 6 7 8 9 10 11\n");
    // The 66 values are 6 rows by 11 columns stored column by column, so row r of column c is at
    // od[r + 6 * c].
    double od[66] = {0};
    // The station name matches whatever its case: the file has onsa and the call Onsa.
    ASSERT_EQ(readblq(f.c_str(), "Onsa", od), 1);
    EXPECT_EQ(od[0], 0.0);
    EXPECT_EQ(od[5], 500.0);
    EXPECT_EQ(od[6 * 10 + 3], 310.0) << "row 3, column 10";
    // This station has one row of the six it needs, which counts as not found.
    EXPECT_EQ(readblq(f.c_str(), "SHORT", od), 0);
    EXPECT_EQ(readblq(f.c_str(), "NONE", od), 0);
    EXPECT_EQ(readblq((dir.str() + "/none").c_str(), "ONSA", od), 0);
}

TEST(ModelFiles, ErpReadAndInterpolate) {
    testsupport::TempDir dir;
    // Pole values are in millionths of an arcsecond and UT1-UTC and LOD in units of 1e-7 s, so
    // -1000000 stands for -0.1 s. The second row stops after LOD and is still a record.
    const std::string f = write(dir, "e.erp",
                                "VERSION 2\n  MJD   Xpole  Ypole UT1-UTC LOD\n"
                                "59000.50 100000 200000 -1000000 10000 0 0 0 0 0 0 0 1000 -2000\n"
                                "59001.50 110000 190000 -1010000 10000\n");
    erp_t erp;
    ASSERT_EQ(readerp(f.c_str(), &erp), 1);
    ASSERT_EQ(erp.n, 2);
    EXPECT_NEAR(erp.data[0].xp, 0.1 * AS2R, 1e-18);
    EXPECT_NEAR(erp.data[0].ut1_utc, -0.1, 1e-15);
    EXPECT_NEAR(erp.data[0].xpr, 1e-3 * AS2R, 1e-20);
    double v[4];
    // 59001.00 UTC is GPST + leap seconds later
    const double ep[] = {2020, 6, 1, 0, 0, 18};
    ASSERT_EQ(geterp(&erp, epoch2time(ep), v), 1);
    // Day 59001.0 is halfway between the records at 59000.5 and 59001.5, so the pole is the mean
    // of 0.100 and 0.110 arcseconds.
    EXPECT_NEAR(v[0], 0.105 * AS2R, 1e-12 * AS2R);
    EXPECT_NEAR(v[2], -0.1005, 1e-9);
    EXPECT_NEAR(v[3], 1e-3, 1e-15);
    // This is day 59000.0, half a day before the first record. The pole goes back by half its
    // daily rate, and UT1-UTC goes up by half of LOD, because UT1-UTC falls as LOD accumulates.
    const double early[] = {2020, 5, 31, 0, 0, 18};
    geterp(&erp, epoch2time(early), v);
    EXPECT_NEAR(v[0], (0.1 - 0.5e-3) * AS2R, 1e-12 * AS2R) << "extrapolated by the rate";
    EXPECT_NEAR(v[2], -0.1 + 0.5e-3, 1e-9);
    freeerp(&erp);
    // A freed table has no records left, so interpolation reports 0 instead of reading old data.
    EXPECT_EQ(geterp(&erp, epoch2time(ep), v), 0);
    EXPECT_EQ(readerp((dir.str() + "/none").c_str(), &erp), 0);
}

// The real earth-rotation file of the 2021-210 products (the IGS ERP layout).
TEST(ModelFiles, RealErpFile) {
    const std::string f = testsupport::SharedData("ppp-products-2021210-pride/COM21684.ERP");
    REQUIRE_SHARED_DATA(f);
    erp_t erp;
    ASSERT_EQ(readerp(f.c_str(), &erp), 1);
    ASSERT_GE(erp.n, 6);  // header lines are no records
    EXPECT_EQ(erp.data[0].mjd, 59423.0);
    EXPECT_NEAR(erp.data[0].xp, 243895e-6 * AS2R, 1e-9 * AS2R);
    EXPECT_NEAR(erp.data[0].ut1_utc, -0.1451690, 1e-12);
    EXPECT_NEAR(erp.data[0].xpr, 253e-6 * AS2R, 1e-9 * AS2R) << "the rate columns";
    // 2021-07-29 06:00 UTC (18 s of leap seconds) lies between 59424.0 and 59424.5
    const double ep[] = {2021, 7, 29, 6, 0, 18};
    double v[4];
    ASSERT_EQ(geterp(&erp, epoch2time(ep), v), 1);
    // 06:00 is day 59424.25, the middle of the two records, so the expected value is their plain
    // mean.
    EXPECT_NEAR(v[0], (244149 + 244592) / 2.0 * 1e-6 * AS2R, 1e-3 * 1e-6 * AS2R);
    EXPECT_NEAR(v[2], (-1447721 - 1445936) / 2.0 * 1e-7, 1e-9);
    freeerp(&erp);
}

TEST(ModelFiles, RealAntexAndBlq) {
    const std::string atx = testsupport::SharedData("models/models-antex/igs20-small.atx");
    const std::string blq = testsupport::SharedData("models/models-oceanload-blq/NTUA.BLQ");
    REQUIRE_SHARED_DATA(atx, blq);
    pcvs_t pcvs;
    ASSERT_EQ(readpcv(atx.c_str(), &pcvs), 1);
    EXPECT_GT(pcvs.n, 5);
    int sats = 0;
    for (int i = 0; i < pcvs.n; i++) {
        if (pcvs.pcv[i].sat) sats++;
        // The 5 m limit mainly catches a missed unit conversion: an offset of 1500 mm left
        // unscaled would read as 1500 m.
        for (int f = 0; f < NFREQPCV; f++)
            for (int k = 0; k < 3; k++) EXPECT_LT(std::fabs(pcvs.pcv[i].off[f][k]), 5.0) << pcvs.pcv[i].type;
    }
    EXPECT_GT(sats, 0);
    const double t[] = {2018, 6, 1, 0, 0, 0};  // within the first C16 entry
    const pcv_t* c16 = searchpcv(satid2no("C16"), "", epoch2time(t), &pcvs);
    ASSERT_NE(c16, nullptr);
    EXPECT_STREQ(c16->type, "BEIDOU-3SI-SECM");
    freepcv(&pcvs);
    double od[66];
    ASSERT_EQ(readblq(blq.c_str(), "ACOR", od), 1);
    for (int c = 0; c < 11; c++) EXPECT_LT(od[6 * c], 0.2) << "radial amplitudes in metres";
}

}  // namespace
