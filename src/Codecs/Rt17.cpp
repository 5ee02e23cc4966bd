// RT17 receiver stream: packet framing, multi-page message assembly, GPS
// observation epochs (RAWDATA), GPS ephemerides and ion/UTC (RETSVDATA),
// station position, serial number and time records (GENOUT), and the GPS week
// that the observation records do not carry.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Codecs/ByteOrder.h"
#include "Codecs/Raw.h"
#include "Config/Utils/PathCmd.h"

using namespace felmar;

namespace {

// Framing bytes and the three packet types that the frame rule accepts. RETSVDATA is decoded
// packet by packet, while GENOUT and RAWDATA can span several pages and go through assembly.
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t GENOUT = 0x40;
constexpr uint8_t RETSVDATA = 0x55;
constexpr uint8_t RAWDATA = 0x57;
constexpr int MBUF_SIZE = 8192;
// The largest packet: a data length of 255 plus the six framing bytes (STX, status, type, length,
// checksum, ETX) gives 261. rt17_take copies a whole frame without a bounds check of its own, so
// this must not shrink below that.
constexpr int PBUF_SIZE = 261;

// week_flags
constexpr int M_WEEK_OPTION = 0x01;
// The week was taken from a received ephemeris.
constexpr int M_WEEK_EPH = 0x02;
// The week is only an assumption derived from raw->time or the computer clock, so a received
// ephemeris may replace it, even with an older week.
constexpr int M_WEEK_TIME = 0x04;
// The option text has been searched for -WEEK=; GetWeek does this once per state.
constexpr int M_WEEK_SCAN = 0x08;

// Private state of one stream, owned by raw->receiver_data. pkt_buf holds the packet just framed,
// msg_buf the complete packets of an unfinished message, and the week fields outlive both.
// init_rt17 zeroes everything, which stands for empty buffers and an unknown week.
struct rt17_t {
    uint8_t *msg_buf;
    uint8_t *pkt_buf;
    // Last nonzero time of week given to GetWeek, kept only while the week comes from the -WEEK
    // option, where a smaller value marks a week rollover.
    double last_tow;
    int week_flags;
    // Bytes held in msg_buf, framing included, until decode_message joins the payloads and sets it
    // to the payload size. Zero means that no message is in assembly.
    int msg_bytes;
    int msg_len;
    int pkt_bytes;
    int pkt_len;
    // Number of the last page stored; meaningful only while msg_bytes is nonzero.
    int page;
    // Reply number shared by the pages of one message; a different number breaks the assembly.
    int reply;
    // Current GPS week, 0 while unknown.
    int week;
    int msg_type;  // packet type of the message in assembly
};

// The format is checked before the cast because receiver_data belongs to whichever format the
// state was made for. Callers must handle nullptr.
rt17_t *state_of(raw_t *raw) { return raw->format == RAW_RT17 ? static_cast<rt17_t *>(raw->receiver_data) : nullptr; }

using be::i4;
using be::r4;
using be::r8;
using be::u2;
using be::u4;

// Only the first bytes are zeroed; the two counts are what mark the packet as empty.
void clear_packet(rt17_t *rt) {
    std::memset(rt->pkt_buf, 0, 4);
    rt->pkt_bytes = rt->pkt_len = 0;
}

// Drops the message in assembly. The zero msg_bytes makes assemble treat the next page as the
// start of a new message; page needs no reset because it is not read in that state.
void clear_message(rt17_t *rt) {
    std::memset(rt->msg_buf, 0, 4);
    rt->msg_bytes = rt->msg_len = rt->reply = 0;
    rt->msg_type = 0;
}

const char *type_word(int type) { return type == RAWDATA ? "RAWDATA" : "GENOUT"; }

// ---- RETSVDATA ----------------------------------------------------------------

double fit_hours(int iodc) {
    // Chooses the curve fit interval in hours from the IODC, for ephemerides whose fit flag is
    // set. The ranges do not overlap, so their order does not matter: 500 gives 26, 511 gives 74,
    // and a value outside them, such as 100, gives 6.
    if (iodc >= 240 && iodc <= 247) return 8.0;
    if ((iodc >= 248 && iodc <= 255) || iodc == 496) return 14.0;
    if (iodc >= 497 && iodc <= 503) return 26.0;
    if (iodc >= 504 && iodc <= 510) return 50.0;
    if (iodc == 511 || (iodc >= 752 && iodc <= 756)) return 74.0;
    if (iodc >= 757 && iodc <= 763) return 98.0;
    if ((iodc >= 764 && iodc <= 767) || (iodc >= 1008 && iodc <= 1010)) return 122.0;
    if (iodc >= 1011 && iodc <= 1020) return 146.0;
    return 6.0;
}

// Copies the eight ionosphere coefficients and the UTC terms into raw->nav and returns 9. The
// length test comes first, so a short packet leaves the stored values untouched.
int decode_ion_utc(raw_t *raw, rt17_t *rt) {
    if (rt->pkt_len < 129) {
        trace(2, "RT17: RETSVDATA packet length %d < 129 bytes. GPS ION / UTC data packet discarded.\n", rt->pkt_len);
        return -1;
    }
    const uint8_t *p = rt->pkt_buf;
    // A time of week of 0.0 means that no time is known: GetWeek then returns its week without
    // rollover detection. If no week is known yet, this call makes it assume one.
    int week = GetWeek(raw, 0.0);
    for (int i = 0; i < 8; i++) raw->nav.ion_gps[i] = r8(p + 6 + 8 * i);
    raw->nav.utc_gps[0] = r8(p + 70);
    raw->nav.utc_gps[1] = r8(p + 78);
    raw->nav.utc_gps[2] = r8(p + 86);
    raw->nav.utc_gps[3] = week;
    raw->nav.utc_gps[4] = r8(p + 94);
    return 9;
}

int decode_retsvdata(raw_t *raw, rt17_t *rt) {
    // The first data byte selects the record. It is present because the frame rule does not accept
    // a data length of 0.
    switch (rt->pkt_buf[4]) {
        case 1:
            return DecodeGPSEphemeris(raw);
        case 3:
            return decode_ion_utc(raw, rt);
        case 9:
            trace(3, "DecodeGLONASSEphemeris(); not yet implemented.\n");
            return 0;
        case 11:
            trace(3, "DecodeGalileoEphemeris(); not yet implemented.\n");
            return 0;
        case 14:
            trace(3, "DecodeQZSSEphemeris(); not yet implemented.\n");
            return 0;
        case 21:
            trace(3, "DecodeBeidouEphemeris(); not yet implemented.\n");
            return 0;
        default:
            trace(3, "RT17: Packet not processed.\n");
            return 0;
    }
}

// ---- RAWDATA --------------------------------------------------------------------

// One observation block at p with n bytes left; its size, or 0 when the block
// runs past the payload. status_ok goes false on an expanded block whose
// status refuses the message.
int decode_block(const uint8_t *p, int n, int concise, int ext, obsd_t *o, int *prn, bool *status_ok) {
    // Each part is checked against n before it is read. With L1, L2 and the extended part present,
    // a concise block takes 6 + 21 + 13 + 3 = 43 bytes and an expanded one 8 + 40 + 24 + 12 = 84.
    int pos = concise ? 6 : 8;
    if (n < pos) return 0;
    *prn = p[0];
    int f1 = p[1], f2 = p[2];
    if (!concise && !(p[3] & 1)) {
        *status_ok = false;
        return pos;
    }
    double l1_snr = 0, l1_pr = 0, l1_ph = 0, l1_dop = 0, l2_snr = 0, l2_ph = 0, l2_off = 0, l2_dop = 0;
    bool has_l1 = f1 & 0x40, has_l2 = f1 & 0x01;
    if (has_l1) {
        int len = concise ? 21 : 40;
        if (n < pos + len) return 0;
        if (concise) {
            // The concise form sends the signal strength in quarter units in one byte: 180 becomes
            // 45.0. The expanded form sends it as a double.
            l1_snr = p[pos] * 0.25;
            l1_pr = r8(p + pos + 1);
            l1_ph = r8(p + pos + 9);
            l1_dop = r4(p + pos + 17);
        } else {
            l1_snr = r8(p + pos);
            l1_pr = r8(p + pos + 8);
            l1_ph = r8(p + pos + 16);
            l1_dop = r8(p + pos + 24);
        }
        pos += len;
    }
    if (has_l2) {
        int len = concise ? 13 : 24;
        if (n < pos + len) return 0;
        if (concise) {
            l2_snr = p[pos] * 0.25;
            l2_ph = r8(p + pos + 1);
            l2_off = r4(p + pos + 9);
        } else {
            l2_snr = r8(p + pos);
            l2_ph = r8(p + pos + 8);
            l2_off = r8(p + pos + 16);
        }
        pos += len;
    }
    // The extended part has to be skipped even in concise blocks, where nothing is read from it,
    // or the next block would be read from the wrong offset.
    if (ext) {
        int len = concise ? 3 : 12;
        if (n < pos + len) return 0;
        if (!concise) l2_dop = r8(p + pos + 4);
        pos += len;
    }
    o->snr[0] = snr_units(l1_snr);
    o->snr[1] = snr_units(l2_snr);
    if (has_l1) {
        o->range[0] = l1_pr;
        o->doppler[0] = static_cast<float>(l1_dop);
    }
    // Both carrier phases are stored with their sign reversed; the Doppler values keep theirs.
    if (f1 & 0x10) o->phase[0] = -l1_ph;
    // without L2 data the L2 values were not sent: no L2 range from L1 alone
    if ((f1 & 0x20) && has_l2) {
        o->phase[1] = -l2_ph;
        // L2 range is sent as an offset from the L1 range: 22000000.0 with an offset of 3.5 gives
        // 22000003.5.
        o->range[1] = l1_pr + l2_off;
    }
    if (!concise) o->doppler[1] = static_cast<float>(l2_dop);
    // A signal code is set only where a range was stored, so a frequency without a range stays
    // CODE_NONE.
    o->code[0] = o->range[0] != 0.0 ? obs2code((f2 & 0x01) ? "1P" : "1C") : CODE_NONE;
    o->code[1] = o->range[1] != 0.0 ? obs2code((f2 & 0x04) ? "2W" : (f2 & 0x02) ? "2P" : "2C") : CODE_NONE;
    o->lli[0] = (f1 & 0x02) ? 1 : 0;
    // Adds a slip mark of 1 and a mark of 4 that goes with code 2W: with an L2 range, f1 = 0x04
    // and f2 = 0x04 give 5.
    o->lli[1] = ((f1 & 0x04) ? 1 : 0) + (((f2 & 0x04) && o->range[1] != 0.0) ? 4 : 0);
    return pos;
}

int decode_observations(raw_t *raw, rt17_t *rt, int flags) {
    const uint8_t *p = rt->msg_buf;
    int len = rt->msg_bytes;
    if (len < 17) {
        trace(2, "RT17: RAWDATA observation record length %d < 17 bytes. Record discarded.\n", len);
        return 0;
    }
    // The time arrives in milliseconds, so 345600000 becomes 345600 s. The record carries no week;
    // GetWeek supplies it and may have to assume one.
    double tow = r8(p) * 0.001;
    int nsat = p[16];
    gtime_t epoch = gpst2time(GetWeek(raw, tow), tow);
    // An epoch without satellites still moves the time and empties the observations, but returns 0
    // so that it is not reported as an epoch.
    if (nsat == 0) {
        raw->obs.n = 0;
        raw->time = epoch;
        return 0;
    }
    // Blocks are gathered here first and copied to raw->obs after the loop, because a refused
    // status in a later block has to drop the earlier ones too.
    obsd_t recs[MAXOBS_RAW];
    int n = 0, pos = 17;
    for (int j = 0; j < nsat && j < MAXOBS_RAW; j++) {
        obsd_t o{};
        o.time = epoch;
        int prn = 0;
        bool status_ok = true;
        int size = decode_block(p + pos, len - pos, flags & 1, flags & 2, &o, &prn, &status_ok);
        if (!status_ok) return 0;  // the stores keep what they held
        // Blocks have no length field, so nothing after a cut block can be located. The satellites
        // already decoded are kept.
        if (size == 0) {
            trace(2, "RT17: RAWDATA satellite block %d runs past the record. Remaining blocks discarded.\n", j);
            break;
        }
        pos += size;
        // An unknown PRN drops just this satellite. pos has already moved past its block, so the
        // next one is read correctly.
        o.sat = static_cast<uint8_t>(satno(SYS_GPS, prn));
        if (!o.sat) {
            trace(2, "RT17: Satellite number error, PRN=%d.\n", prn);
            continue;
        }
        recs[n++] = o;
    }
    for (int k = 0; k < n; k++) raw->obs.data[k] = recs[k];
    raw->obs.n = n;
    raw->time = epoch;
    return n > 0 ? 1 : 0;
}

int decode_rawdata(raw_t *raw, rt17_t *rt, int type, int flags) {
    const uint8_t *p = rt->msg_buf;
    if (type == 0) return decode_observations(raw, rt, flags);
    // This record serves only as a source of the GPS week and time, which the observation records
    // need. Its first byte is its own length, and both that and the bytes held must cover the
    // seven bytes read.
    if (type == 7) {
        int block = rt->msg_bytes > 0 ? p[0] : 0;
        if (block < 7 || rt->msg_bytes < 7) {
            trace(2, "RT17: Enhanced Position record block #1 length %d < 7 bytes. Record discarded.\n", block);
            return 0;
        }
        SetWeek(raw, u2(p + 1), i4(p + 3) * 0.001);
        return 0;
    }
    trace(3, "RT17: Packet not processed.\n");
    return 0;
}

// ---- GENOUT ---------------------------------------------------------------------

int decode_gsof(raw_t *raw, int type, const uint8_t *d, int n) {
    // Types 1, 26, 41 and 16 feed the week and time to SetWeek, 3 stores the station position and
    // 15 the serial number. Every type checks its own minimum length before reading.
    switch (type) {
        case 1:
        case 26:
        case 41:
            if (n < 6) {
                trace(2,
                      type == 1    ? "RT17: GSOF Position Time message record length %d < 6 bytes. Record discarded.\n"
                      : type == 26 ? "RT17: GSOF Position Time UTC message record length %d < 6 bytes. Record "
                                     "discarded.\n"
                                   : "RT17: GSOF Base Position and Quality Indicator message record length %d < 6 "
                                     "bytes. Record discarded.\n",
                      n);
                return 0;
            }
            SetWeek(raw, u2(d + 4), i4(d) * 0.001);
            return 0;
        case 3:
            if (n < 24) {
                trace(2, "RT17: GSOF ECEF Position record length %d < 24 bytes. Record discarded.\n", n);
                return 5;
            }
            for (int i = 0; i < 3; i++) {
                raw->sta.pos[i] = r8(d + 8 * i);
                // The antenna offset and height are cleared with each new position, so that values
                // from earlier station data are not combined with it.
                raw->sta.del[i] = 0.0;
            }
            raw->sta.deltype = 0;
            raw->sta.hgt = 0.0;
            return 5;
        case 15:
            if (n < 15) {
                trace(2, "RT17: GSOF Receiver Serial Number record length %d < 15 bytes. Record discarded.\n", n);
                return 0;
            }
            std::snprintf(raw->sta.recsno, sizeof(raw->sta.recsno), "%u", u4(d));
            return 0;
        case 16:
            if (n < 9) {
                trace(2, "RT17: GSOF Current Time message record length %d < 9 bytes. Record discarded.\n", n);
                return 0;
            }
            // Week and time are used only when bit 0 of the flag byte is set.
            if (d[8] & 1) SetWeek(raw, u2(d + 4), i4(d) * 0.001);
            return 0;
        default:
            trace(3, "RT17: GSOF message not processed.\n");
            return 0;
    }
}

int decode_genout(raw_t *raw, rt17_t *rt) {
    const uint8_t *p = rt->msg_buf;
    int len = rt->msg_bytes, pos = 0, ret = 0;
    // Each record is a type byte, a length byte and that many data bytes, so one of length 10
    // advances pos by 12. The loop ends at a record whose header or data would run past the
    // message; unknown types are stepped over by their length.
    while (pos + 2 <= len && pos + 2 + p[pos + 1] <= len) {
        int type = p[pos], n = p[pos + 1];
        ret = decode_gsof(raw, type, p + pos + 2, n);
        pos += 2 + n;
    }
    return ret;
}

// ---- message assembly -------------------------------------------------------------

// Joins the payloads of the stored packets at the start of the buffer and
// decodes the message.
int decode_message(raw_t *raw, rt17_t *rt) {
    uint8_t *m = rt->msg_buf;
    int type = rt->msg_type;
    // These bytes are read before the loop because the first memmove overwrites the header of the
    // first packet.
    int rec_type = m[4], flags = m[7];
    // Bytes in front of the payload: four framing bytes, then record type, page, reply and flags
    // for RAWDATA, or reply, page and last page for GENOUT.
    int head = type == RAWDATA ? 8 : 7;
    int out = 0;
    for (int in = 0; in + 4 <= rt->msg_bytes;) {
        int L = m[in + 3];
        if (type == RAWDATA && m[in + 7] != flags)
            trace(2, "RT17: Inconsistent Record Interpretation Flags within a single RAWDATA message.\n");
        // L counts the page's own header bytes but not the framing. A RAWDATA packet with L = 100
        // occupies 106 bytes and holds 96 of payload. The minimum length tested in assemble keeps
        // n from going negative.
        int n = L - (head - 4);
        // Source and target can overlap, hence memmove. The write position never passes the read
        // position, so the headers of later packets are still intact when the loop reaches them.
        std::memmove(m + out, m + in + head, static_cast<size_t>(n));
        out += n;
        in += L + 6;
    }
    rt->msg_bytes = rt->msg_len = out;
    int ret = type == RAWDATA ? decode_rawdata(raw, rt, rec_type, flags) : decode_genout(raw, rt);
    clear_message(rt);
    return ret;
}

// Adds the packet in pkt_buf to the message and decodes it once the last page has arrived. Every
// path empties pkt_buf; a path that gives up a started message also empties msg_buf. The result is
// 0 until a message is complete.
int assemble(raw_t *raw, rt17_t *rt) {
    const uint8_t *pk = rt->pkt_buf;
    int type = pk[2], L = pk[3];
    // a page needs its own header bytes before any payload
    if (L < (type == RAWDATA ? 4 : 3)) {
        trace(2, "RT17: %s packet length %d too short for its header. Packet discarded.\n", type_word(type), L);
        clear_packet(rt);
        return 0;
    }
    int page, last, reply;
    if (type == RAWDATA) {
        // RAWDATA packs page and page count into one byte, counted from 1: 0x23 is page 2 of 3,
        // and 0x33 is the last. GENOUT uses two bytes and counts from 0.
        page = pk[5] >> 4;
        last = page == (pk[5] & 0x0F);
        reply = pk[6];
    } else {
        page = pk[5];
        last = page == pk[6];
        reply = pk[4];
    }
    // A message can only start at its first page. When reception begins in the middle of one, its
    // remaining pages are dropped here one by one.
    if (rt->msg_bytes == 0) {
        if (type == RAWDATA && page != 1) {
            trace(2, "RT17: First RAWDATA packet is not page #1. Packet discarded.\n");
            clear_packet(rt);
            return 0;
        }
        if (type == GENOUT && page != 0) {
            trace(3, "RT17: First GENOUT packet is not page #0. Packet discarded.\n");
            clear_packet(rt);
            return 0;
        }
        rt->reply = reply;
        rt->msg_type = type;
    } else if (type != rt->msg_type || reply != rt->reply || page != rt->page + 1) {
        // The packet that broke the sequence is dropped together with the pages held, so assembly
        // starts again at a later first page.
        trace(2, "RT17: %s packet sequence number mismatch or page out of order. %u %s packets discarded.\n",
              type_word(rt->msg_type), static_cast<unsigned>(rt->page + 1), type_word(rt->msg_type));
        clear_message(rt);
        clear_packet(rt);
        return 0;
    }
    // Whole packets are stored, so framing counts here too: 31 packets of 261 bytes take 8091, and
    // another would need 8352. RAWDATA stays below the limit, as its 4-bit page number allows at
    // most 15 pages.
    if (rt->msg_bytes + rt->pkt_bytes > MBUF_SIZE) {
        trace(2, "RT17: Buffer would overflow. %u %s packets discarded.\n", static_cast<unsigned>(page),
              type_word(type));
        clear_message(rt);
        clear_packet(rt);
        return 0;
    }
    std::memcpy(rt->msg_buf + rt->msg_bytes, rt->pkt_buf, static_cast<size_t>(rt->pkt_bytes));
    rt->msg_bytes += rt->pkt_bytes;
    rt->msg_len += rt->pkt_len;
    clear_packet(rt);
    if (!last) {
        rt->page = page;
        return 0;
    }
    return decode_message(raw, rt);
}

}  // namespace

// Returns 1 with the state attached to raw, or 0 with nothing left allocated. receiver_data is set
// only after all three allocations have succeeded, so no other method sees a partial state.
int init_rt17(raw_t *raw) {
    if (raw->format != RAW_RT17) return 0;
    auto *rt = static_cast<rt17_t *>(std::calloc(1, sizeof(rt17_t)));
    if (!rt) {
        trace(0, "RT17: unable to allocate RT17 dependent private data structure.\n");
        return 0;
    }
    rt->msg_buf = static_cast<uint8_t *>(std::calloc(MBUF_SIZE, 1));
    if (!rt->msg_buf) {
        trace(0, "RT17: unable to allocate RT17 message buffer.\n");
        std::free(rt);
        return 0;
    }
    rt->pkt_buf = static_cast<uint8_t *>(std::calloc(PBUF_SIZE, 1));
    if (!rt->pkt_buf) {
        trace(0, "RT17: unable to allocate RT17 packet buffer.\n");
        std::free(rt->msg_buf);
        std::free(rt);
        return 0;
    }
    raw->receiver_data = rt;
    return 1;
}

// Clearing the pointer makes a second call do nothing. raw->format must still be RAW_RT17 here, or
// state_of gives nullptr and nothing is released.
void free_rt17(raw_t *raw) {
    rt17_t *rt = state_of(raw);
    if (!rt) return;
    std::free(rt->msg_buf);
    std::free(rt->pkt_buf);
    std::free(rt);
    raw->receiver_data = nullptr;
}

namespace {

// STX, status, a packet type of the three, a data length L of 1 to 255, the
// data, the sum of bytes 1 to L + 3, ETX.
int rt17_rule(const uint8_t *p, int n, int, void *) {
    if (p[0] != STX) return HUNT_SKIP;
    if (n < 3) return HUNT_MORE;
    // The STX value also occurs inside data, so the type is tested as soon as it arrives, before a
    // length byte is believed.
    if (p[2] != GENOUT && p[2] != RETSVDATA && p[2] != RAWDATA) return HUNT_SKIP;
    if (n < 4) return HUNT_MORE;
    int L = p[3];
    if (L == 0) return HUNT_SKIP;
    // From here the candidate waits for its full length, at most 261 bytes, before ETX and
    // checksum can decide.
    if (n < L + 6) return HUNT_MORE;
    if (p[L + 5] != ETX) {
        trace(2, "RT17: Prospective packet did not end with an ETX character. Some data lost.\n");
        return HUNT_REFUSE;
    }
    unsigned sum = 0;
    // With L = 4 the packet has 10 bytes: bytes 1 to 7 are summed, the low eight bits are compared
    // with byte 8, and byte 9 is ETX.
    for (int i = 1; i <= L + 3; i++) sum += p[i];
    if ((sum & 0xFF) != p[L + 4]) {
        trace(2, "RT17: Packet checksum failure. Packet discarded.\n");
        return HUNT_REFUSE;
    }
    return L + 6;
}

int rt17_take(raw_t *raw, const uint8_t *frame, int len) {
    rt17_t *rt = state_of(raw);
    if (!rt) return 0;  // a state made for another format
    std::memcpy(rt->pkt_buf, frame, static_cast<size_t>(len));
    rt->pkt_bytes = rt->pkt_len = len;
    uint8_t *pk = rt->pkt_buf;
    if (raw->describe) std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "RT17 0x%02X (%4d)", pk[2], rt->pkt_len);
    // These records fit in one packet and bypass assembly, so one arriving between the pages of
    // another message does not disturb the pages held in msg_buf.
    if (pk[2] == RETSVDATA) {
        int ret = decode_retsvdata(raw, rt);
        clear_packet(rt);
        return ret;
    }
    return assemble(raw, rt);
}

}  // namespace

const raw_framer_t rt17_framer = {{rt17_rule, 4, 0}, rt17_take, 0};

int input_rt17(raw_t *raw, uint8_t data) {
    if (!state_of(raw)) return 0;  // a state made for another format
    return raw_frame_input(raw, rt17_framer, data);
}

int input_rt17f(raw_t *raw, FILE *fp) {
    // Without a state the end-of-file result is returned instead of 0, so a loop that reads until
    // -2 stops.
    if (!state_of(raw)) return -2;
    return raw_frame_file(raw, rt17_framer, fp);
}

// Works on the packet in pkt_buf, so it has to run before clear_packet; afterwards the length is 0
// and it returns -1. A new ephemeris gives 2, one already stored gives 0.
int DecodeGPSEphemeris(raw_t *raw) {
    rt17_t *rt = state_of(raw);
    if (!rt) return -1;
    const uint8_t *p = rt->pkt_buf;
    // The last field read ends at byte 179; with checksum and ETX behind it the packet has 182
    // bytes.
    if (rt->pkt_len < 182) {
        trace(2, "RT17: RETSVDATA packet length %d < 182 bytes. GPS ephemeris packet discarded.\n", rt->pkt_len);
        return -1;
    }
    int prn = p[5];
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        trace(2, "RT17: GPS ephemeris satellite number error, PRN=%d.\n", prn);
        return -1;
    }
    // Angles and their rates arrive in semicircles and are multiplied by the GPS value of pi. The
    // radius corrections crs and crc and the clock terms are not angles and stay as sent.
    constexpr double SC2RAD = 3.1415926535898;
    eph_t e{};
    e.sat = sat;
    int week = u2(p + 6);
    e.iodc = u2(p + 8);
    e.iode = p[11];
    double tow = i4(p + 12), toc = i4(p + 16), toe = u4(p + 20);
    e.tgd[0] = r8(p + 24);
    e.af2 = r8(p + 32);
    e.af1 = r8(p + 40);
    e.af0 = r8(p + 48);
    e.crs = r8(p + 56);
    e.delta_n = r8(p + 64) * SC2RAD;
    e.M0 = r8(p + 72) * SC2RAD;
    e.cuc = r8(p + 80) * SC2RAD;
    e.e = r8(p + 88);
    e.cus = r8(p + 96) * SC2RAD;
    double sqrtA = r8(p + 104);
    e.cic = r8(p + 112) * SC2RAD;
    e.omega0 = r8(p + 120) * SC2RAD;
    e.cis = r8(p + 128) * SC2RAD;
    e.i0 = r8(p + 136) * SC2RAD;
    e.crc = r8(p + 144);
    e.omega = r8(p + 152) * SC2RAD;
    e.omega_dot = r8(p + 160) * SC2RAD;
    e.idot = r8(p + 168) * SC2RAD;
    uint32_t flags = u4(p + 176);
    e.l2p_flag = flags & 1;
    e.code_flags = (flags >> 1) & 3;
    e.health = (flags >> 4) & 0x7F;
    e.ura_index = (flags >> 11) & 0xF;
    // A clear flag bit means the normal fit interval of four hours.
    e.fit = (flags >> 10) & 1 ? fit_hours(e.iodc) : 4.0;
    e.week = week;
    e.A = sqrtA * sqrtA;
    e.toe = gpst2time(week, toe);
    e.toc = gpst2time(week, toc);
    e.ttr = gpst2time(week, tow);
    e.toe_sow = toe;

    if (rt->week && rt->week != week) {
        trace(2, "RT17: Currently set or assumed GPS week does not match received ephemeris week.\n");
        trace(2, "RT17: Set or assumed GPS week: %d  Received ephemeris week: %d\n", rt->week, week);
    }
    if (!(rt->week_flags & M_WEEK_OPTION)) {
        // An ephemeris sets the week when none is known, when the present one is only assumed, or
        // when it is newer. With 2200 confirmed by a time record, an ephemeris of 2199 changes
        // nothing and one of 2201 advances it; an assumed 2200 would give way to 2199. A week from
        // the -WEEK option is never changed here.
        if (rt->week == 0 || (rt->week_flags & M_WEEK_TIME) || rt->week < week) {
            if (rt->week == 0)
                trace(2, "RT17: Initial GPS WEEK number unknown; WEEK number %d assumed for now.\n", week);
            else
                trace(2, "RT17: Changing assumed week number from %d to %d.\n", rt->week, week);
            rt->week = week;
            rt->week_flags = (rt->week_flags | M_WEEK_EPH) & ~M_WEEK_TIME;
        }
    }
    // This test comes after the week update, so even a repeated ephemeris can correct the week.
    // Repeats are recognised by an equal IODE for the satellite; -EPHALL lets them through.
    if (!std::strstr(raw->options, "-EPHALL") && raw->nav.eph[sat - 1].iode == e.iode) return 0;
    raw->nav.eph[sat - 1] = e;
    raw->eph_sat = sat;
    raw->eph_fnav = 0;
    return 2;
}

// Takes the week from a receiver time record. A week from the -WEEK option stays as it is, but
// raw->time is still set from the week and time passed in, unless either is zero.
void SetWeek(raw_t *raw, int week, double tow) {
    rt17_t *rt = state_of(raw);
    if (!rt) return;
    if (!(rt->week_flags & M_WEEK_OPTION) && week != rt->week) {
        if (rt->week == 0)
            trace(2, "RT17: GPS WEEK initially set to %d.\n", week);
        else if (week == rt->week + 1)
            trace(2, "RT17: GPS WEEK rolled over from %d to %d.\n", rt->week, week);
        else
            trace(2, "RT17: GPS WEEK changed from %d to %d.\n", rt->week, week);
        rt->week = week;
    }
    // a week from the receiver's time records is no longer an assumption, so a
    // later ephemeris of an older week does not replace it
    if (!(rt->week_flags & M_WEEK_OPTION) && week) rt->week_flags &= ~M_WEEK_TIME;
    if (week && tow != 0.0) raw->time = gpst2time(week, tow);
}

// Returns the week for an observation time; tow 0.0 means no time. The -WEEK option comes first,
// then a week already known, and finally one assumed from raw->time or the clock.
int GetWeek(raw_t *raw, double tow) {
    rt17_t *rt = state_of(raw);
    if (!rt) return 0;
    if (rt->week_flags & M_WEEK_OPTION) {
        // With a week from the option, rollover is found from the time of week alone: 604799
        // followed by 1 adds a week. Any decrease counts, so calls must come in time order.
        if (tow != 0.0 && rt->last_tow != 0.0 && tow < rt->last_tow) {
            trace(2, "RT17: GPS WEEK rolled over from %d to %d.\n", rt->week, rt->week + 1);
            rt->week++;
        }
        if (tow != 0.0) rt->last_tow = tow;
        return rt->week;
    }
    // The search comes before the return of a known week, so the option also overrides a week that
    // a time record or ephemeris has already set.
    if (!(rt->week_flags & M_WEEK_SCAN)) {
        rt->week_flags |= M_WEEK_SCAN;
        if (const char *opt = std::strstr(raw->options, "-WEEK=")) {
            char *end = nullptr;
            long w = std::strtol(opt + 6, &end, 10);
            // end equal to opt + 6 means that no digits followed the equals sign. A refused value
            // leaves the week as it was, and the option is not read again.
            if (end != opt + 6 && w > 0 && w < 100000) {
                rt->week = static_cast<int>(w);
                rt->week_flags |= M_WEEK_OPTION;
                if (tow != 0.0) rt->last_tow = tow;
                trace(0, "RT17: Initial GPS WEEK explicitly set to %d by user.\n", rt->week);
            } else {
                trace(0, "RT17: Invalid -WEEK=n receiver option value.\n");
            }
        }
    }
    if (rt->week || (rt->week_flags & (M_WEEK_OPTION | M_WEEK_EPH))) return rt->week;

    // A time already in raw->time is preferred to the computer clock, so a recording can be given
    // its own week by setting that time first.
    if (raw->time.time == 0) raw->time = utc2gpst(timeget());
    int week;
    time2gpst(raw->time, &week);
    // Keeps the week just found but replaces the time within it by the receiver's.
    if (tow != 0.0) raw->time = gpst2time(week, tow);
    rt->week = week;
    rt->week_flags |= M_WEEK_TIME;
    trace(2, "RT17: Initial GPS WEEK number unknown; WEEK number %d assumed for now.\n", week);
    return week;
}
