// printf-style formatting of log records and product lines, several times
// faster than vsnprintf for the conversions the engine's records use
// ("%d", "%f", "%e", "%s", "%c" with flags, width and precision), with
// exactly vsnprintf's text. Any other conversion formats the whole record
// through vsnprintf itself.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace felmar {

// As vsnprintf: writes at most size - 1 characters and a terminating NUL
// (size > 0) and returns the length of the whole text.
int format_record(char* buf, size_t size, const char* fmt, va_list ap);
int format_record(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Appends the formatted text to out.
void append_format(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Whether the text holds a number that is not finite as printf writes one
// ("nan", "-nan", "inf", "-inf", any case, as a whole word).
bool holds_nonfinite(const char* text, size_t n);

}  // namespace felmar
