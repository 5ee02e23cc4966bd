// Bowyer-Watson Delaunay triangulation of plane points.
//
// Several intermediate values are deliberately held in single precision
// (bounding box, super-triangle, circumcircle centre and radii): which
// circumcircle tests succeed, and so which triangles come out, depends on
// that rounding, and the station lists we write must not change with it.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace felmar {

// Triangulates by inserting points one at a time into a list that starts with one large enclosing
// triangle. For each point, the triangles whose circumcircle holds it are removed, and the outline
// of the hole they leave is joined to the point. Edges and triangles hold copies of their corner
// coordinates rather than indices, so shared sides and the enclosing corners are recognised by
// exact coordinate equality. Results stay in the Delaunay object until its next triangulate call.
template <typename T>
struct Vector2 {
    T x{};
    T y{};

    Vector2() = default;
    Vector2(T px, T py) : x(px), y(py) {}

    // Exact comparison: positions are rounded to a grid before they get here.
    bool operator==(const Vector2& v) const { return x == v.x && y == v.y; }
};

template <typename T>
struct Edge {
    Vector2<T> p1;
    Vector2<T> p2;
    bool isBad = false;

    Edge() = default;
    Edge(const Vector2<T>& a, const Vector2<T>& b) : p1(a), p2(b) {}
    // A copied edge starts unmarked.
    Edge(const Edge& e) : p1(e.p1), p2(e.p2) {}
    // Unlike the copy constructor, assignment carries the mark along.
    Edge& operator=(const Edge& e) {
        p1 = e.p1;
        p2 = e.p2;
        isBad = e.isBad;
        return *this;
    }

    // Direction is ignored because two neighbouring triangles may list their shared side in
    // opposite order. The mark takes no part.
    bool operator==(const Edge& e) const {
        return (p1 == e.p1 && p2 == e.p2) || (p1 == e.p2 && p2 == e.p1);
    }
};

template <typename T>
struct Triangle {
    Vector2<T> p1, p2, p3;
    Edge<T> e1, e2, e3;
    bool isBad = false;

    Triangle(const Vector2<T>& a, const Vector2<T>& b, const Vector2<T>& c)
        : p1(a), p2(b), p3(c), e1(a, b), e2(b, c), e3(c, a) {}

    bool containsVertex(const Vector2<T>& v) const { return p1 == v || p2 == v || p3 == v; }

    bool circumCircleContains(const Vector2<T>& v) const {
        const double x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y, x3 = p3.x, y3 = p3.y;
        // Around 3300000, 500000 the squared norm is about 1.1e13, where neighbouring floats lie
        // 1048576 apart.
        const float ab = static_cast<float>(x1 * x1 + y1 * y1);
        const float cd = static_cast<float>(x2 * x2 + y2 * y2);
        const float ef = static_cast<float>(x3 * x3 + y3 * y3);
        const double dab = ab, dcd = cd, def = ef;
        // For (0,0), (1000,0), (0,1000) this is -1e9 / -1e6 / 2 = 500, and cy is 500 too.
        // Collinear corners make the denominator zero.
        const float cx = static_cast<float>(
            ((dab * (y3 - y2) + dcd * (y1 - y3)) + def * (y2 - y1)) /
            ((x1 * (y3 - y2) + x2 * (y1 - y3)) + x3 * (y2 - y1)) / 2);
        const float cy = static_cast<float>(
            ((dab * (x3 - x2) + dcd * (x1 - x3)) + def * (x2 - x1)) /
            ((y1 * (x3 - x2) + y2 * (x1 - x3)) + y3 * (x2 - x1)) / 2);
        const double dcx = cx, dcy = cy;
        // With an infinite centre both radius and dist are infinite, so the test below passes for
        // finite points.
        const float radius = std::sqrt(
            static_cast<float>((x1 - dcx) * (x1 - dcx) + (y1 - dcy) * (y1 - dcy)));
        const double vx = v.x, vy = v.y;
        const float dist = std::sqrt(
            static_cast<float>((vx - dcx) * (vx - dcx) + (vy - dcy) * (vy - dcy)));
        // A comparison with a NaN is false, so a degenerate centre fails.
        return dist <= radius;
    }
};

template <typename T>
class Delaunay {
public:
    static double MAX(double x, double y) { return x >= y ? x : y; }

    // Returns a reference to the member list, which the next call overwrites. Repeated vertices
    // are inserted again, not merged.
    const std::vector<Triangle<T>>& triangulate(const std::vector<Vector2<T>>& vertices) {
        _vertices = vertices;
        _triangles.clear();
        _edges.clear();
        if (_vertices.empty()) return _triangles;

        float minX = static_cast<float>(_vertices[0].x);
        float minY = static_cast<float>(_vertices[0].y);
        float maxX = minX;
        float maxY = minY;
        for (const auto& v : _vertices) {
            const double x = v.x, y = v.y;
            if (minX > x) minX = static_cast<float>(x);
            if (minY > y) minY = static_cast<float>(y);
            if (x > maxX) maxX = static_cast<float>(x);
            if (y > maxY) maxY = static_cast<float>(y);
        }
        const float dx = maxX - minX;
        const float dy = maxY - minY;
        // Zero when all vertices coincide: the enclosing triangle then shrinks to a point, its
        // centre is NaN, no vertex is joined and the result is empty.
        const float deltaMax = static_cast<float>(MAX(dx, dy));
        const float midx = (minX + maxX) / 2.0f;
        const float midy = (minY + maxY) / 2.0f;

        // For a box from 0 to 1000 on both axes the corners are (-19500,-500), (500,20500) and
        // (20500,-500).
        const Vector2<T> s1(static_cast<T>(static_cast<float>(midx - deltaMax * 20.0f)),
                            static_cast<T>(static_cast<float>(midy - deltaMax)));
        const Vector2<T> s2(static_cast<T>(midx),
                            static_cast<T>(static_cast<float>(deltaMax * 20.0f + midy)));
        const Vector2<T> s3(static_cast<T>(static_cast<float>(deltaMax * 20.0f + midx)),
                            static_cast<T>(static_cast<float>(midy - deltaMax)));
        _triangles.emplace_back(s1, s2, s3);

        std::vector<Edge<T>> polygon;
        for (const auto& p : _vertices) {
            polygon.clear();
            for (auto& t : _triangles) {
                if (t.circumCircleContains(p)) {
                    t.isBad = true;
                    // Copies are taken, so the sides outlive the erasure of their triangle below.
                    polygon.push_back(t.e1);
                    polygon.push_back(t.e2);
                    polygon.push_back(t.e3);
                }
            }
            std::erase_if(_triangles, [](const Triangle<T>& t) { return t.isBad; });

            // A side shared by two removed triangles lies inside the hole, so both copies are
            // marked. Two triangles with one common side give six edges, of which four remain as
            // outline.
            for (size_t i = 0; i < polygon.size(); ++i) {
                for (size_t j = i + 1; j < polygon.size(); ++j) {
                    if (polygon[i] == polygon[j]) {
                        polygon[i].isBad = true;
                        polygon[j].isBad = true;
                    }
                }
            }
            std::erase_if(polygon, [](const Edge<T>& e) { return e.isBad; });

            // The old outline side becomes e1 and the new point p3, so the output order follows
            // the input order.
            for (const auto& e : polygon) _triangles.emplace_back(e.p1, e.p2, p);
        }

        // This must wait until all points are in, since the outer triangles take part in every
        // insertion.
        std::erase_if(_triangles, [&](const Triangle<T>& t) {
            return t.containsVertex(s1) || t.containsVertex(s2) || t.containsVertex(s3);
        });

        for (const auto& t : _triangles) {
            _edges.push_back(t.e1);
            _edges.push_back(t.e2);
            _edges.push_back(t.e3);
        }
        // Of each group of equal edges the last one stays.
        for (size_t i = 0; i < _edges.size(); ++i) {
            // Only the earlier copy is marked, unlike in the hole outline, so one survives. A
            // square with its centre point has 4 triangles and 12 sides; the 4 shared spokes lose
            // one copy each, leaving 8.
            for (size_t j = i + 1; j < _edges.size(); ++j) {
                if (_edges[i] == _edges[j]) {
                    _edges[i].isBad = true;
                    break;
                }
            }
        }
        std::erase_if(_edges, [](const Edge<T>& e) { return e.isBad; });
        return _triangles;
    }

    // Empty until triangulate has run; the reference follows later runs.
    const std::vector<Edge<T>>& getEdges() const { return _edges; }
    const std::vector<Triangle<T>>& getTriangles() const { return _triangles; }

private:
    std::vector<Triangle<T>> _triangles;
    std::vector<Edge<T>> _edges;
    std::vector<Vector2<T>> _vertices;
};

}  // namespace felmar
