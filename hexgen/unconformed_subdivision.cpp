// The last resorts of the pyramid passes: hexahedra and prisms that still
// have an unconformed quad are split around a new node (their centroid
// where every new element is positive from there; sheared prisms that no
// inner node sees whole go back to tets), pyramids whose
// base still faces two triangles are split along them, and two pyramids
// back to back become four tets. New elements are added before the old one
// goes, so that the faces they share (and their face groups) stay.

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/printf.h"
#include "hexgen/pyramid_insertion.h"
#include "hexgen/slot_scan.h"
#include "meshopt/mesh_quality.h"

namespace {

// A plane of the star around the new node, as an outward unit normal and a
// point: a new element is positive where the node lies strictly behind it.
struct StarPlane {
    KvVec3 normal;
    KvVec3 point;
};

// Depth of x behind the plane.
double Depth(const StarPlane& p, const KvVec3& x) { return p.normal.Dot(p.point - x); }

// The plane of a triangle of the element's boundary, when it has one.
void AddStarPlane(KvArray<StarPlane, 32>& plane, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    KvVec3 n = (b - a).Cross(c - a);
    const double length = n.Length();
    if (length > 0.0) plane.Append({n / length, a});
}

// Which faces of an element are unconformed quads, and the triangles of
// each such quad, as GetTriangulationOfQuad gives them: read once per
// element, since the planes, the cut and the partners all ask again.
struct FaceSplits {
    uint8_t unconformed = 0;  // a bit per face slot
    KvMeshNodeHandle tri[KVMESH_MAX_FACE][6];

    bool Of(int f) const { return (unconformed >> f) & 1; }
    void Read(const KvHexDominantMesh* mesh, const KvMeshElem3d* r) {
        unconformed = 0;
        for (int f = 0; f < r->GetNumFace(); ++f)
            if (mesh->GetTriangulationOfQuad(tri[f], r->face[f])) unconformed |= static_cast<uint8_t>(1u << f);
    }
};

// The planes a node inside the element must lie behind for every element of
// its star to be positive, the split of the unconformed quads included: the
// triangles, the triangles an unconformed quad is split into (those it faces),
// and the four corner triangles of a quad that stays a pyramid's base.
void CollectStarPlanes(KvArray<StarPlane, 32>& plane, const KvHexDominantMesh* mesh, const FaceSplits& splits,
                       int nFace, const int size[], const KvMeshNodeHandle face[][4], int cutFace,
                       KvMeshNodeHandle cut) {
    for (int f = 0; f < nFace; ++f) {
        KvVec3 p[4];
        for (int k = 0; k < size[f]; ++k) p[k] = mesh->GetNodePosition(face[f][k]);
        if (size[f] == 3) {
            AddStarPlane(plane, p[0], p[1], p[2]);
        } else if (f == cutFace || splits.Of(f)) {
            const KvMeshNodeHandle from = f == cutFace ? cut : splits.tri[f][0];
            int d = 0;
            while (d < 3 && face[f][d] != from) ++d;
            AddStarPlane(plane, p[d], p[(d + 1) % 4], p[(d + 2) % 4]);
            AddStarPlane(plane, p[d], p[(d + 2) % 4], p[(d + 3) % 4]);
        } else {
            for (int k = 0; k < 4; ++k) AddStarPlane(plane, p[(k + 3) % 4], p[k], p[(k + 1) % 4]);
        }
    }
}

// The point deepest behind all planes (the largest t with every depth at
// least t), by trying every vertex of the small linear programme; the
// depth is returned, and is not positive when no point sees every plane.
double DeepestPoint(const KvArray<StarPlane, 32>& plane, double scale, KvVec3& best) {
    const int64_t n = plane.GetN();
    double bestDepth = -1e300;
    const double slack = 1e-12 * scale;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + 1; j < n; ++j)
            for (int64_t k = j + 1; k < n; ++k)
                for (int64_t l = k + 1; l < n; ++l) {
                    double a[16], v[4];
                    const int64_t row[4] = {i, j, k, l};
                    for (int r = 0; r < 4; ++r) {
                        const StarPlane& p = plane[row[r]];
                        for (int c = 0; c < 3; ++c) a[4 * r + c] = p.normal[c];
                        a[4 * r + 3] = 1.0;
                        v[r] = p.normal.Dot(p.point);
                    }
                    if (!kvdetail::GaussSolve(a, v, 4, kvdetail::RelativePivot(a, 16, KV_DEFAULT_RELATIVE_PIVOT)) ||
                        v[3] <= bestDepth)
                        continue;
                    const KvVec3 x(v[0], v[1], v[2]);
                    bool feasible = true;
                    for (int64_t m = 0; m < n && feasible; ++m) feasible = Depth(plane[m], x) >= v[3] - slack;
                    if (!feasible) continue;
                    bestDepth = v[3];
                    best = x;
                }
    return bestDepth;
}

// Where the new node of a split element goes: the mean of its corners, or,
// when a strongly warped or sheared element leaves some star element
// inverted or flat from there, the point that sees every face best. False
// (the mean given) when no point inside sees every face. Face `cutFace` is
// taken as cut along its diagonal from `cut`, as it is about to be.
bool StarCentre(KvVec3& centre, const KvHexDominantMesh* mesh, const FaceSplits& splits, int n,
                const KvMeshNodeHandle node[], int nFace, const int size[], const KvMeshNodeHandle face[][4],
                int cutFace = -1, KvMeshNodeHandle cut = KvMeshNodeHandle()) {
    KvVec3 sum;
    for (int i = 0; i < n; ++i) sum += mesh->GetNodePosition(node[i]);
    centre = sum / n;
    KvArray<StarPlane, 32> plane;
    CollectStarPlanes(plane, mesh, splits, nFace, size, face, cutFace, cut);
    double shallowest = 1e300, scale = 0.0;
    for (const StarPlane& p : plane) {
        shallowest = std::min(shallowest, Depth(p, centre));
        scale = std::max(scale, (p.point - centre).Length());
    }
    // Depths within rounding of zero count as flat.
    const double flat = 1e-9 * scale;
    if (shallowest > flat) return true;
    KvVec3 deepest;
    if (DeepestPoint(plane, scale, deepest) <= flat) return false;
    centre = deepest;
    return true;
}

// The nodes of the elements a walk has taken apart so far, new nodes
// included. Every face and edge the walk adds or deletes has only such
// nodes, and GetTriangulationOfQuad reads no more than the faces holding
// three corners of the quad: a quad with fewer than three corners touched
// answers as it did before the walk, so the answer of a scan made
// beforehand stands for it.
class TouchedNodes {
public:
    TouchedNodes(const KvHexDominantMesh* mesh, bool keepRecent)
        : touched_(static_cast<size_t>(std::max<int64_t>(mesh->nodeStore.nSlot, 0)), 0), keepRecent_(keepRecent) {}

    void Touch(KvMeshNodeHandle n) {
        if (n.IsNull()) return;
        if (n.value >= touched_.size()) touched_.resize(static_cast<size_t>(n.value) + 1, 0);
        if (touched_[n.value]) return;
        touched_[n.value] = 1;
        if (keepRecent_) recent_.push_back(n);
    }
    void TouchCorners(const KvMeshElem3d* r) {
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
        const int n = r->GetNodeList(node);
        for (int i = 0; i < n; ++i) Touch(node[i]);
    }
    // Whether three of the nodes are touched (or one cannot be told): faces
    // on them may have come or gone since the scan.
    bool Stale(const KvMeshNodeHandle node[], int n) const {
        int count = 0;
        for (int i = 0; i < n; ++i) {
            if (node[i].IsNull() || node[i].value >= touched_.size()) return true;
            count += touched_[node[i].value];
        }
        return count >= 3;
    }
    bool Stale(const KvMeshElem3d* r) const {
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
        return Stale(node, r->GetNodeList(node));
    }
    // The nodes first touched since the last call.
    std::vector<KvMeshNodeHandle> TakeRecent() { return std::exchange(recent_, {}); }

private:
    std::vector<uint8_t> touched_;
    std::vector<KvMeshNodeHandle> recent_;
    bool keepRecent_;
};

// The element's star around a new node at the centre: a tet on each
// triangle, a pyramid on each quad. The element itself stays; `whole` tells
// whether every star element was made. Its faces are the element's, given
// as `elemFace`, and the sides through the new node, which no face held
// before: none is looked up.
KvMeshNodeHandle AddStar(KvHexDominantMesh* mesh, const KvVec3& centre, int nFace, const int size[],
                         const KvMeshNodeHandle face[][4], const KvMeshElem2dHandle elemFace[],
                         bool* whole = nullptr) {
    const KvMeshNodeHandle middle = mesh->AddNode(centre);
    bool all = !middle.IsNull();
    struct Side {
        KvMeshNodeHandle a, b;
        KvMeshElem2dHandle face;
    };
    Side side[KVMESH_MAX_EDGE];
    int nSide = 0;
    for (int f = 0; f < nFace; ++f) {
        const int type = size[f] == 3 ? KVMESH_TET : KVMESH_PYRAMID;
        KvMeshNodeHandle e[5];
        for (int k = 0; k < size[f]; ++k) e[k] = face[f][k];
        e[size[f]] = middle;
        KvMeshElem2dHandle base = elemFace[f];
        KvMeshElem2dHandle* known[KVMESH_MAX_FACE] = {};
        for (int s = 0; s < KvMeshNumFaceTable[type]; ++s) {
            const int8_t* corner = KvMeshFaceTable[type][s];
            int m = 0;
            while (m < 3 && corner[m] != size[f]) ++m;
            if (m == 3) {
                known[s] = &base;
                continue;
            }
            const KvMeshNodeHandle a = e[corner[(m + 1) % 3]], b = e[corner[(m + 2) % 3]];
            int i = 0;
            while (i < nSide && !((side[i].a == a && side[i].b == b) || (side[i].a == b && side[i].b == a))) ++i;
            if (i == nSide) side[nSide++] = {a, b, KvMeshElem2dHandle()};
            known[s] = &side[i].face;
        }
        all = !mesh->AddElem3dOnFaces(type, e, known).IsNull() && all;
    }
    if (whole) *whole = all;
    return middle;
}

// A prism as three tets: the tet on the triangle across from one corner and
// the two on the quad across from it.
struct PrismSplit {
    KvMeshNodeHandle tet[3][4];
    double worst = 0.0;  // smallest scaled Jacobian of the three

    bool HasEdge(KvMeshNodeHandle a, KvMeshNodeHandle b) const {
        for (const auto& t : tet)
            if (std::find(t, t + 4, a) != t + 4 && std::find(t, t + 4, b) != t + 4) return true;
        return false;
    }
};

// The diagonal each quad of the prism must take (null where it is free):
// that of the triangles an unconformed quad faces, else the one cut gives;
// false when a quad shared with another element is not cut.
bool QuadDiagonals(const KvHexDominantMesh* mesh, const KvMeshElem3d* r, const FaceSplits& splits,
                   const KvMeshNodeHandle cut[5][2], KvMeshNodeHandle need[5][2]) {
    for (int f = 2; f < 5; ++f) {
        need[f][0] = cut[f][0];
        need[f][1] = cut[f][1];
        if (splits.Of(f)) {
            need[f][0] = splits.tri[f][0];
            need[f][1] = splits.tri[f][2];
        } else if (cut[f][0].IsNull() && mesh->GetElem2d(r->face[f])->elem3dList.GetN() != 1) {
            return false;
        }
    }
    return true;
}

// The positive split that meets the diagonals and has the largest smallest
// scaled Jacobian; false when there is none.
bool BestPrismSplit(const KvHexDominantMesh* mesh, const KvMeshNodeHandle face[][4], const KvMeshNodeHandle need[5][2],
                    PrismSplit& best) {
    const KvMeshQuality quality;
    best.worst = 0.0;
    for (int v = 0; v < 6; ++v)
        for (int d = 0; d < 2; ++d) {
            const KvMeshNodeHandle corner = v < 3 ? face[0][v] : face[1][v - 3];
            const int across = v < 3 ? 1 : 0;
            int q = 2;
            while (q < 5 && std::find(face[q], face[q] + 4, corner) != face[q] + 4) ++q;
            const KvMeshNodeHandle* b = face[q];
            PrismSplit s{{{face[across][0], face[across][1], face[across][2], corner},
                          {b[d], b[d + 1], b[d + 2], corner},
                          {b[d], b[d + 2], b[(d + 3) % 4], corner}},
                         1e300};
            for (const auto& tet : s.tet) {
                double j = -1.0;
                if (!quality.ComputeJacobianDeterminant(mesh, j, KVMESH_TET, tet, 1, nullptr)) j = -1.0;
                s.worst = std::min(s.worst, j);
            }
            bool fits = s.worst > best.worst;
            for (int f = 2; f < 5 && fits; ++f) fits = need[f][0].IsNull() || s.HasEdge(need[f][0], need[f][1]);
            if (fits) best = s;
        }
    return best.worst > 0.0;
}

void PrismFaces(const KvMeshElem3d* r, KvMeshNodeHandle face[KVMESH_MAX_FACE][4]) {
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    r->GetNodeList(node);
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, KVMESH_PRISM, node);
}

// A prism across a quad from the prism being split: it goes to tets too,
// or, where it cannot, to a star whose pyramid on the cut quad the next
// pass splits.
struct PrismPartner {
    KvMeshElem3dHandle elem;
    int slot = -1;  // of the shared quad, in the partner's faces
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    FaceSplits splits;
    bool star = false;
    KvVec3 centre;
    PrismSplit split;
};

constexpr int kPrismFaceSize[5] = {3, 3, 4, 4, 4};

// A prism that no inner node sees whole goes back to three tets cut as the
// faces around it are; a quad it shares with another prism is cut along
// the diagonal that suits both best, and that prism is split with it. The
// new elements are added; the prisms are left for the caller, the partners
// named. False, nothing changed, when no cut gives positive elements.
bool SplitPrismIntoTets(KvHexDominantMesh* mesh, KvMeshElem3dHandle h, const FaceSplits& splits,
                        KvArray<KvMeshElem3dHandle, 3>& gone, TouchedNodes& touched) {
    const KvMeshElem3d* r = mesh->GetElem3d(h);
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    PrismFaces(r, face);
    PrismPartner partner[3];
    int shared[3], nShared = 0;
    for (int f = 2; f < 5; ++f) {
        const KvMeshElem2d* q = mesh->GetElem2d(r->face[f]);
        if (q->elem3dList.GetN() != 2 || splits.Of(f)) continue;
        PrismPartner& p = partner[nShared];
        p.elem = q->elem3dList[0] == h ? q->elem3dList[1] : q->elem3dList[0];
        const KvMeshElem3d* o = mesh->GetElem3d(p.elem);
        if (o->GetType() != KVMESH_PRISM) return false;
        p.slot = o->FindFaceSlot(r->face[f]);
        PrismFaces(o, p.face);
        p.splits.Read(mesh, o);
        shared[nShared++] = f;
    }
    double best = 0.0;
    PrismSplit mine;
    PrismPartner chosen[3];
    for (int mask = 0; mask < (1 << nShared); ++mask) {
        KvMeshNodeHandle cut[5][2] = {}, need[5][2];
        for (int i = 0; i < nShared; ++i) {
            KvMeshNodeHandle corner[4];
            mesh->GetElem2d(r->face[shared[i]])->GetNodeList(corner);
            const int d = (mask >> i) & 1;
            cut[shared[i]][0] = corner[d];
            cut[shared[i]][1] = corner[d + 2];
        }
        PrismSplit a;
        if (!QuadDiagonals(mesh, r, splits, cut, need) || !BestPrismSplit(mesh, face, need, a) || a.worst <= best)
            continue;
        double worst = a.worst;
        bool fits = true;
        for (int i = 0; i < nShared && fits; ++i) {
            PrismPartner& p = partner[i];
            const KvMeshElem3d* o = mesh->GetElem3d(p.elem);
            KvMeshNodeHandle otherCut[5][2] = {}, otherNeed[5][2], node[KVMESH_MAX_NODE];
            otherCut[p.slot][0] = cut[shared[i]][0];
            otherCut[p.slot][1] = cut[shared[i]][1];
            o->GetNodeList(node);
            p.star = !QuadDiagonals(mesh, o, p.splits, otherCut, otherNeed) ||
                     !BestPrismSplit(mesh, p.face, otherNeed, p.split);
            if (!p.star)
                worst = std::min(worst, p.split.worst);
            else
                fits = StarCentre(p.centre, mesh, p.splits, 6, node, 5, kPrismFaceSize, p.face, p.slot,
                                  otherCut[p.slot][0]);
        }
        if (!fits || worst <= best) continue;
        best = worst;
        mine = a;
        std::copy(partner, partner + nShared, chosen);
    }
    if (best <= 0.0) return false;
    for (const auto& tet : mine.tet) mesh->AddElem3d(KVMESH_TET, tet);
    for (int i = 0; i < nShared; ++i) {
        const PrismPartner& p = chosen[i];
        if (p.star)
            touched.Touch(AddStar(mesh, p.centre, 5, kPrismFaceSize, p.face, mesh->GetElem3d(p.elem)->face));
        else
            for (const auto& tet : p.split.tet) mesh->AddElem3d(KVMESH_TET, tet);
        gone.Append(p.elem);
    }
    return true;
}

}  // namespace

namespace {

// A hex or prism with an unconformed quad as the scan before the walk saw
// it, with the splits of its faces and where its star's node goes by them
// (StarCentre's answer: positions do not move in the walk).
struct ScannedElem {
    uint32_t slot = 0;
    bool centred = false;
    KvVec3 centre;
    FaceSplits splits;
};

// The element's corners and faces, as the star is made from them.
struct ElemFaces {
    int n = 0, nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];

    explicit ElemFaces(const KvMeshElem3d* r) {
        n = r->GetNodeList(node);
        KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, r->GetType(), node);
    }
};

// A pyramid as the scan before the split walk saw it: its base corners and,
// when the base faced two triangles then, their split.
struct ScannedPyramid {
    uint32_t slot = 0;
    bool unconformed = false;
    KvMeshNodeHandle corner[4];
    KvMeshNodeHandle tri[6];
};

// The side face of a pyramid on the base edge a-b (its slot holds the edge
// from its corner 0 to its corner 1), or null when no side holds it.
KvMeshElem2dHandle PyramidSide(const KvMeshElem3d* r, const KvMeshNodeHandle node[5], KvMeshNodeHandle a,
                               KvMeshNodeHandle b) {
    for (int s = 1; s < 5; ++s) {
        const KvMeshNodeHandle p = node[KvMeshFaceTable[KVMESH_PYRAMID][s][0]];
        const KvMeshNodeHandle q = node[KvMeshFaceTable[KVMESH_PYRAMID][s][1]];
        if ((p == a && q == b) || (p == b && q == a)) return r->face[s];
    }
    return KvMeshElem2dHandle();
}

bool IsHexOrPrism(const KvMeshElem3d* r) { return r->GetType() == KVMESH_HEX || r->GetType() == KVMESH_PRISM; }

// The walks below edit one element after another, and each edit reads
// records spread over the stores in a chain: the element, the block of its
// slots, its edges and faces, their corners. On a large mesh those are
// misses, each waiting for the one before. Asked for some elements ahead,
// one link of the chain per step, they come in while the edits before run.
// Only the cache is touched: nothing read here decides anything.
constexpr int kAheadStep = 2;  // elements between the links asked for
constexpr int kElemLinks = 4;

// Link 4 of the element's chain: its record; 3: the block of its slots; 2:
// its edges and faces; 1: their corners. Inlined where asked: a call to a
// function that only prefetches counts as free of effects and is dropped.
[[gnu::always_inline]] inline void PrefetchElemLink(const KvHexDominantMesh* mesh, KvMeshElem3dHandle h, int link) {
    const auto& store = mesh->elem3dStore;
    if (h.IsNull() || !store.InRange(h)) return;
    const KvMeshElem3d* r = store.Slot(h);
    if (link == kElemLinks) {
        __builtin_prefetch(r);
        return;
    }
    // Only a live element's slots lead to live records.
    if (!store.IsListed(r)) return;
    const int type = r->GetType();
    const KvMeshEdgeHandle* edge = r->edge;
    const KvMeshElem2dHandle* face = r->face;
    if (link == 3) {
        __builtin_prefetch(edge);
        __builtin_prefetch(face);
        return;
    }
    const int nEdge = KvMeshNumEdgeTable[type], nFace = KvMeshNumFaceTable[type];
    for (int k = 0; k < nEdge; ++k) {
        if (!mesh->edgeStore.InRange(edge[k])) continue;
        const KvMeshEdge* e = mesh->edgeStore.Slot(edge[k]);
        if (link == 2) {
            __builtin_prefetch(e);
        } else {
            for (KvMeshNodeHandle n : e->node)
                if (mesh->nodeStore.InRange(n)) __builtin_prefetch(mesh->nodeStore.Slot(n));
        }
    }
    if (link == 2)
        for (int k = 0; k < nFace; ++k)
            if (mesh->elem2dStore.InRange(face[k])) __builtin_prefetch(mesh->elem2dStore.Slot(face[k]));
}

// At item i of a walk over n items, each of `links` links for the item that
// many steps ahead; `elems`(j, link) asks for that link of item j.
template <class Elems>
[[gnu::always_inline]] inline void PrefetchAhead(size_t i, size_t n, int links, Elems elems) {
    for (int link = 1; link <= links; ++link) {
        const size_t j = i + static_cast<size_t>(link * kAheadStep);
        if (j < n) elems(j, link);
    }
}

}  // namespace

int KvHdomPyramidInsertion::SubdivideUnconformedHexPrism(KvHexDominantMesh* mesh) {
    KvPrintf("Subdividing Unconformed Hexes/Prisms into Pyramids.\n");
    const auto& store = mesh->elem3dStore;
    // The walk makes tets and pyramids only, so it meets no hex or prism the
    // scan did not see; one whose faces may have changed since is asked
    // again (`again`, by slot, as the walk comes to it).
    const auto scanned = [&](uint32_t s, ScannedElem& e) {
        const KvMeshElem3d* r = store.Slot(s);
        if (!store.IsListed(r) || !IsHexOrPrism(r)) return false;
        e.slot = s;
        e.splits.Read(mesh, r);
        if (!e.splits.unconformed) return false;
        const ElemFaces f(r);
        e.centred = StarCentre(e.centre, mesh, e.splits, f.n, f.node, f.nFace, f.size, f.face);
        return true;
    };
    std::vector<ScannedElem> found;
    if (QuadScanIsCurrent(mesh)) {
        // Such an element is on an unconformed quad: those on them are all.
        std::vector<uint32_t> on;
        for (KvMeshElem2dHandle q : FindUnconformedQuads(mesh))
            for (KvMeshElem3dHandle e : mesh->elem2dStore.Slot(q)->elem3dList) on.push_back(e.value);
        std::sort(on.begin(), on.end());
        on.erase(std::unique(on.begin(), on.end()), on.end());
        // Each reads every face of its element: pieces far smaller than
        // the whole-store scan's.
        found = KvCollectSlots<ScannedElem>(
            static_cast<int64_t>(on.size()), nThread,
            [&](uint32_t i, ScannedElem& e) { return scanned(on[i], e); }, 256);
    } else {
        found = KvCollectSlots<ScannedElem>(store.nSlot, nThread, scanned);
    }
    KvProgressCounter progress;
    progress.Begin(static_cast<int64_t>(found.size()));
    TouchedNodes touched(mesh, true);
    std::vector<uint8_t> flagged;
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> again;
    // After an edit that took elements apart: the hexes and prisms ahead
    // whose faces it may have changed.
    const auto flagAhead = [&](uint32_t at) {
        for (KvMeshNodeHandle n : touched.TakeRecent()) {
            const KvMeshNode* node = mesh->nodeStore.Slot(n);
            for (KvMeshElem3dHandle e : node->elem3dList) {
                const KvMeshElem3d* r = store.Slot(e);
                if (e.value <= at || !IsHexOrPrism(r) || !touched.Stale(r)) continue;
                if (flagged.size() <= e.value) flagged.resize(static_cast<size_t>(store.nSlot), 0);
                if (flagged[e.value]) continue;
                flagged[e.value] = 1;
                again.push(e.value);
            }
        }
    };
    int count = 0;
    size_t next = 0;
    while (next < found.size() || !again.empty()) {
        // The next slot of either list; a flagged one is read afresh.
        uint32_t slot;
        const ScannedElem* scanned = nullptr;
        if (again.empty() || (next < found.size() && found[next].slot <= again.top())) {
            scanned = &found[next++];
            slot = scanned->slot;
            if (!again.empty() && again.top() == slot) again.pop();
        } else {
            slot = again.top();
            again.pop();
        }
        progress.Increment();
        PrefetchAhead(next, found.size(), kElemLinks, [&](size_t j, int link) __attribute__((always_inline)) {
            PrefetchElemLink(mesh, KvMeshElem3dHandle(found[j].slot), link);
        });
        const KvMeshElem3dHandle h(slot);
        const KvMeshElem3d* r = store.Slot(slot);
        // A partner taken apart ahead of the walk, its slot maybe reused.
        if (!store.IsListed(r) || !IsHexOrPrism(r)) continue;
        FaceSplits fresh;
        const FaceSplits* splits = scanned ? &scanned->splits : &fresh;
        if (slot < flagged.size() && flagged[slot]) {
            fresh.Read(mesh, r);
            if (!fresh.unconformed) continue;
            splits = &fresh;
        }
        const ElemFaces f(r);
        const int nFace = f.nFace;
        const int* size = f.size;
        const auto& face = f.face;
        KvVec3 centre;
        bool centred;
        if (!scanned || splits == &fresh) {
            centred = StarCentre(centre, mesh, *splits, f.n, f.node, nFace, size, face);
        } else {
            centred = scanned->centred;
            centre = scanned->centre;
        }
        KvArray<KvMeshElem3dHandle, 3> gone;
        if (!centred && r->GetType() == KVMESH_PRISM && SplitPrismIntoTets(mesh, h, *splits, gone, touched)) {
            gone.Append(h);
            for (KvMeshElem3dHandle g : gone) {
                touched.TouchCorners(mesh->GetElem3d(g));
                mesh->DeleteElem3d(g);
            }
            count += static_cast<int>(gone.GetN());
            flagAhead(slot);
            continue;
        }
        // The star's faces all hold its new node and the element's faces
        // stay on it: no quad around changes its answer.
        bool whole = true;
        const KvMeshNodeHandle middle = AddStar(mesh, centre, nFace, size, face, r->face, &whole);
        if (!whole) {
            touched.TouchCorners(r);
            touched.Touch(middle);
        }
        mesh->DeleteElem3d(h);
        ++count;
        if (!whole) flagAhead(slot);
    }
    progress.End();
    KvPrintf("%d elements are subdivided.\n", count);
    return 1;
}

int KvHdomPyramidInsertion::SplitUnconformedPyramid(KvHexDominantMesh* mesh) {
    KvPrintf("Subdividing Unconformed Hexes/Prisms into Pyramids.\n");
    const auto& store = mesh->elem3dStore;
    // The walk adds tets only: every pyramid it meets was there for the scan.
    const std::vector<ScannedPyramid> pyramids =
        KvCollectSlots<ScannedPyramid>(store.nSlot, nThread, [&](uint32_t s, ScannedPyramid& p) {
            const KvMeshElem3d* r = store.Slot(s);
            if (!store.IsListed(r) || r->GetType() != KVMESH_PYRAMID) return false;
            p.slot = s;
            if (const KvMeshElem2d* base = mesh->GetElem2d(r->face[0])) base->GetNodeList(p.corner);
            p.unconformed = mesh->GetTriangulationOfQuad(p.tri, r->face[0]);
            return true;
        });
    KvProgressCounter progress;
    progress.Begin(static_cast<int64_t>(pyramids.size()));
    TouchedNodes touched(mesh, false);
    int count = 0;
    for (size_t i = 0; i < pyramids.size(); ++i) {
        const ScannedPyramid& p = pyramids[i];
        progress.Increment();
        // Those the scan found facing two triangles are taken apart.
        PrefetchAhead(i, pyramids.size(), kElemLinks, [&](size_t j, int link) __attribute__((always_inline)) {
            if (pyramids[j].unconformed) PrefetchElemLink(mesh, KvMeshElem3dHandle(pyramids[j].slot), link);
        });
        const KvMeshElem3dHandle h(p.slot);
        const KvMeshElem3d* r = store.Slot(p.slot);
        KvMeshNodeHandle tri[6];
        if (touched.Stale(p.corner, 4)) {
            if (!mesh->GetTriangulationOfQuad(tri, r->face[0])) continue;
        } else {
            if (!p.unconformed) continue;
            std::copy(p.tri, p.tri + 6, tri);
        }
        touched.TouchCorners(r);
        // The split comes from the base as the pyramid orients it, so that
        // both tets are positive whatever the stored order of the face.
        int n = 0;
        KvMeshNodeHandle base[4];
        mesh->GetOrientedNodeListOfElem3dFace(n, base, h, 0);
        const KvMeshNodeHandle apex = r->GetNode(4);
        // The diagonal of the split runs from tri[0] to tri[2].
        int d = 0;
        while (d < 3 && base[d] != tri[0]) ++d;
        const KvMeshNodeHandle t0[4] = {base[d], base[(d + 1) % 4], base[(d + 2) % 4], apex};
        const KvMeshNodeHandle t1[4] = {base[d], base[(d + 2) % 4], base[(d + 3) % 4], apex};
        // The pyramid's sides are the tets' faces through the apex on the
        // base; the diagonal face, made by the first, is the second's.
        // The triangles on the base and the first diagonal are looked up.
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
        r->GetNodeList(node);
        KvMeshElem2dHandle side[4];
        for (int k = 0; k < 4; ++k) side[k] = PyramidSide(r, node, base[(d + k) % 4], base[(d + k + 1) % 4]);
        bool sided = true;
        for (const KvMeshElem2dHandle& f : side) sided = sided && !f.IsNull();
        KvMeshElem2dHandle diagonal;
        if (sided) {
            // Tet faces in slot order: {1,3,2}, {0,2,3}, {0,3,1}, {0,1,2}.
            KvMeshElem2dHandle* known0[4] = {&side[1], nullptr, &side[0], nullptr};
            const KvMeshElem3dHandle first = mesh->AddElem3dOnFaces(KVMESH_TET, t0, known0);
            if (!first.IsNull()) diagonal = mesh->elem3dStore.Slot(first)->face[1];
            KvMeshElem2dHandle* known1[4] = {&side[2], &side[3], diagonal.IsNull() ? nullptr : &diagonal, nullptr};
            mesh->AddElem3dOnFaces(KVMESH_TET, t1, known1);
        } else {
            mesh->AddElem3d(KVMESH_TET, t0);
            mesh->AddElem3d(KVMESH_TET, t1);
        }
        mesh->DeleteElem3d(h);
        ++count;
    }
    progress.End();
    KvPrintf("%d elements are subdivided.\n", count);
    return 1;
}

int KvHdomPyramidInsertion::MergeBackToBackPyramid(KvHexDominantMesh* mesh) {
    const auto& faces = mesh->elem2dStore;
    const auto backToBack = [&](const KvMeshElem2d* q) {
        return q->GetType() == KVMESH_QUAD && q->elem3dList.GetN() == 2 &&
               mesh->GetElem3d(q->elem3dList[0])->GetType() == KVMESH_PYRAMID &&
               mesh->GetElem3d(q->elem3dList[1])->GetType() == KVMESH_PYRAMID;
    };
    // A merge adds triangles only and takes away no quad but its own (a
    // pyramid has one): the walk meets the quads found here, in this order.
    const std::vector<uint32_t> found = KvSelectSlots(faces.nSlot, nThread, [&](uint32_t s) {
        const KvMeshElem2d* q = faces.Slot(s);
        return faces.IsListed(q) && backToBack(q);
    });
    mesh->ResetElem2dCursor();
    for (size_t i = 0; i < found.size(); ++i) {
        const uint32_t slot = found[i];
        // The quad's record comes first, then both pyramids' links.
        PrefetchAhead(i, found.size(), kElemLinks + 1, [&](size_t j, int link) __attribute__((always_inline)) {
            if (!faces.InRange(KvMeshElem2dHandle(found[j]))) return;
            const KvMeshElem2d* q = faces.Slot(found[j]);
            if (link > kElemLinks) {
                __builtin_prefetch(q);
            } else if (faces.IsListed(q) && q->elem3dList.GetN() == 2) {
                PrefetchElemLink(mesh, q->elem3dList[0], link);
                PrefetchElemLink(mesh, q->elem3dList[1], link);
            }
        });
        const KvMeshElem2dHandle f(slot);
        const KvMeshElem2d* q = mesh->GetElem2d(f);
        if (!q || !backToBack(q)) continue;
        const KvMeshElem3dHandle p = q->elem3dList[0], r = q->elem3dList[1];
        const KvMeshElem3d* rp = mesh->GetElem3d(p);
        const KvMeshElem3d* rr = mesh->GetElem3d(r);
        KvMeshNodeHandle b[KVMESH_MAX_NODE];
        rp->GetNodeList(b);
        const KvMeshNodeHandle apex = b[4], other = rr->GetNode(4);
        KvMeshNodeHandle t[4][4];
        bool positive = true;
        for (int k = 0; k < 4; ++k) {
            const KvMeshNodeHandle tet[4] = {b[k], b[(k + 1) % 4], other, apex};
            std::copy(tet, tet + 4, t[k]);
            positive = positive && mesh->GetVolumeFromNodeList(KVMESH_TET, tet) > 0.0;
        }
        // Where the line between the apexes misses the base, a tet would be
        // inverted: the two pyramids stay, conforming as they are.
        if (!positive) continue;
        // Each tet has a side of either pyramid; the faces through both
        // apexes are new when no edge joins the apexes yet, made by one tet
        // and handed to the next.
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        rr->GetNodeList(c);
        KvMeshEdgeHandle joined;
        const bool fresh = !mesh->FindEdgeByNodes(joined, apex, other);
        KvMeshElem2dHandle mine[4], theirs[4], through[4];
        bool sided = true;
        for (int k = 0; k < 4 && sided; ++k) {
            mine[k] = PyramidSide(rp, b, b[k], b[(k + 1) % 4]);
            theirs[k] = PyramidSide(rr, c, b[k], b[(k + 1) % 4]);
            sided = !mine[k].IsNull() && !theirs[k].IsNull();
        }
        if (!sided) {
            for (const auto& tet : t) mesh->AddElem3d(KVMESH_TET, tet);
        } else {
            // Tet k is {b[k], b[k+1], other, apex}; its faces in slot order
            // are through b[k+1], through b[k], p's side, r's side.
            // through[k]: the face on b[k] and both apexes.
            for (int k = 0; k < 4; ++k) {
                KvMeshElem2dHandle* known[4] = {fresh ? &through[(k + 1) % 4] : nullptr,
                                                fresh ? &through[k] : nullptr, &mine[k], &theirs[k]};
                mesh->AddElem3dOnFaces(KVMESH_TET, t[k], known);
            }
        }
        mesh->DeleteElem3d(p);
        mesh->DeleteElem3d(r);
    }
    return 1;
}
