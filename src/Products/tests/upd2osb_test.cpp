#include "Products/Upd2Osb.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "Config/Utils/Frequency.h"
#include "Models/CorrDCB.h"
#include "Models/UpdReader.h"
#include "hmw_fixture.h"

using namespace felmar;
using namespace hmwfx;

namespace {

constexpr double kF1 = 1575.42e6, kF2 = 1227.60e6;

// A reader that only records how it is opened and closed.
class RecordingReader : public UpdReader {
public:
    void v_openUpd(std::string day) override {
        opens.push_back(day);
        m_open = ok;
    }
    void v_closeUpd() override {
        closes++;
        m_open = false;
    }
    bool ok = true;
    std::vector<std::string> opens;
    int closes = 0;
};

}  // namespace

// The four equations hold for the solution; the code biases follow from the
// DCB alone.
TEST(Upd2Osb, BiasesSolveTheirEquations) {
    struct Case {
        double dcb, wl, nl;
    } cases[] = {{1.0, 0.0, 0.0}, {1.0, 0.3, -0.2}, {-7.25, -0.45, 0.49}, {0.0, 0.1, 0.0}};
    const double c = kLight, f1 = kF1, f2 = kF2;
    const double alpha = f1 * f1 / (f1 * f1 - f2 * f2), beta = f2 * f2 / (f1 * f1 - f2 * f2);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dcb);
        OsbSet b;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(Upd2Osb::s_solve(f1, f2, k.dcb, k.wl, k.nl, b));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("obq\n  1.0000  -1.0000   0.0000   0.0000 \n", 0), 0u) << out;
        // in metres
        const double B1 = b.B1 * c / 1e9, B2 = b.B2 * c / 1e9, b1 = b.b1 * c / 1e9, b2 = b.b2 * c / 1e9;
        EXPECT_NEAR(B1 - B2, -k.dcb / 1e9 * c, 1e-9);
        EXPECT_NEAR(alpha * B1 - beta * B2, 0.0, 1e-9);
        EXPECT_NEAR((f1 * b1 - f2 * b2) / (f1 - f2) - (f1 * B1 + f2 * B2) / (f1 + f2), -k.wl * c / (f1 - f2), 1e-9);
        EXPECT_NEAR(alpha * (B1 + b1) - beta * (B2 + b2), -k.nl * c / (f1 + f2), 1e-9);
        EXPECT_NEAR(b.B1, beta * k.dcb, 1e-9);
        EXPECT_NEAR(b.B2, alpha * k.dcb, 1e-9);
    }
    OsbSet b;
    Upd2Osb::s_solve(f1, f2, 1.0, 0.37, -0.11, b, false);
    EXPECT_NEAR(b.B1, 1.546, 5e-4);
    EXPECT_NEAR(b.B2, 2.546, 5e-4);
    // one frequency twice: no solution
    EXPECT_FALSE(Upd2Osb::s_solve(f1, f1, 1.0, 0.0, 0.0, b, false));
}

TEST(Upd2Osb, ReadersOpenedByDayText) {
    RecordingReader a, b;
    b.ok = false;  // its file is missing: retried at the next epoch
    std::list<UpdReader*> readers = {&a, &b};
    Upd2Osb::m_init_inputs(59580, 45.5, readers, true);
    Upd2Osb::m_init_inputs(59580, 75.5, readers, false);
    Upd2Osb::m_init_inputs(59581, 0.0, readers, true);
    EXPECT_EQ(a.opens, (std::vector<std::string>{"59580:45.5", "59581:0"}));
    EXPECT_EQ(a.closes, 1);
    EXPECT_EQ(b.opens, (std::vector<std::string>{"59580:45.5", "59580:75.5", "59581:0"}));
    EXPECT_EQ(b.closes, 0);
}

// A run over the day's products: the wide-lane block of the solver, the
// narrow-lane product, the DCBs of a SINEX-BIAS file.
TEST(Upd2Osb, ConversionRunWritesTheBiasLog) {
    testsupport::TempDir dir;
    configure(3, 1, dir.str());
    Deploy& d = settings_rw();
    d.cprn[d.nprn] = d.cprn_type[d.nprn] = "R01";  // never converted
    d.nprn++;
    std::snprintf(d.externaldir, sizeof d.externaldir, "%s", dir.str().c_str());
    d.start_sod = 0.0;
    d.end_sod = 60.0;
    d.file_table["corrDCB"] = dir.str() + "/dcb.bsx";
    std::ofstream(dir.str() + "/dcb.bsx")
        << "+BIAS/SOLUTION\n*BIAS SVN_ PRN STATION__ OBS1 OBS2 BIAS_START____ BIAS_END______ UNIT __ESTIMATED_VALUE____\n"
           " DSB  G040 G01           C1W  C2W  2023:001:00000 2023:002:00000 ns                 1.0000      0.0100\n"
           " DSB  G041 G02           C1W  C2W  2023:001:00000 2023:002:00000 ns                -2.5000      0.0100\n"
           " DSB  E043 E01           C1C  C5Q  2023:001:00000 2023:002:00000 ns                 0.5000      0.0100\n"
           "-BIAS/SOLUTION\n";  // G03 has no DCB
    std::ofstream(dir.str() + "/snx_2023001_wl")
        << "+BIAS/SOLUTION\n*BIAS\n"
           " UPD  G040 G01           2023:001:00000 2023:002:00000    c                0.3000      0.0010\n"
           " UPD  G041 G02           2023:001:00000 2023:002:00000    c               -0.1000      0.0010\n"
           " UPD  G042 G03           2023:001:00000 2023:002:00000    c                0.2000      0.0010\n"
           " UPD  E043 E01           2023:001:00000 2023:002:00000    c                0.0500      0.0010\n"
           "-BIAS/SOLUTION\n";
    std::string fcb;
    for (double sod : {0.0, 30.0})
        for (const char* s : {"G01", "G02", "G03", "E01", "R01"}) {
            char l[128];
            std::snprintf(l, sizeof l, "%d %8.1lf %s   EWL: %8.3lf   WL: %8.3lf    NL: %8.3lf\n", kMjd, sod, s, 999.0,
                          0.1, sod == 0.0 ? 0.25 : -0.15);
            fcb += l;
        }
    std::ofstream(dir.str() + "/fcb_2023001") << fcb;
    CorrDCB_cor::s_instance()->lastRead = 0.0;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.str().c_str()), 0);
    Upd2Osb conv;
    testing::internal::CaptureStdout();
    const long lines = conv.m_if_dual2osb();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(chdir(cwd), 0);
    // two epochs (the end excluded) of G01, G02 and E01
    EXPECT_EQ(lines, 6);
    const std::vector<std::string> l = lines_of(dir.str() + "/bias_2021354");
    ASSERT_EQ(l.size(), 6u) << out;
    EXPECT_EQ(l[0].substr(0, 31), "59945      0.0 G01   L1 (P+L): ") << l[0];
    EXPECT_EQ(l[0].substr(31, 12), "1W    1.546 ");
    EXPECT_NE(l[0].find("  L2 (P+L): 2W    2.546 "), std::string::npos) << l[0];
    EXPECT_EQ(l[2].substr(0, 31), "59945      0.0 E01   L1 (P+L): ") << l[2];
    EXPECT_NE(l[2].find(": 5Q "), std::string::npos) << l[2];
    EXPECT_EQ(l[3].substr(0, 18), "59945     30.0 G01");
    EXPECT_NE(out.find("[m_if_dual2osb,112]:[59945      0.0] [G01 B1(L1):    1.5457 B2(L2):    2.5457 b1(L1): "),
              std::string::npos)
        << out;
    // the phase biases carry the epoch's narrow-lane value
    double B1[2], b1[2];
    for (int k = 0; k < 2; k++)
        ASSERT_EQ(std::sscanf(l[k * 3].c_str() + 31, "%*s %lf %lf", &B1[k], &b1[k]), 2) << l[k * 3];
    OsbSet want;
    Upd2Osb::s_solve(kF1, kF2, 1.0, 0.3, -0.15, want, false);
    EXPECT_NEAR(b1[1], want.b1, 1e-3);
    EXPECT_GT(std::fabs(b1[0] - b1[1]), 0.01);
}
