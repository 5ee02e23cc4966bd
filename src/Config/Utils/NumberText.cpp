#include "Config/Utils/NumberText.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace felmar::numtext {

namespace {

// strtod itself on a terminated copy: for the forms from_chars reads
// otherwise (hexadecimal) or not at all (values out of range).
const char* strtod_copy(const char* s, const char* e, double& v) {
    char small[128];
    std::string big;
    const size_t n = static_cast<size_t>(e - s);
    const char* text = small;
    if (n < sizeof small) {
        std::memcpy(small, s, n);
        small[n] = '\0';
    } else {
        big.assign(s, n);
        text = big.c_str();
    }
    char* end = nullptr;
    const double x = std::strtod(text, &end);
    if (end == text) return nullptr;
    v = x;
    return s + (end - text);
}

}  // namespace

const char* read_double(const char* p, const char* e, double& v) {
    const char* s = skip_blanks(p, e);
    const char* q = s;
    bool neg = false;
    if (q < e && (*q == '+' || *q == '-')) neg = *q++ == '-';
    if (q == e || *q == '+' || *q == '-') return nullptr;
    if (e - q > 1 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) return strtod_copy(s, e, v);
    double x = 0.0;
    const auto r = std::from_chars(q, e, x);
    if (r.ec == std::errc::invalid_argument) return nullptr;
    if (r.ec != std::errc()) return strtod_copy(s, e, v);
    v = neg ? -x : x;
    return r.ptr;
}

const char* read_int(const char* p, const char* e, int& v) {
    const char* q = skip_blanks(p, e);
    if (q < e && *q == '+') {
        ++q;
        if (q == e || *q == '-') return nullptr;
    }
    int x = 0;
    const auto r = std::from_chars(q, e, x);
    if (r.ec != std::errc()) return nullptr;
    v = x;
    return r.ptr;
}

std::string_view Scanner::word() {
    const char* b = skip_blanks(m_p, m_e);
    const char* w = b;
    while (w < m_e && !is_blank(*w)) ++w;
    m_p = w;
    return std::string_view(b, static_cast<size_t>(w - b));
}

bool Scanner::real(double& v) {
    const char* q = read_double(m_p, m_e, v);
    if (!q) return false;
    m_p = q;
    return true;
}

bool Scanner::integer(int& v) {
    const char* q = read_int(m_p, m_e, v);
    if (!q) return false;
    m_p = q;
    return true;
}

}  // namespace felmar::numtext
