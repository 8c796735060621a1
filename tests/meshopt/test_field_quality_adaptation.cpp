// "-tfdqualadp": a graded grid's sizes shrink under elements whose
// edge-height ratio exceeds the threshold, and only there.

#include <gtest/gtest.h>

#include <vector>

#include "field/graded_field_grid.h"
#include "meshopt/mesh_quality.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

// A grid of unit cells from (-1, -1, -1) to (3, 3, 3), every size 2.
void UnitCellGrid(KvGradedFieldGrid& g) {
    ASSERT_EQ(g.Create(4, 4, 4, KvVec3(-1, -1, -1), KvVec3(3, 3, 3)), 1);
    for (int64_t i = 0; i < g.GetNumNode(); ++i) g.size[i] = 2.0;
}

// The corner tet of the unit cube, its box [0, 1]^3: it lies in the cells
// of index 1 (the lower corner) to 2 (the upper one) on every axis.
struct CornerTet {
    KvHexDominantMesh m;
    double ratio = 0.0;
    CornerTet() {
        auto n = kvtest::AddNodes(m, {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0, 1, 0), KvVec3(0, 0, 1)});
        const KvMeshElem3dHandle t = kvtest::AddPositiveTet(m, n[0], n[1], n[2], n[3]);
        ratio = KvMeshQuality().GetElem3dQualityMeasure(&m, t, nullptr, KVMESH_EDGEHEIGHTRATIO);
    }
};

bool UnderTheTet(int i, int j, int k) { return i >= 1 && i <= 2 && j >= 1 && j <= 2 && k >= 1 && k <= 2; }

TEST(FieldQualityAdaptation, SizesUnderExceedingElementsShrink) {
    CornerTet tet;
    ASSERT_GT(tet.ratio, 1.0);
    struct Case {
        const char* name;
        double threshold;  // as a fraction of the tet's ratio
        double minScale;
        int result;
        double under;  // size expected under the tet
    };
    const Case cases[] = {
        {"below the threshold: unchanged", 1.5, 0.1, 0, 2.0},
        {"scaled by threshold / ratio", 0.5, 0.1, 1, 1.0},
        {"held at the minimum scale", 0.25, 0.4, 1, 0.8},
        {"a minimum scale above 1 grows the sizes", 0.5, 2.0, 1, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvGradedFieldGrid g;
        UnitCellGrid(g);
        EXPECT_EQ(KvMeshQuality().AdaptFieldToQuality(&tet.m, &g, c.minScale, c.threshold * tet.ratio), c.result);
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; j <= 4; ++j)
                for (int k = 0; k <= 4; ++k) {
                    double s = 0.0;
                    g.GetNodeSize(s, i, j, k);
                    EXPECT_NEAR(s, UnderTheTet(i, j, k) ? c.under : 2.0, 1e-12) << i << " " << j << " " << k;
                }
    }
}

// The sub-grid is adapted as well as the grid above it.
TEST(FieldQualityAdaptation, SubGridIsAdapted) {
    CornerTet tet;
    KvGradedFieldGrid g;
    UnitCellGrid(g);
    // Half cells over the tet's box.
    auto* sub = new KvGradedFieldGrid;
    ASSERT_EQ(sub->Create(2, 2, 2, KvVec3(0, 0, 0), KvVec3(1, 1, 1)), 1);
    for (int64_t i = 0; i < sub->GetNumNode(); ++i) sub->size[i] = 3.0;
    g.SetSubGrid(sub);
    EXPECT_EQ(KvMeshQuality().AdaptFieldToQuality(&tet.m, &g, 0.1, 0.5 * tet.ratio), 1);
    double s = 0.0;
    sub->GetNodeSize(s, 0, 0, 0);
    EXPECT_NEAR(s, 1.5, 1e-12);
    sub->GetNodeSize(s, 1, 1, 1);
    EXPECT_NEAR(s, 1.5, 1e-12);
    g.GetNodeSize(s, 1, 1, 1);
    EXPECT_NEAR(s, 1.0, 1e-12);
}

TEST(FieldQualityAdaptation, EmptyMeshOrGridChangesNothing) {
    KvHexDominantMesh empty;
    KvGradedFieldGrid g;
    UnitCellGrid(g);
    EXPECT_EQ(KvMeshQuality().AdaptFieldToQuality(&empty, &g, 0.1, 0.0), 0);
    for (int64_t i = 0; i < g.GetNumNode(); ++i) EXPECT_EQ(g.size[i], 2.0);
    CornerTet tet;
    KvGradedFieldGrid none;
    EXPECT_EQ(KvMeshQuality().AdaptFieldToQuality(&tet.m, &none, 0.1, 0.0), 0);
}

}  // namespace
