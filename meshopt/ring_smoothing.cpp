// Least-squares relocation of a surface node among the ring of nodes around
// it in its faces: toward the meeting point of the ring's angle bisectors, or
// to the point nearest to the lines of the ring's edges.
#include <cmath>

#include "foundation/array.h"
#include "foundation/constants.h"
#include "foundation/intersection.h"
#include "foundation/matrix.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "meshopt/smoother.h"

namespace {

using RingRecord = KvEdgeLoopRecord<KvMeshNodeHandle, int64_t>;
using Ring = KvArray<KvMeshNodeHandle, 16>;

// The node's ring within the faces the predicate accepts: per face the side
// (or, in a quad, the diagonal) across from the node, chained into one
// closed loop. 0 when the sides do not close into exactly one loop.
template <typename InSet>
bool BuildRing(Ring& ring, const KvHexDominantMesh* mesh, KvMeshNodeHandle node, InSet inSet) {
    ring.Set(0, nullptr);
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return false;
    KvArray<RingRecord, 16> records;
    for (KvMeshElem2dHandle f : rec->elem2dList) {
        const KvMeshElem2d* face = mesh->GetElem2d(f);
        if (!face || !inSet(f, face)) continue;
        KvMeshNodeHandle c[4];
        const int k = face->GetNodeList(c);
        for (int i = 0; i < k; ++i) {
            if (c[i] != node) continue;
            records.Append(RingRecord{c[(i + 1) % k], c[(i - 1 + k) % k], 0, nullptr, nullptr});
            break;
        }
    }
    if (records.GetN() == 0) return false;
    KvArray<RingRecord*, 16> order;
    return KvAssembleEdgeLoop(order, ring, records.GetN(), records.GetArray()) == KVOK;
}

void RingPositions(KvArray<KvVec3, 16>& pos, const KvHexDominantMesh* mesh, const Ring& ring) {
    pos.Set(0, nullptr);
    for (KvMeshNodeHandle h : ring) pos.Append(mesh->GetNodePosition(h));
}

// Lines through the ring's corners along the bisector of the ring's angle
// there; a corner that is nearly straight (120 degrees or more) gets the line
// within the ring's best-fit plane perpendicular to its chord.
bool BisectorTarget(KvVec3& target, const KvArray<KvVec3, 16>& r) {
    const int64_t m = r.GetN();
    if (m < 3) return false;
    const double tol2 = KvTolerance * KvTolerance;
    KvArray<KvVec3, 16> point, direction;
    KvVec3 normal;
    for (int64_t s = 0; s < m; ++s) {
        const int64_t ig = (s + m - 1) % m;
        const KvVec3& g = r[ig];
        const KvVec3& l = r[(ig + m - 1) % m];
        const KvVec3& v = r[(ig + 1) % m];
        const KvVec3 la = l - g, vc = v - g;
        if (!(la.SquareLength() > tol2) || !(vc.SquareLength() > tol2)) continue;
        const KvVec3 a = la / la.Length(), c = vc / vc.Length();
        if (a.Dot(c) > -0.5) {
            point.Append(g);
            direction.Append(a + c);
            continue;
        }
        if (normal.SquareLength() < tol2) KvGetLeastSquareNormal(normal, m, r.GetArray());
        if (normal.SquareLength() < tol2) continue;
        point.Append(g);
        direction.Append(normal.Cross(c - a));
    }
    if (point.GetN() == 0) return false;
    return KvGetNearestPointOfLines(target, point.GetN(), point.GetArray(), direction.GetArray()) == KVOK;
}

// The point that minimises the sum over the ring's edges of the squared
// distance to the edge's line times the edge's squared length.
bool EdgeLineTarget(KvVec3& target, const KvArray<KvVec3, 16>& r) {
    const int64_t m = r.GetN();
    if (m < 2) return false;
    KvMatrix3x3 A;
    KvVec3 b;
    for (int64_t i = 0; i < m; ++i) {
        const KvVec3& a = r[(i + m - 1) % m];
        const KvVec3 d = r[i] - a;
        const double d2 = d.SquareLength();
        const double dv[3] = {d.x, d.y, d.z};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) A.m[row * 3 + col] += (row == col ? d2 : 0.0) - dv[row] * dv[col];
        b += a * d2 - d * d.Dot(a);
    }
    if (A.InvertRelative() != KVOK) return false;
    target = A * b;
    return true;
}

// The face nodes of the faces, each once; the faces carry scratch 1 and the
// listed nodes scratch 1 afterwards, every other touched face and node 0.
void MarkFaceSet(KvArray<KvMeshNodeHandle>& list, KvHexDominantMesh* mesh, int64_t nFace,
                 const KvMeshElem2dHandle* face) {
    list.Set(0, nullptr);
    if (nFace <= 0 || !face) return;
    for (int64_t i = 0; i < nFace; ++i) {
        const KvMeshElem2d* f = mesh->GetElem2d(face[i]);
        if (!f) continue;
        KvMeshNodeHandle c[4];
        const int k = f->GetNodeList(c);
        for (int j = 0; j < k; ++j) {
            KvMeshNode* n = mesh->GetNode(c[j]);
            if (!n) continue;
            n->scratch = 0;
            for (KvMeshElem2dHandle g : n->elem2dList)
                if (KvMeshElem2d* gr = mesh->GetElem2d(g)) gr->scratch = 0;
        }
    }
    for (int64_t i = 0; i < nFace; ++i) {
        KvMeshElem2d* f = mesh->GetElem2d(face[i]);
        if (!f) continue;
        f->scratch = 1;
        KvMeshNodeHandle c[4];
        const int k = f->GetNodeList(c);
        for (int j = 0; j < k; ++j) {
            KvMeshNode* n = mesh->GetNode(c[j]);
            if (!n || n->scratch != 0 || n->GetKind() != KVMESH_NODE_SURFACE) continue;
            n->scratch = 1;
            list.Append(c[j]);
        }
    }
}

// One pass over the listed nodes, each moved to the target its ring within
// the marked faces gives; later nodes see the earlier ones moved.
template <typename Target>
void SmoothListedNodes(KvHexDominantMesh* mesh, const KvArray<KvMeshNodeHandle>& list, Target target) {
    auto marked = [](KvMeshElem2dHandle, const KvMeshElem2d* f) { return f->scratch == 1; };
    Ring ring;
    KvArray<KvVec3, 16> pos;
    for (KvMeshNodeHandle h : list) {
        const KvMeshNode* n = mesh->GetNode(h);
        if (!n || n->GetKind() > KVMESH_NODE_SURFACE) continue;
        if (!BuildRing(ring, mesh, h, marked)) continue;
        RingPositions(pos, mesh, ring);
        KvVec3 x;
        if (target(x, pos)) mesh->SetNodePosition(h, x);
    }
}

}  // namespace

int KvMeshSmoother::BisectorRelocation(KvHexDominantMesh* mesh, KvMeshNodeHandle node) const {
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return 1;
    Ring ring;
    bool built;
    if (rec->elem3dList.GetN() > 0)
        built = BuildRing(ring, mesh, node, [mesh](KvMeshElem2dHandle f, const KvMeshElem2d*) {
            return mesh->IsBoundaryElem2d(f) == 1;
        });
    else
        built = BuildRing(ring, mesh, node, [mesh](KvMeshElem2dHandle f, const KvMeshElem2d*) {
            return mesh->IsElem2dUnusedByElem3d(f) == 1;
        });
    if (!built || ring.GetN() < 3) return 1;
    KvArray<KvVec3, 16> pos;
    RingPositions(pos, mesh, ring);
    KvVec3 x;
    if (BisectorTarget(x, pos)) mesh->SetNodePosition(node, x);
    return 1;
}

int KvMeshSmoother::BisectorSmoothingOfFaceSet(KvHexDominantMesh* mesh, int64_t nFace,
                                               const KvMeshElem2dHandle* face, int nPass) {
    KvArray<KvMeshNodeHandle> list;
    MarkFaceSet(list, mesh, nFace, face);
    KvProgressCounter counter;
    counter.Begin(nPass);
    for (int pass = 0; pass < nPass; ++pass) {
        counter.Increment();
        SmoothListedNodes(mesh, list, BisectorTarget);
    }
    counter.End();
    return 1;
}

int KvMeshSmoother::BisectorSmoothingOfFaceSet(KvHexDominantMesh* mesh, const KvArray<KvMeshElem2dHandle>& face,
                                               int nPass) {
    return BisectorSmoothingOfFaceSet(mesh, face.GetN(), face.GetArray(), nPass);
}

int KvMeshSmoother::EdgeLineSmoothingOfFaceSet(KvHexDominantMesh* mesh, int64_t nFace,
                                               const KvMeshElem2dHandle* face, int nPass, int64_t nExtra,
                                               const KvMeshNodeHandle* extraNode) {
    KvArray<KvMeshNodeHandle> list;
    MarkFaceSet(list, mesh, nFace, face);
    if (nExtra > 0 && extraNode)
        for (int64_t i = 0; i < nExtra; ++i) list.Append(extraNode[i]);
    for (int pass = 0; pass < nPass; ++pass) SmoothListedNodes(mesh, list, EdgeLineTarget);
    return 1;
}

int KvMeshSmoother::EdgeLineSmoothingOfFaceSet(KvHexDominantMesh* mesh, const KvArray<KvMeshElem2dHandle>& face,
                                               int nPass, int64_t nExtra, const KvMeshNodeHandle* extraNode) {
    return EdgeLineSmoothingOfFaceSet(mesh, face.GetN(), face.GetArray(), nPass, nExtra, extraNode);
}
