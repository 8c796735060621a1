/*
 * Checks the rules that move the tip of a hair after it has been set up. ConstrainTip treats one
 * hair: a const edge between walls without layers at its root decides first, otherwise the hair's
 * slide planes are applied in order. ConstrainHairDirectionToCornerCone goes through the hairs of
 * the container and turns those that lean out of the cone given by the wall faces at their root.
 * The tip is a node of the mesh, so the tests read results from node positions. A moved hair keeps
 * its length unless projection leaves nothing to scale.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "blayer/hair_container.h"
#include "tests/blayer/layer_fixtures.h"

namespace {

using kvtest::AddHair;
using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

using kvtest::Distance;

// A layered floor (z = 0) meeting two walls without layers, x = 0 and
// y = 0, whose shared edge from the origin up the z axis is a const edge.
struct Corner {
    KvHexDominantMesh mesh;
    KvMeshNodeHandle o, x, y, z;
    KvMeshEdgeHandle up;

    Corner() {
        o = mesh.AddNode(KvVec3(0, 0, 0));
        x = mesh.AddNode(KvVec3(1, 0, 0));
        y = mesh.AddNode(KvVec3(0, 1, 0));
        z = mesh.AddNode(KvVec3(0, 0, 1));
        // Two faces run through their common edge in opposite directions, and the three normals
        // +z, +x and +y point into the corner.
        const KvMeshNodeHandle floor[3] = {o, x, y}, wallX[3] = {o, y, z}, wallY[3] = {o, z, x};
        MakeGroup(mesh, 1, {mesh.AddElem2d(KVMESH_TRI, floor)}, 3);
        MakeGroup(mesh, 2, {mesh.AddElem2d(KVMESH_TRI, wallX)}, 0);
        MakeGroup(mesh, 3, {mesh.AddElem2d(KVMESH_TRI, wallY)}, 0);
        // The edge is looked up after the walls have been added, because it comes into being with
        // their faces.
        up = mesh.FindEdge(o, z);
        mesh.SetEdgeConstEdgeId(up, 5);
    }
};

TEST(HairConstraint, TipSlidesOntoTheZeroLayerConstEdgeKeepingItsLength) {
    Corner c;
    KvPlgHairContainer hairs;
    KvPlgHair* h = AddHair(hairs, c.mesh, c.o, KvVec3(1, 1, 1));
    // The three edge checks tell the kinds apart: the upright edge has an id and zero layers on
    // both sides, while the edge from o to x lies between the floor's 3 layers and a wall with 0.
    EXPECT_EQ(hairs.IsZeroLayerConstEdge(c.mesh, c.up), 1);
    EXPECT_EQ(hairs.IsZeroLayerConstEdge(c.mesh, c.mesh.FindEdge(c.o, c.x)), 0);
    EXPECT_EQ(hairs.IsLayerBorderEdge(c.mesh, c.mesh.FindEdge(c.o, c.x)), 1);
    EXPECT_EQ(hairs.IsLayerBorderEdge(c.mesh, c.up), 0);
    hairs.ConstrainTip(*h, c.mesh);
    // The offset (1, 1, 1) has length sqrt(3), and that whole length is laid along the z axis.
    EXPECT_NEAR(Distance(c.mesh.GetNodePosition(h->tipNode), KvVec3(0, 0, std::sqrt(3.0))), 0.0, 1e-12);

    // The same edge without its const-edge id leaves the slide planes to decide.
    c.mesh.SetEdgeConstEdgeId(c.up, -1);
    KvPlgHair* other = AddHair(hairs, c.mesh, c.x, KvVec3(0, 1, 1));
    hairs.ConstrainTip(*other, c.mesh);
    // This hair has no slide plane, so its tip stays at root plus offset: (1, 0, 0) + (0, 1, 1).
    EXPECT_EQ(c.mesh.GetNodePosition(other->tipNode), KvVec3(1, 1, 1));
}

TEST(HairConstraint, SlidePlanesProjectTheTipInTurn) {
    struct Case {
        const char* name;
        std::vector<KvVec3> planes;
        KvVec3 offset;
        KvVec3 tip;
    };
    const double r2 = std::sqrt(2.0);
    // In the first case the offset has length 2; dropping z leaves (sqrt(2), 0, 0), which is
    // stretched back to (2, 0, 0). In the last, (1, 1, 1) loses z and then x, and the remaining y
    // direction gets the full sqrt(3).
    const Case cases[] = {
        {"one plane keeps the length", {KvVec3(0, 0, 1)}, KvVec3(r2, 0, r2), KvVec3(2, 0, 0)},
        {"no plane", {}, KvVec3(1, 0, 1), KvVec3(1, 0, 1)},
        // Nothing is left to normalise: the short remainder stays.
        {"two planes", {KvVec3(0, 0, 1), KvVec3(0, 1, 0)}, KvVec3(0, 1, 1), KvVec3(0, 0, 0)},
        {"second plane wins", {KvVec3(0, 0, 1), KvVec3(1, 0, 0)}, KvVec3(1, 1, 1), KvVec3(0, std::sqrt(3.0), 0)},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh mesh;
        KvPlgHairContainer hairs;
        // With the root at the origin, the expected tip equals the constrained offset.
        KvPlgHair* h = AddHair(hairs, mesh, mesh.AddNode(KvVec3(0, 0, 0)), c.offset);
        for (const KvVec3& n : c.planes) h->slidePlaneNormals.Append(n);
        hairs.ConstrainTip(*h, mesh);
        EXPECT_NEAR(Distance(mesh.GetNodePosition(h->tipNode), c.tip), 0.0, 1e-12) << c.name;
    }
}

TEST(HairConstraint, HairsLeaningIntoTheWallTurnIntoTheCone) {
    struct Case {
        const char* name;
        KvVec3 offset;
        bool fixed;
        KvVec3 tip;
    };
    // The first two offsets have length 2. On a flat patch the corner normals coincide, so a
    // turned hair ends upright at (1, 1, 0) + (0, 0, 2).
    const Case cases[] = {
        {"into the wall", KvVec3(1.6, 0, -1.2), false, KvVec3(1, 1, 2)},
        {"tangent", KvVec3(0, 2, 0), false, KvVec3(1, 1, 2)},
        {"inside the cone", KvVec3(0.3, 0, 1), false, KvVec3(1.3, 1, 1)},
        {"fixed", KvVec3(1.6, 0, -1.2), true, KvVec3(2.6, 1, -1.2)},
    };
    for (const Case& c : cases) {
        for (bool triangles : {false, true}) {
            KvHexDominantMesh mesh;
            kvtest::FlatPatch p = MakeFlatPatch(mesh, 2, triangles);
            MakeGroup(mesh, 1, p.face, 2);
            KvPlgHairContainer hairs;
            KvPlgHair* h = AddHair(hairs, mesh, p.At(1, 1), c.offset);
            // A fixed tip is left alone even when it points into the wall, so the last case ends
            // at root plus offset.
            h->fixedTip = c.fixed ? 1 : 0;
            hairs.ConstrainHairDirectionToCornerCone(mesh);
            EXPECT_NEAR(Distance(mesh.GetNodePosition(h->tipNode), c.tip), 0.0, 1e-9)
                << c.name << (triangles ? " on triangles" : " on quadrilaterals");
        }
    }
}

TEST(HairConstraint, CornerNormalsOfTrianglesAndQuadrilaterals) {
    KvHexDominantMesh mesh;
    kvtest::FlatPatch p = MakeFlatPatch(mesh, 1, false);
    // A warped quadrilateral: one corner lifted.
    mesh.SetNodePosition(p.At(1, 1), KvVec3(1, 1, 0.5));
    KvPlgHairContainer hairs;
    int count = 0;
    KvVec3 n[3];
    EXPECT_EQ(hairs.GetCornerNormalAtNode(count, n, mesh, p.face[0], p.At(0, 0)), 1);
    // A corner of a quadrilateral forms a triangle with two of the other three nodes, which gives
    // three normals; the array must have room for them.
    EXPECT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(n[i].Length(), 1.0, 1e-12);
    // The corner triangle without the lifted node is flat.
    EXPECT_NEAR(Distance(n[2], KvVec3(0, 0, 1)), 0.0, 1e-12);

    const KvMeshNodeHandle line[3] = {mesh.AddNode(KvVec3(5, 0, 0)), mesh.AddNode(KvVec3(6, 0, 0)),
                                      mesh.AddNode(KvVec3(7, 0, 0))};
    const KvMeshElem2dHandle flat = mesh.AddElem2d(KVMESH_TRI, line);
    EXPECT_EQ(hairs.GetCornerNormalAtNode(count, n, mesh, flat, line[0]), 0);
    // Three nodes in a line span no area and so have no normal. The count was 3 from the call
    // before, so this also shows that a failing call resets it.
    EXPECT_EQ(count, 0);
}

}  // namespace
