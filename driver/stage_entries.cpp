/*
 * Binds the stage table to the real stage functions. Two stages go through small forwarding
 * functions and the other entries point straight at their mains; the table is built on first use
 * and shared from then on.
 */
#include "driver/stage_entries.h"

#include "blayer/batch_boundary_layer.h"
#include "bubble/pack_run_main.h"
#include "hexstage/batch_main.h"
#include "hexstage/boundary_layer_hook.h"
#include "kernel/fixrun_main.h"
#include "shelltools/holes/hole_remover.h"

namespace {

int RunRepairStage(int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out,
                   KvBubbleInterrupt* interrupt) {
    return KvFixRunMain(argc, argv, in, out, interrupt);
}

int RunMeshingStage(KvHdomBatchResult* result, KvHexDominantMesh* mesh, KvBulkElem3dStore* store, int argc,
                    const KvString* argv, KvDataExchange* in, KvDataExchange* out, const char* commandText,
                    KvBubbleInterrupt* interrupt) {
    // The boundary-layer maker is registered ahead of both branches, so it is set whichever main
    // runs.
    KvHdomBatchSetBoundaryLayerEntry(KvHdomBatchMakeBoundaryLayer);
    // The store is used only together with a mesh; with a null mesh it is ignored and the stage
    // makes its own.
    if (mesh) return KvHdomBatchMain(nullptr, result, mesh, store, argc, argv, in, out, commandText, interrupt);
    return KvHdomBatchMainWithNewMesh(nullptr, result, argc, argv, in, out, commandText, interrupt);
}

KvStageEntries MakeDefaultEntries() {
    KvStageEntries e;
    e.fixRun = RunRepairStage;
    e.cellRun = RunMeshingStage;
    e.packRun = KvPackRunMain;
    e.packRunWithStore = KvPackRunWithStore;
    e.holeRemover = KvShellHoleRemoverMain;
    return e;
}

}  // namespace

// The local static is initialised once, even with several threads calling, and the reference stays
// valid until the program ends.
const KvStageEntries& KvDefaultStageEntries() {
    static const KvStageEntries entries = MakeDefaultEntries();
    return entries;
}
