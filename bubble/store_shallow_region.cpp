// Nearly flat regions of the face groups re-triangulated in a plane through
// their bubbles. Regions are meshed on worker threads against the unchanged
// shell and committed on the calling thread in seed order, so the shell
// comes out the same for any thread count.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "bubble/raw_print.h"
#include "bubble/shallow_region.h"
#include "bubble/store.h"
#include "foundation/bounding_box.h"
#include "foundation/interrupt.h"
#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "shell/shell_store.h"

namespace {

// Regions of this many polygons are left as they are.
constexpr int64_t kRegionLimit = 1000;
// Slightly above cos 45°, so that a polygon at exactly 45° fails.
constexpr double kShallowCosine = 0.707106781187;

}  // namespace

// What one worker gets. The pointers lead to locals of DecimateShallowCurvedRegion, which outlive
// the threads, and all workers share them. Only the result list is written through them, at a
// different element for each seed, so it needs no lock.
struct KvBubbleStore::DecimateShallowCurvedRegion_ThreadInfo {
    const KvBubbleStore* store = nullptr;
    const KvShellEdgeStore* borderEdge = nullptr;
    const KvShellEdgeStore* openEdge = nullptr;
    const KvTensorField* field = nullptr;
    int threadIndex = 0;
    int nThread = 1;
    // At most one seed per face group, so no two workers ever grow regions in the same group.
    const KvArray<KvShellPolygonHandle>* seedList = nullptr;
    // One per seed; thread t meshes seeds t, t + n, ... so that every seed
    // has a fixed thread and the printed lines do not vary between runs.
    std::vector<KvBubbleRegionMesh>* result = nullptr;
    KvThreadProgressCounter progress;
};

// Walks every side of every polygon. A side used by at most one polygon is open; a side where some
// other polygon has a different group is a border. A side shared only within one group goes to
// neither store. Without a searchTable the count stays 0 and every side is taken as open.
KVRESULT KvBubbleStore::CollectBorderAndOpenEdge(KvShellEdgeStore& border, KvShellEdgeStore& open) const {
    border.shell = &shell;
    open.shell = &shell;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvBubbleFace* face = shell.GetPolygon(p);
        // A polygon without a face record counts as group -1, so its side towards a polygon of
        // group 3 is a border.
        const int32_t group = face ? face->faceGroupId : -1;
        const KvShellCornerList& v = p->payload.vertexList;
        const int64_t n = v.GetN();
        for (int64_t i = 0; i < n; ++i) {
            const KvShellVertexHandle a = v[i], b = v[(i + 1) % n];
            int64_t count = 0;
            KvShellPolygonView list;
            if (searchTable) searchTable->FindPolygonListByEdge(count, list, &shell, a, b);
            if (count <= 1) {
                open.AddEdge(a, b);
                continue;
            }
            for (int64_t k = 0; k < count; ++k) {
                if (list[k] == p) continue;
                const KvBubbleFace* other = shell.GetPolygon(list[k]);
                if ((other ? other->faceGroupId : -1) != group) {
                    border.AddEdge(a, b);
                    break;
                }
            }
        }
    }
    return KVOK;
}

// Picks the first polygon of each face group in shell order. AddKey succeeds only for a new group,
// so polygons of groups 4, 4, 7, 4 give the first and the third as seeds. The order of the seeds
// later decides the order of the commits.
KVRESULT KvBubbleStore::CollectFaceGroupSeed(KvArray<KvShellPolygonHandle>& seeds) const {
    seeds.Set(0, nullptr);
    KvKeyStore taken(16);
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvBubbleFace* face = shell.GetPolygon(p);
        // The negative test must come before the cast to unsigned below, which would turn -1 into
        // a valid-looking key.
        if (!face || face->faceGroupId < 0 || (face->GetFaceFlags() & KV_BUBBLE_FACE_FROM_DECIMATION)) continue;
        if (taken.AddKey(static_cast<uint32_t>(face->faceGroupId))) seeds.Append(p);
    }
    return KVOK;
}

// Grows the region breadth first from the seed, across sides that are not borders, within one face
// group. The region array is both queue and result: r walks it while neighbors are appended
// behind.
KVRESULT KvBubbleStore::CollectShallowRegion(KvBubbleRegion& region, KvShellPolygonHandle seed, int32_t faceGroupId,
                                             const KvShellEdgeStore& border) const {
    region.Set(1, &seed);
    // Mirrors the region for quick lookup; a polygon can be reached from several neighbors and
    // must be listed once.
    KvShellPolygonStore member(&shell);
    member.AddPolygon(seed);
    // The limit is tested between polygons, not between sides, so the result can pass it: at 999
    // polygons a triangle may still add two and give 1001. The caller therefore has to reject with
    // >= and not with ==.
    for (int64_t r = 0; r < region.GetN() && region.GetN() < kRegionLimit; ++r) {
        const KvShellPolygonHandle p = region[r];
        const KvShellCornerList& v = p->payload.vertexList;
        const int64_t n = v.GetN();
        for (int64_t i = 0; i < n; ++i) {
            if (border.IsIncluded(v[i], v[(i + 1) % n])) continue;
            const KvShellPolygonHandle q = searchTable ? searchTable->GetNeighborPolygon(&shell, p, i) : nullptr;
            const KvBubbleFace* face = q ? shell.GetPolygon(q) : nullptr;
            if (!face || face->faceGroupId != faceGroupId || member.IsIncluded(q)) continue;
            member.AddPolygon(q);
            region.Append(q);
        }
    }
    return KVOK;
}

// Adds up the stored polygon normals without area weights and compares each with the mean
// direction. Two equal shares of unit normals 80° apart lie 40° from the mean (cosine 0.766) and
// pass; at 100° apart they lie 50° off (0.643) and fail. Normals that cancel out, as on a closed
// surface, have no mean and fail too.
KVBOOL KvBubbleStore::CheckRegionShallow(KvVec3& meanNormal, const KvBubbleRegion& region) const {
    KvVec3 sum;
    for (KvShellPolygonHandle p : region) sum += shell.GetNormalOfPolygon(p);
    meanNormal = sum;
    if (!meanNormal.Normalize()) return 0;
    for (KvShellPolygonHandle p : region)
        if (shell.GetNormalOfPolygon(p).Dot(meanNormal) < kShallowCosine) return 0;
    return 1;
}

// Loads the mesher with what the new triangulation must respect: outline sides, constrained sides
// inside, kept vertices and the bubbles on the faces. Other inner vertices are left out and so
// drop out of the mesh. Positions stay in space; the plane set at the end does the flattening.
KVRESULT KvBubbleStore::MakeRegionPlanarShell(int64_t& latticeSize, KvBubble2dAdvancingFront& mesher,
                                              KvArray<KvShellVertexHandle>& regionVertices,
                                              KvArray<KvShell2dVertexHandle>& faceBubbleVertices,
                                              KvArray<KvBubble*>& faceBubbles, const KvBubbleRegion& region,
                                              const KvVec3& meanNormal, const KvTensorField* field, int32_t,
                                              const KvShellEdgeStore& border, const KvShellEdgeStore& open) const {
    // The worker uses one mesher for all its seeds, so anything left from the previous region has
    // to go first.
    mesher.CleanUp();
    mesher.sizeField = nullptr;
    faceBubbleVertices.Set(0, nullptr);
    faceBubbles.Set(0, nullptr);

    // By search key, so that nothing depends on where the records lie.
    regionVertices.Set(0, nullptr);
    KvBoundingBoxMaker3 box;
    box.Begin();
    for (KvShellPolygonHandle p : region)
        for (KvShellVertexHandle v : p->payload.vertexList) {
            regionVertices.Append(v);
            box.Add(v->payload.position);
        }
    std::sort(regionVertices.begin(), regionVertices.end(),
              [](KvShellVertexHandle a, KvShellVertexHandle b) { return a->payload.searchKey < b->payload.searchKey; });
    // A vertex was appended once for each polygon using it. Sorting by key puts these copies side
    // by side, which std::unique needs; this relies on different vertices having different keys.
    regionVertices.Alloc(std::unique(regionVertices.begin(), regionVertices.end()) - regionVertices.begin(), 1);
    KvVec3 lo, hi;
    box.Get(lo, hi);

    KvHashTable<KvShell2dVertexHandle> planar(16);
    // Makes the planar vertex at the first request and returns the same one afterwards, so that
    // neighboring sides join up. The shell vertex is kept as its pointer, which is how finished
    // corners find their way back to the shell.
    auto vertexOf = [&](KvShellVertexHandle v) {
        const uint32_t key = shell.GetSearchKey(v);
        KvShell2dVertexHandle w = planar.FindElement(key);
        if (w) return w;
        w = mesher.AddVertex(v->payload.position, 0);
        if (!w) return w;
        mesher.SetVertexPointer(w, v);
        planar.AddElement(key, w);
        return w;
    };
    for (KvShellPolygonHandle p : region) {
        const KvShellCornerList& v = p->payload.vertexList;
        const int64_t n = v.GetN();
        // Vertices with a node bubble or a node mark go in even if no outline or constrained side
        // touches them; otherwise the new mesh would lose them.
        for (KvShellVertexHandle u : v) {
            const KvBubbleVertex* attribute = shell.GetVertex(u);
            if (attribute && (attribute->nodeBubble || attribute->IsNodeMarked())) vertexOf(u);
        }
        for (int64_t i = 0; i < n; ++i) {
            // Here side i ends at corner i, so i = 0 is the closing side from the last corner to
            // the first. The other loops start side i at corner i.
            const KvShellVertexHandle a = v[(i + n - 1) % n], b = v[i];
            const bool isBorder = border.IsIncluded(a, b);
            const bool outline = isBorder || open.IsIncluded(a, b);
            bool piece = false;
            // Looked up only for sides off the outline: an outline side has to stay in the front
            // even if it is also in the table.
            if (!outline && constEdgePairTable) {
                const uint32_t keys[2] = {shell.GetSearchKey(a), shell.GetSearchKey(b)};
                piece = constEdgePairTable->FindElement(2, keys) != nullptr;
            }
            if (!outline && !piece) continue;
            const KvShell2dVertexHandle wa = vertexOf(a), wb = vertexOf(b);
            if (!wa || !wb || wa == wb) continue;
            const KvShell2dEdgeHandle e = mesher.AddEdge(wa, wb);
            if (e && piece) {
                // Inside the region: a wall the front neither starts from
                // nor crosses, met from both sides.
                mesher.AddConstEdge(wa, wb);
                mesher.SetEdgeFlag(e, mesher.GetEdgeFlag(e) | KV_SHELL2D_EDGE_NOT_IN_FRONT);
            }
        }
        const KvBubbleFace* face = shell.GetPolygon(p);
        if (!face) continue;
        // Each bubble gets a planar vertex of its own with no shell vertex set on it. The two
        // arrays run in parallel, entry k of one belonging to entry k of the other.
        for (KvBubble* bubble : shell.FaceBubbles(face)) {
            const KvShell2dVertexHandle w = mesher.AddVertex(bubble->position, 0);
            if (!w) continue;
            faceBubbleVertices.Append(w);
            faceBubbles.Append(bubble);
        }
    }
    mesher.sizeField = isotropic == 1 ? nullptr : field;
    // Grows with the square root of the vertex count: 100 vertices give 11.
    latticeSize = static_cast<int64_t>(std::sqrt(static_cast<double>(mesher.GetNumVertex()))) + 1;
    mesher.SetProjectionPlane(KvPlane((lo + hi) * 0.5, meanNormal));
    return mesher.PrepareFront(latticeSize);
}

// Meshes one region without touching the shell. Any failing step returns KVERR and may leave out
// partly filled, so its contents count only when the worker has set meshed.
KVRESULT KvBubbleStore::MeshShallowRegion(KvBubbleRegionMesh& out, KvBubble2dAdvancingFront& mesher,
                                          KvShellPolygonHandle seed,
                                          const DecimateShallowCurvedRegion_ThreadInfo& info) const {
    const KvBubbleFace* seedFace = shell.GetPolygon(seed);
    if (!seedFace || (seedFace->GetFaceFlags() & KV_BUBBLE_FACE_FROM_DECIMATION)) return KVERR;
    out.faceGroupId = seedFace->faceGroupId;
    out.threadIndex = info.threadIndex;
    CollectShallowRegion(out.region, seed, out.faceGroupId, *info.borderEdge);
    // Also catches a region whose growth was cut short; it covers only part of its surroundings
    // and must not be replaced.
    if (out.region.GetN() >= kRegionLimit) return KVERR;
    KvVec3 normal;
    if (!CheckRegionShallow(normal, out.region)) return KVERR;

    int64_t n = 0;
    KvArray<KvShell2dVertexHandle> bubbleVertices;
    KvArray<KvBubble*> bubbles;
    if (!MakeRegionPlanarShell(n, mesher, out.regionVertices, bubbleVertices, bubbles, out.region, normal, info.field,
                               out.faceGroupId, *info.borderEdge, *info.openEdge))
        return KVERR;
    // Normals close to the mean do not rule out overlap: a shallow spiral ramp passes the normal
    // test and still covers itself once projected.
    if (mesher.CheckSelfIntersection(&mesher.GetLattice())) return KVERR;

    const int64_t m = n / 5 + 1;
    // The weak pair search runs only when no pending edge advances, and a success there gives the
    // front another try. The loop ends when neither makes progress; the next one then repeats the
    // search with m instead of 1.
    while (mesher.AdvanceFromPendingEdges(m) || mesher.FindRemoveWeakEdgeVertexPair(1)) {
    }
    while (mesher.FindRemoveWeakEdgeVertexPair(m)) {
    }

    // Vertex values serve as marks here: 0 for all, then 1 for those that are a corner of some
    // triangle.
    for (KvShell2dVertexHandle w = mesher.FindNextVertex(nullptr); w; w = mesher.FindNextVertex(w)) {
        if (mesher.GetVertexValue(w) != 0) KvPrintf("Attrib1 is used!\n");
        mesher.SetVertexValue(w, 0);
    }
    for (KvShell2dTriangleHandle t = mesher.FindNextTriangle(nullptr); t; t = mesher.FindNextTriangle(t))
        for (KvShell2dVertexHandle w : mesher.GetTriangle(t)->vertex) mesher.SetVertexValue(w, 1);
    // Edges left over mean that the front did not close, so the region would have a hole.
    if (mesher.GetNumEdge() > 0) return KVERR;
    // A vertex in no triangle would be a bubble or kept vertex missing from the mesh, so the whole
    // region is given up.
    for (KvShell2dVertexHandle w = mesher.FindNextVertex(nullptr); w; w = mesher.FindNextVertex(w))
        if (mesher.GetVertexValue(w) == 0) return KVERR;

    mesher.ImproveBySwappingEdges(1.0);

    // Corners numbered in the planar shell's vertex order.
    int32_t index = 0;
    // The values now change from marks to indices. A face bubble's vertex has no shell vertex yet,
    // so its corner stays null, and cornerBubble names the bubble until the commit creates the
    // vertex.
    for (KvShell2dVertexHandle w = mesher.FindNextVertex(nullptr); w; w = mesher.FindNextVertex(w)) {
        mesher.SetVertexValue(w, index++);
        out.corner.Append(static_cast<KvShellVertexHandle>(mesher.GetVertexPointer(w)));
        out.cornerBubble.Append(nullptr);
    }
    for (int64_t k = 0; k < bubbles.GetN(); ++k) out.cornerBubble[mesher.GetVertexValue(bubbleVertices[k])] = bubbles[k];
    for (KvShell2dTriangleHandle t = mesher.FindNextTriangle(nullptr); t; t = mesher.FindNextTriangle(t))
        for (KvShell2dVertexHandle w : mesher.GetTriangle(t)->vertex) out.triangles.Append(mesher.GetVertexValue(w));
    return KVOK;
}

// Meshes this thread's share of the seeds. A failure is only recorded in meshed and does not stop
// the remaining seeds.
void KvBubbleStore::DecimateShallowCurvedRegionWorker(DecimateShallowCurvedRegion_ThreadInfo& info) const {
    KvBubble2dAdvancingFront mesher(4096);
    mesher.messageTag = info.threadIndex;
    const KvArray<KvShellPolygonHandle>& seeds = *info.seedList;
    for (int64_t s = info.threadIndex; s < seeds.GetN(); s += info.nThread) {
        info.progress.Increment();
        KvBubbleRegionMesh& mesh = (*info.result)[static_cast<size_t>(s)];
        mesh.meshed = MeshShallowRegion(mesh, mesher, seeds[s], info) ? 1 : 0;
        mesher.CleanUp();
    }
}

// Tests that no side between existing vertices would end up with more than two polygons. Those
// already on the side are counted without the region's own, which the commit deletes. An inner
// side has 0 outside and 2 new uses and passes; a new diagonal along a side that already has 2
// outside polygons reaches 3 and fails.
KVBOOL KvBubbleStore::CheckRegionManifold(const KvBubbleRegionMesh& mesh, const KvShellEdgeStore& border) const {
    KvShellPolygonStore member(&shell);
    member.AddPolygon(mesh.region.GetN(), mesh.region.GetArray());
    // How often the new triangles use each side between existing vertices.
    KvKeyPairStore seen(16);
    KvKeyPairStore seenTwice(16);
    for (int64_t t = 0; t < mesh.GetNumTriangle(); ++t)
        for (int k = 0; k < 3; ++k) {
            const KvShellVertexHandle a = mesh.CornerVertex(t, k), b = mesh.CornerVertex(t, (k + 1) % 3);
            if (!a || !b) continue;
            const uint32_t ka = shell.GetSearchKey(a), kb = shell.GetSearchKey(b);
            if (!seen.AddKey(ka, kb)) seenTwice.AddKey(ka, kb);
        }
    for (int64_t t = 0; t < mesh.GetNumTriangle(); ++t)
        for (int k = 0; k < 3; ++k) {
            const KvShellVertexHandle a = mesh.CornerVertex(t, k), b = mesh.CornerVertex(t, (k + 1) % 3);
            // A null corner is a bubble whose vertex does not exist yet, so no old polygon can use
            // the side. Border sides are exempt, since more than two face groups may meet there.
            if (!a || !b || border.IsIncluded(a, b)) continue;
            int64_t count = 0;
            KvShellPolygonView list;
            if (searchTable) searchTable->FindPolygonListByEdge(count, list, &shell, a, b);
            int64_t outside = 0;
            for (int64_t i = 0; i < count; ++i)
                if (!member.IsIncluded(list[i])) ++outside;
            // The side will carry these and one or two new triangles.
            const int64_t uses = seenTwice.IsIncluded(shell.GetSearchKey(a), shell.GetSearchKey(b)) ? 2 : 1;
            if (outside + uses > 2) return 0;
        }
    return 1;
}

// Replaces the region in the shell; the order matters. Bubble vertices come first because the
// triangles refer to them, old polygons go before new ones are added so that sides never carry
// both, and unused vertices are removed last, when the reference counts are final.
void KvBubbleStore::CommitShallowRegion(KvBubbleRegionMesh& mesh) {
    for (int64_t i = 0; i < mesh.cornerBubble.GetN(); ++i) {
        KvBubble* bubble = mesh.cornerBubble[i];
        if (!bubble) continue;
        const KvShellVertexHandle v = shell.AddVertex(bubble->position);
        KvBubbleVertex* vertex = v ? shell.GetVertex(v) : nullptr;
        if (!vertex) continue;
        // The bubble turns from a face bubble into a fixed node bubble, and bubble and vertex
        // point at each other from here on.
        vertex->nodeBubble = bubble;
        bubble->SetKind(KV_BUBBLE_NODE);
        bubble->SetFixed(true);
        bubble->boundaryLink = vertex;
        mesh.corner[i] = v;
    }
    for (KvShellPolygonHandle p : mesh.region) shell.DeletePolygon(p);
    for (int64_t t = 0; t < mesh.GetNumTriangle(); ++t) {
        const KvShellVertexHandle corners[3] = {mesh.CornerVertex(t, 0), mesh.CornerVertex(t, 1),
                                                mesh.CornerVertex(t, 2)};
        const KvShellPolygonHandle p = shell.AddPolygon(3, corners);
        KvBubbleFace* face = p ? shell.GetPolygon(p) : nullptr;
        if (!face) continue;
        // Keeps the new triangles from being picked as seeds when the decimation runs again.
        face->SetFaceFlags(face->GetFaceFlags() | KV_BUBBLE_FACE_FROM_DECIMATION);
        face->faceGroupId = mesh.faceGroupId;
        p->payload.Scratch() = -1;
        KvVec3 normal;
        if (shell.ComputeNormalOfPolygon(normal, p)) shell.SetNormalOfPolygon(p, normal);
    }
    // Goes in search key order, so deletions happen in the same order in every run. A vertex that
    // no polygon uses stays if it holds a node bubble.
    for (KvShellVertexHandle v : mesh.regionVertices) {
        const KvBubbleVertex* vertex = shell.GetVertex(v);
        if (shell.GetVertexReferenceCount(v) == 0 && !(vertex && vertex->nodeBubble)) shell.DeleteVertex(v);
    }
    KvBubbleRawPrintf("T%d Worked fgId=%d          \n", mesh.threadIndex, mesh.faceGroupId);
}

// Prepares on the calling thread, meshes in parallel, then checks and commits one region after
// another. Regions that fail keep their old polygons, and the result is KVOK all the same.
KVRESULT KvBubbleStore::DecimateShallowCurvedRegion(const KvTensorField* field, int nThread) {
    const int n = KvClampThreadCount(nThread < 1 ? 1 : nThread);
    // Has to come before the meshing, which reads the bubbles of each face from these lists.
    MakeFaceBubbleList();
    KvShellEdgeStore border(&shell), open(&shell);
    CollectBorderAndOpenEdge(border, open);
    KvArray<KvShellPolygonHandle> seeds;
    CollectFaceGroupSeed(seeds);

    KvProgressCounter progress;
    progress.Begin(seeds.GetN());
    // Only a warning: the work goes on, but no side inside a region is then held as a constraint.
    if (!constEdgePairTable) KvPrintf("Warning: Const-edge piece table does not exist.\n");
    MarkConstrainedVertex();

    std::mutex progressMutex;
    // Sized once before the threads start and not resized while they hold references to its
    // elements.
    std::vector<KvBubbleRegionMesh> result(static_cast<size_t>(seeds.GetN()));
    std::vector<DecimateShallowCurvedRegion_ThreadInfo> info(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        DecimateShallowCurvedRegion_ThreadInfo& r = info[static_cast<size_t>(i)];
        r.store = this;
        r.borderEdge = &border;
        r.openEdge = &open;
        r.field = field;
        r.threadIndex = i;
        r.nThread = n;
        r.seedList = &seeds;
        r.result = &result;
        r.progress.Begin(&progress, &progressMutex);
    }
    KvRunInParallel<DecimateShallowCurvedRegion_ThreadInfo>(
        [](DecimateShallowCurvedRegion_ThreadInfo* r) { r->store->DecimateShallowCurvedRegionWorker(*r); }, n,
        info.data());

    // Regions lie in distinct face groups and keep their border vertices,
    // so each commit leaves the others' meshes valid; the check is made
    // against the shell as it now stands all the same.
    for (KvBubbleRegionMesh& mesh : result) {
        if (!mesh.meshed) continue;
        if (CheckRegionManifold(mesh, border))
            CommitShallowRegion(mesh);
        else
            KvPrintf("T%d %d Hit non-manifold check %d.\n", mesh.threadIndex, 1, mesh.faceGroupId);
    }
    progress.End();
    return KVOK;
}
