// Connected regions of elements, their orientation made consistent, and the
// one-layer growth of an element key list.

#include <vector>

#include "foundation/hash_table.h"
#include "foundation/key_store.h"
#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace {

// The element across a non-conformal contact: the other face that holds
// the three nodes, when it has exactly one element.
KvMeshElem3dHandle HalfFaceNeighbour(const KvHexDominantMesh& m, KvMeshElem2dHandle face, const KvMeshNodeHandle t[3]) {
    KvArray<KvMeshElem2dHandle, 128> found;
    // Exactly two faces may hold the triple, the given one and its counterpart, such as a quad and
    // a triangle on three of its corners. With a third the neighbour would be ambiguous, so the
    // result is null.
    if (!m.FindElem2dIncludingNodes(found, 3, t) || found.GetN() != 2) return KvMeshElem3dHandle();
    if (found[0] != face && found[1] != face) return KvMeshElem3dHandle();
    const KvMeshElem2d* other = m.GetElem2d(found[0] == face ? found[1] : found[0]);
    if (!other || other->elem3dList.GetN() != 1) return KvMeshElem3dHandle();
    return other->elem3dList[0];
}

}  // namespace

// Flood fill over faces: scratch is 0 for an element not yet reached and 1 once it is queued, so
// an element met over several faces enters one region once. Earlier marks in scratch are lost.
KVRESULT KvHexDominantMesh::GetElem3dConnectedGroups(KvArray<KvArray<KvMeshElem3dHandle>>& groups) {
    groups.Set(0, nullptr);
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h))
        GetElem3d(h)->scratch = 0;
    for (KvMeshElem3dHandle s = FindNextElem3d(KvMeshElem3dHandle()); !s.IsNull(); s = FindNextElem3d(s)) {
        if (GetElem3d(s)->scratch != 0) continue;
        KvArray<KvMeshElem3dHandle> region;
        std::vector<KvMeshElem3dHandle> work{s};
        GetElem3d(s)->scratch = 1;
        auto reach = [&](KvMeshElem3dHandle n) {
            KvMeshElem3d* r = n.IsNull() ? nullptr : GetElem3d(n);
            if (!r || r->scratch != 0) return;
            r->scratch = 1;
            work.push_back(n);
        };
        while (!work.empty()) {
            const KvMeshElem3dHandle x = work.front();
            region.Append(x);
            const KvMeshElem3d* r = GetElem3d(x);
            for (int f = 0; r && f < r->GetNumFace(); ++f) {
                const KvMeshElem2d* face = GetElem2d(r->face[f]);
                if (!face) continue;
                if (face->elem3dList.GetN() == 2) {
                    reach(face->elem3dList[0] == x ? face->elem3dList[1] : face->elem3dList[0]);
                    continue;
                }
                KvMeshNodeHandle q[4];
                const int n = face->GetNodeList(q);
                // A quad's triples (0,1,2), (1,2,3), (2,3,0) and (3,0,1) cover the triangles of
                // both its diagonals.
                const int nTriple = n == 3 ? 1 : (n == 4 ? 4 : 0);
                for (int k = 0; k < nTriple; ++k) {
                    const KvMeshNodeHandle t[3] = {q[k % n], q[(k + 1) % n], q[(k + 2) % n]};
                    reach(HalfFaceNeighbour(*this, r->face[f], t));
                }
            }
            // Removes x without shifting the rest. New entries go to the back, so x is still in
            // front; the order within a region is not breadth-first.
            work.front() = work.back();
            work.pop_back();
        }
        groups.Append(region);
    }
    return KVOK;
}

// A null seed is replaced by the first element, which the caller gets back through the reference.
KVRESULT KvHexDominantMesh::RepairFlipDirection(KvMeshElem3dHandle& seed) {
    if (seed.IsNull()) seed = FindNextElem3d(KvMeshElem3dHandle());
    if (seed.IsNull() || !elem3dStore.IsLive(seed)) return KVERR;
    // Marks left by another walk would hide elements from this one.
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h))
        GetElem3d(h)->scratch = 1;
    return RepairFlipDirectionFromMarked(seed);
}

// Needs scratch 1 on the elements still to be oriented. The seed keeps its orientation, which
// spreads over faces with exactly two elements; an element whose mark is cleared is not inverted
// again.
KVRESULT KvHexDominantMesh::RepairFlipDirectionFromMarked(KvMeshElem3dHandle seed) {
    KvProgressCounter progress;
    progress.Begin(GetNumElem3d());
    std::vector<KvMeshElem3dHandle> work{seed};
    while (!work.empty()) {
        progress.Increment();
        const KvMeshElem3dHandle c = work.front();
        KvMeshElem3d* rc = GetElem3d(c);
        if (rc) rc->scratch = 0;
        for (int v = 0; rc && v < rc->GetNumFace(); ++v) {
            const KvMeshElem2d* face = GetElem2d(rc->face[v]);
            if (!face || face->elem3dList.GetN() != 2) continue;
            const KvMeshElem3dHandle m = face->elem3dList[0] == c ? face->elem3dList[1] : face->elem3dList[0];
            const KvMeshElem3d* rm = GetElem3d(m);
            const int slot = rm ? rm->FindFaceSlot(rc->face[v]) : -1;
            if (slot < 0) {
                KvErrorPrintf("KvHexDominantMesh::GetNeighborElem3d()\n");
                KvErrorPrintf("  Error!  Broken Topology.\n");
                continue;
            }
            if (rm->scratch != 1) continue;
            // The mark is cleared only when m is taken out, so several neighbours may queue it;
            // each compares m as earlier inversions left it.
            work.push_back(m);
            int na = 0, nb = 0;
            KvMeshNodeHandle a[4], b[4];
            GetOrientedNodeListOfElem3dFace(na, a, c, v);
            GetOrientedNodeListOfElem3dFace(nb, b, m, slot);
            if (na != nb || na == 0) {
                KvErrorPrintf("KvHexDominantMesh::RepairFlipDirection()\n");
                KvErrorPrintf("  Conflict in number of nodes of faces\n");
                progress.End();
                return KVERR;
            }
            int turn = 0;
            // Rotates b to start at a's first corner. Five turns try every start of a three- or
            // four-cornered face and end the loop when a[0] is missing.
            while (turn < 5 && b[0] != a[0]) {
                const KvMeshNodeHandle first = b[0];
                for (int i = 0; i + 1 < nb; ++i) b[i] = b[i + 1];
                b[nb - 1] = first;
                ++turn;
            }
            if (b[0] != a[0]) {
                KvErrorPrintf("KvHexDominantMesh::RepairFlipDirection()\n");
                KvErrorPrintf("  Conflict in node-lists of faces\n");
                progress.End();
                return KVERR;
            }
            // Consistent neighbours run round their shared face in opposite senses. With a =
            // (p,q,r), b = (r,p,q) rotates to (p,q,r), the same sense, so m is inverted; b =
            // (q,p,r) rotates to (p,r,q) and m stays.
            if (b[1] == a[1]) InvertElem3d(m);
            rc = GetElem3d(c);
        }
        work.front() = work.back();
        work.pop_back();
    }
    progress.End();
    int notCovered = 0;
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h))
        notCovered += GetElem3d(h)->scratch == 1;
    KvPrintf("Element not covered=%d\n", notCovered);
    return KVOK;
}

KVRESULT KvHexDominantMesh::RepairFlipDirectionAll() {
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h))
        GetElem3d(h)->scratch = 1;
    for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = FindNextElem3d(h)) {
        // Elements reached from an earlier seed have mark 0. RepairFlipDirection would set all the
        // marks again, so the marked variant is called.
        if (GetElem3d(h)->scratch != 1) continue;
        // Done before the walk, since the region takes over the seed's orientation.
        if (CheckElem3dOrientation(h)) InvertElem3d(h);
        RepairFlipDirectionFromMarked(h);
    }
    return KVOK;
}

void KvHexDominantMesh::ExpandElem3dKeyList(KvArray<uint32_t>& keys) const {
    KvKeyStore seen(2 * keys.GetN() + 1);
    for (int64_t i = 0; i < keys.GetN(); ++i) seen.AddKey(keys[i]);
    // Going backwards leaves keys appended at the end unexpanded, so the list grows by just one
    // layer of elements that share a node.
    for (int64_t i = keys.GetN() - 1; i >= 0; --i) {
        const KvMeshElem3dHandle h = FindElem3dFromSearchKey(keys[i]);
        if (h.IsNull() || !elem3dStore.IsLive(h)) {
            // The last key moves into slot i and needs no visit, being already expanded or newly
            // added: in {5, 9, 7, 12}, with 7 done and 12 new, a dead 9 leaves {5, 12, 7}, and 5
            // comes next.
            keys.DeleteBySwapping(i);
            continue;
        }
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
        const int n = elem3dStore.Slot(h)->GetNodeList(node);
        for (int k = 0; k < n; ++k) {
            const KvMeshNode* r = GetNode(node[k]);
            if (!r) continue;
            for (const KvMeshElem3dHandle u : r->elem3dList) {
                const uint32_t key = elem3dStore.Slot(u)->searchKey;
                if (seen.AddKey(key)) keys.Append(key);
            }
        }
    }
}
