/*
 * Keeps the base observation record and two static helpers. Construction first rejects settings
 * with too many observed frequencies, then zeroes the arrays, so a fresh record reads as having no
 * observations. s_checkObs cleans one satellite in place, and a failing slot loses its phase,
 * code, Doppler and signal strength together. s_genGGAReq turns a position and the current time
 * into a checksummed sentence. The input methods are empty defaults for derived classes to
 * override.
 */
#include "Observations/Rnxobs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/EarthGeom.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

namespace {

constexpr double kR2D = 57.29577951308232;

// The slip detectors and the smoother keep three frequencies per satellite
// (three pairs); a fourth observed frequency would run past their records.
void refuse_fourth_frequency() {
    const Deploy& d = settings();
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        if (d.cprn_type[i].empty()) continue;
        int row = index_string(SYS, d.cprn_type[i][0]);
        if (row < 0 || d.nfreq_obs[row] <= 3) continue;
        Logtrace::m_logPrint("[%s,%d]:system = %c,nfreq = %d,at most 3 observed frequencies per system are "
                             "supported by the slip detection and the code smoothing!\n",
                             "Rnxobs", __LINE__, SYS[row], d.nfreq_obs[row]);
        fatal_exit(1);
    }
}

bool missing(double x) { return std::fabs(x) < 0.01; }
bool present(double x) { return std::fabs(x) > 0.01; }

}  // namespace

Rnxobs::Rnxobs(const std::string& staname) : Obsfitter(staname), ObsSmoother(staname), m_staname(staname) {
    refuse_fourth_frequency();
    m_clearValues();
    std::memset(m_elev, 0, sizeof(m_elev));
    std::memset(m_obsLabel, 0, sizeof(m_obsLabel));
    std::memset(m_slipFlag, 0, sizeof(m_slipFlag));
    std::memset(m_repairCycles, 0, sizeof(m_repairCycles));
    std::memset(m_attr, 0, sizeof(m_attr));
    std::memset(m_attrChosen, 0, sizeof(m_attrChosen));
    std::memset(m_outFile, 0, sizeof(m_outFile));
}

Rnxobs::~Rnxobs() { Rnxobs::v_closeOutFile(); }

// Zero bytes read as 0.0, the mark for no observation. Slip flags and repaired cycles are left
// alone, because they outlast the epoch.
void Rnxobs::m_clearValues() {
    std::memset(m_obs, 0, sizeof(m_obs));
    std::memset(m_dop, 0, sizeof(m_dop));
    std::memset(m_snr, 0, sizeof(m_snr));
    std::memset(m_lli, 0, sizeof(m_lli));
}

void Rnxobs::v_openRnx(const std::string&) {}
void Rnxobs::v_readEpoch(int&, double&) {}
int Rnxobs::v_closeRnx() { return 0; }
bool Rnxobs::v_isOpen() { return false; }
bool Rnxobs::v_isOutFileOpen() { return m_outFileOpen; }

// An index out of range or without a system leaves U and O at 0 and goes through the two-frequency
// tests on slots 0 and 1. Code cleaning comes first, so phase cleaning already sees its zeros.
bool Rnxobs::s_checkObs(int i, double* obs, double* dop, double* snr) {
    const Deploy& d = settings();
    int row = (i >= 0 && i < MAXSAT && !d.cprn_type[i].empty()) ? index_string(SYS, d.cprn_type[i][0]) : -1;
    const int U = row < 0 ? 0 : d.nfreq_used[row];
    const int O = row < 0 ? 0 : std::min(d.nfreq_obs[row], 4);
    const bool code = std::strstr(d.obsused, "CODE") != nullptr;
    const bool phase = std::strstr(d.obsused, "PHASE") != nullptr || std::strstr(d.obsused, "GRAPHIC") != nullptr;
    auto clear = [&]() {
        for (int k = 0; k < 8; k++) obs[k] = 0.0;
        for (int k = 0; k < 4; k++) dop[k] = snr[k] = 0.0;
    };
    auto drop = [&](int j) { obs[j] = obs[4 + j] = dop[j] = snr[j] = 0.0; };
    bool result = false;

    if (std::strstr(d.obscomb, "SF")) {
        if (code && obs[4] == 0.0) {
            result = obs[0] != 0.0;
            clear();
        }
        // With SF, slot 0 alone decides. Phase 1000 with code 0 has set result above if codes are
        // used; the values are zero by now, so this test leaves result as it is.
        if (phase && (obs[0] == 0.0 || obs[4] == 0.0)) {
            if ((obs[0] != 0.0) != (obs[4] != 0.0)) result = true;
            clear();
        }
        return result;
    }

    if (code) {
        if (U == 3) {
            int n = 0;
            for (int j = 0; j < O; j++) n += present(obs[4 + j]);
            if (n <= 1) {
                result = n == 1;
                clear();
            } else {
                // Each code counts the others within 50 m, and the highest count becomes the
                // reference. Codes 100, 110 and 400 give counts 1, 1 and 0: slot 0 wins the tie
                // because a later slot needs a greater count, and 400 is dropped for lying 300 m
                // away. If no two codes agree, the satellite is cleared.
                int count[4] = {0, 0, 0, 0}, ref = -1;
                for (int a = 0; a < O; a++) {
                    if (missing(obs[4 + a])) continue;
                    for (int b = 0; b < O; b++)
                        if (b != a && !missing(obs[4 + b]) && std::fabs(obs[4 + a] - obs[4 + b]) < 50.0) count[a]++;
                    if (ref < 0 || count[a] > count[ref]) ref = a;
                }
                if (ref < 0 || count[ref] == 0) {
                    result = true;
                    clear();
                } else {
                    const double r = obs[4 + ref];
                    for (int j = 0; j < O; j++)
                        if (!missing(obs[4 + j]) && std::fabs(obs[4 + j] - r) > 50.0) drop(j);
                    int left = 0;
                    for (int j = 0; j < O; j++) left += present(obs[4 + j]);
                    if (left <= 1) {
                        result = left == 1;
                        clear();
                    }
                }
            }
        } else {
            // The first two slots must both hold codes agreeing within 50 m, otherwise the whole
            // satellite goes. A third slot is optional and is dropped alone, without setting
            // result.
            if (missing(obs[4]) || missing(obs[5])) {
                result = present(obs[4]) || present(obs[5]);
                clear();
            } else if (std::fabs(obs[4] - obs[5]) > 50.0) {
                result = true;
                clear();
            }
            if (O == 3 && (missing(obs[6]) || std::fabs(obs[4] - obs[6]) > 50.0)) drop(2);
        }
    }

    if (phase) {
        if (U == 3) {
            if (O <= 0) {
                clear();
                return result;
            }
            // A phase survives only beside a code in the same slot, even when the run uses phase
            // alone. Two such slots must remain; a single one is cleared and reported as thrown
            // away.
            for (int j = 0; j < O; j++)
                if (missing(obs[j]) || missing(obs[4 + j])) drop(j);
            int n = 0;
            for (int j = 0; j < O; j++) n += present(obs[j]);
            if (n <= 1) {
                if (n == 1) result = true;
                clear();
            }
        } else {
            if (missing(obs[0]) || missing(obs[1])) {
                if (present(obs[0]) || present(obs[1])) result = true;
                clear();
            }
            if (O == 3 && missing(obs[2])) drop(2);
        }
    }
    return result;
}

std::string Rnxobs::s_genGGAReq(const double* xyz) {
    if (std::fabs(xyz[0] * xyz[1] * xyz[2]) < 0.01) return "";
    double ep[6];
    time2epoch(timeget(), ep);
    double pos[3];
    ecef2pos(xyz, pos);
    double lat = pos[0] * kR2D, lon = pos[1] * kR2D;
    if (lon > 180.0) lon -= 360.0;
    double dlat[3], dlon[3];
    deg2dms(std::fabs(lat), dlat, 7);
    deg2dms(std::fabs(lon), dlon, 7);
    char buf[256];
    // NMEA runs degrees and decimal minutes together: latitude 30.5 is 30 degrees 30 minutes and
    // prints as 3030.0000000,N. The sign moves into the hemisphere letter, hence the absolute
    // values above.
    std::snprintf(buf, sizeof(buf),
                  "$GPGGA,%02.0f%02.0f%05.2f,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%d,%02d,%.1f,%.3f,M,%.3f,M,%.1f,", ep[3],
                  ep[4], ep[5], dlat[0], dlat[1] + dlat[2] / 60.0, lat >= 0.0 ? "N" : "S", dlon[0],
                  dlon[1] + dlon[2] / 60.0, lon >= 0.0 ? "E" : "W", 1, 8, 1.0, 0.0, pos[2], 1.0);
    unsigned char sum = 0;
    // The checksum is the XOR of the characters between the dollar sign and the asterisk, so the
    // loop starts one past the beginning of buf.
    for (const char* p = buf + 1; *p; p++) sum ^= static_cast<unsigned char>(*p);
    char tail[16];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
    return std::string(buf) + tail;
}

}  // namespace felmar
