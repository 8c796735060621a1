// Binding a target shell to its reference shell: const edges matched by id,
// one record per target vertex, and target vertices put onto the matched
// reference const edges and polygons.
#include <cmath>
#include <cstdint>

#include "foundation/intersection.h"
#include "foundation/key_store.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/lattice/shell_lattice.h"
#include "shelltools/refmap/srm_smoother.h"

namespace {

// Used both as the starting squared distance that a crawl has to beat and as the distance limit
// handed to the crawler.
constexpr double kFar = 1.0e32;

// Holds the vertex's index in the vertexLink array, or −1. It counts only while the vertex's
// Scratch() is 1; MarkLinks writes both and LinkOf reads them.
int32_t& LinkWord(KvShellVertex& v) { return v.attribute[KV_SRM_LINK_WORD]; }

// The polygons around a vertex by the shell's search table (none without one).
void PolygonsAround(int64_t& count, KvShellPolygonView& list, const KvShell& shell, KvShellVertexHandle v) {
    count = 0;
    list = nullptr;
    const KvShellSearchTable* table = shell.GetSearchTable();
    // Every failure, a missing table or a null vertex included, ends in a count of 0, so callers
    // need to test only the count before they read the list.
    if (!table || !v || table->FindPolygonListByVertex(count, list, &shell, v) != KVOK || !list) count = 0;
}

// The same on an edge.
void PolygonsOnEdge(int64_t& count, KvShellPolygonView& list, const KvShell& shell, KvShellVertexHandle a,
                    KvShellVertexHandle b) {
    count = 0;
    list = nullptr;
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table || !a || !b || table->FindPolygonListByEdge(count, list, &shell, a, b) != KVOK || !list) count = 0;
}

// The point of segments first..last of the polyline R nearest to x: both
// ends and the foot of each segment in that order, the first tried kept
// unless a later one is strictly nearer.
int NearestOnSegments(KvVec3& best, const KvArray<KvVec3>& R, int64_t first, int64_t last, const KvVec3& x) {
    // Stays −1 when first is past last, and best is then left unset, so callers must test the
    // result before using the point.
    int bestSegment = -1;
    double bestDist = 0.0;
    auto consider = [&](const KvVec3& c, int64_t j) {
        const double d = (c - x).SquareLength();
        // The strict comparison gives ties to the earlier segment: a point nearest to the corner
        // R[1] reports segment 0, whose end it is, not segment 1.
        if (bestSegment < 0 || d < bestDist) {
            best = c;
            bestDist = d;
            bestSegment = static_cast<int>(j);
        }
    };
    for (int64_t j = first; j <= last; ++j) {
        consider(R[j], j);
        consider(R[j + 1], j);
        KvVec3 foot;
        // When there is no foot, or it lies beyond the segment, the two ends tried above still
        // stand for this segment.
        if (KvGetNearestPointOnLine3(foot, R[j], R[j + 1], x) && KvCheckInBetween3(foot, R[j], R[j + 1]))
            consider(foot, j);
    }
    return bestSegment;
}

// The first segment j in first..last whose ends carry the ids {p, q}; −1.
int FindSegmentOfIds(const KvArray<int32_t>& L, int64_t last, int32_t p, int32_t q) {
    // Reads L[last + 1], so last may be at most the list length minus 2. The order of p and q does
    // not matter, as the target edge may run against the reference.
    for (int64_t j = 0; j <= last; ++j)
        if ((L[j] == p && L[j + 1] == q) || (L[j] == q && L[j + 1] == p)) return static_cast<int>(j);
    return -1;
}

}  // namespace

// ---- lifetime ----------------------------------------------------------------------------------

KvShellSrmSmoother::KvShellSrmSmoother() {
    targetConstEdgeById.EnableAutoResizing(16, 4096);
    referenceConstEdgeById.EnableAutoResizing(16, 4096);
}

// CleanUp walks the target shell to put its pointers back, so a shell that is still bound must
// outlive the smoother.
KvShellSrmSmoother::~KvShellSrmSmoother() { CleanUp(); }

void KvShellSrmSmoother::CleanUp() {
    // Has to come first: it needs the records, the saved pointers and targetShell, all dropped
    // below. Otherwise the vertices would keep pointers into released records. Once targetShell is
    // null a second CleanUp finds nothing to restore.
    RestoreSpecialAttributes();
    mappingRecord.Set(0, nullptr);
    savedSpecialAttribute.Set(0, nullptr);
    targetConstEdge.CleanUp();
    referenceConstEdge.CleanUp();
    targetConstEdgeById.CleanUp();
    referenceConstEdgeById.CleanUp();
    targetShell = nullptr;
    targetExtInfo = nullptr;
    referenceShell = nullptr;
    referenceExtInfo = nullptr;
}

// A vertex whose pointer someone else has set since keeps that pointer: it
// belongs to whoever set it last.
void KvShellSrmSmoother::RestoreSpecialAttributes() {
    if (!targetShell) return;
    // Vertex i of the walk belongs to record i, as in MakeRecords. The pairing holds only while
    // the shell yields its vertices in the same order as when the records were made.
    int64_t i = 0;
    const int64_t n = mappingRecord.GetN();
    for (KvShellVertexHandle v = targetShell->FindNextVertex(nullptr); v && i < n;
         v = targetShell->FindNextVertex(v), ++i) {
        if (i < savedSpecialAttribute.GetN() && targetShell->GetSpecialAttributeOfVertex(v) == &mappingRecord[i])
            targetShell->SetSpecialAttributeOfVertex(v, savedSpecialAttribute[i]);
    }
}

// Finds the record through the vertex's special attribute instead of a search. That pointer may
// have been replaced by other code, so it is accepted only if it hits the start of a record in the
// array; anything else gives null.
KvSrmMappingRecord* KvShellSrmSmoother::RecordOf(KvShellVertexHandle v) const {
    if (!targetShell || !v || mappingRecord.GetN() == 0) return nullptr;
    const void* p = targetShell->GetSpecialAttributeOfVertex(v);
    // The comparison is done on integers because ordering pointers into unrelated objects has no
    // defined result in C++.
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(mappingRecord.GetArray());
    const uintptr_t size = sizeof(KvSrmMappingRecord);
    if (at < first || at >= first + size * static_cast<uintptr_t>(mappingRecord.GetN())) return nullptr;
    // An address inside the array but between record starts is not one of ours. With records of
    // 100 bytes, offset 300 is record 3 and offset 250 is refused.
    if ((at - first) % size != 0) return nullptr;
    return const_cast<KvSrmMappingRecord*>(&mappingRecord[static_cast<int64_t>((at - first) / size)]);
}

// Turns the marks left by MarkLinks into the link itself, without a search. Null means that the
// vertex is free.
const KvShlExtVertexLink* KvShellSrmSmoother::LinkOf(const KvShell& target, const KvShlExtInfo& targetExt,
                                                     KvShellVertexHandle v) const {
    const KvShellVertex* rec = target.GetVertex(v);
    if (!rec || rec->Scratch() != 1) return nullptr;
    const int32_t i = rec->attribute[KV_SRM_LINK_WORD];
    // The index is checked against the array and the link must name this very vertex, so a word
    // that has been overwritten or belongs to another link list is not followed.
    if (i < 0 || i >= targetExt.vertexLink.GetN() || targetExt.vertexLink[i].vertex != v) return nullptr;
    return &targetExt.vertexLink[i];
}

// True for a vertex with neither a link nor a target const edge, that is, one free to move over
// the surface. It relies on the marks of MarkLinks and on the filled targetConstEdge container.
bool KvShellSrmSmoother::IsFaceVertex(KvShellVertexHandle v) const {
    const KvShellVertex* rec = targetShell ? targetShell->GetVertex(v) : nullptr;
    if (!rec || rec->Scratch() != 0) return false;
    int64_t count = 0;
    const KvShellConstEdgeHandle* list = nullptr;
    return !targetConstEdge.FindConstEdgeFromVertex(*targetShell, v, count, list) || count == 0;
}

// ---- mapping -----------------------------------------------------------------------------------

int KvShellSrmSmoother::MapTargetToReference(KvShell& target, const KvShlExtInfo& targetExt, KvShell& reference,
                                             const KvShlExtInfo& referenceExt, KvShellVertexHandle debugVertex) {
    // A second mapping must not save its own records as the earlier pointers.
    RestoreSpecialAttributes();
    // Only the addresses are kept, so both shells and both infos must stay alive and in place
    // until CleanUp or the next mapping.
    targetShell = &target;
    targetExtInfo = &targetExt;
    referenceShell = &reference;
    referenceExtInfo = &referenceExt;
    reference.Encache();
    // The order below matters: matching needs both id tables filled, and MakeRecords looks up
    // links, which works only after MarkLinks. Const edges without a partner are reported but do
    // not stop the mapping.
    MakeConstEdgeContainer(targetConstEdge, targetConstEdgeById, target, targetExt);
    MakeConstEdgeContainer(referenceConstEdge, referenceConstEdgeById, reference, referenceExt);
    MakeConstEdgeMatchingTable();
    MarkLinks();
    MarkFaceGroups(target, targetExt);
    MarkFaceGroups(reference, referenceExt);
    MakeRecords(debugVertex);
    return 1;
}

// Stores link indices in the vertices themselves, so their scratch value and link word must be
// left alone while the shell is bound.
void KvShellSrmSmoother::MarkLinks() {
    // Every vertex is cleared first, since a value left from earlier use could pass for a link.
    for (KvShellVertexHandle v = targetShell->FindNextVertex(nullptr); v; v = targetShell->FindNextVertex(v)) {
        KvShellVertex* rec = targetShell->GetVertex(v);
        LinkWord(*rec) = -1;
        rec->Scratch() = 0;
    }
    for (int64_t i = 0; i < targetExtInfo->vertexLink.GetN(); ++i) {
        KvShellVertex* rec = targetShell->GetVertex(targetExtInfo->vertexLink[i].vertex);
        if (!rec) continue;
        // If two links name the same vertex, the later one wins, and LinkOf returns that one.
        LinkWord(*rec) = static_cast<int32_t>(i);
        rec->Scratch() = 1;
    }
}

// Writes each polygon's face group id into its scratch value, where the two face group getters
// read it. Polygons in no group keep −1, and one listed in two groups gets the id of the later.
void KvShellSrmSmoother::MarkFaceGroups(KvShell& shell, const KvShlExtInfo& ext) {
    shell.SetPolygonScratchAll(-1);
    for (int64_t g = 0; g < ext.faceGroup.GetN(); ++g) {
        const KvShlExtFaceGroup& group = ext.faceGroup[g];
        for (int64_t k = 0; k < group.polygon.GetN(); ++k)
            if (KvShellPolygon* p = shell.GetPolygon(group.polygon[k])) p->Scratch() = group.id;
    }
}

// Makes one record per target vertex, in walking order, and hangs its address on the vertex. The
// array must not be resized afterwards while the vertices point into it.
void KvShellSrmSmoother::MakeRecords(KvShellVertexHandle debugVertex) {
    const int64_t n = targetShell->GetNumVertex();
    // Sized exactly: a doubling growth would keep up to twice the records
    // for as long as the smoother is bound.
    if (!mappingRecord.Set(0, nullptr) || !mappingRecord.SetCapacity(n) || !mappingRecord.Set(n, nullptr) ||
        !savedSpecialAttribute.Set(0, nullptr) || !savedSpecialAttribute.SetCapacity(n) ||
        !savedSpecialAttribute.Set(n, nullptr)) {
        // If either array cannot be had, both are emptied; RecordOf then returns null for every
        // vertex and no special attribute is touched.
        mappingRecord.Set(0, nullptr);
        savedSpecialAttribute.Set(0, nullptr);
        return;
    }
    int64_t e = 0;
    for (KvShellVertexHandle v = targetShell->FindNextVertex(nullptr); v && e < n;
         v = targetShell->FindNextVertex(v), ++e) {
        KvSrmMappingRecord& r = mappingRecord[e];
        r = KvSrmMappingRecord();
        // The position before any projection. The projections move the vertex in the shell but do
        // not update this field.
        r.position = KvSrmVertexPosition(*targetShell, v);
        const KvShlExtVertexLink* link = LinkOf(*targetShell, *targetExtInfo, v);
        // Only face links give a polygon at this point. Vertices on const edges get their
        // reference edge in ProjectOntoConstEdge, the free ones a polygon in ProjectBackFaceVertex
        // or MapFreeVertexByLattice.
        if (link && link->kind == KVSRM_MAP_FACE) r.referencePolygon = referenceShell->GetPolygonHandleFromId(link->value1);
        // The old pointer must be read before the next line replaces it, or
        // RestoreSpecialAttributes could not give it back.
        savedSpecialAttribute[e] = targetShell->GetSpecialAttributeOfVertex(v);
        targetShell->SetSpecialAttributeOfVertex(v, &r);
        // The rest of the loop only prints details of the one vertex being debugged.
        if (v != debugVertex) continue;
        if (!link || link->kind != KVSRM_MAP_FACE) {
            KvPrintf("TgtVtKey %d not assigned\n", static_cast<int>(targetShell->GetSearchKey(v)));
            continue;
        }
        KvPrintf("TgtVtKey %d on RefPlId %d\n", static_cast<int>(targetShell->GetSearchKey(v)), link->value1);
        KvPrintf("TgtVtPos %s\n", r.position.Txt(KV_SRM_VECTOR_FORMAT));
        KvArray<KvVec3, 8> corners;
        if (!r.referencePolygon) {
            KvPrintf("RefPlHd=NULL\n");
            continue;
        }
        GetPolygonPositionList(*referenceShell, corners, r.referencePolygon);
        KvPrintf("NRefPlVt=%d\n", static_cast<int>(corners.GetN()));
        for (int64_t k = 0; k < corners.GetN(); ++k) KvPrintf("RefPlVtPos %s\n", corners[k].Txt(KV_SRM_VECTOR_FORMAT));
    }
}

int KvShellSrmSmoother::MakeConstEdgeContainer(KvShellConstEdgeContainer& container,
                                               KvHashTable<KvShellConstEdgeHandle>& idTable, const KvShell& shell,
                                               const KvShlExtInfo& ext) {
    // Both are emptied first so that a second mapping does not add to the edges of the first.
    container.CleanUp();
    idTable.CleanUp();
    for (int64_t i = 0; i < ext.constEdge.GetN(); ++i) {
        const KvShlExtConstEdge& record = ext.constEdge[i];
        KvShellConstEdgeHandle ce = container.CreateConstEdge();
        // A const edge that could not be created gets no entry in the id table, so the matching
        // step reports its id as unmatched.
        if (!ce) continue;
        container.ModifyConstEdgeVtList(ce, shell, record.vertex.GetN(), record.vertex.GetArray());
        container.SetLoopFlag(ce, shell, record.isLoop);
        container.SetNoBubbleFlag(ce, record.noBubble);
        container.SetConstEdgeElemSize(ce, record.elemSize);
        container.SetConstEdgeLabel(ce, record.label.GetText());
        // A negative id wraps around in the cast, −1 becoming 4294967295.
        // MakeConstEdgeMatchingTable casts in the same way, so the lookup still agrees.
        idTable.AddElement(static_cast<uint32_t>(record.id), ce);
    }
    return 1;
}

// Links each target const edge with the reference const edge of the same id, in both directions.
// The result is 0 if any target edge has no partner, yet the pairs that were found stay linked.
// Reference edges without a target are not reported.
int KvShellSrmSmoother::MakeConstEdgeMatchingTable() {
    for (KvShellConstEdgeContainer* c : {&targetConstEdge, &referenceConstEdge})
        for (KvShellConstEdgeHandle ce = c->FindNextConstEdge(nullptr); ce; ce = c->FindNextConstEdge(ce))
            c->SetConstEdgeLink(ce, nullptr);
    bool failed = false;
    for (int64_t i = 0; targetExtInfo && i < targetExtInfo->constEdge.GetN(); ++i) {
        const int32_t c = targetExtInfo->constEdge[i].id;
        const auto key = static_cast<uint32_t>(c);
        KvShellConstEdgeHandle t = nullptr, r = nullptr;
        if (targetConstEdgeById.FindElement(key, &t) == KVOK && referenceConstEdgeById.FindElement(key, &r) == KVOK &&
            t && r) {
            targetConstEdge.SetConstEdgeLink(t, r);
            referenceConstEdge.SetConstEdgeLink(r, t);
            targetConstEdge.SetConstEdgeId(t, c);
            referenceConstEdge.SetConstEdgeId(r, c);
            continue;
        }
        KvPrintf("Const-edge %d cannot find a matching const edge.\n", c);
        // The loop goes on so that every unmatched id gets printed, not just the first.
        failed = true;
    }
    if (failed) return 0;
    KvPrintf("Const-edge matching table is made successfully.\n");
    return 1;
}

// ---- const-edge projection ---------------------------------------------------------------------

int KvShellSrmSmoother::ProjectConstEdgeVertex() {
    if (!targetShell) return 1;
    for (KvShellConstEdgeHandle t = targetConstEdge.FindNextConstEdge(nullptr); t;
         t = targetConstEdge.FindNextConstEdge(t))
        if (KvShellConstEdgeHandle e = targetConstEdge.GetConstEdgeLink(t)) ProjectOntoConstEdge(t, e);
    return 1;
}

// Treats the reference edge as a polyline in which segment j joins R[j] and R[j + 1]. Linked
// vertices keep their positions and serve as anchors. Free vertices move to the nearest point, on
// an open edge only within the stretch between the anchors on either side.
void KvShellSrmSmoother::ProjectOntoConstEdge(KvShellConstEdgeHandle t, KvShellConstEdgeHandle e) {
    int64_t m = 0, n = 0;
    const KvShellVertexHandle* ev = nullptr;
    const KvShellVertexHandle* tv = nullptr;
    referenceConstEdge.GetConstEdge(e, m, ev);
    targetConstEdge.GetConstEdge(t, n, tv);
    if (m < 1 || n < 1) return;
    KvArray<KvVec3> R;
    KvArray<int32_t> L;
    for (int64_t j = 0; j < m; ++j) {
        R.Append(KvSrmVertexPosition(*referenceShell, ev[j]));
        L.Append(referenceShell->GetVertexIdFromHandle(ev[j]));
    }
    KvArray<int> seg;
    seg.Set(n, nullptr);
    // seg holds the reference segment of each anchored target vertex, −1 for all others.
    for (int64_t i = 0; i < n; ++i) seg[i] = -1;

    // Moves a free vertex to the nearest point on segments first..last and notes edge and segment
    // in its record. GetReferenceNormalList later uses that segment to find the polygons beside
    // it.
    auto moveFree = [&](int64_t i, int64_t first, int64_t last) {
        KvVec3 x;
        const int j = NearestOnSegments(x, R, first, last, KvSrmVertexPosition(*targetShell, tv[i]));
        if (j < 0) return;
        targetShell->ModifyVertexPosition(tv[i], x);
        if (KvSrmMappingRecord* r = RecordOf(tv[i])) {
            r->referenceConstEdge = e;
            r->segmentIndex = j;
        }
    };
    // A linked vertex is not moved; only its segment is noted. Where its two ids form no segment
    // of this edge, j is −1 and the record is left as it was.
    auto anchorOnSegment = [&](int64_t i, int j) {
        seg[i] = j;
        if (j < 0) return;
        if (KvSrmMappingRecord* r = RecordOf(tv[i])) {
            r->referenceConstEdge = e;
            r->segmentIndex = j;
        }
    };

    // Repeating the first point closes the polyline, so m points give m segments and segment m − 1
    // leads back to the start. No anchors are needed to narrow the search here: free vertices may
    // go anywhere on the loop.
    if (targetConstEdge.IsLoop(t)) {
        R.Append(R[0]);
        L.Append(L[0]);
        for (int64_t i = 0; i < n; ++i) {
            const KvShlExtVertexLink* link = LinkOf(*targetShell, *targetExtInfo, tv[i]);
            if (link && link->kind == KVSRM_MAP_EDGE)
                anchorOnSegment(i, FindSegmentOfIds(L, m - 1, link->value1, link->value2));
            else if (!link)
                moveFree(i, 0, m - 1);
        }
        return;
    }
    // An open edge with a single vertex has no segment to project onto.
    if (m < 2) return;
    for (int64_t i = 0; i < n; ++i) {
        const KvShlExtVertexLink* link = LinkOf(*targetShell, *targetExtInfo, tv[i]);
        if (!link) continue;
        if (link->kind == KVSRM_MAP_EDGE) {
            anchorOnSegment(i, FindSegmentOfIds(L, m - 2, link->value1, link->value2));
        } else if (link->kind == KVSRM_MAP_VERTEX) {
            // A vertex link anchors only at an end of the reference edge: the first vertex stands
            // for segment 0, the last for m − 2, which is segment 3 of a five-vertex edge. A link
            // to an inner vertex leaves seg at −1 and so bounds nothing.
            if (link->value1 == L[0]) seg[i] = 0;
            else if (link->value1 == L[m - 1]) seg[i] = static_cast<int>(m - 2);
        }
    }
    // The edge may end where it began without being flagged as a loop. The shared end would then
    // always be taken for segment 0 and could not bound a stretch, so the whole polyline is
    // searched instead.
    const bool closedReference = L[m - 1] == L[0];
    for (int64_t i = 0; i < n; ++i) {
        if (LinkOf(*targetShell, *targetExtInfo, tv[i])) continue;
        if (closedReference) {
            moveFree(i, 0, m - 2);
            continue;
        }
        // Looks for the closest anchored vertex before and after this one. With seg = {0, −1, −1,
        // 4}, vertices 1 and 2 are both searched for on segments 0..4.
        int b = -1, c = -1;
        for (int64_t k = i - 1; k >= 0 && b < 0; --k) b = seg[k];
        for (int64_t k = i + 1; k < n && c < 0; ++k) c = seg[k];
        // Without an anchor on both sides the stretch is unknown and the vertex stays put.
        if (b < 0 || c < 0) continue;
        // The smaller segment goes first because the target edge may run against the reference,
        // giving for instance b = 4 and c = 0.
        moveFree(i, b < c ? b : c, b < c ? c : b);
    }
}

// ---- face vertices -----------------------------------------------------------------------------

int KvShellSrmSmoother::ProjectAllFaceVertex(KvShellVertexHandle debugVertex) {
    if (!targetShell) return 1;
    // The anchors used for each vertex are linked vertices, which this walk does not move, so the
    // visiting order has no influence on the result.
    for (KvShellVertexHandle v = targetShell->FindNextVertex(nullptr); v; v = targetShell->FindNextVertex(v))
        if (IsFaceVertex(v)) ProjectBackFaceVertex(v, debugVertex);
    return 1;
}

// Looks for the linked vertex from which the search on the reference starts. It tries any kind of
// link within two rings, then face links within five, and finally vertex and edge links within
// five. Null means none was in reach.
KvShellVertexHandle KvShellSrmSmoother::FindAnchor(KvShellVertexHandle v, int fg, bool debug) {
    const KvShell& target = *targetShell;
    const KvShlExtInfo& ext = *targetExtInfo;
    KvShellVertexHandle f = FindNearestFixedVertex(target, ext, v, 1, 1, 1, 2);
    if (!f) f = FindNearestFixedVertex(target, ext, v, 0, 0, 1, 5);
    if (f && fg >= 0) {
        const KvShlExtVertexLink* link = LinkOf(target, ext, f);
        // Only a face link is checked against the group, as it leads to a single polygon. A vertex
        // or edge link can lead to polygons of several groups, which ProjectBackFaceVertex filters
        // itself.
        if (link && link->kind == KVSRM_MAP_FACE) {
            KvShellPolygonHandle p = referenceShell->GetPolygonHandleFromId(link->value1);
            if (!p || GetReferencePolygonFaceGroup(p) != fg) {
                if (debug) KvPrintf("Re-search for matching fg\n");
                f = FindNearestFixedVertex(target, ext, v, 1, 1, 0, 5);
            }
        }
    }
    if (!f) f = FindNearestFixedVertex(target, ext, v, 1, 1, 0, 5);
    return f;
}

// Translates an anchor's link into reference polygons to start from: all those around a vertex,
// those on an edge, or the one linked polygon. It returns 0 with an empty list if the reference
// has none. The vertex and edge cases need the reference's search table.
int KvShellSrmSmoother::CollectCandidatePolygons(KvArray<KvShellPolygonHandle>& candidates,
                                                 const KvShlExtVertexLink& link, bool debug) {
    candidates.Set(0, nullptr);
    int64_t count = 0;
    KvShellPolygonView list;
    const KvShell& ref = *referenceShell;
    switch (link.kind) {
    case KVSRM_MAP_VERTEX:
        if (debug) KvPrintf("KVSRM_MAP_VERTEX vtId %d\n", link.value1);
        PolygonsAround(count, list, ref, ref.GetVertexHandleFromId(link.value1));
        // This also catches an id unknown to the reference, because a null vertex handle yields a
        // count of 0.
        if (count == 0) {
            if (debug) KvPrintf("KVSRM_MAP_VERTEX Error VtId in Ref Shell=%d\n", link.value1);
            return 0;
        }
        break;
    case KVSRM_MAP_EDGE:
        if (debug) KvPrintf("KVSRM_MAP_EDGE edVtId %d %d\n", link.value1, link.value2);
        PolygonsOnEdge(count, list, ref, ref.GetVertexHandleFromId(link.value1),
                       ref.GetVertexHandleFromId(link.value2));
        if (count == 0) {
            if (debug) KvPrintf("KVSRM_MAP_EDGE Error\n");
            return 0;
        }
        break;
    case KVSRM_MAP_FACE: {
        if (debug) KvPrintf("KVSRM_MAP_FACE plId %d\n", link.value1);
        KvShellPolygonHandle p = ref.GetPolygonHandleFromId(link.value1);
        if (p) candidates.Append(p);
        return candidates.GetN() > 0 ? 1 : 0;
    }
    default:
        return 0;
    }
    list.CopyTo(candidates);
    return 1;
}

// Crawls over the reference surface from s on polygon p towards x and keeps the end point if it
// beats the best so far. All distances compared here are squared.
void KvShellSrmSmoother::TryCrawl(KvShellPolygonHandle& best, KvVec3& bestPosition, double& bestDist,
                                  KvShellPolygonHandle p, const KvVec3& s, const KvVec3& x, int fg, int verbose,
                                  const char* label, bool debug) {
    KvVec3 heading = x - s;
    heading.Normalize();
    // The crawler is a member shared by all crawls, so it is reset before mode and goal are set.
    crawler.Initialize();
    crawler.mode = KVCRAWL_TOGOAL;
    crawler.goal = x;
    const double far = kFar;
    if (crawler.Start(*referenceShell, s, heading, p) != 1) return;
    if (crawler.Crawl(*referenceShell, &far, verbose) != 1 || !crawler.currentPolygon) return;
    const double h = (crawler.currentPosition - x).SquareLength();
    const int crawlFg = GetReferencePolygonFaceGroup(crawler.currentPolygon);
    if (debug) {
        KvPrintf("%s", label);
        KvPrintf("Ended up with %s\n", crawler.currentPosition.Txt(KV_SRM_VECTOR_FORMAT));
        KvPrintf("Last PlId %d\n", referenceShell->GetPolygonIdFromHandle(crawler.currentPolygon));
        KvPrintf("FgId %d\n", crawlFg);
        KvPrintf("Dist to Goal %lf\n", std::sqrt(h));
    }
    // A crawl can leave the group of its starting polygon, so the group of the polygon where it
    // ended decides. A null best accepts the first valid end, however far off.
    if ((!best || h < bestDist) && crawlFg == fg) {
        best = crawler.currentPolygon;
        bestPosition = crawler.currentPosition;
        bestDist = h;
    }
}

// Puts a free vertex onto the reference surface within its own face group, starting from the
// polygons its anchor is linked to. The result is 1 only if the polygon in the record changed; a
// vertex that moved within the same polygon gives 0.
int KvShellSrmSmoother::ProjectBackFaceVertex(KvShellVertexHandle v, KvShellVertexHandle debugVertex) {
    if (!targetShell || !referenceShell) return 0;
    const bool debug = debugVertex && v == debugVertex;
    const int fg = GetTargetVertexFaceGroup(v);
    if (debug) KvPrintf("fgId=%d\n", fg);
    KvShellVertexHandle f = FindAnchor(v, fg, debug);
    // A negative group means that the vertex has no polygons, lies between different groups or
    // belongs to none, so no reference polygon can be matched by group.
    if (!f || fg < 0) return 0;
    if (debug) {
        KvPrintf("NearVtx Id %d\n", targetShell->GetVertexIdFromHandle(f));
        KvPrintf("NearVtx Pos %s\n", KvSrmVertexPosition(*targetShell, f).Txt(KV_SRM_VECTOR_FORMAT));
    }
    if (!referenceShell->GetSearchTable()) {
        if (debug) KvPrintf("No Ref Search Error\n");
        return 0;
    }
    const KvShlExtVertexLink* link = LinkOf(*targetShell, *targetExtInfo, f);
    if (!link) return 0;
    if (debug) KvPrintf("ProjectBackFaceVertex: Complex case. %d\n", fg);
    KvArray<KvShellPolygonHandle> candidates;
    if (!CollectCandidatePolygons(candidates, *link, debug)) return 0;
    if (debug) KvPrintf("nPl %d\n", static_cast<int>(candidates.GetN()));

    // Squared to compare directly with bestDist. As soon as a crawl ends this close to x, all the
    // loops below stop.
    const double tol2 = KvTolerance * KvTolerance;
    const KvVec3 x = KvSrmVertexPosition(*targetShell, v);
    KvShellPolygonHandle best = nullptr;
    KvVec3 bestPosition;
    double bestDist = kFar;
    for (int64_t k = 0; k < candidates.GetN() && bestDist > tol2; ++k) {
        const KvShellPolygonHandle p = candidates[k];
        const int pfg = GetReferencePolygonFaceGroup(p);
        if (debug) KvPrintf("%dth PLG FgId %d\n", static_cast<int>(k), pfg);
        if (pfg != fg) continue;
        KvArray<KvVec3, 8> corner;
        GetPolygonPositionList(*referenceShell, corner, p);
        const int64_t nc = corner.GetN();
        // First round: start at each corner and, in the last turn, at a point inside the polygon.
        // A triangle thus gives up to four crawls.
        for (int64_t i = 0; i <= nc && bestDist > tol2; ++i) {
            KvVec3 s = i < nc ? corner[i] : KvVec3();
            if (i == nc) referenceShell->GetInsidePointOfPolygon(s, p);
            TryCrawl(best, bestPosition, bestDist, p, s, x, fg, 0, "Case A\n", debug);
        }
        // Second round, only if the first did not get close enough: start at the foot of x on each
        // edge. The modulo closes the outline, so edge 3 of a quad joins corners 3 and 0.
        for (int64_t i = 0; i < nc && bestDist > tol2; ++i) {
            const KvVec3& b = corner[i];
            const KvVec3& c = corner[(i + 1) % nc];
            KvVec3 y;
            if (!KvGetNearestPointOnLine3(y, b, c, x) || !KvCheckInBetween3(y, b, c)) continue;
            // A foot this close to a corner would repeat a start already tried in the first round.
            if ((y - b).SquareLength() <= tol2 || (y - c).SquareLength() <= tol2) continue;
            TryCrawl(best, bestPosition, bestDist, p, y, x, fg, debug ? 1 : 0, "Case B\n", debug);
        }
    }
    // No crawl ended in the right group, so vertex and record stay unchanged.
    if (!best) return 0;
    targetShell->ModifyVertexPosition(v, bestPosition);
    if (debug)
        KvPrintf("Vtx key=%d has been moved from %s to %s.\n", static_cast<int>(targetShell->GetSearchKey(v)),
                 x.Txt(KV_SRM_VECTOR_FORMAT), bestPosition.Txt(KV_SRM_VECTOR_FORMAT));
    KvSrmMappingRecord* r = RecordOf(v);
    if (!r || r->referencePolygon == best) return 0;
    r->referencePolygon = best;
    return 1;
}

// Searches outward ring by ring along connected vertices, at most depth rings. The first ring with
// an accepted link decides, and the nearest of its vertices by straight distance is returned. A
// vertex in ring 1 therefore wins over a closer one in ring 2.
KvShellVertexHandle KvShellSrmSmoother::FindNearestFixedVertex(const KvShell& target, const KvShlExtInfo& targetExt,
                                                               KvShellVertexHandle v, int takeVertex, int takeEdge,
                                                               int takeFace, int depth) {
    const KvShellSearchTable* table = target.GetSearchTable();
    if (!table) {
        KvPrintf("KvShellSrmSmoother::FindNearestFixedVertex()\n");
        KvPrintf("  Search table is needed.\n");
        return nullptr;
    }
    KvKeyStore visited(32);
    visited.EnableAutoResizing();
    // Marking v itself as visited keeps the search from returning to it.
    visited.AddKey(target.GetSearchKey(v));
    const KvVec3 x = KvSrmVertexPosition(target, v);
    KvArray<KvShellVertexHandle> front, next, joined;
    front.Append(v);
    for (; depth >= 1 && front.GetN() > 0; --depth) {
        next.Set(0, nullptr);
        KvShellVertexHandle found = nullptr;
        double foundDist = 0.0;
        for (int64_t i = 0; i < front.GetN(); ++i) {
            table->GetConnectedVertexList(joined, &target, front[i]);
            for (int64_t k = 0; k < joined.GetN(); ++k) {
                const KvShellVertexHandle w = joined[k];
                // AddKey gives KVOK only for a key not yet stored, so a vertex reached from
                // several neighbours is handled once.
                if (visited.AddKey(target.GetSearchKey(w)) != KVOK) continue;
                // Added before the link is looked at, so that the search can pass through free
                // vertices and links of unwanted kinds.
                next.Append(w);
                const KvShlExtVertexLink* link = LinkOf(target, targetExt, w);
                if (!link) continue;
                const bool accepted = (link->kind == KVSRM_MAP_VERTEX && takeVertex == 1) ||
                                      (link->kind == KVSRM_MAP_EDGE && takeEdge == 1) ||
                                      (link->kind == KVSRM_MAP_FACE && takeFace == 1);
                if (!accepted) continue;
                const double d = (KvSrmVertexPosition(target, w) - x).SquareLength();
                if (!found || d < foundDist) {
                    found = w;
                    foundDist = d;
                }
            }
        }
        // Tested only after the entire ring has been scanned, since a later vertex of the same
        // ring may be nearer.
        if (found) return found;
        front.Set(next.GetN(), next.GetArray());
    }
    return nullptr;
}

// Gives the group shared by all polygons around the vertex. Groups 3, 3 and 7 give −1, and so does
// a vertex without polygons or with only ungrouped ones. The ids come from MarkFaceGroups.
int KvShellSrmSmoother::GetTargetVertexFaceGroup(KvShellVertexHandle v) {
    if (!targetShell) return -1;
    int64_t count = 0;
    KvShellPolygonView list;
    PolygonsAround(count, list, *targetShell, v);
    if (count == 0) return -1;
    const KvShellPolygon* first = targetShell->GetPolygon(list[0]);
    if (!first) return -1;
    for (int64_t i = 1; i < count; ++i) {
        const KvShellPolygon* p = targetShell->GetPolygon(list[i]);
        if (!p || p->Scratch() != first->Scratch()) return -1;
    }
    return first->Scratch();
}

int KvShellSrmSmoother::GetReferencePolygonFaceGroup(KvShellPolygonHandle p) {
    if (!referenceShell || !p) return -1;
    const KvShellPolygon* rec = referenceShell->GetPolygon(p);
    return rec ? rec->Scratch() : -1;
}

// ---- lattice fallback --------------------------------------------------------------------------

int KvShellSrmSmoother::MapFreeVertexByLattice() {
    if (!targetShell || !referenceShell) return 1;
    KvShellLattice lattice(256);
    // Only nearest-polygon queries are made on this lattice, so both extras are switched off
    // before SetDomain runs.
    lattice.DisableInsideOutsideInfo();
    lattice.DisablePolygonToCellTable();
    if (lattice.SetDomain(referenceShell, 100000) != KVOK) return 1;
    KvProgressCounter progress;
    progress.Begin(targetShell->GetNumVertex());
    for (KvShellVertexHandle v = targetShell->FindNextVertex(nullptr); v; v = targetShell->FindNextVertex(v)) {
        progress.Increment();
        KvSrmMappingRecord* r = RecordOf(v);
        if (!r || r->referencePolygon || r->referenceConstEdge || !IsFaceVertex(v)) continue;
        int64_t count = 0;
        KvShellPolygonView list;
        PolygonsAround(count, list, *targetShell, v);
        const KvShellPolygon* around = count > 0 ? targetShell->GetPolygon(list[0]) : nullptr;
        if (!around) continue;
        // The first polygon alone decides the group here, so a vertex between two groups, which
        // ProjectBackFaceVertex gives up on, still gets a try.
        const int fg = around->Scratch();
        double distance = 0.0;
        KvVec3 nearest;
        KvShellPolygonHandle p =
            lattice.FindNearestPolygon(distance, nearest, KvSrmVertexPosition(*targetShell, v), fg >= 0 ? 1 : 0, fg);
        // With a negative fg the search is not limited to a group and may return a grouped
        // polygon; only one outside all groups is then accepted.
        if (p && GetReferencePolygonFaceGroup(p) == fg) r->referencePolygon = p;
    }
    progress.End();
    return 1;
}

// ---- normals and record copies -----------------------------------------------------------------

int KvShellSrmSmoother::GetReferenceNormalList(KvArray<KvSrmReferenceNormal>& list, KvShellVertexHandle v) {
    list.Set(0, nullptr);
    const KvSrmMappingRecord* r = RecordOf(v);
    if (!r || !referenceShell) return 1;
    auto add = [&](int64_t count, const KvShellPolygonView& polygons) {
        for (int64_t i = 0; i < count; ++i) {
            KvSrmReferenceNormal entry;
            entry.faceGroupId = GetReferencePolygonFaceGroup(polygons[i]);
            referenceShell->GetNormalOfPolygon(entry.normal, polygons[i]);
            list.Append(entry);
        }
    };
    int64_t count = 0;
    KvShellPolygonView polygons;
    if (r->referencePolygon) {
        add(1, KvShellPolygonView(&r->referencePolygon, 1));
    } else if (r->referenceConstEdge && r->segmentIndex >= 0) {
        int64_t n = 0;
        const KvShellVertexHandle* e = nullptr;
        referenceConstEdge.GetConstEdge(r->referenceConstEdge, n, e);
        const int64_t i = r->segmentIndex;
        if (n < 2) return 1;
        // On a loop the last segment wraps around: with n = 4 and i = 3 it joins e[3] and e[0]. On
        // an open edge an index without a following vertex leaves count at 0 and adds nothing.
        if (referenceConstEdge.IsLoop(r->referenceConstEdge))
            PolygonsOnEdge(count, polygons, *referenceShell, e[i % n], e[(i + 1) % n]);
        else if (i < n - 1)
            PolygonsOnEdge(count, polygons, *referenceShell, e[i], e[i + 1]);
        add(count, polygons);
    } else if (const KvShlExtVertexLink* link = LinkOf(*targetShell, *targetExtInfo, v);
               link && link->kind == KVSRM_MAP_VERTEX) {
        // MakeRecords notes no polygon for a vertex link, so the polygons are looked up around the
        // linked reference vertex.
        PolygonsAround(count, polygons, *referenceShell, referenceShell->GetVertexHandleFromId(link->value1));
        add(count, polygons);
    }
    return 1;
}

// Copies the mapping record only. The vertex's current position in the shell is not part of it, so
// a caller that wants to undo a move must keep that separately.
int KvShellSrmSmoother::SaveTargetVertex(KvSrmMappingRecord& copy, KvShellVertexHandle v) {
    const KvSrmMappingRecord* r = RecordOf(v);
    if (!r) return 0;
    copy = *r;
    return 1;
}

// Puts back a copy made by SaveTargetVertex, without moving the vertex. It returns 0 if the vertex
// has no record, for example after CleanUp.
int KvShellSrmSmoother::RestoreTargetVertex(KvShellVertexHandle v, const KvSrmMappingRecord& copy) {
    KvSrmMappingRecord* r = RecordOf(v);
    if (!r) return 0;
    *r = copy;
    return 1;
}
