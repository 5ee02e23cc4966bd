/*
 * Keeps the code biases in a two-level map, satellite then signal code, and answers look-ups from
 * it. The public methods take the mutex and the methods ending in _locked expect it to be held
 * already; calling a public one from inside a locked section would deadlock, as the mutex is not
 * recursive. A value is read either alone, if wanted with a substitute signal of the same band, or
 * as the difference of two signals.
 */
#include "Models/CodeBiasAdapter.h"

#include "Config/Utils/Fatal.h"

namespace felmar {

// Returns a copy, so the caller can go through it without holding the lock.
std::map<std::string, std::map<std::string, double>> CodeBiasAdapter::m_snapshot() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return biases;
}

CodeBiasAdapter* CodeBiasAdapter::sInstance = nullptr;

// sInstance stays null until the first call here.
CodeBiasAdapter* CodeBiasAdapter::s_getInstance() {
    // The SSR thread may be the first user: creation must not race.
    static CodeBiasAdapter* once = (sInstance = new CodeBiasAdapter());
    return once;
}

void CodeBiasAdapter::m_inputCodeBias(const char* sat, const char* code, double value) {
    if (!sat || !code) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A later value for the same satellite and code replaces the earlier one.
    biases[sat][code] = value;
}

bool CodeBiasAdapter::m_inquireCodeBias(bool fallback, const char* sat, const char* code, double* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return inquire_locked(fallback, sat, code, out);
}

bool CodeBiasAdapter::stored_locked(const std::string& sat, const std::string& code, double& out) const {
    auto s = biases.find(sat);
    if (s == biases.end()) return false;
    auto c = s->second.find(code);
    if (c == s->second.end()) return false;
    out = c->second;
    return true;
}

bool CodeBiasAdapter::diff_locked(const std::string& sat, const std::string& a, const std::string& b,
                                  double& ns) const {
    double ba = 0.0, bb = 0.0;
    if (!stored_locked(sat, a, ba) || !stored_locked(sat, b, bb)) return false;
    // Second minus first, metres to nanoseconds: with 0.0 m for a and 0.3 m for b the result is
    // about 1.001 ns.
    ns = (bb - ba) / codebias_detail::CLIGHT * 1e9;
    return true;
}

// A missing code is looked up again under its band's substitute: "2X" of a GPS satellite becomes
// "2W". An unknown satellite returns false before the switch, so the fatal branch is met only for
// a stored satellite with another system letter.
bool CodeBiasAdapter::inquire_locked(bool fallback, const char* sat, const char* code, double* out) {
    if (!sat || !code) return false;
    auto s = biases.find(sat);
    if (s == biases.end()) return false;
    auto c = s->second.find(code);
    if (c != s->second.end()) {
        if (out) *out = c->second;
        return true;
    }
    if (!fallback) return false;
    const char* alt = nullptr;
    switch (sat[0]) {
        case 'C':
            switch (code[0]) {
                case '2': alt = "2I"; break;
                case '5': alt = "5P"; break;
                case '6': alt = "6I"; break;
                case '7': alt = "7I"; break;
                default: break;
            }
            break;
        case 'E':
            switch (code[0]) {
                case '1': alt = "1C"; break;
                case '5': alt = "5Q"; break;
                case '6': alt = "6C"; break;
                case '7': alt = "7Q"; break;
                case '8': alt = "8Q"; break;
                default: break;
            }
            break;
        case 'G':
            // The C/A code has its own bias: never answered by the P code's.
            if (std::strstr(code, "1C")) break;
            switch (code[0]) {
                case '1': alt = "1W"; break;
                case '2': alt = "2W"; break;
                case '5': alt = "5X"; break;
                default: break;
            }
            break;
        case 'J':
            switch (code[0]) {
                case '1': alt = "1X"; break;
                case '2': alt = "2X"; break;
                case '5': alt = "5X"; break;
                default: break;
            }
            break;
        case 'R':
            switch (code[0]) {
                case '1': alt = "1P"; break;
                case '2': alt = "2P"; break;
                default: break;
            }
            break;
        default:
            Logtrace::m_logPrint("[%s,%d]:unknown gnss system %c\n", "m_inquireCodeBias", __LINE__, sat[0]);
            fatal_exit(1);
    }
    // Ends the recursion: when the substitute itself is missing, its own substitute is the same
    // code.
    if (!alt || std::strstr(code, alt)) return false;
    return inquire_locked(true, sat, alt, out);
}

// The epoch arguments are ignored, since the store holds one current value per signal. Both codes
// must be stored themselves: no substitute is used here, and out is left alone when the result is
// 0.
int CodeBiasAdapter::inquireDCB(int, double, int isat, const char* code1, const char* code2, double& out) {
    const Deploy& d = settings();
    if (isat < 0 || isat >= MAXSAT || !code1 || !code2) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    double ns = 0.0;
    if (!diff_locked(d.cprn[isat], codebias_detail::code_of(code1), codebias_detail::code_of(code2), ns)) return 0;
    out = ns;
    return 1;
}

}  // namespace felmar
