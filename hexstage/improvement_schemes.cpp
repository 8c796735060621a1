// The improvement schemes of the meshing stage: the dispatcher, the batched
// run over the whole mesh or over slices of the reduced-memory store, the pass
// of local transformations over a list of bad tetrahedra, and the clean-up of
// tetrahedra with two boundary faces.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>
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

    // Called as try k starts. On a mesh within the caches only the skip
    // table's slot and the tet are asked for: the rest is found there
    // anyway. On one past them the steps start a try earlier, and a last
    // one warms the refusal slots of the next target's faces from the tets
    // across them.
    void Ahead(int64_t k) {
        const int64_t n = list_.GetN();
        const int64_t j = k + lead_;
        // The key's bucket in two steps, so that neither waits on memory.
        if (lead_ > 0 && j + 5 < n) mesh_->elem3dKeyTable.PrefetchBucket(static_cast<uint32_t>(list_[j + 5]));
        if (j + 4 < n) {
            if (lead_ > 0) mesh_->elem3dKeyTable.PrefetchRow(static_cast<uint32_t>(list_[j + 4]));
            if (failures_) failures_->Prefetch(static_cast<uint32_t>(list_[j + 4]));
        }
        if (j + 3 < n) Load(mesh_->elem3dStore, Resolve(j + 3));
        if (lead_ == 0) return;
        if (j + 2 < n) LoadSides(Resolve(j + 2));
        if (j + 1 < n) LoadCorners(Resolve(j + 1));
        if (k + 1 < n) LoadRefusals(Resolve(k + 1));
    }

private:
    template <typename Store, typename H>
    [[gnu::always_inline]] static void Load(const Store& store, H h) {
        if (!store.InRange(h)) return;
        const auto* r = store.Slot(h);
        __builtin_prefetch(r);
        __builtin_prefetch(reinterpret_cast<const char*>(r) + sizeof *r - 1);
    }
    KvMeshElem3dHandle Resolve(int64_t j) {
        Resolved& a = ahead_[j & 7];
        if (a.at != j) a = {j, mesh_->FindElem3dFromSearchKey(static_cast<uint32_t>(list_[j]))};
        return a.h;
    }
    const KvMeshElem3d* Tet(KvMeshElem3dHandle h) const {
        const auto& tets = mesh_->elem3dStore;
        if (!tets.InRange(h)) return nullptr;
        const KvMeshElem3d* r = tets.Slot(h);
        return r->GetType() == KVMESH_TET && !r->IsAside() ? r : nullptr;
    }
    [[gnu::always_inline]] void LoadSides(KvMeshElem3dHandle h) {
        const KvMeshElem3d* r = Tet(h);
        if (!r) return;
        const KvMeshEdgeHandle* e = r->edge;
        const KvMeshElem2dHandle* f = r->face;
        for (int i = 0; i < 6; ++i) Load(mesh_->edgeStore, e[i]);
        for (int i = 0; i < 4; ++i) Load(mesh_->elem2dStore, f[i]);
    }
    [[gnu::always_inline]] void LoadCorners(KvMeshElem3dHandle h) {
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

    // The 2-3 flip on each face asks the refusals first, keyed by the tets
    // on the face in their order there.
    [[gnu::always_inline]] void LoadRefusals(KvMeshElem3dHandle h) {
        const KvMeshFlipRefusals* refusals = kvMeshThreadFlipRefusals;
        const KvMeshElem3d* r = Tet(h);
        if (!refusals || !r) return;
        const auto& faces = mesh_->elem2dStore;
        const auto& tets = mesh_->elem3dStore;
        for (int i = 0; i < 4; ++i) {
            if (!faces.InRange(r->face[i])) continue;
            const KvMeshElem2d* x = faces.Slot(r->face[i]);
            if (x->elem3dList.GetN() != 2) continue;
            const KvMeshElem3dHandle a = x->elem3dList[0], b = x->elem3dList[1];
            if (!tets.InRange(a) || !tets.InRange(b)) continue;
            KvMeshFlipRefusals::Key key = {1, tets.Slot(a)->searchKey, tets.Slot(b)->searchKey};
            refusals->Prefetch(key);
        }
    }

    struct Resolved {
        int64_t at = -1;
        KvMeshElem3dHandle h;
    };
    const KvHexDominantMesh* mesh_;
    const KvArray<int32_t>& list_;
    const KvFlipFailures* failures_;
    const int64_t lead_ = mesh_->IsPastCaches() ? 1 : 0;
    Resolved ahead_[8];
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

#ifdef KVMESH_CHECK_FLIP_REPLAY
// The check build keeps the edits of every failed search (none for a pure
// failure) and, when the same target is searched again, compares the new
// search's edits with the kept ones, by how much changed since at the
// corners and the edited nodes (nothing; only edits other failed searches
// undid; edits that stayed) and by whether the lists there are in the
// order the kept search found.
class ReplayCheck {
public:
    struct Rec {
        uint64_t session = 0, at = 0;
        int depth = 0, measure = 0;
        bool pure = false;
        uint64_t ordersBefore = 0, ordersAfter = 0;
        std::vector<uint64_t> words;
        std::vector<size_t> starts;
        std::vector<KvMeshNodeHandle> nodes;
    };
    enum Class { kNone, kOther, kStrict, kRelaxed, kSuccess, kClasses };
    // The order of every list at the target's corners and at the nodes
    // next to them, and of the lists of the edges at the corners.
    static uint64_t Orders(const KvHexDominantMesh* mesh, KvMeshElem3dHandle target) {
        const KvMeshElem3d* t = mesh->GetElem3d(target);
        if (!t) return 0;
        KvMeshNodeHandle corner[4];
        KvMeshTetCorners(mesh, t, corner);
        uint64_t h = 1469598103934665603ull;
        const auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
        std::vector<KvMeshNodeHandle> near(corner, corner + 4);
        for (KvMeshNodeHandle c : corner)
            if (const KvMeshNode* n = mesh->GetNode(c))
                for (KvMeshEdgeHandle e : n->edgeList)
                    if (const KvMeshEdge* r = mesh->GetEdge(e)) {
                        near.push_back(r->node[0] == c ? r->node[1] : r->node[0]);
                        mix(e.Get());
                        for (auto f : r->elem2dList) mix(f.Get());
                        mix(~0ull);
                        for (auto x : r->elem3dList) mix(x.Get());
                        mix(~1ull);
                    }
        std::sort(near.begin(), near.end());
        near.erase(std::unique(near.begin(), near.end()), near.end());
        for (KvMeshNodeHandle c : near)
            if (const KvMeshNode* n = mesh->GetNode(c)) {
                mix(c.Get());
                for (auto e : n->edgeList) mix(e.Get());
                mix(~2ull);
                for (auto f : n->elem2dList) mix(f.Get());
                mix(~3ull);
                for (auto x : n->elem3dList) mix(x.Get());
                mix(~4ull);
            }
        return h;
    }
    void Before(const KvHexDominantMesh* mesh, const KvFlipFailures& f, uint32_t key, KvMeshElem3dHandle target,
                int depth, int measure) {
        kept_ = nullptr;
        class_ = kNone;
        const auto it = rec_.find(key);
        if (it == rec_.end()) return;
        Rec& r = it->second;
        if (r.session != f.stamps.Session() || r.depth != depth || r.measure != measure) {
            class_ = kOther;
            return;
        }
        const KvMeshElem3d* t = mesh->GetElem3d(target);
        KvMeshNodeHandle corner[4];
        KvMeshTetCorners(mesh, t, corner);
        bool strict = true, relaxed = true;
        auto look = [&](KvMeshNodeHandle n) {
            strict = strict && f.stamps.Unchanged(n, r.at);
            relaxed = relaxed && f.stamps.Settled(n, r.at);
        };
        for (KvMeshNodeHandle c : corner) look(c);
        for (KvMeshNodeHandle n : r.nodes) look(n);
        class_ = strict ? kStrict : relaxed ? kRelaxed : kSuccess;
        keptPure_ = r.pure;
        kept_ = &r;
    }
    void Start(const KvHexDominantMesh* mesh, KvMeshElem3dHandle target) {
        target_ = target;
        ordersBefore_ = Orders(mesh, target);
        trace_.Begin(mesh);
        kvMeshFlipTrace = &trace_;
    }
    void After(const KvHexDominantMesh* mesh, const KvFlipFailures& f, uint32_t key, int depth, int measure,
               bool improved, bool pure) {
        kvMeshFlipTrace = nullptr;
        trace_.Event(KvMeshFlipTrace::kEnd);
        trace_.words.push_back(improved ? 1 : 0);
        trace_.Counters(mesh);
        Tally& t = tally_[class_][keptPure_ ? 1 : 0];
        ++t.n;
        const uint64_t ordersAfter = improved ? 0 : Orders(mesh, target_);
        if (class_ == kStrict || class_ == kRelaxed) {
            const bool asBefore = ordersBefore_ == kept_->ordersBefore;
            const bool fixed = kept_->ordersBefore == kept_->ordersAfter;
            const bool same = !improved && trace_.words == kept_->words;
            ++t.byOrders[asBefore][fixed][same];
            if (improved) {
                ++t.improved;
            } else if (same) {
                ++t.same;
                t.edits += static_cast<int64_t>(kept_->starts.size()) - 1;
            } else {
                ++t.differ;
                size_t i = 0;
                while (i < trace_.words.size() && i < kept_->words.size() && trace_.words[i] == kept_->words[i]) ++i;
                size_t ev = 0;
                while (ev + 1 < kept_->starts.size() && kept_->starts[ev + 1] <= i) ++ev;
                const uint64_t kind = ev < kept_->starts.size() ? kept_->words[kept_->starts[ev]] : 0;
                ++t.diffKind[kind < 10 ? kind : 0];
                ++t.diffAt[ev < 7 ? ev : 7];
            }
        } else if (improved) {
            ++t.improved;
        }
        if (!improved) {
            Rec& r = rec_[key];
            r.session = f.stamps.Session();
            r.at = f.stamps.Now();
            r.depth = depth;
            r.measure = measure;
            r.pure = pure;
            r.ordersBefore = ordersBefore_;
            r.ordersAfter = ordersAfter;
            r.words = trace_.words;
            r.starts = trace_.starts;
            r.nodes = trace_.nodes;
            std::sort(r.nodes.begin(), r.nodes.end());
            r.nodes.erase(std::unique(r.nodes.begin(), r.nodes.end()), r.nodes.end());
        } else {
            rec_.erase(key);
        }
        kept_ = nullptr;
    }
    void Report(int depth) {
        static const char* const name[kClasses] = {"no record", "other settings", "unchanged",
                                                   "touched by failures only", "touched by a success"};
        std::fprintf(stderr, "replay check, pass of depth %d (searches run, by the last failure's record):\n", depth);
        for (int c = 0; c < kClasses; ++c)
            for (int p = 0; p < 2; ++p) {
                const Tally& t = tally_[c][p];
                if (t.n == 0) continue;
                std::fprintf(stderr, "  %-26s %-6s n %7lld improved %6lld same %7lld (%lld edits) differ %6lld",
                             name[c], c >= kStrict ? (p ? "pure" : "impure") : "", (long long)t.n,
                             (long long)t.improved, (long long)t.same, (long long)t.edits, (long long)t.differ);
                if (t.differ) {
                    std::fprintf(stderr, " [first diff kind");
                    for (int k = 0; k < 10; ++k)
                        if (t.diffKind[k]) std::fprintf(stderr, " %d:%lld", k, (long long)t.diffKind[k]);
                    std::fprintf(stderr, "; event");
                    for (int k = 0; k < 8; ++k)
                        if (t.diffAt[k]) std::fprintf(stderr, " %d:%lld", k, (long long)t.diffAt[k]);
                    std::fprintf(stderr, "]");
                }
                std::fprintf(stderr, "\n");
                if (c == kStrict || c == kRelaxed)
                    for (int b = 0; b < 2; ++b)
                        for (int x = 0; x < 2; ++x)
                            std::fprintf(stderr,
                                         "    orders %s the kept search's start, kept search %s them: same %lld "
                                         "differ %lld\n",
                                         b ? "as at" : "not as at", x ? "kept" : "changed",
                                         (long long)t.byOrders[b][x][1], (long long)t.byOrders[b][x][0]);
            }
        for (auto& row : tally_)
            for (Tally& t : row) t = Tally{};
    }

private:
    struct Tally {
        int64_t n = 0, improved = 0, same = 0, edits = 0, differ = 0;
        int64_t diffKind[10] = {}, diffAt[8] = {};
        int64_t byOrders[2][2][2] = {};
    };
    std::unordered_map<uint32_t, Rec> rec_;
    Rec* kept_ = nullptr;
    KvMeshElem3dHandle target_;
    uint64_t ordersBefore_ = 0;
    Class class_ = kNone;
    bool keptPure_ = false;
    KvMeshFlipTrace trace_;
    Tally tally_[kClasses][2];
};
thread_local ReplayCheck replayCheck;
#endif

}  // namespace

void KvHdomBatchForgetFlipFailures() { keptFailures.reset(); }

int KvHdomBatchImproveTetByLocalTransformation(KvArray<int32_t>& list, KvHexDominantMesh* mesh,
                                               KvMeshLocalTransformation* ltfm, int measure,
                                               const double* thresholds, int depth, const KvTensorField* field,
                                               double budgetSeconds, KvFlipFailures* failures) {
    const double threshold = thresholds[0];
    if (failures)
        failures->Use({measure, depth, field, ltfm, ltfm->allowBoundaryChange, KvTolerance, kInteriorVolumeTolerance});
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
#ifdef KVMESH_CHECK_FLIP_REPLAY
        if (failures) replayCheck.Before(mesh, *failures, key, target, depth, measure);
#endif
        const KvFlipFailures::Mark mark = failures ? failures->Begin(mesh) : KvFlipFailures::Mark{};
#ifdef KVMESH_CHECK_FLIP_REPLAY
        if (failures) replayCheck.Start(mesh, target);
        const int improvedNow = ltfm->ImproveTetByLocalTransformation(
            mesh, newTet, oldTet, measure, kInteriorVolumeTolerance, KvTolerance, target, field, depth);
        if (failures)
            replayCheck.After(mesh, *failures, key, depth, measure, improvedNow != 0,
                              KvFlipFailures::Pure(mesh, mark));
        if (!improvedNow) {
#else
        if (!ltfm->ImproveTetByLocalTransformation(mesh, newTet, oldTet, measure, kInteriorVolumeTolerance,
                                                   KvTolerance, target, field,
                                                   depth)) {
#endif
            if (failures) failures->Failed(mesh, key, mark, target);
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
#ifdef KVMESH_CHECK_FLIP_REPLAY
    if (failures) replayCheck.Report(depth);
#endif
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
                grouping.threads = param.nThread;
                grouping.MakeGroup(mesh, param.nThread);
                for (int i = 0; i < param.smthVolEq; ++i) smoother->VolumeEqualizationAll(mesh, 1, 1, grouping);
            }
            return;
        case KVHDOM_SCHEME_EXHAUSTIVE:
            if (param.smthExhaustive >= 1) {
                smoother->useMultipleMeasure = 1;
                KvMeshNodeGrouping grouping;
                grouping.threads = param.nThread;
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
