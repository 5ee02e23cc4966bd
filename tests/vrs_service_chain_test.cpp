// The real-time VRS service put together as README.md's section "Real-time
// VRS service" gives it, word for word: its item list for qrv-2dir, its
// felmar and bridge command lines (tests/vrs_bridge.py) with the test's
// Redis server, ports and folder put in. Stations UPC1 and UPC2 of the
// shared UPC hour, re-timed to now, reach the engine as README says the
// stations of a network must; a user's NTRIP client at a point between them
// gets MSM and 1005 messages of a virtual station there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sanitizers.h"
#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/MyRedisAdapter.h"
#include "Config/Utils/SatCodes.h"
#include "gunzip.h"
#include "line_peer.h"
#include "stop_and_join.h"
#include "test_services.h"
#include "vrs_network_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kUpc = testsupport::SharedData("rtk-upc-2010077-gage");
const std::string kModels = testsupport::SharedData("models");
constexpr double kL1 = 299792458.0 / 1575.42e6, kL2 = 299792458.0 / 1227.60e6;
constexpr double kRad = 57.29577951308232;

// The header positions of the two stations (their site records say the same).
const double kUpc1[3] = {4789013.0077, 176610.1555, 4195034.8091};
const double kUpc2[3] = {4789031.3284, 176583.3954, 4195015.1071};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

// The fenced block that follows the marker "<!-- vrs-service:NAME -->" in
// the README.
std::string ReadmeBlock(const std::string& readme, const std::string& name) {
    const std::string marker = "<!-- vrs-service:" + name + " -->";
    size_t at = readme.find(marker);
    if (at == std::string::npos) return "";
    at = readme.find("```", at);
    at = readme.find('\n', at) + 1;
    return readme.substr(at, readme.find("```", at) - at);
}

// The README's values and the test's: Redis, ports, folder, channel names
// of this run (the test servers are shared by parallel tests).
struct Values {
    std::string redis, dir, tag;
    int cmdPort = 0, casterPort = 0, tcpPort = 0;
    std::string Fill(std::string text) const {
        ReplaceAll(text, "127.0.0.1:6379", redis);
        ReplaceAll(text, ":18080", ":" + std::to_string(cmdPort));
        ReplaceAll(text, ":2101", ":" + std::to_string(casterPort));
        ReplaceAll(text, ":2102", ":" + std::to_string(tcpPort));
        ReplaceAll(text, "/srv/vrs", dir);
        ReplaceAll(text, "VRS-", "VRS" + tag + "-");
        ReplaceAll(text, "tests/vrs_bridge.py", PROJECT_SOURCE_ROOT "/tests/vrs_bridge.py");
        return text;
    }
};

// The words of a command line (no quoting in the README's commands).
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

// A program of the chain, its output in a file, killed when the test ends.
struct Child {
    pid_t pid = -1;
    std::string out;
    Child(const std::vector<std::string>& argv, const std::string& dir, const std::string& log) : out(log) {
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
            std::vector<char*> a;
            for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string Text() const { return Slurp(out); }
    bool Running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

// ---- the stations: the UPC hour re-timed to now -----------------------------

// One GPS navigation record of a RINEX 2 file as the codec holds it.
std::map<int, std::vector<eph_t>> ReadNav(const std::string& path) {
    std::map<int, std::vector<eph_t>> out;
    std::ifstream in(path);
    std::string l;
    while (std::getline(in, l) && l.find("END OF HEADER") == std::string::npos) {
    }
    auto num = [](std::string s) {
        for (char& c : s)
            if (c == 'D' || c == 'd') c = 'E';
        return std::atof(s.c_str());
    };
    while (std::getline(in, l)) {
        if (l.size() < 79) continue;
        std::vector<double> v;
        const int prn = std::atoi(l.substr(0, 2).c_str());
        for (int k = 0; k < 3; k++) v.push_back(num(l.substr(22 + 19 * size_t(k), 19)));
        for (int line = 0; line < 7; line++) {
            std::string p;
            if (!std::getline(in, p)) return out;
            p.resize(80, ' ');
            for (int k = 0; k < 4; k++) v.push_back(num(p.substr(3 + 19 * size_t(k), 19)));
        }
        eph_t e{};
        e.sat = satno(SYS_GPS, prn);
        e.af0 = v[0], e.af1 = v[1], e.af2 = v[2];
        e.iode = static_cast<int>(v[3]), e.crs = v[4], e.delta_n = v[5], e.M0 = v[6];
        e.cuc = v[7], e.e = v[8], e.cus = v[9], e.A = v[10] * v[10];
        e.toe_sow = v[11], e.cic = v[12], e.omega0 = v[13], e.cis = v[14];
        e.i0 = v[15], e.crc = v[16], e.omega = v[17], e.omega_dot = v[18];
        e.idot = v[19], e.code_flags = static_cast<int>(v[20]), e.week = static_cast<int>(v[21]);
        e.l2p_flag = static_cast<int>(v[22]), e.ura_index = 0, e.health = static_cast<int>(v[24]);
        e.tgd[0] = v[25], e.iodc = static_cast<int>(v[26]), e.fit = v[28] == 0 ? 4 : v[28];
        if (e.sat > 0) out[prn].push_back(e);
    }
    return out;
}

constexpr double kEarthRate = 7.2921151467e-5;  // rad/s, as the broadcast orbits take it

// The stations' epochs and the broadcast records, moved by shift seconds (a
// multiple of 16, the step of the ephemeris times).
class UpcFeed {
public:
    UpcFeed(const std::string& dir, int64_t shift) : shift_(shift) {
        for (const char* st : {"UPC1", "UPC2"}) {
            const std::string name = std::string(st).substr(0, 3) + st[3];
            const std::string file = dir + "/" + name + ".o";
            if (!testsupport::Gunzip(kUpc + "/" + name + "0770.11o.gz", file)) return;
            obs_[st] = vrsnet::read_rinex2(file, 18000, 21600);
        }
        nav_ = ReadNav(kUpc + "/brdc0770.11n");
        ok_ = obs_.size() == 2 && !nav_.empty();
    }
    bool Ok() const { return ok_; }

    // The records nearest the hour's middle, moved: one 1019 frame each.
    std::string Ephemerides() const {
        auto r = std::make_unique<rtcm_t>();
        init_rtcm(r.get());
        std::string out;
        const gtime_t mid = felmar::gpst2time(1575, 4 * 86400.0 + 19800.0);
        for (const auto& [prn, list] : nav_) {
            const eph_t* best = nullptr;
            for (const eph_t& e : list) {
                const double d = std::fabs(felmar::timediff(felmar::gpst2time(e.week, e.toe_sow), mid));
                if (d < 7200 && (!best || d < std::fabs(felmar::timediff(felmar::gpst2time(best->week, best->toe_sow), mid))))
                    best = &e;
            }
            if (!best) continue;
            eph_t e = *best;
            const double sow = e.toe_sow;
            e.toe = felmar::timeadd(felmar::gpst2time(e.week, e.toe_sow), static_cast<double>(shift_));
            e.toc = e.toe;  // the records of the file are dated at their toe
            e.toe_sow = felmar::time2gpst(e.toe, &e.week);
            // the node's longitude counts from the start of the week: turned with
            // the shift, the orbits keep their place over the Earth (else the sky
            // of the virtual station depends on the hour the test runs)
            e.omega0 = std::remainder(e.omega0 + kEarthRate * (e.toe_sow - sow), 2 * M_PI);
            r->nav.eph[e.sat - 1] = e;
            r->eph_sat = e.sat;
            if (gen_rtcm3(r.get(), 1019, 0, 0)) out.append(reinterpret_cast<const char*>(r->frame_buf), r->frame_bytes);
        }
        free_rtcm(r.get());
        return out;
    }

    // The MSM7 epoch of a station at GPS time t (moved), empty when the hour
    // has no epoch there. Phases keep their cycles but lose the whole
    // thousands a message cannot carry: each satellite's first phase is put
    // near its code.
    std::string Epoch(const std::string& station, gtime_t t) {
        const double sod = std::fmod(felmar::time2gpst(felmar::timeadd(t, -static_cast<double>(shift_)), nullptr), 86400.0);
        auto ep = obs_[station].find(std::round(sod));
        if (ep == obs_[station].end()) return "";
        auto r = std::make_unique<rtcm_t>();
        init_rtcm(r.get());
        r->station_id = station == "UPC1" ? 1 : 2;
        r->time = t;
        r->obs.n = 0;
        for (const auto& [sat, v] : ep->second) {
            if (sat[0] != 'G' || !v.count("C1") || !v.count("P2") || !v.count("L1") || !v.count("L2")) continue;
            auto& n = cycles_[station][sat];
            if (n.empty()) n = {std::round(v.at("L1") - v.at("C1") / kL1), std::round(v.at("L2") - v.at("P2") / kL2)};
            obsd_t& d = r->obs.data[r->obs.n++];
            d = obsd_t{};
            d.time = t;
            d.sat = static_cast<uint8_t>(satno(SYS_GPS, std::atoi(sat.c_str() + 1)));
            const char* codes[2] = {"1C", "2W"};
            const double range[2] = {v.at("C1"), v.at("P2")}, phase[2] = {v.at("L1") - n[0], v.at("L2") - n[1]};
            for (int j = 0; j < 2; j++) {
                d.code[j] = obs2code(codes[j]);
                d.range[j] = range[j];
                d.phase[j] = phase[j];
                d.snr[j] = static_cast<uint16_t>(46000 - 4000 * j);
            }
        }
        std::string out;
        if (r->obs.n > 0 && gen_rtcm3(r.get(), 1077, 0, 0))
            out.assign(reinterpret_cast<const char*>(r->frame_buf), r->frame_bytes);
        free_rtcm(r.get());
        return out;
    }

private:
    int64_t shift_;
    bool ok_ = false;
    std::map<std::string, vrsnet::Rinex3> obs_;
    std::map<int, std::vector<eph_t>> nav_;
    std::map<std::string, std::map<std::string, std::vector<double>>> cycles_;
};

// ---- the user ---------------------------------------------------------------

std::string Gga(double lat, double lon, double h) {
    char body[160];
    const std::time_t now = std::time(nullptr);
    std::tm u{};
    gmtime_r(&now, &u);
    const double la = std::fabs(lat), lo = std::fabs(lon);
    std::snprintf(body, sizeof body, "GPGGA,%02d%02d%02d.00,%02d%09.6f,%c,%03d%09.6f,%c,1,10,1.0,%.3f,M,0.000,M,,",
                  u.tm_hour, u.tm_min, u.tm_sec, int(la), (la - int(la)) * 60, lat < 0 ? 'S' : 'N', int(lo),
                  (lo - int(lo)) * 60, lon < 0 ? 'W' : 'E', h);
    unsigned char cs = 0;
    for (const char* p = body; *p; ++p) cs ^= static_cast<unsigned char>(*p);
    char out[200];
    std::snprintf(out, sizeof out, "$%s*%02X\r\n", body, cs);
    return out;
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

}  // namespace

TEST(VrsServiceChain, AUsersNtripClientGetsTheVirtualStationOfTheReadmeService) {
    const auto t_start = std::chrono::steady_clock::now();
    auto redis = testsupport::RedisAddress();
    REQUIRE_SERVICE(redis, "FELMAR_TEST_REDIS");
    REQUIRE_SHARED_DATA(kUpc + "/UPC10770.11o.gz", kUpc + "/UPC20770.11o.gz", kUpc + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg");
    REQUIRE_TOOL(testsupport::Run("/usr/bin/python3 -c 'import websockets'").status == 0, "python3-websockets");
    const std::string readme = Slurp(PROJECT_SOURCE_ROOT "/README.md");
    const std::string items = ReadmeBlock(readme, "items"), sites = ReadmeBlock(readme, "sites"),
                      commands = ReadmeBlock(readme, "commands");
    ASSERT_FALSE(items.empty() || sites.empty() || commands.empty()) << "the README's real-time VRS section";

    fixture::Config fx;  // felmar's configuration, its folder the run's folder
    Values v;
    v.redis = redis->host + ":" + std::to_string(redis->port);
    v.dir = fx.dir.str();
    v.tag = std::to_string(getpid());
    v.cmdPort = testsupport::FreeLoopbackPort();
    v.casterPort = testsupport::FreeLoopbackPort();
    v.tcpPort = testsupport::FreeLoopbackPort();
    std::ofstream(fx.at("vrs-items.json")) << v.Fill(items);
    std::ofstream(fx.at("sites.json")) << v.Fill(sites);

    // the engine's own settings: the real-time sample of samples/vrs (GPS
    // L1/L2 at 1 s, the satellites, the sites' antenna, a grid)
    auto made = testsupport::Run("ANTENNAS='TRM59800.00     NONE' MODELSDIR='" + kModels +
                                 "' '" PROJECT_SOURCE_ROOT "/samples/vrs/vrs-config.sh' realtime '" + kUpc + "' '" +
                                 fx.at("engine") + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string cfg = fx.at("engine/cfg.json");

    // the commands of the README, one per line
    std::map<std::string, std::vector<std::string>> cmd;
    std::istringstream lines(v.Fill(commands));
    for (std::string l; std::getline(lines, l);) {
        auto w = Words(l);
        if (w.empty()) continue;
        const std::string prog = fs::path(w[0]).filename().string();
        if (prog == "felmar") {
            w[0] = FELMAR_BIN;
            for (auto& x : w)
                if (x == "CFG.json") x = cfg;
        } else if (prog == "qrv-2dir") {
            w[0] = QRV2DIR_BIN;
        } else if (prog == "python3") {
            w.erase(w.begin());
            w.insert(w.begin(), testsupport::kPythonPeer.begin(), testsupport::kPythonPeer.end());
        }
        cmd[prog == "python3" ? "bridge" : prog] = w;
    }
    ASSERT_TRUE(cmd.count("felmar") && cmd.count("qrv-2dir") && cmd.count("bridge")) << commands;

    Child felmar(cmd["felmar"], fx.dir.str(), fx.at("felmar.out"));
    Child host(cmd["qrv-2dir"], fx.dir.str(), fx.at("qrv-2dir.out"));
    testsupport::LinePeer bridge(cmd["bridge"], false);
    auto stage = [&](const char* what) {
        std::printf("%6.1f s %s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t_start).count(), what);
        std::fflush(stdout);
    };
    auto diag = [&] {
        return "\n--- felmar:\n" + felmar.Text().substr(0, 6000) + "\n--- qrv-2dir:\n" + host.Text().substr(0, 6000);
    };

    // the stations: from now on one epoch a second, the ephemerides every 5 s
    int week = 0;
    const gtime_t t0 = felmar::gpst2time(1575, 4 * 86400.0 + 18000.0);  // 2010-03-18 05:00 GPS
    const gtime_t now0 = felmar::utc2gpst(felmar::timeget());
    const double lag = felmar::timediff(now0, t0) - 120.0;  // two minutes into the hour
    const int64_t shift = 16 * static_cast<int64_t>(std::floor(lag / 16));
    UpcFeed feed(fx.dir.str(), shift);
    ASSERT_TRUE(feed.Ok());
    felmar::MyRedisAdapter pub;
    pub.m_setIpPort(redis->host, redis->port);
    std::atomic<bool> feeding{true};
    std::atomic<int> fed{0};
    std::thread feeder([&] {
        const std::string ephs = feed.Ephemerides();
        double last = -1;
        int n = 0;
        while (feeding) {
            const gtime_t now = felmar::utc2gpst(felmar::timeget());
            const double s = std::floor(felmar::time2gpst(now, &week));
            if (s != last) {
                last = s;
                const gtime_t t = felmar::gpst2time(week, s);
                if (n++ % 5 == 0) {
                    const std::string e = vrsnet::envelope("BRDC", week, ephs);
                    pub.m_writeSync("VRS" + v.tag + "-EPH", e.data(), static_cast<int32_t>(e.size()));
                }
                for (const char* st : {"UPC1", "UPC2"}) {
                    const std::string rtcm = feed.Epoch(st, t);
                    if (rtcm.empty()) continue;
                    const std::string e = vrsnet::envelope(st, week, rtcm);
                    pub.m_writeSync("VRS" + v.tag + "-OBS", e.data(), static_cast<int32_t>(e.size()));
                    fed++;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    testsupport::StopAndJoin stop{feeding, false, feeder};

    // the bridge reaches both ends; the region document goes to the engine
    ASSERT_TRUE(bridge.Wait("ws subscribed", 30s)) << diag();
    ASSERT_TRUE(bridge.Wait("tcp connected", 10s)) << diag();
    ASSERT_TRUE(bridge.Wait("redis subscribed", 10s)) << diag();
    stage("bridge connected");
    ASSERT_TRUE(bridge.Wait("region ", 30s)) << "no region document" << diag();
    stage("region document");
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return felmar.Text().find("subscribe VRS" + v.tag + "-REQ success") != std::string::npos; }, 20s))
        << diag();
    stage("engine subscribed");

    // the user: between the stations, 20 m above them
    double mid[3], blh[3];
    for (int k = 0; k < 3; k++) mid[k] = (kUpc1[k] + kUpc2[k]) / 2;
    felmar::xyzblh(mid, 1.0, 0, 0, 0, 0, 0, blh);  // WGS-84
    blh[2] += 20;
    // the caster listens 3 s after it is made, on a port that was free when
    // the test chose it: until it says so, that port may be another program's
    const std::string listening = "[tcp4:127.0.0.1:" + std::to_string(v.casterPort) + "]启动成功";
    ASSERT_TRUE(testsupport::Eventually([&] { return host.Text().find(listening) != std::string::npos; }, 20s))
        << "the caster does not listen on its port" << diag();
    int fd = -1;
    ASSERT_TRUE(testsupport::Eventually([&] { return (fd = Connect(v.casterPort)) >= 0; }, 20s)) << diag();
    const std::string head = "GET /VRS HTTP/1.0\r\nUser-Agent: NTRIP chain-test\r\nAuthorization: Basic " +
                             std::string("dXNlcjpwYXNzd29yZA==") + "\r\n\r\n";  // user:password
    ASSERT_EQ(send(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    std::string got;
    auto last_gga = std::chrono::steady_clock::now() - 10s;
    rtcm_t dec;
    init_rtcm(&dec);
    std::map<int, int> frames;
    int msm_sats = 0;
    double msm_age = 1e9, pos_err = 1e9;
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(10s);
    std::vector<gtime_t> msm_times;
    int bad_ranges = 0;
    while (std::chrono::steady_clock::now() < until && !(frames[1005] >= 2 && frames[1074] >= 6)) {
        if (std::chrono::steady_clock::now() - last_gga > 5s && got.rfind("ICY 200 OK", 0) == 0) {
            const std::string g = Gga(blh[0] * kRad, blh[1] * kRad, blh[2]);
            (void)send(fd, g.data(), g.size(), MSG_NOSIGNAL);
            last_gga = std::chrono::steady_clock::now();
        }
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0) break;
        if (n < 0) continue;
        const size_t before = got.size();
        got.append(buf, size_t(n));
        if (before < 14 && got.size() >= 14) {
            stage("ICY 200 OK");
            ASSERT_EQ(got.substr(0, 14), "ICY 200 OK\r\n\r\n") << diag();
            last_gga = std::chrono::steady_clock::now() - 10s;
        }
        for (size_t k = std::max<size_t>(before, 14); k < got.size(); k++) {
            const int r = input_rtcm3(&dec, static_cast<uint8_t>(got[k]));
            if (r < 0 || dec.frame_len < 4) continue;
            const int type = static_cast<int>(getbitu(dec.frame_buf, 24, 12));
            if (type == 1033) frames[1033]++;
            if (r == 5 && type == 1005) {
                if (!frames[1005]) stage("first 1005");
                frames[1005]++;
                double d = 0, xyz[3];
                felmar::blhxyz(blh, 0, 0, xyz);
                for (int i = 0; i < 3; i++) d += (dec.sta.pos[i] - xyz[i]) * (dec.sta.pos[i] - xyz[i]);
                pos_err = std::sqrt(d);
            }
            if (r == 1 && type == 1074) {
                if (!frames[1074]) stage("first MSM4");
                frames[1074]++;
                msm_sats = dec.obs.n;
                msm_times.push_back(dec.time);
                for (int i = 0; i < dec.obs.n; i++)
                    bad_ranges += !(dec.obs.data[i].range[0] > 1.9e7 && dec.obs.data[i].range[0] < 2.7e7);
                msm_age = std::fabs(felmar::timediff(felmar::utc2gpst(felmar::timeget()), dec.time));
            }
        }
    }
    close(fd);
    free_rtcm(&dec);
    EXPECT_GE(frames[1005], 2) << got.size() << " bytes" << diag();
    EXPECT_GE(frames[1074], 6) << diag();
    EXPECT_GE(frames[1033], 1) << "the descriptor every 5 s";
    EXPECT_GE(msm_sats, 5) << "GPS satellites of the virtual station";
    EXPECT_EQ(bad_ranges, 0) << "pseudoranges of GPS satellites";
    // whole times, not times of week: a GPS week may turn between two epochs
    for (size_t k = 1; k < msm_times.size(); k++)
        EXPECT_NEAR(felmar::timediff(msm_times[k], msm_times[k - 1]), 1.0, 1e-6) << "one epoch a second";
    EXPECT_LT(msm_age, 10.0) << "the virtual station's epoch is now";
    EXPECT_LT(pos_err, 0.01) << "the 1005 is the user's position";
    EXPECT_GE(bridge.CountLines("reply "), 1);
    EXPECT_TRUE(felmar.Running()) << diag();
    EXPECT_TRUE(host.Running()) << diag();
    const auto used = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t_start);
    std::printf("user got %d 1005 and %d MSM4 frames (%d satellites, %.1f s old, 1005 %.3f m off) after %lld s; "
                "%d station epochs fed\n",
                frames[1005], frames[1074], msm_sats, msm_age, pos_err, static_cast<long long>(used.count()),
                fed.load());
}

// The bridge as a script starts it with "&" (or a service manager): its
// standard input is closed from the start. It carries both ways until it is
// signalled, then ends with status 0.
TEST(VrsBridge, CarriesUntilSignalledWithItsInputClosed) {
    auto redis = testsupport::RedisAddress();
    REQUIRE_SERVICE(redis, "FELMAR_TEST_REDIS");
    // the host's TCP server plug-in: a listening socket of the test
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 1), 0);
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &n);
    const std::string tag = std::to_string(getpid());
    const std::string req = "VRS" + tag + "-BRIDGE-REQ", res = "VRS" + tag + "-BRIDGE-RES";
    const std::string addr = redis->host + ":" + std::to_string(redis->port);
    felmar::MyRedisAdapter sub, pub;
    sub.m_setIpPort(redis->host, redis->port);
    sub.m_addSubscribe(req);
    std::string got;
    sub.m_readPackFor(got, 200);
    pub.m_setIpPort(redis->host, redis->port);
    testsupport::LinePeer bridge(
        {"/bin/sh", "-c",
         "exec " + testsupport::kPythonPeerCmd + " '" PROJECT_SOURCE_ROOT "/tests/vrs_bridge.py' --redis " + addr +
             " --ws ws://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) +
             "/ws/vrs --region-topic vrs/region --region-channel VRS" + tag +
             "-BRIDGE-REGION --tcp 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " --request-channel " + req +
             " --reply-channel " + res + " < /dev/null"},
        false);
    ASSERT_TRUE(bridge.Wait("redis subscribed", 30s)) << "the bridge ended with its input";
    pollfd p{lfd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the bridge did not connect";
    const int c = ::accept(lfd, nullptr, nullptr);
    ::close(lfd);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(bridge.Wait("tcp connected", 30s));
    // a request frame (0xDA, length 1, one byte, a check sum field) on to Redis
    const std::string frame("\xDA\x00\x01\x65\x00\x00\x00\x00", 8);
    ASSERT_EQ(::send(c, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    ASSERT_TRUE(bridge.Wait("request 1", 30s));
    ASSERT_TRUE(sub.m_readPackFor(got, 30000));
    EXPECT_EQ(got, frame);
    // a reply back to the TCP connection
    ASSERT_TRUE(pub.m_writeSync(res, "reply", 5));
    ASSERT_TRUE(bridge.Wait("reply 1", 30s));
    char buf[16] = {};
    p = {c, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(0, ::recv(c, buf, sizeof buf, 0)))), "reply");
    ::close(c);
    const int st = bridge.Terminate();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// Ends that nothing answers are said once each, with the reason, while the
// bridge keeps trying; a bracketed IPv6 Redis address is one, and a port
// that is none ends it at once naming the option's value.
TEST(VrsBridge, SaysOnceWhichEndItCannotReach) {
    const std::string ws = std::to_string(testsupport::FreeLoopbackPort());
    const std::string tcp = std::to_string(testsupport::FreeLoopbackPort());
    const std::string redis = std::to_string(testsupport::FreeLoopbackPort());
    const std::string bridge = "timeout " + std::to_string(3 * testsupport::kWaitCeilingScale) + " " + testsupport::kPythonPeerCmd +
                               " '" PROJECT_SOURCE_ROOT
                               "/tests/vrs_bridge.py' --region-topic t --region-channel C --request-channel Q "
                               "--reply-channel R --ws ws://127.0.0.1:" +
                               ws + "/ws/vrs --tcp 127.0.0.1:" + tcp;
    for (const std::string host : {"127.0.0.1", "[::1]"}) {
        SCOPED_TRACE(host);
        auto r = testsupport::Run(bridge + " --redis " + host + ":" + redis + " < /dev/null 2>&1");
        EXPECT_EQ(r.status, 124) << r.out;  // still trying when timeout ended it
        for (const std::string& end : {"websocket ws://127.0.0.1:" + ws + "/ws/vrs: ", "tcp 127.0.0.1:" + tcp + ": ",
                                       "redis " + host + ":" + redis + ": "}) {
            const std::string said = "cannot reach " + end;
            const size_t at = r.out.find(said);
            EXPECT_NE(at, std::string::npos) << said << "\n" << r.out;
            if (at != std::string::npos) {
                EXPECT_EQ(r.out.find(said, at + 1), std::string::npos) << r.out;
            }
        }
    }
    auto r = testsupport::Run(bridge + " --redis 127.0.0.1:0 < /dev/null 2>&1");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("127.0.0.1:0: port 0 is not a number from 1 to 65535"), std::string::npos) << r.out;
}
