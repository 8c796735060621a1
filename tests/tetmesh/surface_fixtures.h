#pragma once
// Closed surfaces made in code for the tetrahedraliser's tests: positions
// and polygons (3 or 4 corners, outward right-hand normals), with optional
// face-group ids per polygon and const-edge chains as vertex lists.

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace kvtest {

struct Surface {
    std::vector<KvVec3> vertex;
    std::vector<std::vector<int>> polygon;
    std::vector<int> faceGroup;                // per polygon, -1 for none
    std::vector<std::vector<int>> constEdge;  // vertex chains

    void Add(std::vector<int> p, int group = 0) {
        polygon.push_back(std::move(p));
        faceGroup.push_back(group);
    }
    // Appends another surface's vertices and polygons.
    void Append(const Surface& s) {
        const int base = static_cast<int>(vertex.size());
        vertex.insert(vertex.end(), s.vertex.begin(), s.vertex.end());
        for (size_t i = 0; i < s.polygon.size(); ++i) {
            std::vector<int> p = s.polygon[i];
            for (int& v : p) v += base;
            Add(p, s.faceGroup[i]);
        }
    }
    // Enclosed volume by the divergence theorem (quads split 0-2).
    double Volume() const {
        double v = 0;
        for (const auto& p : polygon)
            for (size_t k = 1; k + 1 < p.size(); ++k)
                v += vertex[p[0]].Dot(vertex[p[k]].Cross(vertex[p[k + 1]])) / 6.0;
        return v;
    }
};

// Unit cube [0,1]^3; split into triangles unless quads are asked for. Each
// side is its own face group (0..5) when grouped, else group 0.
inline Surface Cube(bool quads = false, bool grouped = false) {
    Surface s;
    for (int k = 0; k < 8; ++k) s.vertex.emplace_back(k & 1, (k >> 1) & 1, (k >> 2) & 1);
    const int side[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int f = 0; f < 6; ++f) {
        const int g = grouped ? f : 0;
        const int* q = side[f];
        if (quads) {
            s.Add({q[0], q[1], q[2], q[3]}, g);
        } else {
            s.Add({q[0], q[1], q[2]}, g);
            s.Add({q[2], q[3], q[0]}, g);
        }
    }
    return s;
}

// Sphere of radius r about c: an icosahedron subdivided `level` times.
inline Surface Icosphere(int level, double r = 1.0, KvVec3 c = KvVec3()) {
    Surface s;
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    const double v[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& p : v) {
        KvVec3 q(p[0], p[1], p[2]);
        q.Normalize();
        s.vertex.push_back(q);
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
            KvVec3 m = (s.vertex[a] + s.vertex[b]) * 0.5;
            m.Normalize();
            s.vertex.push_back(m);
            return mid[key] = static_cast<int>(s.vertex.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (const auto& f : face) {
            const int a = middle(f[0], f[1]), b = middle(f[1], f[2]), d = middle(f[2], f[0]);
            next.push_back({f[0], a, d});
            next.push_back({f[1], b, a});
            next.push_back({f[2], d, b});
            next.push_back({a, b, d});
        }
        face = next;
    }
    for (KvVec3& p : s.vertex) p = c + p * r;
    for (const auto& f : face) s.Add({f[0], f[1], f[2]});
    return s;
}

// Torus about the z axis: tube radius r around the circle of radius big,
// n segments around the axis and m around the tube, in triangles.
inline Surface Torus(double big, double r, int n, int m) {
    Surface s;
    for (int i = 0; i < n; ++i) {
        const double u = 2 * M_PI * i / n;
        for (int j = 0; j < m; ++j) {
            const double w = 2 * M_PI * j / m;
            s.vertex.emplace_back((big + r * std::cos(w)) * std::cos(u), (big + r * std::cos(w)) * std::sin(u),
                                  r * std::sin(w));
        }
    }
    auto at = [&](int i, int j) { return (i % n) * m + (j % m); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            s.Add({a, b, c});
            s.Add({c, d, a});
        }
    return s;
}

// A sphere with a spherical cavity: the inner surface faces the cavity.
inline Surface HollowSphere(int level) {
    Surface s = Icosphere(level, 1.0);
    Surface inner = Icosphere(level > 0 ? level - 1 : 0, 0.45);
    for (auto& p : inner.polygon) std::swap(p[1], p[2]);
    s.Append(inner);
    return s;
}

// A triangular prism whose top is turned by `twist` radians and whose sides
// are each cut along the diagonal that makes them fold inward: with a twist
// of about 30 degrees no tetrahedralisation of its six corners exists.
inline Surface TwistedPrism(double twist = M_PI / 6) {
    Surface s;
    for (int k = 0; k < 3; ++k) {
        const double a = 2 * M_PI * k / 3;
        s.vertex.emplace_back(std::cos(a), std::sin(a), 0.0);
    }
    for (int k = 0; k < 3; ++k) {
        const double a = 2 * M_PI * k / 3 + twist;
        s.vertex.emplace_back(std::cos(a), std::sin(a), 1.0);
    }
    s.Add({0, 2, 1});
    s.Add({3, 4, 5});
    for (int k = 0; k < 3; ++k) {
        const int b0 = k, b1 = (k + 1) % 3, t0 = 3 + k, t1 = 3 + (k + 1) % 3;
        s.Add({b0, b1, t1});
        s.Add({b0, t1, t0});
    }
    return s;
}

// A cube whose top face is turned by `twist` about the vertical axis; each
// side is split along the diagonal that folds inward.
inline Surface TwistedCube(double twist = M_PI / 8) {
    Surface s;
    for (int k = 0; k < 4; ++k) {
        const double a = M_PI / 4 + M_PI / 2 * k;
        s.vertex.emplace_back(std::cos(a), std::sin(a), 0.0);
    }
    for (int k = 0; k < 4; ++k) {
        const double a = M_PI / 4 + M_PI / 2 * k + twist;
        s.vertex.emplace_back(std::cos(a), std::sin(a), 1.4);
    }
    s.Add({0, 2, 1});
    s.Add({0, 3, 2});
    s.Add({4, 5, 6});
    s.Add({4, 6, 7});
    for (int k = 0; k < 4; ++k) {
        const int b0 = k, b1 = (k + 1) % 4, t0 = 4 + k, t1 = 4 + (k + 1) % 4;
        s.Add({b0, b1, t1});
        s.Add({b0, t1, t0});
    }
    return s;
}

// The surface as boundary faces of a mesh: a node per vertex, an elem2d per
// polygon with its face-group id, and the const-edge chains as const edges
// (chain i gets id i). Returns the node handles by vertex.
inline std::vector<KvMeshNodeHandle> LoadSurface(KvHexDominantMesh& mesh, const Surface& s) {
    std::vector<KvMeshNodeHandle> node;
    for (const KvVec3& p : s.vertex) node.push_back(mesh.AddNode(p));
    for (size_t i = 0; i < s.polygon.size(); ++i) {
        KvMeshNodeHandle n[4];
        for (size_t k = 0; k < s.polygon[i].size(); ++k) n[k] = node[s.polygon[i][k]];
        const KvMeshElem2dHandle f =
            mesh.AddElem2d(s.polygon[i].size() == 4 ? KVMESH_QUAD : KVMESH_TRI, n);
        if (!f.IsNull() && s.faceGroup[i] >= 0) mesh.SetElem2dFaceGroupId(f, s.faceGroup[i]);
    }
    for (size_t c = 0; c < s.constEdge.size(); ++c)
        for (size_t k = 0; k + 1 < s.constEdge[c].size(); ++k) {
            KvMeshEdgeHandle e;
            if (mesh.FindEdgeByNodes(e, node[s.constEdge[c][k]], node[s.constEdge[c][k + 1]]))
                mesh.SetEdgeConstEdgeId(e, static_cast<int32_t>(c));
        }
    return node;
}

}  // namespace kvtest
