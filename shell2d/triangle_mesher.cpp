/*
 * Stores triangles in a linked list mirrored by two lookup tables, one by vertex pair and one by
 * the triangle's own key, and improves them by exchanging the diagonal of two neighbours. Table
 * keys are computed from the vertices, so a triangle gets its vertices before it is entered and
 * must keep them until it is taken out. Removal goes from tables to list to memory.
 * ImproveBySwappingEdges picks triangles by their shape measure, where smaller is better, and lets
 * TestSwapEdge and SwapEdge do the exchange.
 */
#include "shell2d/triangle_mesher.h"

#include <algorithm>

#include "foundation/exception.h"
#include "foundation/inside.h"
#include "foundation/memory.h"
#include "foundation/printf.h"

using KvTriangleNode = KvList<KvShell2dTriangleMesh>;

namespace {

// The owner is read from the node itself, so the handle has to be null or point to a triangle not
// yet freed.
bool Owned(const KvShell2dTriangleMesher* mesher, KvShell2dTriangleHandle t) {
    return t && t->payload.owner == mesher;
}

// The three edges of a triangle as key pairs, in the order the tables use.
void EdgeKeys(const KvShell2dTriangleMesh& t, uint32_t keys[3][2]) {
    // Vertices with keys 5, 8 and 9 give the pairs (9, 5), (5, 8) and (8, 9). All three vertices
    // must be set.
    const uint32_t k0 = t.vertex[0]->payload.searchKey;
    const uint32_t k1 = t.vertex[1]->payload.searchKey;
    const uint32_t k2 = t.vertex[2]->payload.searchKey;
    keys[0][0] = k2;
    keys[0][1] = k0;
    keys[1][0] = k0;
    keys[1][1] = k1;
    keys[2][0] = k1;
    keys[2][1] = k2;
}

}  // namespace

// --- edge-to-triangle table ---

KVRESULT KvShell2dTriangleMeshEdgToTriTable::AddTriangle(KvShell2dTriangleMesher* mesher, KvShell2dTriangleHandle t) {
    if (!Owned(mesher, t)) return KVERR;
    uint32_t keys[3][2];
    EdgeKeys(t->payload, keys);
    // The triangle is filed once under each side, so the list found for an edge holds the
    // triangles that meet there.
    for (auto& pair : keys) {
        if (!AddElement(2, pair, t)) {
            KvErrorPrintf("KvShell2dTriangleMeshEdgToTriTable::AddTriangle()\n");
            KvErrorPrintf("  Cannot add an element!\n");
            return KVERR;
        }
    }
    return KVOK;
}

KVRESULT KvShell2dTriangleMeshEdgToTriTable::DeleteTriangle(KvShell2dTriangleMesher* mesher,
                                                            KvShell2dTriangleHandle t) {
    if (!Owned(mesher, t)) return KVERR;
    uint32_t keys[3][2];
    // The pairs are worked out again from the current vertices; had these changed since
    // AddTriangle, the old entries would not be found.
    EdgeKeys(t->payload, keys);
    for (auto& pair : keys) {
        if (!DeleteElement(2, pair, t)) {
            KvErrorPrintf("T%d %s %d  Cannot delete an element!\n", mesher->messageTag,
                          "KvShell2dTriangleMeshEdgToTriTable::DeleteTriangle", 119);
            return KVERR;
        }
    }
    return KVOK;
}

const KvShell2dTriangleMeshEdgToTriTable::TriangleList* KvShell2dTriangleMeshEdgToTriTable::FindTriangleListByEdge(
    KvShell2dTriangleMesher*, KvShell2dVertexHandle a, KvShell2dVertexHandle b) {
    if (!a || !b) return nullptr;
    const uint32_t keys[2] = {a->payload.searchKey, b->payload.searchKey};
    return FindElement(2, keys);
}

// --- both tables ---

KVRESULT KvShell2dTriangleSearchTable::AddTriangle(KvShell2dTriangleMesher* mesher, KvShell2dTriangleHandle t) {
    const KVRESULT edges = edgToTriTable.AddTriangle(mesher, t);
    // The edge table has already refused a null or foreign handle, but its result is only looked
    // at later, so the check is repeated before the key is read.
    if (!Owned(mesher, t)) return KVERR;
    const KVRESULT key = keyTable.AddElement(t->payload.searchKey, t);
    return edges && key ? KVOK : KVERR;
}

KVRESULT KvShell2dTriangleSearchTable::DeleteTriangle(KvShell2dTriangleMesher* mesher, KvShell2dTriangleHandle t) {
    const KVRESULT edges = edgToTriTable.DeleteTriangle(mesher, t);
    if (!Owned(mesher, t)) return KVERR;
    // The key is read from the node, so this has to run before the triangle is freed.
    const KVRESULT key = keyTable.DeleteElement(t->payload.searchKey);
    return edges && key ? KVOK : KVERR;
}

void KvShell2dTriangleSearchTable::CleanUp() {
    // The mesher is cleaned before every small hole it fills: an empty table
    // is not swept, and of the key table only rows that hold something are
    // given back (an empty row owns no storage).
    if (edgToTriTable.nElement > 0) edgToTriTable.PrepareTable();
    auto& rows = keyTable.buckets;
    for (int b = 0; b < rows.N1; ++b)
        if (rows.N2[b] != 0 || rows.GetRow(b)) rows.ResizeN2(b, 0);
    // The rows were released directly and not through DeleteElement, so the count is reset by
    // hand.
    keyTable.nElement = 0;
}

// --- the mesher ---

KvShell2dTriangleMesher::KvShell2dTriangleMesher(int64_t n) : triangleSearchTable_(n) {}

KvShell2dTriangleMesher::~KvShell2dTriangleMesher() { FreeAllTriangles(); }

void KvShell2dTriangleMesher::FreeAllTriangles() {
    KvShell2dTriangleHandle t = triangleList_;
    while (t) {
        // The link is read before the block that holds it is freed.
        KvShell2dTriangleHandle next = t->next;
        KvDeleteBlock(t);  // frees its cache table and counts the node out
        t = next;
    }
    triangleList_ = nullptr;
}

void KvShell2dTriangleMesher::CleanUp() {
    DetachSearchTable();
    FreeAllTriangles();
    if (constEdgeTable_.nElement > 0) constEdgeTable_.PrepareTable();
    // Until this point the tables still hold handles to the freed triangles, so no lookup may come
    // between the two steps.
    triangleSearchTable_.CleanUp();
    KvShell2d::CleanUp();
}

KVRESULT KvShell2dTriangleMesher::AddConstEdge(KvShell2dVertexHandle a, KvShell2dVertexHandle b) {
    if (!a || !b) return KVERR;
    const uint32_t keys[2] = {a->payload.searchKey, b->payload.searchKey};
    // The stored value 0 carries no meaning; TestSwapEdge only asks whether the pair has an entry.
    return constEdgeTable_.AddElement(2, keys, 0);
}

// The new node has a key and an owner and is linked into the list, but it has no vertices and is
// in neither table. The caller has to fill in the vertices and then enter it, or unlink and free
// it.
KvShell2dTriangleHandle KvShell2dTriangleMesher::CreateNewTriangle() {
    KvShell2dTriangleHandle t = KvNewBlock<KvTriangleNode>(1);
    if (!t) {
        KvExceptionHandler::Notify(1, "KvShell2dTriangleMesher::CreateNewTriangle()");
        return nullptr;
    }
    t->payload.searchKey = GetNewKey();
    t->payload.owner = this;
    triangleList_ = KvTriangleNode::Append(triangleList_, t);
    return t;
}

KVRESULT KvShell2dTriangleMesher::DeleteTriangle(KvShell2dTriangleHandle t) {
    if (!Owned(this, t)) return KVERR;
    // The tables need the vertices and the key of the triangle, so they are served first.
    // Unlinking then yields the new head of the list, and the block is freed last.
    triangleSearchTable_.DeleteTriangle(this, t);
    triangleList_ = KvTriangleNode::DeleteFromList(t);
    KvDeleteBlock(t);
    return KVOK;
}

KvShell2dTriangleHandle KvShell2dTriangleMesher::FindNextTriangle(KvShell2dTriangleHandle t) const {
    if (!t) return triangleList_;
    if (!Owned(this, t)) {
        KvErrorPrintf("KvShell2dTriangleMesh::FindNextTriangle()\n");
        KvErrorPrintf("  Tried to access to a triangle by a handle of another mesh\n");
        return nullptr;
    }
    // To delete while walking the list, fetch the next triangle first: a deleted handle cannot be
    // passed in again.
    return t->next;
}

const KvShell2dTriangleMesh* KvShell2dTriangleMesher::GetTriangle(KvShell2dTriangleHandle t) const {
    return Owned(this, t) ? &t->payload : nullptr;
}

KvShell2dTriangleHandle KvShell2dTriangleMesher::MakeTriangle(KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                                                              KvShell2dVertexHandle c) {
    KvShell2dTriangleHandle t = CreateNewTriangle();
    if (!t) return nullptr;
    t->payload.vertex[0] = a;
    t->payload.vertex[1] = b;
    t->payload.vertex[2] = c;
    triangleSearchTable_.AddTriangle(this, t);
    return t;
}

// --- edge swapping ---

KVBOOL KvShell2dTriangleMesher::TestSwapEdge(KvShell2dVertexHandle newDiagonal[2],
                                             KvShell2dVertexHandle newTriangle[2][3],
                                             KvShell2dTriangleHandle oldTriangle[2], KvShell2dVertexHandle a,
                                             KvShell2dVertexHandle b) {
    const auto* list = FindTriangleListByEdge(a, b);
    // An edge with a triangle on one side only has no second diagonal to change to.
    if (!list || list->GetN() != 2) return 0;
    const uint32_t keys[2] = {a->payload.searchKey, b->payload.searchKey};
    const auto* fixed = constEdgeTable_.FindElement(2, keys);
    if (fixed && fixed->GetN() > 0) return 0;
    const KvShell2dTriangleHandle t1 = (*list)[0], t2 = (*list)[1];
    oldTriangle[0] = t1;
    oldTriangle[1] = t2;

    KvShell2dVertexHandle x = t1->payload.vertex[0], y = t1->payload.vertex[1], z = t1->payload.vertex[2];
    bool placed = false;
    // Turns the corners until the edge joins x and z. For triangle (1, 2, 3) and edge 1-2 the
    // steps are (3, 1, 2) and (2, 3, 1), which fits with 3 as the far corner y. Turning keeps the
    // cyclic order, so the triangle's orientation is not lost.
    for (int turn = 0; turn < 3 && !placed; ++turn) {
        placed = (x == a && z == b) || (x == b && z == a);
        if (!placed) {
            KvShell2dVertexHandle keep = z;
            z = y;
            y = x;
            x = keep;
        }
    }
    const KvShell2dVertexHandle p = x, r = y, s = z;
    KvShell2dVertexHandle d = nullptr;
    // The corner of the second triangle that the first lacks is the other end of the new diagonal.
    for (KvShell2dVertexHandle v : t2->payload.vertex)
        if (v != p && v != r && v != s) {
            d = v;
            break;
        }
    if (!placed || !d) {
        KvErrorPrintf("KvShell2dTriangleMesher::TestSwapEdge()\n");
        KvErrorPrintf("  Internal Error. Triangle Table Conflict.\n");
        return 0;
    }
    // Around the quadrilateral p, r, s, d the old diagonal joins corners 0 and 2, the new one 1
    // and 3. With p (0, 0), s (4, 0), r (2, -1) and d (2, 1) the new midpoint (2, 0) is inside;
    // with r (6, -1) and d (6, 1) it is (6, 0), beyond s, and the swap is refused.
    KvVec2 quad[4];
    if (!GetProjectedVertexPosition(p, quad[0]) || !GetProjectedVertexPosition(r, quad[1]) ||
        !GetProjectedVertexPosition(s, quad[2]) || !GetProjectedVertexPosition(d, quad[3]))
        return 0;
    // A flip of a non-convex quadrilateral, or one whose new diagonal would
    // touch the boundary, is refused.
    if (KvCheckInsidePolyg2((quad[1] + quad[3]) * 0.5, 4, quad) != KVINSIDE) return 0;
    newDiagonal[0] = r;
    newDiagonal[1] = d;
    // Both new triangles go round in the same direction as p, r, s.
    newTriangle[0][0] = p;
    newTriangle[0][1] = r;
    newTriangle[0][2] = d;
    newTriangle[1][0] = r;
    newTriangle[1][1] = s;
    newTriangle[1][2] = d;
    return 1;
}

KVRESULT KvShell2dTriangleMesher::SwapEdge(KvShell2dVertexHandle newDiagonal[2],
                                           KvShell2dTriangleHandle newTriangle[2], KvShell2dVertexHandle a,
                                           KvShell2dVertexHandle b) {
    KvShell2dVertexHandle corners[2][3];
    KvShell2dTriangleHandle old[2];
    if (!TestSwapEdge(newDiagonal, corners, old, a, b)) return KVERR;
    // Both new nodes are had before anything is deleted, so that a failed
    // allocation leaves the mesh as it was.
    KvShell2dTriangleHandle made[2] = {CreateNewTriangle(), nullptr};
    if (made[0]) made[1] = CreateNewTriangle();
    if (!made[1]) {
        if (made[0]) {
            // This node was never entered in the tables, so it is unlinked directly and not
            // through DeleteTriangle.
            triangleList_ = KvTriangleNode::DeleteFromList(made[0]);
            KvDeleteBlock(made[0]);
        }
        return KVERR;
    }
    // The old pair leaves before the new one enters, so the outer edges never list more triangles
    // than really meet there. Handles to the old pair are dead from here on.
    DeleteTriangle(old[0]);
    DeleteTriangle(old[1]);
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 3; ++i) made[k]->payload.vertex[i] = corners[k][i];
        triangleSearchTable_.AddTriangle(this, made[k]);
        newTriangle[k] = made[k];
    }
    return KVOK;
}

KVRESULT KvShell2dTriangleMesher::ImproveBySwappingEdges(double threshold) {
    // Keys are collected, not handles: swaps free nodes and change the list, and a stale key can
    // be looked up where a stale handle cannot. Triangles made during the pass are not revisited.
    KvArray<uint32_t, 64> candidates;
    for (KvShell2dTriangleHandle t = triangleList_; t; t = t->next) {
        double m = 0.0;
        GetTriangleShapeMeasure(m, t->payload.vertex[0], t->payload.vertex[1], t->payload.vertex[2]);
        if (m > threshold) candidates.Append(t->payload.searchKey);
    }
    for (uint32_t key : candidates) {
        const KvShell2dTriangleHandle t = triangleSearchTable_.FindTriangle(key);
        if (!t) continue;  // an earlier swap took it
        double m0 = 0.0;
        const KvShell2dVertexHandle x = t->payload.vertex[0], y = t->payload.vertex[1], z = t->payload.vertex[2];
        GetTriangleShapeMeasure(m0, x, y, z);
        const KvShell2dVertexHandle sides[3][2] = {{z, x}, {x, y}, {y, z}};
        for (const auto& side : sides) {
            KvShell2dVertexHandle diagonal[2], corners[2][3];
            KvShell2dTriangleHandle old[2];
            if (!TestSwapEdge(diagonal, corners, old, side[0], side[1])) continue;
            double m1 = 0.0, m2 = 0.0;
            GetTriangleShapeMeasure(m1, corners[0][0], corners[0][1], corners[0][2]);
            GetTriangleShapeMeasure(m2, corners[1][0], corners[1][1], corners[1][2]);
            const double mx = std::max(m1, m2);
            // Applies when all values are below 10: with m0 = 5 a worst new value of 4.97 exceeds
            // 4.95 and ends the work on this triangle, its other sides included. With m0 = 12 the
            // test is skipped.
            if (m0 < 10.0 && mx < 10.0 && mx > 0.99 * m0) break;  // too little gain
            // Both new triangles have to beat the old one: from 20, a pair of 15 and 8 is taken,
            // while 25 and 8 moves on to the next side.
            if (m1 < m0 && m2 < m0) {
                KvShell2dTriangleHandle made[2];
                SwapEdge(diagonal, made, side[0], side[1]);
                // The swap has freed t, so its remaining sides must not be tried.
                break;
            }
        }
    }
    return KVOK;
}

KVBOOL KvShell2dTriangleMesher::IsAcceptableTriangle(KvShell2dVertexHandle, KvShell2dVertexHandle,
                                                     KvShell2dVertexHandle) {
    return 0;
}

KVRESULT KvShell2dTriangleMesher::GetTriangleShapeMeasure(double& measure, KvShell2dVertexHandle,
                                                          KvShell2dVertexHandle, KvShell2dVertexHandle) {
    // With this value for every triangle no swap is ever smaller than what it replaces, so
    // ImproveBySwappingEdges leaves the mesh unchanged.
    measure = 1e32;
    return KVERR;
}
