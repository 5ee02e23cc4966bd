// Every RTCM 3 framer of the host against one table of small streams: a
// refused candidate (reserved bits set, a CRC that does not match, a length
// that runs past the frames, one still pending when the input ends) must not
// hide a whole frame that starts inside it, and a frame truly cut at the end
// is still said.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmFileScan.h"
#include "gnss/WObsRtcm.h"
#include "gnss_test_support.h"

using namespace gnss;
using gnsstest::Frame;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Body(int msg, size_t len, uint8_t fill) {
  Bytes b(len, fill);
  SetBitU64(b, 0, 12, uint64_t(msg));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// what one framer made of a stream: the frames handed over and the bytes of
// a frame it says the input ends inside
struct Seen {
  std::vector<Bytes> frames;
  size_t cut = 0;
};

// feeds the stream whole or byte by byte, then ends the input
using Run = std::function<Seen(const Bytes&, bool bytewise)>;

// the observation decoders frame alike: what each hands to OnRtcmBuf
template <class Decoder>
Seen DecoderSeen(const Bytes& in, bool bytewise) {
  Seen s;
  Decoder d;
  d.OnRtcmBuf = [&](uint16_t, ByteSpan f) {
    s.frames.emplace_back(f.begin(), f.end());
    return false;
  };
  if (bytewise)
    for (size_t i = 0; i < in.size(); ++i) d.InputBuf(ByteSpan(in).subspan(i, 1));
  else
    d.InputBuf(in);
  d.InputDone();
  return s;
}

struct Framer {
  const char* name;
  Run run;
};

const Framer kFramers[] = {
    {"Rtcm3RawBufDecoder",
     [](const Bytes& in, bool bytewise) {
       Seen s;
       Rtcm3RawBufDecoder d;
       d.OutputWarning = false;
       d.OnRtcmBuf = [&](ByteSpan f) { s.frames.emplace_back(f.begin(), f.end()); };
       if (bytewise)
         for (uint8_t b : in) d.InputByte(b);
       else
         d.InputBuf(in);
       s.cut = d.Finish();
       return s;
     }},
    {"Rtcm3RawBuf",
     [](const Bytes& in, bool bytewise) {
       Seen s;
       Rtcm3RawBuf d;
       d.OnRtcmBuf = [&](ByteSpan f) { s.frames.emplace_back(f.begin(), f.end()); };
       if (bytewise)
         for (uint8_t b : in) d.InputBuf(b);
       else
         d.InputBlockBuf(in);
       s.cut = d.Finish();
       return s;
     }},
    {"RtcmFileScanner",
     [](const Bytes& in, bool bytewise) {
       Seen s;
       RtcmFileScanner scan([] { return gnsstest::Utc(2024, 3, 13); });
       if (bytewise)
         for (size_t i = 0; i < in.size(); ++i) scan.Input(ByteSpan(in).subspan(i, 1));
       else
         scan.Input(in);
       const RtcmFileScan r = scan.Finish();
       // the scan counts frames; the table compares the count
       s.frames.resize(size_t(r.frames));
       s.cut = r.cutAt >= 0 ? r.cutHeld : 0;
       return s;
     }},
    {"GnssSVEpochRtcmDecoder", DecoderSeen<GnssSVEpochRtcmDecoder>},
    {"WObsEpochRtcmDecoder", DecoderSeen<WObsEpochRtcmDecoder>},
};

struct Case {
  const char* what;
  Bytes stream;
  std::vector<Bytes> frames;  // every whole frame the stream holds, in order
  size_t cut;                 // bytes of the frame it ends inside (0: none)
  bool saysCut;               // the framer can tell the cut (those with Finish's result)
};

std::vector<Case> Cases() {
  const Bytes st = Frame(Body(1006, 21, 0x11));
  const Bytes msm = Frame(Body(1074, 265, 0x5A));  // 271 bytes, as a real MSM4 of the issue
  const Bytes empty{0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B};
  const Bytes small = Frame(Body(1005, 19, 0x22));
  Bytes badCrc = Frame(Body(1077, 12, 0x33));
  badCrc.back() ^= 0x01;
  std::vector<Case> c;
  // the stream of the issue: 1006, a false candidate of 5 bytes whose CRC
  // fails, inside it a 0xD3 announcing 1023 bytes, then a whole MSM4
  c.push_back({"long-length candidate pending at the end hides a whole frame",
               Cat({st, {0xD3, 0x00, 0x05, 0xD3, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}, msm}),
               {st, msm},
               0,
               true});
  c.push_back({"reserved bits set: a second preamble starts the frame", Cat({{0xD3}, empty, small}), {empty, small}, 0,
               true});
  c.push_back({"reserved bits set, then a frame", Cat({{0xD3, 0xFC}, small}), {small}, 0, true});
  // a candidate of 5 bytes whose CRC fails; a whole empty frame lies inside it
  c.push_back({"bad CRC hiding a frame", Cat({{0xD3, 0x00, 0x05}, empty, {0x01, 0x02, 0x03}, small}), {empty, small},
               0, true});
  c.push_back({"a frame with a bad CRC between frames", Cat({small, badCrc, small}), {small, small}, 0, true});
  // a length that runs over the next frames: found when its CRC fails
  c.push_back({"bad length runs over two frames", Cat({{0xD3, 0x00, 0x40}, small, small, Bytes(40, 0x00)}),
               {small, small},
               0,
               true});
  // a truly cut last frame stays said, with the bytes it holds
  Bytes cutMsm(msm.begin(), msm.begin() + 100);
  c.push_back({"last frame cut short", Cat({st, cutMsm}), {st}, cutMsm.size(), true});
  // a cut frame whose bytes hold a 0xD3 that starts no whole frame: the
  // outer candidate is the cut one
  Bytes cutWithD3 = cutMsm;
  cutWithD3[40] = 0xD3;
  cutWithD3[41] = 0x00;
  cutWithD3[42] = 0x30;
  c.push_back({"cut frame with a false preamble inside", Cat({st, cutWithD3}), {st}, cutWithD3.size(), true});
  // a frame found inside a pending candidate, then a frame cut after it
  c.push_back({"pending candidate hides a frame, then a cut one",
               Cat({{0xD3, 0x03, 0xFF}, small, cutMsm}),
               {small},
               cutMsm.size(),
               true});
  return c;
}

TEST(Rtcm3Framers, EveryFramerFindsEveryFrameOfTheTable) {
  for (const Case& c : Cases()) {
    for (const Framer& f : kFramers) {
      for (bool bytewise : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + " / " + f.name + (bytewise ? " / byte by byte" : " / whole"));
        const Seen s = f.run(c.stream, bytewise);
        const bool counts = std::string(f.name) == "RtcmFileScanner";
        if (counts) {
          EXPECT_EQ(s.frames.size(), c.frames.size());
        } else {
          EXPECT_EQ(s.frames, c.frames);
        }
        const bool tells = std::string(f.name) == "Rtcm3RawBufDecoder" || std::string(f.name) == "Rtcm3RawBuf" || counts;
        if (tells && c.saysCut) {
          EXPECT_EQ(s.cut, c.cut);
        }
      }
    }
  }
}

// The scan names where the cut frame starts: byte 30 in the stream
// was a false candidate; with a whole MSM4 inside, nothing is cut.
TEST(Rtcm3Framers, ScanSaysTheCutOnlyWhenNoWholeFrameLiesInside) {
  const Bytes st = Frame(Body(1006, 21, 0x11));
  const Bytes msm = Frame(Body(1074, 265, 0x5A));
  const Bytes lead{0xD3, 0x00, 0x05, 0xD3, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
  {
    RtcmFileScanner scan([] { return gnsstest::Utc(2024, 3, 13); });
    scan.Input(Cat({st, lead, msm}));
    const RtcmFileScan r = scan.Finish();
    EXPECT_EQ(r.frames, 2);
    EXPECT_EQ(r.cutAt, -1);
    EXPECT_EQ(r.badCrc, 1);
    EXPECT_EQ(ScanWarnings(r, "t: ", "f").find("ends inside a frame"), std::string::npos) << ScanWarnings(r, "t: ", "f");
  }
  {
    // the MSM4 cut short: the false long candidate at byte 30 holds no whole frame
    RtcmFileScanner scan([] { return gnsstest::Utc(2024, 3, 13); });
    const Bytes in = Cat({st, lead, Bytes(msm.begin(), msm.end() - 1)});
    scan.Input(in);
    const RtcmFileScan r = scan.Finish();
    EXPECT_EQ(r.frames, 1);
    EXPECT_EQ(r.cutAt, 30);
    EXPECT_EQ(r.cutHeld, in.size() - 30);
  }
}

}  // namespace
