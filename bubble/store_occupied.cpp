// Whether a place beside a bubble is already taken by another bubble,
// measured in the size field at the place.
#include <cmath>

#include "bubble/store.h"
#include "foundation/kd_tree.h"

namespace {

// Squared distance within which another bubble takes the place (1.2 field
// sizes).
constexpr double kTakenSquared = 1.44;

// A place's box holds a dozen bubbles or so; on the stack, as this runs for
// every candidate of a population cycle.
using FoundList = KvArray<KvBubble*, 64>;

// Whether some bubble of the list forbids a face bubble beside the centre:
// a face bubble of the centre's face group, or any node or edge bubble.
bool FaceNeighbourhoodTaken(const FoundList& found, int32_t faceGroupId) {
    for (const KvBubble* t : found) {
        switch (t->GetKind()) {
            case KV_BUBBLE_NODE:
            case KV_BUBBLE_EDGE:
                return true;
            case KV_BUBBLE_FACE:
                if (t->GetFace() && t->GetFace()->faceGroupId == faceGroupId) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

KvBubbleStore::PlaceMeasure KvBubbleStore::MeasurePlace(const KvVec3& position, const KvTensorField* field,
                                                       const KvBubble* centre) const {
    PlaceMeasure m;
    m.isotropic = isotropic;
    KvBubbleBoundaryItem item;
    centre->GetBoundaryLink(item);
    if (isotropic == 1) {
        m.a = field->GetSize(position, &item);
    } else {
        field->GetTensor(m.axes, m.size[0], m.size[1], m.size[2], position, &item);
        m.a = std::sqrt(m.size[0] * m.size[0] + m.size[1] * m.size[1] + m.size[2] * m.size[2]);
    }
    return m;
}

bool KvBubbleStore::PlaceMeasure::Takes(const KvVec3& d) const {
    const double r2 = isotropic == 1 ? d.SquareLength() / (a * a) : KvBubbleMetricLengthSquared(axes, size, d);
    return r2 <= kTakenSquared;
}

KVBOOL KvBubbleStore::IsPositionOccupied(const KvVec3& position, const KvTensorField* field, const KvBubbleTree& tree,
                                         const KvBubble* centre) const {
    if (!field || !centre) return 0;
    const PlaceMeasure m = MeasurePlace(position, field, centre);
    const KvVec3 reach = m.Reach();
    const uint32_t kind = centre->GetKind();
    if (kind != KV_BUBBLE_FACE) {
        // Any one bubble decides, so the walk stops at the first; measured
        // from the tree's own copy of each position (the tree holds the
        // bubbles where they are), a far bubble's record is never read.
        const KvBubbleEdge* centreEdge = centre->GetEdge();
        return tree.AnyInBox(position - reach, position + reach,
                             [&](const KvVec3& p, KvBubble* const& t) {
                                 if (!m.Takes(p - position)) return false;
                                 if (t->GetDeletionState() == KvBubbleDeletionState::Marked) return false;
                                 if (kind != KV_BUBBLE_EDGE || t->GetKind() == KV_BUBBLE_NODE) return true;
                                 const KvBubbleEdge* edge = t->GetEdge();
                                 return edge && centreEdge && edge->edgeGroup &&
                                        edge->edgeGroup == centreEdge->edgeGroup;
                             })
                   ? 1
                   : 0;
    }
    // A face centre's answer reads every bubble of the box once one is near.
    FoundList found;
    tree.MakeItemList(nullptr, &found, nullptr, position - reach, position + reach);
    const KvBubbleFace* centreFace = centre->GetFace();
    for (const KvBubble* t : found) {
        if (t->GetDeletionState() == KvBubbleDeletionState::Marked) continue;
        if (!m.Takes(t->position - position)) continue;
        return FaceNeighbourhoodTaken(found, centreFace ? centreFace->faceGroupId : -1) ? 1 : 0;
    }
    return 0;
}
