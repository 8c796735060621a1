// The main run of the meshing stage up to the finished tetrahedral mesh, and
// the stage's entries.

#include "hexstage/batch_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "driver/data_exchange.h"
#include "field/field_files.h"
#include "field/tensor_field.h"
#include "foundation/error.h"
#include "foundation/exception.h"
#include "foundation/memory.h"
#include "foundation/file_name.h"
#include "foundation/interrupt.h"
#include "foundation/output_file.h"
#include "foundation/printf.h"
#include "foundation/vector.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/region_transfer.h"
#include "hexstage/advancing_front_step.h"
#include "hexstage/batch_run.h"
#include "hexstage/boundary_layer_info.h"
#include "hexstage/improvement_steps.h"
#include "hexstage/pre_refinement.h"
#include "hexstage/statistics.h"
#include "shell/srm.h"
#include "shelltools/refmap/srm_smoother.h"
#include "tetmesh/tet_subdivision.h"

namespace {

// The build date the log records.
constexpr const char* kCompiledDate = "Apr  6 2015";

// Restores the program-wide tolerance and the error printer's switch when a
// step that changes them for its own work ends.
class ToleranceAndErrorPrinterScope {
public:
    explicit ToleranceAndErrorPrinterScope(double tolerance)
        : tolerance_(KvTolerance), errorPrintf_(KvErrorPrintfEnabled.load()) {
        KvDisableErrorPrintf();
        KvTolerance = tolerance;
    }
    ~ToleranceAndErrorPrinterScope() {
        KvTolerance = tolerance_;
        KvErrorPrintfEnabled = errorPrintf_;
    }
    ToleranceAndErrorPrinterScope(const ToleranceAndErrorPrinterScope&) = delete;
    ToleranceAndErrorPrinterScope& operator=(const ToleranceAndErrorPrinterScope&) = delete;

private:
    double tolerance_;
    int errorPrintf_;
};

}  // namespace

double KvHdomBatchAutoTolerance(double L) {
    double tolerance = 1e-5;
    if (!(L > 0.0)) return KvTolerance;
    while (L < 10000.0) {
        L *= 10.0;
        tolerance /= 10.0;
    }
    return tolerance;
}

KvHdomBatchRun::KvHdomBatchRun(void* context_, KvHdomBatchResult* result_, KvHexDominantMesh* mesh_,
                               KvBulkElem3dStore* bulk_, KvDataExchange* exIn_, KvDataExchange* exOut_,
                               const char* commandText_, KvBubbleInterrupt* interrupt_)
    : context(context_),
      result(result_),
      mesh(mesh_),
      givenBulk(bulk_),
      exIn(exIn_),
      exOut(exOut_),
      commandText(commandText_),
      interrupt(interrupt_),
      log(KvGetBubbleLogFile()),
      removal(mesh_) {}

KvHdomBatchRun::~KvHdomBatchRun() {
    // Failures kept for passes that never came would go on stamping edits.
    KvHdomBatchForgetFlipFailures();
    // The reference shell handed in keeps its own search table.
    if (refSearchTable && refShell) refShell->DetachSearchTable();
    if (procInfoFileName.GetLength() > 0) ::unlink(procInfoFileName.GetText());
}

void KvHdomBatchRun::Progress(int percent, bool printLine) {
    if (printLine) KvPrintf("@@@Module Progress %d\n", percent);
    if (!interrupt) return;
    interrupt->ShowProgress("HDM", percent);
    KvExitIfInterrupted(interrupt);
}

int64_t KvHdomBatchRun::NodesPerTransfer() const {
    return bulk ? param.GetNodePerBulkTransfer(mesh->GetNumNode()) : 0;
}

int KvHdomBatchRun::LoadInput() {
    if (param.memInShl && exIn && exIn->shell && exIn->shlExtInfo) {
        KvHexDominantMesh::LoadFromShell(*mesh, *exIn->shell, *exIn->shlExtInfo, 0);
        if (exIn->releaseAfterUse == 1) {
            exIn->shell->CleanUp();
            exIn->shell->CollectGarbage();
            exIn->shlExtInfo->Release();
        }
        return 0;
    }
    if (param.memIOMesh) return 0;
    const char* name = param.inFileName.c_str();
    std::fprintf(stdout, "Loading %s\n", name);
    if (mesh->LoadGeneral(name, bulk)) {
        // A file that holds nothing to mesh would give an empty mesh and
        // "success"; it is a data error like an unreadable one.
        if (mesh->GetNumElem2d() > 0 || mesh->GetNumElem3d() > 0 || (bulk && !bulk->IsEmpty())) return 0;
        KvPrintf("  No surface or element in the file.\n");
    }
    KvPrintf("Cannot open input file.\n");
    // A file that is there but cannot be read is an input error, not a
    // missing file.
    if (KvPathExists(name)) {
        if (!KvFileExist(name)) KvPrintf("  %s exists but cannot be read.\n", name);
        KvPrintf::PrintTo(&log, "ERROR %d \"Error in Data File\"\n", KV_ERR_INPUT);
        return KV_ERR_INPUT;
    }
    KvPrintf::PrintTo(&log, "ERROR %d \"File Not Found\"\n", KV_ERR_FILE_NOT_FOUND);
    return KV_ERR_FILE_NOT_FOUND;
}

void KvHdomBatchRun::ApplyAutoTolerance() {
    if (!param.autoTolerance) return;
    KvVec3 min, max;
    mesh->GetBoundingBox(min, max);
    const KvVec3 d = max - min;
    double L = d.x;
    if (d.y > L) L = d.y;
    if (d.z > L) L = d.z;
    if (L > 0.0) KvTolerance = KvHdomBatchAutoTolerance(L);
}

void KvHdomBatchRun::PrepareReferenceShell() {
    if (param.refShlFileName.GetLength() > 0 &&
        !KvShellLoadSrm(localRefShell, localRefShlExtInfo, param.refShlFileName.GetText()))
        KvErrorPrintf("Cannot read the reference shell %s.\n", param.refShlFileName.GetText());
    if (param.memInRefShl && exIn) {
        if (exIn->refShell) refShell = exIn->refShell;
        if (exIn->refShlExtInfo) refShlExtInfo = exIn->refShlExtInfo;
    }
    if (!refShell->GetSearchTable()) {
        refSearchTable = std::make_unique<KvShellSearchTable>();
        refSearchTable->EnableAutoResizing();
        refShell->AttachSearchTable(refSearchTable.get());
    }
    // The surface smoothing and the pre-refinement crawl over the reference
    // by its polygon normals; normals already given are kept.
    refShell->AutoComputeNormalAll(0, 0);
    // The voxel lattice over the reference shell serves only steps whose
    // options are refused while the shell tools are not built.
}

bool KvHdomBatchRun::HasReferenceShell() const {
    return param.refShlFileName.GetLength() > 0 || (param.memInRefShl && exIn && exIn->refShell);
}

int KvHdomBatchRun::PreRefineSurface() {
    // The loaded file is required: an in-memory reference shell is not enough.
    if (param.refShlFileName.GetLength() == 0) {
        KvPrintf::PrintTo(&log, "ERROR %d -prerefnom option needs -refshl (Or --AUTOREFSHL) option.\n",
                          KV_ERR_PARAMETER);
        KvPrintf("ERROR %d -prerefnom option needs -refshl (Or --AUTOREFSHL) option.\n", KV_ERR_PARAMETER);
        return KV_ERR_PARAMETER;
    }
    KvShellSrmSmoother srm;
    KvShell shell;
    KvShlExtInfo shellExt;
    KvShellSearchTable table(1024);
    table.EnableAutoResizing();
    shell.AttachSearchTable(&table);
    smoother.PrepareSurfaceSmoothing(mesh, &srm, &shell, &shellExt, refShell, refShlExtInfo, 1, 1);
    for (int pass = 0; pass < param.nPreRefinementIteration; ++pass) {
        KvHdomPreRefiner refiner(&smoother, &srm);
        refiner.SetAngle(param.preRefinementAngle);
        refiner.MarkEdge(mesh);
        refiner.AddMidNode(mesh);
        refiner.SplitFullyMarkedTriangle(mesh);
        refiner.SplitOppositeEdgePair(mesh);
        refiner.BisectMarkedEdge(mesh);
        smoother.PrepareSurfaceSmoothing(mesh, &srm, &shell, &shellExt, refShell, refShlExtInfo, 1, 1);
    }
    srm.CleanUp();
    shell.DetachSearchTable();
    // The table points into the boundary shell, which goes now.
    delete smoother.nodeToVertex;
    smoother.nodeToVertex = nullptr;
    return 0;
}

void KvHdomBatchRun::MakeDelaunayTet() {
    KvPrintf::PrintTo(&log, "*Start Delaunay Tetrahedrization.\n");
    const std::time_t start = std::time(nullptr);
    KvPrintf::PrintTo(&log, "DELTETSTARTTIME %d\n", static_cast<int>(start));
    runResult = KvDelaunayTet::MakeConstrainedDelaunayTet(
        &delaunayBoundary, mesh, bulk, NodesPerTransfer(), field, delaunayTet.get(), interrupt,
        param.delaunayTetAutoScale, param.fastSideCheck, param.extraBoundaryEnforcement, param.nThread);
    const std::time_t end = std::time(nullptr);
    KvPrintf::PrintTo(&log, "DELTETENDTIME %d\n", static_cast<int>(end));
    KvPrintf::PrintTo(&log, "DELTETELAPSEDTIME %d\n", static_cast<int>(end - start));
    if (param.breakNonManifold) BreakNonManifoldConnection();
    mesh->conformityFlag = 1;
}

void KvHdomBatchRun::MakeAdvancingFrontTet() {
    // The front fills the surface; volume elements would overlap its tets.
    if (mesh->GetNumElem3d() > 0) {
        KvPrintf("-aftet needs a surface: the mesh holds volume elements.\n");
        if (runResult == 0) runResult = KV_ERR_PARAMETER;
        return;
    }
    if (!KvHdomBatchMakeTetByAdvancingFront(mesh, field, param.aftSearchRangeFactor, param.aftNLatticeCell,
                                            param.aftEdgeOverlapThreshold)) {
        // Tets of the last fall-back may overlap: not a mesh to hand on.
        KvPrintf("The advancing front could not fill the volume.\n");
        if (runResult == 0) runResult = KV_ERR_INTERNAL;
    }
    mesh->conformityFlag = 1;
}

void KvHdomBatchRun::SubdivideTets() {
    if (bulk && !bulk->IsEmpty()) {
        KvPrintf("Warning!\n");
        KvPrintf("Tet-subdivision does not yet support -usebulk, yet.\n");
        bulk->MoveAllElem3dToMesh(*mesh);
    }
    if (!KvMeshSubdivideTetMesh(mesh, param.nTetLayer)) {
        KvPrintf("The tets could not be subdivided.\n");
        if (runResult == 0) runResult = KV_ERR_INTERNAL;
    }
}

void KvHdomBatchRun::MarkInsideElem3d() {
    std::fputs("Marking Elem3d to be deleted (-delinsideel3d)\n", stdout);
    ToleranceAndErrorPrinterScope scope(1e-11);
    for (const KvString& name : param.deleteInsideElem3dSrfFileName) {
        KvShell shell;
        // A shell that cannot be read would leave the elements it should
        // remove in the mesh: the run says so in its result.
        if (!shell.LoadSrf(name.GetText(), nullptr, nullptr)) {
            KvPrintf("Cannot read %s.\n", name.GetText());
            if (runResult == 0) runResult = KV_ERR_INPUT;
            continue;
        }
        std::fprintf(stdout, "%s\n", name.GetText());
        KvShellSearchTable table;
        table.EnableAutoResizing();
        shell.AttachSearchTable(&table);
        shell.RepairPolygonOrientationAssumingClosedShell();
        KvProgressCounter progress;
        progress.Begin(mesh->GetNumElem3d());
        for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();
             h = mesh->FindNextElem3d(h)) {
            progress.Increment();
            const KvMeshElem3d* e = mesh->GetElem3d(h);
            if (!e) continue;
            // Inside, on the boundary and undecided all count.
            if (shell.IsInsideSolid(mesh->GetElem3dCenter(h), nullptr, nullptr, 0) != KVOUTSIDE)
                removal.AddKey(e->searchKey);
        }
        progress.End();
        shell.DetachSearchTable();
    }
    std::fputs("Done\n", stdout);
}

void KvHdomBatchRun::FollowUpBoundaryRecovery() {
    KvDelaunayTet* tet = delaunayTet.get();
    if (bulk) {
        KvMeshNodeKeyStore around(mesh);
        KvDelaunayTet::ReportUnrecoveredFace(nullptr, &around, mesh, &delaunayBoundary);
        for (KvMeshNodeHandle h : delaunayBoundary.createdNode)
            if (const KvMeshNode* n = mesh->GetNode(h)) around.AddKey(n->searchKey);
        KvMeshPullFromBulkAroundNode(nullptr, *mesh, bulk, around, 4, 0, nullptr, nullptr, param.nThread, KVBULK_ALL);
    }
    // Only the gentle suppression runs. The forced one collapses boundary
    // nodes with the volume test switched off and carries whole stretches of
    // boundary off the input surface (on a thin-walled sample part a single
    // collapse grew the volume by 8%); the nodes it would remove lie on the
    // surface and leave the mesh true to it.
    if (delaunayBoundary.createdNode.GetN() > 0 || delaunayBoundary.createdConstEdgeNodeKey.GetN() > 0)
        KvDelaunayTet::SuppressNodeCreatedForBoundaryRecovery(mesh, tet, &delaunayBoundary);
    // The collapses leave the tets they replaced frozen and the nodes they
    // removed without users; neither belongs in the mesh handed on.
    mesh->DeleteFrozenElem3dAll();
    KvHdomBatchDeleteUnusedNode(mesh, bulk);
    tet->CleanUp();
    if (param.unrecoveredSrfFileName.GetLength() > 0) {
        KvShell shell;
        KvDelaunayTet::MakeUnrecoveredShell(&shell, mesh, tet, &delaunayBoundary);
        // With nothing left unrecovered no file is written; a file of that
        // name that is already there is left alone.
        if (shell.GetNumPolygon() > 0 &&
            !shell.SaveSrf(param.unrecoveredSrfFileName.GetText(), 0, nullptr, 0, nullptr))
            ReportWriteFailure("Save Error!\n");
    }
    if (bulk) KvMeshPushToBulk(*mesh, bulk);
    // Nothing later reads the boundary the recovery worked on: kept to the
    // end, its shells were a tenth of the later steps' memory.
    for (KvShell* shell : {&delaunayBoundary.boundaryShell, &delaunayBoundary.quadShell}) {
        shell->CleanUp();
        shell->CollectGarbage();
    }
    delaunayBoundary.splitQuad.Set(0, nullptr);
    delaunayBoundary.createdNode.Set(0, nullptr);
    delaunayBoundary.createdConstEdgeNodeKey.Set(0, nullptr);
    // The tetrahedralisation's peak is past: what it and the boundary freed
    // would otherwise stay resident under the steps that follow.
    KvReturnFreedMemory();
    KvReleaseCodePages();
}

void KvHdomBatchRun::AggressiveImprovement() {
    for (int pass = 1; pass <= 3; ++pass) {
        KvPrintf::PrintTo(&log, "*Aggressive Improvement Loop (%d)\n", pass);
        KvPrintf("Aggressive Improvement Loop (%d)\n", pass);
        bool progress = false;
        KvArray<uint32_t> touched;
        if (param.tetCollapseSmallVolume &&
            KvHdomBatchImproveVolumeByTetCollapse(mesh, bulk, ltfm, touched, param) == 1)
            progress = true;
        if (param.tetCollapseBadQuality &&
            KvHdomBatchImproveQualityByTetCollapse(mesh, bulk, ltfm, touched, param) == 1)
            progress = true;
        if (param.deleteExposedSliver) {
            KvPrintf("ImproveByDeletingExposedSliver\n");
            if (KvHdomBatchDeleteExposedSliver(mesh, ltfm, param.exposedSliverAngle, bulk != nullptr) > 0) {
                while (KvHdomBatchDeleteExposedSliver(mesh, ltfm, param.exposedSliverAngle, bulk != nullptr) > 0) {
                }
                progress = true;
            }
        }
        if (!progress) break;
    }
    KvHdomBatchDeleteUnusedNode(mesh, bulk);
}

namespace {

// Deletes every element whose signed volume is below the threshold (the
// inverted ones too); the number deleted.
int DeleteElem3dBelowVolume(KvHexDominantMesh* mesh, double threshold) {
    int n = 0;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();) {
        const KvMeshElem3dHandle next = mesh->FindNextElem3d(h);
        double v = 0.0;
        mesh->GetElem3dVolume(v, h);
        if (v < threshold && mesh->DeleteElem3d(h) == KVOK) ++n;
        h = next;
    }
    return n;
}

}  // namespace

void KvHdomBatchRun::BreakNonManifoldConnection() {
    if (bulk) {
        KvPrintf("Warning!\n");
        KvPrintf("Break Non-Manifold Connection (-brknmc) is not supported with -usebulk, yet.\n");
        return;
    }
    const int move = param.breakNonManifoldMoveNode;
    // Each pass after the first asks again about the whole mesh; where a
    // pass found nothing the mesh is as it was, and the next pass that asks
    // the same question would find nothing either.
    int nonManifoldEdges = 0;
    // The faces' boundary answers serve the next pass where this one made
    // no edit.
    KvMeshBoundaryFaceMemo boundary;
    int n = KvHdomBatchSeparateNonManifoldJunction(mesh, move, &nonManifoldEdges, &boundary);
    if (n > 0 || nonManifoldEdges > 0) n += KvHdomBatchSplitNonManifoldEdge(mesh, move, &boundary);
    const int separated = KvHdomBatchSeparateNonManifoldNode(mesh, move, &boundary);
    n += separated;
    KvPrintf::PrintTo(&log, "BRKNMC %d\n", n);
    KvPrintf("Break Non-Manifold Connection: %d nodes have been duplicated.\n", n);
    const int deleted = separated > 0 ? KvHdomBatchDeleteNonManifoldNode(mesh) : 0;
    KvPrintf("Break Non-Manifold Connection: %d nodes have been deleted.\n", deleted);
}

int KvHdomBatchRun::CheckNamedFiles() const {
    // Inputs named besides the main one: a missing one is refused now, not
    // skipped quietly after the meshing.
    KvArray<const char*> inputs;
    if (param.refShlFileName.GetLength() > 0) inputs.Append(param.refShlFileName.GetText());
    for (const KvString& name : param.deleteInsideElem3dSrfFileName) inputs.Append(name.GetText());
    for (const char* name : inputs) {
        if (KvFileExist(name)) continue;
        const bool there = KvPathExists(name);
        KvPrintf(there ? "%s exists but cannot be read.\n" : "%s is not found.\n", name);
        return there ? KV_ERR_INPUT : KV_ERR_FILE_NOT_FOUND;
    }
    // Outputs: a name that cannot be written is refused before the work that
    // would be lost at the end.
    struct Output {
        const char* name;
        KvOutputFile::Mode mode;
    };
    const KvOutputFile::Mode replace = KvOutputFile::Mode::kReplace;
    const Output outputs[] = {
        {param.outMs3FileName.GetText(), replace},
        {param.outNastranFileName.GetText(), replace},
        {param.outFdneutFileName.GetText(), replace},
        {param.outAbaqus2FileName.GetText(), replace},
        {param.lowQualitySrfFileName.GetText(), replace},
        {param.unrecoveredSrfFileName.GetText(), replace},
        {param.extNodeIndexFileName.GetText(), replace},
        {param.saveTfdFileName.GetText(), replace},
        {param.logFileName.c_str(), param.appendLogFile ? KvOutputFile::Mode::kAppend : replace},
    };
    for (const Output& out : outputs) {
        std::string why;
        if (!out.name || !*out.name || KvCheckOutputPath(out.name, out.mode, &why)) continue;
        KvPrintf("Cannot write to %s (%s).\n", out.name, why.c_str());
        return KV_ERR_WRITE;
    }
    return 0;
}

void KvHdomBatchRun::ScaleNodes() {
    const KvVec3 s = param.scale;
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h)) {
        const KvVec3& p = mesh->GetNodePosition(h);
        mesh->SetNodePosition(h, KvVec3(p.x * s.x, p.y * s.y, p.z * s.z));
    }
    // A mirror turns every element inside out: turned back, the mesh stays
    // valid and its boundary faces point out again.
    if (s.x * s.y * s.z < 0.0)
        for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();
             h = mesh->FindNextElem3d(h))
            mesh->InvertElem3d(h);
}

int KvHdomBatchRun::Run(int argc, const char* const* argv) {
    KvPrintf("@@@Module Start HDM\n");
    Progress(0);
    if (result) result->Clear();
    if (!param.RecognizeCommandParameter(argc, argv)) return KV_ERR_PARAMETER;
    KvHdomBatchWriteProcessInfo(procInfoFileName, param);
    if (param.inFileName.empty() && !param.memInShl && !param.memIOMesh) {
        KvPrintf("Input file is not specified.\n");
        return KV_ERR_PARAMETER;
    }
    // A field handed in is used only when it carries directions; it stays
    // its owner's. Else "-tfd" names one; a name that gives no field is
    // refused rather than meshed without the sizes asked for ("NULL" asks
    // for none).
    if (exIn && exIn->tensorField && exIn->tensorField->IsIsotropic() != 1) {
        field = exIn->tensorField;
    } else if (param.tfdFileName.GetLength() > 0) {
        const char* name = param.tfdFileName.GetText();
        ownedField.reset(KvCreateTensorFieldFromName(name));
        field = ownedField.get();
        if (!field && std::strcmp(name, "NULL") != 0 && std::strcmp(name, "null") != 0) {
            const bool isFile = KvPathExists(name);
            KvPrintf(isFile ? "Cannot load size field %s.\n" : "Size field %s is not found.\n", name);
            return isFile ? KV_ERR_INPUT : KV_ERR_FILE_NOT_FOUND;
        }
    }

    KvBubbleExceptionHandler handler;
    handler.log = &log;
    KvScopedExceptionHandler handlerScope(&handler);

    if (const int r = CheckNamedFiles()) return r;
    if (!param.logFileName.empty()) log.Open(param.logFileName.c_str(), param.appendLogFile ? 1 : 0);
    KvPrintf::PrintTo(&log, "ARGC %d\n", argc);
    for (int i = 0; i < argc; ++i) KvPrintf::PrintTo(&log, "ARGV[%d] %s\n", i, argv[i] ? argv[i] : "");
    KvPrintf::PrintTo(&log, "EXECOMPILED %s\n", kCompiledDate);
    startTime = std::time(nullptr);
    KvPrintf::PrintTo(&log, "STARTTIME %d\n", static_cast<int>(startTime));

    delaunayTet = std::make_unique<KvDelaunayTet>();
    if (const int r = LoadInput()) return r;
    inputHasElem3d = mesh->GetNumElem3d() > 0;
    // The tetrahedraliser fills a closed surface; volume elements already in
    // the mesh would stay beside the new tets and overlap them.
    if (param.delaunayTet && inputHasElem3d) {
        KvPrintf("-deltet needs a surface: the input holds volume elements.\n");
        return KV_ERR_PARAMETER;
    }
    // Improvement would delete or move what is wrong and hide it.
    if (const int r = RefuseBrokenInput()) return r;
    ApplyAutoTolerance();
    mesh->SetCommandText(commandText ? commandText : "");
    KvHdomBatchApplyBoundaryLayerInfo(*mesh, param.blayerInfo.GetN(), param.blayerInfo.GetArray());
    // Reduced-memory mode: the store handed in is used only when the words
    // give at least one node per transfer; without a store the words do
    // nothing.
    bulk = givenBulk && param.GetNodePerBulkTransfer(mesh->GetNumNode()) >= 1 ? givenBulk : nullptr;
    if (bulk) bulk->SetTransferSize(NodesPerTransfer());

    Progress(2);
    PrepareReferenceShell();
    if (param.nPreRefinementIteration >= 1)
        if (const int r = PreRefineSurface()) return r;
    if (param.delaunayTet) MakeDelaunayTet();
    if (param.advancingFrontTet) {
        if (bulk) {
            KvPrintf("Warning!\n");
            KvPrintf("Advancing-front tet mesher does not yet support -usebulk, yet.\n");
        }
        MakeAdvancingFrontTet();
    }
    if (param.deleteInsideElem3d) MarkInsideElem3d();

    Progress(20);
    Progress(22);
    if (param.delaunayTet && param.delaunayTetNLocalTfm > 0) {
        KvPrintf::PrintTo(&log, "LOCALTFMSTARTTIME %d\n", static_cast<int>(std::time(nullptr)));
        const std::time_t start = std::time(nullptr);
        KvHdomBatchImproveByLocalTransformation(context, mesh, bulk, ltfm, &smoother, param, field,
                                                param.tetQualityMeasure, param.radiusRatioThreshold,
                                                KVHDOM_SCHEME_LOCALTFM_AFTER_DELAUNAY, interrupt);
        const std::time_t end = std::time(nullptr);
        KvPrintf::PrintTo(&log, "LOCALTFMENDTIME %d\n", static_cast<int>(end));
        KvPrintf::PrintTo(&log, "LOCALTFMELAPSEDTIME %d\n", static_cast<int>(end - start));
    }
    if (param.delaunayTet) FollowUpBoundaryRecovery();

    Progress(37);
    if (param.tetNormalAlign) {
        if (bulk && !bulk->IsEmpty()) {
            KvPrintf("Warning!\n");
            KvPrintf("Tet-alignment does not yet support -usebulk, yet.\n");
            bulk->MoveAllElem3dToMesh(*mesh);
        }
        KvHdomBatchAlignTet(mesh, param.tetNormalAlignCosThr, param.tetNormalAlignDepth);
    }
    if (param.nTetLayer > 1) SubdivideTets();

    Progress(39);
    if (param.smthSrfAngleBase > 0 && HasReferenceShell())
        KvHdomBatchSmoothSurfaceForTet(mesh, bulk, &smoother, refShell, refShlExtInfo, param.smthSrfAngleBase);

    Progress(44);
    if (param.deleteExposedSliver || param.tetCollapseSmallVolume || param.tetCollapseBadQuality)
        AggressiveImprovement();

    Progress(46);
    if (param.deleteSmallElem) {
        const int deleted = DeleteElem3dBelowVolume(mesh, param.smallElemVolumeThreshold);
        // The stored elements are measured from their nodes and dropped too.
        if (bulk) bulk->RemoveSmallVolumeElem3d(*mesh, param.smallElemVolumeThreshold, 1);
        if (deleted > 0 && param.breakNonManifold) BreakNonManifoldConnection();
    }
    if (!param.delaunayTet && !param.deleteSmallElem && param.breakNonManifold) BreakNonManifoldConnection();
    if (param.deleteShortEdge)
        KvHdomBatchDeleteShortEdge(mesh, bulk, param.GetNodePerBulkTransfer(mesh->GetNumNode()),
                                   param.shortEdgeLengthThreshold, param.nThread);

    Progress(48);
    if (param.singleVolume) {
        if (bulk) {
            KvPrintf("Warning!\n");
            KvPrintf("Deletion of small sub-volumes is is not supported with -usebulk, yet.\n");
        } else {
            KvHdomBatchDeleteSmallSubVolume(mesh);
        }
    }
    if (param.reFaceGroup) {
        KvPrintf::PrintTo(&log, "*Recovering Face Groups\n");
        KvArray<KvMeshEdgeHandle> fence;
        for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh->FindNextEdge(h))
            if (mesh->GetEdgeConstEdgeId(h) >= 0) fence.Append(h);
        KvHdomBatchRecoverFaceGroup(mesh, static_cast<int>(fence.GetN()), fence.GetArray());
    }
    if (param.clearFaceGroup)
        for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
             h = mesh->FindNextElem2d(h))
            mesh->SetElem2dFaceGroupId(h, -1);
    ScaleNodes();

    RunFromConversion();
    return writeFailed ? KV_ERR_WRITE : runResult;
}

// ---- Entries -------------------------------------------------------------------

int KvHdomBatchMain(void* context, KvHdomBatchResult* result, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                    int argc, const char* const* argv, KvDataExchange* exIn, KvDataExchange* exOut,
                    const char* commandText, KvBubbleInterrupt* interrupt) {
    KvHdomBatchRun run(context, result, mesh, bulk, exIn, exOut, commandText, interrupt);
    return run.Run(argc, argv);
}

int KvHdomBatchMain(void* context, KvHdomBatchResult* result, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                    int argc, const KvString* argv, KvDataExchange* exIn, KvDataExchange* exOut,
                    const char* commandText, KvBubbleInterrupt* interrupt) {
    KvArray<const char*> words;
    for (int i = 0; i < argc; ++i) words.Append(argv[i].GetText());
    return KvHdomBatchMain(context, result, mesh, bulk, static_cast<int>(words.GetN()), words.GetArray(), exIn, exOut,
                           commandText, interrupt);
}

int KvHdomBatchMain(void* context, KvHdomBatchResult* result, int argc, const KvString* argv,
                    KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, KvDataExchange* exIn, KvDataExchange* exOut,
                    const char* commandText, KvBubbleInterrupt* interrupt) {
    return KvHdomBatchMain(context, result, mesh, bulk, argc, argv, exIn, exOut, commandText, interrupt);
}

int KvHdomBatchMainWithNewMesh(void* context, KvHdomBatchResult* result, int argc, const char* const* argv,
                               KvDataExchange* exIn, KvDataExchange* exOut, const char* commandText,
                               KvBubbleInterrupt* interrupt) {
    auto mesh = std::make_unique<KvHexDominantMesh>();
    auto bulk = std::make_unique<KvBulkElem3dStore>();
    const int r = KvHdomBatchMain(context, result, mesh.get(), bulk.get(), argc, argv, exIn, exOut, commandText, interrupt);
    // The store's records name the mesh's nodes: it goes first.
    bulk.reset();
    return r;
}

int KvHdomBatchMainWithNewMesh(void* context, KvHdomBatchResult* result, int argc, const KvString* argv,
                               KvDataExchange* exIn, KvDataExchange* exOut, const char* commandText,
                               KvBubbleInterrupt* interrupt) {
    KvArray<const char*> words;
    for (int i = 0; i < argc; ++i) words.Append(argv[i].GetText());
    return KvHdomBatchMainWithNewMesh(context, result, static_cast<int>(words.GetN()), words.GetArray(), exIn, exOut,
                                      commandText, interrupt);
}
