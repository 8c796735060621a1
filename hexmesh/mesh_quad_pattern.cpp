// Two arrangements around a quad face that the non-conformity repair
// rebuilds: a box outlined by the quad and two quads on opposite edges and
// filled by tets (three-quad pattern), and the closed shape of a seven-node
// cell on the quad (4Q2T pattern); and the faces a set of elements exposes.
// All read the mesh only.

#include <algorithm>
#include <cstdint>

#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace {

// Heads the messages of AssembleBox, which runs for Find3QPattern as well as for
// Assemble3QPattern, so it can appear for a pair of sides that was only being tried.
const char kAssembleHeading[] = "KvHexDominantMesh::Assemble3QPattern()\n";

// Whether a face of the four distinct corners, or two triangles splitting
// them along a diagonal, may be there: a quadrilateral's four sides, or the
// triangles' five, are edges of the mesh among the six pairs.
bool MayHoldFaceOrSplit(const KvHexDominantMesh& mesh, const KvMeshNodeHandle c[4]) {
    // The edge count says nothing useful about a node that is not live, so the full search is left
    // to decide.
    for (int i = 0; i < 4; ++i)
        if (!mesh.nodeStore.IsLive(c[i])) return true;
    int joined = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            KvMeshEdgeHandle e;
            joined += mesh.FindEdgeByNodes(e, c[i], c[j]) ? 1 : 0;
        }
    // The test only rules out: four joined pairs need not form a ring, so a true answer still has
    // to be confirmed by searching for the faces.
    return joined >= 4;
}

// The face searches of a box's assembly. Under one search for a box the
// mesh does not change, and each pair of sides asks again for the base and
// often for the faces of the last pair: those answers are kept.
class BoxFaceSearch {
public:
    BoxFaceSearch(const KvHexDominantMesh& mesh, bool remember) : mesh_(mesh), remember_(remember) {}

    // Nodes are compared in the order given, so the same face asked for from another corner is a
    // miss and costs one more search, never a wrong answer. n may be at most 4, the room in
    // Answer. An empty result is remembered too, which spares repeated failing searches.
    bool Find(KvArray<KvMeshElem2dHandle, 128>& list, int n, const KvMeshNodeHandle node[]) {
        if (!remember_) return mesh_.FindElem2dIncludingNodes(list, n, node) != 0;
        for (const Answer& a : answer_)
            if (a.n == n && std::equal(node, node + n, a.node)) {
                list.Set(a.nFound, a.found);
                return a.result;
            }
        const bool result = mesh_.FindElem2dIncludingNodes(list, n, node) != 0;
        // A longer list does not fit in Answer, so it is returned but not kept, and the same
        // question searches the mesh again.
        if (list.GetN() <= kKept) {
            Answer a;
            a.n = n;
            std::copy(node, node + n, a.node);
            a.nFound = static_cast<int>(list.GetN());
            std::copy(list.begin(), list.end(), a.found);
            a.result = result;
            answer_.Append(a);
        }
        return result;
    }

private:
    static constexpr int kKept = 4;
    struct Answer {
        int n = 0;
        KvMeshNodeHandle node[4];
        int nFound = 0;
        KvMeshElem2dHandle found[kKept];
        bool result = false;
    };
    // Held by reference: the search must not outlive the mesh, and a remembering one must be
    // dropped once the mesh changes, as nothing here clears old answers.
    const KvHexDominantMesh& mesh_;
    bool remember_;
    KvArray<Answer, 24> answer_;
};

// Builds the box as hexahedron nodes: 0 to 3 are the corners of base, and node 4 + j is the one
// joined to corner j by a side face's edge. Each of the six faces must then exist in the mesh as
// one quad or as two triangles. Top nodes may coincide, which turns faces into triangles or edges.
// On KVERR the outputs may be partly filled and must not be used.
KVRESULT AssembleBox(const KvHexDominantMesh& mesh, BoxFaceSearch& search, KvMeshNodeHandle node[8], int& nQuad,
                     KvMeshElem2dHandle quad[6], int& nTri, KvMeshElem2dHandle tri[12], KvMeshElem2dHandle base,
                     KvMeshElem2dHandle side0, KvMeshElem2dHandle side1) {
    nQuad = nTri = 0;
    const KvMeshElem2d* b = mesh.GetElem2d(base);
    if (!b || b->GetNodeList(node) != 4) return KVERR;
    for (int j = 4; j < 8; ++j) node[j] = KvMeshNodeHandle();
    for (KvMeshElem2dHandle s : {side0, side1}) {
        const KvMeshElem2d* f = mesh.GetElem2d(s);
        if (!f) return KVERR;
        KvMeshNodeHandle c[4];
        const int nc = f->GetNodeList(c);
        for (int i = 0; i < nc; ++i) {
            const KvMeshNodeHandle p = c[i], q = c[(i + 1) % nc];
            const int jp = static_cast<int>(std::find(node, node + 4, p) - node);
            const int jq = static_cast<int>(std::find(node, node + 4, q) - node);
            // Only an edge with exactly one end on the base leads upward. For a side with corners
            // n0, n1, t1, t0, the edges n0-n1 and t1-t0 are skipped, n1-t1 sets node 5 and t0-n0
            // sets node 4.
            if ((jp < 4) == (jq < 4)) continue;
            const int j = jp < 4 ? jp : jq;
            const KvMeshNodeHandle top = jp < 4 ? q : p;
            if (node[4 + j].IsNull()) {
                // When both sides reach the same base corner they must agree on the node above it;
                // otherwise they do not bound one box.
                node[4 + j] = top;
            } else if (node[4 + j] != top) {
                KvErrorPrintf("%s", kAssembleHeading);
                KvErrorPrintf("  Assemble Error.  Side faces may be incorrect.\n");
                return KVERR;
            }
        }
    }
    for (int j = 4; j < 8; ++j) {
        if (!node[j].IsNull()) continue;
        KvErrorPrintf("%s", kAssembleHeading);
        KvErrorPrintf("  Assemble Error.  Supposed to find four vertices, but didn't find.\n");
        return KVERR;
    }
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, KVMESH_HEX, node);
    int found = 0;
    KvArray<KvMeshElem2dHandle, 128> list[2];
    for (int f = 0; f < nFace; ++f) {
        KvMeshNodeHandle* c = face[f];
        int& m = size[f];
        // A node met twice gives way to the face's last node.
        for (int i = 0; i < m; ++i)
            for (int k = i + 1; k < m; ++k)
                if (c[k] == c[i]) {
                    c[i] = c[--m];
                    // The node moved into place i has not been compared there yet, so the scan
                    // starts over. For A, A, B, B the first pass leaves B, A, B and the next B, A.
                    // The move can break the cyclic order, which no longer matters with three
                    // nodes or fewer.
                    i = -1;
                    break;
                }
        // Two nodes left is allowed: the face has collapsed to an edge, as the top does when both
        // sides share their upper edge, and it adds neither a quad nor a triangle.
        if (m < 2) {
            KvErrorPrintf("%s", kAssembleHeading);
            KvErrorPrintf("  Too many redundant node?\n");
            return KVERR;
        }
        auto firstTriangle = [&](const KvArray<KvMeshElem2dHandle, 128>& l) {
            for (KvMeshElem2dHandle h : l)
                if (mesh.elem2dStore.Slot(h)->GetType() == KVMESH_TRI) return h;
            return KvMeshElem2dHandle();
        };
        if (m == 3) {
            search.Find(list[0], 3, c);
            const KvMeshElem2dHandle t = firstTriangle(list[0]);
            if (t.IsNull()) return KVERR;
            tri[nTri++] = t;
        } else if (m == 4) {
            // Sides that belong to different boxes fail here, at the top:
            // what its corners' edges rule out is not searched for.
            if (f == 1 && !MayHoldFaceOrSplit(mesh, c)) return KVERR;
            if (search.Find(list[0], 4, c) && list[0].GetN() == 1) {
                quad[nQuad++] = list[0][0];
                // Bits 1, 2 and 4 mark base, side0 and side1 as met among the box's faces. They
                // are set only where four nodes gave a single element, so a side that is a
                // triangle never gets its bit.
                found |= list[0][0] == base ? 1 : list[0][0] == side0 ? 2 : list[0][0] == side1 ? 4 : 0;
                continue;
            }
            bool split = false;
            // d = 0 tries the diagonal c0-c2 with triangles c0, c1, c2 and c2, c3, c0; d = 1 tries
            // c1-c3 with c1, c2, c3 and c3, c0, c1. Both halves must be found for the same
            // diagonal, and the loop stops with their lists still in place for the picks below.
            for (int d = 0; d < 2 && !split; ++d) {
                const KvMeshNodeHandle t0[3] = {c[d], c[d + 1], c[(d + 2) % 4]};
                const KvMeshNodeHandle t1[3] = {c[(d + 2) % 4], c[(d + 3) % 4], c[d]};
                split = search.Find(list[0], 3, t0) && search.Find(list[1], 3, t1);
            }
            if (!split) return KVERR;
            // A search by three nodes can also return a quad that contains them, so a real
            // triangle is required for each half.
            const KvMeshElem2dHandle a = firstTriangle(list[0]), z = firstTriangle(list[1]);
            if (a.IsNull() || z.IsNull()) return KVERR;
            tri[nTri++] = a;
            tri[nTri++] = z;
        }
    }
    if (found != 7) {
        KvErrorPrintf("%s", kAssembleHeading);
        KvErrorPrintf("  baseEl2d or sideEl2d is not included in the assembled pattern %d.\n", found);
        return KVERR;
    }
    return KVOK;
}

}  // namespace

// A face used by just one of the given elements is exposed. Two tets sharing a face list eight
// faces; the shared one appears twice and is dropped, leaving six. Handles that resolve to no
// element are skipped, and an element given twice cancels its own faces.
KVRESULT KvHexDominantMesh::GetOuterElem2dOfElem3dSet(KvMeshElem2dList& out, int n,
                                                      const KvMeshElem3dHandle elem[]) const {
    KvArray<KvMeshElem2dHandle, 64> face;
    for (int i = 0; i < n; ++i) {
        const KvMeshElem3d* r = GetElem3d(elem[i]);
        if (!r) continue;
        for (int k = 0; k < r->GetNumFace(); ++k) face.Append(r->face[k]);
    }
    // Sorting puts equal handles side by side, so that the loop below can judge each face by the
    // length of its run.
    std::sort(face.begin(), face.end());
    out.Set(0, nullptr);
    for (int64_t i = 0; i < face.GetN();) {
        int64_t j = i + 1;
        while (j < face.GetN() && face[j] == face[i]) ++j;
        if (j == i + 1) out.Append(face[i]);
        i = j;
    }
    // By search key, so that the order does not follow handle values.
    std::sort(out.begin(), out.end(), [this](KvMeshElem2dHandle a, KvMeshElem2dHandle b) {
        return elem2dStore.Slot(a)->searchKey < elem2dStore.Slot(b)->searchKey;
    });
    return KVOK;
}

// ---- Three-quad pattern -------------------------------------------------------------------

KVRESULT KvHexDominantMesh::Assemble3QPattern(KvMeshNodeHandle node[8], int& nQuad, KvMeshElem2dHandle quad[6],
                                              int& nTri, KvMeshElem2dHandle tri[12], KvMeshElem2dHandle base,
                                              KvMeshElem2dHandle side0, KvMeshElem2dHandle side1) const {
    // A single assembly gains little from kept answers, so remembering is off.
    BoxFaceSearch search(*this, false);
    return AssembleBox(*this, search, node, nQuad, quad, nTri, tri, base, side0, side1);
}

// Takes the elements made of the box's eight nodes, requires them all to be tets, and then checks
// that their exposed faces lie on the box's own faces. An exposed face elsewhere means that the
// tets do not fill the box up to its boundary. An empty list fails.
KVBOOL KvHexDominantMesh::Is3QPatternFilledByTet(KvMeshElem3dList& list, const KvMeshNodeHandle node[8], int nQuad,
                                                 const KvMeshElem2dHandle quad[], int nTri,
                                                 const KvMeshElem2dHandle tri[]) const {
    if (!FindElem3dMadeOfNodes(list, 8, node) || list.GetN() == 0) return 0;
    for (KvMeshElem3dHandle h : list)
        if (elem3dStore.Slot(h)->GetType() != KVMESH_TET) return 0;
    KvMeshElem2dList outer;
    GetOuterElem2dOfElem3dSet(outer, static_cast<int>(list.GetN()), list.GetArray());
    for (KvMeshElem2dHandle f : outer) {
        bool inQuad = false;
        // A tet's face can't be the quad itself, so it is matched by lying within one; the box's
        // triangles are matched by handle.
        for (int q = 0; q < nQuad && !inQuad; ++q)
            inQuad = elem2dStore.Slot(f)->GetType() == KVMESH_TRI && TriIsIncludedInQuad(f, quad[q]);
        if (!inQuad && std::find(tri, tri + nTri, f) == tri + nTri) return 0;
    }
    return 1;
}

// Tries each quad on e1 with each quad on e2, leaving out base, and stops at the first pair that
// both assembles and is filled by tets. Every attempt overwrites the output arguments, so they
// have meaning only when 1 is returned.
KVBOOL KvHexDominantMesh::Find3QPattern(KvMeshElem3dList& list, KvMeshNodeHandle node[8], int& nQuad,
                                        KvMeshElem2dHandle quad[6], int& nTri, KvMeshElem2dHandle tri[12],
                                        KvMeshElem2dHandle base, KvMeshEdgeHandle e1, KvMeshEdgeHandle e2) const {
    const KvMeshEdge* a = GetEdge(e1);
    const KvMeshEdge* b = GetEdge(e2);
    if (!a || !b) return 0;
    auto sideQuad = [&](KvMeshElem2dHandle h) { return h != base && elem2dStore.Slot(h)->GetType() == KVMESH_QUAD; };
    // One search serves all the pairs, which is valid because nothing in these loops changes the
    // mesh.
    BoxFaceSearch search(*this, true);
    for (KvMeshElem2dHandle s0 : a->elem2dList) {
        if (!sideQuad(s0)) continue;
        for (KvMeshElem2dHandle s1 : b->elem2dList)
            if (sideQuad(s1) && AssembleBox(*this, search, node, nQuad, quad, nTri, tri, base, s0, s1) &&
                Is3QPatternFilledByTet(list, node, nQuad, quad, nTri, tri))
                return 1;
    }
    return 0;
}

// ---- 4Q2T pattern -----------------------------------------------------------------------------

KVBOOL KvHexDominantMesh::Is4Q2TPattern(KvMeshElem2dHandle& opposite, KvMeshElem2dHandle base,
                                        const KvMeshElem2dHandle side[4]) const {
    // Cleared before any test, so that a caller finds a null handle after an early return.
    opposite = KvMeshElem2dHandle();
    if (std::find(side, side + 4, base) != side + 4) return 0;
    const KvMeshElem2d* b = GetElem2d(base);
    if (!b) return 0;
    KvMeshNodeHandle bc[4];
    b->GetNodeList(bc);
    KvMeshNodeHandle c[4][4];
    const KvMeshNodeHandle* corner[4];
    int nc[4];
    for (int s = 0; s < 4; ++s) {
        const KvMeshElem2d* f = GetElem2d(side[s]);
        if (!f) return 0;
        nc[s] = f->GetNodeList(c[s]);
        corner[s] = c[s];
    }
    return Is4Q2TPatternOfCorners(opposite, base, bc, side, corner, nc);
}

// Does the work of Is4Q2TPattern for corners already read; base and the sides must be live
// handles. With base a, b, c, d, the sides could be the triangle d, a, t0 and the quads a, b, t1,
// t0 and b, c, t2, t1 and c, d, t0, t2. That gives three nodes off the base, and the triangle t0,
// t1, t2 closes the cell.
KVBOOL KvHexDominantMesh::Is4Q2TPatternOfCorners(KvMeshElem2dHandle& opposite, KvMeshElem2dHandle base,
                                                 const KvMeshNodeHandle bc[4], const KvMeshElem2dHandle side[4],
                                                 const KvMeshNodeHandle* const c[4], const int nc[4]) const {
    opposite = KvMeshElem2dHandle();
    if (std::find(side, side + 4, base) != side + 4) return 0;
    int nQuad = 0, nTri = 0;
    for (int s = 0; s < 4; ++s) (nc[s] == 4 ? nQuad : nTri) += 1;
    const bool baseIsQuad = elem2dStore.Slot(base)->GetType() == KVMESH_QUAD;
    for (int s = 0; s < 4; ++s) {
        if (nc[s] != 3) continue;
        // TriIsIncludedInQuad on the corners read; it reports odd types.
        const bool included = baseIsQuad && elem2dStore.Slot(side[s])->GetType() == KVMESH_TRI
                                  ? KvHasNode(bc, 4, c[s][0]) && KvHasNode(bc, 4, c[s][1]) && KvHasNode(bc, 4, c[s][2])
                                  : TriIsIncludedInQuad(side[s], base);
        // A triangle whose corners all belong to the base lies flat on it and can't be a side
        // wall.
        if (included) return 0;
        for (int k = 0; k < 3; ++k)
            for (int o = 0; o < 4; ++o)
                if (nc[o] == 4 && IsDiagonalOfQuad(c[s][k], c[s][(k + 1) % 3], c[o])) return 0;
    }
    if (nQuad != 3 || nTri != 1) return 0;
    KvMeshNodeHandle top[4];
    int nTop = 0;
    for (int s = 0; s < 4; ++s)
        for (int k = 0; k < nc[s]; ++k)
            if (!KvHasNode(bc, 4, c[s][k]) && !KvHasNode(top, nTop, c[s][k])) {
                // A fourth distinct node off the base already rules out a seven-node cell.
                if (nTop == 3) return 0;
                top[nTop++] = c[s][k];
            }
    if (nTop != 3) return 0;
    KvArray<KvMeshElem2dHandle, 128> found;
    FindElem2dIncludingNodes(found, 3, top);
    for (KvMeshElem2dHandle h : found) {
        // Quads that happen to contain the three top nodes are passed over, since only a triangle
        // can close the cell.
        if (elem2dStore.Slot(h)->GetType() != KVMESH_TRI) continue;
        if (opposite.IsNull()) {
            // The first triangle found stays the answer; another on the same nodes is reported but
            // does not change the result.
            opposite = h;
        } else {
            KvErrorPrintf("KvHexDominantMesh::Is4Q2TPattern()\n");
            KvErrorPrintf("  4Q2T Pattern Topology is incorrect.\n");
        }
    }
    return opposite.IsNull() ? 0 : 1;
}
