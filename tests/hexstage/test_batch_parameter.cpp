/*
 * Pins down what a KvHdomBatchParameter holds before any command word is parsed, and the size
 * GetNodePerBulkTransfer derives from it. The first test reads the defaults of a fresh object, the
 * second shows that three thresholds come from the global KvTolerance, and the third runs a table
 * of bulk settings. Each test builds its own object, so KvTolerance is the only state they touch
 * in common, and it is put back right after use.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "foundation/vector.h"
#include "hexstage/batch_parameter.h"

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

TEST(HdomBatchParameter, DefaultsOfARunWithoutOptions) {
    KvHdomBatchParameter p;
    EXPECT_EQ(p.nThread, 8);
    EXPECT_EQ(p.radiusRatioThreshold, 6.0);
    EXPECT_EQ(p.tetQualityMeasure, 1);
    EXPECT_EQ(p.lowQualityMeasure, 4);
    EXPECT_EQ(p.aftSearchRangeFactor, 1.0);
    EXPECT_EQ(p.aftNLatticeCell, 120000);
    EXPECT_EQ(p.aftEdgeOverlapThreshold, 0.03);
    EXPECT_EQ(p.tetNormalAlignDepth, 2);
    EXPECT_EQ(p.tetNormalAlignCosThr, -0.8);
    EXPECT_EQ(p.cfdOpenDist, 0.15);
    EXPECT_DOUBLE_EQ(p.blayerCollisionAvoidance, 2.0 / 3.0);
    EXPECT_EQ(p.useBoundarySmoothingForFluidLayer, 1);
    EXPECT_EQ(p.fluidScaledJacobianThreshold, 0.4);
    EXPECT_DOUBLE_EQ(p.preRefinementAngle, 30 * kDeg);
    EXPECT_EQ(p.volumeId, -1);
    EXPECT_EQ(p.nTetLayer, 1);
    EXPECT_EQ(p.srmtScale, 1.0);
    EXPECT_EQ(p.scaleLayer, 1.0);
    EXPECT_EQ(p.globalUnscaling, 1.0);
    EXPECT_EQ(p.tfdSizeMax, 1e32);
    EXPECT_TRUE(p.scale == KvVec3(1, 1, 1));
    EXPECT_TRUE(p.rotationalSweepAxisOrigin == KvVec3(0, 0, 0));
    EXPECT_TRUE(p.rotationalSweepAxisVector == KvVec3(0, 1, 0));

    const KvHdomCandidateThreshold& t = p.hdomThreshold;
    EXPECT_DOUBLE_EQ(t.angleFromTensor, 45 * kDeg);
    EXPECT_DOUBLE_EQ(t.parallelness, 180 * kDeg);
    EXPECT_DOUBLE_EQ(t.quadSourceDihedralAngle, 45 * kDeg);
    EXPECT_DOUBLE_EQ(t.quadCornerAngle, 35 * kDeg);
    EXPECT_EQ(t.scaledJacobian, 0.4);
    EXPECT_EQ(t.radiusRatio, 20.0);

    // Switches off, names empty, lists empty.
    EXPECT_EQ(p.delaunayTet + p.advancingFrontTet + p.hdom + p.fluidLayer + p.shellExtLayer, 0);
    EXPECT_EQ(p.nNodePerBulkTransfer + p.nBulkDivision + p.usePyramid + p.useQualityPyramid, 0);
    EXPECT_TRUE(p.inFileName.empty());
    EXPECT_TRUE(p.logFileName.empty());
    EXPECT_EQ(p.outMs3FileName.GetLength(), 0);
    EXPECT_EQ(p.outNastranFileName.GetLength(), 0);
    EXPECT_EQ(p.blayerInfo.GetN(), 0);
    EXPECT_EQ(p.sweepInfo.GetN(), 0);
    EXPECT_EQ(p.deleteInsideElem3dSrfFileName.GetN(), 0);
}

TEST(HdomBatchParameter, ToleranceThresholdsFollowTheToleranceInForce) {
    const double saved = KvTolerance;
    // The changed tolerance is in force only while p is constructed. Since p still reads 3e-9
    // after the restore, the constructor must copy the value, and the object built later shows
    // that it reads the global afresh each time.
    KvTolerance = 3e-9;
    KvHdomBatchParameter p;
    KvTolerance = saved;
    EXPECT_EQ(p.smallElemVolumeThreshold, 3e-9);
    EXPECT_EQ(p.shortEdgeLengthThreshold, 3e-9);
    EXPECT_EQ(p.mergeNodeTolerance, 3e-9);

    KvHdomBatchParameter later;
    EXPECT_EQ(later.mergeNodeTolerance, saved);
}

TEST(HdomBatchParameter, NodesPerBulkTransfer) {
    // A positive perTransfer is returned as it stands. Otherwise a positive division gives nNode /
    // division + 1 in integer arithmetic, so 11 nodes with division 2 give 5 + 1 = 6 and 10 nodes
    // with division 20 give 0 + 1 = 1. With neither positive the result is 0.
    struct Case {
        int perTransfer, division;
        int64_t nNode, expected;
    };
    const Case cases[] = {
        {0, 4, 10, 3},       // 10 / 4 + 1
        {0, 0, 10, 0},       // bulk transfer off
        {0, 20, 10, 1},      // more divisions than nodes still moves one node
        {5, 4, 10, 5},       // an explicit size wins over the division
        {0, -3, 10, 0},      // negative values are stored as given but mean "off"
        {-7, 0, 10, 0},
        {-7, 2, 11, 6},
        {0, 3, 3000000000LL, 1000000001LL},  // node counts beyond 32 bits
    };
    for (const Case& c : cases) {
        KvHdomBatchParameter p;
        p.nNodePerBulkTransfer = c.perTransfer;
        p.nBulkDivision = c.division;
        EXPECT_EQ(p.GetNodePerBulkTransfer(c.nNode), c.expected)
            << "usebulk " << c.perTransfer << " usebulkdiv " << c.division << " nodes " << c.nNode;
    }
}

}  // namespace
