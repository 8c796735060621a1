#pragma once
// The state of one pipeline run: data handed in by the multi-volume run, the
// names derived from the first output, and the progress object every stage
// reports to. The runner owns none of the objects it points to.

#include "driver/batch_parameter.h"
#include "foundation/interrupt.h"
#include "foundation/text.h"
#include "foundation/vector.h"

class KvShell;
class KvShlExtInfo;
class KvTensorField;
class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvMeshBoundaryLayerHairReserve;

class KvBatchRunner {
public:
    KvShell* inputShell = nullptr;  // null: load the --IN file
    KvShlExtInfo* inputShlExtInfo = nullptr;
    KvTensorField* sharedTensorField = nullptr;  // null: the packing stage makes one
    KvMeshBoundaryLayerHairReserve* hairReserveIn = nullptr;
    KvHexDominantMesh* mesh = nullptr;  // null: the meshing stage makes its own
    KvBulkElem3dStore* bulkStore = nullptr;
    KvMeshBoundaryLayerHairReserve* hairReserveOut = nullptr;
    KvString outputFolder;        // "./" when the first output has none
    KvString outputBase;          // file part of the first output
    KvString temporaryDirectory;  // folder + base without extension + suffix + "/"
    KvString logName;
    KvString holeRemovalFile;  // temporary directory + base without extension + "_rmh.srm"
    KvBubbleInterrupt ownInterrupt;
    KvBubbleInterrupt* interrupt = &ownInterrupt;  // the object the stages report to

    KvBatchRunner() = default;
    ~KvBatchRunner() = default;
    KvBatchRunner(const KvBatchRunner&) = delete;
    KvBatchRunner& operator=(const KvBatchRunner&) = delete;

    // Runs the work type's pipeline; its result code. A work type whose
    // stages are not in this build, and any unknown value, give 35000.
    int Run(KvBatchParameter& parameter);

    // The meshing stage alone on the --PHDM words: on the runner's mesh and
    // store when it has a mesh, else on a new mesh of its own.
    int RunCellRunOnly(const KvBatchParameter& parameter);

    // Fills the names from the first output and prints them.
    void MakeNames(const KvBatchParameter& parameter);

    // Appends the --PSIZE words to a stage's words.
    static void AppendSizeOption(KvOptionList& words, const KvBatchParameter& parameter);

    // The geometric tolerance for an input whose bounding box has these
    // corners: 1e-5 for an empty, degenerate or huge box (largest side not
    // above 0 or 10000 and more), else 1e-5 divided by ten once for every
    // tenfold that brings the largest side to 10000 or more.
    static double EstimateTolerance(const KvVec3& minCorner, const KvVec3& maxCorner);
};
