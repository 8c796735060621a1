// JerryBean population control: each bubble is judged by its overlaps
// with its neighbours, squeezed ones are marked for the cycle's deletion
// walk and gaps get new bubbles where the place is free. Edge bubbles are
// judged along their const edge on the calling thread; face bubbles in
// their polygon's plane and free bubbles in the volume on the threads.
//
// Reproducible marks: the face and free rules read their neighbours' marks
// from a copy taken when their pass starts, so a worker never depends on
// how far another has got. Afterwards the calling thread walks the list in
// order and withdraws each new mark whose rule would have refrained beside
// a mark confirmed earlier in the walk: the marks of a one-thread run. The
// candidates are accepted in the list order of their centres, which is the
// one-thread order too.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "foundation/intersection.h"
#include "foundation/kd_tree.h"
#include "foundation/parallel.h"

// The deletion states of the live bubbles by key, and the list position of
// each, as they were when a pass started.
struct KvBubbleStore::BubbleStateSnapshot {
    std::vector<uint8_t> state;
    std::vector<int32_t> order;
    int32_t listed = 0;            // bubbles in the list
    KvBubbleHandle last = nullptr;  // the list's last item then

    // visit(bubble) for each bubble of the list, in order.
    template <typename Visit>
    void Take(KvBubbleStore& store, Visit visit) {
        state.assign(store.nextBubbleKey, 0);
        order.assign(store.nextBubbleKey, 0);
        listed = 0;
        last = nullptr;
        Extend(store, visit);
    }
    // Takes in the bubbles added at the list's end since. A walk of the
    // whole list each pass cost more than the pass's own serial work; the
    // states of the bubbles seen before must be kept up to date by the
    // caller.
    template <typename Visit>
    void Extend(KvBubbleStore& store, Visit visit) {
        state.resize(store.nextBubbleKey, 0);
        order.resize(store.nextBubbleKey, 0);
        for (KvBubbleHandle it = last ? last->next : store.bubbleList.first; it; it = it->next, ++listed) {
            KvBubble& b = it->payload;
            last = it;
            visit(b);
            if (b.key >= state.size()) continue;
            state[b.key] = static_cast<uint8_t>(b.GetDeletionState());
            order[b.key] = listed;
        }
    }
    void Extend(KvBubbleStore& store) {
        Extend(store, [](KvBubble&) {});
    }
    bool Known(const KvBubble* b) const { return b->key < state.size(); }
    KvBubbleDeletionState Of(const KvBubble* b) const {
        return Known(b) ? static_cast<KvBubbleDeletionState>(state[b->key]) : b->GetDeletionState();
    }
};

// Grown a block at a time: how many free bubbles propose is known only
// afterwards, and room for every bubble of a thread (doubled to a power
// of two) was the largest part of the pass's peak.
struct KvBubbleStore::FreeBeanAdditionList {
    using Record = FreeBeanPopulationControlBubbleAdditionInfo;
    static constexpr int64_t kBlock = 4096;

    int64_t GetN() const { return n_; }
    const Record& operator[](int64_t i) const { return blocks_[static_cast<size_t>(i / kBlock)][i % kBlock]; }
    // False when no block can be had (the record is dropped).
    bool Append(const Record& r) {
        if (n_ % kBlock == 0) {
            std::unique_ptr<Record[]> block(new (std::nothrow) Record[kBlock]);
            if (!block) return false;
            blocks_.push_back(std::move(block));
        }
        blocks_.back()[n_ % kBlock] = r;
        ++n_;
        return true;
    }

private:
    std::vector<std::unique_ptr<Record[]>> blocks_;
    int64_t n_ = 0;
};

struct KvBubbleStore::PopulationControlForFaceJerryBean_ThreadInfo {
    KvBubbleStore* store = nullptr;
    int additions = 0;
    int splitting = 0;
    const KvTensorField* field = nullptr;
    double overlapCorrection = 0.0;
    KvBubbleTree* tree = nullptr;
    int64_t nBubble = 0;
    KvBubble* const* bubbles = nullptr;
    FaceBeanCandidateList candidates;
    const BubbleStateSnapshot* snapshot = nullptr;
    KvArray<KvBubble*, 1> marks;             // every centre the pass marked
    KvArray<KvBubble*, 1> conditionalMarks;  // marks a neighbour's mark would have withheld
};

struct KvBubbleStore::PopulationControlForFreeJerryBean_ThreadInfo {
    KvBubbleStore* store = nullptr;
    int additions = 0;
    int splitting = 0;
    const KvTensorField* field = nullptr;
    KvBubbleTree* tree = nullptr;
    int64_t nBubble = 0;
    KvBubble* const* bubbles = nullptr;
    FreeBeanAdditionList records;
    const BubbleStateSnapshot* snapshot = nullptr;
    KvArray<KvBubble*, 1> marks;
    KvArray<KvBubble*, 1> conditionalMarks;
};

namespace {

using State = KvBubbleDeletionState;

double Overlap(const KvBubbleLocalNeighbour& e) { return (2.0 - e.localPosition.Length()) * 0.5; }
bool Compressed(const KvBubbleLocalNeighbour& e) { return e.localPosition.SquareLength() < 4.0; }

KvMatrix3x3 Linear(const KvMatrix4x4& f) {
    KvMatrix3x3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[3 * r + c] = f.m[4 * r + c];
    return m;
}

KvMatrix4x4 IdentityFrame() {
    KvMatrix4x4 f;
    f.LoadIdentity();
    return f;
}

// A neighbour the face rule weighs: node and edge bubbles, and face
// bubbles of the centre's own face group.
bool FaceRuleKeeps(const KvBubble& centre, const KvBubble& n) {
    switch (n.GetKind()) {
        case KV_BUBBLE_NODE:
        case KV_BUBBLE_EDGE:
            return true;
        case KV_BUBBLE_FACE:
            return n.GetFace() && centre.GetFace() && n.GetFace()->faceGroupId == centre.GetFace()->faceGroupId;
        default:
            return false;
    }
}

// An edge neighbour on another const edge does not bound the centre.
bool EdgeRuleKeeps(const KvBubble& centre, const KvBubble& n) {
    if (n.GetKind() == KV_BUBBLE_NODE) return true;
    if (n.GetKind() != KV_BUBBLE_EDGE) return false;
    const KvBubbleEdge* a = centre.GetEdge();
    const KvBubbleEdge* b = n.GetEdge();
    return a && b && a->edgeGroup == b->edgeGroup;
}

template <typename Keep>
void FilterNeighbour(KvBubbleNeighbourList& list, const KvBubble& centre, Keep keep) {
    for (int64_t i = list.GetN() - 1; i >= 0; --i)
        if (!keep(centre, *list[i].bubble)) list.DeleteBySwapping(i);
}

State MarkOf(const KvBubble* b, const KvBubbleStore::BubbleStateSnapshot* snapshot) {
    return snapshot ? snapshot->Of(b) : b->GetDeletionState();
}

bool AnyMarked(const KvBubbleNeighbourList& list, const KvBubbleStore::BubbleStateSnapshot* snapshot) {
    for (const KvBubbleLocalNeighbour& e : list)
        if (MarkOf(e.bubble, snapshot) == State::Marked) return true;
    return false;
}

// Sum of the positive overlaps and the largest overlap.
void SqueezeOf(double& sum, double& largest, const KvBubbleNeighbourList& list) {
    sum = 0.0;
    largest = -1e300;
    for (const KvBubbleLocalNeighbour& e : list) {
        const double o = Overlap(e);
        if (o > 0.0) sum += o;
        largest = std::max(largest, o);
    }
}

// Marks the centre unless a neighbour is marked.
void MarkUnlessNeighbourMarked(KvBubble* centre, const KvBubbleNeighbourList& list,
                               const KvBubbleStore::BubbleStateSnapshot* snapshot) {
    if (!AnyMarked(list, snapshot)) centre->SetDeletionState(State::Marked);
}

}  // namespace

// ---------------------------------------------------------------------------
// preparation of a centre

KVRESULT KvBubbleStore::MakeRelativeNeighbourList(KvMatrix4x4& frame, KvBubbleNeighbourList& list,
                                                  const KvBubble* centre) const {
    MakeLocalNeighbourList(list, centre);
    if (!centre || (isotropic == 1 && bubbleType != KV_BUBBLE_TOFU)) return KVOK;
    KvMatrix3x3 a;
    centre->GetScaledAxes(a);
    frame.LoadIdentity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) frame.m[4 * r + c] = a.m[3 * r + c];
        frame.m[4 * r + 3] = centre->position[r];
    }
    return KVOK;
}

KVRESULT KvBubbleStore::NormaliseNeighbourDistance(KvBubbleNeighbourList& list, const KvBubble* centre) const {
    for (KvBubbleLocalNeighbour& e : list) {
        const KvVec3 v = e.bubble->position - centre->position;
        const double d = v.Length();
        double r1 = centre->size[0], r2 = e.bubble->size[0];
        if (isotropic != 1) {
            KvGetEllipsoidRadius(r1, centre->GetAxes(), centre->size, v);
            KvGetEllipsoidRadius(r2, e.bubble->GetAxes(), e.bubble->size, v);
        }
        const double length = e.localPosition.Length();
        if (r1 + r2 > KvTolerance && length > KvTolerance)
            e.localPosition = e.localPosition * (2.0 * d / (r1 + r2) / length);
    }
    return KVOK;
}

// ---------------------------------------------------------------------------
// edge rule

namespace {

// A new edge bubble beside the centre, on the centre's edge record.
KvBubble* CreateBesideEdgeBubble(KvBubbleStore& store, const KvBubble* centre, const KvVec3& p) {
    KvBubble* b = store.CreateBubble(store.bubbleType);
    if (!b) return nullptr;
    b->SetPopulationMark(1);
    b->position = p;
    b->SetKind(centre->GetKind());
    b->boundaryLink = centre->boundaryLink;
    return b;
}

// Places a new edge bubble at p (carried along the const edge when p lies
// off the centre's edge) and keeps it when its place is free.
void PlaceEdgeBean(KvBubbleStore& store, KvBubble* centre, const KvVec3& p, KvBubbleTree& tree,
                          const KvTensorField* field) {
    const KvBubbleEdge* edge = centre->GetEdge();
    KvBubble* b = CreateBesideEdgeBubble(store, centre, p);
    if (!b) return;
    const KvVec3& a = edge->vertex0->payload.position;
    const KvVec3& c = edge->vertex1->payload.position;
    if (!KvCheckInBetween3(p, a, c) && !store.MoveEdgeBubbleAcrossBoundary(b, centre->position)) {
        store.DeleteBubble(b);
        return;
    }
    if (store.IsPositionOccupied(b->position, field, tree, centre)) {
        store.DeleteBubble(b);
        return;
    }
    tree.Add(b->position, b);
}

// Replaces the centre by two bubbles a third of the way to each neighbour.
void SplitEdgeBean(KvBubbleStore& store, KvBubble* centre, const KvBubbleNeighbourList& list,
                          KvBubbleTree& tree, const KvTensorField* field) {
    KvBubble* made[2] = {nullptr, nullptr};
    bool moved = true;
    for (int i = 0; i < 2; ++i) {
        made[i] = CreateBesideEdgeBubble(store, centre, centre->position * 0.67 + list[i].bubble->position * 0.33);
        moved = moved && made[i] && store.MoveEdgeBubbleAcrossBoundary(made[i], centre->position);
    }
    if (moved) {
        const State before = centre->GetDeletionState();
        centre->SetDeletionState(State::Marked);
        if (!store.IsPositionOccupied(made[0]->position, field, tree, centre) &&
            !store.IsPositionOccupied(made[1]->position, field, tree, centre)) {
            tree.Add(made[0]->position, made[0]);
            tree.Add(made[1]->position, made[1]);
            return;
        }
        centre->SetDeletionState(before);
    }
    for (KvBubble* b : made) store.DeleteBubble(b);
}

}  // namespace

KVRESULT KvBubbleStore::PopulationControlForEdgeJerryBean(KvBubble* centre, int additions, int splitting,
                                                          const KvMatrix4x4& frame, KvBubbleNeighbourList& list,
                                                          KvBubbleTree& tree, const KvTensorField* field,
                                                          double overlapCorrection) {
    const KvBubbleEdge* edge = centre->GetEdge();
    if (!edge) return KVOK;
    FilterNeighbour(list, *centre, EdgeRuleKeeps);
    if (list.GetN() == 2) {
        const double o = Overlap(list[0]), m = Overlap(list[1]);
        const double t = overlapCorrection + 0.25;
        const bool bothNodes =
            list[0].bubble->GetKind() == KV_BUBBLE_NODE && list[1].bubble->GetKind() == KV_BUBBLE_NODE;
        if ((bothNodes && o >= 0.0 && m >= 0.0) || (o < 0.0 && m > 0.0) || (o > 0.0 && m < 0.0)) return KVOK;
        if (o > t && m > t && !AnyMarked(list, nullptr)) {
            centre->SetDeletionState(State::Marked);
        } else if (o < -0.4 || m < -0.4) {
            if (additions)
                for (int i = 0; i < 2; ++i)
                    PlaceEdgeBean(*this, centre, (centre->position + list[i].bubble->position) * 0.5, tree, field);
        } else if (o < 0.0 && m < 0.0 && o + m < -0.5 && additions && splitting) {
            SplitEdgeBean(*this, centre, list, tree, field);
        }
        return KVOK;
    }
    if (list.GetN() != 1 || !additions || !(Overlap(list[0]) < 0.05)) return KVOK;
    KvVec3 d = centre->position - list[0].bubble->position;
    if (isotropic == 1) {
        d = KvUnitVector(d) * centre->size[0];
    } else {
        const KvMatrix3x3 a = Linear(frame);
        KvVec3 local;
        if (!KvSolveLinearSystem3(local, a, d)) return KVOK;
        d = a * KvUnitVector(local);
    }
    KvVec3 p;
    if (!KvGetNearestPointOnLine3(p, edge->vertex0->payload.position, edge->vertex1->payload.position,
                                  centre->position + d * 1.8))
        return KVOK;
    PlaceEdgeBean(*this, centre, p, tree, field);
    return KVOK;
}

// ---------------------------------------------------------------------------
// face rule

namespace {

// Direction of the middle of the widest angular gap between the
// neighbours' projections, seen from the centre in the plane with normal n;
// false when the first projection falls on the centre.
bool WidestGapDirection(KvVec3& w, const KvBubbleStore& store, const KvBubble& centre,
                        const KvBubbleNeighbourList& list) {
    const KvBubbleFace* face = centre.GetFace();
    const KvVec3 n = face->GetNormal(store.shell);
    KvArray<double, 32> angle;
    KvVec3 r;
    for (int64_t i = 0; i < list.GetN(); ++i) {
        const KvVec3 v = face->ProjectPoint(store.shell, list[i].bubble->position) - centre.position;
        const double length = v.Length();
        if (i == 0) {
            if (length < KvTolerance) return false;
            r = v / length;
            angle.Append(0.0);
            continue;
        }
        if (length < KvTolerance) {
            angle.Append(0.0);
            continue;
        }
        const KvVec3 u = v / length;
        const double a = std::acos(std::clamp(r.Dot(u), -1.0, 1.0));
        angle.Append(r.Cross(u).Dot(n) > 0.0 ? a : 2.0 * std::numbers::pi - a);
    }
    std::sort(angle.begin(), angle.end());
    angle.Append(2.0 * std::numbers::pi);
    int64_t widest = 0;
    for (int64_t i = 1; i + 1 < angle.GetN(); ++i)
        if (angle[i + 1] - angle[i] > angle[widest + 1] - angle[widest]) widest = i;
    const double theta = 0.5 * (angle[widest] + angle[widest + 1]);
    w = r * std::cos(theta) + n.Cross(r) * std::sin(theta);
    return true;
}

// The bubble's radius along a direction (its first size when isotropic).
double RadiusAlong(const KvBubbleStore& store, const KvBubble& b, const KvVec3& w) {
    if (store.isotropic == 1) return b.size[0];
    double r = 0.0;
    KvGetEllipsoidRadius(r, b.GetAxes(), b.size, w);
    return r;
}

}  // namespace

int KvBubbleStore::PopulationControlForFaceJerryBean(KvBubble* centre, int additions, int, const KvMatrix4x4&,
                                                     KvBubbleNeighbourList& list, double overlapCorrection,
                                                     FaceBeanCandidateList& candidates,
                                                     const BubbleStateSnapshot* snapshot) const {
    const KvBubbleFace* face = centre->GetFace();
    if (!face) return 0;
    FilterNeighbour(list, *centre, FaceRuleKeeps);
    if (list.GetN() == 0) return 0;
    int64_t compressed = 0;
    for (const KvBubbleLocalNeighbour& e : list) compressed += Compressed(e) ? 1 : 0;
    if (compressed > 3 || !additions) {
        double sum = 0.0, largest = 0.0;
        SqueezeOf(sum, largest, list);
        if (sum > (overlapCorrection + 0.3) * 6.0 || largest > overlapCorrection + 0.45) {
            MarkUnlessNeighbourMarked(centre, list, snapshot);
            return 1;
        }
        int64_t k = 0;
        double touching = 0.0;
        for (const KvBubbleLocalNeighbour& e : list) {
            const uint32_t kind = e.bubble->GetKind();
            if ((kind == KV_BUBBLE_NODE || kind == KV_BUBBLE_EDGE) && Overlap(e) >= 0.0) {
                ++k;
                touching += Overlap(e);
            }
        }
        if (k > 3 && touching >= 0.2 * static_cast<double>(k)) centre->SetDeletionState(State::Marked);
        return 0;
    }
    KvVec3 w;
    if (!WidestGapDirection(w, *this, *centre, list)) return 0;
    const KvVec3 p = centre->position + w * (1.5 * RadiusAlong(*this, *centre, w));
    candidates.Append(FaceBeanCandidate{face->ProjectPoint(shell, p), centre});
    return 1;
}

// ---------------------------------------------------------------------------
// free rule

int KvBubbleStore::PopulationControlForFreeJerryBean(KvBubble* centre, int additions, int,
                                                     const KvMatrix4x4& frame, KvBubbleNeighbourList& list,
                                                     FreeBeanAdditionList& records,
                                                     const BubbleStateSnapshot* snapshot) const {
    int64_t compressed = 0;
    for (const KvBubbleLocalNeighbour& e : list) compressed += Compressed(e) ? 1 : 0;
    const int64_t loose = list.GetN() - compressed;
    if (compressed > 6 || !additions) {
        if (list.GetN() == 0) return 0;
        double sum = 0.0, largest = 0.0;
        SqueezeOf(sum, largest, list);
        if (!(sum > 3.6 || largest > 0.45)) return 0;
        MarkUnlessNeighbourMarked(centre, list, snapshot);
        return 1;
    }
    FreeBeanPopulationControlBubbleAdditionInfo record;
    record.centre = centre;
    // Away from the deep overlaps, weighted by their depth.
    KvVec3 away;
    for (const KvBubbleLocalNeighbour& e : list) {
        const double l2 = e.localPosition.SquareLength();
        if (l2 > KvTolerance * KvTolerance && l2 < 1.0) away -= e.localPosition / l2;
    }
    if (isotropic != 1) away = Linear(frame) * away;
    const bool hasAway = away.Length() > KvTolerance;
    if (hasAway) {
        const KvVec3 u = KvUnitVector(away);
        record.first = centre->position + u * (1.5 * RadiusAlong(*this, *centre, u));
    }
    if (loose > 0) {
        const KvBubbleLocalNeighbour* farthest = &list[0];
        for (const KvBubbleLocalNeighbour& e : list)
            if (e.localPosition.SquareLength() > farthest->localPosition.SquareLength()) farthest = &e;
        record.farthest = farthest->bubble;
        if (!hasAway) {
            record.first = record.GetCandidate(1);
            record.farthest = nullptr;
        }
    } else if (!hasAway) {
        const KvVec3 x(1.0, 0.0, 0.0);
        record.first = centre->position + x * (1.5 * RadiusAlong(*this, *centre, x));
    }
    records.Append(record);
    return 1;
}

// ---------------------------------------------------------------------------
// acceptance

int64_t KvBubbleStore::AddFaceJerryBeanCandidate(KvBubbleTree& tree, const KvTensorField* field,
                                                 const FaceBeanCandidate* const* candidates, int64_t n) {
    int64_t added = 0;
    for (int64_t i = 0; i < n; ++i) {
        const FaceBeanCandidate& c = *candidates[i];
        const KvBubble* centre = c.centre;
        KvBubble* b = CreateBubble(bubbleType);
        if (!b) break;
        b->SetPopulationMark(1);
        b->position = c.position;
        b->SetKind(centre->GetKind());
        b->boundaryLink = centre->boundaryLink;
        const KvBubbleFace* face = centre->GetFace();
        const bool inside = face && face->CheckInside(shell, c.position) == KVINSIDE;
        if ((!inside && !MoveFaceBubbleOverEdge(b, centre->position)) ||
            IsPositionOccupied(b->position, field, tree, centre)) {
            DeleteBubble(b);
            continue;
        }
        tree.Add(b->position, b);
        ++added;
    }
    return added;
}

namespace {

using FreeRecord = KvBubbleStore::FreeBeanPopulationControlBubbleAdditionInfo;

// A thread's share of the free records and what it tests them against.
struct FreeRecordStretch {
    const KvBubbleStore* store = nullptr;
    const KvBubbleTree* tree = nullptr;
    const KvTensorField* field = nullptr;
    const FreeRecord* const* records = nullptr;
    int64_t begin = 0, end = 0;
};

// Which candidates of a stretch of records the tree already takes, each
// record's in order up to its first free one.
struct FreeTakenJob : FreeRecordStretch {
    uint8_t* checked = nullptr;  // candidates judged per record
    uint8_t* taken = nullptr;    // bit i: candidate i is taken
};

void FindTakenFreeCandidates(FreeTakenJob* job) {
    for (int64_t k = job->begin; k < job->end; ++k) {
        const FreeRecord& r = *job->records[k];
        uint8_t bits = 0;
        int i = 0;
        while (i < r.GetNCandidate()) {
            const bool t = job->store->IsPositionOccupied(r.GetCandidate(i), job->field, *job->tree, r.centre);
            bits = static_cast<uint8_t>(bits | (t ? 1u << i : 0u));
            ++i;
            if (!t) break;
        }
        job->checked[k] = static_cast<uint8_t>(i);
        job->taken[k] = bits;
    }
}

// The indices begin..end-1 in the Z-order of their points: searches made
// in this order walk mostly the nodes the one before walked, still in the
// cache, where the list order sent each to another part of the tree.
uint64_t SpreadBits(uint64_t v) {
    v &= 0x1fffff;
    v = (v | v << 32) & 0x1f00000000ffffull;
    v = (v | v << 16) & 0x1f0000ff0000ffull;
    v = (v | v << 8) & 0x100f00f00f00f00full;
    v = (v | v << 4) & 0x10c30c30c30c30c3ull;
    v = (v | v << 2) & 0x1249249249249249ull;
    return v;
}

template <typename PointOf>
std::vector<int64_t> InZOrder(int64_t begin, int64_t end, const PointOf& pointOf) {
    KvVec3 lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
    for (int64_t i = begin; i < end; ++i) {
        const KvVec3 p = pointOf(i);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, hi[a] - lo[a]);
    const double scale = extent > 0.0 && std::isfinite(extent) ? 2097151.0 / extent : 0.0;
    std::vector<std::pair<uint64_t, int64_t>> keyed(static_cast<size_t>(end - begin));
    for (int64_t i = begin; i < end; ++i) {
        const KvVec3 p = pointOf(i);
        uint64_t key = 0;
        for (int a = 0; a < 3; ++a) {
            const double q = (p[a] - lo[a]) * scale;
            const uint64_t c = q >= 0.0 && q <= 2097151.0 ? static_cast<uint64_t>(q) : 0;
            key |= SpreadBits(c) << a;
        }
        keyed[static_cast<size_t>(i - begin)] = {key, i};
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<int64_t> order(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
    return order;
}

// A candidate place the tree leaves free.
struct OpenPlace {
    KvVec3 position;
    int32_t record = 0;
    int32_t candidate = 0;
};

using PlaceTree = Kv3dTree<int32_t>;

// The open places of a stretch of records, in record and candidate order.
struct OpenPlaceJob : FreeRecordStretch {
    std::vector<OpenPlace> open;
};

void FindOpenPlaces(OpenPlaceJob* job) {
    const std::vector<int64_t> order =
        InZOrder(job->begin, job->end, [job](int64_t k) { return job->records[k]->first; });
    for (const int64_t k : order) {
        const FreeRecord& r = *job->records[k];
        for (int i = 0; i < r.GetNCandidate(); ++i) {
            const KvVec3 p = r.GetCandidate(i);
            if (!job->store->IsPositionOccupied(p, job->field, *job->tree, r.centre))
                job->open.push_back(OpenPlace{p, static_cast<int32_t>(k), i});
        }
    }
    std::sort(job->open.begin(), job->open.end(), [](const OpenPlace& a, const OpenPlace& b) {
        return a.record != b.record ? a.record < b.record : a.candidate < b.candidate;
    });
}

// For each open place of a stretch, the open places of earlier records
// that would take it once added (a record adds at most one bubble, so its
// own other places never count).
struct RivalJob {
    const KvBubbleStore* store = nullptr;
    const KvTensorField* field = nullptr;
    const FreeRecord* const* records = nullptr;
    const OpenPlace* open = nullptr;
    const PlaceTree* tree = nullptr;
    int64_t begin = 0, end = 0;
    int64_t* first = nullptr;  // per place: where its rivals start in this job's list
    int32_t* count = nullptr;  // per place: how many
    std::vector<int32_t> rivals;
};

void FindRivals(RivalJob* job) {
    KvArray<int32_t, 64> found;
    const std::vector<int64_t> order =
        InZOrder(job->begin, job->end, [job](int64_t e) { return job->open[e].position; });
    for (const int64_t e : order) {
        const OpenPlace& place = job->open[e];
        const KvBubbleStore::PlaceMeasure m =
            job->store->MeasurePlace(place.position, job->field, job->records[place.record]->centre);
        const KvVec3 reach = m.Reach();
        found.Alloc(0, 1);
        job->tree->MakeItemList(nullptr, &found, nullptr, place.position - reach, place.position + reach);
        job->first[e] = static_cast<int64_t>(job->rivals.size());
        for (const int32_t f : found) {
            const OpenPlace& other = job->open[f];
            if (other.record < place.record && m.Takes(other.position - place.position)) job->rivals.push_back(f);
        }
        job->count[e] = static_cast<int32_t>(static_cast<int64_t>(job->rivals.size()) - job->first[e]);
    }
}

}  // namespace

// A free candidate's place is taken when any unmarked bubble lies near it,
// so the answer over the tree and the bubbles added here is the answer over
// each: the tree's part runs on the threads (no mark changes meanwhile).
// Every bubble added here has a free centre and so takes a place by
// distance alone: which open places could take which is known before any
// is added, on the threads, and the walk in record order only reads it.
int64_t KvBubbleStore::AddFreeJerryBeanCandidate(const KvBubbleTree& tree, const KvTensorField* field,
                                                 const FreeRecord* const* records, int64_t n, int nThread) {
    const int64_t lanes = std::clamp<int64_t>(nThread, 1, std::min<int64_t>(KV_MAX_PARALLEL_THREADS, n > 0 ? n : 1));
    bool byDistance = field != nullptr && n < INT32_MAX / 2;
    for (int64_t k = 0; k < n && byDistance; ++k) {
        const KvBubble* c = records[k]->centre;
        byDistance = c && c->GetKind() != KV_BUBBLE_EDGE && c->GetKind() != KV_BUBBLE_FACE;
    }
    if (!byDistance) return AddFreeJerryBeanCandidateInTurn(tree, field, records, n, nThread);

    std::vector<OpenPlaceJob> find(static_cast<size_t>(lanes));
    for (int64_t j = 0; j < lanes; ++j)
        find[static_cast<size_t>(j)] = {{this, &tree, field, records, n * j / lanes, n * (j + 1) / lanes}, {}};
    KvRunInParallel(FindOpenPlaces, lanes, find.data());
    std::vector<OpenPlace> open;
    {
        size_t total = 0;
        for (const OpenPlaceJob& j : find) total += j.open.size();
        open.reserve(total);
        for (OpenPlaceJob& j : find) {
            open.insert(open.end(), j.open.begin(), j.open.end());
            j.open = std::vector<OpenPlace>();
        }
    }
    const int64_t nOpen = static_cast<int64_t>(open.size());
    if (nOpen >= INT32_MAX) return AddFreeJerryBeanCandidateInTurn(tree, field, records, n, nThread);

    PlaceTree placeTree;
    if (!placeTree.BuildFrom(
            nOpen,
            [&open](int64_t i, KvVec3& position, int32_t& payload) {
                position = open[static_cast<size_t>(i)].position;
                payload = static_cast<int32_t>(i);
            },
            nThread))
        return AddFreeJerryBeanCandidateInTurn(tree, field, records, n, nThread);
    const int64_t rivalLanes = std::clamp<int64_t>(lanes, 1, nOpen > 0 ? nOpen : 1);
    std::vector<int64_t> first(static_cast<size_t>(nOpen));
    std::vector<int32_t> count(static_cast<size_t>(nOpen));
    std::vector<RivalJob> rival(static_cast<size_t>(rivalLanes));
    for (int64_t j = 0; j < rivalLanes; ++j)
        rival[static_cast<size_t>(j)] = {this,
                                         field,
                                         records,
                                         open.data(),
                                         &placeTree,
                                         nOpen * j / rivalLanes,
                                         nOpen * (j + 1) / rivalLanes,
                                         first.data(),
                                         count.data(),
                                         {}};
    KvRunInParallel(FindRivals, rivalLanes, rival.data());
    placeTree.CleanUp();

    std::vector<int8_t> chosen(static_cast<size_t>(n), -1);
    int64_t added = 0;
    for (const RivalJob& job : rival) {
        for (int64_t e = job.begin; e < job.end; ++e) {
            const OpenPlace& place = open[static_cast<size_t>(e)];
            if (chosen[static_cast<size_t>(place.record)] >= 0) continue;
            const int32_t* rivals = job.rivals.data() + first[static_cast<size_t>(e)];
            const int32_t nRival = count[static_cast<size_t>(e)];
            bool taken = false;
            for (int32_t i = 0; i < nRival && !taken; ++i) {
                const OpenPlace& other = open[static_cast<size_t>(rivals[i])];
                taken = chosen[static_cast<size_t>(other.record)] == other.candidate;
            }
            if (taken) continue;
            const KvBubble* centre = records[place.record]->centre;
            KvBubble* b = CreateBubble(bubbleType);
            if (!b) return added;
            b->SetPopulationMark(1);
            b->position = place.position;
            b->SetKind(centre->GetKind());
            chosen[static_cast<size_t>(place.record)] = static_cast<int8_t>(place.candidate);
            ++added;
        }
    }
    return added;
}

// The same acceptance for any centres: each candidate is tested against
// the bubbles added before it as it comes.
int64_t KvBubbleStore::AddFreeJerryBeanCandidateInTurn(const KvBubbleTree& tree, const KvTensorField* field,
                                                       const FreeRecord* const* records, int64_t n, int nThread) {
    std::vector<uint8_t> checked(static_cast<size_t>(n), 0), taken(static_cast<size_t>(n), 0);
    const int64_t lanes = std::clamp<int64_t>(nThread, 1, std::min<int64_t>(KV_MAX_PARALLEL_THREADS, n > 0 ? n : 1));
    std::vector<FreeTakenJob> jobs(static_cast<size_t>(lanes));
    for (int64_t j = 0; j < lanes; ++j)
        jobs[static_cast<size_t>(j)] = {{this, &tree, field, records, n * j / lanes, n * (j + 1) / lanes},
                                        checked.data(),
                                        taken.data()};
    KvRunInParallel(FindTakenFreeCandidates, lanes, jobs.data());

    KvBubbleTree fresh;
    int64_t added = 0;
    for (int64_t k = 0; k < n; ++k) {
        const FreeRecord& r = *records[k];
        for (int i = 0; i < r.GetNCandidate(); ++i) {
            const KvVec3 p = r.GetCandidate(i);
            const bool inTree = i < checked[static_cast<size_t>(k)]
                                    ? (taken[static_cast<size_t>(k)] >> i & 1u) != 0
                                    : IsPositionOccupied(p, field, tree, r.centre) != 0;
            if (inTree || IsPositionOccupied(p, field, fresh, r.centre)) continue;
            KvBubble* b = CreateBubble(bubbleType);
            if (!b) return added;
            b->SetPopulationMark(1);
            b->position = p;
            b->SetKind(r.centre->GetKind());
            fresh.Add(b->position, b);
            ++added;
            break;
        }
    }
    return added;
}

// ---------------------------------------------------------------------------
// the passes

namespace {

bool IsCandidateCentre(const KvBubble& b) {
    return b.IsAlive() && !b.IsFixed() && b.GetDeletionState() == State::None;
}

void FaceStub(KvBubbleStore::PopulationControlForFaceJerryBean_ThreadInfo* info) {
    info->store->PopulationControlForFaceJerryBeanWorker(*info);
}

void FreeStub(KvBubbleStore::PopulationControlForFreeJerryBean_ThreadInfo* info) {
    info->store->PopulationControlForFreeJerryBeanWorker(*info);
}

template <typename Info>
std::vector<uint8_t> ConditionalByKey(const std::vector<Info>& info, uint32_t nKey) {
    std::vector<uint8_t> out(nKey, 0);
    for (const Info& r : info)
        for (const KvBubble* b : r.conditionalMarks)
            if (b->key < nKey) out[b->key] = 1;
    return out;
}

// Withdraws, in list order, each mark of the pass that its rule sets only
// when no neighbour is marked, where a neighbour's mark was confirmed
// earlier in the walk. The snapshot becomes the confirmed marks. The rules
// change no state but their centres' marks, so the walk takes only the
// bubbles the threads marked, not the whole list.
template <typename Info, typename Keep>
void ConfirmMarks(KvBubbleStore::BubbleStateSnapshot& snapshot, const std::vector<Info>& info, uint32_t nKey,
                  Keep keep) {
    const std::vector<uint8_t> conditional = ConditionalByKey(info, nKey);
    std::vector<std::pair<int32_t, KvBubble*>> marked;
    for (const Info& r : info)
        for (KvBubble* b : r.marks)
            if (snapshot.Known(b)) marked.emplace_back(snapshot.order[b->key], b);
    // A bubble has one list position: no ties.
    std::sort(marked.begin(), marked.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& entry : marked) {
        KvBubble& b = *entry.second;
        if (snapshot.Of(&b) != State::None || b.GetDeletionState() != State::Marked) continue;
        if (conditional[b.key]) {
            for (const KvBubble* n : b.adjacency) {
                if (!n || !n->IsAlive() || !keep(b, *n) || snapshot.Of(n) != State::Marked) continue;
                b.SetDeletionState(State::None);
                break;
            }
        }
        snapshot.state[b.key] = static_cast<uint8_t>(b.GetDeletionState());
    }
}

bool KeepAll(const KvBubble&, const KvBubble&) { return true; }


// The items of the threads' lists in the list order of their centres, ties
// in thread then item order. The keys are gathered first: looking them up
// inside the comparisons missed the cache at every step. A rule proposes
// once per centre, so each item has a slot of its own in list order; only
// where two share a centre are they sorted.
template <typename T, typename Info, typename ListOf>
std::vector<const T*> InCentreOrder(const std::vector<Info>& info, ListOf listOf,
                                    const KvBubbleStore::BubbleStateSnapshot& snapshot) {
    std::vector<std::pair<int64_t, const T*>> keyed;
    size_t n = 0;
    for (const Info& r : info) n += static_cast<size_t>(listOf(r).GetN());
    keyed.reserve(n);
    for (const Info& r : info) {
        const auto& list = listOf(r);
        for (int64_t i = 0; i < list.GetN(); ++i) keyed.emplace_back(snapshot.order[list[i].centre->key], &list[i]);
    }
    std::vector<const T*> slot(static_cast<size_t>(snapshot.listed), nullptr);
    bool unique = true;
    for (const auto& [position, item] : keyed) {
        if (position < 0 || position >= snapshot.listed || slot[static_cast<size_t>(position)]) {
            unique = false;
            break;
        }
        slot[static_cast<size_t>(position)] = item;
    }
    std::vector<const T*> out;
    out.reserve(n);
    if (unique) {
        for (const T* item : slot)
            if (item) out.push_back(item);
        return out;
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : keyed) out.push_back(entry.second);
    return out;
}

double SecondsSince(std::chrono::steady_clock::time_point& mark) {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return s;
}

}  // namespace

void KvBubbleStore::PopulationControlForFaceJerryBeanWorker(PopulationControlForFaceJerryBean_ThreadInfo& info) const {
    KvBubbleNeighbourList list;
    for (int64_t i = 0; i < info.nBubble; ++i) {
        KvBubble* b = info.bubbles[i];
        if (!IsCandidateCentre(*b) || b->GetKind() != KV_BUBBLE_FACE) continue;
        KvMatrix4x4 frame = IdentityFrame();
        MakeRelativeNeighbourList(frame, list, b);
        NormaliseNeighbourDistance(list, b);
        const int fired = PopulationControlForFaceJerryBean(b, info.additions, info.splitting, frame, list,
                                                            info.overlapCorrection, info.candidates, info.snapshot);
        // The squeeze test marks only beside unmarked neighbours; the count
        // test marks regardless (and answers 0).
        if (b->GetDeletionState() != State::Marked) continue;
        info.marks.Append(b);
        if (fired) info.conditionalMarks.Append(b);
    }
}

void KvBubbleStore::PopulationControlForFreeJerryBeanWorker(PopulationControlForFreeJerryBean_ThreadInfo& info) const {
    KvBubbleNeighbourList list;
    for (int64_t i = 0; i < info.nBubble; ++i) {
        KvBubble* b = info.bubbles[i];
        if (!IsCandidateCentre(*b) || b->GetKind() != KV_BUBBLE_FREE) continue;
        KvMatrix4x4 frame = IdentityFrame();
        MakeRelativeNeighbourList(frame, list, b);
        NormaliseNeighbourDistance(list, b);
        PopulationControlForFreeJerryBean(b, info.additions, info.splitting, frame, list, info.records,
                                          info.snapshot);
        if (b->GetDeletionState() != State::Marked) continue;
        info.marks.Append(b);
        info.conditionalMarks.Append(b);
    }
}

KVRESULT KvBubbleStore::PopulationControlForJerryBean(int additions, int splitting, const KvTensorField* field,
                                                      double overlapCorrection, int nThread,
                                                      JerryBeanPassSeconds* seconds) {
    auto mark = std::chrono::steady_clock::now();
    double rules = 0.0, acceptance = 0.0;
    // The rules change no state but their centres' marks and add bubbles
    // only at the list's end: one walk of the list serves every pass.
    BubbleStateSnapshot snapshot;
    std::vector<KvBubble*> live, edgeCentres;
    live.reserve(static_cast<size_t>(GetNumBubble()));
    snapshot.Take(*this, [&live, &edgeCentres](KvBubble& b) {
        live.push_back(&b);
        if (IsCandidateCentre(b) && b.GetKind() == KV_BUBBLE_EDGE) edgeCentres.push_back(&b);
    });
    // The pool is built whole, so each spare node costs its page up front:
    // room for the bubbles and the two the edge rule may add per centre,
    // not for the face candidates (a few, known later; single nodes).
    KvBubbleTree tree;
    const int64_t nLive = static_cast<int64_t>(live.size());
    tree.PreAllocateNode(nLive + 2 * static_cast<int64_t>(edgeCentres.size()));
    // In place, without the batch build's copy of every point.
    const bool built = tree.BuildFrom(
        nLive,
        [&live](int64_t i, KvVec3& position, KvBubble*& payload) {
            payload = live[static_cast<size_t>(i)];
            position = payload->position;
        },
        nThread);
    if (!built) {
        for (KvBubble* b : live) tree.Add(b->position, b);
        tree.LinkPendingOnThreads(nThread);
    }

    // Edge pass, last to first; the bubbles it adds are New and not in
    // `live`. A centre's rule changes no other centre's state.
    KvBubbleNeighbourList list;
    live = std::vector<KvBubble*>();
    for (auto it = edgeCentres.rbegin(); it != edgeCentres.rend(); ++it) {
        KvBubble* b = *it;
        KvMatrix4x4 frame = IdentityFrame();
        MakeRelativeNeighbourList(frame, list, b);
        NormaliseNeighbourDistance(list, b);
        PopulationControlForEdgeJerryBean(b, additions, splitting, frame, list, tree, field, overlapCorrection);
        snapshot.state[b->key] = static_cast<uint8_t>(b->GetDeletionState());
    }
    edgeCentres = std::vector<KvBubble*>();
    snapshot.Extend(*this);

    if (threadBubbleList.GetN() == 0) AssignBubbleToThread(nThread);
    const size_t nList = static_cast<size_t>(threadBubbleList.GetN());

    // Face pass.
    std::vector<PopulationControlForFaceJerryBean_ThreadInfo> face(nList);
    for (size_t t = 0; t < nList; ++t) {
        PopulationControlForFaceJerryBean_ThreadInfo& r = face[t];
        r.store = this;
        r.additions = additions;
        r.splitting = splitting;
        r.field = field;
        r.overlapCorrection = overlapCorrection;
        r.tree = &tree;
        r.nBubble = threadBubbleList[t].GetN();
        r.bubbles = threadBubbleList[t].GetArray();
        r.snapshot = &snapshot;
    }
    KvRunInParallel(FaceStub, static_cast<int64_t>(nList), face.data());
    ConfirmMarks(snapshot, face, nextBubbleKey, FaceRuleKeeps);
    rules += SecondsSince(mark);
    {
        const std::vector<const FaceBeanCandidate*> ordered = InCentreOrder<FaceBeanCandidate>(
            face, [](const PopulationControlForFaceJerryBean_ThreadInfo& r) -> const FaceBeanCandidateList& {
                return r.candidates;
            },
            snapshot);
        AddFaceJerryBeanCandidate(tree, field, ordered.data(), static_cast<int64_t>(ordered.size()));
    }
    face.clear();
    acceptance += SecondsSince(mark);

    // Free pass: the face pass's marks are in the snapshot, its bubbles at
    // the list's end.
    snapshot.Extend(*this);
    std::vector<PopulationControlForFreeJerryBean_ThreadInfo> freeInfo(nList);
    for (size_t t = 0; t < nList; ++t) {
        PopulationControlForFreeJerryBean_ThreadInfo& r = freeInfo[t];
        r.store = this;
        r.additions = additions;
        r.splitting = splitting;
        r.field = field;
        r.tree = &tree;
        r.nBubble = threadBubbleList[t].GetN();
        r.bubbles = threadBubbleList[t].GetArray();
        r.snapshot = &snapshot;
    }
    KvRunInParallel(FreeStub, static_cast<int64_t>(nList), freeInfo.data());
    ConfirmMarks(snapshot, freeInfo, nextBubbleKey, KeepAll);
    rules += SecondsSince(mark);
    {
        const std::vector<const FreeBeanPopulationControlBubbleAdditionInfo*> ordered =
            InCentreOrder<FreeBeanPopulationControlBubbleAdditionInfo>(
                freeInfo,
                [](const PopulationControlForFreeJerryBean_ThreadInfo& r) -> const FreeBeanAdditionList& {
                    return r.records;
                },
                snapshot);
        tree.LinkPendingOnThreads(nThread);
        AddFreeJerryBeanCandidate(tree, field, ordered.data(), static_cast<int64_t>(ordered.size()), nThread);
    }
    freeInfo.clear();
    acceptance += SecondsSince(mark);
    if (seconds) *seconds = JerryBeanPassSeconds{rules, acceptance};
    return KVOK;
}
