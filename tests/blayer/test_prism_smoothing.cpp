#include <cmath>

#include <gtest/gtest.h>

#include "blayer/hair_container.h"
#include "layer_fixtures.h"
#include "meshopt/node_grouping.h"

namespace {

using kvtest::AddHair;
using kvtest::AddHairEverywhere;
using kvtest::MakeFlatPatch;
using kvtest::MakeGroup;

// A 4 x 4 quadrilateral wall in one layered group with unit hairs straight
// up, the one at (2, 2) tilted by the given angle towards +x.
struct Layer {
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    kvtest::FlatPatch p;
    KvPlgHair* middle = nullptr;
    explicit Layer(double tiltDegrees) {
        p = MakeFlatPatch(mesh, 4, false);
        MakeGroup(mesh, 1, p.face, 2);
        AddHairEverywhere(hairs, mesh, p, KvVec3(0, 0, 1));
        middle = hairs.FindHair(mesh, p.At(2, 2), 1);
        const double t = tiltDegrees * M_PI / 180.0;
        mesh.SetNodePosition(middle->tipNode, mesh.GetNodePosition(p.At(2, 2)) + KvVec3(std::sin(t), 0, std::cos(t)));
    }
    double Tilt() const {
        const KvVec3 d = mesh.GetNodePosition(middle->tipNode) - mesh.GetNodePosition(middle->rootNode);
        return std::atan2(std::hypot(d.x, d.y), d.z) * 180.0 / M_PI;
    }
    int Pass(int nThread, int selectedOnly) {
        KvMeshNodeGrouping grouping;
        grouping.MakeGroupOfNodes(&mesh, nThread, static_cast<int64_t>(p.node.size()), p.node.data());
        grouping.MakeSecondaryGroup(&mesh, nThread);
        return hairs.SmoothPrismScaledJacobianAll(mesh, grouping, selectedOnly);
    }
};

TEST(PrismSmoothingMeasures, SquareLayerIsPerfectAndATiltSpoilsIt) {
    Layer square(0.0);
    EXPECT_DOUBLE_EQ(square.hairs.GetMinTipCornerQuality(square.mesh, *square.middle), 1.0);
    EXPECT_DOUBLE_EQ(square.hairs.GetMinRootCornerQuality(square.mesh, *square.middle), 1.0);
    EXPECT_DOUBLE_EQ(square.hairs.GetMinLayerCornerQualityForRoot(square.mesh, *square.middle), 1.0);
    EXPECT_NEAR(square.hairs.GetLayerFaceCornerShape(square.mesh, *square.middle, 1), 1.0, 1e-12);

    Layer tilted(10.0);
    EXPECT_LT(tilted.hairs.GetMinTipCornerQuality(tilted.mesh, *tilted.middle), 0.999);
    EXPECT_LT(tilted.hairs.GetMinRootCornerQuality(tilted.mesh, *tilted.middle), 0.999);
    EXPECT_LT(tilted.hairs.GetLayerFaceCornerShape(tilted.mesh, *tilted.middle, 1), 0.999);
    // The base faces are untouched by a tilt of the tip.
    EXPECT_NEAR(tilted.hairs.GetLayerFaceCornerShape(tilted.mesh, *tilted.middle, 0), 1.0, 1e-12);
}

TEST(PrismSmoothingMeasures, BorderUniformityComparesTipToRootSpacing) {
    // Row j = 0 of the patch is a group without layers: the edges along
    // j = 1 are the layer border.
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    const kvtest::FlatPatch p = MakeFlatPatch(mesh, 3, false);
    std::vector<KvMeshElem2dHandle> layered, flat;
    for (size_t k = 0; k < p.face.size(); ++k) (k < 3 ? flat : layered).push_back(p.face[k]);
    MakeGroup(mesh, 1, layered, 1);
    MakeGroup(mesh, 2, flat, 0);
    for (int i = 0; i <= 3; ++i) AddHair(hairs, mesh, p.At(i, 1), KvVec3(0, 0, 1));
    KvPlgHair* h = hairs.FindHair(mesh, p.At(1, 1), 1);
    EXPECT_DOUBLE_EQ(hairs.GetBorderExpansionUniformity(mesh, *h), 1.0);
    // Spread the tip to the right: spacing 1.5 on one side, 0.5 on the other.
    mesh.SetNodePosition(hairs.FindHair(mesh, p.At(2, 1), 1)->tipNode, KvVec3(2.5, 1, 1));
    mesh.SetNodePosition(h->tipNode, KvVec3(1, 1, 1));
    mesh.SetNodePosition(hairs.FindHair(mesh, p.At(0, 1), 1)->tipNode, KvVec3(0.5, 1, 1));
    EXPECT_NEAR(hairs.GetBorderExpansionUniformity(mesh, *h), 0.5 / 1.5, 1e-12);
}

TEST(PrismSmoothing, PerpendicularHairsOnAFlatWallStay) {
    Layer square(0.0);
    for (const int nThread : {1, 3}) {
        EXPECT_EQ(square.Pass(nThread, 0), 0);
        EXPECT_NEAR(square.Tilt(), 0.0, 1e-12);
    }
}

TEST(PrismSmoothing, TiltedHairIsStraightenedKeepingItsLength) {
    for (const int nThread : {1, 3}) {
        Layer tilted(10.0);
        const double before = tilted.hairs.GetMinLayerCornerQuality(tilted.mesh, *tilted.middle, 1);
        EXPECT_EQ(tilted.Pass(nThread, 0), 1);
        // The fan reaches about three degrees per pass.
        EXPECT_LT(tilted.Tilt(), 7.5);
        EXPECT_GT(tilted.Tilt(), 6.5);
        EXPECT_NEAR(tilted.middle->GetLength(tilted.mesh), 1.0, 1e-12);
        for (int pass = 0; pass < 5; ++pass) tilted.Pass(nThread, 0);
        EXPECT_GT(tilted.hairs.GetMinLayerCornerQuality(tilted.mesh, *tilted.middle, 1), before + 0.01);
    }
}

TEST(PrismSmoothing, FixedUnselectedAndPinnedBorderHairsStay) {
    struct Case {
        const char* what;
        void (*prepare)(KvPlgHair&);
        int selectedOnly;
    };
    const Case cases[] = {
        {"fixed tip", [](KvPlgHair& h) { h.fixedTip = 1; }, 0},
        {"not selected", [](KvPlgHair& h) { h.selected = 0; }, 1},
        {"slide planes 90 degrees apart",
         [](KvPlgHair& h) {
             h.atLayerBorder = 1;
             h.slidePlaneNormals.Append(KvVec3(0, 1, 0));
             h.slidePlaneNormals.Append(KvVec3(1, 0, 0));
         },
         0},
    };
    for (const Case& c : cases) {
        Layer tilted(10.0);
        tilted.hairs.SelectAll(tilted.mesh);
        c.prepare(*tilted.middle);
        const KvVec3 tip = tilted.mesh.GetNodePosition(tilted.middle->tipNode);
        tilted.Pass(1, c.selectedOnly);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tilted.mesh.GetNodePosition(tilted.middle->tipNode), tip);
    }
}

TEST(PrismSmoothing, BorderHairTiltsOnlyInItsSlidePlane) {
    Layer tilted(10.0);
    tilted.middle->atLayerBorder = 1;
    tilted.middle->slidePlaneNormals.Append(KvVec3(0, 1, 0));
    EXPECT_EQ(tilted.hairs.SmoothPrismScaledJacobian(tilted.mesh, *tilted.middle), 1);
    const KvVec3 tip = tilted.mesh.GetNodePosition(tilted.middle->tipNode);
    EXPECT_NEAR(tip.y, 2.0, 1e-12);
    EXPECT_LT(tilted.Tilt(), 10.0);
}

TEST(PrismSmoothing, ATiltNeverTurnsOverAnotherElementAtTheRoot) {
    // A 2 x 2 triangle wall whose hairs lean every way; three of the six
    // layer elements at the middle root are inverted and stay so whatever
    // its tip does. The search's minimum is held by those, so without a
    // check it would take a tilt that turns a fourth one over.
    const KvVec3 offset[9] = {{0.599, 0.675, -0.034}, {0.209, 0.286, 0.070},  {0.669, 0.342, -0.108},
                              {-0.334, -0.572, 0.182}, {0.157, -0.280, 1.000}, {0.282, -0.452, 0.193},
                              {-0.613, -0.314, 0.437}, {0.313, -0.199, 0.587}, {-0.201, -0.567, 0.338}};
    KvHexDominantMesh mesh;
    KvPlgHairContainer hairs;
    const kvtest::FlatPatch p = MakeFlatPatch(mesh, 2, true);
    MakeGroup(mesh, 1, p.face, 1);
    for (size_t k = 0; k < p.node.size(); ++k) AddHair(hairs, mesh, p.node[k], offset[k]);
    KvPlgHair* middle = hairs.FindHair(mesh, p.At(1, 1), 1);
    ASSERT_EQ(hairs.CountInvertedLayerElem(mesh, middle->rootNode), 3);
    hairs.SmoothPrismScaledJacobianFree(mesh, *middle);
    EXPECT_LE(hairs.CountInvertedLayerElem(mesh, middle->rootNode), 3);
}

}  // namespace
