/*
 * Reads doubles and ints from bounded character ranges and walks a position through a line with
 * them. A real is tried first as an integer scaled by a power of ten, then by from_chars, and what
 * those two cannot settle goes to strtod. The free readers return the end of the number, or null
 * with the output untouched, and the Scanner methods move their position or judge a whole word by
 * that result.
 */
#include "Config/Utils/NumberText.h"

#include <charconv>
#include <cmath>
#include <climits>
#include <cstddef>
#include <cstdint>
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
    // Strictly less keeps a byte for the terminator, so texts of up to 127 characters need no
    // heap.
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

// Decimal texts of up to 19 digits with a small exponent, the bulk of
// every product file: the digits as an integer scaled by one exact power of
// ten, which is correctly rounded when both are exact doubles (as strtod's
// value is). false leaves the text to from_chars.
bool fast_decimal(const char* q, const char* e, double& x, const char*& end) {
    // 1e22 is the last power of ten that a double holds exactly, so the table ends there.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    uint64_t m = 0;  // wraps past 19 digits, which are refused below
    const char* p = q;
    for (; p < e && digit(*p); ++p) m = m * 10 + static_cast<uint64_t>(*p - '0');
    ptrdiff_t count = p - q;
    int scale = 0;
    if (p < e && *p == '.') {
        const char* f = ++p;
        for (; p < e && digit(*p); ++p) m = m * 10 + static_cast<uint64_t>(*p - '0');
        // "12.50" becomes 1250 with scale -2, and 1250 / 100 gives 12.5 with a single rounding.
        scale = -static_cast<int>(p - f);
        count += p - f;
    }
    // Nineteen digits fit in 64 bits, so m is exact once this passes. Leading zeros count as
    // digits too.
    if (count == 0 || count > 19) return false;
    if (p < e && (*p == 'e' || *p == 'E')) {
        const char* x0 = p + 1;
        bool neg = false;
        if (x0 < e && (*x0 == '+' || *x0 == '-')) neg = *x0++ == '-';
        // The exponent is taken only when a digit follows, so "5e+" ends right after the 5.
        if (x0 < e && digit(*x0)) {
            int ex = 0;
            for (p = x0; p < e && digit(*p); ++p) {
                if (ex > 9999) return false;
                ex = ex * 10 + (*p - '0');
            }
            scale += neg ? -ex : ex;
        }
    }
    if (m > (uint64_t{1} << 53)) return false;
    if (m == 0)
        x = 0.0;
    else if (scale >= 0 && scale <= 22)
        x = static_cast<double>(m) * kPow10[scale];
    else if (scale < 0 && scale >= -22)
        x = static_cast<double>(m) / kPow10[-scale];
    else
        return false;
    end = p;
    return true;
}

}  // namespace

const char* read_double(const char* p, const char* e, double& v) {
    const char* s = skip_blanks(p, e);
    const char* q = s;
    bool neg = false;
    if (q < e && (*q == '+' || *q == '-')) neg = *q++ == '-';
    // from_chars accepts a minus of its own, so without this test "--5" would read as 5.
    if (q == e || *q == '+' || *q == '-') return nullptr;
    // from_chars would read "0x1F" as 0 and stop at the x. The copy starts at s so that strtod
    // sees the sign as well.
    if (e - q > 1 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) return strtod_copy(s, e, v);
    double x = 0.0;
    const char* end = nullptr;
    if (fast_decimal(q, e, x, end)) {
        v = neg ? -x : x;
        return end;
    }
    const auto r = std::from_chars(q, e, x);
    if (r.ec == std::errc::invalid_argument) return nullptr;
    if (r.ec != std::errc()) return strtod_copy(s, e, v);
    v = neg ? -x : x;
    return r.ptr;
}

const char* read_int(const char* p, const char* e, int& v) {
    const char* q = skip_blanks(p, e);
    bool neg = false;
    if (q < e && (*q == '+' || *q == '-')) neg = *q++ == '-';
    const char* d = q;
    int64_t x = 0;
    for (; q < e && static_cast<unsigned char>(*q - '0') < 10; ++q) {
        x = x * 10 + (*q - '0');
        // Tested after each digit, so the 64-bit x cannot overflow. One above INT_MAX is let
        // through for "-2147483648"; without the minus the later test refuses it.
        if (x > int64_t{INT_MAX} + 1) return nullptr;
    }
    if (q == d) return nullptr;
    if (neg) x = -x;
    if (x > INT_MAX) return nullptr;
    v = static_cast<int>(x);
    return q;
}

// The view points into the scanned line, which must outlive it.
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

// The word is consumed even when it is refused, unlike in real(), while v keeps its old value.
bool Scanner::real_word(double& v) {
    const std::string_view w = word();
    double x = 0;
    if (w.empty() || read_double(w.data(), w.data() + w.size(), x) != w.data() + w.size() || !std::isfinite(x))
        return false;
    v = x;
    return true;
}

bool Scanner::real_words(double* v, int n) {
    for (int i = 0; i < n; i++)
        if (!real_word(v[i])) return false;
    return true;
}

bool Scanner::integer_word(int& v) {
    const std::string_view w = word();
    int x = 0;
    if (w.empty() || read_int(w.data(), w.data() + w.size(), x) != w.data() + w.size()) return false;
    v = x;
    return true;
}

}  // namespace felmar::numtext
