/*
 * Connects one input source to one message decoder and hands out its results one at a time. The
 * constructor splits a command of the form KIND@format=path, picks the decoder from format and
 * data kind, and opens a stream, TCP or Redis source; a malformed command ends the process.
 * m_process feeds the bytes in m_pending to the decoder, returns at the first result with the
 * unused bytes kept for the next call, and reads more only when none are left. BNC input gets '#'
 * marks on its way into m_pending. The decoder's framing counters are logged from the same loop,
 * at a limited rate, and once more at destruction.
 */
#include "Codecs/SsDirectOut.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Codecs/BinaryDecoders.h"
#include "Codecs/BncDecoders.h"
#include "Codecs/EnvelopeDecoders.h"
#include "Codecs/SsrDecoders.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MyRedisAdapter.h"
#include "Config/Utils/TcpSyncAdapter.h"

namespace felmar {

namespace {

enum class Kind { None, NtripCli, TcpCli, Com, Redis, TcpSync };

// Only the start of the command is compared, so text between the word and '@' is not checked. No
// word in the table begins with another, so their order does not matter.
Kind kind_of(const std::string& cmd) {
    static const struct {
        const char* word;
        Kind kind;
    } table[] = {{"NTRIPCLI", Kind::NtripCli},
                 {"TCPCLI", Kind::TcpCli},
                 {"COM", Kind::Com},
                 {"REDIS", Kind::Redis},
                 {"TCPSYNC", Kind::TcpSync}};
    for (const auto& t : table)
        if (cmd.compare(0, std::strlen(t.word), t.word) == 0) return t.kind;
    return Kind::None;
}

bool begins(const std::string& s, const char* lower, const char* upper) {
    return s.rfind(lower, 0) == 0 || s.rfind(upper, 0) == 0;
}

bool is_kind(const std::string& k, const char* lower, const char* upper) { return k == lower || k == upper; }

// Receiver set-up of a serial port: BINEX observations and navigation each second.
const char* const kSerialSetup[] = {"Set binex endian big\r\n",    "Set binex timestamp gpstime\r\n",
                                    "Log binex7f05b ontime 1\r\n", "Log binex0105b ontime 1\r\n",
                                    "Log binex0102b ontime 1\r\n", "Log binex0101b ontime 1\r\n"};

[[noreturn]] void unreachable(const std::string& command) {
    std::printf("***ERROR(v_openRnx):can't reach the observation %s\n", SsDirectOut::s_maskCommand(command).c_str());
    std::fflush(stdout);
    fatal_exit(1);
}

// Copies src and puts '#' before each byte that mark accepts: with is_gt, ">AB" becomes "#>AB". If
// every byte is marked the output doubles, so dst must hold 2 n bytes.
int widen(const uint8_t* src, int n, uint8_t* dst, bool (*mark)(uint8_t)) {
    if (n <= 0) return 0;
    int m = 0;
    for (int i = 0; i < n; i++) {
        if (mark(src[i])) dst[m++] = '#';
        dst[m++] = src[i];
    }
    return m;
}

bool is_gt(uint8_t c) { return c == '>'; }
bool is_upper(uint8_t c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// Makes a command fit for logs: the text up to the first '=' stays readable and the rest goes
// through strmaskpath. Without '=' the whole command is treated as a path.
std::string SsDirectOut::s_maskCommand(const std::string& command) {
    char out[2048];
    size_t eq = command.find('=');
    if (eq == std::string::npos) {
        strmaskpath(command.c_str(), out, sizeof(out));
        return out;
    }
    strmaskpath(command.c_str() + eq + 1, out, sizeof(out));
    return command.substr(0, eq + 1) + out;
}

SsDirectOut::SsDirectOut(const std::string& commandIn, const std::string& station, const std::string& dataKind) {
    // the supported form is at most 1023 characters
    const std::string command = commandIn.substr(0, 1023);
    Kind kind = kind_of(command);
    size_t at = command.find('@'), eq = command.find('=');
    if (kind == Kind::None || at == std::string::npos || eq == std::string::npos || eq < at) {
        Logtrace::m_logPrint("[%s,%d]:type=%s,unknown stream type for %s!\n", "SsDirectOut", __LINE__,
                             s_maskCommand(command).c_str(), station.c_str());
        fatal_exit(1);
    }
    // In TCPCLI@bnc=path the '@' is at 6 and the '=' at 10, so three characters from position 7
    // give "bnc".
    const std::string format = command.substr(at + 1, std::min<size_t>(eq - at - 1, 255));
    const bool obs = is_kind(dataKind, "obs", "OBS"), eph = is_kind(dataKind, "eph", "EPH"),
               ssr = is_kind(dataKind, "ssr", "SSR");
    auto textA = [&]() {
        Logtrace::m_logPrint("[%s,%d]:type = %s,unknown type for %s\n", "SsDirectOut", __LINE__, format.c_str(),
                             dataKind.c_str());
        fatal_exit(1);
    };
    auto textB = [&]() {
        Logtrace::m_logPrint("[%s,%d]:type=%s,unknown ssr data type!\n", "SsDirectOut", __LINE__, format.c_str());
        fatal_exit(1);
    };
    // The named formats are tested first, because the last three branches accept whatever format
    // remains and pass it to their decoder. A data kind that matches no branch can leave m_decoder
    // empty; the source is still opened, but m_process then reads nothing.
    if (begins(format, "bnc", "BNC")) {
        if (obs)
            m_decoder = std::make_unique<BncObsDecoder>();
        else if (eph)
            m_decoder = std::make_unique<BncEphDecoder>();
        else if (ssr)
            m_decoder = std::make_unique<BncSsrDecoder>();
    } else if (begins(format, "bds", "BDS")) {
        if (dataKind != "ssr") textA();
        m_decoder = std::make_unique<BdsShortMsgDecoder>();
    } else if (begins(format, "RTCMEX", "rtcmex")) {
        if (ssr) textB();
        if (obs || eph) m_decoder = std::make_unique<RtcmExObsDecoder>();
    } else if (begins(format, "RTCMQUMA", "rtcmquma")) {
        if (ssr) textB();
        if (obs || eph) m_decoder = std::make_unique<RtcmQUMAObsDecoder>();
    } else if (obs) {
        m_decoder = std::make_unique<BinaryObsDecoder>(station, format);
    } else if (eph) {
        m_decoder = std::make_unique<BinaryEphDecoder>(format);
    } else if (ssr) {
        m_decoder = std::make_unique<RtcmSsrDecoder>(format);
    }

    std::string cut = command;
    // Text from the last '?' on is not part of the path. If that '?' stands before the '=',
    // nothing remains after the cut and the path is empty.
    size_t q = cut.rfind('?');
    if (q != std::string::npos && q > 0) cut.resize(q);
    const std::string path = cut.size() > eq ? cut.substr(eq + 1) : std::string();

    switch (kind) {
        case Kind::TcpSync:
            m_tcpSync = std::make_unique<TcpSyncAdapter>();
            if (!m_tcpSync->m_connect(path)) unreachable(command);
            break;
        case Kind::Redis: {
            const redispath_t a = decoderedispath(path.c_str());
            // one that is no address would be retried for ever
            if (!a.why.empty()) {
                Logtrace::m_logPrint("[%s,%d]:command = %s,not a Redis address (host:port/channel): %s!\n",
                                     "SsDirectOut", __LINE__, s_maskCommand(command).c_str(), a.why.c_str());
                fatal_exit(1);
            }
            m_redis = std::make_unique<MyRedisAdapter>();
            m_redis->m_setIpPort(a.host, a.port);
            m_redis->m_addSubscribe(a.channel);
            break;
        }
        default: {
            int type = kind == Kind::NtripCli ? STR_NTRIPCLI : kind == Kind::TcpCli ? STR_TCPCLI : STR_SERIAL;
            m_stream = std::make_unique<stream_t>();
            strinit(m_stream.get());
            // Opened for reading and writing, as the serial set-up below and m_sendmsg both write
            // to the stream.
            if (!stropen(m_stream.get(), type, STR_MODE_RW, path.c_str())) unreachable(command);
            strsettimeout(m_stream.get(), 60000, 10000);
            if (type == STR_SERIAL) {
                for (const char* c : kSerialSetup) {
                    int n = static_cast<int>(std::strlen(c));
                    int w = strwrite(m_stream.get(), reinterpret_cast<const uint8_t*>(c), n);
                    // Prints n - 2 characters to leave out the closing CR LF. A failed write is
                    // only reported, and the remaining commands are still sent.
                    std::printf("send command %.*s %s\n", n - 2, c, w > 0 ? "success" : "failed");
                }
                std::fflush(stdout);
            }
            break;
        }
    }
    m_dataKind = dataKind;
    m_name = s_maskCommand(command);
}

SsDirectOut::~SsDirectOut() {
    // Has to run before the decoder is released, since the counters are read from it.
    m_sayFraming(true);
    m_decoder.reset();
    if (m_stream) strclose(m_stream.get());
}

void SsDirectOut::m_sendmsg(const uint8_t* bytes, int length) {
    // Only stream sources can send; with TCPSYNC or REDIS m_stream is empty and the message is
    // dropped without notice.
    if (m_stream && bytes && length > 0) strwrite(m_stream.get(), bytes, length);
}

int SsDirectOut::m_modifiedBncObsStream(const uint8_t* s, int n, uint8_t* t) { return widen(s, n, t, is_gt); }
int SsDirectOut::m_modifiedBncSsrStream(const uint8_t* s, int n, uint8_t* t) { return widen(s, n, t, is_gt); }
// Ephemeris text is marked at capital letters instead of '>', so "G01" becomes "#G01". The test
// looks at single bytes, not at line starts.
int SsDirectOut::m_modifiedBncEphStream(const uint8_t* s, int n, uint8_t* t) { return widen(s, n, t, is_upper); }

void SsDirectOut::m_sayFraming(bool closing) {
    if (!m_decoder) return;
    const hunt_stats_t* f = m_decoder->m_framing();
    auto* env = dynamic_cast<EnvelopeDecoder*>(m_decoder.get());
    // An envelope decoder has a second framing layer inside; its counts are added to the outer
    // ones when looking for changes but logged on a line of their own.
    const hunt_stats_t* inner = env ? env->m_innerFraming() : nullptr;
    if (!f) return;
    const uint64_t refused = f->refused + (inner ? inner->refused : 0);
    const uint64_t skipped = f->skipped + (inner ? inner->skipped : 0);
    if (refused == m_saidRefused && skipped == m_saidSkipped) return;
    const auto now = std::chrono::steady_clock::now();
    // The first change is logged at once, later ones at least a minute apart unless closing. A
    // change held back here is not lost: the remembered totals stay as they were, so a later call
    // still sees the difference.
    if (!closing && m_said && now - m_saidAt < std::chrono::minutes(1)) return;
    m_said = true;
    m_saidAt = now;
    m_saidRefused = refused;
    m_saidSkipped = skipped;
    auto say = [this](const hunt_stats_t* c, const char* what, bool bits) {
        if (!c || (!c->refused && !c->skipped && !c->ignored)) return;
        // The temporary string behind the last argument lives until the whole call has ended, so
        // its c_str() stays valid while the line is formatted.
        Logtrace::m_logStat(true, "stream %s%s: %llu frames, %llu candidates refused (%llu cut short), %llu %s skipped%s",
                            m_name.c_str(), what, static_cast<unsigned long long>(c->frames),
                            static_cast<unsigned long long>(c->refused), static_cast<unsigned long long>(c->cut),
                            static_cast<unsigned long long>(c->skipped), bits ? "bits" : "bytes",
                            c->ignored ? (", " + std::to_string(c->ignored) + " bytes not 6-of-8").c_str() : "");
    };
    auto* b = dynamic_cast<BinaryObsDecoder*>(m_decoder.get());
    auto* e = dynamic_cast<BinaryEphDecoder*>(m_decoder.get());
    say(f, "", (b && b->m_format() == 0) || (e && e->m_format() == 0));
    say(inner, " (RTCM 3 inside)", false);
}

int SsDirectOut::m_process() {
    // an input without a decoder is never read
    if (!m_decoder) return SD_NONE;
    m_sayFraming(false);
    for (;;) {
        // Before each byte the decoder is asked for a result it still holds. If there is one, i
        // steps back so that the byte is not counted as used: a held result at i = 0 gives used =
        // 0, while a result from the byte at i = 4 gives used = 5.
        for (int i = 0; i < m_pendingCount; i++) {
            int r = m_decoder->m_resume();
            if (r <= 0)
                r = m_decoder->m_inputData(m_pending[i]);
            else
                i--;  // the byte waits for the held result
            if (r > 0) {
                int used = i + 1;
                // Source and destination overlap when few bytes were used, which memmove allows
                // and memcpy does not.
                std::memmove(m_pending, m_pending + used, static_cast<size_t>(m_pendingCount - used));
                m_pendingCount -= used;
                return r;
            }
        }
        m_pendingCount = 0;
        // The last byte may have left a further result in the decoder; it is collected here rather
        // than waiting for more input.
        int r = m_decoder->m_resume();
        if (r > 0) return r;

        int n = -1;
        // a source that keeps failing is retried a bounded number of times per call
        for (int tries = 0; n < 0 && tries < 100; tries++) {
            if (m_stream)
                n = strread(m_stream.get(), m_read, SSDIRECT_READ);
            else if (m_tcpSync)
                n = m_tcpSync->m_readSync(reinterpret_cast<char*>(m_read), SSDIRECT_READ);
            else if (m_redis)
                n = m_redis->m_readSync(reinterpret_cast<char*>(m_read), SSDIRECT_READ);
            else
                n = 0;
        }
        if (n <= 0) return SD_NONE;
        if (n > SSDIRECT_READ) n = SSDIRECT_READ;
        // Marking can double the data, so m_pending needs room for twice SSDIRECT_READ bytes. By
        // this point it has been fully consumed and may be overwritten.
        if (m_decoder->m_isBncFormat()) {
            if (is_kind(m_dataKind, "eph", "EPH"))
                n = m_modifiedBncEphStream(m_read, n, m_pending);
            else if (is_kind(m_dataKind, "obs", "OBS") || is_kind(m_dataKind, "ssr", "SSR"))
                n = m_modifiedBncObsStream(m_read, n, m_pending);
            else
                std::memcpy(m_pending, m_read, static_cast<size_t>(n));
        } else {
            std::memcpy(m_pending, m_read, static_cast<size_t>(n));
        }
        // Takes the count after marking, which can exceed the number of bytes read; the outer loop
        // then starts on the new bytes.
        m_pendingCount = n;
    }
}

}  // namespace felmar
