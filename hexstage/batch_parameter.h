#pragma once
// The option record of one run of the hex-dominant meshing stage. Options set
// fields only; the run reads them. Angles are held in radians.

#include <cstdint>
#include <numbers>
#include <string>

#include "bubble/sweep_info.h"
#include "foundation/array.h"
#include "foundation/text.h"
#include "foundation/vector.h"
#include "hexmesh/hdom_candidate_threshold.h"
#include "hexstage/boundary_layer_info.h"

inline constexpr double KvHdomDegree = std::numbers::pi / 180.0;

class KvHdomBatchParameter {
public:
    // Run control and input.
    int nThread;
    KvString procInfoFileName;
    int nNodePerBulkTransfer = 0;
    int nBulkDivision = 0;
    int memInShl = 0;
    int memIOMesh = 0;
    int memOutSrmt = 0;
    std::string inFileName;

    // Output files; an empty name is not written.
    KvString outMs3FileName;
    KvString outSrmFileName;
    KvString outSrmtFileName;
    KvString outFdneutFileName;
    KvString outNastranFileName;
    KvString outAbaqus2FileName;
    KvString outStarCdFileName;
    KvString outUnv3FileName;
    KvString outUnvmFileName;
    KvString outUnvvFileName;
    KvString outUnvaFileName;
    KvString outUnvtFileName;
    KvString outUnvkFileName;
    KvString outFluentFileName;
    KvString outOpenFoamDirName;
    KvString qualStatCsvFileName;

    // Output and tolerance switches.
    int nastranCpyram = 0;
    int nastranAlternateDialect = 0;
    int autoTolerance = 0;
    KvString mirrorFaceGroupName;
    int memInRefShl = 0;
    KvString mergeMs3FileName;
    KvString lowQualitySrfFileName;
    KvString unusedExposedFaceSrfFileName;
    KvString refShlFileName;
    int lowQualityMeasure = 4;  // scaled Jacobian
    double lowQualityThreshold = 0.0;

    // Size field.
    KvString tfdFileName;
    KvString saveTfdFileName;
    double tfdGradationLimit = 0.0;
    int tfdQualAdpType = 0;
    double tfdQualAdpMinScale = 0.0;
    double tfdQualAdpAspectThr = 0.0;
    int tfdThicknessGrading = 0;
    int tfdThicknessGridCell = 0;
    double tfdSizeMin = 0.0;
    double tfdSizeMax = 1e32;
    int aniso = 0;

    // Boundary layers and sweeps.
    KvArray<KvHdomBatchBoundaryLayerInfo, 1> blayerInfo;
    double blayerCollisionAvoidance = 2.0 / 3.0;
    int sweep2d = 0;
    KvHdomBatchSweepInfoList sweepInfo;
    int rotationalSweep = 0;
    KvVec3 rotationalSweepAxisOrigin{0.0, 0.0, 0.0};
    KvVec3 rotationalSweepAxisVector{0.0, 1.0, 0.0};
    KvString rotationalSweepFaceGroupName;

    // Tetrahedral meshing and improvement.
    int delaunayTet = 0;
    int delaunayTetAutoScale = 0;
    KvString unrecoveredSrfFileName;
    int delaunayTetNLocalTfm = 0;
    int localTfmTimeLimit = 0;  // seconds; 0: no limit
    int tetQualityMeasure = 1;  // radius ratio
    double radiusRatioThreshold = 6.0;
    double srmtScale = 1.0;
    int advancingFrontTet = 0;
    double aftSearchRangeFactor = 1.0;
    int aftNLatticeCell = 120000;
    double aftEdgeOverlapThreshold = 0.03;
    int smthVolEq = 0;
    int smthExhaustive = 0;
    int smthLinearProg = 0;
    int smthConstLinearProg = 0;
    int smthLaplacian = 0;
    int smthConstLaplacian = 0;
    int smthSrfAngleBase = 0;
    int smthExhSelective = 0;
    int separateVolumes = 0;
    int assignVolumeId = 0;
    int volumeId = -1;
    int makeCave = 0;
    int nLocalTfm = 0;
    int midSurfPrep = 0;
    int make3dMesh = 0;
    int clearFaceGroup = 0;
    int reFaceGroup = 0;
    int testNewFunction = 0;
    int appendLogFile = 0;
    std::string logFileName;

    // Tetrahedral clean-up. A threshold is read only while its switch is 1.
    int tetCollapseSmallVolume = 0;
    double tetCollapseVolumeThreshold = 0.0;
    int tetCollapseBadQuality = 0;
    double tetCollapseQualityThreshold = 0.0;
    int deleteExposedSliver = 0;
    double exposedSliverAngle = 0.0;
    int extraBoundaryEnforcement = 0;
    int breakNonManifold = 0;
    int breakNonManifoldMoveNode = 0;
    int fastSideCheck = 0;
    int deleteSmallElem = 0;
    double smallElemVolumeThreshold;
    int deleteShortEdge = 0;
    double shortEdgeLengthThreshold;
    int nPreRefinementIteration = 0;
    double preRefinementAngle = 30.0 * KvHdomDegree;
    int singleVolume = 0;
    KvVec3 scale{1.0, 1.0, 1.0};
    double scaleLayer = 1.0;
    double globalUnscaling = 1.0;
    int nTetLayer = 1;

    // Hex-dominant conversion.
    int allHexSubdivision = 0;  // 1 mid-point, 2 reduced mid-point, 3 boundary-layer elements only
    int hdom = 0;
    int hdomPostProcess = 0;
    int usePrism = 0;
    int usePyramid = 0;
    int useQualityPyramid = 0;
    KvHdomCandidateThreshold hdomThreshold;
    int hdomPriority = 0;  // 0: quality first, 1: count of hexahedra and prisms first
    int tetNormalAlign = 0;
    int tetNormalAlignDepth = 2;
    double tetNormalAlignCosThr = -0.8;

    // Boundary layers and later steps.
    int fluidLayer = 0;
    int useBoundarySmoothingForFluidLayer = 1;
    double cfdOpenDist = 0.15;
    int shellExtLayer = 0;
    KvString layerFrontFileName;
    KvString layerIntersectionCheckFileName;
    double fluidScaledJacobianThreshold = 0.4;
    int shellExtLayerMemIO = 0;
    int layerPriority = 0;
    int regroupFaceGroup = 0;
    int deleteInsideFaceGroup = 0;
    int deleteTemporaryFaceGroup = 0;
    int mergeNode = 0;
    double mergeNodeTolerance;
    int deleteInsideConstEdge = 0;
    int deleteInsideElem3d = 0;
    KvArray<KvString, 1> deleteInsideElem3dSrfFileName;
    KvString outHgcFileName;
    int subdivideBoundary = 0;
    double subdivideBoundaryDistThr = 0.0;
    int kvFunc1 = 0;
    double kvFunc1Value = 0.0;
    int kvFunc2 = 0;
    double kvFunc2Value = 0.0;
    int showQualStat = 0;
    KvString extNodeIndexFileName;
    int verifyNonConformalQuadFinder = 0;
    int hdomConst = 0;

    // Every field at its default; the three tolerance-based thresholds copy
    // the program-wide tolerance in force now.
    KvHdomBatchParameter();

    // Fills the record from the stage's option words (no program name in
    // front). 1 when every word was understood; 0 at the first word that was
    // not, after printing why. Fields set before a failure keep their values.
    int RecognizeCommandParameter(int argc, const char* const* argv);
    // Reads the group of "-simplesweepbyid", "-simplesweepbyname" or
    // "-2dsweepbyname" at argv[index] into the list; 1 with index past the
    // group, 0 (index where the reading stopped) when the word is none of
    // them or the group is short or malformed.
    static int RecognizeSweepParameter(KvHdomBatchSweepInfoList& list, int& index, int argc,
                                       const char* const* argv);

    // Nodes per transfer to the reduced-memory element store for a mesh of
    // nNode nodes; 0 or less means the store is not used.
    int64_t GetNodePerBulkTransfer(int64_t nNode) const;
};
