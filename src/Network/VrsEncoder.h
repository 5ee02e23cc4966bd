// The engine's side of the AlgPack frames exchanged with the VRS service host
// (requests in, type-104 replies out) and the virtual station's RTCM 3 output
// that a reply carries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct rtcm_t;

namespace felmar {

struct VrsObsPack;

constexpr uint8_t kAlgPackSync = 0xDA;
constexpr uint8_t kRtcmExSync = 0xEA;
constexpr int kAlgPackMaxFrame = 2047;  // longest frame the decoder accepts
constexpr int kVrsReplyBuffer = 4096;

// One request channel: the frame under way and the last decoded request.
struct VrsMsgConnector {
    double lat = 0.0, lon = 0.0, hgt = 0.0;  // radians, radians in [0, 2 pi], metres
    double xyz[3] = {0.0, 0.0, 0.0};
    double sod = 0.0;
    int frame_len = 0;  // bytes before the CRC field (L + 3)
    int nbyte = 0;      // bytes received so far, or the length of the frame just encoded
    int id = 0;
    int close = 0;
    unsigned reply_field = 0;  // format word (bytes 31-32) of a decoded type 104
    int nbit = 0;
    int mjd = 0;
    int id_repeat = 0;
    uint8_t buff[2048] = {};
    char access_in[2048] = {};
    std::string access_out;  // what type 100 sends, at most 765 bytes
    int parity_errors = 0;   // frames dropped for a wrong CRC
    int dropped = 0;         // frames dropped as longer than the decoder accepts
};

// One encoded reply frame waiting for the publishing thread.
struct VrsReplyPack {
    int id = 0;
    long long stamp = 0;  // creation, seconds since the epoch
    std::string bytes;    // the whole frame
};

class VrsEncoder {
public:
    VrsEncoder();
    ~VrsEncoder();
    VrsEncoder(const VrsEncoder&) = delete;
    VrsEncoder& operator=(const VrsEncoder&) = delete;

    // Frames of the request channel.
    int IODecode(VrsMsgConnector* c, uint8_t byte);
    int IODecodeMsg(VrsMsgConnector* c);
    int IOEncode(VrsMsgConnector* c, int type);
    int IOEncodeMsg(VrsMsgConnector* c, int type);
    int IOEncode100(VrsMsgConnector* c);
    int IOEncode101(VrsMsgConnector* c);
    int IOEncode102(VrsMsgConnector* c);
    int IOEncode103(VrsMsgConnector* c);

    // The type-104 reply of one virtual epoch; null when it cannot be built.
    VrsReplyPack* m_encodeReply(VrsObsPack* pack, const std::string& name, int id);
    // A copy of a reply addressed to another request; null for a frame too
    // short to hold a reply head.
    static VrsReplyPack* m_adaptMsgid(const VrsReplyPack* reply, int id);

    // RTCM 3 output appended to the pack's reply buffer at *pos (bits, on a
    // byte boundary); 1 on success, 0 when it does not fit.
    int m_encodeRtcm_ex(VrsObsPack* pack, int* pos);
    int m_encodeRtcm(VrsObsPack* pack, int* pos);
    int m_encodeBncFormat(VrsObsPack* pack, int* pos);

    // Wraps *len RTCM 3 bytes into the 0xEA envelope in place (the buffer
    // holds *len + 13 bytes); *len becomes 0 when the envelope is too long.
    static void packRtcmExPackage(uint8_t* bytes, int* len, uint16_t word);

    // Observed satellites left out because a codec state was full, last call.
    int capped() const { return capped_; }
    // Satellites per system ("GRECBJS", BeiDou-3 under B) carried by the MSMs
    // of the last call.
    const int* sat_counts() const { return counts_; }
    const rtcm_t& main_state() const { return *main_; }
    const rtcm_t& bds3_state() const { return *bds3_; }

private:
    int encode_rtcm(VrsObsPack* pack, int* pos, bool split_bds3, const char* func, int line);

    std::unique_ptr<rtcm_t> main_, bds3_;
    int capped_ = 0;
    int counts_[7] = {};
};

// Standard Base64 with '=' padding and a terminating NUL; the character count.
int enbase64(char* out, const uint8_t* bytes, int n);
// Standard Base64 back into bytes: the RFC 4648 alphabet, '=' padding, a
// multiple of four characters, zero pad bits. False (out empty) for any other
// text or more than max bytes.
bool debase64(const char* text, std::string& out, size_t max);
// Whether the access text of a type-100 frame (Base64) decodes to exactly the
// expected login; compared in constant time. Never true for an empty login.
bool vrs_login_matches(const char* access, const std::string& expected);

}  // namespace felmar
