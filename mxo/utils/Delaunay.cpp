#include "utils/Delaunay.h"

#include <algorithm>
#include <cmath>

namespace utils {

bool Triangle::CircumCircleContains(double x, double y) const {
  double ax = P1.X, ay = P1.Y, bx = P2.X, by = P2.Y, cx = P3.X, cy = P3.Y;
  double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
  double ox = (a2 * (cy - by) + b2 * (ay - cy) + c2 * (by - ay)) / (ax * (cy - by) + bx * (ay - cy) + cx * (by - ay)) / 2;
  double oy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / (ay * (cx - bx) + by * (ax - cx) + cy * (bx - ax)) / 2;
  double r = std::sqrt((ax - ox) * (ax - ox) + (ay - oy) * (ay - oy));
  double d = std::sqrt((x - ox) * (x - ox) + (y - oy) * (y - oy));
  if (std::isnan(r) || std::isnan(d)) return false;
  return r >= d;
}

std::vector<Triangle>& Remove_Tc(std::vector<Triangle>& tris, double x1, double y1, double x2, double y2, double x3,
                                 double y3) {
  VertexType c[3] = {{x1, y1}, {x2, y2}, {x3, y3}};
  auto touches = [&](const Triangle& t) {
    for (auto& v : c)
      if (t.P1 == v || t.P2 == v || t.P3 == v) return true;
    return false;
  };
  tris.erase(std::remove_if(tris.begin(), tris.end(), touches), tris.end());
  return tris;
}

namespace {
// flag every edge that has a twin (same end points, equal flags), then drop flagged ones
void DropShared(std::vector<EdgeType>& edges, bool both) {
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j)
      if (edges[i].isBad == edges[j].isBad && edges[i].SameAs(edges[j])) {
        edges[i].isBad = 1;
        if (both) edges[j].isBad = 1;
      }
  edges.erase(std::remove_if(edges.begin(), edges.end(), [](const EdgeType& e) { return e.isBad != 0; }),
              edges.end());
}
}  // namespace

std::pair<std::vector<Triangle>, std::vector<EdgeType>> Triangulate(const std::vector<VertexType>& pts) {
  if (pts.empty()) return {};
  double minX = pts[0].X, maxX = minX, minY = pts[0].Y, maxY = minY;
  for (auto& p : pts) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  double dx = maxX - minX, dy = maxY - minY;
  double deltaMax = std::max(dx, dy);
  double midx = (minX + maxX) / 2, midy = (minY + maxY) / 2;
  VertexType p1{midx - 20 * deltaMax, midy - deltaMax}, p2{midx, midy + 20 * deltaMax},
      p3{midx + 20 * deltaMax, midy - deltaMax};
  std::vector<Triangle> tris{Triangle(p1, p2, p3)};
  std::vector<EdgeType> cavity;
  for (auto& p : pts) {
    cavity.clear();
    for (auto& t : tris)
      if (t.CircumCircleContains(p.X, p.Y)) {
        t.isBad = true;
        cavity.push_back(t.E1);
        cavity.push_back(t.E2);
        cavity.push_back(t.E3);
      }
    tris.erase(std::remove_if(tris.begin(), tris.end(), [](const Triangle& t) { return t.isBad; }), tris.end());
    DropShared(cavity, true);
    for (auto& e : cavity) tris.emplace_back(e.V1, e.V2, p);
  }
  Remove_Tc(tris, p1.X, p1.Y, p2.X, p2.Y, p3.X, p3.Y);
  std::vector<EdgeType> edges;
  edges.reserve(tris.size() * 3);
  for (auto& t : tris) {
    edges.push_back(t.E1);
    edges.push_back(t.E2);
    edges.push_back(t.E3);
  }
  DropShared(edges, false);
  return {std::move(tris), std::move(edges)};
}

}  // namespace utils
