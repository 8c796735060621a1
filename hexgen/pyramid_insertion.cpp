// The pieces every pyramid pass shares, the joining of two tets on an
// unconformed quad into a pyramid, and the threaded search for flat tets
// lying on quads.

#include "hexgen/pyramid_insertion.h"

#include <algorithm>
#include <memory>

#include "foundation/error_hold.h"
#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "hexgen/slot_scan.h"
#include "meshopt/mesh_quality.h"

namespace {

bool Contains(const KvMeshElem3dList& list, KvMeshElem3dHandle h) {
    return std::find(list.begin(), list.end(), h) != list.end();
}

}  // namespace

bool KvHdomPyramidInsertion::PassesThreshold(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                                             const double* threshold) {
    double value = 0.0;
    const KvMeshQuality quality;
    return quality.ComputeJacobianDeterminant(mesh, value, type, node, 1, nullptr) && value >= *threshold;
}

namespace {

// What a search for unconformed quads rests on: the items of the mesh. Any
// edit of them adds or deletes one (a count changes) or issues a key.
std::vector<int64_t> StoreState(const KvHexDominantMesh* mesh) {
    return {mesh->nodeStore.nSlot,   mesh->edgeStore.nSlot,   mesh->elem2dStore.nSlot, mesh->elem3dStore.nSlot,
            mesh->GetNumNode(),      mesh->GetNumEdge(),      mesh->GetNumElem2d(),    mesh->GetNumElem3d(),
            mesh->nodeStore.nFrozen, mesh->edgeStore.nFrozen, mesh->elem2dStore.nFrozen, mesh->elem3dStore.nFrozen,
            mesh->nodeKeyCounter,    mesh->edgeKeyCounter,    mesh->elem2dKeyCounter,  mesh->elem3dKeyCounter};
}

// The places in `quad` (live quads by slot) of those GetTriangulationOfQuad
// splits, in order, on the threads. A quad's reads wander the edge and face
// stores, each waiting on the one before: they are fetched a level per
// kAhead quads ahead of the quad asked.
std::vector<uint32_t> SelectSplitQuads(const KvHexDominantMesh* mesh, const std::vector<uint32_t>& quad, int nThread,
                                       int64_t chunk) {
    constexpr int64_t kAhead = 2;
    constexpr int kStages = KvHexDominantMesh::kQuadPrefetchStages;
    const auto n = static_cast<int64_t>(quad.size());
    return KvSelectSlots(
        n, nThread,
        [&](uint32_t i) {
            for (int stage = 0; stage < kStages; ++stage) {
                const int64_t ahead = i + (kStages - stage) * kAhead;
                if (ahead < n) mesh->PrefetchTriangulationOfQuad(KvMeshElem2dHandle(quad[ahead]), stage);
            }
            KvMeshNodeHandle tri[6];
            return mesh->GetTriangulationOfQuad(tri, KvMeshElem2dHandle(quad[i])) != 0;
        },
        chunk);
}

}  // namespace

bool KvHdomPyramidInsertion::QuadScanIsCurrent(const KvHexDominantMesh* mesh) const {
    return reuseQuadScans && quadScan_.valid && quadScan_.mesh == mesh && quadScan_.state == StoreState(mesh);
}

std::vector<KvMeshElem2dHandle> KvHdomPyramidInsertion::FindUnconformedQuads(const KvHexDominantMesh* mesh) {
    const auto& faces = mesh->elem2dStore;
    QuadScan& scan = quadScan_;
    std::vector<uint32_t> slot;
    if (QuadScanIsCurrent(mesh)) {
        // GetTriangulationOfQuad reads the quad and the faces on three of
        // its corners; an edit adds or deletes faces on the corners of the
        // elements it adds or deletes, all touched. So a quad with fewer
        // than three corners touched answers as it did, and one with more
        // is on a touched node.
        auto stale = [&](const KvMeshElem2d* f) {
            KvMeshNodeHandle c[4];
            const int n = f->GetNodeList(c);
            int count = 0;
            for (int i = 0; i < n; ++i)
                count += c[i].IsNull() || (c[i].value < scan.touched.size() && scan.touched[c[i].value]);
            return count >= 3;
        };
        // Both walks read only, on the threads; the second's pieces are
        // gathered and sorted, so the answer is the one a serial walk gives.
        for (uint32_t i : KvSelectSlots(
                 static_cast<int64_t>(scan.slot.size()), nThread,
                 [&](uint32_t i) {
                     if (scan.slot[i] >= faces.nSlot) return false;
                     const KvMeshElem2d* f = faces.Slot(scan.slot[i]);
                     return faces.IsListed(f) && f->searchKey == scan.key[i] && !stale(f);
                 },
                 1024))
            slot.push_back(scan.slot[i]);
        // The touched nodes in runs of kRun, a run's quads gathered at once.
        constexpr size_t kRun = 64;
        const size_t nTouched = scan.touchedList.size();
        std::vector<uint32_t> around;
        for (const std::vector<uint32_t>& piece : KvCollectSlots<std::vector<uint32_t>>(
                 static_cast<int64_t>((nTouched + kRun - 1) / kRun), nThread,
                 [&](uint32_t run, std::vector<uint32_t>& on) {
                     for (size_t i = run * kRun; i < std::min(nTouched, (run + 1) * kRun); ++i) {
                         const KvMeshNodeHandle n = scan.touchedList[i];
                         if (!mesh->nodeStore.IsLive(n)) continue;
                         for (KvMeshElem2dHandle g : mesh->nodeStore.Slot(n)->elem2dList) {
                             const KvMeshElem2d* f = faces.Slot(g);
                             if (faces.IsListed(f) && f->GetType() == KVMESH_QUAD && stale(f)) on.push_back(g.value);
                         }
                     }
                     return !on.empty();
                 },
                 1))
            around.insert(around.end(), piece.begin(), piece.end());
        std::sort(around.begin(), around.end());
        around.erase(std::unique(around.begin(), around.end()), around.end());
        // Each asks the faces on three corners: pieces far smaller than a
        // whole-store scan's.
        for (uint32_t i : SelectSplitQuads(mesh, around, nThread, 256)) slot.push_back(around[i]);
        std::sort(slot.begin(), slot.end());
    } else {
        // The quads first, in a streaming read of the store: the splits are
        // then asked with the quads ahead in view.
        const std::vector<uint32_t> quad = KvSelectSlots(faces.nSlot, nThread, [&](uint32_t s) {
            const KvMeshElem2d* f = faces.Slot(s);
            return faces.IsListed(f) && f->GetType() == KVMESH_QUAD;
        });
        for (uint32_t i : SelectSplitQuads(mesh, quad, nThread, kvslotscan::kChunk / 4)) slot.push_back(quad[i]);
    }
    for (KvMeshNodeHandle n : scan.touchedList) scan.touched[n.value] = 0;
    scan.touchedList.clear();
    scan.valid = reuseQuadScans;
    if (scan.valid) {
        scan.mesh = mesh;
        scan.state = StoreState(mesh);
        scan.slot = slot;
        scan.key.resize(slot.size());
        for (size_t i = 0; i < slot.size(); ++i) scan.key[i] = faces.Slot(slot[i])->searchKey;
    }
    std::vector<KvMeshElem2dHandle> quad(slot.size());
    for (size_t i = 0; i < slot.size(); ++i) quad[i] = KvMeshElem2dHandle(slot[i]);
    return quad;
}

void KvHdomPyramidInsertion::TouchForQuadScan(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[]) {
    QuadScan& scan = quadScan_;
    if (!scan.valid) return;
    for (int i = 0; i < n; ++i) {
        if (node[i].IsNull()) continue;
        if (node[i].value >= scan.touched.size())
            scan.touched.resize(std::max<size_t>(node[i].value + 1, static_cast<size_t>(mesh->nodeStore.nSlot)), 0);
        if (scan.touched[node[i].value]) continue;
        scan.touched[node[i].value] = 1;
        scan.touchedList.push_back(node[i]);
    }
}

void KvHdomPyramidInsertion::TouchForQuadScan(const KvHexDominantMesh* mesh, const KvMeshElem3dList& elem) {
    for (KvMeshElem3dHandle h : elem) {
        const KvMeshElem3d* r = mesh->GetElem3d(h);
        if (!r) continue;
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        TouchForQuadScan(mesh, r->GetNodeList(c), c);
    }
}

void KvHdomPyramidInsertion::BeginEditForQuadScan(const KvHexDominantMesh* mesh) {
    // An edit nobody noted since the last one leaves the scan unknown.
    if (quadScan_.valid && (quadScan_.mesh != mesh || quadScan_.state != StoreState(mesh))) quadScan_.valid = false;
}

void KvHdomPyramidInsertion::EditsNotedForQuadScan(const KvHexDominantMesh* mesh) {
    if (quadScan_.valid && quadScan_.mesh == mesh) quadScan_.state = StoreState(mesh);
}

int KvHdomPyramidInsertion::MarkUnconformedQuads(KvMeshNodeKeyStore& store, KvHexDominantMesh* mesh,
                                                 std::vector<KvMeshElem2dHandle>* quads) {
    store.CleanUp();
    KvPrintf("--Marking Unconformed Quads\n");
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem2d());
    std::vector<KvMeshElem2dHandle> found = FindUnconformedQuads(mesh);
    // The scan is over every face at once: one report, not a clock read per face.
    progress.Show(mesh->GetNumElem2d());
    for (KvMeshElem2dHandle h : found) store.AddKey(mesh->GetElem2d(h)->searchKey);
    progress.End();
    if (quads) *quads = std::move(found);
    return 1;
}

int KvHdomPyramidInsertion::AssembleElem3dForPyramidTransition(const KvHexDominantMesh* mesh, int& type,
                                                               KvMeshNodeHandle node[5], KvMeshElem2dHandle face,
                                                               KvMeshNodeHandle apex,
                                                               const KvMeshElem3dList& excluded) {
    auto fail = [](const char* message, int64_t n = 0) {
        KvErrorPrintf("KvHdomPyramidInsertion::AssembleElem3dForPyramidTransition()\n");
        KvErrorPrintf(message, static_cast<int>(n));
        return 0;
    };
    const KvMeshElem2d* f = mesh->GetElem2d(face);
    if (!f) return fail("  No reverse side el3d %d.\n");
    KvMeshElem3dList remaining, left;
    for (KvMeshElem3dHandle u : f->elem3dList) (Contains(excluded, u) ? left : remaining).Append(u);
    // Across the face from the element that stays, or in place of the one
    // that goes.
    const bool across = remaining.GetN() == 1;
    if (!across && left.GetN() != 1) return fail("  No reverse side el3d %d.\n", remaining.GetN());
    const KvMeshElem3d* r = mesh->GetElem3d(across ? remaining[0] : left[0]);
    const int slot = r ? r->FindFaceSlot(face) : -1;
    if (slot < 0) return fail("  Face not included.\n");
    int n = 0;
    KvMeshNodeHandle c[4];
    if (!r->GetFaceNodeList(n, c, slot)) return fail("  Cannot assemble faces.\n");
    if (n != 3 && n != 4) return fail("  Unexpected nNodeFace.\n");
    for (int k = 0; k < n; ++k) node[k] = across ? c[n - 1 - k] : c[k];
    node[n] = apex;
    type = n == 3 ? KVMESH_TET : KVMESH_PYRAMID;
    return 1;
}

// ---- Joining tets into pyramids -----------------------------------------------------------

namespace {

// A join as its search found it: the pyramid and the two tets it replaces.
struct JoinPlan {
    bool join = false;
    bool printed = false;  // the search printed: it is made again in turn
    KvMeshNodeHandle pyramid[5];
    KvMeshElem3dHandle tet[2];
};

}  // namespace

int KvHdomPyramidInsertion::JoinTetsIntoPyramid(KvHexDominantMesh* mesh, const double* threshold) {
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem2d());
    // A join deletes faces, maybe the next one of the walk: the quads are
    // named by their keys and looked up again.
    const std::vector<KvMeshElem2dHandle> quads = FindUnconformedQuads(mesh);
    KvArray<uint32_t> key;
    for (KvMeshElem2dHandle h : quads) key.Append(mesh->GetElem2d(h)->searchKey);
    // The scan is over every face at once: one report, not a clock read per face.
    progress.Show(mesh->GetNumElem2d());
    const KvMeshElem3dList none;
    // Whether the tets on the quad join, and into what; reads the mesh only.
    const auto plan = [&](KvMeshElem2dHandle quad, JoinPlan& p) {
        p.join = false;
        KvMeshNodeHandle tri[6];
        if (!mesh->GetTriangulationOfQuad(tri, quad)) return;
        KvMeshElem3dHandle* tet = p.tet;
        int nTet = 0;
        bool tooMany = false;
        KvArray<KvMeshElem3dHandle, 128> found;
        for (int t = 0; t < 2 && !tooMany; ++t) {
            mesh->FindElem3dIncludingNodes(found, 3, tri + 3 * t);
            for (KvMeshElem3dHandle e : found) {
                if (mesh->GetElem3d(e)->GetType() != KVMESH_TET) continue;
                if (nTet == 2) {
                    tooMany = true;
                    break;
                }
                tet[nTet++] = e;
            }
        }
        if (tooMany || nTet != 2) return;
        KvMeshNodeHandle q[4], apex[2];
        mesh->GetElem2d(quad)->GetNodeList(q);
        int nApex = 0;
        for (int k = 0; k < 2; ++k) {
            KvMeshNodeHandle c[KVMESH_MAX_NODE];
            mesh->GetElem3d(tet[k])->GetNodeList(c);
            for (int i = 0; i < 4; ++i)
                if (std::find(q, q + 4, c[i]) == q + 4 && nApex++ < 2) apex[nApex - 1] = c[i];
        }
        if (nApex != 2 || apex[0] != apex[1]) return;
        int type = 0;
        KvMeshNodeHandle* pyramid = p.pyramid;
        if (!AssembleElem3dForPyramidTransition(mesh, type, pyramid, quad, apex[0], none) || type != KVMESH_PYRAMID ||
            !PassesThreshold(mesh, type, pyramid, threshold))
            return;
        // A quad on three base nodes and the apex would cover two sides.
        for (int i = 0; i < 4; ++i) {
            const KvMeshNodeHandle side[4] = {pyramid[i], pyramid[(i + 1) % 4], pyramid[(i + 2) % 4], pyramid[4]};
            if (!mesh->FindElem2dFromNodeList(KVMESH_QUAD, side).IsNull()) return;
        }
        p.join = true;
    };
    // The searches are made for every quad at once on the threads. A join
    // adds and deletes items on the pyramid's corners only, and a search
    // reads nothing but the lists of the quad's corners and the items on
    // them (positions do not move here): a quad none of whose corners a
    // join touched answers as it did.
    const bool ahead = KvClampThreadCount(nThread) > 1;
    std::vector<JoinPlan> planned(ahead ? quads.size() : 0);
    if (ahead)
        KvCollectSlots<uint8_t>(
            static_cast<int64_t>(quads.size()), nThread,
            [&](uint32_t i, uint8_t&) {
                const KvErrorHold hold;
                plan(quads[i], planned[i]);
                planned[i].printed = hold.Count() > 0;
                return false;
            },
            64);
    std::vector<uint8_t> touched(ahead ? static_cast<size_t>(std::max<int64_t>(mesh->nodeStore.nSlot, 0)) : 0, 0);
    const auto stale = [&](KvMeshElem2dHandle quad) {
        KvMeshNodeHandle q[4];
        mesh->GetElem2d(quad)->GetNodeList(q);
        for (KvMeshNodeHandle n : q)
            if (n.IsNull() || n.value >= touched.size() || touched[n.value]) return true;
        return false;
    };
    int created = 0;
    for (int64_t i = 0; i < key.GetN(); ++i) {
        const KvMeshElem2dHandle quad = mesh->FindElem2dFromSearchKey(key[i]);
        if (quad.IsNull()) continue;
        JoinPlan fresh;
        const JoinPlan* p = &fresh;
        if (ahead && !planned[i].printed && !stale(quad))
            p = &planned[i];
        else
            plan(quad, fresh);
        if (!p->join) continue;
        // The tets' corners are the pyramid's.
        BeginEditForQuadScan(mesh);
        TouchForQuadScan(mesh, 5, p->pyramid);
        if (ahead)
            for (KvMeshNodeHandle n : p->pyramid) {
                if (n.value >= touched.size()) touched.resize(static_cast<size_t>(n.value) + 1, 0);
                touched[n.value] = 1;
            }
        const bool added = !mesh->AddElem3d(KVMESH_PYRAMID, p->pyramid).IsNull();
        if (added) {
            mesh->DeleteElem3d(p->tet[0]);
            mesh->DeleteElem3d(p->tet[1]);
            ++created;
        }
        EditsNotedForQuadScan(mesh);
    }
    progress.End();
    KvPrintf("%d Pyramids are created\n", created);
    return 1;
}

// ---- Flat tets on quads ----------------------------------------------------------------------

void KvHdomPyramidInsertion::FindWedgeSliverOnThread(KillWedgeSliver_ThreadInfo* info) {
    const KvHexDominantMesh* mesh = info->mesh;
    KvArray<KvMeshElem3dHandle, 16> batch;
    KvArray<KvMeshElem2dHandle, 128> found;
    for (;;) {
        if (batch.GetN() == 0) {
            std::lock_guard<std::mutex> lock(*info->cursorLock);
            KvMeshElem3dHandle& cursor = *info->cursor;
            for (; batch.GetN() < 16 && !cursor.IsNull(); cursor = mesh->FindNextElem3d(cursor))
                if (mesh->elem3dStore.Slot(cursor)->GetType() == KVMESH_TET) batch.Append(cursor);
            if (batch.GetN() == 0) return;
        }
        const KvMeshElem3dHandle h = batch[batch.GetN() - 1];
        batch.Alloc(batch.GetN() - 1, 1);
        info->progress.Increment();
        const KvMeshElem3d* r = mesh->elem3dStore.Slot(h);
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        r->GetNodeList(c);
        if (!mesh->FindElem2dIncludingNodes(found, 4, c)) continue;
        int32_t group = -1;
        for (int i = 0; i < 4 && group < 0; ++i) group = mesh->elem2dStore.Slot(r->face[i])->faceGroupId;
        for (KvMeshElem2dHandle f : found) {
            const KvMeshElem2d* quad = mesh->elem2dStore.Slot(f);
            if (quad->GetType() != KVMESH_QUAD) continue;
            info->kills.Append({r->searchKey, quad->searchKey, group < 0 ? -1 : group});
            break;
        }
    }
}

int KvHdomPyramidInsertion::KillWedgeSliver(KvHexDominantMesh* mesh, int nThread) {
    nThread = KvClampThreadCount(nThread);
    KvMeshElem3dHandle cursor = mesh->FindNextElem3d(KvMeshElem3dHandle());
    std::mutex cursorLock, progressLock;
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem3d());
    std::unique_ptr<KillWedgeSliver_ThreadInfo[]> info(new KillWedgeSliver_ThreadInfo[nThread]);
    for (int t = 0; t < nThread; ++t) {
        info[t].owner = this;
        info[t].mesh = mesh;
        info[t].cursor = &cursor;
        info[t].cursorLock = &cursorLock;
        info[t].progress.Begin(&progress, &progressLock);
    }
    KvRunInParallel(FindWedgeSliverOnThread, nThread, info.get());
    // Applied in ascending tet key order: the same mesh for any thread count.
    KvArray<WedgeSliverKill> kills;
    for (int t = 0; t < nThread; ++t)
        for (const WedgeSliverKill& k : info[t].kills) kills.Append(k);
    std::sort(kills.begin(), kills.end(),
              [](const WedgeSliverKill& a, const WedgeSliverKill& b) { return a.tetKey < b.tetKey; });
    int killed = 0;
    for (const WedgeSliverKill& k : kills) {
        const KvMeshElem3dHandle tet = mesh->FindElem3dFromSearchKey(k.tetKey);
        const KvMeshElem2dHandle quad = mesh->FindElem2dFromSearchKey(k.quadKey);
        if (tet.IsNull() || quad.IsNull()) continue;
        if (k.faceGroupId >= 0) mesh->SetElem2dFaceGroupId(quad, k.faceGroupId);
        mesh->DeleteElem3d(tet);
        ++killed;
    }
    progress.End();
    KvPrintf("%d tets are killed\n", killed);
    return 1;
}
