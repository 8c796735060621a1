/*
 * Tests how shortened hairs grow back towards their wanted length. A hair's current length is the
 * distance from root to tip in the mesh, while the field length is what it wants; RegrowHairs
 * moves the tip to close the gap. The first test has no faces, so nothing limits the growth; in
 * the second the layer elements do.
 */
#include <gtest/gtest.h>

#include "blayer/hair_container.h"
#include "layer_fixtures.h"

namespace {

using kvtest::AddHair;
using kvtest::AddHairEverywhere;
using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

TEST(HairRegrowth, HairsWithoutLayerElementsGrowBackToTheirWantedLength) {
    struct Case {
        const char* what;
        double tipHeight, wanted;
        int fixedTip;
        double expected;
        int result;
    };
    // The last column is what RegrowHairs returns: 1 where the hair grew, 0 where it stayed.
    const Case cases[] = {
        {"shortened hair grows straight back", 1.0, 2.5, 0, 2.5, 1},
        {"a hair at its length stays", 2.5, 2.5, 0, 2.5, 0},
        {"a tip on its root never grows", 0.0, 2.5, 0, 0.0, 0},
        {"a fixed tip never grows", 1.0, 2.5, 1, 1.0, 0},
    };
    for (const Case& c : cases) {
        KvHexDominantMesh mesh;
        KvPlgHairContainer hairs;
        KvPlgHair* h = AddHair(hairs, mesh, mesh.AddNode(KvVec3(1, 2, 3)), KvVec3(0, 0, c.tipHeight));
        h->length = c.wanted;
        h->fixedTip = c.fixedTip;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hairs.RegrowHairs(mesh, 1), c.result);
        EXPECT_NEAR(h->GetLength(mesh), c.expected, 1e-12);
    }
}

// On a flat layer of unit height a hair leaning sideways that wants to be far
// longer grows only until it would pass over its neighbour's tip.
TEST(HairRegrowth, LayerElementsLimitTheGrowth) {
    for (const int slide : {0, 1}) {
        KvHexDominantMesh mesh;
        KvPlgHairContainer hairs;
        const kvtest::FlatPatch p = MakeFlatPatch(mesh, 2, false);
        MakeGroup(mesh, 1, p.face, 1);
        AddHairEverywhere(hairs, mesh, p, KvVec3(0, 0, 1));
        KvPlgHair* h = hairs.FindHair(mesh, p.At(1, 1), 1);
        // The tip leans by 0.3 but keeps the length 1: 0.3 squared plus 0.95394 squared is 0.09 +
        // 0.91.
        mesh.SetNodePosition(h->tipNode, KvVec3(1.3, 1, 0.9539392014169456));
        h->length = 50.0;
        KvVec3 tip;
        // Asked before the growth, so that RegrowHairs can be held to the same reach below.
        const double reach = hairs.GetRegrowLength(mesh, *h, slide, tip);
        SCOPED_TRACE(slide);
        EXPECT_GT(reach, 1.0);
        EXPECT_LT(reach, 50.0);
        EXPECT_NEAR((tip - mesh.GetNodePosition(h->rootNode)).Length(), reach, 1e-9);
        ASSERT_EQ(hairs.RegrowHairs(mesh, slide), 1);
        EXPECT_NEAR(h->GetLength(mesh), reach, 1e-9);
        EXPECT_EQ(hairs.CountInvertedLayerElem(mesh, KvMeshNodeHandle()), 0);
    }
}

}  // namespace
