#include "blayer/hair_container.h"

#include <algorithm>

void KvPlgHair::Initialize() {
    side = 1;
    direction = KvVec3(0.0, 0.0, 0.0);
    length = 1e32;
    atLayerBorder = 0;
    selected = 1;
    fixedTip = 0;
    constEdgeId = -1;
    slidePlaneNormals.Set(0, nullptr);
    slidePlaneNormals.Shrink();
    midNodes.Set(0, nullptr);
    midNodes.Shrink();
}

double KvPlgHair::GetLength(const KvHexDominantMesh& mesh) const {
    return (mesh.GetNodePosition(tipNode) - mesh.GetNodePosition(rootNode)).Length();
}

KvPlgHairContainer::KvPlgHairContainer() {
    CleanUp();
}

KvPlgHairContainer::~KvPlgHairContainer() {
    hairList.CleanUp();
    zeroLayerGroupList.CleanUp();
}

void KvPlgHairContainer::CleanUp() {
    hairList.CleanUp();
    zeroLayerGroupList.CleanUp();
    zeroLayerNeighbourGroups.CleanUp();
    planarFaceGroupCache.Resize(1);
    planarFaceGroupCache.CleanUp();
    wallFaceNormals.Resize(1);
    wallFaceNormals.CleanUp();
    wallFaceKeys.Resize(1);
    wallFaceKeys.CleanUp();
    hairsByRootNode.PrepareTable();
}

const KvArray<KvPlgHair*, 2>* KvPlgHairContainer::HairsOfNode(const KvHexDominantMesh& mesh,
                                                             KvMeshNodeHandle node) const {
    if (node.IsNull()) return nullptr;
    const KvMeshNode* record = mesh.GetNodeMaybeFrozen(node);
    if (!record) return nullptr;
    const uint32_t key = record->searchKey;
    return hairsByRootNode.FindElement(1, &key);
}

KvPlgHair* KvPlgHairContainer::CreateHair(const KvHexDominantMesh& mesh, KvMeshNodeHandle root) {
    const KvMeshNode* record = mesh.GetNode(root);
    if (!record) return nullptr;
    KvPlgHairItem* item = hairList.Create();
    if (!item) return nullptr;
    KvPlgHair& hair = item->payload;
    hair.Initialize();
    hair.item = item;
    hair.rootNode = root;
    hair.tipNode = KvMeshNodeHandle();
    hair.hairEdge = KvMeshEdgeHandle();
    hair.initialLength = 0.0;
    const uint32_t key = record->searchKey;
    hairsByRootNode.AddElement(1, &key, &hair);
    return &hair;
}

KvPlgHair* KvPlgHairContainer::FindHair(const KvHexDominantMesh& mesh, KvMeshNodeHandle node, int side) const {
    const KvArray<KvPlgHair*, 2>* list = HairsOfNode(mesh, node);
    if (!list) return nullptr;
    for (int64_t i = 0; i < list->GetN(); ++i)
        if ((*list)[i]->side == side) return (*list)[i];
    return nullptr;
}

int KvPlgHairContainer::GetNumHairAtNode(const KvHexDominantMesh& mesh, KvMeshNodeHandle node) const {
    const KvArray<KvPlgHair*, 2>* list = HairsOfNode(mesh, node);
    return list ? static_cast<int>(list->GetN()) : 0;
}
