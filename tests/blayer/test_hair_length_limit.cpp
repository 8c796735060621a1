#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "blayer/hair_container.h"
#include "layer_fixtures.h"

namespace {

using kvtest::AddHair;
using kvtest::MakeGroup;

KvMeshElem2dHandle Quad(KvHexDominantMesh& mesh, const KvVec3& a, const KvVec3& b, const KvVec3& c, const KvVec3& d) {
    auto node = [&](const KvVec3& p) {
        for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
            if ((mesh.GetNodePosition(n) - p).Length() < 1e-12) return n;
        return mesh.AddNode(p);
    };
    const KvMeshNodeHandle q[4] = {node(a), node(b), node(c), node(d)};
    return mesh.AddElem2d(KVMESH_QUAD, q);
}

KvMeshNodeHandle NodeAt(const KvHexDominantMesh& mesh, const KvVec3& p) {
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
        if ((mesh.GetNodePosition(n) - p).Length() < 1e-12) return n;
    return KvMeshNodeHandle();
}

// A floor quad (group 1: 2 layers of 0.1) and a wall quad standing on its
// edge x = 0 (group 2: 3 layers of 0.1), their normals 90 degrees apart.
TEST(HairLengthLimit, WantedLengthIsTheThinnerGroupsThicknessStretchedAtCorners) {
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    const KvMeshElem2dHandle floor = Quad(mesh, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0});
    const KvMeshElem2dHandle wall = Quad(mesh, {0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1});
    MakeGroup(mesh, 1, {floor}, 2, 0.1);
    MakeGroup(mesh, 2, {wall}, 3, 0.1);
    std::vector<KvMeshNodeHandle> wallNodes;
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
        wallNodes.push_back(n);
    for (KvMeshNodeHandle n : wallNodes) AddHair(hairs, mesh, n, KvVec3(0.1, 0, 0.1));
    hairs.SetHairLengthFromLayerThickness(mesh);
    struct Case {
        KvVec3 root;
        double length;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0.2 * std::sqrt(2.0)},  // on both: the thinner, by 1 / cos 45
        {{1, 0, 0}, 0.2},                   // floor only
        {{0, 0, 1}, 0.3},                   // wall only
    };
    for (const Case& c : cases) {
        const KvPlgHair* h = hairs.FindHair(mesh, NodeAt(mesh, c.root), 1);
        EXPECT_NEAR(h->length, c.length, 1e-12);
        EXPECT_NEAR(h->initialLength, c.length, 1e-12);
    }
}

// A floor quad with hairs 2.5 long facing a large quad 3 above: a layered
// one limits them to 3 / 3 (the rays from the floor's centre), one without
// layers to 3 x 2 / 3 (the rays from the roots), on any number of threads.
TEST(HairLengthLimit, FacingWallsLimitTheHairsByTheirClearance) {
    struct Case {
        int ceilingLayers;
        double expected;
    };
    for (const Case& c : {Case{1, 1.0}, Case{0, 2.0}}) {
        for (const int nThread : {1, 4}) {
            KvHexDominantMesh mesh;
            KvPlgHairContainer hairs;
            hairs.SetWallClearance(2.0 / 3.0);
            hairs.SetLayeredFaceClearance(1.0 / 3.0);
            const KvMeshElem2dHandle floor = Quad(mesh, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0});
            const KvMeshElem2dHandle ceiling = Quad(mesh, {-1, -1, 3}, {-1, 2, 3}, {2, 2, 3}, {2, -1, 3});
            MakeGroup(mesh, 1, {floor}, 1, 10.0);
            MakeGroup(mesh, 2, {ceiling}, c.ceilingLayers, 10.0);
            std::vector<KvPlgHair*> floorHairs;
            for (const KvVec3& p : {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(1, 1, 0), KvVec3(0, 1, 0)})
                floorHairs.push_back(AddHair(hairs, mesh, NodeAt(mesh, p), KvVec3(0, 0, 2.5)));
            hairs.MakeWallFaceNormal(mesh);
            EXPECT_EQ(hairs.LimitHairLength(mesh, nullptr, nThread), 1);
            SCOPED_TRACE(c.ceilingLayers * 10 + nThread);
            for (const KvPlgHair* h : floorHairs) {
                EXPECT_NEAR(h->length, c.expected, 1e-9);
                EXPECT_NEAR(h->GetLength(mesh), c.expected, 1e-9);
            }
        }
    }
}

// A hair that slides along the wall is limited by a crawl over the wall in
// the direction it leans, up to the next face group (the line x = 1.5).
TEST(HairLengthLimit, CrawlToTheNextGroupLimitsASlidingHair) {
    struct Case {
        int nextLayers;
        double expected;
    };
    const double reach = 1.5 * std::sqrt(1.04);  // from (0, 0) along (1, 0.2)
    for (const Case& c : {Case{0, reach * 2.0 / 3.0}, Case{1, reach / 3.0}}) {
        KvHexDominantMesh mesh;
        KvPlgHairContainer hairs;
        hairs.SetWallClearance(2.0 / 3.0);
        hairs.SetLayeredFaceClearance(1.0 / 3.0);
        std::vector<KvMeshElem2dHandle> near, far;
        for (const double y : {-1.0, 0.0}) {
            near.push_back(Quad(mesh, {0, y, 0}, {1.5, y, 0}, {1.5, y + 1, 0}, {0, y + 1, 0}));
            far.push_back(Quad(mesh, {1.5, y, 0}, {3, y, 0}, {3, y + 1, 0}, {1.5, y + 1, 0}));
        }
        MakeGroup(mesh, 1, near, 1, 10.0);
        MakeGroup(mesh, 2, far, c.nextLayers, 10.0);
        KvPlgHair* h = AddHair(hairs, mesh, NodeAt(mesh, {0, 0, 0}), KvVec3(1, 0.2, 1));
        h->length = 10.0;
        KvVec3 plane(-0.2, 1, 0);
        plane.Normalize();
        h->slidePlaneNormals.Append(plane);
        hairs.SetHairLengthLimitByCrawling(*h, mesh);
        SCOPED_TRACE(c.nextLayers);
        EXPECT_NEAR(h->length, c.expected, 1e-9);
        EXPECT_NEAR(h->GetLength(mesh), c.expected, 1e-9);
    }
}

}  // namespace
