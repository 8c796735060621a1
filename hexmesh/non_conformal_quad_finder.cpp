#include "hexmesh/non_conformal_quad_finder.h"

#include <chrono>

#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "hexmesh/elem3d_face_walk.h"

namespace {

int ElapsedSeconds(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

// Make with its timing lines.
void TimedMake(KvMeshNonConformalQuadFinder& finder, const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk,
               int nThread) {
    KvPrintf("Making...\n");
    const auto start = std::chrono::steady_clock::now();
    finder.Make(mesh, bulk, nThread);
    KvPrintf("Done in %d sec.\n", ElapsedSeconds(start));
}

// The live quadrilaterals that triangles (or another quadrilateral) cover
// along a diagonal.
int64_t CountCoveredQuads(const KvHexDominantMesh& mesh) {
    int64_t n = 0;
    KvMeshNodeHandle tri[6];
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h))
        if (mesh.elem2dStore.Slot(h)->GetType() == KVMESH_QUAD && mesh.GetTriangulationOfQuad(tri, h)) ++n;
    return n;
}

bool CountsAgree(int64_t found, int64_t actual) {
    if (found == actual) {
        KvPrintf("Number of non-conformal quads agreed.\n");
        return true;
    }
    KvPrintf("Discrepancy in the number of non-conformal quads.\n");
    KvPrintf("  New data structure=%d\n", static_cast<int>(found));
    KvPrintf("  Actual=%d\n", static_cast<int>(actual));
    return false;
}

void QuadKeys(uint32_t key[4], const KvHexDominantMesh& mesh, const KvMeshNodeHandle node[4]) {
    for (int k = 0; k < 4; ++k) {
        const KvMeshNode* n = mesh.GetNode(node[k]);
        key[k] = n ? n->searchKey : KVMESH_NULL_HANDLE;
    }
}

}  // namespace

// ---- Collection ---------------------------------------------------------------------

void KvMeshNonConformalQuadFinder::Collect(AddQllTriOrQuadInfo* info) {
    KvMeshNonConformalQuadFinder& finder = *info->finder;
    auto noElement = [] {};
    if (info->triangle) {
        KvMeshWalkElem3dFaces(*info->mesh, info->bulk, nullptr, nullptr, noElement, [&](const KvMeshWalkFace& f) {
            ++info->nFace;
            if (f.n != 3) return;
            if (finder.triangleTable.FindElement(3, f.key))
                finder.triangleTable.DeleteKey(3, f.key);
            else
                finder.triangleTable.AddElement(3, f.key, 1);
        });
    } else {
        KvMeshWalkElem3dFaces(*info->mesh, info->bulk, nullptr, nullptr, noElement, [&](const KvMeshWalkFace& f) {
            ++info->nFace;
            if (f.n == 4) finder.AddQuad(f);
        });
    }
}

void KvMeshNonConformalQuadFinder::AddQuad(const KvMeshWalkFace& face) {
    const uint32_t ac[2] = {face.key[0], face.key[2]};
    const uint32_t bd[2] = {face.key[1], face.key[3]};
    const auto* first = quadDiagonalTable.FindElement(2, ac);
    const auto* second = quadDiagonalTable.FindElement(2, bd);
    if (first && second && first->GetN() == 1 && second->GetN() == 1 && (*first)[0] == (*second)[0]) {
        RemoveQuad((*first)[0]);
        return;
    }
    WaitingQuad q;
    for (int k = 0; k < 4; ++k) {
        q.node[k] = face.node[k];
        q.key[k] = face.key[k];
    }
    int64_t slot;
    if (freeSlot.GetN() > 0) {
        slot = freeSlot[freeSlot.GetN() - 1];
        freeSlot.Alloc(freeSlot.GetN() - 1, 1);
        quadStore[slot] = q;
    } else {
        slot = quadStore.GetN();
        if (!quadStore.Append(q)) return;
    }
    quadDiagonalTable.AddElement(2, ac, slot);
    quadDiagonalTable.AddElement(2, bd, slot);
    if (slot > highestSlot) highestSlot = slot;
}

void KvMeshNonConformalQuadFinder::RemoveQuad(int64_t slot) {
    const WaitingQuad& q = quadStore[slot];
    const uint32_t ac[2] = {q.key[0], q.key[2]};
    const uint32_t bd[2] = {q.key[1], q.key[3]};
    quadDiagonalTable.DeleteElement(2, ac, slot);
    quadDiagonalTable.DeleteElement(2, bd, slot);
    freeSlot.Append(slot);
}

// ---- Matching ------------------------------------------------------------------------

void KvMeshNonConformalQuadFinder::MatchEdges(const KvMeshWalkFace& face) {
    for (int i = 0; i < face.n; ++i) {
        const uint32_t edge[2] = {face.key[i], face.key[(i + 1) % face.n]};
        const auto* found = quadDiagonalTable.FindElement(2, edge);
        if (!found || found->GetN() == 0) continue;
        // Removal changes the table's lists: work on a copy.
        KvArray<int64_t, 8> slots;
        for (int64_t s : *found) slots.Append(s);
        for (int64_t s : slots) {
            const WaitingQuad& q = quadStore[s];
            const int turn = q.key[0] == edge[0] || q.key[0] == edge[1] ? 0 : 1;
            KvMeshQuadCorners r;
            for (int k = 0; k < 4; ++k) r.node[k] = q.node[(k + turn) % 4];
            result.Append(r);
            RemoveQuad(s);
        }
    }
}

void KvMeshNonConformalQuadFinder::Make(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, int nThread,
                                        const KvKeyStore* excludedKey, const KvKeyStore* excludedIndex) {
    CleanUp();
    AddQllTriOrQuadInfo info[2];
    for (int i = 0; i < 2; ++i) {
        info[i].finder = this;
        info[i].mesh = &mesh;
        info[i].bulk = bulk;
        info[i].triangle = i == 0 ? 1 : 0;
    }
    // The collectors write disjoint members and only read mesh and store. The
    // helper runs record 0 on a new thread (or, when none can be started, on
    // the caller) and record 1 on the caller.
    if (nThread >= 2) {
        KvRunInParallel(&KvMeshNonConformalQuadFinder::Collect, 2, info);
    } else {
        Collect(&info[0]);
        Collect(&info[1]);
    }
    KvMeshWalkElem3dFaces(mesh, bulk, excludedKey, excludedIndex, [] {}, [&](const KvMeshWalkFace& f) {
        if (f.n == 3 && !triangleTable.FindElement(3, f.key)) return;
        MatchEdges(f);
    });
    quadDiagonalTable.CleanUp();
    freeSlot.Set(0, nullptr);
    freeSlot.Shrink();
    quadStore.CleanUp();
    triangleTable.CleanUp();
}

KVRESULT KvMeshNonConformalQuadFinder::GetNonConformalQuad(KvMeshNodeHandle node[4], int64_t i) const {
    if (i < 0 || i >= result.GetN()) return KVERR;
    for (int k = 0; k < 4; ++k) node[k] = result[i].node[k];
    return KVOK;
}

void KvMeshNonConformalQuadFinder::CleanUp() {
    quadDiagonalTable.CleanUp();
    triangleTable.CleanUp();
    quadStore.CleanUp();
    freeSlot.Set(0, nullptr);
    freeSlot.Shrink();
    result.CleanUp();
    highestSlot = 0;
}

// ---- Self-test -------------------------------------------------------------------------

bool KvMeshNonConformalQuadFinder::CheckFirstRecords(const KvHexDominantMesh& mesh,
                                                     KvFixedLengthToMultiHashTable<int, 4, 1>& quads,
                                                     KvKeyPairStore& diagonals) {
    for (int64_t i = 0; i < result.GetN(); ++i) {
        const KvMeshQuadCorners& r = result[i];
        uint32_t key[4];
        QuadKeys(key, mesh, r.node);
        if (quads.FindElement(4, key)) {
            KvPrintf("Duplicate quad detection!\n");
            return false;
        }
        quads.AddElement(4, key, 1);
        const KvMeshElem2dHandle quad = mesh.FindElem2dFromNodeList(KVMESH_QUAD, r.node);
        KvMeshNodeHandle tri[6];
        if (quad.IsNull() || !mesh.GetTriangulationOfQuad(tri, quad)) {
            KvPrintf("False detection!\n");
            return false;
        }
        if (diagonals.IsIncluded(key[0], key[2])) {
            KvPrintf("Duplicate diagonal edge detection!\n");
            KvPrintf("  NodePos[0] %s\n", mesh.GetNodePosition(r.node[0]).Txt("%10.6lf %10.6lf %10.6lf"));
            KvPrintf("  NodePos[1] %s\n", mesh.GetNodePosition(r.node[2]).Txt("%10.6lf %10.6lf %10.6lf"));
            return false;
        }
        diagonals.AddKey(key[0], key[2]);
        if (mesh.FindEdge(r.node[0], r.node[2]).IsNull()) {
            KvPrintf("Wrong diagonal edge\n");
            return false;
        }
    }
    return true;
}

bool KvMeshNonConformalQuadFinder::CheckSecondRecords(const KvHexDominantMesh& mesh,
                                                      KvFixedLengthToMultiHashTable<int, 4, 1>& quads,
                                                      const KvKeyPairStore& diagonals) {
    for (int64_t i = 0; i < result.GetN(); ++i) {
        uint32_t key[4];
        QuadKeys(key, mesh, result[i].node);
        if (!quads.FindElement(4, key)) {
            KvPrintf("False quad detection!\n");
            return false;
        }
        if (!diagonals.IsIncluded(key[0], key[2])) {
            KvPrintf("False diagonal-edge detection!\n");
            return false;
        }
    }
    return true;
}

KVRESULT KvMeshNonConformalQuadFinder::Verify(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, int nThread) {
    KvBulkElem3dStore temporary;
    KvBulkElem3dStore* store = bulk ? bulk : &temporary;
    KvPrintf("Note: This function may return error if partially-shared quad is permitted.\n");
    store->MoveAllElem3dToMesh(mesh);

    KvPrintf("Testing main data structure.\n");
    TimedMake(*this, mesh, nullptr, nThread);
    KvFixedLengthToMultiHashTable<int, 4, 1> quads(16);
    KvKeyPairStore diagonals(16);
    bool passed = CheckFirstRecords(mesh, quads, diagonals);
    int64_t actual = 0;
    if (passed) {
        actual = CountCoveredQuads(mesh);
        passed = CountsAgree(result.GetN(), actual);
    }
    if (passed) {
        KvPrintf("Testing bulk data structure.\n");
        store->PushToBulk(mesh, 1, nullptr);
        TimedMake(*this, mesh, store, nThread);
        passed = CountsAgree(result.GetN(), actual) && CheckSecondRecords(mesh, quads, diagonals);
    }
    // A store made here must not take the elements with it.
    if (!bulk) temporary.MoveAllElem3dToMesh(mesh);
    KvPrintf(passed ? "Verification passed.\n" : "**************** Verification Error!!!! ****************\n");
    return passed ? KVOK : KVERR;
}
