// The file-name pattern table (tables key "qlbfln"): keyword to pattern, and
// the expansion of a pattern for a date, an hour and caller keywords.
#pragma once

#include <string>
#include <vector>

namespace felmar {

class Patterns {
public:
    Patterns();
    ~Patterns() = default;

    void readFile();
    // flag 0: the table's pattern for keyword; otherwise the pattern is the
    // text of out on entry. keys: "NAME=value" entries joined by ":".
    void m_getPatternName(int flag, const char* keyword, const char* keys, int year, int month, int day, int hour,
                          char* out);

    // Whether the table holds a pattern for keyword.
    bool m_hasPattern(const char* keyword) const;
    // The table index of keyword, -1 when it has none.
    int m_indexOf(const char* keyword) const;

    static Patterns* s_getInstance();
    static Patterns* m_Instance;

    char m_keys[100][256];
    char m_patterns[100][256];
    int m_count = 0;
    int m_capacity = 100;
    // the file read and the line of each keyword, for what a missing pattern says
    std::string m_file;
    std::vector<int> m_lines;
};

}  // namespace felmar
