#pragma once
// The nearest known word to one the engine does not know, for the message
// that refuses it: a misspelt key or switch is then plain to see.
#include <algorithm>
#include <string>
#include <vector>

namespace felmar {

inline size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// The known word with the fewest edits to word (the first of equals).
template <class Words>
std::string nearest_word(const std::string& word, const Words& known) {
    std::string best;
    size_t best_d = static_cast<size_t>(-1);
    for (const auto& k : known) {
        const size_t d = edit_distance(word, k);
        if (d < best_d) {
            best_d = d;
            best = k;
        }
    }
    return best;
}

}  // namespace felmar
