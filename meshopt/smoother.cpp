/*
 * Moves the free interior nodes of a volume mesh to the average position of their neighbours. A
 * first sweep computes all targets without moving anything, a second applies them and can take
 * back a move that worsens the elements around the node. The pinning test decides which nodes stay
 * where they are.
 */
#include "meshopt/smoother.h"

#include <cmath>

#include "foundation/array.h"
#include "foundation/constants.h"
#include "foundation/sort.h"
#include "meshopt/mesh_quality.h"

KvMeshSmoother::~KvMeshSmoother() {
    // Null until MakeBoundaryShellVertex builds the table; deleting null does nothing.
    delete nodeToVertex;
}

KVBOOL KvMeshSmoother::IsPinnedNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) {
    const KvMeshNode* rec = mesh->GetNode(node);
    // An unknown handle counts as pinned, so a caller leaves it alone.
    if (!rec) return 1;
    if (rec->state & KVMESH_NODE_CONST_VERTEX) return 1;
    for (KvMeshElem2dHandle f : rec->elem2dList) {
        const KvMeshElem2d* face = mesh->GetElem2d(f);
        if (face && (face->elem3dList.GetN() == 1 || face->faceGroupId >= 0)) return 1;
    }
    return 0;
}

int KvMeshSmoother::LaplacianSmoothingAll(KvHexDominantMesh* mesh, int check) const {
    const int64_t nNode = mesh->GetNumNode();
    KvArray<KvVec3> target;
    KvArray<char> flag;
    // When the arrays cannot be allocated, the pass ends before any node has moved.
    if (!target.Set(nNode, nullptr) || !flag.Set(nNode, nullptr)) return 1;

    // Targets from the positions before any node moves.
    int64_t i = 0;
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull() && i < nNode;
         h = mesh->FindNextNode(h), ++i) {
        flag[i] = 0;
        const KvMeshNode* rec = mesh->GetNode(h);
        if (!rec || rec->elem3dList.GetN() == 0 || IsPinnedNode(mesh, h)) continue;
        KvArray<KvMeshNodeHandle, 64> around;
        for (KvMeshElem3dHandle e : rec->elem3dList) {
            const KvMeshElem3d* el = mesh->GetElem3d(e);
            if (!el) continue;
            KvMeshNodeHandle corner[KVMESH_MAX_NODE];
            const int nc = el->GetNodeList(corner);
            for (int k = 0; k < nc; ++k) around.Append(corner[k]);
        }
        // A neighbour shared by three elements was appended three times; without this it would
        // pull three times as hard as one in a single element.
        KvRemoveDuplicateItems(around);
        KvVec3 sum;
        int n = 0;
        for (KvMeshNodeHandle a : around) {
            if (a == h) continue;
            sum += mesh->GetNodePosition(a);
            ++n;
        }
        if (n > 0) {
            target[i] = sum / static_cast<double>(n);
            flag[i] = 1;
        }
    }

    KvMeshQuality quality;
    // target and flag are indexed by visiting order, so this sweep must meet the nodes in the same
    // order as the first.
    i = 0;
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull() && i < nNode;
         h = mesh->FindNextNode(h), ++i) {
        if (!flag[i]) continue;
        if (check != 1) {
            mesh->SetNodePosition(h, target[i]);
            continue;
        }
        const KvVec3 x0 = mesh->GetNodePosition(h);
        KvMeshNodeQuality before, after;
        // Both measurements see the nodes before this one already at their new places, so only
        // this node's own move is judged.
        quality.GetNodeSJacoRrAndInvertedTet(mesh, before.SJaco, before.Rr, before.NInvTet, h, nullptr);
        mesh->SetNodePosition(h, target[i]);
        quality.GetNodeSJacoRrAndInvertedTet(mesh, after.SJaco, after.Rr, after.NInvTet, h, nullptr);
        const bool keep = !(after.SJaco < before.SJaco) && !(after.Rr > before.Rr) && after.NInvTet <= before.NInvTet;
        if (!keep) mesh->SetNodePosition(h, x0);
    }
    return 1;
}
