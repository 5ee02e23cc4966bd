// Total tidal displacement of a station: solid-earth tide, pole tide about
// the conventional mean pole, and ocean-tide loading.
#pragma once

// Epoch (mjd, seconds) in GPS time; sun and moon geocentric in the celestial
// frame (m); c2t with celestial = c2t * terrestrial; enu2xyz with
// terrestrial = enu2xyz * (east, north, up); lat, lon geodetic (rad);
// xp, yp pole (arcsec); ocean the station's loading table. dxyz in metres,
// terrestrial frame.
void tide_displace_itrs(int mjd, double seconds, const double xsta[3], const double xsun[3], const double xmon[3],
                        const double c2t[3][3], const double enu2xyz[3][3], double lat, double lon, double xp,
                        double yp, const double ocean[6][11], double dxyz[3]);

// As tide_displace_itrs, with the displacement in the celestial frame.
void tide_displace(int mjd, double seconds, const double xsta[3], const double xsun[3], const double xmon[3],
                   const double c2t[3][3], const double enu2xyz[3][3], double lat, double lon, double xp, double yp,
                   const double ocean[6][11], double dxyz[3]);

// Mean pole (arcsec) of the named conventions ("IERS2003" or "IERS2010")
// at a fractional MJD; any other name is fatal.
void mean_pole(const char* conventions, double mjd, double* xm, double* ym);
