#include "Config/Utils/Lambda.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Config/Utils/MatHelpers.h"
#include "Config/Utils/RunTables.h"

namespace {

constexpr int LOOPMAX = 10000;

inline double ROUND(double x) { return std::floor(x + 0.5); }
inline double SGN(double x) { return x <= 0.0 ? -1.0 : 1.0; }

// Q = L' * diag(D) * L
int LD(int n, const double* Q, double* L, double* D) {
    double* A = mat(n, n);
    matcpy(A, Q, n, n);
    for (int i = n - 1; i >= 0; i--) {
        if ((D[i] = A[i + i * n]) <= 0.0) {
            std::fprintf(stderr, "%s : LD factorization error\n", "lambda");
            std::free(A);
            return -1;
        }
        const double a = std::sqrt(D[i]);
        for (int j = 0; j <= i; j++) L[i + j * n] = A[i + j * n] / a;
        for (int j = 0; j <= i - 1; j++)
            for (int k = 0; k <= j; k++) A[j + k * n] -= L[i + k * n] * L[i + j * n];
        for (int j = 0; j <= i; j++) L[i + j * n] /= L[i + i * n];
    }
    std::free(A);
    return 0;
}

void gauss(int n, double* L, double* Z, int i, int j) {
    const double mu = ROUND(L[i + j * n]);
    if (mu == 0.0) return;
    for (int k = i; k < n; k++) L[k + n * j] -= mu * L[k + i * n];
    for (int k = 0; k < n; k++) Z[k + n * j] -= mu * Z[k + i * n];
}

void perm(int n, double* L, double* D, int j, double del, double* Z) {
    const double eta = D[j] / del;
    const double lam = D[j + 1] * L[j + 1 + j * n] / del;
    D[j] = eta * D[j + 1];
    D[j + 1] = del;
    for (int k = 0; k <= j - 1; k++) {
        const double a0 = L[j + k * n], a1 = L[j + 1 + k * n];
        L[j + k * n] = -L[j + 1 + j * n] * a0 + a1;
        L[j + 1 + k * n] = eta * a0 + lam * a1;
    }
    L[j + 1 + j * n] = lam;
    for (int k = j + 2; k < n; k++) std::swap(L[k + j * n], L[k + (j + 1) * n]);
    for (int k = 0; k < n; k++) std::swap(Z[k + j * n], Z[k + (j + 1) * n]);
}

void reduction(int n, double* L, double* D, double* Z) {
    int j = n - 2, k = n - 2;
    while (j >= 0) {
        if (j <= k)
            for (int i = j + 1; i < n; i++) gauss(n, L, Z, i, j);
        const double del = D[j] + L[j + 1 + j * n] * L[j + 1 + j * n] * D[j + 1];
        if (del + 1E-6 < D[j + 1]) {  // the margin absorbs rounding
            perm(n, L, D, j, del, Z);
            k = j;
            j = n - 2;
        } else {
            j--;
        }
    }
}

// Depth-first search of the m best integer vectors.
int search(int n, int m, const double* L, const double* D, const double* zs, double* zn, double* s) {
    double* S = zeros(n, n);
    double* dist = mat(n, 1);
    double* zb = mat(n, 1);
    double* z = mat(n, 1);
    double* step = mat(n, 1);
    int k = n - 1, nn = 0, imax = 0, c;
    double maxdist = 1E99, y;

    dist[k] = 0.0;
    zb[k] = zs[k];
    z[k] = ROUND(zb[k]);
    y = zb[k] - z[k];
    step[k] = SGN(y);
    for (c = 0; c < LOOPMAX; c++) {
        const double newdist = dist[k] + y * y / D[k];
        if (newdist < maxdist) {
            if (k != 0) {  // next level
                dist[--k] = newdist;
                for (int i = 0; i <= k; i++) S[k + i * n] = S[k + 1 + i * n] + (z[k + 1] - zb[k + 1]) * L[k + 1 + i * n];
                zb[k] = zs[k] + S[k + k * n];
                z[k] = ROUND(zb[k]);
                y = zb[k] - z[k];
                step[k] = SGN(y);
            } else {  // a full candidate
                if (nn < m) {
                    if (nn == 0 || newdist > s[imax]) imax = nn;
                    for (int i = 0; i < n; i++) zn[i + nn * n] = z[i];
                    s[nn++] = newdist;
                } else {
                    if (newdist < s[imax]) {
                        for (int i = 0; i < n; i++) zn[i + imax * n] = z[i];
                        s[imax] = newdist;
                        imax = 0;
                        for (int i = 0; i < m; i++)
                            if (s[imax] < s[i]) imax = i;
                    }
                    maxdist = s[imax];
                }
                z[0] += step[0];
                y = zb[0] - z[0];
                step[0] = -step[0] - SGN(step[0]);
            }
        } else {  // back up one level
            if (k == n - 1) break;
            k++;
            z[k] += step[k];
            y = zb[k] - z[k];
            step[k] = -step[k] - SGN(step[k]);
        }
    }
    if (m > 1) {
        for (int i = 0; i < m - 1; i++) {
            for (int j = i + 1; j < m; j++) {
                if (s[i] < s[j]) continue;
                std::swap(s[i], s[j]);
                for (int r = 0; r < n; r++) std::swap(zn[r + i * n], zn[r + j * n]);
            }
        }
    }
    std::free(S);
    std::free(dist);
    std::free(zb);
    std::free(z);
    std::free(step);
    if (c >= LOOPMAX) {
        std::fprintf(stderr, "%s : search loop count overflow\n", "lambda");
        return -1;
    }
    return 0;
}

}  // namespace

int lambda(int n, int m, const double* a, const double* Q, double* F, double* s) {
    if (n <= 0 || m <= 0) return -1;
    double* L = zeros(n, n);
    double* D = mat(n, 1);
    double* Z = eye(n);
    double* z = mat(n, 1);
    double* E = mat(n, m);
    int info = LD(n, Q, L, D);
    if (info == 0) {
        reduction(n, L, D, Z);
        matmul("TN", n, 1, n, 1.0, Z, a, 0.0, z);  // z = Z' * a
        info = search(n, m, L, D, z, E, s);
        if (info == 0) info = solve("T", Z, E, n, m, F);  // F = Z'^-1 * E
    }
    std::free(L);
    std::free(D);
    std::free(Z);
    std::free(z);
    std::free(E);
    return info;
}

int lambda_reduction(int n, const double* Q, double* L, double* D, double* Z) {
    if (n <= 0) return -1;
    for (int i = 0; i < n * n; i++) {
        Z[i] = (i % (n + 1) == 0) ? 1.0 : 0.0;
        L[i] = 0.0;
    }
    if (LD(n, Q, L, D)) return -1;
    reduction(n, L, D, Z);
    return 0;
}

int lambda_search(int n, int m, const double* a, const double* Q, double* F, double* s) {
    if (n <= 0 || m <= 0) return -1;
    double* L = zeros(n, n);
    double* D = mat(n, 1);
    int info = LD(n, Q, L, D);
    if (info == 0) info = search(n, m, L, D, a, F, s);
    std::free(L);
    std::free(D);
    return info;
}

namespace {

int ambslv_common(int n, double* Q, double* a, double* a2, double* s) {
    if (n <= 0) return -1;  // nothing to fix; a[0] does not exist
    if (n > 1) {
        double* F = mat(n, 2);
        double s2[2];
        int info = lambda(n, 2, a, Q, F, s2);
        if (info) {
            std::free(F);
            return info;
        }
        const int best = s2[1] > s2[0] ? 0 : 1;
        for (int i = 0; i < n; i++) {
            a[i] = F[i + best * n];
            if (a2) a2[i] = F[i + (1 - best) * n];
        }
        s[0] = s2[best];
        s[1] = s2[1 - best];
        std::free(F);
        return 0;
    }
    const double f = a[0];
    const double r = static_cast<double>(static_cast<long long>(f > 0.0 ? f + 0.5 : f - 0.5));
    a[0] = r;
    s[0] = (r - f) * (r - f) / Q[0];
    s[1] = (1.0 - std::fabs(r - f)) * (1.0 - std::fabs(r - f)) / Q[0];
    if (a2) a2[0] = std::fabs(r + 1.0 - f) < std::fabs(r - 1.0 - f) ? r + 1.0 : r - 1.0;
    return 0;
}

}  // namespace

int ambslv_(int n, double* Q, double* a, double* a2, double* s) { return ambslv_common(n, Q, a, a2, s); }

int ambslv(int n, double* Q, double* a, double* s) { return ambslv_common(n, Q, a, nullptr, s); }

int chos(int k, int n, int* c) {
    if (n < k) return 0;
    if (k <= 0) return 0;  // no subsets to step through; never mark the start as found again
    if (c[0] == -1) {
        for (int i = 0; i < k; i++) c[i] = i;
        return 1;
    }
    for (int i = k; i >= 1; i--) {
        c[i - 1] += 1;
        if (c[i - 1] >= n) continue;
        bool ok = true;
        for (int j = i + 1; j <= k; j++) {
            c[j - 1] = c[j - 2] + 1;
            if (c[j - 1] >= n) {
                ok = false;
                break;
            }
        }
        if (ok) return 1;
    }
    return 0;
}

int all(int* v, int n, int x) {
    for (int i = 0; i < n; i++)
        if (v[i] != x) return 0;
    return 1;
}

int pointer_int(int n, int* v, int x) {
    for (int i = 0; i < n; i++)
        if (v[i] == x) return 1;
    return 0;
}

int linit_sats(const int* v, char sys, int x, int nprn, const char* const* cprn_type) {
    for (int i = 0; i < nprn; i++) {
        if (cprn_type[i] && cprn_type[i][0] == sys && v[i] != x) return 0;
    }
    return 1;
}

int linit(int* v, char sys, int x) {
    const felmar::RunTables& t = felmar::run_tables();
    if (!t.live()) return 1;
    const int n = t.satCount();
    for (int i = 0; i < n; i++) {
        const std::string type = t.satType(i);
        if (!type.empty() && type[0] == sys && v[i] != x) return 0;
    }
    return 1;
}
