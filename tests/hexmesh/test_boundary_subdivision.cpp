// Boundary subdivision toward a reference shell, projection onto it, and
// the sheets of hexahedra and prisms.

#include <gtest/gtest.h>

#include "shelltools/lattice/shell_lattice.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

// Squares in the planes z = h, each facing +z (up) or -z.
struct Sheets {
    // The lattice is handed this shell's address. Members are destroyed in reverse order, so the
    // shell, declared first, goes last.
    KvShell shell;
    std::unique_ptr<KvShellLattice> lattice;

    explicit Sheets(std::vector<std::pair<double, bool>> planes) {
        for (const auto& [z, up] : planes) {
            KvShellVertexHandle v[4];
            const double c[4][2] = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
            for (int i = 0; i < 4; ++i) v[i] = shell.AddVertex(KvVec3(c[i][0], c[i][1], z));
            // Both halves share the diagonal from v[0] to v[2] and run counter-clockwise seen from
            // +z. For t1, (10, 0) x (10, 10) = 100 is positive, so it faces up.
            KvShellVertexHandle t1[3] = {v[0], v[1], v[2]}, t2[3] = {v[2], v[3], v[0]};
            if (!up) {
                // Swapping two corners reverses the winding and turns the normal to -z. Both
                // halves need it, or the square would face two ways.
                std::swap(t1[0], t1[1]);
                std::swap(t2[0], t2[1]);
            }
            shell.AddPolygon(3, t1);
            shell.AddPolygon(3, t2);
        }
        shell.AutoComputeNormalAll(1, 1);
        lattice = std::make_unique<KvShellLattice>(256);
        // Keeps what SetDomain prints out of the test log. EXPECT does not leave the constructor
        // on failure, so the capture is ended either way.
        testing::internal::CaptureStdout();
        EXPECT_EQ(lattice->SetDomain(&shell, 1000), 1);
        testing::internal::GetCapturedStdout();
    }
};

// One tet with its base face in z = 0 and its apex at z = 1; the shell at
// z = 2 lies 2 from the base edges and 1.5 from the apex edges.
struct OneTet {
    KvHexDominantMesh mesh;
    KvMeshElem2dHandle base;
    OneTet() {
        const auto n = kvtest::AddNodes(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 1}});
        kvtest::AddPositiveTet(mesh, n[0], n[1], n[2], n[3]);
        const KvMeshNodeHandle b[3] = {n[0], n[1], n[2]};
        // The group id set on this face lets the test recognise its pieces after subdivision.
        base = mesh.FindElem2dFromNodeList(KVMESH_TRI, b);
        mesh.SetElem2dFaceGroupId(base, 4);
    }
};

TEST(BoundarySubdivision, MarksEdgesStrictlyFartherThanTheThreshold) {
    struct Case {
        double threshold;
        int nNew;
        int nTet;
    };
    // 1.75: the base edges only, split one to four; 2.0: nothing (strict);
    // 1.0: every edge, split edge by edge.
    const Case cases[] = {{1.75, 3, 4}, {2.0, 0, 1}, {1.0, 6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        Sheets ref({{2.0, true}});
        OneTet t;
        KvArray<KvMeshNodeHandle> created;
        t.mesh.SubdivideBoundary(created, ref.lattice.get(), &c.threshold);
        EXPECT_EQ(created.GetN(), c.nNew);
        // A zero in the table means that the element count is left unchecked.
        if (c.nTet > 0) {
            EXPECT_EQ(t.mesh.GetNumElem3d(), c.nTet);
        }
        // Cutting edges only divides the tet, so the volume stays base area 1/2 times height 1
        // over 3, which is 1/6.
        EXPECT_NEAR(kvtest::TotalVolume(t.mesh), 1.0 / 6.0 * 1.0, 1e-12);
        for (KvMeshElem3dHandle h = t.mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();
             h = t.mesh.FindNextElem3d(h))
            EXPECT_FALSE(t.mesh.CheckElem3dOrientation(h));
        // With 1.75 just the three base edges are cut, so the base falls into four triangles. Each
        // must inherit group 4 and still face out of the tet, toward -z.
        if (c.nNew != 3) continue;
        int grouped = 0;
        for (KvMeshElem2dHandle f = t.mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = t.mesh.FindNextElem2d(f))
            if (t.mesh.GetElem2dFaceGroupId(f) == 4) {
                ++grouped;
                KvVec3 normal;
                t.mesh.GetBoundaryElem2dNormal(normal, f);
                EXPECT_NEAR(normal.z, -1.0, 1e-12);
            }
        EXPECT_EQ(grouped, 4);
    }
}

TEST(BoundarySubdivision, ProjectionTakesTheBestFacingHit) {
    struct Case {
        const char* name;
        bool upperUp, lowerUp;
        int moved;
        double z;
    };
    const Case cases[] = {
        {"both face the direction: the backward hit on a tie", true, true, 1, -1.0},
        {"only the forward one faces it", true, false, 1, 1.0},
        {"only the backward one faces it", false, true, 1, -1.0},
        {"both face against it", false, false, 0, 0.0},
    };
    for (const Case& c : cases) {
        // The planes lie at equal distance 1 above and below the node, so distance cannot decide
        // between them and the facing must.
        Sheets ref({{1.0, c.upperUp}, {-1.0, c.lowerUp}});
        KvHexDominantMesh mesh;
        // Off the diagonal x = y, so the line along z meets the inside of one triangle in each
        // plane, not the shared edge.
        const KvMeshNodeHandle node = mesh.AddNode(KvVec3(0.3, 0.1, 0.0));
        EXPECT_EQ(mesh.ProjectNodeOntoShell(node, &ref.shell, ref.lattice.get(), KvVec3(0, 0, 1)), c.moved) << c.name;
        EXPECT_NEAR(mesh.GetNodePosition(node).z, c.z, 1e-12) << c.name;
    }
}

TEST(Elem3dSheet, CollectsTheLayerAcrossParallelEdges) {
    KvHexDominantMesh mesh;
    // A 3 x 3 x 1 block of unit hexahedra.
    std::vector<KvMeshNodeHandle> node;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) node.push_back(mesh.AddNode(KvVec3(i, j, k)));
    // i runs fastest, as in the loops that filled the array: at(1, 2, 1) is 1 + 4 * (2 + 4) = 25.
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + 4 * (j + 4 * k))]; };
    KvMeshElem3dHandle corner;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const KvMeshNodeHandle h[8] = {at(i, j, 0),     at(i + 1, j, 0),     at(i + 1, j + 1, 0), at(i, j + 1, 0),
                                           at(i, j, 1),     at(i + 1, j, 1),     at(i + 1, j + 1, 1), at(i, j + 1, 1)};
            const KvMeshElem3dHandle e = mesh.AddElem3d(KVMESH_HEX, h);
            if (i == 0 && j == 0) corner = e;
        }
    KvArray<std::pair<KvMeshElem3dHandle, KvMeshEdgeHandle>> sheet;
    auto direction = [&](KvMeshEdgeHandle e) {
        const KvMeshEdge* r = mesh.GetEdge(e);
        return mesh.GetNodePosition(r->node[1]) - mesh.GetNodePosition(r->node[0]);
    };
    // Crossing a hexahedron leads from one z edge to its parallels, so the sheet spreads in x and
    // y over the 3 x 3 elements.
    ASSERT_EQ(mesh.GetElem3dSheet(sheet, corner, mesh.FindEdge(at(0, 0, 0), at(0, 0, 1))), 1);
    EXPECT_EQ(sheet.GetN(), 9);
    for (const auto& [e, edge] : sheet) {
        EXPECT_TRUE(mesh.IsElem3dUsingEdge(e, edge));
        EXPECT_NEAR(std::fabs(direction(edge).z), 1.0, 1e-12);
    }
    // Now the sheet spreads in y and z within the slab i = 0, which is 3 x 1 elements. The array
    // is reused, so a count of 3 also shows that the earlier nine are gone.
    ASSERT_EQ(mesh.GetElem3dSheet(sheet, corner, mesh.FindEdge(at(0, 0, 0), at(1, 0, 0))), 1);
    EXPECT_EQ(sheet.GetN(), 3);
    for (const auto& [e, edge] : sheet) EXPECT_NEAR(std::fabs(direction(edge).x), 1.0, 1e-12);
}

TEST(Elem3dSheet, RefusesElementsWithoutARing) {
    KvHexDominantMesh mesh;
    // A hexahedron beside a prism whose base edges lie on the shared face's
    // vertical sides: the walk along x reaches the prism through a base edge.
    const auto n = kvtest::AddNodes(mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1},
                                           {1, 1, 1}, {0, 1, 1}, {2, 0, 0.5}, {2, 1, 0.5}});
    const KvMeshNodeHandle hex[8] = {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]};
    const KvMeshElem3dHandle h = mesh.AddElem3d(KVMESH_HEX, hex);
    // The triangles are n[1], n[5], n[8] and n[2], n[6], n[9], so n[1]-n[5] is a base edge and
    // n[1]-n[2] a lateral one.
    KvMeshNodeHandle prism[6] = {n[1], n[5], n[8], n[2], n[6], n[9]};
    // A nonzero check means the list is inverted, so it is turned before the element is added.
    if (mesh.CheckOrientationOfNodeList(KVMESH_PRISM, prism)) KvHexDominantMesh::InvertElem3dNode(KVMESH_PRISM, prism);
    ASSERT_FALSE(mesh.AddElem3d(KVMESH_PRISM, prism).IsNull());
    KvArray<std::pair<KvMeshElem3dHandle, KvMeshEdgeHandle>> sheet;
    // A failed walk must leave the list empty, without even the starting hexahedron.
    EXPECT_EQ(mesh.GetElem3dSheet(sheet, h, mesh.FindEdge(n[0], n[4])), 0);
    EXPECT_EQ(sheet.GetN(), 0);
    // Along y the prism is met through a lateral edge and the walk goes on.
    EXPECT_EQ(mesh.GetElem3dSheet(sheet, h, mesh.FindEdge(n[0], n[3])), 1);
    EXPECT_EQ(sheet.GetN(), 2);
}

}  // namespace
