// Lines of a product file left out as damaged: counted, the first one's
// number kept, so that a reader says them once after the file.
#pragma once

namespace felmar {

struct LeftOutLines {
    long count = 0;
    long first = 0;  // the line number of the first
    void add(long line) {
        if (count++ == 0) first = line;
    }
};

}  // namespace felmar
