// The request and reply frames of the VRS channel and the virtual station's
// RTCM 3 output. Replies are read back by a checker built from the message
// layouts alone (a bitwise CRC-24Q and the tests' own MSM reader, sharing no
// code with the codec), so a fault shared by encoder and decoder cannot hide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Config/Settings.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/SatCodes.h"
#include "Network/VrsBaseStation.h"
#include "Network/VrsEncoder.h"
#include "Network/VrsEngine.h"
#include "Network/VrsObsPack.h"
#include "../../Codecs/tests/rtcm_msm_reader.h"
#include "vrs_network_support.h"

namespace {

using namespace felmar;

constexpr double kC = 299792458.0;
constexpr double kRangeMs = kC * 0.001;
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// --- independent checker ----------------------------------------------------

using msmread::crc24q;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct Cell {
    double range = 0, phase_range = 0;  // metres
    int cnr = 0;
};

struct Message {
    int type = 0, station = 0, multiple = -1;
    double xyz[3] = {0, 0, 0};                      // 1005
    std::string antenna, receiver_serial;           // 1033
    std::map<std::pair<int, int>, Cell> cells;      // MSM4: (satellite, signal id)
};

// Walks the RTCM 3 frames of a byte run; every frame must be whole and sound.
std::vector<Message> read_rtcm(const uint8_t* p, size_t n) {
    std::vector<Message> out;
    size_t at = 0;
    while (at < n) {
        EXPECT_LE(at + 6, n) << "frame head past the run";
        if (at + 6 > n) break;
        const size_t len = ((p[at + 1] & 3u) << 8) | p[at + 2];
        EXPECT_LE(at + len + 6, n) << "frame past the run";
        if (at + len + 6 > n) break;
        const std::vector<uint8_t> f(p + at, p + at + len + 6);
        EXPECT_EQ(msmread::checked_body(f), static_cast<int>(len)) << "preamble, reserved bits or CRC at " << at;
        msmread::Bits r(f);
        r.seek(24);
        Message m;
        m.type = static_cast<int>(r.u(12));
        m.station = static_cast<int>(r.u(12));
        if (m.type == 1005) {
            r.u(6 + 4);
            m.xyz[0] = r.s(38) * 1e-4;
            r.u(2);
            m.xyz[1] = r.s(38) * 1e-4;
            r.u(2);
            m.xyz[2] = r.s(38) * 1e-4;
        } else if (m.type == 1033) {
            m.antenna = r.text();
            r.u(8);
            for (int k = 0; k < 3; k++) r.text();
            m.receiver_serial = r.text();
        } else if (m.type % 10 == 4 && m.type >= 1074 && m.type <= 1124) {
            const msmread::Msm msm = msmread::read_msm(f);
            EXPECT_TRUE(msm.ok) << "MSM4 fields fill its body exactly";
            m.multiple = msm.mm;
            for (size_t c = 0; c < msm.cells.size(); c++) {
                size_t k = 0;
                while (msm.sats[k] != msm.cells[c].first) k++;
                const double rough = (msm.int_ms[k] + msm.mod_ms[k] / 1024.0) * kRangeMs;
                Cell& cell = m.cells[msm.cells[c]];
                cell.range = rough + msm.pr[c] * std::ldexp(1.0, -24) * kRangeMs;
                cell.phase_range = rough + msm.cp[c] * std::ldexp(1.0, -29) * kRangeMs;
                cell.cnr = static_cast<int>(msm.cnr[c]);
            }
        }
        out.push_back(m);
        at += len + 6;
    }
    return out;
}

// A type-104 frame: the head fields and the RTCM messages it carries.
struct Reply {
    uint32_t id = 0, distance = 0;
    std::string ids[3];  // 4 raw bytes each
    int flags[7] = {};
    int format = 0;
    std::vector<Message> rtcm;
    size_t rtcm_bytes = 0;
};

Reply check_reply(const std::string& bytes) {
    Reply out;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_GE(bytes.size(), 37u);
    if (bytes.size() < 37) return out;
    EXPECT_EQ(p[0], 0xDA);
    const size_t L = (size_t(p[1]) << 8) | p[2];
    EXPECT_EQ(p[3], 104);
    EXPECT_EQ(bytes.size(), L + 7) << "frame is 7 bytes longer than L";
    if (bytes.size() != L + 7) return out;
    EXPECT_EQ(be32(p + 3 + L), crc24q(p, L + 3)) << "CRC field (top byte 0)";
    out.id = be32(p + 4);
    out.distance = be32(p + 8);
    for (int k = 0; k < 3; k++) out.ids[k].assign(bytes, 12 + 4 * k, 4);
    for (int k = 0; k < 7; k++) out.flags[k] = p[24 + k];
    out.format = (p[31] << 8) | p[32];
    out.rtcm_bytes = L - 30;
    out.rtcm = read_rtcm(p + 33, out.rtcm_bytes);
    return out;
}

// --- a generated virtual epoch ----------------------------------------------

struct SatDef {
    const char* id;
    const char* type;  // configured type word (BeiDou-3 satellites carry 'B')
    const char* sig[2];
    double freq[2];  // Hz
    int glo_chan;
};

const SatDef kSats[] = {
    {"G01", "G01", {"1C", "2W"}, {1575.42e6, 1227.60e6}, 0},
    {"G07", "G07", {"1C", "2W"}, {1575.42e6, 1227.60e6}, 0},
    {"R03", "R03", {"1C", "2C"}, {1602e6 + 5 * 0.5625e6, 1246e6 + 5 * 0.4375e6}, 5},
    {"E11", "E11", {"1C", "5Q"}, {1575.42e6, 1176.45e6}, 0},
    {"C05", "C05", {"2I", "6I"}, {1561.098e6, 1268.52e6}, 0},
    {"C30", "B30", {"2I", "6I"}, {1561.098e6, 1268.52e6}, 0},
    {"J02", "J02", {"1C", "2L"}, {1575.42e6, 1227.60e6}, 0},
};

class VrsOutput : public ::testing::Test {
protected:
    void SetUp() override { configure(kSats, std::size(kSats)); }
    void TearDown() override { drop_settings(); }

    void configure(const SatDef* sats, size_t n) {
        drop_settings();
        Deploy& d = settings_rw();
        d.sw_post = false;
        d.nprn = static_cast<int>(n);
        d.satellites.clear();
        d.satellites.resize(n);  // the records are large: built in place
        for (size_t i = 0; i < n; i++) {
            d.cprn[i] = sats[i].id;
            d.cprn_type[i] = sats[i].type;
            std::snprintf(d.satellites[i].cprn, sizeof(d.satellites[i].cprn), "%s", sats[i].id);
            d.satellites[i].glo_chan = sats[i].glo_chan;
        }
        for (int s = 0; s < MAXSYS; s++) d.nfreq_obs[s] = 2;
        defs.assign(sats, sats + n);
    }

    // Every satellite observed on both slots with distinct ranges.
    std::unique_ptr<VrsObsPack> epoch() {
        auto p = std::make_unique<VrsObsPack>();
        p->mjd = 59945;
        p->sod = 3600.0;
        p->station_id = 1234;
        p->xyz[0] = -2148744.38567;
        p->xyz[1] = 4426641.21633;
        p->xyz[2] = 4044655.85612;
        p->master = "MAS1X";
        p->aux1 = "AB";
        p->aux2 = "";
        for (int s = 0; s < MAXSYS; s++) p->sys_flags[s] = s % 2;
        p->distance = 1234.5678;
        for (size_t i = 0; i < defs.size(); i++) {
            for (int j = 0; j < 2; j++) {
                const double range = 2.05e7 + 1.3579e5 * static_cast<double>(i) + 1.1 * j + 0.123;
                p->obs[i][4 + j] = range;
                p->obs[i][j] = range * defs[i].freq[j] / kC + 123456.25 + 1000.0 * j;
                p->snr[i][j] = 45.25 - j;
                std::snprintf(p->code[i][j], 4, "L%s", defs[i].sig[j]);
                std::snprintf(p->code[i][4 + j], 4, "C%s", defs[i].sig[j]);
            }
        }
        return p;
    }

    std::vector<SatDef> defs;
};

std::vector<int> types_of(const std::vector<Message>& ms) {
    std::vector<int> t;
    for (const auto& m : ms) t.push_back(m.type);
    return t;
}

// The satellite's MSM id within its system's message.
int msm_id(const char* id) { return std::atoi(id + 1); }

TEST_F(VrsOutput, ReplyFrameOfAVirtualEpochChecksOut) {
    auto pack = epoch();
    VrsEncoder enc;
    std::unique_ptr<VrsReplyPack> reply(enc.m_encodeReply(pack.get(), "BASE", 4711));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 4711);
    EXPECT_EQ(pack->frame_size, static_cast<int>(reply->bytes.size()));
    const Reply r = check_reply(reply->bytes);
    EXPECT_EQ(reply->bytes.size(), 37 + r.rtcm_bytes);
    EXPECT_EQ(r.id, 4711u);
    EXPECT_EQ(r.distance, 1234567u);
    EXPECT_EQ(r.ids[0], std::string("MAS1", 4));
    EXPECT_EQ(r.ids[1], std::string("AB\0\0", 4));
    EXPECT_EQ(r.ids[2], std::string(4, '\0'));
    // per system (G R E C B J S) the satellites of its MSMs, as the service
    // host reads them: C05 in the first 1124, C30 in the BeiDou-3 one, the
    // QZSS satellite in no message; the pack's atmosphere flags play no part
    const int counts[7] = {2, 1, 1, 1, 1, 0, 0};
    for (int k = 0; k < 7; k++) EXPECT_EQ(r.flags[k], counts[k]) << k;
    EXPECT_EQ(r.format, 6);

    ASSERT_EQ(types_of(r.rtcm), (std::vector<int>{1005, 1033, 1114, 1074, 1124, 1124, 1094, 1084}));
    const int multiple[] = {1, 1, 1, 1, 1, 0};
    for (size_t k = 0; k < r.rtcm.size(); k++) {
        const Message& m = r.rtcm[k];
        SCOPED_TRACE(m.type);
        EXPECT_EQ(m.station, 1234);
        if (k >= 2) EXPECT_EQ(m.multiple, multiple[k - 2]);
    }
    for (int k = 0; k < 3; k++) {
        const double err = pack->xyz[k] - r.rtcm[0].xyz[k];
        EXPECT_GE(err, -1e-9);
        EXPECT_LT(err, 1e-4 + 1e-9);
    }
    EXPECT_EQ(r.rtcm[1].antenna, "VXMNULLANTENNA");
    EXPECT_EQ(r.rtcm[1].receiver_serial, "QRV VRS");

    // Each satellite in the message of its system (C05 in the first 1124,
    // C30 in the second), with both signals within the MSM4 resolution.
    const std::map<char, int> msg_of = {{'J', 2}, {'G', 3}, {'E', 6}, {'R', 7}};
    for (size_t i = 0; i < defs.size(); i++) {
        const SatDef& s = defs[i];
        SCOPED_TRACE(s.id);
        if (s.id[0] == 'J') {
            EXPECT_TRUE(r.rtcm[2].cells.empty()) << "QZSS satellites have no numbers in this build";
            continue;
        }
        const int at = s.id[0] == 'C' ? (msm_id(s.id) > 16 ? 5 : 4) : msg_of.at(s.id[0]);
        const Message& m = r.rtcm[at];
        const char* const* table = msm_sig_table(m.type == 1074   ? SYS_GPS
                                                 : m.type == 1084 ? SYS_GLO
                                                 : m.type == 1094 ? SYS_GAL
                                                 : m.type == 1114 ? SYS_QZS
                                                                  : SYS_BDS);
        int found = 0;
        for (const auto& [key, cell] : m.cells) {
            if (key.first != msm_id(s.id)) continue;
            const int j = std::strcmp(table[key.second - 1], s.sig[0]) == 0 ? 0 : 1;
            EXPECT_STREQ(table[key.second - 1], s.sig[j]);
            EXPECT_NEAR(cell.range, pack->obs[i][4 + j], 0.01);
            // the phase comes back as a range that differs by whole cycles
            const double cycles = cell.phase_range * s.freq[j] / kC - pack->obs[i][j];
            EXPECT_NEAR(cycles, std::round(cycles), 0.01);
            EXPECT_EQ(cell.cnr, 45 - j);
            found++;
        }
        EXPECT_EQ(found, 2);
    }
    for (int at : {4, 5}) {
        std::set<int> sats;
        for (const auto& [key, cell] : r.rtcm[at].cells) sats.insert(key.first);
        EXPECT_EQ(sats, (std::set<int>{at == 4 ? 5 : 30}));
    }
    EXPECT_EQ(enc.main_state().obs.data[0].snr[0], 45250);
}

TEST_F(VrsOutput, MessagesAndMultipleFlagsFollowTheSystemsObserved) {
    const struct {
        std::vector<std::string> sats;
        std::vector<int> types;
        std::vector<int> multiple;  // of the MSM messages in order
    } cases[] = {
        {{"G01", "R03"}, {1005, 1033, 1074, 1084}, {1, 0}},
        {{"C05", "C30"}, {1005, 1033, 1124, 1124}, {1, 0}},
        {{"C30"}, {1005, 1033, 1124}, {0}},
        {{"J02", "E11"}, {1005, 1033, 1114, 1094}, {1, 0}},
        {{}, {1005, 1033}, {}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& s : c.sats) name += s + " ";
        SCOPED_TRACE(name);
        auto pack = epoch();
        for (size_t i = 0; i < defs.size(); i++)
            if (std::find(c.sats.begin(), c.sats.end(), defs[i].id) == c.sats.end())
                for (double& v : pack->obs[i]) v = 0.0;
        VrsEncoder enc;
        std::unique_ptr<VrsReplyPack> reply(enc.m_encodeReply(pack.get(), "BASE", 1));
        ASSERT_TRUE(reply);
        const Reply r = check_reply(reply->bytes);
        EXPECT_EQ(types_of(r.rtcm), c.types);
        std::vector<int> multiple;
        for (const auto& m : r.rtcm) {
            EXPECT_EQ(m.station, 1234);
            if (m.multiple >= 0) multiple.push_back(m.multiple);
        }
        EXPECT_EQ(multiple, c.multiple);
    }
}

TEST_F(VrsOutput, SignalsNeedPhaseAndRangeWithinTheConfiguredSlots) {
    auto pack = epoch();
    settings_rw().nfreq_obs[0] = 1;          // G: only slot 0 counts
    pack->obs[0][4 + 0] = 0.0;               // G01: phase without range on slot 0
    for (int j : {0, 4}) pack->obs[1][j] = 0.0;  // G07: nothing on slot 0, slot 1 is beyond the count
    VrsEncoder enc;
    std::unique_ptr<VrsReplyPack> reply(enc.m_encodeReply(pack.get(), "BASE", 1));
    ASSERT_TRUE(reply);
    const Reply r = check_reply(reply->bytes);
    for (const auto& m : r.rtcm) EXPECT_TRUE(m.type != 1074 || m.cells.empty()) << "no GPS signal";
    // G01 is observed (a record without signals), G07 is not
    const rtcm_t& st = enc.main_state();
    int gps = 0;
    for (int i = 0; i < st.obs.n; i++) {
        int prn = 0;
        if (satsys(st.obs.data[i].sat, &prn) != SYS_GPS) continue;
        gps++;
        EXPECT_EQ(prn, 1);
        for (int k = 0; k < NFREQ_CODEC; k++) EXPECT_EQ(st.obs.data[i].code[k], 0);
    }
    EXPECT_EQ(gps, 1);
}

TEST_F(VrsOutput, MoreObservedSatellitesThanAStateHoldsAreCapped) {
    std::vector<SatDef> many;
    static std::vector<std::string> names;
    names.clear();
    for (int p = 1; p <= 32; p++) names.push_back("G" + std::string(p < 10 ? "0" : "") + std::to_string(p));
    for (int p = 1; p <= 36; p++) names.push_back("E" + std::string(p < 10 ? "0" : "") + std::to_string(p));
    for (int p = 1; p <= 16; p++) names.push_back("C" + std::string(p < 10 ? "0" : "") + std::to_string(p));
    for (int p = 1; p <= 20; p++) names.push_back("R" + std::string(p < 10 ? "0" : "") + std::to_string(p));
    for (const auto& n : names) {
        const SatDef* like = n[0] == 'G' ? &kSats[0] : n[0] == 'E' ? &kSats[3] : n[0] == 'C' ? &kSats[4] : &kSats[2];
        SatDef d = *like;
        d.id = d.type = n.c_str();
        many.push_back(d);
    }
    configure(many.data(), many.size());
    auto pack = epoch();
    VrsEncoder enc;
    std::unique_ptr<VrsReplyPack> reply(enc.m_encodeReply(pack.get(), "BASE", 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(enc.main_state().obs.n, MAXOBS_RTCM);
    EXPECT_EQ(enc.capped(), static_cast<int>(names.size()) - MAXOBS_RTCM);
    const Reply r = check_reply(reply->bytes);
    size_t cells = 0;
    for (const auto& m : r.rtcm) cells += m.cells.size();
    EXPECT_EQ(cells, 2u * MAXOBS_RTCM);  // the first 96 in list order, both signals each
}

TEST_F(VrsOutput, OutputThatDoesNotFitAppendsNothing) {
    auto pack = epoch();
    VrsEncoder enc;
    int pos = 33 * 8;
    ASSERT_EQ(enc.m_encodeRtcm_ex(pack.get(), &pos), 1);
    const int n = pos / 8 - 33;
    const struct {
        int start;  // byte
        int ok;
    } cases[] = {{4096 - n, 1}, {4096 - n + 1, 0}, {4096, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        std::memset(pack->frame, 0x5A, sizeof(pack->frame));
        int at = c.start * 8;
        EXPECT_EQ(enc.m_encodeRtcm_ex(pack.get(), &at), c.ok);
        EXPECT_EQ(at, c.ok ? 8 * 4096 : c.start * 8);
        if (!c.ok)
            for (int b = 0; b < 4096; b++) ASSERT_EQ(pack->frame[b], 0x5A);
    }
    // a reply head leaves less room: the frame's CRC field must still fit
    pack = epoch();
    pack->frame[0] = 0;
    VrsEncoder enc2;
    std::unique_ptr<VrsReplyPack> ok(enc2.m_encodeReply(pack.get(), "B", 1));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->bytes.size(), static_cast<size_t>(37 + n));
}

TEST_F(VrsOutput, ReplyHeadFieldsFromThePack) {
    const struct {
        std::string master;
        double distance;
        std::string id0;
        uint32_t mm;
    } cases[] = {
        {"AB", 0.0, std::string("AB\0\0", 4), 0},
        {"ABCDEF", 0.0015, "ABCD", 1},
        {"WXYZ", 4294967.2949, "WXYZ", 4294967294u},
        {"WXYZ", 1.0e7, "WXYZ", 0xFFFFFFFFu},  // no master found: the largest distance, not a wrapped one
        {"WXYZ", -3.0, "WXYZ", 0},
        {"WXYZ", NAN, "WXYZ", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.master + " " + std::to_string(c.distance));
        auto pack = epoch();
        pack->master = c.master;
        pack->distance = c.distance;
        VrsEncoder enc;
        std::unique_ptr<VrsReplyPack> reply(enc.m_encodeReply(pack.get(), "BASE", -2));
        ASSERT_TRUE(reply);
        const Reply r = check_reply(reply->bytes);
        EXPECT_EQ(r.ids[0], c.id0);
        EXPECT_EQ(r.distance, c.mm);
        EXPECT_EQ(r.id, 0xFFFFFFFEu);
    }
}

TEST_F(VrsOutput, ReaddressedReplyKeepsEverythingButTheId) {
    auto pack = epoch();
    VrsEncoder enc;
    std::unique_ptr<VrsReplyPack> reply(enc.m_encodeReply(pack.get(), "BASE", 7));
    ASSERT_TRUE(reply);
    std::unique_ptr<VrsReplyPack> other(VrsEncoder::m_adaptMsgid(reply.get(), 99));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->id, 99);
    ASSERT_EQ(other->bytes.size(), reply->bytes.size());
    const Reply r = check_reply(other->bytes);
    EXPECT_EQ(r.id, 99u);
    EXPECT_EQ(other->bytes.substr(8, other->bytes.size() - 12), reply->bytes.substr(8, reply->bytes.size() - 12));
    VrsReplyPack tiny;
    tiny.bytes = "\xDA\x00";
    EXPECT_EQ(VrsEncoder::m_adaptMsgid(&tiny, 1), nullptr);
}

TEST_F(VrsOutput, ReplyDecodesOnTheRequestChannel) {
    auto pack = epoch();
    VrsEncoder enc;
    std::unique_ptr<VrsReplyPack> reply(enc.m_encodeReply(pack.get(), "BASE", 31337));
    ASSERT_TRUE(reply);
    // the decoder takes frames up to 2047 bytes: this reply is shorter
    ASSERT_LT(reply->bytes.size(), 2047u);
    VrsMsgConnector c;
    int got = 0;
    for (char ch : reply->bytes) got = enc.IODecode(&c, static_cast<uint8_t>(ch));
    EXPECT_EQ(got, 104);
    EXPECT_EQ(c.id, 31337);
    EXPECT_EQ(c.reply_field, 6u);
}

// A base station's epoch in real time: each nearby request gets one reply
// carrying the master's own observations under the request's station id.
TEST_F(VrsOutput, BaseStationEpochYieldsOneReplyPerRequest) {
    VrsEngine engine;
    auto master = epoch();
    master->name = "MAST01";
    VrsBaseStation st;
    st.name = master->name;
    std::map<int, VrsRequest> reqs;
    for (int id : {5, 6}) {
        VrsRequest& q = reqs[id];
        q.id = id;
        q.station_id = 100 + id;
        q.distance = 10.0 * id;  // below the minimum distance
        q.name = "V" + std::to_string(id);
    }
    st.m_process(master.get(), reqs);
    ASSERT_EQ(st.replies.size(), 2u);
    int id = 5;
    for (VrsReplyPack* reply : st.replies) {
        SCOPED_TRACE(id);
        EXPECT_EQ(reply->id, id);
        const Reply r = check_reply(reply->bytes);
        EXPECT_EQ(r.id, static_cast<uint32_t>(id));
        EXPECT_EQ(r.distance, static_cast<uint32_t>(10000 * id));
        EXPECT_EQ(r.ids[0], "MAST");
        const int counts[7] = {2, 1, 1, 1, 1, 0, 0};  // the satellites of each system's MSM
        for (int k = 0; k < 7; k++) EXPECT_EQ(r.flags[k], counts[k]) << k;
        ASSERT_EQ(types_of(r.rtcm), (std::vector<int>{1005, 1033, 1114, 1074, 1124, 1124, 1094, 1084}));
        for (const auto& m : r.rtcm) EXPECT_EQ(m.station, 100 + id);
        EXPECT_NEAR(r.rtcm[3].cells.begin()->second.range, master->obs[0][4], 0.01);
        delete reply;
        id++;
    }
    st.replies.clear();
}

// The engine's own RTCM 3 decoder reads the reply's messages back to the
// pack's ranges (QZSS aside, which this build does not number).
TEST_F(VrsOutput, CodecDecoderReadsTheReplyBack) {
    auto pack = epoch();
    VrsEncoder enc;
    std::unique_ptr<VrsReplyPack> reply(enc.m_encodeReply(pack.get(), "BASE", 1));
    ASSERT_TRUE(reply);
    rtcm_t dec;
    init_rtcm(&dec);
    dec.time = gpst2time(2243, 3600.0);
    std::map<int, double> ranges;  // satellite number -> first-slot range
    for (size_t b = 33; b + 4 < reply->bytes.size(); b++) {
        if (input_rtcm3(&dec, static_cast<uint8_t>(reply->bytes[b])) != 1) continue;
        for (int i = 0; i < dec.obs.n; i++)
            for (int k = 0; k < NFREQ_CODEC; k++)
                if (dec.obs.data[i].range[k] != 0.0 && !ranges.count(dec.obs.data[i].sat))
                    ranges[dec.obs.data[i].sat] = dec.obs.data[i].range[k];
    }
    for (int k = 0; k < 3; k++) EXPECT_NEAR(dec.sta.pos[k], pack->xyz[k], 1e-4);
    free_rtcm(&dec);
    size_t want = 0;
    for (size_t i = 0; i < defs.size(); i++) {
        const int sat = satid2no(defs[i].id);
        if (!sat) continue;
        want++;
        SCOPED_TRACE(defs[i].id);
        ASSERT_TRUE(ranges.count(sat));
        const double d0 = std::fabs(ranges[sat] - pack->obs[i][4]), d1 = std::fabs(ranges[sat] - pack->obs[i][5]);
        EXPECT_LT(std::min(d0, d1), 0.01);
    }
    EXPECT_EQ(ranges.size(), want);
}

TEST_F(VrsOutput, SingleStateVariantPutsAllBeiDouInOneMessage) {
    auto pack = epoch();
    VrsEncoder enc;
    int pos = 0;
    ASSERT_EQ(enc.m_encodeRtcm(pack.get(), &pos), 1);
    const auto msgs = read_rtcm(pack->frame, static_cast<size_t>(pos / 8));
    EXPECT_EQ(types_of(msgs), (std::vector<int>{1005, 1033, 1074, 1124, 1094, 1084}));
    EXPECT_EQ(msgs[3].cells.size(), 4u);  // C05 and C30, two signals each
    std::vector<int> multiple;
    for (const auto& m : msgs)
        if (m.multiple >= 0) multiple.push_back(m.multiple);
    EXPECT_EQ(multiple, (std::vector<int>{1, 1, 1, 0}));
}

TEST_F(VrsOutput, TextFormHasOneLinePerObservedSatellite) {
    auto pack = epoch();
    for (size_t i = 1; i < defs.size(); i++)
        for (double& v : pack->obs[i]) v = 0.0;
    pack->obs[0][1] = pack->obs[0][5] = 0.0;  // G01 on slot 0 only
    VrsEncoder enc;
    int pos = 8 * 10;
    ASSERT_EQ(enc.m_encodeBncFormat(pack.get(), &pos), 1);
    const std::string text(reinterpret_cast<const char*>(pack->frame) + 10, static_cast<size_t>(pos / 8 - 10));
    char want[256];
    std::snprintf(want, sizeof(want), "> 2243 %14.7lf\nVRSO G01 L1C %14.3lf C1C %14.3lf S1C %7.3lf\n", 3600.0,
                  pack->obs[0][0], pack->obs[0][4], 45.25);
    EXPECT_EQ(text, want);
}

// --- request channel frames ----------------------------------------------------

std::string frame(uint8_t type, const std::string& body) { return vrsnet::algpack_frame(type, body); }

// A frame of L = 0, with a correct CRC but no type byte.
std::string empty_frame() {
    const uint8_t head[3] = {0xDA, 0, 0};
    const uint32_t crc = crc24q(head, 3);
    return std::string{static_cast<char>(0xDA), '\0', '\0', '\0', static_cast<char>(crc >> 16),
                       static_cast<char>(crc >> 8), static_cast<char>(crc)};
}

// The types reported while feeding the bytes, in order.
std::vector<int> feed(VrsEncoder& enc, VrsMsgConnector& c, const std::string& bytes) {
    std::vector<int> out;
    for (char ch : bytes)
        if (int t = enc.IODecode(&c, static_cast<uint8_t>(ch))) out.push_back(t);
    return out;
}

TEST(VrsRequestFrames, RequestTextsDecodeOrAreRefused) {
    const struct {
        const char* text;
        bool ok;
        int id, close, repeat;
        double lon_deg, lat_deg, hgt;
    } cases[] = {
        {"7,100,60.0,-0.5,30.0,10.0,0,7", true, 7, 0, 7, 359.5, 30.0, 10.0},
        {"7,100,60.0,-0.5,90.5,10.0,0,7", false},
        {"7,100,60.0,-0.5,-90.5,10.0,0,7", false},
        {"7,,100,60.0,-0.5,30.0,10.0,0,7", true, 7, 0, 7, 359.5, 30.0, 10.0},
        {"7,100,60.0,-0.5,30.0,10.0,0", false},
        {"7,100,60.0,-0.5,30.0,10.0,0,7,9", false},
        {"7,100,60.0,   ,30.0,10.0,0,7", false},
        {" ,100,60.0,10,30.0,10.0,0,7", false},
        {"12,100,60.0,114.25,-30.5,55.5,1,3\r\n", true, 12, 1, 3, 114.25, -30.5, 55.5},
        {"12x,100,60,361,0,0,x,y", false},             // longitude above 360
        {"12x,100,60,-361,0,0,x,y", false},            // longitude below -360
        {"12x,100,60,180,0,0,x,y", true, 12, 0, 0, 180.0, 0.0, 0.0},  // fields without a number read 0
        {"1,100,60,nan,0,0,0,1", false},
        {"1,100,60,0,inf,0,0,1", false},
        {"1,2,3,4,5,6,7,8,9,10,11,12", false},
        {"1,360066666,60,0,0,0,0,1", false},  // weeks and seconds no receiver sends
        {"1,-1,60,0,0,0,0,1", false},
        {"1,100,-0.5,0,0,0,0,1", false},
        {"1,100,604800.5,0,0,0,0,1", false},
        {"1,100,1e300,0,0,0,0,1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        VrsEncoder enc;
        VrsMsgConnector con;
        const auto got = feed(enc, con, frame(101, c.text));
        if (!c.ok) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got, std::vector<int>{101});
        EXPECT_EQ(con.id, c.id);
        EXPECT_EQ(con.close, c.close);
        EXPECT_EQ(con.id_repeat, c.repeat);
        EXPECT_NEAR(con.lon, c.lon_deg * kDeg, 1e-12);
        EXPECT_NEAR(con.lat, c.lat_deg * kDeg, 1e-12);
        EXPECT_DOUBLE_EQ(con.hgt, c.hgt);
        EXPECT_EQ(con.mjd, 44244 + 700);  // GPS week 100
        EXPECT_DOUBLE_EQ(con.sod, 60.0);
        const double r = std::sqrt(con.xyz[0] * con.xyz[0] + con.xyz[1] * con.xyz[1] + con.xyz[2] * con.xyz[2]);
        EXPECT_GT(r, 6356000.0);
        EXPECT_LT(r, 6379000.0);
        EXPECT_NEAR(std::atan2(con.xyz[1], con.xyz[0]), std::remainder(c.lon_deg * kDeg, 2 * M_PI), 1e-9);
    }
    // a field longer than any request field is refused, not overrun
    VrsEncoder enc;
    VrsMsgConnector con;
    EXPECT_TRUE(feed(enc, con, frame(101, "1,2,3," + std::string(400, '4') + ",5,6,7,8")).empty());
}

TEST(VrsRequestFrames, ByteStreamFindsFramesAndDropsBadOnes) {
    VrsEncoder enc;
    const std::string ok = frame(103, "ab\xDA\xDA" "cd");  // sync bytes inside the body are data
    std::string bad = frame(102, "xyz");
    bad[5] ^= 0x01;
    const std::string longest = frame(100, std::string(2040 - 1, 'A'));  // L = 2040: 2047 bytes
    const std::string too_long = frame(100, std::string(2041 - 1, 'A'));
    const struct {
        std::string name, bytes;
        std::vector<int> types;
        int parity, dropped;
    } cases[] = {
        {"noise then a frame", std::string("\x01\x02\xFF\x00", 4) + ok, {103}, 0, 0},
        {"two frames back to back", ok + ok, {103, 103}, 0, 0},
        {"a bad CRC, then a good frame", bad + ok, {103}, 1, 0},
        {"the longest frame", longest + ok, {100, 103}, 0, 0},
        {"a frame over 2047 bytes", too_long + ok, {103}, 0, 1},
        {"no type byte", empty_frame() + ok, {103}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VrsMsgConnector con;
        const auto got = feed(enc, con, c.bytes);
        EXPECT_EQ(got, c.types);
        EXPECT_EQ(con.parity_errors, c.parity);
        EXPECT_EQ(con.dropped, c.dropped);
    }
    // one byte per call: nothing until the last CRC byte
    VrsMsgConnector con;
    for (size_t i = 0; i + 1 < ok.size(); i++) ASSERT_EQ(enc.IODecode(&con, static_cast<uint8_t>(ok[i])), 0) << i;
    EXPECT_EQ(enc.IODecode(&con, static_cast<uint8_t>(ok.back())), 103);
    // an access text arrives as sent
    feed(enc, con, longest);
    EXPECT_EQ(std::string(con.access_in), std::string(2039, 'A'));
}

TEST(VrsRequestFrames, EncodedFramesHaveTheirLengthsAndReadBack) {
    VrsEncoder enc;
    const struct {
        int type;
        size_t size;
        std::string body;
    } cases[] = {
        {102, 29, "Unauthorized client\r\n"},
        {103, 16, "ICY OK\r\n"},
        {100, 4 + 12 + 4, "dXNlcjpwYXNz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        VrsMsgConnector con;
        con.access_out = "user:pass";
        ASSERT_EQ(enc.IOEncode(&con, c.type), 1);
        ASSERT_EQ(con.nbyte, static_cast<int>(c.size));
        const std::string f(reinterpret_cast<const char*>(con.buff), static_cast<size_t>(con.nbyte));
        EXPECT_EQ(f, frame(static_cast<uint8_t>(c.type), c.body));
        VrsMsgConnector back;
        EXPECT_EQ(feed(enc, back, f), std::vector<int>{c.type});
    }
    // a request written and read back
    VrsMsgConnector con;
    con.id = 42;
    con.mjd = 59945;
    con.sod = 3600.5;
    con.lon = 359.5 * kDeg;
    con.lat = -33.25 * kDeg;
    con.hgt = 123.45;
    ASSERT_EQ(enc.IOEncode(&con, 101), 1);
    VrsMsgConnector back;
    EXPECT_EQ(feed(enc, back, std::string(reinterpret_cast<const char*>(con.buff), con.nbyte)), std::vector<int>{101});
    EXPECT_EQ(back.id, 42);
    EXPECT_EQ(back.mjd, 59945);
    EXPECT_NEAR(back.sod, 3600.5, 1e-6);
    EXPECT_NEAR(back.lon, con.lon, 1e-9);
    EXPECT_NEAR(back.lat, con.lat, 1e-9);
    EXPECT_NEAR(back.hgt, 123.45, 1e-9);
    EXPECT_EQ(back.close, 0);
    EXPECT_EQ(back.id_repeat, 1);
    // refused: other types and an access text too long for its area
    for (int type : {99, 104, 0}) {
        VrsMsgConnector x;
        EXPECT_EQ(enc.IOEncode(&x, type), 0);
        EXPECT_EQ(x.nbyte, 0);
        EXPECT_EQ(x.frame_len, 0);
    }
    VrsMsgConnector x;
    x.access_out = std::string(765, 'u');
    EXPECT_EQ(enc.IOEncode(&x, 100), 1);
    x.access_out += 'u';
    EXPECT_EQ(enc.IOEncode(&x, 100), 0);
    EXPECT_EQ(x.nbyte, 0);
}

TEST(VrsRequestFrames, Base64OfTheStandardVectors) {
    const struct {
        const char *in, *out;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto& c : cases) {
        char out[32];
        EXPECT_EQ(enbase64(out, reinterpret_cast<const uint8_t*>(c.in), static_cast<int>(std::strlen(c.in))),
                  static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(out, c.out);
    }
}

TEST(VrsRequestFrames, Base64ReadsBackOnlyTheOneRightForm) {
    const struct {
        const char* text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"Zg==", true, "f"},
        {"Zm8=", true, "fo"},
        {"Zm9vYmFy", true, "foobar"},
        {"//4=", true, "\xff\xfe"},
        {"AAA=", true, std::string(2, '\0')},
        {"Zm9vYmF", false, ""},     // not a multiple of four
        {"Zm9v\r\n", false, ""},   // line end
        {"Zm=v", false, ""},        // padding inside
        {"Z===", false, ""},        // three pad characters
        {"Zh==", false, ""},        // pad bits set
        {"Zm9=", false, ""},
        {"Zm9v-_8=", false, ""},    // the URL alphabet
        {"Zm9v Zg==", false, ""},
        {"Zg==Zg==", false, ""},    // padding before the end
    };
    for (const auto& c : cases) {
        std::string out = "old";
        EXPECT_EQ(debase64(c.text, out, 16), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
    // the limit counts decoded bytes
    std::string out;
    EXPECT_TRUE(debase64("Zm9vYmFy", out, 6));
    EXPECT_FALSE(debase64("Zm9vYmFy", out, 5));
    EXPECT_FALSE(debase64("Zm9vYg==", out, 3));
    EXPECT_TRUE(out.empty());
}

TEST(VrsRequestFrames, EnvelopeWrapsRtcmBytes) {
    std::vector<uint8_t> buf(2048, 0);
    const uint8_t rtcm[] = {0xD3, 0x00, 0x01, 0x42, 0x11, 0x22, 0x33};
    std::memcpy(buf.data(), rtcm, sizeof(rtcm));
    int len = sizeof(rtcm);
    VrsEncoder::packRtcmExPackage(buf.data(), &len, 2243);
    ASSERT_EQ(len, 7 + 13);
    EXPECT_EQ(buf[0], 0xEA);
    EXPECT_EQ((buf[1] << 8) | buf[2], 7 + 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 3, 4), "VRSO");
    EXPECT_EQ((buf[7] << 8) | buf[8], 2243);
    EXPECT_EQ(std::memcmp(buf.data() + 9, rtcm, sizeof(rtcm)), 0);
    EXPECT_EQ(be32(buf.data() + 16), crc24q(buf.data(), 16));

    for (int n : {2035, 2036, 5000}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> big(static_cast<size_t>(std::max(n, 0) + 13), 0x77);
        int l = n;
        VrsEncoder::packRtcmExPackage(big.data(), &l, 1);
        if (n + 9 <= 2044) {
            EXPECT_EQ(l, n + 13);
        } else {
            EXPECT_EQ(l, 0);
            EXPECT_EQ(big[0], 0x77);
        }
    }
}

}  // namespace
