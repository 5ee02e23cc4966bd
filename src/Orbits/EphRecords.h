// Broadcast ephemeris records as the orbit store and the stream decoders
// keep them: flat, copied by value, times as modified Julian day and seconds.
#pragma once

#include "Config/Utils/EphAode.h"

namespace felmar {

// One ephemeris of a system with orbital elements (GPS, Galileo, BDS, QZSS).
struct GPSEPH {
    char m_sat[8] = {0};   // "G01"
    int m_tocMjd = 0;      // time of clock (BDS: BDS time)
    double m_tocSod = 0.0;
    double m_af0 = 0.0, m_af1 = 0.0, m_af2 = 0.0;
    int m_iode = 0;
    double m_crs = 0.0, m_deltaN = 0.0, m_m0 = 0.0;
    double m_cuc = 0.0, m_ecc = 0.0, m_cus = 0.0, m_sqrtA = 0.0;
    double m_toe = 0.0;  // seconds of week (BDS: BDS time)
    double m_cic = 0.0, m_omega0 = 0.0, m_cis = 0.0;
    double m_i0 = 0.0, m_crc = 0.0, m_omega = 0.0, m_omegaDot = 0.0;
    double m_idot = 0.0;
    double m_codesL2 = 0.0;  // Galileo: data sources, value 2 marks F/NAV
    double m_week = 0.0;     // GPS week for every system
    double m_l2pFlag = 0.0;
    double m_accuracy = 0.0;
    double m_health = 0.0;
    double m_tgd = 0.0;   // BDS: TGD1
    double m_tgd2 = 0.0;  // BDS: TGD2
    double m_iodc = 0.0;
    double m_aodc = 0.0;
    double m_navType = 0.0;  // BDS message kind; above 6 the reference-axis form
    double m_deltaA = 0.0, m_aDot = 0.0, m_deltaNDot = 0.0;
    double m_spare = 0.0;
    long long m_received = 0;  // wall clock (s since 1970) when a stream decoder made it
};

// One GLONASS ephemeris: state vector in PZ-90, km and km/s.
struct GLSEPH {
    char m_sat[8] = {0};  // "R05"
    int m_toeMjd = 0;     // reference time, GPS time
    int m_iode = 0;
    double m_toeSod = 0.0;
    double m_clkBias = 0.0;   // -TauN, s
    double m_freqBias = 0.0;  // GammaN
    double m_frameTime = 0.0;
    double m_pos[3] = {0.0, 0.0, 0.0};
    double m_vel[3] = {0.0, 0.0, 0.0};
    double m_acc[3] = {0.0, 0.0, 0.0};  // luni-solar acceleration, km/s^2
    double m_health = 0.0;
    double m_channel = 0.0;
    double m_ageInfo = 0.0;
    double m_spare = 0.0;
    long long m_received = 0;  // as in GPSEPH
};

}  // namespace felmar
