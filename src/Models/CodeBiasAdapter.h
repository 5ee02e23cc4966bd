// The process-wide store of satellite code biases (metres per satellite and
// two-character observation code) and the corrections of an observation
// epoch's code values that use it.
//
// The SSR stream thread writes while the epoch loop reads, so every operation
// takes the store's lock, and a correction holds it for the whole epoch: an
// epoch is never corrected with a mix of old and new values.
//
// The corrections take the epoch type as a template argument: it needs the
// members m_obs[MAXSAT][8], m_dop[MAXSAT][4], m_snr[MAXSAT][4],
// m_obsLabel[MAXSAT][8][4] and the static s_checkObs(i, obs, dop, snr).
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "Config/Deploy.h"
#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"

namespace felmar {

class CodeBiasAdapter {
public:
    static CodeBiasAdapter* s_getInstance();

    void m_inputCodeBias(const char* sat, const char* code, double value);
    // With fallback, a missing code is answered by the one fallback signal of
    // its band (table in the .cpp). out may be null.
    bool m_inquireCodeBias(bool fallback, const char* sat, const char* code, double* out);
    // DCB code1 - code2 in nanoseconds from the stored biases (type names
    // such as "C1C"); 1 when both are stored.
    int inquireDCB(int mjd, double sod, int isat, const char* code1, const char* code2, double& out);

    template <class Epoch>
    void m_corrCodeBias(int mjd, double sod, Epoch& obs);
    template <class Epoch>
    void m_corrC1P1(int mjd, double sod, Epoch& obs);
    template <class Epoch>
    void m_corrUncombinedModel(int mjd, double sod, Epoch& obs);

    // every stored value, for listings
    std::map<std::string, std::map<std::string, double>> m_snapshot();

    static CodeBiasAdapter* sInstance;

private:
    CodeBiasAdapter() = default;
    bool inquire_locked(bool fallback, const char* sat, const char* code, double* out);
    bool stored_locked(const std::string& sat, const std::string& code, double& out) const;
    // D(a, b) = (b_b - b_a) in nanoseconds; false when either is missing.
    bool diff_locked(const std::string& sat, const std::string& a, const std::string& b, double& ns) const;

    std::mutex m_mutex;
    std::map<std::string, std::map<std::string, double>> biases;
};

namespace codebias_detail {
constexpr double CLIGHT = 299792458.0;
inline int sys_row(const Deploy& d, int isat) {
    if (isat < 0 || isat >= MAXSAT || d.cprn_type[isat].empty()) return -1;
    const char* p = std::strchr(SYS, d.cprn_type[isat][0]);
    return p && *p ? static_cast<int>(p - SYS) : -1;
}
// The store key of a type name: without its first character.
inline std::string code_of(const char* label) { return label[0] ? std::string(label + 1) : std::string(); }
}  // namespace codebias_detail

template <class Epoch>
void CodeBiasAdapter::m_corrCodeBias(int, double, Epoch& obs) {
    using namespace codebias_detail;
    const Deploy& d = settings();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        int row = sys_row(d, i);
        int n = row < 0 ? 0 : d.nfreq_obs[row];
        for (int k = 0; k < std::min(n, 4); k++) {
            double& v = obs.m_obs[i][4 + k];
            if (v == 0.0) continue;
            std::string code = code_of(obs.m_obsLabel[i][4 + k]);
            double b = 0.0;
            if (inquire_locked(true, d.cprn[i].c_str(), code.c_str(), &b)) {
                v += b;
                continue;
            }
            Logtrace::m_logPrint("[%s,%d]:cprn = %s, obs-type = %s no correction\n", "m_corrCodeBias", __LINE__,
                                 d.cprn[i].c_str(), code.c_str());
            for (int j = 0; j < 8; j++) obs.m_obs[i][j] = 0.0;
        }
    }
}

template <class Epoch>
void CodeBiasAdapter::m_corrC1P1(int, double, Epoch& obs) {
    using namespace codebias_detail;
    const Deploy& d = settings();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        int row = sys_row(d, i);
        if (row < 0 || SYS[row] != 'G') continue;
        double b1c = 0.0, b1w = 0.0;
        bool both = stored_locked(d.cprn[i], "1C", b1c) && stored_locked(d.cprn[i], "1W", b1w);
        for (int k = 0; k < std::min(d.nfreq_obs[row], 4); k++) {
            double& v = obs.m_obs[i][4 + k];
            if (v == 0.0) continue;
            const char* label = obs.m_obsLabel[i][4 + k];
            if (std::strstr(label, "C1C")) {
                if (both) v -= (b1w - b1c);
                if (v == 0.0) continue;
            }
            if (std::strstr(label, "C2D") && both) v -= (b1w - b1c);
        }
    }
}

template <class Epoch>
void CodeBiasAdapter::m_corrUncombinedModel(int, double, Epoch& obs) {
    using namespace codebias_detail;
    const Deploy& d = settings();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        int row = sys_row(d, i);
        if (row < 0 || d.nfreq_used[row] != 3 || obs.m_obs[i][6] == 0.0) continue;
        const char s = SYS[row];
        const std::string& sat = d.cprn[i];
        std::string c1 = code_of(obs.m_obsLabel[i][4]);
        std::string c2 = code_of(obs.m_obsLabel[i][5]);
        std::string c3 = code_of(obs.m_obsLabel[i][6]);
        if (s == 'G' && c1 == "1C") c1 = "1W";
        double d12 = 0.0, d13 = 0.0;
        bool has12 = diff_locked(sat, c1, c2, d12);
        bool has13 = diff_locked(sat, c1, c3, d13);
        auto try_pairs = [&](std::initializer_list<std::pair<const char*, const char*>> pairs, double& out) {
            for (const auto& p : pairs)
                if (diff_locked(sat, p.first, p.second, out)) return true;
            return false;
        };
        if (!has12) {
            switch (s) {
                case 'B':
                case 'C': has12 = try_pairs({{"2I", "6I"}}, d12); break;
                case 'E': has12 = try_pairs({{"1X", "5X"}, {"1C", "5Q"}}, d12); break;
                case 'G': has12 = try_pairs({{"1W", "2W"}}, d12); break;
                case 'J': has12 = try_pairs({{"1X", "2X"}}, d12); break;
                case 'R': has12 = try_pairs({{"1C", "2P"}}, d12); break;
                default: break;
            }
        }
        if (!has13) {
            switch (sat.empty() ? '\0' : sat[0]) {
                case 'B': has13 = try_pairs({{"2I", "7I"}}, d13); break;
                case 'C': has13 = try_pairs({{"2I", "5X"}, {"2I", "5P"}}, d13); break;
                case 'E':
                    if (std::strstr(d.freq_used[row][2], "L7"))
                        has13 = try_pairs({{"1X", "7X"}, {"1C", "7Q"}}, d13);
                    else if (std::strstr(d.freq_used[row][2], "L6"))
                        has13 = try_pairs({{"1X", "6X"}, {"1C", "6C"}}, d13);
                    break;
                case 'G': has13 = try_pairs({{"1W", "5X"}, {"1W", "5Q"}}, d13); break;
                case 'J': has13 = try_pairs({{"1X", "5X"}, {"1X", "5Q"}}, d13); break;
                default: break;
            }
        }
        if (has12 && has13) {
            double f1 = freqbytp(i, d.freq_used[row][0]);
            double f2 = freqbytp(i, d.freq_used[row][1]);
            double f3 = freqbytp(i, d.freq_used[row][2]);
            double g12 = (f1 / f2) * (f1 / f2), g13 = (f1 / f3) * (f1 / f3);
            double m12 = d12 / 1e9 * CLIGHT, m13 = d13 / 1e9 * CLIGHT;
            obs.m_obs[i][6] -= (g13 - 1.0) / (g12 - 1.0) * m12 - m13;
        } else {
            obs.m_obs[i][2] = 0.0;
            obs.m_obs[i][6] = 0.0;
            Epoch::s_checkObs(i, obs.m_obs[i], obs.m_dop[i], obs.m_snr[i]);
        }
    }
}

}  // namespace felmar
