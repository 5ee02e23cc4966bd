#pragma once
// Helpers of the triangulation tests: index triples, circumcircle margins and
// random point sets.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "Delaunay.h"

namespace felmar::deltest {

using V = Vector2<double>;
using Tri = std::array<int, 3>;

// Index triples (sorted, as a set) of a triangle list over distinct points.
inline std::set<Tri> IndexTriples(const std::vector<Triangle<double>>& tris, const std::vector<V>& pts) {
    std::map<std::pair<double, double>, int> idx;
    for (size_t i = 0; i < pts.size(); ++i) idx[{pts[i].x, pts[i].y}] = static_cast<int>(i);
    std::set<Tri> out;
    for (const auto& t : tris) {
        Tri r{idx.at({t.p1.x, t.p1.y}), idx.at({t.p2.x, t.p2.y}), idx.at({t.p3.x, t.p3.y})};
        std::sort(r.begin(), r.end());
        out.insert(r);
    }
    return out;
}

// Signed distance of p from the circumcircle of (a, b, c), negative inside,
// in extended precision relative to the centre.
inline long double CircleMargin(const V& a, const V& b, const V& c, const V& p) {
    const long double ax = a.x, ay = a.y;
    const long double bx = b.x - ax, by = b.y - ay, cx = c.x - ax, cy = c.y - ay;
    const long double d = 2 * (bx * cy - by * cx);
    const long double ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / d;
    const long double uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / d;
    const long double r = std::sqrt(ux * ux + uy * uy);
    const long double px = p.x - ax - ux, py = p.y - ay - uy;
    return std::sqrt(px * px + py * py) - r;
}

inline V CircleCentre(const V& a, const V& b, const V& c) {
    const long double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
    const long double d = 2 * (bx * cy - by * cx);
    const long double ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / d;
    const long double uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / d;
    return V(static_cast<double>(a.x + ux), static_cast<double>(a.y + uy));
}

inline std::vector<V> RandomDisk(std::mt19937_64& rng, int n, double cx, double cy, double radius) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<V> pts;
    while (static_cast<int>(pts.size()) < n) {
        double dx = u(rng), dy = u(rng);
        if (dx * dx + dy * dy > 1) continue;
        pts.emplace_back(std::round(cx + dx * radius), std::round(cy + dy * radius));
    }
    return pts;
}

}  // namespace felmar::deltest
