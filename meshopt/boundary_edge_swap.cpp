// Merging a node into the other end of one of its edges, and the boundary-
// edge swap built on it (split the edge, merge the new node into a wing).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "foundation/error.h"
#include "foundation/printf.h"
#include "hexmesh/node_stamps.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/radius_ratio_memo.h"
#include "meshopt/save_list.h"

namespace {

struct CarriedFace {
    int n = 0;
    KvMeshNodeHandle node[4];
    int32_t id = -1;
};

struct CarriedEdge {
    KvMeshNodeHandle a, b;
    int32_t id = -1;
};

void ClearKeep(KvHexDominantMesh* mesh, const KvArray<KvMeshElem2dHandle, 16>& kept) {
    for (KvMeshElem2dHandle f : kept)
        if (KvMeshElem2d* r = mesh->GetElem2dMaybeFrozen(f)) r->state &= ~KVMESH_ELEM2D_PROTECTED;
}

// The summed signed volume of the elements of a list, leaving out those that
// use the edge skip (when given); negative tells whether one was inverted.
template <class List>
double SumVolume(const KvHexDominantMesh* mesh, const List& list, bool& negative,
                 KvMeshEdgeHandle skip = KvMeshEdgeHandle()) {
    double sum = 0.0;
    for (KvMeshElem3dHandle x : list) {
        if (!skip.IsNull() && mesh->IsElem3dUsingEdge(x, skip)) continue;
        double v = 0.0;
        // A tet's corners come from three of its edges (GetElem3dVolume reads
        // them through the element's checks): the boundary swaps sum the
        // tets around every boundary edge of every tet tried.
        const KvMeshElem3d* r = mesh->GetElem3d(x);
        if (r && r->GetType() == KVMESH_TET) {
            KvMeshNodeHandle c[4];
            KvMeshTetCorners(mesh, r, c);
            v = mesh->GetVolumeFromNodeList(KVMESH_TET, c);
        } else if (r) {
            mesh->GetElem3dVolume(v, x);
        }
        sum += v;
        negative = negative || v < 0.0;
    }
    return sum;
}

// The boundary faces of an edge with, for each, its wing node. 0 with more
// than two.
struct BoundaryPair {
    int n = 0;
    KvMeshElem2dHandle face[2];
    KvMeshNodeHandle wing[2];
};

// The corner of a triangle on the edge x-y off the edge, read from one other
// side rather than through the face's node list (every boundary edge of
// every target asks); null for a record that does not fit.
KvMeshNodeHandle TriangleWing(const KvHexDominantMesh* mesh, const KvMeshElem2d* r, KvMeshEdgeHandle edge,
                              KvMeshNodeHandle x, KvMeshNodeHandle y) {
    if (r->GetType() != KVMESH_TRI) return KvMeshNodeHandle();
    const KvMeshEdgeHandle other = r->edge[0] != edge ? r->edge[0] : r->edge[1];
    const auto& edges = mesh->edgeStore;
    if (other == edge || !edges.IsLive(other)) return KvMeshNodeHandle();
    const KvMeshEdge* s = edges.Slot(other);
    const KvMeshNodeHandle p = s->node[0], q = s->node[1];
    const bool pEnd = p == x || p == y, qEnd = q == x || q == y;
    if (pEnd == qEnd) return KvMeshNodeHandle();
    return pEnd ? q : p;
}

// Of the edge e (the record of edge).
KVBOOL CollectBoundaryPair(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, const KvMeshEdge* e,
                           BoundaryPair& pair) {
    pair.n = 0;
    const auto& faces = mesh->elem2dStore;
    for (KvMeshElem2dHandle f : e->elem2dList) {
        // A live face with other than one element is no boundary face: ruled
        // out in place, as the mesh's edge test does.
        if (faces.IsLive(f) && faces.Slot(f)->elem3dList.GetN() != 1) continue;
        if (!mesh->IsBoundaryElem2d(f)) continue;
        if (pair.n == 2) return KVERR;
        const KvMeshElem2d* face = mesh->GetElem2d(f);
        KvMeshNodeHandle wing = TriangleWing(mesh, face, edge, e->node[0], e->node[1]);
        if (wing.IsNull()) {
            KvMeshNodeHandle c[4];
            const int nc = face->GetNodeList(c);
            for (int k = 0; k < nc; ++k)
                if (c[k] != e->node[0] && c[k] != e->node[1]) wing = c[k];
        }
        pair.face[pair.n] = f;
        pair.wing[pair.n] = wing;
        ++pair.n;
    }
    return KVOK;
}

}  // namespace

// What a quiet refusal of the advanced swap by its quality test read. It
// reads the lists of the edge, of the tets around it and of the faces
// between them, those tets' corners with their positions, and which
// elements hold both ends and a wing; besides, the threshold, the measure,
// the field, the tolerance and the mesh's conformity. Each of those lists
// is at both ends, whose stamps tell when it changes, and every corner of
// a tet around the edge is a neighbour of both ends, whose move stamps
// them too (see hexmesh/node_stamps.h). So while neither end has a newer
// stamp, a threshold no higher than upTo is refused again: each wing had a
// new tet whose ratio is at least upTo, or that is inverted.
struct KvMeshBoundarySwapRefusal {
    bool kept;  // refused by the quality test, having read only the above
    KvMeshNodeHandle end[2];
    double upTo;
};

namespace {

// Refusals of the advanced swap by edge, kept across targets while the
// passes' stamps are live: a target's boundary edges are asked again for
// its neighbours, and by the next passes, while little changes near them.
// Direct-mapped by edge; a collision replaces the entry. The stamp set, the
// tolerance and the conformity are the table's: when one of them is not
// the table's any more, the table is emptied (that is rare, and entries of
// half the size keep twice as many edges).
class BoundarySwapRefusals {
public:
    struct alignas(32) Entry {
        uint32_t edge = KvMeshEdgeHandle().Get();
        KvMeshNodeHandle end[2];
        uint64_t at = 0;
        double upTo = 0.0;
    };
    static_assert(sizeof(Entry) == 32);
    static Entry& Slot(KvMeshEdgeHandle edge, const KvMeshNodeStamps& stamps, const KvHexDominantMesh* mesh) {
        Entry* table = table_;
        if (!table) [[unlikely]]
            table = Make();
        if (session_ != stamps.Session() || conformity_ != mesh->conformityFlag || tolerance_ != KvTolerance)
            [[unlikely]] Empty(stamps, mesh);
        return table[(edge.Get() * 0x9e3779b97f4a7c15ull) >> (64 - kBits)];
    }
    static bool Holds(const Entry& m, KvMeshEdgeHandle edge, const KvMeshNodeStamps& stamps, double threshold) {
        return m.edge == edge.Get() && threshold <= m.upTo && stamps.Unchanged(m.end[0], m.at) &&
               stamps.Unchanged(m.end[1], m.at);
    }

private:
    static constexpr int kBits = 16;
    [[gnu::noinline]] static Entry* Make() {
        thread_local std::unique_ptr<Entry[]> owner;
        owner.reset(new Entry[size_t{1} << kBits]);
        return table_ = owner.get();
    }
    [[gnu::noinline]] static void Empty(const KvMeshNodeStamps& stamps, const KvHexDominantMesh* mesh) {
        for (size_t i = 0; i < size_t{1} << kBits; ++i) table_[i].edge = KvMeshEdgeHandle().Get();
        session_ = stamps.Session();
        conformity_ = mesh->conformityFlag;
        tolerance_ = KvTolerance;
    }
    static inline thread_local Entry* table_ = nullptr;
    static inline thread_local uint64_t session_ = 0;
    static inline thread_local int conformity_ = 0;
    static inline thread_local double tolerance_ = 0.0;
};

}  // namespace

int KvMeshLocalTransformation::CollapseEdgeToNode(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet,
                                                  KvMeshElem3dList& oldTet, KvMeshEdgeIdSaveList& edgeSave,
                                                  KvMeshFaceIdSaveList& faceSave, KvMeshEdgeHandle edge,
                                                  KvMeshNodeHandle node) const {
    newTet.Set(0, nullptr);
    oldTet.Set(0, nullptr);
    edgeSave.Set(0, nullptr);
    faceSave.Set(0, nullptr);
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e || e->elem3dList.GetN() == 0) return 0;
    const KvMeshNodeHandle keep = mesh->GetOtherNodeOfEdge(edge, node);
    if (keep.IsNull()) return 0;
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return 0;

    KvArray<CarriedFace, 16> carriedFace;
    for (KvMeshElem2dHandle f : rec->elem2dList) {
        const KvMeshElem2d* face = mesh->GetElem2d(f);
        if (!face || face->faceGroupId < 0) continue;
        CarriedFace c;
        c.n = face->GetNodeList(c.node);
        for (int k = 0; k < c.n; ++k)
            if (c.node[k] == node) c.node[k] = keep;
        c.id = face->faceGroupId;
        carriedFace.Append(c);
    }

    // Boundary faces opposite the node must survive the freezing around it.
    KvArray<KvMeshElem2dHandle, 16> kept;
    for (KvMeshElem3dHandle x : rec->elem3dList) {
        int nFace = 0;
        KvMeshElem2dHandle face[KVMESH_MAX_FACE];
        mesh->GetFaceOfElem3dNotUsingNode(nFace, face, x, node);
        if (nFace != 1 || !mesh->IsBoundaryElem2d(face[0])) continue;
        KvMeshElem2d* r = mesh->GetElem2d(face[0]);
        if (r && !r->IsProtected()) {
            r->state |= KVMESH_ELEM2D_PROTECTED;
            kept.Append(face[0]);
        }
    }

    KvArray<CarriedEdge, 16> carriedEdge;
    for (KvMeshEdgeHandle g : rec->edgeList) {
        const KvMeshEdge* ge = mesh->GetEdge(g);
        if (!ge || ge->constEdgeId < 0) continue;
        CarriedEdge c;
        c.a = ge->node[0] == node ? keep : ge->node[0];
        c.b = ge->node[1] == node ? keep : ge->node[1];
        if (c.a == c.b) continue;
        c.id = ge->constEdgeId;
        carriedEdge.Append(c);
    }

    auto undo = [&]() {
        for (KvMeshElem3dHandle t : newTet)
            if (!t.IsNull()) mesh->DeleteElem3d(t);
        for (KvMeshElem3dHandle t : oldTet) mesh->UnfreezeElem3d(t);
        ClearKeep(mesh, kept);
        newTet.Set(0, nullptr);
        oldTet.Set(0, nullptr);
        return 0;
    };

    KvMeshElem3dList around;
    around.Set(e->elem3dList.GetN(), e->elem3dList.GetArray());
    for (KvMeshElem3dHandle t : around) {
        const KvMeshElem3d* el = mesh->GetElem3d(t);
        if (!el || el->GetType() != KVMESH_TET) return undo();
        oldTet.Append(t);
        mesh->FreezeElem3d(t);
    }

    if (const KvMeshNode* k = mesh->GetNode(keep)) {
        for (KvMeshElem2dHandle f : k->elem2dList) {
            const KvMeshElem2d* face = mesh->GetElem2d(f);
            if (face && face->elem3dList.GetN() > 2)
                KvPrintf("Detected Over-used El2d!!!! ElKey=%d Used by %d el3ds.\n", static_cast<int>(face->searchKey),
                         static_cast<int>(face->elem3dList.GetN()));
        }
    }

    KvMeshElem3dList rest;
    rest.Set(rec->elem3dList.GetN(), rec->elem3dList.GetArray());
    for (KvMeshElem3dHandle x : rest) {
        const KvMeshElem3d* el = mesh->GetElem3d(x);
        if (!el) return undo();
        const int type = el->GetType();
        KvMeshNodeHandle n[KVMESH_MAX_NODE];
        const int nn = el->GetNodeList(n);
        for (int k = 0; k < nn; ++k)
            if (n[k] == node) n[k] = keep;
        if (mesh->CheckOrientationOfNodeList(type, n) == 1) return undo();
        oldTet.Append(x);
        const KvMeshElem3dHandle made = mesh->AddElem3d(type, n);
        if (made.IsNull()) {
            oldTet.Set(oldTet.GetN() - 1, nullptr);
            return undo();
        }
        newTet.Append(made);
        mesh->FreezeElem3d(x);
    }

    for (const CarriedFace& c : carriedFace) {
        const KvMeshElem2dHandle f = mesh->FindElem2dFromNodeList(c.n == 4 ? KVMESH_QUAD : KVMESH_TRI, c.node);
        KvMeshElem2d* r = f.IsNull() ? nullptr : mesh->GetElem2d(f);
        if (!r) continue;
        faceSave.Append({f, r->faceGroupId});
        r->faceGroupId = c.id;
    }
    for (const CarriedEdge& c : carriedEdge) {
        KvMeshEdgeHandle g;
        if (!mesh->FindEdgeByNodes(g, c.a, c.b)) continue;
        KvMeshEdge* r = mesh->GetEdge(g);
        if (!r) continue;
        edgeSave.Append({g, r->constEdgeId});
        r->constEdgeId = c.id;
    }
    ClearKeep(mesh, kept);
    return 1;
}

int KvMeshLocalTransformation::CheckEdgeCollapseQuality(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                                        const KvVec3& point, int measure, double threshold,
                                                        const KvTensorField* field) const {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return 0;
    const KvMeshNodeHandle end[2] = {e->node[0], e->node[1]};
    const KvVec3 saved[2] = {mesh->GetNodePosition(end[0]), mesh->GetNodePosition(end[1])};
    for (int k = 0; k < 2; ++k) mesh->SetNodePosition(end[k], point);
    const double tol = KvTolerance;
    int ok = 1;
    for (int k = 0; k < 2 && ok; ++k) {
        if ((saved[k] - point).Length() < tol) continue;
        const KvMeshNode* rec = mesh->GetNode(end[k]);
        if (!rec) continue;
        for (KvMeshElem3dHandle x : rec->elem3dList) {
            if (mesh->IsElem3dUsingEdge(x, edge)) continue;
            const KvMeshElem3d* el = mesh->GetElem3d(x);
            KvMeshNodeHandle n[KVMESH_MAX_NODE];
            // The quality test measures tetrahedra; a merge into any other
            // element is refused.
            if (!el || el->GetType() != KVMESH_TET || mesh->CheckElem3dOrientation(x) != 0) {
                ok = 0;
                break;
            }
            el->GetNodeList(n);
            if (!CheckOneNewTetQuality(mesh, n, measure, threshold, field)) {
                ok = 0;
                break;
            }
        }
    }
    for (int k = 0; k < 2; ++k) mesh->SetNodePosition(end[k], saved[k]);
    return ok;
}

int KvMeshLocalTransformation::CheckNodeMergeQuality(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                                     KvMeshNodeHandle node, int measure, double threshold,
                                                     const KvTensorField* field) const {
    const KvMeshNodeHandle other = mesh->GetOtherNodeOfEdge(edge, node);
    if (other.IsNull()) return 0;
    return CheckEdgeCollapseQuality(mesh, edge, mesh->GetNodePosition(other), measure, threshold, field);
}

double KvMeshLocalTransformation::GetNodeMergeVolumeChange(KvHexDominantMesh* mesh, int& inversionRemoved,
                                                           KvMeshEdgeHandle edge, KvMeshNodeHandle node) const {
    inversionRemoved = 0;
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return 1.0;
    bool negativeBefore = false;
    const double v0 = SumVolume(mesh, rec->elem3dList, negativeBefore);
    const KvMeshNodeHandle other = mesh->GetOtherNodeOfEdge(edge, node);
    if (other.IsNull()) return 1.0;
    mesh->SetNodePosition(node, mesh->GetNodePosition(other));
    bool negativeAfter = false;
    const double v1 = SumVolume(mesh, rec->elem3dList, negativeAfter, edge);
    if (negativeBefore && !negativeAfter) inversionRemoved = 1;
    if (std::fabs(v0) > 0.0) return std::fabs(v1 - v0) / std::fabs(v0);
    return v1 == v0 ? 0.0 : 1e32;
}

int KvMeshLocalTransformation::TetAdvancedSwapBoundaryEdge(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet,
                                                           KvMeshElem3dList& oldTet, KvMeshEdgeHandle edge,
                                                           double volumeTolerance, int measure,
                                                           double threshold,
                                                           const KvTensorField* field) const {
    KvMeshElem2dHandle newTri[2], oldTri[2];
    return TetAdvancedSwapBoundaryEdge(mesh, newTri, oldTri, newTet, oldTet, edge, volumeTolerance, measure, threshold, field,
                                       0);
}

int KvMeshLocalTransformation::TetAdvancedSwapBoundaryEdge(KvHexDominantMesh* mesh, KvMeshElem2dHandle newTri[2],
                                                           KvMeshElem2dHandle oldTri[2], KvMeshElem3dList& newTet,
                                                           KvMeshElem3dList& oldTet, KvMeshEdgeHandle edge,
                                                           double volumeTolerance, int measure,
                                                           double threshold, const KvTensorField* field,
                                                           int verbose, KvMeshBoundarySwapRefusal* refusal) const {
    auto say = [verbose](const char* text) {
        if (verbose == 1) KvPrintf("%s", text);
    };
    newTet.Set(0, nullptr);
    oldTet.Set(0, nullptr);
    if (measure == KVMESH_NUMEXTEDGE) return 0;
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return 0;
    if (e->elem3dList.GetN() < 1) {
        say("Used by only one tet.\n");
        return 0;
    }
    if (e->constEdgeId >= 0) {
        say("Const-edge loss\n");
        return 0;
    }
    // The records are kept for the corner reads below (a longer list reads
    // them again).
    constexpr int kMaxAround = 16;
    const int64_t nAround = e->elem3dList.GetN();
    const KvMeshElem3d* aroundRecord[kMaxAround];
    for (int64_t i = 0; i < nAround; ++i) {
        const KvMeshElem3d* el = mesh->GetElem3d(e->elem3dList[i]);
        if (!el || el->GetType() != KVMESH_TET) {
            say("Used by non-tet elem\n");
            return 0;
        }
        if (i < kMaxAround) aroundRecord[i] = el;
    }
    BoundaryPair before;
    if (!CollectBoundaryPair(mesh, edge, e, before)) {
        say("Non-manifold edge (overused)\n");
        return 0;
    }
    if (before.n < 2) {
        say("Non-manifold edge (under used)\n");
        return 0;
    }
    oldTri[0] = before.face[0];
    oldTri[1] = before.face[1];
    const KvMeshNodeHandle e0 = e->node[0], e1 = e->node[1];
    const KvMeshNodeHandle w0 = before.wing[0], w1 = before.wing[1];

    // The corners of the tets around the edge, read once for both tests
    // below (a longer list reads them again).
    // Left unset: a call fills nAround rows, and setting all of them first
    // cost a third as much as the corner reads.
    union AroundCorners {
        AroundCorners() {}
        KvMeshNodeHandle row[kMaxAround][4];
    } around;
    auto& aroundCorner = around.row;
    if (nAround <= kMaxAround)
        for (int64_t i = 0; i < nAround; ++i) KvMeshTetCorners(mesh, aroundRecord[i], aroundCorner[i]);
    const auto cornersOf = [&](int64_t i, KvMeshNodeHandle n[4]) {
        if (nAround <= kMaxAround) {
            for (int k = 0; k < 4; ++k) n[k] = aroundCorner[i][k];
            return;
        }
        KvMeshTetCorners(mesh, mesh->GetElem3d(e->elem3dList[i]), n);
    };

    // The swap changes the enclosed volume by the tet on the four boundary
    // nodes, relative to the tets around the edge. When none of those is
    // inverted (so no inversion can be removed) and that change is clearly
    // over the tolerance, the split and merge below would only be undone.
    const auto volumeExcess = [&]() {
        bool inverted = false;
        double around = 0.0;
        for (int64_t i = 0; i < nAround; ++i) {
            KvMeshNodeHandle c[4];
            cornersOf(i, c);
            const double v = mesh->GetVolumeFromNodeList(KVMESH_TET, c);
            around += v;
            inverted = inverted || v < 0.0;
        }
        const KvVec3 p0 = mesh->GetNodePosition(e0), p1 = mesh->GetNodePosition(e1);
        const double roof = std::fabs((p1 - p0).Cross(mesh->GetNodePosition(w0) - p0).Dot(mesh->GetNodePosition(w1) - p0)) / 6.0;
        return !inverted && around > 0.0 && roof > 1.01 * volumeTolerance * around;
    };

    // The merge below moves the midpoint node onto a wing node; the tets it
    // then has are those around the edge with one end replaced by that wing
    // node. When neither wing gives acceptable tets the split would only be
    // undone, so that is found out on the node lists first.
    // The least ratio that refused a wing (infinite for an inverted or flat
    // tet), and whether only what a kept refusal names was read.
    double upTo = std::numeric_limits<double>::infinity();
    bool keepable = false;
    // In line: it holds the swap's common case, and its call cost more
    // than the record of a refusal saves.
    const auto someMergePasses = [&]() __attribute__((always_inline)) {
        // GetEdgeCenter of the live edge, from the ends at hand.
        const KvVec3 centre = (mesh->GetNodePosition(e0) + mesh->GetNodePosition(e1)) * 0.5;
        const auto& nodes = mesh->nodeStore;
        const bool byRatio = measure == KVMESH_RADIUSRATIO && !field;
        keepable = byRatio;
        auto mergeIsAcceptable = [&](KvMeshNodeHandle wing) {
            if ((mesh->GetNodePosition(wing) - centre).Length() < KvTolerance) return true;
            // The wing is read once for all the tets.
            const KvVec3* w = byRatio && nodes.IsLive(wing) ? &nodes.Slot(wing)->pos : nullptr;
            for (int64_t i = 0; i < nAround; ++i) {
                KvMeshNodeHandle n[4];
                cornersOf(i, n);
                if (n[0] == wing || n[1] == wing || n[2] == wing || n[3] == wing) continue;
                // Live corners are read once for both ends, with the
                // orientation test's arithmetic.
                if (w && nodes.IsLive(n[0]) && nodes.IsLive(n[1]) && nodes.IsLive(n[2]) && nodes.IsLive(n[3])) {
                    const KvVec3* at[4] = {&nodes.Slot(n[0])->pos, &nodes.Slot(n[1])->pos, &nodes.Slot(n[2])->pos,
                                           &nodes.Slot(n[3])->pos};
                    for (KvMeshNodeHandle end : {e0, e1}) {
                        KvMeshNodeHandle m[4] = {n[0], n[1], n[2], n[3]};
                        const KvVec3* p[4] = {at[0], at[1], at[2], at[3]};
                        for (int k = 0; k < 4; ++k)
                            if (m[k] == end) m[k] = wing, p[k] = w;
                        if ((*p[1] - *p[0]).Cross(*p[2] - *p[1]).Dot(*p[3] - *p[0]) >= 0) return false;
                        const double r = KvRadiusRatioMemo::Ratio(m, p);
                        if (!(r < threshold)) {
                            if (r < upTo) upTo = r;
                            return false;
                        }
                    }
                    continue;
                }
                keepable = false;
                for (KvMeshNodeHandle end : {e0, e1}) {
                    KvMeshNodeHandle m[4] = {n[0], n[1], n[2], n[3]};
                    for (KvMeshNodeHandle& x : m)
                        if (x == end) x = wing;
                    if (mesh->CheckOrientationOfNodeList(KVMESH_TET, m) ||
                        !CheckOneNewTetQuality(mesh, m, measure, threshold, field))
                        return false;
                }
            }
            return true;
        };
        return mergeIsAcceptable(w0) || mergeIsAcceptable(w1);
    };

    // Both tests only read, so their order changes nothing but the cost and
    // the message: quietly the quality test, which turns away nearly every
    // swap, goes first.
    if (verbose != 1 && !someMergePasses()) {
        if (refusal && keepable) {
            refusal->end[0] = e0;
            refusal->end[1] = e1;
            refusal->upTo = upTo;
            refusal->kept = true;
        }
        return 0;
    }
    if (volumeExcess()) {
        say("Excess volume change\n");
        return 0;
    }
    if (verbose == 1 && !someMergePasses()) {
        say("Quality Check\n");
        return 0;
    }

    if (kvMeshFlipDry) {
        kvMeshFlipDryHit = true;
        return 0;
    }
    // Split at the midpoint.
    const KvMeshNodeHandle mid = mesh->AddNode(mesh->GetEdgeCenter(edge));
    if (mid.IsNull()) {
        say("Node-Insertion failure\n");
        return 0;
    }
    KvMeshElem3dList splitOld, splitNew, mergeOld, mergeNew;
    KvMeshEdgeIdSaveList edgeSave;
    KvMeshFaceIdSaveList faceSave;
    auto undo = [&](const char* text) {
        say(text);
        KvMeshRestoreSavedId(mesh, edgeSave.GetN(), edgeSave.GetArray(), faceSave.GetN(), faceSave.GetArray());
        KvMeshUndoTetReplacement(mesh, mergeNew.GetN(), mergeNew.GetArray(), mergeOld.GetN(), mergeOld.GetArray());
        KvMeshUndoTetReplacement(mesh, splitNew.GetN(), splitNew.GetArray(), splitOld.GetN(), splitOld.GetArray());
        mesh->DeleteNode(mid);
        newTet.Set(0, nullptr);
        oldTet.Set(0, nullptr);
        return 0;
    };
    mesh->InsertNodeOnEdge(splitOld, splitNew, mid, edge);
    bool splitOk = splitOld.GetN() > 0 && splitNew.GetN() == 2 * splitOld.GetN();
    for (KvMeshElem3dHandle t : splitNew) splitOk = splitOk && !t.IsNull();
    if (!splitOk) return undo("Node-Insertion failure\n");

    // The far node: the first wing whose merge passes the quality test.
    KvMeshNodeHandle far;
    KvMeshEdgeHandle toWing;
    if (!mesh->FindEdgeByNodes(toWing, mid, w0)) return undo("FindEdge failure 1\n");
    if (CheckNodeMergeQuality(mesh, toWing, mid, measure, threshold, field)) {
        far = w0;
    } else {
        if (!mesh->FindEdgeByNodes(toWing, mid, w1)) return undo("FindEdge failure 2\n");
        if (!CheckNodeMergeQuality(mesh, toWing, mid, measure, threshold, field)) return undo("Quality Check\n");
        far = w1;
    }

    int inversionRemoved = 0;
    const double change = GetNodeMergeVolumeChange(mesh, inversionRemoved, toWing, mid);
    if (verbose == 1) KvPrintf("VolChg=%lf (Inversion Removed=%d)\n", change, inversionRemoved);
    mesh->SetNodePosition(mid, mesh->GetNodePosition(far));

    if (!CollapseEdgeToNode(mesh, mergeNew, mergeOld, edgeSave, faceSave, toWing, mid))
        return undo("Tet Collapse Freeze\n");

    KvMeshEdgeHandle swapped;
    if (!mesh->FindEdgeByNodes(swapped, w0, w1)) return undo("FindEdge failure 3\n");
    const KvMeshNodeHandle t0[3] = {w0, w1, e0}, t1[3] = {w0, w1, e1};
    newTri[0] = mesh->FindElem2dFromNodeList(KVMESH_TRI, t0);
    newTri[1] = mesh->FindElem2dFromNodeList(KVMESH_TRI, t1);

    // A swap that changes the enclosed volume beyond c moves the part's
    // surface; it is kept only when it removes an inverted tet. (Accepting it
    // because the new pair of triangles is less rough clipped the ridges of
    // real parts and lost a tenth of a percent of their volume.)
    if (change > volumeTolerance && !inversionRemoved) return undo("Excess volume change\n");

    // Commit.
    for (const KvMeshEdgeIdSave& s : edgeSave)
        if (KvMeshEdge* r = mesh->GetEdge(s.edge)) r->state |= KVMESH_EDGE_PROTECTED;
    for (const KvMeshFaceIdSave& s : faceSave)
        if (KvMeshElem2d* r = mesh->GetElem2d(s.elem)) r->state |= KVMESH_ELEM2D_PROTECTED;
    for (int64_t i = splitNew.GetN() - 1; i >= 0; --i) {
        const KvMeshElem3dHandle t = splitNew[i];
        if (!mesh->IsElem3dFrozen(t)) continue;
        for (int64_t j = 0; j < mergeOld.GetN(); ++j)
            if (mergeOld[j] == t) {
                mesh->DeleteFrozenElem3d(t);
                mergeOld.Delete(j);
                splitNew.Delete(i);
                break;
            }
    }
    auto dropRepeated = [](auto& list, auto handleOf) {
        for (int64_t i = list.GetN() - 1; i > 0; --i)
            for (int64_t j = 0; j < i; ++j)
                if (handleOf(list[j]) == handleOf(list[i])) {
                    list.Delete(i);
                    break;
                }
    };
    dropRepeated(edgeSave, [](const KvMeshEdgeIdSave& s) { return s.edge; });
    dropRepeated(faceSave, [](const KvMeshFaceIdSave& s) { return s.elem; });
    for (int64_t i = edgeSave.GetN() - 1; i >= 0; --i) {
        KvMeshEdge* r = mesh->GetEdge(edgeSave[i].edge);
        if (!r) continue;
        r->state &= ~KVMESH_EDGE_PROTECTED;
        if (r->IsUnused()) {
            mesh->DeleteEdge(edgeSave[i].edge);
            edgeSave.Delete(i);
        }
    }
    for (int64_t i = faceSave.GetN() - 1; i >= 0; --i) {
        KvMeshElem2d* r = mesh->GetElem2d(faceSave[i].elem);
        if (!r) continue;
        r->state &= ~KVMESH_ELEM2D_PROTECTED;
        if (r->IsUnused()) {
            mesh->DeleteElem2d(faceSave[i].elem);
            faceSave.Delete(i);
        }
    }

    if (splitNew.GetN() != 0 || mergeOld.GetN() != 0) {
        KvErrorPrintf("KvMeshLocalTransformation::TetAdvancedSwapBoundaryEdge\n");
        KvErrorPrintf("  Check frozen1 and created2\n");
        KvPrintf("\n@@@Error Internal Error %s %d\n", "KvMeshLocalTransformation::TetAdvancedSwapBoundaryEdge",
                 __LINE__);
        KvExitWithErrorCode(35006, "");
    }
    newTet = mergeNew;
    oldTet = splitOld;
    // The node that did the swap has no element left; an orphan must not
    // reach the output.
    if (const KvMeshNode* r = mesh->GetNode(mid); r && r->IsUnused()) mesh->DeleteNode(mid);
    return 1;
}

int KvMeshLocalTransformation::AdvancedSwapBoundaryEdgeOfTarget(const KvMeshImproveArgs& a,
                                                                KvMeshEdgeHandle edge) const {
    KvMeshNodeStamps* const stamps = kvMeshNodeStamps;
    // Not with the stamps kept between passes: edits on other threads go
    // unseen then. Other measures or a field read more than positions.
    const bool keep = stamps && stamps->Mesh() == a.mesh && !stamps->MovesCompared() &&
                      a.measure == KVMESH_RADIUSRATIO && !a.field;
    BoundarySwapRefusals::Entry* m = nullptr;
    if (keep) {
        m = &BoundarySwapRefusals::Slot(edge, *stamps, a.mesh);
        if (BoundarySwapRefusals::Holds(*m, edge, *stamps, a.t)) {
#ifdef KVMESH_CHECK_BSWAP_SKIPS
            const uint32_t keys[4] = {a.mesh->nodeKeyCounter, a.mesh->edgeKeyCounter, a.mesh->elem2dKeyCounter,
                                      a.mesh->elem3dKeyCounter};
            KvMeshElem2dHandle newTri[2], oldTri[2];
            KvMeshBoundarySwapRefusal again;
            again.kept = false;
            const bool boundary = a.mesh->IsBoundaryEdge(edge);
            const int swapped = boundary && TetAdvancedSwapBoundaryEdge(a.mesh, newTri, oldTri, *a.newTet, *a.oldTet,
                                                                        edge, a.cb, a.measure, a.t, a.field, 0, &again);
            if (!boundary || swapped || !again.kept || keys[0] != a.mesh->nodeKeyCounter ||
                keys[1] != a.mesh->edgeKeyCounter || keys[2] != a.mesh->elem2dKeyCounter ||
                keys[3] != a.mesh->elem3dKeyCounter) {
                std::fprintf(stderr, "kept refusal of the boundary swap of edge %u differs from the swap\n",
                             edge.Get());
                std::abort();
            }
#endif
            // As the swap leaves them when it refuses.
            if (a.newTet->GetN() != 0) a.newTet->Set(0, nullptr);
            if (a.oldTet->GetN() != 0) a.oldTet->Set(0, nullptr);
            return 0;
        }
    }
    if (!a.mesh->IsBoundaryEdge(edge)) return 0;
    KvMeshElem2dHandle newTri[2], oldTri[2];
    KvMeshBoundarySwapRefusal refusal;
    refusal.kept = false;
    if (TetAdvancedSwapBoundaryEdge(a.mesh, newTri, oldTri, *a.newTet, *a.oldTet, edge, a.cb, a.measure, a.t, a.field,
                                    0, m ? &refusal : nullptr))
        return 1;
    if (refusal.kept) {
        m->edge = edge.Get();
        m->end[0] = refusal.end[0];
        m->end[1] = refusal.end[1];
        m->upTo = refusal.upTo;
        // Edits from here on are later than the entry.
        m->at = stamps->Now();
        stamps->Tick();
    }
    return 0;
}
