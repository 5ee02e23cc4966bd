/*
 * Exercises the file reader for ifpb records and the in-memory store it fills, using small text
 * files in a temporary directory. The fixture points the file-naming table there; a test opens a
 * reader with a "day:seconds" text, and successive v_readIfpb calls move forward through the file,
 * handing the lines of the asked epoch to the adapter in m_adapter. The assertions then look at
 * the store through m_getIfpb and m_count. Epochs have to be asked in ascending order, because a
 * line once passed is not offered again.
 */
#include "Models/IfpbAdapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Patterns.h"
#include "bias_test_support.h"

using namespace felmar;

namespace {

// The last test deletes an IfpbReaderPost through a unique_ptr to IfpbReader; without a virtual
// destructor that would be undefined behaviour.
static_assert(std::has_virtual_destructor_v<IfpbReader>, "readers are deleted through the interface");

// Points the file-naming table at a small pattern file while the test runs.
class IfpbTest : public biastest::BiasConfigTest {
protected:
    void SetUp() override {
        BiasConfigTest::SetUp();
        // The first pattern turns day 59580 into ifpb_2022001: four-digit year, then three-digit
        // day of year.
        write("names.txt", "ifpb ifpb_-YYYY--DDD-\nlog log_-YYYY-\n");
        deploy().file_table["qlbfln"] = dir.str() + "/names.txt";
        // An instance left over from earlier code could still hold another table, so it is dropped
        // once the new path is set. Deleting a null pointer does nothing.
        delete Patterns::m_Instance;
        Patterns::m_Instance = nullptr;
    }
    void TearDown() override {
        delete Patterns::m_Instance;
        // The next SetUp deletes this pointer again, so it must not be left dangling.
        Patterns::m_Instance = nullptr;
        BiasConfigTest::TearDown();
    }
    // Day 59580 (2022, day 1) from 0 s: G01 and E11 every 30 s, G01 once
    // more at 30.005 s, G02 at 30.02 s.
    void write_day() {
        // Fields are satellite, MJD, seconds of day, value, sun angle and t0. The t0 column need
        // not match the line's epoch: the 30.0 s lines carry 1640995200, which is 0 s of the day,
        // (59580 - 40587) * 86400.
        write("ifpb_2022001",
              "G01 59580 0.0 0.11 45.0 1640995200\n"
              "E11 59580 0.0 0.12 46.0 1640995200\n"
              "G01 59580 30.0 0.21 47.0 1640995200\n"
              "E11 59580 30.0 0.22 48.0 1640995200\n"
              "G01 59580 30.005 0.23 49.0 1640995230\n"
              "G02 59580 30.02 0.24 50.0 1640995230\n"
              "G01 59580 60.0\n"
              "G01 59580 90.0 0.41 51.0 1640995260\n");
    }
    IfpbAdapter store;
};

TEST_F(IfpbTest, ReaderStoresTheLinesOfEachAskedEpoch) {
    write_day();
    IfpbReaderPost reader;
    reader.m_adapter = &store;
    reader.v_openReader("59580:0");
    ASSERT_TRUE(reader.v_isOpen());

    reader.v_readIfpb(59580, 0.0);
    t_ifpb r;
    ASSERT_TRUE(store.m_getIfpb("G01", r));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.value, 0.11);
    EXPECT_EQ(r.sunangle, 45.0) << "degrees as written";
    EXPECT_EQ(r.t0, 1640995200);
    EXPECT_EQ(r.time, mjd2time(59580, 0.0));
    for (double c : r.coef) EXPECT_EQ(c, 0.0);
    EXPECT_EQ(store.m_count(), 2u);

    // 30.005 s is within 0.01 s and replaces G01's 30 s record; G02 at
    // 30.02 s is left for the next call.
    reader.v_readIfpb(59580, 30.0);
    ASSERT_TRUE(store.m_getIfpb("G01", r));
    EXPECT_EQ(r.value, 0.23);
    EXPECT_EQ(r.t0, 1640995230);
    // G01's record now comes from the 30.005 s line, yet its time has lost the 5 ms.
    EXPECT_EQ(r.time, mjd2time(59580, 30.0)) << "whole seconds";
    ASSERT_TRUE(store.m_getIfpb("E11", r));
    EXPECT_EQ(r.value, 0.22);
    EXPECT_FALSE(store.m_getIfpb("G02", r));

    testing::internal::CaptureStdout();  // (the read ahead meets the short line below)
    reader.v_readIfpb(59580, 30.02);
    EXPECT_TRUE(store.m_getIfpb("G02", r)) << "the line read again after the seek back";
    EXPECT_EQ(r.value, 0.24);

    // The short 60 s line is skipped, said with its file; 90 s still comes.
    reader.v_readIfpb(59580, 90.0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(store.m_getIfpb("G01", r));
    EXPECT_EQ(r.value, 0.41);
    EXPECT_NE(traced().find("too few fields"), std::string::npos);
    EXPECT_NE(out.find("[v_readIfpb,"), std::string::npos) << out;
    EXPECT_NE(out.find(",too few fields or not numbers, line skipped: "), std::string::npos) << out;

    // Past the end: nothing more, no failure.
    reader.v_readIfpb(59580, 120.0);
    // G01, E11 and G02 hold one record each: later epochs overwrite a satellite's record, and
    // satellites without a newer line stay in the store.
    EXPECT_EQ(store.m_count(), 3u);
    reader.v_closeReader();
    EXPECT_FALSE(reader.v_isOpen());
    reader.v_readIfpb(59580, 150.0);  // closed: returns at once
}

TEST_F(IfpbTest, AnEpochAfterEveryLineConsumesTheFile) {
    write_day();
    IfpbReaderPost reader;
    reader.m_adapter = &store;
    reader.v_openReader("59580:0");
    // Lines earlier than the asked epoch are passed over without being stored, and there is none
    // at 1000 s.
    reader.v_readIfpb(59580, 1000.0);
    EXPECT_EQ(store.m_count(), 0u);
    reader.v_readIfpb(59580, 0.0);  // walked past: not read again
    EXPECT_EQ(store.m_count(), 0u);
}

TEST_F(IfpbTest, LastLineWithoutLineEndIsStillReadAgain) {
    // The 0 s call reads the G02 line ahead and hits the end of the file doing so; stepping back
    // must work from that state too.
    write("ifpb_2022001", "G01 59580 0.0 0.11 45.0 0\nG02 59580 30.0 0.24 50.0 0");
    IfpbReaderPost reader;
    reader.m_adapter = &store;
    reader.v_openReader("59580:0");
    reader.v_readIfpb(59580, 0.0);
    EXPECT_EQ(store.m_count(), 1u);
    reader.v_readIfpb(59580, 30.0);
    t_ifpb r;
    ASSERT_TRUE(store.m_getIfpb("G02", r));
    EXPECT_EQ(r.value, 0.24);
    reader.v_readIfpb(59580, 60.0);
    EXPECT_EQ(store.m_count(), 2u);
}

TEST_F(IfpbTest, WithoutAStoreTheReaderOnlyAdvances) {
    write_day();
    IfpbReaderPost reader;
    reader.v_openReader("59580:0");
    reader.v_readIfpb(59580, 0.0);
    // This call also uses up the 30.005 s line, so G02 at 30.02 s is the next one when the store
    // is attached.
    reader.v_readIfpb(59580, 30.0);
    reader.m_adapter = &store;
    reader.v_readIfpb(59580, 30.02);
    EXPECT_EQ(store.m_count(), 1u);
    t_ifpb r;
    EXPECT_TRUE(store.m_getIfpb("G02", r));
}

TEST_F(IfpbTest, MissingFileIsReportedAndReopenedLater) {
    IfpbReaderPost reader;
    reader.m_adapter = &store;
    testing::internal::CaptureStdout();
    reader.v_openReader("59580:30");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[v_openReader,"), std::string::npos) << out;
    EXPECT_NE(out.find("ifpb_2022001,can't open file to read!"), std::string::npos) << out;
    EXPECT_FALSE(reader.v_isOpen());
    reader.v_readIfpb(59580, 30.0);
    EXPECT_EQ(store.m_count(), 0u);

    write_day();
    // The same reader object is used again: a failed open must not keep a later one from
    // succeeding.
    reader.v_openReader("59580:60");
    EXPECT_TRUE(reader.v_isOpen());
    // A new day's name comes from the day text.
    IfpbReaderPost other;
    testing::internal::CaptureStdout();
    other.v_openReader("59581:0");
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ifpb_2022002"), std::string::npos) << out;
}

TEST_F(IfpbTest, StoreReplacesRecordsAndCopiesTheStationMap) {
    t_ifpb a;
    a.valid = true;
    a.value = 1.5;
    a.coef[7] = 2.0;
    a.stations["ABCD"].values["el"] = 0.5;
    store.m_inputIfpb("G01", a);
    // Changes made after the input must not reach the stored record, neither to an existing
    // station nor by adding one.
    a.stations["ABCD"].values["el"] = 9.0;
    a.stations["EFGH"];
    t_ifpb out;
    ASSERT_TRUE(store.m_getIfpb("G01", out));
    EXPECT_EQ(out.coef[7], 2.0);
    ASSERT_EQ(out.stations.size(), 1u);
    EXPECT_EQ(out.stations["ABCD"].values["el"], 0.5);

    t_ifpb b;
    b.valid = true;
    b.value = -0.5;
    store.m_inputIfpb("G01", b);
    ASSERT_TRUE(store.m_getIfpb("G01", out));
    EXPECT_EQ(out.value, -0.5);
    EXPECT_TRUE(out.stations.empty()) << "the new record's map replaces the old";
    EXPECT_EQ(store.m_count(), 1u);

    // Deleting through the interface closes the file.
    std::unique_ptr<IfpbReader> r = std::make_unique<IfpbReaderPost>();
    r.reset();
}

}  // namespace
