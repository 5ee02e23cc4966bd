/*
 * Formats printf-style records in one walk over the format, converting numbers with std::to_chars
 * into a bounded buffer. At the first conversion it does not handle, the walk gives up and
 * vsnprintf formats the whole record again from a second copy of the arguments, overwriting any
 * partial text. append_format builds on this with a stack buffer and a second, exactly sized
 * attempt for long text. holds_nonfinite stands apart and only scans finished text.
 */
#include "Config/Utils/RecordFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace felmar {

namespace {

// Output bounded as vsnprintf's: the text past size - 1 is only counted.
struct Sink {
    char* buf;
    size_t size;
    // Length of the whole text, which may exceed size; it becomes the return value.
    size_t len = 0;
    void put(const char* s, size_t n) {
        // Written as len + 1 < size because size - 1 would wrap for size 0. With size 8 and len 5
        // there is room for 2: putting 4 characters copies 2 and sets len to 9, and end() then
        // writes the NUL at index 7.
        if (len + 1 < size) {
            const size_t room = size - 1 - len;
            std::memcpy(buf + len, s, n < room ? n : room);
        }
        len += n;
    }
    void fill(char c, size_t n) {
        for (; n > 0; --n) {
            if (len + 1 < size) buf[len] = c;
            ++len;
        }
    }
    void end() {
        if (size > 0) buf[len < size ? len : size - 1] = '\0';
    }
};

struct Spec {
    bool left = false, plus = false, space = false, zero = false;
    int width = 0;
    // -1 means no precision was given, which differs from 0, the meaning of a bare ".".
    int prec = -1;
};

// A converted field: sign (or none), then body, padded to the width.
void emit(Sink& out, const Spec& sp, char sign, const char* body, size_t n, bool zeroPad) {
    const size_t len = n + (sign ? 1 : 0);
    const size_t pad = sp.width > 0 && static_cast<size_t>(sp.width) > len ? sp.width - len : 0;
    // Blanks go before the sign but zeros after it: -2.5 with "%06.1f" becomes "-002.5". The -
    // flag overrides the 0 flag.
    if (!sp.left && !(zeroPad && sp.zero)) out.fill(' ', pad);
    if (sign) out.put(&sign, 1);
    if (!sp.left && zeroPad && sp.zero) out.fill('0', pad);
    out.put(body, n);
    if (sp.left) out.fill(' ', pad);
}

char sign_of(bool negative, const Spec& sp) { return negative ? '-' : sp.plus ? '+' : sp.space ? ' ' : 0; }

void emit_integer(Sink& out, const Spec& sp, long v) {
    // Room for the 20 digits of the largest 64-bit value. to_chars writes no NUL, so the length
    // comes from the returned pointer.
    char digits[24];
    const bool neg = v < 0;
    // the magnitude as unsigned: also for the most negative value
    const unsigned long mag = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    const auto r = std::to_chars(digits, digits + sizeof digits, mag);
    emit(out, sp, sign_of(neg, sp), digits, static_cast<size_t>(r.ptr - digits), true);
}

// false: a form left to vsnprintf
bool emit_real(Sink& out, const Spec& sp, double v, char conv) {
    const int prec = sp.prec < 0 ? 6 : sp.prec;
    if (prec > 60) return false;
    // The largest double has 309 digits before the point; with the point and at most 60 decimals
    // that makes 370 characters, which fits.
    char text[400];
    // signbit rather than v < 0, so that -0.0 keeps its minus sign as in printf.
    const bool neg = std::signbit(v);
    const std::chars_format form = conv == 'f' || conv == 'F' ? std::chars_format::fixed : std::chars_format::scientific;
    const auto r = std::to_chars(text, text + sizeof text, std::fabs(v), form, prec);
    if (r.ec != std::errc()) return false;
    size_t n = static_cast<size_t>(r.ptr - text);
    // to_chars writes lower case; this raises the exponent letter and also "inf" and "nan".
    if (conv == 'E' || conv == 'F')
        for (size_t i = 0; i < n; ++i)
            if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    // not-a-number and infinity are padded with blanks, also with the 0 flag
    emit(out, sp, sign_of(neg, sp), text, n, std::isfinite(v));
    return true;
}

// Formats fmt into out; false at the first conversion it leaves to vsnprintf.
bool format_fast(Sink& out, const char* fmt, va_list ap) {
    const char* p = fmt;
    while (*p) {
        const char* q = std::strchr(p, '%');
        if (!q) {
            out.put(p, std::strlen(p));
            break;
        }
        out.put(p, static_cast<size_t>(q - p));
        p = q + 1;
        if (*p == '%') {
            out.put("%", 1);
            ++p;
            continue;
        }
        Spec sp;
        // Flags may come in any order and repeat. A 0 is a flag only here, before the first width
        // digit: "%010d" has the 0 flag and width 10.
        for (;; ++p) {
            if (*p == '-')
                sp.left = true;
            else if (*p == '+')
                sp.plus = true;
            else if (*p == ' ')
                sp.space = true;
            else if (*p == '0')
                sp.zero = true;
            else
                break;
        }
        for (; *p >= '0' && *p <= '9'; ++p) {
            sp.width = sp.width * 10 + (*p - '0');
            // Stopping inside the loop also keeps a long run of digits from overflowing the int.
            if (sp.width > 4096) return false;
        }
        if (*p == '.') {
            ++p;
            sp.prec = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                sp.prec = sp.prec * 10 + (*p - '0');
                if (sp.prec > 4096) return false;
            }
        }
        bool isLong = false;
        // Takes a single l. A second one, as in "%lld", reaches the default case and leaves the
        // record to vsnprintf.
        if (*p == 'l') {
            isLong = true;
            ++p;
        }
        // A format ending in a lone % yields the NUL here; the default case returns before p, now
        // past the end, is read again.
        const char conv = *p++;
        switch (conv) {
            case 'd':
            case 'i': {
                if (sp.prec >= 0) return false;
                // The argument must be read with the type the format names, or this and the
                // following arguments would be misread.
                const long v = isLong ? va_arg(ap, long) : va_arg(ap, int);
                emit_integer(out, sp, v);
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
                if (!emit_real(out, sp, va_arg(ap, double), conv)) return false;
                break;
            case 's': {
                if (isLong) return false;
                const char* s = va_arg(ap, const char*);
                if (!s) return false;
                // With a precision the string need not be terminated, so no more than that many
                // characters are examined.
                size_t n = sp.prec < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(sp.prec));
                emit(out, sp, 0, s, n, false);
                break;
            }
            case 'c': {
                if (isLong || sp.prec >= 0) return false;
                const char c = static_cast<char>(va_arg(ap, int));
                emit(out, sp, 0, &c, 1, false);
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

int format_record(char* buf, size_t size, const char* fmt, va_list ap) {
    va_list again;
    // The fast path consumes ap even when it fails midway, so the copy for vsnprintf has to be
    // taken first.
    va_copy(again, ap);
    Sink out{buf, size};
    int n;
    if (format_fast(out, fmt, ap)) {
        out.end();
        n = static_cast<int>(out.len);
    } else {
        n = std::vsnprintf(buf, size, fmt, again);
    }
    va_end(again);
    return n;
}

int format_record(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = format_record(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

void append_format(std::string& out, const char* fmt, ...) {
    char small[512];
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    const int n = format_record(small, sizeof small, fmt, ap);
    va_end(ap);
    // n excludes the NUL, so 511 characters still fit and 512 take the second attempt. An empty or
    // failed result appends nothing.
    if (n > 0 && static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
    } else if (n > 0) {
        const size_t at = out.size();
        // One extra character for the NUL that format_record writes; the second resize drops it
        // again.
        out.resize(at + static_cast<size_t>(n) + 1);
        format_record(&out[at], static_cast<size_t>(n) + 1, fmt, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

// Looks for "nan" or "inf" as a whole word with an optional sign. "-inf" and "1.0,nan" match;
// "info" fails on the character after it and "x=nan" on the one before.
bool holds_nonfinite(const char* text, size_t n) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';'; };
    for (size_t i = 0; i + 3 <= n; i++) {
        const char a = lower(text[i]), b = lower(text[i + 1]), c = lower(text[i + 2]);
        const bool nan = a == 'n' && b == 'a' && c == 'n', inf = a == 'i' && b == 'n' && c == 'f';
        if (!nan && !inf) continue;
        size_t s = i;
        if (s > 0 && (text[s - 1] == '-' || text[s - 1] == '+')) s--;
        if (s > 0 && !blank(text[s - 1])) continue;
        size_t e = i + 3;
        // Extends the word over "infinity", if that many characters remain, so that the end check
        // looks behind the full word.
        if (inf && n - e >= 5) {
            bool word = true;
            for (size_t k = 0; k < 5; k++) word = word && lower(text[e + k]) == "inity"[k];
            if (word) e += 5;
        }
        // The parenthesis admits the "nan(...)" form that printf may write.
        if (e == n || blank(text[e]) || text[e] == '(') return true;
    }
    return false;
}

}  // namespace felmar
