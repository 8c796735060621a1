// Face frames, boundary edge records and the const-edge chains over them.
#include <cmath>
#include <new>

#include "bubble/store.h"
#include "foundation/printf.h"

namespace {

// Number of segments of a vertex list: the closing one counts for a loop.
int64_t SegmentCount(const KvBubbleEdgeGroup& group) {
    // An open list of 4 vertices has 3 segments, a loop of 4 has 4. Below two vertices the answer
    // is 0, so callers that walk segments never index an empty list.
    const int64_t n = group.vertexList.GetN();
    if (n < 2) return 0;
    return group.isLoop == 1 ? n : n - 1;
}

// BendAngle takes the dot product of two of these vectors as a cosine, which holds only because
// the result has unit length.
KvVec3 Direction(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    KvVec3 pa, pb;
    shell.GetVertexPosition(pa, a);
    shell.GetVertexPosition(pb, b);
    KvVec3 d = pb - pa;
    d.Normalize();
    return d;
}

// Drops the repeated first vertex at the end of a loop, then every vertex
// equal to its successor.
void TrimVertexList(KvBubbleEdgeGroup& group) {
    auto& v = group.vertexList;
    // A loop's closing segment is implied by isLoop, so [a, b, c, a] becomes [a, b, c]. A loop of
    // one distinct vertex matches itself and is emptied, which the refresh then rejects as too
    // short.
    if (group.isLoop == 1)
        while (v.GetN() > 0 && v[v.GetN() - 1] == v[0]) v.Delete(v.GetN() - 1);
    // Going from the back keeps the indices still to be visited valid after a deletion: [a, b, b,
    // c] becomes [a, b, c].
    for (int64_t i = v.GetN() - 2; i >= 0; --i)
        if (v[i + 1] == v[i]) v.Delete(i);
}

// Largest angle between a segment and the reference segment (the closing
// one of a loop, else the first).
double BendAngle(const KvShell& shell, const KvBubbleEdgeGroup& group) {
    const auto& v = group.vertexList;
    const int64_t n = v.GetN();
    const bool loop = group.isLoop == 1;
    // Both branches read at least two vertices, so the list must be trimmed and its length checked
    // before the call.
    const KvVec3 d0 = loop ? Direction(shell, v[n - 1], v[0]) : Direction(shell, v[0], v[1]);
    // Starting from 1.0 gives a single open segment the angle 0 and also caps the cosine from
    // above, so only the lower bound needs a clamp. Each segment is compared with the reference,
    // not with its predecessor: a square loop reaches a cosine of -1 on the side opposite the
    // closing one and yields pi, not pi/2.
    double smallest = 1.0;
    for (int64_t i = loop ? 0 : 1; i + 1 < n; ++i) {
        const double c = Direction(shell, v[i], v[i + 1]).Dot(d0);
        if (c < smallest) smallest = c;
    }
    // Rounding must not push a reversal past the domain of the arc cosine.
    return std::acos(smallest < -1.0 ? -1.0 : smallest);
}

// Links record d to its chain neighbour n at the end they share.
bool LinkNeighbour(KvBubbleEdge& d, KvBubbleEdge& n) {
    // Sets one side of the link only, so LinkEdgeChain calls it once in each direction. When no
    // end is shared, d keeps its links unchanged.
    if (n.HasVertex(d.vertex0))
        d.neighbourAt0 = &n;
    else if (n.HasVertex(d.vertex1))
        d.neighbourAt1 = &n;
    else
        return false;
    return true;
}

}  // namespace

// CreateNewConstEdge runs this on each item it takes from the list. Emptying edgeChain does not
// reach the records that were in it; their edgeGroup is cleared by RemoveConstEdge.
void KvBubbleEdgeGroup::Initialize() {
    id = -1;
    isLoop = snapToVertex = noBubble = edgeBubblesGiven = flags = 0;
    elementSize = 0.0;
    label.Set("");
    vertexList.Set(0, nullptr);
    edgeChain.Set(0, nullptr);
    bendAngle = 0.0;
    layer = KvBubbleLayerSetting();
}

// Vertices and faces only refer to edge records, which edgeList owns. The references have to go
// before the records do, or FindEdge would follow pointers to deleted items.
void KvBubbleStore::DeleteAllEdgeArrays() {
    shell.ForEachVertexAttribute([](KvBubbleVertex& vertex) { vertex.ResetEdgeArray(); });
    shell.ForEachFaceAttribute([](KvBubbleFace& face) { face.ResetFaceEdgeArray(); });
}

// Rebuilds all edge records from the shell. The const edges survive through their vertex lists
// alone; their chains still name deleted records until each one is refreshed below.
KVRESULT KvBubbleStore::ConstructBoundaryStructureFromShell(int computeNormals) {
    shell.Encache();
    DeleteAllEdgeArrays();
    if (computeNormals == 1) {
        shell.RepairPolygonOrientationBasedOnNormal();
        // A failure here is only reported; the build goes on with whatever normals the shell has.
        if (!shell.AutoComputeNormalAll(1, 1)) {
            KvErrorPrintf("KvBubbleStore::ConstructBoundaryStructureFromShell()\n");
            KvErrorPrintf("  Warning!!  Failed to auto-compute normals.\n");
        }
    } else {
        shell.AutoComputeNormalAll(0, 0);
    }
    edgeList.CleanUp();

    KvPrintf("Building Face Info.\n");
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        if (KvBubbleFace* face = shell.GetPolygon(p)) face->BuildFaceInfo(shell);
        progress.Increment();
    }
    progress.End();

    KvPrintf("Building Edge Infos.\n");
    // Runs split off a broken const edge join the list; they are built already.
    const int32_t n = constEdgeList.GetN();
    auto* it = constEdgeList.first;
    for (int32_t i = 0; i < n && it; ++i) {
        // Taken before the refresh, because RemoveConstEdge deletes the item at hand.
        auto* next = it->next;
        if (!RefreshEdgeConstBasedOnStoredVertexList(&it->payload)) {
            // The split reads the broken edge's vertex list, so it has to come before the removal.
            // Segments the failed refresh got through already have records, and the new runs pick
            // them up again through FindEdge.
            SplitBrokenConstEdge(&it->payload);
            KvPrintf("Removing broken/shrunk constrained edge.\n");
            RemoveConstEdge(&it->payload);
        }
        it = next;
    }
    // The packing that follows asks neither for list positions nor for an
    // item by key (nor does the remesh, which drops both): held through
    // the packing they were a tenth of its peak. Both come back on demand.
    shell.polygonList.Decache();
    shell.vertexList.Decache();
    if (KvShellSearchTable* table = shell.GetSearchTable()) table->DeferKeyTables();
    return KVOK;
}

void KvBubbleStore::RemoveConstEdge(KvBubbleEdgeGroup* constEdge) {
    // Records must not keep naming a pool item that the next const edge takes.
    for (auto* it = edgeList.first; it; it = it->next)
        if (it->payload.edgeGroup == constEdge) it->payload.edgeGroup = nullptr;
    // A group does not know its list item, so the item is found by address. The caller's pointer
    // is dead after this.
    for (auto* it = constEdgeList.first; it; it = it->next) {
        if (&it->payload == constEdge) {
            constEdgeList.Delete(it);
            return;
        }
    }
}

// Returns null, with no new const edge left in the list, when memory runs out, fewer than two
// distinct neighbouring vertices are given, or a segment is not an edge of the shell.
KvBubbleEdgeGroup* KvBubbleStore::CreateNewConstEdge(int loop, int64_t n, const KvShellVertexHandle* vertices) {
    KvListItem<KvBubbleEdgeGroup>* item = constEdgeList.Create();
    if (!item) {
        KvErrorPrintf("KvBubbleStore::CreateNewConstEdge()\n");
        KvErrorPrintf("  Out of memory.\n");
        return nullptr;
    }
    KvBubbleEdgeGroup* group = &item->payload;
    group->Initialize();
    group->isLoop = loop;
    if (n > 0 && !group->vertexList.Set(n, vertices)) {
        // No record names the group yet, so the item can go directly; after a refresh, removal has
        // to go through RemoveConstEdge.
        constEdgeList.Delete(item);
        return nullptr;
    }
    if (!RefreshEdgeConstBasedOnStoredVertexList(group)) {
        RemoveConstEdge(group);
        return nullptr;
    }
    return group;
}

// Does not look for an existing record of the same edge, so callers try FindEdge first. Only the
// two vertices learn of the record here; adding it to the arrays of the adjoining faces is left to
// the caller.
KvBubbleEdge* KvBubbleStore::CreateNewEdgeInfo(KvShellVertexHandle a, KvShellVertexHandle b) {
    KvBubbleEdgeHandle item = edgeList.Create();
    if (!item) return nullptr;
    KvBubbleEdge* edge = &item->payload;
    edge->vertex0 = a;
    edge->vertex1 = b;
    edge->neighbourAt0 = edge->neighbourAt1 = nullptr;
    edge->edgeGroup = nullptr;
    edge->handle = item;
    edge->edgeBubbleList.Set(0, nullptr);
    edge->vertexChain.Set(0, nullptr);
    for (KvShellVertexHandle v : {a, b}) {
        KvBubbleVertex* vertex = shell.GetVertex(v);
        KvBubbleEdgeArray* array = vertex ? vertex->UseEdgeArray() : nullptr;
        if (array) array->Append(edge);
    }
    return edge;
}

KvBubbleEdgeHandle KvBubbleStore::FindEdge(KvShellVertexHandle a, KvShellVertexHandle b) const {
    const KvBubbleVertex* vertex = shell.GetVertex(a);
    if (!vertex) return nullptr;
    // Looking through the array of one end is enough, since CreateNewEdgeInfo enters a record at
    // both.
    for (int64_t i = 0; i < vertex->GetNumEdge(); ++i)
        if (vertex->GetEdge(i)->Joins(a, b)) return vertex->GetEdge(i)->handle;
    return nullptr;
}

// The record of the segment (a, b), made when the shell has the edge.
KvBubbleEdge* KvBubbleStore::UseEdgeInfo(KvShellVertexHandle a, KvShellVertexHandle b) {
    // Const edges that run over the same segment share one record.
    if (KvBubbleEdgeHandle found = FindEdge(a, b)) return &found->payload;
    int64_t count = 0;
    KvShellPolygonView polygons;
    const KvShellSearchTable* table = shell.GetSearchTable();
    // Without a search table no edge can be confirmed, so the segment counts as not connected.
    if (!table || !table->FindPolygonListByEdge(count, polygons, &shell, a, b) || count == 0) {
        KvVec3 pa, pb;
        shell.GetVertexPosition(pa, a);
        shell.GetVertexPosition(pb, b);
        KvErrorPrintf("KvBubbleStore::RefreshEdgeConstBasedOnStoredVertexList()\n");
        KvErrorPrintf("  The edge is not connected.\n");
        KvErrorPrintf("  VtId=%d %d\n", shell.GetVertexIdFromHandle(a), shell.GetVertexIdFromHandle(b));
        KvErrorPrintf("  (%s)-(%s)\n", pa.Txt("%10.6lf %10.6lf %10.6lf"), pb.Txt("%10.6lf %10.6lf %10.6lf"));
        return nullptr;
    }
    // The polygon list points into the table, which the record does not change.
    KvBubbleEdge* edge = CreateNewEdgeInfo(a, b);
    if (!edge) return nullptr;
    for (int64_t i = 0; i < count; ++i) {
        KvBubbleFace* face = shell.GetPolygon(polygons[i]);
        KvBubbleEdgeArray* array = face ? face->UseFaceEdgeArray() : nullptr;
        if (!array) {
            KvErrorPrintf("KvBubbleStore::RefreshEdgeConstBasedOnStoredVertexList()\n");
            KvErrorPrintf("  Face is not found while building face->edge connection.\n");
            return nullptr;
        }
        array->Append(edge);
    }
    return edge;
}

// Brings a const edge in line with the shell: trims its vertex list in place, measures the bend,
// then finds or makes one record per segment and links them in order.
KVRESULT KvBubbleStore::RefreshEdgeConstBasedOnStoredVertexList(KvBubbleEdgeGroup* constEdge) {
    KvBubbleEdgeGroup& group = *constEdge;
    group.bendAngle = 0.0;
    TrimVertexList(group);
    const auto& v = group.vertexList;
    const int64_t n = v.GetN();
    if (n < 2) return KVERR;
    group.bendAngle = BendAngle(shell, group);

    const int64_t segments = SegmentCount(group);
    group.edgeChain.Set(0, nullptr);
    for (int64_t i = 0; i < segments; ++i) {
        // The remainder only matters for a loop: with 3 vertices the segments are (0,1), (1,2) and
        // (2,0).
        KvBubbleEdge* edge = UseEdgeInfo(v[i], v[(i + 1) % n]);
        if (!edge || !group.edgeChain.Append(edge->handle)) return KVERR;
    }
    if (!LinkEdgeChain(constEdge)) return KVERR;
    // Done last, so a refresh that fails gives no record a group. A record shared by several const
    // edges ends up naming the one refreshed last.
    for (KvBubbleEdgeHandle h : group.edgeChain) h->payload.edgeGroup = constEdge;
    return KVOK;
}

KVRESULT KvBubbleStore::LinkEdgeChain(KvBubbleEdgeGroup* constEdge) {
    auto& chain = constEdge->edgeChain;
    const int64_t n = chain.GetN();
    // Links of an earlier chain must not survive at this chain's free ends.
    for (KvBubbleEdgeHandle h : chain) h->payload.neighbourAt0 = h->payload.neighbourAt1 = nullptr;
    // An open chain of 3 records has 2 joints and keeps a null neighbour at both free ends; a loop
    // also joins its last record to its first.
    const int64_t pairs = constEdge->isLoop == 1 ? n : n - 1;
    for (int64_t j = 0; j < pairs; ++j) {
        KvBubbleEdge& d = chain[j]->payload;
        KvBubbleEdge& e = chain[(j + 1) % n]->payload;
        if (!LinkNeighbour(d, e) || !LinkNeighbour(e, d)) {
            KvErrorPrintf("KvBubbleStore::CreateNewEdgeGroup()\n");
            KvErrorPrintf("  Failed to connect edges.\n");
            return KVERR;
        }
    }
    return KVOK;
}

KVRESULT KvBubbleStore::SplitBrokenConstEdge(KvBubbleEdgeGroup* constEdge) {
    // A copy: the new const edges are made while the old one is read.
    const KvArray<KvShellVertexHandle, 2> v = constEdge->vertexList;
    const int64_t n = v.GetN();
    if (n == 0) return KVOK;
    const bool closed = constEdge->isLoop == 1;
    const KvShellSearchTable* table = shell.GetSearchTable();
    KvArray<KvShellVertexHandle, 16> run, held;
    bool first = true;
    // For a loop the walk starts at the last vertex, so that the closing segment is the first one
    // tested.
    KvShellVertexHandle p = closed ? v[n - 1] : v[0];
    run.Append(p);
    for (int64_t i = closed ? 0 : 1; i < n; ++i) {
        const KvShellVertexHandle s = v[i];
        // A segment holds while at least one polygon uses it. In an open list a, b, c, d, e where
        // b-c is gone, the runs are [a, b] and [c, d, e].
        if (table && table->GetNumPolygonUsingEdge(&shell, p, s) > 0) {
            run.Append(s);
        } else {
            if (run.GetN() >= 2) {
                if (closed && first)
                    held = run;
                else
                    CreateNewConstEdge(0, run.GetN(), run.GetArray());
                first = false;
            }
            // The next run begins at the far end of the missing segment, so that segment belongs
            // to no run. A vertex with missing segments on both sides leaves a run of one, which
            // is dropped.
            run.Set(1, &s);
        }
        p = s;
    }
    if (run.GetN() >= 2) {
        // The held first run starts where the last run ends.
        for (int64_t i = 1; i < held.GetN(); ++i) run.Append(held[i]);
        CreateNewConstEdge(0, run.GetN(), run.GetArray());
    } else if (held.GetN() > 0) {
        CreateNewConstEdge(0, held.GetN(), held.GetArray());
    }
    return KVOK;
}

// The table is a snapshot: creating or removing a const edge does not update it, so it has to be
// made again afterwards. If the allocation fails, the old table is already gone and the pointer is
// null.
KVRESULT KvBubbleStore::MakeConstEdgeHashTable(int64_t nBucket, int64_t limit) {
    delete constEdgePairTable;
    constEdgePairTable = new (std::nothrow) KvBubbleConstEdgePairTable(nBucket);
    if (!constEdgePairTable) return KVERR;
    constEdgePairTable->EnableAutoResizing(nBucket, limit);
    for (auto* it = constEdgeList.first; it; it = it->next) {
        const KvBubbleEdgeGroup& group = it->payload;
        const int64_t n = group.vertexList.GetN();
        for (int64_t i = 0; i < SegmentCount(group); ++i) {
            const KvBubbleVertexPair pair{group.vertexList[i], group.vertexList[(i + 1) % n]};
            const uint32_t keys[2] = {shell.GetSearchKey(pair.a), shell.GetSearchKey(pair.b)};
            // A segment whose keys are already present is skipped, so the first const edge in list
            // order supplies the stored pair.
            if (constEdgePairTable->FindElement(2, keys)) continue;
            constEdgePairTable->AddElement(2, keys, pair);
        }
    }
    return KVOK;
}

// Replaces out with a flat list, two entries per segment: an open a, b, c gives a, b, b, c, and a
// loop adds c, a. Unlike the hash table, it repeats segments shared by several const edges.
KVRESULT KvBubbleStore::GetConstEdgeVertexPairList(KvArray<KvShellVertexHandle>& out) const {
    out.Set(0, nullptr);
    for (auto* it = constEdgeList.first; it; it = it->next) {
        const KvBubbleEdgeGroup& group = it->payload;
        const int64_t n = group.vertexList.GetN();
        for (int64_t i = 0; i < SegmentCount(group); ++i) {
            out.Append(group.vertexList[i]);
            out.Append(group.vertexList[(i + 1) % n]);
        }
    }
    return KVOK;
}
