#pragma once
// Records of the Tofu population-control pass and the slot arithmetic its
// three rules share. Gaps, windows and bands are in the centre's local
// units: one unit along an axis is the centre's radius along it.

#include <cmath>
#include <cstdint>

#include "bubble/mark_snapshot.h"
#include "bubble/store.h"
#include "foundation/kd_tree.h"

struct KvBubbleStore::TofuRelocationInfo {
    KvBubble* bubble = nullptr;
    KvVec3 position;  // where the bubble is to move
};

struct KvBubbleStore::FaceTofuPopulationControlBubbleAdditionInfo {
    int32_t split = 0;  // 1: the centre is to be replaced by the two split bubbles
    KvVec3 splitPosition[2];
    int32_t slotFlag[4] = {0, 0, 0, 0};  // 1: the slot is to get a new bubble
    KvVec3 slotPosition[4];
    KvBubble* centre = nullptr;
};

struct KvBubbleStore::FreeTofuPopulationControlBubbleAdditionInfo {
    int32_t split = 0;
    KvVec3 splitPosition[2];
    int32_t slotFlag[6] = {0, 0, 0, 0, 0, 0};
    KvVec3 slotPosition[6];
    KvBubble* centre = nullptr;
};

// What one face or free rule decided for its centre.
struct KvBubbleStore::TofuRuleOutcome {
    KvBubble* centre = nullptr;
    KvBubbleDeletionState state = KvBubbleDeletionState::None;
    uint8_t sawMarked = 0;  // whether the rule saw a marked neighbour
    int32_t candidate = -1;  // index of the centre's record in the candidate array
    int32_t relocation = -1;  // index of its relocation
};

namespace kvtofu {

// cos 5 degrees: frames this close count as the same orientation.
inline constexpr double kSmallOrientationCosine = 0.996195;

// Gap of an unfound slot when the deletion partner is chosen.
inline constexpr double kNoGap = 1e32;

// The pair-sum band of a centre, widened and shifted by its bias.
struct Band {
    double sumMin = 0.0;
    double sumMax = 0.0;
};

inline Band BandOf(const KvBubbleStore& store, const KvBubble& b) {
    const double widen = b.tofuBias[0], shift = b.tofuBias[1];
    return {store.tofuGapLimit - (store.tofuGapBias + widen) + shift,
            store.tofuGapLimit + store.tofuGapBias + widen + shift};
}

// The slots of a centre: slot k and slot k + nAxis are the two sides of
// slot axis k.
template <int NAxis>
struct Slots {
    static constexpr int kCount = 2 * NAxis;
    bool found[kCount] = {};
    double gap[kCount] = {};
    KvBubble* neighbour[kCount] = {};

    // A neighbour in slot k; with keepLargest the largest gap stays,
    // otherwise the latest neighbour does.
    void Offer(int k, double g, KvBubble* n, bool keepLargest) {
        found[k] = true;
        if (keepLargest && !(g > gap[k])) return;
        gap[k] = g;
        neighbour[k] = n;
    }
    // Both sides of the axis found and squeezed below the band.
    bool Squeezed(int axis, double base, double sumMin, double x) const {
        const int a = axis, b = axis + NAxis;
        return found[a] && found[b] && gap[a] < base - x && gap[b] < base - x && gap[a] + gap[b] < sumMin - 2.0 * x;
    }
    // Both sides of the axis found and loose beyond the threshold.
    bool Loose(int axis, double base, double threshold, double x) const {
        const int a = axis, b = axis + NAxis;
        return found[a] && found[b] && gap[a] > base - x && gap[b] > base - x &&
               gap[a] + gap[b] > threshold - 2.0 * x;
    }
    // The loose axis with the largest pair sum above the band (-1 for none);
    // a later axis wins only with a larger sum.
    int SplitAxis(double base, double sumMax, double x) const {
        int best = -1;
        double threshold = sumMax;
        for (int axis = 0; axis < NAxis; ++axis) {
            if (!Loose(axis, base, threshold, x)) continue;
            best = axis;
            threshold = gap[axis] + gap[axis + NAxis];
        }
        return best;
    }
};

// Axis i of a frame (column i).
inline KvVec3 Axis(const KvMatrix3x3& m, int i) { return KvVec3(m.m[i], m.m[3 + i], m.m[6 + i]); }

// The axis of the frame most parallel to the direction; ties go to the
// later axis.
inline int MostParallelAxis(const KvVec3& d, const KvMatrix3x3& axes) {
    double t[3];
    for (int i = 0; i < 3; ++i) t[i] = std::fabs(d.Dot(Axis(axes, i)));
    if (t[0] > t[1] && t[0] > t[2]) return 0;
    return t[1] > t[2] ? 1 : 2;
}

// 1 when d lies inside the unit box of the scaled axes.
inline bool InsideBox(const KvMatrix3x3& scaledAxes, const KvVec3& d) {
    KvVec3 w;
    if (!KvSolveLinearSystem3(w, scaledAxes, d)) return false;
    return std::fabs(w.x) < 1.0 && std::fabs(w.y) < 1.0 && std::fabs(w.z) < 1.0;
}

// 1 when the point lies inside the box of a bubble.
inline bool InsideBubbleBox(const KvBubble& b, const KvVec3& p) {
    KvMatrix3x3 m;
    return InsideBox(b.GetScaledAxes(m), p - b.position);
}

}  // namespace kvtofu

namespace kvtofu {

// Kind masks for the neighbour-box test: bit k stands for kind k.
inline constexpr uint32_t kAnyKind = 0xFFFFu;
inline constexpr uint32_t KindBit(uint32_t kind) { return 1u << kind; }

// 1 when the point lies inside the box of a neighbour in the centre's
// adjacency (alive or not) of a kind in the mask.
inline bool InsideAdjacentBox(const KvBubble& centre, const KvVec3& p, uint32_t kinds) {
    for (const KvBubble* n : centre.adjacency)
        if ((kinds & KindBit(n->GetKind())) && InsideBubbleBox(*n, p)) return true;
    return false;
}

// A new bubble of the store's type beside the centre: its kind, with its
// boundary link when it lies on the boundary, population mark 1. Null when
// the pool gives none.
KvBubble* CreateBeside(KvBubbleStore& store, const KvBubble& centre, const KvVec3& position);

}  // namespace kvtofu

namespace kvtofu {

// Replaces the centre by two bubbles at the given places when both pass
// the test (which may move them); true then, with both in the tree. A
// failed half takes the halves made with it.
template <class Test>
bool Split(KvBubbleStore& store, KvBubbleTree& tree, const KvBubble& centre, const KvVec3 (&at)[2], Test passes) {
    KvBubble* half[2] = {nullptr, nullptr};
    int made = 0;
    while (made < 2) {
        half[made] = CreateBeside(store, centre, at[made]);
        if (!half[made] || !passes(*half[made])) break;
        ++made;
    }
    if (made < 2) {
        for (KvBubble* b : half) store.DeleteBubble(b);
        return false;
    }
    for (KvBubble* b : half) tree.Add(b->position, b);
    return true;
}

}  // namespace kvtofu
