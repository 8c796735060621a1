// All-hex subdivision: element templates, boundary faces and const edges
// that follow the split, the reduced mode's kept layer, and refusals that
// must leave the mesh as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hexgen/all_hex_subdivision.h"
#include "tests/hexgen/hexgen_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::AddNodes;
using kvtest::CapturedOutput;
using kvtest::CheckMeshInvariants;
using kvtest::TotalVolume;
using testing::IsEmpty;
using Nodes = std::vector<KvMeshNodeHandle>;

int CountType(const KvHexDominantMesh& m, int type) {
    int n = 0;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
        n += m.GetElem3d(h)->GetType() == type;
    return n;
}

// Face-group id -> number of quads / triangles in it.
std::map<int, int> GroupFaceCount(const KvHexDominantMesh& m, int type) {
    std::map<int, int> count;
    for (auto h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        const KvMeshElem2d* f = m.GetElem2d(h);
        if (f->faceGroupId >= 0 && f->GetType() == type) ++count[f->faceGroupId];
    }
    return count;
}

// Every element a positive hexahedron; the smallest volume.
double SmallestHexVolume(const KvHexDominantMesh& m) {
    double smallest = 0.0;
    TotalVolume(m, &smallest);
    EXPECT_EQ(CountType(m, KVMESH_HEX), m.GetNumElem3d());
    return smallest;
}

// The live face on these corners (either direction).
KvMeshElem2dHandle Face(const KvHexDominantMesh& m, int type, const Nodes& n, std::vector<int> at) {
    KvMeshNodeHandle c[4];
    for (size_t i = 0; i < at.size(); ++i) c[i] = n[static_cast<size_t>(at[i])];
    return m.FindElem2dFromNodeList(type, c);
}

int Subdivide(KvHexDominantMesh& m, int mode) {
    int r = -1;
    CapturedOutput([&] { r = KvHdomAllHexSubdivision().Subdivide(&m, mode); });
    return r;
}

TEST(AllHexSubdivision, MidPointModeReplacesEachElementByPositiveHexesThatFillIt) {
    struct Case {
        int type;
        int hexes, nodes;
    };
    // Corners + edge mids + face centres + element centre.
    const std::map<int, Case> expected = {
        {KVMESH_TET, {KVMESH_TET, 4, 4 + 6 + 4 + 1}},
        {KVMESH_PRISM, {KVMESH_PRISM, 6, 6 + 9 + 5 + 1}},
        {KVMESH_HEX, {KVMESH_HEX, 8, 8 + 12 + 6 + 1}},
    };
    for (const kvtest::TypeCase& t : kvtest::PositiveElements()) {
        if (!expected.count(t.type)) continue;
        SCOPED_TRACE(t.type);
        KvHexDominantMesh m;
        const Nodes n = AddNodes(m, t.corner);
        ASSERT_FALSE(m.AddElem3d(t.type, n.data()).IsNull());
        const double volume = TotalVolume(m);
        ASSERT_EQ(Subdivide(m, 0), 1);
        EXPECT_EQ(m.GetNumElem3d(), expected.at(t.type).hexes);
        EXPECT_EQ(m.GetNumNode(), expected.at(t.type).nodes);
        EXPECT_GT(SmallestHexVolume(m), 0.0);
        EXPECT_NEAR(TotalVolume(m), volume, 1e-12);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

TEST(AllHexSubdivision, MidPointModeKeepsABlockConformingAndSplitsGroupedFacesAndConstEdges) {
    KvHexDominantMesh m;
    const Nodes n = kvtest::AddHexBlock(m, 2);
    // The bottom quad under the first hex in group 2, and the edge along
    // x from the origin as const edge 5.
    const KvMeshElem2dHandle bottom = Face(m, KVMESH_QUAD, n, {0, 3, 4, 1});
    ASSERT_FALSE(bottom.IsNull());
    m.AddFaceGroup(1, &bottom, 2);
    const KvMeshEdgeHandle ce = m.FindEdge(n[0], n[1]);
    m.AddConstEdge(1, &ce, 5);
    const KvMeshNodeHandle a = n[0], b = n[1];

    ASSERT_EQ(Subdivide(m, 0), 1);
    EXPECT_EQ(m.GetNumElem3d(), 64);
    EXPECT_EQ(m.GetNumNode(), 5 * 5 * 5);
    EXPECT_GT(SmallestHexVolume(m), 0.0);
    EXPECT_NEAR(TotalVolume(m), 8.0, 1e-12);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    EXPECT_EQ(GroupFaceCount(m, KVMESH_QUAD), (std::map<int, int>{{2, 4}}));

    // The old edge is gone; the two halves through its mid node carry id 5.
    EXPECT_TRUE(m.FindEdge(a, b).IsNull());
    KvMeshNodeHandle mid;
    for (auto h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
        if ((m.GetNodePosition(h) - KvVec3(0.5, 0, 0)).Length() < 1e-12) mid = h;
    ASSERT_FALSE(mid.IsNull());
    for (KvMeshNodeHandle end : {a, b}) {
        const KvMeshEdgeHandle half = m.FindEdge(end, mid);
        ASSERT_FALSE(half.IsNull());
        EXPECT_EQ(m.GetEdgeConstEdgeId(half), 5);
    }
}

TEST(AllHexSubdivision, ElementsWithoutATemplateRefuseTheWholeRunAndLeaveTheMeshAsItWas) {
    // A pyramid or seven-node element would leave a hole; a tetrahedron on a
    // kept layer edge has a triangle with two split edges.
    for (const kvtest::TypeCase& t : kvtest::PositiveElements()) {
        if (t.type != KVMESH_PYRAMID && t.type != KVMESH_HEX7) continue;
        SCOPED_TRACE(t.type);
        KvHexDominantMesh m;
        kvtest::AddHexBlock(m, 1);
        const Nodes n = AddNodes(m, t.corner);
        for (const KvMeshNodeHandle& h : n) m.SetNodePosition(h, m.GetNodePosition(h) + KvVec3(5, 0, 0));
        ASSERT_FALSE(m.AddElem3d(t.type, n.data()).IsNull());
        const std::string before = kvtest::DescribeElements(m);
        const int nodes = m.GetNumNode(), faces = m.GetNumElem2d();
        EXPECT_EQ(Subdivide(m, 0), 0);
        EXPECT_EQ(kvtest::DescribeElements(m), before);
        EXPECT_EQ(m.GetNumNode(), nodes);
        EXPECT_EQ(m.GetNumElem2d(), faces);
    }
}

// A unit hexahedron with a tetrahedron on its top face: the tet shares the
// top quad's edge (4, 5) side as a triangle (4, 5, apex).
TEST(AllHexSubdivision, ReducedModeRefusesATetOnAKeptEdgeWithoutChangingAnything) {
    KvHexDominantMesh m;
    const Nodes n = AddNodes(m, kvtest::UnitCubeCorners());
    ASSERT_FALSE(m.AddElem3d(KVMESH_HEX, n.data()).IsNull());
    // Outside face F2 (0, 3, 7, 4) at x = 0, touching the vertical edge (0, 4).
    const KvMeshNodeHandle apex = m.AddNode(KvVec3(-1, 0, 0.5));
    kvtest::AddPositiveTet(m, n[0], n[4], n[1], apex);
    const std::string before = kvtest::DescribeElements(m);
    const int nodes = m.GetNumNode();
    EXPECT_EQ(Subdivide(m, 1), 0);
    EXPECT_EQ(kvtest::DescribeElements(m), before);
    EXPECT_EQ(m.GetNumNode(), nodes);
}

TEST(AllHexSubdivision, ReducedModeRefusesAMeshWithoutPrismOrHexOnTheBoundary) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    const std::string before = kvtest::DescribeElements(m);
    const int nodes = m.GetNumNode();
    EXPECT_EQ(Subdivide(m, 1), 0);
    EXPECT_EQ(kvtest::DescribeElements(m), before);
    EXPECT_EQ(m.GetNumNode(), nodes);
}

// The extent of every element along one axis.
std::vector<double> Extents(const KvHexDominantMesh& m, int axis) {
    std::vector<double> out;
    for (auto h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        KvVec3 lo, hi;
        m.GetElem3dBoundingBox(lo, hi, h);
        out.push_back(hi[axis] - lo[axis]);
    }
    return out;
}

TEST(AllHexSubdivision, ReducedModeKeepsTheLayerThicknessOfBoundaryHexesAndPrisms) {
    struct Case {
        int type;
        int hexes;
    };
    for (const Case c : {Case{KVMESH_HEX, 4}, Case{KVMESH_PRISM, 3}}) {
        SCOPED_TRACE(c.type);
        KvHexDominantMesh m;
        Nodes n;
        for (const kvtest::TypeCase& t : kvtest::PositiveElements())
            if (t.type == c.type) n = AddNodes(m, t.corner);
        ASSERT_FALSE(m.AddElem3d(c.type, n.data()).IsNull());
        // A side quad in group 7: it is split across the layer only.
        const KvMeshElem2dHandle side =
            c.type == KVMESH_HEX ? Face(m, KVMESH_QUAD, n, {0, 3, 7, 4}) : Face(m, KVMESH_QUAD, n, {0, 2, 5, 3});
        ASSERT_FALSE(side.IsNull());
        m.AddFaceGroup(1, &side, 7);
        const double volume = TotalVolume(m);

        ASSERT_EQ(Subdivide(m, 1), 1);
        EXPECT_EQ(m.GetNumElem3d(), c.hexes);
        EXPECT_GT(SmallestHexVolume(m), 0.0);
        EXPECT_NEAR(TotalVolume(m), volume, 1e-12);
        for (double h : Extents(m, 2)) EXPECT_DOUBLE_EQ(h, 1.0);
        EXPECT_EQ(GroupFaceCount(m, KVMESH_QUAD), (std::map<int, int>{{7, 2}}));
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

TEST(AllHexSubdivision, ReducedTemplateFollowsTheUnsplitClassAndLeavesAnUnsplitHex) {
    // Each parallel class of a unit hex left unsplit in turn (by corner pairs
    // along the class direction): 4 hexes that span the full unit along it.
    struct Case {
        int axis;
        std::vector<std::pair<int, int>> kept;
    };
    const Case cases[] = {
        {2, {{0, 4}, {1, 5}, {2, 6}, {3, 7}}},
        {0, {{0, 3}, {1, 2}, {5, 6}, {4, 7}}},
        {1, {{0, 1}, {3, 2}, {7, 6}, {4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis);
        KvHexDominantMesh m;
        const Nodes n = AddNodes(m, kvtest::UnitCubeCorners());
        const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
        auto isKept = [&](KvMeshEdgeHandle e) {
            for (auto [i, j] : c.kept)
                if (m.FindEdge(n[static_cast<size_t>(i)], n[static_cast<size_t>(j)]) == e) return true;
            return false;
        };
        for (KvMeshEdgeHandle e : m.GetEdgeList())
            if (!isKept(e)) m.CreateMidNodeOnEdge(e, 1);
        for (auto f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f)) {
            int split = 0;
            for (int k = 0; k < 4; ++k) split += !isKept(m.GetElem2d(f)->edge[k]);
            if (split == 4) m.CreateMidNodeOnElem2d(f, 1);
        }
        KvHdomAllHexSubdivision().SubdivideElem3d(&m, hex);
        EXPECT_EQ(m.GetNumElem3d(), 4);
        EXPECT_GT(SmallestHexVolume(m), 0.0);
        EXPECT_NEAR(TotalVolume(m), 1.0, 1e-12);
        for (double h : Extents(m, c.axis)) EXPECT_DOUBLE_EQ(h, 1.0);
    }

    KvHexDominantMesh m;
    const Nodes n = AddNodes(m, kvtest::UnitCubeCorners());
    const KvMeshElem3dHandle hex = m.AddElem3d(KVMESH_HEX, n.data());
    KvHdomAllHexSubdivision s;
    EXPECT_EQ(s.SubdivideElem3dFull(&m, hex), 0);
    s.SubdivideElem3d(&m, hex);
    EXPECT_EQ(m.GetElem3d(hex)->GetType(), KVMESH_HEX);
    EXPECT_EQ(m.GetNumElem3d(), 1);
}

TEST(AllHexSubdivision, LayerSheetCheckRejectsASheetThatCrossesTheLayer) {
    // Two hexes stacked along z: the sheet of the vertical edges is each hex
    // alone, the sheet of a horizontal edge holds both and is a closed layer.
    KvHexDominantMesh m;
    const Nodes n = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1},
                                 {1, 0, 1}, {0, 0, 2}, {0, 1, 2}, {1, 1, 2}, {1, 0, 2}});
    const KvMeshNodeHandle low[8] = {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]};
    const KvMeshNodeHandle high[8] = {n[4], n[5], n[6], n[7], n[8], n[9], n[10], n[11]};
    const KvMeshElem3dHandle h0 = m.AddElem3d(KVMESH_HEX, low);
    const KvMeshElem3dHandle h1 = m.AddElem3d(KVMESH_HEX, high);
    KvHdomAllHexSubdivision s;
    KvHdomAllHexSubdivision::LayerSheet sheet;
    ASSERT_TRUE(m.GetElem3dSheet(sheet, h0, m.FindEdge(n[0], n[4])));
    EXPECT_EQ(sheet.GetN(), 1);
    EXPECT_EQ(s.CheckLayerSheet(&m, sheet), 1);
    ASSERT_TRUE(m.GetElem3dSheet(sheet, h0, m.FindEdge(n[0], n[1])));
    EXPECT_EQ(sheet.GetN(), 2);
    EXPECT_EQ(s.CheckLayerSheet(&m, sheet), 1);
    // A hand-made sheet that names h1 by an edge of the other class.
    sheet.Set(0, nullptr);
    sheet.Append({h0, m.FindEdge(n[0], n[4])});
    sheet.Append({h1, m.FindEdge(n[4], n[5])});
    EXPECT_EQ(s.CheckLayerSheet(&m, sheet), 0);
}

}  // namespace
