/*
 * Cuts, pads and searches text in buffers whose size it is not told, so the caller must leave room
 * for the padding, separators and terminators written here. Trimming, padding, block names and the
 * splitter share one idea of a trailing blank: space, CR, LF or NUL. The fixed-width fillers pad a
 * line first, then put a zero digit into blank fields. Index look-ups return the first match or
 * -1.
 */
#include "Config/Utils/TextUtils.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace felmar {

namespace {

bool trailing_blank(char c) { return c == '\0' || c == '\n' || c == '\r' || c == ' '; }

// Cut trailing blanks, then pad with spaces (or cut) to exactly len characters.
void pad_to(char* line, int len) {
    // The line end must go first, or it would stay in the middle of the line, in front of the
    // padding.
    trim(line);
    int n = static_cast<int>(std::strlen(line));
    for (int i = n; i < len; i++) line[i] = ' ';
    line[len] = '\0';
}

bool all_blank(const char* p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i] != ' ') return false;
    return true;
}

}  // namespace

// The last two characters of a field do not count when it is tested for blank. With itemlen 16 the
// first 14 decide, and a blank field gets '0' as its second character. For ver 3.02 and nobs 4 the
// line becomes 3 + 4 * 16 = 67 characters, so the buffer needs 68.
void fillobs(char* line, int nobs, int itemlen, double ver) {
    int prefix = ver > 3.0 ? 3 : 0;
    int total = prefix + nobs * itemlen;
    pad_to(line, total);
    int look = itemlen - 2;
    for (int k = 0; k < nobs; k++) {
        char* f = line + prefix + k * itemlen;
        if (look <= 0 || all_blank(f, look)) {
            if (itemlen > 1) f[1] = '0';
        }
    }
}

void filleph(char* line, double ver) {
    int extra = ver >= 3.0 ? 1 : 0;
    // Four fields of 19 after a 3-character lead make 79, plus one when the lead is a character
    // wider.
    pad_to(line, 79 + extra);
    for (int k = 0; k < 4; k++) {
        char* f = line + 3 + extra + k * 19;
        if (all_blank(f, 19)) f[1] = '0';
    }
}

int pointer_string(int row, const std::string* string_array, const std::string& string) {
    for (int i = 0; i < row; i++)
        if (string_array[i].size() == string.size() && string_array[i] == string) return i;
    return -1;
}

int pointer_charstr(int row, int col, const char* string_array, const char* string) {
    size_t len = std::strlen(string);
    // Rows lie col bytes apart, and only the length of the key is compared, so a longer row that
    // begins with the key also matches.
    for (int i = 0; i < row; i++)
        if (std::strncmp(string_array + static_cast<size_t>(i) * col, string, len) == 0) return i;
    return -1;
}

int index_string(const char* src, char key) {
    int n = static_cast<int>(std::strlen(src));
    for (int i = 0; i < n; i++)
        if (src[i] == key) return i;
    return -1;
}

// Returns null and an empty dest when the range leaves src. "abcdef" with start 2 and length 3
// gives "cde"; a length of zero or less from a valid start gives an empty string and returns dest.
// memmove lets the two buffers overlap.
char* substringEx(char* dest, const char* src, int start, int length) {
    int len = static_cast<int>(std::strlen(src));
    if (start < 0 || start >= len || start + length > len) {
        dest[0] = '\0';
        return nullptr;
    }
    int n = length > 0 ? length : 0;
    std::memmove(dest, src + start, n);
    dest[n] = '\0';
    return dest;
}

char* left_justify_string(char* string) {
    char* p = string;
    while (*p == '\n' || *p == '\r' || *p == ' ') p++;
    return p;
}

char* toUpper(char* str) {
    for (char* p = str; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return str;
}

char* toLower(char* str) {
    for (char* p = str; *p; p++)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return str;
}

bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }

void findkey(std::ifstream& in, const char* keyword, const char* sinex_bloc, char* value) {
    // An earlier search that hit the end of the file leaves the stream failed, and seekg would not
    // move it.
    in.clear();
    in.seekg(0, std::ios::beg);
    std::string bloc(sinex_bloc ? sinex_bloc : "");
    while (!bloc.empty() && trailing_blank(bloc.back())) bloc.pop_back();
    std::string line;
    if (!bloc.empty()) {
        while (std::getline(in, line))
            if (line.size() > bloc.size() && line[0] == '+' && line.compare(1, bloc.size(), bloc) == 0) break;
    }
    std::strcpy(value, "EMPTY");
    while (std::getline(in, line)) {
        if (!line.empty() && (line[0] == '#' || line[0] == '*')) continue;
        if (!bloc.empty() && line.size() > bloc.size() && line[0] == '-' && line.compare(1, bloc.size(), bloc) == 0)
            return;
        if (line.find(keyword) == std::string::npos) continue;
        size_t eq = line.find('=');
        // Without '=' the value starts at the line's first character. Blanks are kept: "key = 12 !
        // note" yields " 12 ".
        size_t from = eq == std::string::npos ? 0 : eq + 1;
        size_t to = line.find_first_of("!#", from);
        if (to == std::string::npos) to = line.size();
        std::string v = line.substr(from, to - from);
        std::memcpy(value, v.data(), v.size());
        value[v.size()] = '\0';
        return;
    }
}

char* trim(char* pStr) {
    int n = static_cast<int>(std::strlen(pStr));
    for (int i = n - 1; i >= 0 && trailing_blank(pStr[i]); i--) pStr[i] = '\0';
    return pStr;
}

int len_trim(const char* pStr) {
    int n = static_cast<int>(std::strlen(pStr));
    while (n > 0 && trailing_blank(pStr[n - 1])) n--;
    return n;
}

void split_string(bool lnoempty, char* line, char cbeg, char cend, char separator, int* nword, char* cell,
                  int len_cell) {
    int start = 0, stop;
    if (cbeg != ' ') {
        const char* p = std::strchr(line, cbeg);
        start = p ? static_cast<int>(p - line) : 0;
    }
    if (cend == ' ') {
        stop = len_trim(line) - 1;
    } else {
        const char* p = std::strchr(line, cend);
        if (!p) {
            *nword = 0;
            return;
        }
        stop = static_cast<int>(p - line);
    }
    *nword = 0;
    if (len_trim(line) == 0 || stop < start) return;
    // A closing separator lets the loop below flush the last word like the others. "a,,b" gives
    // two cells with lnoempty set, otherwise three, the middle one holding two spaces. Begin and
    // end characters stay in their cells.
    if (line[stop] != separator) {
        line[stop + 1] = separator;
        line[stop + 2] = '\0';
        stop++;
    } else {
        line[stop + 2] = '\0';
    }
    int tok = start;
    for (int i = start; i <= stop; i++) {
        if (line[i] != separator) continue;
        int len = i - tok;
        char* dst = cell + static_cast<size_t>(*nword) * len_cell;
        if (len > 0) {
            std::memcpy(dst, line + tok, len);
            dst[len] = '\0';
            (*nword)++;
        } else if (!lnoempty) {
            std::strcpy(dst, "  ");
            (*nword)++;
        }
        tok = i + 1;
    }
}

int field_int(double v) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

bool read_capped_line(std::FILE* fp, std::string& line, size_t max) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(fp)) != EOF) {
        // Set before the newline test, so an empty line returns true and differs from the end of
        // the file.
        any = true;
        if (c == '\n') break;
        if (line.size() < max) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

}  // namespace felmar
