#pragma once
// Numbers of configuration values read whole: scanf would take "30s" as 30
// and "abc" as nothing, and the run would go on with a value nobody wrote.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace felmar {

inline std::vector<std::string> config_words(const std::string& v) {
    std::istringstream in(v);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A word written as a decimal number: an optional sign, digits with at most
// one point, an optional exponent. strtod alone took "0x1e" as 30, and
// "inf" or "nan" as numbers.
inline bool decimal_word(const std::string& w) {
    size_t i = 0, digits = 0;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) i++;
    for (; i < w.size() && std::isdigit(static_cast<unsigned char>(w[i])); i++) digits++;
    if (i < w.size() && w[i] == '.') {
        i++;
        size_t frac = 0;
        for (; i < w.size() && std::isdigit(static_cast<unsigned char>(w[i])); i++) frac++;
        digits += frac;
    }
    if (digits == 0) return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        i++;
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) i++;
        size_t exp = 0;
        for (; i < w.size() && std::isdigit(static_cast<unsigned char>(w[i])); i++) exp++;
        if (exp == 0) return false;
    }
    return i == w.size();
}

// One whole word as a finite decimal number.
inline bool config_double(const std::string& w, double& out) {
    if (!decimal_word(w)) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(w.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
    out = v;
    return true;
}

inline bool config_int(const std::string& w, int& out) {
    if (!decimal_word(w) || w.find_first_of(".eE") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(w.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

// The words of a value from the first'th on as the numbers of the format
// ('d' an int, 'f' a double), in order; fewer words than the format leave
// the rest untouched. Returns "" when all read, else what is wrong.
inline std::string config_numbers(const std::string& v, const char* format, const std::vector<void*>& into,
                                  size_t first = 0) {
    std::vector<std::string> w = config_words(v);
    size_t n = 0;
    while (format[n]) n++;
    if (w.size() > first + n) return "more values than the key takes";
    for (size_t i = first; i < w.size(); i++) {
        bool ok = format[i - first] == 'd' ? config_int(w[i], *static_cast<int*>(into[i - first]))
                                           : config_double(w[i], *static_cast<double*>(into[i - first]));
        if (!ok) return "\"" + w[i] + "\" is not a number";
    }
    return "";
}

}  // namespace felmar
