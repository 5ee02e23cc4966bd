// Lists the frames one of the host's byte framers hands over for each file:
//   host_framer_dump FRAMER FILE...
// prints "FILE OFFSET LENGTH" per frame and "FILE cut HELD" when the framer
// says the input ends inside a frame. The input is fed in blocks as the
// programs read it, then ended as they end it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/HemiBin.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmFileScan.h"
#include "gnss/WObsRtcm.h"
#include "gnss/novatel/NovAtelOem4.h"
#include "gnss/trimble/TrimbleRT27.h"

namespace {

using Bytes = std::vector<uint8_t>;
using gnss::ByteSpan;

// where each handed-over frame lies: frames come in the order of the
// input, each inside the bytes fed so far, after the one before it
struct Locator {
  explicit Locator(const Bytes& bytes) : in(bytes) {}
  const Bytes& in;
  size_t fed = 0, from = 0;
  std::vector<std::pair<size_t, size_t>> frames;
  bool lost = false;
  int64_t counted = -1;  // a framer that counts frames and hands none out
  void Frame(ByteSpan f) {
    if (f.empty()) return;
    const auto* hit = static_cast<const uint8_t*>(memmem(in.data() + from, fed - from, f.data(), f.size()));
    if (!hit) {
      lost = true;  // not bytes of the input: the tool says so
      return;
    }
    const size_t at = size_t(hit - in.data());
    frames.emplace_back(at, f.size());
    from = at + f.size();
  }
};

constexpr size_t kBlock = 4096;

// feeds in blocks; end() ends the input and gives the cut's bytes
void Feed(Locator& loc, const std::function<void(ByteSpan)>& in) {
  for (size_t i = 0; i < loc.in.size(); i += kBlock) {
    const size_t n = std::min(kBlock, loc.in.size() - i);
    loc.fed = i + n;
    in(ByteSpan(loc.in.data() + i, n));
  }
}

// the observation decoders frame alike: what each hands to OnRtcmBuf
template <class Decoder>
size_t DecoderFrames(Locator& loc) {
  Decoder d;
  d.OnRtcmBuf = [&](uint16_t, ByteSpan f) {
    loc.Frame(f);
    return false;
  };
  Feed(loc, [&](ByteSpan b) { d.InputBuf(b); });
  d.InputDone();
  return size_t(0);
}

using Dump = std::function<size_t(Locator&)>;

struct Named {
  const char* name;
  const char* roads;
  Dump dump;
};

const Named kFramers[] = {
    {"rtcm3-decoder", "gnsvert, qrv-2dir's scan and time order, the RINEX file plug-ins",
     [](Locator& loc) {
       gnss::Rtcm3RawBufDecoder d;
       d.OutputWarning = false;
       d.OnRtcmBuf = [&](ByteSpan f) { loc.Frame(f); };
       Feed(loc, [&](ByteSpan b) { d.InputBuf(b); });
       return d.Finish();
     }},
    {"rtcm3-rawbuf", "the stream analysers",
     [](Locator& loc) {
       gnss::Rtcm3RawBuf d(false, true);
       d.OnRtcmBuf = [&](ByteSpan f) { loc.Frame(f); };
       Feed(loc, [&](ByteSpan b) { d.InputBlockBuf(b); });
       return d.Finish();
     }},
    {"rtcm3-rawbuf-shared", "the analysers' frame buffer without a buffer per frame",
     [](Locator& loc) {
       gnss::Rtcm3RawBuf d(false, false);
       d.OnRtcmBuf = [&](ByteSpan f) { loc.Frame(f); };
       Feed(loc, [&](ByteSpan b) { d.InputBlockBuf(b); });
       return d.Finish();
     }},
    {"rtcm3-file-scan", "the conversions' scan (frames counted, cut said)",
     [](Locator& loc) {
       // the scan hands no frame out: its framer's frames are listed beside its count
       gnss::RtcmFileScanner scan;
       Feed(loc, [&](ByteSpan b) { scan.Input(b); });
       const gnss::RtcmFileScan r = scan.Finish();
       loc.counted = r.frames;
       return r.cutAt >= 0 ? r.cutHeld : size_t(0);
     }},
    {"rtcm3-sv-decoder", "qrv-2dir's conversion, the SV route",
     DecoderFrames<gnss::GnssSVEpochRtcmDecoder>},
    {"rtcm3-wobs-decoder", "the WObs observation route",
     DecoderFrames<gnss::WObsEpochRtcmDecoder>},
    {"hemi", "qrv-2dir -srctype=hemi, the Hemisphere plug-ins",
     [](Locator& loc) {
       gnss::HemiBinDecoder d;
       d.OnBinPack = [&](uint16_t, ByteSpan f) { loc.Frame(f); };
       Feed(loc, [&](ByteSpan b) { d.InputBuf(b); });
       d.InputDone();
       return size_t(0);
     }},
    {"novatel", "the NovAtel OEM4 converters (frames whose CRC matches)",
     [](Locator& loc) {
       novatel::NovAtelOem4Decoder d;
       d.OnPackage = [&](uint16_t, ByteSpan f) {
         if (d.CheckCrc()) loc.Frame(f);
       };
       Feed(loc, [&](ByteSpan b) { d.InputBuf(b); });
       d.InputDone();
       return size_t(0);
     }},
    {"trimble", "the Trimble RT27 converters",
     [](Locator& loc) {
       trimble::TrimbleDecoder d;
       d.OnPackage = [&](uint8_t, ByteSpan f) { loc.Frame(f); };
       Feed(loc, [&](ByteSpan b) { d.InputBuf(b); });
       d.InputDone();
       return size_t(0);
     }},
};

}  // namespace

int main(int argc, char** argv) {
  const Named* f = nullptr;
  if (argc >= 2)
    for (const Named& n : kFramers)
      if (std::strcmp(argv[1], n.name) == 0) f = &n;
  if (!f || argc < 3) {
    std::fprintf(stderr, "usage: host_framer_dump FRAMER FILE...\nframers:\n");
    for (const Named& n : kFramers) std::fprintf(stderr, "  %-20s %s\n", n.name, n.roads);
    return 2;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "host_framer_dump: cannot read \"%s\"\n", argv[i]);
      status = 1;
      continue;
    }
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Locator loc(bytes);
    const size_t cut = f->dump(loc);
    for (const auto& [at, len] : loc.frames) std::printf("%s %zu %zu\n", argv[i], at, len);
    if (loc.counted >= 0) std::printf("%s frames %lld\n", argv[i], static_cast<long long>(loc.counted));
    if (cut > 0) std::printf("%s cut %zu\n", argv[i], cut);
    if (loc.lost) {
      std::fprintf(stderr, "host_framer_dump: %s handed over bytes that are not a frame of \"%s\" after the one before\n",
                   f->name, argv[i]);
      status = 1;
    }
  }
  return status;
}
