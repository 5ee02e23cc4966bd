// Filter numerics at the sizes the filters use: the QR triangularisation of a
// square-root information array and the integer ambiguity search.
// OPENBLAS_NUM_THREADS=1 gives the per-core cost; at these sizes the
// library's own threads mostly add contention.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "Config/Utils/CMat.h"
#include "Config/Utils/Lambda.h"
#include "Config/Utils/MatHelpers.h"

namespace {

// npar parameter rows over npar + nobs rows, one right-hand side.
void BM_Householder(benchmark::State& state) {
    const int npar = static_cast<int>(state.range(0));
    const int nobs = static_cast<int>(state.range(1));
    const int m = npar + nobs, ld = m + 1, ncol = npar + 1;
    std::mt19937 rng(1);
    std::normal_distribution<double> g;
    std::vector<double> base(static_cast<size_t>(ld) * ncol), A(base.size());
    for (auto& x : base) x = g(rng);
    for (auto _ : state) {
        A = base;
        felmar::CMat::CMat_Householder(A.data(), ld, npar, m, ncol, false);
        benchmark::DoNotOptimize(A.data());
        benchmark::ClobberMemory();
    }
    state.counters["flops"] = benchmark::Counter(2.0 * m * ncol * ncol, benchmark::Counter::kIsIterationInvariantRate);
}

struct AmbProblem {
    std::vector<double> a, Q;
};

// Float ambiguities of a converged solution: Q = W' (L' diag(D) L) W with an
// integer unimodular W (so Q is strongly correlated) and conditional variances
// near 0.001 cycle^2; a = integers + a draw from N(0, Q).
AmbProblem converged_problem(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::uniform_int_distribution<int> pick(-1, 1);
    const size_t nn = static_cast<size_t>(n) * n;
    std::vector<double> L(nn, 0.0), W(nn, 0.0), D(n);
    for (int i = 0; i < n; i++) {
        L[i + static_cast<size_t>(i) * n] = 1.0;
        W[i + static_cast<size_t>(i) * n] = 1.0;
        D[i] = 0.001 * (1.0 + u(rng));
        for (int j = 0; j < i; j++) L[i + static_cast<size_t>(j) * n] = u(rng);
        for (int j = i + 1; j < n && j <= i + 3; j++) W[i + static_cast<size_t>(j) * n] = pick(rng);
    }
    // Qz = L' D L, Q = W' Qz W
    std::vector<double> DL(nn), Qz(nn), QW(nn);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) DL[i + static_cast<size_t>(j) * n] = D[i] * L[i + static_cast<size_t>(j) * n];
    matmul("TN", n, n, n, 1.0, L.data(), DL.data(), 0.0, Qz.data());
    AmbProblem p{std::vector<double>(n), std::vector<double>(nn)};
    matmul("NN", n, n, n, 1.0, Qz.data(), W.data(), 0.0, QW.data());
    matmul("TN", n, n, n, 1.0, W.data(), QW.data(), 0.0, p.Q.data());
    // draw: W' L' sqrt(D) xi
    std::vector<double> v(n), t(n), d(n);
    for (int i = 0; i < n; i++) v[i] = std::sqrt(D[i]) * g(rng);
    matmul("TN", n, 1, n, 1.0, L.data(), v.data(), 0.0, t.data());
    matmul("TN", n, 1, n, 1.0, W.data(), t.data(), 0.0, d.data());
    for (int i = 0; i < n; i++) p.a[i] = std::round(10.0 * g(rng)) + d[i];
    return p;
}

// Ambiguities tied together by three position parameters after a short arc:
// the second-best search may reach the loop limit (counted as failed).
AmbProblem short_arc_problem(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    std::vector<double> B(static_cast<size_t>(n) * 3);
    for (auto& b : B) b = g(rng);
    AmbProblem p{std::vector<double>(n), std::vector<double>(static_cast<size_t>(n) * n)};
    matmul("NT", n, n, 3, 4.0, B.data(), B.data(), 0.0, p.Q.data());
    for (int i = 0; i < n; i++) p.Q[i + static_cast<size_t>(i) * n] += 0.001;
    std::vector<double> L = p.Q, z(n);
    felmar::CMat::CMat_Cholesky('L', L.data(), n, n);
    for (auto& v : z) v = g(rng);
    for (int i = 0; i < n; i++) {
        double s = 0;
        for (int j = 0; j <= i; j++) s += L[i + static_cast<size_t>(j) * n] * z[j];
        p.a[i] = std::round(10.0 * g(rng)) + s;
    }
    return p;
}

void run_search(benchmark::State& state, const AmbProblem& p, int n) {
    std::vector<double> F(static_cast<size_t>(n) * 2), s(2, 0.0);
    int failed = 0;
    for (auto _ : state) {
        failed += lambda(n, 2, p.a.data(), p.Q.data(), F.data(), s.data()) != 0;
        benchmark::DoNotOptimize(F.data());
    }
    state.counters["ratio"] = s[0] > 0 ? s[1] / s[0] : 0.0;
    state.counters["failed"] = failed;
}

void BM_IntegerSearch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    run_search(state, converged_problem(n, 7), n);
}

void BM_IntegerSearchShortArc(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // the loop limit prints one line per failed search: silence it meanwhile
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    run_search(state, short_arc_problem(n, 7), n);
    std::fflush(stderr);
    if (saved >= 0) ::dup2(saved, 2);
    if (null >= 0) ::close(null);
    if (saved >= 0) ::close(saved);
}

}  // namespace

BENCHMARK(BM_Householder)->Args({20, 20})->Args({60, 40})->Args({120, 80})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntegerSearch)->Arg(20)->Arg(60)->Arg(120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntegerSearchShortArc)->Arg(20)->Arg(60)->Arg(120)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
