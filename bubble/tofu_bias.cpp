// The Tofu bias: layered rows across thin walls and between parallel const
// edges get a wider pair-sum band, rows one bubble short a lower one.
#include <cmath>

#include "bubble/store.h"

namespace {

constexpr float kWiden = 0.4f;
constexpr float kWidenOther = 0.2f;
constexpr float kShift = -0.4f;

// Chain 0 gets the full widening and loses any shift. The other chains get the weaker value, but
// only where no shift is set and the present widening is smaller: a bubble already at 0.4 keeps
// it, and one shifted by -0.4 is left alone.
void Widen(KvTofuChainSet& set) {
    for (KvBubble* b : set.chains[0]) {
        b->tofuBias[1] = 0.0f;
        b->tofuBias[0] = kWiden;
    }
    for (int64_t k = 1; k < set.GetN(); ++k)
        for (KvBubble* b : set.chains[k])
            if (std::fabs(b->tofuBias[1]) < 0.01f && b->tofuBias[0] < kWidenOther) b->tofuBias[0] = kWidenOther;
}

// Shift and widening exclude each other, so setting one clears the other, as Widen does for chain
// 0.
void ShiftDown(KvBubble* b) {
    b->tofuBias[0] = 0.0f;
    b->tofuBias[1] = kShift;
}

bool HasRow(const KvTofuChainSet& set) { return set.GetN() >= 1 && set.chains[0].size() >= 2; }

}  // namespace

// The three limits are read through their pointers and must not be null. The bubbles are handled
// one after another, and since the helpers read biases already set, the order of the walk can
// affect the result.
void KvBubbleStore::CalculatePopulationControlBiasTofu(const double* coneAngle, const double* parallelAngle,
                                                       const double* lengthTolerance, const KvBubble* /*watched*/) {
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        if (b->GetKind() == KV_BUBBLE_EDGE)
            CalculatePopulationControlBiasEdgeTofu(b, *coneAngle, *parallelAngle, *lengthTolerance);
        else if (b->GetKind() == KV_BUBBLE_FACE)
            CalculatePopulationControlBiasFaceTofu(b, *coneAngle, *parallelAngle, *lengthTolerance);
    }
}

void KvBubbleStore::CalculatePopulationControlBiasEdgeTofu(KvBubble* bubble, double coneAngle, double parallelAngle,
                                                           double lengthTolerance) {
    KvTofuDirectionList directions;
    if (!GetTofuChainCandidateDirection(directions, bubble) || directions.GetN() == 0) return;
    KvTofuKeyCounter counter;
    for (const KvVec3& d : directions) {
        KvTofuChainSet set;
        if (!MakeSurfaceTofuChainSet(set, bubble, coneAngle, d, 0) || !HasRow(set)) continue;
        KvBubbleFaceGroupIdList first, last;
        GetFaceGroupOfBubble(first, set.chains[0].front());
        GetFaceGroupOfBubble(last, set.chains[0].back());
        // Exclusiveness is tested only with respect to the face group that both ends of the row
        // share.
        const int32_t common = FindCommonFaceGroup(first, last);
        const KvTofuChainIndependence independence = ClassifyTofuChainSetIndependence(counter, set);
        const KvTofuChainSetShape shape = TestParallelTofuChainSet(set, parallelAngle, lengthTolerance);
        const KVBOOL exclusive = IsTofuChainSetExclusiveOnFaceGroup(set, nullptr, common);
        if (independence.allIndependent == 1 && shape.parallel == 1 && shape.layered == 1 && exclusive == 1)
            Widen(set);
    }
}

// Chooses between three outcomes for a row across a wall: widen a layered set, shift the inner
// bubbles of a row that is one short, or, where the rows are not independent, shift bubbles of a
// row rebuilt from a crossing bubble.
void KvBubbleStore::CalculatePopulationControlBiasFaceTofu(KvBubble* bubble, double coneAngle, double parallelAngle,
                                                           double lengthTolerance) {
    KvTofuChainSet set;
    if (!MakeInwardTofuChainSet(set, bubble, coneAngle, 0, 0) || !HasRow(set)) return;
    KvTofuKeyCounter counter;
    const KvTofuChainIndependence independence = ClassifyTofuChainSetIndependence(counter, set);
    const KvTofuChainSetShape wall = VoteThinWallTofuChainSet(set, parallelAngle, lengthTolerance);
    const KVBOOL exclusive = IsTofuChainSetExclusive(set, nullptr);
    KvBubble* crossing = nullptr;
    // Looked up before the set is rebuilt below, because the crossing is searched for in the
    // original rows.
    if (independence.allIndependent != 1 && wall.layered == 1) crossing = FindTofuChainCrossingChain0(set);
    if (independence.allIndependent == 1 && wall.parallel == 1 && exclusive == 1) {
        if (wall.layered == 1) {
            Widen(set);
            return;
        }
        // Every neighbouring row one bubble longer: this row should hold one more.
        const int64_t m = static_cast<int64_t>(set.chains[0].size());
        bool longer = true;
        for (int64_t k = 1; k < set.GetN(); ++k)
            if (static_cast<int64_t>(set.chains[k].size()) != m + 1) longer = false;
        // Only inner bubbles are shifted, so a row of two has none. With m = 4 the neighbouring
        // rows must have 5 bubbles, and bubbles 1 and 2 are shifted.
        if (longer && m - 1 > 1)
            for (int64_t i = 1; i <= m - 2; ++i) ShiftDown(set.chains[0][i]);
        return;
    }
    if (!crossing || !MakeInwardTofuChainSet(set, crossing, coneAngle, 1, 0)) return;
    // Called for the key counts of the rebuilt set; its result is not needed here.
    ClassifyTofuChainSetIndependence(counter, set);
    if (IsTofuChainSetExclusive(set, crossing) != 1) return;
    for (KvBubble* b : set.chains[0])
        if (counter[b->key] == 2 && std::fabs(b->tofuBias[0]) < 0.3f) ShiftDown(b);
}
