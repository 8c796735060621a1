// The multi-volume run: an assembly split into chunks of volumes connected
// through shared faces; each chunk remeshed as one common surface, then
// meshed volume by volume and merged into one conforming mesh.

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {
// Loads an assembly, merges its coincident vertices and sorts its volumes into connected groups.
// With several groups, the polygons of each are cut out as a chunk; a single group goes on uncut.
// RunVolumeChunk gets one shared mesh and element store for all chunks, and a last call of the
// meshing stage writes that mesh to the outputs. Merging must come before grouping, because the
// grouping relies on shared faces. The kernel models are local to the steps that use them, so
// shells and volume ids pass between steps, not handles. A chunk that fails ends the run before
// the output call.
inline constexpr int KV_ERR_DISCONNECTED_VOLUMES = 35011;
}

#include "blayer/hair_reserve.h"
#include "driver/batch_main.h"
#include "driver/batch_runner.h"
#include "driver/data_exchange.h"
#include "driver/pipeline_steps.h"
#include "driver/surface_check.h"
#include "driver/work_type.h"
#include "field/tensor_field.h"
#include "foundation/error.h"
#include "foundation/interrupt.h"
#include "foundation/key_store.h"
#include "foundation/pooled_list.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_merge.h"
#include "hexmesh/node_key_store.h"
#include "hexstage/batch_main.h"
#include "kernel/const_edge_derivations.h"
#include "kernel/face_group_reimport.h"
#include "kernel/fixrun_settings.h"
#include "kernel/shell_group.h"
#include "kernel/volume_extraction.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell/srm.h"

namespace {

void PrintStars() {
    for (int i = 0; i < 6; ++i) KvPrintf("******\n");
}

// Coincident vertices of an assembly must be one before its volumes can be
// told apart by shared faces.
void ForceMergeDuplicateNodes(KvShell& shell, KvShlExtInfo& ext) {
    PrintStars();
    KvPrintf("Force merging duplicate nodes!\n");
    // The merge distance comes from this surface's own bounding box, not from the global
    // KvTolerance.
    const double tolerance = KvShellTolerance(shell);
    JdShellGroup group;
    if (JdShellHandle copy = group.CreateShellFromKvShell(shell, ext)) {
        int merged = 0;
        group.DeleteRedundantVertex(copy, merged, &tolerance, 0, nullptr);
        // Const edges are tied to the shell's edges again after the merge and before the export,
        // so that the exported attributes fit the merged vertices.
        JdReconnectConstEdgeToShellEdge(group, copy);
        // When nothing was merged, the caller's shell and attributes stay untouched instead of
        // being replaced by the kernel's copy.
        if (merged > 0) {
            KvPrintf("%d nodes have been merged.\n", merged);
            group.GetShell(copy)->ExportToKvShell(shell, ext);
        }
    }
    PrintStars();
}

using VolumeGroups = KvArray<KvArray<int32_t>>;

void ListVolumeGroups(VolumeGroups& out, const KvShell& shell, const KvShlExtInfo& ext) {
    JdShellGroup group;
    JdShellHandle copy = group.CreateShellFromKvShell(shell, ext);
    // A failed copy leaves the result as it came in, so the caller then reports 0 groups.
    if (!copy) return;
    KvArray<KvArray<JdShellVolumeHandle>> groups;
    JdMakeVolumeGroupList(groups, group, copy);
    const JdShell* s = group.GetShell(copy);
    for (const auto& g : groups) {
        KvArray<int32_t> ids;
        // A handle means something only in this local model, which is gone on return, so the
        // groups go out as volume ids. ExtractChunk matches them against the ids in the
        // attributes.
        for (JdShellVolumeHandle v : g) ids.Append(s->GetVolumeId(v));
        out.Append(ids);
    }
}

// The chunk's polygons: those whose face group belongs to one of its volumes.
bool ExtractChunk(KvShellWithExtInfo& chunk, const KvShell& shell, const KvShlExtInfo& ext, const KvArray<int32_t>& volumeIds) {
    JdShellGroup group;
    JdShellHandle copy = group.CreateShellFromKvShell(shell, ext);
    if (!copy) return false;
    JdShell* s = group.GetShell(copy);
    // Holds the union of the chunk's face groups. If the chunk is volumes 3 and 7, with face
    // groups 1, 2 and 2, 5, the polygons of groups 1, 2 and 5 stay, including the shared face 2.
    KvKeyStore faceGroupIds;
    for (const KvShlExtVolume& v : ext.volume) {
        bool inChunk = false;
        for (int32_t id : volumeIds) inChunk = inChunk || id == v.id;
        if (inChunk)
            for (int fg : v.faceGroup) faceGroupIds.AddKey(static_cast<uint32_t>(fg));
    }
    // The polygons are collected first and deleted in one call afterwards, so the walk with
    // FindNextPolygon does not run over a shell that is changing under it.
    KvArray<KvShellPolygonHandle> doomed;
    const KvShell& kv = s->GetKvShell();
    for (KvShellPolygonHandle p = kv.FindNextPolygon(nullptr); p; p = kv.FindNextPolygon(p)) {
        JdShellFaceGroupHandle fg = s->FindFaceGroupFromPolygon(p);
        // A polygon without a face group cannot be assigned to a volume and goes too.
        if (!fg || !faceGroupIds.IsIncluded(static_cast<uint32_t>(s->GetFaceGroupId(fg)))) doomed.Append(p);
    }
    group.DeleteMultiPolygon(copy, doomed.GetN(), doomed.GetArray());
    // False makes the caller skip this chunk and go on with the next one.
    if (s->GetKvShell().GetNumPolygon() == 0) return false;
    s->ExportToKvShell(*chunk.shell, *chunk.ext);
    return true;
}

// The meshing stage's words that write the merged mesh.
void MakeFinalOutputWords(KvOptionList& words, const KvBatchParameter& parameter) {
    KvAppendWords(words, {"-memIOMesh", "-usebulkdiv", "20"});
    KvAppendMeshOutputs(words, parameter);
    KvAppendWords(words, parameter.postAdditions);
}

}  // namespace

int KvBatchRunner::RunMultiVolumeMesh(KvBatchParameter& parameter) {
    // Checked first, so that a run whose outputs have no writer stops before it loads or meshes
    // anything.
    if (const int bad = KvCheckMeshOutputTypes(parameter)) return bad;
    KvPrintf("Setting up defaults\n");
    parameter.MakeDefaultOutputName();
    // RunSimpleVolumeMesh switches to this run before it makes its own defaults. That order
    // matters: the repair words of fluid types are appended without an emptiness test and would
    // otherwise appear twice.
    parameter.MakeDefaultRepairList(parameter.workType, inputShell != nullptr);
    parameter.MakeDefaultPackingList(parameter.workType);
    parameter.MakeDefaultMeshingList(parameter.workType);
    MakeNames(parameter);
    mkdir(temporaryDirectory.GetText(), 0777);  // an existing directory is fine
    KvWaitForEnter(parameter.keyWait);

    KvPrintf("[FixRun]\n");
    KvShellWithExtInfo input;
    {
        // A pipeline that switched here with its input in memory has no file
        // to load: the surface it was handed is the assembly.
        JdShellGroup group;
        JdShellHandle loaded = inputShell && inputShlExtInfo
                                   ? group.CreateShellFromKvShell(*inputShell, *inputShlExtInfo)
                                   : group.LoadGeneral(parameter.inputName.GetText());
        if (loaded) group.GetShell(loaded)->ExportToKvShell(*input.shell, *input.ext);
    }
    ForceMergeDuplicateNodes(*input.shell, *input.ext);

    VolumeGroups groups;
    ListVolumeGroups(groups, *input.shell, *input.ext);
    KvPrintf("%d disconnected volume groups.\n", static_cast<int>(groups.GetN()));
    for (int64_t i = 0; i < groups.GetN(); ++i) {
        KvPrintf("[%d]", static_cast<int>(i));
        for (int32_t id : groups[i]) KvPrintf(" %d", id);
        KvPrintf("\n");
    }
    KvArray<double> weights;
    KvMakeMultiVolumeStageWeights(weights, groups);
    interrupt->SetStageWeights(static_cast<int>(weights.GetN()), weights.GetArray());
    interrupt->ResetStage();

    std::unique_ptr<KvHexDominantMesh> ownMesh;
    std::unique_ptr<KvBulkElem3dStore> ownStore;
    // A mesh set on the runner is filled in place, together with the runner's store, which may be
    // null; the later test of outStore allows for that. Without one, the run owns both until it
    // returns.
    KvHexDominantMesh* outMesh = mesh;
    KvBulkElem3dStore* outStore = bulkStore;
    if (!outMesh) {
        ownMesh = std::make_unique<KvHexDominantMesh>();
        ownStore = std::make_unique<KvBulkElem3dStore>();
        outMesh = ownMesh.get();
        outStore = ownStore.get();
    }

    // A single group needs no cutting. The surface goes in whole, so polygons outside the volumes'
    // face groups, which ExtractChunk would drop, are still in it.
    if (groups.GetN() == 1) {
        KvPrintf("One chunk\n");
        if (const int failed = RunVolumeChunk(*outMesh, outStore, parameter, *input.shell, *input.ext)) return failed;
    } else if (groups.GetN() > 1) {
        // Ends the run before the first chunk is meshed.
        if (parameter.stopOnDisconnect) {
            KvString detail;
            detail.Printf("%d volumes", static_cast<int>(groups.GetN()));
            KvExitWithErrorCode(KV_ERR_DISCONNECTED_VOLUMES, detail.GetText());
        }
        for (int64_t i = 0; i < groups.GetN(); ++i) {
            KvPrintf("Volume Chunk [%d]\n", static_cast<int>(i));
            KvShellWithExtInfo chunk;
            if (!ExtractChunk(chunk, *input.shell, *input.ext, groups[i])) continue;
            if (const int failed = RunVolumeChunk(*outMesh, outStore, parameter, *chunk.shell, *chunk.ext))
                return failed;
        }
    }

    // The merge leaves the volumes' elements in the store as compact
    // records; the final run starts from them all in the mesh, and its
    // reduced-memory mode stores them again slice by slice.
    if (outStore && !outStore->IsEmpty()) outStore->MoveAllElem3dToMesh(*outMesh);
    KvOptionList words;
    MakeFinalOutputWords(words, parameter);
    interrupt->AdvanceModuleRange(100);
    interrupt->SetTaskName("Writing Output");
    KvExitIfInterrupted(interrupt);
    if (!stages->cellRun) return RefuseUnavailable("--MULTIVOLUME");
    KvHdomBatchResult result;
    // The exchange records are null because the mesh and its store are passed as arguments of
    // their own.
    const int written = stages->cellRun(&result, outMesh, outStore, KvWordCount(words), words.GetArray(), nullptr,
                                        nullptr, parameter.commandLineText.GetText(), interrupt);
    interrupt->SetTaskName(nullptr);
    return written;
}

// Gives each group a stage of weight 1, followed by one of weight 5 for each of its volumes.
// Groups {3, 7} and {4} yield 1, 5, 5, 1, 5. Only the group sizes count, not the ids, and no
// groups yield an empty list.
void KvMakeMultiVolumeStageWeights(KvArray<double>& weights, const KvArray<KvArray<int32_t>>& groups) {
    weights = KvArray<double>();
    for (const auto& g : groups) {
        weights.Append(1.0);
        for (int64_t k = 0; k < g.GetN(); ++k) weights.Append(5.0);
    }
}
