// Clean-up steps of the tetrahedral mesh: re-alignment of tets at the
// boundary by swapping, exhaustive smoothing around badly shaped tets, a test
// smoothing pass, removal of unused nodes and of the elements away from the
// face groups, and the deletion of exposed slivers.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "foundation/key_store.h"
#include "foundation/log_file.h"
#include "foundation/printf.h"
#include "foundation/vector.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"
#include "hexmesh/region_transfer.h"
#include "hexstage/batch_parameter.h"
#include "hexstage/improvement_steps.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/smoother.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shelltools/refmap/srm_smoother.h"

namespace {

// Tets whose radius ratio is above this get their nodes smoothed.
constexpr double kBadRadiusRatio = 80.0;

// A node the selective smoothing may move: inside the volume and not fixed.
bool IsSmoothable(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    // A handle that yields no node counts as not smoothable, so callers need no check of their
    // own.
    const KvMeshNode* n = mesh->GetNode(node);
    return n && !(n->state & KVMESH_NODE_CONST_VERTEX) && !mesh->IsBoundaryNode(node);
}

bool IsOnFaceGroup(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    // Expects a handle that resolves, since the node is used without a null test. One face with a
    // group id other than -1 is enough.
    const KvMeshNode* n = mesh->GetNode(node);
    for (KvMeshElem2dHandle f : n->elem2dList)
        if (mesh->GetElem2dFaceGroupId(f) != -1) return true;
    return false;
}

void AppendCorners(KvArray<KvMeshNodeHandle>& list, int n, const KvMeshNodeHandle node[]) {
    for (int k = 0; k < n; ++k) list.Append(node[k]);
}

}  // namespace

namespace {

// The passes of a tet collapse step: the first over every element of the
// main mesh, each further one over the neighbourhood of what the last made.
template <class Mark, class Pass>
int RunTetCollapsePasses(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, KvArray<uint32_t>& touched,
                         const KvHdomBatchParameter& param, Mark mark, Pass pass) {
    KvArray<uint32_t> candidate;
    mesh->GetAllElem3dKey(candidate);
    // `mark` names the nodes of the store's poor elements, and the pull brings the elements around
    // them into the mesh, because `pass` works on the mesh alone. The push after the last pass is
    // the counterpart and must stay paired with it.
    if (bulk) {
        KvMeshNodeKeyStore around(mesh);
        mark(around);
        KvMeshPullFromBulkAroundNode(nullptr, *mesh, bulk, around, 4, 0, nullptr, nullptr, param.nThread, KVBULK_ALL);
    }
    const int first = pass(touched, candidate);
    // Repeats until a pass reports 0. `touched` holds what the last pass made and is widened to
    // its neighbours; it is copied to `candidate` because the pass writes to `touched` while it
    // reads its input.
    for (int more = first; more;) {
        mesh->ExpandElem3dKeyList(touched);
        candidate = touched;
        more = pass(touched, candidate);
    }
    if (bulk) KvMeshPushToBulk(*mesh, bulk);
    // Later passes run only after a first one that was not 0, so a returned 0 means that nothing
    // was collapsed. Collapses of the later passes are not included in the number.
    return first;
}

}  // namespace

int KvHdomBatchImproveQualityByTetCollapse(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                           KvMeshLocalTransformation* ltfm, KvArray<uint32_t>& touched,
                                           const KvHdomBatchParameter& param) {
    const double threshold = param.tetCollapseQualityThreshold;
    KvPrintf("ImproveQualityByTetCollapse (Thr=%lf)\n", threshold);
    // Both lambdas use the same measure and threshold, so the store is searched by the criterion
    // that the collapse applies. They capture locals by reference, which holds because the passes
    // finish before this function returns.
    return RunTetCollapsePasses(
        mesh, bulk, touched, param,
        [&](KvMeshNodeKeyStore& around) {
            bulk->MarkNodeOfLowQualityElem3d(around, *mesh, param.tetQualityMeasure, threshold, nullptr);
        },
        [&](KvArray<uint32_t>& out, const KvArray<uint32_t>& key) {
            return ltfm->TetCollapseByQuality(mesh, out, key, param.tetQualityMeasure, &threshold, 0);
        });
}

int KvHdomBatchImproveVolumeByTetCollapse(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                          KvMeshLocalTransformation* ltfm, KvArray<uint32_t>& touched,
                                          const KvHdomBatchParameter& param) {
    const double threshold = param.tetCollapseVolumeThreshold;
    KvPrintf("ImproveVolumeByTetCollapse\n");
    // The same scheme as for quality, with one volume threshold shared by the search in the store
    // and the collapse.
    return RunTetCollapsePasses(
        mesh, bulk, touched, param,
        [&](KvMeshNodeKeyStore& around) { bulk->MarkNodeOfSmallVolumeElem3d(around, *mesh, threshold); },
        [&](KvArray<uint32_t>& out, const KvArray<uint32_t>& key) {
            return ltfm->TetCollapseByVolume(mesh, out, key, &threshold, 0);
        });
}

int KvHdomBatchDeleteExposedSliver(KvHexDominantMesh* mesh, KvMeshLocalTransformation* ltfm, double angle,
                                   int bulkMode) {
    return ltfm->ImproveByDeletingExposedSliver(mesh, &angle, bulkMode ? 1 : 0);
}

// Looks for tets whose boundary-normal measure is above `cosThreshold` and tries to replace them
// by local swaps, at most `depth` times over. The first attempt examines the whole mesh, and later
// ones examine just the tets that the attempt before created. A `depth` below 1 changes nothing.
void KvHdomBatchAlignTet(KvHexDominantMesh* mesh, double cosThreshold, int depth) {
    KvArray<uint32_t> list;
    mesh->GetAllElem3dKey(list);
    KvArray<uint32_t> marked;
    KvMeshLocalTransformation ltfm;
    KvMeshQuality quality;
    KvMeshElem3dList newTet, oldTet;
    for (int attempt = 1; attempt <= depth; ++attempt) {
        KvPrintf("Attempt %d/%d\n", attempt, depth);
        KvPrintf("Marking\n");
        {
            KvProgressCounter progress;
            progress.Begin(list.GetN());
            for (uint32_t key : list) {
                progress.Increment();
                const KvMeshElem3dHandle h = mesh->FindElem3dFromSearchKey(key);
                // A tet listed by the attempt before may have been replaced by a later swap of
                // that same attempt, so its key need not resolve any more.
                if (h.IsNull()) continue;
                if (quality.GetElem3dQualityMeasure(mesh, h, nullptr, KVMESH_BOUNDARYNORMAL) > cosThreshold)
                    marked.Append(key);
            }
            progress.End();
        }
        // Emptied only after marking has read it; from here on it collects the new tets for the
        // next attempt. `marked` is not emptied, so tets that could not be improved are tried
        // again after their surroundings may have changed.
        list.Set(0, nullptr);
        int nSuccess = 0;
        {
            KvProgressCounter progress;
            progress.Begin(marked.GetN());
            for (uint32_t key : marked) {
                progress.Increment();
                // The tet is looked up by key at the last moment, because an earlier swap in this
                // loop may have deleted it as one of its old tets.
                const KvMeshElem3dHandle h = mesh->FindElem3dFromSearchKey(key);
                if (h.IsNull()) continue;
                if (!ltfm.ImproveTetByLocalTransformation(mesh, newTet, oldTet, KVMESH_BOUNDARYNORMAL, KvTolerance,
                                                          KvTolerance, h, nullptr, 3))
                    continue;
                // After a success the replaced tets are still in the mesh beside the new ones, and
                // deleting them is left to this loop. Without it both sets would fill the same
                // space.
                for (KvMeshElem3dHandle o : oldTet) mesh->DeleteFrozenElem3d(o);
                for (KvMeshElem3dHandle n : newTet) list.Append(mesh->GetElem3dSearchKey(n));
                ++nSuccess;
            }
            progress.End();
        }
        KvPrintf("%d succeeded.\n", nSuccess);
    }
}

// Moves the given nodes and their edge neighbours, leaving out fixed nodes, boundary nodes and
// nodes on face groups. The list may name a node several times, as nodes shared by bad tets do.
void KvHdomBatchSmoothNodeExhaustive(KvHexDominantMesh* mesh, const KvHdomBatchParameter& param,
                                     KvMeshSmoother* smoother, int64_t nNode, const KvMeshNodeHandle node[]) {
    KvArray<uint32_t> keys;
    for (int64_t i = 0; i < nNode; ++i) {
        // A node that may not move is skipped together with its edges, so its neighbours are not
        // gathered through it.
        if (!IsSmoothable(mesh, node[i])) continue;
        const KvMeshNode* n = mesh->GetNode(node[i]);
        keys.Append(n->searchKey);
        for (KvMeshEdgeHandle e : n->edgeList) {
            const KvMeshNodeHandle other = mesh->GetOtherNodeOfEdge(e, node[i]);
            if (IsSmoothable(mesh, other)) keys.Append(mesh->GetNode(other)->searchKey);
        }
    }
    // std::unique drops only adjacent repeats, so the keys have to be sorted first: 7, 3, 7
    // becomes 3, 7. Otherwise a node shared by several bad tets would be moved several times in
    // one round. What lies behind `last` is left over and must not be read.
    std::sort(keys.begin(), keys.end());
    const uint32_t* last = std::unique(keys.begin(), keys.end());
    KvArray<KvMeshNodeHandle> set;
    for (const uint32_t* k = keys.begin(); k != last; ++k) {
        const KvMeshNodeHandle h = mesh->FindNodeFromSearchKey(*k);
        if (!h.IsNull() && !IsOnFaceGroup(mesh, h)) set.Append(h);
    }
    const double step = 0.03;
    // Each round goes over the whole set, so in the second round a node is optimised against
    // neighbours that have already been moved.
    for (int i = 0; i < param.smthExhSelective; ++i)
        for (KvMeshNodeHandle h : set) smoother->ExhaustiveOptimization(mesh, h, &step, 0);
}

// Collects the corners of badly shaped tets from the mesh and the store, then hands them to the
// exhaustive smoothing, either in one call or in batches that bring their surroundings in from the
// store. Repeated corners are harmless within one batch, where the smoothing drops them.
void KvHdomBatchSmoothBadElemExhaustive(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                        const KvHdomBatchParameter& param, KvMeshSmoother* smoother,
                                        KvBubbleInterrupt* /*interrupt*/) {
    KvMeshQuality quality;
    KvArray<KvMeshNodeHandle> list;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h)) {
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        double rr = 0.0;
        if (!e || e->GetType() != KVMESH_TET || !quality.GetRadiusRatioOfTet(mesh, rr, h, nullptr)) continue;
        // Written as a negated comparison so that a NaN ratio is skipped as well; an infinite one
        // is kept.
        if (!(rr > kBadRadiusRatio)) continue;
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        AppendCorners(list, e->GetNodeList(corner), corner);
    }
    if (bulk)
        for (int64_t i = 0; i < bulk->GetNumTet(); ++i) {
            KvMeshNodeHandle corner[4];
            if (!bulk->GetTet(corner, *mesh, i)) continue;
            if (quality.GetRadiusRatioOfTetNodes(mesh, corner, nullptr) > kBadRadiusRatio)
                AppendCorners(list, 4, corner);
        }

    // Without a store, or when the parameters give no batch size, the whole list is handled in one
    // call with no transfer.
    const int64_t batch = bulk ? param.GetNodePerBulkTransfer(mesh->GetNumNode()) : 0;
    if (batch < 1) {
        KvPrintf("Exhaustive Smoothing for Bad Elems\n");
        KvHdomBatchSmoothNodeExhaustive(mesh, param, smoother, list.GetN(), list.GetArray());
        KvPrintf("Done\n");
        return;
    }
    for (int64_t first = 0; first < list.GetN();) {
        // The size depends on the mesh's node count, so it is asked for again in each batch.
        // Holding it to at least 1 makes `first` advance and the loop end. A list of 250 with a
        // size of 100 gives batches starting at 0, 100 and 200, the last with 50 nodes.
        int64_t size = param.GetNodePerBulkTransfer(mesh->GetNumNode());
        if (size < 1) size = 1;
        const int64_t n = std::min<int64_t>(size, list.GetN() - first);
        KvPrintf("Exhaustive Smoothing for Bad Elems: Batch %d (of %d)\n", static_cast<int>(first),
                 static_cast<int>(list.GetN()));
        KvMeshNodeKeyStore around(mesh);
        for (int64_t i = first; i < first + n; ++i)
            if (const KvMeshNode* r = mesh->GetNode(list[i])) around.AddKey(r->searchKey);
        // The pull has to come before the smoothing, which finds neighbours and tests for the
        // boundary through the mesh alone. The push follows before the next batch, so that the
        // pulled surroundings do not pile up in the mesh.
        KvMeshPullFromBulkAroundNode(nullptr, *mesh, bulk, around, 3, 0, nullptr, nullptr, param.nThread, KVBULK_ALL);
        KvHdomBatchSmoothNodeExhaustive(mesh, param, smoother, n, list.GetArray() + first);
        KvMeshPushToBulk(*mesh, bulk);
        first += n;
    }
}

void KvHdomBatchTestSmoothing(KvHexDominantMesh* mesh) {
    KvMeshSmoother smoother;
    // 5 degrees in radians, about 0.087.
    const double flatAngle = 5.0 * std::numbers::pi / 180.0;
    for (int i = 0; i < 10; ++i) {
        std::fprintf(stdout, "Smoothing %d/%d\n", i, 10);
        for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh->FindNextNode(h)) {
            const KvMeshNode* n = mesh->GetNode(h);
            // One element that is not a tet, or that cannot be resolved, keeps the node where it
            // is. A node without elements still counts as all tets.
            bool allTets = true;
            for (KvMeshElem3dHandle e : n->elem3dList) {
                const KvMeshElem3d* r = mesh->GetElem3d(e);
                allTets = allTets && r && r->GetType() == KVMESH_TET;
            }
            if (allTets) smoother.VolumeEqualizationIncludingBoundary(mesh, h, &flatAngle);
        }
    }
}

void KvHdomBatchDeleteUnusedNode(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk) {
    KvKeyStore stored(1024);
    stored.EnableAutoResizing();
    // A node used only by elements of the store can look unused to the mesh, which does not hold
    // those elements. Its key must be known before the walk, or the deletion would take a node the
    // store still refers to.
    if (bulk) bulk->AddNodeKeyToStore(stored);
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()), next; !h.IsNull(); h = next) {
        // The successor is fetched first, because the walk cannot go on from a node that has been
        // deleted.
        next = mesh->FindNextNode(h);
        const KvMeshNode* n = mesh->GetNode(h);
        if (n && n->IsUnused() && !stored.IsIncluded(n->searchKey)) mesh->DeleteNode(h);
    }
}

// Removes the elements that have no corner on a face group. The corner keys of the grouped faces
// are collected completely before the first removal, and the same set then serves the mesh and the
// store.
void KvHdomBatchMakeCave(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk) {
    KvKeyStore onGroup(1024);
    onGroup.EnableAutoResizing();
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh->FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        if (!f || f->faceGroupId < 0) continue;
        KvMeshNodeHandle corner[4];
        const int nc = f->GetNodeList(corner);
        for (int k = 0; k < nc; ++k)
            if (const KvMeshNode* n = mesh->GetNode(corner[k])) onGroup.AddKey(n->searchKey);
    }
    // One corner on a group is enough to keep an element, so those that touch a group at a single
    // node stay too.
    auto touchesGroup = [&](int nc, const KvMeshNodeHandle corner[]) {
        for (int k = 0; k < nc; ++k) {
            const KvMeshNode* n = mesh->GetNode(corner[k]);
            if (n && onGroup.IsIncluded(n->searchKey)) return true;
        }
        return false;
    };

    int nMain = 0;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()), next; !h.IsNull(); h = next) {
        next = mesh->FindNextElem3d(h);
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        if (!e) continue;
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        const int nc = e->GetNodeList(corner);
        if (touchesGroup(nc, corner)) continue;
        // Counts only the suppressions that the mesh reports as done; the handle of the next
        // element was taken beforehand.
        if (mesh->SuppressElem3d(h)) ++nMain;
    }
    int nBulk = 0;
    if (bulk)
        for (int64_t g = 0; g < bulk->GetNumElem3d(); ++g) {
            int type = 0;
            KvMeshNodeHandle corner[KVMESH_MAX_NODE];
            // Only an element that can be read and touches a group is kept. One that cannot be
            // read goes on to ClearElem3d and is counted if that succeeds.
            if (bulk->GetElem3d(type, corner, *mesh, g) &&
                touchesGroup(KvHexDominantMesh::GetNumNodeFromElemType(type), corner))
                continue;
            if (bulk->ClearElem3d(g)) ++nBulk;
        }
    std::fprintf(stdout, "Deleted %d from main %d from bulk\n", nMain, nBulk);
}

void KvHdomBatchSmoothSurfaceForTet(KvHexDominantMesh* mesh, KvBulkElem3dStore* /*bulk*/,
                                    const KvMeshSmoother* smoother, KvShell* refShell, const KvShlExtInfo* refExt,
                                    int nIteration) {
    // The reduced-memory store is refused by the parser, so every element is
    // in the mesh here.
    KvMeshSmoother own;
    // Only this setting is taken from the caller's smoother, with 0 when there is none; the rest
    // of `own` keeps its defaults and the caller's object stays unchanged.
    own.useMultipleMeasure = smoother ? smoother->useMultipleMeasure : 0;
    KvShellSrmSmoother srm;
    KvShell shell;
    KvShlExtInfo shellExt;
    KvShellSearchTable table(1024);
    table.EnableAutoResizing();
    shell.AttachSearchTable(&table);
    // The preparation fills `srm` and `shell` once, and the iterations all work on that same pair.
    // Any result other than 1 skips the smoothing and is reported to the log and the console.
    if (own.PrepareSurfaceSmoothing(mesh, &srm, &shell, &shellExt, refShell, refExt, 1, 0) == 1) {
        for (int i = 0; i < nIteration; ++i) own.SurfaceSmoothingAll(mesh, &srm, &shell, 1, 0);
    } else {
        KvPrintf::PrintTo(&KvGetBubbleLogFile(), "SRFSMOOTHERR\n");
        KvPrintf("Failed initialize surface smoothing for tet.\n");
        KvPrintf("No surface smoothing has been performed.\n");
    }
    // Reached after a failed preparation as well, so whatever `srm` had set up by then is also
    // cleaned up.
    srm.CleanUp();
    // Locals are destroyed in reverse order, so `table` goes before `shell`. Detaching it here
    // keeps the shell from holding a pointer to a destroyed table.
    shell.DetachSearchTable();
}
