// A synthetic network for the phase-delay estimators: station filters whose
// information arrays hold float ambiguities made of integers, injected
// satellite and receiver phase delays and noise, observed the way a station
// filter sees them (a noisy wide lane, a precise ionosphere-free
// combination, with three GPS frequencies a precise extra-wide lane).
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Frequency.h"
#include "GnssAlgo/SrifFilter.h"

namespace simnet {

using namespace felmar;

constexpr double kLight = 299792458.0;
constexpr double kDeg = 0.017453292519943295;
constexpr int kMjd = 59580;

struct Spec {
    int nsta = 20;
    int ngps = 10;
    int ngal = 6;
    bool raw = false;
    bool afif = true;      // IF: a wide-lane parameter in slot 1
    bool three = true;     // raw: GPS on L1, L2 and L5 (extra-wide lane L2-L5)
    const char* n1_type = "NL";
    double sig_e = 0.01;   // extra-wide lane, cycles
    double sig_w = 0.01;   // wide lane, cycles
    double sig_x = 0.003;  // ionosphere-free combination, narrow-lane cycles
    double span = 3600.0;  // seconds every arc has been tracked
    unsigned seed = 5;
};

// Injected phase delays (cycles) per configured satellite and per station.
struct Truth {
    std::vector<double> ewl, wl, nl;
    std::vector<double> rewl, rwl, rnl;
};

inline int sys_slot(char c) {
    const char* p = std::strchr(SYS, c);
    return p ? static_cast<int>(p - SYS) : -1;
}

// GPS G01.. and Galileo E01.., the ambiguity kinds on their pairs.
inline void configure(const Spec& s, const std::string& outdir) {
    drop_settings();
    Deploy& d = settings_rw();
    d.nprn = 0;
    auto add = [&](char sys, int n) {
        for (int i = 1; i <= n; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "%c%02d", sys, i);
            d.cprn[d.nprn] = d.cprn_type[d.nprn] = name;
            d.nprn++;
        }
    };
    add('G', s.ngps);
    add('E', s.ngal);
    std::snprintf(d.system, sizeof d.system, "%s%s", s.ngps ? "G" : "", s.ngal ? "E" : "");
    d.nsys = static_cast<int>(std::strlen(d.system));
    const int g = sys_slot('G'), e = sys_slot('E');
    d.nfreq_used[g] = s.raw && s.three ? 3 : 2;
    std::snprintf(d.freq_used[g][0], 4, "L1");
    std::snprintf(d.freq_used[g][1], 4, "L2");
    std::snprintf(d.freq_used[g][2], 4, "L5");
    d.nfreq_used[e] = 2;
    std::snprintf(d.freq_used[e][0], 4, "L1");
    std::snprintf(d.freq_used[e][1], 4, "L5");
    std::snprintf(d.obscomb, sizeof d.obscomb, "%s", s.raw ? "UC_RAW" : s.afif ? "IF_AFIF" : "IF");
    std::snprintf(d.outdir, sizeof d.outdir, "%s", outdir.c_str());
    std::snprintf(d.externaldir, sizeof d.externaldir, "%s", outdir.c_str());
    d.sw_post = true;
    d.sw_iar = true;
    struct K {
        Upd_ambconfig* c;
        const char* name;
        const char* type;
        double decision;
    } kinds[] = {{&d.amb_ewl, "ewl", "raw", 0.25}, {&d.amb_wl, "wl", "raw", 0.25}, {&d.amb_n1, "n1", s.n1_type, 0.15}};
    for (const K& k : kinds) {
        Upd_ambconfig& c = *k.c;
        c = Upd_ambconfig();
        c.name = k.name;
        std::snprintf(c.amb_type, sizeof c.amb_type, "%s", k.type);
        std::snprintf(c.upd_type, sizeof c.upd_type, "comb");
        c.cutoff = 10.0 * kDeg;
        c.minsec_analyse = 600.0;
        c.decision[0] = k.decision;
        c.upd_switch = c.resolution = true;
        const bool ewl = std::strcmp(k.name, "ewl") == 0;
        if (ewl && !(s.raw && s.three)) continue;
        c.comb[g][0] = ewl ? 1 : 0;
        c.comb[g][1] = ewl ? 2 : 1;
        if (!ewl) {
            c.comb[e][0] = 0;
            c.comb[e][1] = 1;
        }
        for (int i = 0; i < d.nprn; i++) {
            const int h = sys_slot(d.cprn[i][0]);
            if (c.comb[h][0] < 0) continue;
            const double fa = freqbytp(i, d.freq_used[h][c.comb[h][0]]);
            const double fb = freqbytp(i, d.freq_used[h][c.comb[h][1]]);
            c.wl[i] = kLight / (fa - fb);
            c.nl[i] = kLight / (fa + fb);
            c.ratio[h] = fa / fb;
        }
    }
}

inline std::vector<Station> stations(int n, char mode = 'F') {
    std::vector<Station> out;
    for (int k = 0; k < n; k++) {
        char name[16];
        std::snprintf(name, sizeof name, "S%03d", k);
        Station st(name);
        st.posmode[0] = mode;
        st.posmode[1] = '\0';
        out.push_back(st);
    }
    return out;
}

inline Truth truth(const Spec& s) {
    std::mt19937 rng(s.seed);
    std::uniform_real_distribution<double> frac(-0.5, 0.5);
    Truth t;
    const int n = settings().nprn;
    for (auto* v : {&t.ewl, &t.wl, &t.nl}) {
        v->resize(n);
        for (double& x : *v) x = frac(rng);
    }
    for (auto* v : {&t.rewl, &t.rwl, &t.rnl}) {
        v->resize(s.nsta);
        for (double& x : *v) x = frac(rng);
    }
    return t;
}

// What one station observes each epoch: its ambiguities (by state index)
// and the rows that see them, noise-free values with their sigmas.
struct Sim {
    struct Amb {
        int isat, slot;
        double truth;
    };
    struct Row {
        std::vector<std::pair<int, double>> c;  // (state index, coefficient)
        double v, sig;
    };
    std::vector<Amb> ambs;
    std::vector<Row> rows;
    std::vector<double> el;
};

// Appends the rows of one epoch with fresh noise below the factor and
// triangularises them in; the estimates follow.
inline void observe(SrifFilter& f, const Sim& sim, std::mt19937& rng, bool noise = true) {
    std::normal_distribution<double> unit(0.0, 1.0);
    const int n = f.imtx;
    int r = n;
    for (const Sim::Row& row : sim.rows) {
        for (int col = 0; col <= n; col++) f.infs(r, col) = 0.0;
        double rhs = row.v + (noise ? row.sig * unit(rng) : 0.0);
        for (auto& [j, a] : row.c) {
            f.infs(r, j) += a / row.sig;
            rhs -= a * f.m_pamtslot[static_cast<size_t>(sim.ambs[j].isat) * 5 + sim.ambs[j].slot]->xini;
        }
        f.infs(r, n) = rhs / row.sig;
        r++;
    }
    CMat::CMat_Householder(f.m_infs, f.nmtxY, n, r, n + 1, false);
    for (int rr = n; rr < r; rr++)
        for (int c = 0; c <= n; c++) f.infs(rr, c) = 0.0;
    f.m_solve_update();
}

// Allocates the filter's arrays with one ambiguity per satellite and slot
// and leaves the float solution of the simulated observations in it.
inline Sim fill(SrifFilter& f, int ista, const Spec& s, const Truth& t, std::mt19937& rng, double sod = 3600.0) {
    const Deploy& d = settings();
    std::uniform_int_distribution<int> integer(-30, 30);
    std::uniform_real_distribution<double> elev(12.0, 80.0);
    f.m_mjd = kMjd;
    f.m_sod = sod;
    using Amb = Sim::Amb;
    using Row = Sim::Row;
    Sim sim;
    std::vector<Amb>& ambs = sim.ambs;
    std::vector<Row>& rows = sim.rows;
    std::vector<double>& el = sim.el;
    el.resize(d.nprn);
    for (int i = 0; i < d.nprn; i++) {
        const int h = sys_slot(d.cprn[i][0]);
        const double gamma = d.amb_wl.ratio[h], lnl = d.amb_wl.nl[i];
        const double W = integer(rng) + t.wl[i] + t.rwl[ista];
        const double a1 = integer(rng) + t.nl[i] + t.rnl[ista];
        const double E = integer(rng) + t.ewl[i] + t.rewl[ista];
        el[i] = elev(rng) * kDeg;
        const int base = static_cast<int>(ambs.size());
        if (!s.raw) {
            ambs.push_back({i, 0, lnl * (a1 + W / (gamma - 1.0))});
            rows.push_back({{{base, 1.0}}, ambs.back().truth, lnl * s.sig_x});
            if (s.afif) {
                ambs.push_back({i, 1, W});
                rows.push_back({{{base + 1, 1.0}}, W, s.sig_w});
            }
            continue;
        }
        const bool three = d.nfreq_used[h] == 3;
        ambs.push_back({i, 0, a1});
        ambs.push_back({i, 1, a1 - W});
        const double k = 1.0 / (gamma - 1.0);
        rows.push_back({{{base, 1.0}, {base + 1, -1.0}}, W, s.sig_w});
        rows.push_back({{{base, 1.0 + k}, {base + 1, -k}}, a1 + W * k, s.sig_x});
        if (three) {
            ambs.push_back({i, 2, a1 - W - E});
            rows.push_back({{{base + 1, 1.0}, {base + 2, -1.0}}, E, s.sig_e});
        }
    }
    const int n = static_cast<int>(ambs.size());
    f.imtx = f.nc = n;
    f.np = f.ni = f.npi = 0;
    f.nmtxX = n + 1;
    f.nmtxY = n + static_cast<int>(rows.size()) + MAXSAT + 8;
    f.m_infs = new double[static_cast<size_t>(f.nmtxY) * (n + 1)]();
    f.m_iptx = new int[n + 1];
    for (int c = 0; c <= n; c++) f.m_iptx[c] = c * f.nmtxY;
    f.m_pamtslot = new SrifPamt*[static_cast<size_t>(MAXSAT) * 5]();
    const double t1 = kMjd + sod / 86400.0, t0 = t1 - s.span / 86400.0;
    for (int j = 0; j < n; j++) {
        auto* p = new SrifPamt();
        p->ista = 0;
        p->isat = ambs[j].isat;
        p->ifreq = ambs[j].slot;
        p->isys = sys_slot(d.cprn[p->isat][0]);
        p->ind = j;
        p->tspan0 = t0;
        p->tspan1 = t1;
        p->nuse = 120;
        p->elesum = 120 * el[p->isat];
        // linearised near, not at, the value
        p->xini = std::round(ambs[j].truth) + 0.3;
        std::snprintf(p->name, sizeof p->name, "AMB_%s_%d", d.cprn[p->isat].c_str(), p->ifreq);
        f.m_ambpamts.push_back(p);
        f.m_pamtslot[static_cast<size_t>(p->isat) * 5 + p->ifreq] = p;
    }
    // a weak prior, then the observations (their noise as one epoch's)
    Sim prior;
    prior.ambs = ambs;
    for (int j = 0; j < n; j++) prior.rows.push_back({{{j, 1.0}}, f.m_pamtslot[static_cast<size_t>(ambs[j].isat) * 5 + ambs[j].slot]->xini, 1000.0});
    observe(f, prior, rng, false);
    observe(f, sim, rng);
    return sim;
}

// x - nearest integer
inline double frac(double x) { return x - std::round(x); }

}  // namespace simnet
