/*
 * Exercises two face queries of the mesh: collecting the outer faces of a tetrahedron set, and
 * recognising a cell closed by four quads and two triangles. The pattern tests build a cell from
 * bare faces, pass its base and four sides, and expect the missing sixth face back. Each failing
 * variant swaps one side of a fresh cell.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"

namespace {

using kvtest::AddNodes;
using Nodes = std::vector<KvMeshNodeHandle>;

TEST(QuadPattern, OuterFacesOfTwoTetsLeaveTheSharedOneOutInKeyOrder) {
    KvHexDominantMesh m;
    const Nodes n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}});
    const KvMeshElem3dHandle t[2] = {kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]),
                                     kvtest::AddPositiveTet(m, n[0], n[2], n[1], n[4])};
    const KvMeshNodeHandle shared[3] = {n[0], n[1], n[2]};
    KvMeshElem2dList out;
    ASSERT_EQ(m.GetOuterElem2dOfElem3dSet(out, 2, t), KVOK);
    // Two tets have 4 + 4 = 8 face slots; dropping both slots of the shared triangle leaves 6.
    ASSERT_EQ(out.GetN(), 6);
    for (int64_t i = 0; i < out.GetN(); ++i) {
        EXPECT_NE(out[i], m.FindElem2dFromNodeList(KVMESH_TRI, shared));
        if (i > 0) {
            EXPECT_LT(m.GetElem2d(out[i - 1])->searchKey, m.GetElem2d(out[i])->searchKey);
        }
    }
}

// The faces of a seven-node cell as bare elem2ds: a base quad, three side
// quads, a side triangle and the opposite triangle.
struct Cell {
    KvHexDominantMesh m;
    Nodes n;
    KvMeshElem2dHandle base, side[4], opposite;
    Cell() {
        n = AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0.5, 1}});
        base = Face({0, 1, 2, 3});
        // Side i stands on the base edge between corners i and i + 1, wrapping at 3, so side[3]
        // holds nodes 3 and 0.
        side[0] = Face({1, 0, 4, 5});
        side[1] = Face({2, 1, 5, 6});
        side[2] = Face({2, 6, 3});
        side[3] = Face({6, 4, 0, 3});
        opposite = Face({6, 5, 4});
    }
    KvMeshElem2dHandle Face(std::vector<int> k) {
        KvMeshNodeHandle c[4];
        for (size_t i = 0; i < k.size(); ++i) c[i] = n[static_cast<size_t>(k[i])];
        return m.AddElem2d(k.size() == 3 ? KVMESH_TRI : KVMESH_QUAD, c);
    }
};

TEST(QuadPattern, FourQuadsAndTwoTrianglesCloseASevenNodeCell) {
    Cell c;
    KvMeshElem2dHandle top;
    EXPECT_EQ(c.m.Is4Q2TPattern(top, c.base, c.side), 1);
    EXPECT_EQ(top, c.opposite);

    struct Case {
        const char* name;
        int at;
        std::vector<int> face;  // replaces side[at]; empty: the base itself
    };
    const Case cases[] = {
        {"two triangles among the sides", 1, {2, 1, 5}},
        {"a triangle across a side quad's diagonal", 2, {3, 2, 5}},
        {"the base among the sides", 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Cell d;
        d.side[k.at] = k.face.empty() ? d.base : d.Face(k.face);
        // A valid handle goes in, so the null check below proves that a failed match clears the
        // output rather than leaving it untouched.
        top = d.opposite;
        EXPECT_EQ(d.m.Is4Q2TPattern(top, d.base, d.side), 0);
        EXPECT_TRUE(top.IsNull());
    }
}

}  // namespace
