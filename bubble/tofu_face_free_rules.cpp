// The Tofu rules for face bubbles (four slots in the face plane) and free
// bubbles (six slots along the three axes). They run on worker threads and
// write no bubble: what they decide goes to the outcome and the arrays.
#include <cmath>

#include "bubble/tofu_population.h"

namespace {

using Outcome = KvBubbleStore::TofuRuleOutcome;

bool InsideClosedUnitBox(const KvVec3& u) {
    return std::fabs(u.x) <= 1.0 && std::fabs(u.y) <= 1.0 && std::fabs(u.z) <= 1.0;
}

// Index of the largest absolute coordinate; ties go to the later axis.
int DominantAxis(const KvVec3& t) {
    if (std::fabs(t.x) > std::fabs(t.y) && std::fabs(t.x) > std::fabs(t.z)) return 0;
    return std::fabs(t.y) > std::fabs(t.z) ? 1 : 2;
}

// The record of the centre in the array, appended on first use.
template <class List>
auto& RecordOf(Outcome& out, List& candidates) {
    // The index stays -1 until something is to be added, so a rule that adds nothing leaves no
    // record. The split and the slots share one record.
    if (out.candidate < 0) {
        out.candidate = static_cast<int32_t>(candidates.GetN());
        candidates.Append({});
        candidates[out.candidate].centre = out.centre;
    }
    return candidates[out.candidate];
}

}  // namespace

// Trims the list to the centre's face group, then reports through out, candidates and relocations.
// A null centre, or one without a face, gives KVOK with an outcome whose state is None.
KVRESULT KvBubbleStore::PopulationControlForFaceTofu(KvBubble* c, int addition, int relocation,
                                                     KvBubbleNeighbourList& list, double x,
                                                     const KvBubbleMarkSnapshot& marks, TofuRuleOutcome& out,
                                                     FaceTofuCandidateList& candidates,
                                                     TofuRelocationList& relocations) const {
    out = TofuRuleOutcome();
    out.centre = c;
    const KvBubbleFace* face = c ? c->GetFace() : nullptr;
    if (!face) return KVOK;
    const int32_t group = face->faceGroupId;

    // The slot axes P and Q are the two axes off the polygon's normal.
    const int normal = kvtofu::MostParallelAxis(face->GetNormal(shell), c->GetAxes());
    // Normal axis 0 gives P and Q as 1 and 2, axis 1 gives 0 and 2, axis 2 gives 0 and 1.
    const int P = normal == 0 ? 1 : 0, Q = normal == 2 ? 1 : 2;

    int marked = 0;
    for (int64_t i = list.GetN() - 1; i >= 0; --i) {
        if (!IsBubbleOnFaceGroup(list[i].bubble, group))
            list.DeleteBySwapping(i);
        else if (marks.IsMarked(list[i].bubble))
            ++marked;
    }
    // Set before the overlap test, which can return early.
    out.sawMarked = marked > 0;

    // Slots 0, 1 ahead along P and Q, 2, 3 behind; the largest gap stays.
    kvtofu::Slots<2> slot;
    bool sameOrientation = true;
    for (const KvBubbleLocalNeighbour& entry : list) {
        const KvVec3& u = entry.localPosition;
        KvBubble* n = entry.bubble;
        // The larger coordinate picks the slot axis, a tie going to Q. With u[P] = 0.3 and u[Q] =
        // -2 the neighbour is offered to slot 3 with gap 2, if the windows admit both values.
        const bool alongP = std::fabs(u[P]) > std::fabs(u[Q]);
        const double along = alongP ? u[P] : u[Q], side = alongP ? u[Q] : u[P];
        const int ahead = alongP ? 0 : 1;
        if (std::fabs(side) < tofuWindowSide) {
            if (along > tofuWindowBack && along < tofuWindowFront)
                slot.Offer(ahead, along, n, true);
            else if (along > -tofuWindowFront && along < -tofuWindowBack)
                slot.Offer(ahead + 2, -along, n, true);
        }
        // An edge bubble counts like a fixed one here: the face bubble yields to it even when
        // another neighbour is marked.
        if (InsideClosedUnitBox(u) && (n->IsFixed() || n->GetKind() == KV_BUBBLE_EDGE || marked == 0)) {
            out.state = KvBubbleDeletionState::Marked;
            return KVOK;
        }
        if (sameOrientation)
            sameOrientation = IsSmallOrientationChange(c->GetAxes(), n->GetAxes(), kvtofu::kSmallOrientationCosine);
    }

    const kvtofu::Band band = kvtofu::BandOf(*this, *c);
    if (slot.Squeezed(0, tofuGapBase, band.sumMin, x) || slot.Squeezed(1, tofuGapBase, band.sumMin, x)) {
        // With a neighbour already marked the centre is left alone: its state stays None and
        // nothing is added either.
        if (marked != 0) return KVOK;
        out.state = KvBubbleDeletionState::Marked;
        KvBubble* partner = nullptr;
        double best = kvtofu::kNoGap;
        for (int k = 0; k < 4; ++k) {
            const KvBubble* n = slot.neighbour[k];
            // Looks at all four slots, not just the squeezed axis, for the smallest gap to a face
            // bubble of the group. The found test comes first because an empty slot holds a null
            // neighbour.
            if (!slot.found[k] || !n->GetFace() || n->GetFace()->faceGroupId != group || !(slot.gap[k] < best))
                continue;
            partner = slot.neighbour[k];
            best = slot.gap[k];
        }
        if (relocation == 1 && partner) {
            // Read before Append, the count is the index of the new entry.
            out.relocation = static_cast<int32_t>(relocations.GetN());
            relocations.Append({partner, (partner->position + c->position) * 0.5});
        }
        return KVOK;
    }
    const int splitAxis = slot.SplitAxis(tofuGapBase, band.sumMax, x);
    if (addition != 1) return KVOK;

    // A split does not end the rule: with P loose and slot 3 empty, the one record carries both
    // the split and the flag of slot 3.
    if (relocation == 1 && sameOrientation && splitAxis >= 0) {
        FaceTofuPopulationControlBubbleAdditionInfo& record = RecordOf(out, candidates);
        record.split = 1;
        for (int k = 0; k < 2; ++k)
            record.splitPosition[k] =
                c->position * (2.0 / 3.0) + slot.neighbour[splitAxis + 2 * k]->position * (1.0 / 3.0);
    }
    out.state = KvBubbleDeletionState::Kept;
    const KvVec3 stepP = kvtofu::Axis(c->GetAxes(), P) * (1.6 * c->size[P]);
    const KvVec3 stepQ = kvtofu::Axis(c->GetAxes(), Q) * (1.6 * c->size[Q]);
    // Listed in slot order, so step[k] leads to slot k. At 1.6 radii the new place starts outside
    // the centre's own unit box.
    const KvVec3 step[4] = {stepP, stepQ, -stepP, -stepQ};
    for (int k = 0; k < 4; ++k) {
        if (slot.found[k]) continue;
        FaceTofuPopulationControlBubbleAdditionInfo& record = RecordOf(out, candidates);
        record.slotFlag[k] = 1;
        // The frame axes need not lie exactly in the polygon's plane, so the point is projected
        // back to the face.
        record.slotPosition[k] = face->ProjectPoint(shell, c->position + step[k]);
    }
    return KVOK;
}

// Unlike the face rule it neither filters the list nor records a relocation: the relocation flag
// merely permits the split, and the gap shift is 0.
KVRESULT KvBubbleStore::PopulationControlForFreeTofu(KvBubble* c, int addition, int relocation,
                                                     KvBubbleNeighbourList& list, const KvTensorField* field,
                                                     const KvBubbleMarkSnapshot& marks, TofuRuleOutcome& out,
                                                     FreeTofuCandidateList& candidates) const {
    out = TofuRuleOutcome();
    out.centre = c;
    if (!c) return KVOK;
    int marked = 0;
    bool sameOrientation = true;
    // The overlap test below depends on the total of marked neighbours, so the count needs a pass
    // of its own.
    for (const KvBubbleLocalNeighbour& entry : list) {
        if (marks.IsMarked(entry.bubble)) ++marked;
        if (sameOrientation)
            sameOrientation =
                IsSmallOrientationChange(c->GetAxes(), entry.bubble->GetAxes(), kvtofu::kSmallOrientationCosine);
    }
    out.sawMarked = marked > 0;

    // Slot v ahead along axis v, slot v + 3 behind; the largest gap stays.
    kvtofu::Slots<3> slot;
    for (const KvBubbleLocalNeighbour& entry : list) {
        const KvVec3& u = entry.localPosition;
        KvBubble* n = entry.bubble;
        const int v = DominantAxis(u);
        const uint32_t kind = n->GetKind();
        // As v is the dominant axis, this one comparison places the whole point in the closed unit
        // box: for u = (0.4, -0.9, 0.2), v is 1 and 0.9 passes.
        if (std::fabs(u[v]) <= 1.0 &&
            (n->IsFixed() || kind == KV_BUBBLE_EDGE || kind == KV_BUBBLE_FACE || marked == 0)) {
            out.state = KvBubbleDeletionState::Marked;
            return KVOK;
        }
        if (!(std::fabs(u[(v + 1) % 3]) < tofuWindowSide && std::fabs(u[(v + 2) % 3]) < tofuWindowSide)) continue;
        if (u[v] > tofuWindowBack && u[v] < tofuWindowFront)
            slot.Offer(v, u[v], n, true);
        else if (u[v] > -tofuWindowFront && u[v] < -tofuWindowBack)
            slot.Offer(v + 3, -u[v], n, true);
    }

    const kvtofu::Band band = kvtofu::BandOf(*this, *c);
    for (int axis = 0; axis < 3; ++axis) {
        if (!slot.Squeezed(axis, tofuGapBase, band.sumMin, 0.0)) continue;
        // The first squeezed axis ends the rule. If a neighbour is marked the state stays None,
        // and the centre is neither removed nor given new neighbours.
        if (marked == 0) out.state = KvBubbleDeletionState::Marked;
        return KVOK;
    }
    // Loose axes with pair sums 5, 6 and 5.5, all above the band, give axis 1: the threshold rises
    // to 5, then to 6, and 5.5 no longer passes.
    const int splitAxis = slot.SplitAxis(tofuGapBase, band.sumMax, 0.0);
    if (addition != 1) return KVOK;

    if (relocation == 1 && sameOrientation && splitAxis >= 0) {
        FreeTofuPopulationControlBubbleAdditionInfo& record = RecordOf(out, candidates);
        record.split = 1;
        for (int k = 0; k < 2; ++k)
            record.splitPosition[k] =
                c->position * (2.0 / 3.0) + slot.neighbour[splitAxis + 3 * k]->position * (1.0 / 3.0);
    }
    out.state = KvBubbleDeletionState::Kept;
    for (int k = 0; k < 6; ++k) {
        if (slot.found[k]) continue;
        // Slot 4, for example, is axis 1 with sign -1.
        const int axis = k % 3;
        const double sign = k < 3 ? 1.0 : -1.0;
        const KvVec3 p = c->position + kvtofu::Axis(c->GetAxes(), axis) * (sign * 1.6 * c->size[axis]);
        // A refused slot gets no flag, and if all are refused and there is no split, no record is
        // made. The boundary test gives 0 unless the store is isotropic, so otherwise the boxes
        // alone decide.
        if (kvtofu::InsideAdjacentBox(*c, p, kvtofu::kAnyKind) || IsTooCloseToBoundary(p, field, 1.0)) continue;
        FreeTofuPopulationControlBubbleAdditionInfo& record = RecordOf(out, candidates);
        record.slotFlag[k] = 1;
        record.slotPosition[k] = p;
    }
    return KVOK;
}
