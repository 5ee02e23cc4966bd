// The readers of outside ambiguity logs: epoch windows, AMB/DEL blocks in
// both formats, the file position between calls and the fatal checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "Config/Station.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/MjdTime.h"
#include "Observations/AmbLogReaders.h"
#include "obs_fixture.h"

using namespace felmar;

namespace {

// A log satellite line: the lead field, tail written from index at, the
// record kind at index 60.
std::string sat_line(const std::string& lead, const std::string& kind, size_t at = 0, const std::string& tail = "") {
    // Both resize calls cut as well as pad. A tail at index 46 has 14 characters before the kind
    // column: "20 6 25 0 0 30" fills them exactly, and a longer one loses its end, so the kind
    // still starts at index 60.
    std::string s = lead;
    if (!tail.empty()) {
        s.resize(at, ' ');
        s += tail;
    }
    s.resize(60, ' ');
    return s + kind;
}

// Build it after obsfx::Config, which moves the process into its temporary folder: the log is
// written by relative name. Being destroyed first, it also closes the file before that folder
// goes.
struct Log {
    Station sta{"ABCD"};
    Station other{"EFGH"};
    explicit Log(const std::string& text, const char* name = "amb.log") {
        // The unnamed stream is closed at the end of this statement, so the whole text is on disk
        // before a reader opens the file.
        std::ofstream(name) << text;
        std::snprintf(sta.qclogfile, sizeof(sta.qclogfile), "%s", name);
    }
    // The readers leave the file open in logfp between calls to keep their position. It is still
    // null when no log could be opened.
    ~Log() {
        if (sta.logfp) std::fclose(sta.logfp);
    }
    void fill(int i) {
        // Slot k and slot k + 4 belong to frequency k. The values only have to be nonzero, because
        // a deleted observation is 0.0.
        for (int k = 0; k < 8; k++) sta.sat[i].obs[k] = other.sat[i].obs[k] = 20000000.0 + k;
    }
};

const std::string kAmbHeader = "30.0      INT AMB/DEL\n                                                            END OF HEADER\n";

// Two-digit years keep the arc end of the older format clear of the kind
// column; the readers take the year as written.
const int kDay = md_julday(20, 6, 25);

TEST(AmbLog, BlocksUpToTheCurrentEpochAreTakenAndTheFileStopsAtTheNextOne) {
    obsfx::Config fx({{"G05", "GPS"}, {"G07", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
    // With the epoch at 30.0, the first block is 0.005 s ahead and the second 0.02 s, one on each
    // side of the reader's time tolerance.
    Log log(kAmbHeader + "TIM 20 6 25 0 0 30.005\n" + sat_line("G05", "DEL") + "\n" +
            "TIM 20 6 25 0 0 30.02\n" + sat_line("G07", "DEL") + "\n");
    log.fill(0);
    log.fill(1);
    // The result is 0 while the reader has stopped at a later block and 1 once the log has run
    // out, which is why the second call below expects 1.
    EXPECT_EQ(read_amblog(log.sta, log.other, kDay, 30.0, 30.0), 0);
    EXPECT_EQ(log.sta.sat[0].obs[0], 0.0) << "a block 0.005 s ahead is the current one";
    EXPECT_EQ(log.other.sat[0].obs[4], 0.0) << "the far end loses the observations too";
    EXPECT_NE(log.sta.sat[1].obs[0], 0.0) << "a block 0.02 s ahead waits";
    // the next call starts again at the waiting block's TIM line
    EXPECT_EQ(read_amblog(log.sta, log.other, kDay, 30.02, 30.0), 1);
    EXPECT_EQ(log.sta.sat[1].obs[0], 0.0);
    EXPECT_EQ(log.other.sat[1].obs[7], 0.0);
}

TEST(AmbLog, ArcsAndDeletionsOfTheOlderFormat) {
    // E5a is observed but not used, and satellites are indexed in list order: G05 is row 0 and E11
    // row 1.
    obsfx::Config fx({{"G05", "GPS"}, {"E11", "GAL"}}, "GPS:L1_L2 GAL:E1_E5a", "GPS:L1_L2 GAL:E1");
    const std::string ended = sat_line("E11", "AMB", 46, "20 6 25 0 0 30");
    const std::string now = sat_line(" 5", "AMB", 46, "20 6 25 0 1 0");  // blank lead: GPS number 5
    Log log(kAmbHeader + "TIM 20 6 25 0 0 0\n" + sat_line("G05", "DEL") + "\n" + "TIM 20 6 25 0 0 30\n" + ended +
            "\n" + now + "\n" + sat_line("X99", "AMB", 46, "20 6 25 0 1 0") + "\n");
    log.fill(0);
    // At 60 s the blocks of 0 s and 30 s are both past. A deletion counts only for its own epoch,
    // while an arc from an older block still counts if its end has not passed.
    EXPECT_EQ(read_amblog(log.sta, kDay, 60.0, 30.0), 1);
    EXPECT_NE(log.sta.sat[0].obs[0], 0.0) << "a DEL of an older block changes nothing";
    const StationSat& g = log.sta.sat[0];
    EXPECT_EQ(g.arcflag[0], 1);
    EXPECT_EQ(g.arcflag[1], 1);
    EXPECT_EQ(g.arcflag[2], 0) << "only the used frequencies";
    // The arc window runs from the TIM line of its block, 30 s, to the end written in the record,
    // 60 s, both as days.
    EXPECT_NEAR(g.arcwin[1][0], kDay + 30.0 / 86400.0, 1e-9);
    EXPECT_NEAR(g.arcwin[1][1], kDay + 60.0 / 86400.0, 1e-9);
    EXPECT_EQ(log.sta.sat[1].arcflag[0], 0) << "an arc that ended 30 s ago sets nothing";
}

struct NewCase {
    const char* name;
    const char* obscomb;
    std::string line;
    // Only zero or nonzero is compared. Slots 3 and 7 are skipped, since three frequencies are
    // configured and the fourth is empty.
    double obs_after[8];  // sta's row after the call, 1 = kept
    int arcflag[4];
};

TEST(AmbLog, TheNewerFormatNamesTheFrequency) {
    // In this format the frequency name stands at index 35, ahead of the arc end.
    const std::string arc = sat_line("G05", "AMB", 35, "L2 2020 6 25 0 1 0");
    const NewCase cases[] = {
        {"DEL of one frequency", "IF", sat_line("G05 L5", "DEL"), {1, 1, 0, 1, 1, 1, 0, 1}, {0, 0, 0, 0}},
        {"DEL of an unknown frequency", "IF", sat_line("G05 L9", "DEL"), {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0}},
        {"AMB of a named frequency", "UC", arc, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 0, 0}},
        {"AMB of an ionosphere-free run takes all", "IF", arc, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 0, 0}},
        {"an unknown satellite", "IF", sat_line("G06 L1", "DEL"), {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0}},
    };
    for (const NewCase& c : cases) {
        SCOPED_TRACE(c.name);
        // L5 is observed but not used. Its deletion clears slots 2 and 6 and leaves the
        // ionosphere-free pair L1 and L2 whole, so the row survives; an arc for all frequencies
        // flags just the two used ones.
        obsfx::Config fx({{"G05", "GPS"}}, "GPS:L1_L2_L5", "GPS:L1_L2", "PHASE+CODE", c.obscomb);
        // The closing TIM line at 90 s lies after the epoch of 60 s, so the reader stops there and
        // returns 0 instead of reaching the end of the file.
        std::string text = kAmbHeader + "TIM 2020 6 25 0 1 0\n" + c.line + "\nTIM 2020 6 25 0 1 30\n";
        Log log(text);
        log.fill(0);
        log.sta.sat[0].obs[3] = log.sta.sat[0].obs[7] = 0.0;  // nothing on the fourth slot
        const int day = md_julday(2020, 6, 25);
        EXPECT_EQ(read_amblog_new(log.sta, day, 60.0, 30.0), 0);
        for (int k = 0; k < 8; k++) {
            if (k == 3 || k == 7) continue;
            EXPECT_EQ(log.sta.sat[0].obs[k] != 0.0, c.obs_after[k] != 0.0) << "slot " << k;
        }
        for (int k = 0; k < 4; k++) EXPECT_EQ(log.sta.sat[0].arcflag[k], c.arcflag[k]) << "frequency " << k;
    }
}

TEST(AmbLog, StoppingAtAFutureBlockChecksWhatTheCombinationCanUse) {
    obsfx::Config fx({{"G05", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2", "PHASE+CODE", "IF");
    // Deleting L2 clears slots 1 and 5. The TIM line at 90 s then stops the reader, and the
    // remaining L1 values cannot form the combination.
    Log log(kAmbHeader + "TIM 2020 6 25 0 1 0\n" + sat_line("G05 L2", "DEL") + "\nTIM 2020 6 25 0 1 30\n");
    log.fill(0);
    EXPECT_EQ(read_amblog_new(log.sta, log.other, md_julday(2020, 6, 25), 60.0, 30.0), 0);
    // L2 deleted: an ionosphere-free row without its second code is dropped whole
    for (int k = 0; k < 8; k++) EXPECT_EQ(log.sta.sat[0].obs[k], 0.0) << k;
    EXPECT_EQ(log.other.sat[0].obs[1], 0.0);
    EXPECT_NE(log.other.sat[0].obs[0], 0.0) << "the far end loses only the named frequency";
}

TEST(AmbLog, WindowLogRoundsInwardAndDeletesWithinItsWindow) {
    obsfx::Config fx({{"G05", "GPS"}, {"G07", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
    const int day = 59025;
    // The header gives day 59025, second 0, a 1 s interval and 3600 epochs. Under a 30 s run,
    // epochs 31 to 89 shrink to 60 to 60 s, 100 to 200 to 120 to 180 s, and 400 to 420 s. Kinds 1
    // and 2 start arcs, kind 3 deletes, and G09 is not configured.
    Log log("Start time,interval,count: 59025 0 1 3600\nEnd of header\n"
            "x G05 31 89 1\n"
            "x G07 100 200 3\n"
            "x G09 100 200 3\n"
            "x G05 400 500 2\n");
    log.fill(1);
    EXPECT_EQ(readlogfile(log.sta, day, 60.0, 30.0), 0);
    const StationSat& g5 = log.sta.sat[0];
    // This log names no frequency, so all four entries are set although only two are in use.
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(g5.newamb[k], 1);
        // Doubles near 59025 are about 7e-12 apart, so this tolerance accepts only the identical
        // value.
        EXPECT_NEAR(g5.arcwin[k][0], day + 60.0 / 86400.0, 1e-12);
        EXPECT_NEAR(g5.arcwin[k][1], day + 60.0 / 86400.0, 1e-12);
    }
    EXPECT_NE(log.sta.sat[1].obs[0], 0.0) << "the window of epoch 100 is still ahead";
    EXPECT_EQ(readlogfile(log.sta, day, 120.0, 30.0), 0);
    EXPECT_NEAR(log.sta.sat[1].delwin[0][0], day + 120.0 / 86400.0, 1e-12);
    EXPECT_NEAR(log.sta.sat[1].delwin[0][1], day + 180.0 / 86400.0, 1e-12);
    EXPECT_EQ(log.sta.sat[1].obs[4], 0.0) << "inside its deletion window";
    EXPECT_NEAR(g5.arcwin[0][0], day + 60.0 / 86400.0, 1e-12) << "the arc of epoch 400 is not read yet";
    // the log runs out; the deletion window still holds for its span
    log.fill(1);
    EXPECT_EQ(readlogfile(log.sta, day, 420.0, 30.0), 1);
    EXPECT_NEAR(g5.arcwin[0][0], day + 420.0 / 86400.0, 1e-12);
    log.fill(1);
    // Going back to 150 s works because the window of 120 to 180 s is kept in the station and not
    // read again from the used-up file.
    EXPECT_EQ(readlogfile(log.sta, day, 150.0, 30.0), 1);
    EXPECT_EQ(log.sta.sat[1].obs[0], 0.0);
    log.fill(1);
    EXPECT_EQ(readlogfile(log.sta, day, 210.0, 30.0), 1);
    EXPECT_NE(log.sta.sat[1].obs[0], 0.0) << "after the window";
}

// An empty text stands for a log that does not exist.
struct FatalCase {
    const char* name;
    std::string text;
    bool window_log;
    double intv;
    const char* message;
};

TEST(AmbLog, UnusableLogsEndTheRun) {
    const FatalCase cases[] = {
        {"AMB/DEL log interval above the processing interval",
         "30.0      INT AMB/DEL\nEND OF HEADER\n", false, 15.0, "intvlog = 30.000000,intv = 15.000000"},
        {"AMB/DEL log without an interval", "END OF HEADER\n", false, 30.0, "please check the interval"},
        {"window log interval above the processing interval", "Start time,interval,count: 59025 0 60 10\nEnd of header\n",
         true, 30.0, "intvlog = 60.000000,intv = 30.000000"},
        {"missing log", "", false, 30.0, "logfile = none.log,can't open log file"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        obsfx::Config fx({{"G05", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
        Log log(c.text);
        // The constructor has already written an empty amb.log, so the name is turned to a file
        // that was never created.
        if (c.text.empty()) std::snprintf(log.sta.qclogfile, sizeof(log.sta.qclogfile), "none.log");
        // While this guard lives, a fatal exit throws FatalExit, which lets the loop go on to the
        // next case.
        ScopedFatalThrow guard;
        testing::internal::CaptureStdout();
        if (c.window_log)
            EXPECT_THROW(readlogfile(log.sta, 59025, 0.0, c.intv), FatalExit);
        else
            EXPECT_THROW(read_amblog(log.sta, 59025, 0.0, c.intv), FatalExit);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Each case has its own Config and statistics log, so the exit message found here comes
        // from this case.
        EXPECT_NE(fx.stat().find("exit by code"), std::string::npos);
    }
    // the other way round is fine: a 15 s log under a 30 s run
    obsfx::Config fx({{"G05", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
    Log log("15.0      INT AMB/DEL\nEND OF HEADER\n");
    EXPECT_EQ(read_amblog(log.sta, 59025, 0.0, 30.0), 1);
}

TEST(AmbLog, CorruptRecordsAreSkipped) {
    obsfx::Config fx({{"G05", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
    // The bad lines are an impossible date on a TIM line, an arc ending in month 99, an incomplete
    // kind and a line of 5000 characters.
    Log log(kAmbHeader + "TIM 2020 13 45 0 0 0\n" + sat_line("G05", "DEL") + "\n" + "TIM 2020 6 25 0 1 0\n" +
            sat_line("G05", "AMB", 46, "2020 99 1 0 0 0") + "\n" + sat_line("G05", "AM") + "\n" +
            std::string(5000, 'x') + "\n" + sat_line("G05", "DEL") + "\n");
    log.fill(0);
    // The result 1 shows that the reader got past the long line to the end of the file.
    EXPECT_EQ(read_amblog(log.sta, md_julday(2020, 6, 25), 60.0, 30.0), 1);
    EXPECT_EQ(log.sta.sat[0].arcflag[0], 0);
    EXPECT_EQ(log.sta.sat[0].obs[0], 0.0) << "the good DEL after the bad lines";
}

}  // namespace
