/*
 * Sets up the global settings the decoder tests run under and builds the byte streams they feed.
 * ConfigureRun comes first: it fills the settings that SatIndex looks up and that decoders read.
 * Messages are assembled as bits or through the msgs builders, closed with their check sum by
 * frame, and can then be wrapped in an envelope and joined with Cat. Feed pushes the bytes through
 * a decoder and gathers its results.
 */
#include "decoder_support.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Codecs/StreamDecoder.h"
#include "Config/Utils/Taiutc.h"
#include "rtcm_messages.h"

using namespace felmar;

namespace dectest {

std::vector<int> Feed(felmar::StreamDecoder& d, const std::vector<uint8_t>& bytes) {
    std::vector<int> out;
    for (uint8_t b : bytes) {
        // One byte can complete several results, so the pending ones are drained before the next
        // byte goes in. A negative value from m_resume ends the drain unrecorded, while one from
        // m_inputData is kept.
        for (int r; (r = d.m_resume()) > 0;) out.push_back(r);
        if (int r = d.m_inputData(b)) out.push_back(r);
    }
    for (int r; (r = d.m_resume()) > 0;) out.push_back(r);
    return out;
}

namespace {
// The order here fixes the indices SatIndex returns: G05 is 0 and C06 is 5.
const char* const kSats[] = {"G05", "G12", "R07", "E11", "C11", "C06"};
}

void ConfigureRun() {
    drop_settings();
    Deploy& d = settings_rw();
    d.nprn = 0;
    for (const char* id : kSats) {
        d.cprn[d.nprn] = id;
        // C06 keeps its C name, but its type letter B selects the separate BDS-2 frequency row.
        d.cprn_type[d.nprn] = std::string(id) == "C06" ? "B06" : id;
        d.nprn++;
    }
    for (int r = 0; r < MAXSYS; r++) d.nfreq_obs[r] = 0;
    // The size of 4 holds a name of up to three characters and its terminator.
    auto set = [&](int row, const char* a, const char* b) {
        d.nfreq_obs[row] = 2;
        std::snprintf(d.freq_obs[row][0], 4, "%s", a);
        std::snprintf(d.freq_obs[row][1], 4, "%s", b);
    };
    set(0, "L1", "L2");  // G
    set(1, "L1", "L2");  // R
    set(2, "L1", "L5");  // E
    set(3, "L2", "L7");  // C
    set(4, "L2", "L7");  // B
    // TAI - UTC for the GLONASS issue numbers, in a file held in memory: a
    // file on disk was left behind by every process that ended without its
    // exit handlers (a forked child, a death test, a target that was killed)
    static const std::string leap = [] {
        // Each row is a modified Julian date and the TAI - UTC in force from that day: from 57754
        // (2017-01-01) it is 37. The row at 99999 (2132-08-31) repeats 37 and marks how far the
        // table reaches.
        const std::string text =
            "+leap sec\n 41317 10\n 41499 11\n 41683 12\n 42048 13\n 42413 14\n 42778 15\n 43144 16\n"
            " 43509 17\n 43874 18\n 44239 19\n 44786 20\n 45151 21\n 45516 22\n 46247 23\n 47161 24\n"
            " 47892 25\n 48257 26\n 48804 27\n 49169 28\n 49534 29\n 50083 30\n 50630 31\n 51179 32\n"
            " 53736 33\n 54832 34\n 56109 35\n 57204 36\n 57754 37\n 99999 37\n-leap sec\n";
        const int fd = ::memfd_create("decoder_leap.sec", 0);
        // No rewind is needed after writing: opening the /proc path gives a new file position at
        // the start.
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::perror("decoder test support: the leap second table");
            std::abort();
        }
        // open for the whole run, and in forked children under the same number
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    d.file_table["leapsc"] = leap;
    // An instance made earlier may hold a table read under other settings. Pointers to it taken
    // before this call become invalid.
    delete Taiutc::m_Instance;
    Taiutc::m_Instance = nullptr;
}

// Gives -1 for a satellite that is not configured, which must not be used as an array index.
int SatIndex(const char* id) {
    for (int i = 0; i < settings().nprn; i++)
        if (settings().cprn[i] == id) return i;
    return -1;
}

std::vector<uint8_t> GpsMsm7(uint32_t tow_ms, int rate, int sync, int64_t cp) {
    msgs::Msm m;
    m.type = 1077;
    m.staid = 1;
    m.epoch = tow_ms;
    m.sync = sync;
    m.sats = {5, 20};
    m.sigs = {2, 16};  // 1C, 2L
    m.ms = {70, 72};
    m.mod = {100, 200};
    m.rate = {rate, rate};
    m.pr = {1000, 2000, 3000, 4000};
    // Cells run satellite by satellite, so the first two are G05's 1C and 2L. With cp = 1000 they
    // become 6000 and 7000, while G20's stay.
    m.cp = {5000 + cp, 6000 + cp, 7000, 8000};
    m.rrf = {0, 0, 0, 0};
    m.lock = {500, 500, 500, 500};
    m.half = {0, 0, 0, 0};
    m.cnr = {700, 650, 600, 550};  // 0.0625 dB-Hz units
    return msgs::msm(m).frame();
}

ClockSource* FuzzRun() {
    static ManualClock clock(1710324000);
    // The static runs ConfigureRun at the first call alone; settings dropped later are not
    // restored by calling again.
    static const bool configured = (ConfigureRun(), true);
    (void)configured;
    return &clock;
}

ShortMessage& ShortMessage::u(int n, int64_t v) {
    // Highest bit first: u(4, 5) appends 0 1 0 1. Bits of v above n are dropped.
    for (int i = n - 1; i >= 0; i--) bits.push_back(static_cast<int>((v >> i) & 1));
    return *this;
}

std::vector<uint8_t> ShortMessage::frame() const {
    std::vector<int> all;
    // The message starts right after 8 + 10 = 18 bits, inside the third byte. The 119 bits of
    // ShortType1 make 137, padded to 18 bytes, so N is 15. It has to fit ten bits.
    const int N = static_cast<int>((18 + bits.size() + 7) / 8) - 3;  // bytes after the third
    for (int i = 7; i >= 0; i--) all.push_back((0xD3 >> i) & 1);
    for (int i = 9; i >= 0; i--) all.push_back((N >> i) & 1);
    all.insert(all.end(), bits.begin(), bits.end());
    while (all.size() % 8) all.push_back(0);
    std::vector<uint8_t> out(all.size() / 8, 0);
    for (size_t i = 0; i < all.size(); i++) out[i / 8] |= static_cast<uint8_t>(all[i] << (7 - i % 8));
    const uint32_t crc = fixture::crc24q_bitwise(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc >> 16));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    return out;
}

ShortMessage ShortType1(int t0, const std::vector<int>& gps, const std::vector<int>& bds) {
    ShortMessage m;
    m.u(2, 1).u(2, 2).u(20, t0);
    uint64_t gm = 0, bm = 0;
    // PRN 1 is the highest bit of its mask, so G05 sets bit 27 and, below, C11 sets bit 52. PRNs
    // must lie in 1..32 and 1..63; duplicates do no harm.
    for (int p : gps) gm |= 1ull << (32 - p);
    for (int p : bds) bm |= 1ull << (63 - p);
    m.u(32, static_cast<int64_t>(gm)).u(63, static_cast<int64_t>(bm));
    return m;
}

std::vector<uint8_t> Bds1042() { return msgs::msg1042(msgs::Bds1042{}).frame(); }

namespace {
// sync byte, 16-bit length and the station id of both envelope forms
std::vector<uint8_t> Head(size_t len, const std::string& station) {
    std::vector<uint8_t> e = {0xEA, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    // Shorter names are filled with zeros to four bytes, longer ones are cut.
    for (int i = 0; i < 4; i++) e.push_back(i < static_cast<int>(station.size()) ? station[i] : 0);
    return e;
}
}  // namespace

std::vector<uint8_t> EnvelopeEx(const std::string& station, int week, const std::vector<uint8_t>& rtcm) {
    // This length counts what follows the station: 2 bytes of week, the RTCM bytes and 4 of check
    // sum. 100 RTCM bytes give 106.
    std::vector<uint8_t> e = Head(rtcm.size() + 6, station);
    e.push_back(static_cast<uint8_t>(week >> 8));
    e.push_back(static_cast<uint8_t>(week));
    e.insert(e.end(), rtcm.begin(), rtcm.end());
    uint32_t crc = fixture::crc24q_bitwise(e.data(), e.size());
    // Four bytes are written for a 24-bit value, so the first is zero.
    for (int s = 24; s >= 0; s -= 8) e.push_back(static_cast<uint8_t>(crc >> s));
    return e;
}

std::vector<uint8_t> EnvelopeQuma(const std::string& station, const std::vector<uint8_t>& rtcm) {
    // Here the length covers the whole envelope, 7 bytes of head and 6 of filler included: 100
    // RTCM bytes give 113.
    std::vector<uint8_t> e = Head(rtcm.size() + 13, station);
    for (int i = 0; i < 6; i++) e.push_back(0x55);
    e.insert(e.end(), rtcm.begin(), rtcm.end());
    return e;
}

int RunChild(const std::function<void()>& body, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // Text still buffered here would be copied into the child and turn up in the captured output.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        body();
        // _exit skips the flushing that exit does, so buffered output must be written out first.
        std::fflush(stdout);
        _exit(0);
    }
    // While the parent holds the write end, read would never see the end of the output.
    close(fds[1]);
    std::string text;
    char buf[4096];
    // Reads to the end before waiting; a child that fills the pipe would otherwise block for good.
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace dectest
