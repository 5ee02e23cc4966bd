// The algorithm exchange and the area selection on real in-process hubs: a
// fake engine subscribed to the command channel answers with frames in the
// engine's reply layout; users listen on their own reply channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "ornis/qrv/vrs3/PlgQrvVrsAlgAreaSelect.h"
#include "ornis/qrv/vrs3/PlgQrvVrsAlgEx.h"
#include "ornis/qrv/vrs3/QrvVrsAlgPack.h"
#include "ornis/utils/PlgExGroup.h"
#include "ornis/utils/UtilsPlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/DataPackage.h"
#include "utils/ObjFactory.h"
#include "utils/StrUtils.h"
#include "vrs_feed_support.h"
#include "sanitizers.h"

namespace {

using qrvcomm::PlgQrvVrsAlgEx;
using qrvcomm::VrsPack;
using utils::Any;
using utils::Bytes;
using utils::Time;
using vrsfeed::EngineReply;
using vrsfeed::FakeClock;
using vrsfeed::Fields;
using vrsfeed::Page;
using vrsfeed::Plug;
using vrsfeed::RefCrc24q;
using vrsfeed::Send;
using vrsfeed::Tap;

// Reads four bytes from index at, highest first: 01 02 03 04 gives 0x01020304. The casts come
// before the shifts because a byte promotes to int, where a value of 0x80 or more shifted by 24
// would not fit. The caller must make sure that at + 4 bytes exist.
uint32_t BE32(const Bytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// frame checks of a type-101 request; its payload text (without the 'e')
std::string CheckedRequest(const Bytes& f) {
  // The shortest possible frame is 8 bytes: the sync byte, two length bytes, the 'e' and four
  // bytes of CRC field.
  EXPECT_GE(f.size(), 8u);
  // EXPECT_GE records a failure but goes on, so this return is what keeps the index reads below
  // inside the buffer. A caller then gets an empty text.
  if (f.size() < 8) return {};
  EXPECT_EQ(f[0], 0xDA);
  // The length is big-endian and counts the payload with its leading 'e'. The 3 bytes before it
  // and the 4 after it make up the 7 in the size check.
  const size_t L = (size_t(f[1]) << 8) | f[2];
  EXPECT_EQ(f.size(), L + 7);
  EXPECT_EQ(f[3], 'e');
  // The CRC is 24 bits wide in a 32-bit field, so the top byte has to be zero for the whole-word
  // comparison on the next line to hold.
  EXPECT_EQ(f[L + 3], 0) << "the CRC field starts with a zero byte";
  // The CRC covers the sync and length bytes as well as the payload, which is L + 3 bytes from the
  // start of the frame.
  EXPECT_EQ(BE32(f, L + 3), RefCrc24q(f.data(), L + 3));
  // Index 4 skips the 'e' and 3 + L is where the CRC field starts, so L - 1 characters are
  // returned.
  return std::string(f.begin() + 4, f.begin() + 3 + long(L));
}

TEST(AlgFrames, RequestFramesCarryTheGridTextAndAValidCrc) {
  // 2023-11-14 22:13:20 UTC = GPS week 2288, 252818 s with the 18 s offset
  const Time t = Time::Unix(1700000000, 0, utils::Location::UTC());
  // The time fields work out as 1700000000 - 315964800 (the GPS epoch in Unix time) + 18 =
  // 1384035218 = 2288 * 604800 + 252818. The cases also fix longitude before latitude, nine
  // decimals for both, and three for the height, so that -12.3456 becomes -12.346. A close text
  // carries a zero position and a 1 in the seventh field, and the id stands at both ends.
  struct {
    std::string text, want;
  } cases[] = {
      {qrvcomm::MakeGridRequestText(7, t, 114.1, 30.5, 20), "e7,2288,252818,114.100000000,30.500000000,20.000,0,7"},
      {qrvcomm::MakeGridRequestText(4096, t, -0.5, -33.25, -12.3456),
       "e4096,2288,252818,-0.500000000,-33.250000000,-12.346,0,4096"},
      {qrvcomm::MakeGridCloseText(9, t), "e9,2288,252818,0.000000000,0.000000000,0.000,1,9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.want);
    Bytes f = qrvcomm::MakeAPack(c.text);
    // The expected text loses its first character because CheckedRequest tests the 'e' separately
    // and does not return it.
    EXPECT_EQ(CheckedRequest(f), c.want.substr(1)) << c.want;
  }
  // a payload the length field cannot hold is refused, the largest one fits
  EXPECT_TRUE(qrvcomm::MakeAPack(std::string(65536, 'e')).empty());
  // 65535 is the highest value two length bytes can hold; the 7 is the framing around the payload.
  // One character more would need a 17th bit, and the packer answers that with an empty buffer.
  EXPECT_EQ(qrvcomm::MakeAPack(std::string(65535, 'e')).size(), 65535u + 7);
}

TEST(AlgFrames, ReplyReadersTakeTheEngineLayoutAndRefuseShortOrForeignFrames) {
  EngineReply r;
  // Four different bytes, so that a reader using the wrong byte order gives a different number.
  r.id = 0x01020304;
  // The distance is in millimetres and is printed in kilometres with two decimals: 12345678 mm is
  // 12.345678 km, shown as 12.35 in the String() check below.
  r.distMm = 12345678;
  r.aux2 = "AB";  // a short name is NUL-padded
  // The explicit length 3 is needed because the second byte is NUL, at which a plain C string
  // conversion would stop.
  r.rtcm = std::string("\xD3\x00\x13", 3) + std::string(19, 'x') + "crc";
  // The frame is built before the station ids are changed further down, so the version 0 check on
  // f still sees the first set of values.
  Bytes f = r.Frame();

  // ASSERT rather than EXPECT, since the lines after it dereference the result.
  auto v1 = qrvcomm::UnPackAlgBufV1(f);
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->RequestVrsID, 0x01020304u);
  EXPECT_EQ(v1->MainSiteDis, 12345678u);
  EXPECT_EQ(v1->MainSiteID, "MAS1");
  EXPECT_EQ(v1->SiteID_0, "AUX1");
  EXPECT_EQ(v1->SiteID_1, "AB");
  EXPECT_EQ(v1->RtcmBuf, r.rtcm);
  EXPECT_EQ(v1->SysN, 6);
  // Compared as one vector so that a swapped pair of counters shows up in a single failure
  // message.
  EXPECT_EQ((std::vector<int>{v1->GpsN, v1->GloN, v1->GalN, v1->Bd2N, v1->Bd3N, v1->QzsN, v1->SbaN}),
            (std::vector<int>{1, 1, 1, 0, 1, 0, 0}));
  // The text puts C3 ahead of C2, and the SbaN counter has no entry in it. User packets carry the
  // same text in their "alg" header.
  EXPECT_EQ(v1->String(), "MAS1,AUX1,AB,12.35,G:1,R:1,E:1,C3:1,C2:0,J:0");

  // a control byte ends a station id, as the NUL padding does
  r.aux1 = std::string("A\nB\x7F", 4);
  // The id is cut at the first control byte, so "A\nB\x7F" yields "A" and the "B" after the
  // newline is lost, not joined on.
  r.master = std::string("M\x01", 2);
  auto damaged = qrvcomm::UnPackAlgBufV1(r.Frame());
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->SiteID_0, "A");
  EXPECT_EQ(damaged->MainSiteID, "M");
  // The text becomes one header line of the user packet, where headers are separated by newlines.
  // A newline inside a station id would begin a new header there.
  EXPECT_EQ(damaged->String().find('\n'), std::string::npos);

  // version 0 on the same frame: the id, and everything from byte 10 as RTCM
  auto v0 = qrvcomm::UnPackAlgBufV0(f);
  ASSERT_TRUE(v0);
  EXPECT_EQ(v0->RequestVrsID, 0x01020304u);
  // The last four bytes are the CRC field and are left out of the RTCM part. The station and
  // counter bytes, which version 1 takes apart, stay in it here.
  EXPECT_EQ(v0->RtcmBuf, std::string(f.begin() + 10, f.end() - 4));

  // Builds a buffer of n zero bytes with a chosen sync byte and type byte. The size tests allow n
  // = 0 and other lengths too short to hold either.
  auto sized = [](size_t n, uint8_t b0, uint8_t b3) {
    Bytes b(n, 0);
    if (n > 0) b[0] = b0;
    if (n > 3) b[3] = b3;
    return b;
  };
  // Version 1 needs 37 bytes, the 0xDA sync and type 104. Version 0 needs 14, 10 of header and 4
  // of CRC, and takes a buffer with another first byte, but still refuses type 101. Version 2 is
  // read like version 0: its 14 bytes would be too few for version 1. The length and CRC fields
  // are zero in the accepted buffers, so these readers decide by size and marker bytes, while
  // length and CRC matter to AlgPackJoiner.
  struct {
    int ver;
    Bytes buf;
    bool accepted;
    size_t rtcm;
  } cases[] = {
      {1, sized(37, 0xDA, 104), true, 0},  {1, sized(36, 0xDA, 104), false, 0},
      {1, sized(40, 0xD3, 104), false, 0}, {1, sized(40, 0xDA, 101), false, 0},
      {0, sized(14, 0x00, 104), true, 0},  {0, sized(13, 0xDA, 104), false, 0},
      {0, sized(15, 0x00, 104), true, 1},  {0, sized(20, 0xDA, 101), false, 0},
      {2, sized(14, 0xDA, 104), true, 0},  {1, Bytes(), false, 0},
  };
  for (const auto& c : cases) {
    auto p = qrvcomm::UnPackAlgBuf(uint8_t(c.ver), c.buf);
    // The result converts to false for a refused buffer, so RtcmBuf is looked at only after the
    // test on p below.
    EXPECT_EQ(bool(p), c.accepted) << "ver " << c.ver << " size " << c.buf.size();
    if (p) {
      EXPECT_EQ(p->RtcmBuf.size(), c.rtcm);
    }
  }
}

// Replies that a byte stream split or joined are cut back into frames by
// their length and CRC; whole frames and other buffers pass as they came.
TEST(AlgFrames, JoinerPutsStreamedRepliesBackIntoFrames) {
  // Two frames of clearly different length, so that mixing up their order or their lengths cannot
  // go unseen.
  EngineReply a, b;
  a.id = 7;
  a.rtcm = std::string(300, 'a');
  b.id = 8;
  b.rtcm = std::string(1500, 'b');
  const Bytes fa = a.Frame(), fb = b.Frame();
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Cuts n bytes out of f starting at from. The end is limited to the size of f, so a large n such
  // as 1000 or 5000 means "the rest"; from itself must not lie beyond the end.
  auto piece = [](const Bytes& f, size_t from, size_t n) {
    return Bytes(f.begin() + long(from), f.begin() + long(std::min(f.size(), from + n)));
  };
  // 14 bytes with type 104 at index 3 but no 0xDA in front: a buffer the version 0 reader accepts.
  // The joiner therefore has to hand it on untouched instead of searching it for a sync byte.
  const Bytes noSync = {0x00, 0x01, 0x02, 104, 0, 0, 0, 9, 0, 0, 1, 2, 3, 4};
  Bytes badCrc = fa;
  // One flipped bit behind the station fields: the length stays right and only the CRC check can
  // notice it.
  badCrc[40] ^= 1;
  // The same damaged frame is treated in two ways. Arriving alone as a buffer of the right length,
  // it passes and counts nothing as dropped; between two good frames in one read, it is cut out
  // and its full size is counted. In "split in three" the first piece ends inside the length
  // field, so the joiner must wait before it can know the frame size. In the fragment case 500
  // bytes are given up once whole frames follow.
  struct Case {
    const char* what;
    std::vector<Bytes> in;
    std::vector<Bytes> want;
    int64_t dropped;
  } cases[] = {
      {"whole frames", {fa, fb}, {fa, fb}, 0},
      {"split in three", {piece(fa, 0, 2), piece(fa, 2, 100), piece(fa, 102, 1000)}, {fa}, 0},
      {"two in one read", {cat({fa, fb})}, {fa, fb}, 0},
      {"reads across frames", {piece(cat({fa, fb}), 0, 1024), piece(cat({fa, fb}), 1024, 5000)}, {fa, fb}, 0},
      {"bytes between frames", {cat({fa, {1, 2, 3}, fb})}, {fa, fb}, 3},
      {"a fragment, then whole frames", {piece(fb, 0, 500), fa, fb}, {fa, fb}, 500},
      {"a buffer without the sync byte", {noSync}, {noSync}, 0},
      {"a damaged whole frame", {badCrc}, {badCrc}, 0},
      {"a damaged frame in a stream", {cat({fa, badCrc, fb})}, {fa, fb}, int64_t(badCrc.size())},
  };
  for (const Case& c : cases) {
    // A joiner keeps unfinished bytes between Take calls, so each case starts with a new one,
    // while the buffers of one case go through the same one.
    qrvcomm::AlgPackJoiner j;
    std::vector<Bytes> got;
    for (const Bytes& in : c.in)
      for (Bytes& f : j.Take(in)) got.push_back(std::move(f));
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(j.Dropped(), c.dropped) << c.what;
    // No bytes may be left waiting after the last buffer of a case, otherwise they would be put in
    // front of the next read.
    EXPECT_FALSE(j.Pending()) << c.what;
  }
}

TEST(AlgFrames, InRequestTexts) {
  using qrvcomm::InReqParse;
  // The text is id;flag;lng,lat,h;suffix. Flag 0 closes and needs no position. A flag of -1 is
  // refused while -2 is taken, and so are an empty flag, one with a leading blank and 2147483648,
  // which is one more than int32_t holds. Two numbers make no position, but a first number that is
  // not readable becomes 0 and the position still counts as given. A trailing semicolon gives a
  // suffix that is present but empty.
  struct {
    std::string text;
    InReqParse want;
    int32_t flag;
    bool posiOk;
    double lng, lat, h;
    const char* suffix;  // null: none
  } cases[] = {
      {"u1;1;114.1,30.5,20;u1", InReqParse::Ok, 1, true, 114.1, 30.5, 20, "u1"},
      {"u1;0", InReqParse::Ok, 0, false, 0, 0, 0, nullptr},
      {"u1;7;114.1,30.5", InReqParse::Ok, 7, false, 0, 0, 0, nullptr},
      {"u1;1;abc,30.5,20;", InReqParse::Ok, 1, true, 0, 30.5, 20, ""},
      {"u1;-2;1,2,3", InReqParse::Ok, -2, true, 1, 2, 3, nullptr},
      {"u1;2147483647;1,2,3", InReqParse::Ok, 2147483647, true, 1, 2, 3, nullptr},
      {"u1;-1;114.1,30.5,20", InReqParse::InvalidFlag, 0, false, 0, 0, 0, nullptr},
      {"u1;x;114.1,30.5,20", InReqParse::InvalidFlag, 0, false, 0, 0, 0, nullptr},
      {"u1;;114.1,30.5,20", InReqParse::InvalidFlag, 0, false, 0, 0, 0, nullptr},
      {"u1;2147483648;1,2,3", InReqParse::InvalidFlag, 0, false, 0, 0, 0, nullptr},
      {"u1; 1;1,2,3", InReqParse::InvalidFlag, 0, false, 0, 0, 0, nullptr},
      {"u1 without a separator", InReqParse::Malformed, 0, false, 0, 0, 0, nullptr},
      {"", InReqParse::Malformed, 0, false, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    qrvcomm::AlgInReq r;
    ASSERT_EQ(qrvcomm::ParseAlgInReq(c.text, r), c.want) << c.text;
    // For refused texts only the return code is checked; nothing is promised here about what r
    // then holds.
    if (c.want != InReqParse::Ok) continue;
    EXPECT_EQ(r.requestId, "u1");
    EXPECT_EQ(r.flag, c.flag) << c.text;
    EXPECT_EQ(r.posi.ok, c.posiOk) << c.text;
    EXPECT_DOUBLE_EQ(r.posi.lng, c.lng) << c.text;
    EXPECT_DOUBLE_EQ(r.posi.lat, c.lat) << c.text;
    EXPECT_DOUBLE_EQ(r.posi.h, c.h) << c.text;
    // Whether a suffix was sent is kept apart from its text, since "u1;0" without one and a text
    // ending in ";" with an empty one must be told apart.
    EXPECT_EQ(r.hasSuffix, c.suffix != nullptr) << c.text;
    if (c.suffix) {
      EXPECT_EQ(r.suffix, c.suffix);
    }
  }
}

TEST(AlgFrames, UserReplyPacket) {
  VrsPack p;
  p.MainSiteID = "M001";
  p.SiteID_0 = "A002";
  p.SiteID_1 = "B003";
  // 1500 mm is 0.0015 km, which two decimals show as 0.00.
  p.MainSiteDis = 1500;
  p.GpsN = 9;
  p.RtcmBuf = std::string("\xD3\x00\x01z", 4);
  Bytes b = qrvcomm::MakeUserReplyPacket("u1", p, "vrs/data");
  EXPECT_EQ(
      std::string(b.begin(), b.end()),
      "requestId:u1\nalg:M001,A002,B003,0.00,G:9,R:0,E:0,C3:0,C2:0,J:0\nrecvchannel:vrs/data\nlen:4\n\n" + p.RtcmBuf);
  // Without RTCM data the "len" header is left out altogether, not written as 0; the blank line
  // that ends the headers stays.
  p.RtcmBuf.clear();
  b = qrvcomm::MakeUserReplyPacket("u1", p, "ch");
  EXPECT_EQ(std::string(b.begin(), b.end()),
            "requestId:u1\nalg:M001,A002,B003,0.00,G:9,R:0,E:0,C3:0,C2:0,J:0\nrecvchannel:ch\n\n");
}

// ---- the plug-ins ----

std::string Apply(const std::string& json) {
  // Returns an empty string on success and the error text otherwise, so a test that compares with
  // "" prints the reason when it fails. The same call creates a plug-in, configures an existing id
  // again, or removes it when the type is "NONE".
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return v.err.Msg();
  auto r = plgbase::ReloadPlgFromJSON(*v.value);
  return r.err ? r.err.Msg() : std::string();
}

// An exchange that delivers on the sender's thread and, unlike the core
// hubs, also while a delivery on the same topic is under way, as a reply
// channel that carries the close request back must.
class TestHub : public plgbase::PlgBase,
                public plgbase::IDispatchData,
                public utils::ISubscribe,
                public utils::IUnSubscribe,
                public wrapper::IReloadConf {
 public:
  // The hub has no settings, so any configuration is accepted and ignored.
  utils::Error ReloadConf(wrapper::SuperValue) override { return {}; }
  void SubscribeChannel(const std::string& topic, const Any& subId, utils::SubscribeCallback cb) override {
    std::lock_guard lk(mu_);
    // The callback is held by shared_ptr so that DispatchData can copy the list cheaply and a
    // callback stays alive while it runs, even if it is unsubscribed meanwhile.
    subs_[topic].emplace_back(subId, std::make_shared<utils::SubscribeCallback>(std::move(cb)));
  }
  // Removes every entry with this id under the topic, and reports true even if there was none.
  bool UnsubscribeChannel(const std::string& topic, const Any& subId) override {
    std::lock_guard lk(mu_);
    auto& l = subs_[topic];
    l.erase(std::remove_if(l.begin(), l.end(), [&](auto& e) { return e.first == subId; }), l.end());
    return true;
  }
  utils::Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override {
    std::vector<std::pair<Any, std::shared_ptr<utils::SubscribeCallback>>> l;
    {
      std::lock_guard lk(mu_);
      // The list is copied under the lock and the callbacks run after it is released. A callback
      // may thus subscribe, unsubscribe or dispatch again on the same topic without a deadlock on
      // mu_. The other side of this is that a callback removed during a delivery can still be
      // called once from the copy.
      l = subs_[topic];
    }
    for (auto& [id, cb] : l) {
      // The flag is new for each callback and is not read afterwards, so no subscriber can keep
      // the data from those after it.
      bool stop = false;
      (*cb)(sender, topic, id, data, tag, stop);
    }
    return {};
  }

 private:
  // Guards subs_ and must not be held while a callback runs.
  std::mutex mu_;
  std::map<std::string, std::vector<std::pair<Any, std::shared_ptr<utils::SubscribeCallback>>>> subs_;
};

class AlgExchange : public ::testing::Test {
 protected:
  // each test gets its own ids so that plug-ins of earlier tests do not answer
  void SetUp() override {
    // The plug-in types have to be registered before the first Apply, which creates plug-ins by
    // type name.
    plgcore::RegisterPlgCorePlugins();
    utilsplg::RegisterUtilsPlugins();
    qrvcomm::RegisterQrvVrsAlgPlugins();
    static int serial = 0;
    // The prefix goes in front of every plug-in id of the test: "t1-ax", "t2-ax" and so on.
    p_ = "t" + std::to_string(++serial) + "-";
    static std::once_flag once;
    std::call_once(once, [] { (void)utils::RegisterCreate("test.alg.hub", plgbase::CreatePlugin<TestHub>); });
    // The hubs are created first, then the group that names alghub, then the exchange that names
    // all of them by id.
    for (const char* hub : {"cmdhub", "datahub", "tracehub"})
      ASSERT_EQ(Apply(R"({"id":")" + p_ + hub + R"(","type":"core.subscriber.sync"})"), "");
    ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(alghub","type":"test.alg.hub"})"), "");
    ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(grp","type":"plg.utils.ex.group","conf":{"list":[{"id":"m1","plgid":")" +
                    p_ + R"(alghub"}]}})"),
              "");
    // The fake engine listens before the exchange exists, so that no request can be sent unheard.
    engine_.Listen(p_ + "alghub", "vrs/cmd");
    ASSERT_EQ(Apply(AlgExItem(p_ + "ax", "vrsgw/req")), "");
    ax_ = Plug<PlgQrvVrsAlgEx>(p_ + "ax");
    ASSERT_TRUE(ax_);
    // With the test clock, request intervals, reply gaps and idle times move only when a test
    // calls Advance.
    ax_->SetClock([this] { return clock_.Now(); });
  }
  void TearDown() override {
    // The exchange goes first because it is subscribed to the hubs and uses the group; the things
    // it depends on follow.
    for (const char* id : {"ax", "grp", "cmdhub", "alghub", "datahub", "tracehub"})
      (void)Apply(R"({"id":")" + p_ + id + R"(","type":"NONE"})");
  }
  // packVer: the "alg-pack-ver" member with its comma, or nothing for the default
  std::string AlgExItem(const std::string& id, const std::string& reqChannel,
                        const std::string& packVer = R"("alg-pack-ver":1,)") {
    // packVer is put in as ready JSON text, which is why it brings its own comma. A user's reply
    // topic is the channel prefix plus its request id: "vrsdata/" and "u1" give "vrsdata/u1".
    return R"({"id":")" + id + R"(","type":"qrv.vrs.alg.ex.v3","conf":{)" + packVer + R"("session-idle-secs":300,)" +
           R"("trace-o":{"id":")" + p_ + R"(tracehub","topic":"gap"},)" + R"("vrsalg-ex":{"id":")" + p_ +
           R"(grp","cmd-channel":"vrs/cmd","data-channel":"vrs/data"},)" + R"("vrsgw-cmd-ex":{"id":")" + p_ +
           R"(cmdhub","channel":")" + reqChannel + R"("},)" + R"("vrsgw-data-ex":{"id":")" + p_ +
           R"(datahub","channel-prefix":"vrsdata/"}}})";
  }
  void Req(const std::string& text) {
    // The hub only hands the text over; the exchange works it off from a queue on another thread.
    // The wait below makes its effects visible to the checks that follow a Req call.
    Send(p_ + "cmdhub", "vrsgw/req", Any(text));
    ASSERT_TRUE(ax_->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  }
  // No wait is needed here: TestHub delivers on this thread, so the reply has been handled when
  // Send returns.
  void Reply(const EngineReply& r) { Send(p_ + "alghub", "vrs/data", Any(r.Frame())); }
  std::shared_ptr<utilsplg::PlgExGroupItem> Member() { return Plug<utilsplg::PlgExGroup>(p_ + "grp")->Member("m1"); }
  // The engine request id is the first field after the 'e'; at() throws if the frame yielded no
  // fields.
  uint32_t RequestIdOf(const Bytes& frame) { return uint32_t(std::stoul(Fields(CheckedRequest(frame)).at(0))); }
  // user u1 at kPosKey, listening on its reply channel: a reply to its request
  EngineReply UserU1(Tap& u);

  std::string p_;
  Tap engine_;
  FakeClock clock_;
  // A strong reference that outlives the plug-in's removal in TearDown. Tests that check for
  // release must reset it first.
  std::shared_ptr<PlgQrvVrsAlgEx> ax_;
};

// The key has latitude first, whereas the request text has longitude first: "114.1,30.5,20" is
// found under this key.
const char kPosKey[] = "30.500000000,114.100000000,20.000";

EngineReply AlgExchange::UserU1(Tap& u) {
  // Listening comes before the request, so a reply sent straight afterwards cannot be missed.
  u.Listen(p_ + "datahub", "vrsdata/u1");
  Req("u1;1;114.1,30.5,20;u1");
  EngineReply r;
  auto s = ax_->FindPosition(kPosKey);
  // A function that returns a value cannot use ASSERT, hence the EXPECT and the separate null test
  // before the id is read.
  EXPECT_TRUE(s);
  if (s) r.id = s->requestVrsID;
  return r;
}

TEST_F(AlgExchange, UsersAtOnePositionShareOneRequestAndEachGetsEveryReply) {
  Tap u1, u2;
  u1.Listen(p_ + "datahub", "vrsdata/u1");
  u2.Listen(p_ + "datahub", "vrsdata/u2");
  Req("u1;1;114.1,30.5,20;u1");
  Req("u2;1;114.1,30.5,20;u2");

  ASSERT_EQ(engine_.Count(), 1u) << "one engine request for the shared position";
  auto f = Fields(CheckedRequest(engine_.At(0)));
  ASSERT_EQ(f.size(), 8u);
  // Fields 0 to 2 (id, week, seconds) and the last one (the id again) vary with the run or the
  // clock, so only the position and the close flag are compared literally.
  EXPECT_EQ((std::vector<std::string>(f.begin() + 3, f.end() - 1)),
            (std::vector<std::string>{"114.100000000", "30.500000000", "20.000", "0"}));
  EXPECT_EQ(f[0], f[7]);
  auto s = ax_->FindPosition(kPosKey);
  ASSERT_TRUE(s);
  EXPECT_EQ(std::to_string(s->requestVrsID), f[0]);
  // Counts the users bound to the position, not the positions.
  EXPECT_EQ(s->online.load(), 2);
  EXPECT_EQ(ax_->FindUserRequest("u1")->ReplyChannel(), "vrsdata/u1");
  EXPECT_EQ(Member()->cnt.load(), 1) << "one member picked for the position";

  EngineReply r;
  r.id = s->requestVrsID;
  r.distMm = 2500000;
  r.rtcm = std::string("\xD3\x00\x02\x3E\xD0\x01\x02\x03", 8);
  Reply(r);
  for (auto [tap, id] : {std::pair<Tap*, const char*>{&u1, "u1"}, std::pair<Tap*, const char*>{&u2, "u2"}}) {
    ASSERT_EQ(tap->Count(), 1u) << id;
    utils::DataPacakageDecode d;
    // Decoding returns an error object, so false means success.
    ASSERT_FALSE(d.DecodeFromBuf(utils::ByteSpan(tap->At(0).data(), tap->At(0).size())));
    // The packet writes this header as "requestId", and it is looked up here in lower case.
    EXPECT_EQ(d.GetHead("requestid", ""), id);
    EXPECT_EQ(d.GetHead("alg", ""), "MAS1,AUX1,AUX2,2.50,G:1,R:1,E:1,C3:1,C2:0,J:0");
    EXPECT_EQ(d.GetHead("recvchannel", ""), "vrs/data");
    EXPECT_EQ(std::string(d.GetBodyBuf().begin(), d.GetBodyBuf().end()), r.rtcm);
  }
  // One, although two users are served: the count is per position.
  EXPECT_EQ(ax_->OnlineSessionCount(), 1);

  // one user leaves: the other still gets the replies, the member stays
  Req("u1;0");
  // The same reply is sent again after u1 closed, so the counts show who is still served: u1 stays
  // at 1 and u2 goes to 2.
  Reply(r);
  EXPECT_EQ(u1.Count(), 1u);
  EXPECT_EQ(u2.Count(), 2u);
  EXPECT_EQ(Member()->cnt.load(), 1);
}

// Without "alg-pack-ver" the replies are read in the engine's layout; 0
// still selects the older one.
TEST_F(AlgExchange, TheDefaultReaderTakesTheEngineLayout) {
  // Applying the same id again changes the running exchange in place, so ax_ and its clock stay in
  // use.
  ASSERT_EQ(Apply(AlgExItem(p_ + "ax", "vrsgw/req", "")), "");
  Tap u1;
  EngineReply r = UserU1(u1);
  r.distMm = 1500000;
  r.rtcm = std::string("\xD3\x00\x02\x3E\xD0\x01\x02\x03", 8);
  Reply(r);
  ASSERT_EQ(u1.Count(), 1u);
  utils::DataPacakageDecode d;
  ASSERT_FALSE(d.DecodeFromBuf(utils::ByteSpan(u1.At(0).data(), u1.At(0).size())));
  EXPECT_EQ(d.GetHead("alg", ""), "MAS1,AUX1,AUX2,1.50,G:1,R:1,E:1,C3:1,C2:0,J:0");
  EXPECT_EQ(std::string(d.GetBodyBuf().begin(), d.GetBodyBuf().end()), r.rtcm);

  ASSERT_EQ(Apply(AlgExItem(p_ + "ax", "vrsgw/req", R"("alg-pack-ver":0,)")), "");
  // The position was bound before the change to version 0 and is still found by the same id, which
  // shows that a new configuration keeps the sessions.
  Reply(r);
  ASSERT_EQ(u1.Count(), 2u);
  utils::DataPacakageDecode old;
  ASSERT_FALSE(old.DecodeFromBuf(utils::ByteSpan(u1.At(1).data(), u1.At(1).size())));
  // Version 0 reads neither stations nor counters, so their places in the text are empty or zero.
  EXPECT_EQ(old.GetHead("alg", ""), ",,,0.00,G:0,R:0,E:0,C3:0,C2:0,J:0");
  // The 14 bytes are the 10 before the RTCM part and the 4 of the CRC field.
  EXPECT_EQ(old.GetBodyBuf().size(), r.Frame().size() - 14) << "the older layout's RTCM part begins at byte 10";
}

// A reply that reaches the data channel in pieces, as a TCP bridge reads
// it, is served whole; one read holding two replies serves both.
TEST_F(AlgExchange, RepliesSplitOrJoinedByAStreamAreServedWhole) {
  Tap u1;
  EngineReply r = UserU1(u1);
  r.rtcm = std::string(1800, 'x');
  const Bytes f = r.Frame();
  // 1800 bytes of data plus the header need two pieces of at most 1024 bytes. The first one alone
  // must produce no user packet, which the count of 1 after the loop confirms.
  for (size_t at = 0; at < f.size(); at += 1024)
    Send(p_ + "alghub", "vrs/data", Any(Bytes(f.begin() + long(at), f.begin() + long(std::min(f.size(), at + 1024)))));
  ASSERT_EQ(u1.Count(), 1u);
  Bytes two = f;
  two.insert(two.end(), f.begin(), f.end());
  Send(p_ + "alghub", "vrs/data", Any(two));
  // One packet from the split reply plus two from the joined read.
  ASSERT_EQ(u1.Count(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    utils::DataPacakageDecode d;
    ASSERT_FALSE(d.DecodeFromBuf(utils::ByteSpan(u1.At(k).data(), u1.At(k).size())));
    EXPECT_EQ(std::string(d.GetBodyBuf().begin(), d.GetBodyBuf().end()), r.rtcm) << k;
  }
  // Half a frame is no error: waiting for the rest must not put anything in the error monitor.
  EXPECT_EQ(ax_->MonitorErr().CurrSize.load(), 0);
}

TEST_F(AlgExchange, RefreshingEverySecondRequestsAtMostEveryTenSeconds) {
  // 26 requests at 0 to 25 s. The clock moves after each one, so request i is made at second i,
  // and the ones at 0, 10 and 20 s reach the engine.
  for (int i = 0; i <= 25; ++i) {
    Req("u1;1;114.1,30.5,20;u1");
    clock_.Advance(1);
  }
  ASSERT_EQ(engine_.Count(), 3u) << "at 0, 10 and 20 s";
  for (size_t i = 0; i < 3; ++i) {
    auto f = Fields(CheckedRequest(engine_.At(i)));
    // The time in the frame is that of sending: 252818, 252828 and 252838.
    EXPECT_EQ(std::stol(f[2]), 252818 + 10 * long(i)) << "seconds of week of request " << i;
  }
  // a moved user keeps the position it was bound with
  Req("u1;1;115.0,31.0,20;u1");
  EXPECT_EQ(ax_->PositionCount(), 1u);
}

TEST_F(AlgExchange, MalformedAndInvalidTextsChangeNothing) {
  // "u1;1" is well formed but opens without a position, and "u9;0" closes a user that was never
  // opened; neither may leave a trace.
  for (const char* t : {"no separator", "u1;-1;114.1,30.5,20", "u1;x;114.1,30.5,20", "u1;1", "u9;0"}) Req(t);
  Send(p_ + "cmdhub", "vrsgw/req", Any(std::string()));
  Send(p_ + "cmdhub", "vrsgw/req", Any(int64_t(5)));
  // Send does not wait for the queue as Req does, and a count of 0 would prove nothing while texts
  // are still waiting.
  ASSERT_TRUE(ax_->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  EXPECT_EQ(engine_.Count(), 0u);
  EXPECT_EQ(ax_->PositionCount(), 0u);
  EXPECT_EQ(ax_->FindUserRequest("u9"), nullptr) << "a close of an unknown user makes no record";
  // a text sent as bytes is read as well
  std::string t = "u1;1;114.1,30.5,20;u1";
  Send(p_ + "cmdhub", "vrsgw/req", Any(Bytes(t.begin(), t.end())));
  ASSERT_TRUE(ax_->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  EXPECT_EQ(engine_.Count(), 1u);
}

TEST_F(AlgExchange, UnknownReplyIdGetsTheCloseFrameAndForeignFramesAreCounted) {
  Tap dataCh;
  // This tap sits on the channel the exchange reads from, so it hears the test's own replies as
  // well as what the exchange sends there.
  dataCh.Listen(p_ + "alghub", "vrs/data");
  Req("u1;1;114.1,30.5,20;u1");
  // The error count is compared with its value before the replies, not with zero.
  const auto errBefore = ax_->MonitorErr().CurrN.load();
  EngineReply r;
  r.id = 999999;
  Reply(r);
  // the reply itself and then the close request on the same topic
  ASSERT_EQ(dataCh.Count(), 2u);
  auto f = Fields(CheckedRequest(dataCh.At(1)));
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ((std::vector<std::string>(f.begin() + 3, f.end())),
            (std::vector<std::string>{"0.000000000", "0.000000000", "0.000", "1", "999999"}));
  EXPECT_EQ(f[0], "999999");
  // the close frame came back on the data channel too: not a reply, counted
  EXPECT_EQ(ax_->MonitorErr().CurrN.load(), errBefore + 1);

  // 36 bytes is one short of the smallest version 1 frame, with the sync and type bytes right, so
  // that size is the only thing wrong with it.
  Bytes shortFrame(36, 0);
  shortFrame[0] = 0xDA;
  shortFrame[3] = 104;
  Send(p_ + "alghub", "vrs/data", Any(shortFrame));
  Send(p_ + "alghub", "vrs/data", Any(std::string("not bytes")));
  // Two sends, but the count rises by one more only: not every unusable message is counted.
  EXPECT_EQ(ax_->MonitorErr().CurrN.load(), errBefore + 2);
}

TEST_F(AlgExchange, MemberIsPickedPerPositionAndHandedBackByTheLastClose) {
  auto m = Member();
  m->SetValid(0);
  Req("u1;1;114.1,30.5,20;u1");
  EXPECT_EQ(engine_.Count(), 0u) << "no member, no request";
  // A subtag of 0 means that the position has no member bound.
  EXPECT_EQ(ax_->FindPosition(kPosKey)->subtag.load(), 0);
  m->SetValid(1);
  Req("u1;1;114.1,30.5,20;u1");
  // The failed attempt did not start the ten-second wait, because no request was sent by it.
  EXPECT_EQ(engine_.Count(), 1u) << "the next check picks and sends at once";
  EXPECT_EQ(m->cnt.load(), 1);

  Req("u1;0");
  EXPECT_EQ(m->cnt.load(), 0) << "the last close hands the member back";
  // The user's record remains after the close; only its link to the position is cleared.
  EXPECT_EQ(ax_->FindUserRequest("u1")->algRequest, nullptr);

  clock_.Advance(4);
  Req("u1;1;114.1,30.5,20;u1");
  EXPECT_EQ(m->cnt.load(), 1);
  // The ten seconds belong to the position and run on through a close and a reopening. The last
  // request was at 0 s, so 4 s is too early and 4 + 6 = 10 s is due.
  EXPECT_EQ(engine_.Count(), 1u) << "4 s after the last request: not yet";
  clock_.Advance(6);
  Req("u1;1;114.1,30.5,20;u1");
  EXPECT_EQ(engine_.Count(), 2u);

  // a second position picks its own member use; both reply on one subscription
  Tap u2;
  u2.Listen(p_ + "datahub", "vrsdata/u2");
  Req("u2;1;100.0,25.0,5;u2");
  // The count is the number of positions using the member, so two positions on the one member give
  // 2.
  EXPECT_EQ(m->cnt.load(), 2);
  ASSERT_EQ(engine_.Count(), 3u);
  EngineReply r;
  r.id = RequestIdOf(engine_.At(2));
  Reply(r);
  EXPECT_EQ(u2.Count(), 1u);
}

TEST_F(AlgExchange, ReplyGapsGoToTheTraceEndpoint) {
  Tap gaps;
  gaps.Listen(p_ + "tracehub", "gap");
  Req("u1;1;114.1,30.5,20;u1");
  EngineReply r;
  r.id = ax_->FindPosition(kPosKey)->requestVrsID;
  Reply(r);
  clock_.Advance(1);
  Reply(r);
  EXPECT_EQ(gaps.Count(), 0u) << "1 s is no gap";
  // The gap is measured from the previous reply, at 1 s, not from the first: the reply at 4.5 s
  // reports 3.5 s.
  clock_.Advance(3.5);
  Reply(r);
  ASSERT_EQ(gaps.Count(), 1u);
  const Bytes rec = gaps.At(0);
  auto v = wrapper::NewSVFromBuf(std::string(rec.begin(), rec.end()));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value->StringByName("id", ""), kPosKey);
  EXPECT_DOUBLE_EQ(v.value->AsFloat64("delaysecs", 0), 3.5);
  // The record carries the time of the reply that ended the gap, in whole seconds.
  EXPECT_EQ(v.value->AsInt64("t", 0), clock_.Now().UnixSec());
}

TEST_F(AlgExchange, IdlePositionsAreDroppedAndAnsweredWithCloseAfterwards) {
  Tap dataCh;
  dataCh.Listen(p_ + "alghub", "vrs/data");
  Req("u1;1;114.1,30.5,20;u1");
  Req("u2;1;100.0,25.0,5;u2");
  // The id is saved now because the position can no longer be looked up once it is dropped.
  const uint32_t id1 = ax_->FindPosition(kPosKey)->requestVrsID;
  Req("u1;0");
  clock_.Advance(200);
  EXPECT_EQ(ax_->DropIdleSessions(), 0) << "closed 200 s ago: kept";
  // 200 + 101 = 301 s since the close, just over the 300 s of "session-idle-secs".
  clock_.Advance(101);
  // u2 is still bound: its position stays however old its traffic
  // the plug-in's own sweep (at configuration, then every 60 s) may have dropped it first
  (void)ax_->DropIdleSessions();
  EXPECT_EQ(ax_->PositionCount(), 1u);
  EXPECT_EQ(ax_->FindPosition(kPosKey), nullptr);
  EXPECT_EQ(ax_->FindUserRequest("u1"), nullptr);
  EXPECT_NE(ax_->FindUserRequest("u2"), nullptr);

  EngineReply r;
  r.id = id1;
  Reply(r);
  ASSERT_EQ(dataCh.Count(), 2u) << "the dropped id is told to close";
  // Field 6 is the close flag.
  EXPECT_EQ(Fields(CheckedRequest(dataCh.At(1))).at(6), "1");

  // coming back makes a new session with a new id and requests at once
  const size_t before = engine_.Count();
  Req("u1;1;114.1,30.5,20;u1");
  ASSERT_EQ(engine_.Count(), before + 1);
  // A late reply to the old id must not be taken for one to the new session, so the id may not be
  // used again here.
  EXPECT_NE(RequestIdOf(engine_.At(before)), id1);
}

TEST_F(AlgExchange, AReplyWithinTheIdleTimeKeepsAnUnusedPosition) {
  Req("u1;1;114.1,30.5,20;u1");
  Req("u1;0");
  EngineReply r;
  r.id = ax_->FindPosition(kPosKey)->requestVrsID;
  clock_.Advance(250);
  Reply(r);  // no listener: goes nowhere, but counts as traffic
  clock_.Advance(100);
  // 350 s after the close but 100 s after the reply at 250 s: the idle time counts from the last
  // traffic.
  EXPECT_EQ(ax_->DropIdleSessions(), 0);
  // Now 551 s, which is 301 s after that reply, so the limit has passed.
  clock_.Advance(201);
  // the plug-in's own sweep (at configuration, then every 60 s) may have dropped it first
  (void)ax_->DropIdleSessions();
  EXPECT_EQ(ax_->PositionCount(), 0u);
}

TEST_F(AlgExchange, ReleaseStopsTakingRequests) {
  (void)Apply(R"({"id":")" + p_ + R"(ax","type":"NONE"})");
  // ax_ still holds the object after its removal, so the call is valid, and it has to be refused
  // rather than queued.
  EXPECT_FALSE(ax_->PostInReq("t", "u1;1;114.1,30.5,20;u1"));
  // The same text by way of the hub, which shows that the subscription on the command channel has
  // ended too.
  Send(p_ + "cmdhub", "vrsgw/req", Any(std::string("u1;1;114.1,30.5,20;u1")));
  EXPECT_EQ(engine_.Count(), 0u);
}

TEST_F(AlgExchange, AnExchangeWithoutMembersIsItsOwnMember) {
  // Here "vrsalg-ex" is a bare plug-in id instead of an object. The user channels are absent from
  // this configuration, yet requests and replies below still use them, so absent members keep
  // their earlier values.
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(ax","type":"qrv.vrs.alg.ex.v3","conf":{"vrsalg-ex":")" + p_ + R"(alghub"}})"),
            "");
  Tap u1;
  u1.Listen(p_ + "datahub", "vrsdata/u1");
  Req("u1;1;114.1,30.5,20;u1");
  ASSERT_EQ(engine_.Count(), 1u);
  EXPECT_EQ(Member()->cnt.load(), 0) << "the group is no longer asked";
  EngineReply r;
  r.id = RequestIdOf(engine_.At(0));
  Reply(r);
  EXPECT_EQ(u1.Count(), 1u);
  Req("u1;0");  // nothing to hand back
  // With no group to pick from, the position keeps subtag 0 even though it is being served.
  EXPECT_EQ(ax_->FindPosition(kPosKey)->subtag.load(), 0);
  EXPECT_EQ(ax_->AlgPackVer(), 1) << "an absent version key selects the engine's layout";
}

// Removed plug-ins are freed, with a position bound to a member of the group
// or to the exchange itself: the data subscription names the member as its
// id, and the member's target once held it, and so the whole set, for ever.
TEST_F(AlgExchange, RemovedPlugInsAreFreed) {
  // The first round uses the exchange from the fixture. Its TearDown call below removes that set,
  // so the second round needs a SetUp of its own, which brings new ids.
  for (const bool viaGroup : {true, false}) {
    SCOPED_TRACE(viaGroup ? "a member of the group" : "the exchange as its own member");
    if (!viaGroup) {
      SetUp();
      ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(ax","type":"qrv.vrs.alg.ex.v3","conf":{"vrsalg-ex":")" + p_ +
                      R"(alghub","vrsgw-cmd-ex":{"id":")" + p_ + R"(cmdhub","channel":"vrsgw/req"}}})"),
                "");
    }
    Tap u1;
    // engine_ is kept across both rounds and its count goes on rising, so the new request is
    // measured against the count before it.
    const size_t asked = engine_.Count();
    (void)UserU1(u1);
    ASSERT_EQ(engine_.Count(), asked + 1);
    // Weak references, so that watching the plug-ins does not itself keep them alive.
    std::vector<std::pair<std::string, std::weak_ptr<utils::Object>>> plugs;
    for (const char* id : {"ax", "grp", "alghub", "cmdhub", "datahub"})
      plugs.emplace_back(id, *plgbase::FindPluginByID(p_ + id).ObjPtr());
    // The fixture's own strong reference must go, or "ax" could not be freed. The taps stay alive
    // through the check, so they must not own the hubs they listen to.
    ax_.reset();
    TearDown();
    // Release may finish on another thread, so the loop polls. The deadline is shared by the five
    // plug-ins and does not start again for each.
    const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
    for (const auto& [id, weak] : plugs) {
      while (!weak.expired() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(weak.expired()) << id << " is still held, " << weak.use_count() << " times";
    }
  }
}

TEST_F(AlgExchange, AFullQueueHoldsThePosterBack) {
  // The gate: open is guarded by gateMu, and gateCv wakes the worker that waits in the callback
  // below.
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  auto c = plgbase::FindPluginByID(p_ + "alghub").Probe<utils::ISubscribe>();
  ASSERT_TRUE(c);
  // the first request frame blocks the queue's worker until the gate opens
  c->SubscribeChannel("vrs/cmd", Any(std::string("gate")),
                      [&](const Any&, const std::string&, const Any&, const Any&, const Any&, bool&) {
                        std::unique_lock lk(gateMu);
                        // The predicate covers spurious wake-ups and the case where the gate was
                        // opened before the wait began.
                        gateCv.wait(lk, [&] { return open; });
                        return true;
                      });
  // Atomic because the poster thread writes it while this thread reads it. The opening request is
  // not counted.
  std::atomic<int> posted{0};
  std::thread poster([&] {
    (void)ax_->PostInReq("t", "u1;1;114.1,30.5,20;u1");
    // Closes for users without a record send nothing to the engine, so the final engine count
    // stays at the one opening request.
    for (int i = 0; i < int(qrvcomm::kAlgExQueueCap) + 5; ++i) {
      (void)ax_->PostInReq("t", "u" + std::to_string(i) + ";0");
      posted.fetch_add(1);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The upper bound also holds if the poster is slow to start, so a busy machine cannot make this
  // line fail.
  EXPECT_LE(posted.load(), int(qrvcomm::kAlgExQueueCap) + 1) << "the poster waits while 1024 texts wait";
  {
    std::lock_guard lk(gateMu);
    // Set under the lock, so the change cannot fall between the worker's test of the predicate and
    // its going to sleep.
    open = true;
  }
  gateCv.notify_all();
  // The join comes before the final count is read, as the poster is released only when the queue
  // has room again.
  poster.join();
  EXPECT_TRUE(ax_->WaitTasks(utils::kSecond * 10 * testsupport::kWaitCeilingScale));
  EXPECT_EQ(posted.load(), int(qrvcomm::kAlgExQueueCap) + 5);
  EXPECT_EQ(engine_.Count(), 1u);
  // The gate callback refers to local variables of this test and must be gone before they are
  // destroyed.
  plgbase::FindPluginByID(p_ + "alghub")
      .Probe<utils::IUnSubscribe>()
      ->UnsubscribeChannel("vrs/cmd", Any(std::string("gate")));
}

// What a page handler writes for the query.
TEST_F(AlgExchange, StatusPagesAndNotifications) {
  Req("u1;1;114.1,30.5,20;u1");
  // 61 s puts the request of u1 just outside the 60 s window, while that of u2 is made at the
  // current time.
  clock_.Advance(61);
  Req("u2;1;100.0,25.0,5;u2");
  EXPECT_NE(Page(*ax_, "/status?type=99").find("alg-cnt"), std::string::npos);
  const std::string all = Page(*ax_, "/status?type=3&delaysecs=0&online=0&searchval=");
  EXPECT_NE(all.find(kPosKey), std::string::npos);
  EXPECT_NE(all.find("25.000000000,100.000000000,5.000"), std::string::npos);
  // "online": only positions requested in the last 60 s
  const std::string recent = Page(*ax_, "/status?type=3&online=1");
  EXPECT_NE(recent.find("25.000000000,100.000000000,5.000"), std::string::npos);
  EXPECT_EQ(recent.find(kPosKey), std::string::npos);
  // "searchval": only positions whose last request text holds it
  EXPECT_EQ(Page(*ax_, "/status?type=3&searchval=100.000000000").find(kPosKey), std::string::npos);
  // The match is against the nine-decimal text sent to the engine: the user itself wrote "100.0",
  // which does not contain this search value.
  EXPECT_NE(Page(*ax_, "/status?type=3&searchval=100.000000000").find("25.000000000"), std::string::npos);
  EXPECT_EQ(Page(*ax_, "/status"),
            "<div><a href=\"status?type=99\">status</a></div>\n"
            "<div><a href=\"status?type=3&delaysecs=0&online=0&searchval=\">algsession-list</a></div>\n");
  // Two positions have been requested, but without a reply from the engine none counts as online.
  EXPECT_NE(ax_->StatusString().find("onlinesession:0"), std::string::npos);

  // The notification expects a configuration value; a plain string is answered with an error (the
  // text says "invalid JSON configuration").
  auto [v, err] = ax_->OnObjectNotify(Any(), 2, Any(std::string("not a value")));
  EXPECT_EQ(err.Msg(), "非法的JSON配置");
}

// ---- area selection ----

class AreaSelect : public AlgExchange {
 protected:
  void SetUp() override {
    AlgExchange::SetUp();
    // This exchange listens on a topic the tests do not use, so requests reach it through the area
    // selection.
    ASSERT_EQ(Apply(AlgExItem(p_ + "ax2", "unused/req")), "");
    ax2_ = Plug<PlgQrvVrsAlgEx>(p_ + "ax2");
    ASSERT_TRUE(ax2_);
    ax2_->SetClock([this] { return clock_.Now(); });
    // Each region is a list of "lng lat" points. East spans longitudes 114 to 115 and west 113.5
    // to 114.5, so they overlap from 114 to 114.5. The \n and \t are JSON escapes inside raw
    // strings and come out as real white space, which the region reader must cope with. "line" has
    // too few points for an area, and "ghost" names a plug-in that does not exist, yet the
    // configuration is accepted.
    ASSERT_EQ(Apply(SelItem(R"([{"id":"east","plugid":")" + p_ +
                            R"(ax","region":"114 30, 115 30,\n 115 31,114 31"},)"
                            R"({"id":"west","plugid":")" +
                            p_ +
                            R"(ax2","region":"113.5 30,\t114.5 30,114.5 31,113.5 31"},)"
                            R"({"id":"line","plugid":")" +
                            p_ +
                            R"(ax2","region":"120 20,121 21"},)"
                            R"({"id":"ghost","plugid":"no-such-plugin","region":"0 0,1 0,1 1,0 1"}])")),
              "");
    sel_ = Plug<qrvcomm::PlgQrvVrsAlgAreaSelect>(p_ + "sel");
    ASSERT_TRUE(sel_);
  }
  void TearDown() override {
    // The selection is removed before the exchanges it passes requests to, and the base class then
    // removes the rest.
    for (const char* id : {"sel", "ax2"}) (void)Apply(R"({"id":")" + p_ + id + R"(","type":"NONE"})");
    AlgExchange::TearDown();
  }
  std::string SelItem(const std::string& regions) {
    return R"({"id":")" + p_ + R"(sel","type":"qrv.vrs.alg.ex.area.select","conf":{"regionlist":)" + regions +
           R"(,"request":{"id":")" + p_ + R"(cmdhub","topic":"area/req"}}})";
  }
  void SelReq(const std::string& text) {
    Send(p_ + "cmdhub", "area/req", Any(text));
    // Either exchange may have received the text, so both queues are waited for.
    ASSERT_TRUE(ax_->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
    ASSERT_TRUE(ax2_->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  }
  bool HasMsg(const std::string& part) {
    bool found = false;
    sel_->Messages().Range([&](const std::vector<std::string>& m) {
      // The text is in the first column; the test for an empty row has to come before m[0].
      found = found || (!m.empty() && m[0].find(part) != std::string::npos);
      return true;
    });
    return found;
  }

  std::shared_ptr<PlgQrvVrsAlgEx> ax2_;
  std::shared_ptr<qrvcomm::PlgQrvVrsAlgAreaSelect> sel_;
};

TEST_F(AreaSelect, RoutesByPolygonInConfigurationOrderAndKeepsTheChoice) {
  // The ids are listed in the order of the configuration, and that order decides between
  // overlapping regions.
  EXPECT_EQ(sel_->RegionIds(), (std::vector<std::string>{"east", "west", "line", "ghost"}));
  SelReq("u1;1;114.2,30.5,20;u1");  // inside east and west
  EXPECT_EQ(sel_->SessionRegion("u1"), "east");
  EXPECT_NE(ax_->FindUserRequest("u1"), nullptr);
  // A request goes to one exchange only, even where the polygons overlap.
  EXPECT_EQ(ax2_->FindUserRequest("u1"), nullptr);
  EXPECT_EQ(engine_.Count(), 1u);

  SelReq("u2;1;113.7,30.5,20;u2");  // west only
  EXPECT_EQ(sel_->SessionRegion("u2"), "west");
  EXPECT_NE(ax2_->FindUserRequest("u2"), nullptr);

  // a user who moves out keeps its region; its close reaches the same exchange
  SelReq("u1;1;113.7,30.5,20;u1");
  EXPECT_EQ(sel_->SessionRegion("u1"), "east");
  SelReq("u1;0");
  EXPECT_EQ(ax_->FindUserRequest("u1")->algRequest, nullptr);
}

TEST_F(AreaSelect, UnmatchedInvalidAndOrphanRequests) {
  SelReq("u3;1;120.5,20.5,0;u3");  // only inside the two-point "line"
  EXPECT_EQ(sel_->SessionRegion("u3"), "");
  // The message says that no matching region was found, and it quotes the whole request text.
  EXPECT_TRUE(HasMsg("找不到对应的区域[u3;1;120.5,20.5,0;u3]"));

  SelReq("u4;-1;114.2,30.5,20");
  // The message says "invalid request"; -1 is the flag value that ParseAlgInReq refuses.
  EXPECT_TRUE(HasMsg("非法的请求[u4;-1;114.2,30.5,20]"));
  SelReq("u5;0");  // never seen
  SelReq("no separator");
  // None of these three leaves a session: a close for an unknown user, a text without separators,
  // and an opening without a position to choose by.
  SelReq("u6;1");  // opening without a position
  EXPECT_EQ(sel_->SessionRegion("u5"), "");
  EXPECT_EQ(sel_->SessionRegion("u6"), "");

  SelReq("u7;1;0.5,0.5,0;u7");
  // The region is chosen by its polygon alone, so the session is recorded even though its plug-in
  // cannot be found; the message on the next line reports that.
  EXPECT_EQ(sel_->SessionRegion("u7"), "ghost");
  EXPECT_TRUE(HasMsg("区域[ghost]对应的插件不存在"));
  EXPECT_EQ(engine_.Count(), 0u);
  EXPECT_EQ(ax_->UserRequestCount() + ax2_->UserRequestCount(), 0u);
}

TEST_F(AreaSelect, ARemovedRegionMakesItsUsersChooseAgain) {
  SelReq("u1;1;114.2,30.5,20;u1");
  ASSERT_EQ(sel_->SessionRegion("u1"), "east");
  // The new list has no "east", which removes that region, and the choice stored for u1 goes with
  // it.
  ASSERT_EQ(Apply(SelItem(R"([{"id":"west","plugid":")" + p_ + R"(ax2"}])")), "");
  EXPECT_EQ(sel_->RegionIds(), (std::vector<std::string>{"west"}));
  EXPECT_NE(sel_->FindRegion("west")->RegionText(), "") << "an absent region text keeps the polygon";
  SelReq("u1;1;114.2,30.5,20;u1");
  // 114.2 lies within the polygon that west kept from the earlier configuration, so the second
  // choice falls on it.
  EXPECT_EQ(sel_->SessionRegion("u1"), "west");
  EXPECT_NE(ax2_->FindUserRequest("u1"), nullptr);

  // a new polygon text replaces the old one
  ASSERT_EQ(Apply(SelItem(R"([{"id":"west","plugid":")" + p_ + R"(ax2","region":"0 0,1 0,1 1"}])")), "");
  EXPECT_FALSE(sel_->FindRegion("west")->CheckPosiIn(114.2, 30.5));
  // The three points form a triangle below the diagonal, closed without repeating the first point:
  // 0.2 is less than 0.7, so the point is inside.
  EXPECT_TRUE(sel_->FindRegion("west")->CheckPosiIn(0.7, 0.2));
}

}  // namespace
