// The Tofu rule for edge bubbles: one slot axis along the bubble's edge,
// run on the calling thread, which places and moves bubbles at once.
#include <cmath>

#include "bubble/tofu_population.h"
#include "foundation/intersection.h"
#include "foundation/printf.h"

namespace {

// Keeps node and edge bubbles on the centre's const edge (any edge bubble
// when it has none) and bubbles of the kinds beyond face.
void FilterEdgeNeighbours(const KvBubbleStore& store, KvBubbleNeighbourList& list, const KvBubbleEdge& edge) {
    // Runs from the end down, so an entry swapped in from the tail has already been tested and
    // none is skipped.
    for (int64_t i = list.GetN() - 1; i >= 0; --i) {
        const KvBubble* n = list[i].bubble;
        bool drop = false;
        switch (n->GetKind()) {
            case KV_BUBBLE_EDGE:
                drop = edge.edgeGroup && n->GetEdge()->edgeGroup != edge.edgeGroup;
                break;
            case KV_BUBBLE_NODE:
                drop = !store.IsBubbleOnConstEdge(n, &edge);
                break;
            case KV_BUBBLE_FREE:
            case KV_BUBBLE_FACE:
                drop = true;
                break;
            default:
                break;
        }
        if (drop) list.DeleteBySwapping(i);
    }
}

// The centre axis most parallel to the edge, measured in local units.
int EdgeSlotAxis(const KvBubble& c, const KvVec3& along) {
    double d[3];
    // Dividing by the radius can let a short axis win: an edge with components 3 and 2 along axes
    // of radius 3 and 1 scores 1 and 2, so the second is taken. Ties go to the later axis.
    for (int i = 0; i < 3; ++i) d[i] = std::fabs(kvtofu::Axis(c.GetAxes(), i).Dot(along) / c.size[i]);
    if (d[0] > d[1] && d[0] > d[2]) return 0;
    return d[1] > d[2] ? 1 : 2;
}

// The lower bound counts and the upper does not. Of two bubbles with the same frame and size,
// exactly one unit apart along an axis, just one sees the other inside, so they do not both give
// way.
bool InsideUnitBoxHalfOpen(const KvVec3& u) {
    for (int i = 0; i < 3; ++i)
        if (!(u[i] >= -1.0 && u[i] < 1.0)) return false;
    return true;
}

}  // namespace

// Tries overlap, squeeze, split and the filling of empty slots in that order, and the first three
// end the call when they settle the centre. A larger x lowers the gap thresholds, which makes a
// squeeze harder to reach and a split easier.
KVRESULT KvBubbleStore::PopulationControlForEdgeTofu(KvBubble* c, int addition, int relocation,
                                                     KvBubbleNeighbourList& list, KvBubbleTree& tree,
                                                     const KvTensorField* field, double x, const KvBubble*) {
    KvBubbleEdge* edge = c ? c->GetEdge() : nullptr;
    if (!edge) {
        KvErrorPrintf("KvBubbleStore::PopulationControlForEdgeTofu()\n");
        KvErrorPrintf("  Implementation Error? (1)\n");
        return KVERR;
    }
    FilterEdgeNeighbours(*this, list, *edge);
    KvVec3 end0, end1;
    shell.GetVertexPosition(end0, edge->vertex0);
    shell.GetVertexPosition(end1, edge->vertex1);
    const int e = EdgeSlotAxis(*c, end1 - end0);
    const int l1 = (e + 1) % 3, l2 = (e + 2) % 3;

    // Slot 0 ahead along the axis, slot 1 behind; the last neighbour in a
    // window stays.
    kvtofu::Slots<1> slot;
    bool aside[2] = {false, false};
    KvVec3 local[2];
    int marked = 0;
    for (const KvBubbleLocalNeighbour& entry : list) {
        const KvVec3& u = entry.localPosition;
        const double g = u[e];
        int k = -1;
        if (g >= tofuWindowBack && g < tofuWindowFront)
            k = 0;
        else if (g >= -tofuWindowFront && g < -tofuWindowBack)
            k = 1;
        if (k >= 0) {
            // Offer without keepLargest overwrites, so aside[k] and local[k] are rewritten with it
            // and describe the neighbour that stays in the slot.
            slot.Offer(k, std::fabs(g), entry.bubble, false);
            aside[k] = !(std::fabs(u[l1]) < tofuWindowSide && std::fabs(u[l2]) < tofuWindowSide);
            local[k] = u;
        }
        if (entry.bubble->GetDeletionState() == KvBubbleDeletionState::Marked) ++marked;
    }
    // A neighbour off the axis makes both gaps whole distances.
    if (aside[0] || aside[1])
        for (int k = 0; k < 2; ++k)
            if (slot.found[k]) slot.gap[k] = local[k].Length();
    // Needs the complete count of marked neighbours, hence a second pass. A fixed neighbour
    // removes the centre regardless; another one does so only while no neighbour is marked.
    for (const KvBubbleLocalNeighbour& entry : list) {
        if (InsideUnitBoxHalfOpen(entry.localPosition) && (entry.bubble->IsFixed() || marked == 0)) {
            c->SetDeletionState(KvBubbleDeletionState::Marked);
            return KVOK;
        }
    }

    const kvtofu::Band band = kvtofu::BandOf(*this, *c);
    // With a marked neighbour a squeezed centre gets no new state: both slots are found and Loose
    // cannot hold for the same gaps, so nothing is split or filled further down.
    if (slot.Squeezed(0, tofuGapBase, band.sumMin, x) && marked == 0) {
        c->SetDeletionState(KvBubbleDeletionState::Marked);
        KvBubble* partner = nullptr;
        double best = kvtofu::kNoGap;
        for (int k = 0; k < 2; ++k) {
            KvBubble* n = slot.neighbour[k];
            // Node bubbles are passed over, so they are not moved off their vertex. Equal gaps go
            // to slot 0.
            if (n->GetKind() == KV_BUBBLE_EDGE && IsBubbleOnConstEdge(n, edge) && slot.gap[k] < best) {
                partner = n;
                best = slot.gap[k];
            }
        }
        if (relocation == 1 && partner) {
            const KvVec3 from = partner->position;
            partner->position = (from + c->position) * 0.5;
            // A partner that cannot be carried onto its edge stays where it was.
            if (MoveEdgeBubbleAcrossBoundary(partner, from))
                partner->SetAdjacencyDirty(true);
            else
                partner->position = from;
        }
        return KVOK;
    }
    if (addition != 1) return KVOK;

    // Onto the edge (or carried along the chain), and not where a bubble is.
    auto placed = [&](KvBubble* b, bool onEdge) {
        // The walk may move b, so occupancy is tested at its final position. b is not in the tree
        // yet and cannot block itself.
        if (!onEdge && !MoveEdgeBubbleAcrossBoundary(b, c->position)) return false;
        return !IsTofuPositionOccupied(b->position, field, tree, c);
    };
    if (slot.Loose(0, tofuGapBase, band.sumMax, x)) {
        // Each half goes a third of the way to its neighbour: neighbours at 3 and -3 put the
        // halves at 1 and -1, an even spacing of 2.
        const KvVec3 at[2] = {c->position * (2.0 / 3.0) + slot.neighbour[0]->position * (1.0 / 3.0),
                              c->position * (2.0 / 3.0) + slot.neighbour[1]->position * (1.0 / 3.0)};
        if (kvtofu::Split(*this, tree, *c, at, [&](KvBubble& b) {
                return placed(&b, KvCheckInBetween3(b.position, end0, end1));
            })) {
            c->SetDeletionState(KvBubbleDeletionState::Marked);
            return KVOK;
        }
    }
    if (slot.found[0] && slot.found[1]) return KVOK;

    c->SetDeletionState(KvBubbleDeletionState::Kept);
    const KvVec3 axis = kvtofu::Axis(c->GetAxes(), e) * (2.0 * c->size[e]);
    const uint32_t boundaryKinds = ~(kvtofu::KindBit(KV_BUBBLE_FACE) | kvtofu::KindBit(KV_BUBBLE_FREE));
    for (int k = 0; k < 2; ++k) {
        if (slot.found[k]) continue;
        KvVec3 p;
        // The slot axis is only roughly parallel to the edge, so the point is dropped onto the
        // edge's line. Beyond an end of the segment, placed has to carry it along the chain.
        KvGetNearestPointOnLine3(p, end0, end1, k == 0 ? c->position + axis : c->position - axis);
        KvBubble* b = kvtofu::CreateBeside(*this, *c, p);
        if (!b) continue;
        // The box tests come after placed and read b->position, not p, because placed may have
        // moved the bubble.
        if (!placed(b, edge->IsPointOnSegment(p, shell)) || kvtofu::InsideBubbleBox(*c, b->position) ||
            kvtofu::InsideAdjacentBox(*c, b->position, boundaryKinds)) {
            DeleteBubble(b);
            continue;
        }
        // Added before the next turn, so the occupancy test for slot 1 can find the bubble made
        // for slot 0.
        tree.Add(b->position, b);
    }
    return KVOK;
}
