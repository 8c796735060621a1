// Node bubbles on boundary vertices, face groups and their properties.
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"

// Puts node bubbles on vertices of the boundary shell and sorts its polygons into numbered face
// groups, each id with an optional property record. The placing methods differ in how they pick
// vertices: ends of edges used by exactly one polygon, marked vertices, or ends and meeting points
// of const edges. All of them pass over a vertex whose nodeBubble is already set, so they can run
// one after another. The edge walk here needs the shell's search table attached; the face group
// fill needs it to cross from polygon to polygon. GetFaceGroupOfBubble reads back the ids that the
// fill stores.
KVRESULT KvBubbleStore::AddBubbleOnBoundaryNode() {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvErrorPrintf("KvBubbleStore::AddBubbleOnBoundaryNode()\n");
        KvErrorPrintf("  KvShellSearchTable is not prepared.\n");
        return KVERR;
    }
    KvPrintf("Extracting Boundary Edge\n");
    KvShellEdgeHandle e = nullptr;
    for (KVRESULT more = table->RewindEdgeIterator(&shell, e); more; more = table->FindNextEdge(&shell, e)) {
        if (table->GetNumPolygonUsingEdge(e) != 1) continue;
        KvShellVertexHandle ends[2];
        table->GetEdge(&shell, ends[0], ends[1], e);
        for (KvShellVertexHandle v : ends) {
            KvBubbleVertex* vertex = shell.GetVertex(v);
            if (!vertex || vertex->nodeBubble) continue;
            if (KvBubble* bubble = CreateBubble(KV_BUBBLE_JERRYBEAN)) MakeNodeBubble(bubble, vertex);
        }
    }
    constEdgeList.Encache();
    return KVOK;
}

// A vertex that already has its node bubble counts as success, so callers need not check first.
// The position is fetched only to prove that the handle names a usable vertex.
KVRESULT KvBubbleStore::AddNodeBubble(KvShellVertexHandle v, int type, KvTensorField*) {
    KvBubbleVertex* vertex = shell.GetVertex(v);
    KvVec3 position;
    if (!vertex || !shell.GetVertexPosition(position, v)) {
        KvErrorPrintf("KvBubbleStore::AddNodeBubble()\n");
        KvErrorPrintf("  Cannot add a node bubble.\n");
        return KVERR;
    }
    if (vertex->nodeBubble) return KVOK;
    if (KvBubble* bubble = CreateBubble(type)) MakeNodeBubble(bubble, vertex);
    return KVOK;
}

KVRESULT KvBubbleStore::AddNodeBubble(int type, KvTensorField* field) {
    for (auto* it = shell.vertexList.first; it; it = it->next) {
        const auto* vertex = static_cast<const KvBubbleVertex*>(it->payload.GetSpecialAttribute());
        if (vertex && vertex->IsNodeMarked()) AddNodeBubble(it, type, field);
    }
    return KVOK;
}

// A vertex that ends exactly one boundary edge record is the free end of an
// open const edge; it needs a node bubble unless the const edge is short
// against the size there.
bool KvBubbleStore::IsLongConstEdgeEnd(KvShellVertexHandle v, const KvTensorField* field) const {
    const KvBubbleVertex* vertex = shell.GetVertex(v);
    if (!vertex || vertex->GetNumEdge() != 1) return false;
    const KvBubbleEdgeGroup* group = vertex->GetEdge(0)->edgeGroup;
    if (!group) return false;
    const int64_t n = group->vertexList.GetN();
    const KvShellVertexHandle* list = group->vertexList.GetArray();
    const double length = group->isLoop == 1 ? shell.GetLoopLength(n, list) : shell.GetPolylineLength(n, list);
    // With no field there is no size to compare with, so a free end qualifies at any length.
    if (!field) return true;
    KvVec3 position;
    shell.GetVertexPosition(position, v);
    KvMatrix3x3 axes;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    const KvShellPointLocation at = KvShellPointLocation::AtVertex(v);
    field->GetTensor(axes, s0, s1, s2, position, &at);
    const double mean = (s0 + s1 + s2) / 3.0;
    // Sizes 1, 2 and 3 have mean 2, so the limit is 1.6: a const edge of length 1.7 gets its
    // bubble, one of 1.5 does not.
    return length >= 0.8 * mean;
}

KVRESULT KvBubbleStore::AddNodeBubbleOnConstEdgeVertex(int type, KvTensorField* field) {
    // The vertices' scratch words count their uses by const edges.
    for (auto* it = shell.vertexList.first; it; it = it->next) it->payload.Scratch() = 0;
    for (auto* it = constEdgeList.first; it; it = it->next)
        for (KvShellVertexHandle v : it->payload.vertexList) ++v->payload.Scratch();
    for (auto* it = shell.vertexList.first; it; it = it->next) {
        const int32_t uses = it->payload.Scratch();
        // Two or more uses mark a meeting point of const edges. A single use is either a free end
        // or an inner vertex, and IsLongConstEdgeEnd tells them apart by the number of edge
        // records.
        if (uses > 1 || (uses == 1 && IsLongConstEdgeEnd(it, field))) AddNodeBubble(it, type, field);
    }
    return KVOK;
}

KVRESULT KvBubbleStore::AutoCreateFaceGroup() {
    const KvShellSearchTable* table = shell.GetSearchTable();
    // -1 means not yet numbered, so ids from an earlier run or set elsewhere are lost.
    shell.ForEachFaceAttribute([](KvBubbleFace& face) { face.faceGroupId = -1; });
    KvPrintf("Auto Create Face Group.\n");
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    int32_t n = 0;
    KvArray<KvShellPolygonHandle, 64> work;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        progress.Increment();
        KvBubbleFace* seed = shell.GetPolygon(p);
        if (!seed || seed->faceGroupId != -1) continue;
        // Polygons are numbered when listed, so none is listed twice.
        seed->faceGroupId = n;
        work.Set(1, &p);
        while (work.GetN() > 0) {
            // The handle is copied out before the array shrinks; taking the last entry makes the
            // fill depth-first.
            const KvShellPolygonHandle q = work[work.GetN() - 1];
            work.Alloc(work.GetN() - 1, 1);
            const int64_t k = shell.GetNumVertexOfPolygon(q);
            const KvShellVertexHandle* corners = shell.GetVertexListOfPolygon(q);
            for (int64_t i = 0; i < k; ++i) {
                // Side i runs from corner i to the next, wrapping round: in a triangle, side 2
                // joins corners 2 and 0.
                const KvBubbleEdgeHandle side = FindEdge(corners[i], corners[(i + 1) % k]);
                // Only an edge with an edge group stops the fill; an edge record without one is
                // crossed.
                if (side && side->payload.edgeGroup) continue;
                const KvShellPolygonHandle other = table ? table->GetNeighborPolygon(&shell, q, i) : nullptr;
                KvBubbleFace* face = shell.GetPolygon(other);
                if (!face || face->faceGroupId != -1) continue;
                face->faceGroupId = n;
                work.Append(other);
            }
        }
        ++n;
    }
    progress.End();
    KvPrintf("%d face groups in total.\n", n);
    return KVOK;
}

// The signed id is cast to the unsigned key exactly as on insertion, so negative ids match too.
KvBubbleFaceGroupProp* KvBubbleStore::FindFaceGroupProp(int32_t id) const {
    KvListItem<KvBubbleFaceGroupProp>* item = faceGroupPropTable.FindElement(static_cast<uint32_t>(id));
    return item ? &item->payload : nullptr;
}

KvBubbleFaceGroupProp* KvBubbleStore::FindOrCreateFaceGroupProp(int32_t id) {
    if (KvBubbleFaceGroupProp* found = FindFaceGroupProp(id)) return found;
    KvListItem<KvBubbleFaceGroupProp>* item = faceGroupPropList.Create();
    if (!item) return nullptr;
    // The defaults go in first, as this assignment would overwrite the id.
    item->payload = KvBubbleFaceGroupProp();
    item->payload.id = id;
    if (!faceGroupPropTable.AddElement(static_cast<uint32_t>(id), item)) {
        // A record the table cannot find is taken off the list again, keeping the two in step.
        faceGroupPropList.Delete(item);
        return nullptr;
    }
    return &item->payload;
}

// Ids may repeat, one per adjoining polygon: a node touching two polygons of group 3 and one of
// group 5 yields three entries. A bubble with no boundary link yields an empty list.
void KvBubbleStore::GetFaceGroupOfBubble(KvBubbleFaceGroupIdList& out, const KvBubble* bubble) const {
    out.Set(0, nullptr);
    const KvShellSearchTable* table = shell.GetSearchTable();
    int64_t n = 0;
    KvShellPolygonView polygons;
    if (const KvBubbleFace* face = bubble->GetFace()) {
        out.Append(face->faceGroupId);
        return;
    }
    if (!table) return;
    if (const KvBubbleVertex* vertex = bubble->GetNodeVertex()) {
        if (!table->FindPolygonListByVertex(n, polygons, &shell, vertex->handle)) return;
    } else if (const KvBubbleEdge* edge = bubble->GetEdge()) {
        if (!table->FindPolygonListByEdge(n, polygons, &shell, edge->vertex0, edge->vertex1)) return;
    }
    for (int64_t i = 0; i < n; ++i) {
        const KvBubbleFace* face = shell.GetPolygon(polygons[i]);
        if (face) out.Append(face->faceGroupId);
    }
}
