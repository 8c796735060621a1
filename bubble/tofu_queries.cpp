// The geometric tests of the Tofu rules: orientation, occupancy, distances
// to the boundary and to const edges, and membership of a const edge.
#include <cmath>

#include "bubble/tofu_population.h"
#include "foundation/intersection.h"
#include "shelltools/lattice/shell_lattice.h"

// True once two axes of a have paired with different axes of b; in orthogonal frames the third
// then follows. Sign and order do not count: a quarter turn about z passes, x pairing with b's
// second axis and y with its first, while 30 degrees pairs z alone and fails at a threshold of
// 0.996195.
KVBOOL KvBubbleStore::IsSmallOrientationChange(const KvMatrix3x3& a, const KvMatrix3x3& b, double threshold) {
    KvVec3 candidate[3] = {kvtofu::Axis(b, 0), kvtofu::Axis(b, 1), kvtofu::Axis(b, 2)};
    int remaining = 3;
    bool matched = false;
    for (int i = 0; i < 3; ++i) {
        const KvVec3 axis = kvtofu::Axis(a, i);
        for (int j = remaining - 1; j >= 0; --j) {
            if (!(std::fabs(axis.Dot(candidate[j])) >= threshold)) continue;
            if (matched) return 1;
            matched = true;
            // The last candidate overwrites the paired one, so no axis of b is used twice.
            candidate[j] = candidate[--remaining];
            break;
        }
    }
    return 0;
}

// Measures nearby bubbles in the frame and size the field gives at the position, not in the
// owner's. Without a field or an owner the place counts as free.
KVBOOL KvBubbleStore::IsTofuPositionOccupied(const KvVec3& position, const KvTensorField* field,
                                             const KvBubbleTree& tree, const KvBubble* owner) const {
    if (!field || !owner) return 0;
    KvBubbleBoundaryItem hint;
    owner->GetBoundaryLink(hint);
    KvMatrix3x3 inverse;
    double reach = 0.0;
    if (isotropic == 1) {
        double s = 0.0;
        field->GetTensorIsotropic(inverse, s, position, &hint);
        // A field without extent leaves no room for a new bubble.
        if (!(s > 0.0)) return 1;
        // The inverse of a rotation scaled by s is its transpose divided by s, so no general
        // inversion is needed.
        inverse.Transpose();
        for (double& v : inverse.m) v /= s;
        reach = 1.7320508 * s;
    } else {
        KvMatrix3x3 axes;
        double s[3] = {0.0, 0.0, 0.0};
        field->GetTensor(axes, s[0], s[1], s[2], position, &hint);
        KvBubbleScaleAxes(inverse, axes, s);
        if (!inverse.Invert()) return 1;
        reach = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    }
    // The tested box ends at most 1.2 * reach from the position, so this search covers it: radii
    // of 1 give a reach of 1.73 and a half-width of 3.46 against 2.08.
    const KvVec3 box(2.0 * reach, 2.0 * reach, 2.0 * reach);
    KvArray<KvBubble*> found;
    tree.MakeItemList(nullptr, &found, nullptr, position - box, position + box);
    const KvBubbleFace* ownerFace = owner->GetFace();
    for (const KvBubble* q : found) {
        if (ownerFace && !IsBubbleOnFaceGroup(q, ownerFace->faceGroupId)) continue;
        const KvVec3 w = inverse * (q->position - position);
        if (std::fabs(w.x) < 1.2 && std::fabs(w.y) < 1.2 && std::fabs(w.z) < 1.2) return 1;
    }
    return 0;
}

// A result of 0 can also mean that nothing was measured: no lattice, no field, a store that is not
// isotropic or no polygon found.
KVBOOL KvBubbleStore::IsTooCloseToBoundary(const KvVec3& position, const KvTensorField* field, double ratio) const {
    if (!shellLattice || !field || isotropic != 1) return 0;
    double distance = 0.0;
    KvVec3 nearest;
    if (!shellLattice->FindNearestPolygon(distance, nearest, position, 0, 0)) return 0;
    const double s = field->GetSize(position, nullptr);
    return distance < ratio * s ? 1 : 0;
}

// Edges are compared by group, so another piece of the same const edge matches too. A node bubble
// matches through the edges that meet at its vertex.
KVBOOL KvBubbleStore::IsBubbleOnConstEdge(const KvBubble* bubble, const KvBubbleEdge* edge) const {
    if (!bubble || !edge) return 0;
    if (const KvBubbleEdge* own = bubble->GetEdge()) return own->edgeGroup == edge->edgeGroup ? 1 : 0;
    if (const KvBubbleVertex* vertex = bubble->GetNodeVertex()) {
        for (int64_t i = 0; i < vertex->GetNumEdge(); ++i) {
            const KvBubbleEdge* at = vertex->GetEdge(i);
            if (at && at->edgeGroup == edge->edgeGroup) return 1;
        }
    }
    return 0;
}

KVBOOL KvBubbleEdge::IsPointOnSegment(const KvVec3& point, const KvShell& shell) const {
    KvVec3 a, b;
    shell.GetVertexPosition(a, vertex0);
    shell.GetVertexPosition(b, vertex1);
    const double tol2 = KvTolerance * KvTolerance;
    // The ends are accepted within the tolerance first, so a point on a vertex counts whatever the
    // between test makes of it.
    if ((point - a).SquareLength() <= tol2 || (point - b).SquareLength() <= tol2) return 1;
    return KvCheckInBetween3(point, a, b);
}

namespace {

double DistanceToSegment(const KvVec3& p, const KvVec3& a, const KvVec3& b) {
    const KvVec3 ab = b - a;
    const double length2 = ab.SquareLength();
    // With a at 0, b at 4 along x and p at (1, 3), t is 0.25 and the distance 3. A segment of zero
    // length gets t = 0 and is measured as the point a.
    const double t = length2 > 0.0 ? (p - a).Dot(ab) / length2 : 0.0;
    if (t <= 0.0) return (p - a).Length();
    if (t >= 1.0) return (p - b).Length();
    return (p - (a + ab * t)).Length();
}

}  // namespace

KVBOOL KvBubbleStore::IsTooCloseToConstEdge(const KvBubble* bubble, double ratio) const {
    if (!bubble || !shellLattice || isotropic != 1) return 0;
    const double s = bubble->size[0];
    // A half-width of s covers the edges within ratio * s as long as ratio is at most 1.
    const KvVec3 box(s, s, s);
    KvShellVertexHandleList pairs;
    KvArray<int32_t> tags;
    shellLattice->MakeEdgePieceListByBoundingBox(pairs, tags, bubble->position - box, bubble->position + box);
    for (int64_t i = 0; i + 1 < pairs.GetN(); i += 2) {
        // Pieces for which the store has no edge are passed over.
        if (!FindEdge(pairs[i], pairs[i + 1])) continue;
        KvVec3 a, b;
        shell.GetVertexPosition(a, pairs[i]);
        shell.GetVertexPosition(b, pairs[i + 1]);
        if (DistanceToSegment(bubble->position, a, b) < ratio * s) return 1;
    }
    return 0;
}

KVRESULT KvBubbleStore::ApplyTensorField(KvBubble* bubble, const KvTensorField* field, int movable, int fixed) const {
    if (!bubble || !field) return KVOK;
    // Each flag governs its own group: movable 1 with fixed 0 updates a bubble that is not fixed
    // and leaves a fixed one as it was.
    if (bubble->IsFixed() ? fixed != 1 : movable != 1) return KVOK;
    ApplyTensorField(*bubble, *field, nullptr);
    return KVOK;
}
