#pragma once
// The hex-dominant volume mesh: nodes, edges, 2-D elements (faces) and 3-D
// elements in paged stores, with every upward relation kept through edits.

#include <cstdint>

#include "foundation/printf.h"
#include "foundation/types.h"
#include "hexmesh/elem_type.h"

class KvHexDominantMesh {
public:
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
};
