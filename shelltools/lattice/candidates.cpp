// Candidate lists of the shell lattice: the polygons, vertices and edge
// pieces in the blocks that a box, a set of points or a polygon touches,
// each reported once; and the test of a polygon against its neighbours'
// edges.
#include <algorithm>

#include "foundation/bounding_box.h"
#include "foundation/inside.h"
#include "foundation/polygon_collision.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "shelltools/lattice/lattice_scratch.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

void OrderBounds(int32_t& a, int32_t& b) {
    if (b < a) std::swap(a, b);
}

}  // namespace

// Goes through the blocks with z running fastest and lists polygons in the order they are first
// met, unlike NeighboursInBlocks, which sorts by search key. The bounds may come in either order.
KVRESULT KvShellLattice::MakeListOfPolygonsThatGoThroughTheBlockRegion(KvShellPolygonHandleList& list, int32_t x0,
                                                                        int32_t y0, int32_t z0, int32_t x1,
                                                                        int32_t y1, int32_t z1) const {
    // The loops below count upward and include both ends. A range given as 5 to 2 becomes 2 to 5
    // and covers four blocks; left as it was, it would cover none.
    OrderBounds(x0, x1);
    OrderBounds(y0, y1);
    OrderBounds(z0, z1);
    list.Set(0, nullptr);
    KvLatticeScratchKeySet seen;
    for (int32_t x = x0; x <= x1; ++x)
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t z = z0; z <= z1; ++z) {
                const KvShellLatticeElem* block = GetBlock(x, y, z);
                // An index outside the lattice is reported and passed over. The other blocks still
                // count, and the result is still KVOK.
                if (!block) {
                    KvErrorPrintf("KvShellLattice::MakeListOfPolygonsThatGoThroughTheBlockRegion()\n");
                    KvErrorPrintf("  Block Index Out Of Range %d %d %d\n", x, y, z);
                    continue;
                }
                // A polygon is listed in several blocks when it spans them, and the key set lets
                // only its first appearance through.
                for (const KvShellPolygonHandle p : block->plgList)
                    if (seen.Add(shell->GetSearchKey(p))) list.Append(p);
            }
    return KVOK;
}

// Looks in the blocks of this lattice and does not turn to the sublattice, unlike the version for
// points below. When no block range can be made for the box, the list is empty and the result
// KVERR.
KVRESULT KvShellLattice::MakePossibllyCollidingPolygonList(KvShellPolygonHandleList& list, const KvVec3& c1,
                                                           const KvVec3& c2) const {
    list.Set(0, nullptr);
    KvLatticeBlockRange r;
    if (!GetBlockIndexRange(r, c1, c2)) return KVERR;
    return MakeListOfPolygonsThatGoThroughTheBlockRegion(list, r.x0, r.y0, r.z0, r.x1, r.y1, r.z1);
}

// Reduces the points to their bounding box, so the list can hold polygons that are near the box
// but far from the points themselves. No points, or a null pointer, gives KVERR and an empty list.
KVRESULT KvShellLattice::MakePossibllyCollidingPolygonList(KvShellPolygonHandleList& list, int64_t n,
                                                           const KvVec3* points) const {
    list.Set(0, nullptr);
    if (n < 1 || !points) return KVERR;
    KvBoundingBoxMaker3 box;
    box.Make(n, points);
    // Two opposite corners inside the sublattice's box put the whole box inside it, so the other
    // six need no test.
    if (InSubLatticeBox(box.min) && InSubLatticeBox(box.max))
        return subLattice->MakePossibllyCollidingPolygonList(list, n, points);
    return MakePossibllyCollidingPolygonList(list, box.min, box.max);
}

// Null bounds switch off the box test, so the result is each other polygon that shares a block
// with plHd.
KVRESULT KvShellLattice::MakePossibllyCollidingPolygonList(KvShellPolygonHandleList& plHdList,
                                                           KvShellPolygonHandle plHd) const {
    return CollectNeighbours(plHdList, plHd, nullptr, nullptr);
}

// As above, but polygons whose stored box lies apart from the given box are dropped, which
// shortens the list in crowded blocks.
KVRESULT KvShellLattice::MakePossibllyCollidingPolygonList(KvShellPolygonHandleList& plHdList,
                                                           KvShellPolygonHandle plHd, const KvVec3& boxMin,
                                                           const KvVec3& boxMax) const {
    return CollectNeighbours(plHdList, plHd, &boxMin, &boxMax);
}

// Does the work of CollectNeighbours without the polygon-to-cell table: the blocks are worked out
// from the corners held in the prepared polygon. It therefore also runs when the table is
// disabled. The polygon's own box serves as the filter, and plHd is needed to keep the polygon
// itself out of the list.
KVRESULT KvShellLattice::MakePossibllyCollidingPolygonListFromBlocks(KvShellPolygonHandleList& plHdList,
                                                                     KvShellPolygonHandle plHd,
                                                                     const KvCollisionOfPolygon& polygon) const {
    const KvCollisionOfPolygon::Polygon& own = polygon.GetPolygon1();
    if (subLattice && InSubLattice(own.count, own.points))
        return subLattice->MakePossibllyCollidingPolygonListFromBlocks(plHdList, plHd, polygon);
    plHdList.Set(0, nullptr);
    if (!shell || own.count < 1 || !own.points) return KVERR;
    KvArray<KvLatticeBlockIndex, 8> cells;
    // The prepared polygon is handed on only when its corners have been projected; otherwise the
    // block search gets null and has just the corner positions.
    const KvCollisionOfPolygon* prepared = own.projectedCorners.GetN() > 0 ? &polygon : nullptr;
    // Finding no blocks is not an error: the list stays empty and the result is KVOK.
    if (!FindCornerBlocks(cells, nullptr, own.count, own.points, prepared)) return KVOK;
    KvArray<KvShellLatticeCellRef, 8> records;
    for (const KvLatticeBlockIndex& c : cells) records.Append(KvShellLatticeCellRef{c.x, c.y, c.z, 0});
    NeighboursInBlocks(plHdList, plHd, records.GetN(), records.GetArray(), &own.boxMin, &own.boxMax);
    return KVOK;
}

// True only when each corner is inside; one corner outside keeps the search in this lattice. An
// empty or null corner list counts as outside.
bool KvShellLattice::InSubLattice(int64_t n, const KvVec3* corners) const {
    bool inside = n > 0 && corners;
    for (int64_t i = 0; inside && i < n; ++i) inside = InSubLatticeBox(corners[i]);
    return inside;
}

// The same test with the corners read from the shell; a polygon whose positions cannot be read
// counts as outside.
bool KvShellLattice::InSubLattice(KvShellPolygonHandle plHd) const {
    KvArray<KvVec3, 16> corners;
    bool inside = shell->GetPolygonVertexPositions(corners, plHd);
    for (int64_t i = 0; inside && i < corners.GetN(); ++i) inside = InSubLatticeBox(corners[i]);
    return inside;
}

// Reads the blocks of plHd from the table and leaves the gathering to NeighboursInBlocks. A
// polygon with all its corners in the sublattice is looked up there instead. With the table
// disabled it returns KVERR before touching the list, so the list means something only after KVOK.
KVRESULT KvShellLattice::CollectNeighbours(KvShellPolygonHandleList& plHdList, KvShellPolygonHandle plHd,
                                           const KvVec3* boxMin, const KvVec3* boxMax) const {
    if (plgToCellTableEnabled != 1) {
        KvPrintf("KvShellLattice::MakePossibllyCollidingPolygonList(plHdList,plHd)\n");
        KvPrintf("  This function is unavailable because plgToCellTable is disabled.\n");
        return KVERR;
    }
    if (subLattice && InSubLattice(plHd)) return subLattice->CollectNeighbours(plHdList, plHd, boxMin, boxMax);
    plHdList.Set(0, nullptr);
    const uint32_t self = shell->GetSearchKey(plHd);
    const auto* records = plgToCellTable.FindElement(1, &self);
    // A polygon without a record was entered in no block, so it has no neighbours to report.
    if (!records) return KVOK;
    NeighboursInBlocks(plHdList, plHd, records->GetN(), records->GetArray(), boxMin, boxMax);
    return KVOK;
}

// Gathers handles and their keys in step, sorts both by key and then drops repeats. The list must
// be empty on entry, because the sort pairs keys[i] with plHdList[i]; both callers clear it first.
// Null bounds mean no box test.
void KvShellLattice::NeighboursInBlocks(KvShellPolygonHandleList& plHdList, KvShellPolygonHandle plHd, int64_t n,
                                        const KvShellLatticeCellRef* records, const KvVec3* boxMin,
                                        const KvVec3* boxMax) const {
    const uint32_t self = shell->GetSearchKey(plHd);
    // The box test is the one the edge tests begin with (overlap within the
    // tolerance); the stored boxes hold their polygons, so no polygon whose
    // edges could pass it is dropped, and most of a crowded block is passed
    // over before the sort.
    const double reach = KvTolerance;
    KvArray<uint32_t, 64> keys;
    for (int64_t k = 0; k < n; ++k) {
        const KvShellLatticeCellRef& r = records[k];
        if (const KvShellLatticeElem* block = GetBlock(r.x, r.y, r.z))
            for (int32_t i = 0; i < block->plgList.GetN(); ++i) {
                const KvShellPolygonHandle p = block->plgList[i];
                // plgBoxList runs parallel to plgList, so index i must name the same polygon in
                // both.
                if (boxMin && block->plgBoxList[i].IsApart(*boxMin, *boxMax, reach)) continue;
                const uint32_t key = p->payload.searchKey;
                if (key == self) continue;
                keys.Append(key);
                plHdList.Append(p);
            }
    }
    // By search key, so that the order does not follow memory addresses.
    KvQuickSortAny<uint32_t, KvShellPolygonHandle>(keys.GetN(), keys.GetArray(), plHdList.GetArray(), 0);
    // Equal keys are neighbours after the sort, so comparing with the previous key finds each
    // repeat. Keys 9, 4, 9, 6 become 4, 6, 9, 9 and three handles are kept. The write index does
    // not pass the read index, so the list can be packed in place.
    int64_t kept = 0;
    for (int64_t i = 0; i < keys.GetN(); ++i) {
        if (i > 0 && keys[i] == keys[i - 1]) continue;
        plHdList[kept++] = plHdList[i];
    }
    plHdList.Alloc(kept, 1);
}

// Lists the vertices stored in the blocks the points span, sorted by search key and each one once.
// They are candidates by block only; no vertex position is compared with the points here.
KVRESULT KvShellLattice::MakePossibllyIncludedVertexList(KvShellVertexHandleList& list, int64_t n,
                                                         const KvVec3* points) const {
    list.Set(0, nullptr);
    KvLatticeBlockRange r;
    if (!GetBlockIndexRange(r, n, points)) return KVERR;
    KvArray<uint32_t> keys;
    for (int32_t x = r.x0; x <= r.x1; ++x)
        for (int32_t y = r.y0; y <= r.y1; ++y)
            for (int32_t z = r.z0; z <= r.z1; ++z) {
                const KvShellLatticeElem* block = GetBlock(x, y, z);
                // Unlike the polygon search over a block region, a block that cannot be had ends
                // the search with KVERR. The list then holds what was gathered so far, neither
                // sorted nor rid of repeats.
                if (!block) {
                    KvErrorPrintf("KvShellLattice::MakePossibllyIncludedVertexList()\n");
                    KvErrorPrintf("  Internal Error(1)\n");
                    return KVERR;
                }
                for (const KvShellVertexHandle v : block->vtxList) {
                    keys.Append(shell->GetSearchKey(v));
                    list.Append(v);
                }
            }
    KvQuickSortAny<uint32_t, KvShellVertexHandle>(keys.GetN(), keys.GetArray(), list.GetArray(), 0);
    // Keeps the first of each run of equal keys; the keys themselves are not packed, so the
    // comparison with the previous one stays valid.
    int64_t kept = 0;
    for (int64_t i = 0; i < keys.GetN(); ++i)
        if (i == 0 || keys[i] != keys[i - 1]) list[kept++] = list[i];
    list.Alloc(kept, 1);
    return KVOK;
}

// Returns two lists in step: piece i has its end vertices at pairs[2i] and pairs[2i + 1] and its
// tag at tags[i], so piece 3 is found at pairs[6], pairs[7] and tags[3].
KVRESULT KvShellLattice::MakeEdgePieceListByBoundingBox(KvShellVertexHandleList& pairs, KvArray<int32_t>& tags,
                                                        const KvVec3& c1, const KvVec3& c2) const {
    pairs.Set(0, nullptr);
    tags.Set(0, nullptr);
    KvLatticeBlockRange r;
    if (!GetBlockIndexRange(r, c1, c2)) return KVERR;
    KvLatticeScratchKeySet seen;
    for (int32_t x = r.x0; x <= r.x1; ++x)
        for (int32_t y = r.y0; y <= r.y1; ++y)
            for (int32_t z = r.z0; z <= r.z1; ++z) {
                const KvShellLatticeElem* block = GetBlock(x, y, z);
                if (!block) {
                    KvErrorPrintf("KvShellLattice::MakeEdgePieceListByBoundingBox()\n");
                    KvErrorPrintf("  Internal Error(1)\n");
                    return KVERR;
                }
                for (const KvShellLatticeEdgePiece& e : block->edgePieceList) {
                    // The key is made from both end vertices. A piece met again in another block
                    // is passed over, and the tag of the first one met stands.
                    if (!seen.Add(KvLatticePieceKey(shell->GetSearchKey(e.vtHd1), shell->GetSearchKey(e.vtHd2)))) continue;
                    pairs.Append(e.vtHd1);
                    pairs.Append(e.vtHd2);
                    tags.Append(e.tag);
                }
            }
    return KVOK;
}

// Tests the edges of nearby polygons against the face of plHd and stops at the first hit. It works
// one way: the edges of plHd are not tested against the other faces, so a full check has to ask
// the other polygons as well. A missing shell or unreadable corners give 0, the same answer as no
// intersection.
KVBOOL KvShellLattice::CheckPolygonIntersection(KvShellPolygonHandle plHd) const {
    KvArray<KvVec3, 16> corners;
    if (!shell || !shell->GetPolygonVertexPositions(corners, plHd)) return 0;
    int64_t nOwn = 0;
    const KvShellVertexHandle* own = nullptr;
    shell->GetVertexListOfPolygon(nOwn, own, plHd);
    KvCollisionOfPolygon polygon;
    polygon.SetPolygon1(static_cast<int>(corners.GetN()), corners.GetArray());
    // Projecting once here serves all the edge tests below; it must follow SetPolygon1, which
    // supplies the corners.
    polygon.PrecomputeProjectionOfPolygon1();
    KvShellPolygonHandleList neighbours;
    if (plgToCellTableEnabled == 1) {
        MakePossibllyCollidingPolygonList(neighbours, plHd);
    } else {
        // Without the table the blocks under the polygon's box stand in for
        // the blocks it was entered in.
        KvBoundingBoxMaker3 box;
        box.Make(corners.GetN(), corners.GetArray());
        MakePossibllyCollidingPolygonList(neighbours, box.min, box.max);
    }
    // An edge that ends at one of the polygon's own vertices touches it there by construction, so
    // counting such edges would report adjoining polygons as intersecting.
    auto isOwn = [&](KvShellVertexHandle v) { return std::find(own, own + nOwn, v) != own + nOwn; };
    for (const KvShellPolygonHandle other : neighbours) {
        // The search by box lists plHd itself, while the one through the table has already left it
        // out.
        if (other == plHd) continue;
        int64_t n = 0;
        const KvShellVertexHandle* v = nullptr;
        if (!shell->GetVertexListOfPolygon(n, v, other)) continue;
        for (int64_t i = 0; i < n; ++i) {
            // Edge i runs from the previous vertex to vertex i, and for i = 0 the previous one is
            // the last. Four vertices give 3-0, 0-1, 1-2 and 2-3.
            const KvShellVertexHandle a = v[i == 0 ? n - 1 : i - 1], b = v[i];
            if (isOwn(a) || isOwn(b)) continue;
            KvVec3 pa, pb;
            shell->GetVertexPosition(pa, a);
            shell->GetVertexPosition(pb, b);
            if (polygon.CheckIntersectionBetweenPolygon1AndEdge(pa, pb)) return 1;
        }
    }
    return 0;
}
