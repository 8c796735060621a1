#pragma once
// The tetrahedral improvement, clean-up and non-manifold steps of the
// meshing stage. Each works on the stage's mesh in place; those that take a
// reduced-memory store move the elements they need out of it and back.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_handle.h"
#include "hexmesh/node_stamps.h"
#include "meshopt/local_transformation.h"

class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvMeshLocalTransformation;
class KvMeshSmoother;
class KvTensorField;
class KvBubbleInterrupt;
class KvHdomBatchParameter;
class KvShell;
class KvShlExtInfo;

// Scheme numbers of KvHdomBatchImproveByLocalTransformation; any other number
// runs scheme 0.
inline constexpr int KVHDOM_SCHEME_LOCALTFM_AFTER_DELAUNAY = 0;
inline constexpr int KVHDOM_SCHEME_LOCALTFM = 1;
inline constexpr int KVHDOM_SCHEME_MIDSURFPREP = 2;
inline constexpr int KVHDOM_SCHEME_VOLEQ = 3;
inline constexpr int KVHDOM_SCHEME_EXHAUSTIVE = 4;
inline constexpr int KVHDOM_SCHEME_LINEARPROG = 5;
inline constexpr int KVHDOM_SCHEME_CONSTLINEARPROG = 6;
inline constexpr int KVHDOM_SCHEME_LAPLACIAN = 7;
inline constexpr int KVHDOM_SCHEME_CONSTLAPLACIAN = 8;

// ---- Improvement schemes ---------------------------------------------------
// Runs one scheme on the whole mesh, or slice by slice along the longest axis
// when the store is given and the nodes-per-transfer rule gives at least 1;
// measure and threshold choose the region of a slice for schemes 0 and 1.
// Polls the interrupt object after each run.
void KvHdomBatchImproveByLocalTransformation(void* context, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                             KvMeshLocalTransformation* ltfm, KvMeshSmoother* smoother,
                                             const KvHdomBatchParameter& param, const KvTensorField* field,
                                             int measure, double threshold, int scheme, KvBubbleInterrupt* interrupt);
// The dispatcher: each scheme takes its measure, threshold and counts from
// the option record or from fixed values.
void KvHdomBatchImproveMesh(void* context, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                            KvMeshLocalTransformation* ltfm, KvMeshSmoother* smoother,
                            const KvHdomBatchParameter& param, const KvTensorField* field, int measure,
                            double threshold, int scheme);
// Search key -> stamp, by open addressing with linear probes: the flip
// passes ask it once per try, and on a large part a node-based map cost a
// division and two cache misses there. Stamps are nonzero (0 marks a free
// slot) and below 2^48; each key may carry a note of 48 bits besides, kept
// in the slot's padding and the stamp's top bits so that a slot stays at
// 16 bytes.
class KvSearchKeyStamps {
public:
    static constexpr uint64_t kStampBound = uint64_t{1} << 48;
    // The stamp of the key, 0 when there is none; note: the key's note.
    uint64_t Find(uint32_t key) const {
        uint64_t note;
        return Find(key, note);
    }
    uint64_t Find(uint32_t key, uint64_t& note) const {
        note = 0;
        if (n_ == 0) return 0;
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            const Slot& s = slot_[i];
            if (s.word == 0) return 0;
            if (s.key == key) {
                note = (s.word >> 48) << 32 | s.noteLow;
                return s.word & (kStampBound - 1);
            }
        }
    }
    // A stamp past the bound forgets the key: a failure forgotten is only
    // asked again.
    void Set(uint32_t key, uint64_t stamp, uint64_t note = 0) {
        if (stamp >= kStampBound) [[unlikely]] {
            Erase(key);
            return;
        }
        if (2 * (n_ + 1) > slot_.size()) Grow();
        const Slot made{key, static_cast<uint32_t>(note), stamp | (note >> 32) << 48};
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            Slot& s = slot_[i];
            if (s.word == 0) ++n_;
            if (s.word == 0 || s.key == key) {
                s = made;
                return;
            }
        }
    }
    void Erase(uint32_t key) {
        if (n_ == 0) return;
        size_t i = Home(key);
        for (;; i = (i + 1) & mask_) {
            if (slot_[i].word == 0) return;
            if (slot_[i].key == key) break;
        }
        // Later keys of the run that probed past the freed slot move back
        // into it, so no lookup stops short of them.
        for (size_t j = i;;) {
            j = (j + 1) & mask_;
            if (slot_[j].word == 0) break;
            const size_t h = Home(slot_[j].key);
            const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (stays) continue;
            slot_[i] = slot_[j];
            i = j;
        }
        slot_[i] = Slot{};
        --n_;
    }
    void Clear() {
        if (n_ != 0) std::fill(slot_.begin(), slot_.end(), Slot{});
        n_ = 0;
    }
    bool Empty() const { return n_ == 0; }
    size_t Size() const { return n_; }
    // Loads the line a lookup of the key starts from.
    [[gnu::always_inline]] void Prefetch(uint32_t key) const {
        if (!slot_.empty()) __builtin_prefetch(&slot_[Home(key)]);
    }

private:
    struct Slot {
        uint32_t key = 0;
        uint32_t noteLow = 0;
        uint64_t word = 0;  // the stamp, the note's top 16 bits above it
    };
    size_t Home(uint32_t key) const { return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_); }
    void Grow() {
        std::vector<Slot> old = std::move(slot_);
        const size_t size = old.empty() ? 1024 : 2 * old.size();
        slot_.assign(size, Slot{});
        mask_ = size - 1;
        shift_ = 64 - std::countr_zero(size);
        n_ = 0;
        for (const Slot& s : old)
            if (s.word != 0) Place(s);
    }
    void Place(const Slot& made) {
        for (size_t i = Home(made.key);; i = (i + 1) & mask_)
            if (slot_[i].word == 0) {
                slot_[i] = made;
                ++n_;
                return;
            }
    }
    std::vector<Slot> slot_;
    size_t mask_ = 0;
    int shift_ = 64;
    size_t n_ = 0;
};

// A finer test for a failed search whose target's corners changed since:
// the lists it read, one by one. A search that failed with no change read
// the lists of its target's edges (rings, faces, and through them the faces'
// tets, the boundary tests and every flip of a single step) and, for each
// edge whose arc steps ran, the lists of the edges from the edge's ends to
// its ring nodes (the side edges, every edge of a ring tet at an end but
// the edge itself), with the tets and faces on them. An edge's lists change
// only with an edit that stamps both its ends, so an edge with an end
// settled since the search has the lists it had. Otherwise: an item of a
// list never changes its record, so an item older than the search (key
// below the counter then) that is in a list now was in it then: with every
// item older, a list is a part of what it was, and the same number of items
// means the same list. Only the lists' order may differ, which a search
// that changed nothing does not depend on (see KvFlipFailures). A target
// edge whose lists changed is told to the caller, which runs again the
// steps that read them; the side edges must be as they were. Moves and
// edits of every node at once are not seen here: the caller asks the
// stamps about those.
// What is kept per failure is a note of 48 bits the failure's stamp
// carries (see KvSearchKeyStamps): bit 0 set when there is one, bit 1 the
// boundary face, bits 2-7 the edges whose arc steps ran, then 5 bits per
// target edge for its count of items (31: too many to tell) and 10 bits
// for the sum over the side edges. The key counters of the instants are
// kept apart, once for each time they changed: a pass fails far more
// often than it edits.
class KvFlipFailureReads {
public:
    // Notes made before now are not asked any more: a pass ends by deleting
    // the faces no element holds, which changes the counts of lists nearly
    // every failure of it read, and moves found by comparing positions are
    // not seen by the lists.
    void Restart(uint64_t now) {
        from_ = now;
        counters_.clear();
    }
    // The note of a search of the target that failed with no change at the
    // instant, with the key counters it ran with; arcs: the bits of the
    // target's edges whose arc steps ran, boundaryFace whether the target
    // had a boundary face. Every item is older then, so only counts are
    // taken. 0 when nothing can be kept.
    uint64_t Note(const KvHexDominantMesh* mesh, uint64_t at, const KvMeshElem3d* t, uint32_t arcs,
                  bool boundaryFace) {
        if (!t || t->GetType() != KVMESH_TET || at < from_) return 0;
        const uint32_t k2 = mesh->elem2dKeyCounter, k3 = mesh->elem3dKeyCounter;
        if (counters_.empty() || counters_.back().keys2d != k2 || counters_.back().keys3d != k3) {
            // Two sets of counters at one instant would leave the notes
            // before unsure of theirs.
            if (!counters_.empty() && counters_.back().at >= at) return 0;
            counters_.push_back({at, k2, k3});
        }
        const auto& edges = mesh->edgeStore;
        uint64_t note = 1 | (boundaryFace ? 2u : 0u) | uint64_t{arcs & 63u} << 2;
        for (int k = 0; k < 6; ++k) {
            if (!edges.IsLive(t->edge[k])) return 0;
            note |= uint64_t{std::min<uint32_t>(Items(edges.Slot(t->edge[k])), kManyItems)} << (8 + 5 * k);
        }
        uint32_t sum = 0;
        if (!Sides(mesh, t, arcs, sum, [](const KvMeshEdge*) { return true; }) || sum > kManySides) return 0;
        return note | uint64_t{sum} << 38;
    }
    // The bits of the target's edges whose lists are not those the search
    // of the note read, or -1 when that cannot be told or a list of a side
    // edge changed.
    int Changed(const KvHexDominantMesh* mesh, const KvMeshNodeStamps& stamps, uint64_t at, uint64_t note,
                const KvMeshElem3d* t, bool& boundaryFace, uint32_t& arcs) const {
        if ((note & 1) == 0 || at < from_) return -1;
        auto c = std::upper_bound(counters_.begin(), counters_.end(), at,
                                  [](uint64_t x, const Counters& y) { return x < y.at; });
        if (c == counters_.begin()) return -1;
        --c;
        const uint32_t keys2d = c->keys2d, keys3d = c->keys3d;
        const auto& edges = mesh->edgeStore;
        const auto& faces = mesh->elem2dStore;
        const auto& elems = mesh->elem3dStore;
        const auto settled = [&](const KvMeshEdge* s) {
            return stamps.Settled(s->node[0], at) || stamps.Settled(s->node[1], at);
        };
        const auto older = [&](const KvMeshEdge* s) {
            if (settled(s)) return true;
            for (KvMeshElem3dHandle x : s->elem3dList)
                if (!elems.InRange(x) || elems.Slot(x)->searchKey >= keys3d) return false;
            for (KvMeshElem2dHandle f : s->elem2dList)
                if (!faces.InRange(f) || faces.Slot(f)->searchKey >= keys2d) return false;
            return true;
        };
        arcs = static_cast<uint32_t>(note >> 2) & 63u;
        int changed = 0;
        for (int k = 0; k < 6; ++k) {
            if (!edges.IsLive(t->edge[k])) return -1;
            const KvMeshEdge* s = edges.Slot(t->edge[k]);
            if (settled(s)) continue;
            const uint32_t count = static_cast<uint32_t>(note >> (8 + 5 * k)) & kManyItems;
            if (count == kManyItems || Items(s) != count || !older(s)) changed |= 1 << k;
        }
        if ((changed & arcs) != 0) return -1;
        uint32_t sum = 0;
        if (!Sides(mesh, t, arcs, sum, older) || sum != static_cast<uint32_t>(note >> 38)) return -1;
        boundaryFace = (note & 2) != 0;
        return changed;
    }

private:
    static constexpr uint32_t kManyItems = 31;
    static constexpr uint32_t kManySides = 1023;
    struct Counters {
        uint64_t at;
        uint32_t keys2d, keys3d;
    };
    static uint32_t Items(const KvMeshEdge* s) {
        return static_cast<uint32_t>(s->elem2dList.GetN() + s->elem3dList.GetN());
    }
    // The items on the side edges of the arcs; false when one is gone or
    // fails the test.
    template <class Test>
    static bool Sides(const KvHexDominantMesh* mesh, const KvMeshElem3d* t, uint32_t arcs, uint32_t& sum,
                      const Test& test) {
        const auto& edges = mesh->edgeStore;
        const auto& elems = mesh->elem3dStore;
        for (int k = 0; k < 6; ++k) {
            if (((arcs >> k) & 1u) == 0) continue;
            const KvMeshEdge* own = edges.Slot(t->edge[k]);
            const KvMeshNodeHandle e0 = own->node[0], e1 = own->node[1];
            for (KvMeshElem3dHandle x : own->elem3dList) {
                if (!elems.InRange(x)) return false;
                const KvMeshElem3d* r = elems.Slot(x);
                for (int j = 0, n = r->GetNumEdge(); j < n; ++j) {
                    const KvMeshEdgeHandle g = r->edge[j];
                    if (g == t->edge[k]) continue;
                    if (!edges.IsLive(g)) return false;
                    const KvMeshEdge* s = edges.Slot(g);
                    if (s->node[0] != e0 && s->node[0] != e1 && s->node[1] != e0 && s->node[1] != e1) continue;
                    if (!test(s)) return false;
                    sum += Items(s);
                }
            }
        }
        return true;
    }
    uint64_t from_ = 0;
    std::vector<Counters> counters_;
};

// The targets whose search failed without changing the mesh, by search key,
// with the instant after the search. A later pass over the list with the
// same settings finds such a search failing again, in the same way and
// with no change, while no edit that stayed changed the target's corners
// since then (see hexmesh/node_stamps.h): it would read what it read
// before. The flips other failed searches tried and undid meanwhile leave
// the same items in every list, only in another order, with other keys and
// slots for what comes later; a search that fails with no change turns
// each flip away on its own, so it turns the same ones away in any order.
// A search that changed the mesh on the way (flips tried and undone move
// items in lists and take keys) or that looked further is tried again.
// While it lives, the mesh's edits on this thread write its stamps.
class KvFlipFailures {
public:
    // What the searches are asked with besides the mesh and the target.
    struct Settings {
        int measure = 0;
        int depth = 0;
        const KvTensorField* field = nullptr;
        const KvMeshLocalTransformation* ltfm = nullptr;
        int allowBoundaryChange = 0;
        double boundaryTolerance = 0.0;
        double interiorTolerance = 0.0;
    };

    explicit KvFlipFailures(const KvHexDominantMesh* mesh) : stamps(mesh), outer_(kvMeshNodeStamps) {
        kvMeshNodeStamps = &stamps;
    }
    ~KvFlipFailures() {
        kvMeshNodeStamps = outer_;
        if (kept_) kvMeshKeptStampsMesh.store(nullptr);
    }
    KvFlipFailures(const KvFlipFailures&) = delete;
    KvFlipFailures& operator=(const KvFlipFailures&) = delete;
    KvMeshNodeStamps stamps;

    // Each pass says what its searches are asked with. Failures recorded
    // under other settings are forgotten, except for a lesser depth: a
    // failure without a trial commit never got past the first flips of a
    // chain, and the depth only bounds how far a chain goes on and which
    // edges may start one (fewer for less), so a shallower search tries a
    // part of the same refused flips on the same mesh.
    void Use(const Settings& s) {
        const bool covered = used_ && s.measure == settings_.measure && s.field == settings_.field &&
                             s.ltfm == settings_.ltfm && s.allowBoundaryChange == settings_.allowBoundaryChange &&
                             s.boundaryTolerance == settings_.boundaryTolerance &&
                             s.interiorTolerance == settings_.interiorTolerance && s.depth <= settings_.depth;
        if (!covered) failedAt_.Clear();
        reads_.Restart(stamps.Tick());
        settings_ = s;
        used_ = true;
    }

    bool WouldFailAgain(KvHexDominantMesh* mesh, uint32_t key, KvMeshElem3dHandle target) {
        // What was edited since the last search (a success, and the tets
        // it replaced going) stays.
        stamps.Settle();
        uint64_t note = 0;
        const uint64_t at = failedAt_.Find(key, note);
        if (at == 0 || mesh->conformityFlag != conformity_) return false;
        const KvMeshElem3d* t = mesh->GetElem3d(target);
        if (!t || t->GetType() != KVMESH_TET) return false;
        KvMeshNodeHandle corner[4];
        KvMeshTetCorners(mesh, t, corner);
        bool settled = true;
        for (const KvMeshNodeHandle c : corner) settled = settled && stamps.Settled(c, at);
        if (settled) return true;
        // Elsewhere a face's boundary test reads the elements at its nodes,
        // past the lists kept.
        if (!settings_.ltfm || mesh->conformityFlag != 1 || !stamps.NothingWideSince(at)) return false;
        bool boundaryFace = false;
        uint32_t arcs = 0;
        const int changed = reads_.Changed(mesh, stamps, at, note, t, boundaryFace, arcs);
        if (changed < 0) return false;
        if (changed > 0) {
            // The steps that read the changed lists, run again without an
            // edit; those whose arc steps run read side edges the record
            // takes up.
            kvMeshFlipArcStarts = 0;
            if (!settings_.ltfm->StepsAtEdgesFail(mesh, settings_.measure, settings_.interiorTolerance,
                                                  settings_.boundaryTolerance, target, settings_.field,
                                                  settings_.depth, static_cast<uint32_t>(changed), boundaryFace)) {
                return false;
            }
            arcs |= kvMeshFlipArcStarts;
        }
        // As a search failing now would leave it: later tests start from
        // here.
        const uint64_t now = stamps.Now();
        failedAt_.Set(key, now, reads_.Note(mesh, now, t, arcs, HasBoundaryFace(mesh, t)));
        stamps.Tick();
        return true;
    }
    // Before each search: what tells afterwards whether it changed anything.
    struct Mark {
        uint32_t keys[4];
        uint64_t wideReads;
    };
    Mark Begin(const KvHexDominantMesh* mesh) {
        stamps.Settle();
        stamps.Tick();
        kvMeshFlipArcStarts = 0;
        return {{mesh->nodeKeyCounter, mesh->edgeKeyCounter, mesh->elem2dKeyCounter, mesh->elem3dKeyCounter},
                kvMeshFlipWideReads};
    }
    // Whether the search since the mark left the mesh as it was. Every
    // change of the mesh a search makes comes with a new item, so unchanged
    // key counters mean an unchanged mesh.
    static bool Pure(const KvHexDominantMesh* mesh, const Mark& m) {
        return m.keys[0] == mesh->nodeKeyCounter && m.keys[1] == mesh->edgeKeyCounter &&
               m.keys[2] == mesh->elem2dKeyCounter && m.keys[3] == mesh->elem3dKeyCounter &&
               m.wideReads == kvMeshFlipWideReads;
    }
    // After a failed search: its edits were all undone.
    // With the target, what it read is kept for KvFlipFailureReads.
    void Failed(const KvHexDominantMesh* mesh, uint32_t key, const Mark& m,
                KvMeshElem3dHandle target = KvMeshElem3dHandle()) {
        stamps.Drop();
        if (Pure(mesh, m) && (failedAt_.Empty() || mesh->conformityFlag == conformity_)) {
            conformity_ = mesh->conformityFlag;
            // The count of exterior edges reads edges off those lists.
            const bool lists = !target.IsNull() && settings_.measure != KVMESH_NUMEXTEDGE;
            const KvMeshElem3d* t = lists ? mesh->GetElem3d(target) : nullptr;
            const uint64_t now = stamps.Now();
            failedAt_.Set(key, now, t ? reads_.Note(mesh, now, t, kvMeshFlipArcStarts, HasBoundaryFace(mesh, t)) : 0);
        } else {
            failedAt_.Erase(key);
        }
        stamps.Tick();
    }

    // Kept after the passes for the next ones over the same mesh, with the
    // steps between them run on this thread: their edits go on writing the
    // stamps, except moves, which Resume finds by comparing positions (the
    // smoothers move nodes from worker threads too). An edit on another
    // thread makes the record worthless. False when the stamps of another
    // mesh are kept already.
    bool Keep(const KvHexDominantMesh* mesh) {
        const KvHexDominantMesh* none = nullptr;
        if (mesh != stamps.Mesh() || !kvMeshKeptStampsMesh.compare_exchange_strong(none, mesh)) return false;
        kvMeshKeptStampsEditedElsewhere.store(false);
        stamps.Settle();
        kept_ = true;
        stamps.CompareMoves(true);
        keys_[0] = mesh->nodeKeyCounter, keys_[1] = mesh->edgeKeyCounter;
        keys_[2] = mesh->elem2dKeyCounter, keys_[3] = mesh->elem3dKeyCounter;
        const auto& nodes = mesh->nodeStore;
        place_.assign(static_cast<size_t>(nodes.nSlot), Place{});
        for (int64_t i = 0; i < nodes.nSlot; ++i) {
            const KvMeshNode* n = nodes.Slot(static_cast<uint32_t>(i));
            if (nodes.IsLiveState(n->state)) place_[static_cast<size_t>(i)] = {n->pos, n->searchKey, true};
        }
        return true;
    }
    // Taken up again by the next passes: each node that moved or is new
    // since Keep is stamped with the nodes of the elements at it, as
    // SetNodePosition does. False when the record can tell nothing any more
    // (another mesh, an edit on another thread, counters gone back).
    bool Resume(const KvHexDominantMesh* mesh) {
        if (!kept_) return false;
        kvMeshKeptStampsMesh.store(nullptr);
        kept_ = false;
        stamps.CompareMoves(false);
        if (mesh != stamps.Mesh() || kvMeshKeptStampsEditedElsewhere.load()) return false;
        const uint32_t now[4] = {mesh->nodeKeyCounter, mesh->edgeKeyCounter, mesh->elem2dKeyCounter,
                                 mesh->elem3dKeyCounter};
        for (int k = 0; k < 4; ++k)
            if (now[k] < keys_[k]) return false;
        stamps.Tick();
        const auto& nodes = mesh->nodeStore;
        for (int64_t i = 0; i < nodes.nSlot; ++i) {
            const KvMeshNode* n = nodes.Slot(static_cast<uint32_t>(i));
            if (!nodes.IsLiveState(n->state)) continue;
            const size_t at = static_cast<size_t>(i);
            if (at < place_.size() && place_[at].live && place_[at].key == n->searchKey &&
                std::memcmp(&place_[at].pos, &n->pos, sizeof n->pos) == 0)
                continue;
            stamps.Touch(KvMeshNodeHandle(static_cast<uint32_t>(i)));
            for (KvMeshElem3dHandle t : n->elem3dList)
                if (const KvMeshElem3d* r = mesh->GetElem3d(t)) {
                    KvMeshNodeHandle c[KVMESH_MAX_NODE];
                    const int nc = r->GetNodeList(c);
                    for (int j = 0; j < nc; ++j) stamps.Touch(c[j]);
                }
        }
        place_.clear();
        place_.shrink_to_fit();
        stamps.Settle();
        stamps.Tick();
        reads_.Restart(stamps.Now());
        return true;
    }

    // Loads what WouldFailAgain reads first for the key, a few tries ahead.
    [[gnu::always_inline]] void Prefetch(uint32_t key) const { failedAt_.Prefetch(key); }

    void CountSkip() { ++skipped_; }
    int64_t Skipped() const { return skipped_; }

private:
    // As the advanced boundary swaps of the search ask it.
    static bool HasBoundaryFace(const KvHexDominantMesh* mesh, const KvMeshElem3d* t) {
        const auto& faces = mesh->elem2dStore;
        for (int k = 0; k < 4; ++k) {
            const KvMeshElem2dHandle f = t->face[k];
            if (faces.IsLive(f) && faces.Slot(f)->elem3dList.GetN() != 1) continue;
            if (mesh->IsBoundaryElem2d(f)) return true;
        }
        return false;
    }
    struct Place {
        KvVec3 pos;
        uint32_t key = 0;
        bool live = false;
    };
    KvMeshNodeStamps* outer_;
    KvSearchKeyStamps failedAt_;
    KvFlipFailureReads reads_;
    int64_t skipped_ = 0;
    int conformity_ = 0;
    Settings settings_;
    bool used_ = false;
    bool kept_ = false;
    uint32_t keys_[4] = {};
    std::vector<Place> place_;
};

// One pass of multi-step swapping over the list of tet search keys; new
// neighbours still worse than thresholds[0] join the list, and keys of tets
// that are gone leave it at the end. budgetSeconds > 0 stops the pass when
// that much time has passed. 1 when anything was improved. failures (may be
// null) carries the targets that failed over to the next pass over the
// same list with the same settings, which then passes over those that would
// only fail the same way again.
int KvHdomBatchImproveTetByLocalTransformation(KvArray<int32_t>& list, KvHexDominantMesh* mesh,
                                               KvMeshLocalTransformation* ltfm, int measure,
                                               const double* thresholds, int depth, const KvTensorField* field,
                                               double budgetSeconds, KvFlipFailures* failures = nullptr);
// Drops the failures kept on this thread for later passes (the run is over).
void KvHdomBatchForgetFlipFailures();
// Deletes the tets that stand on two boundary faces of one face group folded
// along an ordinary edge; their two inner faces take over the face group.
void KvHdomBatchDeleteTwoFaceExposedTet(KvHexDominantMesh* mesh);

// ---- Tet-to-hex conversion steps ---------------------------------------------
// "-hdom": the conversion of tets into hexahedra (conformity mode from
// "-hdomconst"); it clears the mesh's conformity flag. "-hdompp": then the
// smoothing and the forcing loops, each pass followed by a conversion, each
// loop while hexes grow or tets drop (at most 100 passes, the interrupt
// polled after each).
void KvHdomBatchConvertTetToHex(const KvHdomBatchParameter& param, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                KvBubbleInterrupt* interrupt = nullptr);
// "-useprism": the prism conversion (general conformity test).
// "-usepyramid" or "-usequalitypyramid": the pyramid passes on the whole
// mesh, or slice by slice of the store (nodes per slice from the live node
// count before each slice). Polls the interrupt after each slice.
void KvHdomBatchMakePrismAndPyramid(const KvHdomBatchParameter& param, KvHexDominantMesh* mesh,
                                    KvBulkElem3dStore* bulk, KvBubbleInterrupt* interrupt);
// The pyramid passes of one mesh or slice, then the smoothing of pyramids and
// of every node; axis -1 groups the nodes for the threads along the longest
// axis, else in slabs between lo and hi along that axis. The store and the
// interrupt are not used.
void KvHdomBatchInsertPyramid(const KvHdomBatchParameter& param, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                              int qualityOnly, KvBubbleInterrupt* interrupt, int nThread, int axis, double lo,
                              double hi);
// Flat tets on quads, on the whole mesh or slice by slice of the store.
void KvHdomBatchKillWedgeSliver(int64_t nodesPerSlice, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                KvBubbleInterrupt* interrupt, int nThread);

// ---- Non-manifold connections ---------------------------------------------
// Each pass returns how many places it treated (a place whose tets form one
// fan counts although nothing changes). The junction pass also gives the
// number of non-manifold edges it found. A memo given carries the faces'
// boundary answers from one pass to the next: the passes clear it after
// each of their edits, and nothing else may edit the mesh in between.
int KvHdomBatchSeparateNonManifoldJunction(KvHexDominantMesh* mesh, int move, int* nonManifoldEdges = nullptr,
                                           KvMeshBoundaryFaceMemo* memo = nullptr);
int KvHdomBatchSplitNonManifoldEdge(KvHexDominantMesh* mesh, int move, KvMeshBoundaryFaceMemo* memo = nullptr);
int KvHdomBatchSeparateNonManifoldNode(KvHexDominantMesh* mesh, int move, KvMeshBoundaryFaceMemo* memo = nullptr);
int KvHdomBatchDeleteNonManifoldNode(KvHexDominantMesh* mesh);
// One copy of the node per further fan of tets around it; with move the
// copies and the node are shifted into their fans. 0, nothing changed, when
// an element at the node is not a tet.
int KvHdomBatchSeparateFan(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int move);
int KvHdomBatchSplitEdgeAndSeparate(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, int move);
// Cuts every edge of the node at its mid-point, then deletes the elements
// of the node, the faces and edges left unused and the node. 1 when the
// node went.
int KvHdomBatchDeleteNodeWithElements(KvHexDominantMesh* mesh, KvMeshNodeHandle node);
// The unit direction into the node's elements with the smallest clearance
// and that clearance; 0 when there is no usable direction.
int KvHdomBatchGetNodeShiftDirection(KvHexDominantMesh* mesh, KvVec3& direction, double& clearance,
                                     KvMeshNodeHandle node);
// How far the node can go along the direction before it meets the plane
// opposite it in one of its elements (1e32 for none); 0 when an element has
// no corner at the node.
int KvHdomBatchGetClearance(KvHexDominantMesh* mesh, double& clearance, KvMeshNodeHandle node,
                            const KvVec3& direction);

// ---- Tetrahedral clean-up -----------------------------------------------------
// The number of exposed slivers removed in one sweep; bulkMode asks for both
// exposed faces to be in one face group.
// Tet collapse of the elements worse than the "-tclpsrr" threshold (by the
// "-tetqual" measure) or smaller than the "-tclpsv" volume, repeated on the
// neighbourhood of what each pass made; touched gets the keys of the last
// pass's elements. 1 when the first pass collapsed anything.
int KvHdomBatchImproveQualityByTetCollapse(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                           KvMeshLocalTransformation* ltfm, KvArray<uint32_t>& touched,
                                           const KvHdomBatchParameter& param);
int KvHdomBatchImproveVolumeByTetCollapse(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                          KvMeshLocalTransformation* ltfm, KvArray<uint32_t>& touched,
                                          const KvHdomBatchParameter& param);
// ---- Short-edge, small-element and sub-volume removal (short_edge_removal.cpp)
// Edges shorter than the length go by edge collapse, directly or through a
// neighbouring edge. With a store, the nodes of its short-edged elements are
// pulled in first (the length halved while there are too many; it gives up,
// changing nothing, after five tries or below the tolerance).
void KvHdomBatchDeleteShortEdge(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, int64_t nodesPerTransfer,
                                double lengthThreshold, int nThread);
void KvHdomBatchDeleteShortEdgeByEdgeCollapse(KvHexDominantMesh* mesh, double lengthThreshold);
void KvHdomBatchDeleteShortEdgeByNeighbourEdgeCollapse(KvHexDominantMesh* mesh, double lengthThreshold);
// The edge at an end of the short edge whose collapse leaves the shortest
// edge longest (beyond the length: the one that turns the boundary least),
// with the node it removes and the point it collapses to.
int KvHdomBatchFindNeighbourEdgeToCollapse(KvHexDominantMesh* mesh, KvMeshEdgeHandle& neighbour,
                                           KvMeshNodeHandle& going, KvVec3& point, KvMeshEdgeHandle shortEdge,
                                           double lengthThreshold);
// The shortest distance from the point to a node joined to an end of the
// edge by another edge (1e32 for none).
double KvHdomBatchGetShortestEdgeAfterCollapse(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, const KvVec3& point);
// Elements below the volume lose one of their boundary edges, collapsed to
// its midpoint.
void KvHdomBatchDeleteSmallElemByEdgeCollapse(KvHexDominantMesh* mesh, double volumeThreshold);
// Keeps the connected piece of elements with the largest volume.
void KvHdomBatchDeleteSmallSubVolume(KvHexDominantMesh* mesh);

// ---- Face groups and temporary labels (face_group_recovery.cpp) ---------------
// Regroups the boundary faces and the faces no element uses: regions fenced
// by the given edges take the group covering most of their area (a new one
// when none has a group); a group running over a fence is split. Uses the
// scratch integers of faces and edges. Returns 1.
int KvHdomBatchRecoverFaceGroup(KvHexDominantMesh* mesh, int nFence, const KvMeshEdgeHandle fence[]);
// Faces of a group with exactly this name lose their group; the records stay.
int KvHdomBatchClearTemporaryFaceGroup(KvHexDominantMesh* mesh, const char* name);
// Edges of a const edge with exactly this name lose it, except where faces
// of two different groups meet.
int KvHdomBatchClearTemporaryConstEdge(KvHexDominantMesh* mesh, const char* name);

int KvHdomBatchDeleteExposedSliver(KvHexDominantMesh* mesh, KvMeshLocalTransformation* ltfm, double angle,
                                   int bulkMode);
void KvHdomBatchAlignTet(KvHexDominantMesh* mesh, double cosThreshold, int depth);
void KvHdomBatchSmoothBadElemExhaustive(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                        const KvHdomBatchParameter& param, KvMeshSmoother* smoother,
                                        KvBubbleInterrupt* interrupt);
// Exhaustive optimisation of the listed nodes and their neighbours that lie
// inside the volume, are not fixed and touch no face of a face group.
void KvHdomBatchSmoothNodeExhaustive(KvHexDominantMesh* mesh, const KvHdomBatchParameter& param,
                                     KvMeshSmoother* smoother, int64_t nNode, const KvMeshNodeHandle node[]);
// n rounds of smoothing of the boundary nodes on the reference surface; a
// reference the boundary cannot be mapped onto is reported (log and console)
// and skips the smoothing.
void KvHdomBatchSmoothSurfaceForTet(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                    const KvMeshSmoother* smoother, KvShell* refShell, const KvShlExtInfo* refExt,
                                    int nIteration);
void KvHdomBatchTestSmoothing(KvHexDominantMesh* mesh);
void KvHdomBatchDeleteUnusedNode(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk);
void KvHdomBatchMakeCave(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk);
