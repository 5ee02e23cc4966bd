#include "utils/DLinklist.h"

namespace utils {

std::pair<int, int> QuickSearchOrInsertIdx(int n, const std::function<int(int)>& cmp) {
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int c = cmp(mid);
    if (c == 0) return {mid, mid + 1};
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return {-1, lo};
}

}  // namespace utils
