#pragma once
// The state of one pipeline run: data handed in by the multi-volume run, the
// names derived from the first output, and the progress object every stage
// reports to. The runner owns none of the objects it points to.

#include "driver/batch_parameter.h"
#include "driver/stage_entries.h"
#include "foundation/interrupt.h"
#include "foundation/text.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

class KvShell;
class KvShlExtInfo;
class KvTensorField;
class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvMeshBoundaryLayerHairReserve;
class KvDataExchange;
class KvHdomBatchResult;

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
    const KvStageEntries* stages = &KvDefaultStageEntries();  // not owned

    KvBatchRunner() = default;
    ~KvBatchRunner() = default;
    KvBatchRunner(const KvBatchRunner&) = delete;
    KvBatchRunner& operator=(const KvBatchRunner&) = delete;

    // Runs the work type's pipeline; its result code. A work type whose
    // stages are not in this build, and any unknown value, give 35000.
    int Run(KvBatchParameter& parameter);
    // A 2-D CFD work type run as the work type it stands for; the record
    // shows the work type it was called with again afterwards.
    int RunCfdVolume2d(KvBatchParameter& parameter);

    // Repair, surface packing, boundary layers, front repair, interior
    // packing and elements, and their merge; the first failing stage's
    // result ends the run.
    int RunCfdVolumeMesh(KvBatchParameter& parameter);
    // Repair, packing, post-packing check and meshing of one closed surface,
    // handed from stage to stage in memory.
    int RunSimpleVolumeMesh(KvBatchParameter& parameter);
    // The repair stage on the exchange records; fills the SRM name.
    int RunFixRun(KvString& srmName, const KvBatchParameter& parameter, KvDataExchange* in, KvDataExchange* out);
    // The repair stage on the packed surface; 0 without running anything
    // when there is no --PPOSTKRN list.
    int RunPostPackingCheck(const KvBatchParameter& parameter, KvDataExchange* in, KvDataExchange* out);
    // The layered work type's surface with a layer thickness at every
    // vertex: the packing, self-intersection removal and meshing stages in
    // memory replace the shell and attributes. 0, or the first failing
    // stage's result after its "... Error %d" line; no stage runs after it.
    int EstimateLayerThickness(KvShell& shell, KvShlExtInfo& ext, const KvBatchParameter& parameter);
    // The meshing stage with the outputs; "-assignvlident" for a volume id
    // of 0 or more.
    int RunCellRunForSimpleVolumeMesh(KvHdomBatchResult& result, const KvBatchParameter& parameter,
                                      KvDataExchange* in, KvDataExchange* out, int volumeId);

    // Single stages on the user's words alone: no defaults, no names, no
    // in-memory hand-over.
    int RunPackRunOnly(const KvBatchParameter& parameter);
    int RunFixRunOnly(const KvBatchParameter& parameter);
    // The meshing stage alone on the --PHDM words: on the runner's mesh and
    // store when it has a mesh, else on a new mesh of its own.
    int RunCellRunOnly(const KvBatchParameter& parameter);
    // The hole remover alone on the --RMVHOLE words.
    int RunHoleRemoverOnly(const KvBatchParameter& parameter);
    // The hole remover on the shell and attributes in memory, or, when
    // either is null, from the SRM name to the hole-removal file, which then
    // becomes the SRM name.
    int RunHoleRemover(KvString& srmName, const KvBatchParameter& parameter, KvShell* shell, KvShlExtInfo* ext);
    // The meshing stage's report of the --IN file.
    int ShowProperty(const KvBatchParameter& parameter);

    // The multi-volume run's probe: 1 when the volume's surface, repaired
    // with the per-name boundary-layer words its configuration gives it,
    // has a face group with polygons and layers.
    int VolumeHasBoundaryLayer(const KvBatchParameter& parameter, int volumeId, const char* volumeName,
                               KvShell& shell, KvShlExtInfo& ext);

    // An assembly meshed volume by volume on one common surface per chunk of
    // connected volumes, merged into one mesh the meshing stage writes.
    int RunMultiVolumeMesh(KvBatchParameter& parameter);
    // One chunk: repair, common surface, then every volume meshed and merged
    // into the output mesh. 0, or the repair stage's error code.
    int RunVolumeChunk(KvHexDominantMesh& outMesh, KvBulkElem3dStore* outStore, KvBatchParameter& parameter,
                       KvShell& chunkShell, KvShlExtInfo& chunkExt);
    // Moves out of the list every face group without layers that meets a
    // layered face group at a vertex no neighbour's hair reserves.
    static void SeparateUnreservedFaceGroup(KvArray<JdShellFaceGroupHandle>& out,
                                            KvArray<JdShellFaceGroupHandle>& faceGroups, JdShellGroup& group,
                                            JdShellHandle shell, const KvMeshBoundaryLayerHairReserve& reserves);

    // Appends "-appendlogfile" and the log name when there is a log name.
    void AppendLogOption(KvOptionList& words) const;

    // The refusal of work this build cannot do yet: prints the message
    // naming the keyword and answers 35000.
    static int RefuseUnavailable(const char* keyword);

    // Fills the names from the first output and prints them.
    void MakeNames(const KvBatchParameter& parameter);

    // Appends the --PSIZE words to a stage's words.
    static void AppendSizeOption(KvOptionList& words, const KvBatchParameter& parameter);

    // The geometric tolerance for an input whose bounding box has these
    // corners: 1e-5 for an empty, degenerate or huge box (largest side not
    // above 0 or 10000 and more), else 1e-5 divided by ten once for every
    // tenfold that brings the largest side to 10000 or more.
    static double EstimateTolerance(const KvVec3& minCorner, const KvVec3& maxCorner);

private:
    int MeshChunkVolumes(KvHexDominantMesh& outMesh, KvBulkElem3dStore* outStore, KvBatchParameter& parameter,
                         KvShell& commonShell, KvShlExtInfo& commonExt, KvTensorField* field);
    void MeshOneVolume(KvHexDominantMesh& outMesh, KvBulkElem3dStore* outStore, const KvBatchParameter& parameter,
                       JdShellGroup& group, JdShellHandle common, JdShellVolumeHandle volume, int32_t id,
                       const char* name, KvMeshBoundaryLayerHairReserve& reserves, KvTensorField* field);
};

// The progress weights of the multi-volume run: per group of volumes 1.0
// for its preparation, then 5.0 for each of its volumes.
void KvMakeMultiVolumeStageWeights(KvArray<double>& weights, const KvArray<KvArray<int32_t>>& groups);

// The packing stage for the simple pipeline: the packing list, the user's
// additions, the in-memory words, the size list and the log option.
// "Bubble Error %d" for any result but 0.
int RunPackrunForSimpleVolumeMesh(KvBatchRunner& runner, const KvBatchParameter& parameter, KvDataExchange* in,
                                  KvDataExchange* out);

// The pooled-item and shell-table counters, one line each; a counter this
// build does not keep prints 0.
void KvPrintAllocationCounters();
