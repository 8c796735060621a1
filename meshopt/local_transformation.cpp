#include "meshopt/local_transformation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/plane.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "hexmesh/mesh_corners.h"
#include "meshopt/radius_ratio_memo.h"

namespace {

// The threshold a refusal is kept with when no threshold would let the flip
// through.
constexpr double kAnyThreshold = std::numeric_limits<double>::infinity();

#ifdef KVMESH_CHECK_FLIP_REFUSALS
// The check build works out every flip a kept refusal turns away and stops
// unless it is refused again with the mesh untouched.
template <typename Again>
void CheckHeldRefusal(const KvHexDominantMesh* mesh, const char* flip, Again&& again) {
    const uint32_t keys[4] = {mesh->nodeKeyCounter, mesh->edgeKeyCounter, mesh->elem2dKeyCounter,
                              mesh->elem3dKeyCounter};
    const uint64_t wide = kvMeshFlipWideReads;
    const int made = again();
    const bool untouched = keys[0] == mesh->nodeKeyCounter && keys[1] == mesh->edgeKeyCounter &&
                           keys[2] == mesh->elem2dKeyCounter && keys[3] == mesh->elem3dKeyCounter &&
                           wide == kvMeshFlipWideReads;
    if (made || !untouched) {
        std::fprintf(stderr, "kept refusal of %s does not hold (%s)\n", flip, made ? "flipped" : "touched the mesh");
        std::abort();
    }
}
#define KV_CHECK_HELD_REFUSAL(flip, call) CheckHeldRefusal(mesh, flip, [&] { return call; })
#else
#define KV_CHECK_HELD_REFUSAL(flip, call) ((void)0)
#endif

// The test of AnyInverted on one tet's positions.
[[gnu::always_inline]] inline bool InvertedOrFlat(const KvVec3* const p[4]) {
    return (*p[1] - *p[0]).Cross(*p[2] - *p[1]).Dot(*p[3] - *p[0]) >= 0;
}

// The positions of the nodes, read in place; false when one is not live.
[[gnu::always_inline]] inline bool LivePositions(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[],
                                                 const KvVec3* pos[]) {
    const auto& nodes = mesh->nodeStore;
    for (int i = 0; i < n; ++i) {
        if (!nodes.IsLive(node[i])) return false;
        pos[i] = &nodes.Slot(node[i])->pos;
    }
    return true;
}

// Whether one of the node lists makes an inverted or flat tet.
// The positions of live corners are read in place, with the mesh's own
// test's arithmetic; any other corner takes the mesh's test and its checks.
bool AnyInverted(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[][4]) {
    const auto& nodes = mesh->nodeStore;
    for (int i = 0; i < n; ++i) {
        const KvMeshNodeHandle* q = node[i];
        if (nodes.IsLive(q[0]) && nodes.IsLive(q[1]) && nodes.IsLive(q[2]) && nodes.IsLive(q[3])) {
            const KvVec3& p0 = nodes.Slot(q[0])->pos;
            const KvVec3& p1 = nodes.Slot(q[1])->pos;
            const KvVec3& p2 = nodes.Slot(q[2])->pos;
            const KvVec3& p3 = nodes.Slot(q[3])->pos;
            if ((p1 - p0).Cross(p2 - p1).Dot(p3 - p0) >= 0) return true;
        } else if (mesh->CheckOrientationOfNodeList(KVMESH_TET, q)) {
            return true;
        }
    }
    return false;
}

constexpr const char* kEdgeKillLoop = "KvMeshLocalTransformation::TetMakeEdgeKillLoop()\n";
constexpr const char* kLoopKillEdge = "KvMeshLocalTransformation::TetMakeLoopKillEdge()\n";
constexpr const char* kSwapEdge = "KvMeshLocalTransformation::SwapEdge()\n";
constexpr const char* kPositionFormat = "%10.6lf %10.6lf %10.6lf";

// A radius ratio above this disqualifies a new tet under the
// boundary-normal measure, which does not look at the shape.
constexpr double kBoundaryNormalRadiusRatioLimit = 500.0;

// Six times the signed volume, positive for a valid tet.
double Volume6(const KvHexDominantMesh* mesh, const KvMeshNodeHandle n[4]) {
    const KvVec3& p0 = mesh->GetNodePosition(n[0]);
    const KvVec3& p1 = mesh->GetNodePosition(n[1]);
    const KvVec3& p2 = mesh->GetNodePosition(n[2]);
    const KvVec3& p3 = mesh->GetNodePosition(n[3]);
    return (p3 - p0).Dot((p2 - p0).Cross(p1 - p0));
}

// The tet's nodes and its faces as node triples in face-list order; null
// for an element that is not a live tet.
// In line: the flips read a few tets each, and a call cost a seventh of it.
[[gnu::always_inline]] inline const KvMeshElem3d* TetNodesOf(const KvHexDominantMesh* mesh, const KvMeshElem3d* e,
                                                            KvMeshNodeHandle node[4], KvMeshNodeHandle face[4][4]) {
    if (!e || e->GetType() != KVMESH_TET) return nullptr;
    KvMeshTetCorners(mesh, e, node);
    // The tet's rows of the face table, written out: the flips ask for them
    // for every old tet they look at.
    static_assert(KvMeshFaceTable[KVMESH_TET][0][0] == 1 && KvMeshFaceTable[KVMESH_TET][0][1] == 3 &&
                  KvMeshFaceTable[KVMESH_TET][0][2] == 2 && KvMeshFaceTable[KVMESH_TET][1][0] == 0 &&
                  KvMeshFaceTable[KVMESH_TET][1][1] == 2 && KvMeshFaceTable[KVMESH_TET][1][2] == 3 &&
                  KvMeshFaceTable[KVMESH_TET][2][0] == 0 && KvMeshFaceTable[KVMESH_TET][2][1] == 3 &&
                  KvMeshFaceTable[KVMESH_TET][2][2] == 1 && KvMeshFaceTable[KVMESH_TET][3][0] == 0 &&
                  KvMeshFaceTable[KVMESH_TET][3][1] == 1 && KvMeshFaceTable[KVMESH_TET][3][2] == 2);
    const KvMeshNodeHandle n0 = node[0], n1 = node[1], n2 = node[2], n3 = node[3];
    face[0][0] = n1, face[0][1] = n3, face[0][2] = n2;
    face[1][0] = n0, face[1][1] = n2, face[1][2] = n3;
    face[2][0] = n0, face[2][1] = n3, face[2][2] = n1;
    face[3][0] = n0, face[3][1] = n1, face[3][2] = n2;
    return e;
}

// TetNodes of a record read already (by the refusal key), else of the handle.
[[gnu::always_inline]] inline const KvMeshElem3d* TetNodes(const KvHexDominantMesh* mesh, KvMeshElem3dHandle h,
                                                          KvMeshNodeHandle node[4], KvMeshNodeHandle face[4][4],
                                                          const KvMeshElem3d* read = nullptr) {
    return TetNodesOf(mesh, read ? read : mesh->GetElem3d(h), node, face);
}

// TetNodes in two steps, for a flip that can turn most of its tries away on
// the corners alone.
[[gnu::always_inline]] inline const KvMeshElem3d* TetCornersOf(const KvHexDominantMesh* mesh, KvMeshElem3dHandle h,
                                                              KvMeshNodeHandle node[4],
                                                              const KvMeshElem3d* read = nullptr) {
    const KvMeshElem3d* e = read ? read : mesh->GetElem3d(h);
    if (!e || e->GetType() != KVMESH_TET) return nullptr;
    KvMeshTetCorners(mesh, e, node);
    return e;
}
inline void TetFaceTriples(const KvMeshNodeHandle node[4], KvMeshNodeHandle face[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) face[i][k] = node[KvMeshFaceTable[KVMESH_TET][i][k]];
}

// The corner of a live tet opposite its face slot i: the end its two
// edges at that corner share, as the tet's corners read from three of its
// edges have it. A record whose edges do not meet there takes the whole
// reader.
[[gnu::noinline]] KvMeshNodeHandle TetCornerOpposite(const KvHexDominantMesh* mesh, const KvMeshElem3d* r, int i) {
    const auto& row = KvMeshCornerEdgeTable[KVMESH_TET][i];
    const KvMeshEdgeHandle ha = r->edge[row[0]], hb = r->edge[row[1]];
    const auto& store = mesh->edgeStore;
    if (store.InRange(ha) && store.InRange(hb)) {
        const KvMeshEdge* ea = store.Slot(ha);
        const KvMeshEdge* eb = store.Slot(hb);
        if (((ea->state | eb->state) & KVMESH_STATE_DELETED) == 0 && ea != eb) {
            const KvMeshNodeHandle a0 = ea->node[0], a1 = ea->node[1];
            const bool at0 = a0 == eb->node[0] || a0 == eb->node[1];
            const bool at1 = a1 == eb->node[0] || a1 == eb->node[1];
            if (at0 != at1) return at0 ? a0 : a1;
        }
    }
    KvMeshNodeHandle node[4];
    KvMeshTetCorners(mesh, r, node);
    return node[i];
}

// A live tet, read without the accessor's message for any other handle.
const KvMeshElem3d* PeekLiveTet(const KvHexDominantMesh* mesh, KvMeshElem3dHandle h) {
    if (h.IsNull() || !mesh->elem3dStore.InRange(h)) return nullptr;
    const KvMeshElem3d* r = mesh->elem3dStore.Slot(h);
    if ((r->state & (KVMESH_STATE_DELETED | KVMESH_STATE_FROZEN)) != 0 || r->GetType() != KVMESH_TET) return nullptr;
    return r;
}

// The search keys of the flip's old tets after the kind in key[0]; false
// when one is not a live tet. With `record`, the live tets' records read
// on the way (null from the first that is not one).
bool RefusalKey(KvMeshFlipRefusals::Key key, const KvHexDominantMesh* mesh, int n, const KvMeshElem3dHandle tet[],
                const KvMeshElem3d** record = nullptr) {
    for (int k = 0; k < n; ++k) {
        const KvMeshElem3d* r = PeekLiveTet(mesh, tet[k]);
        if (record) record[k] = r;
        if (!r) return false;
        key[1 + k] = r->searchKey;
    }
    return true;
}

bool Holds(const KvMeshNodeHandle* list, int n, KvMeshNodeHandle x) {
    for (int i = 0; i < n; ++i)
        if (list[i] == x) return true;
    return false;
}

int DistinctCount(const KvMeshNodeHandle* list, int n) {
    int count = 0;
    for (int i = 0; i < n; ++i) count += Holds(list, i, list[i]) ? 0 : 1;
    return count;
}

// The edge slot of a tet across each edge slot: the two share no corner.
constexpr int kEdgeAcross[6] = {5, 3, 4, 1, 2, 0};
constexpr bool EdgesAcrossShareNoCorner() {
    for (int j = 0; j < 6; ++j) {
        const auto& a = KvMeshEdgeTable[KVMESH_TET][j];
        const auto& b = KvMeshEdgeTable[KVMESH_TET][kEdgeAcross[j]];
        if (a[0] == b[0] || a[0] == b[1] || a[1] == b[0] || a[1] == b[1]) return false;
    }
    return true;
}
static_assert(EdgesAcrossShareNoCorner());

// The two corners of a live tet off its edge (ends e0, e1), from the edge
// across it; false, with nothing written, when the record does not hold the
// edge once or that edge cannot be read or does not fit.
bool CornersOffEdge(const KvHexDominantMesh* mesh, const KvMeshElem3d* r, KvMeshEdgeHandle edge, KvMeshNodeHandle e0,
                    KvMeshNodeHandle e1, KvMeshNodeHandle out[2]) {
    int at = -1;
    for (int j = 0; j < 6; ++j)
        if (r->edge[j] == edge) {
            if (at >= 0) return false;
            at = j;
        }
    if (at < 0) return false;
    const KvMeshEdge* x = kvdetail::PeekEdge(mesh, r->edge[kEdgeAcross[at]]);
    if (!x) return false;
    const KvMeshNodeHandle a = x->node[0], b = x->node[1];
    if (a == b || a == e0 || a == e1 || b == e0 || b == e1) return false;
    out[0] = a;
    out[1] = b;
    return true;
}


// ---- Containment: the tets' boundary as a polygon shell would hold it ----------------
//
// A shell built for every candidate flip cost more than its geometry. The
// faces are kept in the order such a shell lists its polygons, and every
// test repeats the shell's ray and parity arithmetic step for step, so the
// answers are the same.

constexpr int kMaxContainmentTets = KVMESH_MAX_CONTAINMENT_TET;

struct ContainmentFaces {
    // The vectors are left unset: every test reads only the faces written,
    // and zeroing all of them cost more than collecting the faces.
    ContainmentFaces() {}
    int n = 0;
    int size[4 * kMaxContainmentTets];
    union {
        KvVec3 corner[4 * kMaxContainmentTets][4];
    };
    // The largest-triangle normal of each face, which both the segment
    // crossing and the ray planes start from: worked out once per face.
    union {
        KvVec3 normal[4 * kMaxContainmentTets];
    };
    bool hasNormal[4 * kMaxContainmentTets];
    bool normalRead[4 * kMaxContainmentTets];
};

// The face's largest-triangle normal; false without one (or fewer than
// three corners).
bool FaceNormal(ContainmentFaces& faces, int j, KvVec3& normal) {
    if (!faces.normalRead[j]) {
        faces.hasNormal[j] =
            faces.size[j] >= 3 && KvGetLargestTriangleNormal(faces.normal[j], faces.size[j], faces.corner[j]);
        faces.normalRead[j] = true;
    }
    if (!faces.hasNormal[j]) return false;
    normal = faces.normal[j];
    return true;
}

// KvGetSegmentPolygonCrossing3 of face j, from its shared normal.
bool SegmentCrossesFace(KvVec3& out, ContainmentFaces& faces, int j, const KvVec3& p1, const KvVec3& p2) {
    KvVec3 normal;
    if (!FaceNormal(faces, j, normal)) return false;
    if (!KvIsUnitLength(normal)) normal.Normalize();
    KvPlane plane;
    plane.origin = faces.corner[j][0];
    plane.normal = normal;
    KvVec3 x;
    if (!plane.GetPenetration(x, p1, p2)) return false;
    const KvSide side = KvCheckInsidePolygon3(x, faces.size[j], faces.corner[j]);
    if (side != KVINSIDE && side != KVBOUNDARY) return false;
    out = x;
    return true;
}

// KvPlane::MakeBestFitPlane of face j (at most four corners), from its
// shared normal.
bool FitFacePlane(KvPlane& plane, ContainmentFaces& faces, int j, bool& quiet) {
    KvVec3 nv;
    if (!FaceNormal(faces, j, nv)) return false;
    if (nv.SquareLength() < KvTolerance * KvTolerance) {
        quiet = false;
        KvErrorPrintf("KvPlane::MakeBestFitPlane\nDetected Bad Polygon (largest tri)\n");
        return false;
    }
    plane.origin = faces.corner[j][0];
    plane.normal = nv;
    return true;
}

#ifdef KVMESH_CHECK_KNOWN_FACES
// The check build reads again the corners a flip hands over with a tet and
// stops on a difference.
void CheckHandedCorners(const KvHexDominantMesh* mesh, const KvMeshElem3d* r, const KvMeshNodeHandle corner[4]) {
    if (!r) return;
    KvMeshNodeHandle read[4];
    KvMeshTetCorners(mesh, r, read);
    if (!std::equal(corner, corner + 4, read)) {
        std::fprintf(stderr, "a flip hands tet corners %u %u %u %u where its edges give %u %u %u %u\n",
                     corner[0].Get(), corner[1].Get(), corner[2].Get(), corner[3].Get(), read[0].Get(),
                     read[1].Get(), read[2].Get(), read[3].Get());
        std::abort();
    }
}
#endif

// The faces of the tets that no other tet of the set shares.
void CollectContainmentFaces(ContainmentFaces& out, const KvHexDominantMesh* mesh, int n,
                             const KvMeshElem3dHandle elem[], const KvMeshNodeHandle (*known)[4]) {
    out.n = 0;
    for (int i = 0; i < n; ++i) {
        const KvMeshElem3d* r = mesh->GetElem3d(elem[i]);
        if (!r) continue;
        // A tet's corners are read once, not once per face.
        const bool tet = r->GetType() == KVMESH_TET;
        KvMeshNodeHandle corner[4];
        if (tet && known)
            std::copy(known[i], known[i] + 4, corner);
        else if (tet)
            KvMeshTetCorners(mesh, r, corner);
#ifdef KVMESH_CHECK_KNOWN_FACES
        CheckHandedCorners(mesh, tet && known ? r : nullptr, corner);
#endif
        for (int f = 0; f < r->GetNumFace(); ++f) {
            // The element across, as GetNeighborElem3dAcrossFace gives it
            // for a face the record holds.
            const KvMeshElem2d* fr = mesh->GetElem2d(r->face[f]);
            KvMeshElem3dHandle across;
            if (fr && fr->elem3dList.GetN() == 2)
                across = fr->elem3dList[0] == elem[i] ? fr->elem3dList[1] : fr->elem3dList[0];
            if (!across.IsNull() && std::find(elem, elem + n, across) != elem + n) continue;
            int m = 0;
            KvMeshNodeHandle c[4];
            if (tet) {
                m = 3;
                for (int k = 0; k < 3; ++k) c[k] = corner[KvMeshFaceTable[KVMESH_TET][f][k]];
            } else if (!r->GetFaceNodeList(m, c, f)) {
                continue;
            }
            for (int k = 0; k < m; ++k) out.corner[out.n][k] = mesh->nodeStore.Slot(c[k])->pos;
            out.normalRead[out.n] = false;
            out.size[out.n++] = m;
        }
    }
}

bool InsideOrOnSide(KvSide side) { return side == KVINSIDE || side == KVBOUNDARY; }

// The parity of the crossings of one ray; unknown when it grazes an edge.
KvSide CountFaceCrossings(const ContainmentFaces& faces, const bool* fitted, const KvPlane* plane,
                          const KvVec3& point, const KvVec3& direction, bool& quiet) {
    const double tol = KvTolerance;
    int count = 0;
    for (int j = 0; j < faces.n; ++j) {
        if (!fitted[j]) continue;
        const int n = faces.size[j];
        const KvVec3* corners = faces.corner[j];
        KvVec3 x;
        if (!plane[j].GetIntersection(x, point, direction)) {
            // The plane test reports a normal that is not a unit one.
            if (!KvIsUnitLength(plane[j].normal)) quiet = false;
            if (plane[j].CheckOnPlane(point) && InsideOrOnSide(KvCheckInsidePolygon3(point, n, corners, plane[j].normal)))
                return KVBOUNDARY;
            continue;
        }
        if ((x - point).Length() < tol) {
            if (InsideOrOnSide(KvCheckInsidePolygon3(x, n, corners, plane[j].normal))) return KVBOUNDARY;
            continue;
        }
        if ((x - point).Dot(direction) < 0.0) continue;
        const KvSide side = KvCheckInsidePolygon3(x, n, corners, plane[j].normal);
        if (side == KVBOUNDARY || side == KVUNKNOWNSIDE) return KVUNKNOWNSIDE;
        if (side != KVINSIDE) continue;
        ++count;
    }
    return count % 2 == 1 ? KVINSIDE : KVOUTSIDE;
}

// Inside, outside or on the faces, by rays turned the shell's way until
// one does not graze.
KvSide IsInsideFaces(ContainmentFaces& faces, const KvVec3& point, bool& quiet) {
    bool fitted[4 * kMaxContainmentTets];
    KvPlane plane[4 * kMaxContainmentTets];
    for (int j = 0; j < faces.n; ++j) fitted[j] = faces.size[j] > 0 && FitFacePlane(plane[j], faces, j, quiet);
    constexpr int kMaxRays = 256;
    const double step = M_PI / 180.0;
    double azimuth = 0.0;
    double elevation = -90.0 * step;
    for (int i = 0; i < kMaxRays; ++i) {
        const KvVec3 d(std::cos(elevation) * std::cos(azimuth), std::sin(elevation),
                       std::cos(elevation) * std::sin(azimuth));
        const KvSide side = CountFaceCrossings(faces, fitted, plane, point, d, quiet);
        if (side != KVUNKNOWNSIDE) return side;
        azimuth += 95.0 * step;
        elevation += 30.0 * step;
    }
    quiet = false;
    KvErrorPrintf("KvShell::IsInsideSolid\n  Could not determine inside/outside/boundary.\n");
    return KVUNKNOWNSIDE;
}

// The segment's test on collected faces.
int SegmentInsideFaces(ContainmentFaces& faces, const KvVec3& pa, const KvVec3& pb, bool& quiet) {
    const double tol2 = KvTolerance * KvTolerance;
    for (int j = 0; j < faces.n; ++j) {
        KvVec3 x;
        if (!SegmentCrossesFace(x, faces, j, pa, pb)) continue;
        if ((x - pa).SquareLength() >= tol2 && (x - pb).SquareLength() >= tol2) return 0;
    }
    return IsInsideFaces(faces, (pa + pb) * 0.5, quiet) == KVINSIDE ? 1 : 0;
}

// Answers of the segment test by the bits of everything it reads: the
// tolerance, the segment's ends and the triangles' corners in the order
// collected. The searches retry the same flips after edits elsewhere, and
// the test's arithmetic (normals, frames, rays) costs far more than the
// look-up. Only triangles, and only answers worked out without a message,
// are kept, so a hit prints nothing the arithmetic would have. The tets
// and the segment's nodes pick the entry (cheaper than hashing the bits,
// and a retry names the same ones); the bits decide. Direct-mapped, per
// thread: a collision replaces the entry.
class ContainmentMemo {
public:
    static uint64_t Slot(int nTet, const KvMeshElem3dHandle tet[], KvMeshNodeHandle a, KvMeshNodeHandle b) {
        uint64_t h = uint64_t{a.Get()} << 32 | b.Get();
        for (int i = 0; i < nTet; ++i) h = (h ^ tet[i].Get()) * 0x9e3779b97f4a7c15ull;
        h *= 0xc2b2ae3d27d4eb4full;
        return h >> (64 - kBits);
    }
    // The answer kept in the slot for the faces (all triangles) and the
    // segment, or -1.
    static int Find(uint64_t slot, const ContainmentFaces& faces, const KvVec3& pa, const KvVec3& pb) {
        const Entry* table = table_;
        if (!table) return -1;
        if (faces.n > kMostFaces) return -1;
        const Entry& e = table[slot];
        if (e.n != faces.n || e.tolerance != Bits(KvTolerance)) return -1;
        uint64_t differ = Differ(e.word, pa) | Differ(e.word + 3, pb);
        for (int j = 0; j < faces.n; ++j)
            for (int k = 0; k < 3; ++k) differ |= Differ(e.word + 6 + 9 * j + 3 * k, faces.corner[j][k]);
        return differ == 0 ? e.answer : -1;
    }
    static void Keep(uint64_t slot, const ContainmentFaces& faces, const KvVec3& pa, const KvVec3& pb, int answer) {
        if (faces.n > kMostFaces) return;
        Entry& e = (table_ ? table_ : Make())[slot];
        e.n = faces.n;
        e.answer = answer;
        e.tolerance = Bits(KvTolerance);
        std::memcpy(e.word, &pa, sizeof pa);
        std::memcpy(e.word + 3, &pb, sizeof pb);
        for (int j = 0; j < faces.n; ++j)
            for (int k = 0; k < 3; ++k) std::memcpy(e.word + 6 + 9 * j + 3 * k, &faces.corner[j][k], sizeof(KvVec3));
    }

private:
    static_assert(sizeof(KvVec3) == 3 * sizeof(uint64_t));
    static constexpr int kBits = 12;
    // The flips test two to four tets round an edge, whose outer faces are
    // at most eight: room for more would double the table for the few
    // other sets, which are worked out each time.
    static constexpr int kMostFaces = 8;
    struct Entry {
        int n = -1;
        int answer = 0;
        uint64_t tolerance = 0;
        uint64_t word[6 + 9 * kMostFaces];
    };
    static uint64_t Bits(double x) {
        uint64_t w;
        std::memcpy(&w, &x, sizeof w);
        return w;
    }
    static uint64_t Differ(const uint64_t* w, const KvVec3& v) {
        uint64_t u[3];
        std::memcpy(u, &v, sizeof u);
        return (w[0] ^ u[0]) | (w[1] ^ u[1]) | (w[2] ^ u[2]);
    }
    [[gnu::noinline]] static Entry* Make() {
        thread_local std::unique_ptr<Entry[]> owner;
        owner.reset(new Entry[size_t{1} << kBits]);
        return table_ = owner.get();
    }
    static inline thread_local Entry* table_ = nullptr;
};

}  // namespace

// ---- Tests --------------------------------------------------------------------------

namespace {

// The radius-ratio test of a new tet on live corners, as
// CheckNewTetRadiusRatio: in line where the flips test their tets.
[[gnu::always_inline]] inline int RadiusRatioPasses(const KvMeshNodeHandle node[4], const KvVec3* const pos[4],
                                                    double threshold) {
    // The radius ratio's order: lower is better.
    return KvRadiusRatioMemo::Ratio(node, pos) < threshold ? 1 : 0;
}

}  // namespace

int KvMeshLocalTransformation::CheckOneNewTetQuality(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4],
                                                     KvMeshQualityMeasure measure, double threshold,
                                                     const KvTensorField* field) const {
    // Without a field there is no metric to work out (nor a matrix to clear).
    if (!field) return CheckOneNewTetQualityWithMetric(mesh, node, measure, threshold, nullptr);
    KvMatrix3x3 m;
    return CheckOneNewTetQualityWithMetric(mesh, node, measure, threshold,
                                           KvGetSizeFieldMetricOfTet(m, field, mesh, node));
}

int KvMeshLocalTransformation::CheckOneNewTetQualityWithMetric(const KvHexDominantMesh* mesh,
                                                               const KvMeshNodeHandle node[4],
                                                               KvMeshQualityMeasure measure, double threshold,
                                                               const KvMatrix3x3* metric) const {
    const auto& nodes = mesh->nodeStore;
    if (measure == KVMESH_RADIUSRATIO && !metric && nodes.IsLive(node[0]) && nodes.IsLive(node[1]) &&
        nodes.IsLive(node[2]) && nodes.IsLive(node[3])) {
        // The positions are read in place rather than copied.
        const KvVec3* const p[4] = {&nodes.Slot(node[0])->pos, &nodes.Slot(node[1])->pos,
                                    &nodes.Slot(node[2])->pos, &nodes.Slot(node[3])->pos};
        return RadiusRatioPasses(node, p, threshold);
    }
    const KvMeshQuality quality;
    if (!quality.IsBetterThan(mesh, KVMESH_TET, node, metric, measure, threshold)) return 0;
    if (measure == KVMESH_BOUNDARYNORMAL &&
        !(quality.GetRadiusRatioOfTetNodes(mesh, node, nullptr) <= kBoundaryNormalRadiusRatioLimit))
        return 0;
    return 1;
}

int KvMeshLocalTransformation::CheckNewTetRadiusRatio(const KvMeshNodeHandle node[4], const KvVec3* const pos[4],
                                                      double threshold) const {
    return RadiusRatioPasses(node, pos, threshold);
}

// In line in the flips, which try it on every candidate: the call and the
// loops over a count they know cost a fifth of the tests.
[[gnu::always_inline]] inline bool KvMeshLocalTransformation::NewTetsPass(
    const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle fresh[][4], const KvVec3* const (*at)[4],
    KvMeshQualityMeasure measure, double threshold, const KvTensorField* field, double& refusedUpTo) const {
    if (!at) {
        if (AnyInverted(mesh, n, fresh)) return refusedUpTo = kAnyThreshold, false;
    } else {
        const bool byRatio = measure == KVMESH_RADIUSRATIO && !field;
        // The ratios' entries load while the orientations are worked out.
        if (byRatio)
            for (int m = 0; m < n; ++m) KvRadiusRatioMemo::Prefetch(fresh[m]);
        for (int m = 0; m < n; ++m)
            if (InvertedOrFlat(at[m])) return refusedUpTo = kAnyThreshold, false;
        if (byRatio) {
            for (int m = 0; m < n; ++m) {
                // The radius ratio's order: lower is better.
                const double ratio = KvRadiusRatioMemo::Ratio(fresh[m], at[m]);
                if (!(ratio < threshold)) return refusedUpTo = ratio >= threshold ? ratio : threshold, false;
            }
            return true;
        }
    }
    return measure == KVMESH_NUMEXTEDGE || CheckNewTetQuality(mesh, n, fresh, measure, threshold, field);
}

int KvMeshLocalTransformation::CheckNewTetQuality(const KvHexDominantMesh* mesh, int n,
                                                  const KvMeshNodeHandle node[][4], KvMeshQualityMeasure measure,
                                                  double threshold, const KvTensorField* field) const {
    if (measure == KVMESH_ZERO) return 1;
    for (int i = 0; i < n; ++i)
        if (!CheckOneNewTetQuality(mesh, node[i], measure, threshold, field)) return 0;
    return 1;
}

int KvMeshLocalTransformation::CheckVolumeChange(const KvHexDominantMesh* mesh, int nOld,
                                                 const KvMeshElem3dHandle oldTet[], int nNew,
                                                 const KvMeshNodeHandle newNode[][4], double volumeTolerance) const {
    double oldSum = 0.0, newSum = 0.0;
    bool inverted = false;
    for (int i = 0; i < nOld; ++i) {
        const KvMeshElem3d* e = mesh->GetElem3d(oldTet[i]);
        if (!e) return 0;
        KvMeshNodeHandle n[KVMESH_MAX_NODE];
        if (e->GetType() == KVMESH_TET)
            KvMeshTetCorners(mesh, e, n);
        else
            e->GetNodeList(n);
        const double v = Volume6(mesh, n);
        if (v < 0.0) inverted = true;
        oldSum += std::fabs(v);
    }
    for (int i = 0; i < nNew; ++i) {
        const double v = Volume6(mesh, newNode[i]);
        if (v < 0.0) return 0;
        newSum += v;
    }
    if (inverted) return 1;
    if (oldSum == 0.0) return newSum == 0.0 ? 1 : 0;
    const double ratio = newSum / oldSum;
    return ratio >= 1.0 - volumeTolerance && ratio <= 1.0 + volumeTolerance ? 1 : 0;
}

int KvMeshSegmentInsideTets(const KvHexDominantMesh* mesh, int nTet, const KvMeshElem3dHandle tet[],
                            KvMeshNodeHandle a, KvMeshNodeHandle b, int polygonCount,
                            const KvMeshNodeHandle (*corner)[4]) {
    if (nTet < 0 || nTet > kMaxContainmentTets) return -1;
    ContainmentFaces faces;
    CollectContainmentFaces(faces, mesh, nTet, tet, corner);
    if (polygonCount > 0 && faces.n != polygonCount) return 0;
    const KvVec3& pa = mesh->GetNodePosition(a);
    const KvVec3& pb = mesh->GetNodePosition(b);
    bool quiet = true;
    if (!std::all_of(faces.size, faces.size + faces.n, [](int m) { return m == 3; }))
        return SegmentInsideFaces(faces, pa, pb, quiet);
    const uint64_t slot = ContainmentMemo::Slot(nTet, tet, a, b);
    const int kept = ContainmentMemo::Find(slot, faces, pa, pb);
#ifndef KVMESH_CHECK_CONTAINMENT_MEMO
    if (kept >= 0) return kept;
#endif
    const int answer = SegmentInsideFaces(faces, pa, pb, quiet);
#ifdef KVMESH_CHECK_CONTAINMENT_MEMO
    if (kept >= 0 && kept != answer) {
        std::fprintf(stderr, "kept containment answer %d differs from the test's %d\n", kept, answer);
        std::abort();
    }
#endif
    if (quiet) ContainmentMemo::Keep(slot, faces, pa, pb, answer);
    return answer;
}

int KvMeshLocalTransformation::CheckContainment(KvHexDominantMesh* mesh, const char* heading, int nOld,
                                                const KvMeshElem3dHandle oldTet[], KvMeshNodeHandle a,
                                                KvMeshNodeHandle b, int polygonCount,
                                                const KvMeshNodeHandle (*oldCorner)[4]) const {
    const int inside = KvMeshSegmentInsideTets(mesh, nOld, oldTet, a, b, polygonCount, oldCorner);
    if (inside < 0) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Cannot build the temporary shell.\n");
        return 0;
    }
    return inside;
}

// ---- Commit protocol ----------------------------------------------------------------

#ifdef KVMESH_CHECK_FLIP_REPLAY
void KvMeshFlipTrace::Begin(const KvHexDominantMesh* mesh) {
    base[0] = mesh->nodeKeyCounter, base[1] = mesh->edgeKeyCounter;
    base[2] = mesh->elem2dKeyCounter, base[3] = mesh->elem3dKeyCounter;
    wide = kvMeshFlipWideReads;
    words.clear();
    starts.clear();
    nodes.clear();
}

uint64_t KvMeshFlipTrace::Tet(const KvHexDominantMesh* mesh, KvMeshElem3dHandle h) const {
    const auto& tets = mesh->elem3dStore;
    if (h.IsNull() || !tets.InRange(h)) return ~uint64_t{0};
    const uint32_t key = tets.Slot(h)->searchKey;
    return key >= base[3] ? uint64_t{1} << 32 | (key - base[3]) : key;
}

void KvMeshFlipTrace::Counters(const KvHexDominantMesh* mesh) {
    const uint32_t now[4] = {mesh->nodeKeyCounter, mesh->edgeKeyCounter, mesh->elem2dKeyCounter,
                             mesh->elem3dKeyCounter};
    for (int k = 0; k < 4; ++k) words.push_back(uint64_t{now[k] - base[k]} | uint64_t(k) << 40);
    words.push_back(kvMeshFlipWideReads - wide);
}

void KvMeshTraceFlipUndo(const KvHexDominantMesh* mesh, int nNew, const KvMeshElem3dHandle* fn, int nOld,
                         const KvMeshElem3dHandle* fo) {
    KvMeshFlipTrace* tr = kvMeshFlipTrace;
    if (!tr) return;
    tr->Event(KvMeshFlipTrace::kUndo);
    for (int i = 0; i < nNew; ++i) tr->words.push_back(tr->Tet(mesh, fn[i]));
    for (int i = 0; i < nOld; ++i) tr->words.push_back(tr->Tet(mesh, fo[i]));
    tr->Counters(mesh);
}
#endif

namespace {

// For tets x and y on exactly one common face: the face's slot in x (the
// corner of x off y) and in y. False for any other overlap. A commit asks
// this of a dozen pairs of tets: the corners are compared four at a time.
// x and y: four node handles each, as 32-bit values.
[[gnu::always_inline]] inline bool CommonFaceSlots(const void* x, const void* y, int& inX, int& inY) {
    static_assert(sizeof(KvMeshNodeHandle) == 4);
    // Bit m set for the 4-bit masks m with three bits.
    constexpr unsigned kThree = 1u << 7 | 1u << 11 | 1u << 13 | 1u << 14;
#if defined(__SSE2__)
    const auto onOther = [](__m128i a, __m128i b) __attribute__((always_inline)) {
        const __m128i e = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi32(a, b), _mm_cmpeq_epi32(a, _mm_shuffle_epi32(b, _MM_SHUFFLE(0, 3, 2, 1)))),
            _mm_or_si128(_mm_cmpeq_epi32(a, _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2))),
                         _mm_cmpeq_epi32(a, _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 1, 0, 3)))));
        return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(e)));
    };
    const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const unsigned xOnY = onOther(vx, vy);
    if (((kThree >> xOnY) & 1u) == 0) return false;
    const unsigned yOnX = onOther(vy, vx);
#else
    uint32_t a[4], b[4];
    std::memcpy(a, x, sizeof a);
    std::memcpy(b, y, sizeof b);
    unsigned xOnY = 0, yOnX = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (a[i] == b[j]) xOnY |= 1u << i, yOnX |= 1u << j;
    if (((kThree >> xOnY) & 1u) == 0) return false;
#endif
    if (((kThree >> yOnX) & 1u) == 0) return false;
    inX = __builtin_ctz(~xOnY & 15u);
    inY = __builtin_ctz(~yOnX & 15u);
    return true;
}

#ifdef KVMESH_CHECK_KNOWN_FACES
// The check build asks the face table for every face a flip hands over and
// stops where the table would have given another.
void CheckKnownFaces(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4],
                     KvMeshElem2dHandle* const known[4]) {
    for (int f = 0; f < 4; ++f) {
        if (!known[f]) continue;
        const auto& row = KvMeshFaceTable[KVMESH_TET][f];
        const KvMeshNodeHandle c[3] = {node[row[0]], node[row[1]], node[row[2]]};
        const KvMeshElem2dHandle found = mesh->FindElem2dFromNodeList(KVMESH_TRI, c);
        if (found != *known[f]) {
            std::fprintf(stderr, "a flip hands face %u where the table has %u\n", known[f]->Get(), found.Get());
            std::abort();
        }
    }
}
#endif

// The edges of face f of the tet on corners x (the face without corner f)
// as tet y (corners, edges by slot) holds them, y being on that face.
[[gnu::always_inline]] inline void SharedFaceEdges(const uint32_t* x, int f, const uint32_t* yCorner,
                                                   const uint32_t* yEdge, KvMeshEdgeHandle edge[6]) {
    static constexpr struct TetSlots {
        int8_t of[4][4];    // edge slot by its corners
        int8_t face[4][3];  // edge slots of the face without corner k
        constexpr TetSlots() : of(), face() {
            int n[4] = {};
            for (int e = 0; e < 6; ++e) {
                const int a = KvMeshEdgeTable[KVMESH_TET][e][0], b = KvMeshEdgeTable[KVMESH_TET][e][1];
                of[a][b] = of[b][a] = static_cast<int8_t>(e);
                for (int k = 0; k < 4; ++k)
                    if (k != a && k != b) face[k][n[k]++] = static_cast<int8_t>(e);
            }
        }
    } kSlot;
    // Each corner of x as a bit of the corner of y holding it.
    unsigned at[4];
#if defined(__SSE2__)
    const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yCorner));
    for (int j = 0; j < 4; ++j)
        at[j] = static_cast<unsigned>(_mm_movemask_ps(
            _mm_castsi128_ps(_mm_cmpeq_epi32(vy, _mm_set1_epi32(static_cast<int>(x[j]))))));
#else
    for (int j = 0; j < 4; ++j) {
        at[j] = 0;
        for (int k = 0; k < 4; ++k) at[j] |= (yCorner[k] == x[j] ? 1u : 0u) << k;
    }
#endif
    for (int m = 0; m < 3; ++m) {
        const int e = kSlot.face[f][m];
        const unsigned a = at[KvMeshEdgeTable[KVMESH_TET][e][0]], b = at[KvMeshEdgeTable[KVMESH_TET][e][1]];
        edge[e] = KvMeshEdgeHandle(yEdge[kSlot.of[__builtin_ctz(a)][__builtin_ctz(b)]]);
    }
}

#ifdef KVMESH_CHECK_KNOWN_EDGES
// The check build asks the nodes' edge lists for every edge a flip hands
// over and stops where they hold another.
void CheckKnownEdges(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4], const KvMeshEdgeHandle edge[6]) {
    for (int e = 0; e < 6; ++e) {
        if (edge[e].IsNull()) continue;
        KvMeshEdgeHandle found;
        mesh->FindEdgeByNodes(found, node[KvMeshEdgeTable[KVMESH_TET][e][0]], node[KvMeshEdgeTable[KVMESH_TET][e][1]]);
        if (found != edge[e]) {
            std::fprintf(stderr, "a flip hands edge %u where the nodes have %u\n", edge[e].Get(), found.Get());
            std::abort();
        }
    }
}
#endif

}  // namespace

int KvMeshLocalTransformation::Commit(KvHexDominantMesh* mesh, int nNew, const KvMeshNodeHandle newNode[][4],
                                      KvMeshElem3dHandle newTet[], int nOld, const KvMeshElem3dHandle oldTet[],
                                      KvMeshQualityMeasure measure, double threshold,
                                      const KvMeshNodeHandle (*known)[4]) const {
    for (int i = 0; i < nNew; ++i) newTet[i] = KvMeshElem3dHandle();
    if (kvMeshFlipDry) [[unlikely]] {
        kvMeshFlipDryHit = true;
        return 0;
    }
    // A new tet's face on the cavity's boundary is an old tet's, and one
    // inside it is the face a new tet made before it has: handed to the
    // add, it spares a lookup in the face table, a read from anywhere in
    // the mesh. Adds make no second face on the corners of one the table
    // holds, so that face is the one the table would give. The faces
    // inside met first are still looked up: a face left without tets may
    // stand there.
    constexpr int kMostHanded = 8;
    const bool hand = nOld <= kMostHanded && nNew <= kMostHanded && !mesh->staleSearchTables;
    // Plain values: handles would be set to null first, a cost on every commit.
    alignas(16) uint32_t oldCorner[kMostHanded][4];
    uint32_t oldFace[kMostHanded][4];
    uint32_t newFace[kMostHanded][4];
    // The edges of the old tets and of the new ones made: a new tet's edge
    // is one of them but for the edge the flip makes, and is handed to its
    // add rather than read from its faces' edges or found round a node.
    uint32_t oldEdge[kMostHanded][6];
    uint32_t newEdge[kMostHanded][6];
    int nOldRead = 0;
    // Where each old tet's corners were read (-1: not read): its freeze
    // takes them rather than reading its edges again.
    int8_t readAt[kMostHanded];
    for (int o = 0; hand && o < nOld; ++o) {
        readAt[o] = -1;
        const KvMeshElem3d* r = mesh->GetElem3d(oldTet[o]);
        if (!r || r->GetType() != KVMESH_TET) continue;
        KvMeshNodeHandle c[4];
        if (known)
            std::copy(known[o], known[o] + 4, c);
        else
            KvMeshTetCorners(mesh, r, c);
#ifdef KVMESH_CHECK_KNOWN_FACES
        CheckHandedCorners(mesh, known ? r : nullptr, c);
#endif
        for (int k = 0; k < 4; ++k) oldCorner[nOldRead][k] = c[k].Get(), oldFace[nOldRead][k] = r->face[k].Get();
        for (int k = 0; k < 6; ++k) oldEdge[nOldRead][k] = r->edge[k].Get();
        readAt[o] = static_cast<int8_t>(nOldRead++);
    }
    for (int i = 0; i < nNew; ++i) {
        KvMeshElem2dHandle given[4];
        KvMeshElem2dHandle* known[4] = {};
        if (hand) {
            int f, k;
            // The edges on a face shared with a tet come from its record.
            KvMeshEdgeHandle edge[6];
            static_assert(sizeof(KvMeshNodeHandle) == sizeof(uint32_t));
            const auto* x = reinterpret_cast<const uint32_t*>(newNode[i]);
            for (int o = 0; o < nOldRead; ++o)
                if (CommonFaceSlots(newNode[i], oldCorner[o], f, k)) {
                    SharedFaceEdges(x, f, oldCorner[o], oldEdge[o], edge);
                    if (known[f]) continue;
                    given[f] = KvMeshElem2dHandle(oldFace[o][k]);
                    known[f] = &given[f];
                }
            for (int m = 0; m < i; ++m)
                if (CommonFaceSlots(newNode[i], newNode[m], f, k)) {
                    SharedFaceEdges(x, f, reinterpret_cast<const uint32_t*>(newNode[m]), newEdge[m], edge);
                    if (known[f]) continue;
                    given[f] = KvMeshElem2dHandle(newFace[m][k]);
                    known[f] = &given[f];
                }
#ifdef KVMESH_CHECK_KNOWN_FACES
            CheckKnownFaces(mesh, newNode[i], known);
#endif
#ifdef KVMESH_CHECK_KNOWN_EDGES
            CheckKnownEdges(mesh, newNode[i], edge);
#endif
            newTet[i] = mesh->AddTetOnFacesAndEdges(newNode[i], known, edge);
            if (const KvMeshElem3d* r = newTet[i].IsNull() ? nullptr : mesh->GetElem3d(newTet[i])) {
                for (int j = 0; j < 4; ++j) newFace[i][j] = r->face[j].Get();
                for (int j = 0; j < 6; ++j) newEdge[i][j] = r->edge[j].Get();
                KvMeshMadeTetCorners::Keep(mesh, newTet[i], r->searchKey, newNode[i]);
            }
        } else {
            newTet[i] = mesh->AddElem3d(KVMESH_TET, newNode[i]);
        }
        if (newTet[i].IsNull()) {
            for (int k = 0; k < i; ++k) {
                mesh->DeleteElem3d(newTet[k], newNode[k]);
                newTet[k] = KvMeshElem3dHandle();
            }
            return 0;
        }
    }
    // The flag judges this edit alone, and is left as found: one raised
    // before (by an edit that never took it) is not this flip's fault, and
    // an undo can raise it again (the new tets go while the old are frozen)
    // or leave it up (the quality test never takes it) for the next flip
    // anywhere to read as its own.
    const int flagBefore = mesh->TakeElemDeletedFlag();
    for (int i = 0; i < nOld; ++i) {
        if (hand && readAt[i] >= 0) {
            const uint32_t* c = oldCorner[readAt[i]];
            const KvMeshNodeHandle corner[4] = {KvMeshNodeHandle(c[0]), KvMeshNodeHandle(c[1]), KvMeshNodeHandle(c[2]),
                                                KvMeshNodeHandle(c[3])};
            mesh->FreezeElem3d(oldTet[i], corner);
        } else {
            mesh->FreezeElem3d(oldTet[i]);
        }
    }
    bool undo = false;
    if (measure == KVMESH_NUMEXTEDGE) {
        const KvMeshQuality quality;
        for (int i = 0; i < nNew && !undo; ++i)
            if (!(quality.GetElem3dQualityMeasure(mesh, newTet[i], nullptr, KVMESH_NUMEXTEDGE) < threshold))
                undo = true;
    }
    if (!undo && mesh->TakeElemDeletedFlag()) undo = true;
#ifdef KVMESH_CHECK_FLIP_REPLAY
    if (KvMeshFlipTrace* tr = kvMeshFlipTrace) {
        tr->Event(KvMeshFlipTrace::kCommit);
        tr->words.push_back(static_cast<uint64_t>(nNew) << 8 | static_cast<uint64_t>(nOld) << 1 | (undo ? 1 : 0));
        for (int i = 0; i < nNew; ++i) {
            for (int k = 0; k < 4; ++k) tr->Node(newNode[i][k]);
            tr->words.push_back(tr->Tet(mesh, newTet[i]));
        }
        for (int i = 0; i < nOld; ++i) tr->words.push_back(tr->Tet(mesh, oldTet[i]));
        tr->Counters(mesh);
    }
#endif
    if (!undo) {
        mesh->constrainedEdgeFlag = flagBefore;
        return 1;
    }
    for (int i = 0; i < nNew; ++i) {
        mesh->DeleteElem3d(newTet[i], newNode[i]);
        newTet[i] = KvMeshElem3dHandle();
    }
    for (int i = 0; i < nOld; ++i) mesh->UnfreezeElem3d(oldTet[i]);
    mesh->constrainedEdgeFlag = flagBefore;
    return 0;
}

// ---- 2-3 ------------------------------------------------------------------------------

int KvMeshLocalTransformation::TetMakeEdgeKillLoop(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[3],
                                                   KvMeshElem3dHandle oldTet[2], KvMeshNodeHandle newEdge[2],
                                                   KvMeshElem2dHandle face, double volumeTolerance,
                                                   KvMeshQualityMeasure measure, double threshold,
                                                   const KvTensorField* field, KvMeshFlipRefusals* refusals) const {
    const KvMeshElem2d* f = face.IsNull() ? nullptr : mesh->GetElem2d(face);
    if (!f || f->GetType() != KVMESH_TRI || f->elem3dList.GetN() != 2 || f->faceGroupId != -1) return 0;
    oldTet[0] = f->elem3dList[0];
    oldTet[1] = f->elem3dList[1];
    KvMeshFlipRefusals::Key key = {1};
    // A live tet's record read for the key is the one the accessor gives.
    const KvMeshElem3d* peeked[2] = {nullptr, nullptr};
    if (refusals && !RefusalKey(key, mesh, 2, oldTet, peeked)) refusals = nullptr;
    uint32_t refusalSlot = 0;
    if (refusals && refusals->Holds(key, volumeTolerance, threshold, refusalSlot)) {
        KV_CHECK_HELD_REFUSAL("a 2-3 flip", TetMakeEdgeKillLoop(mesh, newTet, oldTet, newEdge, face, volumeTolerance,
                                                                measure, threshold, field));
        return 0;
    }
    // A refusal holds up to the threshold given; by default, by a test that
    // reads no threshold, under any.
    const auto refuse = [&](double upTo = kAnyThreshold) {
        if (refusals) refusals->AddAt(refusalSlot, key, volumeTolerance, upTo);
        return 0;
    };
    // Only the second tet's corners make the new tets; of the first, only
    // its corner across the face is read.
    KvMeshNodeHandle node[4];
    const KvMeshElem3d* t[2];
    t[0] = peeked[0] ? peeked[0] : mesh->GetElem3d(oldTet[0]);
    if (!t[0] || t[0]->GetType() != KVMESH_TET) return 0;
    t[1] = peeked[1] ? peeked[1] : mesh->GetElem3d(oldTet[1]);
    if (!t[1] || t[1]->GetType() != KVMESH_TET) return 0;
    KvMeshTetCorners(mesh, t[1], node);
    newEdge[0] = newEdge[1] = KvMeshNodeHandle();
    const KvMeshElem2dHandle* face0 = t[0]->face;
    const KvMeshElem2dHandle* face1 = t[1]->face;
    int across = -1, own = -1, nOwn = 0;
    for (int i = 0; i < 4; ++i) {
        if (face0[i] == face) across = i;
        if (face1[i] == face) {
            newEdge[1] = node[i];
            own = i;
            ++nOwn;
        }
    }
    if (across >= 0) newEdge[0] = TetCornerOpposite(mesh, t[0], across);
    if (newEdge[0].IsNull() || newEdge[1].IsNull()) {
        KvErrorPrintf("%s", kEdgeKillLoop);
        KvErrorPrintf("  Vertices of the new edge are not found.\n");
        return 0;
    }
    // The new tets stand on the second tet's faces other than the shared
    // one, in slot order; a record holding the face twice leaves fewer.
    if (nOwn != 1) {
        KvErrorPrintf("%s", kEdgeKillLoop);
        KvErrorPrintf("  nNewTet is supposed to be 3.\n");
        return 0;
    }
    // The corners of those faces by the shared one's slot: one look-up per
    // corner, no face lists of the tet written first.
    static constexpr struct SideCorners {
        int8_t c[4][3][3];
        constexpr SideCorners() : c() {
            constexpr int kOtherSlots[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
            for (int own = 0; own < 4; ++own)
                for (int m = 0; m < 3; ++m)
                    for (int j = 0; j < 3; ++j) c[own][m][j] = KvMeshFaceTable[KVMESH_TET][kOtherSlots[own][m]][j];
        }
    } kSide;
    const auto& side = kSide.c[own];
    KvMeshNodeHandle fresh[3][4];
    for (int m = 0; m < 3; ++m)
        fresh[m][0] = node[side[m][0]], fresh[m][1] = node[side[m][1]], fresh[m][2] = node[side[m][2]],
        fresh[m][3] = newEdge[0];
    // An inverted or flat new tet fails the containment test anyway; the
    // orientation tests are far cheaper than its shell and rays, and most
    // candidate flips end here. The tests have no side effects, so their
    // order only sets the cost: the shell and rays go last because the
    // quality test turns away most of the flips that reach them.
    // The new tets stand on three faces of the second tet with one apex:
    // five corners, each read once here rather than once per tet.
    const KvVec3* pos[5];
    double refusedUpTo = threshold;
    if (LivePositions(mesh, 4, node, pos) && LivePositions(mesh, 1, &newEdge[0], pos + 4)) {
        const KvVec3* at[3][4];
        for (int m = 0; m < 3; ++m)
            at[m][0] = pos[side[m][0]], at[m][1] = pos[side[m][1]], at[m][2] = pos[side[m][2]], at[m][3] = pos[4];
        if (!NewTetsPass(mesh, 3, fresh, at, measure, threshold, field, refusedUpTo)) return refuse(refusedUpTo);
    } else if (!NewTetsPass(mesh, 3, fresh, nullptr, measure, threshold, field, refusedUpTo)) {
        return refuse(refusedUpTo);
    }
    if (volumeTolerance >= 0.0 && !CheckVolumeChange(mesh, 2, oldTet, 3, fresh, volumeTolerance)) return refuse();
    if (!CheckContainment(mesh, kEdgeKillLoop, 2, oldTet, newEdge[0], newEdge[1], 0)) return 0;
    return Commit(mesh, 3, fresh, newTet, 2, oldTet, measure, threshold);
}

// ---- 3-2 ------------------------------------------------------------------------------

int KvMeshLocalTransformation::TetMakeLoopKillEdge(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[2],
                                                   KvMeshElem3dHandle oldTet[3], KvMeshNodeHandle loop[3],
                                                   KvMeshEdgeHandle edge, double volumeTolerance,
                                                   KvMeshQualityMeasure measure, double threshold,
                                                   const KvTensorField* field, KvMeshFlipRefusals* refusals) const {
    const KvMeshEdge* e = edge.IsNull() ? nullptr : mesh->GetEdge(edge);
    if (!e || e->elem3dList.GetN() != 3) return 0;
    // The three tets around an edge have no other edge in common, so their
    // keys fix the edge's ends too. A refusal holds whatever the faces say,
    // so it is asked before they are read.
    KvMeshFlipRefusals::Key key = {2};
    const KvMeshElem3d* peeked[3] = {nullptr, nullptr, nullptr};
    if (refusals && !RefusalKey(key, mesh, 3, e->elem3dList.GetArray(), peeked)) refusals = nullptr;
    uint32_t refusalSlot = 0;
    if (refusals && refusals->Holds(key, volumeTolerance, threshold, refusalSlot)) {
        KV_CHECK_HELD_REFUSAL("a 3-2 flip", TetMakeLoopKillEdge(mesh, newTet, oldTet, loop, edge, volumeTolerance, measure,
                                                                threshold, field));
        return 0;
    }
    // A refusal holds up to the threshold given; by default, by a test that
    // reads no threshold, under any.
    const auto refuse = [&](double upTo = kAnyThreshold) {
        if (refusals) refusals->AddAt(refusalSlot, key, volumeTolerance, upTo);
        return 0;
    };
    const KvMeshNodeHandle e0 = e->node[0], e1 = e->node[1];
    KvMeshNodeHandle node[3][4];
    const KvMeshElem3d* t[3];
    // The loop before the faces: three tets on a boundary edge leave four
    // nodes, and nearly every edge of three tets the searches try is one.
    // A tet's corners off the edge are the ends of its edge across: one
    // record read per tet where its corners take three, and four of them
    // refuse the flip as the loop below would.
    KvMeshNodeHandle off[6];
    bool offRead = true;
    for (int k = 0; k < 3; ++k) {
        oldTet[k] = e->elem3dList[k];
        t[k] = peeked[k] ? peeked[k] : mesh->GetElem3d(oldTet[k]);
        if (!t[k] || t[k]->GetType() != KVMESH_TET) return 0;
        offRead = offRead && CornersOffEdge(mesh, t[k], edge, e0, e1, off + 2 * k);
    }
    if (offRead && DistinctCount(off, 6) > 3) return refuse();
    for (int k = 0; k < 3; ++k) KvMeshTetCorners(mesh, t[k], node[k]);
    int nLoop = 0;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i) {
            const KvMeshNodeHandle x = node[k][i];
            if (x == e0 || x == e1 || Holds(loop, nLoop, x)) continue;
            if (nLoop == 3) return refuse();
            loop[nLoop++] = x;
        }
    if (nLoop != 3) return 0;
    KvMeshNodeHandle faceNode[3][4][4];
    for (int k = 0; k < 3; ++k) TetFaceTriples(node[k], faceNode[k]);
    const KvMeshNodeHandle* faceA = nullptr;
    const KvMeshNodeHandle* faceB = nullptr;
    for (int i = 0; i < 4; ++i) {
        const bool has0 = Holds(faceNode[0][i], 3, e0), has1 = Holds(faceNode[0][i], 3, e1);
        if (has0 && !has1) faceA = faceNode[0][i];
        if (has1 && !has0) faceB = faceNode[0][i];
    }
    KvMeshNodeHandle apex;
    for (int i = 0; i < 4 && apex.IsNull(); ++i)
        if (!Holds(node[0], 4, node[1][i])) apex = node[1][i];
    if (!faceA || !faceB || apex.IsNull()) {
        KvErrorPrintf("%s", kLoopKillEdge);
        KvErrorPrintf("  Assembly failure.\n");
        return 0;
    }
    KvPlane plane;
    if (!plane.MakePlaneFromTriangle(mesh->GetNodePosition(loop[0]), mesh->GetNodePosition(loop[1]),
                                     mesh->GetNodePosition(loop[2]))) {
        KvErrorPrintf("%s", kLoopKillEdge);
        KvErrorPrintf("  Cannot compute common plane.\n");
        return 0;
    }
    const KvVec3& p0 = mesh->GetNodePosition(e0);
    const KvVec3& p1 = mesh->GetNodePosition(e1);
    KvVec3 x;
    if (!plane.GetIntersection(x, p0, p1 - p0) || !KvCheckInBetween3(x, p0, p1)) return refuse();
    const double length = (p1 - p0).Length();
    if (!(length > 0.0)) return refuse();
    const double at = (x - p0).Length() / length;
    if (at < 0.01 || at > 0.99) return refuse();

    KvMeshNodeHandle fresh[2][4] = {{faceA[0], faceA[1], faceA[2], apex}, {faceB[0], faceB[1], faceB[2], apex}};
    if (measure != KVMESH_NUMEXTEDGE && !CheckNewTetQuality(mesh, 2, fresh, measure, threshold, field))
        return refuse(threshold);
    if (volumeTolerance >= 0.0 && !CheckVolumeChange(mesh, 3, oldTet, 2, fresh, volumeTolerance)) return refuse();
    // The faces on the edge are read last: the tests of positions turn most
    // flips away, and these reads cost more. No face of a face group, and
    // the edge must be interior: every face of the ring on it has two tets.
    for (int32_t i = 0; i < e->elem2dList.GetN(); ++i) {
        const KvMeshElem2d* f = mesh->GetElem2d(e->elem2dList[i]);
        if (f && f->faceGroupId >= 0) return 0;
    }
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i) {
            if (!Holds(faceNode[k][i], 3, e0) || !Holds(faceNode[k][i], 3, e1)) continue;
            const KvMeshElem2d* f = mesh->GetElem2d(t[k]->face[i]);
            if (!f || f->elem3dList.GetN() < 2) return 0;
        }
    return Commit(mesh, 2, fresh, newTet, 3, oldTet, measure, threshold);
}

// ---- 4-4 ------------------------------------------------------------------------------

int KvMeshLocalTransformation::SwapEdge(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[4],
                                        KvMeshElem3dHandle oldTet[4], KvMeshNodeHandle newEdge[2],
                                        KvMeshEdgeHandle edge, KvMeshNodeHandle a, double volumeTolerance,
                                        KvMeshQualityMeasure measure, double threshold,
                                        const KvTensorField* field, KvMeshFlipRefusals* refusals,
                                        KvMeshSwapEdgeReads* reads) const {
    const KvMeshEdge* e = edge.IsNull() ? nullptr : mesh->GetEdge(edge);
    if (!e || e->elem3dList.GetN() != 4) return 0;
    const KvMeshNodeHandle e0 = e->node[0], e1 = e->node[1];
    // As with the 3-2 flip, the four tets fix the edge; a refusal is asked
    // before the faces are read.
    KvMeshFlipRefusals::Key key = {3};
    const KvMeshElem3d* peeked[4] = {nullptr, nullptr, nullptr, nullptr};
    if (refusals && !RefusalKey(key, mesh, 4, e->elem3dList.GetArray(), peeked)) refusals = nullptr;
    key[5] = a.Get();
    uint32_t refusalSlot = 0;
    if (refusals && refusals->Holds(key, volumeTolerance, threshold, refusalSlot)) {
        KV_CHECK_HELD_REFUSAL("a 4-4 swap", SwapEdge(mesh, newTet, oldTet, newEdge, edge, a, volumeTolerance, measure,
                                                       threshold, field));
        return 0;
    }
    // A refusal holds up to the threshold given; by default, by a test that
    // reads no threshold, under any.
    const auto refuse = [&](double upTo = kAnyThreshold) {
        if (refusals) refusals->AddAt(refusalSlot, key, volumeTolerance, upTo);
        return 0;
    };
    // A caller without reads of its own gets the thread's: a fresh one would
    // set its hundred handles on every call, most of which end early. The
    // swap calls nothing that swaps, so one per thread is never shared.
    thread_local KvMeshSwapEdgeReads own;
    if (!reads) own.valid = false;
    KvMeshSwapEdgeReads& r = reads ? *reads : own;
    const bool reuse = r.valid && r.edge == edge && r.keys2d == mesh->elem2dKeyCounter &&
                       r.keys3d == mesh->elem3dKeyCounter;
    r.valid = false;
    int& nGroup = r.nGroup;
    int32_t& group = r.group;
    KvMeshNodeHandle(&third)[2] = r.third;
    KvMeshNodeHandle(&node)[4][4] = r.node;
    KvMeshNodeHandle(&faceNode)[4][4][4] = r.faceNode;
    const KvMeshElem3d* (&t)[4] = r.t;
    if (reuse) {
        for (int k = 0; k < 4; ++k) oldTet[k] = r.oldTet[k];
    } else {
        // Faces of a face group along the edge: none, or two of one group.
        nGroup = 0;
        group = -1;
        for (int32_t i = 0; i < e->elem2dList.GetN(); ++i) {
            const KvMeshElem2d* f = mesh->GetElem2d(e->elem2dList[i]);
            if (!f || f->GetType() != KVMESH_TRI) return 0;
            if (f->faceGroupId < 0) continue;
            if (nGroup == 2 || (nGroup == 1 && f->faceGroupId != group)) return 0;
            group = f->faceGroupId;
            KvMeshNodeHandle n[4];
            f->GetNodeList(n);
            for (int k = 0; k < 3; ++k)
                if (n[k] != e0 && n[k] != e1) third[nGroup] = n[k];
            ++nGroup;
        }
        if (nGroup == 1) return 0;
        for (int k = 0; k < 4; ++k) {
            oldTet[k] = e->elem3dList[k];
            t[k] = TetNodes(mesh, oldTet[k], node[k], faceNode[k], peeked[k]);
            if (!t[k]) return 0;
        }
        for (int k = 0; k < 4; ++k) r.oldTet[k] = oldTet[k];
        r.edge = edge;
        r.keys2d = mesh->elem2dKeyCounter;
        r.keys3d = mesh->elem3dKeyCounter;
    }
    r.valid = true;
    // Which corners of each tet are e0, e1 and a, as bits: face i of a tet
    // holds the three corners other than corner i, so it holds a node
    // exactly when the node is at a corner other than i.
    unsigned at0[4], at1[4], atA[4];
    for (int k = 0; k < 4; ++k) {
        at0[k] = at1[k] = atA[k] = 0;
        for (int i = 0; i < 4; ++i) {
            at0[k] |= static_cast<unsigned>(node[k][i] == e0) << i;
            at1[k] |= static_cast<unsigned>(node[k][i] == e1) << i;
            atA[k] |= static_cast<unsigned>(node[k][i] == a) << i;
        }
    }
    // The other corners, in tet and corner order: the bits above already
    // hold the three comparisons per corner.
    KvMeshNodeHandle rest[3];
    int nRest = 0;
    for (int k = 0; k < 4; ++k)
        for (unsigned other = ~(at0[k] | at1[k] | atA[k]) & 15u; other != 0; other &= other - 1) {
            const KvMeshNodeHandle x = node[k][__builtin_ctz(other)];
            if (Holds(rest, nRest, x)) continue;
            if (nRest == 3) return refuse();
            rest[nRest++] = x;
        }
    if (nRest < 3) {
        KvErrorPrintf("%s", kSwapEdge);
        KvErrorPrintf("  nRest is supposed to be 3 here.\n");
        return 0;
    }
    // The opposite node shares no tet with a.
    KvMeshNodeHandle b;
    int nLeft = 0;
    for (int r = 0; r < 3; ++r) {
        bool joined = false;
        for (int k = 0; k < 4 && !joined; ++k)
            if (atA[k] != 0 && Holds(node[k], 4, rest[r])) joined = true;
        if (!joined) {
            b = rest[r];
            ++nLeft;
        }
    }
    if (nLeft != 1) {
        KvErrorPrintf("%s", kSwapEdge);
        KvErrorPrintf("  nRest is supposed to be 1 here.\n");
        KvErrorPrintf("  EdKey=%d\n", static_cast<int>(e->searchKey));
        const char* t0 = mesh->GetNodePosition(e0).Txt(kPositionFormat);
        const char* t1 = mesh->GetNodePosition(e1).Txt(kPositionFormat);
        KvErrorPrintf("  (%s)-(%s)\n", t0, t1);
        return 0;
    }
    newEdge[0] = a;
    newEdge[1] = b;
    if (nGroup == 2 && !((a == third[0] && b == third[1]) || (a == third[1] && b == third[0]))) return 0;
    KvMeshNodeHandle fresh[4][4];
    // The old tet and face each new tet stands on.
    int from[4][2];
    // Face i of tet k holds the edge (a ring face) when e0 and e1 both sit
    // at corners other than i. The ring faces are read only by the topology
    // tests, which few swaps reach.
    const auto onRing = [&](int k, int i) {
        const unsigned others = ~(1u << i);
        return (at0[k] & others) != 0 && (at1[k] & others) != 0;
    };
    int nNew = 0;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i) {
            const KvMeshNodeHandle* fn = faceNode[k][i];
            if (onRing(k, i)) continue;
            if ((atA[k] & ~(1u << i)) == 0) continue;
            if (nNew == 4) {
                KvErrorPrintf("%s", kSwapEdge);
                KvErrorPrintf("  New Tet Assembly Error.\n");
                return 0;
            }
            fresh[nNew][0] = fn[0];
            fresh[nNew][1] = fn[1];
            fresh[nNew][2] = fn[2];
            fresh[nNew][3] = b;
            from[nNew][0] = k;
            from[nNew][1] = i;
            ++nNew;
        }
    if (nNew < 4) {
        KvErrorPrintf("%s", kSwapEdge);
        KvErrorPrintf("  nNewTet is supposed to be four.\n");
        return 0;
    }
    // Containment last, as in the 2-3 flip. Two old tets give the faces:
    // their corners and the apex are read once each rather than per new tet.
    const KvVec3* cornerPos[4][4];
    const KvVec3* apexPos;
    bool inPlace = LivePositions(mesh, 1, &b, &apexPos);
    bool read[4] = {false, false, false, false};
    const KvVec3* at[4][4];
    for (int m = 0; m < 4 && inPlace; ++m) {
        const int k = from[m][0];
        if (!read[k] && !LivePositions(mesh, 4, node[k], cornerPos[k])) {
            inPlace = false;
            break;
        }
        read[k] = true;
        const auto& row = KvMeshFaceTable[KVMESH_TET][from[m][1]];
        for (int j = 0; j < 3; ++j) at[m][j] = cornerPos[k][row[j]];
        at[m][3] = apexPos;
    }
    double refusedUpTo = threshold;
    if (!NewTetsPass(mesh, 4, fresh, inPlace ? at : nullptr, measure, threshold, field, refusedUpTo))
        return refuse(refusedUpTo);
    if (volumeTolerance >= 0.0 && !CheckVolumeChange(mesh, 4, oldTet, 4, fresh, volumeTolerance)) return refuse();
    // The topology tests read records all over the mesh and turn few swaps
    // away, so they follow the tests of positions.
    KvMeshEdgeHandle existing;
    ++kvMeshFlipWideReads;
    if (mesh->FindEdgeByNodes(existing, a, b)) {
        const KvMeshEdge* x = mesh->GetEdge(existing);
        if (x && x->elem3dList.GetN() > 0) return 0;
    }
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i) {
            if (!onRing(k, i)) continue;
            const KvMeshElem2d* f = mesh->GetElem2d(t[k]->face[i]);
            if (!f || f->elem3dList.GetN() < 2) return 0;
        }
    // The old tets' corners as read above (or kept with the reads, while no
    // tet or face was made since) go to the containment test and the commit.
    if (!CheckContainment(mesh, kSwapEdge, 4, oldTet, a, b, 8, node)) return 0;
    if (!Commit(mesh, 4, fresh, newTet, 4, oldTet, measure, threshold, node)) return 0;
    if (nGroup == 2) {
        for (const KvMeshNodeHandle end : {e0, e1}) {
            const KvMeshNodeHandle tri[3] = {a, b, end};
            const KvMeshElem2dHandle f = mesh->FindElem2dFromNodeList(KVMESH_TRI, tri);
            if (f.IsNull()) KvPrintf("!!!!\n");
            else mesh->SetElem2dFaceGroupId(f, group);
        }
    }
    return 1;
}

// ---- 2-2 ------------------------------------------------------------------------------

int KvMeshLocalTransformation::MakeTetForSwapBoundaryEdge(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                                          const KvMeshElem3dHandle oldTet[2],
                                                          KvMeshNodeHandle newNode[2][4], KvMeshNodeHandle newEdge[2],
                                                          KvMeshNodeHandle quad[4], KvMeshNodeHandle boundaryTri[2][3],
                                                          KvMeshElem2dHandle boundaryFace[2]) const {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return 0;
    const KvMeshNodeHandle e0 = e->node[0], e1 = e->node[1];
    KvMeshNodeHandle node[2][4], faceNode[2][4][4];
    const KvMeshElem3d* t[2];
    for (int k = 0; k < 2; ++k) {
        t[k] = TetCornersOf(mesh, oldTet[k], node[k]);
        if (!t[k]) return 0;
    }
    // Which face slots the two tets share, from one pass over the pairs, and
    // which corners are the edge's ends, as bits: face i holds a node
    // exactly when the node sits at a corner other than i.
    unsigned shared[2] = {0, 0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (t[0]->face[i] == t[1]->face[j]) shared[0] |= 1u << i, shared[1] |= 1u << j;
    int boundary[2];
    for (int k = 0; k < 2; ++k) {
        unsigned at0 = 0, at1 = 0;
        for (int i = 0; i < 4; ++i) {
            at0 |= static_cast<unsigned>(node[k][i] == e0) << i;
            at1 |= static_cast<unsigned>(node[k][i] == e1) << i;
        }
        int found = -1, count = 0;
        for (int i = 0; i < 4; ++i) {
            if ((shared[k] >> i) & 1u) continue;
            const unsigned others = ~(1u << i);
            if ((at0 & others) != 0 && (at1 & others) != 0) {
                found = i;
                ++count;
            }
        }
        if (shared[k] == 0 || count != 1) return 0;
        boundary[k] = found;
    }
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) faceNode[k][boundary[k]][i] = node[k][KvMeshFaceTable[KVMESH_TET][boundary[k]][i]];
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 3; ++i) boundaryTri[k][i] = faceNode[k][boundary[k]][i];
        boundaryFace[k] = t[k]->face[boundary[k]];
    }
    KvMeshNodeHandle x[3] = {faceNode[0][boundary[0]][0], faceNode[0][boundary[0]][1], faceNode[0][boundary[0]][2]};
    int turn = 0;
    while (!((x[0] == e0 && x[2] == e1) || (x[0] == e1 && x[2] == e0))) {
        if (++turn > 3) return 0;
        const KvMeshNodeHandle first = x[0];
        x[0] = x[1];
        x[1] = x[2];
        x[2] = first;
    }
    KvMeshNodeHandle y;
    for (int k = 0; k < 3; ++k) {
        const KvMeshNodeHandle c = faceNode[1][boundary[1]][k];
        if (c != e0 && c != e1) y = c;
    }
    if (y.IsNull()) return 0;
    const KvMeshNodeHandle w = node[0][boundary[0]];
    if (w != node[1][boundary[1]]) return 0;
    quad[0] = x[0];
    quad[1] = x[1];
    quad[2] = x[2];
    quad[3] = y;
    const KvMeshNodeHandle first[4] = {x[1], x[2], y, w};
    const KvMeshNodeHandle second[4] = {y, x[0], x[1], w};
    for (int k = 0; k < 4; ++k) {
        newNode[0][k] = first[k];
        newNode[1][k] = second[k];
    }
    newEdge[0] = x[1];
    newEdge[1] = y;
    return 1;
}

int KvMeshLocalTransformation::TetSwapBoundaryEdge(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[2],
                                                   KvMeshElem3dHandle oldTet[2], KvMeshNodeHandle newEdge[2],
                                                   KvMeshEdgeHandle edge, double volumeTolerance,
                                                   KvMeshQualityMeasure measure, double threshold,
                                                   const KvTensorField* field) const {
    if (!(volumeTolerance >= KvTolerance) || allowBoundaryChange != 1) return 0;
    const KvMeshEdge* e = edge.IsNull() ? nullptr : mesh->GetEdge(edge);
    if (!e || e->elem3dList.GetN() != 2) return 0;
    oldTet[0] = e->elem3dList[0];
    oldTet[1] = e->elem3dList[1];
    KvMeshNodeHandle fresh[2][4], quad[4], boundaryTri[2][3];
    KvMeshElem2dHandle boundaryFace[2];
    if (!MakeTetForSwapBoundaryEdge(mesh, edge, oldTet, fresh, newEdge, quad, boundaryTri, boundaryFace)) return 0;
    if (measure != KVMESH_NUMEXTEDGE && !CheckNewTetQuality(mesh, 2, fresh, measure, threshold, field)) return 0;
    if (!CheckVolumeChange(mesh, 2, oldTet, 2, fresh, volumeTolerance)) return 0;
    // The groups are read only for a swap that passed the tests: the reads
    // cost more than the tests, which turn most swaps away. The boundary
    // faces are the old tets' (the only faces on those corners), with no
    // lookup in the face table.
    int32_t group[2];
    for (int k = 0; k < 2; ++k) {
#ifdef KVMESH_CHECK_KNOWN_FACES
        if (mesh->FindElem2dFromNodeList(KVMESH_TRI, boundaryTri[k]) != boundaryFace[k]) {
            std::fprintf(stderr, "a 2-2 swap's boundary face is not the table's\n");
            std::abort();
        }
#endif
        group[k] = boundaryFace[k].IsNull() ? -1 : mesh->GetElem2dFaceGroupId(boundaryFace[k]);
    }
    if (!Commit(mesh, 2, fresh, newTet, 2, oldTet, measure, threshold)) return 0;
    // The new boundary triangles are the new tets' faces off corner w (slot
    // 3), which their adds looked up or made: the faces a lookup would find.
    const KvMeshElem3d* made[2] = {mesh->GetElem3d(newTet[0]), mesh->GetElem3d(newTet[1])};
    const KvMeshElem2dHandle fa = made[0] ? made[0]->face[3] : KvMeshElem2dHandle();
    const KvMeshElem2dHandle fb = made[1] ? made[1]->face[3] : KvMeshElem2dHandle();
#ifdef KVMESH_CHECK_KNOWN_FACES
    const KvMeshNodeHandle triA[3] = {quad[1], quad[2], quad[3]};
    const KvMeshNodeHandle triB[3] = {quad[3], quad[0], quad[1]};
    if (mesh->FindElem2dFromNodeList(KVMESH_TRI, triA) != fa || mesh->FindElem2dFromNodeList(KVMESH_TRI, triB) != fb) {
        std::fprintf(stderr, "a 2-2 swap's new boundary face is not the table's\n");
        std::abort();
    }
#endif
    if (!fa.IsNull()) mesh->SetElem2dFaceGroupId(fa, group[0]);
    if (!fb.IsNull()) mesh->SetElem2dFaceGroupId(fb, group[1]);
    return 1;
}
