// Phase-delay and observable-specific bias records and the run-long store
// that keeps them; queries answer the record nearest in time.
#pragma once

#include <cmath>
#include <cstring>
#include <list>
#include <mutex>

#include "Config/Controller.h"
#include "Config/Deploy.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

// No value in sigval.
constexpr double UPD_NOVALUE = 999.0;

class Updc {
public:
    Updc() = default;
    virtual ~Updc() = default;
    Updc(const Updc&) = default;
    Updc& operator=(const Updc&) = default;
    virtual bool v_checkSatellite(const char*, const char*) { return false; }

    int mjd = 0;  // 0: empty record
    double sod = 0.0;
    double sigval[MAXSAT][4] = {};  // metres
};

class Upd_bias : public Updc {
public:
    Upd_bias() {
        for (auto& row : sigval)
            for (double& v : row) v = UPD_NOVALUE;
    }
    // The satellite is configured, the name is one of its system's observed
    // frequencies and the record holds a value there.
    bool v_checkSatellite(const char* sat, const char* code) override {
        const Deploy& d = Controller::s_getInstance()->deploy;
        int isat = pointer_string(d.nprn, d.cprn, sat);
        if (isat < 0) return false;
        const char* p = std::strchr(SYS, d.cprn[isat][0]);
        if (!p) return false;
        int isys = static_cast<int>(p - SYS);
        int k = pointer_charstr(d.nfreq_obs[isys] < 4 ? d.nfreq_obs[isys] : 4, 4, &d.freq_obs[isys][0][0], code);
        return k >= 0 && sigval[isat][k] != UPD_NOVALUE;
    }
};

class UpdAdapter {
public:
    UpdAdapter() = default;
    void v_inputBias(Upd_bias& rec) {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_bias.push_back(rec);
    }
    // Copies the record nearest in time into out; out stays as it was when
    // nothing is stored.
    void m_inquireBias(int mjd, double sod, Upd_bias& out) {
        std::lock_guard<std::mutex> lk(m_mutex);
        const Upd_bias* best = nullptr;
        double gap = 0.0;
        for (const Upd_bias& b : m_bias) {
            double g = std::fabs((b.mjd - mjd) * 86400.0 + b.sod - sod);
            if (!best || g < gap) {
                best = &b;
                gap = g;
            }
        }
        if (best) out = *best;
    }

private:
    std::mutex m_mutex;
    std::list<Upd_bias> m_bias;
};

}  // namespace felmar
