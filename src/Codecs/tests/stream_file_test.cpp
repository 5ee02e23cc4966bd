// File streams (recording, time tags, paced replay, swapping), the memory
// buffer and the download bookkeeping that needs no peer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Codecs/Stream.h"
#include "Codecs/StreamKinds.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/PathCmd.h"
#include "stream_support.h"
#include "test_services.h"
#include "sanitizers.h"

using namespace streamtest;
using namespace felmar;
namespace fs = std::filesystem;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), std::streamsize(data.size()));
}

template <typename T>
void Put(std::string& s, T v) {
    s.append(reinterpret_cast<const char*>(&v), sizeof(v));
}

// A tag file header and one record per (tick, size).
std::string TagFile(int64_t t, double frac, const std::vector<std::pair<uint32_t, uint32_t>>& recs) {
    std::string s(60, '\0');
    std::memcpy(s.data(), "TIMETAG VESKAR 2.4.3", 20);
    Put<uint32_t>(s, 12345);
    Put<uint32_t>(s, uint32_t(t));
    Put<double>(s, frac);
    for (auto [tick, size] : recs) {
        Put<uint32_t>(s, tick);
        Put<uint32_t>(s, size);
    }
    return s;
}

// Reads the replay until the wanted bytes came or the ceiling made of the time ran out.
std::string Replay(stream_t* s, size_t want, std::chrono::milliseconds timeout, int chunk = 4096) {
    return ReadStream(s, want, testsupport::WaitCeiling(timeout), chunk);
}

}  // namespace

TEST(FileStream, RecordingWritesDataAndTagRecords) {
    struct Case {
        const char* opts;
        size_t record;
    };
    for (const Case c : {Case{"::T", 8}, Case{"::T::P=8", 12}, Case{"", 0}}) {
        SCOPED_TRACE(c.opts);
        testsupport::TempDir dir;
        std::string pattern = dir.str() + "/sub/data_%Y%m%d.bin";
        {
            Stream w;
            ASSERT_EQ(stropen(w.get(), STR_FILE, STR_MODE_W, (pattern + c.opts).c_str()), 1) << Msg(w.get());
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(strwrite(w.get(), reinterpret_cast<const uint8_t*>("abcde"), 5), 5);
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_GE(strstat(w.get(), nullptr), 2);
        }
        char path[1024];
        reppath(pattern.c_str(), path, utc2gpst(timeget()), "", "");
        EXPECT_EQ(Slurp(path), "abcdeabcdeabcde");
        std::string tag = Slurp(std::string(path) + ".tag");
        if (!c.record) {
            EXPECT_FALSE(fs::exists(std::string(path) + ".tag"));
            continue;
        }
        ASSERT_EQ(tag.size(), 76 + 3 * c.record);
        EXPECT_EQ(std::string(tag.c_str()), "TIMETAG VESKAR 2.4.3");
        uint32_t t;
        std::memcpy(&t, tag.data() + 64, 4);
        EXPECT_NEAR(double(t), double(utc2gpst(timeget()).time), 5.0);
        // ticks rise, sizes are the data file's after each write
        uint32_t prev = 0;
        for (int i = 0; i < 3; i++) {
            const char* r = tag.data() + 76 + i * c.record;
            uint32_t tick;
            std::memcpy(&tick, r, 4);
            int64_t size = 0;
            std::memcpy(&size, r + 4, c.record - 4);
            EXPECT_EQ(size, 5 * (i + 1));
            EXPECT_GE(tick, prev);
            prev = tick;
        }
        EXPECT_GE(prev, 30u);
    }
}

TEST(FileStream, OpenFailures) {
    testsupport::TempDir dir;
    Stream s;
    EXPECT_EQ(stropen(s.get(), STR_FILE, 0, (dir.str() + "/x.bin").c_str()), 0);
    EXPECT_EQ(Msg(s.get()), "");
    std::string missing = dir.str() + "/missing.bin";
    EXPECT_EQ(stropen(s.get(), STR_FILE, STR_MODE_R, missing.c_str()), 0);
    EXPECT_EQ(Msg(s.get()), "file open error: " + missing);
    Spit(dir.str() + "/notag.bin", "xyz");
    EXPECT_EQ(stropen(s.get(), STR_FILE, STR_MODE_R, (dir.str() + "/notag.bin::T").c_str()), 0);
    EXPECT_EQ(Msg(s.get()), "tag open error: " + dir.str() + "/notag.bin.tag");
}

TEST(FileStream, PlainReadEndsWithEnd) {
    testsupport::TempDir dir;
    Spit(dir.str() + "/a.bin", "hello world");
    Stream s;
    ASSERT_EQ(stropen(s.get(), STR_FILE, STR_MODE_R, (dir.str() + "/a.bin").c_str()), 1);
    EXPECT_EQ(Replay(s.get(), 11, 1000ms), "hello world");
    EXPECT_EQ(Msg(s.get()), "end");
}

// A real capture recorded through the file stream in timed blocks, then
// replayed at twice the pace: same bytes, half the time, the process clock
// on the recording's time.
TEST(FileStream, RealCaptureReplaysAtItsTimeTags) {
    const std::string capture = testsupport::SharedData("rtcm") + "/captures/idd2023229c.rtc";
    REQUIRE_SHARED_DATA(capture);
    const std::string data = Slurp(capture);
    ASSERT_GT(data.size(), 100000u);
    testsupport::TempDir dir;
    const std::string rec = dir.str() + "/rec.rtc";
    const int blocks = 6;
    const size_t step = data.size() / blocks + 1;
    {
        Stream w;
        ASSERT_EQ(stropen(w.get(), STR_FILE, STR_MODE_W, (rec + "::T").c_str()), 1);
        for (size_t off = 0; off < data.size(); off += step) {
            int n = int(std::min(step, data.size() - off));
            ASSERT_EQ(strwrite(w.get(), reinterpret_cast<const uint8_t*>(data.data() + off), n), n);
            std::this_thread::sleep_for(200ms);
        }
    }
    ASSERT_EQ(Slurp(rec), data);
    gtime_t recorded{};
    {
        std::string tag = Slurp(rec + ".tag");
        uint32_t t;
        std::memcpy(&t, tag.data() + 64, 4);
        recorded.time = t;
    }

    Stream r;
    ASSERT_EQ(stropen(r.get(), STR_FILE, STR_MODE_R, (rec + "::T::x2").c_str()), 1);
    EXPECT_NEAR(timediff(strgettime(r.get()), recorded), 0.0, 1.0);
    auto t0 = std::chrono::steady_clock::now();
    std::string got;
    std::vector<std::string> msgs;
    std::vector<size_t> sizes;
    uint8_t buf[65536];
    while (got.size() < data.size() && std::chrono::steady_clock::now() - t0 < testsupport::WaitCeiling(5s)) {
        int n = strread(r.get(), buf, sizeof(buf));
        if (n > 0) {
            got.append(reinterpret_cast<char*>(buf), size_t(n));
            msgs.push_back(Msg(r.get()));
            sizes.push_back(got.size());
        }
        std::this_thread::sleep_for(5ms);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(got, data);
    // five gaps of 0.2 s at twice the pace, each block one record early
    EXPECT_GT(secs, 0.3);
    EXPECT_LT(secs, 0.5 + 0.4 * testsupport::kWaitCeilingScale);  // a loaded machine reads late, never early
    // paced: not all at once (a reader held up takes the blocks that came due
    // meanwhile in one read, so the number of reads is no sharper than this)
    EXPECT_GE(sizes.size(), 2u);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.front().rfind("T+", 0), 0u) << msgs.front();
    // the process clock follows the recording while it replays
    EXPECT_NEAR(timediff(utc2gpst(timeget()), recorded), 1.2, 1.5);
    // the tags run out: the rest of the file is released and the end shown
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(300ms);
    for (;;) {
        strread(r.get(), buf, sizeof(buf));
        if (Msg(r.get()) == "end" || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(Msg(r.get()), "end");
}

TEST(FileStream, StartOffsetSkipsAheadAndSetsTheClock) {
    testsupport::TempDir dir;
    const std::string rec = dir.str() + "/r.bin";
    Spit(rec, "AAAABBBBCCCCDDDDEEEE");
    const int64_t t0 = 1692230400;  // GPS seconds of the recording's open
    Spit(rec + ".tag", TagFile(t0, 0.25, {{0, 4}, {30000, 8}, {60000, 12}, {90000, 16}, {120000, 20}}));
    uint8_t buf[64];
    {
        Stream r;
        ASSERT_EQ(stropen(r.get(), STR_FILE, STR_MODE_R, (rec + "::T").c_str()), 1);
        // one record ahead: at tick 0 the first two blocks are readable
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(strread(r.get(), buf, 64))), "AAAABBBB");
        EXPECT_EQ(Msg(r.get()), "T+0.0s");
        EXPECT_NEAR(timediff(utc2gpst(timeget()), gtime_t{t0, 0.25}), 30.0, 1.0);
    }
    {
        Stream r;
        ASSERT_EQ(stropen(r.get(), STR_FILE, STR_MODE_R, (rec + "::T::+60").c_str()), 1);
        EXPECT_NEAR(timediff(strgettime(r.get()), gtime_t{t0, 0.25}), 60.0, 1e-6);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(strread(r.get(), buf, 64))), "AAAABBBBCCCCDDDD");
        EXPECT_EQ(Msg(r.get()), "T+60.0s");
        EXPECT_NEAR(timediff(utc2gpst(timeget()), gtime_t{t0, 0.25}), 90.0, 1.0);
    }
    // closing the replay gives the process its own clock back
    EXPECT_NEAR(double(timeget().time), double(std::time(nullptr)), 5.0);
}

TEST(FileStream, DamagedTagFilesReleaseTheDataSafely) {
    testsupport::TempDir dir;
    const std::string rec = dir.str() + "/d.bin";
    Spit(rec, "0123456789");
    struct Case {
        const char* name;
        std::string tag;
    };
    std::string half = TagFile(1692230400, 0.0, {{0, 3}});
    half.append("\x10\x00", 2);  // a record cut short
    std::string behind = TagFile(1692230400, 0.0, {{0, 6}, {0, 2}, {0, 0xFFFFFFFFu}});
    std::string badfrac = TagFile(1692230400, std::nan(""), {});
    const Case cases[] = {
        {"short header", std::string("TIMETAG", 7)},
        {"record cut short", half},
        {"sizes going back and past the end", behind},
        {"no records, bad fraction", badfrac},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spit(rec + ".tag", c.tag);
        Stream r;
        ASSERT_EQ(stropen(r.get(), STR_FILE, STR_MODE_R, (rec + "::T").c_str()), 1);
        EXPECT_EQ(Replay(r.get(), 10, 1000ms), "0123456789");
        EXPECT_TRUE(std::isfinite(strgettime(r.get()).sec));
    }
}

TEST(FileStream, SwapsFilesAroundIntervalBoundaries) {
    testsupport::TempDir dir;
    StreamSettings saved = strsettings();
    int opt[] = {10000, 10000, 1000, 32768, 1};  // 1 s margin
    strsetopt(opt);
    // an interval of 3.6 s; the file name changes every second
    const std::string pattern = dir.str() + "/s_%h%M%S.bin::T::S=0.001";
    std::string all;
    {
        Stream w;
        ASSERT_EQ(stropen(w.get(), STR_FILE, STR_MODE_W, pattern.c_str()), 1);
        for (int i = 0; i < 25; i++) {
            std::string block = "<" + std::to_string(i) + ">";
            all += block;
            strwrite(w.get(), reinterpret_cast<const uint8_t*>(block.data()), int(block.size()));
            std::this_thread::sleep_for(200ms);
        }
    }
    strsettings() = saved;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".bin") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 2u);
    size_t total = 0;
    for (const auto& f : files) {
        std::string d = Slurp(f);
        EXPECT_NE(all.find(d), std::string::npos) << f;  // each file a run of the blocks
        std::string tag = Slurp(f + ".tag");
        EXPECT_EQ((tag.size() - 76) % 8, 0u) << f;
        total += d.size();
    }
    EXPECT_EQ(all.rfind(Slurp(files.front()), 0), 0u);
    EXPECT_GT(total, all.size());  // blocks near a boundary went to both files

    // a path whose expansion does not change never swaps
    testsupport::TempDir dir2;
    {
        Stream w;
        ASSERT_EQ(stropen(w.get(), STR_FILE, STR_MODE_W, (dir2.str() + "/fixed.bin::S=0.0003").c_str()), 1);
        for (int i = 0; i < 6; i++) {
            strwrite(w.get(), reinterpret_cast<const uint8_t*>("xy"), 2);
            std::this_thread::sleep_for(200ms);
        }
    }
    EXPECT_EQ(Slurp(dir2.str() + "/fixed.bin"), "xyxyxyxyxyxy");
}

TEST(MemoryBuffer, PassesBytesAndKeepsUnreadOnOverflow) {
    Stream m;
    ASSERT_EQ(stropen(m.get(), STR_MEMBUF, STR_MODE_RW, "8"), 1);
    EXPECT_EQ(Msg(m.get()), "membuf sizebuf=8");
    uint8_t buf[16];
    // wrap around a few times
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(strwrite(m.get(), reinterpret_cast<const uint8_t*>("1234567"), 7), 7);
        EXPECT_EQ(strread(m.get(), buf, 16), 7);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 7), "1234567");
    }
    EXPECT_EQ(strstat(m.get(), nullptr), 1);
    // the eighth unread byte does not fit: it is refused, the seven stay
    EXPECT_EQ(strwrite(m.get(), reinterpret_cast<const uint8_t*>("abcdefgh"), 8), 7);
    EXPECT_EQ(Msg(m.get()), "mem-buffer overflow");
    EXPECT_EQ(strstat(m.get(), nullptr), -1);
    EXPECT_EQ(strread(m.get(), buf, 16), 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 7), "abcdefg");
    EXPECT_EQ(strread(m.get(), buf, 16), 0);

    Stream d;
    ASSERT_EQ(stropen(d.get(), STR_MEMBUF, STR_MODE_RW, ""), 1);
    EXPECT_EQ(Msg(d.get()), "membuf sizebuf=4096");
}

TEST(MemoryBuffer, WriterAndReaderThreadsKeepOrder) {
    Stream m;
    ASSERT_EQ(stropen(m.get(), STR_MEMBUF, STR_MODE_RW, "4096"), 1);
    std::string sent;
    for (int i = 0; i < 200000; i++) sent.push_back(char(i * 7 + i / 251));
    std::thread writer([&] {
        size_t off = 0;
        while (off < sent.size()) {
            int n = int(std::min<size_t>(1000, sent.size() - off));
            // a full buffer takes what fits; the rest is written again
            int k = strwrite(m.get(), reinterpret_cast<const uint8_t*>(sent.data() + off), n);
            off += size_t(k);
            if (k < n) std::this_thread::sleep_for(1ms);
        }
    });
    std::string got = Replay(m.get(), sent.size(), 10000ms, 700);
    writer.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

TEST(Download, DecodePathTable) {
    struct Case {
        const char* path;
        const char* addr;
        const char* remote;
        const char* user;
        const char* passwd;
        int topts[4];
    };
    const Case cases[] = {
        {"host/pub/data_%Y%m%d.gz::T=-86400,86400,3600,600", "host", "pub/data_%Y%m%d.gz", "", "", {-86400, 86400, 3600, 600}},
        {"anon:pw@ftp.example:2121/a/b.Z", "ftp.example:2121", "a/b.Z", "anon", "pw", {0, 3600, 0, 0}},
        {"me:p@ss@host/x", "host", "x", "me", "p@ss", {0, 3600, 0, 0}},
        {"only@host", "host", "", "only", "", {0, 3600, 0, 0}},
        {"host", "host", "", "", "", {0, 3600, 0, 0}},
        {"host/f::T=5", "host", "f", "", "", {5, 3600, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char addr[1024], remote[1024], user[256], passwd[256];
        int topts[4];
        decodeftppath(c.path, addr, remote, user, passwd, topts);
        EXPECT_STREQ(addr, c.addr);
        EXPECT_STREQ(remote, c.remote);
        EXPECT_STREQ(user, c.user);
        EXPECT_STREQ(passwd, c.passwd);
        for (int i = 0; i < 4; i++) EXPECT_EQ(topts[i], c.topts[i]) << i;
    }
}

TEST(Download, NextTimesFallOnIntervalPoints) {
    const int topts[4] = {-86400, 86400, 3600, 600};
    gtime_t now = utc2gpst(timeget());
    int week;
    double ok = time2gpst(nextdltime(topts, 1), &week);
    double fail = time2gpst(nextdltime(topts, 0), &week);
    double dok = timediff(nextdltime(topts, 1), now), dfail = timediff(nextdltime(topts, 0), now);
    EXPECT_NEAR(std::fmod(ok, 86400.0), 3600.0, 1e-6);  // 01:00 of a GPS day
    EXPECT_GT(dok, 0.0);
    EXPECT_LE(dok, 86400.0);
    EXPECT_NEAR(std::fmod(fail - 3600.0, 600.0), 0.0, 1e-6);
    EXPECT_GT(dfail, 0.0);
    EXPECT_LE(dfail, 600.0);
    const int dflt[4] = {0, 0, 0, 0};  // interval 0 means an hour
    EXPECT_NEAR(std::fmod(time2gpst(nextdltime(dflt, 0), &week), 3600.0), 0.0, 1e-6);
}

TEST(Download, NoFolderFailsWithElevenAndIsRetried) {
    StreamSettings saved = strsettings();
    strsetdir("");
    Stream s;
    ASSERT_EQ(stropen(s.get(), STR_FTP, STR_MODE_R, "127.0.0.1/pub/x.gz::T=0,3600,0,600"), 1);
    EXPECT_EQ(strstat(s.get(), nullptr), 2);  // idle
    auto* ftp = static_cast<ftp_t*>(s->portctl);
    ftp->next_time = timeadd(utc2gpst(timeget()), -1.0);
    uint8_t buf[256];
    EXPECT_EQ(strread(s.get(), buf, 256), 0);
    EXPECT_EQ(Msg(s.get()), "ftp://127.0.0.1");
    for (int i = 0; i < 200 * testsupport::kWaitCeilingScale && ftp->state.load() == 1; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(strstat(s.get(), nullptr), -1);
    EXPECT_EQ(strread(s.get(), buf, 256), 0);
    EXPECT_EQ(Msg(s.get()), "ftp error (11)");
    double wait = timediff(ftp->next_time, utc2gpst(timeget()));
    EXPECT_GT(wait, 0.0);
    EXPECT_LE(wait, 600.0);
    EXPECT_EQ(strread(s.get(), buf, 256), 0);  // not before the retry point
    strsettings() = saved;
}
