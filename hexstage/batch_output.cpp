// The main run of the meshing stage from the conversion to the written files.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "foundation/error.h"
#include "foundation/printf.h"
#include "driver/data_exchange.h"
#include "foundation/vector.h"
#include "hexgen/all_hex_subdivision.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/const_edge_chain.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_merge.h"
#include "hexmesh/non_conformal_quad_finder.h"
#include "hexmesh/region_transfer.h"
#include "hexstage/batch_mirror.h"
#include "hexstage/batch_run.h"
#include "hexstage/batch_sweep.h"
#include "hexstage/boundary_layer_hook.h"
#include "hexstage/improvement_steps.h"
#include "hexstage/statistics.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// The labels of the layer front's temporary face groups and const edges.
constexpr const char* kTemporaryFaceGroupLabel = "@#$TMP";
constexpr const char* kTemporaryConstEdgeLabel = "$#@TMP";
// Cells of the lattice over the reference shell for the boundary subdivision.
constexpr int64_t kReferenceLatticeCells = 100000;

// An empty name stands for an output, input or group that was not asked for, and the step that
// would use it is skipped.
bool IsEmpty(const KvString& s) { return s.GetLength() <= 0; }

}  // namespace

void KvHdomBatchRun::ClearInsideFaceGroup() {
    // Whether a face is inside shows only with the elements on both sides
    // in the mesh.
    KvMeshPullBoundaryElem3dFromBulk(*mesh, bulk, param.nThread);
    // Only the group id changes and no face is removed, so the walk can go on from the same
    // handle. An id of -1 means no group.
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh->FindNextElem2d(h))
        if (!mesh->IsBoundaryElem2d(h)) mesh->SetElem2dFaceGroupId(h, -1);
    KvMeshPushToBulk(*mesh, bulk);
}

// Clears the groups that carry the layer front's label, with the boundary elements pulled out of
// the store for the time of the change and pushed back afterwards.
void KvHdomBatchRun::ClearTemporaryFaceGroup() {
    KvMeshPullBoundaryElem3dFromBulk(*mesh, bulk, param.nThread);
    KvHdomBatchClearTemporaryFaceGroup(mesh, kTemporaryFaceGroupLabel);
    KvMeshPushToBulk(*mesh, bulk);
}

// Takes the const edge id off edges that are not on the boundary. That can be judged only with the
// elements around the edge in the mesh, so the elements at the end nodes of const edges are popped
// from the store first and pushed back at the end.
void KvHdomBatchRun::ClearInsideConstEdge() {
    if (bulk) {
        KvKeyStore around(16);
        for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh->FindNextEdge(h)) {
            const KvMeshEdge* e = mesh->GetEdge(h);
            // A negative id means that the edge belongs to no const edge, so its surroundings can
            // stay in the store.
            if (!e || e->constEdgeId < 0) continue;
            for (KvMeshNodeHandle n : e->node) around.AddKey(mesh->GetNode(n)->searchKey);
        }
        bulk->PopFromBulkAndDeleteFromNodeKeyStore_NShare(nullptr, *mesh, around, 1, param.nThread, KVBULK_ALL);
    }
    mesh->ResetEdgeCursor();
    // The number of edges is taken once before the walk and limits the cursor to that many steps;
    // a null handle ends it sooner.
    for (int64_t i = 0, n = mesh->GetNumEdge(); i < n; ++i) {
        const KvMeshEdgeHandle h = mesh->NextEdgeCursor();
        if (h.IsNull()) break;
        if (mesh->GetEdgeConstEdgeId(h) >= 0 && !mesh->IsBoundaryEdge(h)) mesh->SetEdgeConstEdgeId(h, -1);
    }
    KvMeshPushToBulk(*mesh, bulk);
}

// Strips the mesh down to what its volume elements use. The order matters: frozen elements go
// first so that they keep no face in use, then faces, then edges, and nodes last, because a node
// can only be dropped once nothing refers to it any more.
void KvHdomBatchRun::MakeVolumeMeshOnly() {
    mesh->DeleteFrozenElem3dAll();
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()), next; !h.IsNull(); h = next) {
        // The successor is fetched before the deletion, since a deleted face can no longer lead to
        // the next one. The edge and node loops below do the same.
        next = mesh->FindNextElem2d(h);
        if (mesh->IsElem2dUnusedByElem3d(h)) mesh->DeleteElem2d(h);
    }
    // Const edges are kept as ids on their edges: one whose last edge goes
    // here is deleted with it.
    KvArray<int32_t> touched;
    for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()), next; !h.IsNull(); h = next) {
        next = mesh->FindNextEdge(h);
        const KvMeshEdge* e = mesh->GetEdge(h);
        if (!e || !e->IsUnused()) continue;
        if (e->constEdgeId >= 0) touched.Append(e->constEdgeId);
        mesh->DeleteEdge(h);
    }
    // An id stands in the list once for each deleted edge. If const edge 7 loses two edges but
    // keeps a third, the scan finds the third and the item stays. If all are gone, the first 7
    // deletes the item and the second finds nothing in the table. Each entry costs a walk over the
    // edges.
    for (int32_t id : touched) {
        bool used = false;
        for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()); !h.IsNull() && !used; h = mesh->FindNextEdge(h))
            used = mesh->GetEdgeConstEdgeId(h) == id;
        if (used) continue;
        if (KvMeshConstEdgeItem* item = mesh->constEdgeIdTable.FindElement(static_cast<uint32_t>(id))) {
            // The table entry goes before the item itself, so that the table does not hold a
            // pointer to a deleted item.
            mesh->constEdgeIdTable.DeleteElement(static_cast<uint32_t>(id));
            mesh->constEdgeList.Delete(item);
        }
    }
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()), next; !h.IsNull(); h = next) {
        next = mesh->FindNextNode(h);
        const KvMeshNode* n = mesh->GetNode(h);
        if (n && n->IsUnused()) mesh->DeleteNode(h);
    }
}

// Deletes the elements whose search keys were collected in removal. Only elements in the mesh are
// visited, not those in the bulk store.
void KvHdomBatchRun::RemoveMarkedElem3d() {
    std::fputs("Removing Interior (Solid) Elements\n", stdout);
    // The tolerance and the error printing switch are global. Both are saved here and restored
    // after the loop, so a return added in between would leave the rest of the program running
    // with the changed values.
    const double tolerance = KvTolerance;
    const int errorPrintf = KvErrorPrintfEnabled.load();
    KvDisableErrorPrintf();
    KvTolerance = 1e-11;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()), next; !h.IsNull(); h = next) {
        next = mesh->FindNextElem3d(h);
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        if (e && removal.IsIncluded(e->searchKey)) mesh->DeleteElem3d(h);
    }
    KvTolerance = tolerance;
    KvErrorPrintfEnabled = errorPrintf;
    std::fputs("Done\n", stdout);
}

void KvHdomBatchRun::ReportWriteFailure(const char* message) {
    // The message is passed as an argument and not as the format, because it can contain a file
    // name and a percent sign in it must be printed as it is.
    KvPrintf("%s", message);
    KvPrintf::PrintTo(&log, "ERROR %d \"File Write Error\"\n", KV_ERR_WRITE);
    // The failure is only remembered. The writers that follow still run, so one bad path does not
    // cost the other files.
    writeFailed = 1;
}

// Writes each requested file in a fixed order. The writers do not depend on each other's success,
// but the order matters for the bulk store: the Fluent step empties it into the mesh, so the
// writers after that step find those elements in the mesh.
void KvHdomBatchRun::WriteOutputs() {
    if (param.separateVolumes) {
        // Beside the MS3 output, or in the current directory without one.
        const std::string ms3(param.outMs3FileName.GetText());
        const size_t slash = ms3.rfind('/');
        // The part before the last slash: "/out/a.ms3" gives "/out" and "a.ms3" gives an empty
        // folder. For "/a.ms3" the slash is at position 0 and is kept, as the folder would
        // otherwise come out empty instead of "/".
        const std::string folder = slash == std::string::npos ? std::string() : ms3.substr(0, slash == 0 ? 1 : slash);
        if (!mesh->SaveSeparateVolumes(folder.c_str(), bulk)) ReportWriteFailure("Save Error!\n");
    }
    if (!IsEmpty(param.outMs3FileName) && !mesh->SaveMs3(param.outMs3FileName.GetText(), bulk))
        ReportWriteFailure("Save Error!\n");
    if (!IsEmpty(param.outSrmFileName)) {
        // SaveSrm serves two outputs: here with mode 0 and a scale of 1, further down with mode 1
        // and srmtScale.
        const double scale = 1.0;
        if (!mesh->SaveSrm(param.outSrmFileName.GetText(), 0, &scale)) ReportWriteFailure("Save Error!\n");
    }
    // The in-memory counterpart of the mode 1 file below, with the same scale. It needs both the
    // shell and its extension record from the caller and is passed over if either is null.
    if (param.memOutSrmt && exOut && exOut->shell && exOut->shlExtInfo) {
        const double scale = param.srmtScale;
        KvHexDominantMesh::SaveSrmtToShell(*mesh, *exOut->shell, *exOut->shlExtInfo, 1, &scale);
    }
    if (!IsEmpty(param.outSrmtFileName)) {
        const double scale = param.srmtScale;
        if (!mesh->SaveSrm(param.outSrmtFileName.GetText(), 1, &scale)) ReportWriteFailure("Save Error!\n");
    }
    if (!IsEmpty(param.outFdneutFileName) && !mesh->SaveFidapNeutral(param.outFdneutFileName.GetText(), 2))
        ReportWriteFailure("Save Error!\n");
    if (!IsEmpty(param.outNastranFileName)) {
        const char* name = param.outNastranFileName.GetText();
        // The alternate dialect has no choice for pyramids, so nastranCpyram counts only for the
        // ordinary one.
        const KVRESULT ok = param.nastranAlternateDialect ? mesh->SaveNastranAlternateDialect(name)
                                                          : mesh->SaveNastran(name, param.nastranCpyram);
        if (!ok) ReportWriteFailure("Save Error!\n");
    }
    if (!IsEmpty(param.outFluentFileName)) {
        // SaveFluent is not given the store, so elements still in it must be moved to the mesh to
        // appear in the file.
        if (bulk) bulk->MoveAllElem3dToMesh(*mesh);
        if (!mesh->SaveFluent(param.outFluentFileName.GetText())) ReportWriteFailure("Save Error!\n");
    }
    if (!IsEmpty(param.outOpenFoamDirName)) {
        const char* dir = param.outOpenFoamDirName.GetText();
        ::mkdir(dir, 0777);  // an existing directory is written into; any other failure shows when the files open
        mesh->PrepareSaveOpenFOAM(bulk);
        // Success is exactly 1 here, where the other writers are tested for any nonzero result.
        // The preparation above has to come first and works on the same store.
        if (mesh->SaveOpenFOAM(dir, bulk, param.nThread) != 1) ReportWriteFailure("Save Error (OpenFOAM)!\n");
    }
    if (!IsEmpty(param.outAbaqus2FileName) && !mesh->SaveAbaqusInp(param.outAbaqus2FileName.GetText(), 2, 2, 2, 2, 2)) {
        KvString message;
        message.Printf("Save Error! (%s)\n", param.outAbaqus2FileName.GetText());
        ReportWriteFailure(message.GetText());
    }
    // Set before the quality statistics, which are given the store along with the mesh.
    if (bulk) bulk->SetTransferSize(NodesPerTransfer());
    if (!IsEmpty(param.qualStatCsvFileName) && !mesh->SaveQualityStatistics(param.qualStatCsvFileName.GetText(), bulk))
        ReportWriteFailure("Save Error!\n");
    using UnvWriter = KVRESULT (KvHexDominantMesh::*)(const char*);
    // The six writers share one signature, so each name is paired with its member function and a
    // single loop handles them in the order of this table.
    const std::pair<const KvString*, UnvWriter> unv[] = {
        {&param.outUnv3FileName, &KvHexDominantMesh::SaveUnvVolume},
        {&param.outUnvmFileName, &KvHexDominantMesh::SaveUnvShell},
        {&param.outUnvvFileName, &KvHexDominantMesh::SaveUnvElementVolume},
        {&param.outUnvtFileName, &KvHexDominantMesh::SaveUnvNodeThickness},
        {&param.outUnvkFileName, &KvHexDominantMesh::SaveUnvElementThickness},
        {&param.outUnvaFileName, &KvHexDominantMesh::SaveUnvAspectRatio},
    };
    for (const auto& [name, save] : unv)
        if (!IsEmpty(*name) && !(mesh->*save)(name->GetText())) ReportWriteFailure("Save Error!\n");
    if (!IsEmpty(param.outStarCdFileName) && !mesh->SaveStarCd(param.outStarCdFileName.GetText()))
        ReportWriteFailure("Save Error!\n");
    if (!IsEmpty(param.outHgcFileName) && !mesh->SaveHgcHbs(param.outHgcFileName.GetText()))
        ReportWriteFailure("Save Error!\n");
}

// Ends the log with the size of the final mesh and the times. The elapsed time counts from
// startTime, which was set before the conversion, and is in whole seconds.
void KvHdomBatchRun::Close() {
    KvPrintf::PrintTo(&log, "NUMNODE %d\n", mesh->GetNumNode());
    KvPrintf::PrintTo(&log, "NUMELEM3D %d\n", mesh->GetNumElem3d());
    const std::time_t end = std::time(nullptr);
    const int elapsed = static_cast<int>(end - startTime);
    KvPrintf::PrintTo(&log, "ENDTIME %d\n", static_cast<int>(end));
    KvPrintf::PrintTo(&log, "ELAPSEDTIME %d\n", elapsed);
    KvPrintf("Overall %d seconds (including FileIO, pre-process, etc.)\n", elapsed);
}

// Hands the mesh to the layer library through an entry looked up at run time. Errors travel in
// runResult alone; RunFromConversion does not test it and carries on with the later steps.
void KvHdomBatchRun::MakeBoundaryLayer() {
    const KvHdomBatchBoundaryLayerEntry entry = KvHdomBatchGetBoundaryLayerEntry();
    if (!entry) {
        // A program without the layer library must not pass a mesh without
        // its layers off as the result.
        KvPrintf("Boundary layers are not available in this program.\n");
        runResult = KV_ERR_PARAMETER;
        return;
    }
    KvHdomAllHexSubdivision subdivision;
    // The exchange records may be null, so their reserves are fetched only where a record exists
    // and null is passed otherwise.
    const int r = entry(*mesh, bulk, &subdivision, exOut ? exOut->hairReserve : nullptr, param, refShell, refShlExtInfo,
                        exIn ? exIn->hairReserve : nullptr, exOut);
    // Only a failure is stored. Writing r unconditionally would let a success wipe out an error
    // recorded earlier.
    if (r != 0) runResult = r;
}

// Takes the mesh from the first conversion to the closed log. Up to the point where the store is
// emptied into the mesh, the steps work on mesh and store together; after it the mesh is complete
// by itself for checks, late edits and writers. Many steps change what later ones measure, so a
// step should not be moved without checking what it reads.
void KvHdomBatchRun::RunFromConversion() {
    Progress(50);
    // Priority 0 replaces both thresholds, whatever they held. The values go into param itself, so
    // the second conversion further down uses them too.
    if (param.hdomPriority == 0) {
        param.hdomThreshold.parallelness = 2.0943951023931953;
        param.hdomThreshold.quadSourceDihedralAngle = 0.4363323129985824;
    }
    KvHdomBatchConvertTetToHex(param, mesh, bulk, interrupt);

    Progress(65);
    // One call serves both kinds of layers; the entry receives param and can tell from it which
    // were asked for.
    if (param.fluidLayer || param.shellExtLayer) MakeBoundaryLayer();
    if (!IsEmpty(param.mergeMs3FileName)) {
        // An append that fails leaves the mesh as it was.
        if (!mesh->LoadMs3(param.mergeMs3FileName.GetText(), bulk, 1)) {
            // The run goes on with the unmerged mesh, and the caller learns of the failure from
            // runResult.
            KvPrintf("Load Error!\n");
            KvPrintf::PrintTo(&log, "ERROR %d \"Could not merge .MS3\"\n", KV_ERR_FILE_NOT_FOUND);
            runResult = KV_ERR_FILE_NOT_FOUND;
        }
        temporaryLabel = 1;
    }
    if (exIn && exIn->mesh) {
        KvMeshMerge(*mesh, bulk, *exIn->mesh, exIn->bulkStore, KvTolerance, param.nThread);
        // The merged mesh can bring faces with the temporary label, and they are cleared at once,
        // whether or not deleteTemporaryFaceGroup is set. Temporary const edges wait until after
        // the statistics, which is what temporaryLabel is kept for.
        ClearTemporaryFaceGroup();
        temporaryLabel = 1;
    }
    // Follows both merges, so nodes that came in with a merged mesh are joined as well.
    if (param.mergeNode) mesh->MergeNodeWithinTolerance(&param.mergeNodeTolerance, bulk);

    Progress(67);
    if (param.regroupFaceGroup) KvMeshRegroupFaceGroup(*mesh);
    // These clean-ups come after the merges, because a face or edge on the outside of one part can
    // lie inside the joined mesh.
    if (param.deleteInsideFaceGroup) ClearInsideFaceGroup();
    if (param.deleteTemporaryFaceGroup) ClearTemporaryFaceGroup();
    if (param.deleteInsideConstEdge) ClearInsideConstEdge();
    // "-allhexsubdivlayer" (3) belongs to the boundary-layer step.
    if (param.allHexSubdivision == 1 || param.allHexSubdivision == 2)
        KvHdomAllHexSubdivision().Subdivide(mesh, param.allHexSubdivision - 1);

    Progress(69);
    struct Smoothing {
        int count;
        int scheme;
    };
    // The order of the rows is the order in which the schemes run. The count only switches a row
    // on here; the call gets param and not the number.
    const Smoothing smoothing[] = {
        {param.smthVolEq, KVHDOM_SCHEME_VOLEQ},
        {param.smthExhaustive, KVHDOM_SCHEME_EXHAUSTIVE},
        {param.smthLinearProg, KVHDOM_SCHEME_LINEARPROG},
        {param.smthConstLinearProg, KVHDOM_SCHEME_CONSTLINEARPROG},
        {param.smthLaplacian, KVHDOM_SCHEME_LAPLACIAN},
        {param.smthConstLaplacian, KVHDOM_SCHEME_CONSTLAPLACIAN},
    };
    for (int i = 0; i < 6; ++i) {
        if (smoothing[i].count > 0)
            KvHdomBatchImproveByLocalTransformation(context, mesh, bulk, ltfm, &smoother, param, field, 0, 0.0,
                                                    smoothing[i].scheme, interrupt);
        // Rows 0 to 4 report 70 to 74. The last row reports nothing itself, since the 75 after the
        // loop closes it.
        if (i < 5) Progress(70 + i, false);
    }

    Progress(75);
    if (param.nLocalTfm > 0) {
        const std::time_t start = std::time(nullptr);
        KvPrintf::PrintTo(&log, "LOCALTFMSTARTTIME %d\n", static_cast<int>(start));
        // The same entry as for the smoothing rows, but with the quality measure and threshold
        // from the options in place of 0 and 0.0.
        KvHdomBatchImproveByLocalTransformation(context, mesh, bulk, ltfm, &smoother, param, field,
                                                param.tetQualityMeasure, param.radiusRatioThreshold,
                                                KVHDOM_SCHEME_LOCALTFM, interrupt);
        const std::time_t end = std::time(nullptr);
        KvPrintf::PrintTo(&log, "LOCALTFMENDTIME %d\n", static_cast<int>(end));
        KvPrintf::PrintTo(&log, "LOCALTFMELAPSEDTIME %d\n", static_cast<int>(end - start));
    }
    // The smoothing and transformations have changed the mesh since the first conversion, so it
    // runs again. Prisms and pyramids are then made from the mesh this pass leaves.
    KvHdomBatchConvertTetToHex(param, mesh, bulk, interrupt);
    KvHdomBatchMakePrismAndPyramid(param, mesh, bulk, interrupt);
    KvHdomBatchKillWedgeSliver(NodesPerTransfer(), mesh, bulk, interrupt, param.nThread);
    // The slice-by-slice steps end here. The checks, diagnostics and most
    // writers that follow read the mesh alone, and elements left in the
    // store would be missing from what they measure and write.
    if (bulk) bulk->MoveAllElem3dToMesh(*mesh);

    Progress(90);
    // Must follow the move out of the store: a face, edge or node used only by a stored element
    // could otherwise count as unused and be deleted.
    if (param.make3dMesh) MakeVolumeMeshOnly();

    Progress(92);
    PostProcessSizeField();

    Progress(94);
    if (!IsEmpty(param.lowQualitySrfFileName)) {
        // The flag is raised only if the file was written and the count is above zero, so an empty
        // but successful file leaves it at 0. The same holds for the exposed faces below.
        int64_t count = 0;
        if (!quality.SaveLowQualityElemShell(mesh, count, param.lowQualitySrfFileName.GetText(),
                                             param.lowQualityMeasure, param.lowQualityThreshold))
            ReportWriteFailure("Save Error!\n");
        else if (count > 0 && result)
            result->flag[1] = 1;
    }
    if (!IsEmpty(param.unusedExposedFaceSrfFileName)) {
        int64_t count = 0;
        if (!mesh->SaveUnusedExposedFaceSrf(param.unusedExposedFaceSrfFileName.GetText(), count))
            ReportWriteFailure("Save Error!\n");
        else if (count > 0 && result)
            result->flag[2] = 1;
    }

    Progress(96);
    if (param.subdivideBoundary) SubdivideBoundaryTowardReference();

    Progress(98);
    // Tets a step replaced and left frozen are not part of the mesh that is
    // measured and written.
    mesh->DeleteFrozenElem3dAll();
    if (param.kvFunc1) KvHdomBatchTestSmoothing(mesh);
    // Mirroring precedes the collapse, the selective smoothing and the sweeps, so these work on
    // the completed model and not on one half.
    if (!IsEmpty(param.mirrorFaceGroupName)) KvHdomBatchMirror(*mesh, bulk, param.mirrorFaceGroupName.GetText());
    if (param.deleteSmallElem) KvHdomBatchDeleteSmallElemByEdgeCollapse(mesh, param.smallElemVolumeThreshold);
    // This pass uses a fixed measure and threshold, not those given for the local transformation.
    if (param.midSurfPrep)
        KvHdomBatchImproveByLocalTransformation(context, mesh, bulk, ltfm, &smoother, param, field, KVMESH_NUMEXTEDGE,
                                                3.0, KVHDOM_SCHEME_MIDSURFPREP, interrupt);
    if (param.smthExhSelective >= 1) KvHdomBatchSmoothBadElemExhaustive(mesh, bulk, param, &smoother, interrupt);
    if (param.deleteInsideElem3d) RemoveMarkedElem3d();
    if (param.sweepInfo.GetN() > 0) KvHdomBatchSimpleSweep(*mesh, bulk, param.sweep2d, param.sweepInfo);
    if (param.rotationalSweep) {
        KvVec3 axis = param.rotationalSweepAxisVector;
        // The axis is scaled to unit length, (0,0,2) to (0,0,1). One shorter than the tolerance is
        // handed on as it is, because dividing by a length near zero would give a meaningless
        // direction.
        if (axis.Length() >= KvTolerance) axis = axis / axis.Length();
        KvHdomBatchRotationalSweep(*mesh, param.rotationalSweepAxisOrigin, axis,
                                   param.rotationalSweepFaceGroupName.GetText());
        if (bulk) bulk->CleanUp();
    }
    KvHdomBatchPrintProperties(context, mesh, bulk);
    if (param.showQualStat) KvHdomBatchShowQualityStatistics(mesh, field);
    if (!IsEmpty(param.extNodeIndexFileName) &&
        !KvHdomBatchSaveExteriorNodeIndex(context, mesh, bulk, param.extNodeIndexFileName.GetText()))
        ReportWriteFailure("Save Error!\n");
    if (temporaryLabel) KvHdomBatchClearTemporaryConstEdge(mesh, kTemporaryConstEdgeLabel);
    // Comes after the merges, the mirror and the sweeps, so elements they added get the same id,
    // and any id an element had before is overwritten.
    if (param.assignVolumeId)
        for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();
             h = mesh->FindNextElem3d(h))
            if (KvMeshElem3d* e = mesh->GetElem3d(h)) e->volumeId = param.volumeId;

    Progress(99);
    if (param.makeCave) KvHdomBatchMakeCave(mesh, bulk);
    const double g = param.globalUnscaling;
    // Undoes a scaling of the model by dividing: with a factor of 1000, a coordinate of 2500
    // becomes 2.5. It stands after the steps that compare lengths with thresholds and before the
    // writers, so the files hold the unscaled coordinates. A factor within the tolerance of 1
    // leaves the nodes untouched.
    if (std::fabs(g - 1.0) > KvTolerance)
        for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h)) {
            const KvVec3& p = mesh->GetNodePosition(h);
            mesh->SetNodePosition(h, KvVec3(p.x / g, p.y / g, p.z / g));
        }
    if (param.verifyNonConformalQuadFinder) KvMeshNonConformalQuadFinder().Verify(*mesh, bulk, param.nThread);
    RefuseBrokenMesh();
    WriteOutputs();
    Close();
    Progress(100);
}

// Splits the boundary and then pulls each new node onto the reference shell along its boundary
// normal. A node that has no normal, cannot be projected or would spoil an element keeps the place
// the subdivision gave it. Without polygons in the reference, or if the lattice cannot be set up,
// the boundary is not split at all.
void KvHdomBatchRun::SubdivideBoundaryTowardReference() {
    KvPrintf("Subdividing surface elements.\n");
    // Boundary nodes are only moved where the reference shell is.
    if (refShell->GetNumPolygon() == 0) return;
    KvShellLattice lattice(256);
    lattice.EnableAutoResizingPolygonToCellTable();
    if (!lattice.SetDomain(refShell, kReferenceLatticeCells)) return;
    KvArray<KvMeshNodeHandle> created;
    mesh->SubdivideBoundary(created, &lattice, &param.subdivideBoundaryDistThr);
    KvProgressCounter progress;
    progress.Begin(created.GetN());
    for (const KvMeshNodeHandle node : created) {
        // Counted before the tests that skip a node, so the progress still reaches the full
        // number.
        progress.Increment();
        KvVec3 normal;
        if (!mesh->GetBoundaryNormalOfNode(normal, node)) continue;
        // A copy, not a reference: the projection moves the node, and the old position is needed
        // to put it back.
        const KvVec3 before = mesh->GetNodePosition(node);
        if (!mesh->ProjectNodeOntoShell(node, refShell, &lattice, normal)) continue;
        bool inverted = false;
        const KvMeshNode* r = mesh->GetNode(node);
        // Checks the elements around the moved node and stops at the first one reported. A single
        // one is enough to undo the move.
        for (int32_t i = 0; r && i < r->elem3dList.GetN() && !inverted; ++i)
            inverted = mesh->CheckElem3dOrientation(r->elem3dList[i]);
        if (inverted) mesh->SetNodePosition(node, before);
    }
    progress.End();
}
