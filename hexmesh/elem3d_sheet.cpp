// The layer of hexahedra and prisms joined across faces that carry edges
// parallel to a start edge.

#include "foundation/key_store.h"
#include "hexmesh/hex_dominant_mesh.h"

// Walks breadth-first with the sheet itself as the queue: each entry's parallel edge loop yields
// faces, and the element across each is appended with that face's loop edge to continue from. An
// unresolved start or a failed loop returns KVERR with the sheet empty.
KVRESULT KvHexDominantMesh::GetElem3dSheet(KvArray<std::pair<KvMeshElem3dHandle, KvMeshEdgeHandle>>& sheet,
                                           KvMeshElem3dHandle elem, KvMeshEdgeHandle edge) const {
    sheet.Set(0, nullptr);
    if (sheet.GetCapacity() > 2) sheet.Shrink();
    const KvMeshElem3d* start = GetElem3d(elem);
    if (!start) return KVERR;
    KvKeyStore reached(16);
    reached.EnableAutoResizing();
    reached.AddKey(start->searchKey);
    sheet.Append({elem, edge});
    for (int64_t i = 0; i < sheet.GetN(); ++i) {
        // Copied rather than referenced, since the appends below may move the array.
        const auto [e, parallel] = sheet[i];
        int n = 0;
        KvMeshElem2dHandle face[4];
        KvMeshEdgeHandle ring[4];
        if (!GetParallelEdgeLoop(n, face, ring, e, parallel)) {
            sheet.Set(0, nullptr);
            return KVERR;
        }
        for (int k = 0; k < n; ++k) {
            const KvMeshElem3dHandle next = GetNeighborElem3dAcrossFace(e, face[k]);
            if (next.IsNull()) continue;
            const KvMeshElem3d* r = GetElem3d(next);
            // A refused key marks an element already listed, so a sheet closing on itself still
            // ends.
            if (!r || !reached.AddKey(r->searchKey)) continue;
            sheet.Append({next, ring[k]});
        }
    }
    return KVOK;
}
