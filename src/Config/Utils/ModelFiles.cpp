#include "Config/Utils/ModelFiles.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Config/Utils/EarthGeom.h"
#include "Config/Utils/SatCodes.h"

namespace felmar {

namespace {

int addpcv(const pcv_t& pcv, pcvs_t* pcvs) {
    if (pcvs->nmax <= pcvs->n) {
        const int nmax = pcvs->nmax + 256;
        auto* p = static_cast<pcv_t*>(std::realloc(pcvs->pcv, sizeof(pcv_t) * nmax));
        if (!p) {
            freepcv(pcvs);
            return 0;
        }
        pcvs->pcv = p;
        pcvs->nmax = nmax;
    }
    pcvs->pcv[pcvs->n++] = pcv;
    return 1;
}

// Space-separated numbers of a text, at most n.
int decodef(const char* p, int n, double* v) {
    int i = 0;
    for (; i < n; i++) v[i] = 0.0;
    for (i = 0; i < n && *p;) {
        char* end;
        const double x = std::strtod(p, &end);
        if (end == p) break;
        v[i++] = x * 1e-3;
        p = end;
    }
    return i;
}

bool all_blank(const char* s, int i, int n) {
    for (int k = i; k < i + n; k++)
        if (s[k] != ' ') return false;
    return true;
}

void copy_field(char* dst, const char* src, int n) {
    int k = 0;
    for (; k < n && src[k] && src[k] != '\n' && src[k] != '\r'; k++) dst[k] = src[k];
    dst[k] = '\0';
    while (k > 0 && dst[k - 1] == ' ') dst[--k] = '\0';
}

int readantex(FILE* fp, pcvs_t* pcvs) {
    char buff[512];
    pcv_t pcv;
    int state = 0, freq = 0;
    while (std::fgets(buff, sizeof(buff), fp)) {
        if (std::strlen(buff) < 60 || std::strstr(buff + 60, "COMMENT")) continue;
        const char* lab = buff + 60;
        if (std::strstr(lab, "START OF ANTENNA")) {
            pcv = pcv_t();
            state = 1;
            freq = 0;
        }
        if (std::strstr(lab, "END OF ANTENNA")) {
            if (state) addpcv(pcv, pcvs);
            state = 0;
        }
        if (!state) continue;
        if (std::strstr(lab, "TYPE / SERIAL NO")) {
            copy_field(pcv.type, buff, 20);
            copy_field(pcv.code, buff + 20, 20);
            if (all_blank(buff, 23, 8)) pcv.sat = satid2no(pcv.code);
        } else if (std::strstr(lab, "VALID FROM")) {
            str2time(buff, 0, 43, &pcv.ts);
        } else if (std::strstr(lab, "VALID UNTIL")) {
            str2time(buff, 0, 43, &pcv.te);
        } else if (std::strstr(lab, "START OF FREQUENCY")) {
            if (!pcv.sat && buff[3] != 'G') continue;
            int f;
            if (std::sscanf(buff + 4, "%d", &f) < 1) continue;
            if (f == 1) freq = 1;
            else if (f == 2) freq = 2;
            else if (f == 5) freq = 3;
        } else if (std::strstr(lab, "END OF FREQUENCY")) {
            freq = 0;
        } else if (std::strstr(lab, "NORTH / EAST / UP")) {
            if (freq < 1 || NFREQPCV < freq) continue;
            double neu[3];
            if (decodef(buff, 3, neu) < 3) continue;
            double* off = pcv.off[freq - 1];
            off[0] = neu[pcv.sat ? 0 : 1];
            off[1] = neu[pcv.sat ? 1 : 0];
            off[2] = neu[2];
        } else if (std::strstr(buff, "NOAZI")) {
            if (!freq) continue;
            double* var = pcv.var[freq - 1];
            const int n = decodef(buff + 8, 19, var);
            for (int i = n; i > 0 && i < 19; i++) var[i] = var[i - 1];
        }
    }
    return 1;
}

int readngspcv(FILE* fp, pcvs_t* pcvs) {
    char buff[256];
    pcv_t pcv;
    double neu[3];
    int n = 0;
    while (std::fgets(buff, sizeof(buff), fp)) {
        if (std::strlen(buff) >= 62 && buff[61] == '|') continue;
        if (buff[0] != ' ') n = 0;  // a new antenna
        if (++n == 1) {
            pcv = pcv_t();
            copy_field(pcv.type, buff, 61);
        } else if (n == 2 || n == 5) {
            if (decodef(buff, 3, neu) < 3) continue;
            double* off = pcv.off[n == 2 ? 0 : 1];
            off[0] = neu[1];
            off[1] = neu[0];
            off[2] = neu[2];
        } else if (n == 3 || n == 6) {
            decodef(buff, 10, pcv.var[n == 3 ? 0 : 1]);
        } else if (n == 4 || n == 7) {
            decodef(buff, 9, pcv.var[n == 4 ? 0 : 1] + 10);
            if (n == 7) addpcv(pcv, pcvs);
        }
    }
    return 1;
}

}  // namespace

int readpcv(const char* file, pcvs_t* pcvs) {
    FILE* fp = std::fopen(file, "r");
    if (!fp) return 0;
    const char* ext = std::strrchr(file, '.');
    const bool atx = ext && (!std::strcmp(ext, ".atx") || !std::strcmp(ext, ".ATX"));
    const int stat = atx ? readantex(fp, pcvs) : readngspcv(fp, pcvs);
    std::fclose(fp);
    for (int i = 0; i < pcvs->n; i++) {
        pcv_t& p = pcvs->pcv[i];
        for (int f = 2; f < NFREQPCV; f++) {
            if (p.off[f][0] != 0.0 || p.off[f][1] != 0.0 || p.off[f][2] != 0.0) continue;
            std::memcpy(p.off[f], p.off[1], sizeof(p.off[f]));
            std::memcpy(p.var[f], p.var[1], sizeof(p.var[f]));
        }
    }
    return stat;
}

void freepcv(pcvs_t* pcvs) {
    std::free(pcvs->pcv);
    pcvs->pcv = nullptr;
    pcvs->n = pcvs->nmax = 0;
}

pcv_t* searchpcv(int sat, const char* type, gtime_t time, const pcvs_t* pcvs) {
    if (sat) {
        for (int i = 0; i < pcvs->n; i++) {
            pcv_t* p = pcvs->pcv + i;
            if (p->sat != sat) continue;
            if (p->ts.time != 0 && timediff(p->ts, time) > 0.0) continue;
            if (p->te.time != 0 && timediff(p->te, time) < 0.0) continue;
            return p;
        }
        return nullptr;
    }
    char buff[64];
    std::snprintf(buff, sizeof(buff), "%s", type ? type : "");
    const char* types[2] = {nullptr, nullptr};
    int n = 0;
    for (char* q = std::strtok(buff, " "); q && n < 2; q = std::strtok(nullptr, " ")) types[n++] = q;
    if (n <= 0) return nullptr;
    for (int i = 0; i < pcvs->n; i++) {
        pcv_t* p = pcvs->pcv + i;
        int j = 0;
        for (; j < n; j++)
            if (!std::strstr(p->type, types[j])) break;
        if (j >= n) return p;
    }
    for (int i = 0; i < pcvs->n; i++) {
        pcv_t* p = pcvs->pcv + i;
        if (std::strstr(p->type, types[0]) != p->type) continue;
        return p;
    }
    return nullptr;
}

void readpos(const char* file, const char* rcv, double* pos) {
    static double poss[2048][3];
    static char stas[2048][16];
    FILE* fp = std::fopen(file, "r");
    if (!fp) {
        std::fprintf(stderr, "reference position file open error : %s\n", file);
        return;
    }
    int np = 0;
    char buff[256], str[256];
    while (np < 2048 && std::fgets(buff, sizeof(buff), fp)) {
        if (buff[0] == '%' || buff[0] == '#') continue;
        if (std::sscanf(buff, "%lf %lf %lf %255s", &poss[np][0], &poss[np][1], &poss[np][2], str) < 4) continue;
        std::snprintf(stas[np], sizeof(stas[np]), "%.15s", str);
        np++;
    }
    std::fclose(fp);
    const size_t len = std::strlen(rcv);
    for (int i = 0; i < np; i++) {
        if (std::strncmp(stas[i], rcv, len)) continue;
        pos[0] = poss[i][0] * M_PI / 180.0;
        pos[1] = poss[i][1] * M_PI / 180.0;
        pos[2] = poss[i][2];
        return;
    }
    pos[0] = pos[1] = pos[2] = 0.0;
}

int readblq(const char* file, const char* sta, double* odisp) {
    FILE* fp = std::fopen(file, "r");
    if (!fp) return 0;
    char staname[17] = {0}, name[17], buff[256];
    std::snprintf(staname, sizeof(staname), "%.16s", sta);
    for (char* p = staname; *p; p++) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    int n = 0;
    while (std::fgets(buff, sizeof(buff), fp)) {
        if (!std::strncmp(buff, "$$", 2) || std::strlen(buff) < 2) continue;
        if (std::sscanf(buff + 2, "%16s", name) < 1) continue;
        for (char* p = name; *p; p++) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (std::strcmp(name, staname)) continue;
        // the station's six rows
        while (std::fgets(buff, sizeof(buff), fp)) {
            if (!std::strncmp(buff, "$$", 2)) continue;
            double v[11];
            if (std::sscanf(buff, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", v, v + 1, v + 2, v + 3, v + 4, v + 5,
                            v + 6, v + 7, v + 8, v + 9, v + 10) < 11)
                continue;
            for (int i = 0; i < 11; i++) odisp[n + i * 6] = v[i];
            if (++n == 6) {
                std::fclose(fp);
                return 1;
            }
        }
        std::fclose(fp);
        return 0;
    }
    std::fclose(fp);
    return 0;
}

int readerp(const char* file, erp_t* erp) {
    FILE* fp = std::fopen(file, "r");
    if (!fp) return 0;
    char buff[256];
    while (std::fgets(buff, sizeof(buff), fp)) {
        double v[14] = {0};
        if (std::sscanf(buff, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", v, v + 1, v + 2, v + 3, v + 4,
                        v + 5, v + 6, v + 7, v + 8, v + 9, v + 10, v + 11, v + 12, v + 13) < 5)
            continue;
        if (erp->n >= erp->nmax) {
            const int nmax = erp->nmax <= 0 ? 128 : erp->nmax * 2;
            auto* d = static_cast<erpd_t*>(std::realloc(erp->data, sizeof(erpd_t) * nmax));
            if (!d) {
                freeerp(erp);
                std::fclose(fp);
                return 0;
            }
            erp->data = d;
            erp->nmax = nmax;
        }
        erpd_t& e = erp->data[erp->n++];
        e.mjd = v[0];
        e.xp = v[1] * 1e-6 * AS2R;
        e.yp = v[2] * 1e-6 * AS2R;
        e.ut1_utc = v[3] * 1e-7;
        e.lod = v[4] * 1e-7;
        e.xpr = v[12] * 1e-6 * AS2R;
        e.ypr = v[13] * 1e-6 * AS2R;
    }
    std::fclose(fp);
    return 1;
}

void freeerp(erp_t* erp) {
    std::free(erp->data);
    erp->data = nullptr;
    erp->n = erp->nmax = 0;
}

int geterp(const erp_t* erp, gtime_t time, double* erpv) {
    const double ep[] = {2000, 1, 1, 12, 0, 0};
    erpv[0] = erpv[1] = erpv[2] = erpv[3] = 0.0;
    if (erp->n <= 0) return 0;
    const double mjd = 51544.5 + timediff(gpst2utc(time), epoch2time(ep)) / 86400.0;
    auto extrapolate = [&](const erpd_t& e) {
        const double day = mjd - e.mjd;
        erpv[0] = e.xp + e.xpr * day;
        erpv[1] = e.yp + e.ypr * day;
        erpv[2] = e.ut1_utc - e.lod * day;
        erpv[3] = e.lod;
        return 1;
    };
    if (mjd <= erp->data[0].mjd) return extrapolate(erp->data[0]);
    if (mjd >= erp->data[erp->n - 1].mjd) return extrapolate(erp->data[erp->n - 1]);
    int i = 0, j = erp->n - 1;
    while (i < j - 1) {
        const int k = (i + j) / 2;
        if (mjd < erp->data[k].mjd) j = k;
        else i = k;
    }
    const erpd_t &a = erp->data[i], &b = erp->data[i + 1];
    const double w = a.mjd == b.mjd ? 0.5 : (mjd - a.mjd) / (b.mjd - a.mjd);
    erpv[0] = (1 - w) * a.xp + w * b.xp;
    erpv[1] = (1 - w) * a.yp + w * b.yp;
    erpv[2] = (1 - w) * a.ut1_utc + w * b.ut1_utc;
    erpv[3] = (1 - w) * a.lod + w * b.lod;
    return 1;
}

}  // namespace felmar
