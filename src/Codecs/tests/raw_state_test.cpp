// Life cycle of the raw receiver state and the dispatch by format code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "raw_fixture_support.h"

namespace {

struct RawBox {
    std::unique_ptr<raw_t> raw{new raw_t};
    raw_t *operator->() { return raw.get(); }
    raw_t *get() { return raw.get(); }
};

}  // namespace

TEST(RawState, InitialStateForEveryFormatCode) {
    for (int code : {2, 3, 4, 5, 7, 10, 11}) {
        SCOPED_TRACE(code);
        RawBox r;
        std::memset(static_cast<void *>(r.get()), 0xA5, sizeof(raw_t));  // garbage a caller might leave
        ASSERT_EQ(init_raw(r.get(), code), 1);
        EXPECT_EQ(r->format, code);
        EXPECT_EQ(r->receiver_data != nullptr, code == RAW_RT17);
        EXPECT_EQ(r->nav.n, 394);
        EXPECT_EQ(r->nav.ng, 27);
        EXPECT_EQ(r->nav.na, 197);
        EXPECT_EQ(r->nav.ns, 78);
        EXPECT_EQ(r->obs.n, 0);
        EXPECT_EQ(r->time.time, 0);
        EXPECT_EQ(r->eph_sat, 0);
        EXPECT_EQ(r->msg_bytes, 0);
        EXPECT_EQ(r->options[0], '\0');
        EXPECT_EQ(r->sta.name[0], '\0');
        EXPECT_EQ(r->sta.recsno[0], '\0');
        EXPECT_EQ(r->sta.pos[0], 0.0);
        for (int i = 0; i < r->nav.n; i++) {
            ASSERT_EQ(r->nav.eph[i].iode, -1);
            ASSERT_EQ(r->nav.eph[i].iodc, -1);
            ASSERT_EQ(r->nav.eph[i].sat, 0);
        }
        for (int i = 0; i < r->nav.ng; i++) ASSERT_EQ(r->nav.geph[i].iode, -1);
        for (int i = 0; i < r->nav.na; i++) ASSERT_EQ(r->nav.almanac[i].health, -1);
        for (const auto &row : r->subframes)
            for (uint8_t c : row) ASSERT_EQ(c, 0);
        free_raw(r.get());
        EXPECT_EQ(r->receiver_data, nullptr);
        EXPECT_EQ(r->nav.eph, nullptr);
        EXPECT_EQ(r->nav.n, 0);
        free_raw(r.get());  // a second release frees nothing twice
        EXPECT_EQ(r->obs.data, nullptr);
    }
}

TEST(RawState, SubframeStoreHoldsBdsD2UtcPage) {
    // eleven 38-byte slots per satellite, so D2 with its UTC page fits a row
    EXPECT_GE(sizeof(raw_t::subframes[0]), static_cast<size_t>(BDS_D2_UTC_BYTES));
}

TEST(RawState, UnknownFormatCodeTouchesNothing) {
    navfix::Raw r(RAW_RT17);
    raw_t before;
    std::memcpy(&before, r.get(), sizeof(raw_t));
    for (int c = 0; c < 256; c++) EXPECT_EQ(input_raw(r.get(), 5, static_cast<uint8_t>(c)), 0);
    EXPECT_EQ(std::memcmp(&before, r.get(), sizeof(raw_t)), 0);

    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    std::fputs("\x02 W\x05 some bytes", fp);
    std::rewind(fp);
    EXPECT_EQ(input_rawf(r.get(), 5, fp), -2);
    EXPECT_EQ(std::ftell(fp), 0);  // nothing read
    std::fclose(fp);
}

TEST(RawState, Rt17BytesToAStateOfAnotherFormatAreIgnored) {
    // the caller passes a code that does not match init_raw: no private data
    navfix::Raw r(RAW_BINEX);
    auto pkt = navfix::rt17_packet(0x40, {1, 0, 0, 3, 24});
    for (uint8_t c : pkt) EXPECT_EQ(input_raw(r.get(), RAW_RT17, c), 0);
}

TEST(RawState, FileDispatchReachesTheRt17Reader) {
    navfix::Raw r(RAW_RT17);
    navfix::Bytes gsof{3, 24};
    for (double v : {1.0, 2.0, 3.0}) navfix::be_r8(gsof, v);
    auto bytes = navfix::join(navfix::rt17_genout(5, gsof));
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::rewind(fp);
    EXPECT_EQ(input_rawf(r.get(), RAW_RT17, fp), 5);
    EXPECT_EQ(r->sta.pos[2], 3.0);
    EXPECT_EQ(input_rawf(r.get(), RAW_RT17, fp), -2);
    std::fclose(fp);

    // a file cut inside a packet ends without a result; 5000 bytes of noise
    // take two calls of at most 4096 bytes each
    navfix::Raw t(RAW_RT17);
    navfix::Bytes cut(bytes.begin(), bytes.end() - 5);
    cut.insert(cut.begin(), 5000, 0x55);
    fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    std::fwrite(cut.data(), 1, cut.size(), fp);
    std::rewind(fp);
    EXPECT_EQ(input_rawf(t.get(), RAW_RT17, fp), 0);
    EXPECT_EQ(std::ftell(fp), 4096);
    EXPECT_EQ(input_rawf(t.get(), RAW_RT17, fp), -2);
    EXPECT_EQ(t->sta.pos[2], 0.0);
    std::fclose(fp);
}
