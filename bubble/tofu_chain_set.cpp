// Rows of Tofu bubbles around one start bubble: greedy walks over the
// surface and inward through the volume, the chain sets built from the
// start's walk and its neighbours' walks, and the tests that tell whether
// a set forms parallel, independent, layered rows.
#include <algorithm>
#include <cmath>

#include "bubble/store.h"
#include "foundation/intersection.h"

namespace {

// Ranks bubbles by the boundary they sit on: 0 node, 1 edge, 2 face, 3 for any other kind.
// IsLowerDimensionalBoundary compares these ranks, and through it the inward walk decides where a
// row ends.
int Dimension(const KvBubble* b) {
    switch (b->GetKind()) {
        case KV_BUBBLE_NODE: return 0;
        case KV_BUBBLE_EDGE: return 1;
        case KV_BUBBLE_FACE: return 2;
        default: return 3;
    }
}

bool IsNodeOrEdge(const KvBubble* b) { return b->GetKind() == KV_BUBBLE_NODE || b->GetKind() == KV_BUBBLE_EDGE; }

// Compares pointers with a linear search, so it suits rows of modest length; the key counter is
// the tool for testing against a whole set.
bool Contains(const KvTofuChainRow& chain, const KvBubble* b) {
    return std::find(chain.begin(), chain.end(), b) != chain.end();
}

// First (or first or second) bubble of one of the first n chains.
bool StartsChain(const KvTofuChainSet& set, int64_t n, const KvBubble* b, bool orSecond) {
    // The bound n lets a caller consult just the rows that existed at some earlier moment, even
    // after more have been appended.
    for (int64_t k = 0; k < n && k < set.GetN(); ++k) {
        const KvTofuChainRow& c = set.chains[k];
        if (!c.empty() && c[0] == b) return true;
        if (orSecond && c.size() > 1 && c[1] == b) return true;
    }
    return false;
}

// Uses count rather than operator[], which would insert the key and make later membership tests
// succeed wrongly.
bool InSet(const KvTofuKeyCounter& counter, const KvBubble* b) { return counter.count(b->key) > 0; }

// Straight distance between the two ends, not the length along the row; the row must not be empty.
double Span(const KvTofuChainRow& c) { return (c.back()->position - c.front()->position).Length(); }

KvVec3 Normalised(const KvVec3& v) {
    KvVec3 u = v;
    u.Normalize();
    return u;
}

// Middle of the polygon's cross-section along the line through p with
// direction w (in the polygon's plane): the midpoint of the first pair of
// consecutive distinct crossings, along the line, whose midpoint lies in
// the polygon.
bool SectionMiddle(KvVec3& out, const std::vector<KvVec3>& corners, const KvVec3& p, const KvVec3& w) {
    // Works in a 2-D frame laid in the polygon's plane with p as origin and the line as x axis.
    // The result may lie on either side of p, since crossings at negative parameters count as
    // well. Fails for fewer than three corners, for a polygon without area, and for a w that is
    // parallel to the normal.
    const size_t n = corners.size();
    if (n < 3) return false;
    KvVec3 normal;
    // Summing the cross products of successive corners gives twice the area vector, which stays
    // right for non-convex polygons, where the normal at a single corner could point the wrong
    // way.
    for (size_t i = 0; i < n; ++i) normal += corners[i].Cross(corners[(i + 1) % n]);
    if (!normal.Normalize()) return false;
    // Removes the part of w that leaves the plane, so w need not lie exactly in it.
    KvVec3 u = w - normal * w.Dot(normal);
    if (!u.Normalize()) return false;
    const KvVec3 v = normal.Cross(u);
    auto to2 = [&](const KvVec3& x) { return KvVec2((x - p).Dot(u), (x - p).Dot(v)); };
    std::vector<KvVec2> q;
    for (const KvVec3& c : corners) q.push_back(to2(c));
    // The line is the 2-D x axis: crossings where a side changes the sign of y.
    std::vector<double> t;
    for (size_t i = 0; i < n; ++i) {
        const KvVec2& a = q[i];
        const KvVec2& b = q[(i + 1) % n];
        // A side strictly above or strictly below the line is skipped. One that merely touches it
        // with an end goes on, so a corner lying on the line is recorded by both of its sides.
        if ((a.y > 0.0) == (b.y > 0.0) && a.y != 0.0 && b.y != 0.0) continue;
        // After the test above, equal y values can only both be zero: the side lies on the line,
        // and both its ends count as crossings. This also keeps the division below from having a
        // zero divisor.
        if (a.y == b.y) {
            t.push_back(a.x);
            t.push_back(b.x);
            continue;
        }
        // Linear interpolation to y = 0. A side from (0, 1) to (4, -3) gives 0 + 4 * (1 / 4) = 1.
        t.push_back(a.x + (b.x - a.x) * (a.y / (a.y - b.y)));
    }
    std::sort(t.begin(), t.end());
    for (size_t k = 0; k + 1 < t.size(); ++k) {
        // Drops the duplicates that corners on the line produce. Sorted crossings 1, 1, 3 skip the
        // pair (1, 1) and go on to test the middle of (1, 3), which is 2.
        if (!(t[k + 1] - t[k] > KvTolerance)) continue;
        const double m = 0.5 * (t[k] + t[k + 1]);
        // Even-odd test of (m, 0) against the polygon.
        bool inside = false;
        // Sides lying on the line have equal y signs and are passed over, so the division is not
        // reached with equal y values. The test is needed because in a non-convex polygon the gap
        // between two crossings can lie outside.
        for (size_t i = 0, j = n - 1; i < n; j = i++)
            if ((q[i].y > 0.0) != (q[j].y > 0.0) &&
                m < q[j].x + (q[i].x - q[j].x) * (0.0 - q[j].y) / (q[i].y - q[j].y))
                inside = !inside;
        if (!inside) continue;
        out = p + u * m;
        return true;
    }
    return false;
}

}  // namespace

// True when b has the lower rank of the two, for example going from a free bubble (3) to a face
// bubble (2). Equal ranks give false, so a step from face to face is not a boundary.
bool KvBubble::IsLowerDimensionalBoundary(const KvBubble* a, const KvBubble* b) {
    return Dimension(a) > Dimension(b);
}

// One shared group is enough. An empty list gives false here, whereas GetBubbleNormalOnFaceGroup
// takes an empty list to mean every group.
bool KvBubbleStore::IsBubbleOnFaceGroupList(const KvBubble* bubble, const KvBubbleFaceGroupIdList& groups) const {
    KvBubbleFaceGroupIdList ids;
    GetFaceGroupOfBubble(ids, bubble);
    for (int32_t id : ids)
        if (std::find(groups.begin(), groups.end(), id) != groups.end()) return true;
    return false;
}

// When several groups are shared, the one that comes first in a wins, so swapping the arguments
// can change the answer. The result is -1 when nothing is shared.
int32_t KvBubbleStore::FindCommonFaceGroup(const KvBubbleFaceGroupIdList& a, const KvBubbleFaceGroupIdList& b) {
    for (int32_t id : a)
        if (std::find(b.begin(), b.end(), id) != b.end()) return id;
    return -1;
}

// The predicate picks which faces contribute to the summed normal. With an empty list even a null
// face is accepted; with a filled list a null face is refused before its group is read.
KVRESULT KvBubbleStore::GetBubbleNormalOnFaceGroup(KvVec3& normal, const KvBubble* bubble,
                                                   const KvBubbleFaceGroupIdList& groups) const {
    return SumPolygonNormalsAroundBubble(normal, bubble, [&groups](const KvBubbleFace* face) {
        return groups.GetN() == 0 ||
               (face && std::find(groups.begin(), groups.end(), face->faceGroupId) != groups.end());
    });
}

// The sign follows the stored order vertex0 to vertex1, so callers that compare directions take
// the absolute value of the dot product. Without an edge the output is reset and KVERR returned;
// otherwise the outcome of Normalize is the result.
KVRESULT KvBubbleStore::GetEdgeBubbleDirection(KvVec3& direction, const KvBubble* bubble) const {
    const KvBubbleEdge* e = bubble ? bubble->GetEdge() : nullptr;
    direction = KvVec3();
    if (!e) return KVERR;
    direction = e->vertex1->payload.position - e->vertex0->payload.position;
    return direction.Normalize();
}

KvVec3 KvBubbleStore::GetSegmentMidpoint(const KvBubbleEdge& edge) const {
    return (edge.vertex0->payload.position + edge.vertex1->payload.position) * 0.5;
}

// Looks at the first and last entries of the group's vertex list, so a vertex inside the run of
// edges gives 0, as does a null or empty group.
KVBOOL KvBubbleStore::IsConstEdgeEndVertex(const KvBubbleEdgeGroup* group, KvShellVertexHandle vertex) {
    if (!group || group->vertexList.GetN() == 0) return 0;
    return group->vertexList[0] == vertex || group->vertexList[group->vertexList.GetN() - 1] == vertex;
}

// An edge bubble yields its one edge direction. A node bubble yields one direction per edge
// meeting at its vertex, less those in the edge group of other. TestParallelTofuChainSet passes
// the adjoining bubble of the row as other, so an edge that the row itself runs along is not
// mistaken for one that the row ends on.
void KvBubbleStore::GetConstEdgeDirectionAtBubble(KvTofuDirectionList& out, const KvBubble* bubble,
                                                  const KvBubble* other) const {
    out.Set(0, nullptr);
    if (!bubble) return;
    KvVec3 d;
    if (bubble->GetEdge()) {
        if (GetEdgeBubbleDirection(d, bubble)) out.Append(d);
        return;
    }
    const KvBubbleVertex* vertex = bubble->GetNodeVertex();
    if (!vertex) return;
    const KvBubbleEdge* skip = other ? other->GetEdge() : nullptr;
    for (int64_t i = 0; i < vertex->GetNumEdge(); ++i) {
        const KvBubbleEdge* e = vertex->GetEdge(i);
        if (!e || (skip && e->edgeGroup == skip->edgeGroup)) continue;
        d = e->vertex1->payload.position - e->vertex0->payload.position;
        if (d.Length() > KvTolerance && d.Normalize()) out.Append(d);
    }
}

// Takes the plane in which the edge line bends, from three successive points on it. A straight run
// gives a zero cross product, so the outcome depends on Normalize, and an edge without neighbours
// returns KVERR.
KVRESULT KvBubbleStore::GetConstEdgeBinormal(KvVec3& binormal, const KvBubble* bubble) const {
    binormal = KvVec3();
    const KvBubbleEdge* e = bubble ? bubble->GetEdge() : nullptr;
    if (!e) return KVERR;
    // Returns the end of the neighbouring edge that is not shared with self.
    auto other = [](const KvBubbleEdge* n, const KvBubbleEdge* self) {
        return self->HasVertex(n->vertex0) ? n->vertex1 : n->vertex0;
    };
    KvVec3 p[3];
    // With neighbours on both sides the three midpoints are used, which centres the estimate on
    // this edge. At the end of a run one real corner has to do: edge (0,0,0)-(1,0,0) followed by a
    // neighbour ending at (1,1,0) gives (1,0,0) x (0,1,0) = (0,0,1).
    if (e->neighbourAt0 && e->neighbourAt1) {
        p[0] = GetSegmentMidpoint(*e->neighbourAt0);
        p[1] = GetSegmentMidpoint(*e);
        p[2] = GetSegmentMidpoint(*e->neighbourAt1);
    } else if (e->neighbourAt0) {
        p[0] = other(e->neighbourAt0, e)->payload.position;
        p[1] = e->vertex0->payload.position;
        p[2] = e->vertex1->payload.position;
    } else if (e->neighbourAt1) {
        p[0] = e->vertex0->payload.position;
        p[1] = e->vertex1->payload.position;
        p[2] = other(e->neighbourAt1, e)->payload.position;
    } else {
        return KVERR;
    }
    // The points run from the vertex0 side to the vertex1 side in all three cases, so the sign of
    // the binormal does not depend on which neighbours exist.
    binormal = (p[1] - p[0]).Cross(p[2] - p[1]);
    return binormal.Normalize();
}

// Decides which neighbours may start a parallel row in MakeSurfaceTofuChainSet. An edge bubble b
// qualifies if a is on the same edge group or is a node at one of that group's ends; a node bubble
// b qualifies by sharing a face group. Face and free bubbles do not qualify. The relation is not
// symmetric, so the order of the arguments matters.
KVBOOL KvBubbleStore::IsStructuralNeighbour(const KvBubble* a, const KvBubble* b,
                                            const KvBubbleFaceGroupIdList& groups) const {
    if (!a || !b || !IsNodeOrEdge(a)) return 0;
    if (const KvBubbleEdge* be = b->GetEdge()) {
        if (const KvBubbleVertex* v = a->GetNodeVertex()) return IsConstEdgeEndVertex(be->edgeGroup, v->handle);
        return a->GetEdge()->edgeGroup == be->edgeGroup ? 1 : 0;
    }
    return b->GetKind() == KV_BUBBLE_NODE && IsBubbleOnFaceGroupList(b, groups) ? 1 : 0;
}

KVBOOL KvBubbleStore::CrossesEdgeBubble(const KvBubble* bubble, const KvVec3& d, double coneAngle) const {
    if (!bubble->GetEdge()) return 1;
    KvVec3 e;
    if (!GetEdgeBubbleDirection(e, bubble)) return 0;
    return std::fabs(d.Dot(e)) < std::cos(coneAngle) ? 1 : 0;
}

// Greedy walk: from each bubble it steps to the live neighbour best aligned with d, provided that
// lies strictly inside the cone. d stays fixed, so the row cannot bend step by step away from its
// line. On KVERR the row may still hold the lone start bubble.
KVRESULT KvBubbleStore::WalkTofuChainOverSurface(KvTofuChainRow& chain, KvBubble* start, double coneAngle,
                                                 const KvVec3& d) const {
    chain.clear();
    if (!start || !IsNodeOrEdge(start)) return KVERR;
    const double c = std::cos(coneAngle);
    KvBubbleFaceGroupIdList groups;
    // The groups are those of the start and are not refreshed along the way, which keeps the row
    // on the faces it began on.
    GetFaceGroupOfBubble(groups, start);
    chain.push_back(start);
    for (KvBubble* current = start;;) {
        KvBubble* best = nullptr;
        double bestDot = 0.0;
        for (KvBubble* n : current->adjacency) {
            if (!n->IsAlive() || !IsBubbleOnFaceGroupList(n, groups)) continue;
            KvVec3 u = n->position - current->position;
            const double length = u.Length();
            // A neighbour at practically the same position is not divided by its near-zero length;
            // its dot product stays near zero and fails the cone test for cones clearly below 90
            // degrees.
            if (length > KvTolerance) u /= length;
            const double dot = u.Dot(d);
            if (dot > c && (!best || dot > bestDot)) {
                best = n;
                bestDot = dot;
            }
        }
        // A wide cone could lead back onto the row; a bubble is met once.
        if (!best || Contains(chain, best)) break;
        chain.push_back(best);
        current = best;
    }
    // A row of just the start bubble has no direction and counts as a failure here, unlike in
    // WalkTofuChainInward.
    return chain.size() > 1 ? KVOK : KVERR;
}

// The same greedy walk, directed against the start's surface normal and free to pass through
// bubbles of any kind. The groups choose which faces form that normal: at a node or edge, an empty
// list uses all surrounding faces, while a given list restricts it to some. A start with no onward
// neighbour still returns KVOK with a row of one, so callers check the length themselves.
KVRESULT KvBubbleStore::WalkTofuChainInward(KvTofuChainRow& chain, KvBubble* start, double coneAngle,
                                            const KvBubbleFaceGroupIdList& groups) const {
    chain.clear();
    KvVec3 n;
    if (!start || !GetBubbleNormalOnFaceGroup(n, start, groups)) return KVERR;
    const KvVec3 d = -n;
    const double c = std::cos(coneAngle);
    chain.push_back(start);
    KvBubble* previous = nullptr;
    for (KvBubble* current = start;;) {
        KvBubble* best = nullptr;
        double bestDot = 0.0;
        for (KvBubble* x : current->adjacency) {
            // Leaves out the bubble just come from, so that in a wide cone it cannot be picked as
            // best and end the row early.
            if (!x->IsAlive() || x == previous) continue;
            KvVec3 u = x->position - current->position;
            const double length = u.Length();
            if (!(length > KvTolerance)) continue;
            const double dot = (u / length).Dot(d);
            if (dot > c && (!best || dot > bestDot)) {
                best = x;
                bestDot = dot;
            }
        }
        if (!best || Contains(chain, best)) break;
        chain.push_back(best);
        // Reaching a bubble of lower rank means the walk has come out on a boundary. The test
        // comes after the append so that the boundary bubble becomes the row's last one.
        if (KvBubble::IsLowerDimensionalBoundary(current, best)) break;
        previous = current;
        current = best;
    }
    return KVOK;
}

// Chain 0 is the walk from the bubble itself, and each accepted neighbour adds a row in the same
// direction d. When appending to a filled set the bubble's own row is not walked, and chain 0
// stays that of the earlier call. A failure can leave the set partly built, so the caller must
// discard it.
KVRESULT KvBubbleStore::MakeSurfaceTofuChainSet(KvTofuChainSet& set, KvBubble* bubble, double coneAngle,
                                                const KvVec3& d, int append) const {
    if (!bubble || !IsNodeOrEdge(bubble) || !bubble->boundaryLink) return KVERR;
    KvBubbleFaceGroupIdList groups;
    GetFaceGroupOfBubble(groups, bubble);
    const bool appending = append == 1 && !set.Empty();
    const int64_t n = set.GetN();
    // n is the number of rows on entry, j the number finished so far.
    int64_t j = n;
    if (!appending) {
        set.chains.assign(1, KvTofuChainRow());
        if (!WalkTofuChainOverSurface(set.chains[0], bubble, coneAngle, d)) return KVERR;
        j = 1;
    }
    for (KvBubble* x : bubble->adjacency) {
        if (!x->IsAlive() || !IsStructuralNeighbour(bubble, x, groups)) continue;
        // A neighbour that is first or second in a finished row lies on that row already, and
        // walking from it would largely retrace it. An edge bubble whose edge runs along d is
        // refused too, as its row would follow the edge instead of crossing it.
        if (StartsChain(set, j, x, true) || !CrossesEdgeBubble(x, d, coneAngle)) continue;
        if (appending && StartsChain(set, n, x, false)) continue;
        set.chains.resize(static_cast<size_t>(j + 1));
        // One neighbour whose walk finds no second bubble fails the whole set, not just its own
        // row.
        if (!WalkTofuChainOverSurface(set.chains[j], x, coneAngle, d)) return KVERR;
        ++j;
    }
    set.chains.resize(static_cast<size_t>(j));
    return KVOK;
}

// Needs a start on the boundary: node, edge or face. An append request on an empty set is treated
// as a fresh build. As in the surface version, the set may be partly changed when KVERR is
// returned.
KVRESULT KvBubbleStore::MakeInwardTofuChainSet(KvTofuChainSet& set, KvBubble* bubble, double coneAngle, int append,
                                               int rejectOverlap) const {
    if (!bubble || !bubble->boundaryLink || !(IsNodeOrEdge(bubble) || bubble->GetFace())) return KVERR;
    KvBubbleFaceGroupIdList groups;
    GetFaceGroupOfBubble(groups, bubble);
    const bool appending = append == 1 && !set.Empty();
    const int64_t n = set.GetN();
    if (!appending) {
        set.chains.assign(1, KvTofuChainRow());
        // Chain 0 uses the normal over all surrounding faces, while the neighbours below are
        // restricted to the start's groups. At a sharp edge the two can therefore head in
        // different directions.
        if (!WalkTofuChainInward(set.chains[0], bubble, coneAngle, KvBubbleFaceGroupIdList())) return KVERR;
    }
    for (KvBubble* x : bubble->adjacency) {
        if (!x->IsAlive() || !IsBubbleOnFaceGroupList(x, groups)) continue;
        if (appending && StartsChain(set, n, x, false)) continue;
        KvTofuChainRow chain;
        if (!WalkTofuChainInward(chain, x, coneAngle, groups)) return KVERR;
        if (rejectOverlap == 1)
            for (KvBubble* b : chain)
                if (Contains(set.chains[0], b)) return KVERR;
        set.chains.push_back(std::move(chain));
    }
    return KVOK;
}

// Adds rows from the face bubbles next to the start of chain 0 whose inward direction lies within
// the cone around d. A neighbour whose normal or walk fails is passed over, so KVOK does not mean
// that a row was added.
KVRESULT KvBubbleStore::AddInwardTofuChainOfFaceNeighbour(KvTofuChainSet& set, double coneAngle,
                                                          const KvVec3& d) const {
    if (set.Empty() || set.chains[0].empty()) return KVERR;
    // Holds the bubble itself rather than a reference to the row, because push_back below can move
    // the rows to new storage.
    const KvBubble* start = set.chains[0][0];
    const double c = std::cos(coneAngle);
    for (KvBubble* f : start->adjacency) {
        if (!f->IsAlive() || !f->GetFace()) continue;
        KvVec3 normal;
        if (!GetBubbleNormal(normal, f) || !((-normal).Dot(d) > c)) continue;
        KvTofuChainRow chain;
        if (WalkTofuChainInward(chain, f, coneAngle, KvBubbleFaceGroupIdList()))
            set.chains.push_back(std::move(chain));
    }
    return KVOK;
}

// Offers the directions in which rows may leave a node or edge bubble. A null bubble, or one on
// neither, gives KVERR; an edge without a usable direction or polygon lookup gives KVOK with an
// empty list, so callers must check the count.
KVRESULT KvBubbleStore::GetTofuChainCandidateDirection(KvTofuDirectionList& out, const KvBubble* bubble) const {
    out.Set(0, nullptr);
    const KvShellSearchTable* table = shell.GetSearchTable();
    int64_t n = 0;
    KvShellPolygonView polygons;
    if (const KvBubbleEdge* e = bubble ? bubble->GetEdge() : nullptr) {
        KvVec3 along;
        if (!GetEdgeBubbleDirection(along, bubble)) return KVOK;
        const KvVec3 mid = GetSegmentMidpoint(*e);
        if (!table || !table->FindPolygonListByEdge(n, polygons, &shell, e->vertex0, e->vertex1)) return KVOK;
        for (int64_t i = 0; i < n; ++i) {
            // Lies in the polygon's plane at right angles to the edge. Its sign does not matter,
            // because the direction is taken afterwards from the edge midpoint to the middle of
            // the section. For a unit square and its bottom edge, the midpoint (0.5, 0) and
            // section middle (0.5, 0.5) give (0, 1) for either sign.
            KvVec3 w = along.Cross(shell.GetNormalOfPolygon(polygons[i]));
            if (!w.Normalize()) continue;
            KvArray<KvVec3, 4> corners;
            shell.GetPolygonVertexPositions(corners, polygons[i]);
            KvVec3 q;
            if (!SectionMiddle(q, std::vector<KvVec3>(corners.begin(), corners.end()), mid, w)) continue;
            KvVec3 d = q - mid;
            if (d.Normalize()) out.Append(d);
        }
        return KVOK;
    }
    const KvBubbleVertex* vertex = bubble ? bubble->GetNodeVertex() : nullptr;
    if (!vertex) return KVERR;
    const KvVec3& p = vertex->handle->payload.position;
    for (int64_t i = 0; i < vertex->GetNumEdge(); ++i) {
        const KvBubbleEdge* e = vertex->GetEdge(i);
        if (!e) continue;
        // The stored order of an edge's vertices is arbitrary as seen from this node, so the far
        // end is picked to make the direction point away from it.
        const KvShellVertexHandle far = e->vertex0 == vertex->handle ? e->vertex1 : e->vertex0;
        KvVec3 d = far->payload.position - p;
        if (d.Length() > KvTolerance && d.Normalize()) out.Append(d);
    }
    // Negated normals are added so that rows into the volume are tried besides those along the
    // edges.
    if (table && table->FindPolygonListByVertex(n, polygons, &shell, vertex->handle))
        for (int64_t i = 0; i < n; ++i) out.Append(-shell.GetNormalOfPolygon(polygons[i]));
    return KVOK;
}

// Counts occurrences by key and leaves the counter filled, since callers go on to use it as the
// set's membership table. For rows {1,2,3}, {4,5}, {5,6}, key 5 occurs twice, so allIndependent is
// 0 while chain0Independent stays 1. An empty set gives 1 for both.
KvTofuChainIndependence KvBubbleStore::ClassifyTofuChainSetIndependence(KvTofuKeyCounter& counter,
                                                                       const KvTofuChainSet& set) const {
    counter.clear();
    for (const KvTofuChainRow& c : set.chains)
        for (const KvBubble* b : c) ++counter[b->key];
    KvTofuChainIndependence r;
    r.allIndependent = 1;
    r.chain0Independent = 1;
    for (const auto& [key, count] : counter)
        if (count > 1) r.allIndependent = 0;
    if (!set.Empty())
        for (const KvBubble* b : set.chains[0])
            if (counter[b->key] > 1) r.chain0Independent = 0;
    return r;
}

// Compares the edges at both ends of each row, and each row's span with that of chain 0. The angle
// is meant to exceed 90 degrees: 150 gives c = -0.866, so two edge lines must lie within 30
// degrees of each other. With an angle of 90 or less the direction test passes for any pair.
KvTofuChainSetShape KvBubbleStore::TestParallelTofuChainSet(const KvTofuChainSet& set, double parallelAngle,
                                                            double lengthTolerance) const {
    KvTofuChainSetShape r;
    r.parallel = r.layered = 1;
    if (set.Empty() || set.chains[0].size() < 2) {
        r.parallel = r.layered = 0;
        return r;
    }
    const double c = std::cos(parallelAngle);
    const KvTofuChainRow& chain0 = set.chains[0];
    const double l0 = Span(chain0);
    const KvVec3 a = chain0.back()->position - chain0.front()->position;
    for (int64_t h = 0; h < set.GetN(); ++h) {
        const KvTofuChainRow& chain = set.chains[h];
        // A row of one bubble has no second end to compare, so it settles both answers and ends
        // the test.
        if (chain.size() < 2) {
            r.parallel = r.layered = 0;
            break;
        }
        const KvBubble* first = chain.front();
        const KvBubble* last = chain.back();
        if (!IsNodeOrEdge(first) || !IsNodeOrEdge(last)) r.parallel = 0;
        KvTofuDirectionList d1, d2;
        GetConstEdgeDirectionAtBubble(d1, first, chain[1]);
        GetConstEdgeDirectionAtBubble(d2, last, chain[chain.size() - 2]);
        bool paired = false;
        // The first matching pair of directions suffices; a node end may offer several. The paired
        // flag stops both loops.
        for (int64_t i = 0; i < d1.GetN() && !paired; ++i)
            for (int64_t k = 0; k < d2.GetN() && !paired; ++k) {
                const KvVec3& x = d1[i];
                const KvVec3& y = d2[k];
                if (!(std::fabs(x.Dot(y)) >= -c)) continue;
                paired = true;
                if (h != 0) continue;
                // For a unit x, the double product is the part of a at right angles to x,
                // reversed, so it points out of the wall at the first end; the one for y points
                // out at the last end. With x = y = (1,0,0) and a = (0,0,2) they come out as
                // (0,0,-1) and (0,0,1).
                r.reference0 = Normalised(x.Cross(x.Cross(a)));
                r.reference1 = Normalised(y.Cross(a).Cross(y));
                if (r.reference0.Dot(r.reference1) >= 0.0) r.reference1 = -r.reference1;
            }
        if (!paired) {
            // Without a matching pair of edge directions the row can still pass if the edge lines
            // at both ends bend in nearly the same plane.
            KvVec3 b1, b2;
            if (!GetConstEdgeBinormal(b1, first) || !GetConstEdgeBinormal(b2, last) ||
                std::fabs(b1.Dot(b2)) < -c) {
                r.parallel = 0;
            } else if (h == 0 && std::fabs(a.Dot(b1)) > -c && std::fabs(a.Dot(b2)) > -c) {
                r.reference0 = b1;
                r.reference1 = b1.Dot(b2) >= 0.0 ? -b2 : b2;
            }
        }
        // Relative difference in span: 2.3 against 2.0 is 0.15, which fails a tolerance of 0.1.
        // The check on l0 comes first because it is the divisor.
        if (!(l0 > 0.0) || std::fabs(Span(chain) - l0) / l0 > lengthTolerance) r.parallel = 0;
        if (chain.size() != chain0.size()) r.layered = 0;
    }
    return r;
}

// Each row votes on whether it spans a thin wall, so a few irregular rows do not spoil the answer.
// A row votes no if an end is a free bubble, if the end normals are not opposed, or if its span
// differs too much from that of chain 0. An empty set returns zeros.
KvTofuChainSetShape KvBubbleStore::VoteThinWallTofuChainSet(const KvTofuChainSet& set, double parallelAngle,
                                                            double lengthTolerance) const {
    KvTofuChainSetShape r;
    if (set.Empty() || set.chains[0].empty()) return r;
    r.parallel = r.layered = 1;
    const double c = std::cos(parallelAngle);
    const KvTofuChainRow& chain0 = set.chains[0];
    const double l0 = Span(chain0);
    KvBubbleFaceGroupIdList g0, g1;
    GetFaceGroupOfBubble(g0, chain0.front());
    GetFaceGroupOfBubble(g1, chain0.back());
    int yes = 0, no = 0;
    for (int64_t i = 0; i < set.GetN(); ++i) {
        const KvTofuChainRow& chain = set.chains[i];
        // A row with the same bubble at both ends casts no vote and does not affect layered
        // either.
        if (chain.empty() || chain.front() == chain.back()) continue;
        int vote = 1;
        if (chain.front()->GetKind() == KV_BUBBLE_FREE || chain.back()->GetKind() == KV_BUBBLE_FREE) vote = 0;
        KvVec3 m1, m2;
        const bool has1 = GetBubbleNormalOnFaceGroup(m1, chain.front(), g0) == KVOK;
        const bool has2 = GetBubbleNormalOnFaceGroup(m2, chain.back(), g1) == KVOK;
        // Opposed faces have a dot product near -1. A normal that cannot be formed does not count
        // against the row.
        if (has1 && has2 && m1.Dot(m2) > c) vote = 0;
        if (i == 0 && has1 && has2) {
            r.reference0 = m1;
            r.reference1 = m2;
        }
        if (!(l0 > 0.0) || std::fabs(Span(chain) - l0) / l0 > lengthTolerance) vote = 0;
        // Unlike parallel, layered is not put to the vote: a single voting row of another length
        // clears it.
        if (chain.size() != chain0.size()) r.layered = 0;
        (vote == 1 ? yes : no) += 1;
    }
    // A tie counts as parallel, and so does a set in which no row voted.
    if (yes < no) r.parallel = 0;
    return r;
}

namespace {

// Every neighbour (on the face group, when one is given) of every bubble
// of the chain belongs to the set.
template <typename OnGroup>
bool NeighboursInSet(const KvTofuChainRow& chain, const KvTofuKeyCounter& counter, OnGroup&& onGroup) {
    for (const KvBubble* b : chain)
        for (const KvBubble* x : b->adjacency)
            if (x->IsAlive() && onGroup(x) && !InSet(counter, x)) return false;
    return true;
}

// The pointer refers into the set and holds only while its rows are not added to or removed.
const KvTofuChainRow* ChainStartingWith(const KvTofuChainSet& set, const KvBubble* start) {
    for (const KvTofuChainRow& c : set.chains)
        if (!c.empty() && c[0] == start) return &c;
    return nullptr;
}

}  // namespace

// Checks chain 0 and the row that begins with start, not all rows of the set. A null start, or one
// that begins no row, skips the second check rather than failing it. Neighbours outside the face
// group are ignored.
KVBOOL KvBubbleStore::IsTofuChainSetExclusiveOnFaceGroup(const KvTofuChainSet& set, const KvBubble* start,
                                                         int32_t faceGroupId) const {
    if (set.Empty()) return 0;
    KvTofuKeyCounter counter;
    ClassifyTofuChainSetIndependence(counter, set);
    auto onGroup = [&](const KvBubble* x) { return IsBubbleOnFaceGroup(x, faceGroupId) == 1; };
    if (!NeighboursInSet(set.chains[0], counter, onGroup)) return 0;
    if (start) {
        const KvTofuChainRow* c = ChainStartingWith(set, start);
        if (c && !NeighboursInSet(*c, counter, onGroup)) return 0;
    }
    return 1;
}

KVBOOL KvBubbleStore::IsTofuChainSetExclusive(const KvTofuChainSet& set, const KvBubble* start) const {
    if (set.Empty()) return 0;
    KvTofuKeyCounter counter;
    ClassifyTofuChainSetIndependence(counter, set);
    auto any = [](const KvBubble*) { return true; };
    if (!NeighboursInSet(set.chains[0], counter, any)) return 0;
    if (start) {
        const KvTofuChainRow* c = ChainStartingWith(set, start);
        if (c && !NeighboursInSet(*c, counter, any)) return 0;
    }
    return 1;
}

// The reference line runs along d through the middle of the row's ends, so a row that is straight
// but tilted against d can fail too. For ends (0,0) and (4,2) with d = (1,0), both ends lie 1 away
// and pass only if their size[0] is at least 1. Each bubble is measured against its own size.
KVBOOL KvBubbleStore::IsTofuChainStraight(const KvTofuChainRow& chain, const KvVec3& d) const {
    if (chain.size() < 2) return 0;
    const KvVec3 m = (chain.front()->position + chain.back()->position) * 0.5;
    for (const KvBubble* b : chain)
        if (KvGetPointLineDistance3(m, m + d, b->position) > b->size[0]) return 0;
    return 1;
}

// Returns the first bubble of the one row that crosses chain 0, not the bubble they share. With
// chain 0 {1,2,3} and another row {4,2,5} that is 4. Null if no row or several rows cross, if any
// row differs in length, or if a bubble of chain 0 occurs in two or more other rows.
KvBubble* KvBubbleStore::FindTofuChainCrossingChain0(const KvTofuChainSet& set) const {
    if (set.GetN() < 2) return nullptr;
    const KvTofuChainRow& chain0 = set.chains[0];
    for (const KvBubble* b : chain0) {
        int occurrences = 0;
        for (int64_t k = 1; k < set.GetN(); ++k)
            if (Contains(set.chains[k], b)) ++occurrences;
        if (occurrences >= 2) return nullptr;
    }
    KvBubble* crossing = nullptr;
    int found = 0;
    for (int64_t k = 1; k < set.GetN(); ++k) {
        const KvTofuChainRow& c = set.chains[k];
        if (c.size() != chain0.size()) return nullptr;
        // Just the same position in both rows counts as a crossing, and the break makes a row
        // count once even if it shares several.
        for (size_t i = 0; i < c.size(); ++i)
            if (c[i] == chain0[i]) {
                crossing = c[0];
                ++found;
                break;
            }
    }
    return found == 1 ? crossing : nullptr;
}
