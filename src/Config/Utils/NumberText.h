// Numbers read from bounded text ranges without scanf or a copy of the
// field: the same values strtod and strtol give for the texts they accept,
// several times faster, for the large product and model files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace felmar::numtext {

// The blanks of the C locale: space and \t \n \v \f \r.
inline bool is_blank(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }

// First character at or after p that is no blank, or e.
inline const char* skip_blanks(const char* p, const char* e) {
    while (p < e && is_blank(*p)) ++p;
    return p;
}

// A floating-point number in [p, e) as strtod reads it (leading blanks and
// one sign skipped; decimal, hexadecimal, "inf" and "nan" forms; values out
// of range as strtod gives them). Returns the end of the number, or nullptr
// (v untouched) when the range holds none at its start.
const char* read_double(const char* p, const char* e, double& v);

// A decimal integer in [p, e) as strtol reads it (leading blanks and one
// sign skipped). nullptr when there is none or it does not fit an int.
const char* read_int(const char* p, const char* e, int& v);

// Whether x is finite and within lo to hi: the one check of a value read
// from a product or table against what it can physically be.
inline bool within(double x, double lo, double hi) { return x >= lo && x <= hi; }

// A number read as a real that is to become an integer field: set only when
// it is a whole number within lo to hi (a cast of one outside an int is
// undefined, and a wrong year would misdate in silence).
inline bool whole_within(double x, int lo, int hi, int& v) {
    if (!within(x, lo, hi) || x != static_cast<double>(static_cast<long long>(x))) return false;
    v = static_cast<int>(x);
    return true;
}

// The fixed field of width w at column c (0-based) of a line: a number is
// read from it alone (a blank field or one cut off by the line's end is
// blank as far as the line goes). 0.0 when it holds no number.
inline double field_double(std::string_view line, size_t c, size_t w) {
    if (c >= line.size()) return 0.0;
    const char* b = line.data() + c;
    const char* e = line.data() + std::min(line.size(), c + w);
    double v = 0.0;
    return read_double(b, e, v) ? v : 0.0;
}

// Reads a line field by field as sscanf does with "%s", "%d" and "%lf":
// every read skips blanks first, and a number ends where its text ends.
class Scanner {
public:
    explicit Scanner(std::string_view s) : m_p(s.data()), m_e(s.data() + s.size()) {}
    // The next run of non-blank characters; empty at the end of the line.
    std::string_view word();
    // The next number; false, with nothing consumed, when none starts there.
    bool real(double& v);
    bool integer(int& v);
    // The next word when all of it is one number ("30100x" and "1.5" as an
    // integer are none, nor a missing word); finite ones only for reals.
    bool real_word(double& v);
    bool integer_word(int& v);
    // The next n words as real_word reads them; false at the first that is
    // none (the values before it are set).
    bool real_words(double* v, int n);

private:
    const char* m_p;
    const char* m_e;
};

}  // namespace felmar::numtext
