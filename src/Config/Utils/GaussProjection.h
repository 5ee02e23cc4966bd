// Gauss-Krueger plane coordinates (scale 1 on the central meridian, false
// easting 500 km, no zone prefix) for the network corrections' plane
// interpolation.
#pragma once

namespace felmar {

// Meridian arc from the equator to the latitude (rad), metres.
long double GetX(double RadLat, double eSquare, double a);

// x: northing, y: easting with the false easting; heightchange raises the
// ellipsoid to the point's height. Always returns 1.
int bl2Gaussxy(double RadLat, double RadLon, double* x, double* y, double RadLon0, double eSquare, double a,
               double heightchange);

}  // namespace felmar
