#pragma once
// Small planar outlines for the planar-shell tests. Shells keep their
// identity projection, so a point (x, y, 0) projects to (x, y).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exception.h"
#include "foundation/random.h"
#include "shell2d/shell2d.h"

namespace kvtest {

using Point = std::pair<double, double>;

struct Loop {
    std::vector<KvShell2dVertexHandle> vertices;
    std::vector<KvShell2dEdgeHandle> edges;
};

inline std::vector<KvShell2dVertexHandle> AddPoints(KvShell2d& shell, const std::vector<Point>& points) {
    std::vector<KvShell2dVertexHandle> v;
    for (const Point& p : points) v.push_back(shell.AddVertex(KvVec3(p.first, p.second, 0.0), 0));
    return v;
}

// A closed loop of edges through the points in order (last back to first).
inline Loop AddLoop(KvShell2d& shell, const std::vector<Point>& points) {
    Loop loop;
    loop.vertices = AddPoints(shell, points);
    const size_t n = loop.vertices.size();
    for (size_t i = 0; i < n; ++i) loop.edges.push_back(shell.AddEdge(loop.vertices[i], loop.vertices[(i + 1) % n]));
    return loop;
}

inline const std::vector<Point> kUnitSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Signed area of a polygon (positive counter-clockwise).
inline double SignedArea(const std::vector<Point>& p) {
    double a = 0.0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point& s = p[i];
        const Point& t = p[(i + 1) % p.size()];
        a += s.first * t.second - t.first * s.second;
    }
    return a / 2.0;
}

inline double TriangleArea(const KvVec2& a, const KvVec2& b, const KvVec2& c) { return (b - a).Cross(c - a) / 2.0; }

// A star-shaped, counter-clockwise outline of n corners around the origin
// (no gap between corners reaches half a turn, so the origin is inside):
// convex when every radius is the same, otherwise usually not.
inline std::vector<Point> RandomStar(KvRandom& random, int n, bool convex) {
    std::vector<Point> p;
    for (int i = 0; i < n; ++i) {
        const double angle = 2.0 * M_PI * (i + 0.3 + 0.4 * random.NextUnit()) / n;
        const double r = convex ? 1.0 : 0.45 + 0.55 * random.NextUnit();
        p.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    return p;
}

// Points well inside a star outline: within 70 percent of the distance from
// the origin to the nearest side.
inline std::vector<Point> RandomInnerPoints(KvRandom& random, const std::vector<Point>& outline, int count) {
    double reach = 1e300;
    for (size_t i = 0; i < outline.size(); ++i) {
        const Point& a = outline[i];
        const Point& b = outline[(i + 1) % outline.size()];
        const double dx = b.first - a.first, dy = b.second - a.second;
        reach = std::min(reach, std::fabs(a.first * dy - a.second * dx) / std::sqrt(dx * dx + dy * dy));
    }
    std::vector<Point> p;
    for (int i = 0; i < count; ++i) {
        const double angle = 2.0 * M_PI * random.NextUnit(), r = 0.7 * reach * random.NextUnit();
        p.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    return p;
}

// Records what the containers report to the out-of-memory handler.
struct RecordingHandler : KvExceptionHandler {
    std::vector<std::string> seen;
    void Handle(int code, const char* text) override { seen.push_back(std::to_string(code) + ":" + text); }
    bool Saw(const std::string& s) const {
        for (const auto& x : seen)
            if (x == s) return true;
        return false;
    }
};

}  // namespace kvtest
