// Satellite numbers, signal codes, carrier frequencies and code priorities
// shared by the codecs of the engine.
#pragma once

#include <cstdint>

// System flags: one bit per system so that several form a mask.
constexpr int SYS_NONE = 0x00;
constexpr int SYS_GPS = 0x01;
constexpr int SYS_SBS = 0x02;
constexpr int SYS_GLO = 0x04;
constexpr int SYS_GAL = 0x08;
constexpr int SYS_QZS = 0x10;
constexpr int SYS_BDS = 0x20;
constexpr int SYS_IRN = 0x40;
constexpr int SYS_ALL = 0xFF;

// Satellite number ranges (1..MAXSAT).
constexpr int MINPRNGPS = 1, MAXPRNGPS = 32, NSATGPS = 32;
constexpr int MINPRNGLO = 1, MAXPRNGLO = 27, NSATGLO = 27;
constexpr int MINPRNGAL = 1, MAXPRNGAL = 36, NSATGAL = 36;
constexpr int MINPRNBDS = 1, MAXPRNBDS = 63, NSATBDS = 63;
constexpr int MINPRNSBS = 120, MAXPRNSBS = 158, NSATSBS = 39;
constexpr int MAXSAT = NSATGPS + NSATGLO + NSATGAL + NSATBDS + NSATSBS;  // 197

constexpr int MAXCODE = 68;     // highest signal code
constexpr int MAXFREQIDX = 7;   // frequency indexes per row of the priority table
constexpr int NSYSPRI = 7;      // rows of the priority table
constexpr int MINFREQ_GLO = -7; // GLONASS frequency channels
constexpr int MAXFREQ_GLO = 6;

constexpr uint8_t CODE_NONE = 0;

// Signal code texts, index = code; entries 0 and MAXCODE+1 are empty.
extern const char* const obscodes[MAXCODE + 2];

// Code priorities: rows GPS, GLONASS, Galileo, QZSS, SBAS, BDS, NavIC; per
// frequency index a string of tracking letters, highest priority first.
extern char codepris[NSYSPRI][MAXFREQIDX][16];

// Records of the codec layer read by the screening tests below.
struct prcopt_t {
    int navsys = SYS_NONE;             // navigation-system mask
    unsigned char exsats[MAXSAT] = {}; // 0 by mask and health, 1 excluded, 2 used
};

struct snrmask_t {
    int ena[2] = {0, 0};       // enabled for rover, base station
    double mask[5][9] = {};    // per frequency slot, elevations 5, 15, ..., 85 deg
};

struct nav_t;  // navigation store of the codecs

int satno(int sys, int prn);
int satsys(int sat, int* prn);
int satid2no(const char* id);
void satno2id(int sat, char* id);

uint8_t obs2code(const char* obs);
const char* code2obs(uint8_t code);
int code2idx(int sys, uint8_t code);
double code2freq(int sys, uint8_t code, int fcn);
double sat2freq(int sat, uint8_t code, const nav_t* nav);

void setcodepri(int sys, int idx, const char* pri);
int getcodepri(int sys, uint8_t code, const char* opt);

int satexclude(int sat, double var, int svh, const prcopt_t* opt);
int testsnr(int base, int idx, double el, double snr, const snrmask_t* mask);
