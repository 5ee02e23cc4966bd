#pragma once
// Delaunay triangulation by incremental insertion into an enclosing triangle.
// Coordinates are compared exactly: round them first when near-equal points
// must count as one.
#include <cstdint>
#include <utility>
#include <vector>

namespace utils {

struct VertexType {
  double X = 0, Y = 0;
  bool operator==(const VertexType& o) const { return X == o.X && Y == o.Y; }
};

struct EdgeType {
  VertexType V1, V2;
  uint8_t isBad = 0;
  // same end points in either order
  bool SameAs(const EdgeType& o) const { return (V1 == o.V1 && V2 == o.V2) || (V1 == o.V2 && V2 == o.V1); }
};

struct Triangle {
  VertexType P1, P2, P3;
  EdgeType E1, E2, E3;
  bool isBad = false;
  Triangle() = default;
  Triangle(const VertexType& a, const VertexType& b, const VertexType& c)
      : P1(a), P2(b), P3(c), E1{a, b, 0}, E2{b, c, 0}, E3{c, a, 0} {}
  // inside or on the circumscribed circle
  bool CircumCircleContains(double x, double y) const;
};

// the triangles and each undirected edge once; an empty list gives nothing
std::pair<std::vector<Triangle>, std::vector<EdgeType>> Triangulate(const std::vector<VertexType>& pts);
std::vector<Triangle>& Remove_Tc(std::vector<Triangle>& tris, double x1, double y1, double x2, double y2, double x3,
                                 double y3);

}  // namespace utils
