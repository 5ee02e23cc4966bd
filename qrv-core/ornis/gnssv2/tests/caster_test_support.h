#pragma once
// The caster tests' surroundings: one control API on 127.0.0.1 for the whole
// test program, casters made from configuration items, HTTP calls to their
// pages, socket peers and the project's own RTCM 3 sample bytes.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ornis/gnssv2/PlgGnssCaster.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"

namespace castertest {

using gnssplugs::testing::Peer;
using gnssplugs::testing::WaitFor;

struct Reply {
  int status = 0;
  std::string body, contentType;
};

// Whether an entry of a recent-message list holds part, and how many do.
bool Listed(const gnssv2::MsgList& l, const std::string& part);
int CountListed(const gnssv2::MsgList& l, const std::string& part);
// The reply body as JSON (none, with a failure, when it is not JSON).
wrapper::SuperValue JsonOf(const Reply& r);

// Starts the control API (once) with the control credential kToken.
void EnsureControlApi();
inline constexpr const char* kToken = "ctl-T0ken-9";
// GET on the control API, with the credential when asked.
Reply Get(const std::string& path, bool withToken = false);
// Any method on the control API, with a body and the credential when asked.
Reply Call(const std::string& method, const std::string& path, const std::string& body, bool withToken);

// A reply as a client that reads the head sees it: the head up to and with
// its empty line (headEnded false when the bytes end before one), the
// declared Content-Length (-1 without one) and the body after the head.
struct HeadReply {
  bool headEnded = false;
  std::string head, body;
  int64_t contentLength = -1;
};
HeadReply SplitReply(const std::string& got);

// Applies one plug-in item; empty on success, else the error text.
std::string Apply(const std::string& json);
// A caster "id" listening on a free loopback port with the given extra keys
// (a JSON object body without braces, may be empty).
std::shared_ptr<gnssv2::PlgGnssCaster> MakeCaster(const std::string& id, const std::string& extraConf);
void Release(const std::string& id);

// The bytes of samples/rtcm/sample.rtcm3 (RTCM 3 frames made by our encoders).
const std::string& SampleRtcm();

// A "SOURCE" upload on mount point mp (password may be empty) that waits for
// the reply; the reply bytes are what the peer got.
std::unique_ptr<Peer> Upload(const std::string& addr, const std::string& pass, const std::string& mp,
                             size_t replyLen = 14);
// A "GET" client, with basic authorisation when user is not empty.
std::unique_ptr<Peer> Client(const std::string& addr, const std::string& mp, const std::string& user = "",
                             const std::string& pass = "", size_t replyLen = 14);

}  // namespace castertest
