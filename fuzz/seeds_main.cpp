// Writes the seed corpora of the fuzz targets: valid frames made by the
// codec test builders, so every run starts from inputs the decoders accept.
// Usage: fuzz_seeds OUTDIR  (creates OUTDIR/rtcm3, OUTDIR/msm, OUTDIR/envelope, OUTDIR/hemi,
// OUTDIR/filetag, OUTDIR/rt17, OUTDIR/ubx, OUTDIR/stq, OUTDIR/rtcm2, OUTDIR/binex, OUTDIR/novatel,
// OUTDIR/navmsg, OUTDIR/algpack, OUTDIR/ssr, OUTDIR/text and OUTDIR/shortmsg)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../mxo/gnss/tests/hemi_frame_support.h"
#include "Codecs/Stream.h"
#include "Config/Settings.h"
#include "Network/VrsEncoder.h"
#include "Network/VrsObsPack.h"
#include "decoder_support.h"
#include "raw_fixture_support.h"
#include "receiver_fixture_support.h"
#include "rtcm_messages.h"

namespace fs = std::filesystem;
using fixture::BitWriter;

namespace {

// The directory must exist beforehand, since an ofstream creates none, so each group of seeds
// calls create_directories first. Opening truncates, so a second run replaces a seed of the same
// name, and binary mode keeps 0x0A bytes as they are.
void put(const fs::path &dir, const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// the payload without the frame's three-byte head and CRC
std::vector<uint8_t> body(const std::vector<uint8_t> &frame)
{
    // The frame must hold at least six bytes, or the two iterators cross. main uses this for the
    // msm corpus, whose seeds are bare messages.
    return std::vector<uint8_t>(frame.begin() + 3, frame.end() - 3);
}

// Types 1005 and 1006 share the first 152 bits, which is 19 whole bytes; 1006 then adds a 16-bit
// antenna height in steps of 0.1 mm, so 1000 stands for 0.1 m.
BitWriter station(int type)
{
    BitWriter w;
    w.u(12, type).u(12, 1234).u(6, 0).u(1, 1).u(1, 0).u(1, 0).u(1, 0);
    // The coordinates count 0.1 mm, so -21487440000 is -2148744.0 m. Values of this size do not
    // fit 32 bits, which is why the fields are 38-bit two's complement. The single and double bits
    // between them are separate fields and must stay in place, or Y and Z shift.
    w.s(38, -21487440000).u(1, 0).u(1, 0).s(38, 44266410000).u(2, 0).s(38, 40446560000);
    if (type == 1006) w.u(16, 1000);
    return w;
}

// The head takes 68 bits and each satellite 135, and nsat goes into the head, so it has to equal
// the number of blocks the loop writes. Satellite numbers start at 3, as in ssr_clock, so an orbit
// and a clock message made with the same nsat speak of the same satellites.
BitWriter ssr_orbit(int type, int nsat)
{
    BitWriter w;
    w.u(12, type).u(20, 295215).u(4, 3).u(1, 0).u(1, 0).u(4, 7).u(16, 1).u(4, 2).u(6, nsat);
    for (int i = 0; i < nsat; i++)
        w.u(6, 3 + i).u(8, 40 + i).s(22, -1200 * (i + 1)).s(20, 300).s(20, -450).s(21, 12).s(19, -7).s(19, 3);
    return w;
}

// The head is one bit shorter than that of ssr_orbit, 67 bits, because a clock message has no
// datum bit. Epoch 295215 and issue 7 repeat the orbit's values, so the two messages pair up. The
// first clock term is 5000 for satellite 3 and 4300 for satellite 4, that is 0.5 m and 0.43 m.
BitWriter ssr_clock(int type, int nsat)
{
    BitWriter w;
    w.u(12, type).u(20, 295215).u(4, 3).u(1, 0).u(4, 7).u(16, 1).u(4, 2).u(6, nsat);
    for (int i = 0; i < nsat; i++) w.u(6, 3 + i).s(22, 5000 - 700 * i).s(21, -20).s(27, 4);
    return w;
}

// Fills the message structure that msgs::msm later turns into bits. Every satellite is given every
// signal, so the per-cell lists hold satellites times signals entries and the per-satellite lists
// one entry each; three satellites with two signals give six cells.
msgs::Msm msm(int type, std::vector<int> sats, std::vector<int> sigs)
{
    msgs::Msm m;
    m.type = type;
    m.staid = 1234;
    // Types 1081 to 1087 carry GLONASS time: the day of the week in the top three bits and
    // milliseconds of the day in the 27 below, here day 3 at 10:00:00. 36000000 is below 2^27 =
    // 134217728, so the two parts do not overlap. The other systems get milliseconds of the week,
    // 345600000 being the start of day 4.
    m.epoch = type / 10 == 108 ? (3u << 27) | 36000000u : 345600000u;
    m.sats = std::move(sats);
    m.sigs = std::move(sigs);
    // The count is taken from m, as the parameters were moved from just above and can no longer be
    // relied on.
    size_t cells = m.sats.size() * m.sigs.size();
    for (size_t k = 0; k < cells; k++) {
        m.pr.push_back(static_cast<int64_t>(1000 * k) - 3000);
        // k is unsigned, so -2000 * k wraps around; the cast to int64_t brings the negative number
        // back before 500 is added. For k = 1 the result is -1500.
        m.cp.push_back(static_cast<int64_t>(-2000 * k) + 500);
        m.rrf.push_back(static_cast<int64_t>(k));
        // The remainder keeps the value within 0 to 14, which fits the four-bit lock field of MSM4
        // and MSM5 however many cells are asked for.
        m.lock.push_back(static_cast<int>(k % 15));
        m.cnr.push_back(30 + static_cast<int>(k));
    }
    for (size_t j = 0; j < m.sats.size(); j++) {
        m.ms.push_back(66 + static_cast<int>(j));
        m.mod.push_back(100 * static_cast<int>(j));
        m.ext.push_back(static_cast<int>(j));
        m.rate.push_back(-300 + static_cast<int>(j));
    }
    return m;
}

// RT17 packets (first byte: option choice of the target) and navigation
// buffers (first byte: decoder choice of the target)
void raw_seeds(const fs::path &root)
{
    using namespace navfix;
    const fs::path rt = root / "rt17";
    fs::create_directories(rt);
    std::vector<Rt17Sat> sats;
    // The satellites differ just in their number and in 2.1e7 + prn, so satellite 7 gets 21000007
    // and a mix-up of satellites shows in the value.
    for (int prn : {2, 7, 11, 30}) sats.push_back(Rt17Sat{prn, 44.5, 2.1e7 + prn, 1.1e8, -800.5, 37.0, 8.6e7, 2.5, 120.0});
    auto with_choice = [](uint8_t choice, const Bytes &b) {
        Bytes out{choice};
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    // The bytes run as type, length, content: type 1 with six bytes, then type 3 with 24. Those 24
    // are the three eight-byte doubles of the next line, so a change in their number needs a
    // change of the last byte here.
    Bytes gsof{1, 6, 0, 0, 0x10, 0, 0x08, 0xFE, 3, 24};
    for (double v : {3582104.764, 532590.179, 5232755.137}) be_r8(gsof, v);
    const double ion[8] = {1.1e-8, 0, -6e-8, 0, 90112, 0, -196608, 0};
    put(rt, "concise.bin", with_choice(0, join(rt17_rawdata(0, 3, 1, rt17_obs_payload(345600000.0, sats, 3), 60))));
    put(rt, "expanded.bin", with_choice(1, join(rt17_rawdata(0, 2, 2, rt17_obs_payload(345601000.0, sats, 2), 100))));
    put(rt, "retsvdata.bin",
        with_choice(2, join({rt17_eph_packet(9, 2306, 500, 244, 0x0C05), rt17_ionutc_packet(ion, 1e-9, 0, 405504, 18)})));
    put(rt, "genout.bin", with_choice(0, join(rt17_genout(4, gsof, 20))));

    const fs::path nav = root / "navmsg";
    fs::create_directories(nav);
    // 0x78 sets bits 3 to 6 and leaves the low three bits for the decoder, so decoder must stay
    // within 0 to 7. Decoder 5 gives 0x7D.
    auto every_output = [&](uint8_t decoder, const Bytes &b) { return with_choice(decoder | 0x78, b); };
    // The clock stands at 2024-03-13 10:00:00 UTC, which is GPS week 2305, second 295218 with 18
    // leap seconds. It is declared before the scope that holds its address, so it is destroyed
    // after it.
    felmar::ManualClock clock(1710324000);
    felmar::ScopedClock scope(&clock);
    GpsEph g;
    GpsIonUtc iu;
    GpsAlm a;
    put(nav, "gps-eph-ion.bin",
        every_output(0, lnav_layout({gps_sf1(g), gps_sf2(g), gps_sf3(g), gps_page18(4, 1, iu, 50003), gps_alm_page(5, a, 50004)})));
    // Page 25 of subframe 4 gives the health of satellites 25 to 32 and page 25 of subframe 5 that
    // of 1 to 24, hence lists of 8 and 24 entries. Zero means healthy.
    put(nav, "gps-page25.bin",
        every_output(0, lnav_layout({gps_sf1(g), gps_sf2(g), gps_sf3(g), gps_page25_sf4(std::vector<int>(8, 0), 50003),
                                    gps_page25_sf5(147, 1, std::vector<int>(24, 0), 50004)})));
    put(nav, "gal-inav.bin", every_output(1, gal_inav(GalEph{})));
    put(nav, "gal-fnav.bin", every_output(2, gal_fnav(GalEph{})));
    put(nav, "bds-d1.bin", every_output(3, bds_d1(BdsEph{})));
    put(nav, "bds-d2.bin", every_output(4, bds_d2(BdsEph{})));
    Bytes glo = glo_buffer(GloEph{});
    put(nav, "glonass.bin", every_output(5, glo));
    auto str = glo_strings(GloEph{});
    // Decoder 6 gets a single string, the first one, while decoder 5 above gets the whole buffer.
    put(nav, "glonass-string.bin", every_output(6, Bytes(str[0].begin(), str[0].end())));
    put(nav, "navic.bin", every_output(7, irn_nav(IrnEph{})));
}

// RTCM 2 messages, BINEX records and NovAtel logs from the fixture writers
// (first byte: the target's choice of options and, for NovAtel, the family)
void legacy_format_seeds(const fs::path &root)
{
    using namespace rxfix;
    auto with_choice = [](uint8_t choice, const Bytes &b) {
        Bytes out{choice};
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    felmar::ManualClock clock(1710324000);
    felmar::ScopedClock scope(&clock);

    const fs::path r2 = root / "rtcm2";
    fs::create_directories(r2);
    // One writer makes all messages of this corpus, with running numbers 0 to 7. Calls inside a
    // braced list are evaluated left to right, so the messages are made in the order they are
    // written.
    Rtcm2Writer w;
    // The builders for types 17, 18 and 19 return the length of their body in bits through this
    // variable. Each message has to be wrapped before the next builder runs: the type 18 body
    // would otherwise go out with the length of the type 19 body.
    int bits;
    Bytes xyz;
    // Type 3 holds three 32-bit coordinates in centimetres, so 442664100 is 4426641.00 m. The
    // offsets 0, 32 and 64 add up to the 96 bits passed to the writer.
    navfix::put(xyz, 0, 32, -214744000);
    navfix::put(xyz, 32, 32, 442664100);
    navfix::put(xyz, 64, 32, 404465600);
    Bytes t14;
    // Type 14 is 24 bits: the week in ten, the hour of the week in eight and the leap seconds in
    // six. Ten bits hold the week modulo 1024, so week 2305 is written as 2305 - 2048 = 257.
    navfix::put(t14, 0, 10, 257);
    navfix::put(t14, 10, 8, 81);
    navfix::put(t14, 18, 6, 18);
    Bytes t16;
    // The twelve characters fill 96 bits exactly; the closing null of the literal is not written.
    for (int i = 0; i < 12; i++) navfix::put(t16, 8 * i, 8, "STATION TEXT"[i]);
    // This local name hides the function station() for the rest of the scope.
    Bytes station = navfix::join({w.message(3, 12, 100, 0, xyz, 96), w.message(14, 12, 100, 1, t14, 24),
                                  w.message(16, 12, 100, 2, t16, 96), w.message(22, 12, 100, 3, Bytes(6, 0x11), 48)});
    put(r2, "station.bin", with_choice(1, station));
    Bytes d17 = rtcm2_type17(Rtcm2Eph{}, &bits);
    put(r2, "eph.bin", with_choice(0, w.message(17, 12, 100, 4, d17, bits)));
    Bytes ph = rtcm2_obs(18, 0, 0, {{5, false, false, 1, 12345.5}, {3, true, false, 0, -4321.25}}, true, &bits);
    Bytes epoch = w.message(18, 12, 200, 5, ph, bits);
    Bytes pr = rtcm2_obs(19, 2, 0, {{5, false, true, 0, 2.1e7}}, false, &bits);
    // The old content of epoch is copied into the list before the assignment, so types 19 and 1
    // are added behind type 18. The body of type 1 is plain filler, ten bytes for its 80 bits.
    epoch = navfix::join({epoch, w.message(19, 12, 200, 6, pr, bits), w.message(1, 12, 200, 7, Bytes(10, 0x5A), 80)});
    put(r2, "epoch.bin", with_choice(2, epoch));

    const fs::path bx = root / "binex";
    fs::create_directories(bx);
    // The time counts minutes since the GPS epoch: 23239320 = 2305 * 10080 + 4920, which is week
    // 2305 at second 295200. The fields that follow are appended to this head, so it must come
    // first.
    Bytes meta = bnx_station_head(23239320, 1, 2);
    bnx_text_field(meta, 0x08, "SITE");
    bnx_text_field(meta, 0x19, "RECEIVER");
    bnx_xyz_field(meta, 0x1D, -2148744.2, 4426641.1, 4044655.8, "ref");
    bnx_xyz_field(meta, 0x1E, 39.6, 116.3, 55.0);
    bnx_xyz_field(meta, 0x1F, 1.5, 0.2, 0.3);
    BnxGalEph fnav;
    fnav.flags = 0x0102;
    put(bx, "eph.bin",
        with_choice(1, navfix::join({bnx_record(0x00, meta), bnx_record(0x01, bnx_gps_eph(BnxGpsEph{})),
                                     bnx_record(0x01, bnx_gal_eph(BnxGalEph{}, 0x04)),
                                     bnx_record(0x01, bnx_gal_eph(fnav, 0x14)),
                                     bnx_record(0x01, bnx_bds_eph(BnxBdsEph{})),
                                     bnx_record(0x01, bnx_glo_eph(BnxGloEph{})),
                                     bnx_record(0x01, bnx_sbas_eph(BnxSbasEph{}))})));
    BnxObs wide{0, false, 21000000.1, 21000003.4, 45.2, {0x64}, -1234.5};
    BnxObs narrow{10, true, 21000007.5, 21000011.2, 40.0};
    // The second extra byte packs 2 into the low two bits and 13 above them: 2 + 52 = 0x36.
    BnxObs glo{0, false, 19100000.5, 19100002.2, 44.0, {0x00, 0x02 | (13 << 2)}};
    put(bx, "obs.bin",
        with_choice(3, navfix::join({bnx_record(0x7F, bnx_obs(23239320, 1000, {{5, 0, {wide, narrow}},
                                                                               {17, 5, {wide}},
                                                                               {3, 1, {glo, narrow}},
                                                                               {11, 3, {wide}},
                                                                               {20, 4, {narrow}}})),
                                     bnx_record(0x7D, {1, 2, 3})})));

    const fs::path nv = root / "novatel";
    fs::create_directories(nv);
    // Week and milliseconds name the same moment as the manual clock above: 10:00:00 UTC plus 18
    // leap seconds is second 295218 of week 2305.
    const int week = 2305;
    const uint32_t ms = 295218000;
    // The accumulated phase has the opposite sign of the range, as NovAtel logs define it:
    // 21000000.25 m over a wavelength of 0.1903 m is about 110.36 million cycles. The first two
    // records are two signals of satellite 5. GLONASS slots are numbered from 38, so 40 is slot 3.
    RangeRec g1{5, 0, 21000000.25, -110356123.5, -1234.5f, 45.25f, 100.0f, track_stat(0, 0)};
    RangeRec g2{5, 0, 21000003.5, -86000000.75, -960.0f, 40.0f, 100.0f, track_stat(0, 9, true, false, true, true)};
    RangeRec r3{40, 4, 19100000.0, -1.0e8, 100.0f, 44.0f, 50.0f, track_stat(1, 0)};
    RangeRec c7{7, 0, 22000000.0, -1.2e8, 10.0f, 40.0f, 20.0f, track_stat(4, 11)};
    const double ion[8] = {1.1e-8, 7.4e-9, -6e-8, -6e-8, 90112, 0, -196608, -65536};
    // Just the first three bytes are given; the language sets the other 26 to zero. The OEM4 and
    // OEM3 logs below share this frame.
    uint8_t frame[29] = {0xC6, 0x12, 0x34};
    put(nv, "oem4.bin",
        with_choice(2, navfix::join({oem4_frame(43, week, ms, oem4_rangeb({g1, g2, r3, c7})),
                                     oem4_frame(140, week, ms + 1000, oem4_rangecmpb({g1, g2, r3})),
                                     oem4_frame(41, week, ms, oem4_rawephemb(9, navfix::GpsEph{})),
                                     oem4_frame(723, week, ms, oem4_gloeph(OemGloEph{})),
                                     oem4_frame(1122, week, ms, oem4_galeph(OemGalEph{})),
                                     oem4_frame(1696, week, ms, oem4_bdseph(OemBdsEph{})),
                                     oem4_frame(8, week, ms, oem4_ionutc(ion, 1e-9, 2e-15, 147456, 2305, 18, 2185, 7, 18)),
                                     oem4_frame(287, week, ms, oem4_waasframe(131, frame))})));
    // The range counts 1/128 m, so 2.1e7 m becomes 2688000000, more than a signed 32-bit integer
    // holds, hence the 64-bit cast. The rate counts 1/256 Hz, so -76800 is -300 Hz.
    Oem3CmpRec cmp{5, 45, 640, -123456789, -76800, static_cast<uint64_t>(2.1e7 * 128), 1u << 18};
    // The logs state their time in different units: 34560050 is in hundredths of a second,
    // 345600.50 s, and so falls between the 345600.0 and 345600.75 of the logs written in seconds.
    put(nv, "oem3.bin",
        with_choice(1, navfix::join({oem3_frame(32, oem3_rgeb(week, 345600.0, {{5, 2.1e7, -1.1e8, -500.5f, 44.0f, 50.0f, 1u << 10},
                                                                                 {5, 2.1e7 + 3, -8.6e7, -390.0f, 40.0f, 50.0f, (1u << 20) | (1u << 10)}})),
                                     oem3_frame(65, oem3_rged(week, 34560050, {cmp})),
                                     oem3_frame(14, oem3_repb(12, navfix::GpsEph{})),
                                     oem3_frame(54, oem3_frmb(week, 345600.75, 133, 250, frame))})));
}

// VRS channel frames: every type the engine writes, a request, and a reply
// of a two-satellite epoch behind some noise
bool algpack_seeds(const fs::path &root)
{
    const fs::path alg = root / "algpack";
    fs::create_directories(alg);
    felmar::VrsEncoder enc;
    // The encoder leaves the frame in the connector's buffer and its length in nbyte. The bytes
    // are copied out at once because the same connector is used for the next frame.
    auto frame_of = [&enc](felmar::VrsMsgConnector &c, int type) {
        enc.IOEncode(&c, type);
        return std::vector<uint8_t>(c.buff, c.buff + c.nbyte);
    };
    felmar::VrsMsgConnector c;
    c.access_out = "user:secret";
    put(alg, "access.bin", frame_of(c, 100));
    // The fields stay set from one frame to the next, so types 101, 102 and 103 are all encoded
    // from this one set of values.
    c.id = 7;
    c.mjd = 59945;
    c.sod = 3600.0;
    c.lon = 2.0;
    c.lat = 0.5;
    c.hgt = 50.0;
    put(alg, "request.bin", frame_of(c, 101));
    put(alg, "refused.bin", frame_of(c, 102));
    put(alg, "ok.bin", frame_of(c, 103));
    // This changes the program's shared settings and nothing restores them. main calls this
    // function last, so no other seeds are made under these values. The two satellites listed here
    // correspond to rows 0 and 1 filled in the loop below.
    felmar::Deploy &d = felmar::settings_rw();
    d.nprn = 2;
    d.cprn[0] = d.cprn_type[0] = "G01";
    d.cprn[1] = d.cprn_type[1] = "G02";
    d.nfreq_obs[0] = 1;
    auto pack = std::make_unique<felmar::VrsObsPack>();
    pack->mjd = 59945;
    pack->station_id = 1;
    pack->master = "MAST";
    for (int i = 0; i < 2; i++) {
        pack->obs[i][4] = 2.1e7 + 1000.0 * i;
        // The phase is derived from the range just stored in slot 4, so that assignment must come
        // first: 2.1e7 / 0.19 is about 110526316 cycles.
        pack->obs[i][0] = pack->obs[i][4] / 0.19;
        pack->snr[i][0] = 40.0;
        // The size of 4 covers the three characters of the code and the closing null.
        std::snprintf(pack->code[i][4], 4, "C1C");
    }
    // The encoder returns a raw pointer that is owned here from now on. A null result makes the
    // function return false, and main then ends with status 1.
    std::unique_ptr<felmar::VrsReplyPack> reply(enc.m_encodeReply(pack.get(), "MAST", 9));
    if (!reply) return false;
    std::vector<uint8_t> noisy{0x00, 0xDA, 0x13};
    noisy.insert(noisy.end(), reply->bytes.begin(), reply->bytes.end());
    put(alg, "reply.bin", noisy);
    return true;
}

// The first frames (up to about 3 KB) of a real capture behind the option
// byte; nothing when the shared data are absent.
void capture_seed(const fs::path &dir, const std::string &name, const std::string &rel, uint8_t sync0)
{
    std::ifstream in(std::string(PROJECT_SOURCE_ROOT) + "/../shared/data/receivers/" + rel, std::ios::binary);
    if (!in) return;
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    // The search looks for two sync bytes, 0xB5 0x62 for UBX or else 0xA0 0xA1 for SkyTraq, so
    // sync0 should be one of 0xB5 and 0xA0. Without a match it stops at the last byte and the seed
    // holds the option byte and that one; an empty file leaves the option byte alone.
    size_t from = 0;
    while (from + 1 < b.size() && !(b[from] == sync0 && b[from + 1] == (sync0 == 0xB5 ? 0x62 : 0xA1))) from++;
    // The cut goes by bytes and not by frames, so the last frame of a seed may be incomplete.
    size_t to = std::min(b.size(), from + 3000);
    std::vector<uint8_t> out{0};
    out.insert(out.end(), b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
    put(dir, name, out);
}

// UBX and SkyTraq frames of the receiver fixtures (first byte: option choice
// of the targets), and the starts of the real captures
void receiver_seeds(const fs::path &root)
{
    using namespace rxfix;
    felmar::ManualClock clock(1710324000);
    felmar::ScopedClock scope(&clock);
    // Takes several frames, unlike its namesakes above: the choice byte is written once, in front
    // of all of them.
    auto with_choice = [](uint8_t choice, std::initializer_list<Bytes> parts) {
        Bytes out{choice};
        for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const fs::path ubx = root / "ubx";
    fs::create_directories(ubx);
    RawxMeas g, l2, e, c, r;
    l2.sig = 3;
    // The numbers are those of the UBX protocol: 2 is Galileo, 3 BeiDou and 6 GLONASS. A GLONASS
    // frequency is stored with 7 added, so fid 9 is channel +2; the GLONASS strings below use the
    // same satellite 7 and the same 9.
    e.gnss = 2, e.sv = 11, e.sig = 6;
    c.gnss = 3, c.sv = 2;
    r.gnss = 6, r.sv = 7, r.sig = 2, r.fid = 9;
    put(ubx, "rawx.bin", with_choice(0, {ubx_rawx(2305, 345600.0, {g, l2, e, c, r}), ubx_rawx(2305, 345601.0, {g, e})}));
    put(ubx, "raw-time.bin", with_choice(2, {ubx_navsol(2305, 345600000, 0, 0x0C), ubx_raw(2305, 345601000, {RawMeas{}})}));
    navfix::GpsEph ge;
    navfix::GpsIonUtc iu;
    // Subframes 1 to 3 are all made from one ge. By the GPS standard, an ephemeris is complete
    // when the issue numbers in these three agree, so they should not be taken from different
    // ones.
    put(ubx, "gps.bin", with_choice(1, {ubx_sfrbx(0, 5, 0, gps_words(navfix::gps_sf1(ge))),
                                        ubx_sfrbx(0, 5, 0, gps_words(navfix::gps_sf2(ge))),
                                        ubx_sfrbx(0, 5, 0, gps_words(navfix::gps_sf3(ge))),
                                        ubx_trksfrbx(0, 5, 0, gps_words(navfix::gps_page18(4, 1, iu, 300))),
                                        ubx_sfrb(5, gps_words24(navfix::gps_sf3(ge)))}));
    Bytes inav = navfix::gal_inav(navfix::GalEph{});
    // The braces make a vector of one byte, the choice 0; with parentheses it would be empty and
    // the first frame byte would be taken for the choice.
    Bytes gal{0};
    // Word 5 is put behind word 6, so all the other words are already there when a decoder reaches
    // it.
    for (int t : {0, 1, 2, 3, 4, 6, 5}) {
        Bytes f = ubx_sfrbx(2, 11, 0, gal_words(inav, t));
        gal.insert(gal.end(), f.begin(), f.end());
    }
    put(ubx, "galileo.bin", gal);
    Bytes d1 = navfix::bds_d1(navfix::BdsEph{}), d2 = navfix::bds_d2(navfix::BdsEph{});
    Bytes bds{0};
    // Satellite 6 is not geostationary and sends D1, here as five subframes. Satellite 2 is
    // geostationary and sends D2, which the next loop adds in eleven pieces to the same seed.
    for (int k = 0; k < 5; k++) {
        Bytes f = ubx_sfrbx(3, 6, 0, bds_words(d1, k));
        bds.insert(bds.end(), f.begin(), f.end());
    }
    for (int k = 0; k < 11; k++) {
        Bytes f = ubx_sfrbx(3, 2, 0, bds_words(d2, k));
        bds.insert(bds.end(), f.begin(), f.end());
    }
    put(ubx, "bds.bin", bds);
    auto glo = navfix::glo_strings(navfix::GloEph{});
    Bytes gl{1};
    for (int m = 0; m < 5; m++) {
        Bytes f = ubx_sfrbx(6, 7, 9, glo_words(glo[static_cast<size_t>(m)], 0x0101));
        gl.insert(gl.end(), f.begin(), f.end());
    }
    // An SBAS message has 250 bits and so needs eight 32-bit words. 0x53 is the first of the three
    // SBAS preamble bytes.
    Bytes sbas = ubx_sfrbx(1, 133, 0, std::vector<uint32_t>(8, 0x53535353u));
    gl.insert(gl.end(), sbas.begin(), sbas.end());
    put(ubx, "glonass-sbas.bin", gl);
    capture_seed(ubx, "capture-rawx.bin", "receiver-logs-gpsd/ublox-neo-m8t.log", 0xB5);
    capture_seed(ubx, "capture-sfrbx.bin", "receiver-ublox-raw-pygnssutils/pygpsdata_testobsnavdata.log", 0xB5);
    capture_seed(ubx, "capture-glo.bin", "receiver-logs-gpsd/ublox-glo.log", 0xB5);
    capture_seed(ubx, "capture-x20p.bin", "receiver-logs-gpsd/ublox-x20p.log", 0xB5);

    const fs::path stq = root / "stq";
    fs::create_directories(stq);
    StqMeas a, b, k;
    // The raw message has no field for the system, so the number itself tells it: 64 + 7 = 71 is
    // GLONASS slot 7. The rawx seed below has such a field and writes plain 7 beside it.
    b.id = 64 + 7;
    k.id = 206;
    // The measurements carry no time of their own. They belong to the epoch message before them
    // through the shared number 3, so both the order and that number matter. 257 is week 2305
    // modulo 1024.
    put(stq, "raw.bin", with_choice(0, {stq_epoch(3, 257, 345600000), stq_raw(3, {a, b, k})}));
    StqMeas x = a, y = a;
    y.sys = 2, y.id = 7, y.glo_fcn = -3;
    put(stq, "rawx.bin", with_choice(2, {stq_rawx(4, 257, 345601000, {x, y})}));
    put(stq, "gps.bin", with_choice(1, {stq_gps_subframe(5, navfix::gps_sf1(ge)), stq_gps_subframe(5, navfix::gps_sf2(ge)),
                                        stq_gps_subframe(5, navfix::gps_sf3(ge)),
                                        stq_gps_subframe(5, navfix::gps_page18(4, 1, iu, 300))}));
    Bytes sg{0};
    // The frequency channel of satellite 7 goes ahead of its four strings. The two short frames at
    // the end, 0x83 and 0x84, are SkyTraq's positive and negative acknowledgements.
    for (Bytes f : {stq_glo_channel(7, -4), stq_glo_string(7, glo[0]), stq_glo_string(7, glo[1]), stq_glo_string(7, glo[2]),
                    stq_glo_string(7, glo[3]), stq_frame({0x83, 0x12}), stq_frame({0x84, 0x12})})
        sg.insert(sg.end(), f.begin(), f.end());
    put(stq, "glonass-ack.bin", sg);
    Bytes sb{0};
    // D1 counts its subframes from 1 but takes them from the buffer from 0, hence i + 1 beside i.
    // The D2 loop below stays at subframe 1, whose ten pages hold the ephemeris.
    for (int i = 0; i < 3; i++) {
        Bytes f = stq_bds(6, i + 1, d1, i);
        sb.insert(sb.end(), f.begin(), f.end());
    }
    for (int i = 0; i < 10; i++) {
        Bytes f = stq_bds(2, 1, d2, i);
        sb.insert(sb.end(), f.begin(), f.end());
    }
    put(stq, "bds.bin", sb);
    capture_seed(stq, "capture-bin.bin", "receiver-logs-gpsd/skytraq-bin.log", 0xA0);
}

}  // namespace

// Returns 2 for a wrong command line, 1 when a tag recording cannot be opened or the reply cannot
// be encoded, and 0 otherwise. Seeds written before a failure stay on disk.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    fs::path root(argv[1]);
    fs::path rtcm = root / "rtcm3", raw = root / "msm";
    fs::create_directories(rtcm);
    fs::create_directories(raw);

    // Frames are later picked from this list by position: all[2] is 1004, all[5] is 1019 and
    // all[9] is 1020. A new frame() call ahead of these shifts the positions, so add new ones
    // behind them.
    std::vector<std::vector<uint8_t>> all;
    auto frame = [&](const std::string &name, const BitWriter &w) {
        auto f = w.frame();
        put(rtcm, name + ".bin", f);
        all.push_back(f);
    };
    frame("1005", station(1005));
    frame("1006", station(1006));
    frame("1004", msgs::msg1004(1234, 345600000, 1,
                                {{5, 0, 1000000, 2000, 100, 70, 180, 0, 300, -4000, 100, 160},
                                 {12, 1, 2000000, -3000, 50, 71, 170, 1, -200, 5000, 60, 150}}));
    // The last argument drops the second frequency, which turns the 1004 layout into 1002.
    frame("1002", msgs::msg1004(1234, 345600000, 0, {{7, 0, 3000000, 100, 20, 72, 160}}, false));
    frame("1012", msgs::msg1012(1234, 36000000, 0, {{3, 0, 8, 1000000, 100, 40, 75, 170, 0, 20, 300, 40, 150}}));
    frame("1019", msgs::msg1019(msgs::Gps1019{}));
    frame("1042", msgs::msg1042(msgs::Bds1042{}));
    frame("1045", msgs::msg104x(msgs::Gal104x{}, true));
    frame("1046", msgs::msg104x(msgs::Gal104x{}, false));
    // Satellite 3 and frequency number 8 repeat those of the 1012 message, so the ephemeris
    // belongs to the satellite observed there. The number is stored with 7 added, so 8 is channel
    // +1.
    frame("1020", msgs::msg1020(3, 8, 10, 30, 0, 40));
    frame("1057", ssr_orbit(1057, 2));
    frame("1058", ssr_clock(1058, 2));
    frame("1063", ssr_orbit(1063, 1));
    frame("1240", ssr_orbit(1240, 1));

    const struct {
        int base;
        std::vector<int> sats, sigs;
    } systems[] = {
        {1070, {2, 5, 12}, {2, 16}},  // GPS
        {1080, {3, 9}, {2, 8}},       // GLONASS
        {1090, {11, 24}, {2, 15}},    // Galileo
        {1120, {6, 20, 33}, {2, 14}}, // BDS
    };
    for (const auto &s : systems) {
        // Base plus kind gives the message number, 1070 + 4 = 1074, so four systems and three
        // kinds make twelve messages. The inner msm() fills the structure and msgs::msm() encodes
        // it.
        for (int kind : {4, 5, 7}) {
            auto w = msgs::msm(msm(s.base + kind, s.sats, s.sigs));
            std::string name = std::to_string(s.base + kind);
            frame(name, w);
            put(raw, name + ".bin", body(w.frame()));
        }
    }
    put(raw, "1004.bin", body(all[2]));  // the legacy observations message
    // a stream: every frame in a row with noise between two of them
    auto stream = fixture::concat(all);
    // The noise goes right behind the first frame and looks like a frame itself: 0xD3, a length of
    // 1 and the byte 0x55. Just one byte is left for its CRC, so a decoder takes the other two, D3
    // 00, from the start of the 1006 frame and has to find its place again.
    stream.insert(stream.begin() + static_cast<long>(all[0].size()), {0xD3, 0x00, 0x01, 0x55, 0x00});
    put(rtcm, "stream.bin", stream);

    // 0xEA envelopes: two stations' epochs with check sum, an ephemeris ahead
    // of an epoch in one envelope, a frame split over two, the variant
    // without check sum; the envelope target's wrapping pass takes any of
    // the rtcm3 seeds as well
    fs::path env = root / "envelope";
    fs::create_directories(env);
    const auto epoch = dectest::GpsMsm7(345600000, 20), epoch2 = dectest::GpsMsm7(345601000, -20);
    put(env, "two.bin", dectest::Cat({dectest::EnvelopeEx("ABCD", 2100, epoch), dectest::EnvelopeEx("WXYZ", 2100, epoch2)}));
    put(env, "eph_epoch.bin", dectest::EnvelopeEx("ABCD", 2100, dectest::Cat({all[5], epoch})));
    // The cut after ten bytes lies inside the frame, so the second envelope starts without a
    // preamble. Neither half decodes alone; the two in order give the whole frame.
    std::vector<uint8_t> head(epoch.begin(), epoch.begin() + 10), tail(epoch.begin() + 10, epoch.end());
    put(env, "split.bin", dectest::Cat({dectest::EnvelopeEx("ABCD", 2100, head), dectest::EnvelopeEx("ABCD", 2100, tail)}));
    put(env, "quma.bin", dectest::Cat({dectest::EnvelopeQuma("QUMA", epoch), dectest::EnvelopeQuma("QUM2", all[9])}));

    // Hemisphere pages: one alone, an epoch of two pages with another
    // message between them, every system and signal code once
    fs::path hemi = root / "hemi";
    fs::create_directories(hemi);
    put(hemi, "bin16.bin", hemifix::Bin16(hemifix::SampleEpoch(302400.0, 2445, 0)));
    // The last two arguments are the number of pages and the page index. This page and the one
    // appended after message 99 share the time 302401.0, which makes them one epoch.
    std::vector<uint8_t> two = hemifix::Bin16(hemifix::SampleEpoch(302401.0, 2445, 1, 2, 0));
    hemifix::Append(two, hemifix::Frame(99, {1, 2, 3, 4}));
    hemifix::Append(two, hemifix::Bin16(hemifix::SampleEpoch(302401.0, 2445, 1, 2, 1)));
    put(hemi, "epoch.bin", two);
    hemifix::Page all_codes;
    all_codes.tow = 100.5;
    all_codes.week = 2445;
    // Systems repeat after five channels and codes after eight, so sixteen channels meet each
    // system at least three times and each code twice, always in new pairs.
    for (int k = 0; k < 16; k++) {
        hemifix::Chan c;
        c.hemiSys = k % 5;
        // 193 and 120 are the first QZSS and SBAS numbers; the other channels get 1 + k.
        c.sat = k == 3 ? 193 : k == 5 ? 120 : 1 + k;
        c.code = k % 8;
        c.pflag = k % 2;
        c.pr = 2.0e7 + 1000.0 * k;
        c.phase = c.pr / 0.19 + k;
        c.doppler = k % 2 ? 100.0 : -100.0;
        c.amp = 700 + k;
        c.track = 30.0;
        all_codes.chans.push_back(c);
    }
    put(hemi, "codes.bin", hemifix::Bin16(all_codes));

    // SSR biases: code biases, phase biases with deviations, IFPB; then the
    // orbit and clock frames of the rtcm3 seeds in one stream
    const fs::path ssr = root / "ssr";
    fs::create_directories(ssr);
    {
        // The last argument of ssr_head is the number of satellites and must match the blocks
        // written by hand below. Each block starts with satellite and bias count: satellite 5 has
        // two biases, 1.23 m and -0.50 m in steps of 0.01 m, and satellite 12 has one.
        auto cb = fixture::ssr_head(1059, 0, SYS_GPS, fixture::CLOCK, 295200, 2, 0, 1, 0, 2);
        cb.u(6, 5).u(5, 2).u(5, 0).s(14, 123).u(5, 11).s(14, -50);
        cb.u(6, 12).u(5, 1).u(5, 0).s(14, 77);
        auto pb = fixture::ssr_head(11, 0, SYS_GPS, fixture::PBIAS, 295220, 2, 0, 1, 0, 1);
        pb.u(6, 5).u(5, 2).u(9, 0).s(8, 0);
        // Phase biases count 0.1 mm, so 1900 is 0.19 m. The 17 bits at the end of each line are
        // the deviation, the extra field of this variant.
        pb.u(5, 0).u(1, 0).u(2, 0).u(4, 0).s(20, 1900).u(17, 100);
        pb.u(5, 11).u(1, 0).u(2, 0).u(4, 0).s(20, -1220).u(17, 50);
        auto ib = fixture::ssr_head(4076, 161, SYS_GPS, fixture::CLOCK, 295200, 0, 0, 5, 0, 2);
        ib.u(6, 5).s(22, -1500).u(20, 295000).u(6, 12).s(22, 2500).u(20, 295000);
        put(ssr, "biases.bin", fixture::concat({cb.frame(), pb.frame(), ib.frame()}));
        put(ssr, "orbit_clock.bin", fixture::concat({ssr_orbit(1057, 2).frame(), ssr_clock(1058, 2).frame()}));
    }

    // text streams: an observation epoch, ephemeris records, SSR blocks
    const fs::path text = root / "text";
    fs::create_directories(text);
    auto put_text = [&](const std::string &name, const std::string &t) {
        put(text, name, std::vector<uint8_t>(t.begin(), t.end()));
    };
    // The text ends with an epoch line that no observations follow, so an empty epoch is covered
    // too.
    put_text("obs.txt",
             "> 2100 345600.0\nABCD G05 C1C 20000000.125 L1C 105000000.5 S1C 45.0 D1C -1234.5 C2W 2.0e7 L2W 8.1e7\n"
             "EFGH E11 C1X 23000000.0 L1X 1.2e8 C5Q 2.3e7 L5Q 9.0e7\n> 2100 345601.0\n");
    // The last line is a lone G without a line end, a record cut off after its first letter.
    put_text("eph.txt",
             "G05 2021 01 01 00 00 00 -1.2e-04 1.1e-11 0.0 33 -20.5 4.5e-09 1.2 -1.1e-06 0.0051 7.7e-06 5153.7 "
             "432000.0 1.8e-07 -2.1 -9.3e-08 0.96 250.1 0.7 -8.1e-09 2.5e-10 1 2138 0 2.0 0 -1.1e-08 289\n"
             "R07 2020 01 01 00 00 00 -1.5e-05 0.0 0.0 1000.5 -2.5 1.0e-09 0 -20000.25 0.5 0.0 -4 12000.0 3.1 0.0 0\n"
             "G");
    put_text("ssr.txt",
             "> ORBIT 2021 01 01 00 00 00.0 2 2 X\nG05 33 0.1 0.2 -0.3 0.001 0.002 -0.003\n"
             "> CLOCK 2021 01 01 00 00 05.0 2 1 X\nG05 33 0.5 0.01 0.001\n> ORBIT 2021 01 01 00 00 10.0 2 0 X\n");

    // short messages: GPS and BDS (GEO and other) blocks, a type 2
    const fs::path sm = root / "shortmsg";
    fs::create_directories(sm);
    {
        auto m = dectest::ShortType1(295200, {5}, {2, 11});
        // Several values here and in the next two lines sit at the edge of their fields when read
        // as two's complement: 0x1FF in nine bits is -1, 0x100 is -256, 255 is the largest, and
        // 0x40 in seven bits is -64.
        m.u(8, 77).u(9, 0x1FF).u(6, 31).u(7, 0x40).u(10, 100);
        m.u(8, 12).u(9, 5).u(6, 0).u(9, 255).u(11, 0x400);
        m.u(9, 0x100).u(6, 0x20).u(7, 63).u(10, 0x200);
        dectest::ShortMessage t2;
        t2.u(2, 2).u(2, 0).u(20, 295300).u(32, 0xFFFFFFFF);
        put(sm, "type1.bin", m.frame());
        put(sm, "both.bin", fixture::concat({m.frame(), t2.frame()}));
    }

    // tag files written by the file stream's own recorder, the option byte first
    const fs::path tags = root / "filetag";
    fs::create_directories(tags);
    for (int width : {4, 8}) {
        const std::string rec = (tags / "rec.tmp").string();
        // Options are appended to the path after double colons: T asks for a time tag file and P=8
        // for eight-byte positions in it. The files on disk keep the bare name, which is why rec
        // is used again below.
        std::string path = rec + "::T" + (width == 8 ? "::P=8" : "");
        stream_t s;
        strinit(&s);
        if (!stropen(&s, STR_FILE, STR_MODE_W, path.c_str())) return 1;
        for (int i = 0; i < 8; i++) strwrite(&s, reinterpret_cast<const uint8_t *>("01234567"), 8);
        // The stream must be closed before the tag file is read, so that everything recorded has
        // reached the disk.
        strclose(&s);
        std::ifstream in(rec + ".tag", std::ios::binary);
        std::vector<uint8_t> seed{uint8_t(width == 8 ? 1 : 0)};
        seed.insert(seed.end(), std::istreambuf_iterator<char>(in), {});
        put(tags, width == 8 ? "tag8.bin" : "tag4.bin", seed);
        // The recording and its tag file are removed so that the corpus keeps just the two seeds,
        // and the next width starts afresh under the same name.
        fs::remove(rec);
        fs::remove(rec + ".tag");
    }
    raw_seeds(root);
    receiver_seeds(root);
    legacy_format_seeds(root);
    if (!algpack_seeds(root)) return 1;
    return 0;
}
