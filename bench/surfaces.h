#pragma once
// Surfaces and a silent printer shared by the benchmarks.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "foundation/printf.h"
#include "shell/shell.h"

namespace kvbench {

class Quiet : public KvPrintf {
public:
    void Output(char*) override {}
};

// An icosahedron subdivided `level` times onto the unit sphere.
inline void MakeIcosphere(KvShell& shell, int level) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    const double v[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<KvVec3> p;
    for (const auto& q : v) {
        KvVec3 x(q[0], q[1], q[2]);
        x.Normalize();
        p.push_back(x);
    }
    std::vector<std::array<int, 3>> face = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                            {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                            {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                            {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (int l = 0; l < level; ++l) {
        std::map<std::pair<int, int>, int> mid;
        auto middle = [&](int a, int b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            KvVec3 m = (p[a] + p[b]) * 0.5;
            m.Normalize();
            p.push_back(m);
            return mid[key] = static_cast<int>(p.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (const auto& f : face) {
            const int a = middle(f[0], f[1]), b = middle(f[1], f[2]), c = middle(f[2], f[0]);
            next.push_back({f[0], a, c});
            next.push_back({f[1], b, a});
            next.push_back({f[2], c, b});
            next.push_back({a, b, c});
        }
        face = next;
    }
    std::vector<KvShellVertexHandle> h;
    for (const KvVec3& x : p) h.push_back(shell.AddVertex(x));
    for (const auto& f : face) {
        const KvShellVertexHandle t3[3] = {h[f[0]], h[f[1]], h[f[2]]};
        shell.AddPolygon(3, t3);
    }
}

}  // namespace kvbench
