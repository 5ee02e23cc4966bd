#pragma once
// Edges of a triangulation as direction-free keys, for comparing edge sets.
#include <set>
#include <utility>
#include <vector>

#include "utils/Delaunay.h"

namespace deltest {

using Key = std::pair<std::pair<double, double>, std::pair<double, double>>;

inline Key EdgeKey(const utils::VertexType& a, const utils::VertexType& b) {
  auto p = std::make_pair(a.X, a.Y), q = std::make_pair(b.X, b.Y);
  return p < q ? Key{p, q} : Key{q, p};
}

inline std::set<Key> EdgeSet(const std::vector<utils::EdgeType>& e) {
  std::set<Key> s;
  for (auto& x : e) s.insert(EdgeKey(x.V1, x.V2));
  return s;
}

}  // namespace deltest
