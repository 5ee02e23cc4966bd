#pragma once
// The texts and frames between the VRS users of the host and the engine:
// the users' in-request texts, the grid request of a position (payload of a
// type-101 AlgPack frame), the readers of the engine's type-104 replies and
// the reply packet each waiting user gets.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ornis/qrv/vrs3/QrvVrsSitePojo.h"
#include "utils/Any.h"
#include "utils/TimeUtils.h"

namespace qrvcomm {

inline constexpr uint8_t kAlgPackSync = 0xDA;
inline constexpr uint8_t kAlgPackRequest = 101;  // 'e'
inline constexpr uint8_t kAlgPackReply = 104;
inline constexpr size_t kAlgPackMaxPayload = 0xFFFF;
// shortest replies the two readers take (head and CRC field, no RTCM)
inline constexpr size_t kAlgReplyV0Min = 14;
inline constexpr size_t kAlgReplyV1Head = 33;
inline constexpr size_t kAlgReplyV1Min = kAlgReplyV1Head + 4;

// 0xDA, the payload length (16 bits, big-endian), the payload, then the
// CRC-24Q of everything before it in a 32-bit big-endian field. Empty when
// the payload does not fit the length field.
std::vector<uint8_t> MakeAPack(std::string_view payload);

// Reply readers: the whole frame in; no CRC or length check (the RTCM inside
// carries its own). Version 0: request id at 4-7, RTCM from byte 10.
// Version 1 is the engine's layout: request id 4-7, master distance in
// millimetres 8-11, three 4-character station ids 12-23, one flag byte per
// system 24-30 (G R E C B J S), the system count at 31-32, RTCM from 33.
std::optional<VrsPack> UnPackAlgBufV0(std::span<const uint8_t> buf);
std::optional<VrsPack> UnPackAlgBufV1(std::span<const uint8_t> buf);
// version 1 for ver == 1, else version 0
std::optional<VrsPack> UnPackAlgBuf(uint8_t ver, std::span<const uint8_t> buf);

// The reply buffers of one sender on one topic put back into frames. An
// exchange that carries each frame whole passes it unchanged; a byte stream
// (a TCP connection to an outside bridge) may split or join frames, and those
// are cut again by the frame's length and its CRC-24Q. A buffer that is not
// a frame by either reading passes unchanged, as the readers decide on it.
class AlgPackJoiner {
 public:
  std::vector<std::vector<uint8_t>> Take(std::span<const uint8_t> buf);
  bool Pending() const { return !pending_.empty(); }
  // bytes passed over that belonged to no frame
  int64_t Dropped() const { return dropped_; }

 private:
  std::vector<uint8_t> pending_;
  int64_t dropped_ = 0;
};

// (ok, latitude, longitude, height) of "lng<sep>lat<sep>h": fewer than three
// parts give zeros and false; a part that does not parse counts as 0.
struct Blh {
  bool ok = false;
  double lat = 0, lng = 0, h = 0;
};
Blh ExtractBLH(std::string_view text, char sep);

// One user's in-request: "id;flag;lng,lat,h[;suffix]".
struct AlgInReq {
  std::string requestId;
  int32_t flag = 0;  // 0 closes, anything else opens or refreshes
  bool hasPosi = false;
  Blh posi;
  bool hasSuffix = false;
  std::string suffix;
};
enum class InReqParse { Ok, Malformed, InvalidFlag };
// the text of a delivery: a text or a byte slice; empty for anything else
std::string InReqText(const utils::Any& data);
InReqParse ParseAlgInReq(std::string_view text, AlgInReq& out);

// The key of a position session: "%.9f,%.9f,%.3f" of latitude, longitude, height.
std::string AlgPositionKey(double lat, double lng, double h);

// Grid request text of a request id at UTC time now (sent as GPS week and
// seconds, now + 18 s); the close form carries zero position and flag 1.
std::string MakeGridRequestText(uint32_t id, const utils::Time& now, double lng, double lat, double h);
std::string MakeGridCloseText(uint32_t id, const utils::Time& now);

// The reply packet of one user: "requestId", "alg" (the pack's summary) and
// "recvchannel" header lines, then the RTCM bytes as the body.
std::vector<uint8_t> MakeUserReplyPacket(const std::string& requestId, const VrsPack& pack,
                                         const std::string& recvChannel);

}  // namespace qrvcomm
