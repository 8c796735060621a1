// The improvement schemes of the meshing stage: the dispatcher, the batched
// run over the whole mesh or over slices of the reduced-memory store, the pass
// of local transformations over a list of bad tetrahedra, and the clean-up of
// tetrahedra with two boundary faces.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/interrupt.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"
#include "hexmesh/region_transfer.h"
#include "hexstage/batch_parameter.h"
#include "hexstage/improvement_steps.h"
#include "meshopt/front_back_connector.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/node_grouping.h"
#include "meshopt/quality_pass.h"
#include "meshopt/smoother.h"

namespace {

// Progress lines of a pass come at most this often.
constexpr uint32_t kProgressIntervalMs = 2000;
// Tries (or faces) between reads of the clock where it only paces a
// progress line.
constexpr int64_t kClockStride = 32;
// Relative volume change a flip may make: interior flips only reconnect the
// region, so any change there is rounding. Flips that change boundary
// triangles are held to the global tolerance (taken when the pass runs, since
// the stage sets it from the part): a looser bound lets them move the
// boundary off the input surface, so only swaps within a flat stretch of
// boundary remain.
constexpr double kInteriorVolumeTolerance = 0.001;
// The budget of each bad-element loop of the mid-surface preparation.
constexpr int kMidSurfaceBudgetSeconds = 360;

uint32_t ElapsedMs(uint32_t start) { return KvGetProcessClock() - start; }

// The failures of the last passes on this thread, kept for the next passes
// (which take them up or drop them) when later passes were expected.
thread_local std::unique_ptr<KvFlipFailures> keptFailures;

// Passes over one bad-element list while each improves something, within the
// time limit (seconds; 0 or less: none). The first pass always runs. keep:
// the failures stay for the next passes (see KvFlipFailures::Keep).
void RunPasses(KvArray<int32_t>& list, KvHexDominantMesh* mesh, KvMeshLocalTransformation* ltfm, int measure,
               double threshold, int depth, const KvTensorField* field, int limitSeconds, bool keep = false) {
    const uint32_t start = KvGetProcessClock();
    std::unique_ptr<KvFlipFailures> failures = std::move(keptFailures);
    if (failures && !failures->Resume(mesh)) failures.reset();
    if (!failures) failures = std::make_unique<KvFlipFailures>(mesh);
    // The passes move no node and keep their measure and field.
    const KvMeshFlipRefusalScope refusalScope;
    for (;;) {
        const double elapsed = ElapsedMs(start) / 1000.0;
        const double budget = limitSeconds > 0 ? limitSeconds - elapsed : 0.0;
        if (KvHdomBatchImproveTetByLocalTransformation(list, mesh, ltfm, measure, &threshold, depth, field,
                                                       budget, failures.get()) != 1)
            break;
        if (limitSeconds > 0 && ElapsedMs(start) / 1000.0 >= limitSeconds) break;
    }
    if (keep && failures->Keep(mesh)) keptFailures = std::move(failures);
}

// Schemes 0 and 1: the bad tetrahedra by the "-tetqual" measure above
// "-rrthr", improved until a pass changes nothing or "-ltfmtimelimit" runs out.
void LocalTransformation(KvHexDominantMesh* mesh, KvMeshLocalTransformation* ltfm,
                         const KvHdomBatchParameter& param, const KvTensorField* field, int depth, bool keep) {
    KvArray<int32_t> list;
    KvMeshMarkBadTet(list, mesh, param.tetQualityMeasure, param.radiusRatioThreshold, 0.0, field, param.nThread);
    RunPasses(list, mesh, ltfm, param.tetQualityMeasure, param.radiusRatioThreshold, depth, field,
              param.localTfmTimeLimit, keep);
}

void BadElementLoop(KvHexDominantMesh* mesh, KvMeshLocalTransformation* ltfm, const KvHdomBatchParameter& param,
                    int measure, double threshold) {
    KvArray<int32_t> list;
    KvMeshMarkBadTet(list, mesh, measure, threshold, 0.0, nullptr, param.nThread);
    RunPasses(list, mesh, ltfm, measure, threshold, 2, nullptr, kMidSurfaceBudgetSeconds);
}

void MidSurfacePreparation(KvHexDominantMesh* mesh, KvMeshLocalTransformation* ltfm,
                           const KvHdomBatchParameter& param) {
    ltfm->allowBoundaryChange = param.extraBoundaryEnforcement ? 0 : 1;
    ltfm->nThread = param.nThread;
    for (int i = 0; i < 10; ++i) ltfm->ImproveExposedTetBySwapping(mesh);
    BadElementLoop(mesh, ltfm, param, KVMESH_NUMEXTEDGE, 3.0);
    BadElementLoop(mesh, ltfm, param, KVMESH_RADIUSRATIO, 20.0);
    for (int i = 0; i < 10; ++i) ltfm->ImproveExposedTetBySwapping(mesh);
    BadElementLoop(mesh, ltfm, param, KVMESH_NUMEXTEDGE, 3.0);

    KvMeshFrontBackConnector connector;
    connector.ClearCrossEdge();
    for (KvMeshFrontBackPairItem* p = mesh->FindNextFrontBackPair(nullptr); p; p = mesh->FindNextFrontBackPair(p)) {
        connector.CollectPairNode(mesh, mesh->GetFrontBackPairProp(p));
        connector.CollectCrossEdge(mesh);
    }
    for (KvMeshFrontBackPairItem* p = mesh->FindNextFrontBackPair(nullptr); p; p = mesh->FindNextFrontBackPair(p)) {
        const KvMeshFrontBackPair* pair = mesh->GetFrontBackPairProp(p);
        KvArray<KvMeshElem2dHandle> openFace[2];
        connector.CollectPairNode(mesh, pair);
        connector.CollectOpenFace(openFace, mesh, pair);
        connector.ConnectOpenFace(openFace, mesh);
        connector.RemoveInnerEdge(mesh);
    }
    // The connector's flips commit by leaving the replaced tets frozen.
    mesh->DeleteFrozenElem3dAll();
    KvHdomBatchDeleteTwoFaceExposedTet(mesh);
}

// A set of search keys as one bit per key: the passes ask about every tet
// around each change, and a bit is one memory read where a hashed set
// costs two or three.
class SearchKeyBits {
public:
    bool Includes(uint32_t key) const {
        const size_t w = key >> 6;
        return w < bits_.size() && (bits_[w] >> (key & 63) & 1) != 0;
    }
    void Add(uint32_t key) {
        const size_t w = key >> 6;
        if (w >= bits_.size()) bits_.resize(std::max(w + 1, 2 * bits_.size()), 0);
        bits_[w] |= uint64_t{1} << (key & 63);
    }
    void Delete(uint32_t key) {
        const size_t w = key >> 6;
        if (w < bits_.size()) bits_[w] &= ~(uint64_t{1} << (key & 63));
    }

private:
    std::vector<uint64_t> bits_;
};

// Loads the records of the targets a few tries ahead, a step per try: a
// search reads its target's tet, edges, faces, corners and the tets across
// its faces first thing, and on a large part those have long left the
// caches by then. Each step reads what the step before loaded and only
// starts loads of its own; a handle gone stale meanwhile costs a useless
// load, never a different answer.
class TargetWarmer {
public:
    TargetWarmer(const KvHexDominantMesh* mesh, const KvArray<int32_t>& list, const KvFlipFailures* failures)
        : mesh_(mesh), list_(list), failures_(failures) {}

    // Called as try k starts.
    void Ahead(int64_t k) {
        const int64_t n = list_.GetN();
        if (k + 4 < n) {
            mesh_->elem3dKeyTable.Prefetch(static_cast<uint32_t>(list_[k + 4]));
            if (failures_) failures_->Prefetch(static_cast<uint32_t>(list_[k + 4]));
        }
        if (k + 3 < n) Load(mesh_->elem3dStore, Resolve(k + 3));
        if (k + 2 < n) LoadSides(Resolve(k + 2));
        if (k + 1 < n) LoadCorners(Resolve(k + 1));
    }

private:
    template <typename Store, typename H>
    static void Load(const Store& store, H h) {
        if (!store.InRange(h)) return;
        const auto* r = store.Slot(h);
        __builtin_prefetch(r);
        __builtin_prefetch(reinterpret_cast<const char*>(r) + sizeof *r - 1);
    }
    KvMeshElem3dHandle Resolve(int64_t j) {
        Resolved& a = ahead_[j & 3];
        if (a.at != j) a = {j, mesh_->FindElem3dFromSearchKey(static_cast<uint32_t>(list_[j]))};
        return a.h;
    }
    const KvMeshElem3d* Tet(KvMeshElem3dHandle h) const {
        const auto& tets = mesh_->elem3dStore;
        if (!tets.InRange(h)) return nullptr;
        const KvMeshElem3d* r = tets.Slot(h);
        return r->GetType() == KVMESH_TET && !r->IsAside() ? r : nullptr;
    }
    void LoadSides(KvMeshElem3dHandle h) {
        const KvMeshElem3d* r = Tet(h);
        if (!r) return;
        const KvMeshEdgeHandle* e = r->edge;
        const KvMeshElem2dHandle* f = r->face;
        for (int i = 0; i < 6; ++i) Load(mesh_->edgeStore, e[i]);
        for (int i = 0; i < 4; ++i) Load(mesh_->elem2dStore, f[i]);
    }
    void LoadCorners(KvMeshElem3dHandle h) {
        const KvMeshElem3d* r = Tet(h);
        if (!r) return;
        const KvMeshEdgeHandle* e = r->edge;
        // Two opposite edges hold the four corners.
        for (int i : {0, 5})
            if (mesh_->edgeStore.InRange(e[i])) {
                const KvMeshEdge* x = mesh_->edgeStore.Slot(e[i]);
                Load(mesh_->nodeStore, x->node[0]);
                Load(mesh_->nodeStore, x->node[1]);
            }
        const KvMeshElem2dHandle* f = r->face;
        for (int i = 0; i < 4; ++i) {
            if (!mesh_->elem2dStore.InRange(f[i])) continue;
            const KvMeshElem2d* x = mesh_->elem2dStore.Slot(f[i]);
            if (x->elem3dList.GetN() != 2) continue;
            for (KvMeshElem3dHandle t : x->elem3dList)
                if (t != h) Load(mesh_->elem3dStore, t);
        }
    }

    struct Resolved {
        int64_t at = -1;
        KvMeshElem3dHandle h;
    };
    const KvHexDominantMesh* mesh_;
    const KvArray<int32_t>& list_;
    const KvFlipFailures* failures_;
    Resolved ahead_[4];
};

// The edge two faces of a tetrahedron share.
KvMeshEdgeHandle SharedEdge(const KvHexDominantMesh* mesh, KvMeshElem2dHandle a, KvMeshElem2dHandle b) {
    KvMeshEdgeHandle edge;
    return mesh->GetSharedEdgeOfElem2ds(edge, a, b) ? edge : KvMeshEdgeHandle();
}

#ifdef KVMESH_CHECK_FLIP_SKIPS
// The check build runs the search of every skipped target, with no stamps
// written, and stops when it would not have failed without changing the mesh.
void CheckSkippedSearch(KvHexDominantMesh* mesh, KvMeshLocalTransformation* ltfm, KvMeshElem3dList& newTet,
                        KvMeshElem3dList& oldTet, int measure, KvMeshElem3dHandle target,
                        const KvTensorField* field, int depth, uint32_t key) {
    KvMeshNodeStamps* const stamps = kvMeshNodeStamps;
    kvMeshNodeStamps = nullptr;
    const KvFlipFailures::Mark mark{
        {mesh->nodeKeyCounter, mesh->edgeKeyCounter, mesh->elem2dKeyCounter, mesh->elem3dKeyCounter},
        kvMeshFlipWideReads};
    const int64_t live[4] = {mesh->nodeStore.nLive, mesh->edgeStore.nLive, mesh->elem2dStore.nLive,
                             mesh->elem3dStore.nLive};
    const int improved = ltfm->ImproveTetByLocalTransformation(mesh, newTet, oldTet, measure, kInteriorVolumeTolerance,
                                                               KvTolerance, target, field, depth);
    const bool same = live[0] == mesh->nodeStore.nLive && live[1] == mesh->edgeStore.nLive &&
                      live[2] == mesh->elem2dStore.nLive && live[3] == mesh->elem3dStore.nLive;
    kvMeshNodeStamps = stamps;
    if (improved || !same || !KvFlipFailures::Pure(mesh, mark)) {
        std::fprintf(stderr, "skipped flip search of tet %u (depth %d) would have %s\n", key, depth,
                     improved ? "improved it" : "changed the mesh");
        std::abort();
    }
}
#endif

}  // namespace

void KvHdomBatchForgetFlipFailures() { keptFailures.reset(); }

int KvHdomBatchImproveTetByLocalTransformation(KvArray<int32_t>& list, KvHexDominantMesh* mesh,
                                               KvMeshLocalTransformation* ltfm, int measure,
                                               const double* thresholds, int depth, const KvTensorField* field,
                                               double budgetSeconds, KvFlipFailures* failures) {
    const double threshold = thresholds[0];
    if (failures)
        failures->Use({measure, depth, field, ltfm, ltfm->allowBoundaryChange, KvTolerance});
    SearchKeyBits pending, settled;
    for (int32_t key : list) pending.Add(static_cast<uint32_t>(key));
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h)) {
        const uint32_t key = mesh->GetElem3dSearchKey(h);
        if (!pending.Includes(key)) settled.Add(key);
    }

    KvPrintf("Improve Tets by Local Transformation (depth=%d).\n", depth);
    static const char* const kSpinner[] = {" ", "-", "+", "*"};
    const uint32_t start = KvGetProcessClock();
    uint32_t lastLine = start;
    int spinner = 0;
    int nSuccess = 0, nFail = 0;
    KvMeshQuality quality;
    KvMeshElem3dList newTet, oldTet;
    KvArray<KvMeshNodeHandle, 64> corners;
    KvArray<uint32_t> around;
    TargetWarmer warmer(mesh, list, failures);
    // Without a budget the clock only paces the progress line, and a read
    // every few tries does that as well: a try takes some microseconds and
    // a read a good part of one.
    const bool timed = budgetSeconds > 0.0;
    int64_t k = 0;
    for (; k < list.GetN(); ++k) {
        const bool readClock = timed || k % kClockStride == 0;
        const uint32_t now = readClock ? KvGetProcessClock() : lastLine;
        if (timed && (now - start) / 1000.0 > budgetSeconds) {
            KvPrintf("\n");
            KvPrintf("Time Out. (%d seconds have elapsed)\n", static_cast<int>(ElapsedMs(start) / 1000));
            break;
        }
        warmer.Ahead(k);
        const uint32_t key = static_cast<uint32_t>(list[k]);
        pending.Delete(key);
        if (readClock && now - lastLine >= kProgressIntervalMs) {
            lastLine = now;
            KvPrintf("%d/%d (Success:%d  Fail:%d)%s     \r", static_cast<int>(k), static_cast<int>(list.GetN()),
                     nSuccess, nFail, kSpinner[spinner]);
            spinner = (spinner + 1) % 4;
        }
        const KvMeshElem3dHandle target = mesh->FindElem3dFromSearchKey(key);
        if (target.IsNull()) {
            ++nSuccess;
            continue;
        }
        if (failures && failures->WouldFailAgain(mesh, key, target)) {
#ifdef KVMESH_CHECK_FLIP_SKIPS
            CheckSkippedSearch(mesh, ltfm, newTet, oldTet, measure, target, field, depth, key);
#endif
            failures->CountSkip();
            ++nFail;
            continue;
        }
        const KvFlipFailures::Mark mark = failures ? failures->Begin(mesh) : KvFlipFailures::Mark{};
        if (!ltfm->ImproveTetByLocalTransformation(mesh, newTet, oldTet, measure, kInteriorVolumeTolerance,
                                                   KvTolerance, target, field,
                                                   depth)) {
            if (failures) failures->Failed(mesh, key, mark);
            ++nFail;
            continue;
        }
        for (KvMeshElem3dHandle h : oldTet) mesh->DeleteFrozenElem3d(h);
        ++nSuccess;

        // The tets around the new ones that have not been judged yet: bad
        // ones join the list, the others are settled. The new tets share
        // most corners, and each corner's tets are read once.
        corners.Alloc(0, 1);
        for (KvMeshElem3dHandle h : newTet) {
            const KvMeshElem3d* e = mesh->GetElem3d(h);
            if (!e) continue;
            KvMeshNodeHandle corner[KVMESH_MAX_NODE];
            const int nc = e->GetNodeList(corner);
            for (int c = 0; c < nc; ++c)
                if (std::find(corners.begin(), corners.end(), corner[c]) == corners.end()) corners.Append(corner[c]);
        }
        around.Alloc(0, 1);
        for (KvMeshNodeHandle c : corners) {
            const KvMeshNode* n = mesh->GetNode(c);
            if (!n) continue;
            for (KvMeshElem3dHandle t : n->elem3dList) {
                const KvMeshElem3d* te = mesh->GetElem3d(t);
                if (!te || te->GetType() != KVMESH_TET) continue;
                if (pending.Includes(te->searchKey) || settled.Includes(te->searchKey)) continue;
                around.Append(te->searchKey);
            }
        }
        std::sort(around.begin(), around.end());
        const uint32_t* last = std::unique(around.begin(), around.end());
        for (const uint32_t* p = around.begin(); p != last; ++p) {
            const KvMeshElem3dHandle t = mesh->FindElem3dFromSearchKey(*p);
            if (t.IsNull()) continue;
            // Without a field there is no metric, and the centre is not read.
            KvMatrix3x3 m;
            const KvMatrix3x3* metric = field ? KvGetSizeFieldMetric(m, field, mesh->GetElem3dCenter(t)) : nullptr;
            if (quality.GetElem3dQualityMeasure(mesh, t, metric, measure) > threshold) {
                list.Append(static_cast<int32_t>(*p));
                pending.Add(*p);
            } else {
                settled.Add(*p);
            }
        }
    }

    KvPrintf("%d/%d (Success:%d  Fail:%d)      \r", static_cast<int>(k), static_cast<int>(k), nSuccess, nFail);
    KvPrintf("\n");
    KvPrintf("Deleting Temporary Faces and Tets\n");
    mesh->DeleteFrozenElem3dAll();
    {
        KvProgressCounter progress;
        progress.Begin(mesh->GetNumElem2d());
        // The counter reads the clock each time it is told: once every few
        // faces keeps its line as it was.
        int64_t seen = 0;
        for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()), next; !h.IsNull(); h = next) {
            next = mesh->FindNextElem2d(h);
            if (++seen % kClockStride == 0) progress.Show(seen);
            if (mesh->IsElem2dUnusedByElem3d(h)) mesh->DeleteElem2d(h);
        }
        progress.End();
    }
    KvPrintf("Time elapsed: %lf seconds\n", ElapsedMs(start) / 1000.0);
    KvPrintf("%d/%d (Success:%d  Fail:%d  Remain:%d)\n", static_cast<int>(k), static_cast<int>(list.GetN()), nSuccess,
             nFail, static_cast<int>(list.GetN() - k));
    KvPrintf("\n");

    for (int64_t i = list.GetN() - 1; i >= 0; --i)
        if (mesh->FindElem3dFromSearchKey(static_cast<uint32_t>(list[i])).IsNull()) list.DeleteBySwapping(i);
    return nSuccess > 0 ? 1 : 0;
}

void KvHdomBatchImproveMesh(void* /*context*/, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                            KvMeshLocalTransformation* ltfm, KvMeshSmoother* smoother,
                            const KvHdomBatchParameter& param, const KvTensorField* field, int /*measure*/,
                            double /*threshold*/, int scheme) {
    switch (scheme) {
        case KVHDOM_SCHEME_MIDSURFPREP:
            MidSurfacePreparation(mesh, ltfm, param);
            return;
        case KVHDOM_SCHEME_VOLEQ:
            if (param.smthVolEq >= 1) {
                KvMeshNodeGrouping grouping;
                grouping.MakeGroup(mesh, param.nThread);
                for (int i = 0; i < param.smthVolEq; ++i) smoother->VolumeEqualizationAll(mesh, 1, 1, grouping);
            }
            return;
        case KVHDOM_SCHEME_EXHAUSTIVE:
            if (param.smthExhaustive >= 1) {
                smoother->useMultipleMeasure = 1;
                KvMeshNodeGrouping grouping;
                grouping.MakeGroup(mesh, param.nThread);
                KvMeshQuality quality;
                const double ratio = 0.03;
                const KvMeshNodeHandle noWatch;
                for (int i = 0; i < param.smthExhaustive; ++i)
                    smoother->ExhaustiveOptimizationAll(mesh, &ratio, &quality, grouping, &noWatch);
            }
            return;
        case KVHDOM_SCHEME_LINEARPROG:
            for (int i = 0; i < param.smthLinearProg; ++i) smoother->LinearProgrammingAll(mesh, 0, 0, 0);
            return;
        case KVHDOM_SCHEME_CONSTLINEARPROG:
            for (int i = 0; i < param.smthConstLinearProg; ++i) smoother->LinearProgrammingAll(mesh, 1, 0, 0);
            return;
        case KVHDOM_SCHEME_LAPLACIAN:
            for (int i = 0; i < param.smthLaplacian; ++i) smoother->LaplacianSmoothingAll(mesh, 0);
            return;
        case KVHDOM_SCHEME_CONSTLAPLACIAN:
            for (int i = 0; i < param.smthConstLaplacian; ++i) smoother->LaplacianSmoothingAll(mesh, 1);
            return;
        case KVHDOM_SCHEME_LOCALTFM:
            ltfm->allowBoundaryChange = param.extraBoundaryEnforcement ? 0 : 1;
            LocalTransformation(mesh, ltfm, param, field, param.nLocalTfm, false);
            return;
        default:
            // The passes after the smoothers ask many of the same searches
            // again. Not with the store: its slices are pulled and pushed back.
            LocalTransformation(mesh, ltfm, param, field, param.delaunayTetNLocalTfm,
                                !bulk && param.nLocalTfm > 0);
            return;
    }
}

void KvHdomBatchImproveByLocalTransformation(void* context, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                             KvMeshLocalTransformation* ltfm, KvMeshSmoother* smoother,
                                             const KvHdomBatchParameter& param, const KvTensorField* field,
                                             int measure, double threshold, int scheme, KvBubbleInterrupt* interrupt) {
    if (!bulk || param.GetNodePerBulkTransfer(mesh->GetNumNode()) < 1) {
        KvHdomBatchImproveMesh(context, mesh, bulk, ltfm, smoother, param, field, measure, threshold, scheme);
        KvExitIfInterrupted(interrupt);
        return;
    }

    // Slices along the longest axis, each with only the part of the mesh it
    // needs pulled out of the store.
    KvArray<uint32_t> key;
    KvArray<double> coordinate;
    KvMeshMakeNodeKeyListSortedByAxis(key, coordinate, *mesh, mesh->GetLongestAxis());
    const bool regionOnly = scheme == KVHDOM_SCHEME_LOCALTFM_AFTER_DELAUNAY || scheme == KVHDOM_SCHEME_LOCALTFM ||
                            scheme < 0 || scheme > KVHDOM_SCHEME_CONSTLAPLACIAN;
    for (int64_t first = 0; first < key.GetN();) {
        int64_t size = param.GetNodePerBulkTransfer(mesh->GetNumNode());
        if (size < 1) size = 1;
        const int64_t last = std::min<int64_t>(first + size, key.GetN()) - 1;
        KvArray<uint32_t> border;
        if (!regionOnly) {
            bulk->PullNodeRangeFromBulk(nullptr, border, *mesh, key.GetN(), key.GetArray(), first, last);
        } else {
            KvMeshNodeKeyStore slice(mesh);
            for (int64_t i = first; i <= last; ++i) slice.AddKey(key[i]);
            KvMeshNodeKeyStore bad(mesh);
            bulk->MarkNodeOfLowQualityElem3d(bad, *mesh, measure, threshold, &slice);
            KvMeshAddNodeKeyWithQualityThreshold(bad, mesh, measure, threshold, param.nThread, &slice);
            KvMeshElem3dList pulled;
            KvMeshPullFromBulkAroundNode(&pulled, *mesh, bulk, bad, 2, 0, nullptr, &slice, param.nThread, KVBULK_ALL);
            KvMeshCollectEdgeInRegion(border, *mesh, bad, static_cast<int>(pulled.GetN()), pulled.GetArray(), bulk);
        }
        KvHdomBatchImproveMesh(context, mesh, bulk, ltfm, smoother, param, field, measure, threshold, scheme);
        KvExitIfInterrupted(interrupt);
        bulk->PushBackToBulk(border, *mesh);
        mesh->RebuildSearchTables();
        first = last + 1;
    }
}

void KvHdomBatchDeleteTwoFaceExposedTet(KvHexDominantMesh* mesh) {
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()), next; !h.IsNull(); h = next) {
        next = mesh->FindNextElem3d(h);
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        if (!e || e->GetType() != KVMESH_TET) continue;
        KvMeshElem2dHandle boundary[4], inner[4];
        int nBoundary = 0, nInner = 0;
        for (int f = 0; f < 4; ++f) {
            if (mesh->IsBoundaryElem2d(e->face[f]))
                boundary[nBoundary++] = e->face[f];
            else
                inner[nInner++] = e->face[f];
        }
        if (nBoundary != 2) continue;
        const int32_t group = mesh->GetElem2dFaceGroupId(boundary[0]);
        if (mesh->GetElem2dFaceGroupId(boundary[1]) != group) continue;
        const KvMeshEdgeHandle fold = SharedEdge(mesh, boundary[0], boundary[1]);
        if (fold.IsNull() || mesh->GetEdgeConstEdgeId(fold) >= 0) continue;
        const KvMeshEdgeHandle hinge = SharedEdge(mesh, inner[0], inner[1]);
        if (hinge.IsNull() || mesh->IsBoundaryEdge(hinge)) continue;
        mesh->SetElem2dFaceGroupId(inner[0], group);
        mesh->SetElem2dFaceGroupId(inner[1], group);
        mesh->DeleteElem3d(h);
    }
}
