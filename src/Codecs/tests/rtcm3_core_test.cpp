// RTCM 3 codec state, framing, dispatch, station messages and frame building.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "rtcm_fixture_support.h"
#include "test_services.h"

using fixture::BitWriter;
using fixture::Codec;

namespace {

// The bytes split into a 3-byte header, 19 payload bytes and a 3-byte check. Header bytes 00 13
// give the length 19, and the payload opens with 3E D7 D3: the 12-bit number 0x3ED is 1005 and the
// next 12 bits, 0x7D3, are station 2003. The low byte of that station number is itself 0xD3, so
// this frame also carries a false preamble inside its payload.
const char *kExample1005 = "D3 00 13 3E D7 D3 02 02 98 0E DE EF 34 B4 BD 62 AC 09 41 98 6F 33 36 0B 98";

// 1005/1006 payload from the public field table
BitWriter arp(int type, int staid, int64_t x, int64_t y, int64_t z, int height = -1)
{
    BitWriter w;
    // These fields take 34 bits and the coordinates below 118, which makes 152 bits or 19 bytes
    // for a 1005. The height of a 1006 adds 16 bits, for 21 bytes. Coordinates and height are raw
    // counts of 0.1 mm, not metres.
    w.u(12, type).u(12, staid).u(6, 0).u(1, 1).u(1, 0).u(1, 0).u(1, 0);
    w.s(38, x).u(1, 0).u(1, 0).s(38, y).u(2, 0).s(38, z);
    if (type == 1006) w.u(16, static_cast<uint64_t>(height));
    return w;
}

// Builds a message that carries a valid number and then only zero bits. payload_bytes counts the
// 12-bit number too, so it must be at least 2: for 8 bytes, 52 zero bits follow the number.
BitWriter unknown_message(int type, int payload_bytes)
{
    BitWriter w;
    w.u(12, type);
    w.zeros(payload_bytes * 8 - 12);
    return w;
}

}  // namespace

TEST(RtcmState, InitSetsSentinelsAndClearsTexts)
{
    Codec c;  // fills the record with 0xA5 before init_rtcm
    rtcm_t *r = c.get();
    for (int s = 0; s < MAXSAT_CODEC; s++) {
        // The earlier 0xA5 fill gives these checks their force: a field that init_rtcm left alone
        // would show that pattern, not the sentinel.
        for (int k = 0; k < NSSR_KIND; k++) ASSERT_EQ(r->ssr[s].iod[k], SSR_NONE);
        ASSERT_EQ(r->ssr[s].update, 0);
        ASSERT_EQ(r->ssr[s].code_bias[10], 0.0f);
    }
    // The counts hold the full capacity from the start, not the number of ephemerides received. An
    // empty slot is told by its content, sat 0 and issue numbers of -1, because 0 is an issue
    // number that can really be sent.
    ASSERT_EQ(r->nav.n, NEPH_RTCM);
    ASSERT_EQ(r->nav.ng, NGEPH_RTCM);
    for (int i = 0; i < NEPH_RTCM; i++) {
        ASSERT_EQ(r->nav.eph[i].iode, -1);
        ASSERT_EQ(r->nav.eph[i].iodc, -1);
        ASSERT_EQ(r->nav.eph[i].sat, 0);
    }
    for (int i = 0; i < NGEPH_RTCM; i++) ASSERT_EQ(r->nav.geph[i].iode, -1);
    // all seven signal lists, NavIC included, start empty
    for (int s = 0; s < 7; s++) EXPECT_EQ(r->msm_signals[s][0], '\0') << "system " << s;
    EXPECT_EQ(r->obs.n, 0);
    EXPECT_EQ(r->station_id, 0);
    EXPECT_EQ(r->options[0], '\0');
    EXPECT_EQ(r->frame_bytes, 0);
    EXPECT_EQ(r->count_rtcm3[306], 0u);
    EXPECT_EQ(r->phase_memory[196][4], 0.0);
    EXPECT_EQ(r->dgps, nullptr);
}

TEST(RtcmState, FreeIsSafeTwice)
{
    // A bare record is used here so that the test itself makes both calls to free_rtcm.
    auto r = std::make_unique<rtcm_t>();
    ASSERT_EQ(init_rtcm(r.get()), 1);
    free_rtcm(r.get());
    // The second call gets the same record, so the first one must leave null pointers behind. A
    // count of 0 also keeps loops over nav.n off the released array.
    EXPECT_EQ(r->obs.data, nullptr);
    EXPECT_EQ(r->nav.eph, nullptr);
    EXPECT_EQ(r->nav.geph, nullptr);
    EXPECT_EQ(r->nav.n, 0);
    free_rtcm(r.get());  // arrays already null
}

TEST(RtcmFraming, PublishedStationFrameDecodes)
{
    Codec c;
    c->describe = 1;
    auto bytes = fixture::from_hex(kExample1005);
    ASSERT_EQ(bytes.size(), 25u);
    // Twenty-five bytes give a list with a single entry, so bytes that complete nothing add no
    // result to it.
    EXPECT_EQ(fixture::feed(c.get(), bytes), std::vector<int>{5});
    EXPECT_EQ(c->station_id, 2003);
    EXPECT_STREQ(c->sta.name, "2003");
    // The tolerance is a hundredth of the 0.0001 m step, so a coordinate that is off by one raw
    // count fails.
    EXPECT_NEAR(c->sta.pos[0], 1114104.5999, 1e-6);
    EXPECT_NEAR(c->sta.pos[1], -4850729.7108, 1e-6);
    EXPECT_NEAR(c->sta.pos[2], 3975521.4643, 1e-6);
    EXPECT_EQ(c->sta.deltype, 0);
    EXPECT_EQ(c->sta.hgt, 0.0);
    // frame_len covers header and payload, 3 + 19, and leaves out the check bytes. The encoder's
    // frame_bytes is the whole 25.
    EXPECT_EQ(c->frame_len, 22);
    // Messages 1001 to 1299 are counted at their number less 1000, so 1005 lands in entry 5.
    EXPECT_EQ(c->count_rtcm3[5], 1u);
    // rfind with start position 0 can only match at the beginning, which makes this a prefix test.
    // The position text after it is left to the dump tests.
    EXPECT_EQ(std::string(c->msg_desc).rfind("RTCM 1005 (  22): staid=2003 pos=", 0), 0u) << c->msg_desc;
}

TEST(RtcmFraming, PublishedStationFrameIsRebuilt)
{
    Codec c;
    auto bytes = fixture::from_hex(kExample1005);
    ASSERT_EQ(fixture::feed_last(c.get(), bytes), 5);
    // The encoder works from the station record that the decode above filled, so this is a full
    // round trip through c.sta.
    ASSERT_EQ(gen_rtcm3(c.get(), 1005, 0, 0), 1);
    ASSERT_EQ(c->frame_bytes, 25);
    // the encoder announces GPS and GLONASS and a single receiver oscillator;
    // the published frame has those two indicators clear
    auto expected = bytes;
    expected[6] |= 0x01;  // bit 55: GLONASS indicator
    expected[12] |= 0x80; // bit 96: single receiver oscillator
    // The check covers the 22 bytes of header and payload, so it has to be computed after both
    // indicator bits are set. It is stored with the high byte first.
    uint32_t crc = fixture::crc24q_bitwise(expected.data(), 22);
    expected[22] = static_cast<uint8_t>(crc >> 16);
    expected[23] = static_cast<uint8_t>(crc >> 8);
    expected[24] = static_cast<uint8_t>(crc);
    std::vector<uint8_t> built(c->frame_buf, c->frame_buf + c->frame_bytes);
    EXPECT_EQ(built, expected);
    // every other byte of the published frame is reproduced as it was
    for (int i = 0; i < 22; i++) {
        // These two bytes hold the changed indicators. The loop ends before byte 22 because the
        // check bytes differ as a consequence.
        if (i == 6 || i == 12) continue;
        EXPECT_EQ(built[i], bytes[i]) << "byte " << i;
    }

    // and the rebuilt frame decodes to the same station
    Codec d;
    EXPECT_EQ(fixture::feed_last(d.get(), built), 5);
    for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(d->sta.pos[k], c->sta.pos[k]);
}

TEST(RtcmFraming, StreamsGiveExpectedResults)
{
    auto good = fixture::from_hex(kExample1005);
    auto bad = good;
    // Byte 10 lies in the payload, so the header still reads correctly and only the check fails. A
    // search that starts again inside this frame then meets byte 5, 0xD3 followed by 02 02, which
    // reads as a header claiming 514 payload bytes, far beyond the good frame behind it.
    bad[10] ^= 0x01;  // one payload bit flipped
    BitWriter empty_w;
    auto empty = empty_w.frame_bytes(0);  // length field 0: header and CRC only
    // a frame whose payload contains 0xD3 bytes
    BitWriter d3;
    // The 4 zero bits after the number align what follows to whole bytes, so the payload is 51 30
    // D3 D3 00. The second 0xD3 is followed by 00 and could pass for the start of a header. A
    // frame with a good check must therefore be consumed as a whole.
    d3.u(12, 1299).u(4, 0).u(8, 0xD3).u(8, 0xD3).u(8, 0x00);
    auto d3frame = d3.frame();

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        std::vector<int> results;
        uint32_t count1005;
    };
    // The expected results hold only what a decoder reports. The 1299 frame is well formed but has
    // no decoder, so it adds nothing to the list. The cut frame has 20 of its 25 bytes and so
    // first swallows 5 bytes of the frame behind it.
    std::vector<Case> cases = {
        {"garbage then frame", fixture::concat({{0x00, 0xFF, 0x12, 0x47, 0x44}, good}), {5}, 1},
        {"bad CRC then good frame", fixture::concat({bad, good}), {5}, 1},
        {"bad CRC alone", bad, {}, 0},
        {"zero-length frame then good", fixture::concat({empty, good}), {5}, 1},
        {"0xD3 inside payload", fixture::concat({d3frame, good}), {5}, 1},
        // the cut frame's claimed length covers the next one, which is found all the same
        {"truncated frame then good", fixture::concat({std::vector<uint8_t>(good.begin(), good.end() - 5), good}),
         {5}, 1},
        {"two frames", fixture::concat({good, good}), {5, 5}, 2},
    };
    for (const auto &tc : cases) {
        // A new codec for each case keeps the counters and any half-read frame from leaking into
        // the next one.
        Codec c;
        EXPECT_EQ(fixture::feed(c.get(), tc.bytes), tc.results) << tc.name;
        EXPECT_EQ(c->count_rtcm3[5], tc.count1005) << tc.name;
    }
}

TEST(RtcmFraming, ZeroLengthFrameCompletesAfterSixBytes)
{
    Codec c;
    BitWriter w;
    auto f = w.frame_bytes(0);
    ASSERT_EQ(f.size(), 6u);
    // The header alone must not complete the frame, even though no payload is expected: the three
    // check bytes still have to arrive.
    for (size_t i = 0; i < 5; i++) input_rtcm3(c.get(), f[i]);
    EXPECT_EQ(c->hunt.stats.frames, 0u);
    input_rtcm3(c.get(), f[5]);
    EXPECT_EQ(c->hunt.stats.frames, 1u);
    // last_length counts the whole frame with its check, 6 bytes, while frame_len stops before the
    // check, at 3.
    EXPECT_EQ(c->hunt.stats.last_length, 6);
    EXPECT_EQ(c->frame_len, 3);
}

TEST(RtcmFraming, LongestPayloadIsFramedAndCounted)
{
    Codec c;
    // 1023 is the largest value of the 10-bit length field. With header and check the frame takes
    // 1029 bytes, and frame_len becomes 1026.
    auto f = unknown_message(1299, 1023).frame();
    ASSERT_EQ(f.size(), 1029u);
    EXPECT_EQ(fixture::feed(c.get(), f), std::vector<int>{});
    EXPECT_EQ(c->count_rtcm3[299], 1u);
    EXPECT_EQ(c->frame_len, 1026);
}

TEST(RtcmFraming, FileReaderReportsEndOfFile)
{
    testsupport::TempDir dir;
    std::string path = (dir.path() / "rtcm_file_reader.bin").string();
    auto good = fixture::from_hex(kExample1005);
    FILE *fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    // The first call uses up its 4096 bytes on junk and returns 0. The second reads the remaining
    // 904 and then the frame, and only the third finds the end of the file. A return of 0 thus
    // means call again, and -2 means stop.
    std::vector<uint8_t> junk(5000, 0x11);  // more than one read of 4096 bytes
    std::fwrite(junk.data(), 1, junk.size(), fp);
    std::fwrite(good.data(), 1, good.size(), fp);
    std::fclose(fp);

    Codec c;
    fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(input_rtcm3f(c.get(), fp), 0);  // 4096 bytes without a result
    EXPECT_EQ(input_rtcm3f(c.get(), fp), 5);
    EXPECT_EQ(input_rtcm3f(c.get(), fp), -2);
    std::fclose(fp);
}

TEST(RtcmDispatch, CountsMessagesByNumber)
{
    struct Case {
        int type;
        int entry;
    };
    // The table has 1000 to 1299 at number less 1000, and 4070 to 4095 at 300 plus number less
    // 4070, so 4073 gives 303. Anything else shares entry 0. The cases sit on the edges: 1299
    // still has its own entry and 1300 does not.
    const Case cases[] = {{1013, 13}, {1299, 299}, {4073, 303}, {4070, 300}, {4095, 325}, {4080, 310},
                          {999, 0},   {1300, 0},   {2000, 0}};
    for (const auto &tc : cases) {
        Codec c;
        auto f = unknown_message(tc.type, 8).frame();
        EXPECT_EQ(fixture::feed(c.get(), f), std::vector<int>{}) << tc.type;
        EXPECT_EQ(c->count_rtcm3[tc.entry], 1u) << tc.type;
    }
}

TEST(RtcmDispatch, Igs4076CountedInItsEntryAndShortOneRefused)
{
    Codec c;
    c->describe = 1;
    BitWriter w;
    // 12 + 3 + 8 + 24 is 47 bits, which the writer fills up to 6 bytes. That just reaches the
    // 48-bit minimum, and with the header gives the 9 in the description.
    w.u(12, 4076).u(3, 1).u(8, 200).zeros(24);  // subtype without decoder
    EXPECT_EQ(fixture::feed(c.get(), w.frame()), std::vector<int>{});
    EXPECT_EQ(c->count_rtcm3[306], 1u);
    EXPECT_STREQ(c->msg_desc, "RTCM 4076 (   9): ver=1 subtype=200");

    BitWriter s;
    s.u(12, 4076).u(4, 0);  // 2 payload bytes: below 48 bits
    EXPECT_EQ(fixture::feed(c.get(), s.frame()), std::vector<int>{-1});
    EXPECT_EQ(c->count_rtcm3[306], 1u);  // refused messages are not counted
}

TEST(RtcmDispatch, Describes4073Subtype)
{
    Codec c;
    c->describe = 1;
    BitWriter w;
    // 32 bits make 4 payload bytes, and the description shows 7 because it counts the header too.
    w.u(12, 4073).u(4, 5).zeros(16);
    fixture::feed(c.get(), w.frame());
    EXPECT_STREQ(c->msg_desc, "RTCM 4073 (   7): subtype=5");
}

TEST(RtcmDispatch, RealTimeOptionSetsTimeFromClock)
{
    Codec c;
    c.clock().set(1710324000, 700000);  // 10:00:00.7 UTC
    std::strcpy(c->options, "-RT_INP");
    // The message has no content to decode, so the time checked below can only come from the
    // option and the clock.
    fixture::feed(c.get(), unknown_message(1013, 8).frame());
    int week;
    double tow = felmar::time2gpst(c->time, &week);
    EXPECT_EQ(week, 2305);
    // Wednesday 10:00:00 UTC is 3 * 86400 + 36000 = 295200 s into the week, and GPS time runs 18 s
    // ahead. The 0.7 s of the clock must be gone.
    EXPECT_DOUBLE_EQ(tow, 295218.0);  // GPS time, cut to whole seconds
}

TEST(RtcmStationId, OptionAndOpenEpochRules)
{
    {
        Codec c;
        std::strcpy(c->options, "-STA=12");
        // Refusal happens before anything is stored: the name, the position and the message
        // counter all keep their initial values.
        EXPECT_EQ(fixture::feed_last(c.get(), arp(1005, 13, 100, 200, 300).frame()), -1);
        EXPECT_STREQ(c->sta.name, "");
        EXPECT_EQ(c->sta.pos[0], 0.0);
        EXPECT_EQ(c->count_rtcm3[5], 0u);
        EXPECT_EQ(fixture::feed_last(c.get(), arp(1005, 12, 100, 200, 300).frame()), 5);
        // Station names are padded to four digits, so 12 becomes 0012.
        EXPECT_STREQ(c->sta.name, "0012");
    }
    {
        Codec c;
        EXPECT_EQ(test_staid(c.get(), 7), 1);
        c->epoch_done = 0;  // an epoch of station 7 is open
        EXPECT_EQ(test_staid(c.get(), 8), 0);
        // The mismatch drops the open epoch's station, and station_id 0 stands for none. This is
        // why the same call for station 8 succeeds next time. Without it a receiver that changes
        // station would be refused for good.
        EXPECT_EQ(c->station_id, 0);
        EXPECT_EQ(test_staid(c.get(), 8), 1);  // cleared: the next station is accepted
        EXPECT_EQ(c->station_id, 8);
        c->epoch_done = 1;
        EXPECT_EQ(test_staid(c.get(), 9), 1);  // closed epoch: a change is fine
    }
}

TEST(RtcmStation, PositionMessagesAndLengthRules)
{
    Codec c;
    c->describe = 1;
    // 1006 with height 1.5 m
    auto f1006 = arp(1006, 77, 11141045999, -48507297108, 39755214643, 15000).frame();
    EXPECT_EQ(fixture::feed_last(c.get(), f1006), 5);
    // deltype is 1 once a 1006 has given an antenna height, raw 15000 * 0.0001 = 1.5 m. It was 0
    // after the 1005 above.
    EXPECT_EQ(c->sta.deltype, 1);
    EXPECT_NEAR(c->sta.hgt, 1.5, 1e-12);
    EXPECT_NEAR(c->sta.pos[2], 3975521.4643, 1e-6);
    EXPECT_NE(std::string(c->msg_desc).find(" anth=1.500"), std::string::npos) << c->msg_desc;

    // a 1005 of 23 bytes holds every field but is refused
    auto w = arp(1005, 77, 1, 2, 3);
    // The 19-byte body is filled up to 20, so with the header it is 23 bytes where a 1005 must
    // have 22. The length is compared exactly, not just as a minimum.
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame_bytes(20)), -1);
    EXPECT_NEAR(c->sta.pos[2], 3975521.4643, 1e-6);  // unchanged
    // 1006 shorter than 24 bytes
    EXPECT_EQ(fixture::feed_last(c.get(), arp(1006, 77, 1, 2, 3, 0).frame_bytes(20)), -1);
    // negative coordinates through the 38-bit split
    EXPECT_EQ(fixture::feed_last(c.get(), arp(1005, 77, -1, -64, -65).frame()), 5);
    // The 38 bits are read as a signed upper 32 and an unsigned lower 6, so a value is upper * 64
    // + lower. -1 is -1 * 64 + 63, -64 is -1 * 64 + 0, and -65 is -2 * 64 + 63, which tests both
    // sides of the split.
    EXPECT_NEAR(c->sta.pos[0], -0.0001, 1e-12);
    EXPECT_NEAR(c->sta.pos[1], -0.0064, 1e-12);
    EXPECT_NEAR(c->sta.pos[2], -0.0065, 1e-12);
    // The 1.5 m of the earlier 1006 must not survive, because a 1005 carries no height of its own.
    EXPECT_EQ(c->sta.hgt, 0.0);
}

TEST(RtcmStation, DescriptorMessages)
{
    const std::string des40 = "ANTENNA-DESCRIPTOR-THAT-IS-FORTY-CHARS!!";
    ASSERT_EQ(des40.size(), 40u);
    Codec c;
    {
        BitWriter w;
        // The setup number comes after all 40 characters. Reading it correctly as 3 shows that the
        // sent length moves the read position, while only the copy is cut to the 31 characters
        // that fit with the terminator.
        w.u(12, 1007).u(12, 31).u(8, des40.size()).text(des40).u(8, 3);
        EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 5);
        EXPECT_EQ(std::string(c->sta.antdes), des40.substr(0, 31));
        EXPECT_EQ(c->sta.antsetup, 3);
        EXPECT_STREQ(c->sta.name, "0031");
        EXPECT_STREQ(c->sta.antsno, "");
    }
    {
        BitWriter w;
        w.u(12, 1008).u(12, 31).u(8, 4).text("ANT1").u(8, 1).u(8, 6).text("SN0001");
        EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 5);
        EXPECT_STREQ(c->sta.antdes, "ANT1");
        EXPECT_STREQ(c->sta.antsno, "SN0001");
        EXPECT_EQ(c->sta.antsetup, 1);
    }
    {
        BitWriter w;
        // Each text in a 1033 has its own length byte, and the setup number sits between antenna
        // descriptor and antenna serial. One wrong length shifts everything after it.
        w.u(12, 1033).u(12, 31).u(8, 4).text("ANT2").u(8, 2).u(8, 3).text("S22");
        w.u(8, 5).text("RECV1").u(8, 3).text("1.2").u(8, 2).text("R9");
        EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 5);
        EXPECT_STREQ(c->sta.antdes, "ANT2");
        EXPECT_EQ(c->sta.antsetup, 2);
        EXPECT_STREQ(c->sta.antsno, "S22");
        EXPECT_STREQ(c->sta.rectype, "RECV1");
        EXPECT_STREQ(c->sta.recver, "1.2");
        EXPECT_STREQ(c->sta.recsno, "R9");
        // the same message cut short is refused and changes nothing
        BitWriter t;
        t.u(12, 1033).u(12, 31).u(8, 4).text("ANTX").u(8, 2).u(8, 3).text("S33");
        // The last text claims 20 characters but 2 are sent. The error shows only at the end of
        // the message, so all lengths must be checked before the first field is stored, or ANTX
        // would replace ANT2.
        t.u(8, 5).text("RECV2").u(8, 3).text("1.3").u(8, 20).text("R9");
        EXPECT_EQ(fixture::feed_last(c.get(), t.frame()), -1);
        EXPECT_STREQ(c->sta.antdes, "ANT2");
    }
    {
        BitWriter w;  // 1007 whose descriptor runs past the frame
        w.u(12, 1007).u(12, 31).u(8, 30).text("SHORT");
        EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), -1);
    }
}

TEST(RtcmStation, TextAndCodePhaseBiases)
{
    Codec c;
    c->describe = 1;
    {
        BitWriter w;
        w.u(12, 1029).u(12, 9).u(16, 60000).u(17, 3600).u(7, 5).u(8, 5).text("hello");
        // A text message is decoded and counted but reports no result. Callers have to look at
        // text_msg themselves.
        EXPECT_EQ(fixture::feed(c.get(), w.frame()), std::vector<int>{});
        EXPECT_STREQ(c->text_msg, "hello");
        EXPECT_EQ(c->count_rtcm3[29], 1u);
        EXPECT_NE(std::string(c->msg_desc).find("text=hello"), std::string::npos);
        BitWriter t;  // more code units announced than sent
        t.u(12, 1029).u(12, 9).u(16, 60000).u(17, 3600).u(7, 50).u(8, 50).text("hi");
        EXPECT_EQ(fixture::feed_last(c.get(), t.frame()), -1);
        EXPECT_STREQ(c->text_msg, "hello");
    }
    {
        BitWriter w;  // mask 0x5: L1 P and L2 P
        // The highest mask bit belongs to index 0, so 0x5, binary 0101, selects indices 1 and 3.
        // Only the selected biases are sent, one after the other, in steps of 0.02 m: -250 gives
        // -5.0 and 400 gives 8.0.
        w.u(12, 1230).u(12, 9).u(1, 1).u(3, 0).u(4, 0x5).s(16, -250).s(16, 400);
        EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 5);
        EXPECT_EQ(c->sta.glo_cp_align, 1);
        EXPECT_DOUBLE_EQ(c->sta.glo_cp_bias[0], 0.0);
        EXPECT_DOUBLE_EQ(c->sta.glo_cp_bias[1], -5.0);
        EXPECT_DOUBLE_EQ(c->sta.glo_cp_bias[2], 0.0);
        EXPECT_DOUBLE_EQ(c->sta.glo_cp_bias[3], 8.0);
        EXPECT_NE(std::string(c->msg_desc).find("align=1 mask=0x5"), std::string::npos) << c->msg_desc;
    }
    {
        BitWriter w;  // no biases: the 7-byte frame is a whole message
        w.u(12, 1230).u(12, 9).u(1, 1).u(3, 0).u(4, 0);
        ASSERT_EQ(w.frame().size(), 10u);
        // A value is planted first, so that the 0.0 below proves that a bias missing from the mask
        // is cleared and not left over.
        c->sta.glo_cp_bias[1] = 3.0;
        EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 5);
        EXPECT_EQ(c->sta.glo_cp_bias[1], 0.0);
        EXPECT_EQ(c->count_rtcm3[230], 2u);
        // Three payload bytes cut the 32-bit fixed part, so even an empty mask can't be read.
        EXPECT_EQ(fixture::feed_last(c.get(), w.frame_bytes(3)), -1);
    }
    {
        BitWriter w;  // all four, one invalid
        // -32768 is the 16-bit marker for an invalid bias. It must give 0.0 and not -655.36 m, and
        // still take up its 16 bits so that the third and fourth values are read from the right
        // place.
        w.u(12, 1230).u(12, 9).u(1, 0).u(3, 0).u(4, 0xF).s(16, 1).s(16, -32768).s(16, 3).s(16, 4);
        EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 5);
        EXPECT_DOUBLE_EQ(c->sta.glo_cp_bias[0], 0.02);
        EXPECT_DOUBLE_EQ(c->sta.glo_cp_bias[1], 0.0);
        EXPECT_DOUBLE_EQ(c->sta.glo_cp_bias[2], 0.06);
        EXPECT_DOUBLE_EQ(c->sta.glo_cp_bias[3], 0.08);
    }
}

TEST(RtcmEncode, PositionsSurviveDecodeAndEncode)
{
    // 0.1 mm steps whose decimal value lies just below the step in binary
    const int64_t raw[] = {11141045999, -48507297108, 39755214643, 12345678901, -3, 7, 1, -1, 64, -65,
                           63781370000, -63781370000, 28036, 9999999999};
    for (int64_t x : raw) {
        Codec c;
        ASSERT_EQ(fixture::feed_last(c.get(), arp(1005, 5, x, -x, x / 3).frame()), 5) << x;
        ASSERT_EQ(gen_rtcm3(c.get(), 1005, 0, 0), 1);
        std::vector<uint8_t> f(c->frame_buf, c->frame_buf + c->frame_bytes);
        Codec d;
        ASSERT_EQ(fixture::feed_last(d.get(), f), 5);
        // Exact equality is intended. A plain floor of pos / 0.0001 could land one count low for
        // such values, and the position would then creep by 0.1 mm with every pass through decoder
        // and encoder.
        EXPECT_EQ(d->sta.pos[0], c->sta.pos[0]) << x;
        EXPECT_EQ(d->sta.pos[1], c->sta.pos[1]) << x;
        EXPECT_EQ(d->sta.pos[2], c->sta.pos[2]) << x;
    }
    // values between steps still go down to the step below
    Codec c;
    c->station_id = 5;
    // In steps of 0.1 mm these are -0.5, 1.9 and -1.1, which floor to -1, 1 and -2. Cutting toward
    // zero would give 0, 1 and -1, so the negative values tell the two apart.
    c->sta.pos[0] = -0.00005;
    c->sta.pos[1] = 0.00019;
    c->sta.pos[2] = -0.00011;
    ASSERT_EQ(gen_rtcm3(c.get(), 1005, 0, 0), 1);
    std::vector<uint8_t> f(c->frame_buf, c->frame_buf + c->frame_bytes);
    Codec d;
    ASSERT_EQ(fixture::feed_last(d.get(), f), 5);
    EXPECT_NEAR(d->sta.pos[0], -0.0001, 1e-12);
    EXPECT_NEAR(d->sta.pos[1], 0.0001, 1e-12);
    EXPECT_NEAR(d->sta.pos[2], -0.0002, 1e-12);
}

TEST(RtcmEncode, HeightAndUnsupportedMessages)
{
    Codec c;
    c->station_id = 100;
    c->sta.pos[0] = 1.0;
    c->sta.pos[1] = -2.0;
    c->sta.pos[2] = 3.0;
    struct Case {
        double h;
        uint32_t raw;
    };
    // The field is 16 bits unsigned in steps of 0.1 mm, so 6.5535 m is the largest height. 6.6 m
    // and negative heights can't be sent and become 0 instead of wrapping round.
    for (const Case tc : {Case{6.5535, 65535}, Case{6.6, 0}, Case{-0.1, 0}, Case{1.2345, 12345}}) {
        c->sta.hgt = tc.h;
        ASSERT_EQ(gen_rtcm3(c.get(), 1006, 0, 0), 1);
        EXPECT_EQ(c->frame_bytes, 27);
        std::vector<uint8_t> f(c->frame_buf, c->frame_buf + c->frame_bytes);
        Codec d;
        ASSERT_EQ(fixture::feed_last(d.get(), f), 5) << tc.h;
        EXPECT_NEAR(d->sta.hgt, tc.raw * 0.0001, 1e-12) << tc.h;
    }
    EXPECT_EQ(gen_rtcm3(c.get(), 4073, 0, 0), 0);
    // A refused build leaves no length behind, so a caller that writes frame_bytes bytes doesn't
    // send the earlier 1006 again.
    EXPECT_EQ(c->frame_bytes, 0);
}

TEST(RtcmRobustness, RandomFramesOfEveryNumberNeverBreakTheState)
{
    // frames with a good check but random content, for every decoded number
    std::vector<int> types = {11, 12, 13, 14, 63, 1029, 1033, 1230, 4073, 4076};
    for (int t = 1001; t <= 1012; t++) types.push_back(t);
    for (int t : {1019, 1020, 1041, 1042, 1044, 1045, 1046}) types.push_back(t);
    for (int t = 1057; t <= 1068; t++) types.push_back(t);
    for (int t = 1240; t <= 1263; t++) types.push_back(t);
    for (int base = 1070; base <= 1130; base += 10)
        for (int k = 1; k <= 7; k++) types.push_back(base + k);
    uint32_t seed = 12345;
    auto rnd = [&seed]() {
        // The fixed seed and the wrapping unsigned arithmetic make each run the same, so a failure
        // can be repeated. The shift drops the low bits, which have short periods in such a
        // generator.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // One codec takes all the frames, so whatever a bad message leaves in the state is there when
    // the next one is decoded.
    Codec c;
    c->describe = 1;
    for (int round = 0; round < 40; round++) {
        for (int type : types) {
            BitWriter w;
            w.u(12, type);
            // At least 2 bytes leave room for the number. The first 20 rounds stay at 65 bytes or
            // less, where most messages are cut short; the later ones also reach loops over many
            // satellites and signals.
            int len = static_cast<int>(rnd() % (round < 20 ? 64 : 1023)) + 2;
            for (int i = 0; i < len * 8 - 12; i += 8) w.u(8, rnd() & 0xFF);
            int r = fixture::feed_last(c.get(), w.frame_bytes(len));
            ASSERT_TRUE(r >= -1 && r <= 20) << type;
            ASSERT_LE(c->obs.n, MAXOBS_RTCM);
            // A length below the buffer size shows that the text was terminated inside its own
            // array, which is what these checks look for after each message.
            ASSERT_LT(std::strlen(c->msg_desc), sizeof(c->msg_desc));
            for (const auto &s : c->msm_signals) ASSERT_LT(std::strlen(s), sizeof(s));
            ASSERT_LT(std::strlen(c->text_msg), sizeof(c->text_msg));
            ASSERT_LT(std::strlen(c->sta.antdes), 32u);
        }
    }
    // and plain noise
    std::vector<uint8_t> noise(200000);
    for (auto &b : noise) b = static_cast<uint8_t>(rnd());
    fixture::feed(c.get(), noise);
    EXPECT_LE(c->obs.n, MAXOBS_RTCM);
}
