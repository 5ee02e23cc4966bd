// Kind records and operations behind Stream.h: sockets, TCP server and
// client, UDP, serial ports and the NTRIP server, client and caster. Every
// function here runs under the stream lock and writes into the stream message.
#pragma once

#include <netinet/in.h>

#include <cstdint>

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
