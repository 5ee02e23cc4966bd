/*
 * Builds and reads the frames and texts exchanged between VRS users and the engine. Outgoing,
 * GridText shapes a request or close text and MakeAPack can wrap such a payload with sync byte,
 * length and CRC. Incoming, AlgPackJoiner::Take restores frame boundaries, UnPackAlgBuf turns a
 * frame into a VrsPack, and MakeUserReplyPacket packs that for one user. The unpackers test size
 * and type before reading fixed offsets; the checksum is tested in the joiner alone, which also
 * keeps unfinished bytes between calls.
 */
#include "ornis/qrv/vrs3/QrvVrsAlgPack.h"

#include <limits>

#include "gnss/GnssTypes.h"
#include "gnss/Rtcm3Bits.h"
#include "utils/DataPackage.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Sprintf;

namespace {

uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

// a fixed 4-byte station id; the engine pads short names with NUL. It ends at
// the first control byte too, so a damaged head cannot break the header
// lines of the user reply packet that carries it.
std::string SiteId(std::span<const uint8_t> b, size_t at) {
  std::string s;
  for (size_t i = at; i < at + 4 && b[i] >= 0x20 && b[i] != 0x7F; ++i) s.push_back(char(b[i]));
  return s;
}

// The last 4 bytes are the CRC field and are left off. b must hold at least from + 4 bytes, or the
// unsigned subtraction wraps; the minimum sizes tested by the two readers ensure that.
std::string RtcmPart(std::span<const uint8_t> b, size_t from) {
  return std::string(reinterpret_cast<const char*>(b.data() + from), b.size() - 4 - from);
}

// Empty parts are kept, so field positions stay fixed: "a;;b" gives three parts, and an empty text
// gives one empty part. The parts are views into s and must not outlive its text.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t p = 0;;) {
    size_t q = s.find(sep, p);
    out.push_back(s.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p));
    if (q == std::string_view::npos) return out;
    p = q + 1;
  }
}

double NumOrZero(std::string_view s) {
  double v = 0;
  return utils::ParseFloat64(utils::TrimSpaceCRLF(std::string(s)), v) ? v : 0.0;
}

std::string GridText(uint32_t id, const utils::Time& now, const std::string& posi, int flag) {
  auto [week, sow] = gnss::ToGPSTime(now.Add(utils::kSecond * gnss::GPS_UTC_SECS));
  return Sprintf("e%d,%d,%.0f,%s,%d,%d", int64_t(id), int64_t(week), sow, posi, int64_t(flag), int64_t(id));
}

}  // namespace

std::vector<uint8_t> MakeAPack(std::string_view payload) {
  if (payload.size() > kAlgPackMaxPayload) return {};
  std::vector<uint8_t> f;
  f.reserve(payload.size() + 7);
  f.push_back(kAlgPackSync);
  f.push_back(uint8_t(payload.size() >> 8));
  f.push_back(uint8_t(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  const uint32_t crc = gnss::Crc24q(utils::ByteSpan(f.data(), f.size()));
  for (int sh = 24; sh >= 0; sh -= 8) f.push_back(uint8_t(crc >> sh));
  return f;
}

namespace {

// the length of the whole frame at the start of b; 0 when b holds less
size_t FrameLen(std::span<const uint8_t> b) {
  if (b.size() < 3) return 0;
  // 7 stands for the sync byte, two length bytes and four CRC bytes: length bytes 01 2C mean a
  // payload of 300, hence a frame of 307 bytes.
  const size_t n = ((size_t(b[1]) << 8) | b[2]) + 7;
  return b.size() >= n ? n : 0;
}

bool CrcOk(std::span<const uint8_t> f) {
  const uint32_t crc = gnss::Crc24q(utils::ByteSpan(f.data(), f.size() - 4));
  return U32(f, f.size() - 4) == crc;
}

// a whole, checked frame at the start of b: its length, else 0
size_t CheckedFrame(std::span<const uint8_t> b) {
  if (b.empty() || b[0] != kAlgPackSync) return 0;
  const size_t n = FrameLen(b);
  return n && CrcOk(b.first(n)) ? n : 0;
}

}  // namespace

std::vector<std::vector<uint8_t>> AlgPackJoiner::Take(std::span<const uint8_t> b) {
  std::vector<std::vector<uint8_t>> out;
  // With a fragment pending, a buffer that is by itself one whole frame with a good CRC takes
  // precedence: the fragment is counted as dropped instead of being joined to it.
  if (pending_.empty() || CheckedFrame(b) == b.size()) {
    // the usual case: whole frames; what no frame begins stays as it came
    if (!pending_.empty()) {
      dropped_ += int64_t(pending_.size());  // a fragment that never completed
      pending_.clear();
    }
    if (b.empty() || b[0] != kAlgPackSync) {
      out.emplace_back(b.begin(), b.end());
      return out;
    }
    const size_t n = FrameLen(b);
    // A buffer of exactly the announced length passes without a CRC test, and one whose first
    // frame fails the CRC passes too. What goes on to the loop is a frame still incomplete, or a
    // good frame with more bytes behind it.
    if (n == b.size() || (n && !CrcOk(b.first(n)))) {
      out.emplace_back(b.begin(), b.end());
      return out;
    }
  }
  pending_.insert(pending_.end(), b.begin(), b.end());
  size_t at = 0;
  while (at < pending_.size()) {
    std::span<const uint8_t> rest(pending_.data() + at, pending_.size() - at);
    if (rest[0] != kAlgPackSync) {
      ++at, ++dropped_;
      continue;
    }
    const size_t n = FrameLen(rest);
    if (!n) break;  // the rest of this frame is still on its way
    // After a bad CRC just the sync byte is skipped, as its length bytes may be false and a real
    // frame may start inside the span they announce.
    if (!CrcOk(rest.first(n))) {
      ++at, ++dropped_;
      continue;
    }
    out.emplace_back(rest.begin(), rest.begin() + long(n));
    at += n;
  }
  // Cut and dropped bytes go; an unfinished frame stays at the front for the next call.
  pending_.erase(pending_.begin(), pending_.begin() + long(at));
  return out;
}

std::optional<VrsPack> UnPackAlgBufV0(std::span<const uint8_t> b) {
  if (b.size() < kAlgReplyV0Min || b[3] != kAlgPackReply) return std::nullopt;
  VrsPack p;
  p.RequestVrsID = U32(b, 4);
  p.RtcmBuf = RtcmPart(b, 10);
  return p;
}

std::optional<VrsPack> UnPackAlgBufV1(std::span<const uint8_t> b) {
  if (b.size() < kAlgReplyV1Min || b[0] != kAlgPackSync || b[3] != kAlgPackReply) return std::nullopt;
  VrsPack p;
  p.RequestVrsID = U32(b, 4);
  p.MainSiteDis = U32(b, 8);
  p.MainSiteID = SiteId(b, 12);
  p.SiteID_0 = SiteId(b, 16);
  p.SiteID_1 = SiteId(b, 20);
  uint8_t* bySys[7] = {&p.GpsN, &p.GloN, &p.GalN, &p.Bd2N, &p.Bd3N, &p.QzsN, &p.SbaN};
  for (int k = 0; k < 7; ++k) *bySys[k] = b[24 + k];
  p.SysN = b[32];
  p.RtcmBuf = RtcmPart(b, kAlgReplyV1Head);
  return p;
}

std::optional<VrsPack> UnPackAlgBuf(uint8_t ver, std::span<const uint8_t> b) {
  return ver == 1 ? UnPackAlgBufV1(b) : UnPackAlgBufV0(b);
}

// Longitude comes first in the text: "116.4,39.9,50" gives lng 116.4, lat 39.9 and h 50. Parts
// after the third are ignored.
Blh ExtractBLH(std::string_view text, char sep) {
  Blh r;
  auto parts = Split(text, sep);
  if (parts.size() < 3) return r;
  r.ok = true;
  r.lng = NumOrZero(parts[0]);
  r.lat = NumOrZero(parts[1]);
  r.h = NumOrZero(parts[2]);
  return r;
}

std::string InReqText(const utils::Any& data) {
  if (auto* s = data.Get<std::string>()) return *s;
  if (auto* b = data.Get<utils::Bytes>()) return std::string(b->begin(), b->end());
  return {};
}

InReqParse ParseAlgInReq(std::string_view text, AlgInReq& out) {
  auto f = Split(text, ';');
  if (f.size() < 2) return InReqParse::Malformed;
  int64_t flag = 0;
  // The range is tested on the 64-bit value, before the cast to int32_t could change it. -1 is
  // refused like an unreadable flag, and out is still untouched on both error returns.
  if (!utils::ParseInt64(f[1], flag) || flag < std::numeric_limits<int32_t>::min() ||
      flag > std::numeric_limits<int32_t>::max() || flag == -1)
    return InReqParse::InvalidFlag;
  out = AlgInReq();
  out.requestId = std::string(f[0]);
  out.flag = int32_t(flag);
  if (f.size() >= 3) {
    out.hasPosi = true;
    out.posi = ExtractBLH(f[2], ',');
  }
  if (f.size() >= 4) {
    out.hasSuffix = true;
    out.suffix = std::string(f[3]);
  }
  return InReqParse::Ok;
}

std::string AlgPositionKey(double lat, double lng, double h) { return Sprintf("%.9f,%.9f,%.3f", lat, lng, h); }

std::string MakeGridRequestText(uint32_t id, const utils::Time& now, double lng, double lat, double h) {
  return GridText(id, now, Sprintf("%.9f,%.9f,%.3f", lng, lat, h), 0);
}

std::string MakeGridCloseText(uint32_t id, const utils::Time& now) {
  return GridText(id, now, "0.000000000,0.000000000,0.000", 1);
}

std::vector<uint8_t> MakeUserReplyPacket(const std::string& requestId, const VrsPack& pack,
                                         const std::string& recvChannel) {
  return utils::DataPacakageDecodeEncode(std::string_view(pack.RtcmBuf), {},
                                         {"requestId", requestId, "alg", pack.String(), "recvchannel", recvChannel});
}

}  // namespace qrvcomm
