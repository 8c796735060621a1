#pragma once
// The packing stage's options: the record the main run reads and the parser
// that fills it from the stage's option words.

#include <cstdint>

#include "bubble/sweep_info.h"
#include "field/tensor_field_setting.h"
#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "foundation/text.h"
#include "foundation/vector.h"

// One element-size request: by face-group or const-edge id or name.
using KvPackRunElemSizeRequest = KvElemSizeRequest;

// Output kinds of the record.
inline constexpr int32_t KV_PACKRUN_OUT_TRIANGLE = 0;
inline constexpr int32_t KV_PACKRUN_OUT_QUAD_DOMINANT = 1;
inline constexpr int32_t KV_PACKRUN_OUT_ALL_QUAD = 2;

class KvPackRunParameter {
public:
    int32_t outputKind = KV_PACKRUN_OUT_TRIANGLE;
    int32_t quadFilter = 0;
    int32_t alignmentForce = 0;
    int32_t allQuadFinishing = 1;
    int32_t nThread;
    int32_t debugStop = 0;
    KvString procInfoFileName;
    int32_t bubbleType = 1;  // 1 JerryBean, 2 Tofu
    int32_t memIn = 0;
    int32_t memOut = 0;
    int32_t memInTfd = 0;
    int32_t memOutTfd = 0;
    KvString inFileName;
    KvString outFileName;
    KvString outBubbleFileName;
    KvString bifFileName;
    KvString tensorFieldSource;
    KvString normalFileName;
    int32_t adjustTfd = 0;
    int32_t srmExtra = 0;
    KvString bppFileName;
    KvString inEbiFileName;
    KvString outEbiFileName;
    double globalScaling = 1.0;
    double tfdScale = 1.0;
    double overlapCorrection = 0.0;
    int32_t scaleByIntersection = 0;
    KvString intersectionFileName;
    double intersectionFactor = 1.0;
    KvString saveTfdOption;
    KvString saveTfdFileName;
    int32_t saveTfdGridCells = 1;
    KvHdomBatchSweepInfoList sweepRequests;
    KvString unvMeshFileName;
    KvString unvFaceGroupFileName;
    KvString unvDiameterFileName;
    int32_t appendLogFile = 0;
    KvString logFileName;
    int32_t renormal = 0;
    KvString tensorFieldKind;  // the option word that chose the field, lower-cased
    double maxSize = 10.0;
    double minSize = 1.0;
    double errorTolerance = 0.3;
    double augmentationThreshold = 0.0;
    int32_t gridCellsPerSide = 40;
    int32_t curvatureRefineDirect = 0;
    double curvatureRefineScale = 0.0;
    double curvatureRefineMinimum = 0.0;
    KvTensorFieldSetting sizingSetting;
    KvArray<KvPackRunElemSizeRequest, 1> elemSizeRequests;
    KvHashTable<double> edgeBubbleOffset{16};
    int32_t scaleInfoPresent = 0;
    KvVec3 scaleInfoPoint;
    double scaleInfoScale = 1.0;
    int32_t finalCheck = 0;
    int32_t autoBoundary = 0;
    int32_t allBoundary = 0;
    int32_t constFgBoundary = 0;
    KvString guillotineFileName;
    int32_t guillotineConstEdge = 0;
    KvString constEdgeFileName;
    int32_t remeshMode = 1;  // 0 none, 1 quality, 2 quick
    int32_t isotropic = 0;
    int32_t remeshRetry = 1;
    int32_t preRemesh = 0;
    int32_t testNewFunction = 0;
    int32_t variableTolerance = 0;
    int32_t obsoleteRetry = 5;
    int32_t latticeCells = 125000;
    int32_t tfdCells = 320000;
    int32_t useSubLattice = 0;
    int32_t edgeIterations = 0;
    int32_t faceIterations = 0;
    int32_t interiorIterations = 0;
    int32_t callerWindow = 0;  // an inherited descriptor of the caller
    KvString messageName;
    int32_t memStop = 0;  // megabytes; 0: none
    int32_t attractor = 0;
    KvString attractorFileName;
    int32_t useGeodesic = 0;

    KvPackRunParameter();

    // 1 when every word was taken (and, with "-b", the final checks pass);
    // 0 after a message on the standard error stream.
    int RecognizeCommandParameter(int64_t argc, const char* const* argv);
};

// Prints the option help through the program-wide printer.
void KvPackRunPrintHelp();

// Option words the parser refuses as unrecognized because their step is not
// built yet, null-terminated.
extern const char* const KvPackRunOptionsNotBuilt[];
