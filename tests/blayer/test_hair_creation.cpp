#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blayer/hair_container.h"
#include "blayer/hair_reserve.h"
#include "foundation/error.h"
#include "tests/blayer/layer_fixtures.h"

namespace {

using kvtest::FlatPatch;
using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

using kvtest::Distance;

void MakeHairs(KvPlgHairContainer& hairs, KvHexDominantMesh& mesh,
               const KvMeshBoundaryLayerHairReserve* reserve = nullptr) {
    hairs.MakeWallFaceNormal(mesh);
    hairs.MakeHair(mesh, reserve, 1);
}

// The six faces of the unit cube, each its own group, normals outward.
struct CubeSurface {
    KvHexDominantMesh mesh;
    KvMeshNodeHandle corner[8];  // corner k at (k & 1, (k >> 1) & 1, (k >> 2) & 1)
    KvMeshElem2dHandle face[6];

    explicit CubeSurface(const int nLayer[6]) {
        for (int k = 0; k < 8; ++k) corner[k] = mesh.AddNode(KvVec3(k & 1, (k >> 1) & 1, (k >> 2) & 1));
        const int side[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (int f = 0; f < 6; ++f) {
            const KvMeshNodeHandle q[4] = {corner[side[f][0]], corner[side[f][1]], corner[side[f][2]],
                                           corner[side[f][3]]};
            face[f] = mesh.AddElem2d(KVMESH_QUAD, q);
            MakeGroup(mesh, f + 1, {face[f]}, nLayer[f]);
        }
    }
};

TEST(HairCreation, OnlyNodesOfLayeredFacesGetHairs) {
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 2, false);
    // Left column layered, middle zero-layer, right unlayered; the top row
    // has no group.
    MakeGroup(mesh, 1, {p.face[0]}, 2);
    MakeGroup(mesh, 2, {p.face[1]}, 0);
    MakeGroup(mesh, 3, {p.face[3]}, -1);
    KvPlgHairContainer hairs;
    const int nodesBefore = mesh.GetNumNode();
    MakeHairs(hairs, mesh);
    EXPECT_EQ(hairs.hairList.GetN(), 4);
    EXPECT_EQ(mesh.GetNumNode(), nodesBefore + 4);
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i) {
            KvPlgHair* h = hairs.FindHair(mesh, p.At(i, j), 1);
            EXPECT_EQ(h != nullptr, i <= 1 && j <= 1) << i << " " << j;
            if (h) {
                EXPECT_EQ(h->atLayerBorder, i == 1 ? 1 : 0) << i << " " << j;
            }
        }
    // Every wall face was free, so every face is a wall face.
    EXPECT_EQ(hairs.wallFaceKeys.nElement, 4);
    EXPECT_EQ(hairs.zeroLayerNeighbourGroups.GetN(), 1);
    EXPECT_EQ(hairs.zeroLayerNeighbourGroups.IsIncluded(2), 1);
}

TEST(HairCreation, DirectionsFollowTheWallCorners) {
    const double r2 = 1.0 / std::sqrt(2.0), r3 = 1.0 / std::sqrt(3.0);
    struct Case {
        const char* name;
        int nLayer[6];
        int corner;
        KvVec3 direction;
        double length;  // two layers of 0.1, longer by 1 / cos 45 degrees at a right-angled corner
    };
    // Faces: 0 z = 0, 1 z = 1, 2 y = 0, 3 y = 1, 4 x = 0, 5 x = 1.
    const Case cases[] = {
        {"flat", {-1, 2, -1, -1, -1, -1}, 7, KvVec3(0, 0, 1), 0.2},
        {"convex edge", {-1, 2, -1, -1, -1, 2}, 7, KvVec3(r2, 0, r2), 0.2 / r2},
        {"convex corner", {-1, 2, -1, 2, -1, 2}, 7, KvVec3(r3, r3, r3), 0.2 / r2},
        // Against a wall without layers the hair lies in that wall.
        {"beside a zero-layer wall", {-1, 2, -1, -1, -1, 0}, 7, KvVec3(0, 0, 1), 0.2},
    };
    for (const Case& c : cases) {
        CubeSurface cube(c.nLayer);
        KvPlgHairContainer hairs;
        MakeHairs(hairs, cube.mesh);
        KvPlgHair* h = hairs.FindHair(cube.mesh, cube.corner[c.corner], 1);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_NEAR(Distance(h->direction, c.direction), 0.0, 1e-9) << c.name;
        // Creation sets the wanted lengths from the layers, so that the tips
        // go to the layers' thickness, not stay at the unit distance of the
        // direction step.
        EXPECT_NEAR(h->length, c.length, 1e-9) << c.name;
        hairs.MoveTipsToLength(cube.mesh);
        EXPECT_NEAR(Distance(cube.mesh.GetNodePosition(h->tipNode), KvVec3(1, 1, 1) + c.direction * c.length), 0.0,
                    1e-9)
            << c.name;
    }
    // The hair beside the zero-layer wall knows that wall's plane.
    const int nLayer[6] = {-1, 2, -1, 0, -1, 0};
    CubeSurface cube(nLayer);
    KvPlgHairContainer hairs;
    MakeHairs(hairs, cube.mesh);
    KvPlgHair* h = hairs.FindHair(cube.mesh, cube.corner[5], 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->atLayerBorder, 1);
    ASSERT_EQ(h->slidePlaneNormals.GetN(), 1);
    EXPECT_NEAR(Distance(h->slidePlaneNormals[0], KvVec3(1, 0, 0)), 0.0, 1e-12);
    KvPlgHair* between = hairs.FindHair(cube.mesh, cube.corner[7], 1);
    ASSERT_NE(between, nullptr);
    EXPECT_EQ(between->slidePlaneNormals.GetN(), 2);
}

TEST(HairCreation, PlanarGroupsAreCachedWithinOneDegree) {
    for (double degrees : {0.5, 2.0}) {
        KvHexDominantMesh mesh;
        FlatPatch p = MakeFlatPatch(mesh, 2, false);
        const double lift = std::tan(degrees * M_PI / 180.0);
        mesh.SetNodePosition(p.At(2, 0), KvVec3(2, 0, lift));
        mesh.SetNodePosition(p.At(2, 1), KvVec3(2, 1, lift));
        MakeGroup(mesh, 4, p.face, 1);
        KvPlgHairContainer hairs;
        MakeHairs(hairs, mesh);
        KvPlgHairContainer::PlanarFaceGroupCache entry;
        const bool listed = hairs.planarFaceGroupCache.FindElement(4, &entry) == KVOK;
        EXPECT_EQ(listed, degrees < 1.0) << degrees;
        if (listed) {
            EXPECT_NEAR(Distance(entry.normal, KvVec3(0, 0, 1)), 0.0, 1e-12);
        }
    }
}

struct ReserveCase {
    KvHexDominantMesh mesh;
    FlatPatch p;
    KvMeshBoundaryLayerHairReserve store;
    KvMeshNodeHandle mid, tip;

    // A layered flat patch and, above its centre node, two nodes at z = 0.4
    // and z = 1 that the neighbouring volume's hair there ran through.
    ReserveCase() {
        p = MakeFlatPatch(mesh, 2, false);
        MakeGroup(mesh, 1, p.face, 2);
        mid = mesh.AddNode(KvVec3(1, 1, 0.4));
        tip = mesh.AddNode(KvVec3(1, 1, 1));
    }
    void Reserve(const std::vector<KvVec3>& pos) {
        store.reserveList.Append(KvMeshBoundaryLayerHairReserve::HairReserve());
        for (const KvVec3& q : pos) store.reserveList[store.reserveList.GetN() - 1].pos.Append(q);
        store.BuildKdTree();
    }
};

TEST(HairCreation, ReservedHairsTakeTheNeighboursNodes) {
    ReserveCase c;
    c.Reserve({KvVec3(1, 1, 0), KvVec3(1, 1, 0.4 + 0.5 * KvTolerance), KvVec3(1, 1, 1)});
    // Joined already: the hair keeps the edge.
    const KvMeshEdgeHandle existing = c.mesh.AddEdge(c.p.At(1, 1), c.tip);
    KvPlgHairContainer hairs;
    MakeHairs(hairs, c.mesh, &c.store);
    KvPlgHair* h = hairs.FindHair(c.mesh, c.p.At(1, 1), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->fixedTip, 1);
    EXPECT_EQ(h->tipNode, c.tip);
    EXPECT_EQ(h->hairEdge, existing);
    // Its wanted length comes from the layers like any other; its tip stays.
    EXPECT_DOUBLE_EQ(h->length, 0.2);
    ASSERT_EQ(h->midNodes.GetN(), 1);
    EXPECT_EQ(h->midNodes[0], c.mid);
    EXPECT_EQ(c.mesh.GetNodePosition(h->tipNode), KvVec3(1, 1, 1));
    EXPECT_EQ(hairs.FindHair(c.mesh, c.p.At(0, 0), 1)->fixedTip, 0);
}

TEST(HairCreation, AReserveAgainstTheWallIsNotTaken) {
    ReserveCase c;
    c.Reserve({KvVec3(1, 1, 0), KvVec3(1, 1, -1)});
    KvPlgHairContainer hairs;
    MakeHairs(hairs, c.mesh, &c.store);
    KvPlgHair* h = hairs.FindHair(c.mesh, c.p.At(1, 1), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->fixedTip, 0);
    EXPECT_NEAR(Distance(c.mesh.GetNodePosition(h->tipNode), KvVec3(1, 1, 0.2)), 0.0, 1e-12);
}

TEST(HairCreation, NeighbouringLengthsAreHammeredToTwentyDegrees) {
    // A 4 x 1 strip: the first square grows one layer of 0.1, the others ten
    // (1.0). Along the strip the layer top may rise by tan 20 degrees per
    // unit edge from the thin end.
    KvHexDominantMesh mesh;
    FlatPatch p = MakeFlatPatch(mesh, 4, false);
    MakeGroup(mesh, 1, {p.face[0], p.face[4], p.face[8], p.face[12]}, 1);
    std::vector<KvMeshElem2dHandle> thick;
    for (size_t k = 0; k < p.face.size(); ++k)
        if (k % 4 != 0) thick.push_back(p.face[k]);
    MakeGroup(mesh, 2, thick, 10);
    KvPlgHairContainer hairs;
    MakeHairs(hairs, mesh);
    const double expected[5] = {0.1, 0.1, 0.1 + 0.36397, 0.1 + 2 * 0.36397, 1.0};
    for (int i = 0; i <= 4; ++i) {
        const KvPlgHair* h = hairs.FindHair(mesh, p.At(i, 2), 1);
        ASSERT_NE(h, nullptr);
        EXPECT_NEAR(h->GetLength(mesh), expected[i], 1e-4) << i;
    }
}

TEST(HairCreation, UnmatchedReservesEndTheRun) {
    struct Case {
        const char* name;
        std::vector<std::vector<KvVec3>> reserves;
        std::string message;
    };
    const Case cases[] = {
        {"tip", {{KvVec3(1, 1, 0), KvVec3(1, 1, 2)}}, "does not match the boundary mesh"},
        {"mid node", {{KvVec3(1, 1, 0), KvVec3(1, 1, 0.7), KvVec3(1, 1, 1)}}, "at least one mid node"},
        {"two reserves", {{KvVec3(1, 1, 0), KvVec3(1, 1, 1)}, {KvVec3(1, 1, 0), KvVec3(1, 1, 1)}}, "35014"},
    };
    for (const Case& c : cases) {
        ReserveCase r;
        for (const auto& pos : c.reserves) r.Reserve(pos);
        KvPlgHairContainer hairs;
        testing::internal::CaptureStdout();
        std::string what;
        try {
            MakeHairs(hairs, r.mesh, &r.store);
        } catch (const KvStdException& e) {
            what = e.what();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(what.find("35014"), std::string::npos) << c.name << ": " << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
        if (c.reserves.size() == 1) {
            EXPECT_NE(out.find("Tip Pos supposed to be   1.000000   1.000000"), std::string::npos) << c.name << out;
        }
    }
}

}  // namespace
