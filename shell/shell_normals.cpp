// Polygon and vertex normals computed from the positions, the throw-away edge
// list, and whether every vertex and edge of a shell is visible from a point.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "foundation/exception.h"
#include "foundation/intersection.h"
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
    const bool hasOld = old.SquareLength() >= tol * tol;
    if (replace != 1 && hasOld) return 0;
    KvArray<KvVec3, 16> corners;
    if (!GetPolygonVertexPositions(corners, polygon)) {
        KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
        return 0;
    }
    KvVec3 n;
    if (!KvGetLargestTriangleNormal(n, static_cast<int>(corners.GetN()), corners.GetArray())) return 0;
    if (!KvIsUnitLength(n) && n.SquareLength() > tol * tol) n.Normalize();
    // Unless told otherwise the new normal keeps the side of the old one.
    if (ignoreOld != 1 && hasOld && n.Dot(old) < 0.0) n = -n;
    SetNormalOfPolygon(polygon, n);
    return 1;
}

int KvShell::AutoComputeNormalAll(int replace, int ignoreOld) {
    int all = 1;
    for (auto* it = polygonList.first; it; it = it->next)
        if (AutoComputeNormal(it, replace, ignoreOld) != 1) all = 0;
    return all;
}

int KvShell::AutoComputeVertexNormalAll(int angleWeighted) {
    // A frozen corner of a live polygon is not reset: it adds to what it had.
    uint32_t limit = 0;
    for (auto* list : {&vertexList, &frozenVertexList})
        for (auto* it = list->first; it; it = it->next) limit = std::max(limit, it->payload.searchKey + 1);
    std::vector<KvVec3> normals(limit);
    for (auto* it = frozenVertexList.first; it; it = it->next) normals[it->payload.searchKey] = GetVertexNormal(it);
    for (auto* it = polygonList.first; it; it = it->next) {
        const KvShellPolygon& p = it->payload;
        const int64_t k = p.vertexList.GetN();
        for (int64_t i = 0; i < k; ++i) {
            const KvShellVertex& w = p.vertexList[i]->payload;
            if (w.searchKey >= limit) continue;  // not this shell's vertex
            double f = 1.0;
            if (angleWeighted == 1) {
                KvVec3 d1 = w.position - p.vertexList[(i + k - 1) % k]->payload.position;
                KvVec3 d2 = p.vertexList[(i + 1) % k]->payload.position - w.position;
                if (!d1.Normalize() || !d2.Normalize()) continue;
                const double c = -d1.Dot(d2);
                f = std::acos(c < -1.0 ? -1.0 : c > 1.0 ? 1.0 : c);
            }
            normals[w.searchKey] += p.normal * f;
        }
    }
    const double tol = KvTolerance;
    for (auto* it = vertexList.first; it; it = it->next) {
        KvVec3& n = normals[it->payload.searchKey];
        if (n.SquareLength() > tol * tol) n /= n.Length();
    }
    vertexNormals_.swap(normals);
    return 1;
}

KvVec3 KvShell::GetVertexNormal(KvShellVertexHandle vertex) const {
    const uint32_t key = vertex ? vertex->payload.searchKey : 0;
    return key < vertexNormals_.size() ? vertexNormals_[key] : KvVec3();
}

// ---------------------------------------------------------------------------
// edge list

KvShellEdgeList::KvShellEdgeList() : KvShellEdgeList(kBucketCount) {}

KvShellEdgeList::KvShellEdgeList(int64_t edges) {
    bucketCount = 16;
    while (bucketCount < kBucketCount && bucketCount < edges) bucketCount *= 2;
    buckets = KvNewBlock<Bucket>(static_cast<size_t>(bucketCount));
    if (!buckets) KvExceptionHandler::Notify(1, "KvShellEdgeList::KvShellEdgeList()");
}

KvShellEdgeList::~KvShellEdgeList() {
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

int64_t KvShellEdgeList::BucketOf(KvShellVertexHandle a, KvShellVertexHandle b) const {
    return static_cast<int64_t>((KeyOf(a) + KeyOf(b)) & static_cast<uint32_t>(bucketCount - 1));
}

KVRESULT KvShellEdgeList::Build(KvShell* s) {
    shell = s;
    if (!s) return KVOK;
    for (auto p = s->FindNextPolygon(nullptr); p; p = s->FindNextPolygon(p)) {
        const auto& w = p->payload.vertexList;
        const int64_t k = w.GetN();
        for (int64_t i = 0; i < k; ++i) {
            const KvShellVertexHandle a = w[i], b = w[(i + 1) % k];
            KvShellEdgeListEdge* edge = nullptr;
            if (FindEdge(edge, a, b, 1)) {
                edge->polygons.Append(p);
            } else if (!AddEdge(a, b, p, s)) {
                KvErrorPrintf("KvShellEdgeList::Build()\n");
                KvErrorPrintf("  Failed to add a new edge\n");
            }
        }
    }
    Node::Encache(edgeList);
    return KVOK;
}

KVRESULT KvShellEdgeList::AddEdge(KvShellVertexHandle a, KvShellVertexHandle b, KvShellPolygonHandle polygon,
                                  KvShell* s) {
    if (!shell) shell = s;
    Node* node = (buckets && !KvAllocationShouldFail()) ? new (std::nothrow) Node : nullptr;
    if (node && !node->payload.polygons.Append(polygon)) {
        delete node;
        node = nullptr;
    }
    Bucket* bucket = buckets ? &buckets[BucketOf(a, b)] : nullptr;
    if (!node || !bucket->Append(node)) {
        delete node;
        KvExceptionHandler::Notify(1, "KvShell::AddEdge()");
        return KVERR;
    }
    node->payload.number = nEdge++;
    node->payload.vertex[0] = a;
    node->payload.vertex[1] = b;
    edgeList = Node::Append(edgeList, node);
    return KVOK;
}

KVRESULT KvShellEdgeList::FindEdge(KvShellEdgeListEdge*& edge, KvShellVertexHandle a, KvShellVertexHandle b,
                                   int either) const {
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

int KvShell::IsStarShape(const KvVec3& point) {
    // Which bucket an edge is in changes no order of the list.
    KvShellEdgeList edges(2 * GetNumPolygon());
    edges.Build(this);
    VertexScratchGuard guard(*this);
    if (!guard.Saved()) return 0;
    for (auto* it = vertexList.first; it; it = it->next) it->payload.Scratch() = 0;
    const double tol = KvTolerance;
    KvArray<KvVec3> hits;
    for (int32_t i = 0; i < edges.nEdge; ++i) {
        const KvShellEdgeListEdge* edge = edges.GetEdge(i);
        if (!edge) {
            KvErrorPrintf("KvShell::IsStarShape()\n");
            KvErrorPrintf("  Conflict in the edgelist\n");
            continue;
        }
        KvVec3 ends[2];
        for (int k = 0; k < 2; ++k) {
            const KvShellVertexHandle v = edge->vertex[k];
            GetVertexPosition(ends[k], v);
            KvShellVertex* record = GetVertex(v);
            if (!record || record->Scratch() != 0) continue;
            record->Scratch() = 1;
            // Something between the point and the vertex hides the vertex.
            ShootFiniteRay(hits, point, ends[k] - point);
            for (const KvVec3& x : hits)
                if ((x - point).Length() >= tol && (x - ends[k]).Length() >= tol) return 0;
        }
        KvPlane fan;
        if (!fan.MakePlaneFromTriangle(ends[0], ends[1], point)) continue;
        const KvVec3 triangle[3] = {ends[0], ends[1], point};
        for (int32_t k = 0; k < edges.nEdge; ++k) {
            const KvShellEdgeListEdge* other = edges.GetEdge(k);
            if (!other) continue;
            KvVec3 p, q, x;
            GetVertexPosition(p, other->vertex[0]);
            GetVertexPosition(q, other->vertex[1]);
            if (!fan.GetIntersection(x, p, q - p)) continue;
            // Another edge through the fan triangle of this one.
            if (KvCheckInBetween3(x, p, q) && KvCheckInsidePolygon3(x, 3, triangle) != KVOUTSIDE &&
                (x - ends[0]).Length() >= tol && (x - ends[1]).Length() >= tol && (x - point).Length() >= tol)
                return 0;
        }
    }
    return 1;
}
