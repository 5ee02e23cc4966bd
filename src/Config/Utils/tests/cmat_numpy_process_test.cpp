// Cross-check of the matrix functions against numpy; skips when no Python
// with numpy is found (fails so in CI).
#include "Config/Utils/CMat.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_services.h"

using felmar::CMat;

namespace {

// Reads n, m, A (n x n) and B (m x n), both column by column, and prints three n x n blocks in the
// same order: the inverse of A, R of B, and the Cholesky factor of B'B. numpy returns the lower
// factor, so it is transposed to match mode 'U'. repr prints enough digits to read each double
// back exactly.
const char* kScript = R"(import sys
import numpy as np
v = [float(t) for t in open(sys.argv[1]).read().split()]
n, m = int(v[0]), int(v[1])
A = np.array(v[2:2 + n * n]).reshape((n, n), order='F')
B = np.array(v[2 + n * n:2 + n * n + m * n]).reshape((m, n), order='F')
out = []
out += list(np.linalg.inv(A).flatten(order='F'))
R = np.linalg.qr(B, mode='r')
out += list(R.flatten(order='F'))
S = B.T @ B
out += list(np.linalg.cholesky(S).T.flatten(order='F'))
print(' '.join(repr(float(x)) for x in out))
)";

std::string find_python() {
    for (const char* py : {"python3", "/usr/bin/python3"}) {
        std::string cmd = std::string(py) + " -c 'import numpy' >/dev/null 2>&1";
        // The exit status of the import decides, so an interpreter without numpy is passed over;
        // an empty result means none was usable.
        if (std::system(cmd.c_str()) == 0) return py;
    }
    return {};
}

}  // namespace

TEST(MatrixCrossCheck, AgreesWithNumpy) {
    const std::string py = find_python();
    REQUIRE_TOOL(!py.empty(), "python3 with numpy");

    const int n = 6, m = 10;
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> A(n * n), B(m * n);
    for (auto& x : A) x = u(rng);
    for (int i = 0; i < n; i++) A[i + i * n] += 2.0;
    for (auto& x : B) x = u(rng);

    std::string data = testsupport::TempPattern("cmatnp");
    std::string script = testsupport::TempPattern("cmatnps");
    // mkstemp creates each file and writes its real name into the string, so the names are valid
    // only from here on.
    int fd1 = mkstemp(data.data()), fd2 = mkstemp(script.data());
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
    {
        // The inner scope closes both streams, which flushes them before the child process reads
        // the files.
        std::ofstream f(data);
        // 17 significant digits carry a double through text unchanged; fewer would eat into the
        // 1e-12 tolerance.
        f.precision(17);
        f << n << " " << m;
        for (double x : A) f << " " << x;
        for (double x : B) f << " " << x;
        std::ofstream s(script);
        s << kScript;
    }
    const std::string cmd = py + " " + script + " " + data;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    while (size_t k = std::fread(buf, 1, sizeof buf, p)) text.append(buf, k);
    ASSERT_EQ(pclose(p), 0) << text;
    ::close(fd1);
    ::close(fd2);
    std::remove(data.c_str());
    std::remove(script.c_str());
    std::istringstream in(text);
    std::vector<double> ref;
    for (double x; in >> x;) ref.push_back(x);
    // Three blocks of 36 numbers; the offsets 0, n * n and 2 * n * n below rely on this.
    ASSERT_EQ(ref.size(), static_cast<size_t>(3 * n * n));

    auto inv = A;
    ASSERT_EQ(CMat::CMat_Inverse(inv.data(), n, n), 1);
    for (int i = 0; i < n * n; i++) EXPECT_NEAR(inv[i], ref[i], 1e-12) << "inverse " << i;

    auto R = B;
    CMat::CMat_Householder(R.data(), m, n, m, n, false);
    for (int j = 0; j < n; j++) {
        for (int i = 0; i <= j; i++) {
            // rows of R are fixed up to their sign
            const double sr = std::copysign(1.0, R[i + i * m]), sn = std::copysign(1.0, ref[n * n + i + i * n]);
            // Each row is multiplied by the sign of its own diagonal entry, which makes both
            // diagonals positive. R has leading dimension m here but n in the reference.
            EXPECT_NEAR(sr * R[i + j * m], sn * ref[n * n + i + j * n], 1e-12) << "R " << i << "," << j;
        }
    }

    std::vector<double> S(n * n);
    CMat::CMat_Matmul("TN", n, n, m, 1.0, B.data(), m, B.data(), m, 0.0, S.data(), n);
    // A Cholesky factor has a positive diagonal and is therefore unique, so no sign adjustment is
    // needed.
    ASSERT_EQ(CMat::CMat_Cholesky('U', S.data(), n, n), 0);
    for (int j = 0; j < n; j++)
        for (int i = 0; i <= j; i++) EXPECT_NEAR(S[i + j * n], ref[2 * n * n + i + j * n], 1e-12) << "chol " << i << "," << j;
}
