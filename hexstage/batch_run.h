#pragma once
// The working state of one run of the meshing stage, shared by the two
// halves of the main run (up to the tetrahedral mesh, and from the
// conversion to the written files). Internal to the stage.

#include <cstdint>
#include <ctime>
#include <memory>

#include "field/tensor_field.h"
#include "foundation/log_file.h"
#include "hexmesh/node_key_store.h"
#include "hexstage/batch_main.h"
#include "hexstage/batch_parameter.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/smoother.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "tetmesh/delaunay_tet.h"

class KvGradedFieldGrid;

class KvHdomBatchRun {
public:
    void* context;
    KvHdomBatchResult* result;
    KvHexDominantMesh* mesh;
    // The store handed in; `bulk` is it in reduced-memory mode, else null.
    KvBulkElem3dStore* givenBulk;
    KvBulkElem3dStore* bulk = nullptr;
    KvDataExchange* exIn;
    KvDataExchange* exOut;
    const char* commandText;
    KvBubbleInterrupt* interrupt;
    KvBubbleLogFile& log;

    KvHdomBatchParameter param;
    const KvTensorField* field = nullptr;
    // The field the stage loaded or built; `field` points to it then.
    std::unique_ptr<KvTensorField> ownedField;
    KvMeshQuality quality;
    KvMeshSmoother smoother;
    KvMeshLocalTransformation localTransformation;
    KvMeshLocalTransformation* ltfm = &localTransformation;
    // The tetrahedraliser and the record of the boundary it restored, kept
    // for the suppression of the nodes boundary recovery created.
    std::unique_ptr<KvDelaunayTet> delaunayTet;
    KvDelaunayTetBoundary delaunayBoundary;

    KvShell localRefShell;
    KvShlExtInfo localRefShlExtInfo;
    KvShell* refShell = &localRefShell;
    KvShlExtInfo* refShlExtInfo = &localRefShlExtInfo;
    std::unique_ptr<KvShellSearchTable> refSearchTable;

    // Search keys of the 3-D elements "-delinsideel3d" marked for removal.
    KvMeshNodeKeyStore removal;
    int temporaryLabel = 0;
    int runResult = 0;
    // The loaded input held volume elements.
    bool inputHasElem3d = false;
    int writeFailed = 0;
    std::time_t startTime = 0;
    KvString procInfoFileName;

    KvHdomBatchRun(void* context, KvHdomBatchResult* result, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                   KvDataExchange* exIn, KvDataExchange* exOut, const char* commandText,
                   KvBubbleInterrupt* interrupt);
    ~KvHdomBatchRun();
    KvHdomBatchRun(const KvHdomBatchRun&) = delete;
    KvHdomBatchRun& operator=(const KvHdomBatchRun&) = delete;

    int Run(int argc, const char* const* argv);

    // A progress point: its line (unless silent), the report to the
    // interrupt object and the stop query.
    void Progress(int percent, bool printLine = true);
    // Nodes per transfer to the reduced-memory store; 0 when it is not used.
    int64_t NodesPerTransfer() const;

    // Steps of the first half (batch_main.cpp).
    // The inputs and outputs the options name besides the main input: 0, or
    // the code that refuses the run before anything is loaded.
    int CheckNamedFiles() const;
    int LoadInput();
    void ApplyAutoTolerance();
    void PrepareReferenceShell();
    // A reference shell given by name or, with "-meminRefShl", in memory.
    bool HasReferenceShell() const;
    // "-prerefnom" passes; 0, or 35000 without a "-refshl" name.
    int PreRefineSurface();
    void MakeDelaunayTet();
    void MakeAdvancingFrontTet();
    void SubdivideBoundaryTowardReference();
    void SubdivideTets();
    void MarkInsideElem3d();
    void FollowUpBoundaryRecovery();
    void AggressiveImprovement();
    void BreakNonManifoldConnection();
    void ScaleNodes();

    // Steps of the second half (batch_output.cpp).
    void RunFromConversion();
    // The boundary-layer driver the program installed; its error code
    // becomes the run's.
    void MakeBoundaryLayer();
    void ClearInsideFaceGroup();
    void ClearTemporaryFaceGroup();
    void ClearInsideConstEdge();
    void MakeVolumeMeshOnly();
    // Progress 92: "-tfdt", "-tfdqualadp", "-tfdgradlimit", "-savetfd"
    // (size_field_steps.cpp).
    void PostProcessSizeField();
    // The run's field made a graded grid, which replaces it; null when it
    // cannot be made.
    KvGradedFieldGrid* GradedField();
    void RemoveMarkedElem3d();
    void WriteOutputs();
    // A volume mesh read that a solver would refuse: 0, or the input error
    // that stops the run (mesh_defects.cpp).
    int RefuseBrokenInput() const;
    // A mesh with no volume element, or one a solver would refuse, fails the
    // run; with "-brknmc" a boundary that touches itself does too.
    void RefuseBrokenMesh();
    // A requested output that could not be written: the console line, the
    // log line, and 35003 as the run's return value.
    void ReportWriteFailure(const char* message);
    void Close();
};

// Scale of coordinates (largest side L of the bounding box) to the
// tolerance "-autotolerance" gives: 1e-5 divided by 10 for each factor of 10
// that L lies below 10000.
double KvHdomBatchAutoTolerance(double L);
