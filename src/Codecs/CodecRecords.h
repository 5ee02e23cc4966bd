// Records shared by every GNSS message codec: observations, broadcast
// ephemerides, the navigation store, the station record and SSR corrections.
// Plain fixed-size structures; the codecs fill them field by field.
#pragma once

#include <cstdint>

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

struct nav_t {
    int n;          // eph_t records
    int ng;         // geph_t records
    eph_t *eph;
    geph_t *geph;
    int glo_fcn[NGEPH_RTCM];  // entry slot - 1: channel + 8, 0 = unknown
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
