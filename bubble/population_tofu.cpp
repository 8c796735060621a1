// The Tofu population-control pass: the edge rule on the calling thread,
// the face and free rules on the threads against a copy of the deletion
// states, then, on the calling thread and in list order, their decisions
// confirmed, the relocations made and the candidates accepted.
#include <type_traits>
#include <vector>

#include "bubble/raw_print.h"
#include "bubble/tofu_population.h"
#include "foundation/parallel.h"

// Decides in parallel and applies serially. Each thread runs the rule of one kind over its own
// list of bubbles, reads the shared mark snapshot and appends outcomes, candidates and relocations
// to its own record. ConfirmInListOrder then merges the records by the centres' places in the
// snapshot, whichever thread decided them. The face phase, relocations and additions included,
// ends before the free phase takes a new snapshot, so free rules start from its results. One tree,
// begun with the fixed bubbles, serves all phases and takes in the additions.
struct KvBubbleStore::PopulationControlForFaceTofu_ThreadInfo {
    KvBubbleStore* store = nullptr;
    int addition = 0;
    int relocation = 0;
    const KvTensorField* field = nullptr;
    double overlapCorrection = 0.0;
    const KvBubble* watched = nullptr;
    KvBubbleTree* tree = nullptr;
    int64_t nBubble = 0;
    KvBubble* const* bubbles = nullptr;
    // An outcome's candidate and relocation numbers are positions in the two lists of its own
    // record, so an outcome cannot be read apart from the thread that made it.
    FaceTofuCandidateList candidates;
    TofuRelocationList relocations;
    const KvBubbleMarkSnapshot* marks = nullptr;
    KvArray<TofuRuleOutcome, 1> outcomes;  // of the centres whose state changes
};

// Has no relocation list, because the free rule is not given one; code shared with the face record
// must not name that member for this type.
struct KvBubbleStore::PopulationControlForFreeTofu_ThreadInfo {
    KvBubbleStore* store = nullptr;
    int addition = 0;
    int relocation = 0;
    const KvTensorField* field = nullptr;
    const KvBubble* watched = nullptr;
    KvBubbleTree* tree = nullptr;
    int64_t nBubble = 0;
    KvBubble* const* bubbles = nullptr;
    FreeTofuCandidateList candidates;
    const KvBubbleMarkSnapshot* marks = nullptr;
    KvArray<TofuRuleOutcome, 1> outcomes;
};

namespace {

using FaceInfo = KvBubbleStore::PopulationControlForFaceTofu_ThreadInfo;
using FreeInfo = KvBubbleStore::PopulationControlForFreeTofu_ThreadInfo;
using Outcome = KvBubbleStore::TofuRuleOutcome;

// Brings the request into 1..KV_MAX_PARALLEL_THREADS; 0 or -3 gives 1, so there is at least one
// thread list.
int ClampThreadCount(int n) {
    return n < 1 ? 1 : (n > KV_MAX_PARALLEL_THREADS ? static_cast<int>(KV_MAX_PARALLEL_THREADS) : n);
}

// A bubble the rule of its kind looks at in this pass.
bool IsExamined(const KvBubble* b, uint32_t kind) {
    // Tests the bubble's own deletion state, not the snapshot, so a bubble already marked by an
    // earlier phase is passed over.
    return b->IsAlive() && b->GetKind() == kind && !b->IsFixed() &&
           b->GetDeletionState() == KvBubbleDeletionState::None;
}

void RunFaceRules(FaceInfo* info) {
    KvBubbleNeighbourList list;
    for (int64_t i = 0; i < info->nBubble; ++i) {
        KvBubble* b = info->bubbles[i];
        if (!IsExamined(b, KV_BUBBLE_FACE)) continue;
        info->store->MakeLocalNeighbourList(list, b);
        Outcome out;
        info->store->PopulationControlForFaceTofu(b, info->addition, info->relocation, list, info->overlapCorrection,
                                                  *info->marks, out, info->candidates, info->relocations);
        // Only outcomes lead to the gathered lists: a candidate or relocation recorded for a
        // centre whose state stays None would remain in the thread's list and never be applied.
        if (out.state != KvBubbleDeletionState::None) info->outcomes.Append(out);
    }
}

// Same walk as for faces, but the free rule takes the tensor field where the face rule takes the
// overlap correction.
void RunFreeRules(FreeInfo* info) {
    KvBubbleNeighbourList list;
    for (int64_t i = 0; i < info->nBubble; ++i) {
        KvBubble* b = info->bubbles[i];
        if (!IsExamined(b, KV_BUBBLE_FREE)) continue;
        info->store->MakeLocalNeighbourList(list, b);
        Outcome out;
        info->store->PopulationControlForFreeTofu(b, info->addition, info->relocation, list, info->field,
                                                  *info->marks, out, info->candidates);
        if (out.state != KvBubbleDeletionState::None) info->outcomes.Append(out);
    }
}

// Whether a live neighbour the rule keeps is marked by now; face rules
// keep the neighbours on the centre's face group (group >= 0).
bool SeesMarkedNeighbour(const KvBubbleStore& store, const KvBubble& centre, const KvBubbleMarkSnapshot& marks,
                         int32_t group) {
    // A negative group switches the group test off, so any live marked neighbour counts; with
    // group 4, a marked neighbour that is not on face group 4 is ignored.
    for (const KvBubble* n : centre.adjacency)
        if (n->IsAlive() && marks.IsMarked(n) && (group < 0 || store.IsBubbleOnFaceGroup(n, group))) return true;
    return false;
}

// Walks the threads' outcomes in list order. A mark decided without a
// marked neighbour in the copy is decided again when a bubble before it
// in the list has been marked since (marks only ever hold a rule back, so
// no other outcome can change). Confirmed states are written, and the
// centres' records and relocations gathered in the same order.
template <class Info, class Candidates, class Decide>
void ConfirmInListOrder(std::vector<Info>& info, KvBubbleMarkSnapshot& marks, Candidates& candidates,
                        KvBubbleStore::TofuRelocationList& relocations, Decide decideAgain) {
    struct Ref {
        int32_t thread = -1;
        int32_t index = -1;
    };
    // One slot for each place in the snapshot's list sorts the outcomes without comparing them. If
    // outcome 0 of thread 1 has its centre at place 7, order[7] becomes {1, 0}; slots left at
    // thread -1 have no outcome and are skipped.
    std::vector<Ref> order(static_cast<size_t>(marks.GetN()));
    for (size_t t = 0; t < info.size(); ++t)
        for (int64_t i = 0; i < info[t].outcomes.GetN(); ++i) {
            const int64_t at = marks.ListIndex(info[t].outcomes[i].centre);
            // A centre the snapshot does not list has a negative index; its outcome is dropped and
            // never confirmed.
            if (at >= 0) order[static_cast<size_t>(at)] = {static_cast<int32_t>(t), static_cast<int32_t>(i)};
        }
    Candidates ownCandidates;
    KvBubbleStore::TofuRelocationList ownRelocations;
    for (const Ref& ref : order) {
        if (ref.thread < 0) continue;
        Info& t = info[static_cast<size_t>(ref.thread)];
        Outcome out = t.outcomes[ref.index];
        const Candidates* fromCandidates = &t.candidates;
        const KvBubbleStore::TofuRelocationList* fromRelocations = nullptr;
        // The test has to be made at compile time, since FreeInfo has no relocations member and
        // this line would not compile for it.
        if constexpr (std::is_same_v<Info, FaceInfo>) fromRelocations = &t.relocations;
        // Needed looks at the marks as confirmed so far in this loop. Suppose neighbours A and B
        // both chose Marked against the copy and A comes first: A is confirmed, then B now sees a
        // marked neighbour and is decided again.
        if (out.state == KvBubbleDeletionState::Marked && !out.sawMarked && decideAgain.Needed(*out.centre)) {
            // The repeated rule appends to emptied lists, so its record numbers refer to these
            // lists and not to the thread's; the two source pointers are switched for the same
            // reason.
            ownCandidates.Set(0, nullptr);
            ownRelocations.Set(0, nullptr);
            decideAgain(out, ownCandidates, ownRelocations);
            fromCandidates = &ownCandidates;
            fromRelocations = &ownRelocations;
        }
        // Must happen before the next centre is looked at, because Needed and the repeated rule
        // read these marks.
        marks.Confirm(out.centre, out.state);
        if (out.candidate >= 0) candidates.Append((*fromCandidates)[out.candidate]);
        // For free centres the pointer is null unless the rule was run again, so this relies on
        // the free rule leaving out.relocation negative.
        if (out.relocation >= 0) relocations.Append((*fromRelocations)[out.relocation]);
    }
}

// A rule decided again on the calling thread against the confirmed marks.
struct DecideFaceAgain {
    KvBubbleStore& store;
    const FaceInfo& info;
    // The same object that ConfirmInListOrder updates, seen through a const reference, so each
    // repeated decision reads the marks confirmed before it.
    const KvBubbleMarkSnapshot& marks;
    KvBubbleNeighbourList list;

    // Dereferences the centre's face, so each centre handed in must lie on a polygon.
    bool Needed(const KvBubble& c) const { return SeesMarkedNeighbour(store, c, marks, c.GetFace()->faceGroupId); }
    void operator()(Outcome& out, KvBubbleStore::FaceTofuCandidateList& candidates,
                    KvBubbleStore::TofuRelocationList& relocations) {
        KvBubble* c = out.centre;
        store.MakeLocalNeighbourList(list, c);
        store.PopulationControlForFaceTofu(c, info.addition, info.relocation, list, info.overlapCorrection, marks, out,
                                           candidates, relocations);
    }
};

struct DecideFreeAgain {
    KvBubbleStore& store;
    const FreeInfo& info;
    const KvBubbleMarkSnapshot& marks;
    KvBubbleNeighbourList list;

    bool Needed(const KvBubble& c) const { return SeesMarkedNeighbour(store, c, marks, -1); }
    // Takes a relocation list it does not use, so that ConfirmInListOrder can call both deciders
    // in the same way.
    void operator()(Outcome& out, KvBubbleStore::FreeTofuCandidateList& candidates,
                    KvBubbleStore::TofuRelocationList&) {
        KvBubble* c = out.centre;
        store.MakeLocalNeighbourList(list, c);
        store.PopulationControlForFreeTofu(c, info.addition, info.relocation, list, info.field, marks, out,
                                           candidates);
    }
};

// The thread records share everything but their bubbles.
template <class Info>
std::vector<Info> ThreadRecords(const Info& common, const KvArray<KvArray<KvBubble*, 1>>& lists) {
    // Each record starts as a copy of common, whose result lists are still empty. The bubble
    // pointers set below borrow the arrays of lists, which must stay unchanged while the records
    // are in use.
    std::vector<Info> info(static_cast<size_t>(lists.GetN()), common);
    for (int64_t t = 0; t < lists.GetN(); ++t) {
        info[static_cast<size_t>(t)].nBubble = lists[t].GetN();
        info[static_cast<size_t>(t)].bubbles = lists[t].GetArray();
    }
    return info;
}

// A face bubble set to a new place: on its polygon, or carried onto one
// over the boundary from where it came. The carrying walk starts by
// leaving the polygon, so it is taken only by a bubble that has left it.
bool CarryOntoPolygon(KvBubbleStore& store, KvBubble& b, const KvVec3& from) {
    // Expects b.position to hold the new place already and from the old one. It returns false when
    // the place is off the polygon and the walk fails too; undoing the move is then up to the
    // caller.
    return b.GetFace()->CheckInside(store.shell, b.position) == KVINSIDE || store.MoveFaceBubbleOverEdge(&b, from);
}

}  // namespace

namespace kvtofu {

// Returns null if no bubble could be created. The new bubble is not put into the tree; the callers
// do that once they have accepted it.
KvBubble* CreateBeside(KvBubbleStore& store, const KvBubble& centre, const KvVec3& position) {
    KvBubble* b = store.CreateBubble(store.bubbleType);
    if (!b) return nullptr;
    b->SetKind(centre.GetKind());
    b->boundaryLink = centre.GetKind() == KV_BUBBLE_FREE ? nullptr : centre.boundaryLink;
    b->SetPopulationMark(1);
    b->position = position;
    return b;
}

}  // namespace kvtofu

KVRESULT KvBubbleStore::PopulationControlForTofu(int addition, int relocation, const KvTensorField* field,
                                                 double overlapCorrection, int nThread, const KvBubble* watched) {
    // Bubble positions only: the shell's would sit under the packing's peak.
    bubbleList.Encache();
    edgeList.Encache();
    const int n = ClampThreadCount(nThread);
    // An existing split is kept when it already has n lists; only a different count causes a new
    // assignment.
    if (threadBubbleList.GetN() != n) AssignBubbleToThread(n);
    KvBubbleTree tree;
    // Twice the present number of bubbles plus one: 100 bubbles reserve 201 nodes, and an empty
    // store still asks for one.
    tree.PreAllocateNode(2 * GetNumBubble() + 1);
    for (auto* it = bubbleList.first; it; it = it->next)
        if (it->payload.IsFixed()) tree.Add(it->payload.position, &it->payload);

    // Edge rule, last bubble first; the bubbles it makes come after the
    // start of the walk.
    KvBubbleNeighbourList list;
    for (auto* it = bubbleList.last; it;) {
        // Read before the rule runs, so the walk does not depend on what the rule does to the
        // links of this node.
        auto* before = it->previous;
        KvBubble* b = &it->payload;
        if (IsExamined(b, KV_BUBBLE_EDGE)) {
            MakeLocalNeighbourList(list, b);
            PopulationControlForEdgeTofu(b, addition, relocation, list, tree, field, overlapCorrection, watched);
        }
        it = before;
    }

    KvBubbleMarkSnapshot marks;
    {
        // Taken after the edge rule, so the face rules see the marks it left.
        marks.Take(*this);
        FaceInfo common;
        common.store = this;
        common.addition = addition;
        common.relocation = relocation;
        common.field = field;
        common.overlapCorrection = overlapCorrection;
        common.watched = watched;
        common.tree = &tree;
        common.marks = &marks;
        std::vector<FaceInfo> info = ThreadRecords(common, threadBubbleList);
        // The records are read straight afterwards, so this relies on the call returning only when
        // every thread has finished.
        KvRunInParallel(RunFaceRules, static_cast<int64_t>(info.size()), info.data());
        FaceTofuCandidateList candidates;
        TofuRelocationList relocations;
        ConfirmInListOrder(info, marks, candidates, relocations, DecideFaceAgain{*this, common, marks, {}});
        // Relocations come before additions, because a new face bubble is carried from its
        // centre's current position and must start from where the centre ended up.
        for (const TofuRelocationInfo& r : relocations) {
            const KvVec3 from = r.bubble->position;
            r.bubble->position = r.position;
            // A bubble that cannot be carried over the boundary stays put.
            if (CarryOntoPolygon(*this, *r.bubble, from))
                r.bubble->SetAdjacencyDirty(true);
            else
                r.bubble->position = from;
        }
        const int64_t added = AddFaceTofuCandidate(tree, field, candidates, watched);
        KvBubbleRawPrintf("%lld face Tofus added.\n", static_cast<long long>(added));
    }
    {
        // The copy is renewed because the face phase has changed states since, among them the
        // centres marked after a split.
        marks.Take(*this);
        FreeInfo common;
        common.store = this;
        common.addition = addition;
        common.relocation = relocation;
        common.field = field;
        common.watched = watched;
        common.tree = &tree;
        common.marks = &marks;
        std::vector<FreeInfo> info = ThreadRecords(common, threadBubbleList);
        KvRunInParallel(RunFreeRules, static_cast<int64_t>(info.size()), info.data());
        FreeTofuCandidateList candidates;
        // Only fills the parameter that ConfirmInListOrder shares with the face phase; it is never
        // read.
        TofuRelocationList unused;
        ConfirmInListOrder(info, marks, candidates, unused, DecideFreeAgain{*this, common, marks, {}});
        const int64_t added = AddFreeTofuCandidate(tree, field, candidates, watched);
        KvBubbleRawPrintf("%lld free Tofus added.\n", static_cast<long long>(added));
    }
    return KVOK;
}

// Returns the number of bubbles added. A record asking for a split gets its two bubbles and loses
// its centre; if the split fails, the record falls through to its flagged slots.
int64_t KvBubbleStore::AddFaceTofuCandidate(KvBubbleTree& tree, const KvTensorField* field,
                                            const FaceTofuCandidateList& candidates, const KvBubble*) {
    int64_t count = 0;
    const uint32_t notFree = ~kvtofu::KindBit(KV_BUBBLE_FREE);
    for (const FaceTofuPopulationControlBubbleAdditionInfo& record : candidates) {
        KvBubble* c = record.centre;
        // The carry may change b.position, so it runs before the occupancy test, and later tests
        // must read the bubble's position instead of the record's.
        auto placed = [&](KvBubble& b) {
            return CarryOntoPolygon(*this, b, c->position) && !IsTofuPositionOccupied(b.position, field, tree, c);
        };
        if (record.split == 1 && kvtofu::Split(*this, tree, *c, record.splitPosition, placed)) {
            count += 2;
            c->SetDeletionState(KvBubbleDeletionState::Marked);
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            if (record.slotFlag[k] != 1) continue;
            KvBubble* b = kvtofu::CreateBeside(*this, *c, record.slotPosition[k]);
            if (!b) continue;
            // The bubble has to exist before it can be tested, since the carry works on a bubble.
            // placed comes first because it may move the bubble to another polygon, perhaps of
            // another face group, which the next test rejects.
            bool keep = placed(*b) && b->GetFace()->faceGroupId == c->GetFace()->faceGroupId &&
                        !kvtofu::InsideBubbleBox(*c, b->position) &&
                        !kvtofu::InsideAdjacentBox(*c, b->position, notFree);
            if (keep) {
                ApplyTensorField(b, field, 1, 1);
                keep = !IsTooCloseToConstEdge(b, 1.0);
            }
            if (!keep) {
                // The bubble is not in the tree yet, so deleting it leaves no dangling entry
                // there.
                DeleteBubble(b);
                continue;
            }
            // Entered at once, so the remaining slots and later records are tested against it; of
            // two candidates for one spot, the earlier in list order wins.
            tree.Add(b->position, b);
            ++count;
        }
    }
    return count;
}

// Same scheme as for faces, without polygons: nothing is carried, so a position is final as
// recorded.
int64_t KvBubbleStore::AddFreeTofuCandidate(KvBubbleTree& tree, const KvTensorField* field,
                                            const FreeTofuCandidateList& candidates, const KvBubble*) {
    int64_t count = 0;
    for (const FreeTofuPopulationControlBubbleAdditionInfo& record : candidates) {
        KvBubble* c = record.centre;
        auto unoccupied = [&](KvBubble& b) { return !IsTofuPositionOccupied(b.position, field, tree, c); };
        if (record.split == 1 && kvtofu::Split(*this, tree, *c, record.splitPosition, unoccupied)) {
            count += 2;
            c->SetDeletionState(KvBubbleDeletionState::Marked);
            continue;
        }
        for (int k = 0; k < 6; ++k) {
            // Tested before creation, so no rejected bubble has to be deleted. With slots 0 and 2
            // flagged and slot 2 occupied, one bubble is made and count grows by 1.
            if (record.slotFlag[k] != 1 || IsTofuPositionOccupied(record.slotPosition[k], field, tree, c)) continue;
            KvBubble* b = kvtofu::CreateBeside(*this, *c, record.slotPosition[k]);
            if (!b) continue;
            tree.Add(b->position, b);
            ++count;
        }
    }
    return count;
}
