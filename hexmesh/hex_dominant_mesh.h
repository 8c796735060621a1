#pragma once
// The hex-dominant volume mesh: nodes, edges, 2-D elements (faces) and 3-D
// elements in paged stores, with every upward relation kept through edits.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/printf.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "hexmesh/elem_type.h"
#include "hexmesh/item_store.h"
#include "hexmesh/mesh_handle.h"
#include "hexmesh/mesh_item.h"

class KvHexDominantMesh {
public:
    // ---- Members (public: the readers, writers and tests inspect them) -----
    int nodeSerialCacheValid = 0;
    KvMeshItemStore<KvMeshNode> nodeStore;
    int edgeSerialCacheValid = 0;
    KvMeshItemStore<KvMeshEdge> edgeStore;
    int elem2dSerialCacheValid = 0;
    KvMeshItemStore<KvMeshElem2d> elem2dStore;
    int elem3dSerialCacheValid = 0;
    KvMeshItemStore<KvMeshElem3d> elem3dStore;

    KvHexDominantMesh() = default;
    KvHexDominantMesh(const KvHexDominantMesh&) = delete;
    KvHexDominantMesh& operator=(const KvHexDominantMesh&) = delete;

    // ---- Access ------------------------------------------------------------
    // Records of live items; a null, unknown, deleted or frozen handle is
    // reported (heading and detail) and gives null.
    KvMeshNode* GetNode(KvMeshNodeHandle h) const;
    KvMeshEdge* GetEdge(KvMeshEdgeHandle h) const;
    KvMeshElem2d* GetElem2d(KvMeshElem2dHandle h) const;
    KvMeshElem3d* GetElem3d(KvMeshElem3dHandle h) const;
    // The same, frozen items accepted.
    KvMeshNode* GetNodeMaybeFrozen(KvMeshNodeHandle h) const;
    KvMeshEdge* GetEdgeMaybeFrozen(KvMeshEdgeHandle h) const;
    KvMeshElem2d* GetElem2dMaybeFrozen(KvMeshElem2dHandle h) const;
    KvMeshElem3d* GetElem3dMaybeFrozen(KvMeshElem3dHandle h) const;

    KvMeshNodeHandle FindNextNode(KvMeshNodeHandle h) const { return nodeStore.FindNext(h); }
    KvMeshEdgeHandle FindNextEdge(KvMeshEdgeHandle h) const { return edgeStore.FindNext(h); }
    KvMeshElem2dHandle FindNextElem2d(KvMeshElem2dHandle h) const { return elem2dStore.FindNext(h); }
    KvMeshElem3dHandle FindNextElem3d(KvMeshElem3dHandle h) const { return elem3dStore.FindNext(h); }
    void ResetNodeCursor() { nodeStore.ResetCursor(); }
    void ResetEdgeCursor() { edgeStore.ResetCursor(); }
    void ResetElem2dCursor() { elem2dStore.ResetCursor(); }
    void ResetElem3dCursor() { elem3dStore.ResetCursor(); }
    KvMeshNodeHandle NextNodeCursor() { return nodeStore.NextCursor(); }
    KvMeshEdgeHandle NextEdgeCursor() { return edgeStore.NextCursor(); }
    KvMeshElem2dHandle NextElem2dCursor() { return elem2dStore.NextCursor(); }
    KvMeshElem3dHandle NextElem3dCursor() { return elem3dStore.NextCursor(); }

    int32_t GetNumNode() const { return nodeStore.GetN(); }
    int32_t GetNumEdge() const { return edgeStore.GetN(); }
    int32_t GetNumElem2d() const { return elem2dStore.GetN(); }
    int32_t GetNumElem3d() const { return elem3dStore.GetN(); }
    int32_t GetNumTet() const { return CountElem3dOfType(KVMESH_TET); }
    int32_t GetNumPrism() const { return CountElem3dOfType(KVMESH_PRISM); }
    int32_t GetNumHex() const { return CountElem3dOfType(KVMESH_HEX); }

    // Every live elem3d in handle order; the array stays empty when it
    // cannot be sized.
    template <int N, typename S>
    KvArray<KvMeshElem3dHandle, N, S>& GetElem3dList(KvArray<KvMeshElem3dHandle, N, S>& list) const {
        if (!list.Set(GetNumElem3d(), nullptr)) {
            list.Set(0, nullptr);
            return list;
        }
        S i = 0;
        for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull() && i < list.GetN();
             h = FindNextElem3d(h))
            list[i++] = h;
        return list;
    }

    KVBOOL IsElem3dFrozen(KvMeshElem3dHandle h) const { return elem3dStore.IsFrozen(h); }

    // The node's position; the origin for the null handle (silently) and for
    // a handle the node accessor refuses (after its report).
    const KvVec3& GetNodePosition(KvMeshNodeHandle h) const;
    KVRESULT SetNodePosition(KvMeshNodeHandle h, const KvVec3& pos);

    // Brings the serial-index caches up to date (the writers call it once
    // before numbering).
    void Encache();
    int32_t GetNodeSerialIndex(KvMeshNodeHandle h) const { return nodeStore.GetSerialIndex(h); }

    // ---- Element type tables ------------------------------------------------
    static int GetNumNodeFromElemType(int type);
    static int GetNumEdgeFromElemType(int type);

    // Node pairs of every edge slot of a 3-D type; 0 (nothing written) for
    // any other type. N is a node handle or any 32-bit node identifier.
    template <typename N>
    static KVRESULT MakeEdgeListFromNodeList(int& nEdge, N edgeNode[][2], int type, const N node[]) {
        if (!KvMeshIsElem3dType(type)) return KVERR;
        nEdge = KvMeshNumEdgeTable[type];
        for (int e = 0; e < nEdge; ++e) {
            edgeNode[e][0] = node[KvMeshEdgeTable[type][e][0]];
            edgeNode[e][1] = node[KvMeshEdgeTable[type][e][1]];
        }
        return KVOK;
    }

    // Faces of a 3-D type in face-table order; the fourth place of a
    // triangle is left as it was. 0 (nothing written) for any other type.
    template <typename N>
    static KVRESULT MakeFaceListFromNodeList(int& nFace, int faceSize[], N faceNode[][4], int type, const N node[]) {
        if (!KvMeshIsElem3dType(type)) return KVERR;
        nFace = KvMeshNumFaceTable[type];
        for (int f = 0; f < nFace; ++f) {
            faceSize[f] = KvMeshFaceSizeTable[type][f];
            for (int k = 0; k < faceSize[f]; ++k) faceNode[f][k] = node[KvMeshFaceTable[type][f][k]];
        }
        return KVOK;
    }

    // Reorders a 3-D node list into the mirror image of the same element.
    template <typename N>
    static KVRESULT InvertElem3dNode(int type, N node[]) {
        auto swap = [node](int a, int b) {
            N t = node[a];
            node[a] = node[b];
            node[b] = t;
        };
        switch (type) {
        case KVMESH_TET:
            swap(0, 1);
            return KVOK;
        case KVMESH_PYRAMID:
            swap(0, 3);
            swap(1, 2);
            return KVOK;
        case KVMESH_PRISM:
            swap(0, 3);
            swap(1, 4);
            swap(2, 5);
            return KVOK;
        case KVMESH_HEX:
            swap(0, 4);
            swap(1, 5);
            swap(2, 6);
            swap(3, 7);
            return KVOK;
        case KVMESH_HEX7:
            swap(0, 1);
            swap(2, 3);
            swap(4, 5);
            return KVOK;
        default:
            KvErrorPrintf("KvHexDominantMesh::InvertElem3dNode()\n");
            KvErrorPrintf("  Unknown Element Type\n");
            return KVERR;
        }
    }

private:
    int32_t CountElem3dOfType(int type) const;
};
