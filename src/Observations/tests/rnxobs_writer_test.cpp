// RINEX 3.03 observation writer: daily files, header once, appended epochs,
// day change, loss-of-lock flags, and the read-back through the RINEX reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "Config/Utils/Fatal.h"
#include "Observations/RnxobsFile.h"
#include "rnxobs_writer_support.h"

using namespace felmar;
using obsfx::slurp;

namespace {

// Writes synthetic epochs through v_outFileObs and judges the resulting text by its lines and
// fixed columns, and at the end by reading it back. The fixture supplies a fresh configuration,
// stations with header data, and a write step that fills the record and then outputs it. The day
// and second of day passed to the writer choose the file and the epoch stamp, while a separate
// running time only moves the phases. Loss-of-lock flags depend on the epoch written before by the
// same record, so the order of the writes within a test matters.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Common setup of the writer tests; GoogleTest builds a new fixture, and so a new configuration,
// for each test.
class RinexWriter : public ::testing::Test {
protected:
    wrfx::WriterConfig cfg;
    // Refers into cfg, so it must stay declared after it.
    obsfx::Config& fx = cfg.fx;
    // The header is written with the first epoch, so its receiver, antenna and position are set
    // before any write.
    std::unique_ptr<Rnxobs> station(const char* name) {
        auto r = std::make_unique<Rnxobs>(name);
        r->m_rcvType = "RCV TYPE X";
        r->m_antType = "ANT TYPE Y";
        r->m_staXyz[0] = -2148744.0;
        r->m_staXyz[1] = 4426641.0;
        r->m_staXyz[2] = 4044656.0;
        return r;
    }
    // t counts seconds since the first epoch and must advance in step with mjd and sod, across
    // midnight too, or the phases no longer fit their Doppler. fill_epoch also clears the slip
    // flags, so a test that wants a slip has to fill, modify and output by itself.
    void write(Rnxobs& r, int mjd, double sod, double t) {
        wrfx::fill_epoch(r, fx, t);
        r.v_outFileObs(mjd, sod);
    }
};

TEST_F(RinexWriter, HeaderOnceThenEpochsAppended) {
    auto r = station("QRST");
    write(*r, wrfx::kMjd, 0.0, 0.0);
    ASSERT_TRUE(r->v_isOutFileOpen());
    EXPECT_STREQ(r->m_outFile, "obs/qrst0050.20o");
    // Read while the channel is still open, so an epoch has to be in the file by the time
    // v_outFileObs returns.
    std::string first = slurp("obs/qrst0050.20o");
    write(*r, wrfx::kMjd, 30.0, 30.0);
    std::string text = slurp("obs/qrst0050.20o");
    ASSERT_EQ(text.substr(0, first.size()), first);  // appended, nothing rewritten
    EXPECT_EQ(wrfx::count_of(text, "END OF HEADER"), 1);

    auto l = lines_of(text);
    ASSERT_GT(l.size(), 20u);
    EXPECT_EQ(l[0], "     3.03           OBSERVATION DATA    M                   RINEX VERSION / TYPE");
    for (const char* label : {"PGM / RUN BY / DATE", "MARKER NAME", "OBSERVER / AGENCY", "REC # / TYPE / VERS",
                              "ANT # / TYPE", "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N", "TIME OF FIRST OBS",
                              "SYS / PHASE SHIFT", "GLONASS SLOT / FRQ #", "GLONASS COD/PHS/BIS", "INTERVAL"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    // A header line has its label from column 61 on and ends by column 80. The loop stops at the
    // end of the header because epoch and satellite lines have other lengths.
    for (const auto& line : l) {
        if (line.size() > 60 && line.find("END OF HEADER") == 60) break;
        ASSERT_LE(line.size(), 80u) << line;
        ASSERT_GE(line.size(), 61u) << line;
    }
    // Thirteen codes fit on one line, so the last three of the 16 go to a continuation line.
    EXPECT_NE(text.find("C   16 C2I L2I D2I S2I C6I L6I D6I S6I C7I L7I D7I S7I C5I  SYS / # / OBS TYPES\n"
                        "       L5I D5I S5I"),
              std::string::npos);
    // The list is not taken from the slot labels: the third GPS slots are labelled L5Q and C5Q but
    // appear under L5X and C5X.
    EXPECT_NE(text.find("G   12 C1C L1C D1C S1C C2W L2W D2W S2W C5X L5X D5X S5X"), std::string::npos);
    EXPECT_NE(text.find("  2020     1     5     0     0    0.0000000     GPS         TIME OF FIRST OBS"),
              std::string::npos);
    EXPECT_NE(text.find(" -2148744.0000  4426641.0000  4044656.0000                  APPROX POSITION XYZ"),
              std::string::npos);
    EXPECT_NE(text.find("QRST"), std::string::npos);
    // both epochs list every satellite with data, G20 with its third frequency only
    EXPECT_NE(text.find("> 2020 01 05 00 00  0.0000000  0  7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("> 2020 01 05 00 00 30.0000000  0  7\n"), std::string::npos);
    EXPECT_EQ(wrfx::count_of(text, "\nG20"), 2);
    // G05: C1W goes to C1, L1C with a first-epoch lock flag, Doppler and strength
    size_t g05 = text.find("\nG05");
    ASSERT_NE(g05, std::string::npos);
    // After the three-character satellite name each cell takes 16 columns: 14 for the value, then
    // the lock flag and the strength indicator. The 64 columns are the first four cells, and the 1
    // right behind 115610000.500 is the lock flag of L1C.
    EXPECT_EQ(text.substr(g05 + 1, 3 + 64), "G05  22000000.125   115610000.5001      -1234.500          45.000  ");
    // a GPS record ends after its last value: L5 block filled, no trailing blanks
    std::string g05line = text.substr(g05 + 1, text.find('\n', g05 + 1) - g05 - 1);
    // Twelve cells of 16 columns, less the two blank indicator columns of the last one: 3 + 192 -
    // 2 = 193.
    EXPECT_EQ(g05line.size(), 3u + 12 * 16 - 2);
}

TEST_F(RinexWriter, LossOfLockFlagsFollowSlipsAndGaps) {
    auto r = station("QRST");
    write(*r, wrfx::kMjd, 0.0, 0.0);
    // Filled and output separately, so the changes below fall between the two steps.
    wrfx::fill_epoch(*r, fx, 30.0);
    r->m_slipFlag[fx.index("G12")][1] = 1;  // new ambiguity on L2
    r->m_obs[fx.index("E11")][1] = 0.0;     // E11 loses its L5 phase
    r->v_outFileObs(wrfx::kMjd, 30.0);
    // A plain epoch: the G12 flag must not persist, and E11 must be flagged only because its L5
    // phase was absent one epoch earlier.
    write(*r, wrfx::kMjd, 60.0, 60.0);
    auto l = lines_of(slurp("obs/qrst0050.20o"));
    std::vector<std::string> g12, e11;
    for (const auto& line : l) {
        if (line.rfind("G12", 0) == 0) g12.push_back(line);
        if (line.rfind("E11", 0) == 0) e11.push_back(line);
    }
    ASSERT_EQ(g12.size(), 3u);
    ASSERT_EQ(e11.size(), 3u);
    // Column 5 has its flag at index 3 + 80 + 14 = 97. A line that ends sooner, its trailing
    // blanks dropped, counts as having no flag.
    auto lli = [](const std::string& line, int col) {
        return line.size() > 3u + 16 * col + 14 ? line[3 + 16 * col + 14] : ' ';
    };
    // G table: L1 is column 1, L2 column 5; E table: L5 column 5
    EXPECT_EQ(lli(g12[0], 1), '1');
    EXPECT_EQ(lli(g12[1], 1), ' ');
    // Only the frequency that slipped is flagged; L1 of the same satellite stays blank.
    EXPECT_EQ(lli(g12[1], 5), '1');
    EXPECT_EQ(lli(g12[2], 5), ' ');
    EXPECT_EQ(e11[1].substr(3 + 16 * 5, 14), std::string(14, ' '));  // absent, not 0.000
    EXPECT_EQ(lli(e11[2], 5), '1');                                  // back after the gap
}

TEST_F(RinexWriter, DayChangeStartsAFileWithItsOwnHeader) {
    auto r = station("QRST");
    // 30 s before midnight, so the next write at second 0 of the following day continues the same
    // 30 s spacing.
    write(*r, wrfx::kMjd, 86370.0, 0.0);
    write(*r, wrfx::kMjd + 1, 0.0, 30.0);
    write(*r, wrfx::kMjd + 1, 30.0, 60.0);
    EXPECT_STREQ(r->m_outFile, "obs/qrst0060.20o");
    std::string d5 = slurp("obs/qrst0050.20o"), d6 = slurp("obs/qrst0060.20o");
    EXPECT_EQ(wrfx::count_of(d5, "END OF HEADER"), 1);
    EXPECT_EQ(wrfx::count_of(d6, "END OF HEADER"), 1);
    EXPECT_EQ(wrfx::count_of(d5, "\n> "), 1);
    EXPECT_EQ(wrfx::count_of(d6, "\n> "), 2);
    // The new file states its own first epoch, not that of the station's first file.
    EXPECT_NE(d6.find("  2020     1     6     0     0    0.0000000     GPS"), std::string::npos);
    r->v_closeOutFile();
    EXPECT_FALSE(r->v_isOutFileOpen());
}

TEST_F(RinexWriter, RestartAppendsWithoutASecondHeader) {
    {
        // The inner scope destroys the first record, which closes its channel, so the second one
        // starts with a file that already has a header.
        auto r = station("QRST");
        write(*r, wrfx::kMjd, 0.0, 0.0);
    }
    auto r = station("QRST");
    write(*r, wrfx::kMjd, 30.0, 30.0);
    std::string text = slurp("obs/qrst0050.20o");
    EXPECT_EQ(wrfx::count_of(text, "END OF HEADER"), 1);
    EXPECT_EQ(wrfx::count_of(text, "\n> "), 2);
}

TEST_F(RinexWriter, StationNamesInFileNames) {
    // short names are blank-padded to four characters and still written
    auto ab = station("AB");
    // The padding goes in front of the lowercased name, giving two blanks and then "ab".
    write(*ab, wrfx::kMjd, 0.0, 0.0);
    EXPECT_STREQ(ab->m_outFile, "obs/  ab0050.20o");
    EXPECT_EQ(wrfx::count_of(slurp("obs/  ab0050.20o"), "END OF HEADER"), 1);
    auto longer = station("LONGNAME");
    // Names longer than four characters are not cut.
    write(*longer, wrfx::kMjd, 0.0, 0.0);
    EXPECT_TRUE(std::filesystem::exists("obs/longname0050.20o"));
    // a name that would leave the output folder writes nothing
    testing::internal::CaptureStdout();
    // A blank inside the name is refused, although the blanks added as padding are accepted.
    for (const char* bad : {"../x", "a/b", "", "x y"}) {
        auto r = station(bad);
        write(*r, wrfx::kMjd, 0.0, 0.0);
        EXPECT_FALSE(r->v_isOutFileOpen()) << bad;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is not usable as a file name"), std::string::npos);
    // Where "../x" would have ended up, one level above "obs".
    EXPECT_FALSE(std::filesystem::exists("x0050.20o"));
    EXPECT_FALSE(std::filesystem::exists("obs/x y0050.20o"));
}

TEST_F(RinexWriter, EpochWithoutDataWritesNothing) {
    auto r = station("QRST");
    write(*r, wrfx::kMjd, 0.0, 0.0);
    // Without any values the writer must skip the epoch altogether and not put out an epoch line
    // with zero satellites.
    r->m_clearValues();
    r->v_outFileObs(wrfx::kMjd, 30.0);
    std::string text = slurp("obs/qrst0050.20o");
    EXPECT_EQ(wrfx::count_of(text, "\n> "), 1);
}

TEST_F(RinexWriter, MissingOutputFolderIsFatal) {
    std::snprintf(fx.d->outdir, sizeof(fx.d->outdir), "no/such/dir");
    ScopedFatalThrow guard;
    // Constructing the station does not touch the folder; the failure comes with the first write.
    auto r = station("QRST");
    testing::internal::CaptureStdout();
    EXPECT_THROW(write(*r, wrfx::kMjd, 0.0, 0.0), FatalExit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't create logger file no/such/dir/qrst0050.20o,please check the directory is exist!\n");
}

// The engine's own RINEX reader takes the written epochs back value by value.
TEST_F(RinexWriter, ReadBackByTheRinexReader) {
    {
        // The writer goes out of scope before the reader opens the file.
        auto w = station("QRST");
        write(*w, wrfx::kMjd, 0.0, 0.0);
        write(*w, wrfx::kMjd, 30.0, 30.0);
    }
    // Never written out; it only holds the values that fill_epoch produces, for comparison.
    Rnxobs expect("QRST");
    testing::internal::CaptureStdout();
    RnxobsFile rd("QRST");
    rd.v_openRnx(std::to_string(wrfx::kMjd) + ":0");
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(rd.v_isOpen()) << said;
    for (double t : {0.0, 30.0}) {
        SCOPED_TRACE(t);
        // Passed as variables and compared after the call, so a reader that moved on to another
        // epoch would be noticed.
        int mjd = wrfx::kMjd;
        double sod = t;
        rd.v_readEpoch(mjd, sod);
        EXPECT_EQ(mjd, wrfx::kMjd);
        EXPECT_DOUBLE_EQ(sod, t);
        wrfx::fill_epoch(expect, fx, t);
        // the reader keeps a satellite only with its first two frequencies
        const int g20 = fx.index("G20");
        // G20 has only its third frequency, so all its phases and codes are expected to be zero
        // after reading.
        for (int k = 0; k < 4; k++) expect.m_obs[g20][k] = expect.m_obs[g20][4 + k] = 0.0;
        for (int i = 0; i < fx.d->nprn; i++) {
            for (int j = 0; j < 3; j++) {
                const std::string id = fx.d->cprn[i];
                // The file keeps three decimals, so a value may come back changed by up to half of
                // the last one.
                EXPECT_NEAR(rd.m_obs[i][j], expect.m_obs[i][j], 1e-3) << id << " phase " << j;
                EXPECT_NEAR(rd.m_obs[i][4 + j], expect.m_obs[i][4 + j], 1e-3) << id << " code " << j;
                if (expect.m_obs[i][j] != 0.0 && i != g20) {
                    EXPECT_NEAR(rd.m_dop[i][j], expect.m_dop[i][j], 1e-3) << id << " Doppler " << j;
                    EXPECT_NEAR(rd.m_snr[i][j], expect.m_snr[i][j], 1e-3) << id << " strength " << j;
                }
            }
        }
    }
}

}  // namespace
