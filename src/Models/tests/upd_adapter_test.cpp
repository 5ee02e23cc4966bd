/*
 * Checks the bias and combination records and the store that holds them: what an empty record
 * contains, which stored records are dropped when a new one comes in, and which one an inquiry
 * copies out. Helpers stamp a record with a day, a second of day and one tag value; the tests put
 * such records in a store, ask it for an epoch and read the tag to see which record answered.
 * Array slots follow the order of the configured satellites, where 0 is G01 and 2 is E11.
 */
#include "Models/UpdAdapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bias_test_support.h"

using namespace felmar;

namespace {

class UpdRecordTest : public biastest::BiasConfigTest {};

TEST_F(UpdRecordTest, EmptyRecordsHoldNoValueForConfiguredSatellites) {
    auto b = std::make_unique<Upd_bias>();
    EXPECT_EQ(b->kind, 2);
    EXPECT_EQ(b->mjd, 0);
    for (int s = 0; s < MAXSYS; s++) EXPECT_EQ(b->refsat[s], -1);
    for (int k = 0; k < 4; k++) {
        // The sentinel fills sigval and sigstd only for configured satellites: slot 4 still has
        // it, slot 5 is a plain 0.0. A test against UPD_NOVALUE alone would therefore take an
        // unconfigured slot for a real bias.
        EXPECT_EQ(b->sigval[4][k], UPD_NOVALUE);
        EXPECT_EQ(b->sigstd[4][k], UPD_NOVALUE);
        EXPECT_EQ(b->sigval[5][k], 0.0) << "slots beyond the configured satellites stay zero";
    }
    auto c = std::make_unique<Upd_comb>();
    EXPECT_EQ(c->kind, 1);
    EXPECT_EQ(c->combval[MAXSAT - 1], UPD_NOVALUE);
    EXPECT_EQ(c->combstd[0], UPD_NOVALUE);
    EXPECT_EQ(c->combaux[0], 0.0);
    for (int i = 0; i < 4; i++) EXPECT_FALSE(b->v_checkSatellite(deploy().cprn[i].c_str(), "L1"));
    EXPECT_FALSE(c->m_validComb('G'));

    // Reset returns a filled record to empty but keeps its kind.
    c->combval[0] = 0.25;
    c->combaux[0] = 3.0;
    c->mjd = 59580;
    c->refsat[0] = 1;
    c->m_reset();
    EXPECT_EQ(c->kind, 1);
    EXPECT_EQ(c->mjd, 0);
    EXPECT_EQ(c->refsat[0], -1);
    EXPECT_EQ(c->combval[0], UPD_NOVALUE);
    EXPECT_EQ(c->combaux[0], 0.0);
}

TEST_F(UpdRecordTest, BiasCheckLooksTheSignalUpInTheObservedList) {
    // The code picks a position in the satellite's observed list and the value there decides: L5
    // of G01 leads to position 2 and 0.1, so true, while L1 leads to position 0, still 999.
    auto b = std::make_unique<Upd_bias>();
    b->sigval[0][2] = 0.1;  // G01, third observed frequency (L5)
    b->sigval[2][0] = 0.2;  // E11, L1
    struct Case {
        const char* sat;
        const char* code;
        bool expect;
    } cases[] = {
        {"G01", "L5", true},   // L5 is only in the observed list
        {"G01", "L1", false},  // slot present, value 999
        {"G01", "L7", false},  // no observed name begins with it
        {"G01", "L", false},   // compared over the code's length: the first match, L1, holds 999
        {"E11", "L1", true},
        {"E11", "L5", false},
        {"G09", "L5", false},  // not configured
    };
    for (const auto& c : cases) EXPECT_EQ(b->v_checkSatellite(c.sat, c.code), c.expect) << c.sat << " " << c.code;
}

TEST_F(UpdRecordTest, CombinationCheckAndSystemValidity) {
    auto c = std::make_unique<Upd_comb>();
    c->combval[2] = -0.3;  // E11
    // A combination holds one value per satellite, so the code argument plays no part and may be
    // anything, even empty.
    EXPECT_TRUE(c->v_checkSatellite("E11", "ignored"));
    EXPECT_FALSE(c->v_checkSatellite("G01", ""));
    EXPECT_FALSE(c->v_checkSatellite("E12", ""));
    // One filled satellite is enough to make a system valid. With none configured there is nothing
    // to find, and the answer is false, not true by default.
    EXPECT_TRUE(c->m_validComb('E'));
    EXPECT_FALSE(c->m_validComb('G'));
    EXPECT_FALSE(c->m_validComb('R')) << "a system without configured satellites";
}

// Records stamped (mjd, sod) with one recognisable value.
std::unique_ptr<Upd_comb> comb_at(int mjd, double sod, double tag) {
    auto r = std::make_unique<Upd_comb>();
    r->mjd = mjd;
    r->sod = sod;
    r->combval[0] = tag;
    // The factor of ten ties combaux to combval, so an inquiry that mixed two records or copied
    // only one array would show.
    r->combaux[0] = tag * 10;
    return r;
}
std::unique_ptr<Upd_bias> bias_at(int mjd, double sod, double tag) {
    auto r = std::make_unique<Upd_bias>();
    r->mjd = mjd;
    r->sod = sod;
    r->sigval[0][0] = tag;
    return r;
}

class UpdStoreTest : public biastest::BiasConfigTest {};

// Seconds relative to day 59580 00:00 of the stored records and of the new
// one, and the tags (the offsets) that must remain, in order.
struct PruneCase {
    const char* name;
    std::vector<double> stored;
    double incoming;
    std::vector<double> remain;
};

TEST_F(UpdStoreTest, BiasListIsPrunedOfRecordsOlderThanThreeDays) {
    // 259200 s is 3 x 86400, and the limit is strict: an age of 259200 s stays, 259201 s goes. Age
    // counts back from the incoming record, so in the last case 900000 lies ahead of 0 and stays.
    const PruneCase cases[] = {
        {"exactly three days stays", {0.0}, 259200.0, {0.0, 259200.0}},
        {"one second more is removed", {0.0}, 259201.0, {259201.0}},
        {"all stale leaves only the new", {0.0, 30.0, 60.0}, 400000.0, {400000.0}},
        {"only the stale front goes", {0.0, 200000.0}, 300000.0, {200000.0, 300000.0}},
        {"newer records are never removed", {900000.0}, 0.0, {900000.0, 0.0}},
    };
    for (const auto& c : cases) {
        UpdAdapter store;
        // An offset splits into whole days and the rest: 400000 becomes day 59584 and 54400 s.
        // This needs offsets of zero or more, since int() cuts toward zero. The record is a
        // temporary that dies at the end of the statement, so the store has to keep a copy.
        for (double s : c.stored) store.v_inputBias(*bias_at(59580 + int(s / 86400), std::fmod(s, 86400.0), s));
        store.v_inputBias(*bias_at(59580 + int(c.incoming / 86400), std::fmod(c.incoming, 86400.0), c.incoming));
        ASSERT_EQ(store.m_countBias(), c.remain.size()) << c.name;
        // Every remaining record answers an inquiry at its own epoch.
        for (double s : c.remain) {
            auto out = std::make_unique<Upd_bias>();
            store.m_inquireBias(59580 + int(s / 86400), std::fmod(s, 86400.0), *out);
            EXPECT_EQ(out->sigval[0][0], s) << c.name;
        }
    }
}

TEST_F(UpdStoreTest, CombinationListNeverLosesItsLastRecord) {
    // Unlike in the bias list, one stored record outlives the limit: with 0 and 30 stored and
    // 400000 coming in, 0 goes but 30 stays, being the last left. With 350000 behind them both go,
    // as that one is only 50000 s old.
    const PruneCase cases[] = {
        {"single stale record stays", {0.0}, 259201.0, {0.0, 259201.0}},
        {"of two stale the second stays", {0.0, 30.0}, 400000.0, {30.0, 400000.0}},
        {"two stale before a recent one go", {0.0, 30.0, 350000.0}, 400000.0, {350000.0, 400000.0}},
        {"exactly three days stays", {0.0, 100.0}, 259200.0, {0.0, 100.0, 259200.0}},
    };
    for (const auto& c : cases) {
        UpdAdapter store;
        auto put = [&](double s) {
            store.v_inputComb("comb", "wl", *comb_at(59580 + int(s / 86400), std::fmod(s, 86400.0), s));
        };
        for (double s : c.stored) put(s);
        put(c.incoming);
        ASSERT_EQ(store.m_countComb("comb", "wl"), c.remain.size()) << c.name;
        for (double s : c.remain) {
            auto out = std::make_unique<Upd_comb>();
            store.m_inquireComb(59580 + int(s / 86400), std::fmod(s, 86400.0), "comb", "wl", *out);
            EXPECT_EQ(out->combval[0], s) << c.name;
        }
    }
}

TEST_F(UpdStoreTest, InquiriesReturnTheNearestRecordEarliestWinningTies) {
    UpdAdapter store;
    store.v_inputComb("comb", "wl", *comb_at(59580, 100.0, 1.0));
    store.v_inputComb("comb", "wl", *comb_at(59580, 300.0, 2.0));
    store.v_inputComb("comb", "wl", *comb_at(59580, 200.0, 3.0));  // out of time order
    store.v_inputComb("comb", "wl", *comb_at(59580, 300.0, 4.0));  // same epoch, put in later
    store.v_inputBias(*bias_at(59579, 86000.0, 5.0));
    store.v_inputBias(*bias_at(59580, 400.0, 6.0));
    struct Case {
        int mjd;
        double sod;
        double comb_tag;
        double bias_tag;
    } cases[] = {
        {59580, 150.0, 1.0, 6.0},  // 100 and 200 equally near: the first put in
        {59580, 250.0, 2.0, 6.0},  // 200 and 300 tie: 300 came first
        {59580, 300.0, 2.0, 6.0},  // two records at 300: the first
        {59580, 201.0, 3.0, 6.0},
        {59580, 10.0, 1.0, 6.0},   // bias: 410 s back to the previous day, 390 s ahead
        {59590, 0.0, 2.0, 6.0},    // far away still answers
    };
    // An inquiry has no age limit. At day 59590 the records at 300 s are nearest, 863700 s back,
    // and the one put in first, tag 2, answers.
    for (const auto& c : cases) {
        auto out = std::make_unique<Upd_comb>();
        store.m_inquireComb(c.mjd, c.sod, "comb", "wl", *out);
        EXPECT_EQ(out->combval[0], c.comb_tag) << c.sod;
        EXPECT_EQ(out->combaux[0], c.comb_tag * 10) << "combaux travels with the record";
        auto b = std::make_unique<Upd_bias>();
        store.m_inquireBias(c.mjd, c.sod, *b);
        EXPECT_EQ(b->sigval[0][0], c.bias_tag) << c.sod;
        EXPECT_EQ(b->kind, 2);
    }
    // Previous day's record when it is the nearest.
    auto b = std::make_unique<Upd_bias>();
    // It is 6000 s to the record of the same day against 6800 s to the one at 400 s of the next
    // day.
    store.m_inquireBias(59579, 80000.0, *b);
    EXPECT_EQ(b->sigval[0][0], 5.0);
}

TEST_F(UpdStoreTest, MissingEntriesLeaveTheOutputAndTheStoreUnchanged) {
    UpdAdapter store;
    auto out = std::make_unique<Upd_comb>();
    // No stored record carries 42, so it is gone if an inquiry writes to the output at all.
    out->combval[1] = 42.0;
    store.m_inquireComb(59580, 0.0, "comb", "wl", *out);
    store.m_inquireComb(59580, 0.0, "snx", "wl", *out);
    EXPECT_EQ(out->combval[1], 42.0);
    // The lookup must not create an entry for the name it was asked about, or a source would seem
    // present after a mere question.
    EXPECT_FALSE(store.m_hasSource("comb"));
    EXPECT_FALSE(store.m_hasSource("snx"));

    store.v_inputComb("comb", "wl", *comb_at(59580, 0.0, 1.0));
    store.m_inquireComb(59580, 0.0, "comb", "ewl", *out);
    store.m_inquireComb(59580, 0.0, "fcb", "wl", *out);
    EXPECT_EQ(out->combval[1], 42.0);
    EXPECT_EQ(out->mjd, 0);
    EXPECT_EQ(store.m_countComb("comb", "ewl"), 0u);
    EXPECT_FALSE(store.m_hasSource("fcb"));

    auto b = std::make_unique<Upd_bias>();
    b->sigval[3][1] = 7.0;
    store.m_inquireBias(59580, 0.0, *b);
    EXPECT_EQ(b->sigval[3][1], 7.0) << "empty bias list";
}

TEST_F(UpdStoreTest, StoredRecordsAreCopies) {
    UpdAdapter store;
    auto rec = comb_at(59580, 0.0, 1.0);
    rec->refsat[2] = 4;
    rec->combstd[0] = 0.05;
    store.v_inputComb("comb", "n1", *rec);
    // Changing and then emptying the original would turn the stored value into 99 or the sentinel
    // if the store only pointed at it.
    rec->combval[0] = 99.0;
    rec->m_reset();
    auto out = std::make_unique<Upd_comb>();
    store.m_inquireComb(59580, 0.0, "comb", "n1", *out);
    EXPECT_EQ(out->combval[0], 1.0);
    EXPECT_EQ(out->combstd[0], 0.05);
    EXPECT_EQ(out->refsat[2], 4);
    EXPECT_EQ(out->mjd, 59580);
}

}  // namespace
