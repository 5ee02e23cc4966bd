// Records shared by every GNSS message codec: observations, broadcast
// ephemerides, the navigation store, the station record and SSR corrections.
// Plain fixed-size structures; the codecs fill them field by field.
#pragma once

#include <cstdint>

#include "Codecs/FrameHunt.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/SatCodes.h"

using felmar::gtime_t;

constexpr int NFREQ_CODEC = 5;       // frequency slots per observation record
constexpr int MAXSAT_CODEC = MAXSAT;  // satellite numbers 1..197
constexpr int MAXOBS_RTCM = 96;      // observation records held by rtcm_t
constexpr int MAXCODE_CODEC = MAXCODE;  // signal codes 1..68
constexpr int NSSR_KIND = 7;         // orbit, clock, hr clock, URA, code bias, phase bias, IFPB
constexpr int NEPH_RTCM = 2 * MAXSAT_CODEC;
constexpr int NGEPH_RTCM = 27;
constexpr int RTCM_BUFF = 1200;

// decoder result codes
constexpr int RTCM_REJECT = -1;
constexpr int RTCM_NONE = 0;
constexpr int RTCM_OBS = 1;
constexpr int RTCM_EPH = 2;
constexpr int RTCM_SBAS = 3;
constexpr int RTCM_STATION = 5;
constexpr int RTCM_ION = 9;
constexpr int RTCM_SSR = 10;
constexpr int RTCM_BIAS = 20;

struct obsd_t {
    gtime_t time;
    uint8_t sat, rcv;
    uint16_t snr[NFREQ_CODEC];   // 0.001 dB-Hz
    uint8_t lli[NFREQ_CODEC];
    uint8_t code[NFREQ_CODEC];
    double phase[NFREQ_CODEC];   // cycles
    double range[NFREQ_CODEC];   // m
    float doppler[NFREQ_CODEC];  // Hz
};

struct obs_t {
    int n;
    obsd_t *data;
};

struct eph_t {
    int sat, iode, iodc, ura_index, health, week, code_flags, l2p_flag;
    gtime_t toe, toc, ttr;
    double A, e, i0, omega0, omega, M0, delta_n, omega_dot, idot;
    double crc, crs, cuc, cus, cic, cis;
    double toe_sow, fit;
    double af0, af1, af2;
    double tgd[6];
    double a_dot, n_dot;
};

struct geph_t {
    int sat, iode, channel, health, ura_index, age;
    gtime_t toe, tof;
    double pos[3], vel[3], acc[3];
    double taun, gamn, dtaun;
};

// One GPS/QZSS almanac (subframes 4 and 5).
struct alm_t {
    int sat, health, config;
    int week;  // GPS week; 0 until the reference page has been seen
    gtime_t toa;
    double A, e, i0, omega0, omega, M0, omega_dot;
    double toa_sow;
    double af0, af1;
};

// One SBAS ephemeris.
struct sbas_eph_t {
    int sat;
    gtime_t t0, tof;
    int ura_index, health;
    double pos[3], vel[3], acc[3];
    double af0, af1;
};

struct nav_t {
    int n;          // eph_t records
    int ng;         // geph_t records
    eph_t *eph;
    geph_t *geph;
    int glo_fcn[NGEPH_RTCM];  // entry slot - 1: channel + 8, 0 = unknown
    // the receiver formats' further members
    int na = 0;  // alm_t records
    alm_t *almanac = nullptr;
    int ns = 0;  // sbas_eph_t records
    sbas_eph_t *sbas_eph = nullptr;
    double ion_gps[8] = {};  // Klobuchar alpha0..3, beta0..3
    double ion_qzs[8] = {};
    double ion_bds[8] = {};
    double ion_gal[4] = {};  // NeQuick ai0, ai1, ai2, region flags
    double utc_gps[8] = {};  // A0, A1, tot, WNt, dt_LS, WN_LSF, DN, dt_LSF
    double utc_gal[8] = {};
    double utc_qzs[8] = {};
    double utc_bds[8] = {};
    double utc_glo[8] = {};  // tau_c, tau_GPS, then zeros
};

struct station_t {
    char name[64];
    char marker[64];
    char antdes[64];
    char antsno[64];
    char rectype[64];
    char recver[64];
    char recsno[64];
    int antsetup;
    int itrf;
    int deltype;       // 0: from 1005, 1: from 1006
    double pos[3];     // ARP, ECEF m
    double del[3];
    double hgt;
    int glo_cp_align;
    double glo_cp_bias[4];  // L1 C/A, L1 P, L2 C/A, L2 P (m)
};

// empty texts, zero position, offset and height
inline void clear_station(station_t *sta) {
    sta->name[0] = sta->marker[0] = sta->antdes[0] = sta->antsno[0] = '\0';
    sta->rectype[0] = sta->recver[0] = sta->recsno[0] = '\0';
    sta->antsetup = sta->itrf = sta->deltype = 0;
    for (int i = 0; i < 3; i++) sta->pos[i] = sta->del[i] = 0.0;
    sta->hgt = 0.0;
    sta->glo_cp_align = 0;
    for (double &b : sta->glo_cp_bias) b = 0.0;
}

struct ssr_t {
    gtime_t t0[NSSR_KIND];
    double udi[NSSR_KIND];
    int iod[NSSR_KIND];   // -999: nothing new
    int iode;
    int iodcrc;
    int ura;
    int refd;
    double orbit[3];
    double orbit_rate[3];
    double clock[3];
    double hr_clock;
    double ifpb;
    float code_bias[MAXCODE_CODEC];
    double phase_bias[MAXCODE_CODEC];
    float phase_bias_std[MAXCODE_CODEC];
    double yaw;
    double yaw_rate;
    gtime_t ifpb_time;
    uint8_t update;
};

constexpr int SSR_NONE = -999;

// ---- receiver binary formats --------------------------------------------

// format codes of raw_t
constexpr int RAW_OEM4 = 2;
constexpr int RAW_OEM3 = 3;
constexpr int RAW_UBX = 4;
constexpr int RAW_STQ = 7;
constexpr int RAW_BINEX = 10;
constexpr int RAW_RT17 = 11;

constexpr int MAXOBS_RAW = 96;
constexpr int NEPH_RAW = 2 * MAXSAT_CODEC;  // Galileo F/NAV in the second half
constexpr int NGEPH_RAW = 27;
constexpr int NALM_RAW = MAXSAT_CODEC;
constexpr int NSEPH_RAW = 78;
// Per-satellite subframe store. A BDS D2 set with its UTC page takes eleven
// 38-byte slots, so the store holds 418 bytes, not the 380 of ten slots.
constexpr int SUBFRAME_BYTES = 418;
constexpr int RAW_MSG_BYTES = 16384;
// Units the frame search holds: two of the longest message.
constexpr int RAW_HUNT_BYTES = 2 * RAW_MSG_BYTES;

struct sbas_msg_t {
    int week, tow;
    uint8_t prn, rcv;
    uint8_t msg[29];  // first 226 bits of the message, CRC left off
};

// State of one receiver-format decoder; large, so keep it off thread stacks.
struct raw_t {
    gtime_t time;  // time of the current message; epoch of a finished set
    gtime_t obs_time[MAXSAT_CODEC][NFREQ_CODEC];
    obs_t obs;
    nav_t nav;
    station_t sta;
    int eph_sat;   // satellite of the last stored ephemeris, 0 none
    int eph_fnav;  // 1: that ephemeris is Galileo F/NAV (second half)
    sbas_msg_t sbas_msg;
    char msg_desc[256];
    uint8_t subframes[MAXSAT_CODEC][SUBFRAME_BYTES];
    double lock_time[MAXSAT_CODEC][NFREQ_CODEC];
    uint8_t half_cycle[MAXSAT_CODEC][NFREQ_CODEC];
    int msg_bytes;
    int msg_len;
    int iod;
    int describe;
    uint8_t msg_buf[RAW_MSG_BYTES];
    hunt_t hunt;  // the frame search of the byte framers and its counters
    uint8_t hunt_buf[RAW_HUNT_BYTES];
    char options[256];
    int format;           // -1 while init_raw runs
    void *receiver_data;  // format-private data (RT17 only)
};
