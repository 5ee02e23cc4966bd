/*
 * Computes a checksum that identifies a BDS ephemeris and corrects BDS pseudoranges for satellite
 * and receiver biases. For the checksum, getbdsiode only puts the record's fields in order and
 * bds_iode_crc packs and sums them. For the satellite bias, cor_BDScodebias walks through an epoch
 * and takes its values from bds_code_cor; the polynomial in bdsCodeCorbyElv is a separate way that
 * it does not use. Both cor_ functions change m_obs in place and leave no mark of it, so a second
 * call on the same epoch applies the shift again.
 */
#include "Observations/BdsCorr.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/Logtrace.h"
#include "Observations/Rnxobs.h"
#include "Orbits/EphRecords.h"

namespace felmar {

namespace {

// Metres by block kind (IGSO, MEO), column (L2, L7, L6) and 10-degree step.
const double kBdsCode[2][3][10] = {
    {{-0.11, -0.11, -0.09, -0.07, -0.02, -0.08, 0.13, 0.24, 0.25, 0.33},
     {-0.06, -0.11, -0.07, -0.05, -0.01, 0.06, 0.11, 0.19, 0.26, 0.28},
     {-0.27, -0.23, -0.21, -0.15, -0.11, -0.04, 0.05, 0.14, 0.19, 0.32}},
    {{-0.13, -0.20, -0.17, -0.12, -0.04, 0.10, 0.32, 0.61, 0.82, 0.92},
     {-0.12, -0.16, -0.12, -0.09, -0.01, 0.10, 0.25, 0.42, 0.56, 0.64},
     {-0.22, -0.15, -0.13, -0.10, -0.04, 0.05, 0.14, 0.27, 0.36, 0.47}},
};

// c1, c2, c3 per satellite 1..14 and column. The third coefficient of column 1
// for satellite 14 is not known; 0 keeps that term out.
const double kBdsPoly[14][3][3] = {
    {{1.0211, -0.6213, 0.2708}, {1.2526, -0.0896, -0.179}, {1.32, -1.1985, 0.5211}},
    {{2.0465, -2.2363, 0.9862}, {0.5262, 0.2255, -0.1576}, {-0.2278, 1.3401, -0.6411}},
    {{1.2494, -1.0582, 0.5139}, {1.1609, -0.7834, 0.2694}, {1.4482, -1.2945, 0.39}},
    {{1.1879, -0.9541, 0.3953}, {0.1531, 0.8377, -0.4189}, {0.977, -0.9244, 0.3965}},
    {{2.1465, -2.4363, 0.9862}, {0.5294, -0.0964, -0.0198}, {0.2678, -0.2956, 0.2237}},
    {{1.5271, -1.4497, 0.6116}, {0.1531, 0.8377, -0.4087}, {0.2678, -0.2956, 0.2237}},
    {{2.1465, -2.4363, 0.9862}, {0.5294, -0.0964, -0.0198}, {0.3711, 0.2564, -0.1754}},
    {{0.2859, -0.1965, 0.149}, {-0.1152, 0.5383, -0.1248}, {-0.2278, 1.3401, -0.6411}},
    {{1.2494, -1.0582, 0.5139}, {1.2526, -0.0896, -0.179}, {0.9096, -1.5152, 0.8835}},
    {{1.0211, -0.6213, 0.2708}, {1.1609, -0.7834, 0.2768}, {1.4482, -1.2945, 0.39}},
    {{1.187, -1.0146, 0.7256}, {0.0837, 0.4875, -0.0303}, {0.1539, 0.1525, 0.087}},
    {{0.7912, 0.2191, 0.045}, {0.3797, 0.4546, -0.1035}, {-0.6531, 1.3267, -0.4818}},
    {{0.277, 0.6165, -0.0564}, {0.2694, 0.8452, -0.36}, {0.044, 0.35, -0.0032}},
    {{-0.095, 0.9728, -0.0345}, {-0.2918, 1.1718, 0.0}, {0.1824, -0.268, 0.2526}},
};

// Appends the low width bits of v, highest first, and moves pos on. Bits are only ever set, so buf
// must start as zeros. Writing 5 (binary 101) at pos 6 sets 0x02 in byte 0 and 0x80 in byte 1.
void put_bits(uint8_t* buf, int& pos, uint64_t v, int width) {
    for (int b = width - 1; b >= 0; b--, pos++)
        if ((v >> b) & 1u) buf[pos / 8] |= static_cast<uint8_t>(0x80u >> (pos % 8));
}

}  // namespace

int bds_iode_crc(const double p[18]) {
    const double P = 3.1415926535897932;
    // One entry per parameter, in the order of p; a swap on either side changes the checksum.
    // Scales with the factor P turn radians into semicircles.
    const struct {
        double scale;
        int width;
    } f[18] = {{P * std::ldexp(1.0, -43), 14}, {std::ldexp(1.0, -66), 11}, {std::ldexp(1.0, -50), 22},
               {std::ldexp(1.0, -33), 24},     {std::ldexp(1.0, -6), 18},  {P * std::ldexp(1.0, -43), 16},
               {P * std::ldexp(1.0, -31), 32}, {std::ldexp(1.0, -31), 18}, {std::ldexp(1.0, -33), 32},
               {std::ldexp(1.0, -31), 18},     {std::ldexp(1.0, -19), 32}, {std::ldexp(1.0, -31), 18},
               {P * std::ldexp(1.0, -31), 32}, {std::ldexp(1.0, -31), 18}, {P * std::ldexp(1.0, -31), 32},
               {std::ldexp(1.0, -6), 18},      {P * std::ldexp(1.0, -31), 32}, {P * std::ldexp(1.0, -43), 24}};
    uint8_t buf[52] = {0};
    int pos = 0;
    for (int k = 0; k < 18; k++) {
        double q = p[k] / f[k].scale;
        // Rounds to the nearest integer, halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
        // A bare cast would cut 2.9999999 down to 2 and alter the checksum.
        int64_t n = static_cast<int64_t>(q >= 0 ? std::floor(q + 0.5) : -std::floor(-q + 0.5));
        // Keeps the two's complement of negative values within the field: -3 in 14 bits becomes
        // 16384 - 3 = 16381.
        uint64_t mask = (uint64_t{1} << f[k].width) - 1;
        put_bits(buf, pos, static_cast<uint64_t>(n) & mask, f[k].width);
    }
    // The whole buffer enters, including the five zero bits behind the 411 used.
    return static_cast<int>(rtk_crc24q(buf, 52));
}

int getbdsiode(const GPSEPH& e) {
    const double p[18] = {e.m_idot, e.m_af2, e.m_af1, e.m_af0,    e.m_crs,    e.m_deltaN, e.m_m0,  e.m_cuc,   e.m_ecc,
                          e.m_cus,  e.m_sqrtA, e.m_cic, e.m_omega0, e.m_cis, e.m_i0,     e.m_crc, e.m_omega, e.m_omegaDot};
    return bds_iode_crc(p);
}

// Gives the table value at the elevation, interpolated linearly between 10-degree nodes. More than
// three frequencies end the run, so callers have to limit nfreq. For other block types out stays
// as it was, so it should be filled beforehand.
void bds_code_cor(const char* type, int nfreq, const char (*freq)[4], double el, double* out) {
    if (nfreq > 3) {
        Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: the number of frequency is more than 3\n", "bds_code_cor",
                             __LINE__);
        Logtrace::m_logPrint("***ERROR(bds_code_cor):the number of frequency is more than 3!\n");
        fatal_exit(1);
    }
    int kind;
    if (std::strstr(type, "BEIDOU-2I"))
        kind = 0;
    else if (std::strstr(type, "BEIDOU-2M"))
        kind = 1;
    else
        return;
    for (int k = 0; k < nfreq; k++) {
        // A name with neither L6 nor L7 in it falls to the first column.
        int col = std::strstr(freq[k], "L6") ? 2 : std::strstr(freq[k], "L7") ? 1 : 0;
        const double* T = kBdsCode[kind][col];
        if (el <= 0) {
            out[k] = T[0];
        } else if (el >= 90) {
            out[k] = T[9];
        } else {
            // Below 90 degrees b is at most 8, so T[b + 1] stays in the row. Example for kind 0,
            // column 0 at 45 degrees: b = 4 and -0.02 + (-0.08 + 0.02) / 10 * 5 = -0.05 m.
            int b = static_cast<int>(el / 10);
            out[k] = T[b] + (T[b + 1] - T[b]) / 10 * (el - 10 * b);
        }
    }
}

// Fills three values, one per column. There is no constant term, so the result is 0 at zero
// elevation; satellite 1 at E = 1 gets 1.0211 - 0.6213 + 0.2708 = 0.6706 in the first. Other
// satellite numbers leave out untouched.
void bdsCodeCorbyElv(int prn, double E, double* out) {
    if (prn < 1 || prn > 14) return;
    for (int f = 0; f < 3; f++) {
        const double* c = kBdsPoly[prn - 1][f];
        out[f] = c[0] * E + c[1] * E * E + c[2] * E * E * E;
    }
}

void cor_BDScodebias(Rnxobs* in) {
    const Deploy& d = settings();
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        if (d.cprn_type[i].empty() || d.cprn[i].size() < 2 || d.cprn[i][0] != 'C') continue;
        const char* p = std::strchr(SYS, d.cprn_type[i][0]);
        if (!p) continue;
        const int s = static_cast<int>(p - SYS);
        // Satellites numbered above 18 are left alone, as is a system without observed
        // frequencies.
        if (std::atoi(d.cprn[i].c_str() + 1) > 18 || d.nfreq_obs[s] < 1) continue;
        // Only the first three observed frequencies have a table column; a
        // fourth stays uncorrected instead of ending the run.
        const int n = d.nfreq_obs[s] < 3 ? d.nfreq_obs[s] : 3;
        bool code = false;
        for (int k = 0; k < d.nfreq_obs[s] && k < 4; k++) code = code || validSatObs("CODE", "RAW", in->m_obs[i], k);
        // Written as a negated comparison so that an elevation that is NaN is skipped along with
        // zero and negative ones.
        if (!code || !(in->m_elev[i] > 0)) continue;
        if (i >= static_cast<int>(d.satellites.size())) continue;
        // The zeros matter: for a block type without a table nothing is written, and the loop
        // below then adds 0.
        double out[4] = {0, 0, 0, 0};
        bds_code_cor(d.satellites[i].type, n, d.freq_obs[s], in->m_elev[i] * 57.29577951308232, out);
        for (int k = 0; k < n; k++)
            if (in->m_obs[i][4 + k] != 0) in->m_obs[i][4 + k] += out[k];
    }
}

void cor_rcv_sysbias(Rnxobs* in) {
    const Deploy& d = settings();
    // The receiver type only has to begin with the name, in all upper or all lower case.
    if (in->m_rcvType.compare(0, 5, "UB4B0") != 0 && in->m_rcvType.compare(0, 5, "ub4b0") != 0) return;
    const int n = d.nfreq_obs[3] < 4 ? d.nfreq_obs[3] : 4;
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        if (d.cprn_type[i].empty() || d.cprn_type[i][0] != 'C') continue;
        // A zero pseudorange stands for a missing one and must stay zero; shifted to -0.4 it would
        // pass for an observation.
        for (int k = 0; k < n; k++)
            if (in->m_obs[i][4 + k] != 0) in->m_obs[i][4 + k] -= 0.4;
    }
}

}  // namespace felmar
