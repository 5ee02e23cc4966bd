/*
 * Collects the text the library puts out and writes small ephemeris files whose numbers can be
 * computed again. A living Capture routes output through sink into three global buffers and makes
 * fatal exits throw. The buffers and the sink are global, so one Capture at a time can be relied
 * on. WriteDe fills the blocks laid out by DefaultSpec with values of Coefficient, and a test
 * calls Coefficient with the same indices to know what a reader must find.
 */
#include "celestial_test_support.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

namespace celestial_test {

namespace {
std::mutex g_m;
std::string g_console, g_stat, g_trace;

void sink(felmar::cenv::Channel c, const std::string& text) {
    std::lock_guard<std::mutex> lk(g_m);
    switch (c) {
        case felmar::cenv::Channel::Console: g_console += text; break;
        case felmar::cenv::Channel::Stat: g_stat += text; break;
        case felmar::cenv::Channel::Trace: g_trace += text; break;
    }
}
}  // namespace

// The former handler is kept for the destructor, and the buffers are emptied before the sink is
// connected.
Capture::Capture() : m_prev(felmar::set_fatal_handler(&felmar::throw_on_fatal)) {
    clear();
    felmar::cenv::setSink(&sink);
}
Capture::~Capture() {
    felmar::cenv::setSink(nullptr);
    felmar::set_fatal_handler(m_prev);
}
std::string Capture::console() const {
    std::lock_guard<std::mutex> lk(g_m);
    // The copy is made before the lock is released.
    return g_console;
}
std::string Capture::stat() const {
    std::lock_guard<std::mutex> lk(g_m);
    return g_stat;
}
std::string Capture::trace() const {
    std::lock_guard<std::mutex> lk(g_m);
    return g_trace;
}
void Capture::clear() {
    std::lock_guard<std::mutex> lk(g_m);
    g_console.clear();
    g_stat.clear();
    g_trace.clear();
}

DeSpec DefaultSpec() {
    DeSpec s;
    // ncf and sub-intervals per body; bodies 0..8 planets, 9 Moon, 10 Sun, 11 nutations, 12 librations
    const int ncf[13] = {6, 6, 9, 6, 6, 6, 6, 6, 6, 13, 11, 10, 10};
    const int na[13] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 8, 2, 4, 4};
    const int comps[13] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3};
    // Positions count from 1, and the first two numbers of a record are its dates. Body 0 takes 6
    // * 2 * 3 = 36 numbers, so body 1 starts at 39; the last block ends at 832 of 1018.
    int next = 3;
    for (int b = 0; b < 13; ++b) {
        s.triples[b][0] = next;
        s.triples[b][1] = ncf[b];
        s.triples[b][2] = na[b];
        next += ncf[b] * na[b] * comps[b];
    }
    return s;
}

// Each index enters the sine with its own factor, so mixed-up indices show as wrong values. Terms
// shrink with j as in a converging series.
double Coefficient(int r, int b, int l, int i, int j) {
    const double scale = b == 11 || b == 12 ? 1e-3 : (b == 9 ? 4e5 : 1.5e8);
    return scale * std::sin(1.0 + 0.37 * r + 1.3 * b + 0.71 * l + 2.1 * i + 0.53 * j) / (1.0 + j * j);
}

// Two header records precede the data. stride must hold at least the 8144 bytes of a record.
void WriteDe(const std::string& path, const DeSpec& spec, long stride) {
    const int comps[13] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3};
    std::vector<unsigned char> file(static_cast<size_t>(stride) * (2 + spec.records), 0);
    unsigned char* r0 = file.data();
    const char title[] = "generated ephemeris for tests";
    std::fill(file.begin(), file.begin() + 252, static_cast<unsigned char>(' '));
    std::copy(title, title + sizeof title - 1, file.begin());
    const double ss[3] = {spec.ss0, spec.ss0 + spec.ss2 * spec.records, spec.ss2};
    // Copied bytewise because offset 2652 is not aligned for a double.
    std::memcpy(r0 + 2652, ss, sizeof ss);
    const int32_t ncon = 0;
    std::memcpy(r0 + 2676, &ncon, 4);
    std::memcpy(r0 + 2680, &spec.au, 8);
    std::memcpy(r0 + 2688, &spec.emrat, 8);
    for (int b = 0; b < 12; ++b)
        for (int k = 0; k < 3; ++k) {
            int32_t v = spec.triples[b][k];
            std::memcpy(r0 + 2696 + 4 * (3 * b + k), &v, 4);
        }
    const int32_t denum = 999;
    std::memcpy(r0 + 2840, &denum, 4);
    // The thirteenth triple stands apart: twelve end at 2696 + 144 = 2840, where denum lies
    // between.
    for (int k = 0; k < 3; ++k) {
        int32_t v = spec.triples[12][k];
        std::memcpy(r0 + 2844 + 4 * k, &v, 4);
    }
    for (int r = 0; r < spec.records; ++r) {
        std::vector<double> rec(1018, 0.0);
        rec[0] = spec.ss0 + r * spec.ss2;
        rec[1] = rec[0] + spec.ss2;
        for (int b = 0; b < 13; ++b) {
            const int s = spec.triples[b][0], c = spec.triples[b][1], na = spec.triples[b][2];
            for (int l = 0; l < na; ++l)
                for (int i = 0; i < comps[b]; ++i)
                    for (int j = 0; j < c; ++j) {
                        // For the Moon s is 255, so l = 1, i = 2, j = 0 gives 254 + 5 * 13 = 319.
                        const size_t k = static_cast<size_t>(s - 1 + (l * comps[b] + i) * c + j);
                        // Coefficients a spec places past the record are dropped.
                        if (k < rec.size()) rec[k] = Coefficient(r, b, l, i, j);
                    }
        }
        std::memcpy(file.data() + static_cast<size_t>(stride) * (2 + r), rec.data(), 8144);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

}  // namespace celestial_test
