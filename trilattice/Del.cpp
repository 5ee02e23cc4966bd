/*
 * Turns a fixed-column station list into plane coordinates, a triangulation and three text result
 * files. all_Cal drives the run: each line passes StationLineFault before ParseStationLine reads
 * it, and the stations' mean longitude picks the one central meridian that every projection then
 * uses. Projected positions are rounded to 100 m before triangulating, and those rounded
 * positions, compared exactly, are what tie edges and triangle corners back to station names.
 * Input faults end the run before any output file is opened.
 */
#include "Del.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace felmar {

namespace {

using Key = std::pair<double, double>;

// Positions serve as map keys by exact equality of doubles. That works because RoundedVertex
// yields whole multiples of 100, so stations in one cell get identical keys.
Key KeyOf(const Vector2<double>& v) { return {v.x, v.y}; }

// Reads the number at the start of a fixed-width field; a field that holds
// no number, or lies past the end of the line, reads as 0.
double ReadField(const std::string& line, size_t pos, size_t width) {
    // substr throws when pos is past the end, so short lines have to be caught first.
    if (pos >= line.size()) return 0;
    const std::string field = line.substr(pos, width);
    return std::strtod(field.c_str(), nullptr);
}

// Snaps a position to the nearest 100 m: 3293456.7 becomes 32934.567, nin gives 32935, and the
// result is 3293500. The product is formed in long long because nin may return the int limits, and
// a hundred times those overflows an int.
Vector2<double> RoundedVertex(const PointPP& p) {
    const long long x = static_cast<long long>(nin(p.X / 100)) * 100;
    const long long y = static_cast<long long>(nin(p.Y / 100)) * 100;
    return {static_cast<double>(x), static_cast<double>(y)};
}

FILE* OpenOut(const std::string& dir, const char* name) {
    return std::fopen((dir + "/" + name).c_str(), "wb");
}

}  // namespace

// Zero and NaN take the negative branch, since only b > 0 gives +a.
int sig(int a, double b) { return b > 0 ? a : -a; }

int nin(double a) {
    const double v = a + 0.5 * sig(1, a);
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return std::numeric_limits<int>::max();
    if (v <= -2147483649.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

double FirstEccentricitySquared() {
    const double a = kSemiMajor, b = kSemiMinor;
    return (a * a - b * b) / (a * a);
}

// Offsets count from 0, so 5 is column 6 and 13 is column 14. Missing numbers silently read as 0
// here, so all_Cal calls this only for lines that StationLineFault has accepted. The name keeps
// its blanks, and the zero-filled 20-byte array keeps four copied characters terminated.
PointPP ParseStationLine(const std::string& line) {
    PointPP p;
    const std::string name = line.substr(0, 4);
    std::strncpy(p.name, name.c_str(), 4);  // stops at an embedded zero like the C text it is
    p.B = ReadField(line, 5, 7);
    p.L = ReadField(line, 13, 8);
    return p;
}

// An empty line counts as blank, and so does a lone CR, because isspace accepts it. The unsigned
// char matters: isspace is undefined for negative values other than EOF.
bool BlankStationLine(const std::string& line) {
    for (unsigned char c : line)
        if (!std::isspace(c)) return false;
    return true;
}

namespace {

// The text of a field with its bytes outside printable ASCII escaped.
std::string Printable(const std::string& text) {
    std::string out;
    // Reading bytes as unsigned keeps the escape at two hex digits: byte 0xE4 prints as \xe4
    // instead of a sign-extended value, so four characters and the terminator fit in b.
    for (unsigned char c : text) {
        char b[8];
        std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        out += b;
    }
    return out;
}

}  // namespace

// Returns a description without the line number, which all_Cal adds. Tabs are tested first because
// one shifts the look of all later columns, then the name, then the fields and gaps from left to
// right.
std::string StationLineFault(const std::string& raw) {
    // a CR before the line feed is part of the line end, not of a field
    const std::string line = !raw.empty() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw;
    static const char* const kLayout =
        " (name in columns 1-4, latitude in 6-12, longitude in 14-21, blanks in 5, 13 and 22)";
    // The reader takes each field's leading number: a line whose fields stand
    // elsewhere would still read, as the wrong place.
    const size_t tab = line.find('\t');
    // Index 22 is column 23, the first one past the checked columns, so tabs from there on are
    // ignored.
    if (tab != std::string::npos && tab < 22)
        return "a tab in column " + std::to_string(tab + 1) + ": the fields stand in fixed columns" + kLayout;
    // A line of nothing but blanks gives npos, which is also at least the bound, so it is reported
    // here too.
    if (line.find_first_not_of(' ') >= std::min<size_t>(4, line.size()))
        return std::string("name (columns 1-4) is blank") + kLayout;
    // Fields and the blank columns between them, checked in column order so the
    // first fault on the line is the one named.
    auto gap = [&line](size_t pos, const char* what) -> std::string {
        // Columns past the end of the line count as blank, so a line may stop right after the
        // longitude.
        if (pos >= line.size() || line[pos] == ' ') return {};
        char b[160];
        std::snprintf(b, sizeof b, "%s holds \"%s\", not a blank", what, Printable(line.substr(pos, 1)).c_str());
        return b + std::string(kLayout);
    };
    auto field = [&line](const char* what, size_t pos, size_t width, double limit) -> std::string {
        const std::string text = pos < line.size() ? line.substr(pos, width) : std::string();
        char shown[128];
        std::snprintf(shown, sizeof shown, "%s (columns %zu-%zu) \"%s\"", what, pos + 1, pos + width,
                      Printable(text).c_str());
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // strtod leaves end at the start of the text when it converts nothing, which also covers
        // an empty field.
        if (end == text.c_str()) return std::string(shown) + " holds no number";
        // Only blanks may follow the number. A latitude field of "29.76 1" parses as 29.76 but
        // leaves the 1, so it is refused instead of being read as half of a shifted line.
        if (text.find_first_not_of(' ', static_cast<size_t>(end - text.c_str())) != std::string::npos)
            return std::string(shown) + " is not one number alone in its columns" + kLayout;
        // strtod accepts "inf" and "nan". This test must come before the limit, because a NaN
        // compares false with everything and would pass it.
        if (!std::isfinite(v)) return std::string(shown) + " is not a finite number";
        if (std::fabs(v) > limit) {
            char b[128];
            std::snprintf(b, sizeof b, " lies off the globe (-%g to %g degrees)", limit, limit);
            return shown + std::string(b);
        }
        return {};
    };
    // All five checks run while the list is built; the loop then returns the first non-empty text,
    // so the list order decides which fault is reported.
    for (const std::string& fault :
         {gap(4, "column 5, after the name,"), field("latitude", 5, 7, 90),
          gap(12, "column 13, between latitude and longitude,"), field("longitude", 13, 8, 180),
          gap(21, "column 22, after the longitude,")}) {
        if (!fault.empty()) return fault;
    }
    return {};
}

// Averages L/3 and rounds to the nearest multiple of 3. Longitudes 106.5 and 107.1 give 35.5 and
// 35.7, mean 35.6, rounded to 36, so the meridian is 108.
int CentralMeridian(const std::vector<PointPP>& stations) {
    if (stations.empty()) {
        // Nothing to follow: take the zone of the fixed Grid point.
        return 3 * nin(kGridLon / 3);
    }
    double sum = 0;
    for (const auto& s : stations) sum += s.L / 3;
    return 3 * nin(sum / static_cast<double>(stations.size()));
}

// Six digits in total, not six decimals: 3293.4567 prints as 3293.46, so coordinates in kilometres
// of that size are good to about 10 m.
std::string FormatG(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Evaluates the arc as a series in eSquare up to its fourth power: a term linear in latitude plus
// sines of 2, 4, 6 and 8 times the latitude. The sines vanish at the equator, so latitude 0 gives
// 0.
long double DEL::GetX(double RadLat, double eSquare, double a) const {
    const double e2 = eSquare;
    const double e4 = e2 * e2;
    const double e6 = e4 * e2;
    const double e8 = e6 * e2;
    const double A0 = 1 + 0.75 * e2 + 0.703125 * e4 + 0.68359375 * e6 + 0.67291259765625 * e8;
    const double A2 = -0.5 * (0.75 * e2 + 0.9375 * e4 + 1.025390625 * e6 + 1.07666015625 * e8);
    const double A4 = 0.25 * (0.234375 * e4 + 0.41015625 * e6 + 0.538330078125 * e8);
    const double A6 = (-1.0 / 6) * (0.068359375 * e6 + 0.15380859375 * e8);
    // The 1/8 from integrating the cosine of 8 phi is already inside this coefficient, while A2,
    // A4 and A6 show their 1/2, 1/4 and 1/6 separately.
    const double A8 = 0.00240325927734375 * e8;
    const double factor = (1 - e2) * a;
    const double phi = RadLat;
    const double phi2 = phi + phi;
    const double phi4 = 4 * phi;
    const double phi6 = 6 * phi;
    const double phi8 = 8 * phi;
    const long double series = static_cast<long double>(A0) * phi +
                               static_cast<long double>(A2) * std::sin(phi2) +
                               static_cast<long double>(A4) * std::sin(phi4) +
                               static_cast<long double>(A6) * std::sin(phi6) +
                               static_cast<long double>(A8) * std::sin(phi8);
    return static_cast<long double>(factor) * series;
}

// Gauss-Krueger forward projection: angles in radians, x northing and y easting in metres. It
// starts from the meridian arc given by GetX and adds power series in the longitude difference
// from RadLon0.
int DEL::bl2Gaussxy(double RadLat, double RadLon, double& x, double& y, double RadLon0,
                    double eSquare, double a, double heightchange) const {
    const double e2 = eSquare;
    const double l = RadLon - RadLon0;
    const double ep2 = e2 / (1 - e2);
    const double sinB = std::sin(RadLat);
    const double W = std::sqrt(1 - (sinB * e2) * sinB);
    const double N = a / W + heightchange;

    // Semi-major axis of the ellipsoid raised by heightchange. With heightchange 0, as all_Cal
    // passes, N * W is a again up to rounding, so da and dphi practically vanish and the latitude
    // stays as given.
    const long double a1 = static_cast<long double>(N) * W;
    const long double da = a1 - a;
    const double s = (sinB * e2) * std::cos(RadLat);
    const double ss = (1 - s) * s;
    const double ae = (1 - e2) * a;
    const long double dphi = (da * ss) / ae;

    const double phi1 = static_cast<double>(RadLat + dphi);
    const double aa = static_cast<double>(a1);

    const double cosB = std::cos(phi1);
    // The series variable: longitude difference scaled by the cosine of latitude. Its size governs
    // the error of the cut-off series, which is why the meridian is chosen near the stations.
    const long double m = static_cast<long double>(cosB) * l;
    const long double t = std::tan(phi1);
    const long double eta2 = (static_cast<long double>(ep2) * cosB) * cosB;
    const long double X0 = GetX(phi1, e2, aa);

    const long double Nl = N;
    const long double t2 = powl(t, 2), t4 = powl(t, 4), t6 = powl(t, 6);
    const long double eta4 = powl(eta2, 2);
    const long double r2 = 0.5, r6 = 1.0 / 6, r24 = 1.0 / 24, r120 = 1.0 / 120,
                      r720 = 1.0 / 720, r5040 = 1.0 / 5040, r40320 = 1.0 / 40320;

    // Even powers of m only, so points equally far east and west of the meridian get the same
    // northing; on the meridian itself this is just X0.
    const long double xs = X0 + Nl * t * powl(m, 2) * r2 +
                           Nl * t * (5 - t2 + 9 * eta2 + 4 * eta4) * powl(m, 4) * r24 +
                           Nl * t * (61 - 58 * t2 + t4 + 270 * eta2 - 330 * eta2 * t2) *
                               powl(m, 6) * r720 +
                           Nl * t * (1385 - 3111 * t2 + 543 * t4 - t6) * powl(m, 8) * r40320;
    // Odd powers of m, so the offset changes sign across the meridian. The 500000 keeps eastings
    // west of it positive; no zone number is put in front.
    const long double ys = 500000 + Nl * m + Nl * (1 - t2 + eta2) * powl(m, 3) * r6 +
                           Nl * (5 - 18 * t2 + t4 + 14 * eta2 - 58 * t2 * eta2) * powl(m, 5) *
                               r120 +
                           Nl * (61 - 479 * t2 + 179 * t4 - t6) * powl(m, 7) * r5040;
    x = static_cast<double>(xs);
    y = static_cast<double>(ys);
    return 1;
}

// The input is read and checked in full before anything is computed or opened for writing. The
// member lists are cleared only after the triangulation, so a run that stops on bad input leaves
// them as they were.
int DEL::all_Cal(const std::string& dir) {
    const std::string path = dir + "/xyzblhfile";
    // the console line stays as callers know it; stderr says which file and why
    auto failed = [&path](int err) {
        std::fputs("读取文件失败\n", stdout);
        std::fflush(stdout);
        std::fprintf(stderr, "trilattice: cannot read %s: %s\n", path.c_str(), std::strerror(err));
        return 1;
    };
    // Cleared so that a stale error is not reported; if opening fails without setting errno,
    // ENOENT stands in.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return failed(errno != 0 ? errno : ENOENT);
    std::vector<PointPP> stations;
    std::string line;
    long lineNo = 0, blanks = 0;
    std::string fault;
    std::map<std::string, long> nameLine;
    while (std::getline(in, line)) {
        ++lineNo;
        if (BlankStationLine(line)) {
            ++blanks;
            continue;
        }
        fault = StationLineFault(line);
        if (!fault.empty()) break;
        stations.push_back(ParseStationLine(line));
        // a baseline end is named by its station: two of one name cannot be told apart
        const auto [first, fresh] = nameLine.emplace(stations.back().name, lineNo);
        // emplace leaves an existing entry alone, so first still holds the earlier line number.
        // Names compare with their blanks: "AB  " and " AB " are different stations.
        if (!fresh) {
            fault = "station name \"" + Printable(first->first) + "\" stands on line " +
                    std::to_string(first->second) + " already";
            break;
        }
    }
    // A read error (a folder in place of the file, an I/O fault) is a file we cannot read.
    if (in.bad()) return failed(errno != 0 ? errno : EIO);
    // Bad input writes nothing: a station at a made-up place moves the zone
    // and every baseline.
    if (!fault.empty()) {
        std::fprintf(stderr, "trilattice: xyzblhfile line %ld: %s\n", lineNo, fault.c_str());
        return 1;
    }
    if (blanks > 0) std::fprintf(stderr, "trilattice: xyzblhfile: %ld blank line(s) skipped\n", blanks);
    if (stations.empty()) {
        std::fprintf(stderr, "trilattice: xyzblhfile holds no station\n");
        return 1;
    }

    const double e1 = FirstEccentricitySquared();
    const int L0 = CentralMeridian(stations);
    const double RadLon0 = (kPi * L0) / 180;
    for (auto& s : stations) {
        const double RadLat = (kPi * s.B) / 180;
        const double RadLon = (kPi * s.L) / 180;
        bl2Gaussxy(RadLat, RadLon, s.X, s.Y, RadLon0, e1, kSemiMajor, 0);
    }
    double X1 = 0, Y1 = 0;
    // The Grid point uses the stations' meridian so that its coordinates lie in the same plane. It
    // is only written to GaussXY.txt and takes no part in the triangulation.
    bl2Gaussxy((kPi * kGridLat) / 180, (kPi * kGridLon) / 180, X1, Y1, RadLon0, e1, kSemiMajor, 0);

    // Must be written before the rounding below overwrites X and Y, since this file reports the
    // unrounded projection in kilometres.
    if (FILE* f = OpenOut(dir, "GaussXY.txt")) {
        for (const auto& s : stations)
            std::fprintf(f, "%s  %s  %s  \n", s.name, FormatG(s.X / 1000).c_str(),
                         FormatG(s.Y / 1000).c_str());
        std::fprintf(f, "Grid  %s  %s  \n", FormatG(X1 / 1000).c_str(), FormatG(Y1 / 1000).c_str());
        std::fclose(f);
    }

    std::vector<Vector2<double>> vertices;
    vertices.reserve(stations.size());
    // vertices[i] belongs to stations[i]; the loop that copies the rounded positions back relies
    // on this shared order.
    for (const auto& s : stations) vertices.push_back(RoundedVertex(s));

    Delaunay<double> del;
    std::vector<Triangle<double>> triangles;
    if (!vertices.empty()) triangles = del.triangulate(vertices);
    const std::vector<Edge<double>>& edges = del.getEdges();

    // Station positions from here on are the rounded ones; a position names the
    // last station found there.
    std::map<Key, size_t> lastAt;
    for (size_t i = 0; i < stations.size(); ++i) {
        stations[i].X = vertices[i].x;
        stations[i].Y = vertices[i].y;
        lastAt[KeyOf(vertices[i])] = i;
    }
    auto nameAt = [&](const Vector2<double>& v) -> const char* {
        auto it = lastAt.find(KeyOf(v));
        return it == lastAt.end() ? "" : stations[it->second].name;
    };

    if (FILE* f = OpenOut(dir, "stationline.txt")) {
        int k = 1;
        for (const auto& e : edges) {
            // The count line is written along with the first record, so without edges the file
            // stays empty.
            if (k == 1) std::fprintf(f, "nbaseline %zu\n", edges.size());
            const char* name1 = nameAt(e.p1);
            const char* name2 = e.p2 == e.p1 ? "" : nameAt(e.p2);
            std::fprintf(f, "RECORD%d: %s %s\n", k, name1, name2);
            ++k;
        }
        std::fclose(f);
    }

    m_points.clear();
    m_edges.clear();
    m_triangles.clear();
    std::map<Key, size_t> pointIndex;
    for (const auto& v : vertices) {
        // The index is taken before the push, so it is the slot the new point will fill. Stations
        // sharing a cell yield a single point.
        if (pointIndex.emplace(KeyOf(v), m_points.size()).second)
            m_points.push_back(NrtkVertex{v, nullptr});
    }

    std::set<std::pair<Key, Key>> seen;
    for (const auto& e : edges) {
        Key a = KeyOf(e.p1), b = KeyOf(e.p2);
        // Ordering the two ends makes A-B and B-A the same key, so an edge shared by two triangles
        // enters m_edges once. stationline.txt above lists the edges without this merging.
        if (b < a) std::swap(a, b);
        if (!seen.insert({a, b}).second) continue;
        if (e.p1 == e.p2) continue;
        NrtkEdge ne;
        ne.edgeLine = e;
        // at throws if an edge end is not one of the vertices, so every stored edge refers to
        // known points.
        ne.p1 = m_points[pointIndex.at(KeyOf(e.p1))];
        ne.p2 = m_points[pointIndex.at(KeyOf(e.p2))];
        m_edges.push_back(ne);
    }

    for (const auto& t : triangles) {
        // The set merges equal corners and sorts the rest by index. A triangle with merged or
        // unmatched corners ends up with fewer than three vertices; it stays in m_triangles, but
        // the output and the final count pass over it.
        std::set<size_t> corners;
        for (const auto* p : {&t.p1, &t.p2, &t.p3}) {
            auto it = pointIndex.find(KeyOf(*p));
            if (it != pointIndex.end()) corners.insert(it->second);
        }
        NrtkTri nt;
        for (size_t idx : corners) nt.verts.push_back(m_points[idx]);  // m_points order
        m_triangles.push_back(std::move(nt));
    }

    if (FILE* f = OpenOut(dir, "outtriangles.txt")) {
        int k = 1;
        for (const auto& t : m_triangles) {
            // k advances only for triangles written, so the numbers in the file run without gaps.
            if (t.verts.size() != 3) continue;
            if (k == 1) std::fprintf(f, "ntriangles %zu\n", m_triangles.size());
            std::fprintf(f, "Triangle%d: %s %s %s\n", k, nameAt(t.verts[0].vertexPoint),
                         nameAt(t.verts[1].vertexPoint), nameAt(t.verts[2].vertexPoint));
            ++k;
        }
        std::fclose(f);
    }
    size_t whole = 0;
    for (const auto& t : m_triangles) whole += t.verts.size() == 3 ? 1 : 0;
    if (whole == 0) {
        std::fprintf(stderr,
                     "trilattice: the %zu station(s) of xyzblhfile give no triangle: at least three stations in "
                     "different 100 m cells and off one line are needed\n",
                     stations.size());
        return 1;
    }
    return 0;
}

}  // namespace felmar
