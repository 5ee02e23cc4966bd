// Byte streams: one non-blocking interface to serial ports, files, memory
// buffers, FTP and HTTP downloads, TCP servers and clients, NTRIP servers,
// clients and casters and UDP sockets. Every call
// returns at once; connection-oriented kinds connect, reconnect and time out
// inside their reads and writes. Conditions are reported in the stream's
// message only: nothing is logged and nothing ends the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Config/Utils/GnssTime.h"

// stream kinds
constexpr int STR_NONE = 0;
constexpr int STR_SERIAL = 1;
constexpr int STR_FILE = 2;
constexpr int STR_TCPSVR = 3;
constexpr int STR_TCPCLI = 4;
constexpr int STR_NTRIPSVR = 5;
constexpr int STR_NTRIPCLI = 6;
constexpr int STR_FTP = 7;
constexpr int STR_HTTP = 8;
constexpr int STR_NTRIPCAS = 9;
constexpr int STR_UDPSVR = 10;
constexpr int STR_UDPCLI = 11;
constexpr int STR_MEMBUF = 12;

// mode bits
constexpr int STR_MODE_R = 1;
constexpr int STR_MODE_W = 2;
constexpr int STR_MODE_RW = 3;

constexpr int STR_MSGLEN = 1024;

struct stream_t {
    int type = 0;
    int mode = 0;
    int state = 0;  // 1 opened, -1 open failed, 0 closed
    uint32_t inbytes = 0, inrate = 0, outbytes = 0, outrate = 0;
    uint32_t tick_in = 0, tick_out = 0, tick_act = 0;
    uint32_t inbytes_at = 0, outbytes_at = 0;
    std::mutex lock;
    void *portctl = nullptr;  // the kind record, owned
    char path[1024] = {};
    char msg[STR_MSGLEN] = {};
};

void strinitcom();
void strinit(stream_t *stream);
int stropen(stream_t *stream, int type, int mode, const char *path);
void strclose(stream_t *stream);
void strsync(stream_t *stream1, stream_t *stream2);
void strlock(stream_t *stream);
void strunlock(stream_t *stream);
int strread(stream_t *stream, uint8_t *buff, int n);
int strwrite(stream_t *stream, const uint8_t *buff, int n);
void strsum(stream_t *stream, int *inb, int *inr, int *outb, int *outr);
int strstat(stream_t *stream, char *msg);
int strstatx(stream_t *stream, char *msg, int size = 4096);
felmar::gtime_t strgettime(stream_t *stream);
void strsendnmea(stream_t *stream, const void *sol);
void strsendcmd(stream_t *stream, const char *cmd);
void strsettimeout(stream_t *stream, int toinact, int tirecon);
void strsetopt(const int *opt);
void strsetdir(const char *dir);
void strsetproxy(const char *addr);

// user:password@address:port/mountpoint:string; any output may be null
// (otherwise at least 256 bytes).
void decodetcppath(const char *path, char *addr, char *port, char *user, char *passwd, char *mntpnt, char *str);

// A Redis channel address "[user:password@]host:port/channel", split as
// decodetcppath splits it. why says what makes the text no address (no host,
// a port that is not a number from 1 to 65535, no channel); empty when it is
// one.
struct redispath_t {
    std::string host, password, channel, why;
    int port = 0;
};
redispath_t decoderedispath(const char *path);

// The path with its password replaced by "****", for printing; out holds at
// least size bytes.
void strmaskpath(const char *path, char *out, int size);

// RFC 4648 base64 of n bytes into out (4 * ((n + 2) / 3) + 1 bytes); the text length.
int encbase64(char *out, const uint8_t *data, int n);

// Process-wide settings (read by the transports).
struct StreamSettings {
    int toinact = 10000;    // ms, inactivity time-out of new TCP clients
    int ticonnect = 10000;  // ms, reconnection interval
    int tirate = 1000;      // ms, bit-rate averaging interval
    int buffsize = 32768;   // socket buffer size
    int fswapmargin = 30;   // s
    char localdir[1024] = {};
    char proxyaddr[256] = {};
};
StreamSettings &strsettings();
