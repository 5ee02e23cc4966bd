/*
 * Builds a small GPS world whose geometry is known exactly, so that runs of the engine can be
 * compared with it. Network passes the orbit records of record() through a navigation file and
 * reads them back, while LiveSky gives them straight to its adapter and encodes them as RTCM. Both
 * get code and phase from observe_with(), so file and stream observations share one signal model.
 * Building a Network also rewrites the global settings and the fixture's tables, so it has to come
 * before a run that reads them. The rest frames messages for the real-time channels and reads
 * RINEX observations back into maps.
 */
#include "vrs_network_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "Codecs/Rtcm.h"
#include "Config/Settings.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/GaussProjection.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/SatCodes.h"
#include "Network/VrsEncoder.h"
#include "Models/Tropo_vmf1.h"
#include "test_services.h"
#include "Orbits/RnxEphBrdReader.h"

namespace vrsnet {

using namespace felmar;

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kOmegaE = 7.2921151467e-5;

// resize() pads a short body and cuts a long one, so the label starts in column 61 either way,
// where RINEX expects it.
std::string hdr(const std::string& body, const std::string& label) {
    std::string l = body;
    l.resize(60, ' ');
    return l + label + "\n";
}

// A circular orbit whose sub-satellite point at its reference epoch lies at
// the given latitude and longitude (inclination 55 degrees).
GPSEPH record(const std::string& sat, double lat, double lon, int iode, int mjd = kMjd, double sod = 0.0) {
    GPSEPH e;
    std::snprintf(e.m_sat, sizeof(e.m_sat), "%s", sat.c_str());
    e.m_tocMjd = mjd;
    e.m_tocSod = sod;
    int w;
    // This writes the second of week into m_toe, which the node formula below uses, so it has to
    // come before m_omega0 is set.
    mjd2wksow(mjd, sod, &w, &e.m_toe);
    e.m_week = w;
    const double inc = 55.0 * kDeg;
    double su = std::sin(lat) / std::sin(inc);
    // An orbit inclined by 55 degrees gets no further north than that, and asin() above 1 would be
    // NaN. Satellite k = 7 of Network asks for 41.38 + 31 * cos(315 deg) = 63.3 degrees, which
    // gives su = 1.09, and is held at 55 degrees instead.
    su = su > 1.0 ? 1.0 : su;
    const double u = std::asin(su);
    // The atan2 is how far east of its ascending node the satellite stands at argument of latitude
    // u. Taking it off the wanted longitude leaves the longitude of the node.
    const double node_lon = lon - std::atan2(std::cos(inc) * std::sin(u), std::cos(u));
    // Every issue gets its own clock offset: iode 10 gives 1e-4 s, about 30 km of range, and each
    // step adds 3 km. Using the wrong record therefore shows at once in the ranges.
    e.m_af0 = 1.0e-5 * iode;
    e.m_af1 = 1.0e-12;
    e.m_iode = iode;
    e.m_iodc = iode;
    e.m_sqrtA = std::sqrt(26560e3);
    e.m_ecc = 0.001;
    e.m_i0 = inc;
    // With the perigee at the node, the anomaly counts from the node and m_m0 can take u directly.
    // The eccentricity of 0.001 parts mean and true anomaly by up to 0.002 rad, so the
    // sub-satellite point is met to about 0.1 degree.
    e.m_omega = 0.0;
    e.m_m0 = u;
    // The broadcast orbit formula subtracts the earth's rotation since the start of the week.
    // Adding it here cancels that term, so at toe the node lies at node_lon in the earth-fixed
    // frame.
    e.m_omega0 = node_lon + kOmegaE * e.m_toe;
    e.m_omegaDot = -8e-9;
    e.m_accuracy = 2.0;
    return e;
}

}  // namespace

// Plane coordinates (km) in the Gauss projection about 3 degrees east, the
// meridian the engine picks for this network: a plane there is one to it.
void plane(const Point& p, double& x, double& y) {
    bl2Gaussxy(p.blh[0], p.blh[1], &x, &y, 3.0 * kDeg, 0.006694379990141316, 6378137.0, 0.0);
    // The shifts only bring the numbers near zero around the network. The fields are linear in x
    // and y, so differences between two points do not depend on them.
    x = x / 1000.0 - 4580.0;
    y = y / 1000.0 - 425.0;
}

// The x slope grows with the satellite: 0.10 m per km for k = 0 and 0.15 for k = 5. Differences
// between satellites therefore keep a part that varies with place and does not cancel. A field
// that is off gives zero delay.
double Field::ion(int k, const Point& p) const {
    if (!on) return 0.0;
    double x, y;
    plane(p, x, y);
    return 2.0 + 0.1 * k + 0.1 * (1 + 0.1 * k) * x + 0.02 * y;
}

// Here the y slope depends on the satellite and the x slope does not, the reverse of ion(). The
// value goes into the range as it is, with no mapping by elevation.
double Field::ztd(int k, const Point& p) const {
    if (!on) return 0.0;
    double x, y;
    plane(p, x, y);
    return 2.4 + 0.01 * k - 0.004 * x + 0.003 * (1 + 0.05 * k) * y;
}

// The offsets are in degrees from 41.38 N, 2.11 E, and the height is 120 m for every point. The
// clock stays at zero unless the caller sets it afterwards.
Point Network::at(const std::string& name, double dlat, double dlon) const {
    Point p{name, {41.38 * kDeg + dlat * kDeg, 2.11 * kDeg + dlon * kDeg, 120.0}, {}};
    blhxyz(p.blh, 0.0, 0.0, p.xyz);
    return p;
}

Network::Network(fixture::Config& f) : fx(f) {
    master = at("MMMM", 0.0, 0.0);
    north = at("NNNN", 0.1, 0.0);
    east = at("EEEE", 0.0, 0.13);
    Deploy& d = settings_rw();
    d.sw_post = true;
    std::ofstream(fx.at("leapsc.txt")) << "+leap sec\n 57204 36\n 57754 37\n 99999 37\n-leap sec\n";
    d.file_table["leapsc"] = fx.at("leapsc.txt");
    d.nprn = kSats;
    d.satellites.assign(kSats, Satellite());
    BrdOrbitClkAdapter out;
    std::vector<GPSEPH> recs;
    for (int k = 0; k < kSats; k++) {
        char id[8];
        std::snprintf(id, sizeof(id), "G%02d", k + 1);
        sats.push_back(id);
        d.cprn[k] = id;
        d.cprn_type[k] = "GPS";
        std::snprintf(d.satellites[k].cprn, sizeof(d.satellites[k].cprn), "%s", id);
        // sub-satellite points around the network, up to 35 degrees away
        const double a = k * 2.0 * M_PI / kSats;
        // The satellites stand on a widening ring around the master: k = 0 is 10 degrees north, k
        // = 2 is 17 degrees east. The issue number 10 + k also sets the clock offset in record().
        GPSEPH e = record(id, master.blh[0] + (10.0 + 3.0 * k) * kDeg * std::cos(a),
                          master.blh[1] + (12.0 + 2.5 * k) * kDeg * std::sin(a), 10 + k);
        out.v_inputEph(&e, nullptr);
    }
    std::snprintf(d.outdir, sizeof(d.outdir), "%s", fx.at("broad").c_str());
    out.v_openOutFile(std::to_string(kMjd) + ":0", 3.1);
    out.v_outFileEph();
    // The file has to be closed before it is copied and read below, or buffered records could be
    // missing from both.
    out.v_closeOutFile();
    // the day's file under the name the navigation pattern gives
    std::filesystem::copy_file(out.m_outName, fx.at("broad/brdm0010.23p"),
                               std::filesystem::copy_options::overwrite_existing);
    // truth is filled from the file and not from the records above, so the simulated observations
    // carry the same rounding of the orbit elements as a run that reads the file.
    RnxEphBrdReader reader;
    reader.v_addOrbclkAdapter(&truth);
    std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", out.m_outName);
    reader.m_readRnxnav('M');

    // a pattern: relative to the run folder, whose own path holds dashes
    fx.cfg["path"]["broad"] = "broad/brdm-DDD-0.-YY-p";
    Json::Value& c = fx.cfg["common"];
    c["freqobs"] = "GPS:L1_L2";
    c["freqused"] = "GPS:L1_L2";
    fx.cfg["dcbdatum"]["clockdatum"] = "GPS:L1_L2";
    fx.object.clear();
    // The text is one running table: satellite lines first, then the marker that closes their
    // block and opens the stations, then the station lines. The order of these appends is part of
    // the format.
    for (const std::string& s : sats) fx.object += " " + s + " GPS    X   CLK 0 30\n";
    fx.object += "-Satellite used\n+Station used\n";
    fx.stacoo.clear();
    fx.satnav = "+PART 1 satellites\nPRN  SVN  BLOCK\n---\nc\nc\nc\n";
    for (const std::string& s : sats)
        fx.satnav += s + "  001  ANTNONE               1990-036A  1990-07-16 00:00:00  " +
                     "                     1633.0     0\n";
    fx.satnav += "+PART 2 sensors\nPRN\n---\nc\nc\nc\n";
    for (const Point* p : {&master, &north, &east}) {
        fx.object += " " + p->name + " K NONE CLK\n";
        std::string lines = fixture::Config::site_lines(p->name, p->xyz[0], p->xyz[1], p->xyz[2], "TRIMBLE NETR9",
                                                        "TRM59800.00     NONE");
        const size_t at = lines.find("0.0000 0.0000 0.1000");
        // Zero antenna height puts the antenna at the marker, where the observations are
        // simulated; 0.1 m would remain as an error. The new text also has 20 characters, so the
        // columns stay in place. If the fixture's text changes and is not found, replace() throws.
        lines.replace(at, 20, "0.0000 0.0000 0.0000");
        fx.stacoo += lines;
    }
    fx.object += "-Station used\n";
    // a constant troposphere grid: the model needs one, the simulated
    // observations carry only the planar field
    write_constant_grid(fx.at("gptgrd_w.txt"));
}

void write_constant_grid(const std::string& path) {
    std::FILE* g = std::fopen(path.c_str(), "w");
    if (!g) return;
    std::fputs("% constant grid\n", g);
    // One row per one-degree cell, 180 * 360 in all, from north to south and eastward within a
    // band. The integer division picks the band: i = 360 gives latitude 88.5 and longitude 0.5.
    for (int i = 0; i < 64800; i++)
        std::fprintf(g, "%.1f %.1f 101325 0 0 0 0 283 0 0 0 0 6.5 0 0 0 0 -6.0 0 0 0 0 0 0 1.2 0 0 0 0 "
                        "0.55 0 0 0 0 2.8 0 0 0 0 275 0 0 0 0\n",
                     89.5 - i / 360, 0.5 + i % 360);
    std::fclose(g);
}

// Code (m) and phase (cycles) on L1 and L2 of a receiver at xyz whose clock
// reads sod at the true epoch sod - clock, with slant delays ztd and ion (L1)
// and an ambiguity of cycles * (slot + 1) cycles.
bool observe_with(BrdOrbitClkAdapter& eph, const char* id, const double xyz[3], double clock, int mjd, double sod,
                  double ztd, double ion, double cycles, double code[2], double phase[2]) {
    // Solves for the travel time by iteration, since the satellite must be taken where it was at
    // emission, which depends on the range itself. The start of 0.07 s is close to a GPS signal's
    // travel time, so a few passes are enough.
    double tau = 0.07, S[6] = {0}, rho = 0.0;
    int mjd1 = mjd;
    double sod1 = sod;
    for (int it = 0; it < 20; it++) {
        // The date can change here: the first epoch, sod 0, needs the orbit at about 86399.93 s of
        // the day before.
        timinc(mjd, sod, -tau - clock, mjd1, sod1);
        if (!eph.v_readOrbit(id, mjd1, sod1, S)) return false;
        const double dx = S[0] - xyz[0], dy = S[1] - xyz[1], dz = S[2] - xyz[2];
        // The second term is the earth's rotation during the travel time. Written out, dx * S[1] -
        // dy * S[0] equals S[0] * xyz[1] - S[1] * xyz[0], as the receiver's own products cancel.
        rho = std::sqrt(dx * dx + dy * dy + dz * dz) + kOmegaE / kC * (dx * S[1] - dy * S[0]);
        // 1e-12 s is 0.3 mm of range. The loop leaves with S, rho and the emission epoch all from
        // the same pass.
        if (std::fabs(rho / kC - tau) < 1e-12) break;
        tau = rho / kC;
    }
    const double rr = std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2]);
    const double rs = std::sqrt(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]);
    // Relativistic delay of the path, about 13 mm for a satellite overhead and more towards the
    // horizon.
    const double shapiro = 0.008870056071559442 * std::log((rr + rs + rho) / (rr + rs - rho));
    double dts = 0.0;
    eph.v_readClk(id, mjd1, sod1, &dts);
    // The receiver clock lengthens the range and the satellite clock, read at the emission epoch,
    // shortens it.
    const double geo = rho + shapiro + kC * (clock - dts) + ztd;
    const double f[2] = {kF1, kF2};
    for (int j = 0; j < 2; j++) {
        // The ionosphere scales with the inverse square of frequency: g is 1 on L1 and about 1.647
        // on L2. An ion of 2 m adds 3.29 m to the L2 code and takes the same from the L2 phase.
        const double g = (kF1 / f[j]) * (kF1 / f[j]);
        code[j] = geo + g * ion;
        phase[j] = (geo - g * ion) / (kC / f[j]) + cycles * (j + 1);
    }
    return true;
}

// The ambiguities are whole cycles that differ by satellite and frequency: k = 2 has 3000 on L1
// and 6000 on L2. The cast is needed because the adapter's read methods are not const.
bool Network::observe(const Point& p, int k, double sod, double code[2], double phase[2]) const {
    return observe_with(const_cast<BrdOrbitClkAdapter&>(truth), sats[k].c_str(), p.xyz, p.clock, kMjd, sod,
                        field.ztd(k, p), field.ion(k, p), 1000.0 * (k + 1), code, phase);
}

std::string Network::rinex(const Point& p, double span, double step) const {
    std::string t = hdr("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                    hdr(p.name, "MARKER NAME") +
                    hdr("G    8 C1C L1C D1C S1C C2W L2W D2W S2W", "SYS / # / OBS TYPES") + hdr("", "END OF HEADER");
    char b[256];
    // The small margin keeps the last epoch when repeated addition of a fractional step lands just
    // above span.
    for (double sod = 0.0; sod <= span + 1e-9; sod += step) {
        std::string body;
        int n = 0;
        for (int k = 0; k < kSats; k++) {
            double code[2], phase[2];
            if (!observe(p, k, sod, code, phase)) continue;
            // Each observation takes 16 columns: 14 for the value and two blank flags. Doppler is
            // left blank but keeps its width, or the later types would shift.
            std::snprintf(b, sizeof(b), "%s%14.3f  %14.3f  %14s  %14.3f  %14.3f  %14.3f  %14s  %14.3f\n",
                          sats[k].c_str(), code[0], phase[0], "", 45.0, code[1], phase[1], "", 39.0);
            body += b;
            n++;
        }
        // The whole second gives hours and minutes, and the fraction stays in the seconds: 3725.5
        // becomes 01 02 5.5. The line is made after the body because it carries the satellite
        // count.
        const int s = static_cast<int>(sod);
        std::snprintf(b, sizeof(b), "> 2023 01 01 %02d %02d %10.7f  0%3d\n", s / 3600, s / 60 % 60,
                      sod - 60.0 * (s / 60), n);
        t += b + body;
    }
    return t;
}

void Network::atmosphere_files(const Point& a, const Point& b, double span, double step) const {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Station names are in lower case in the file name but keep their own case in the rows.
    const std::string tail = "2023001_" + lower(a.name) + "-" + lower(b.name);
    std::ofstream ion(fx.at("external/ionambcon_" + tail)), ztd(fx.at("external/ztdambcon_" + tail));
    ion << "% planar ionosphere of the baseline\n";
    char l[256];
    for (double sod = 0.0; sod <= span + 1e-9; sod += step)
        for (int k = 0; k < kSats; k++) {
            // The value is a minus b, so swapping the stations changes the sign. With the field
            // off, the rows are still written, with zeros.
            std::snprintf(l, sizeof(l), "ION %s-%s %s %d %.2f 45.0 0 %.6f\n", a.name.c_str(), b.name.c_str(),
                          sats[k].c_str(), kMjd, sod, field.ion(k, a) - field.ion(k, b));
            ion << l;
            std::snprintf(l, sizeof(l), "ZTD %s-%s %s %d %.2f 45.0 0 %.6f\n", a.name.c_str(), b.name.c_str(),
                          sats[k].c_str(), kMjd, sod, field.ztd(k, a) - field.ztd(k, b));
            ztd << l;
        }
}

Rinex3 read_rinex3(const std::string& path) {
    Rinex3 out;
    std::ifstream in(path);
    std::string line;
    std::map<char, std::vector<std::string>> types;
    char cur = 0;
    while (std::getline(in, line)) {
        if (line.find("SYS / # / OBS TYPES") != std::string::npos) {
            // Continuation lines begin with a blank, so cur keeps the system of the line before
            // and the types add up in file order.
            if (line[0] != ' ') cur = line[0];
            std::istringstream ws(line.substr(7, 53));
            std::string t;
            while (ws >> t) types[cur].push_back(t);
        }
        if (line.find("END OF HEADER") != std::string::npos) break;
    }
    double sod = 0.0;
    while (std::getline(in, line)) {
        if (line.rfind("> ", 0) == 0) {
            sod = std::atoi(line.substr(13, 2).c_str()) * 3600.0 + std::atoi(line.substr(16, 2).c_str()) * 60.0 +
                  std::atof(line.substr(18, 11).c_str());
            // Indexing creates the entry, so an epoch without satellites still appears. The key is
            // the second of day alone, so equal times on two days would merge.
            out[sod];
            continue;
        }
        const std::string sat = line.substr(0, 3);
        const auto& ty = types[sat[0]];
        for (size_t k = 0; k < ty.size(); k++) {
            const size_t at = 3 + 16 * k;
            if (at + 14 > line.size()) break;
            const std::string f = line.substr(at, 14);
            // A blank field leaves no entry, so a missing observation can be told from a value of
            // zero.
            if (f.find_first_not_of(' ') == std::string::npos) continue;
            out[sod][sat][ty[k]] = std::atof(f.c_str());
        }
    }
    return out;
}

}  // namespace vrsnet

namespace vrsnet {
std::string algpack_frame(uint8_t type, const std::string& body) {
    std::string f(4 + body.size(), '\0');
    f[0] = static_cast<char>(0xDA);
    // The length counts the type byte as well as the body, high byte first. A body of 10 bytes
    // gives L = 11 and a frame of 18 bytes with the four-byte trailer.
    const size_t L = body.size() + 1;
    f[1] = static_cast<char>(L >> 8);
    f[2] = static_cast<char>(L & 0xFF);
    f[3] = static_cast<char>(type);
    std::memcpy(f.data() + 4, body.data(), body.size());
    const uint32_t crc = rtk_crc24q(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    // The check sum covers everything from the sync byte to the end of the body, so it is taken
    // before the trailer is added. The trailer is a zero byte and then the 24 bits, high byte
    // first.
    f += std::string{'\0', static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
    return f;
}

std::string request_frame(int id, double lon_deg, double lat_deg, double hgt, int close) {
    char text[256];
    // Longitude comes before latitude. Eight decimals of a degree keep the position to about a
    // millimetre.
    std::snprintf(text, sizeof(text), "%d,2243,3600.000000,%.8f,%.8f,%.2f,%d,1", id, lon_deg, lat_deg, hgt, close);
    return algpack_frame(101, text);
}

std::array<double, 3> away_from(const double* from, double km) {
    double blh[3];
    xyzblh(from, 1.0, 0, 0, 0, 0, 0, blh);
    const double r = std::sqrt(from[0] * from[0] + from[1] * from[1] + from[2] * from[2]);
    const double u[3] = {from[0] / r, from[1] / r, from[2] / r};
    const double south[3] = {std::sin(blh[0]) * std::cos(blh[1]), std::sin(blh[0]) * std::sin(blh[1]),
                             -std::cos(blh[0])};
    // Halves the angle from the point's direction until the distance fits; 80 steps use up the
    // precision of a double. For 20 km it ends near 0.0031 rad. A distance beyond the far side of
    // the earth ends at that far side.
    double lo = 0.0, hi = 3.14159265358979;
    std::array<double, 3> p{};
    for (int k = 0; k < 80; k++) {
        const double t = 0.5 * (lo + hi);
        double q[3], g[3];
        for (int i = 0; i < 3; i++) q[i] = 6.371e6 * (std::cos(t) * u[i] + std::sin(t) * south[i]);
        xyzblh(q, 1.0, 0, 0, 0, 0, 0, g);
        // The trial point lies on a sphere, so it is dropped to zero height on the ellipsoid
        // before its distance is measured. The distance asked for thus holds for the returned
        // place itself.
        g[2] = 0.0;
        blhxyz(g, 0, 0, p.data());
        (distance(3, from, p.data()) < km * 1000.0 ? lo : hi) = t;
    }
    return p;
}
}  // namespace vrsnet

namespace vrsnet {
::Tropo_vmf1* install_constant_grid() {
    // The directory is declared first because the initialiser below writes into it. Both are set
    // up on the first call only, and later calls return the same pointer.
    static testsupport::TempDir dir;
    static ::Tropo_vmf1* t = [] {
        const std::string p = dir.str() + "/gpt.grd";
        write_constant_grid(p);
        return ::Tropo_vmf1::s_getInstance({{"gptgrd_w", p}});  // the process keeps it
    }();
    return t;
}
}  // namespace vrsnet

namespace vrsnet {

Rinex3 read_rinex2(const std::string& path, double from, double to) {
    Rinex3 out;
    std::ifstream in(path);
    std::string l;
    std::vector<std::string> types;
    while (std::getline(in, l)) {
        if (l.find("# / TYPES OF OBSERV") != std::string::npos) {
            std::istringstream ws(l.substr(6, 54));
            std::string t;
            while (ws >> t) types.push_back(t);
        }
        if (l.find("END OF HEADER") != std::string::npos) break;
    }
    while (std::getline(in, l)) {
        if (l.size() < 32) continue;
        const double sod = std::atoi(l.substr(10, 2).c_str()) * 3600.0 + std::atoi(l.substr(13, 2).c_str()) * 60.0 +
                           std::atof(l.substr(15, 11).c_str());
        const int n = std::atoi(l.substr(29, 3).c_str());
        std::vector<std::string> sats;
        std::string h = l;
        for (int k = 0; k < n; k++) {
            // An epoch line holds 12 satellites and the rest follow on further lines with the same
            // columns. For k = 12 the next line is read and its first name is again at column 32.
            if (k > 0 && k % 12 == 0) std::getline(in, h);
            std::string s = h.substr(32 + 3 * (k % 12), 3);
            // Turns a name such as "G 5" into "G05", the form used for the keys elsewhere.
            if (s[1] == ' ') s[1] = '0';
            sats.push_back(s);
        }
        for (const std::string& s : sats) {
            std::string rec;
            // Five observations fit on a line, so 7 types take two lines and 10 also take two.
            // Padding each to 80 keeps field k at 16 * k, even where trailing blanks were cut.
            for (size_t line = 0; line * 5 < types.size(); line++) {
                std::string part;
                std::getline(in, part);
                part.resize(80, ' ');
                rec += part;
            }
            // Skipped only after the satellite's lines have been read, as otherwise the next epoch
            // line would be looked for among the data.
            if (sod < from || sod >= to) continue;
            for (size_t k = 0; k < types.size(); k++) {
                const std::string f = rec.substr(16 * k, 14);
                if (f.find_first_not_of(' ') != std::string::npos) out[sod][s][types[k]] = std::atof(f.c_str());
            }
        }
    }
    return out;
}

// Replaces both tables as the Network constructor does, but with n satellites and the caller's
// station lines, each of which must end in a newline.
void gps_satellites(fixture::Config& fx, int n, const std::string& stations) {
    fx.object.clear();
    fx.satnav = "+PART 1 satellites\nPRN  SVN  BLOCK\n---\nc\nc\nc\n";
    for (int k = 1; k <= n; k++) {
        char id[8];
        std::snprintf(id, sizeof(id), "G%02d", k);
        fx.object += std::string(" ") + id + " GPS    X   CLK 0 30\n";
        fx.satnav += std::string(id) + "  001  ANTNONE               1990-036A  1990-07-16 00:00:00  " +
                     "                     1633.0     0\n";
    }
    fx.satnav += "+PART 2 sensors\nPRN\n---\nc\nc\nc\n";
    fx.object += "-Satellite used\n+Station used\n" + stations + "-Station used\n";
}

std::string envelope(const std::string& station, int week, const std::string& rtcm) {
    // The six extra bytes are the four of the station id and two of the week. With 100 bytes of
    // RTCM, L is 106 and the whole envelope 113 bytes, including the zero byte and check sum at
    // its end.
    const size_t L = rtcm.size() + 6;
    std::string e{static_cast<char>(kRtcmExSync), static_cast<char>(L >> 8), static_cast<char>(L & 0xFF)};
    std::string id = station.substr(0, 4);
    id.resize(4, '\0');
    e += id;
    e += std::string{static_cast<char>(week >> 8), static_cast<char>(week & 0xFF)};
    e += rtcm;
    const uint32_t crc = rtk_crc24q(reinterpret_cast<const uint8_t*>(e.data()), static_cast<int>(e.size()));
    return e + std::string{'\0', static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
}

// Same ring of satellites as in Network, but around any centre and with the given time as
// reference epoch. The records reach truth without a file in between.
LiveSky::LiveSky(int week, double sow, const double centre[3]) {
    int mjd;
    double sod;
    wksow2mjd(week, sow, &mjd, &sod);
    double blh[3];
    xyzblh(centre, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, blh);
    for (int k = 0; k < kSats; k++) {
        char id[8];
        std::snprintf(id, sizeof(id), "G%02d", k + 1);
        const double a = k * 2.0 * M_PI / kSats;
        GPSEPH e = record(id, blh[0] + (10.0 + 3.0 * k) * kDeg * std::cos(a),
                          blh[1] + (12.0 + 2.5 * k) * kDeg * std::sin(a), 10 + k, mjd, sod);
        records.push_back(e);
        truth.v_inputEph(&e, nullptr);
    }
}

std::string LiveSky::ephemerides() const {
    // The structure goes on the heap because it is very large. unique_ptr releases only the
    // structure itself; the buffers from init_rtcm need the free_rtcm call at the end.
    auto r = std::make_unique<rtcm_t>();
    init_rtcm(r.get());
    std::string out;
    for (const GPSEPH& g : records) {
        const int no = satno(SYS_GPS, std::atoi(g.m_sat + 1));
        eph_t& e = r->nav.eph[no - 1];
        e = eph_t{};
        e.sat = no;
        e.iode = g.m_iode;
        e.iodc = static_cast<int>(g.m_iodc);
        e.week = static_cast<int>(g.m_week);
        e.toe = e.toc = gpst2time(e.week, g.m_toe);
        e.toe_sow = g.m_toe;
        // The encoder's structure holds the semi-major axis, while the record holds its square
        // root.
        e.A = g.m_sqrtA * g.m_sqrtA;
        e.e = g.m_ecc;
        e.i0 = g.m_i0;
        e.omega0 = g.m_omega0;
        e.omega = g.m_omega;
        e.M0 = g.m_m0;
        e.omega_dot = g.m_omegaDot;
        e.af0 = g.m_af0;
        e.af1 = g.m_af1;
        r->eph_sat = no;
        if (gen_rtcm3(r.get(), 1019, 0, 0)) out.append(reinterpret_cast<const char*>(r->frame_buf), r->frame_bytes);
    }
    free_rtcm(r.get());
    return out;
}

LiveSky::~LiveSky() {
    for (auto& [id, r] : m_encoders) {
        // The encoder's inner buffers have to go before the structure that points to them.
        free_rtcm(r);
        delete r;
    }
}

std::string LiveSky::epoch(int station_id, const double xyz[3], int week, double sow,
                           const std::map<int, int>& lli) const {
    int mjd;
    double sod;
    wksow2mjd(week, sow, &mjd, &sod);
    // A reference into the map, so a new encoder is stored for the station's later epochs. Its
    // lock history lives there, and a fresh encoder each time would start the lock times again.
    rtcm_t*& r = m_encoders[station_id];
    if (!r) {
        r = new rtcm_t();
        init_rtcm(r);
    }
    r->station_id = station_id;
    r->time = gpst2time(week, sow);
    // The encoder is reused, so the last epoch's observations are dropped first. The count then
    // grows only for satellites that were computed.
    r->obs.n = 0;
    const char* codes[2] = {"1C", "2W"};
    for (const GPSEPH& g : records) {
        double code[2], phase[2];
        // small ambiguities: the phase stays within the message's reach of the code
        const int prn = std::atoi(g.m_sat + 1);
        if (!observe_with(const_cast<BrdOrbitClkAdapter&>(truth), g.m_sat, xyz, 0.0, mjd, sod, 0.0, 0.0, 10.0 * prn,
                          code, phase))
            continue;
        obsd_t& d = r->obs.data[r->obs.n++];
        d = obsd_t{};
        d.time = r->time;
        d.sat = static_cast<uint8_t>(satno(SYS_GPS, prn));
        auto flag = lli.find(prn);
        for (int j = 0; j < 2; j++) {
            d.code[j] = obs2code(codes[j]);
            d.range[j] = code[j];
            d.phase[j] = phase[j];
            d.snr[j] = static_cast<uint16_t>(45000 - 3000 * j);
            // A satellite's flag goes on both frequencies, and satellites missing from lli get 0.
            d.lli[j] = static_cast<uint8_t>(flag == lli.end() ? 0 : flag->second);
        }
    }
    std::string out;
    if (r->obs.n > 0 && gen_rtcm3(r, 1077, 0, 0))
        out.assign(reinterpret_cast<const char*>(r->frame_buf), r->frame_bytes);
    return out;
}

}  // namespace vrsnet
