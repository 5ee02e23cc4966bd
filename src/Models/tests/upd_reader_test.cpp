/*
 * Drives three readers that turn daily text files into records in an UpdAdapter: one record per
 * run of bias lines with the same epoch, three kinds of combination per epoch, and one wide-lane
 * record per file. A test writes a file whose name carries year and day of year, gives the reader
 * its adapter, opens it with a string of day and second, and then asks the store what arrived.
 * Opening does the reading, so the adapter must be set first. Damaged input is judged by captured
 * stdout, the trace and what the store still holds.
 */
#include "Models/UpdReader.h"

#include <gtest/gtest.h>

#include <memory>

#include "Config/Utils/Fatal.h"
#include "Models/CodeBiasAdapter.h"
#include "bias_test_support.h"

using namespace felmar;

namespace {

// The files give delays in nanoseconds and the store holds metres: 2.0 ns becomes 0.599584916 m.
constexpr double NS = 0.299792458;  // metres per nanosecond

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

class UpdReaderTest : public biastest::BiasConfigTest {
protected:
    // A new fixture object is built for each test, so records do not carry over; tests that loop
    // over cases make a store per case instead.
    UpdAdapter store;
};

// Day 59580 is 2022, day of year 1.
TEST_F(UpdReaderTest, BiasFileGivesOneRecordPerRunOfEpochLines) {
    write("bias_2022001",
          "59580 0.0 G01 L1 (P+L): 1C 1.0 2.0 L2 (P+L): 2W 3.0 4.0\n"
          "59580 0.0 E11 L1 (P+L): 1C 0.5 0.6 L5 (P+L): 5Q 0.7 0.8\n"
          "59580 30.0 G01 L1 (P+L): 1C 1.5 1.2 L2 (P+L): 2W 3.5 1.4\n"
          "59580 0.0 G02 L1 (P+L): 1C 1.0 2.2 L2 (P+L): 2W 3.0 2.4\n"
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
    // No value of the line goes to sigstd, so it keeps the sentinel even where sigval is filled.
    EXPECT_EQ(rec->sigstd[0][0], UPD_NOVALUE);

    // An inquiry that finds nothing leaves its output alone, so the reset keeps an earlier result
    // from passing as the new one.
    rec->m_reset();
    store.m_inquireBias(59580, 20.0, *rec);
    EXPECT_NEAR(rec->sigval[0][0], 1.2 * NS, 1e-12);

    rec->m_reset();
    store.m_inquireBias(59580, 89.0, *rec);
    EXPECT_EQ(rec->sod, 90.0);
    EXPECT_EQ(rec->sigval[4][0], UPD_NOVALUE) << "J01 L7 is not a used frequency";
    // The second pair of a line is judged on its own: L2 sits at position 1 and is kept although
    // L7 of the same line is not.
    EXPECT_NEAR(rec->sigval[4][1], 0.4 * NS, 1e-12);
    EXPECT_NEAR(rec->sigval[2][1], 1.1 * NS, 1e-12) << "lines after a short one are kept";
    EXPECT_TRUE(rec->v_checkSatellite("J01", "L2"));

    // Both code biases of every configured line, in metres; R05 gave none.
    double b = 0.0;
    // Code biases go to a shared instance rather than to the store. J01's 1X is there at 0.1 ns
    // even though the phase delay beside it, L7, was dropped.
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
    // A file that is missing leaves the reader closed, which lets the next epoch's call try again
    // without a v_closeUpd between.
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
    write("bias_2022003", "59582 0.0 G01 L1 (P+L): 1C 1.0 0.7 L2 (P+L): 2W 3.0 4.0\n");
    // A reader that has loaded a day stays open, so it is closed before the next day's file is
    // asked for. The 0.7 ns here against 2.0 ns the day before shows which file the record came
    // from.
    bias.v_closeUpd();
    EXPECT_FALSE(bias.v_isOpen());
    bias.v_openUpd("59582:0");
    EXPECT_TRUE(bias.v_isOpen());
    auto rec = std::make_unique<Upd_bias>();
    store.m_inquireBias(59582, 0.0, *rec);
    EXPECT_EQ(rec->mjd, 59582);
    EXPECT_NEAR(rec->sigval[0][0], 0.7 * NS, 1e-12);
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
         "59580 30.0 R07 EWL: 0.9 WL: 0.9 NL: 0.9\n59580 30.0 G01 EWL: 0.11 WL: 0.12\n"
         "59580 60.0 G02 EWL: 0.21 WL: 0.22 NL: 0.23\n",
         2},
    };
    // In the second case the R07 line at 30 s closes the record of 0 s. R07 is not configured and
    // the G01 line after it lacks a field, so 30 s has nothing to store; the record of 60 s is
    // stored at the end of the file. That gives two per kind.
    for (const auto& c : cases) {
        UpdAdapter s;
        write("fcb_2022001", c.text);
        UpdCombReader reader;
        reader.m_adapter = &s;
        reader.v_openUpd("59580:0");
        EXPECT_TRUE(reader.v_isOpen()) << c.name;
        for (const char* kind : {"ewl", "wl", "n1"}) EXPECT_EQ(s.m_countComb("comb", kind), c.per_kind) << c.name;
        EXPECT_EQ(s.m_countComb("comb", "nl"), 0u) << "the narrow lane is stored as n1";
        // Rows are the kinds in the order of kinds[], columns are G01 and E11, at slots 0 and 2.
        // Exact comparison works because the text and the literal round to the same double.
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
            EXPECT_EQ(rec->combval[1], 0.22);
            EXPECT_EQ(rec->combval[0], UPD_NOVALUE);
        }
    }
}

// A wide-lane record line: the satellite at offset 11, the epochs from 25.
std::string wl_line(const std::string& sat, const std::string& epochs_and_values) {
    // The prefix is 11 characters long and the satellite follows it; resize then fills up with
    // blanks to 25. It would also cut, so a satellite text may have at most 14 characters.
    std::string l = " WL   G077 " + sat;
    l.resize(25, ' ');
    return l + epochs_and_values + "\n";
}

TEST_F(UpdReaderTest, WideLaneFileGivesOneRecordPerFile) {
    const std::string head = "%=BIA 1.00\n+BIAS/SOLUTION\n*BIAS SVN_ PRN STATION__ BIAS_START____ BIAS_END______ UNIT VALUE STD\n";
    // Epochs are year, day of year and second, so 2022:001:43200 is day 59580 at 43200 s. As the
    // two satellites start at different times, the record's epoch tells which line it was taken
    // from: the last one accepted.
    const std::string g01 = wl_line("G01", "2022:001:00000 2022:002:00000 cyc 0.1250 0.0100");
    const std::string e11 = wl_line("E11", "2022:001:43200 2022:002:00000 cyc -0.3750 0.0200");
    struct Case {
        const char* name;
        std::string text;
        int mjd;
        double sod;
        // For a satellite without an accepted line the sentinel is expected. Day 366 does not
        // exist in 2022, which has 365 days, so that line counts as a bad date just as 999 does.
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
        {"short and bad-date lines skipped, the rest kept",
         head + wl_line("G01", "2022:001") + wl_line("G01", "2022:999:00000 2022:002:00000 cyc 5 5") +
             wl_line("G01", "2022:366:00000 2022:002:00000 cyc 5 5") + e11 + "-BIAS/SOLUTION\n",
         59580,
         43200.0, UPD_NOVALUE, -0.375},
    };
    for (const auto& c : cases) {
        UpdAdapter s;
        write("snx_2022001_wl", c.text);
        UpdSnxwlReader reader;
        // The name is part of the file name and also the kind the record is stored under, so it
        // has to be set before opening.
        reader.m_name = "wl";
        reader.m_adapter = &s;
        reader.v_openUpd("59580:30");
        EXPECT_TRUE(reader.v_isOpen());
        // One record is stored even when the block gives nothing; it then has day 0 and only
        // sentinels.
        ASSERT_EQ(s.m_countComb("snx", "wl"), 1u) << c.name;
        auto rec = std::make_unique<Upd_comb>();
        // A new record already has day 0, so without the -1 a lookup that found nothing would look
        // the same as finding the empty record.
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

// Values no bias can be, a satellite twice in one epoch and files cut inside
// a line or before their end marker, in the daily bias, fractional-cycle and
// wide-lane files: once taken, the second line or the part before the cut
// used in silence. A value out of range is left out, said with its line and
// counted; a twin or a cut ends the run naming the lines.
TEST_F(UpdReaderTest, ValuesThatCannotBeTwinsAndCutFilesAreSaid) {
    const std::string head =
        "%=BIA 1.00\n+BIAS/SOLUTION\n*BIAS SVN_ PRN STATION__ BIAS_START____ BIAS_END______ UNIT VALUE STD\n";
    const std::string g01 = wl_line("G01", "2022:001:00000 2022:002:00000 cyc 0.3125 0.0100");
    const std::string e11 = wl_line("E11", "2022:001:00000 2022:002:00000 cyc -0.2500 0.0200");
    const std::string b01 = "59580 0.0 G01 L1 (P+L): 1C -9.7876 1.2154 L2 (P+L): 2W -17.6826 1.9410\n";
    const std::string b02 = "59580 0.0 G02 L1 (P+L): 1C 11.0977 -0.4160 L2 (P+L): 2W 21.0761 -0.5852\n";
    const std::string f01 = "59580 0.0 G01   EWL:    0.125   WL:    0.312    NL:   -0.188\n";
    const std::string f11 = "59580 0.0 E11   EWL:  999.000   WL:   -0.250    NL:    0.062\n";
    enum Reader { Bias, Comb, Snx };
    // The x4 values are plausible ones times four, which takes them past a limit: 4 x 1.9410 is
    // 7.764 against 4 ns, 4 x 11.0977 is 44.3908 against 30 ns, 4 x 0.3125 is 1.25 against 1
    // cycle.
    struct Case {
        const char* name;
        Reader reader;
        std::string text;
        std::string said;
        bool ends = false;  // the run ends (else the line is left out and the rest read)
    } cases[] = {
        // (four times G01's L2 value, as a neighbour's mistaken for its own)
        {"bias phase delay x4", Bias, b01 + "59580 0.0 G02 L1 (P+L): 1C 11.0977 -0.4160 L2 (P+L): 2W 21.0761 7.7640\n",
         "bias_2022001,line = 2,phase delay of G02 L2 is 7.764, outside what it can be (-4 to 4 ns)"},
        {"bias code x4", Bias, b01 + "59580 0.0 G02 L1 (P+L): 1C 44.3908 -0.4160 L2 (P+L): 2W 21.0761 -0.5852\n",
         "bias_2022001,line = 2,code bias of G02 1C is 44.3908, outside what it can be (-30 to 30 ns)"},
        {"bias second of day past the day", Bias,
         b01 + "59580 90000.0 G02 L1 (P+L): 1C 11.0977 -0.4160 L2 (P+L): 2W 21.0761 -0.5852\n",
         "bias_2022001,line = 2,its second of day is 90000, outside what it can be (0 to 86400 s)"},
        {"bias value with letters after it", Bias,
         b01 + "59580 0.0 G02 L1 (P+L): 1C 11.0977 -0.4160 L2 (P+L): 2W 21.0761 -0.5852x\n",
         "bias_2022001,1 damaged lines left out (a field missing, not a number or outside what it can be), the first "
         "at line 2"},
        {"bias satellite twice", Bias, b01 + b02 + "59580 0.0 G01 L1 (P+L): 1C -9.7 1.2 L2 (P+L): 2W -17.6 1.9\n",
         "bias_2022001,line = 3,satellite G01 twice in the epoch of MJD 59580 0.0 s (first at line 1)", true},
        {"bias cut inside a line", Bias, b01 + b02.substr(0, 40),
         "bias_2022001,line = 2,cut short: the file ends inside this line, its record unread", true},
        {"fcb wide lane x4", Comb, f01 + "59580 0.0 E11   EWL:    0.100   WL:   -1.248    NL:    0.062\n",
         "fcb_2022001,line = 2,wl fraction of E11 is -1.248, outside what it can be (-1 to 1 cycles)"},
        {"fcb satellite twice", Comb, f01 + f11 + f01,
         "fcb_2022001,line = 3,satellite G01 twice in the epoch of MJD 59580 0.0 s (first at line 1)", true},
        {"fcb cut inside a line", Comb, f01 + f11.substr(0, 30),
         "fcb_2022001,line = 2,cut short: the file ends inside this line", true},
        {"fcb number with letters after it", Comb,
         f01 + "59580 0.0 E11   EWL:    0.100   WL:   -0.25x    NL:    0.062\n",
         "fcb_2022001,1 damaged lines left out (a field missing, not a number or outside what it can be), the first "
         "at line 2"},
        {"wide-lane file x4", Snx, head + g01 + wl_line("E11", "2022:001:00000 2022:002:00000 cyc 1.2500 0.0100") +
                                       "-BIAS/SOLUTION\n",
         "snx_2022001_wl,line = 5,wide-lane fraction of E11 is 1.25, outside what it can be (-1 to 1 cycles)"},
        {"wide-lane value with letters after it", Snx,
         head + g01 + wl_line("E11", "2022:001:00000 2022:002:00000 cyc -0.25x0 0.0100") + "-BIAS/SOLUTION\n",
         "snx_2022001_wl,1 damaged lines left out (a field missing, not a number or outside what it can be), the "
         "first at line 5"},
        {"wide-lane satellite twice", Snx, head + g01 + e11 + g01 + "-BIAS/SOLUTION\n",
         "snx_2022001_wl,line = 6,satellite G01 twice in the BIAS/SOLUTION block with one validity (first at line 4)",
         true},
        {"wide-lane cut before the end marker", Snx, head + g01 + e11,
         "snx_2022001_wl,line = 5,cut short: the file ends inside its BIAS/SOLUTION block (no -BIAS/SOLUTION line)",
         true},
        {"wide-lane cut in its header", Snx, "%=BIA 1.00\n",
         "snx_2022001_wl,line = 1,cut short: the file ends before its BIAS/SOLUTION block (no +BIAS/SOLUTION line)",
         true},
    };
    // While this object lives, a fatal end arrives as a FatalExit exception that the loop can
    // catch, so one process runs all cases.
    ScopedFatalThrow fatal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdAdapter s;
        const char* file = c.reader == Bias ? "bias_2022001" : c.reader == Comb ? "fcb_2022001" : "snx_2022001_wl";
        write(file, c.text);
        UpdBiasReader bias;
        UpdCombReader comb;
        UpdSnxwlReader snx;
        snx.m_name = "wl";
        // The casts to the base give the branches of ?: one type, so r refers to the chosen reader
        // itself and not to a copy.
        UpdReader& r = c.reader == Bias ? static_cast<UpdReader&>(bias)
                                        : c.reader == Comb ? static_cast<UpdReader&>(comb) : snx;
        r.m_adapter = &s;
        testing::internal::CaptureStdout();
        bool ended = false;
        try {
            r.v_openUpd("59580:0");
        } catch (const FatalExit& e) {
            ended = true;
            EXPECT_EQ(e.status, 1);
        }
        // Fetched after the catch, so the capture is closed on both ways out of the try block.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ended, c.ends) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << "want: " << c.said << "\ngot: " << out;
        if (c.ends) continue;
        // the lines left out are counted, the lines beside them kept
        if (c.said.find("damaged lines left out") == std::string::npos) {
            // A range case expects the message about its line, so the closing tally is checked
            // here; the cases with letters in a number already expect that tally in said.
            EXPECT_NE(out.find(",1 damaged lines left out"), std::string::npos) << out;
        }
        auto rec = std::make_unique<Upd_comb>();
        auto brec = std::make_unique<Upd_bias>();
        if (c.reader == Bias) {
            s.m_inquireBias(59580, 0.0, *brec);
            EXPECT_NEAR(brec->sigval[0][0], 1.2154 * NS, 1e-12);
            EXPECT_EQ(brec->sigval[1][0], UPD_NOVALUE) << "G02's line is left out";
        } else {
            // Both file types yield wl but under different sources, and the good G01 line has
            // 0.312 in one and 0.3125 in the other.
            s.m_inquireComb(59580, 0.0, c.reader == Comb ? "comb" : "snx", "wl", *rec);
            EXPECT_EQ(rec->combval[0], c.reader == Comb ? 0.312 : 0.3125);
            EXPECT_EQ(rec->combval[2], UPD_NOVALUE) << "E11's line is left out";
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
    // Where the bias and combination readers stay closed without a file, this one counts as open
    // and stores an empty record in its place.
    EXPECT_TRUE(reader.v_isOpen()) << "not tried again that day";
    EXPECT_EQ(store.m_countComb("snx", "ewl"), 1u);
    auto rec = std::make_unique<Upd_comb>();
    store.m_inquireComb(59580, 0.0, "snx", "ewl", *rec);
    // Day 0 alone would prove nothing, as a new record has it too; the count above shows that a
    // record was stored.
    EXPECT_EQ(rec->mjd, 0);
    EXPECT_FALSE(rec->m_validComb('G'));
    reader.v_closeUpd();
    EXPECT_FALSE(reader.v_isOpen());
}

}  // namespace
