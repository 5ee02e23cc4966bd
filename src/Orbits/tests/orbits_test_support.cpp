/*
 * Supplies test inputs and reference arithmetic: files on disk, a loopback TCP server that plays
 * back fixed bytes, engine settings, a GPS ephemeris, a decoder for SSR frames and some orbit
 * maths. Decoding runs from gps_combined through crc24q, which checks the frame, down to bits and
 * sbits, which cut out the fields; the resulting orb values are in the order ssr_corrected takes
 * as d. Peer does its socket work on its own thread from construction to destruction.
 * prepare_engine edits the shared settings object, so what it sets stays in force for later calls.
 */
#include "test_services.h"
#include "orbits_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Config/Settings.h"
#include "Config/Utils/MjdTime.h"
#include "gunzip.h"

namespace orbtest {

// a TempDir of its own, which also goes when a death test's child exits; its
// name has no "-", which the file-name patterns of the tests' paths would read
Folder::Folder() : dir_(std::make_shared<testsupport::TempDir>("orbits")), path(dir_->str()) {}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A file that can't be opened gives an empty string, the same result as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool gunzip(const std::string& src, const std::string& dst) { return testsupport::Gunzip(src, dst); }

Peer::Peer(std::string bytes, const std::atomic<bool>* gate) : m_bytes(std::move(bytes)), m_gate(gate) {
    m_sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port lets the system pick a free port, which getsockname reads back for
    // m_port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_sock, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(m_sock, 4);
    socklen_t n = sizeof(a);
    ::getsockname(m_sock, reinterpret_cast<sockaddr*>(&a), &n);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
        // The 100 ms timeout makes accept return regularly with -1, so the loop sees m_stop even
        // if no client ever connects.
        timeval tv{0, 100000};
        ::setsockopt(m_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        int c = -1;
        while (!m_stop && c < 0) c = ::accept(m_sock, nullptr, nullptr);
        if (c < 0) return;
        while (!m_stop && m_gate && !*m_gate) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        size_t off = 0;
        while (!m_stop && off < m_bytes.size()) {
            // MSG_NOSIGNAL turns a client that has hung up into an error return; without it
            // SIGPIPE could end the whole test process.
            ssize_t w = ::send(c, m_bytes.data() + off, std::min<size_t>(4096, m_bytes.size() - off), MSG_NOSIGNAL);
            if (w <= 0) break;
            off += static_cast<size_t>(w);
        }
        // Set once, after sending ends, so it shows no progress in between. The connection then
        // stays open until destruction, and the client sees no end of stream before that.
        m_sent = off;
        while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(c);
    });
}

Peer::~Peer() {
    m_stop = true;
    // The thread leaves its loops only once m_stop is set, and it uses m_sock, so the order is
    // flag, join, close.
    m_thread.join();
    ::close(m_sock);
}

// Reads big-endian, with bit 0 the top bit of b[0]: pos 14, len 10 takes the low two bits of b[1],
// then all of b[2]. Bounds are the caller's job.
uint64_t bits(const uint8_t* b, int pos, int len) {
    uint64_t v = 0;
    for (int i = pos; i < pos + len; i++) v = (v << 1) | ((b[i / 8] >> (7 - i % 8)) & 1u);
    return v;
}
// Two's complement of len bits: with len 3, 101 reads as 5, the top bit is set, and 5 - 8 gives
// -3. len must be at least 1.
int64_t sbits(const uint8_t* b, int pos, int len) {
    uint64_t u = bits(b, pos, len);
    return (u & (1ull << (len - 1))) ? static_cast<int64_t>(u) - (1ll << len) : static_cast<int64_t>(u);
}

uint32_t crc24q(const uint8_t* b, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= static_cast<uint32_t>(b[i]) << 16;
        for (int k = 0; k < 8; k++) {
            crc <<= 1;
            // The polynomial includes bit 24, so the XOR also clears the bit just shifted out and
            // keeps crc within 24 bits.
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// Results are keyed by epoch, then satellite number; a repeat of both overwrites the earlier
// entry.
std::map<int, std::map<int, Corr>> gps_combined(const std::string& s) {
    std::map<int, std::map<int, Corr>> out;
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    for (size_t i = 0; i + 6 <= s.size(); i++) {
        if (b[i] != 0xD3) continue;
        size_t len = bits(b + i, 14, 10);
        // A 0xD3 may be plain data, so a length that overruns the input or a CRC mismatch moves
        // the scan on by one byte only, and a real frame starting inside the false one is still
        // found.
        if (i + len + 6 > s.size()) continue;
        if (crc24q(b + i, len + 3) != bits(b + i + len + 3, 0, 24)) continue;
        const uint8_t* m = b + i + 3;
        if (bits(m, 0, 12) == 1060) {
            int epoch = static_cast<int>(bits(m, 12, 20));
            int nsat = static_cast<int>(bits(m, 62, 6));
            int p = 68;
            // The satellite count is not enough by itself: each block must also fit the payload.
            // Two satellites need 68 + 2 * 205 = 478 bits, so 60 bytes.
            for (int k = 0; k < nsat && p + 205 <= static_cast<int>(len) * 8; k++) {
                int prn = static_cast<int>(bits(m, p, 6));
                Corr c{};
                c.iode = static_cast<int>(bits(m, p + 6, 8));
                c.orb[0] = sbits(m, p + 14, 22) * 1e-4;
                c.orb[1] = sbits(m, p + 36, 20) * 4e-4;
                c.orb[2] = sbits(m, p + 56, 20) * 4e-4;
                c.orb[3] = sbits(m, p + 76, 21) * 1e-6;
                c.orb[4] = sbits(m, p + 97, 19) * 4e-6;
                c.orb[5] = sbits(m, p + 116, 19) * 4e-6;
                c.clk[0] = sbits(m, p + 135, 22) * 1e-4;
                c.clk[1] = sbits(m, p + 157, 21) * 1e-6;
                c.clk[2] = sbits(m, p + 178, 27) * 2e-8;
                out[epoch][prn] = c;
                p += 205;
            }
        }
        // A frame takes len + 6 bytes: 3 of header, the payload and 3 of CRC. The loop's own i++
        // adds the last one.
        i += len + 5;
    }
    return out;
}


void prepare_engine(const std::vector<std::string>& sats) {
    // The tables are written on the first call only, and the folder is never deleted, so the paths
    // stored in the settings outlive the call.
    static Folder* tables = nullptr;
    felmar::Deploy& d = felmar::settings_rw();
    if (!tables) {
        tables = new Folder();
        write_file(tables->at("leap.sec"),
                   "+leap sec\n 41317 10\n 41499 11\n 41683 12\n 42048 13\n 42413 14\n 42778 15\n 43144 16\n"
                   " 43509 17\n 43874 18\n 44239 19\n 44786 20\n 45151 21\n 45516 22\n 46247 23\n 47161 24\n"
                   " 47892 25\n 48257 26\n 48804 27\n 49169 28\n 49534 29\n 50083 30\n 50630 31\n 51179 32\n"
                   " 53736 33\n 54832 34\n 56109 35\n 57204 36\n 57754 37\n 99999 37\n-leap sec\n");
        write_file(tables->at("patterns"), "");
        d.file_table["leapsc"] = tables->at("leap.sec");
        d.file_table["qlbfln"] = tables->at("patterns");
    }
    d.sw_post = true;
    // An empty list keeps the satellites of an earlier call; any other list replaces them.
    if (!sats.empty()) {
        d.nprn = static_cast<int>(sats.size());
        d.satellites.assign(sats.size(), felmar::Satellite());
        for (size_t i = 0; i < sats.size(); i++) {
            d.cprn[i] = sats[i];
            d.cprn_type[i] = sats[i];
            std::snprintf(d.satellites[i].cprn, sizeof(d.satellites[i].cprn), "%s", sats[i].c_str());
        }
    }
}

felmar::GPSEPH gps_eph(const char* sat, int mjd, double toe_sod, int iode) {
    felmar::GPSEPH e;
    std::snprintf(e.m_sat, sizeof(e.m_sat), "%s", sat);
    e.m_sqrtA = 5153.7;
    e.m_ecc = 0.01;
    e.m_i0 = 0.95;
    e.m_omega0 = 1.1;
    e.m_m0 = 0.3;
    int week;
    double sow;
    // The ephemeris holds its reference time as week and seconds of week, but its clock time as
    // MJD and seconds of day; both come from the same instant.
    felmar::mjd2wksow(mjd, toe_sod, &week, &sow);
    e.m_week = week;
    e.m_toe = sow;
    e.m_tocMjd = mjd;
    e.m_tocSod = toe_sod;
    e.m_iode = iode;
    e.m_af0 = 1e-5;
    e.m_codesL2 = 258;
    return e;
}

// Passes a polynomial through all points: ts {0, 1}, ys {2, 4} at t = 0.5 gives 0.5 * 2 + 0.5 * 4
// = 3. The times must be distinct, or a divisor is zero; no points give 0.
double lagrange(const std::vector<double>& ts, const std::vector<double>& ys, double t) {
    double sum = 0;
    for (size_t i = 0; i < ts.size(); i++) {
        double l = 1;
        for (size_t j = 0; j < ts.size(); j++)
            if (j != i) l *= (t - ts[j]) / (ts[i] - ts[j]);
        sum += l * ys[i];
    }
    return sum;
}

double seconds_from(int mjd0, const felmar::SatPos& s) {
    int m;
    double sd;
    felmar::wksow2mjd(s.m_gpsweek, s.m_gpssow, &m, &sd);
    // Counting from midnight of mjd0 keeps times continuous across days and weeks: 30 s into the
    // next day is 86430, and earlier days come out negative.
    return (m - mjd0) * 86400.0 + sd;
}

}  // namespace orbtest

namespace orbtest {

// Turns radial, along-track and cross-track corrections into the axes of brd and subtracts them,
// positions from d[0..2] and velocities from d[3..5]. Position and velocity must not be zero or
// parallel, since both norms are divisors.
void ssr_corrected(const double brd[6], const double d[6], double out[6]) {
    const double* r = brd;
    const double* v = brd + 3;
    double h[3] = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2], r[0] * v[1] - r[1] * v[0]};
    double nh = std::hypot(h[0], h[1], h[2]), nv = std::hypot(v[0], v[1], v[2]);
    double ea[3], ec[3], er[3];
    for (int i = 0; i < 3; i++) {
        ea[i] = v[i] / nv;
        ec[i] = h[i] / nh;
    }
    // Along is the velocity direction and cross is that of r x v, so their product points outward:
    // r on x and v on y give cross z, and y x z = x. On an eccentric orbit it is not exactly
    // parallel to r.
    er[0] = ea[1] * ec[2] - ea[2] * ec[1];
    er[1] = ea[2] * ec[0] - ea[0] * ec[2];
    er[2] = ea[0] * ec[1] - ea[1] * ec[0];
    for (int i = 0; i < 3; i++) {
        out[i] = r[i] - (d[0] * er[i] + d[1] * ea[i] + d[2] * ec[i]);
        out[i + 3] = v[i] - (d[3] * er[i] + d[4] * ea[i] + d[5] * ec[i]);
    }
}

}  // namespace orbtest
