#pragma once
// Shells with face groups and face bubbles for the shallow-region tests.

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/bubble/bubble_fixtures.h"

namespace kvtest {

inline KvBubble* AddFaceBubble(KvBubbleStore& store, KvShellPolygonHandle p, const KvVec3& at) {
    KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
    b->SetKind(KV_BUBBLE_FACE);
    b->boundaryLink = store.shell.GetPolygon(p);
    b->position = at;
    return b;
}

inline KvVec3 Centroid(const KvShell& shell, KvShellPolygonHandle p) {
    KvVec3 c;
    shell.GetCenterOfPolygon(c, p);
    return c;
}

inline std::vector<KvShellPolygonHandle> AllPolygons(const KvShell& shell) {
    std::vector<KvShellPolygonHandle> out;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) out.push_back(p);
    return out;
}

inline double SurfaceArea(const KvShell& shell) {
    double area = 0.0;
    for (KvShellPolygonHandle p : AllPolygons(shell)) {
        const std::vector<KvShellVertexHandle> c = Corners(shell, p);
        for (size_t i = 1; i + 1 < c.size(); ++i)
            area += 0.5 * (c[i]->payload.position - c[0]->payload.position)
                              .Cross(c[i + 1]->payload.position - c[0]->payload.position)
                              .Length();
    }
    return area;
}

// Polygon counts of every edge, by the two vertices' search keys.
inline std::map<std::pair<uint32_t, uint32_t>, int> EdgeUse(const KvShell& shell) {
    std::map<std::pair<uint32_t, uint32_t>, int> use;
    for (KvShellPolygonHandle p : AllPolygons(shell)) {
        const std::vector<KvShellVertexHandle> c = Corners(shell, p);
        for (size_t i = 0; i < c.size(); ++i) {
            uint32_t a = shell.GetSearchKey(c[i]), b = shell.GetSearchKey(c[(i + 1) % c.size()]);
            if (a > b) std::swap(a, b);
            ++use[{a, b}];
        }
    }
    return use;
}

// Normals from the corners and every polygon in one face group.
inline void FinishGroups(KvBubbleStore& store, int32_t group = 0) {
    store.shell.AutoComputeNormalAll(1, 1);
    store.shell.ForEachFaceAttribute([&](KvBubbleFace& face) { face.faceGroupId = group; });
}

// The box [0,k]^3, each side a k by k grid of split squares, outward;
// the two halves of each side are face groups of their own (12 groups).
// A face bubble sits on every third triangle.
inline void MakeGroupedBox(KvBubbleStore& store, int k) {
    KvShell& shell = store.shell;
    std::map<std::tuple<int, int, int>, KvShellVertexHandle> at;
    auto vertex = [&](int x, int y, int z) {
        KvShellVertexHandle& v = at[{x, y, z}];
        if (!v) v = shell.AddVertex(KvVec3(x, y, z));
        return v;
    };
    std::vector<std::pair<KvShellPolygonHandle, int32_t>> groups;
    for (int a = 0; a < 3; ++a)
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < k; ++j) {
                    const int u = (a + 1) % 3, w = (a + 2) % 3;
                    auto corner = [&](int di, int dj) {
                        int c[3];
                        c[a] = s * k;
                        c[u] = i + di;
                        c[w] = j + dj;
                        return vertex(c[0], c[1], c[2]);
                    };
                    KvShellVertexHandle q[4] = {corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1)};
                    if (s == 0) std::swap(q[1], q[3]);
                    const int32_t group = 2 * (2 * a + s) + (2 * i < k ? 0 : 1);
                    groups.push_back({AddPolygon(shell, {q[0], q[1], q[2]}), group});
                    groups.push_back({AddPolygon(shell, {q[0], q[2], q[3]}), group});
                }
    shell.AutoComputeNormalAll(1, 1);
    for (size_t n = 0; n < groups.size(); ++n) {
        store.shell.GetPolygon(groups[n].first)->faceGroupId = groups[n].second;
        if (n % 3 == 1) AddFaceBubble(store, groups[n].first, Centroid(shell, groups[n].first));
    }
}

// The shell as text: vertices in list order, polygons as vertex positions
// in that order.
inline std::string DescribeShell(const KvShell& shell) {
    std::map<KvShellVertexHandle, int> id;
    std::string out;
    char line[128];
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        const KvVec3& p = v->payload.position;
        const int n = static_cast<int>(id.size());
        std::snprintf(line, sizeof line, "V %d %.17g %.17g %.17g\n", n, p.x, p.y, p.z);
        id[v] = n;
        out += line;
    }
    for (KvShellPolygonHandle p : AllPolygons(shell)) {
        out += "F";
        for (KvShellVertexHandle v : Corners(shell, p)) out += " " + std::to_string(id[v]);
        out += "\n";
    }
    return out;
}

}  // namespace kvtest
