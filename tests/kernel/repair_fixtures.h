#pragma once
// Small surfaces for the repair stage's tests, written as binary STL
// triangle soups, and admesh's report on an STL file.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "tests/support/tools.h"

namespace kvtest {

using Triangle = std::array<KvVec3, 3>;
using Triangles = std::vector<Triangle>;

// The box [x0, x1] x [0, 1] x [0, 1], outward, two triangles a side; boxes
// side by side share the diagonals of their common side.
inline Triangles Box(double x0, double x1) {
    auto p = [&](int x, int y, int z) { return KvVec3(x ? x1 : x0, y, z); };
    return {
        {p(0, 0, 0), p(0, 1, 0), p(1, 1, 0)}, {p(0, 0, 0), p(1, 1, 0), p(1, 0, 0)},  // z = 0
        {p(0, 0, 1), p(1, 0, 1), p(1, 1, 1)}, {p(0, 0, 1), p(1, 1, 1), p(0, 1, 1)},  // z = 1
        {p(0, 0, 0), p(1, 0, 0), p(1, 0, 1)}, {p(0, 0, 0), p(1, 0, 1), p(0, 0, 1)},  // y = 0
        {p(0, 1, 0), p(0, 1, 1), p(1, 1, 1)}, {p(0, 1, 0), p(1, 1, 1), p(1, 1, 0)},  // y = 1
        {p(0, 0, 0), p(0, 0, 1), p(0, 1, 1)}, {p(0, 0, 0), p(0, 1, 1), p(0, 1, 0)},  // x = x0
        {p(1, 0, 0), p(1, 1, 0), p(1, 1, 1)}, {p(1, 0, 0), p(1, 1, 1), p(1, 0, 1)},  // x = x1
    };
}

// Each triangle with corners of its own, as an STL file holds them.
inline void AddSoup(KvShell& shell, const Triangles& triangles) {
    for (const Triangle& t : triangles) {
        const KvShellVertexHandle c[3] = {shell.AddVertex(t[0]), shell.AddVertex(t[1]), shell.AddVertex(t[2])};
        shell.AddPolygon(3, c);
    }
}

// The triangles with coincident corners joined, as the loader leaves them.
inline void AddMerged(KvShell& shell, const Triangles& triangles) {
    std::map<std::array<double, 3>, KvShellVertexHandle> at;
    for (const Triangle& t : triangles) {
        KvShellVertexHandle c[3];
        for (int i = 0; i < 3; ++i) {
            KvShellVertexHandle& v = at[{t[i].x, t[i].y, t[i].z}];
            if (!v) v = shell.AddVertex(t[i]);
            c[i] = v;
        }
        shell.AddPolygon(3, c);
    }
}

// The triangles moved by the offset.
inline Triangles Moved(Triangles triangles, const KvVec3& offset) {
    for (Triangle& t : triangles)
        for (KvVec3& p : t) p += offset;
    return triangles;
}

// The triangles an edge of another triangle passes through, by barycentric
// coordinates: an oracle for the self-intersection search that shares
// nothing with it. Edges with an end on a corner of the triangle (same
// position) are not tested, as the search skips edges at its vertices.
inline std::set<size_t> CrossingTriangles(const Triangles& triangles) {
    auto crosses = [](const KvVec3& a, const KvVec3& b, const Triangle& t) {
        const KvVec3 e1 = t[1] - t[0], e2 = t[2] - t[0], d = b - a, h = d.Cross(e2);
        const double det = e1.Dot(h);
        if (std::fabs(det) < 1e-12) return false;
        const KvVec3 s = a - t[0], q = s.Cross(e1);
        const double u = s.Dot(h) / det, v = d.Dot(q) / det, w = e2.Dot(q) / det;
        return u >= 0 && v >= 0 && u + v <= 1 && w > 0 && w < 1;
    };
    auto isCorner = [](const KvVec3& p, const Triangle& t) {
        return (p - t[0]).Length() < 1e-12 || (p - t[1]).Length() < 1e-12 || (p - t[2]).Length() < 1e-12;
    };
    std::set<size_t> found;
    for (size_t i = 0; i < triangles.size(); ++i)
        for (size_t j = 0; j < triangles.size(); ++j)
            for (int e = 0; e < 3 && i != j; ++e) {
                const KvVec3 a = triangles[j][e], b = triangles[j][(e + 1) % 3];
                if (isCorner(a, triangles[i]) || isCorner(b, triangles[i]) || !crosses(a, b, triangles[i])) continue;
                found.insert(i);
                found.insert(j);
            }
    return found;
}

inline void WriteStl(const std::string& path, const Triangles& triangles) {
    KvShell shell;
    AddSoup(shell, triangles);
    ASSERT_EQ(shell.SaveBinStl(path.c_str(), "fixture"), 1);
}

// admesh's figures by their labels ("Number of facets", "Volume", ...).
inline std::map<std::string, double> Admesh(const std::string& path) {
    std::string text;
    RunCommand("admesh '" + path + "'", &text);
    std::map<std::string, double> figures;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string label = line.substr(0, colon);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        // Lines can hold two figures ("Number of parts : 1  Volume : 1.0").
        const std::string rest = line.substr(colon + 1);
        char* after = nullptr;
        const double value = std::strtod(rest.c_str(), &after);
        if (after != rest.c_str()) figures[label] = value;
        const size_t second = rest.find(':');
        if (second == std::string::npos) continue;
        size_t labelStart = rest.find_first_not_of(" 0123456789.-e", 0);
        std::string label2 = rest.substr(labelStart, second - labelStart);
        while (!label2.empty() && label2.back() == ' ') label2.pop_back();
        figures[label2] = std::strtod(rest.c_str() + second + 1, nullptr);
    }
    return figures;
}

}  // namespace kvtest
