// Kind records and operations behind Stream.h: sockets, TCP server and
// client, UDP, serial ports, the NTRIP server, client and caster, files,
// the memory buffer and the FTP and HTTP downloads. Every
// function here runs under the stream lock and writes into the stream message.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "Codecs/Stream.h"

constexpr int MAXCLI = 32;           // clients per TCP server
constexpr int NTRIP_MAXRSP = 32768;  // NTRIP answer and request buffers
constexpr const char *NTRIP_AGENT = "VESKAR/2.4.3";

struct tcp_t {
    int state = 0;  // -1 error, 0 closed, 1 socket made, 2 connected
    char saddr[256] = {};
    int port = 0;
    sockaddr_in addr{};
    int sock = -1;
    int tcon = 0;  // ms to wait after a disconnection; -1 never
    uint32_t tick_act = 0;
    uint32_t tick_dis = 0;
};

struct tcpsvr_tag {
    tcp_t svr;
    tcp_t cli[MAXCLI];
};

struct tcpcli_t {
    tcp_t svr;
    int toinact = 0;
    int tirecon = 0;
};

struct serialdev_t {
    int dev = -1;
    int error = 0;
    tcpsvr_tag *relay = nullptr;
    char path[128] = {};
};

struct udpport_t {
    int state = 2;
    int type = 0;  // 0 server, 1 client
    int port = 0;
    char saddr[256] = {};
    sockaddr_in addr{};
    int sock = -1;
};

struct ntrip_t {
    int state = 0;  // 0 request pending, 1 request sent, 2 connected
    int type = 0;   // 0 server, 1 client
    int nb = 0;
    char url[1024] = {};
    char mntpnt[256] = {};
    char user[256] = {};
    char passwd[256] = {};
    char str[256] = {};
    uint8_t buff[NTRIP_MAXRSP] = {};
    tcpcli_t *tcp = nullptr;
};

struct ntripc_conn_t {
    int state = 0;  // 0 request awaited, 1 served
    char mntpnt[256] = {};
    int nb = 0;
    uint8_t buff[NTRIP_MAXRSP] = {};
};

struct ntripc_t {
    int state = 0;
    char mntpnt[256] = {};
    char user[256] = {};
    char passwd[256] = {};
    char srctbl[256] = {};
    tcpsvr_tag *tcp = nullptr;
    ntripc_conn_t con[MAXCLI];
};

// sockets
int setsock(int sock, char *msg);
int gentcp(tcp_t *tcp, int client, char *msg);
int connect_nb(int sock, const sockaddr_in *addr);
int send_nb(int sock, const uint8_t *buff, int n);
int recv_nb(int sock, uint8_t *buff, int n);
void discontcp(tcp_t *tcp, int tcon);

// TCP server and client
tcpsvr_tag *opentcpsvr(const char *path, char *msg);
void closetcpsvr(tcpsvr_tag *svr);
void updatetcpsvr(tcpsvr_tag *svr, char *msg);
int waittcpsvr(tcpsvr_tag *svr, char *msg);
int readtcpsvr(tcpsvr_tag *svr, uint8_t *buff, int n, char *msg);
int writetcpsvr(tcpsvr_tag *svr, const uint8_t *buff, int n, char *msg);
tcpcli_t *opentcpcli(const char *path, char *msg);
void closetcpcli(tcpcli_t *cli);
int readtcpcli(tcpcli_t *cli, uint8_t *buff, int n, char *msg);
int writetcpcli(tcpcli_t *cli, const uint8_t *buff, int n, char *msg);

// UDP and serial
udpport_t *openudpsvr(const char *path, char *msg);
udpport_t *openudpcli(const char *path, char *msg);
void closeudp(udpport_t *udp);
int readudpsvr(udpport_t *udp, uint8_t *buff, int n, char *msg);
int writeudpcli(udpport_t *udp, const uint8_t *buff, int n, char *msg);
serialdev_t *openserial(const char *path, int mode, char *msg);
void closeserial(serialdev_t *ser);
int readserial(serialdev_t *ser, uint8_t *buff, int n, char *msg);
int writeserial(serialdev_t *ser, const uint8_t *buff, int n, char *msg);

// NTRIP
ntrip_t *openntrip(const char *path, int type, char *msg);
void closentrip(ntrip_t *ntrip);
int waitntrip(ntrip_t *ntrip, char *msg);
int readntrip(ntrip_t *ntrip, uint8_t *buff, int n, char *msg);
int writentrip(ntrip_t *ntrip, const uint8_t *buff, int n, char *msg);
int statentrip(const ntrip_t *ntrip);
ntripc_t *openntripc(const char *path, char *msg);
void closentripc(ntripc_t *ntripc);
void wait_ntripc(ntripc_t *ntripc, char *msg);
int readntripc(ntripc_t *ntripc, uint8_t *buff, int n, char *msg);
int writentripc(ntripc_t *ntripc, const uint8_t *buff, int n, char *msg);

// What a caster's answer to a client or server says (pure, on the received bytes).
enum class NtripReply { Wait, Connected, SourceTable, NoMount, Http, Error, Overflow };
// skip: bytes of the head to drop before stream data; line: the HTTP or
// ERROR text for the message (at least 129 bytes).
NtripReply ntrip_parse_reply(const uint8_t *buff, int nb, int client, int has_mntpnt, int *skip, char *line);

// What the caster does with a request head (pure).
enum class NtripcRequest { Wait, Reject, SourceTable, Unauthorized, Accept };
// mntpnt receives the requested mount point (256 bytes).
NtripcRequest ntripc_parse_request(const uint8_t *buff, int nb, const char *want_mntpnt, const char *user,
                                   const char *passwd, char *mntpnt);

// File stream; the tag file is the data file's name followed by ".tag".
struct file_t {
    FILE *fp = nullptr;
    FILE *fp_tag = nullptr;
    FILE *fp_tmp = nullptr;      // the old data file during a swap
    FILE *fp_tag_tmp = nullptr;  // the old tag file during a swap
    char path[1024] = {};
    char openpath[1024] = {};
    int mode = 0;
    int timetag = 0;
    int repmode = 0;  // 0 master, 1 slave
    int offset = 0;   // ms, slave tick offset
    int fpos_width = 4;
    felmar::gtime_t time{};
    felmar::gtime_t wtime{};
    uint32_t tick = 0;
    uint32_t tick_f = 0;
    int64_t fpos = 0;
    uint32_t tick_next = 0;
    double start = 0.0;  // s
    double speed = 1.0;
    double swapintv = 0.0;  // h
};

struct membuf_t {
    int state = 0;  // 1 open, -1 after an overflow
    int wp = 0;
    int rp = 0;
    int buffsize = 0;
    std::mutex lock;
    uint8_t *buf = nullptr;
};

struct ftp_t {
    std::atomic<int> state{0};  // 0 idle, 1 running, 2 done, 3 failed
    int proto = 0;              // 0 ftp, 1 http
    int error = 0;  // tool exit status; 11 no folder; 12 unpacking failed; 13 no file name
    char addr[1024] = {};
    char remote[1024] = {};
    char user[256] = {};
    char passwd[256] = {};
    char local[1024] = {};
    int topts[4] = {0, 3600, 0, 0};
    felmar::gtime_t next_time{};
    std::shared_ptr<ftp_t> self;  // shared with a running download thread
};

// file
file_t *openfile(const char *path, int mode, char *msg);
void closefile(file_t *file);
int openfile_(file_t *file, felmar::gtime_t time, char *msg);
void swapfile(file_t *file, felmar::gtime_t time, char *msg);
int readfile(file_t *file, uint8_t *buff, int nmax, char *msg);
int writefile(file_t *file, const uint8_t *buff, int n, char *msg);
void syncfile(file_t *master, file_t *slave);
felmar::gtime_t filestarttime(const file_t *file);

// memory buffer
membuf_t *openmembuf(const char *path, char *msg);
void closemembuf(membuf_t *mb);
int readmembuf(membuf_t *mb, uint8_t *buff, int n, char *msg);
int writemembuf(membuf_t *mb, const uint8_t *buff, int n, char *msg);

// downloads; addr and remote need 1024 bytes, user and passwd 256, topts 4
void decodeftppath(const char *path, char *addr, char *remote, char *user, char *passwd, int *topts);
felmar::gtime_t nextdltime(const int *topts, int success);
ftp_t *openftp(const char *path, int proto, char *msg);
void closeftp(ftp_t *ftp);
int readftp(ftp_t *ftp, uint8_t *buff, int n, char *msg);
void ftpthread(ftp_t *ftp);
int stateftp(const ftp_t *ftp);
