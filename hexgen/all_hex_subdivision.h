#pragma once
// Subdivision of a mesh of tetrahedra, prisms and hexahedra into hexahedra
// only: split edges get a node at their middle, fully split faces a node at
// their centre, and every element is replaced by the hexahedra of its
// template. In the reduced mode the first layer of prisms and hexahedra on
// the boundary keeps its edges in the layer direction unsplit, so the layer
// keeps its thickness. The object keeps nothing between calls.

#include <utility>

#include "foundation/array.h"
#include "foundation/key_store.h"
#include "hexmesh/hex_dominant_mesh.h"

class KvHdomAllHexSubdivision {
public:
    using LayerSheet = KvArray<std::pair<KvMeshElem3dHandle, KvMeshEdgeHandle>>;

    // mode 0 splits every edge, mode 1 keeps the layer-direction edges of the
    // boundary layer. 0, with the mesh as it was, when mode 1 finds no layer
    // sheet or when a face or an element fits no template (no element is
    // dropped and no stray node is left behind); 1 when the subdivision ran.
    int Subdivide(KvHexDominantMesh* mesh, int mode);
    // Adds the keys of the layer-direction edges of every accepted layer
    // sheet; 1 when at least one sheet was accepted.
    int SelectLayerEdge(KvKeyStore& keptEdge, KvHexDominantMesh* mesh);
    // 1 when the sheet is a closed layer: every element holds exactly its
    // parallel class of sheet edges and side faces, and a side face shared
    // with another element is shared with an element of the sheet.
    int CheckLayerSheet(KvHexDominantMesh* mesh, const LayerSheet& sheet);
    // Replaces one element once the mid nodes exist: the full template when
    // every edge has a mid node, the reduced one otherwise.
    void SubdivideElem3d(KvHexDominantMesh* mesh, KvMeshElem3dHandle elem);
    // 1 when the element was replaced (or, for a pyramid or seven-node
    // element, deleted); 0 when a mid node or face centre is missing.
    int SubdivideElem3dFull(KvHexDominantMesh* mesh, KvMeshElem3dHandle elem);
    // Prisms keep E3-E5, hexahedra the one parallel class without mid nodes;
    // a hexahedron that does not have exactly 4 unsplit edges is left, other
    // elements are deleted. Always 0.
    int SubdivideElem3dReduced(KvHexDominantMesh* mesh, KvMeshElem3dHandle elem);
};
