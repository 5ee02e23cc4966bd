/*
 * Decodes request frames byte by byte and builds the frames that go back. IODecode collects a
 * frame and checks its CRC, then IODecodeMsg reads the fields into the connector; IOEncode works
 * the other way, letting a per-type helper write the body before it adds length and CRC. A
 * type-104 reply is assembled in the pack's own buffer: the head, the RTCM 3 messages from
 * encode_rtcm, the satellite counts, and the CRC last. The codec states and counts_ are members
 * rewritten by each RTCM run, so two threads must not encode with the same object.
 */
#include "Network/VrsEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Codecs/Stream.h"
#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/SatCodes.h"
#include "Network/VrsObsPack.h"

namespace felmar {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxFields = 10;
constexpr int kMaxFieldLen = 127;
constexpr size_t kMaxAccessText = kVrsAccessMax;  // Base64 of it fills 1020 of the 1024-byte area

// True for an empty string as well. IODecodeMsg uses it because a field of spaces would otherwise
// be read as the number 0.
bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Leading integer of a field, 0 when there is none; clamped to int.
int lead_int(const std::string& s) {
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    // The value is limited before the cast, so "5000000000" gives 2147483647 and does not wrap to
    // an unrelated number.
    return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

double lead_real(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// The comma fields of a request text, empty ones skipped; false when there are
// more or longer fields than any valid request has.
bool split_fields(std::string text, std::vector<std::string>& fields) {
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
    size_t at = 0;
    // When the last field ends at text.size(), at becomes one more than that and the loop stops.
    // "1,,2" yields the two fields "1" and "2", so a skipped field shows up only as a lower count,
    // which the caller has to test.
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) {
            if (end - at > kMaxFieldLen || static_cast<int>(fields.size()) == kMaxFields) return false;
            fields.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return true;
}

// Takes a byte offset, whereas setbitu counts in bits; the value is stored most significant byte
// first.
void put_u32(uint8_t* b, int byte, uint32_t v) { setbitu(b, byte * 8, 32, v); }

// CRC-24Q of the first n bytes into the 32-bit field that follows them.
void close_frame(uint8_t* b, int n) { setbitu(b, n * 8, 32, rtk_crc24q(b, n)); }

void set_text(char* dst, size_t size, const char* text) { std::snprintf(dst, size, "%s", text); }

// Appends whole frames to a bounded work area; remembers an overflow so the
// caller's size test sees the full length without writing past the area.
struct WorkArea {
    uint8_t data[kVrsReplyBuffer];
    int len = 0;
    void append(const uint8_t* p, int n) {
        if (n <= 0) return;
        // A frame that does not fit is counted but not copied. From then on len stays above the
        // limit, so no later frame is copied behind the gap either.
        if (len + n <= kVrsReplyBuffer) std::memcpy(data + len, p, static_cast<size_t>(n));
        len += n;
    }
};

// The position in this string is the system's index in flag and counts_: G 0, R 1, E 2, C 3, B 4,
// J 5, S 6.
const char* const kSysLetters = "GRECBJS";
// One past the regular indices, which is why the flag array in encode_rtcm has MAXSYS + 1 entries.
constexpr int kBds3Flag = MAXSYS;

int flag_index(char letter) {
    const char* p = std::strchr(kSysLetters, letter);
    // strchr also finds the terminating NUL, so without the test on letter a zero character would
    // give index 7.
    return (p && letter) ? static_cast<int>(p - kSysLetters) : -1;
}

// Skips the system letter: "C19" gives 19. An id of fewer than two characters gives 0.
int sat_number(const std::string& id) { return id.size() >= 2 ? std::atoi(id.c_str() + 1) : 0; }

}  // namespace

// Two codec states are kept so that C satellites numbered above 16 can go out in a 1124 message of
// their own, apart from the other C satellites.
VrsEncoder::VrsEncoder() : main_(std::make_unique<rtcm_t>()), bds3_(std::make_unique<rtcm_t>()) {
    init_rtcm(main_.get());
    init_rtcm(bds3_.get());
}

// free_rtcm has to run while the structures still exist; the unique_ptr members delete them after
// this body.
VrsEncoder::~VrsEncoder() {
    free_rtcm(main_.get());
    free_rtcm(bds3_.get());
}

int enbase64(char* out, const uint8_t* bytes, int n) { return encbase64(out, bytes, n); }

bool debase64(const char* text, std::string& out, size_t max) {
    out.clear();
    const size_t n = std::strlen(text);
    // The early length test allows two bytes too many, because padding can take up to two off the
    // last group. The exact limit is tested once the bytes are decoded.
    if (n % 4 != 0 || n / 4 * 3 > max + 2) return false;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string bytes;
    for (size_t at = 0; at < n; at += 4) {
        const bool last = at + 4 == n;
        // Padding is looked for in the last group only: "TQ==" has pad 2 and "TWE=" has pad 1.
        const int pad = !last || text[n - 1] != '=' ? 0 : text[n - 2] == '=' ? 2 : 1;
        uint32_t word = 0;
        for (int k = 0; k < 4; k++) {
            const int v = k >= 4 - pad ? 0 : value(text[at + k]);
            if (v < 0) return false;  // also a '=' before the end
            // Four 6-bit values make one 24-bit word. For "TQ==" these are 19, 16, 0, 0, giving
            // 0x4D0000 and the single byte 0x4D. "TR==" gives 0x4D1000, whose leftover bits are
            // not zero, so it is refused.
            word = word << 6 | static_cast<uint32_t>(v);
        }
        // the bits the padding leaves over are zero in the one right form
        if ((pad == 1 && (word & 0xFF)) || (pad == 2 && (word & 0xFFFF))) return false;
        bytes += static_cast<char>(word >> 16);
        if (pad < 2) bytes += static_cast<char>(word >> 8 & 0xFF);
        if (pad < 1) bytes += static_cast<char>(word & 0xFF);
    }
    if (bytes.size() > max) return false;
    // out is filled only here, after the last test, so each failing return leaves it empty.
    out = std::move(bytes);
    return true;
}

bool vrs_login_matches(const char* access, const std::string& expected) {
    std::string got;
    const bool read = debase64(access, got, kMaxAccessText);
    // the time taken depends on the expected length only
    unsigned diff = got.size() == expected.size() ? 0u : 1u;
    // Runs over the whole expected login without stopping at the first difference. Positions
    // beyond the decoded text are compared as zero; the length test above has already marked such
    // a case as different.
    for (size_t k = 0; k < expected.size(); k++) {
        const unsigned char g = k < got.size() ? static_cast<unsigned char>(got[k]) : 0;
        diff |= g ^ static_cast<unsigned char>(expected[k]);
    }
    std::fill(got.begin(), got.end(), '\0');
    // The last condition is needed because an empty access text decodes to an empty string, which
    // would equal an empty expected login.
    return read && diff == 0 && !expected.empty();
}

// --- request channel frames ------------------------------------------------

int VrsEncoder::IODecode(VrsMsgConnector* c, uint8_t byte) {
    // Between frames, bytes are skipped until the sync byte arrives. The caller feeds one byte per
    // call and gets 0 until a frame is complete, correct and understood; then it gets the message
    // type.
    if (c->nbyte <= 0) {
        c->nbyte = 0;
        if (byte != kAlgPackSync) return 0;
        c->buff[0] = byte;
        c->nbyte = 1;
        return 0;
    }
    // nbyte is at most 2047 before this store, so the last index written is the last of the
    // 2048-byte buffer. The length test below resets the count as soon as it exceeds 2047.
    c->buff[c->nbyte++] = byte;
    // The 16-bit length counts the type byte and the body; the 3 bytes before them are added. A
    // length of 10 gives frame_len 13, and the frame is complete at 17 bytes with its 4-byte CRC
    // field.
    if (c->nbyte == 3) c->frame_len = static_cast<int>(getbitu(c->buff, 8, 16)) + 3;
    if (c->nbyte > kAlgPackMaxFrame) {
        c->nbyte = 0;
        c->dropped++;
        return 0;
    }
    // Until three bytes are in, frame_len may still be that of the preceding frame, so it must not
    // be used yet.
    if (c->nbyte < 3 || c->nbyte <= c->frame_len + 3) return 0;
    // Cleared before the CRC test, so a good and a bad frame both leave the decoder looking for
    // the next sync byte. The bytes stay in buff for IODecodeMsg.
    c->nbyte = 0;
    // The 24-bit CRC is compared with a 32-bit field, so the field's top byte has to be zero.
    if (rtk_crc24q(c->buff, c->frame_len) != getbitu(c->buff, c->frame_len * 8, 32)) {
        Logtrace::m_logPrint("IODecode parity error:len = %d\n", c->frame_len);
        c->parity_errors++;
        return 0;
    }
    return IODecodeMsg(c);
}

// Reads the frame in buff and returns its type, or 0 when the body is refused. The frame bounds
// and CRC must have been checked before, as IODecode does.
int VrsEncoder::IODecodeMsg(VrsMsgConnector* c) {
    const int L = c->frame_len - 3;
    if (L < 1 || c->frame_len > kAlgPackMaxFrame - 4) return 0;  // no type byte, or not a frame of ours
    // With frame_len limited to 2043, the body is at most 2039 bytes, so it fits access_in
    // together with its terminating NUL.
    const int body = L - 1;
    const char* text = reinterpret_cast<const char*>(c->buff + 4);
    switch (c->buff[3]) {
        case 100:
            std::memcpy(c->access_in, text, static_cast<size_t>(body));
            c->access_in[body] = '\0';
            return 100;
        case 101: {
            // The body carries no terminating NUL, so the string is built from its length.
            const std::string req(text, static_cast<size_t>(body));
            Logtrace::m_logPrint("%s\n", req.c_str());
            std::vector<std::string> f;
            // The order is id, week, seconds of week, longitude, latitude, height, close and
            // repeat. split_fields drops empty fields, so demanding exactly eight keeps a gap from
            // shifting later values into the wrong place.
            if (!split_fields(req, f) || f.size() != 8) return 0;
            if (blank(f[0]) || blank(f[3]) || blank(f[4]) || blank(f[5])) return 0;
            const double lon_deg = lead_real(f[3]), lat_deg = lead_real(f[4]), hgt = lead_real(f[5]);
            const double sow = lead_real(f[2]);
            if (!std::isfinite(lon_deg) || !std::isfinite(lat_deg) || !std::isfinite(hgt)) return 0;
            // a time no receiver sends would overflow the day number
            const int week = lead_int(f[1]);
            // The seconds test is written as a negated range so that a NaN is refused too.
            if (week < 0 || week > 65535 || !(sow >= 0.0 && sow <= 604800.0)) return 0;
            // The connector is changed from here on, although the coordinate test below can still
            // refuse the request. Its fields count as a request only after a return of 101.
            c->id = lead_int(f[0]);
            wksow2mjd(week, sow, &c->mjd, &c->sod);
            c->lon = lon_deg * kPi / 180.0;
            c->lat = lat_deg * kPi / 180.0;
            c->hgt = hgt;
            // Western longitudes are moved into the range from 0 to 2 pi: -10 degrees becomes 350.
            // An input of -370 is still negative after one turn and is refused below.
            if (c->lon < 0.0) c->lon += 2.0 * kPi;
            if (c->lat < -kPi / 2.0 || c->lat > kPi / 2.0 || c->lon < 0.0 || c->lon > 2.0 * kPi) return 0;
            const double blh[3] = {c->lat, c->lon, c->hgt};
            blhxyz(blh, 0.0, 0.0, c->xyz);
            c->close = lead_int(f[6]);
            c->id_repeat = lead_int(f[7]);
            return 101;
        }
        case 102:
        case 103:
            return c->buff[3];
        case 104:
            // A length of 30 means 33 bytes before the CRC, just enough to contain the format word
            // in bytes 31 and 32.
            if (L < 30) return 0;  // shorter than a reply head
            c->id = static_cast<int>(getbitu(c->buff, 32, 32));
            c->reply_field = getbitu(c->buff, 31 * 8, 16);
            return 104;
        default:
            return 0;
    }
}

// Each helper writes its body from buff[4] on and sets nbit to the 32 bits before it plus the
// body. Type 104 has no helper here, since m_encodeReply builds replies in the pack.
int VrsEncoder::IOEncodeMsg(VrsMsgConnector* c, int type) {
    c->buff[3] = static_cast<uint8_t>(type);
    switch (type) {
        case 100: return IOEncode100(c);
        case 101: return IOEncode101(c);
        case 102: return IOEncode102(c);
        case 103: return IOEncode103(c);
        default: return 0;
    }
}

int VrsEncoder::IOEncode100(VrsMsgConnector* c) {
    if (c->access_out.size() > kMaxAccessText) {
        c->nbit = 0;
        return 0;
    }
    char b64[1024];
    const int n = enbase64(b64, reinterpret_cast<const uint8_t*>(c->access_out.data()),
                           static_cast<int>(c->access_out.size()));
    // The NUL that enbase64 adds is neither copied nor counted in nbit.
    std::memcpy(c->buff + 4, b64, static_cast<size_t>(n));
    c->nbit = 32 + 8 * n;
    return 1;
}

// Writes the eight comma fields in the order IODecodeMsg expects, longitude before latitude and in
// degrees. The closing "0,1" becomes close and id_repeat on the reading side.
int VrsEncoder::IOEncode101(VrsMsgConnector* c) {
    int week = 0;
    double sow = 0.0;
    mjd2wksow(c->mjd, c->sod, &week, &sow);
    char text[512];
    int n = std::snprintf(text, sizeof(text), "%d,%d,%lf,%12.8lf,%12.8lf,%7.2lf,0,1", c->id, week, sow,
                          c->lon * 180.0 / kPi, c->lat * 180.0 / kPi, c->hgt);
    // snprintf returns the length it would have needed, or a negative value on failure; the clamp
    // keeps the copy within text.
    n = std::clamp(n, 0, static_cast<int>(sizeof(text)) - 1);
    std::memcpy(c->buff + 4, text, static_cast<size_t>(n));
    c->nbit = 32 + 8 * n;
    return 1;
}

int VrsEncoder::IOEncode102(VrsMsgConnector* c) {
    static const char text[] = "Unauthorized client\r\n";
    // sizeof counts the terminating NUL, which is not sent.
    std::memcpy(c->buff + 4, text, sizeof(text) - 1);
    c->nbit = 32 + 8 * static_cast<int>(sizeof(text) - 1);
    return 1;
}

int VrsEncoder::IOEncode103(VrsMsgConnector* c) {
    static const char text[] = "ICY OK\r\n";
    std::memcpy(c->buff + 4, text, sizeof(text) - 1);
    c->nbit = 32 + 8 * static_cast<int>(sizeof(text) - 1);
    return 1;
}

// Builds the complete frame in buff, the same buffer IODecode fills, so encoding on a connector
// discards a frame it was still receiving. On failure all three lengths are 0, so nothing is left
// to send.
int VrsEncoder::IOEncode(VrsMsgConnector* c, int type) {
    c->frame_len = c->nbyte = c->nbit = 0;
    c->buff[0] = kAlgPackSync;
    c->buff[1] = c->buff[2] = 0;
    c->buff[3] = static_cast<uint8_t>(type);
    if (!IOEncodeMsg(c, type)) {
        c->frame_len = c->nbyte = c->nbit = 0;
        return 0;
    }
    while (c->nbit % 8) setbitu(c->buff, c->nbit++, 1, 0);
    c->frame_len = c->nbit / 8;
    // 2044 bytes plus the 4-byte CRC field are exactly the 2048 bytes of buff.
    if (c->frame_len > 2044) {
        c->frame_len = c->nbyte = c->nbit = 0;
        return 0;
    }
    // The length is known only now and must be in place before the CRC is taken. For type 103 the
    // 8 text bytes give nbit 96, frame_len 12, a length field of 9 and 16 bytes to send.
    setbitu(c->buff, 8, 16, static_cast<uint32_t>(c->frame_len - 3));
    close_frame(c->buff, c->frame_len);
    c->nbyte = c->frame_len + 4;
    return 1;
}

// --- reply frame -------------------------------------------------------------

VrsReplyPack* VrsEncoder::m_encodeReply(VrsObsPack* pack, const std::string&, int id) {
    pack->frame_size = pack->frame_bytes = pack->frame_bits = 0;
    uint8_t* b = pack->frame;
    // Clears the 33-byte head, so station names shorter than four characters end in zero bytes.
    // The head holds the id at byte 4, the distance at 8, three names from 12, seven counts from
    // 24 and the format word at 31.
    std::memset(b, 0, 33);
    b[0] = kAlgPackSync;
    b[3] = 104;
    put_u32(b, 4, static_cast<uint32_t>(id));
    // millimetres, held in the unsigned field (the unset distance is 1e7 m)
    const double mm = 1000.0 * pack->distance;
    // The largest value stands for a distance that is not finite or does not fit, because
    // converting such a double to an unsigned integer is undefined. 12.3456 m is stored as 12345,
    // a negative distance as 0, and the unset 1e7 m as the largest value.
    uint32_t dist = std::numeric_limits<uint32_t>::max();
    if (std::isfinite(mm) && mm < 4294967295.0) dist = mm > 0.0 ? static_cast<uint32_t>(mm) : 0;
    put_u32(b, 8, dist);
    const std::string* names[3] = {&pack->master, &pack->aux1, &pack->aux2};
    for (int k = 0; k < 3; k++)
        std::memcpy(b + 12 + 4 * k, names[k]->c_str(), std::min<size_t>(4, names[k]->size()));
    setbitu(b, 31 * 8, 16, 6);
    int pos = 33 * 8;
    // On failure the frame sizes keep the zeros set at the start, so the pack does not announce a
    // half-built frame.
    if (!m_encodeRtcm_ex(pack, &pos)) return nullptr;
    // per system (G R E C B J S) the satellites its MSM carries, as the
    // service host reads them
    for (int k = 0; k < 7; k++) b[24 + k] = static_cast<uint8_t>(std::min(counts_[k], 255));
    int bits = pos;
    while (pos % 8) setbitu(b, pos++, 1, 0);
    const int bytes = pos / 8;
    // encode_rtcm may fill the buffer to its end, but the CRC field needs four more bytes.
    if (bytes > kVrsReplyBuffer - 4) return nullptr;
    setbitu(b, 8, 16, static_cast<uint32_t>(bytes - 3));
    // Must follow the counts and the length, since the CRC covers both.
    close_frame(b, bytes);
    pack->frame_bits = bits;
    pack->frame_bytes = bytes;
    pack->frame_size = bytes + 4;
    // Allocated with new and handed over; the caller has to delete it.
    auto* r = new VrsReplyPack;
    r->id = id;
    r->stamp = static_cast<long long>(std::time(nullptr));
    r->bytes.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(pack->frame_size));
    return r;
}

VrsReplyPack* VrsEncoder::m_adaptMsgid(const VrsReplyPack* reply, int id) {
    // Twelve bytes are the least that hold the head up to the end of the id and the CRC field.
    if (!reply || reply->bytes.size() < 12) return nullptr;
    auto* r = new VrsReplyPack;
    r->id = id;
    r->stamp = static_cast<long long>(std::time(nullptr));
    r->bytes = reply->bytes;
    auto* b = reinterpret_cast<uint8_t*>(r->bytes.data());
    put_u32(b, 4, static_cast<uint32_t>(id));
    // The id lies within the bytes the CRC covers, so the copy needs a new one over everything but
    // its last four bytes. The reply passed in stays unchanged.
    close_frame(b, static_cast<int>(r->bytes.size()) - 4);
    return r;
}

// --- RTCM 3 output -----------------------------------------------------------

int VrsEncoder::m_encodeRtcm_ex(VrsObsPack* pack, int* pos) { return encode_rtcm(pack, pos, true, "m_encodeRtcm_ex", 241); }

// Puts all C satellites into a single 1124 message and leaves out the 1114 message that
// m_encodeRtcm_ex can send.
int VrsEncoder::m_encodeRtcm(VrsObsPack* pack, int* pos) { return encode_rtcm(pack, pos, false, "m_encodeRtcm", 382); }

// Loads the pack's observations into the codec states, generates 1005, 1033 and the MSMs into a
// work area, and copies them to the frame only if all of them fit. func and line serve the log
// messages alone.
int VrsEncoder::encode_rtcm(VrsObsPack* pack, int* pos, bool split_bds3, const char* func, int line) {
    const Deploy& d = settings();
    int week = 0;
    double sow = 0.0;
    mjd2wksow(pack->mjd, pack->sod, &week, &sow);
    const gtime_t t = gpst2time(week, sow);
    rtcm_t* states[2] = {main_.get(), bds3_.get()};
    for (rtcm_t* s : states) {
        s->time = t;
        s->obs.n = 0;
    }
    bool flag[MAXSYS + 1] = {};
    capped_ = 0;
    for (int& c : counts_) c = 0;

    const int nsat = std::min(d.nprn, MAXSAT);
    // With the split, the first pass takes every satellite except C numbers above 16 and the
    // second takes just those: C16 goes to main_, C19 to bds3_. Without it, one pass puts them all
    // into main_.
    for (int pass = 0; pass < (split_bds3 ? 2 : 1); pass++) {
        rtcm_t* st = states[pass];
        for (int i = 0; i < nsat; i++) {
            const std::string& id = d.cprn[i];
            if (id.empty()) continue;
            const bool bds3 = id[0] == 'C' && sat_number(id) > 16;
            if (split_bds3 && bds3 != (pass == 1)) continue;
            const int isys = index_sys(false, i);
            if (!fmr_hasobs(isys, pack->obs[i])) continue;
            const int fi = bds3 && split_bds3 ? kBds3Flag : flag_index(id[0]);
            if (fi >= 0) flag[fi] = true;
            const int sat = satid2no(id.c_str());
            if (sat <= 0) continue;
            if (st->obs.n >= MAXOBS_RTCM) {
                capped_++;  // the state is full: the satellite is left out, never written past the store
                continue;
            }
            obsd_t& o = st->obs.data[st->obs.n++];
            // The slot is reused from epoch to epoch, so it is cleared to keep old signals out.
            o = obsd_t{};
            o.time = t;
            o.sat = static_cast<uint8_t>(sat);
            const int nf = std::min(d.nfreq_obs[isys], 4);
            int k = 0;
            for (int j = 0; j < nf && k < NFREQ_CODEC; j++) {
                // Phases are in columns 0 to 3 and the matching codes in 4 to 7; a signal needs
                // both. k advances only for complete signals, so if column 1 lacks its code,
                // columns 0 and 2 fill slots 0 and 1.
                if (pack->obs[i][j] == 0.0 || pack->obs[i][4 + j] == 0.0) continue;
                o.phase[k] = pack->obs[i][j];
                o.range[k] = pack->obs[i][4 + j];
                // Stored in steps of 0.001 and limited to the 16-bit range, so values above 65.535
                // are cut to that.
                const double snr = std::clamp(pack->snr[i][j] / 0.001, 0.0, 65535.0);
                o.snr[k] = static_cast<uint16_t>(snr);
                char name[4];
                std::memcpy(name, pack->code[i][4 + j], 4);
                name[3] = '\0';
                // The first letter is dropped for the lookup, so "C1C" is searched as "1C". An
                // empty label gives code 0.
                o.code[k] = name[0] ? obs2code(name + 1) : 0;
                // the lock time the pack carries (the codec restarts it at a
                // loss of lock) and the half-cycle flag
                o.lli[k] = static_cast<uint8_t>((pack->slip[i][j] ? 1 : 0) | (pack->half[i][j] ? 2 : 0));
                // The codec wants the start of the arc, not its length: a lock of 30 s gives a
                // start 30 s before the epoch. A negative lock counts as 0, so the start never
                // lies after the epoch. The slot is k, as for the phase above.
                st->lock_start[sat - 1][k] = timeadd(t, -std::max(0.0, pack->lock[i][j]));
                k++;
            }
        }
    }
    if (capped_)
        Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: %d observed satellites over the %d of one message set left out\n",
                             func, line, capped_, MAXOBS_RTCM);

    // Messages are collected here first, so the pack's frame stays untouched if the total turns
    // out too long.
    WorkArea work;
    rtcm_t* m = main_.get();
    m->station_id = pack->station_id;
    for (int k = 0; k < 3; k++) m->sta.pos[k] = pack->xyz[k];
    if (gen_rtcm3(m, 1005, 0, 0)) work.append(m->frame_buf, m->frame_bytes);
    bds3_->station_id = pack->station_id;
    station_t& sta = m->sta;
    // Emptied first, so text from an earlier use of the state cannot appear in the 1033 message.
    sta.antdes[0] = sta.antsno[0] = sta.rectype[0] = sta.recver[0] = sta.recsno[0] = '\0';
    set_text(sta.antdes, sizeof(sta.antdes), "VXMNULLANTENNA");
    set_text(sta.recsno, sizeof(sta.recsno), "QRV VRS");
    sta.antsetup = 0;
    if (gen_rtcm3(m, 1033, 0, 0)) work.append(m->frame_buf, m->frame_bytes);

    struct Msm {
        int type, flag;
        rtcm_t* state;
    };
    std::vector<Msm> order;
    if (split_bds3)
        order = {{1114, flag_index('J'), m}, {1074, flag_index('G'), m},   {1124, flag_index('C'), m},
                 {1124, kBds3Flag, bds3_.get()}, {1094, flag_index('E'), m}, {1084, flag_index('R'), m}};
    else
        order = {{1074, flag_index('G'), m}, {1124, flag_index('C'), m}, {1094, flag_index('E'), m},
                 {1084, flag_index('R'), m}};
    for (size_t k = 0; k < order.size(); k++) {
        if (!flag[order[k].flag]) continue;
        int sync = 0;
        // sync is 1 while a flagged message is still to follow for this epoch and 0 on the last
        // one, which tells the receiver the epoch is complete. With only G and E flagged, 1074
        // carries 1 and 1094 carries 0.
        for (size_t l = k + 1; l < order.size(); l++) sync |= flag[order[l].flag] ? 1 : 0;
        std::vector<std::vector<uint8_t>> frames;
        gen_rtcm3_msm(order[k].state, order[k].type, sync, frames);
        // the satellites of the message's mask, per system in "GRECBJS"
        // order; the BeiDou-3 message counts under B
        const int u = order[k].flag == kBds3Flag ? flag_index('B') : order[k].flag;
        for (const auto& f : frames) {
            work.append(f.data(), static_cast<int>(f.size()));
            // The 24-bit frame header and 73 bits of MSM header come first, so satellite 1 is at
            // bit 97 and satellite 64 at bit 160. Reading the last one takes 21 bytes, hence the
            // size test.
            for (int id = 1; id <= 64 && f.size() >= 21; id++)
                if (getbitu(f.data(), 96 + id, 1) && u >= 0 && u < 7) counts_[u]++;
        }
    }

    // The division drops any odd bits, so *pos must be on a byte boundary.
    const int at = *pos / 8;
    if (work.len > kVrsReplyBuffer || at + work.len > kVrsReplyBuffer) {
        Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: nbyte = %d,buff size is large than the allocated %d\n", func,
                             line, work.len, kVrsReplyBuffer);
        return 0;
    }
    std::memcpy(pack->frame + at, work.data, static_cast<size_t>(work.len));
    *pos += 8 * work.len;
    return 1;
}

// Writes the epoch as text into the same frame buffer: a line with week and seconds, then one line
// per satellite with its phase, code and S values. Like encode_rtcm, it moves *pos only when the
// whole text fits.
int VrsEncoder::m_encodeBncFormat(VrsObsPack* pack, int* pos) {
    const Deploy& d = settings();
    int week = 0;
    double sow = 0.0;
    mjd2wksow(pack->mjd, pack->sod, &week, &sow);
    std::string text;
    char item[128];
    std::snprintf(item, sizeof(item), "> %04d %14.7lf\n", week, sow);
    text += item;
    const int nsat = std::min(d.nprn, MAXSAT);
    for (int i = 0; i < nsat; i++) {
        const double* v = pack->obs[i];
        // A satellite with all eight values zero gets no line.
        if (std::all_of(v, v + 8, [](double x) { return x == 0.0; })) continue;
        std::snprintf(item, sizeof(item), "VRSO %s", d.cprn[i].c_str());
        text += item;
        for (int j = 0; j < 4; j++) {
            char ph[4], pr[4];
            std::memcpy(ph, pack->code[i][j], 4);
            std::memcpy(pr, pack->code[i][4 + j], 4);
            ph[3] = pr[3] = '\0';
            if (v[j] != 0.0) {
                std::snprintf(item, sizeof(item), " %s %14.3lf", ph, v[j]);
                text += item;
            }
            if (v[4 + j] != 0.0) {
                std::snprintf(item, sizeof(item), " %s %14.3lf", pr, v[4 + j]);
                text += item;
            }
            if (v[j] != 0.0 || v[4 + j] != 0.0) {
                // The S label reuses the code's label without its first letter, so "C1C" becomes
                // "S1C".
                std::snprintf(item, sizeof(item), " S%s %7.3lf", pr[0] ? pr + 1 : pr, pack->snr[i][j]);
                text += item;
            }
        }
        text += '\n';
    }
    const int n = static_cast<int>(text.size());
    const int at = *pos / 8;
    if (n > kVrsReplyBuffer || at + n > kVrsReplyBuffer) {
        Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: nbyte = %d,buff size is large than the allocated %d\n",
                             "m_encodeBncFormat", __LINE__, n, kVrsReplyBuffer);
        return 0;
    }
    Logtrace::m_logPrint("%s\n%d\n", text.c_str(), n);
    std::memcpy(pack->frame + at, text.data(), static_cast<size_t>(n));
    *pos += 8 * n;
    return 1;
}

void VrsEncoder::packRtcmExPackage(uint8_t* bytes, int* len, uint16_t word) {
    const int n = *len;
    // The 9 bytes in front and the 4-byte CRC field must fit the 2048 bytes of env together with
    // the payload, so at most 2035 bytes can be wrapped.
    if (n < 0 || n + 9 > 2044) {
        *len = 0;
        return;
    }
    uint8_t env[2048] = {};
    env[0] = kRtcmExSync;
    // Counts the 4-byte tag, the 16-bit word and the payload, but not the 3 bytes before them. For
    // 100 payload bytes the field is 106 and the envelope 113 bytes long.
    setbitu(env, 8, 16, static_cast<uint32_t>(n + 6));
    std::memcpy(env + 3, "VRSO", 4);
    setbitu(env, 56, 16, word);
    // The payload moves 9 bytes towards the end, so the envelope is built aside and then copied
    // back over the caller's buffer.
    std::memcpy(env + 9, bytes, static_cast<size_t>(n));
    close_frame(env, n + 9);
    std::memcpy(bytes, env, static_cast<size_t>(n + 13));
    *len = n + 13;
}

}  // namespace felmar
