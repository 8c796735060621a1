#pragma once
// Running the tet-to-hex conversion in tests, and the meshes it is run on.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "hexgen/pyramid_insertion.h"
#include "hexgen/tet_to_hdom_converter.h"
#include "tetmesh/delaunay_tet.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace kvtest {

// The conversion with default thresholds; its console output.
inline std::string Convert(KvHexDominantMesh& mesh, int nThread, int mode = 0, KvBulkElem3dStore* bulk = nullptr,
                           int64_t nodesPerBulk = 0, const KvHdomCandidateThreshold& threshold = {}) {
    KvTetToHdomConverter converter;
    converter.conformityMode = mode;
    return CapturedOutput([&] {
        EXPECT_EQ(converter.AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet(
                      &mesh, bulk, nodesPerBulk, threshold, nThread),
                  1);
    });
}

// The pyramid passes of "-usepyramid" from the 3Q kill to the pyramid split,
// at the stage's default thresholds.
inline void RunPyramidKills(KvHdomPyramidInsertion& insertion, KvHexDominantMesh& m) {
    const double open = 0.1, join = 0.2;
    insertion.Kill3QPattern(&m, &open);
    insertion.Kill4Q2TPattern(&m, &open);
    insertion.Kill1QPattern(&m, &open);
    insertion.JoinTetsIntoPyramid(&m, &join);
    insertion.SubdivideUnconformedHexPrism(&m);
    insertion.SplitUnconformedPyramid(&m);
}

// A tet block (AddTetBlock) with every inner node moved by up to `shake` along
// each axis, the same for every run.
inline std::vector<KvMeshNodeHandle> AddShakenTetBlock(KvHexDominantMesh& m, int n, double shake) {
    const std::vector<KvMeshNodeHandle> node = AddTetBlock(m, n);
    KvRandom random(7);
    for (KvMeshNodeHandle h : node) {
        const KvVec3 p = m.GetNodePosition(h);
        KvVec3 d(random.NextUnit() - 0.5, random.NextUnit() - 0.5, random.NextUnit() - 0.5);
        for (int a = 0; a < 3; ++a)
            if (p[a] == 0.0 || p[a] == n) d[a] = 0.0;
        m.SetNodePosition(h, p + d * (2.0 * shake));
    }
    return node;
}

// The points of an n x n x n lattice moved by up to a tenth of the spacing,
// tetrahedralised: near-cocircular cube faces give flat tets there, which
// one hexahedron takes and its neighbour's candidate then does without.
inline void AddJitteredLatticeDelaunay(KvHexDominantMesh& m, int n) {
    KvRandom random(3);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const KvVec3 jitter(random.NextUnit() - 0.5, random.NextUnit() - 0.5, random.NextUnit() - 0.5);
                m.AddNode(KvVec3(i, j, k) + jitter * 0.2);
            }
    KvDelaunayTet tet;
    CapturedOutput([&] {
        KvDelaunayTet::MakeUnconstrainedDelaunayTet(&m, &tet, nullptr, nullptr, 0);
        tet.DeleteInitialTet(nullptr);
    });
}

// Every live element as its type and node keys in node order, in mesh order:
// equal texts mean the same elements with the same corners.
inline std::string DescribeElements(const KvHexDominantMesh& m) {
    std::ostringstream s;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        const KvMeshElem3d* r = m.GetElem3d(h);
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int n = r->GetNodeList(c);
        s << r->GetType() << ":";
        for (int k = 0; k < n; ++k) s << " " << m.GetNode(c[k])->searchKey;
        s << "\n";
    }
    return s.str();
}

}  // namespace kvtest
