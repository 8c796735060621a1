// Puts the converted boundary back onto the surface the stage was given:
// the quad rewrites add vertices at averaged positions, off the surface.
#include <memory>

#include "bubble/store.h"
#include "shell/search_table.h"
#include "shell/srm.h"
#include "shelltools/refmap/srm_smoother.h"

namespace {
constexpr int kSmoothingPasses = 5;
}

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
        constrained.Append(attribute && attribute->nodeMark == 1 ? 1 : 0);
    }
    KvArray<KvShellPolygonHandle, 1> work;
    KvHashTable<int> visited(1024);
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        polygonSlot.Append(shell.GetSpecialAttributeOfPolygon(p));

    // Face groups: edge-connected regions of one face-group id.
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        if (visited.FindElement(shell.GetSearchKey(p))) continue;
        const KvBubbleFace* face = shell.GetPolygon(p);
        const int32_t id = face ? face->faceGroupId : -1;
        KvShlExtFaceGroup group;
        group.id = id;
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

    int result = 0;
    {
        KvShellSrmSmoother smoother;
        if (smoother.MapTargetToReference(shell, target, reference, referenceExt, nullptr) == 1 &&
            smoother.MapTargetToReference(shell, target, reference, referenceExt, nullptr) == 1 &&
            smoother.ProjectAllFaceVertex(nullptr) == 1 && smoother.ProjectConstEdgeVertex() == 1 &&
            smoother.SlideAllVertexOnTargetShell() == 1) {
            for (int k = 0; k < kSmoothingPasses; ++k) smoother.SmoothAllVertex();
            int64_t i = 0;
            for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v), ++i)
                if (constrained[i] == 0) shell.KvShell::GetVertex(v)->Scratch() = 0;
            for (int k = 0; k < kSmoothingPasses; ++k) smoother.SmoothAllVertex();
            result = 1;
        }
        smoother.CleanUp();
    }
    int64_t i = 0;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v), ++i)
        shell.SetSpecialAttributeOfVertex(v, vertexSlot[i]);
    i = 0;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p), ++i)
        shell.SetSpecialAttributeOfPolygon(p, polygonSlot[i]);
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
