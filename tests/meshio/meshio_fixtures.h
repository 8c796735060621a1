#pragma once
// Meshes, temporary files and comparisons shared by the volume-mesh file
// tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "tests/support/tools.h"

namespace kvtest {

// A file name in /tmp that is removed with the object.
class TempPath {
public:
    explicit TempPath(const std::string& suffix = "") {
        char name[] = "/tmp/kv_meshio_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        base_ = name;
        path_ = base_ + suffix;
        if (!suffix.empty()) std::remove(base_.c_str());
    }
    ~TempPath() {
        std::remove(path_.c_str());
        std::remove(base_.c_str());
    }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const char* c_str() const { return path_.c_str(); }
    const std::string& str() const { return path_; }

private:
    std::string base_;
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Signed volume of an element from its corners: a fan of tetrahedra from
// the element's centre over its faces, which the element tables list with
// outward normals, so a well-formed element is positive.
inline double SignedVolume(const KvHexDominantMesh& m, int type, const KvMeshNodeHandle node[]) {
    const int n = KvMeshNumNodeTable[type];
    KvVec3 c;
    for (int i = 0; i < n; ++i) {
        const KvVec3& p = m.GetNodePosition(node[i]);
        c = KvVec3(c.x + p.x / n, c.y + p.y / n, c.z + p.z / n);
    }
    auto tet = [](const KvVec3& a, const KvVec3& b, const KvVec3& d, const KvVec3& e) {
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = d.x - a.x, vy = d.y - a.y, vz = d.z - a.z;
        const double wx = e.x - a.x, wy = e.y - a.y, wz = e.z - a.z;
        return (ux * (vy * wz - vz * wy) - uy * (vx * wz - vz * wx) + uz * (vx * wy - vy * wx)) / 6.0;
    };
    double v = 0.0;
    for (int f = 0; f < KvMeshNumFaceTable[type]; ++f) {
        const int size = KvMeshFaceSizeTable[type][f];
        KvVec3 fc;
        for (int k = 0; k < size; ++k) {
            const KvVec3& p = m.GetNodePosition(node[KvMeshFaceTable[type][f][k]]);
            fc = KvVec3(fc.x + p.x / size, fc.y + p.y / size, fc.z + p.z / size);
        }
        for (int k = 0; k < size; ++k) {
            const KvVec3& a = m.GetNodePosition(node[KvMeshFaceTable[type][f][k]]);
            const KvVec3& b = m.GetNodePosition(node[KvMeshFaceTable[type][f][(k + 1) % size]]);
            v += tet(c, a, b, fc);
        }
    }
    return v;
}

// Adds an element, turned around when its corners were given inside out.
inline KvMeshElem3dHandle AddPositive(KvHexDominantMesh& m, int type, std::vector<KvMeshNodeHandle> node) {
    if (SignedVolume(m, type, node.data()) < 0) KvHexDominantMesh::InvertElem3dNode(type, node.data());
    KvMeshElem3dHandle h = m.AddElem3d(type, node.data());
    EXPECT_FALSE(h.IsNull());
    return h;
}

struct MixedMesh {
    std::map<int, int> count;  // elements per type
};

// A conforming mesh of all four solid kinds on four unit cubes:
// [0,1]^3 one hexahedron; [1,2]x[0,1]x[0,1] six pyramids around its centre;
// [0,1]x[0,1]x[1,2] two prisms; [0,1]x[1,2]x[1,2] six tetrahedra whose split
// of the face y = 1 matches the prisms' ends.
// Without pyramids the three other cubes alone (for solvers that have no
// pyramid element).
inline MixedMesh BuildMixedMesh(KvHexDominantMesh& m, bool withPyramids = true) {
    std::map<std::array<int, 3>, KvMeshNodeHandle> at;
    auto node = [&](int x, int y, int z) {
        auto key = std::array<int, 3>{x, y, z};
        auto it = at.find(key);
        if (it != at.end()) return it->second;
        KvMeshNodeHandle h = m.AddNode(KvVec3(x * 0.5, y * 0.5, z * 0.5));
        at[key] = h;
        return h;
    };
    // Coordinates in half units so that the pyramid apex has integer ones.
    auto P = [&](int x, int y, int z) { return node(2 * x, 2 * y, 2 * z); };
    MixedMesh r;
    AddPositive(m, KVMESH_HEX, {P(0, 0, 0), P(0, 1, 0), P(1, 1, 0), P(1, 0, 0), P(0, 0, 1), P(0, 1, 1), P(1, 1, 1),
                                P(1, 0, 1)});
    r.count[KVMESH_HEX] = 1;
    if (withPyramids) {
        const KvMeshNodeHandle apex = node(3, 1, 1);
        const int cube[6][4][3] = {
            {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, {{2, 0, 0}, {2, 1, 0}, {2, 1, 1}, {2, 0, 1}},
            {{1, 0, 0}, {2, 0, 0}, {2, 0, 1}, {1, 0, 1}}, {{1, 1, 0}, {2, 1, 0}, {2, 1, 1}, {1, 1, 1}},
            {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}}, {{1, 0, 1}, {2, 0, 1}, {2, 1, 1}, {1, 1, 1}},
        };
        for (const auto& face : cube) {
            std::vector<KvMeshNodeHandle> py;
            for (const auto& c : face) py.push_back(P(c[0], c[1], c[2]));
            py.push_back(apex);
            AddPositive(m, KVMESH_PYRAMID, py);
        }
        r.count[KVMESH_PYRAMID] = 6;
    }
    // Prisms along y; in (x, z) the triangles (0,1)(1,1)(1,2) and (0,1)(1,2)(0,2).
    AddPositive(m, KVMESH_PRISM, {P(0, 0, 1), P(1, 0, 1), P(1, 0, 2), P(0, 1, 1), P(1, 1, 1), P(1, 1, 2)});
    AddPositive(m, KVMESH_PRISM, {P(0, 0, 1), P(1, 0, 2), P(0, 0, 2), P(0, 1, 1), P(1, 1, 2), P(0, 1, 2)});
    r.count[KVMESH_PRISM] = 2;
    // Six tetrahedra around the diagonal from (0,1,1) to (1,2,2).
    const int o[3] = {0, 1, 1};
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& p : perm) {
        int c[3] = {o[0], o[1], o[2]};
        std::vector<KvMeshNodeHandle> tet{P(c[0], c[1], c[2])};
        for (int k = 0; k < 3; ++k) {
            ++c[p[k]];
            tet.push_back(P(c[0], c[1], c[2]));
        }
        AddPositive(m, KVMESH_TET, tet);
    }
    r.count[KVMESH_TET] = 6;
    return r;
}

inline std::map<int, int> CountByType(const KvHexDominantMesh& m) {
    std::map<int, int> count;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
        if (const KvMeshElem3d* el = m.GetElem3d(h)) ++count[el->GetType()];
    return count;
}

// Every element's type and corner positions in corner order, in store order.
using Solid = std::pair<int, std::vector<std::array<double, 3>>>;
inline std::vector<Solid> Solids(const KvHexDominantMesh& m) {
    std::vector<Solid> out;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        const KvMeshElem3d* el = m.GetElem3d(h);
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
        const int n = el->GetNodeList(node);
        Solid s{el->GetType(), {}};
        for (int i = 0; i < n; ++i) {
            const KvVec3& p = m.GetNodePosition(node[i]);
            s.second.push_back({p.x, p.y, p.z});
        }
        out.push_back(s);
    }
    return out;
}

// The same solids with the corners of each sorted: equal when two meshes
// hold the same elements whatever their first corner.
inline std::vector<Solid> SortedSolids(const KvHexDominantMesh& m) {
    std::vector<Solid> s = Solids(m);
    for (Solid& e : s) std::sort(e.second.begin(), e.second.end());
    std::sort(s.begin(), s.end());
    return s;
}

inline int CountNonPositive(const KvHexDominantMesh& m) {
    int bad = 0;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        const KvMeshElem3d* el = m.GetElem3d(h);
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
        el->GetNodeList(node);
        if (!(SignedVolume(m, el->GetType(), node) > 0)) ++bad;
    }
    return bad;
}

// Faces of the mesh that bound it (one volume user), in store order.
inline std::vector<KvMeshElem2dHandle> BoundaryFaces(const KvHexDominantMesh& m) {
    std::vector<KvMeshElem2dHandle> out;
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
        if (m.GetElem2d(h)->elem3dList.GetN() == 1) out.push_back(h);
    return out;
}

}  // namespace kvtest
