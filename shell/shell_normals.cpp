// Polygon and vertex normals computed from the positions, the throw-away edge
// list, and whether every vertex and edge of a shell is visible from a point.
#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <vector>

#include "foundation/exception.h"
#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/plane.h"
#include "foundation/memory.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "shell/edge_list.h"
#include "shell/shell.h"

// ---------------------------------------------------------------------------
// polygon and vertex normals

int KvShell::AutoComputeNormal(KvShellPolygonHandle polygon, int replace, int ignoreOld) {
    const KvShellPolygon* p = static_cast<const KvShell*>(this)->GetPolygon(polygon);
    if (!p || p->vertexList.GetN() < 3) return 0;
    const double tol = KvTolerance;
    const KvVec3 old = p->normal;
    // The lengths are compared squared, so no root is taken. A stored normal shorter than the
    // tolerance counts as missing and is computed even when replace is not 1.
    const bool hasOld = old.SquareLength() >= tol * tol;
    // Result 0 also covers a polygon that merely kept its normal, so a caller cannot read it as a
    // failure alone.
    if (replace != 1 && hasOld) return 0;
    KvArray<KvVec3, 16> corners;
    if (!GetPolygonVertexPositions(corners, polygon)) {
        KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
        return 0;
    }
    KvVec3 n;
    if (!KvGetLargestTriangleNormal(n, static_cast<int>(corners.GetN()), corners.GetArray())) return 0;
    // A near-zero normal is left unscaled, since dividing by its length would only magnify
    // rounding noise.
    if (!KvIsUnitLength(n) && n.SquareLength() > tol * tol) n.Normalize();
    // Unless told otherwise the new normal keeps the side of the old one.
    if (ignoreOld != 1 && hasOld && n.Dot(old) < 0.0) n = -n;
    SetNormalOfPolygon(polygon, n);
    return 1;
}

// Carries on past a polygon that returns 0, so the others still get their normals. With replace 0,
// one polygon that already has a normal is enough to make the result 0; a shell without polygons
// gives 1.
int KvShell::AutoComputeNormalAll(int replace, int ignoreOld) {
    int all = 1;
    for (auto* it = polygonList.first; it; it = it->next)
        if (AutoComputeNormal(it, replace, ignoreOld) != 1) all = 0;
    return all;
}

// Adds each polygon's stored normal to its corners, in a table indexed by search key, then scales
// the sums of the live vertices to unit length. It reads the polygon normals as they stand, so
// AutoComputeNormalAll has to run first if positions have changed.
int KvShell::AutoComputeVertexNormalAll(int angleWeighted) {
    // A frozen corner of a live polygon is not reset: it adds to what it had.
    uint32_t limit = 0;
    // The table needs one slot past the largest key in either list: keys 0, 3 and 7 give limit 8,
    // with the unused slots left in place.
    for (auto* list : {&vertexList, &frozenVertexList})
        for (auto* it = list->first; it; it = it->next) limit = std::max(limit, it->payload.searchKey + 1);
    std::vector<KvVec3> normals(limit);
    // GetVertexNormal reads the previous table, so these values must be carried over before the
    // swap at the end.
    for (auto* it = frozenVertexList.first; it; it = it->next) normals[it->payload.searchKey] = GetVertexNormal(it);
    for (auto* it = polygonList.first; it; it = it->next) {
        const KvShellPolygon& p = it->payload;
        const int64_t k = p.vertexList.GetN();
        for (int64_t i = 0; i < k; ++i) {
            const KvShellVertex& w = p.vertexList[i]->payload;
            if (w.searchKey >= limit) continue;  // not this shell's vertex
            double f = 1.0;
            if (angleWeighted == 1) {
                // d1 runs into the corner and d2 out of it, so the inner angle has cosine -d1.d2.
                // For a square corner with d1 = (1,0,0) and d2 = (0,1,0) that is 0 and the weight
                // is pi/2; a straight corner has cosine -1 and weighs pi.
                KvVec3 d1 = w.position - p.vertexList[(i + k - 1) % k]->payload.position;
                KvVec3 d2 = p.vertexList[(i + 1) % k]->payload.position - w.position;
                // A side without length has no direction and hence no angle, so this corner adds
                // nothing to its vertex.
                if (!d1.Normalize() || !d2.Normalize()) continue;
                const double c = -d1.Dot(d2);
                // Rounding can push the cosine of two unit vectors slightly past 1 or -1, where
                // acos returns NaN and would spoil the whole sum of the vertex.
                f = std::acos(c < -1.0 ? -1.0 : c > 1.0 ? 1.0 : c);
            }
            normals[w.searchKey] += p.normal * f;
        }
    }
    const double tol = KvTolerance;
    for (auto* it = vertexList.first; it; it = it->next) {
        KvVec3& n = normals[it->payload.searchKey];
        // Normals that cancel out leave a sum near zero, which stays as it is rather than being
        // blown up to a random direction.
        if (n.SquareLength() > tol * tol) n /= n.Length();
    }
    vertexNormals_.swap(normals);
    return 1;
}

KvVec3 KvShell::GetVertexNormal(KvShellVertexHandle vertex) const {
    // A null handle is looked up under key 0. A key past the table, as for a vertex added after
    // the last computation, gives a default vector.
    const uint32_t key = vertex ? vertex->payload.searchKey : 0;
    return key < vertexNormals_.size() ? vertexNormals_[key] : KvVec3();
}

// ---------------------------------------------------------------------------
// edge list

KvShellEdgeList::KvShellEdgeList() : KvShellEdgeList(kBucketCount) {}

KvShellEdgeList::KvShellEdgeList(int64_t edges) {
    // The count stays a power of two because BucketOf masks with bucketCount - 1. It starts at 16
    // and doubles until it covers the expected edges or reaches kBucketCount, so 20 edges ask for
    // 32 buckets.
    bucketCount = 16;
    while (bucketCount < kBucketCount && bucketCount < edges) bucketCount *= 2;
    buckets = KvNewBlock<Bucket>(static_cast<size_t>(bucketCount));
    if (!buckets) KvExceptionHandler::Notify(1, "KvShellEdgeList::KvShellEdgeList()");
}

KvShellEdgeList::~KvShellEdgeList() {
    // The edgeList chain owns the nodes; the buckets only point at them. The next pointer is read
    // before its node is deleted.
    for (Node* n = edgeList; n;) {
        Node* next = n->next;
        delete n;
        n = next;
    }
    KvDeleteBlock(buckets);
}

uint32_t KvShellEdgeList::KeyOf(KvShellVertexHandle v) const {
    if (shell) return static_cast<const KvShell*>(shell)->GetSearchKey(v);
    return v ? v->payload.searchKey : 0;
}

// The sum of the keys is the same for (a, b) and (b, a), so FindEdge needs to look in one bucket
// for both directions. With 16 buckets, keys 5 and 30 give 35 & 15 = 3. Unsigned overflow just
// wraps and does no harm.
int64_t KvShellEdgeList::BucketOf(KvShellVertexHandle a, KvShellVertexHandle b) const {
    return static_cast<int64_t>((KeyOf(a) + KeyOf(b)) & static_cast<uint32_t>(bucketCount - 1));
}

// Walks the sides of the polygons and gives each unordered vertex pair one record, which gathers
// the polygons that use it. A null shell is accepted and adds nothing.
KVRESULT KvShellEdgeList::Build(KvShell* s) {
    shell = s;
    if (!s) return KVOK;
    for (auto p = s->FindNextPolygon(nullptr); p; p = s->FindNextPolygon(p)) {
        const auto& w = p->payload.vertexList;
        const int64_t k = w.GetN();
        for (int64_t i = 0; i < k; ++i) {
            const KvShellVertexHandle a = w[i], b = w[(i + 1) % k];
            KvShellEdgeListEdge* edge = nullptr;
            // Neighbours usually run along a shared side in opposite directions, so the search
            // accepts either. The record keeps the direction of the polygon that came first.
            if (FindEdge(edge, a, b, 1)) {
                edge->polygons.Append(p);
            } else if (!AddEdge(a, b, p, s)) {
                // A failed edge is reported and the walk goes on; the result is still KVOK.
                KvErrorPrintf("KvShellEdgeList::Build()\n");
                KvErrorPrintf("  Failed to add a new edge\n");
            }
        }
    }
    Node::Encache(edgeList);
    return KVOK;
}

// Does not look for an existing record of the pair, so a caller that wants edges once each asks
// FindEdge first, as Build does. The node enters the list and takes its number only after the
// steps that can fail.
KVRESULT KvShellEdgeList::AddEdge(KvShellVertexHandle a, KvShellVertexHandle b, KvShellPolygonHandle polygon,
                                  KvShell* s) {
    // Set before the bucket is chosen, because KeyOf takes the key from the shell once there is
    // one, and later lookups must hash the same way.
    if (!shell) shell = s;
    Node* node = (buckets && !KvAllocationShouldFail()) ? new (std::nothrow) Node : nullptr;
    if (node && !node->payload.polygons.Append(polygon)) {
        delete node;
        node = nullptr;
    }
    Bucket* bucket = buckets ? &buckets[BucketOf(a, b)] : nullptr;
    // Without buckets no node was made, so the null bucket is never used. The node is not yet in
    // edgeList here, and deleting a null node does nothing.
    if (!node || !bucket->Append(node)) {
        delete node;
        KvExceptionHandler::Notify(1, "KvShell::AddEdge()");
        return KVERR;
    }
    // Numbers are given on success only and the node goes to the end of the list, so an edge's
    // number is also its position, which GetEdge relies on.
    node->payload.number = nEdge++;
    node->payload.vertex[0] = a;
    node->payload.vertex[1] = b;
    edgeList = Node::Append(edgeList, node);
    return KVOK;
}

KVRESULT KvShellEdgeList::FindEdge(KvShellEdgeListEdge*& edge, KvShellVertexHandle a, KvShellVertexHandle b,
                                   int either) const {
    // Cleared first, so a failed search leaves null and not the caller's old pointer. Only either
    // == 1 admits the reversed pair.
    edge = nullptr;
    if (!buckets) return KVERR;
    for (Node* n : buckets[BucketOf(a, b)]) {
        const KvShellVertexHandle* v = n->payload.vertex;
        if ((v[0] == a && v[1] == b) || (either == 1 && v[0] == b && v[1] == a)) {
            edge = &n->payload;
            return KVOK;
        }
    }
    return KVERR;
}

KvShellEdgeListEdge* KvShellEdgeList::GetEdge(int32_t number) const {
    Node* n = number >= 0 && number < nEdge ? Node::Seek(edgeList, number) : nullptr;
    if (!n) {
        KvErrorPrintf("KvShellEdgeList::GetEdge()\n");
        KvErrorPrintf("  Edge not found\n");
        return nullptr;
    }
    return &n->payload;
}

// ---------------------------------------------------------------------------
// star-shape test

namespace {

// Restores the vertex scratch words on every way out.
class VertexScratchGuard {
public:
    // The guard keeps a reference, so the shell must outlive it. If saving fails, the destructor
    // writes nothing back and Saved() tells the caller to stop before touching the words.
    explicit VertexScratchGuard(KvShell& shell) : shell_(shell) { saved_ = shell.GetVertexScratchList(list_) != 0; }
    ~VertexScratchGuard() {
        if (saved_) shell_.SetVertexScratchList(list_);
    }
    bool Saved() const { return saved_; }

private:
    KvShell& shell_;
    KvArray<int> list_;
    bool saved_ = false;
};

}  // namespace

namespace {

// A side of the shell, its ends in the order of the first polygon that had it.
struct StarEdge {
    KvShellVertexHandle vertex[2];
    KvVec3 end[2];
};

// The sides of the live polygons once each, in the order the polygons meet
// them: a sort by the unordered pair keeps each pair's first meeting.
std::vector<StarEdge> CollectStarEdges(const KvShell& shell) {
    // lo and hi are the pair in address order and serve as the sort key; a and b keep the
    // direction in which the polygon ran.
    struct Side {
        const void* lo;
        const void* hi;
        size_t order;
        KvShellVertexHandle a, b;
    };
    std::vector<Side> side;
    side.reserve(static_cast<size_t>(3 * shell.GetNumPolygon()));
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const auto& w = p->payload.vertexList;
        const int64_t k = w.GetN();
        for (int64_t i = 0; i < k; ++i) {
            const KvShellVertexHandle a = w[i], b = w[(i + 1) % k];
            // std::less orders unrelated pointers consistently, which the plain < operator does
            // not promise.
            const bool less = std::less<const void*>()(a, b);
            side.push_back({less ? a : b, less ? b : a, side.size(), a, b});
        }
    }
    std::sort(side.begin(), side.end(), [](const Side& x, const Side& y) {
        const std::less<const void*> lt;
        if (x.lo != y.lo) return lt(x.lo, y.lo);
        if (x.hi != y.hi) return lt(x.hi, y.hi);
        return x.order < y.order;
    });
    size_t kept = 0;
    // Equal pairs are now adjacent with the earliest first, so the later ones are dropped in
    // place. Triangles ABC and CBD give AB, BC, CA, CB, BD, DC; CB falls next to BC and goes,
    // leaving five sides.
    for (size_t i = 0; i < side.size(); ++i)
        if (kept == 0 || side[i].lo != side[kept - 1].lo || side[i].hi != side[kept - 1].hi) side[kept++] = side[i];
    side.resize(kept);
    // Puts the survivors back in meeting order, so the result does not depend on where the
    // vertices lie in memory.
    std::sort(side.begin(), side.end(), [](const Side& x, const Side& y) { return x.order < y.order; });
    std::vector<StarEdge> edge(side.size());
    for (size_t i = 0; i < side.size(); ++i) {
        edge[i].vertex[0] = side[i].a;
        edge[i].vertex[1] = side[i].b;
        for (int k = 0; k < 2; ++k) shell.GetVertexPosition(edge[i].end[k], edge[i].vertex[k]);
    }
    return edge;
}

// Every polygon a ray may cross, with the corners and plane the segment
// crossing test would work out again for each ray.
class RayTargets {
public:
    explicit RayTargets(const KvListContainer<KvShellPolygon>& polygons) {
        target_.reserve(static_cast<size_t>(polygons.GetN()));
        corner_.reserve(static_cast<size_t>(3 * polygons.GetN()));
        for (auto* it = polygons.first; it; it = it->next) {
            const auto& w = it->payload.vertexList;
            const int64_t n = w.GetN();
            // Polygons outside these corner counts are left out and so can never block a ray.
            if (n < 3 || n > kMaxCorners) continue;
            // An offset and not a pointer, because corner_ may move as it grows past the reserved
            // three corners per polygon.
            const size_t first = corner_.size();
            for (int64_t i = 0; i < n; ++i) corner_.push_back(w[i]->payload.position);
            KvVec3 normal;
            if (!KvGetLargestTriangleNormal(normal, static_cast<int>(n), corner_.data() + first)) {
                // Takes back the corners of a polygon that has no usable normal, so corner_ holds
                // only what a target refers to.
                corner_.resize(first);
                continue;
            }
            if (!KvIsUnitLength(normal)) normal.Normalize();
            target_.push_back({first, static_cast<int>(n), normal});
        }
    }

    // Whether the segment crosses a polygon anywhere but within the
    // tolerance of its ends (the second end as given, not as reached).
    bool Blocked(const KvVec3& from, const KvVec3& to, const KvVec3& reached) const {
        const double tol = KvTolerance;
        for (const Target& t : target_) {
            const KvVec3* c = corner_.data() + t.first;
            KvPlane plane;
            plane.origin = c[0];
            plane.normal = t.normal;
            KvVec3 x;
            if (!plane.GetPenetration(x, from, reached)) continue;
            const KvSide side = KvCheckInsidePolygon3(x, t.n, c);
            // A hit on the rim counts too, so a ray cannot slip through between two polygons along
            // their common side.
            if (side != KVINSIDE && side != KVBOUNDARY) continue;
            // The polygons around the tested vertex meet the ray at that vertex, and without the
            // distance check they would hide it. A hit at the viewpoint itself is passed over
            // likewise.
            if ((x - from).Length() >= tol && (x - to).Length() >= tol) return true;
        }
        return false;
    }

private:
    static constexpr int64_t kMaxCorners = 256;  // as the shell's finite rays
    struct Target {
        size_t first;
        int n;
        KvVec3 normal;
    };
    std::vector<KvVec3> corner_;
    std::vector<Target> target_;
};

}  // namespace

// Tests two things: that no polygon lies between the point and a vertex, and that no edge cuts the
// triangle spanned by the point and another edge. The first failure ends the search with 0. The
// edge test compares edges pairwise, so its cost grows with the square of their number: 300 edges
// can mean 90,000 pairs.
int KvShell::IsStarShape(const KvVec3& point) {
    // The answer is whether any test fails; the sides, the polygons' planes
    // and positions are read once, not once per pair.
    const std::vector<StarEdge> edges = CollectStarEdges(*this);
    VertexScratchGuard guard(*this);
    if (!guard.Saved()) return 0;
    // The scratch word marks vertices already tested, since a vertex ends several edges and one
    // ray to it is enough. The guard must have saved the old words before this.
    for (auto* it = vertexList.first; it; it = it->next) it->payload.Scratch() = 0;
    const RayTargets rays(polygonList);
    const double tol = KvTolerance;
    for (const StarEdge& edge : edges) {
        const KvVec3* ends = edge.end;
        for (int k = 0; k < 2; ++k) {
            KvShellVertex* record = GetVertex(edge.vertex[k]);
            if (!record || record->Scratch() != 0) continue;
            record->Scratch() = 1;
            // Something between the point and the vertex hides the vertex.
            if (rays.Blocked(point, ends[k], point + (ends[k] - point))) return 0;
        }
        KvPlane fan;
        // An edge in line with the point spans no triangle, so there is nothing for other edges to
        // cut.
        if (!fan.MakePlaneFromTriangle(ends[0], ends[1], point)) continue;
        const KvVec3 triangle[3] = {ends[0], ends[1], point};
        for (const StarEdge& other : edges) {
            const KvVec3& p = other.end[0];
            const KvVec3& q = other.end[1];
            KvVec3 x;
            // The direction q - p describes a line, which may meet the plane beyond the edge; the
            // between test below keeps only crossings on the edge itself.
            if (!fan.GetIntersection(x, p, q - p)) continue;
            // Another edge through the fan triangle of this one. The ends
            // are asked first: a neighbour meets the fan at their shared
            // end, and the side test, the dear one, changes nothing.
            if (KvCheckInBetween3(x, p, q) && (x - ends[0]).Length() >= tol && (x - ends[1]).Length() >= tol &&
                (x - point).Length() >= tol && KvCheckInsidePolygon3(x, 3, triangle) != KVOUTSIDE)
                return 0;
        }
    }
    return 1;
}
