#pragma once
// Small tet meshes for the smoothing and quality tests, and helpers that
// compare node positions bit for bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "foundation/random.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace kvtest {

// The live elements as sorted node-key tuples: equal sets mean the same mesh
// whatever the handles.
inline std::multiset<std::vector<uint32_t>> ElementSet(const KvHexDominantMesh& m) {
    std::multiset<std::vector<uint32_t>> out;
    for (KvMeshElem3dHandle e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = m.FindNextElem3d(e)) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int n = m.GetElem3d(e)->GetNodeList(c);
        std::vector<uint32_t> t;
        for (int k = 0; k < n; ++k) t.push_back(m.GetNode(c[k])->searchKey);
        std::sort(t.begin(), t.end());
        out.insert(t);
    }
    return out;
}

struct Star {
    KvMeshNodeHandle centre;
    std::vector<KvMeshNodeHandle> outer;  // +x, -x, +y, -y, +z, -z
};

// Eight positive tets around a centre node at the origin whose outer nodes
// are the corners of a regular octahedron at distance h.
inline Star AddOctahedronStar(KvHexDominantMesh& m, double h) {
    Star s;
    s.centre = m.AddNode(KvVec3(0, 0, 0));
    const KvVec3 dir[6] = {{h, 0, 0}, {-h, 0, 0}, {0, h, 0}, {0, -h, 0}, {0, 0, h}, {0, 0, -h}};
    for (const KvVec3& d : dir) s.outer.push_back(m.AddNode(d));
    for (int ix = 0; ix < 2; ++ix)
        for (int iy = 0; iy < 2; ++iy)
            for (int iz = 0; iz < 2; ++iz)
                EXPECT_FALSE(AddPositiveTet(m, s.centre, s.outer[ix], s.outer[2 + iy], s.outer[4 + iz]).IsNull());
    return s;
}

// Six times the signed volume of every live tet, in store order.
inline std::vector<double> TetVolumes(const KvHexDominantMesh& m) {
    std::vector<double> v;
    for (KvMeshElem3dHandle e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = m.FindNextElem3d(e)) {
        const KvMeshElem3d* el = m.GetElem3d(e);
        if (el->GetType() != KVMESH_TET) continue;
        KvMeshNodeHandle c[4];
        el->GetNodeList(c);
        v.push_back(TetVolume6(m.GetNodePosition(c[0]), m.GetNodePosition(c[1]), m.GetNodePosition(c[2]),
                               m.GetNodePosition(c[3])));
    }
    return v;
}

inline double MinTetVolume(const KvHexDominantMesh& m) {
    double mn = 1e300;
    for (double v : TetVolumes(m)) mn = std::min(mn, v);
    return mn;
}

inline double TotalTetVolume(const KvHexDominantMesh& m) {
    double s = 0.0;
    for (double v : TetVolumes(m)) s += v;
    return s / 6.0;
}

// The node's position as raw bits, for comparisons that must be exact.
struct PositionBits {
    uint64_t b[3];
    bool operator==(const PositionBits& o) const { return std::memcmp(b, o.b, sizeof b) == 0; }
};

inline PositionBits BitsOf(const KvVec3& p) {
    PositionBits r;
    std::memcpy(&r.b[0], &p.x, 8);
    std::memcpy(&r.b[1], &p.y, 8);
    std::memcpy(&r.b[2], &p.z, 8);
    return r;
}

inline std::vector<PositionBits> AllPositionBits(const KvHexDominantMesh& m) {
    std::vector<PositionBits> v;
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
        v.push_back(BitsOf(m.GetNodePosition(h)));
    return v;
}

// Nodes that lie on a face with one volume user or on a face-group face.
inline std::map<KvMeshNodeHandle, PositionBits> PinnedPositions(const KvHexDominantMesh& m) {
    std::map<KvMeshNodeHandle, PositionBits> out;
    for (KvMeshElem2dHandle f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f)) {
        const KvMeshElem2d* face = m.GetElem2d(f);
        if (face->elem3dList.GetN() != 1 && face->faceGroupId < 0) continue;
        KvMeshNodeHandle c[4];
        const int n = face->GetNodeList(c);
        for (int k = 0; k < n; ++k) out[c[k]] = BitsOf(m.GetNodePosition(c[k]));
    }
    return out;
}

inline int CountMoved(const KvHexDominantMesh& m, const std::map<KvMeshNodeHandle, PositionBits>& before) {
    int moved = 0;
    for (const auto& [h, bits] : before)
        if (!(BitsOf(m.GetNodePosition(h)) == bits)) ++moved;
    return moved;
}

// Moves every node that is not on the block's outer surface by up to
// amplitude along each axis (fixed seed).
inline void PerturbInteriorNodes(KvHexDominantMesh& m, int n, double amplitude, uint32_t seed) {
    KvRandom rnd(seed);
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
        const KvVec3 p = m.GetNodePosition(h);
        auto inside = [n](double c) { return c > 0.5 && c < n - 0.5; };
        if (!inside(p.x) || !inside(p.y) || !inside(p.z)) continue;
        KvVec3 d;
        for (int k = 0; k < 3; ++k) d[k] = amplitude * (2.0 * rnd.Next() / 32767.0 - 1.0);
        m.SetNodePosition(h, p + d);
    }
}

// A tet block of n cubes a side centred at the origin and blown up into the
// ball of radius n/2: every node is pushed out along its ray so that the
// cube's surface lands on the sphere.
inline void AddTetBall(KvHexDominantMesh& m, int n) {
    AddTetBlock(m, n);
    const double half = 0.5 * n;
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
        const KvVec3 p = m.GetNodePosition(h) - KvVec3(half, half, half);
        const double len = p.Length();
        if (len == 0.0) {
            m.SetNodePosition(h, p);
            continue;
        }
        const double cheb = std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z)));
        m.SetNodePosition(h, p * (cheb / len));
    }
}

}  // namespace kvtest
