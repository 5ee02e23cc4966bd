// BDS specifics shared by the decoders and the per-epoch corrections: the
// CRC issue of data of a BDS ephemeris and the satellite-induced code bias of
// BDS-2 IGSO and MEO satellites. (The issue number an ephemeris is filed
// under, genAode, lives with the ephemeris records.)
#pragma once

namespace felmar {

class Rnxobs;
struct GPSEPH;

// CRC-24Q issue of data over the 18 broadcast parameters packed at their
// broadcast widths (411 bits, zero-padded to 52 bytes). Order: IDOT, a2, a1,
// a0, Crs, dn, M0, Cuc, e, Cus, sqrtA, Cic, Omega0, Cis, i0, Crc, omega,
// OmegaDot (SI units: s, m, rad, rad/s).
int bds_iode_crc(const double params[18]);
// The same over an ephemeris record; the times do not enter.
int getbdsiode(const GPSEPH& eph);

// Code bias (m) of a BDS-2 IGSO/MEO satellite by block type, frequency names
// and elevation (degrees); out is written only for those blocks.
void bds_code_cor(const char* type, int nfreq, const char (*freq)[4], double elev_deg, double* out);
// Polynomial alternative by satellite number (1..14), elevation in radians.
void bdsCodeCorbyElv(int prn, double elev, double* out);

// Removes the BDS-2 code bias from the pseudoranges of one station epoch.
void cor_BDScodebias(Rnxobs* input);

// Removes the receiver-specific BDS code offset (0.4 m of UB4B0 receivers)
// from the pseudoranges of one station epoch.
void cor_rcv_sysbias(Rnxobs* input);

}  // namespace felmar
