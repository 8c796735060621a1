/*
 * Writes layer values into a mesh's face groups, either from requests or from the mesh's own edge
 * lengths. The first path indexes the requests by id and by name, then walks the groups once and
 * copies the match. The second overwrites the same four fields, so where both touch a group the
 * later call decides.
 */
#include "hexstage/boundary_layer_info.h"

#include <cstdio>

#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "foundation/string_table.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace {

void CopyLayerValues(KvMeshFaceGroupProp& group, const KvHdomBatchBoundaryLayerInfo& request) {
    group.nLayer = request.nLayer;
    group.firstLayerThickness = request.firstLayerThickness;
    group.layerGrowthType = request.funcType;
    group.layerGrowthRatio = request.funcParam;
}

}  // namespace

void KvHdomBatchApplyBoundaryLayerInfo(KvHexDominantMesh& mesh, int64_t nInfo,
                                       const KvHdomBatchBoundaryLayerInfo* info) {
    if (nInfo <= 0 || !info) return;

    KvHashTable<const KvHdomBatchBoundaryLayerInfo*> byId(16);
    KvSortedStringTable byName;
    KvArray<const KvHdomBatchBoundaryLayerInfo*> nameRequest;  // by the name table's index
    for (int64_t i = 0; i < nInfo; ++i) {
        const KvHdomBatchBoundaryLayerInfo& r = info[i];
        // A request with both an id and a name is filed by id alone; its name is not tried even
        // when no group has that id.
        if (r.fgId >= 0) {
            byId.UpdateElement(static_cast<uint32_t>(r.fgId), &r);
        } else if (r.fgName.GetLength() > 0 && byName.FindIndex(r.fgName.GetText()) < 0) {
            const char* name = r.fgName.GetText();
            const int64_t index = nameRequest.GetN();
            // The name's table index must equal its position in nameRequest, because the group
            // walk below reads the array by that index.
            if (byName.Add(1, &name, nullptr) && byName.FindIndex(name) == index) nameRequest.Append(&r);
        }
    }

    for (KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g)) {
        KvMeshFaceGroupProp& group = g->payload;
        const KvHdomBatchBoundaryLayerInfo* request = nullptr;
        // A negative group id goes straight to the name, since the cast would turn it into a large
        // unsigned key.
        if (group.id < 0 || !byId.FindElement(static_cast<uint32_t>(group.id), &request)) {
            const int32_t index = byName.FindIndex(group.name.GetText());
            request = index >= 0 && index < nameRequest.GetN() ? nameRequest[index] : nullptr;
        }
        if (request) CopyLayerValues(group, *request);
    }
}

void KvHdomBatchSetShellExtrusionLayer(KvHexDominantMesh& mesh) {
    for (KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g)) {
        KvMeshFaceGroupProp& group = g->payload;
        double sum = 0.0;
        int64_t count = 0;
        for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
            const KvMeshElem2d* face = mesh.GetElem2d(h);
            if (!face || face->faceGroupId != group.id) continue;
            for (int k = 0; k < face->GetNumEdge(); ++k) {
                const KvMeshEdge* edge = mesh.GetEdgeMaybeFrozen(face->edge[k]);
                if (!edge) continue;
                // An edge shared by two faces of the group is added twice, so it weighs double in
                // the mean.
                sum += (mesh.GetNodePosition(edge->node[1]) - mesh.GetNodePosition(edge->node[0])).Length();
                ++count;
            }
        }
        // No edge, no mean length: the group keeps what it had.
        if (count == 0) continue;
        group.nLayer = 1;
        group.layerGrowthType = 1;
        group.layerGrowthRatio = 1.1;
        // One triangle with edges 3, 4 and 5 gives 12 / 3 * 0.5 = 2.0.
        group.firstLayerThickness = sum / static_cast<double>(count) * 0.5;
        std::printf("First Layer=%lf\n", group.firstLayerThickness);
    }
}
