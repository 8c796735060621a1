// Puts the converted boundary back onto the surface the stage was given:
// the quad rewrites add vertices at averaged positions, off the surface.
#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bubble/store.h"
#include "foundation/intersection.h"
#include "shell/search_table.h"
#include "shell/srm.h"
#include "shelltools/refmap/srm_smoother.h"

namespace {
constexpr int kSmoothingPasses = 5;
// Polygons whose normals differ by 30 degrees or more meet at a crease.
const double kCreaseCosine = std::cos(30.0 * 3.14159265358979323846 / 180.0);
// A vertex this close to a crease, relative to the crease edge, lies on it.
constexpr double kOnCreaseRatio = 1e-4;

// An id that neither the reference's face groups nor the boundary's face
// group ids (largest given) use, for the polygons that no face group lists:
// the mapping only moves a vertex within its face group.
int32_t UnlistedFaceGroupId(const KvShlExtInfo& reference, int32_t largestBoundaryId) {
    int32_t id = largestBoundaryId;
    for (const KvShlExtFaceGroup& group : reference.faceGroup) id = std::max(id, group.id);
    return std::max(id, -1) + 1;
}

// The reference's const edges and face groups, with the polygons that no
// face group lists gathered into one more group of the given id.
void GroupEveryPolygon(KvShlExtInfo& out, KvShell& reference, const KvShlExtInfo& in, int32_t unlistedId) {
    for (const KvShlExtConstEdge& edge : in.constEdge) out.constEdge.Append(edge);
    for (KvShellPolygonHandle p = reference.FindNextPolygon(nullptr); p; p = reference.FindNextPolygon(p))
        p->payload.Scratch() = 0;
    for (const KvShlExtFaceGroup& group : in.faceGroup) {
        KvShlExtFaceGroup copy;
        copy.id = group.id;
        for (KvShellPolygonHandle p : group.polygon) {
            if (!p) continue;
            copy.polygon.Append(p);
            p->payload.Scratch() = 1;
        }
        out.faceGroup.Append(copy);
    }
    KvShlExtFaceGroup unlisted;
    unlisted.id = unlistedId;
    for (KvShellPolygonHandle p = reference.FindNextPolygon(nullptr); p; p = reference.FindNextPolygon(p))
        if (p->payload.Scratch() == 0) unlisted.polygon.Append(p);
    if (unlisted.polygon.GetN() > 0) out.faceGroup.Append(unlisted);
}

// An open, non-manifold or sharply bent edge of the reference.
bool IsCreaseEdge(const KvShell& reference, KvShellVertexHandle a, KvShellVertexHandle b) {
    const KvShellSearchTable* table = reference.GetSearchTable();
    const KvShellPolygonView polygons = table ? table->FindPolygonListByEdge(&reference, a, b) : nullptr;
    if (!polygons) return false;
    if (polygons->GetN() != 2) return true;
    KvVec3 n0, n1;
    reference.GetNormalOfPolygon(n0, (*polygons)[0]);
    reference.GetNormalOfPolygon(n1, (*polygons)[1]);
    if (!n0.Normalize() || !n1.Normalize()) return false;
    return n0.Dot(n1) < kCreaseCosine;
}

bool EndsACrease(const KvShell& reference, KvShellVertexHandle v) {
    const KvShellSearchTable* table = reference.GetSearchTable();
    KvArray<KvShellVertexHandle, 16> around;
    if (!table || table->GetConnectedVertexList(around, &reference, v) != KVOK) return false;
    for (KvShellVertexHandle w : around)
        if (IsCreaseEdge(reference, v, w)) return true;
    return false;
}

// Keeps a slide on its side of every crease: the walk ends before it would
// cross a crease edge or pass through a vertex a crease ends at.
class CreaseStopper final : public KvShellCrawlStopperFunction {
public:
    int StopAtVertex(const KvShell& shell, KvShellVertexHandle v) override { return EndsACrease(shell, v) ? 1 : 0; }
    int StopAtEdge(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) override {
        return IsCreaseEdge(shell, a, b) ? 1 : 0;
    }
    int StopAtPolygon(const KvShell&, KvShellPolygonHandle) override { return 0; }
};

// x lies on a crease edge of the polygon or on a corner where a crease ends.
bool LiesOnCreaseOfPolygon(const KvShell& reference, KvShellPolygonHandle p, const KvVec3& x) {
    const int64_t n = reference.GetNumVertexOfPolygon(p);
    const KvShellVertexHandle* c = reference.GetVertexListOfPolygon(p);
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 a, b;
        reference.GetVertexPosition(a, c[i]);
        reference.GetVertexPosition(b, c[(i + 1) % n]);
        const double near = std::max(KvTolerance, kOnCreaseRatio * (b - a).Length());
        if ((x - a).Length() <= near && EndsACrease(reference, c[i])) return true;
        if (KvGetPointSegmentDistance3(a, b, x) <= near && IsCreaseEdge(reference, c[i], c[(i + 1) % n])) return true;
    }
    return false;
}

// The reference polygons a mapped target vertex can lie on: its record's
// polygon, or those its link names.
void CandidatePolygons(KvArray<KvShellPolygonHandle>& out, const KvShell& reference, const KvSrmMappingRecord& record,
                       const KvShlExtVertexLink* link) {
    out.Set(0, nullptr);
    if (record.referencePolygon) out.Append(record.referencePolygon);
    const KvShellSearchTable* table = reference.GetSearchTable();
    if (!link || !table) return;
    int64_t count = 0;
    KvShellPolygonView list;
    if (link->kind == KVSRM_MAP_VERTEX) {
        const KvShellVertexHandle v = reference.GetVertexHandleFromId(link->value1);
        if (!v || table->FindPolygonListByVertex(count, list, &reference, v) != KVOK) count = 0;
    } else if (link->kind == KVSRM_MAP_EDGE) {
        const KvShellVertexHandle a = reference.GetVertexHandleFromId(link->value1);
        const KvShellVertexHandle b = reference.GetVertexHandleFromId(link->value2);
        if (!a || !b || table->FindPolygonListByEdge(count, list, &reference, a, b) != KVOK) count = 0;
    } else if (link->kind == KVSRM_MAP_FACE) {
        if (const KvShellPolygonHandle p = reference.GetPolygonHandleFromId(link->value1)) out.Append(p);
    }
    for (int64_t i = 0; list && i < count; ++i) out.Append(list[i]);
}

// 1 for each target vertex (in list order) to keep where the mapping put it:
// one on a crease of the reference, or one whose ring reaches across a
// crease (its polygons cut the crease's corner, and sliding the vertex
// would cut deeper); else 0.
void MarkVerticesAtCrease(KvArray<int, 1>& out, KvShellSrmSmoother& smoother, const KvShell& target,
                          const KvShell& reference, const KvShlExtInfo& targetExt) {
    out.Set(0, nullptr);
    std::unordered_map<KvShellVertexHandle, const KvShlExtVertexLink*> linkOf;
    for (const KvShlExtVertexLink& link : targetExt.vertexLink) linkOf[link.vertex] = &link;
    std::unordered_map<KvShellVertexHandle, int64_t> index;
    std::vector<std::vector<KvVec3>> normals;  // of the reference polygons each vertex lies on
    KvArray<KvShellPolygonHandle> candidates;
    for (KvShellVertexHandle v = target.FindNextVertex(nullptr); v; v = target.FindNextVertex(v)) {
        index[v] = static_cast<int64_t>(normals.size());
        normals.emplace_back();
        KvSrmMappingRecord record;
        KvVec3 x;
        int on = 0;
        if (smoother.SaveTargetVertex(record, v) == 1 && target.GetVertexPosition(x, v)) {
            const auto found = linkOf.find(v);
            CandidatePolygons(candidates, reference, record, found == linkOf.end() ? nullptr : found->second);
            for (KvShellPolygonHandle p : candidates) {
                if (!on && LiesOnCreaseOfPolygon(reference, p, x)) on = 1;
                KvVec3 n;
                reference.GetNormalOfPolygon(n, p);
                if (n.Normalize()) normals.back().push_back(n);
            }
        }
        out.Append(on);
    }
    const KvShellSearchTable* table = target.GetSearchTable();
    if (!table) return;
    int64_t i = 0;
    std::vector<KvVec3> ring;
    for (KvShellVertexHandle v = target.FindNextVertex(nullptr); v; v = target.FindNextVertex(v), ++i) {
        if (out[i] == 1) continue;
        int64_t count = 0;
        KvShellPolygonView list;
        if (table->FindPolygonListByVertex(count, list, &target, v) != KVOK || !list) continue;
        ring.clear();
        for (int64_t k = 0; k < count; ++k) {
            const int64_t n = target.GetNumVertexOfPolygon(list[k]);
            const KvShellVertexHandle* c = target.GetVertexListOfPolygon(list[k]);
            for (int64_t j = 0; j < n; ++j) {
                const auto found = index.find(c[j]);
                if (found == index.end()) continue;
                for (const KvVec3& m : normals[found->second]) ring.push_back(m);
            }
        }
        for (size_t a = 0; a < ring.size() && out[i] == 0; ++a)
            for (size_t b = a + 1; b < ring.size(); ++b)
                if (ring[a].Dot(ring[b]) < kCreaseCosine) {
                    out[i] = 1;
                    break;
                }
    }
}

// A polygon with no area, or with a corner that turns against the polygon's
// normal.
bool IsFolded(const KvShell& shell, KvShellPolygonHandle p) {
    const int64_t n = shell.GetNumVertexOfPolygon(p);
    KvArray<KvVec3, 8> x;
    if (n < 3 || !shell.GetPolygonVertexPositions(x, p)) return false;
    KvVec3 normal;
    for (int64_t i = 0; i < n; ++i) normal += x[i].Cross(x[(i + 1) % n]);
    if (normal.Length() < KvTolerance * KvTolerance) return true;
    for (int64_t i = 0; i < n; ++i)
        if ((x[i] - x[(i + n - 1) % n]).Cross(x[(i + 1) % n] - x[i]).Dot(normal) <= 0.0) return true;
    return false;
}

// Polygons that the fitting folded get the corners it moved back where they
// were, until no polygon is folded that was not before.
void UndoFolds(KvShell& shell, const KvArray<KvVec3, 1>& before, const KvArray<int, 1>& foldedBefore) {
    std::unordered_map<KvShellVertexHandle, int64_t> index;
    int64_t i = 0;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) index[v] = i++;
    for (bool changed = true; changed;) {
        changed = false;
        int64_t j = 0;
        for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p), ++j) {
            if (foldedBefore[j] == 1 || !IsFolded(shell, p)) continue;
            const int64_t n = shell.GetNumVertexOfPolygon(p);
            const KvShellVertexHandle* c = shell.GetVertexListOfPolygon(p);
            for (int64_t k = 0; k < n; ++k) {
                const KvVec3& old = before[index[c[k]]];
                KvVec3 now;
                shell.GetVertexPosition(now, c[k]);
                if (now.x == old.x && now.y == old.y && now.z == old.z) continue;
                shell.ModifyVertexPosition(c[k], old);
                changed = true;
            }
        }
    }
}

}  // namespace

int KvBubbleStore::FitBoundaryToInputFile(const char* fileName) {
    if (!fileName || !*fileName) return 0;
    KvShell reference;
    KvShlExtInfo referenceExt;
    if (!KvShellLoadSrm(reference, referenceExt, fileName)) return 0;
    auto table = std::make_unique<KvShellSearchTable>();
    table->EnableAutoResizing(256, 65536);
    reference.AttachSearchTable(table.get());
    const int result = FitBoundaryToReferenceShell(reference, referenceExt);
    reference.DetachSearchTable();
    return result;
}

int KvBubbleStore::FitBoundaryToReferenceShell(KvShell& reference, const KvShlExtInfo& referenceExt) {
    // The crawl over the reference runs in the polygons' planes: a file
    // without normals would stop every crawl at its start.
    reference.AutoComputeNormalAll(0, 0);
    KvShlExtInfo target;
    for (const auto* it = constEdgeList.first; it; it = it->next) {
        const KvBubbleEdgeGroup& group = it->payload;
        KvShlExtConstEdge edge;
        edge.id = group.id;
        edge.isLoop = group.isLoop;
        edge.vertex.Set(group.vertexList.GetN(), group.vertexList.GetArray());
        target.constEdge.Append(edge);
    }

    // The mapping borrows the attribute slots the bubble records live in.
    KvArray<void*, 1> vertexSlot, polygonSlot;
    KvArray<int, 1> constrained;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        vertexSlot.Append(shell.GetSpecialAttributeOfVertex(v));
        const KvBubbleVertex* attribute = shell.GetVertex(v);
        constrained.Append(attribute && attribute->IsNodeMarked() ? 1 : 0);
    }
    KvArray<KvShellPolygonHandle, 1> work;
    KvHashTable<int> visited(1024);
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        polygonSlot.Append(shell.GetSpecialAttributeOfPolygon(p));

    int32_t largestId = -1;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        if (const KvBubbleFace* face = shell.GetPolygon(p)) largestId = std::max(largestId, face->faceGroupId);
    const int32_t unlistedId = UnlistedFaceGroupId(referenceExt, largestId);
    KvShlExtInfo groupedReference;
    GroupEveryPolygon(groupedReference, reference, referenceExt, unlistedId);

    // Face groups: edge-connected regions of one face-group id.
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        if (visited.FindElement(shell.GetSearchKey(p))) continue;
        const KvBubbleFace* face = shell.GetPolygon(p);
        const int32_t id = face ? face->faceGroupId : -1;
        KvShlExtFaceGroup group;
        group.id = id < 0 ? unlistedId : id;
        group.polygon.Append(p);
        visited.AddElement(shell.GetSearchKey(p), 1);
        work.Set(0, nullptr);
        work.Append(p);
        while (work.GetN() > 0) {
            const KvShellPolygonHandle q = work[work.GetN() - 1];
            work.Delete(work.GetN() - 1);
            const int64_t n = shell.GetNumVertexOfPolygon(q);
            const KvShellVertexHandle* list = shell.GetVertexListOfPolygon(q);
            for (int64_t i = 0; i < n; ++i) {
                const KvShellPolygonHandle r = searchTable ? searchTable->GetNeighborPolygon(&shell, q, list[i], list[(i + 1) % n])
                                                           : nullptr;
                if (!r || visited.FindElement(shell.GetSearchKey(r))) continue;
                const KvBubbleFace* other = shell.GetPolygon(r);
                if ((other ? other->faceGroupId : -1) != id) continue;
                visited.AddElement(shell.GetSearchKey(r), 1);
                group.polygon.Append(r);
                work.Append(r);
            }
        }
        target.faceGroup.Append(group);
    }

    for (const auto* it = vertexTrackingList.first; it; it = it->next) {
        const KvBubbleVertexTracking& record = it->payload;
        if (record.kind < 1 || record.kind > 3) continue;
        const KvBubble* bubble = bubbleKeyTable.FindElement(record.bubbleKey);
        const KvBubbleVertex* vertex = bubble ? bubble->GetNodeVertex() : nullptr;
        if (!vertex || !vertex->handle) continue;
        KvShlExtVertexLink link;
        link.kind = record.kind;
        link.vertex = vertex->handle;
        link.searchKey = static_cast<int32_t>(shell.GetSearchKey(vertex->handle));
        link.value1 = record.id0;
        link.value2 = record.kind == 2 ? record.id1 : 0;
        target.vertexLink.Append(link);
    }

    KvArray<KvVec3, 1> before;
    KvArray<int, 1> foldedBefore;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        KvVec3 x;
        shell.GetVertexPosition(x, v);
        before.Append(x);
    }
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        foldedBefore.Append(IsFolded(shell, p) ? 1 : 0);

    int result = 0;
    {
        KvShellSrmSmoother smoother;
        CreaseStopper stopper;
        const bool mapped = smoother.MapTargetToReference(shell, target, reference, groupedReference, nullptr) == 1 &&
                            smoother.MapTargetToReference(shell, target, reference, groupedReference, nullptr) == 1 &&
                            smoother.ProjectAllFaceVertex(nullptr) == 1 && smoother.ProjectConstEdgeVertex() == 1;
        // Projected, every vertex is on its side of the creases; the slides
        // from here on keep it there.
        smoother.crawler.stopper = &stopper;
        if (mapped && smoother.SlideAllVertexOnTargetShell() == 1) {
            // The smoothing rounds leave alone the vertices on a crease and
            // those whose polygons cut across one: moved, they would leave
            // the crease or cut deeper into the part.
            KvArray<int, 1> onCrease;
            MarkVerticesAtCrease(onCrease, smoother, shell, reference, target);
            int64_t i = 0;
            for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v), ++i)
                if (onCrease[i] == 1) shell.KvShell::GetVertex(v)->Scratch() = 1;
            for (int k = 0; k < kSmoothingPasses; ++k) smoother.SmoothAllVertex();
            i = 0;
            for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v), ++i)
                if (constrained[i] == 0 && onCrease[i] == 0) shell.KvShell::GetVertex(v)->Scratch() = 0;
            for (int k = 0; k < kSmoothingPasses; ++k) smoother.SmoothAllVertex();
            result = 1;
        }
        smoother.crawler.stopper = nullptr;
        smoother.CleanUp();
    }
    int64_t i = 0;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v), ++i)
        shell.SetSpecialAttributeOfVertex(v, vertexSlot[i]);
    i = 0;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p), ++i)
        shell.SetSpecialAttributeOfPolygon(p, polygonSlot[i]);
    // Whatever the slides did, the fitting folds no polygon.
    UndoFolds(shell, before, foldedBefore);
    return result;
}

void KvBubbleStore::MoveNodeBubbleToVertex() {
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        const KvBubbleVertex* vertex = b->GetNodeVertex();
        if (!vertex || !vertex->handle) continue;
        KvVec3 p;
        if (shell.GetVertexPosition(p, vertex->handle)) b->SetPosition(p);
    }
}
