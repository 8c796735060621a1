// Const edges between faces of groups without layers that leave a hair tip.

#include "blayer/hair_container.h"

// Picks out the constrained edges at a hair's tip that lie between unlayered groups of a given
// set. The tip search walks the edges of the tip node and puts each one with a const edge id to
// the edge test. An unknown tip gives an empty list and 0.
int KvPlgHairContainer::IsZeroLayerConstEdgeInGroupSet(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge,
                                                       const KvKeyStore& groups) const {
    const KvMeshEdge* e = mesh.GetEdge(edge);
    if (!e) return 0;
    int inSet = 0, layered = 0;
    for (KvMeshElem2dHandle f : e->elem2dList) {
        const int32_t id = mesh.GetElem2dFaceGroupId(f);
        if (id < 0) continue;
        if (groups.IsIncluded(static_cast<uint32_t>(id))) ++inSet;
        const KvMeshFaceGroupItem* g = mesh.FindFaceGroup(id);
        if (g && g->payload.nLayer > 0) ++layered;
    }
    // Two set faces beside one layered face give inSet 2 and layered 1, hence 0.
    return layered == 0 && inSet >= 2 ? 1 : 0;
}

int KvPlgHairContainer::FindZeroLayerConstEdgeAtTip(KvMeshEdgeList& list, const KvHexDominantMesh& mesh,
                                                    const KvPlgHair& hair, const KvKeyStore& groups) const {
    list.Set(0, nullptr);
    const KvMeshNode* tip = mesh.GetNode(hair.tipNode);
    if (!tip) return 0;
    for (KvMeshEdgeHandle e : tip->edgeList)
        if (mesh.GetEdge(e)->constEdgeId >= 0 && IsZeroLayerConstEdgeInGroupSet(mesh, e, groups)) list.Append(e);
    return list.GetN() > 0 ? 1 : 0;
}
