// DIA (detection, identification, adaptation) on the phase residuals of the
// epoch: a phase row whose residual betrays a slip gets a new ambiguity,
// brought into the already triangular array through the kept Householder
// reflections; at the end each new ambiguity is folded back into the one it
// replaced ("hold") or kept as the arc's new ambiguity ("reset").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/SrifFilter.h"

namespace felmar {

namespace {

constexpr double R2D = 57.29577951308232;
// A residual beyond this is examined whatever the test values say (m).
constexpr double kResLimit = 0.1;
// Jumps below this fold back into the old ambiguity (its unit).
constexpr double kHoldLimit = 0.1;

int sys_of(const Deploy& d, int k) {
    if (k < 0 || k >= MAXSAT || d.cprn[k].empty()) return -1;
    const char* p = std::strchr(SYS, d.cprn[k][0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

}  // namespace

void SrifFilter::m_onDia() {
    const Deploy& d = settings();
    if (std::strstr(d.dia_mode, "batch")) {
        m_onDia_batch();
    } else if (std::strstr(d.dia_mode, "rescheck")) {
        m_onDia_batch_rescheck();
    } else {
        const char* fmt = "[%s,%d]:diamode = %s,unknown dia mode,only support 'search' or 'batch' or 'rescheck' \n";
        Logtrace::m_logTrace(TRACE_ERROR, fmt, "m_onDia", __LINE__, d.dia_mode);
        Logtrace::m_logPrint(fmt, "m_onDia", __LINE__, d.dia_mode);
        fatal_exit(1);
    }
}

double SrifFilter::m_sortRes(int n, double* values, int* order, int* rows, int* marked) {
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (std::fabs(values[j]) > std::fabs(values[i])) {
                std::swap(values[i], values[j]);
                std::swap(order[i], order[j]);
            }
    // Marked rows behind the unmarked ones, keeping both orders.
    int end = n;
    for (int i = 0; i < end;) {
        if (!marked[rows[order[i]]]) {
            i++;
            continue;
        }
        bool later = false;
        for (int j = i + 1; j < end; j++) later = later || !marked[rows[order[j]]];
        if (!later) break;
        const double v = values[i];
        const int o = order[i];
        for (int j = i; j < end - 1; j++) {
            values[j] = values[j + 1];
            order[j] = order[j + 1];
        }
        values[end - 1] = v;
        order[end - 1] = o;
        end--;
    }
    return n > 0 ? values[0] : 0.0;
}

void SrifFilter::m_onDiaGenSen(int row, int k, double coef, double weight) { m_onDiaGenSen(row, k, coef * weight); }

void SrifFilter::m_onDiaGenSen(int row, int k, double value) {
    const int n = imtx, m = n + nobs;
    if (k + n + 3 >= nmtxX) {
        Logtrace::m_logPrint("***ERROR(m_onDiaGenSen):Dimension Not big Enough! nmtxX: %d Real: %d\n", nmtxX, k + n + 3);
        fatal_exit(1);
    }
    const int c = n + 1 + k;
    for (int r = 0; r < m; r++) infs(r, c) = 0.0;
    infs(n + row, c) = value;
    // The reflections of the triangularisation, in column order.
    for (int i = 0; i < n; i++) {
        double s = infs(i, c);
        for (int j = i + 1; j < m; j++) s += infs(j, i) * infs(j, c);
        const double t = infs(m, i) * s;
        if (t == 0.0) continue;
        infs(i, c) += t;
        for (int j = i + 1; j < m; j++) infs(j, c) += t * infs(j, i);
    }
}

void SrifFilter::m_onDiaUpInfs(int k, int* rows) {
    const Deploy& d = settings();
    const int n = imtx, N = nobs;
    std::vector<double> z(static_cast<size_t>(n));
    for (int r = 0; r < n; r++) z[r] = infs(r, n);
    std::vector<double> obs(static_cast<size_t>(N));
    for (int i = 0; i < k; i++) {
        const int c = n + i, from = n + i + 1;
        for (int r = 0; r < n; r++) infs(r, c) = infs(r, from);
        for (int r = 0; r < N; r++) obs[r] = infs(n + r, from);
        for (int r = n; r < n + k; r++) infs(r, c) = 0.0;
        infs(n + i, c) = 1.0e-4;
        for (int r = 0; r < N; r++) infs(n + k + r, c) = obs[r];
        infs(n + k + N, c) = 0.0;
    }
    for (int r = 0; r < n; r++) infs(r, n + k) = z[r];
    for (int r = n; r < n + k; r++) infs(r, n + k) = 0.0;
    for (int r = 0; r < N; r++) infs(n + k + r, n + k) = m_resiw ? m_resiw[r] : 0.0;
    // The new columns' own reflections, kept in the same form as the old.
    const int last = n + k + N;
    std::vector<double> u(static_cast<size_t>(last - n + 1));
    for (int i = 0; i < k; i++) {
        const int c = n + i, r0 = n + i;
        double beta = 0.0;
        CMat::CMat_Hougenu(m_infs, nmtxY, r0, last, c, u.data(), &beta);
        for (int j = c + 1; j <= n + k; j++) {
            double s = 0.0;
            for (int r = r0; r < last; r++) s += u[r - r0] * infs(r, j);
            s *= beta;
            if (s == 0.0) continue;
            for (int r = r0; r < last; r++) infs(r, j) += s * u[r - r0];
        }
        for (int r = r0 + 1; r < last; r++) infs(r, c) = u[r - r0];
        infs(last, c) = beta;
    }
    // Old reflections move down with their observation rows.
    if (k > 0)
        for (int c = 0; c < n; c++) {
            for (int r = n + N; r >= n; r--) infs(r + k, c) = infs(r, c);
            for (int r = n; r < n + k; r++) infs(r, c) = 0.0;
        }
    for (int r = 0; r < N; r++) {
        if (m_resiw) m_resiw[r] = infs(n + k + r, n + k);
        infs(n + k + r, n + k) = 0.0;
    }
    if (k > 0)
        for (int r = 0; r < m_nrowHk; r++) {
            hk(r, n + k) = hk(r, n);
            for (int i = 0; i < k; i++) hk(r, n + i) = 0.0;
        }
    const double now = m_mjd + m_sod / 86400.0;
    for (int i = 0; i < k; i++) {
        const int row = rows[i];
        const int a = m_obsidx[row][0], f = m_obsidx[row][2], s = m_obsidx[row][3];
        SrifPamt** slot = m_pamtslot + (static_cast<size_t>(s) * MAXSAT + a) * 5;
        SrifPamt* q = slot[f];
        auto* p = new SrifPamt();
        p->ista = s;
        p->isat = a;
        p->ifreq = f;
        p->ifreq2 = -1;
        p->isys = sys_of(d, a);
        p->ind = n + i;
        p->nuse = 1;
        p->rwinv = 0.0;  // no process noise, like every ambiguity
        p->wavelen = q ? q->wavelen : 1.0;
        p->tspan0 = p->tspan1 = now;
        if (q) std::memcpy(p->name, q->name, sizeof(p->name));
        p->elesum = m_stations[s].sat[a].azel[1];
        p->prev = q;
        p->iprev = q ? q->ind : -1;
        m_ambpamts.push_back(p);
        slot[f] = p;
        hk(row, n + i) = p->wavelen;
    }
    nc += k;
    imtx += k;
    std::vector<double> x(static_cast<size_t>(imtx));
    for (int r = 0; r < imtx; r++) x[r] = infs(r, imtx);
    if (imtx > 0) CMat::CMat_SolveLinear(imtx, m_infs, nmtxY, x.data(), imtx);
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < nobs; i++) {
        double r = hk(i, imtx);
        for (int c = 0; c < imtx; c++) r -= hk(i, c) * x[c];
        m_resi[i] = r;
        if (m_obsidx[i][1] == 1 || m_obsidx[i][1] == 2) {
            sum += (r * m_sqw[i]) * (r * m_sqw[i]);
            count++;
        }
    }
    m_sig0 = count ? std::sqrt(sum / count) : 0.0;
}

double SrifFilter::psig(int n, int* cols, int skip) {
    std::vector<int> use;
    for (int j = 0; j < n; j++)
        if (j != skip) use.push_back(imtx + 1 + cols[j]);
    double sum = 0.0;
    for (int r = 0; r < nobs; r++) sum += m_resiw[r] * m_resiw[r];
    const int m = static_cast<int>(use.size());
    if (m > 0) {
        std::vector<double> G(static_cast<size_t>(m) * m, 0.0), b(static_cast<size_t>(m), 0.0);
        for (int a = 0; a < m; a++) {
            for (int r = 0; r < nobs; r++) b[a] += infs(imtx + r, use[a]) * m_resiw[r];
            for (int c = 0; c < m; c++)
                for (int r = 0; r < nobs; r++) G[a + c * m] += infs(imtx + r, use[a]) * infs(imtx + r, use[c]);
        }
        if (CMat::CMat_Inverse(G.data(), m, m))
            for (int a = 0; a < m; a++)
                for (int c = 0; c < m; c++) sum -= b[a] * G[a + c * m] * b[c];
    }
    return nobs > 0 ? std::sqrt(std::max(sum, 0.0) / nobs) : 0.0;
}

namespace {

// The two detection modes differ in the test value and in the hold rule.
struct DiaMode {
    const char* func;
    bool normalised;
};

}  // namespace

static void dia_run(SrifFilter& f, const DiaMode& mode) {
    const Deploy& d = settings();
    auto clear_kept = [&]() {
        for (int c = 0; c < f.imtx; c++)
            for (int r = c + 1; r <= f.imtx + f.nobs; r++) f.infs(r, c) = 0.0;
    };
    if (f.nobs == 0 || !f.m_infs || !f.m_resi || !f.m_obsidx) return;
    const double L1 = d.dia_batch_limit[0], L2 = d.dia_batch_limit[1];
    f.m_slipsets.clear();
    // With neither a running nor an epoch sigma there is nothing to test
    // against.
    if (mode.normalised && !(f.m_sig0mean > 0.0) && !(f.m_sig0 > 0.0)) {
        clear_kept();
        return;
    }
    std::vector<int> marked(static_cast<size_t>(f.nobs), 0);
    std::vector<double> values;
    std::vector<int> rows, order;
    double e = 0.0;
    // Normalised mode: the w-test of each phase residual (the weighted
    // residual over its own standard deviation, which the fit shrinks by the
    // row's redundancy), divided by the noise the phases actually show when
    // that is above their a-priori sigma. Products interpolated between
    // sparse clock samples leave centimetres on every satellite: measured
    // against the a-priori millimetres (or a running mean of sigma below 1)
    // each epoch would "find" slips in plain clock noise. The level is the
    // robust one of this epoch and of the preceding ones, whichever is
    // lower: with few satellites one slip spreads over all residuals of its
    // epoch and must not hide itself.
    double noise = 1.0, level = 0.0;
    auto collect = [&]() {
        values.clear();
        rows.clear();
        order.clear();
        e = 0.0;
        const int n = f.imtx;
        std::vector<double> u(static_cast<size_t>(n));
        for (int i = 0; i < f.nobs; i++) {
            if (f.m_obsidx[i][1] != 2) continue;
            double v = std::fabs(f.m_resi[i]);
            if (mode.normalised) {
                // redundancy 1 - |R^-T a w|^2 from the upper triangle only
                // (the kept reflections lie below it)
                double q = 0.0;
                for (int c = 0; c < n; c++) {
                    double b = f.hk(i, c) * f.m_sqw[i];
                    for (int r = 0; r < c; r++) b -= f.infs(r, c) * u[r];
                    const double diag = f.infs(c, c);
                    u[c] = diag != 0.0 ? b / diag : 0.0;
                    q += u[c] * u[c];
                }
                const double red = 1.0 - q;
                v = red > 1e-6 ? v * f.m_sqw[i] / std::sqrt(red) : 0.0;
            }
            order.push_back(static_cast<int>(values.size()));
            values.push_back(v);
            rows.push_back(i);
        }
        if (mode.normalised) {
            std::vector<double> m;
            for (double v : values)
                if (v > 0.0) m.push_back(v);
            level = 0.0;
            if (m.size() >= 5) {
                std::nth_element(m.begin(), m.begin() + m.size() / 2, m.end());
                level = m[m.size() / 2] / 0.6745;
            }
            const double seen = f.m_diaNoise > 0.0 && level > 0.0 ? std::min(level, f.m_diaNoise)
                                : level > 0.0                      ? level
                                                                   : f.m_diaNoise;
            noise = std::max(1.0, seen);
            for (double& v : values) v /= noise;
        }
        for (double v : values) e = std::max(e, v);
    };
    collect();
    for (;;) {
        const int n = static_cast<int>(values.size());
        f.m_sortRes(n, values.data(), order.data(), rows.data(), marked.data());
        if (e <= L1 && f.m_sig0 <= L2) break;
        const int look = std::min(n, f.m_diaLimit);
        if (look < 1) {
            f.m_onDiaUpInfs(0, nullptr);
            break;
        }
        std::vector<int> opened;
        for (int j = 0; j < look; j++) {
            const int row = rows[order[j]];
            const double v = values[j];
            // Normalised mode: a large sigma of the epoch only starts the
            // search; a row is a slip when its own test value stands out, or
            // when its residual is slip-sized (the smallest ionosphere-free
            // slip is 0.107 m) and beyond its a-priori noise.
            const bool qualifies = mode.normalised
                                       ? v > L1 || (std::fabs(f.m_resi[row]) > kResLimit && v * noise > L1)
                                       : v > L1 || f.m_sig0 > L2 || std::fabs(f.m_resi[row]) > kResLimit;
            if (marked[row] || !qualifies) continue;
            const int a = f.m_obsidx[row][0], q = f.m_obsidx[row][2], s = f.m_obsidx[row][3];
            SrifPamt* amb = f.m_pamtslot[(static_cast<size_t>(s) * MAXSAT + a) * 5 + q];
            if (!amb) continue;
            const int k = static_cast<int>(opened.size());
            for (int r = 0; r <= f.imtx + f.nobs + 1; r++) f.infs(r, f.imtx + 1 + k) = 0.0;
            f.m_onDiaGenSen(row, k, amb->wavelen, f.m_sqw[row]);
            opened.push_back(row);
            const Station& st = f.m_stations[s];
            const double el = st.sat[a].azel[1] * R2D;
            const char* fmt = "[%d %8.1lf] [%s %s %d %8.1lf(mm) %5.1lf(res) %4.2lf(esig) %4.2lf(smsig) %7.2lf] DIA batch "
                              "detecting slip\n";
            Logtrace::m_logtagTrace("DIA", fmt, f.m_mjd, f.m_sod, st.name.c_str(), d.cprn[a].c_str(), q,
                                    f.m_resi[row] * 1000.0, v, f.m_sig0, f.m_sig0mean, el);
            Logtrace::m_logTrace(TRACE_ALGO,
                                 "[%s,%d]:[%d %8.1lf] [%s %s %d %8.1lf(mm) %5.1lf(res) %4.2lf(esig) %4.2lf(smsig) "
                                 "%7.2lf] DIA batch detecting slip\n",
                                 mode.func, __LINE__, f.m_mjd, f.m_sod, st.name.c_str(), d.cprn[a].c_str(), q,
                                 f.m_resi[row] * 1000.0, v, f.m_sig0, f.m_sig0mean, el);
            marked[row] = 1;
            f.m_slipsets.push_back({s, a, q});
        }
        f.m_onDiaUpInfs(static_cast<int>(opened.size()), opened.data());
        if (f.nobs < 1) {
            values.clear();
            e = 0.0;
        } else {
            collect();
        }
        if (opened.empty() || !(e > L1 || f.m_sig0 > L2)) break;
    }

    if (mode.normalised && level > 0.0) f.m_diaNoise = f.m_diaNoise > 0.0 ? 0.8 * f.m_diaNoise + 0.2 * level : level;

    // Hold or reset every ambiguity the search opened.
    std::vector<double> x(static_cast<size_t>(f.imtx));
    for (int r = 0; r < f.imtx; r++) x[r] = f.infs(r, f.imtx);
    if (f.imtx > 0) CMat::CMat_SolveLinear(f.imtx, f.m_infs, f.nmtxY, x.data(), f.imtx);
    const bool raw = std::strstr(d.obscomb, "RAW") != nullptr;
    std::vector<std::pair<int, int>> resets;  // (new, replaced) state columns
    int pos = 0;
    for (SrifPamt* p : f.m_ambpamts) {
        const int at = f.npi + pos++;
        if (p->iprev < 0 || !p->prev) continue;
        SrifPamt* q = p->prev;
        const double jump = at < f.imtx ? x[at] : 0.0;
        const std::string& sta = f.m_stations[p->ista].name;
        const char* fq = p->isys >= 0 ? d.freq_used[p->isys][p->ifreq] : "";
        const bool hold = (mode.normalised ? p->wavelen != 1.0 : raw) && std::fabs(jump) < kHoldLimit;
        if (hold) {
            q->xini += jump;
            f.m_pamtslot[(static_cast<size_t>(p->ista) * MAXSAT + p->isat) * 5 + p->ifreq] = q;
            for (auto it = f.m_slipsets.begin(); it != f.m_slipsets.end(); ++it)
                if ((*it)[0] == p->ista && (*it)[1] == p->isat && (*it)[2] == p->ifreq) {
                    f.m_slipsets.erase(it);
                    break;
                }
            Logtrace::m_logtagTrace("DIA", "[%d %8.1f] [DIA hold value %s %s %s  %8.3lf]\n", f.m_mjd, f.m_sod,
                                    sta.c_str(), d.cprn[p->isat].c_str(), fq, jump);
            Logtrace::m_logTrace(TRACE_ALGO, "[%s,%d]:[%d %8.1f] [DIA hold value %s %s %s  %8.3lf]\n", mode.func,
                                 __LINE__, f.m_mjd, f.m_sod, sta.c_str(), d.cprn[p->isat].c_str(), fq, jump);
        } else {
            p->xini = q->xini + (p->iprev < f.imtx ? x[p->iprev] : 0.0);
            if (at < f.imtx && p->iprev >= 0 && p->iprev < f.imtx) resets.emplace_back(at, p->iprev);
            Logtrace::m_logtagTrace("DIA", "[%d %8.1f] [DIA reset value %s %s %s  %8.3lf]\n", f.m_mjd, f.m_sod,
                                    sta.c_str(), d.cprn[p->isat].c_str(), fq, jump);
            Logtrace::m_logTrace(TRACE_ALGO, "[%s,%d]:[%d %8.1f] [DIA reset value %s %s %s  %8.3lf]\n", mode.func,
                                 __LINE__, f.m_mjd, f.m_sod, sta.c_str(), d.cprn[p->isat].c_str(), fq, jump);
        }
        p->iprev = -1;
        p->prev = nullptr;
    }
    clear_kept();
    // A reset ambiguity is the arc's whole ambiguity from here on, no longer
    // the jump on top of the one it replaced: with a = q + j re-linearised at
    // q's estimate, R_q x_q + R_j x_j = (R_q - R_j) x_q + R_j x_a + R_j x̂_q.
    // Without this the new arc stays tied to the old one's information.
    if (!resets.empty()) {
        const int n = f.imtx;
        for (const auto& [a, q] : resets) {
            const double xq = x[q];
            for (int r = 0; r < n; r++) {
                const double rj = f.infs(r, a);
                f.infs(r, q) -= rj;
                f.infs(r, n) -= rj * xq;
            }
        }
        CMat::CMat_Householder(f.m_infs, f.nmtxY, n, n, n + 1, false);
    }
}

void SrifFilter::m_onDia_batch() { dia_run(*this, DiaMode{"m_onDia_batch", true}); }

void SrifFilter::m_onDia_batch_rescheck() { dia_run(*this, DiaMode{"m_onDia_batch_rescheck", false}); }

}  // namespace felmar
