// One chunk of the multi-volume run: repair and packing of the chunk as one
// surface, then every volume meshed on that common surface and merged. The
// boundary-layer volumes go first; the hairs they reserve on shared faces
// decide how their neighbours treat those faces.

#include <cstdio>
#include <memory>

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
#include "kernel/face_group_reimport.h"
#include "kernel/fixrun_settings.h"
#include "kernel/shell_group.h"
#include "kernel/volume_extraction.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shell/srm.h"

namespace {

// The per-chunk error switches are the caller's again when the chunk ends,
// however it ends.
class ChunkScope {
public:
    // Must be built before the chunk changes anything, since it records the values it finds at
    // that moment: three switches of the parameter record and the global tolerance. The work type
    // is not among them, so code that changes it must put it back itself.
    explicit ChunkScope(KvBatchParameter& p)
        : p_(p), nonManifold_(p.nonManifoldCheck), selfIntersection_(p.selfIntersectionCheck),
          disconnect_(p.stopOnDisconnect), tolerance_(KvTolerance) {}
    ~ChunkScope() {
        p_.nonManifoldCheck = nonManifold_;
        p_.selfIntersectionCheck = selfIntersection_;
        p_.stopOnDisconnect = disconnect_;
        KvTolerance = tolerance_;
    }
    ChunkScope(const ChunkScope&) = delete;
    ChunkScope& operator=(const ChunkScope&) = delete;

private:
    KvBatchParameter& p_;
    int nonManifold_, selfIntersection_, disconnect_;
    double tolerance_;
};

// The defect check before repair, one volume at a time, for the levels that
// ask for it there; afterwards those levels are spent for the chunk.
void CheckChunkVolumes(KvBatchParameter& p, const KvShell& chunk, const KvShlExtInfo& ext) {
    const int nm = p.nonManifoldCheck == 1 ? 1 : 0;
    const int si = p.selfIntersectionCheck == 1 ? 1 : 0;
    if (!nm && !si) return;
    JdShellGroup group;
    if (JdShellHandle copy = group.CreateShellFromKvShell(chunk, ext)) {
        KvArray<JdShellVolumeHandle> volumes;
        const JdShell* s = group.GetShell(copy);
        // The handles are gathered before the loop below, because that loop adds an extracted
        // shell to the same group and deletes it again for each volume.
        for (JdShellVolumeHandle v = s->FindNextVolume(nullptr); v; v = s->FindNextVolume(v)) volumes.Append(v);
        for (JdShellVolumeHandle v : volumes) {
            JdShellHandle one = JdExtractVolumeAsShell(group, copy, v);
            if (!one) continue;
            // Does not return when it finds a defect, so going on to the next volume means this
            // one passed.
            KvReportSurfaceDefect(group, one, nm, si, p.threadCount);
            group.DeleteShell(one, 0);
        }
    }
    // Only a level that was 1 is cleared. With nonManifoldCheck at 1 and selfIntersectionCheck at
    // 2, the first becomes 0 and the second stays 2 for the later step.
    if (nm) p.nonManifoldCheck = 0;
    if (si) p.selfIntersectionCheck = 0;
}

// Adds to the mesh what the common surface's attributes hold (face groups,
// const edges, volumes) but none of its faces, edges or nodes.
void RegisterSurfaceAttributes(KvHexDominantMesh& mesh, const KvShell& shell, const KvShlExtInfo& ext) {
    // Records the search keys of what the mesh holds before the load, because afterwards old and
    // new entities cannot be told apart in the walk. This relies on the load leaving the keys of
    // existing entities as they are.
    KvMeshNodeKeyStore faces(&mesh), edges(&mesh), nodes(&mesh);
    for (auto h = mesh.FindNextElem2d({}); !h.IsNull(); h = mesh.FindNextElem2d(h))
        faces.AddKey(mesh.elem2dStore.Slot(h)->searchKey);
    for (auto h = mesh.FindNextEdge({}); !h.IsNull(); h = mesh.FindNextEdge(h))
        edges.AddKey(mesh.edgeStore.Slot(h)->searchKey);
    for (auto h = mesh.FindNextNode({}); !h.IsNull(); h = mesh.FindNextNode(h))
        nodes.AddKey(mesh.nodeStore.Slot(h)->searchKey);
    KvHexDominantMesh::LoadFromShell(mesh, shell, ext, 1);
    // New entities are collected first and deleted afterwards, so the walk never has to step on
    // from a handle that was just deleted. Faces go first, then edges, then nodes, so that nothing
    // is removed while a loaded face or edge still uses it. For a mesh with 10 faces and a surface
    // with 4, the walk sees 14 and deletes the 4 whose keys were not recorded.
    KvArray<KvMeshElem2dHandle> newFaces;
    for (auto h = mesh.FindNextElem2d({}); !h.IsNull(); h = mesh.FindNextElem2d(h))
        if (!faces.IsIncluded(mesh.elem2dStore.Slot(h)->searchKey)) newFaces.Append(h);
    for (auto h : newFaces) mesh.DeleteElem2d(h);
    KvArray<KvMeshEdgeHandle> newEdges;
    for (auto h = mesh.FindNextEdge({}); !h.IsNull(); h = mesh.FindNextEdge(h))
        if (!edges.IsIncluded(mesh.edgeStore.Slot(h)->searchKey)) newEdges.Append(h);
    for (auto h : newEdges) mesh.DeleteEdge(h);
    KvArray<KvMeshNodeHandle> newNodes;
    for (auto h = mesh.FindNextNode({}); !h.IsNull(); h = mesh.FindNextNode(h))
        if (!nodes.IsIncluded(mesh.nodeStore.Slot(h)->searchKey)) newNodes.Append(h);
    for (auto h : newNodes) mesh.DeleteNode(h);
}

// The work types for which a volume is examined for boundary layers: 10, 11, 15 to 21 and 28. Type
// 14 or 22, for example, is not, and its volumes go into the second group without being extracted.
bool IsCfdWorkType(int type) {
    return type == 10 || type == 11 || (type >= 15 && type <= 21) || type == 28;
}

struct VolumeRef {
    JdShellVolumeHandle volume = nullptr;
    int32_t id = -1;
    KvString name;
};

}  // namespace

int KvBatchRunner::RunVolumeChunk(KvHexDominantMesh& outMesh, KvBulkElem3dStore* outStore,
                                  KvBatchParameter& parameter, KvShell& chunkShell, KvShlExtInfo& chunkExt) {
    ChunkScope scope(parameter);
    // The tolerance is global and is set from this chunk's own surface, so it must be in place
    // before the checks, the repair and the packing. The scope object above gives the old value
    // back.
    KvTolerance = KvShellTolerance(chunkShell);
    interrupt->SetModuleRange(0, 10);
    interrupt->SetTaskName("Preliminary geometry check");
    KvExitIfInterrupted(interrupt);
    CheckChunkVolumes(parameter, chunkShell, chunkExt);

    KvString srmName;
    {
        KvDataExchange record;
        record.shell = &chunkShell;
        record.shlExtInfo = &chunkExt;
        // One record is both input and output: the repair works on the chunk's shell itself, and
        // the steps after it read the repaired surface from the same objects. A nonzero result
        // ends the chunk before anything is packed or meshed.
        if (const int repaired = RunFixRun(srmName, parameter, &record, &record)) {
            std::printf("FixRun Error %d\n", repaired);
            return repaired;
        }
    }
    KvPrintf("SRM File=%s\n", srmName.GetText());
    std::printf("KvNPreAllocListItem=%d\n", static_cast<int>(KvNPreAllocListItem.load()));
    KvWaitForEnter(parameter.keyWait);

    KvExitIfInterrupted(interrupt);
    KvPrintf("[PackRun]\n");
    if (parameter.workType == KV_WORKTYPE_LAYERED_TET) {
        KvNextPipelineStep(interrupt, 37, "Thickness estimation");
        EstimateLayerThickness(chunkShell, chunkExt, parameter);
    }
    if (parameter.smoothedShellName.GetLength() > 0)
        KvShellSaveSrm(parameter.smoothedShellName.GetText(), chunkShell, chunkExt);
    KvExitIfInterrupted(interrupt);

    KvShellWithExtInfo common;
    // The packing step stores a field pointer through the slot set below. The owner is declared
    // outside that block so that the field lives until the volumes have been meshed; the raw
    // pointer is what gets passed on.
    KvTensorField* field = nullptr;
    std::unique_ptr<KvTensorField> ownField;
    {
        KvNextPipelineStep(interrupt, 80, "Common surface mesh generation");
        const int calledAs = parameter.workType;
        // The common surface is packed under work type 22 and the caller's type is put back
        // straight after the call. Any new return between the two assignments would leave 22 in
        // the caller's record, as the scope object does not cover this field.
        parameter.workType = 22;
        KvDataExchange packIn, packOut;
        packIn.shell = &chunkShell;
        packIn.shlExtInfo = &chunkExt;
        packOut.shell = common.shell.get();
        packOut.shlExtInfo = common.ext.get();
        packOut.tensorFieldSlot = &field;
        RunPackrunForSimpleVolumeMesh(*this, parameter, &packIn, &packOut);  // result not looked at
        parameter.workType = calledAs;
        // Takes ownership once the call has filled the slot. If no field was made the pointer is
        // still null, and null is passed on to the volumes.
        ownField.reset(field);
    }
    KvWaitForEnter(parameter.keyWait);
    {
        KvNextPipelineStep(interrupt, 100, "Checking defects of common surface mesh");
        KvDataExchange check;
        check.shell = common.shell.get();
        check.shlExtInfo = common.ext.get();
        // Checks the common surface in place, before any volume is cut out of it, so all the
        // volumes start from the same checked surface.
        RunPostPackingCheck(parameter, &check, &check);
        interrupt->NextStage();
        interrupt->SetTaskName(nullptr);
    }
    KvWaitForEnter(parameter.keyWait);
    KvWaitForEnter(parameter.keyWait);
    return MeshChunkVolumes(outMesh, outStore, parameter, *common.shell, *common.ext, field);
}

int KvBatchRunner::MeshChunkVolumes(KvHexDominantMesh& outMesh, KvBulkElem3dStore* outStore,
                                    KvBatchParameter& parameter, KvShell& commonShell, KvShlExtInfo& commonExt,
                                    KvTensorField* field) {
    // Kept because the tolerance is global and a volume's own run may change it; the loop at the
    // end restores it before each volume.
    const double chunkTolerance = KvTolerance;
    JdShellGroup group;
    JdShellHandle common = group.CreateShellFromKvShell(commonShell, commonExt);
    if (!common) return 0;
    {
        auto kv = std::make_unique<KvShell>();
        auto ext = std::make_unique<KvShlExtInfo>();
        group.GetShell(common)->ExportToKvShell(*kv, *ext);
        // Done before any volume is merged, so the output mesh already has the common face groups,
        // const edges and volumes when the first elements arrive.
        RegisterSurfaceAttributes(outMesh, *kv, *ext);
    }

    // Boundary-layer volumes first, then the others, each in shell order.
    KvArray<VolumeRef> layered, others;
    {
        const JdShell* s = group.GetShell(common);
        KvArray<JdShellVolumeHandle> all;
        for (JdShellVolumeHandle v = s->FindNextVolume(nullptr); v; v = s->FindNextVolume(v)) all.Append(v);
        for (JdShellVolumeHandle v : all) {
            VolumeRef ref;
            ref.volume = v;
            ref.id = s->GetVolumeId(v);
            const char* label = s->GetVolumeLabel(v);
            // The kernel may have no label for a volume; an empty name is used then, so the calls
            // below always get a valid string.
            ref.name.Set(label ? label : "");
            bool hasLayer = false;
            // The work type is tested first because it is cheap; the volume is cut out and
            // exported only when its type can have layers. The extracted shell serves this one
            // question and is deleted at once.
            if (IsCfdWorkType(parameter.GetVolumeWorkType(ref.id, ref.name.GetText()))) {
                if (JdShellHandle one = JdExtractVolumeAsShell(group, common, v)) {
                    KvShellWithExtInfo probe;
                    group.GetShell(one)->ExportToKvShell(*probe.shell, *probe.ext);
                    hasLayer = VolumeHasBoundaryLayer(parameter, ref.id, ref.name.GetText(), *probe.shell,
                                                      *probe.ext) == 1;
                    group.DeleteShell(one, 0);
                }
            }
            (hasLayer ? layered : others).Append(ref);
        }
    }
    // From here on the first list holds all the volumes, not just the layered ones. With volumes
    // 1, 2 and 3 in shell order and layers only in 2, the meshing order is 2, 1, 3.
    for (const VolumeRef& r : others) layered.Append(r);

    // Grows from volume to volume: each run adds the hairs it made, and the later ones look them
    // up. This is why the volumes cannot be meshed independently of one another or in another
    // order.
    KvMeshBoundaryLayerHairReserve reserves;
    for (const VolumeRef& v : layered) {
        KvTolerance = chunkTolerance;
        MeshOneVolume(outMesh, outStore, parameter, group, common, v.volume, v.id, v.name.GetText(), reserves, field);
        interrupt->NextStage();
    }
    return 0;
}

// Cuts one volume out of the common shell, decides how firmly each face group is held, runs the
// whole batch on the volume in memory and merges the mesh. Before it returns it also updates the
// common shell and the hair reserves, which the next volume depends on.
void KvBatchRunner::MeshOneVolume(KvHexDominantMesh& outMesh, KvBulkElem3dStore* outStore,
                                  const KvBatchParameter& parameter, JdShellGroup& group, JdShellHandle common,
                                  JdShellVolumeHandle volume, int32_t id, const char* name,
                                  KvMeshBoundaryLayerHairReserve& reserves, KvTensorField* field) {
    JdShellHandle shell = JdExtractVolumeAsShell(group, common, volume);
    KvArray<JdShellFaceGroupHandle> faceGroups;
    // The handles belong to the extracted shell, while the ids hold for the common shell too. The
    // ids are still complete at the end, when the handle list has lost the groups moved out by the
    // separation.
    KvArray<int32_t> faceGroupIds;
    if (shell) {
        const JdShell* s = group.GetShell(shell);
        for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg)) {
            faceGroups.Append(fg);
            faceGroupIds.Append(s->GetFaceGroupId(fg));
        }
    }
    KvPrintf("Volume Identification Number=%d\n", id);
    KvPrintf("Volume Name={%s}\n", name);
    if (!shell) return;
    // The previous volume appended its hairs after the last build, so the search tree is rebuilt
    // before the separation below looks for hairs by position.
    reserves.BuildKdTree();

    KvOptionList words;
    parameter.MakeVolumeCommandLine(words, id, name);
    {
        // A throwaway record, read just for the repair additions. The boundary-layer options among
        // them must reach the kernel shell before the separation, which sorts the face groups by
        // their layer counts.
        KvBatchParameter probe;
        if (probe.ReadCommandLineFromWords(words))
            KvFixRunApplyBoundaryLayerOption(group, shell, probe.repairAdditions.GetN(),
                                             probe.repairAdditions.GetArray());
    }
    KvArray<JdShellFaceGroupHandle> unreserved;
    SeparateUnreservedFaceGroup(unreserved, faceGroups, group, shell, reserves);
    // The separation has taken the unreserved groups out of this list, so the full lock covers
    // only what is left. The unreserved ones are marked as assembly interfaces and have just their
    // boundary locked.
    group.LockFaceGroupMeshAll(shell, static_cast<int>(faceGroups.GetN()), faceGroups.GetArray());
    for (JdShellFaceGroupHandle fg : unreserved) group.SetFaceGroupAssemblyInterfaceFlag(shell, fg, 1);
    group.LockFaceGroupSetBoundary(shell, unreserved.GetN(), unreserved.GetArray());

    KvBatchParameter volumeParameter;
    volumeParameter.ReadCommandLineFromWords(words);
    // The post additions are dropped here, so the run of a single volume does not carry them out.
    volumeParameter.postAdditions = KvOptionList();
    for (const KvString& w : words) KvPrintf(">> %s\n", w.GetText());
    KvPrintf("%d\n", volumeParameter.workType);

    auto volumeShell = std::make_unique<KvShell>();
    auto volumeExt = std::make_unique<KvShlExtInfo>();
    group.GetShell(shell)->ExportToKvShell(*volumeShell, *volumeExt);
    // Copied after the words have been read, because reading can set these fields. A level already
    // spent for the chunk thus stays 0 here, even if the volume's words ask for the check again.
    volumeParameter.nonManifoldCheck = parameter.nonManifoldCheck;
    volumeParameter.selfIntersectionCheck = parameter.selfIntersectionCheck;
    volumeParameter.stopOnDisconnect = parameter.stopOnDisconnect;

    auto volumeMesh = std::make_unique<KvHexDominantMesh>();
    auto volumeStore = std::make_unique<KvBulkElem3dStore>();
    // The run gets the earlier reserves and a separate list for its own hairs. The new ones are
    // appended after it returns, so a volume is not confronted with hairs it is making itself.
    KvMeshBoundaryLayerHairReserve made;
    // A failed volume run contributes whatever its mesh holds.
    KvBatchMainInMemory(volumeParameter, volumeMesh.get(), volumeStore.get(), &made, *volumeShell, *volumeExt,
                        &reserves, field, interrupt);
    for (const auto& r : made.reserveList) reserves.reserveList.Append(r);
    // Elements live both in the mesh and in the bulk store, so both are stamped with the volume
    // id. This has to happen before the merge, where they join the elements of the other volumes.
    for (auto h = volumeMesh->FindNextElem3d({}); !h.IsNull(); h = volumeMesh->FindNextElem3d(h))
        if (KvMeshElem3d* e = volumeMesh->GetElem3d(h)) e->volumeId = id;
    for (int64_t g = 0; g < volumeStore->GetNumElem3d(); ++g) volumeStore->SetElem3dKey(g, id);

    // Volumes meshed later meet this volume's boundary as it was meshed.
    {
        KvShellWithExtInfo boundary;
        KvHexDominantMesh::SaveSrmtToShell(*volumeMesh, *boundary.shell, *boundary.ext, 0, nullptr);
        // Replaces the polygons of this volume's face groups in the common shell, found by id. A
        // neighbour extracted later then gets the shared faces with the nodes this volume used,
        // and the two meshes can meet there.
        JdReplaceFaceGroupPolygon(group, common, faceGroupIds, *boundary.shell, *boundary.ext);
    }
    KvMeshMerge(outMesh, outStore, *volumeMesh, volumeStore.get(), KvTolerance, parameter.threadCount);
    group.DeleteShell(shell, 0);
}

namespace {

// A null polygon or one without a face group has no layer, so the callers need no test of their
// own.
bool HasLayer(const JdShell& s, KvShellPolygonHandle p) {
    JdShellFaceGroupHandle fg = p ? s.FindFaceGroupFromPolygon(p) : nullptr;
    return fg && s.GetFaceGroupFluidNumLayer(fg) > 0;
}

// The vertices where the face group meets a face group with layers.
void CollectLayerBorderVertices(KvArray<KvShellVertexHandle>& out, JdShell& s, JdShellFaceGroupHandle fg) {
    const KvShell& kv = s.GetKvShell();
    for (KvShellPolygonHandle p = kv.FindNextPolygon(nullptr); p; p = kv.FindNextPolygon(p)) {
        if (s.FindFaceGroupFromPolygon(p) != fg) continue;
        const auto& corners = kv.GetPolygon(p)->vertexList;
        for (int64_t i = 0; i < corners.GetN(); ++i) {
            // The index wraps round to close the polygon: in a triangle, i = 2 pairs corner 2 with
            // corner 0.
            KvShellVertexHandle a = corners[i], b = corners[(i + 1) % corners.GetN()];
            if (!s.IsFaceGroupBoundaryEdge(a, b)) continue;
            int64_t n = 0;
            KvShellPolygonView around;
            if (!s.GetSearchTable().FindPolygonListByEdge(n, around, &kv, a, b)) continue;
            bool layered = false;
            // The edge lies on a border of the face group; it counts when some polygon on it,
            // other than the one being walked, has layers. Both ends are then added, each vertex
            // once, since neighbouring edges share their ends.
            for (int64_t k = 0; k < n; ++k) layered = layered || (around[k] != p && HasLayer(s, around[k]));
            if (!layered) continue;
            for (KvShellVertexHandle v : {a, b}) {
                bool seen = false;
                for (KvShellVertexHandle w : out) seen = seen || w == v;
                if (!seen) out.Append(v);
            }
        }
    }
}

// A vertex is reserved when a hair there points away from every layered
// polygon around it, i.e. into the neighbour rather than into this volume.
bool IsReservedVertex(JdShell& s, KvShellVertexHandle v, const KvMeshBoundaryLayerHairReserve& reserves) {
    const KvShell& kv = s.GetKvShell();
    KvVec3 at;
    kv.GetVertexPosition(at, v);
    KvArray<const KvMeshBoundaryLayerHairReserve::HairReserve*, 16> found;
    reserves.FindReserveAt(found, at);
    KvArray<KvVec3> normals;
    int64_t n = 0;
    KvShellPolygonView around;
    if (s.GetSearchTable().FindPolygonListByVertex(n, around, &kv, v))
        for (int64_t k = 0; k < n; ++k)
            if (HasLayer(s, around[k])) normals.Append(kv.GetNormalOfPolygon(around[k]));
    for (const auto* r : found) {
        // A direction needs two points, so a hair with fewer is passed over. The direction runs
        // from the hair's first point to its last.
        if (r->pos.GetN() < 2) continue;
        const KvVec3 d = r->pos[r->pos.GetN() - 1] - r->pos[0];
        bool counts = true;
        // A hair counts when its dot product with each layered normal is zero or negative. With
        // the normal (0,0,1), a hair along (0,0,-0.5) gives -0.5 and counts, one along (0,0,0.5)
        // does not, and one lying in the plane gives 0 and counts. With no layered polygon around
        // the vertex, any hair of two or more points is enough.
        for (const KvVec3& nv : normals) counts = counts && d.x * nv.x + d.y * nv.y + d.z * nv.z <= 0.0;
        if (counts) return true;
    }
    return false;
}

}  // namespace

// Moves face groups without layers from faceGroups to out when at least one vertex on their border
// with a layered group has no reserved hair. Layered groups, and groups that touch none, stay. For
// the first volume the reserves are empty, so each layerless group that borders a layered one is
// moved.
void KvBatchRunner::SeparateUnreservedFaceGroup(KvArray<JdShellFaceGroupHandle>& out,
                                                KvArray<JdShellFaceGroupHandle>& faceGroups, JdShellGroup& group,
                                                JdShellHandle shell,
                                                const KvMeshBoundaryLayerHairReserve& reserves) {
    // The test of a hair depends on the sign of the polygon normals, so the orientation is made
    // consistent before any vertex is judged.
    group.RepairPolygonOrientationAssumingClosedShell(shell);
    JdShell& s = *group.GetShell(shell);
    // Runs backwards because deleting an entry shifts the ones behind it, which have already been
    // visited. If entries 1 and 3 of four are moved, out receives 3 and then 1, and the list keeps
    // 0 and 2.
    for (int64_t i = faceGroups.GetN() - 1; i >= 0; --i) {
        JdShellFaceGroupHandle fg = faceGroups[i];
        if (s.GetFaceGroupFluidNumLayer(fg) != 0) continue;
        KvArray<KvShellVertexHandle> border;
        CollectLayerBorderVertices(border, s, fg);
        bool unreserved = false;
        for (KvShellVertexHandle v : border) unreserved = unreserved || !IsReservedVertex(s, v, reserves);
        if (!unreserved) continue;
        out.Append(fg);
        faceGroups.Delete(i);
    }
}
