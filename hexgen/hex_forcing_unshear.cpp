// Unshearing a column of hexahedra whose end quad overlaps half of a
// candidate face: each level becomes a hexahedron on the face plus a prism,
// split into three tetrahedra, on the other half of the quad.

#include <algorithm>

#include "foundation/printf.h"
#include "hexgen/hex_forcing.h"
#include "hexgen/hex_forcing_internal.h"
#include "hexmesh/candidate_face_tests.h"

using kvforcing::IndexOf;

namespace {

// Columns are a few levels high: small inline parts, since a try sets up
// every inline slot and most tries end at the first level.
using ColumnList = KvArray<KvMeshElem3dHandle, 8>;
using FaceList = KvArray<KvMeshElem2dHandle, 8>;
using NodeLine = KvArray<KvMeshNodeHandle, 8>;

enum Line { kLineA, kLineB, kLineC, kLineD, kLineE, kNumLine };

bool IsFaceNode(const KvMeshNodeHandle face[4], KvMeshNodeHandle x) { return IndexOf(4, face, x) >= 0; }

// The quad of the list that holds a node of its own beside a or b; b is
// set to that neighbour. Null when none.
KvMeshElem2dHandle FindShearedQuad(const KvHexDominantMesh* mesh, KvMeshNodeHandle& b,
                                   const KvArray<KvMeshElem2dHandle, 128>& list, const KvMeshNodeHandle face[4],
                                   KvMeshNodeHandle na, KvMeshNodeHandle nb) {
    for (KvMeshElem2dHandle h : list) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        if (!f || f->GetType() != KVMESH_QUAD || f->elem3dList.GetN() < 1) continue;
        KvMeshNodeHandle q[4];
        f->GetNodeList(q);
        for (int j = 0; j < 4; ++j) {
            if (IsFaceNode(face, q[j])) continue;
            for (KvMeshNodeHandle x : {q[(j + 1) % 4], q[(j + 3) % 4]}) {
                if (x == na || x == nb) {
                    b = x;
                    return h;
                }
            }
        }
    }
    return KvMeshElem2dHandle();
}

bool IsUsedQuad(const KvMeshElem2d* f) { return f->GetType() == KVMESH_QUAD && f->elem3dList.GetN() >= 1; }

// The used quads holding the three nodes, counted up to two, with the first
// found. Of the three node pairs such a quad has at most one as its
// diagonal, so it lies on the edge a-m or m-b (side[0] and side[1], null
// when missing).
int CountUsedQuadsOn(const KvHexDominantMesh* mesh, const KvMeshNodeHandle amb[3], const KvMeshEdgeHandle side[2],
                     KvMeshElem2dHandle& one) {
    int n = 0;
    for (int k = 0; k < 2; ++k) {
        const KvMeshEdgeHandle e = side[k];
        if (e.IsNull()) continue;
        const KvMeshNodeHandle third = amb[k == 0 ? 2 : 0];
        for (KvMeshElem2dHandle h : mesh->GetEdge(e)->elem2dList) {
            const KvMeshElem2d* f = mesh->elem2dStore.Slot(h);
            if (!IsUsedQuad(f) || (n == 1 && h == one)) continue;
            KvMeshNodeHandle q[4];
            f->GetNodeList(q);
            if (IndexOf(4, q, third) < 0) continue;
            one = h;
            if (++n == 2) return n;
        }
    }
    return n;
}

// One more level of the column of hexahedra standing on a quad: the face
// crossed, and the hexahedron beyond it unless the column ends there. False
// when the last one is not a hexahedron or cannot be crossed.
bool ExtendColumn(const KvHexDominantMesh* mesh, ColumnList& hex, FaceList& face) {
    KvMeshElem3dHandle h = hex[hex.GetN() - 1];
    KvMeshElem2dHandle f = face[face.GetN() - 1];
    if (kvforcing::GetType(mesh, h) != KVMESH_HEX || !mesh->TraceHex(h, f)) return false;
    face.Append(f);
    if (!h.IsNull()) hex.Append(h);
    return true;
}

// For each of the four nodes of the hexahedron's face, the corner across
// the hexahedron from it, as GetHexNodeAcrossFromFace gives it, with the
// face's corners and the hexahedron's edges read once. False when one is
// missing.
bool AcrossFromFace(const KvHexDominantMesh* mesh, KvMeshElem3dHandle hex, KvMeshElem2dHandle face,
                    const KvMeshNodeHandle node[4], KvMeshNodeHandle across[4]) {
    const KvMeshElem3d* r = mesh->GetElem3d(hex);
    const KvMeshElem2d* f = r ? mesh->GetElem2d(face) : nullptr;
    if (!f || r->GetType() != KVMESH_HEX) return false;
    KvMeshNodeHandle c[4];
    const int n = f->GetNodeList(c);
    const KvMeshEdge* edge[KVMESH_MAX_EDGE];
    for (int i = 0; i < r->GetNumEdge(); ++i) edge[i] = mesh->edgeStore.Slot(r->edge[i]);
    for (int k = 0; k < 4; ++k) {
        across[k] = KvMeshNodeHandle();
        for (int i = 0; i < r->GetNumEdge() && across[k].IsNull(); ++i) {
            const KvMeshEdge* e = edge[i];
            const KvMeshNodeHandle other = e->node[0] == node[k]   ? e->node[1]
                                           : e->node[1] == node[k] ? e->node[0]
                                                                   : node[k];
            if (other != node[k] && !KvHasNode(c, n, other)) across[k] = other;
        }
        if (across[k].IsNull()) return false;
    }
    return true;
}

// The far ends of a node's edges.
class JoinedNodes {
public:
    void Make(const KvHexDominantMesh* mesh, KvMeshNodeHandle n) {
        node_.Set(0, nullptr);
        bits_ = 0;
        const KvMeshNode* r = mesh->GetNode(n);
        if (!r) return;
        // The edges a live node lists are live: read in place.
        for (KvMeshEdgeHandle e : r->edgeList) {
            const KvMeshEdge* x = mesh->edgeStore.Slot(e);
            const KvMeshNodeHandle far = x->node[0] == n ? x->node[1] : x->node[1] == n ? x->node[0] : KvMeshNodeHandle();
            node_.Append(far);
            bits_ |= Bit(far);
        }
    }
    bool Has(KvMeshNodeHandle x) const { return std::find(node_.begin(), node_.end(), x) != node_.end(); }
    // The live nodes, each once, that b and c hold too, other than the three.
    void Common(KvMeshNodeList& out, const JoinedNodes& b, const JoinedNodes& c, const KvMeshNodeHandle not3[3]) const {
        out.Set(0, nullptr);
        // Few far ends are shared: one bit per handle value modulo 64 rules
        // most out without a scan of the other two lists.
        const uint64_t inBoth = b.bits_ & c.bits_;
        for (KvMeshNodeHandle x : node_)
            if ((inBoth & Bit(x)) != 0 && !x.IsNull() && IndexOf(3, not3, x) < 0 && b.Has(x) && c.Has(x) &&
                std::find(out.begin(), out.end(), x) == out.end())
                out.Append(x);
    }

private:
    static uint64_t Bit(KvMeshNodeHandle x) { return uint64_t{1} << (x.Get() & 63u); }
    KvArray<KvMeshNodeHandle, 32> node_;
    uint64_t bits_ = 0;
};

// 1 forward, -1 backward, 0 undecided (message printed).
int ColumnOrientation(const KvHexDominantMesh* mesh, KvMeshElem3dHandle hex, KvMeshElem2dHandle quad,
                      KvMeshNodeHandle d0, KvMeshNodeHandle c0) {
    const KvMeshElem3d* r = mesh->GetElem3d(hex);
    KvMeshNodeHandle node[KVMESH_MAX_NODE], faceNode[KVMESH_MAX_FACE][4];
    int nFace = 0, faceSize[KVMESH_MAX_FACE];
    r->GetNodeList(node);
    KvHexDominantMesh::MakeFaceListFromNodeList(nFace, faceSize, faceNode, KVMESH_HEX, node);
    const int slot = r->FindFaceSlot(quad);
    if (slot < 0) {
        KvPrintf("?2\n");
        return 0;
    }
    const KvMeshNodeHandle* q = faceNode[slot];
    for (int p = 0; p < 4; ++p) {
        if (q[p] != d0) continue;
        if (q[(p + 1) % 4] == c0) return 1;
        if (q[(p + 3) % 4] == c0) return -1;
    }
    KvPrintf("?1\n");
    return 0;
}

}  // namespace

int KvHdomHexForcing::UnshearFace(KvHexDominantMesh* mesh, KvHdomForcingElemChange& change,
                                  const KvHdomForcingFaceClass* /*faceClass*/, const KvMeshNodeHandle face[4],
                                  const KvHdomCandidateThreshold* threshold, const int* nQuadOn,
                                  const KvMeshElem2dHandle* quadOn) const {
    // Most tries meet no used quad on any side: say so from the four side
    // lists once, before the look-ups around a node that keep list order.
    KvMeshEdgeHandle side[4];
    if (!nQuadOn) kvforcing::FindFaceSides(mesh, face, side);
    bool anyQuad = nQuadOn != nullptr;
    for (int k = 0; k < 4 && !anyQuad; ++k) {
        if (side[k].IsNull()) continue;
        for (KvMeshElem2dHandle h : mesh->GetEdge(side[k])->elem2dList)
            if (IsUsedQuad(mesh->elem2dStore.Slot(h))) {
                anyQuad = true;
                break;
            }
    }
    if (!anyQuad) return 0;
    KvArray<KvMeshElem2dHandle, 128> list;
    for (int i = 0; i < 4; ++i) {
        const KvMeshNodeHandle amb[3] = {face[i], face[(i + 1) % 4], face[(i + 2) % 4]};
        const KvMeshEdgeHandle ambSide[2] = {side[i], side[(i + 1) % 4]};
        // The sheared quad is a used quad on the three nodes: a lone one is
        // the only candidate, while two or more are tried in the first
        // node's list order.
        KvMeshElem2dHandle only;
        const int nQuad = nQuadOn ? nQuadOn[i] : CountUsedQuadsOn(mesh, amb, ambSide, only);
        if (nQuadOn) only = quadOn[i];
        if (nQuad == 0) continue;
        if (nQuad == 1)
            list.Set(1, &only);
        else if (!mesh->FindElem2dIncludingNodes(list, 3, amb))
            continue;
        KvMeshNodeHandle b;
        const KvMeshElem2dHandle quad = FindShearedQuad(mesh, b, list, face, amb[0], amb[2]);
        if (quad.IsNull()) continue;
        const KvMeshNodeHandle d = b == amb[0] ? amb[2] : amb[0];
        if (UnshearHexColumn(mesh, change, quad, d, b, face[(i + 3) % 4], threshold)) return 1;
    }
    return 0;
}

int KvHdomHexForcing::UnshearHexColumn(KvHexDominantMesh* mesh, KvHdomForcingElemChange& change,
                                       KvMeshElem2dHandle quad, KvMeshNodeHandle d, KvMeshNodeHandle b,
                                       KvMeshNodeHandle fourth, const KvHdomCandidateThreshold* threshold) const {
    change.Reset();
    const KvMeshQuality quality;
    const KvMeshElem2d* q = mesh->GetElem2d(quad);
    if (!q || q->GetType() != KVMESH_QUAD || q->elem3dList.GetN() != 1) return 0;
    mesh->TakeElemDeletedFlag();
    const uint32_t tryKey[4] = {quad.Get(), d.Get(), b.Get(), fourth.Get()};
    if (kvforcing::RecallFailedUnshear(mesh, tryKey, threshold)) return 0;
    auto refuse = [&] {
        kvforcing::RememberFailedUnshear(mesh, tryKey, threshold);
        return 0;
    };

    KvMeshNodeHandle qNode[4];
    q->GetNodeList(qNode);
    const int kb = IndexOf(4, qNode, b), kd = IndexOf(4, qNode, d);
    if (kb < 0 || kd < 0) return 0;

    ColumnList hex;
    FaceList face;
    hex.Append(q->elem3dList[0]);
    face.Append(quad);

    NodeLine line[kNumLine];
    const KvMeshNodeHandle start[kNumLine] = {d, b, qNode[(kd + 2) % 4], qNode[(kb + 2) % 4], fourth};
    for (int l = 0; l < kNumLine; ++l) line[l].Append(start[l]);
    // The column is traced a level at a time, each level tested as soon as
    // it is known: most tries fail near the quad, long before the column's
    // far end, and every test here only reads the mesh.
    for (int64_t i = 0;; ++i) {
        const KvMeshNodeHandle near[4] = {line[kLineA][i], line[kLineB][i], line[kLineC][i], line[kLineD][i]};
        KvMeshNodeHandle far[4];
        if (!AcrossFromFace(mesh, hex[i], face[i], near, far)) return refuse();
        for (int l = kLineA; l <= kLineD; ++l) line[l].Append(far[l]);
        const KvMeshNodeHandle from[3] = {line[kLineE][i], line[kLineB][i + 1], line[kLineA][i + 1]};
        // The prism's edges at x are edges of the faces that would fill it,
        // so only a node joined to all three nodes can give an assemblable
        // prism; those are tried in search-key order.
        JoinedNodes joined[3];
        for (int k = 0; k < 3; ++k) joined[k].Make(mesh, from[k]);
        KvMeshNodeList around;
        joined[0].Common(around, joined[1], joined[2], from);
        std::sort(around.begin(), around.end(), [mesh](KvMeshNodeHandle x, KvMeshNodeHandle y) {
            return mesh->nodeStore.Slot(x)->searchKey < mesh->nodeStore.Slot(y)->searchKey;
        });
        KvMeshNodeHandle next;
        for (KvMeshNodeHandle x : around) {
            const KvMeshNodeHandle prism[6] = {line[kLineB][i], line[kLineA][i], line[kLineE][i], from[1], from[2], x};
            if (mesh->IsHexPrismConformed(KVMESH_PRISM, prism) && mesh->IsHexPrismAssemblable(KVMESH_PRISM, prism)) {
                next = x;
                break;
            }
        }
        if (next.IsNull()) return refuse();
        line[kLineE].Append(next);
        if (!ExtendColumn(mesh, hex, face)) return refuse();
        if (hex.GetN() == i + 1) break;
    }
    const int64_t n = hex.GetN();

    const int orientation = ColumnOrientation(mesh, hex[0], quad, line[kLineD][0], line[kLineC][0]);
    if (orientation == 0) return 0;

    auto undo = [&] {
        UndoElemChange(mesh, change);
        change.Reset();
        return 0;
    };
    kvforcing::EditBegins(mesh);
    for (int64_t i = 0; i < n; ++i) {
        change.frozen.Append(hex[i]);
        mesh->FreezeElem3d(hex[i]);
        const KvMeshNodeHandle six[6] = {line[kLineB][i],     line[kLineA][i],     line[kLineE][i],
                                         line[kLineB][i + 1], line[kLineA][i + 1], line[kLineE][i + 1]};
        KvMeshElem3dList beside;
        mesh->FindElem3dMadeOfNodes(beside, 6, six);
        for (KvMeshElem3dHandle h : beside) {
            change.frozen.Append(h);
            mesh->FreezeElem3d(h);
        }
    }

    KvHdomForcingTetNodeList tet;
    for (int64_t i = 0; i < n; ++i) {
        auto at = [&](int l, int level) { return line[l][i + level]; };
        KvMeshNodeHandle hexNode[8], prism[6];
        for (int level = 0; level < 2; ++level) {
            KvMeshNodeHandle* h = hexNode + 4 * level;
            KvMeshNodeHandle* p = prism + 3 * level;
            if (orientation > 0) {
                h[0] = at(kLineD, level), h[1] = at(kLineB, level), h[2] = at(kLineE, level), h[3] = at(kLineA, level);
                p[0] = at(kLineD, level), p[1] = at(kLineC, level), p[2] = at(kLineB, level);
            } else {
                h[0] = at(kLineA, level), h[1] = at(kLineE, level), h[2] = at(kLineB, level), h[3] = at(kLineD, level);
                p[0] = at(kLineB, level), p[1] = at(kLineC, level), p[2] = at(kLineD, level);
            }
        }
        // The conformity test's table of faces gives the new hexahedron's
        // face groups too: nothing changes in between.
        int32_t hexGroup[KVMESH_MAX_FACE];
        if (!KvMeshIsHexPrismConformed(*mesh, KVMESH_HEX, hexNode, hexGroup) || !SplitPrismIntoTet(mesh, tet, prism))
            return undo();
        const int32_t volume = kvforcing::GetVolumeId(mesh, hex[i]);
        if (kvforcing::AddWithFaceGroups(mesh, change.created, KVMESH_HEX, hexNode, volume, hexGroup).IsNull())
            return undo();
        for (int t = 0; t < 3; ++t)
            if (kvforcing::AddWithFaceGroups(mesh, change.created, KVMESH_TET, &tet[4 * t], volume).IsNull())
                return undo();
    }
    // Freezing left a const edge without any volume element.
    if (mesh->TakeElemDeletedFlag()) return undo();
    for (KvMeshElem3dHandle h : change.created)
        if (!kvforcing::PassesQuality(mesh, quality, h, threshold)) return undo();
    return 1;
}

int KvHdomHexForcing::SplitPrismIntoTet(const KvHexDominantMesh* mesh, KvHdomForcingTetNodeList& tet,
                                        const KvMeshNodeHandle prism[6]) const {
    KvMeshNodeHandle diagonal[3][2];
    int n = 0;
    for (int s = 0; s < 3; ++s) {
        const int t = (s + 1) % 3;
        if (kvforcing::FindUsedEdge(mesh, prism[s], prism[t + 3])) {
            diagonal[n][0] = prism[s], diagonal[n][1] = prism[t + 3], ++n;
        } else if (kvforcing::FindUsedEdge(mesh, prism[t], prism[s + 3])) {
            diagonal[n][0] = prism[t], diagonal[n][1] = prism[s + 3], ++n;
        }
    }
    return SplitPrismIntoTetByDiagonal(mesh, tet, prism, n, diagonal);
}

namespace {

// The side a pair of prism positions crosses diagonally, or -1.
int SideOfDiagonal(int lo, int hi) {
    if ((lo == 0 && hi == 4) || (lo == 1 && hi == 3)) return 0;
    if ((lo == 1 && hi == 5) || (lo == 2 && hi == 4)) return 1;
    if ((lo == 0 && hi == 5) || (lo == 2 && hi == 3)) return 2;
    return -1;
}

}  // namespace

int KvHdomHexForcing::SplitPrismIntoTetByDiagonal(const KvHexDominantMesh* /*mesh*/, KvHdomForcingTetNodeList& tet,
                                                  const KvMeshNodeHandle prism[6], int nDiagonal,
                                                  const KvMeshNodeHandle diagonal[][2]) const {
    tet.Set(0, nullptr);
    int count[6] = {};
    int side[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    for (int k = 0; k < nDiagonal; ++k) {
        const int a = IndexOf(6, prism, diagonal[k][0]), b = IndexOf(6, prism, diagonal[k][1]);
        const int lo = a < b ? a : b, hi = a < b ? b : a;
        const int s = lo < 0 ? -1 : SideOfDiagonal(lo, hi);
        if (s < 0) return 0;
        side[s][0] = lo, side[s][1] = hi;
        ++count[lo], ++count[hi];
    }
    for (int s = 0; s < 3; ++s) {
        if (side[s][0] >= 0) continue;
        const int t = (s + 1) % 3;
        if (count[s] > 0)
            side[s][0] = s, side[s][1] = t + 3;
        else
            side[s][0] = t, side[s][1] = s + 3;
        ++count[side[s][0]], ++count[side[s][1]];
    }
    int k = 0;
    while (k < 3 && count[k] > 0) ++k;
    if (k == 3) return 0;  // the three diagonals form a cycle
    const int a = (k + 1) % 3, c = (k + 2) % 3;
    int order[12] = {k, a, c, k + 3};
    if (side[a][0] == c || side[a][1] == c) {
        const int rest[8] = {c, a, a + 3, k + 3, c, a + 3, c + 3, k + 3};
        std::copy(rest, rest + 8, order + 4);
    } else if (side[a][0] == a || side[a][1] == a) {
        const int rest[8] = {c, a, c + 3, k + 3, a, a + 3, c + 3, k + 3};
        std::copy(rest, rest + 8, order + 4);
    } else {
        return 0;
    }
    for (int i : order) tet.Append(prism[i]);
    return 1;
}
