// Hair length limits: the wanted lengths from the layer thicknesses, lowered
// to keep clear of walls across narrow gaps (rays from the layered faces'
// centres on threads, a ray from each root) and, for hairs that slide along
// walls without layers, of the next face group reached by a crawl.

#include <algorithm>
#include <cmath>
#include <vector>

#include "blayer/hair_container.h"
#include "blayer/hex_catfish.h"
#include "foundation/parallel.h"
#include "foundation/printf.h"

namespace {

// Turns layer settings into a length limit for each hair and then pulls tips in to match.
// LimitHairLength first builds the wall shell, polygon table and lattice, which the ray passes
// read, and then lets SetHairLengthLimit run its passes: thickness, rays from face centres on
// threads, and a ray or crawl per root. The first pass sets a hair's length and the later ones can
// merely lower it, so the tightest limit wins. Wall polygons and mesh faces are tied together by
// the face's search key, kept in the polygon's scratch value.
constexpr int kBatch = 16;

int32_t FaceGroupOf(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) { return mesh.GetElem2dFaceGroupId(face); }

}  // namespace

// A face counts as layered when its group is known and asks for at least one layer. A negative
// group id or a group that is not found gives 0, so such faces are treated as plain walls.
int KvPlgHairContainer::IsLayeredElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) const {
    const int32_t id = FaceGroupOf(mesh, face);
    const KvMeshFaceGroupItem* g = id >= 0 ? mesh.FindFaceGroup(id) : nullptr;
    return g && g->payload.nLayer > 0 ? 1 : 0;
}

int KvPlgHairContainer::LimitHairLength(KvHexDominantMesh& mesh, void*, int nThread) {
    mesh.Encache();
    MakeWallShell(mesh);
    SetHairLengthLimit(mesh, wallShell, elem2dToPolygon, wallLattice, nThread);
    // The root pass also lowers neighbours and the hairs of the face it hits, possibly after their
    // own turn, so tips are brought into line with the final lengths here. Fixed tips stay put
    // even if their length was lowered.
    ForEachHair(mesh, [&](KvPlgHair& h) {
        if (h.fixedTip == 1) return;
        const double now = h.GetLength(mesh);
        if (!(h.length < now)) return;
        const KvVec3 root = mesh.GetNodePosition(h.rootNode);
        mesh.SetNodePosition(h.tipNode, root + (mesh.GetNodePosition(h.tipNode) - root) * (h.length / now));
    });
    return 1;
}

void KvPlgHairContainer::MakeWallShell(KvHexDominantMesh& mesh) {
    elem2dToPolygon.CleanUp();
    elem2dToPolygon.Resize(std::max<int64_t>(mesh.GetNumElem2d() + 1, 1));
    mesh.Encache();
    wallShell.CleanUp();
    // One vertex per node, in node order, because the polygons below look up their vertices by the
    // node's serial index. Skipping a node would shift the ids of those after it.
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
        wallShell.AddVertex(mesh.GetNodePosition(n));
    wallShell.Encache();

    // Faces standing on the tips of another face's hairs: the layer front.
    KvKeyStore front(16);
    front.EnableAutoResizing();
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f)) {
        const KvMeshElem2d* face = mesh.GetElem2d(f);
        KvMeshNodeHandle corner[4], tip[4];
        const int n = face->GetNodeList(corner);
        bool all = true;
        for (int i = 0; i < n && all; ++i) {
            const KvPlgHair* h = FindHair(mesh, corner[i], 1);
            all = h != nullptr;
            if (h) tip[i] = h->tipNode;
        }
        if (!all) continue;
        const KvMeshElem2dHandle top = mesh.FindElem2dFromNodeList(face->GetType(), tip);
        if (!top.IsNull()) front.AddKey(mesh.GetElem2d(top)->searchKey);
    }
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f)) {
        const KvMeshElem2d* face = mesh.GetElem2d(f);
        // Front faces stay out, since a ray from a root along its hair could otherwise stop at the
        // face on its own tip. Faces buried between volume elements are no walls and are left out
        // by the next test.
        if (front.IsIncluded(face->searchKey)) continue;
        if (!mesh.IsElem2dUnusedByElem3d(f) && !mesh.IsBoundaryElem2d(f)) continue;
        KvMeshNodeHandle corner[4];
        const int n = face->GetNodeList(corner);
        KvShellVertexHandle v[4];
        for (int i = 0; i < n; ++i) v[i] = wallShell.GetVertexHandleFromId(mesh.GetNodeSerialIndex(corner[i]));
        const KvShellPolygonHandle p = wallShell.AddPolygon(n, v);
        if (!p) continue;
        p->payload.Scratch() = static_cast<int32_t>(face->searchKey);
        KvVec3 normal;
        if (wallFaceNormals.FindElement(face->searchKey, &normal)) wallShell.SetNormalOfPolygon(p, normal);
        elem2dToPolygon.UpdateElement(face->searchKey, p);
    }
    wallShell.Encache();
    const int64_t nCell = wallShell.GetNumPolygon() + 1;
    wallLattice.SetDomain(&wallShell, nCell);
    wallLattice.MakeSubLattice(nCell);
}

void KvPlgHairContainer::SetHairLengthFromLayerThickness(KvHexDominantMesh& mesh) {
    ForEachHair(mesh, [&](KvPlgHair& h) {
        // Stands for no limit: a hair whose root has no layered face keeps this value and is
        // bounded by later passes alone.
        h.length = 1e32;
        const KvMeshNode* root = mesh.GetNode(h.rootNode);
        if (!root) return;
        std::vector<KvMeshElem2dHandle> layered;
        for (KvMeshElem2dHandle f : root->elem2dList)
            if (IsLayeredElem2d(mesh, f)) layered.push_back(f);
        // Longer at a corner: by one over the cosine of half the largest
        // angle between the layered faces' normals.
        double b = 1.0;
        // The smallest dot product belongs to the largest angle. With normals at 90 degrees b is
        // 0, c is the sine of 45 degrees, 0.707, and e is 1.414; with one layered face b stays 1
        // and e is 1.
        for (size_t i = 0; i < layered.size(); ++i)
            for (size_t j = i + 1; j < layered.size(); ++j) {
                KvVec3 ni, nj;
                mesh.GetElem2dNormal(ni, layered[i]);
                mesh.GetElem2dNormal(nj, layered[j]);
                b = std::min(b, ni.Dot(nj));
            }
        // Rounding can push a dot product of unit normals just past 1, where acos would give NaN.
        b = std::clamp(b, -1.0, 1.0);
        const double c = std::sin(M_PI / 2.0 - std::acos(b) / 2.0);
        // Opposed normals bring c down to about zero, and the factor falls back to 1 instead of
        // growing without bound.
        const double e = c > KvTolerance ? 1.0 / c : 1.0;
        for (KvMeshElem2dHandle f : layered) {
            const KvMeshFaceGroupItem* g = mesh.FindFaceGroup(FaceGroupOf(mesh, f));
            // The thinnest of the adjoining groups decides: totals of 0.2 and 0.3 with e at 1.414
            // give 0.283. initialLength keeps this wanted value, while the passes below lower
            // length alone.
            h.length = std::min(h.length, g->payload.GetTotalLayerThickness() * e);
            h.initialLength = h.length;
        }
    });
}

void KvPlgHairContainer::LimitHairLengthOfElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face,
                                                 double distance) {
    const KvMeshElem2d* f = mesh.GetElem2d(face);
    if (!f) return;
    KvMeshNodeHandle corner[4];
    const int n = f->GetNodeList(corner);
    for (int i = 0; i < n; ++i)
        if (KvPlgHair* h = FindHair(mesh, corner[i], 1)) h->length = std::min(h->length, distance);
}

// Worker run by every thread. It draws batches of polygons from a shared cursor, shoots one ray
// from each layered face and limits both faces when the ray meets another layered one. Because
// limits are combined by minimum, the result does not depend on which thread finishes first.
void KvPlgHairContainer::SetHairLengthLimitFromPolygonCenter(SetHairLengthLimitFromPolygonCenter_ThreadInfo* info) {
    KvPlgHairContainer& hairs = *info->hairContainer;
    const KvHexDominantMesh& mesh = *info->mesh;
    std::vector<KvShellPolygonHandle> batch;
    for (;;) {
        if (batch.empty()) {
            // Handles are taken up to 16 at a time so the cursor lock is held briefly and seldom;
            // a batch still empty afterwards means the cursor has run out.
            std::lock_guard<std::mutex> lock(*info->cursorMutex);
            for (int k = 0; k < kBatch && *info->polygonCursor; ++k) {
                batch.push_back(*info->polygonCursor);
                *info->polygonCursor = info->wallShell->FindNextPolygon(*info->polygonCursor);
            }
        }
        if (batch.empty()) return;
        const KvShellPolygonHandle p = batch.back();
        batch.pop_back();
        const KvMeshElem2dHandle f = mesh.FindElem2dFromSearchKey(static_cast<uint32_t>(p->payload.Scratch()));
        if (f.IsNull() || !hairs.IsLayeredElem2d(mesh, f)) continue;
        KvVec3 origin;
        info->wallShell->GetCenterOfPolygon(origin, p);
        KvVec3 dir;
        KvMeshNodeHandle corner[4];
        const int n = mesh.GetElem2d(f)->GetNodeList(corner);
        // The ray follows the sum of the corner hairs' unit directions. Corners without a hair or
        // with a zero-length one add nothing, and if the sum vanishes the polygon's normal is
        // used.
        for (int i = 0; i < n; ++i)
            if (const KvPlgHair* h = hairs.FindHair(mesh, corner[i], 1)) {
                KvVec3 u = mesh.GetNodePosition(h->tipNode) - mesh.GetNodePosition(h->rootNode);
                if (u.Normalize()) dir += u;
            }
        if (!dir.Normalize()) info->wallShell->GetNormalOfPolygon(dir, p);
        KvShellPolygonHandle hit = nullptr;
        KvVec3 at;
        if (!info->wallLattice->FindFirstIntersection(hit, at, origin, dir, p) || !hit) continue;
        const KvMeshElem2dHandle g = mesh.FindElem2dFromSearchKey(static_cast<uint32_t>(hit->payload.Scratch()));
        if (g.IsNull() || !hairs.IsLayeredElem2d(mesh, g)) continue;
        const double d = (at - origin).Length() * hairs.layeredFaceClearance;
        // Faces handled by different threads can share a hair, so the read and write of its length
        // have to happen under one lock.
        std::lock_guard<std::mutex> lock(*info->limitMutex);
        hairs.LimitHairLengthOfElem2d(mesh, f, d);
        hairs.LimitHairLengthOfElem2d(mesh, g, d);
    }
}

void KvPlgHairContainer::SetHairLengthLimit(KvHexDominantMesh& mesh, KvShell& shell,
                                            KvHashTable<KvShellPolygonHandle>& table, KvShellLattice& lattice,
                                            int nThread) {
    SetHairLengthFromLayerThickness(mesh);
    KvPrintf("Calculating sampling direction from non-boundary-layer faces.\n");
    KvPrintf("Setting Initial Hair Length Limit (from Polygon Center)\n");
    KvShellPolygonHandle cursor = shell.FindNextPolygon(nullptr);
    std::mutex cursorMutex, limitMutex;
    const int n = std::clamp(nThread, 1, 256);
    std::vector<SetHairLengthLimitFromPolygonCenter_ThreadInfo> record(static_cast<size_t>(n));
    for (auto& r : record) r = {this, &mesh, &shell, &table, &lattice, &cursor, &cursorMutex, &limitMutex};
    KvRunInParallel(SetHairLengthLimitFromPolygonCenter, n, record.data());

    KvPrintf("Setting Initial Hair Length Limit (From root node)\n");
    KvProgressCounter counter;
    counter.Begin(mesh.GetNumNode());
    for (KvMeshNodeHandle v = mesh.FindNextNode(KvMeshNodeHandle()); !v.IsNull(); v = mesh.FindNextNode(v)) {
        counter.Increment();
        KvPlgHair* h = FindHair(mesh, v, 1);
        const KvMeshNode* node = mesh.GetNode(v);
        if (!h || node->edgeList.GetN() < 1 || node->elem2dList.GetN() < 1) continue;
        if (h->slidePlaneNormals.GetN() > 0)
            SetHairLengthLimitByCrawling(*h, mesh);
        else
            SetHairLengthLimitFromRootNode(*h, mesh, shell, table, lattice);
    }
    counter.End();
}

void KvPlgHairContainer::SetHairLengthLimitFromRootNode(KvPlgHair& hair, KvHexDominantMesh& mesh, KvShell&,
                                                        KvHashTable<KvShellPolygonHandle>& table,
                                                        KvShellLattice& lattice) {
    const KvVec3 root = mesh.GetNodePosition(hair.rootNode);
    std::vector<KvShellPolygonHandle> ignore;
    // Polygons touching the root are ignored, since the ray starts on them and a hit at distance
    // zero would shrink the hair to nothing.
    for (KvMeshElem2dHandle f : mesh.GetNode(hair.rootNode)->elem2dList) {
        KvShellPolygonHandle p = nullptr;
        if (table.FindElement(mesh.GetElem2d(f)->searchKey, &p) && p) ignore.push_back(p);
    }
    KvVec3 u = mesh.GetNodePosition(hair.tipNode) - root;
    if (!u.Normalize()) {
        u = hair.direction;
        if (!u.Normalize()) return;
    }
    KvShellPolygonHandle hit = nullptr;
    KvVec3 at;
    if (lattice.FindFirstIntersection(hit, at, root, u, static_cast<int64_t>(ignore.size()), ignore.data()) && hit) {
        const KvMeshElem2dHandle g = mesh.FindElem2dFromSearchKey(static_cast<uint32_t>(hit->payload.Scratch()));
        const double f = !g.IsNull() && IsLayeredElem2d(mesh, g) ? layeredFaceClearance : wallClearance;
        const double d = (at - root).Length() * f;
        if (!g.IsNull()) LimitHairLengthOfElem2d(mesh, g, d);
        hair.length = std::min(hair.length, d);
        KvMeshNodeList near;
        mesh.FindConnectedNode(near, 1, &hair.rootNode);
        for (KvMeshNodeHandle n : near)
            if (KvPlgHair* h = FindHair(mesh, n, 1)) h->length = std::min(h->length, d);
    }
    // Tips are pulled in, not pushed out, and ConstrainTip comes last because this move may have
    // changed where the tip lies.
    if (hair.fixedTip != 1 && hair.GetLength(mesh) > hair.length)
        mesh.SetNodePosition(hair.tipNode, root + u * hair.length);
    ConstrainTip(hair, mesh);
}

void KvPlgHairContainer::SetHairLengthLimitByCrawling(KvPlgHair& hair, KvHexDominantMesh& mesh) {
    if (hair.fixedTip == 1) return;
    ConstrainTip(hair, mesh);
    std::vector<int32_t> groups;
    for (KvMeshElem2dHandle f : mesh.GetNode(hair.rootNode)->elem2dList) {
        const int32_t id = FaceGroupOf(mesh, f);
        if (id >= 0 && std::find(groups.begin(), groups.end(), id) == groups.end()) groups.push_back(id);
    }
    const KvVec3 root = mesh.GetNodePosition(hair.rootNode);
    KvVec3 u = mesh.GetNodePosition(hair.tipNode) - root;
    u.Normalize();
    KvHexCatfish crawler;
    crawler.crawlBoundaryElem2d = 1;
    crawler.crawlFreeElem2d = 1;
    if (!crawler.StartCrawlingFromNode(mesh, u, hair.rootNode)) return;
    double f = layeredFaceClearance, travelled = 0.0;
    int nShort = 0;
    // The walk ends once it has covered three times the hair's length, 1.5 for a hair of 0.5. When
    // length is still 1e32, one of the breaks has to end it.
    while (3.0 * hair.length > travelled) {
        const KvVec3 from = crawler.location.pos;
        if (!crawler.Crawl(mesh)) break;
        const double s = (crawler.location.pos - from).Length();
        // The first step may pass into the next face without moving, so up to two short steps in
        // the whole walk are tolerated and the third ends it.
        if (s < KvTolerance && ++nShort > 2) {
            const KvMeshLocation& at = crawler.location;
            if (at.kind == KVMESH_LOCATION_NODE && GetNumHairAtNode(mesh, at.nodeHd) == 0)
                f = wallClearance;
            else if (at.kind == KVMESH_LOCATION_ELEM2D && !IsLayeredElem2d(mesh, crawler.currentElem2d))
                f = wallClearance;
            break;
        }
        travelled += s;
        if (crawler.currentElem2d.IsNull()) break;
        const int32_t id = FaceGroupOf(mesh, crawler.currentElem2d);
        if (std::find(groups.begin(), groups.end(), id) != groups.end()) continue;
        // Another group: a wall without layers (or a face without a group)
        // is kept at the wall clearance.
        const KvMeshFaceGroupItem* g = id >= 0 ? mesh.FindFaceGroup(id) : nullptr;
        if (!g || g->payload.nLayer == 0) f = wallClearance;
        break;
    }
    // A walk of 0.8 with a factor of 0.5 gives 0.4. The walk may bend over folds, but the tip is
    // set straight along u at that distance.
    const double d = f * travelled;
    if (hair.length > d) {
        hair.length = d;
        mesh.SetNodePosition(hair.tipNode, root + u * d);
    }
}
