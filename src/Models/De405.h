// JPL planetary and lunar ephemeris in the binary DE layout: position and
// velocity of one body relative to another at a TDB Julian date, by Chebyshev
// interpolation of the file's coefficients. Kilometres and km/s.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace felmar {

class De405 {
public:
    // Records lie this far apart in the engine's file; only the first part is used.
    static constexpr long kRecordStride = 32576;
    // The records of the standard layout follow each other with no gap.
    static constexpr long kPackedStride = 8144;
    static constexpr int kRecordDoubles = 1018;
    static constexpr int kRecordBytes = kRecordDoubles * 8;

    De405();
    virtual ~De405();
    De405(const De405&) = delete;
    De405& operator=(const De405&) = delete;

    // Opens the file of tables-file key "jpleph" and reads its two header records.
    void m_init();

    // Target relative to centre (body codes 1..13), or nutations (14: 4 values)
    // or librations (15: 6 values); out holds 6 doubles, zero when not available.
    // False when the file could not give them (problem() says why).
    bool pleph(double jd, int target, int centre, double* out);

    // The geocentric Sun and Moon (moon may be null) as pleph gives them; false
    // also when a body is where it never is (a damaged record), problem() says
    // which.
    bool sunAndMoon(double jd, double* sun, double* moon);

    // Why the last pleph or state call gave nothing; empty after one that did.
    const std::string& problem() const { return m_problem; }

    // For a run that cannot go on without the bodies at jd: ends it naming the
    // file, the date, the station that needed them (when not null) and problem().
    [[noreturn]] void refuse(double jd, const char* station) const;

    // jd[0] + jd[1] is the date; list has 12 entries (0 none, 1 position,
    // 2 position and velocity). False when the date is outside the file or the
    // record cannot be read; the outputs are then left as they were.
    bool state(const double* jd, const int* list, double pv[13][6], double* nut);

    // Chebyshev interpolation of ncm components with ncf coefficients over na
    // sub-intervals; t[0] in 0..1 within the record, t[1] the record length.
    void interp(const double* coef, const double* t, int ncf, int ncm, int na, int ifl,
                double* posvel);

    // Integral and non-negative fractional part of tt.
    static void split(double tt, double* fr);

    static De405* s_Instance;

    // Header values, for callers and checks.
    double m_ss(int i) const;
    double m_au() const;
    double m_emrat() const;
    const int (&m_triple(int body) const)[3] { return m_ipt[body]; }

private:
    bool readRecord(long n);
    bool headerUsable();
    long findStride();

    unsigned char m_rec0[kRecordBytes]{};
    unsigned char m_rec1[kRecordBytes]{};
    double m_pvsun[6]{};
    int32_t m_km = 1;
    int32_t m_bary = 0;
    int m_ipt[13][3]{};
    double m_buf[kRecordDoubles]{};
    int64_t m_nrl = 0;
    double m_pc[18]{1.0, 0.0};
    double m_vc[18]{0.0, 1.0};
    int m_np = 2;
    int m_nv = 3;
    double m_twot = 0;
    std::FILE* m_fp = nullptr;
    bool m_usable = false;
    int m_lastUsed = 2;  // values of a record that the bodies' blocks use
    long m_stride = kRecordStride;  // of this file: the one whose first data record is dated where it stands
    std::string m_path;
    std::string m_problem;
};

}  // namespace felmar
