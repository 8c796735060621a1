#pragma once
// The repair stage's options: the record with its facet-repair sub-record and
// per-name setting entries, and the parser that fills it from option words.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/array.h"
#include "foundation/text.h"

struct KvFixRunRepairParameter {
    int32_t timeLimit = 0;  // seconds; 0: none
    int32_t clearUndo = 0;
    int32_t reorient = 1;
    int32_t autoStitch = 1;
    double autoStitchAngle;
    int32_t autoFilling = 1;
    int32_t delOverlapPolygon = 0;
    int32_t delDanglingVolume = 1;
    double danglingVolumeThr = 1e-15;
    int32_t killFoldBySmoothing = 1;
    int32_t killFoldByAutoStitch = 1;
    double foldDihedralAngle;
    double foldLowDihedralAngle;
    double foldLowCornerAngle;
    int32_t killNoiseTriangle = 1;
    double noiseTriangleAngle;
    int32_t killFlatTriangle = 1;
    double flatTriangleAngle;
    int32_t killZeroAreaBySwap = 1;
    int32_t deleteShortEdge = 1;
    double shortEdgeTol = 1e-8;
    int32_t bpDeleteShortEdge = 0;
    double bpShortEdgeTol = 1e-8;
    int32_t deleteRedundantVertex = 1;
    double redundantVertexTol = 1e-8;
    int32_t killSharpCorner = 1;
    double sharpCornerAngle;
    int32_t killSharpCornerMidProc = 0;
    double sharpCornerMidProcAngle = 0.0;
    int32_t deleteUnusedVertex = 0;
    int32_t resolveSelfIntersection = 1;
    double faceLiftingClearance = 0.0;  // 0: automatic

    KvFixRunRepairParameter();
    // Every switch off (clearUndo too) and the clearance 0; the values stay.
    void TurnOffAll();
};

struct KvFixRunElemSizeSetting {
    KvString fgName;
    KvString ceName;
    int32_t fgId = -1;
    int32_t ceId = -1;
    double elemSize = 0.0;

    void Reset() { *this = KvFixRunElemSizeSetting(); }
};

struct KvFixRunBLayerSetting {
    int32_t fgId = -1;
    KvString fgName;
    KvString ceName;
    int32_t nLayer = 0;
    double firstLayerThickness = 0.0;
    int32_t funcType = 0;
    double funcParam = 0.0;

    void Reset() { *this = KvFixRunBLayerSetting(); }
};

// Output types of the record.
inline constexpr int32_t KV_FIXRUN_OUT_NONE = 0;
inline constexpr int32_t KV_FIXRUN_OUT_TEST = 1;  // a test mode, no output file
inline constexpr int32_t KV_FIXRUN_OUT_SRF = 2;
inline constexpr int32_t KV_FIXRUN_OUT_STL = 3;
inline constexpr int32_t KV_FIXRUN_OUT_NASTRAN = 4;

class KvFixRunParameter {
public:
    KvString procInfoFileName;
    int32_t nThread = 4;
    int32_t memIn = 0;
    KvString inFileName;
    KvString cviFileName;
    KvString mergeFileName;
    int32_t outFileType = KV_FIXRUN_OUT_NONE;
    int32_t memOut = 0;
    KvString outFileName;
    KvString hgcFileName;
    int32_t runRepair = 1;
    int32_t ceDeleteAll = 0;
    int32_t ceAll = 0;
    int32_t fgMakeAllInterior = 0;
    int32_t ceMakeNoBubAll = 0;
    int32_t fgMakeNoBubAll = 0;
    int32_t constNoFgPlg = 0;
    int32_t ceDhaMode = 0;  // 1 replace, 2 add
    double ceDhaAngle = 0.0;
    int32_t ceVhist = 0;
    int32_t ceVhistNumDirection = 0;
    int32_t ceCrawlMode = 0;  // 1 replace, 2 add
    double ceCrawlSharpAngle;
    double ceCrawlStepAngle;
    double ceCrawlCurvatureRatio = 2.0;
    int32_t ceAddFgBoundary = 0;
    int32_t ceFromFg = 0;
    int32_t ceGroupAngleThr = 0;
    double ceGroupAngle = 0.0;
    int32_t ceExtSrf = 0;
    KvString ceExtSrfFileName;
    int32_t ceDelShortHair = 0;
    double ceShortHairLength = 0.0;
    double ceMutuallyNarrowThr = 0.0;
    int32_t delUnusedCe = 0;
    int32_t ceFixUnused = 0;
    int32_t ceRegroupByName = 0;
    KvArray<KvString, 1> ceDeleteNameList;
    KvFixRunRepairParameter repair;
    int32_t invert = 0;
    int32_t cfdInvert = 0;
    int32_t testConstEdgeExist = 0;
    int32_t testSelfIntersection = 0;
    KvString selfIntersectionFileName;
    int32_t reFaceGroup = 0;
    int32_t ceReconsider = 0;
    int32_t ceSplitTangle = 0;
    int32_t ceSplitLoop = 0;
    int32_t ceFilter = 0;
    int32_t ceFilterA = 0;
    double ceFilterALength = 0.0;
    int32_t ceFilterB = 0;
    double ceFilterBWidth = 0.0;
    KvString repairRangeFileName;
    int32_t cft = 0;
    double cftAspectThr = 0.0;
    double cftNormalChangeThr = 0.0;
    int32_t appendLogFile = 0;
    KvString logFileName;
    int32_t collapseHalfColumn = 0;
    double halfColumnEdgeLength = 0.0;
    int32_t separateVolumes = 0;
    double scale[3] = {1.0, 1.0, 1.0};
    int32_t closeSfpHole = 0;
    double sfpHoleDiameter = 0.0;
    double sfpHoleFlatness = 0.0;
    int32_t ceAddByCylinder = 0;
    int32_t ceAddByCylinderFg = 0;
    int32_t ceAddNonManifold = 0;
    int32_t mkFillet = 0;
    int32_t filletSlayer = 0;
    int32_t filletSlayerType2 = 0;
    int32_t filletSlayerNumCell = 0;  // 0 stands for 125000
    int32_t triangulate = 0;
    int32_t preserveFg = 0;
    int32_t dontUseSizeInSrf = 0;
    KvArray<KvFixRunElemSizeSetting, 1> elemSizeList;
    int32_t dontUseBLayerInSrf = 0;
    KvArray<KvFixRunBLayerSetting, 1> bLayerList;
    KvFixRunBLayerSetting bLayerAllFg;
    int32_t expandBLayer = 0;
    int32_t finalCleanUp = 0;
    KvString unvMeshFileName;
    KvString unvFaceGroupFileName;

    KvFixRunParameter();

    // Fills the record from the words; 1 when every word was taken and the
    // required input and output are there, else 0 after a message. The
    // option words taken, lower-cased, are appended to `options` when given.
    int RecognizeCommandParameter(int argc, const char* const* argv, int inputRequired, int outputRequired,
                                  std::vector<std::string>* options = nullptr);
};

// Prints the option help through the program-wide printer.
void KvFixRunPrintHelp();

// Option words whose step is not built yet, null-terminated: the main run
// refuses them after a successful parse.
extern const char* const KvFixRunOptionsNotBuilt[];
