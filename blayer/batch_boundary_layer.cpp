/*
 * Runs the boundary-layer stage in a fixed order: the wall is prepared first, then hairs are grown
 * from it, adjusted over a few cycles and turned into layer elements, which are subdivided last.
 * The mesh and one hair container carry the state between the steps, so a step sees what the ones
 * before it left. A usable reference surface adds sliding and smoothing on that surface; without
 * one those steps are skipped or replaced by plain passes. A failed file write does not stop the
 * run, it just sets the returned code.
 */
#include "blayer/batch_boundary_layer.h"

#include <cstdio>

#include "blayer/dihedral_angle_opener.h"
#include "blayer/fan_angle_splitter.h"
#include "blayer/hair_container.h"
#include "blayer/hair_reserve.h"
#include "driver/data_exchange.h"
#include "foundation/vector.h"
#include "foundation/error.h"
#include "foundation/log_file.h"
#include "foundation/printf.h"
#include "hexgen/all_hex_subdivision.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_parameter.h"
#include "hexstage/boundary_layer_info.h"
#include "meshopt/node_grouping.h"
#include "meshopt/smoother.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shelltools/refmap/srm_smoother.h"

// Steps marked "not built" below are skipped until their code exists; each
// such line names the call that belongs there.

namespace {

// An upper bound: the cycles end sooner when a regrowth does not return 1.
constexpr int kCycles = 5;
constexpr int kSweeps = 20;
// Shared by shortening and selecting, so both judge a hair by the same limit.
constexpr double kLowQuality = 0.2;
constexpr int kZeroLayerPasses = 20;
constexpr int kZeroLayerReferenceSweeps = 100;

// An empty reference shell counts as none. The driver dereferences both pointers after a true
// answer, so both must be checked here.
bool HasReference(const KvShell* refShell, const KvShlExtInfo* refShlExtInfo) {
    return refShell && refShlExtInfo && refShell->GetNumPolygon() > 0;
}

// The selection of the hairs the smoothing sweeps may move.
void SelectHairsToSmooth(KvPlgHairContainer& hairs, KvHexDominantMesh& mesh, int priority) {
    // Hairs picked in an earlier cycle must not carry over into this one.
    hairs.UnselectAll(mesh);
    // Priority 1 selects before the bumps are hammered, 2 and 3 after it, so the place of each
    // call decides which state of the hairs the choice is based on.
    if (priority == 1) hairs.SelectShortenedOrInverted(mesh);
    if (priority == 2) hairs.ShortenLowQualityHairs(mesh, kLowQuality);
    hairs.HammerBumps(mesh, kKvHairBumpSlope, 1.0);
    // Priority 1 has chosen already, so it falls to the default together with unknown values and
    // adds nothing here.
    switch (priority) {
    case 0:
        hairs.SelectAll(mesh);
        break;
    case 2:
        hairs.SelectLowQuality(mesh, kLowQuality);
        break;
    case 3:
        hairs.SelectShortenedOrInverted(mesh);
        hairs.SelectLowQuality(mesh, kLowQuality);
        break;
    default:
        break;
    }
    hairs.GrowSelection(mesh, 2);
}

// The node groups are built once per call and reused by all the sweeps; the next cycle builds them
// anew after its regrowth.
void SmoothHairs(KvPlgHairContainer& hairs, KvHexDominantMesh& mesh, const KvHdomBatchParameter& param,
                 bool surfaceSmoothingReady, KvMeshSmoother& smoother, KvShellSrmSmoother& mapper, KvShell& workShell,
                 KvShell* refShell) {
    KvMeshNodeList rooted;
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
        if (hairs.GetNumHairAtNode(mesh, n) > 0) rooted.Append(n);
    KvMeshNodeGrouping grouping;
    grouping.MakeGroupOfNodes(&mesh, param.nThread, rooted.GetN(), rooted.GetArray());
    grouping.MakeSecondaryGroup(&mesh, param.nThread);
    for (int i = 0; i < kSweeps; ++i) {
        // Straight to standard output: the sweep count shows even when the
        // printer is switched off or redirected.
        std::printf("%d/%d\n", i, kSweeps);
        // Output to a pipe or file is buffered in blocks, so without the flush the count would lag
        // behind the sweep. It runs from 0/20 to 19/20.
        std::fflush(stdout);
        hairs.SmoothPrismScaledJacobianAll(mesh, grouping, 1);
        // Sliding needs the mapper and work shell that PrepareSurfaceSmoothing filled, so the
        // parameter alone is not enough.
        if (surfaceSmoothingReady && param.useBoundarySmoothingForFluidLayer) {
            hairs.SlideHairRootAll(mesh, smoother, mapper, workShell);
            // A root that slid may now lie on another polygon, so the records are refreshed before
            // the next sweep reads them.
            smoother.UpdateFaceYRecordPolygonId(&mesh, &workShell, refShell);
        }
    }
}

// One write of the front or of the intersection-check surface; 0 or 35003.
int SaveFront(KvPlgHairContainer& hairs, KvHexDominantMesh& mesh, const KvString& name, int kind,
              const char* message) {
    // An empty name means that no file is wanted, which counts as success.
    if (name.GetLength() <= 0) return 0;
    if (hairs.SaveFrontShell(mesh, name.GetText(), kind)) return 0;
    KvPrintf("%s", message);
    KvPrintf::PrintTo(&KvGetBubbleLogFile(), "ERROR %d \"File Write Error\"\n", KV_ERR_WRITE);
    return KV_ERR_WRITE;
}

// Kind 0 is the front and kind 1 the intersection-check surface. Records and files are
// independent: either, both or neither may be asked for, and a failed front write does not keep
// the second surface from being made.
int HandOverFront(KvPlgHairContainer& hairs, KvHexDominantMesh& mesh, const KvHdomBatchParameter& param,
                  KvDataExchange* exOut) {
    if (exOut && exOut->layerFrontShell && exOut->layerFrontShlExtInfo)
        hairs.MakeFrontShell(*exOut->layerFrontShell, *exOut->layerFrontShlExtInfo, mesh, 0);
    int result = SaveFront(hairs, mesh, param.layerFrontFileName, 0, "Save Error (Front)!\n");
    if (exOut && exOut->layerIntersectionCheckShell && exOut->layerIntersectionCheckShlExtInfo)
        hairs.MakeFrontShell(*exOut->layerIntersectionCheckShell, *exOut->layerIntersectionCheckShlExtInfo, mesh, 1);
    // The result is overwritten on failure alone, so an error from the front write survives a good
    // second write.
    if (const int r = SaveFront(hairs, mesh, param.layerIntersectionCheckFileName, 1,
                                "Save Error (Intersection Check Srf)!\n"))
        result = r;
    return result;
}

// Faces that neither a volume element nor a face group uses, then edges that
// nothing uses; then the mesh gives its empty pool blocks back.
void DeleteUnusedFacesAndEdges(KvHexDominantMesh& mesh) {
    // Handles are gathered first and deleted afterwards, so the walk never has to step on from a
    // face that is already gone.
    KvArray<KvMeshElem2dHandle> faces;
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh.GetElem2d(h);
        if (f->IsUnused() && f->faceGroupId < 0) faces.Append(h);
    }
    for (int64_t i = 0; i < faces.GetN(); ++i) mesh.DeleteElem2d(faces[i]);
    // Edges are looked at after the faces are deleted, since an edge may become unused through
    // that.
    KvArray<KvMeshEdgeHandle> edges;
    for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h))
        if (mesh.GetEdge(h)->IsUnused()) edges.Append(h);
    // A handle gathered above may be dead by the time its turn comes, hence the check.
    for (int64_t i = 0; i < edges.GetN(); ++i)
        if (mesh.edgeStore.IsLive(edges[i])) mesh.DeleteEdge(edges[i]);
    mesh.CollectGarbage();
}

}  // namespace

int KvHdomBatchMakeBoundaryLayer(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, void* subdivisionWork,
                                 KvMeshBoundaryLayerHairReserve* reserveOut, const KvHdomBatchParameter& param,
                                 KvShell* refShell, KvShlExtInfo* refShlExtInfo,
                                 KvMeshBoundaryLayerHairReserve* reserveIn, KvDataExchange* exOut) {
    // The limits are 150 and 170 degrees in radians. This comes first because the later steps work
    // on the wall as the split leaves it.
    KvFanAngleNodeSplitter().SplitFanAngleNodeAll(mesh, 2.617993877991494, 2.9670597283903604);
    KvPlgHairContainer hairs;
    if (param.shellExtLayer) KvHdomBatchSetShellExtrusionLayer(mesh);
    hairs.SetWallClearance(param.blayerCollisionAvoidance);
    // A setting of 0.4 gives a wall clearance of 0.4 and a layered-face clearance of 0.2.
    hairs.SetLayeredFaceClearance(0.5 * param.blayerCollisionAvoidance);

    KvMeshSmoother smoother;
    KvShell workShell;
    KvShlExtInfo workShlExtInfo;
    KvShellSearchTable workSearchTable;
    // Declared after the shell it maps: its clean-up writes to that shell.
    KvShellSrmSmoother mapper;
    workSearchTable.EnableAutoResizing();
    // Attached while the work shell is still empty, before the surface smoothing is prepared on
    // it.
    workShell.AttachSearchTable(&workSearchTable);
    bool surfaceSmoothingReady = false;
    if (HasReference(refShell, refShlExtInfo))
        surfaceSmoothingReady = smoother.PrepareSurfaceSmoothing(&mesh, &mapper, &workShell, &workShlExtInfo,
                                                                 refShell, refShlExtInfo, 0, 1) == 1;

    // The two branches exclude each other: with all-hex subdivision 3 no folds are opened,
    // whatever cfdOpenDist says.
    if (param.allHexSubdivision == 3) {
        // The wall becomes quadrilaterals, so the layers grow as hexahedra.
        KvHdomAllHexSubdivision local;
        // The cast is unchecked, so a non-null subdivisionWork must point to a
        // KvHdomAllHexSubdivision.
        auto* subdivision = subdivisionWork ? static_cast<KvHdomAllHexSubdivision*>(subdivisionWork) : &local;
        subdivision->Subdivide(&mesh, 0);
        if (HasReference(refShell, refShlExtInfo) && surfaceSmoothingReady)
            for (int i = 0; i < 10; ++i) {
                smoother.SurfaceSmoothingAll(&mesh, &mapper, &workShell, 1, 1);
                smoother.UpdateFaceYRecordPolygonId(&mesh, &workShell, refShell);
            }
    } else if (param.cfdOpenDist > KvTolerance) {
        KvHighDihedralAngleOpener opener(mesh);
        opener.CleanUp();
        // The limit is 110 degrees between the layer normals of the two faces.
        if (opener.FindHighDihedralAngleEdge(1.9198621771937625) > 0) {
            opener.ExtendEdgeToOpen();
            // Half the distance, because both copies of a node move. With cfdOpenDist 0.2 and a
            // mean edge length of 10, each copy moves by 1.
            opener.OpenAllNodes(0.5 * param.cfdOpenDist);
            opener.FillOpenGap();
        }
    }

    // Taken after splitting, subdivision and opening, as each of these can change the wall faces.
    hairs.MakeWallFaceNormal(mesh);
    hairs.MakeHair(mesh, reserveIn, param.nThread);
    hairs.MoveTipsToLength(mesh);
    hairs.UntangleInvertedLayerElem(mesh, 0, 1);
    hairs.UntangleInvertedLayerElem(mesh, 1, 0);
    hairs.ShortenHairsOfInvertedLayerElem(mesh);

    // Cycle 0 smooths without regrowing. If the regrowth of cycle 2 fails to return 1, two rounds
    // of smoothing have been done.
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        hairs.LimitHairLength(mesh, nullptr, param.nThread);
        hairs.UntangleInvertedLayerElem(mesh, 0, 1);
        hairs.UntangleInvertedLayerElem(mesh, 1, 0);
        // A regrowth that grows nothing ends the cycles.
        if (cycle >= 1 && hairs.RegrowHairs(mesh, 1) != 1) break;
        SelectHairsToSmooth(hairs, mesh, param.layerPriority);
        SmoothHairs(hairs, mesh, param, surfaceSmoothingReady, smoother, mapper, workShell, refShell);
    }
    // A full cycle ends with smoothing, which moves hairs, so the limits are applied once more
    // before the hairs become elements.
    hairs.LimitHairLength(mesh, nullptr, param.nThread);
    hairs.ShortenHairsOfInvertedLayerElem(mesh);
    if (param.layerPriority == 2) hairs.ShortenLowQualityHairs(mesh, kLowQuality);
    hairs.HammerBumps(mesh, kKvHairBumpSlope, 1.0);

    hairs.MakeLayerElem(mesh);
    hairs.ReconnectZeroLayerFaceElem2d(mesh);
    hairs.CollectZeroLayerGroup(mesh);
    hairs.StraightenZeroLayerConstEdgeAll(mesh);
    if (HasReference(refShell, refShlExtInfo))
        hairs.SmoothZeroLayerFaceOnReference(mesh, *refShell, *refShlExtInfo, kZeroLayerReferenceSweeps);
    else
        for (int i = 0; i < kZeroLayerPasses; ++i) hairs.SmoothZeroLayerFace(mesh);
    hairs.AssignZeroLayerSideFace(mesh);

    // The front is taken before the layer counts are unified and the layers subdivided.
    const int result = HandOverFront(hairs, mesh, param, exOut);

    hairs.UnifyLayerCount(mesh);
    DeleteUnusedFacesAndEdges(mesh);
    hairs.SubdivideLayer(mesh, bulk);
    if (reserveOut) hairs.FillHairReserve(*reserveOut, mesh);
    return result;
}
