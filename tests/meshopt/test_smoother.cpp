#include <cmath>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/parallel.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/node_grouping.h"
#include "meshopt/smoother.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/meshopt/smoothing_fixtures.h"

namespace {

using kvtest::BitsOf;

double Distance(const KvVec3& a, const KvVec3& b) { return (a - b).Length(); }

// ---- Linear programming --------------------------------------------------

TEST(LinearProgramming, SymmetricStarCentreStaysAndEmptyNodeIsRefused) {
    KvHexDominantMesh m;
    const kvtest::Star s = kvtest::AddOctahedronStar(m, 1.0);
    KvMeshSmoother smoother;
    for (int normalise : {0, 1}) {
        EXPECT_EQ(smoother.LinearProgramming(&m, s.centre, 0, normalise), 1);
        EXPECT_EQ(BitsOf(m.GetNodePosition(s.centre)), BitsOf(KvVec3(0, 0, 0)));
    }
    const KvMeshNodeHandle lonely = m.AddNode(KvVec3(5, 5, 5));
    EXPECT_EQ(smoother.LinearProgramming(&m, lonely, 0, 0), 0);
}

TEST(LinearProgramming, UntanglesAnInvertedStarWithoutMovingItsBoundary) {
    for (int normalise : {0, 1}) {
        KvHexDominantMesh m;
        const kvtest::Star s = kvtest::AddOctahedronStar(m, 2.0);
        // Past the face x + y + z = 2: the (+,+,+) tet turns inside out.
        m.SetNodePosition(s.centre, KvVec3(0.9, 0.8, 0.7));
        ASSERT_LT(kvtest::MinTetVolume(m), 0.0);
        const auto pinned = kvtest::PinnedPositions(m);
        KvMeshSmoother smoother;
        for (int pass = 0; pass < 10 && kvtest::MinTetVolume(m) <= 0.0; ++pass)
            smoother.LinearProgramming(&m, s.centre, 0, normalise);
        EXPECT_GT(kvtest::MinTetVolume(m), 0.0) << "normalise " << normalise;
        EXPECT_EQ(kvtest::CountMoved(m, pinned), 0);
    }
}

TEST(LinearProgramming, AllUntanglesOneInvertedTetAndLeavesPinnedNodes) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddTetBlock(m, 4);
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + 5 * (j + 5 * k))]; };
    // An internal interface: the faces in the plane x = 2 carry a face group.
    for (KvMeshElem2dHandle f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f)) {
        KvMeshNodeHandle c[4];
        const int n = m.GetElem2d(f)->GetNodeList(c);
        bool onPlane = true;
        for (int k = 0; k < n; ++k) onPlane = onPlane && m.GetNodePosition(c[k]).x == 2.0;
        if (onPlane) m.SetElem2dFaceGroupId(f, 3);
    }
    // One interior node pushed far enough to invert tets around it.
    m.SetNodePosition(at(1, 1, 1), KvVec3(1.2, 1.1, 2.3));
    ASSERT_LT(kvtest::MinTetVolume(m), 0.0);
    const auto pinned = kvtest::PinnedPositions(m);
    ASSERT_GT(pinned.size(), 98u);  // outer surface and the interface

    KvMeshSmoother smoother;
    for (int pass = 0; pass < 10 && kvtest::MinTetVolume(m) <= 0.0; ++pass)
        kvtest::CapturedOutput([&] { EXPECT_EQ(smoother.LinearProgrammingAll(&m, 0, 1, 0), 1); });
    EXPECT_GT(kvtest::MinTetVolume(m), 0.0);
    EXPECT_EQ(kvtest::CountMoved(m, pinned), 0);
    EXPECT_TRUE(kvtest::CheckMeshInvariants(m).empty());
}

TEST(LinearProgramming, OnlyTangledLeavesValidNodesAlone) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 3);
    kvtest::PerturbInteriorNodes(m, 3, 0.2, 7);
    ASSERT_GT(kvtest::MinTetVolume(m), 0.0);
    const auto before = kvtest::AllPositionBits(m);
    KvMeshSmoother smoother;
    kvtest::CapturedOutput([&] { smoother.LinearProgrammingAll(&m, 0, 1, 0); });
    EXPECT_EQ(kvtest::AllPositionBits(m), before);
    // Without the restriction the interior nodes move.
    kvtest::CapturedOutput([&] { smoother.LinearProgrammingAll(&m, 0, 0, 0); });
    EXPECT_NE(kvtest::AllPositionBits(m), before);
    EXPECT_GT(kvtest::MinTetVolume(m), 0.0);
}

// ---- Volume equalisation ----------------------------------------------------

TEST(VolumeEqualization, RestoresTheCentreOfARegularStar) {
    for (int check : {0, 1}) {
        const double h = 0.37;
        KvHexDominantMesh m;
        const kvtest::Star s = kvtest::AddOctahedronStar(m, h);
        const KvVec3 push = KvVec3(0.6, -0.64, 0.48) * (0.2 * h);  // |push| = 0.2 h
        m.SetNodePosition(s.centre, push);
        KvMeshSmoother smoother;
        EXPECT_EQ(smoother.VolumeEqualization(&m, s.centre, check, 0), 1);
        EXPECT_LT(Distance(m.GetNodePosition(s.centre), KvVec3()), 1e-9) << "check " << check;
    }
}

TEST(VolumeEqualization, LonePyramidApexIsSingularAndStays) {
    KvHexDominantMesh m;
    const KvMeshNodeHandle n[5] = {m.AddNode(KvVec3(0, 0, 0)), m.AddNode(KvVec3(0, 1, 0)), m.AddNode(KvVec3(1, 1, 0)),
                                   m.AddNode(KvVec3(1, 0, 0)), m.AddNode(KvVec3(0.3, 0.4, 0.8))};
    ASSERT_FALSE(m.AddElem3d(KVMESH_PYRAMID, n).IsNull());
    KvMeshSmoother smoother;
    const auto before = BitsOf(m.GetNodePosition(n[4]));
    EXPECT_EQ(smoother.VolumeEqualization(&m, n[4], 0, 0), 1);
    EXPECT_EQ(BitsOf(m.GetNodePosition(n[4])), before);
}

TEST(VolumeEqualization, FreeNodesExcludeBoundaryFaceGroupAndFixed) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddTetBlock(m, 2);
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + 3 * (j + 3 * k))]; };
    KvMeshSmoother smoother;
    EXPECT_EQ(smoother.IsFreeForVolumeEqualization(&m, at(1, 1, 1)), 1);
    EXPECT_EQ(smoother.IsFreeForVolumeEqualization(&m, at(1, 1, 0)), 0);  // boundary, no face group
    m.GetNode(at(1, 1, 1))->state |= KVMESH_NODE_CONST_VERTEX;
    EXPECT_EQ(smoother.IsFreeForVolumeEqualization(&m, at(1, 1, 1)), 0);
    m.GetNode(at(1, 1, 1))->state &= ~KVMESH_NODE_CONST_VERTEX;
    const KvMeshElem2dHandle f = m.GetNode(at(1, 1, 1))->elem2dList[0];
    m.SetElem2dFaceGroupId(f, 0);
    EXPECT_EQ(smoother.IsFreeForVolumeEqualization(&m, at(1, 1, 1)), 0);
}

TEST(VolumeEqualization, BallSmoothingKeepsEveryBoundaryNodeBitIdentical) {
    KvHexDominantMesh m;
    kvtest::AddTetBall(m, 6);
    ASSERT_GT(kvtest::MinTetVolume(m), 0.0);
    const auto pinned = kvtest::PinnedPositions(m);
    const auto before = kvtest::AllPositionBits(m);
    KvMeshNodeGrouping grouping;
    kvtest::CapturedOutput([&] { grouping.MakeGroup(&m, 4); });
    KvMeshSmoother smoother;
    kvtest::CapturedOutput([&] {
        for (int round = 0; round < 3; ++round) smoother.VolumeEqualizationAll(&m, 1, 1, grouping);
        smoother.LaplacianSmoothingAll(&m, 1);
    });
    EXPECT_EQ(kvtest::CountMoved(m, pinned), 0);
    EXPECT_NE(kvtest::AllPositionBits(m), before);
    EXPECT_GT(kvtest::MinTetVolume(m), 0.0);
}

// A pass with every node left between the groups moves them as equalising
// them one by one in node order, on one thread, in waves on many, in waves
// whose lanes all run on the calling thread, and with the first-level groups
// of a real grouping (the same with every lane on the calling thread).
TEST(VolumeEqualization, AllGivesTheSameBitsOnOneThreadAndOnMany) {
    const struct {
        int groups, threads, failStarts;
        bool real;
    } runs[] = {{0, 0, 0, false},    {8, 0, 0, false}, {8, 0, 1000, false},
                {1, 3, 0, false},    {8, 0, 0, true},  {8, 0, 1000, true}};
    std::vector<kvtest::PositionBits> result[6], initial;
    for (int run = 0; run < 6; ++run) {
        KvHexDominantMesh m;
        kvtest::AddTetBlock(m, 8);
        kvtest::PerturbInteriorNodes(m, 8, 0.2, 5);
        initial = kvtest::AllPositionBits(m);
        KvMeshSmoother smoother;
        smoother.waveThreads = runs[run].threads;
        KvMeshNodeGrouping grouping;
        kvtest::CapturedOutput([&] {
            if (runs[run].real) {
                grouping.MakeGroup(&m, runs[run].groups);
            } else {
                grouping.Reset(runs[run].groups);
                for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
                    grouping.crossGroup.Append(h);
            }
        });
        KvFailNextThreadStarts = runs[run].failStarts;
        kvtest::CapturedOutput([&] {
            if (runs[run].groups) {
                smoother.VolumeEqualizationAll(&m, 1, 0, grouping);
                return;
            }
            for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
                if (smoother.IsFreeForVolumeEqualization(&m, h)) smoother.VolumeEqualization(&m, h, 1, 0);
        });
        KvFailNextThreadStarts = 0;
        result[run] = kvtest::AllPositionBits(m);
    }
    for (int run = 1; run < 4; ++run) EXPECT_EQ(result[0], result[run]) << "run " << run;
    EXPECT_EQ(result[4], result[5]);
    EXPECT_NE(result[0], initial);
    EXPECT_NE(result[4], initial);
}

TEST(VolumeEqualization, BoundaryNodeMovesOnlyAlongItsRidgeOrWithinItsPlane) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddTetBlock(m, 3);
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + 4 * (j + 4 * k))]; };
    // A face node (x, y free, z = 0) and an edge node (x free, y = z = 0),
    // each pushed along its free directions.
    m.SetNodePosition(at(1, 2, 0), KvVec3(1.3, 1.8, 0.0));
    m.SetNodePosition(at(2, 0, 0), KvVec3(1.7, 0.0, 0.0));
    const double flat = 5.0 * 3.14159265358979323846 / 180.0;
    KvMeshSmoother smoother;
    EXPECT_EQ(smoother.VolumeEqualizationIncludingBoundary(&m, at(1, 2, 0), &flat), 1);
    const KvVec3 face = m.GetNodePosition(at(1, 2, 0));
    EXPECT_EQ(face.z, 0.0);
    EXPECT_LT(Distance(face, KvVec3(1, 2, 0)), Distance(KvVec3(1.3, 1.8, 0), KvVec3(1, 2, 0)));
    // Whether the ridge move is kept depends on which ridge edge is tried
    // first; either way the node stays on the ridge line.
    smoother.VolumeEqualizationIncludingBoundary(&m, at(2, 0, 0), &flat);
    const KvVec3 edge = m.GetNodePosition(at(2, 0, 0));
    EXPECT_EQ(edge.y, 0.0);
    EXPECT_EQ(edge.z, 0.0);
    // A box corner is neither on a ridge nor flat: it stays.
    const auto corner = BitsOf(m.GetNodePosition(at(0, 0, 0)));
    EXPECT_EQ(smoother.VolumeEqualizationIncludingBoundary(&m, at(0, 0, 0), &flat), 0);
    EXPECT_EQ(BitsOf(m.GetNodePosition(at(0, 0, 0))), corner);
    EXPECT_GT(kvtest::MinTetVolume(m), 0.0);
}

// ---- Exhaustive optimisation ----------------------------------------------

TEST(ExhaustiveOptimization, ScaledJacobianModeNeverLowersTheNodesMinimum) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 4);
    kvtest::PerturbInteriorNodes(m, 4, 0.3, 3);
    KvMeshSmoother smoother;
    KvMeshQuality q;
    const double ratio = 0.03;
    int moved = 0;
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
        double before = 0.0, after = 0.0;
        q.GetMinJacobianDeterminantAroundNode(&m, before, h, 1, nullptr);
        moved += smoother.ExhaustiveOptimization(&m, h, &ratio, 0);
        q.GetMinJacobianDeterminantAroundNode(&m, after, h, 1, nullptr);
        EXPECT_GE(after, before);
    }
    EXPECT_GT(moved, 0);
}

TEST(ExhaustiveOptimization, TrySkipsBoundaryAndPinnedNodes) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddTetBlock(m, 2);
    kvtest::PerturbInteriorNodes(m, 2, 0.3, 9);
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + 3 * (j + 3 * k))]; };
    KvMeshSmoother smoother;
    const double ratio = 0.03;
    const auto b = BitsOf(m.GetNodePosition(at(1, 1, 0)));
    EXPECT_EQ(smoother.TryExhaustiveOptimization(&m, at(1, 1, 0), &ratio, 0), 0);
    EXPECT_EQ(BitsOf(m.GetNodePosition(at(1, 1, 0))), b);
    m.GetNode(at(1, 1, 1))->state |= KVMESH_NODE_CONST_VERTEX;
    EXPECT_EQ(smoother.TryExhaustiveOptimization(&m, at(1, 1, 1), &ratio, 0), 0);
}

TEST(ExhaustiveOptimization, TraceOfTheWatchedNodeOnly) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddTetBlock(m, 2);
    kvtest::PerturbInteriorNodes(m, 2, 0.3, 9);
    const KvMeshNodeHandle centre = node[1 + 3 * (1 + 3 * 1)];
    KvMeshNodeGrouping grouping;
    kvtest::CapturedOutput([&] { grouping.MakeGroup(&m, 1); });
    KvMeshSmoother smoother;
    const double ratio = 0.03;
    const std::string out = kvtest::CapturedOutput(
        [&] { smoother.ExhaustiveOptimizationAll(&m, &ratio, nullptr, grouping, &centre); });
    const std::string watch = "Watch: NdKey=" + std::to_string(m.GetNode(centre)->searchKey) + "\n";
    EXPECT_NE(out.find(watch + "Go for exhaustive.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Watch: NdKey=", out.find(watch) + 1), std::string::npos);
    EXPECT_NE(out.find("Testing="), std::string::npos);
}

// The centre hexahedron of a 3 x 3 x 3 hex block replaced by six pyramids
// around a node at its middle: hexahedra, pyramid bases and pyramid apexes
// meet at interior nodes.
void AddHexBlockWithPyramidStar(KvHexDominantMesh& m) {
    const auto node = kvtest::AddHexBlock(m, 3);
    KvArray<KvMeshElem3dHandle> elems;
    m.GetElem3dList(elems);
    for (KvMeshElem3dHandle h : elems) {
        KvMeshNodeHandle n[KVMESH_MAX_NODE];
        m.GetElem3d(h)->GetNodeList(n);
        if (n[0] != node[1 + 4 * (1 + 4 * 1)]) continue;
        int nFace = 0, size[KVMESH_MAX_FACE];
        KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
        KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, KVMESH_HEX, n);
        m.DeleteElem3d(h);
        const KvMeshNodeHandle apex = m.AddNode(KvVec3(1.5, 1.5, 1.5));
        for (int f = 0; f < nFace; ++f) {
            const KvMeshNodeHandle p[5] = {face[f][0], face[f][1], face[f][2], face[f][3], apex};
            EXPECT_FALSE(m.AddElem3d(KVMESH_PYRAMID, p).IsNull());
        }
        return;
    }
    ADD_FAILURE() << "no centre hexahedron";
}

// Passes that keep each node's facing triangles from its first visit move as
// passes that read them afresh, with either measure: on pyramids (two
// triangles at an apex corner) beside hexahedra, and on tets.
TEST(LinearProgramming, PassesWithKeptTrianglesMoveAsReadAfresh) {
    const struct {
        const char* name;
        void (*build)(KvHexDominantMesh&);
        int block;
    } rows[] = {{"hexahedra and pyramids", AddHexBlockWithPyramidStar, 3},
                {"tets", [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 3); }, 3}};
    for (const auto& row : rows)
        for (int normalise : {0, 1}) {
            std::vector<kvtest::PositionBits> result[2], initial;
            for (int kept = 0; kept < 2; ++kept) {
                KvHexDominantMesh m;
                row.build(m);
                kvtest::PerturbInteriorNodes(m, row.block, 0.3, 5);
                initial = kvtest::AllPositionBits(m);
                KvMeshSmoother smoother;
                KvMeshSmoother::NodeTopologyCache faces(&m);
                for (int pass = 0; pass < 3; ++pass)
                    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
                        if (!KvMeshSmoother::IsPinnedNode(&m, h))
                            smoother.LinearProgramming(&m, h, 0, normalise, kept ? &faces : nullptr);
                result[kept] = kvtest::AllPositionBits(m);
            }
            EXPECT_EQ(result[0], result[1]) << row.name << " normalise " << normalise;
            EXPECT_NE(result[0], initial) << row.name << " normalise " << normalise;
        }
}

// An n x n x n block of unit cubes, each cut into two prisms across the
// diagonal of its bottom face.
void AddPrismBlock(KvHexDominantMesh& m, int n) {
    std::vector<KvMeshNodeHandle> node;
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) node.push_back(m.AddNode(KvVec3(i, j, k)));
    const auto at = [&](int i, int j, int k) { return kvtest::GridNode(node, n, i, j, k); };
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int corner[2][3][2] = {{{i, j}, {i, j + 1}, {i + 1, j}}, {{i + 1, j + 1}, {i + 1, j}, {i, j + 1}}};
                for (const auto& tri : corner) {
                    KvMeshNodeHandle p[6];
                    for (int c = 0; c < 3; ++c) {
                        p[c] = at(tri[c][0], tri[c][1], k);
                        p[c + 3] = at(tri[c][0], tri[c][1], k + 1);
                    }
                    EXPECT_FALSE(m.AddElem3d(KVMESH_PRISM, p).IsNull());
                }
            }
}

// A traced node is judged by the plain quality measure, an untraced one by
// the corners collected once per node: both must end on the same bits. The
// untraced way settles most corners by an estimate, so the rows include
// trials that tie with the node's best (ratio 0: every candidate is the node
// itself) and edges about as long as the tolerance, some too short for the
// measure to normalise. Long steps take trials far enough for corners to
// leave and rejoin the walk of the trials.
TEST(ExhaustiveOptimization, CollectedCornersJudgeLikeThePlainMeasure) {
    using Build = std::function<void(KvHexDominantMesh&)>;
    const Build tets = [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 4); };
    const Build hexes = [](KvHexDominantMesh& m) { kvtest::AddHexBlock(m, 4); };
    const Build prisms = [](KvHexDominantMesh& m) { AddPrismBlock(m, 4); };
    const struct {
        const char* name;
        Build build;
        double scale, ratio;
    } rows[] = {
        {"tets", tets, 1.0, 0.05},
        {"hexahedra", hexes, 1.0, 0.05},
        {"hexahedra and pyramids", AddHexBlockWithPyramidStar, 1.0, 0.05},
        {"prisms", prisms, 1.0, 0.05},
        {"tets, candidates on the node", tets, 1.0, 0.0},
        {"hexahedra and pyramids, candidates on the node", AddHexBlockWithPyramidStar, 1.0, 0.0},
        {"tets, long steps", tets, 1.0, 0.3},
        {"hexahedra and pyramids, long steps", AddHexBlockWithPyramidStar, 1.0, 0.3},
        {"tets about the tolerance", tets, 1.2e-5, 0.05},
        {"hexahedra and pyramids about the tolerance", AddHexBlockWithPyramidStar, 1.2e-5, 0.05},
        {"prisms about the tolerance", prisms, 1.2e-5, 0.05},
    };
    for (const auto& row : rows) {
        std::vector<kvtest::PositionBits> result[2], initial;
        int moved[2] = {0, 0};
        for (int trace = 0; trace < 2; ++trace) {
            KvHexDominantMesh m;
            row.build(m);
            kvtest::PerturbInteriorNodes(m, 3, 0.2, 5);
            for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
                m.SetNodePosition(h, m.GetNodePosition(h) * row.scale);
            initial = kvtest::AllPositionBits(m);
            KvMeshSmoother smoother;
            kvtest::CapturedOutput([&] {
                for (int pass = 0; pass < 3; ++pass)
                    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
                        moved[trace] += smoother.ExhaustiveOptimization(&m, h, &row.ratio, trace);
            });
            result[trace] = kvtest::AllPositionBits(m);
        }
        EXPECT_TRUE(result[0] == result[1]) << row.name;
        EXPECT_EQ(moved[0], moved[1]) << row.name;
        EXPECT_GT(moved[0], 0) << row.name;
        EXPECT_EQ(result[0] == initial, row.ratio == 0.0) << row.name;
    }
}

// The checked volume equalisation of a node among hexahedra and pyramids
// keeps its target exactly when the plain smallest scaled Jacobian around
// the node does not drop there. The target is taken by an unchecked step
// from the same position; the rows move nodes far enough for some targets to
// be turned down, and one row sits about the normalisation tolerance. The
// same passes reading the element lists kept over them move the same.
TEST(VolumeEqualization, CheckedMoveJudgesLikeThePlainMeasure) {
    const struct {
        const char* name;
        int block;
        double amplitude, scale;
    } rows[] = {
        {"hexahedra and pyramids", 3, 0.2, 1.0},
        {"hexahedra and pyramids, strongly moved", 3, 0.45, 1.0},
        {"hexahedra and pyramids about the tolerance", 3, 0.3, 1.2e-5},
        {"hexahedra", 4, 0.4, 1.0},
    };
    KvMeshQuality quality;
    const auto plain = [&quality](const KvHexDominantMesh& m, KvMeshNodeHandle h) {
        double v = 1e32;
        quality.GetMinJacobianDeterminantAroundNode(&m, v, h, 1, nullptr);
        return v;
    };
    int kept = 0, undone = 0;
    for (const auto& row : rows) {
        const auto build = [&row](KvHexDominantMesh& m) {
            if (row.block == 3)
                AddHexBlockWithPyramidStar(m);
            else
                kvtest::AddHexBlock(m, row.block);
            kvtest::PerturbInteriorNodes(m, row.block, row.amplitude, 11);
            for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
                m.SetNodePosition(h, m.GetNodePosition(h) * row.scale);
        };
        KvHexDominantMesh m, cachedMesh;
        build(m);
        build(cachedMesh);
        KvMeshSmoother smoother;
        // The same passes with the element lists kept from the first.
        KvMeshSmoother::NodeTopologyCache lists(&cachedMesh);
        for (int pass = 0; pass < 2; ++pass)
            for (KvMeshNodeHandle h = cachedMesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull();
                 h = cachedMesh.FindNextNode(h))
                if (smoother.IsFreeForVolumeEqualization(&cachedMesh, h) && !cachedMesh.IsBoundaryNode(h))
                    smoother.VolumeEqualization(&cachedMesh, h, 1, 0, &lists);
        for (int pass = 0; pass < 2; ++pass)
            for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h)) {
                if (!smoother.IsFreeForVolumeEqualization(&m, h) || m.IsBoundaryNode(h)) continue;
                const KvVec3 x0 = m.GetNodePosition(h);
                const double before = plain(m, h);
                smoother.VolumeEqualization(&m, h, 0, 0);
                const KvVec3 target = m.GetNodePosition(h);
                const bool keep = !(before > plain(m, h));
                m.SetNodePosition(h, x0);
                smoother.VolumeEqualization(&m, h, 1, 0);
                EXPECT_EQ(BitsOf(m.GetNodePosition(h)), BitsOf(keep ? target : x0)) << row.name;
                ++(keep ? kept : undone);
            }
        EXPECT_EQ(kvtest::AllPositionBits(m), kvtest::AllPositionBits(cachedMesh)) << row.name;
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(undone, 0);
}

// A pass over the nodes left between the groups moves them as trying them
// one by one in their order does, on one thread and on many (the many sort
// the nodes into waves), with either judgement: on hexahedra and pyramids,
// on tets with one of their elements deleted on the way (a slot the pass
// must not read), and on a block large enough for many nodes per wave. Some
// nodes are listed twice: the second try sees the moves in between. The
// passes taken together keep each node's neighbourhood from its first visit.
TEST(ExhaustiveOptimization, AllMovesAsTheNodesTriedOneByOne) {
    using Build = std::function<void(KvHexDominantMesh&)>;
    const Build tetsWithHole = [](KvHexDominantMesh& m) {
        kvtest::AddTetBlock(m, 4);
        m.DeleteElem3d(m.FindNextElem3d(KvMeshElem3dHandle()));
    };
    const Build largeBlock = [](KvHexDominantMesh& m) { kvtest::AddTetBlock(m, 7); };
    const struct {
        const char* name;
        Build build;
        int block;
    } rows[] = {{"hexahedra and pyramids", AddHexBlockWithPyramidStar, 3},
                {"tets with a hole", tetsWithHole, 3},
                {"large tet block", largeBlock, 7}};
    for (const auto& row : rows)
        for (int multiple : {0, 1}) {
            // Groups 0: one by one; otherwise the whole pass with that many
            // groups, and that many threads for the nodes between them;
            // together: both passes in one call.
            const struct {
                int groups, threads;
                bool together;
            } runs[] = {{0, 0, false}, {1, 0, false}, {8, 0, false}, {1, 3, false}, {1, 0, true}, {8, 3, true}};
            constexpr int kRuns = static_cast<int>(std::size(runs));
            std::vector<kvtest::PositionBits> result[kRuns];
            for (int run = 0; run < kRuns; ++run) {
                KvHexDominantMesh m;
                row.build(m);
                kvtest::PerturbInteriorNodes(m, row.block, 0.2, 7);
                std::vector<KvMeshNodeHandle> order;
                for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
                    order.push_back(h);
                for (size_t i = 0, n = order.size(); i < n; i += 3) order.push_back(order[i]);
                KvMeshSmoother smoother;
                smoother.useMultipleMeasure = multiple;
                smoother.waveThreads = runs[run].threads;
                const double ratio = 0.05;
                const KvMeshNodeHandle none;
                kvtest::CapturedOutput([&] {
                    KvMeshNodeGrouping grouping;
                    grouping.Reset(runs[run].groups);
                    for (KvMeshNodeHandle h : order) grouping.crossGroup.Append(h);
                    if (runs[run].together) {
                        smoother.ExhaustiveOptimizationPasses(&m, &ratio, nullptr, grouping, &none, 2);
                        return;
                    }
                    for (int pass = 0; pass < 2; ++pass) {
                        if (runs[run].groups) {
                            smoother.ExhaustiveOptimizationAll(&m, &ratio, nullptr, grouping, &none);
                            continue;
                        }
                        for (KvMeshNodeHandle h : order) smoother.TryExhaustiveOptimization(&m, h, &ratio, 0);
                    }
                });
                result[run] = kvtest::AllPositionBits(m);
            }
            for (int run = 1; run < kRuns; ++run)
                EXPECT_TRUE(result[0] == result[run]) << row.name << " multiple " << multiple << " run " << run;
        }
}

// Positions after `run` smooths a perturbed block of tets grouped for the
// passes; `initial` gets the positions before.
template <class Run>
std::vector<kvtest::PositionBits> SmoothedBlockBits(int multiple, int waveThreads,
                                                    std::vector<kvtest::PositionBits>& initial, Run run) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 8);
    kvtest::PerturbInteriorNodes(m, 8, 0.25, 21);
    initial = kvtest::AllPositionBits(m);
    KvMeshNodeGrouping grouping;
    kvtest::CapturedOutput([&] { grouping.MakeGroup(&m, 8); });
    KvMeshSmoother smoother;
    smoother.useMultipleMeasure = multiple;
    if (waveThreads > 0) smoother.waveThreads = waveThreads;
    const double ratio = 0.03;
    const KvMeshNodeHandle none;
    kvtest::CapturedOutput([&] { run(smoother, &m, &ratio, grouping, &none); });
    return kvtest::AllPositionBits(m);
}

// The first-level groups run on their own threads; with the passes in one
// call each node's neighbourhood is read on whichever thread visits it first.
TEST(ExhaustiveOptimization, PassesInOneCallMoveAsOnePassAtATime) {
    for (int multiple : {0, 1}) {
        std::vector<kvtest::PositionBits> result[2], initial;
        for (int together = 0; together < 2; ++together)
            result[together] = SmoothedBlockBits(
                multiple, 3, initial,
                [&](KvMeshSmoother& smoother, KvHexDominantMesh* m, const double* ratio,
                    KvMeshNodeGrouping& grouping, const KvMeshNodeHandle* none) {
                    if (together) {
                        smoother.ExhaustiveOptimizationPasses(m, ratio, nullptr, grouping, none, 3);
                        return;
                    }
                    for (int pass = 0; pass < 3; ++pass)
                        smoother.ExhaustiveOptimizationAll(m, ratio, nullptr, grouping, none);
                });
        EXPECT_EQ(result[0], result[1]) << "useMultipleMeasure " << multiple;
        EXPECT_NE(result[0], initial) << "useMultipleMeasure " << multiple;
    }
}

TEST(ExhaustiveOptimization, AllGivesTheSameBitsOnOneThreadAndOnMany) {
    for (int multiple : {0, 1}) {
        std::vector<kvtest::PositionBits> result[2], initial;
        for (int serial = 0; serial < 2; ++serial) {
            result[serial] = SmoothedBlockBits(
                multiple, 0, initial,
                [&](KvMeshSmoother& smoother, KvHexDominantMesh* m, const double* ratio,
                    KvMeshNodeGrouping& grouping, const KvMeshNodeHandle* none) {
                    if (serial) KvFailNextThreadStarts = 1000;
                    smoother.ExhaustiveOptimizationAll(m, ratio, nullptr, grouping, none);
                    KvFailNextThreadStarts = 0;
                });
        }
        EXPECT_EQ(result[0], result[1]) << "useMultipleMeasure " << multiple;
        EXPECT_NE(result[0], initial) << "useMultipleMeasure " << multiple;
    }
}

}  // namespace
