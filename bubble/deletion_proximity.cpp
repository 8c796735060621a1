// Bubbles removed, or snapped onto the boundary, where no mesh node may
// stand: on no-bubble items, across a guillotine threshold, on top of
// another bubble, or so close to a const-edge end, a const edge or the
// boundary surface that the node would make a sliver. Each walk collects
// what it deletes and deletes after the walk.
#include <cmath>

#include "bubble/guillotine_file.h"
#include "bubble/store.h"
#include "foundation/intersection.h"
#include "foundation/kd_tree.h"
#include "foundation/printf.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// "Too close": nearer than half the bubble's size.
constexpr double kTooCloseSquared = 0.25;

// Squared length of x - b's centre in b's unit frame.
double RelativeSquared(const KvBubbleStore& store, const KvBubble& b, const KvVec3& x) {
    // In isotropic mode only size[0] counts. A point 3 away from a bubble of size 10 gives 9 / 100
    // = 0.09, which is below 0.25 and so too close; a point 6 away gives 0.36 and is not.
    const KvVec3 d = x - b.position;
    if (store.isotropic == 1) return d.SquareLength() / (b.size[0] * b.size[0]);
    return KvBubbleMetricLengthSquared(b.GetAxes(), b.size, d);
}

// The corners centre ± s0·axis0 ± s1·axis1 ± s2·axis2.
void BoxCorners(KvVec3 corner[8], const KvVec3& centre, const KvMatrix3x3& axes, const double s[3]) {
    KvVec3 offset[8];
    const KvMatrix3x3& m = axes;
    // Entries 0, 3, 6 of the matrix form the first axis, then 1, 4, 7 and 2, 5, 8. Each axis is
    // scaled by its own size, so the box reaches one full size to both sides of the centre, twice
    // as far as the too-close limit.
    KvBubbleMakeCornerOffset(offset, KvVec3(m.m[0], m.m[3], m.m[6]) * s[0], KvVec3(m.m[1], m.m[4], m.m[7]) * s[1],
                             KvVec3(m.m[2], m.m[5], m.m[8]) * s[2]);
    for (int k = 0; k < 8; ++k) corner[k] = centre + offset[k];
}

// The size field's frame at a free bubble: one size, or axes and sizes.
struct FieldFrame {
    bool isotropic = true;
    KvMatrix3x3 axes;  // the identity when isotropic
    double s[3] = {1.0, 1.0, 1.0};

    // Refreshes the frame for one position. The isotropic branch writes the same size three times,
    // so the box built from axes and s is a cube along the coordinate axes.
    void Query(const KvTensorField& field, const KvVec3& p, bool iso) {
        isotropic = iso;
        axes.LoadIdentity();
        if (iso)
            s[0] = s[1] = s[2] = field.GetSize(p, nullptr);
        else
            field.GetTensor(axes, s[0], s[1], s[2], p, nullptr);
    }
    // Takes the offset from the bubble, not a point, and gives its squared length in units of the
    // field's size. The result is compared with kTooCloseSquared, so no square root is needed.
    double RelativeSquared(const KvVec3& d) const {
        return isotropic ? d.SquareLength() / (s[0] * s[0]) : KvBubbleMetricLengthSquared(axes, s, d);
    }
};

// The const-edge passes measure against the lattice; without it they refuse.
bool HasLattice(const KvBubbleStore& store) {
    if (store.IsShellLatticeReady()) return true;
    KvErrorPrintf("Boundary Lattice is not prepared!\n");
    return false;
}

// Must run after the walk that filled the list, because FindNextBubble(b) needs b itself to find
// the next one. A bubble may be listed only once, and after this call the pointers in the list are
// dead; callers read just its count.
void DeleteAll(KvBubbleStore& store, const KvArray<KvBubble*>& doomed) {
    for (KvBubble* b : doomed) store.DeleteBubble(b);
}

// Point p on the segment a-b (its foot between the ends), if any.
bool FootBetween(KvVec3& foot, const KvVec3& a, const KvVec3& b, const KvVec3& p) {
    // The foot may be used only when this returns true. A projection beyond either end is refused,
    // which leaves the ends to be tested as points by the callers.
    return KvGetNearestPointOnLine3(foot, a, b, p) && KvCheckInBetween3(foot, a, b);
}

// Whether a polygon of the face group uses the edge.
bool EdgeBordersFaceGroup(const KvBubbleStore& store, const KvBubbleEdge& edge, int32_t faceGroupId) {
    // Without a search table the answer is false, so DeleteFaceBubbleTooCloseToEdge then finds no
    // edge to measure against and leaves its bubbles alone.
    int64_t n = 0;
    KvShellPolygonView polygons;
    const KvShellSearchTable* table = store.searchTable;
    if (!table || !table->FindPolygonListByEdge(n, polygons, &store.shell, edge.vertex0, edge.vertex1)) return false;
    for (int64_t i = 0; i < n; ++i) {
        const KvBubbleFace* face = store.shell.GetPolygon(polygons[i]);
        if (face && face->faceGroupId == faceGroupId) return true;
    }
    return false;
}

}  // namespace

KVRESULT KvBubbleStore::DeleteBubbleOnNoBubbleEdgeOrFace(uint32_t& count) {
    KvArray<KvBubble*> doomed;
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        const KvBubbleEdge* edge = b->GetEdge();
        const KvBubbleFace* face = b->GetFace();
        // A bubble is judged by the item it is linked to, not by its position. An edge outside any
        // edge group has no such mark to read, so its bubbles stay.
        if ((edge && edge->edgeGroup && edge->edgeGroup->noBubble) || (face && face->IsNoBubble())) doomed.Append(b);
    }
    DeleteAll(*this, doomed);
    count = static_cast<uint32_t>(doomed.GetN());
    return KVOK;
}

KVRESULT KvBubbleStore::DeleteBubbleTooCloseToEachOther() {
    KvBubbleTree tree;
    tree.PreAllocateNode(GetNumBubble());
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        tree.Add(b->position, b);
        // Marks left from an earlier run would make the second walk skip their bubbles and the
        // third walk delete them, so each bubble starts clean.
        b->SetDeletionState(KvBubbleDeletionState::None);
    }
    const double tol2 = KvTolerance * KvTolerance;
    KvArray<KvBubble*> found;
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        // A marked bubble marks nobody. Without this test the two bubbles of a close pair would
        // mark each other and both would vanish.
        if (b->GetDeletionState() != KvBubbleDeletionState::None) continue;
        const double s0 = 0.01 * b->size[0];
        // The box of one hundredth of the size only gathers candidates from the tree; the distance
        // test against KvTolerance below decides among them.
        const KvVec3 half = isotropic == 1 ? KvVec3(s0, s0, s0) : KvVec3(s0, 0.01 * b->size[1], 0.01 * b->size[2]);
        found.Set(0, nullptr);
        tree.MakeItemList(nullptr, &found, nullptr, b->position - half, b->position + half);
        for (KvBubble* t : found) {
            // The query around b also returns b, which would otherwise be at distance zero from
            // itself and be deleted.
            if (t == b || t->GetDeletionState() != KvBubbleDeletionState::None) continue;
            if ((t->position - b->position).SquareLength() < tol2) t->SetDeletionState(KvBubbleDeletionState::TooClose);
        }
    }
    KvArray<KvBubble*> doomed;
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b))
        if (b->GetDeletionState() == KvBubbleDeletionState::TooClose) doomed.Append(b);
    DeleteAll(*this, doomed);
    KvVerbosePrintf("%d bubbles are deleted because they are too close to each other.\n",
                    static_cast<int>(doomed.GetN()));
    return KVOK;
}

KVRESULT KvBubbleStore::DeleteEdgeBubbleOnGuillotineThreshold(const char* fileName) {
    KvGuillotineThreshold threshold;
    // The thresholds are read before anything is touched, so a failed read leaves the store as it
    // was.
    if (!KvReadGuillotineThresholdFile(threshold, fileName)) return KVERR;
    KvPrintf("Deleting Edge Bubbles on Guillotine Thresholds.\n");
    KvProgressCounter progress;
    progress.Begin(GetNumBubble());
    KvArray<KvBubble*> doomed;
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        progress.Increment();
        const KvBubbleEdge* edge = b->GetEdge();
        if (!edge) continue;
        const int64_t r0 = threshold.FindRange(edge->vertex0->payload.position);
        const int64_t r1 = threshold.FindRange(edge->vertex1->payload.position);
        // The ends of the edge are compared, not the bubble's own position, so a crossing edge
        // loses all its bubbles. Ranges 1 and 2 count as a crossing; 1 and 1 do not, and neither
        // do -1 and 2, since a negative index means that end fell in no range.
        if (r0 >= 0 && r1 >= 0 && r0 != r1) doomed.Append(b);
    }
    progress.End();
    DeleteAll(*this, doomed);
    return KVOK;
}

// Treats edge bubbles that crowd an end of their edge group. Mode 1 turns such a bubble into the
// node bubble of that end if the end has none; any other mode deletes it.
KVRESULT KvBubbleStore::DeleteEdgeBubbleTooCloseToEdge(uint32_t& count, const KvTensorField*, int mode) {
    count = 0;
    if (!HasLattice(*this)) return KVERR;
    KvPrintf("Deleting Bubbles Too Close To A Const-Node.\n");
    KvProgressCounter progress;
    progress.Begin(GetNumBubble());
    KvArray<KvBubble*> doomed;
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        progress.Increment();
        const KvBubbleEdge* edge = b->GetEdge();
        const KvBubbleEdgeGroup* group = edge ? edge->edgeGroup : nullptr;
        if (!group || group->vertexList.GetN() < 1) continue;
        // Only the first and last vertex of the whole chain are ends; vertices between them do not
        // count. With a single vertex both entries are the same, which is harmless because the
        // comparison below is strict.
        const KvShellVertexHandle end[2] = {group->vertexList[0], group->vertexList[group->vertexList.GetN() - 1]};
        KvBubbleVertex* nearest = nullptr;
        // Starting at the limit makes one comparison do two jobs: nearest stays null unless an end
        // is too close, and of two such ends the closer one wins.
        double best = kTooCloseSquared;
        for (KvShellVertexHandle v : end) {
            KvBubbleVertex* vertex = shell.GetVertex(v);
            // A loop has no ends: its first vertex counts only as a node.
            if (!vertex || (group->isLoop && !vertex->nodeBubble)) continue;
            const double r2 = RelativeSquared(*this, *b, v->payload.position);
            if (r2 < best) {
                best = r2;
                nearest = vertex;
            }
        }
        if (!nearest) continue;
        // A vertex holds one node bubble: a second would lose its link when
        // the first is deleted.
        if (mode != 1 || (nearest->nodeBubble && nearest->nodeBubble != b)) {
            doomed.Append(b);
            continue;
        }
        MakeNodeBubble(b, nearest);
    }
    progress.End();
    DeleteAll(*this, doomed);
    // Counts deletions only; bubbles turned into node bubbles are not included.
    count = static_cast<uint32_t>(doomed.GetN());
    return KVOK;
}

// Measures each face bubble against the edges that belong to an edge group and border the bubble's
// own face group. Mode 1 moves the bubble onto the nearest too-close point and makes it an edge
// bubble; any other mode deletes it at the first such point.
KVRESULT KvBubbleStore::DeleteFaceBubbleTooCloseToEdge(uint32_t& count, const KvTensorField*, int mode) {
    count = 0;
    if (!HasLattice(*this)) return KVERR;
    KvPrintf("Deleting Bubbles Too Close To A Const-Edge.\n");
    KvProgressCounter progress;
    progress.Begin(GetNumBubble());
    KvArray<KvBubble*> doomed;
    KvShellPolygonHandleList polygons;
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        progress.Increment();
        const KvBubbleFace* face = b->GetFace();
        if (!face) continue;
        KvVec3 corner[8];
        BoxCorners(corner, b->position, b->GetAxes(), b->size);
        polygons.Set(0, nullptr);
        // The lattice narrows the search to polygons near the box, which may belong to any face
        // group. The group is checked per edge instead, since an edge listed through a
        // neighbouring group can still border this one.
        shellLattice->MakePossibllyCollidingPolygonList(polygons, 8, corner);
        KvBubbleEdge* snapEdge = nullptr;
        KvVec3 snapPoint;
        double best = kTooCloseSquared;
        bool doom = false;
        for (int64_t p = 0; p < polygons.GetN() && !doom; ++p) {
            const KvBubbleFace* listed = shell.GetPolygon(polygons[p]);
            const int64_t nEdge = listed ? listed->GetNumEdge() : 0;
            for (int64_t e = 0; e < nEdge && !doom; ++e) {
                KvBubbleEdge* edge = (*listed->FaceEdgeArray())[e];
                // Edge slots may be empty, and an edge without a group is not treated as a
                // constraint. The search-table lookup comes last, after the cheap tests.
                if (!edge || !edge->edgeGroup || !EdgeBordersFaceGroup(*this, *edge, face->faceGroupId)) continue;
                KvVec3 test[3] = {edge->vertex0->payload.position, edge->vertex1->payload.position, KvVec3()};
                // An edge offers its two ends and, where it exists, the foot. For an edge from
                // (0,0,0) to (10,0,0) and an isotropic bubble of size 4 at (4,1,0), the ends give
                // 17/16 and 37/16, but the foot (4,0,0) gives 1/16 and is too close.
                const int nTest = FootBetween(test[2], test[0], test[1], b->position) ? 3 : 2;
                for (int t = 0; t < nTest; ++t) {
                    const double r2 = RelativeSquared(*this, *b, test[t]);
                    // Written as a negated "less than" so that a NaN, as from a zero size at zero
                    // distance, is passed over instead of taken as a hit.
                    if (!(r2 < best)) continue;
                    if (mode != 1) {
                        doom = true;
                        break;
                    }
                    // Lowering the limit with each hit makes the final snap point the nearest over
                    // all listed polygons, and an edge shared by two of them changes nothing the
                    // second time.
                    best = r2;
                    snapEdge = edge;
                    snapPoint = test[t];
                }
            }
        }
        if (doom) {
            doomed.Append(b);
        } else if (snapEdge) {
            // The type of object behind boundaryLink follows from the kind, so position, kind and
            // link have to change together.
            b->position = snapPoint;
            b->SetKind(KV_BUBBLE_EDGE);
            b->boundaryLink = snapEdge;
        }
    }
    progress.End();
    DeleteAll(*this, doomed);
    KvVerbosePrintf("%d Face-Bubbles are deleted because they are too close to a constrained edge.\n",
                    static_cast<int>(doomed.GetN()));
    count = static_cast<uint32_t>(doomed.GetN());
    return KVOK;
}

namespace {

// What the boundary test decided for one free bubble.
struct BoundaryHit {
    // With kNone the other members keep their defaults. The edge is set for kEdge only, and
    // position may be applied only when move is true: corner hits record the corner but leave the
    // bubble where it stands.
    enum Kind { kNone, kFace, kEdge } kind = kNone;
    KvShellPolygonHandle polygon = nullptr;
    KvBubbleEdge* edge = nullptr;
    bool move = false;
    KvVec3 position;
};

// The first boundary item that the free bubble lies too close to, in the
// order of the listed polygons: faces first, then their sides and corners.
BoundaryHit FindBoundaryHit(const KvBubbleShell& shell, const KvBubble& b, const FieldFrame& frame,
                                   const KvShellPolygonHandleList& polygons, bool snapping) {
    BoundaryHit hit;
    for (KvShellPolygonHandle p : polygons) {
        const KvBubbleFace* face = shell.GetPolygon(p);
        if (!face || face->CheckInside(shell, b.position) == KVOUTSIDE) continue;
        // Going to the face's 2D coordinates and back drops the offset from the face, which gives
        // the bubble's projection onto it.
        const KvVec3 q = face->GetPosition3(face->GetPosition2(b.position));
        // This loop covers every listed polygon before a side or corner is looked at, so a face
        // hit wins. The first hit is returned, not the nearest.
        if (frame.RelativeSquared(q - b.position) < kTooCloseSquared) return {BoundaryHit::kFace, p, nullptr, true, q};
    }
    const double tol2 = KvTolerance * KvTolerance;
    for (KvShellPolygonHandle p : polygons) {
        const auto& corners = p->payload.vertexList;
        const int64_t n = corners.GetN();
        for (int64_t i = 0; i < n; ++i) {
            // Index 0 pairs with the last corner, so the closing side is tested too: four corners
            // give the sides 3-0, 0-1, 1-2 and 2-3.
            const KvShellVertexHandle prev = corners[i == 0 ? n - 1 : i - 1], cur = corners[i];
            const KvVec3& a = prev->payload.position;
            const KvVec3& c = cur->payload.position;
            const KvBubbleVertex* vertex = shell.GetVertex(cur);
            // Has to come before the general corner test, which a coincident corner would also
            // pass and which would link the bubble to the face instead of to an edge. No move is
            // needed, as the bubble is already there within KvTolerance.
            if (snapping && (b.position - c).SquareLength() <= tol2 && vertex && vertex->GetNumEdge() > 0)
                return {BoundaryHit::kEdge, p, vertex->GetEdge(0), false, c};
            if (frame.RelativeSquared(c - b.position) < kTooCloseSquared) return {BoundaryHit::kFace, p, nullptr, false, c};
            KvVec3 foot;
            if (FootBetween(foot, a, c, b.position) && frame.RelativeSquared(foot - b.position) < kTooCloseSquared)
                return {BoundaryHit::kFace, p, nullptr, true, foot};
        }
    }
    return hit;
}

}  // namespace

// Works on free bubbles only and measures them with the field's size at their position, not the
// size stored in the bubble. Mode 1 keeps every bubble and links the close ones to the boundary,
// so count is then 0; other modes delete them.
KVRESULT KvBubbleStore::DeleteBubbleTooCloseToTheBoundary(int& count, const KvTensorField* field, int mode) {
    count = 0;
    if (!shellLattice) {
        KvErrorPrintf("KvBubbleStore::DeleteBubbleTooCloseToTheBoundary()\n");
        KvErrorPrintf("  Boundary Lattice is not prepared.\n");
        return KVERR;
    }
    if (!field) return KVERR;
    KvPrintf("Deleting bubbles too close to the boundary.\n");
    KvProgressCounter progress;
    progress.Begin(GetNumBubble());
    KvArray<KvBubble*> doomed;
    KvShellPolygonHandleList polygons;
    const bool snapping = mode == 1;
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        progress.Increment();
        if (b->GetKind() != KV_BUBBLE_FREE) continue;
        FieldFrame frame;
        frame.Query(*field, b->position, isotropic == 1);
        KvVec3 corner[8];
        // The same frame serves the box and the distance test, so the lattice is searched over the
        // region that the test's metric describes.
        BoxCorners(corner, b->position, frame.axes, frame.s);
        polygons.Set(0, nullptr);
        shellLattice->MakePossibllyCollidingPolygonList(polygons, 8, corner);
        const BoundaryHit hit = FindBoundaryHit(shell, *b, frame, polygons, snapping);
        if (hit.kind == BoundaryHit::kNone) continue;
        if (!snapping) {
            doomed.Append(b);
            continue;
        }
        if (hit.kind == BoundaryHit::kEdge) {
            b->SetKind(KV_BUBBLE_EDGE);
            b->boundaryLink = hit.edge;
        } else {
            b->SetKind(KV_BUBBLE_FACE);
            b->boundaryLink = shell.GetPolygon(hit.polygon);
            // The kind and link change for every face hit, but the position changes only for a
            // projection onto the face or onto a side.
            if (hit.move) b->position = hit.position;
        }
    }
    progress.End();
    DeleteAll(*this, doomed);
    KvPrintf("%d bubbles are killed.\n", static_cast<int>(doomed.GetN()));
    count = static_cast<int>(doomed.GetN());
    return KVOK;
}
