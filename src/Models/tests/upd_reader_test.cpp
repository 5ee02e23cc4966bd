#include "Models/UpdReader.h"

#include <gtest/gtest.h>

#include <memory>

#include "Models/CodeBiasAdapter.h"
#include "bias_test_support.h"

using namespace felmar;

namespace {

constexpr double NS = 0.299792458;  // metres per nanosecond

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

class UpdReaderTest : public biastest::BiasConfigTest {
protected:
    UpdAdapter store;
};

// Day 59580 is 2022, day of year 1.
TEST_F(UpdReaderTest, BiasFileGivesOneRecordPerRunOfEpochLines) {
    write("bias_2022001",
          "59580 0.0 G01 L1 (P+L): 1C 1.0 2.0 L2 (P+L): 2W 3.0 4.0\n"
          "59580 0.0 E11 L1 (P+L): 1C 0.5 0.6 L5 (P+L): 5Q 0.7 0.8\n"
          "59580 30.0 G01 L1 (P+L): 1C 1.5 12.0 L2 (P+L): 2W 3.5 14.0\n"
          "59580 0.0 G02 L1 (P+L): 1C 1.0 22.0 L2 (P+L): 2W 3.0 24.0\n"
          "   \r\n"
          "59580 60.0 R05 L1 (P+L): 1C 1.0 2.0 L2 (P+L): 2P 3.0 4.0\n"
          "59580 90.0 J01 L7 (P+L): 1X 0.1 0.2 L2 (P+L): 2X 0.3 0.4\n"
          "59580 90.0 G02 L1 (P+L): 1C 1.0\n"
          "\t\n"
          "59580 90.0 E11 L1 (P+L): 1C 0.5 0.9 L5 (P+L): 5Q 0.7 1.1\n");
    UpdBiasReader reader;
    reader.m_adapter = &store;
    EXPECT_FALSE(reader.v_isOpen());
    testing::internal::CaptureStdout();
    reader.v_openUpd("59580:0");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reader.v_isOpen());
    // the short line is said with its file and line, not only traced
    EXPECT_NE(out.find("bias_2022001,line = 8,too few fields or not numbers, line skipped: 59580 90.0 G02 L1 (P+L): "
                       "1C 1.0"),
              std::string::npos)
        << out;
    // 0 (G01, E11), 30, 0 again (G02; flushed by the unconfigured R05 line), 90.
    EXPECT_EQ(store.m_countBias(), 4u);

    auto rec = std::make_unique<Upd_bias>();
    store.m_inquireBias(59580, 0.0, *rec);  // two records at 0 s: the first
    EXPECT_NEAR(rec->sigval[0][0], 2.0 * NS, 1e-12);
    EXPECT_NEAR(rec->sigval[0][1], 4.0 * NS, 1e-12);
    EXPECT_NEAR(rec->sigval[2][1], 0.8 * NS, 1e-12);
    EXPECT_EQ(rec->sigval[1][0], UPD_NOVALUE) << "G02 belongs to the second record of 0 s";
    EXPECT_EQ(rec->sigstd[0][0], UPD_NOVALUE);

    rec->m_reset();
    store.m_inquireBias(59580, 20.0, *rec);
    EXPECT_NEAR(rec->sigval[0][0], 12.0 * NS, 1e-12);

    rec->m_reset();
    store.m_inquireBias(59580, 89.0, *rec);
    EXPECT_EQ(rec->sod, 90.0);
    EXPECT_EQ(rec->sigval[4][0], UPD_NOVALUE) << "J01 L7 is not a used frequency";
    EXPECT_NEAR(rec->sigval[4][1], 0.4 * NS, 1e-12);
    EXPECT_NEAR(rec->sigval[2][1], 1.1 * NS, 1e-12) << "lines after a short one are kept";
    EXPECT_TRUE(rec->v_checkSatellite("J01", "L2"));

    // Both code biases of every configured line, in metres; R05 gave none.
    double b = 0.0;
    auto* cb = CodeBiasAdapter::s_getInstance();
    EXPECT_TRUE(cb->m_inquireCodeBias(false, "J01", "1X", &b));
    EXPECT_NEAR(b, 0.1 * NS, 1e-12);
    EXPECT_TRUE(cb->m_inquireCodeBias(false, "J01", "2X", &b));
    EXPECT_NEAR(b, 0.3 * NS, 1e-12);
    EXPECT_FALSE(cb->m_inquireCodeBias(false, "R05", "2P", &b));

    EXPECT_EQ(count_of(traced(), "too few fields"), 2) << traced();
}

TEST_F(UpdReaderTest, MissingDailyFileIsRetriedAndANewDayReopens) {
    UpdBiasReader bias;
    UpdCombReader comb;
    bias.m_adapter = comb.m_adapter = &store;
    testing::internal::CaptureStdout();
    bias.v_openUpd("59581:0");
    comb.v_openUpd("59581:0");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[v_openUpd,"), std::string::npos) << out;
    EXPECT_NE(out.find("bias_2022002,can't open file to read!"), std::string::npos) << out;
    EXPECT_NE(out.find("fcb_2022002,can't open file to read!"), std::string::npos) << out;
    EXPECT_FALSE(bias.v_isOpen());
    EXPECT_FALSE(comb.v_isOpen());
    EXPECT_EQ(count_of(traced(), "can't open file to read!"), 2);

    // The file appears: the next epoch's attempt loads it.
    write("bias_2022002", "59581 30.0 G01 L1 (P+L): 1C 1.0 2.0 L2 (P+L): 2W 3.0 4.0\n");
    bias.v_openUpd("59581:30");
    EXPECT_TRUE(bias.v_isOpen());
    EXPECT_EQ(store.m_countBias(), 1u);

    // The next day: closed, then opened on the new day's file.
    write("bias_2022003", "59582 0.0 G01 L1 (P+L): 1C 1.0 7.0 L2 (P+L): 2W 3.0 4.0\n");
    bias.v_closeUpd();
    EXPECT_FALSE(bias.v_isOpen());
    bias.v_openUpd("59582:0");
    EXPECT_TRUE(bias.v_isOpen());
    auto rec = std::make_unique<Upd_bias>();
    store.m_inquireBias(59582, 0.0, *rec);
    EXPECT_EQ(rec->mjd, 59582);
    EXPECT_NEAR(rec->sigval[0][0], 7.0 * NS, 1e-12);
}

TEST_F(UpdReaderTest, CombinationFileFeedsThreeKindsPerEpoch) {
    struct Case {
        const char* name;
        std::string text;
        size_t per_kind;
    } cases[] = {
        {"one epoch: three inputs at the end of the file",
         "59580 0.0 G01 EWL: 0.1 WL: 0.2 NL: 0.3\n59580 0.0 E11 EWL: 0.4 WL: 0.5 NL: 0.6\n", 1},
        {"an unconfigured satellite on a new epoch still flushes",
         "59580 0.0 G01 EWL: 0.1 WL: 0.2 NL: 0.3\n59580 0.0 E11 EWL: 0.4 WL: 0.5 NL: 0.6\n"
         "59580 30.0 R07 EWL: 9 WL: 9 NL: 9\n59580 30.0 G01 EWL: 1.1 WL: 1.2\n"
         "59580 60.0 G02 EWL: 2.1 WL: 2.2 NL: 2.3\n",
         2},
    };
    for (const auto& c : cases) {
        UpdAdapter s;
        write("fcb_2022001", c.text);
        UpdCombReader reader;
        reader.m_adapter = &s;
        reader.v_openUpd("59580:0");
        EXPECT_TRUE(reader.v_isOpen()) << c.name;
        for (const char* kind : {"ewl", "wl", "n1"}) EXPECT_EQ(s.m_countComb("comb", kind), c.per_kind) << c.name;
        EXPECT_EQ(s.m_countComb("comb", "nl"), 0u) << "the narrow lane is stored as n1";
        const double expect[3][2] = {{0.1, 0.4}, {0.2, 0.5}, {0.3, 0.6}};
        const char* kinds[3] = {"ewl", "wl", "n1"};
        for (int j = 0; j < 3; j++) {
            auto rec = std::make_unique<Upd_comb>();
            s.m_inquireComb(59580, 0.0, "comb", kinds[j], *rec);
            EXPECT_EQ(rec->combval[0], expect[j][0]) << c.name << " " << kinds[j];
            EXPECT_EQ(rec->combval[2], expect[j][1]) << c.name << " " << kinds[j];
            EXPECT_EQ(rec->combstd[0], UPD_NOVALUE);
            EXPECT_EQ(rec->combval[1], UPD_NOVALUE);
        }
        if (c.per_kind == 2) {
            // The short G01 line at 30 s was skipped: the 60 s record holds only G02.
            auto rec = std::make_unique<Upd_comb>();
            s.m_inquireComb(59580, 50.0, "comb", "wl", *rec);
            EXPECT_EQ(rec->sod, 60.0);
            EXPECT_EQ(rec->combval[1], 2.2);
            EXPECT_EQ(rec->combval[0], UPD_NOVALUE);
        }
    }
}

// A wide-lane record line: the satellite at offset 11, the epochs from 25.
std::string wl_line(const std::string& sat, const std::string& epochs_and_values) {
    std::string l = " WL   G077 " + sat;
    l.resize(25, ' ');
    return l + epochs_and_values + "\n";
}

TEST_F(UpdReaderTest, WideLaneFileGivesOneRecordPerFile) {
    const std::string head = "%=BIA 1.00\n+BIAS/SOLUTION\n*BIAS SVN_ PRN STATION__ BIAS_START____ BIAS_END______ UNIT VALUE STD\n";
    const std::string g01 = wl_line("G01", "2022:001:00000 2022:002:00000 cyc 0.1250 0.0100");
    const std::string e11 = wl_line("E11", "2022:001:43200 2022:002:00000 cyc -0.3750 0.0200");
    struct Case {
        const char* name;
        std::string text;
        int mjd;
        double sod;
        double g01, e11;
    } cases[] = {
        {"two satellites; epoch of the last line", head + g01 + wl_line("R09", "2022:001:00000") + e11 +
                                                        " WL                 ABCD 2022:001:00000 x\n-BIAS/SOLUTION\n" +
                                                        wl_line("G02", "2022:001:00000 2022:002:00000 cyc 1 1"),
         59580, 43200.0, 0.125, -0.375},
        {"end marker right after the start", "+BIAS/SOLUTION\n-BIAS/SOLUTION\n" + g01, 0, 0.0, UPD_NOVALUE,
         UPD_NOVALUE},
        {"no configured satellite", head + wl_line("G30", "2022:001:00000 2022:002:00000 cyc 1 1") + "-BIAS/SOLUTION\n",
         0, 0.0, UPD_NOVALUE, UPD_NOVALUE},
        {"no block at all", "%=BIA 1.00\n" + g01, 0, 0.0, UPD_NOVALUE, UPD_NOVALUE},
        {"short and bad-date lines skipped, the rest kept",
         head + wl_line("G01", "2022:001") + wl_line("G01", "2022:999:00000 2022:002:00000 cyc 5 5") +
             wl_line("G01", "2022:366:00000 2022:002:00000 cyc 5 5") + e11,
         59580,
         43200.0, UPD_NOVALUE, -0.375},
    };
    for (const auto& c : cases) {
        UpdAdapter s;
        write("snx_2022001_wl", c.text);
        UpdSnxwlReader reader;
        reader.m_name = "wl";
        reader.m_adapter = &s;
        reader.v_openUpd("59580:30");
        EXPECT_TRUE(reader.v_isOpen());
        ASSERT_EQ(s.m_countComb("snx", "wl"), 1u) << c.name;
        auto rec = std::make_unique<Upd_comb>();
        rec->mjd = -1;
        s.m_inquireComb(59580, 0.0, "snx", "wl", *rec);
        EXPECT_EQ(rec->mjd, c.mjd) << c.name;
        EXPECT_EQ(rec->sod, c.sod) << c.name;
        EXPECT_EQ(rec->combval[0], c.g01) << c.name;
        EXPECT_EQ(rec->combval[2], c.e11) << c.name;
        EXPECT_EQ(rec->combval[1], UPD_NOVALUE) << c.name << ": the line after the end marker is not read";
        if (c.g01 != UPD_NOVALUE) {
            EXPECT_EQ(rec->combstd[0], 0.01);
        }
    }
}

TEST_F(UpdReaderTest, MissingWideLaneFileStoresAnEmptyRecordOnce) {
    UpdSnxwlReader reader;
    reader.m_name = "ewl";
    reader.m_adapter = &store;
    testing::internal::CaptureStdout();
    reader.v_openUpd("59580:0");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[m_readUpd,"), std::string::npos) << out;
    EXPECT_NE(out.find("snx_2022001_ewl, can't open file for Upd Snxwl"), std::string::npos) << out;
    EXPECT_TRUE(reader.v_isOpen()) << "not tried again that day";
    EXPECT_EQ(store.m_countComb("snx", "ewl"), 1u);
    auto rec = std::make_unique<Upd_comb>();
    store.m_inquireComb(59580, 0.0, "snx", "ewl", *rec);
    EXPECT_EQ(rec->mjd, 0);
    EXPECT_FALSE(rec->m_validComb('G'));
    reader.v_closeUpd();
    EXPECT_FALSE(reader.v_isOpen());
}

}  // namespace
