/*
 * Owns the hairs, each leading from a root node on the wall to a tip node, and finds them through
 * a table keyed by the root's search key. CreateHair fills both the list and the table, and nearly
 * everything else goes through FindHair or ForEachHair. On top of that sit the selection marks
 * that pick hairs for later work, the node lists of the layer elements between roots and tips, and
 * the quality measured at their corners. Nodes are named by handle, so lengths and qualities
 * follow the mesh as it is now.
 */
#include "blayer/hair_container.h"

#include "blayer/layer_quality.h"

// Leaves item, root, tip, hair edge and initialLength alone; CreateHair sets those.
void KvPlgHair::Initialize() {
    side = 1;
    direction = KvVec3(0.0, 0.0, 0.0);
    // Stands for a length not set yet; MoveTipsToLength skips such hairs.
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

// The present distance from root to tip, which may differ from the field length, the one
// MoveTipsToLength aims for.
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
    // The table holds pointers to hairs in hairList, so it has to be reset together with the list,
    // or lookups would reach hairs that are gone.
    hairsByRootNode.PrepareTable();
}

// Null means no hair at the node. The list can hold more than one hair, told apart by their side.
const KvArray<KvPlgHair*, 2>* KvPlgHairContainer::HairsOfNode(const KvHexDominantMesh& mesh,
                                                             KvMeshNodeHandle node) const {
    if (node.IsNull()) return nullptr;
    const KvMeshNode* record = mesh.GetNodeMaybeFrozen(node);
    if (!record) return nullptr;
    const uint32_t key = record->searchKey;
    return hairsByRootNode.FindElement(1, &key);
}

// The new hair is on side 1, selected, and has neither tip nor hair edge; the caller has to supply
// them before lengths make sense. A hair already at the root is not looked for, so a second call
// adds another one.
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

void KvPlgHairContainer::MoveTipsToLength(KvHexDominantMesh& mesh) {
    ForEachHair(mesh, [&](KvPlgHair& h) {
        // A length never set would throw the tip out to 1e32.
        if (h.fixedTip || h.length >= 1e32) return;
        const KvVec3 root = mesh.GetNodePosition(h.rootNode);
        KvVec3 d = mesh.GetNodePosition(h.tipNode) - root;
        // A tip on its root gives no direction to move along, so it stays. Otherwise the direction
        // is kept: a tip at (0, 0, 2) from the root with a length of 0.5 goes to (0, 0, 0.5).
        if (d.Length() <= KvTolerance) return;
        d.Normalize();
        mesh.SetNodePosition(h.tipNode, root + d * h.length);
    });
}

void KvPlgHairContainer::UnselectAll(const KvHexDominantMesh& mesh) {
    ForEachHair(mesh, [](KvPlgHair& h) { h.selected = 0; });
}

void KvPlgHairContainer::SelectAll(const KvHexDominantMesh& mesh) {
    ForEachHair(mesh, [](KvPlgHair& h) { h.selected = 1; });
}

// Adds to the selection and clears nothing. New hairs start selected, so call UnselectAll first to
// get the poor ones alone.
void KvPlgHairContainer::SelectLowQuality(const KvHexDominantMesh& mesh, double threshold) {
    ForEachHair(mesh, [&](KvPlgHair& h) {
        if (GetMinLayerCornerQuality(mesh, h, 1) < threshold) h.selected = 1;
    });
}

void KvPlgHairContainer::SelectShortenedOrInverted(const KvHexDominantMesh& mesh) {
    ForEachHair(mesh, [&](KvPlgHair& h) {
        // A hair made 2 percent shorter or more is taken: with an initial length of 1.0 it is
        // selected at 0.98 and below. The quality is worked out only if the length test does not
        // already decide.
        if (h.GetLength(mesh) <= 0.98 * h.initialLength || GetMinLayerCornerQuality(mesh, h, 1) < 0.0) h.selected = 1;
    });
}

void KvPlgHairContainer::GrowSelection(const KvHexDominantMesh& mesh, int n) {
    KvArray<KvPlgHair*> grown;
    for (int pass = 0; pass < n; ++pass) {
        grown.Set(0, nullptr);
        ForEachHair(mesh, [&](KvPlgHair& h) {
            // Neighbours are collected first and marked after the walk, so a pass grows the
            // selection by one ring of edges; marking them at once would let it run on within the
            // same pass. A hair listed twice is simply marked twice.
            if (!h.selected) return;
            const KvMeshNode* root = mesh.GetNode(h.rootNode);
            if (!root) return;
            for (KvMeshEdgeHandle e : root->edgeList)
                if (KvPlgHair* other = FindHair(mesh, mesh.GetOtherNodeOfEdge(e, h.rootNode), 1))
                    if (!other->selected) grown.Append(other);
        });
        for (int64_t i = 0; i < grown.GetN(); ++i) grown[i]->selected = 1;
    }
}

// Lists the bottom corners first and then the tips in the same order, so node[n + i] stands over
// node[i]: a prism has its roots in 0 to 2 and its tips in 3 to 5. It returns 0 if a corner has no
// hair on side 1 or the group has no layers; node may be partly filled by then.
int KvPlgHairContainer::GetLayerElemNodeList(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face, int& type,
                                             KvMeshNodeHandle node[8]) const {
    const KvMeshElem2d* f = mesh.GetElem2d(face);
    if (!f || !KvMeshIsElem2dType(f->GetType())) return 0;
    int n = 0;
    KvMeshNodeHandle bottom[4];
    if (mesh.IsBoundaryElem2d(face) && mesh.GetFaceNodeListOfBoundaryElem2d(n, bottom, face)) {
        // As the volume element lists it.
    } else {
        KvMeshNodeHandle own[4];
        n = f->GetNodeList(own);
        // The face's own order is turned round here, whereas the list from the volume element is
        // used as it comes.
        for (int i = 0; i < n; ++i) bottom[i] = own[n - 1 - i];
    }
    if (n != 3 && n != 4) return 0;
    for (int i = 0; i < n; ++i) {
        const KvPlgHair* h = FindHair(mesh, bottom[i], 1);
        if (!h) return 0;
        node[i] = bottom[i];
        node[n + i] = h->tipNode;
    }
    const KvMeshFaceGroupItem* g = mesh.FindFaceGroup(f->faceGroupId);
    if (!g || g->payload.nLayer <= 0) return 0;
    type = n == 3 ? KVMESH_PRISM : KVMESH_HEX;
    return 1;
}

double KvPlgHairContainer::GetMinLayerCornerQuality(const KvHexDominantMesh& mesh, const KvPlgHair& hair,
                                                    int withRoot) const {
    const KvMeshNode* root = mesh.GetNode(hair.rootNode);
    // With no root there is nothing to measure, and 1.0 keeps the hair from passing as inverted.
    if (!root) return 1.0;
    KvArray<KvMeshNodeHandle, 32> neighbourTips;
    for (KvMeshEdgeHandle e : root->edgeList) {
        const KvMeshNodeHandle other = mesh.GetOtherNodeOfEdge(e, hair.rootNode);
        for (int side : {1, -1})
            if (const KvPlgHair* h = FindHair(mesh, other, side)) neighbourTips.Append(h->tipNode);
    }
    // Decides which corners count: the hair's own tip, the tips of hairs one edge away on either
    // side, and the root if withRoot is 1. Neighbouring roots are left out.
    auto measured = [&](KvMeshNodeHandle corner) {
        if (corner == hair.tipNode || (withRoot == 1 && corner == hair.rootNode)) return true;
        for (int64_t i = 0; i < neighbourTips.GetN(); ++i)
            if (neighbourTips[i] == corner) return true;
        return false;
    };
    return KvMinLayerCornerQuality(*this, mesh, hair.rootNode, measured);
}

// The normals are a snapshot taken by face key, so they have to be made again after nodes move or
// faces change. Clearing the table first drops the entries of faces that no longer exist.
void KvPlgHairContainer::MakeWallFaceNormal(KvHexDominantMesh& mesh) {
    mesh.ComputeFaceGroupAverageNormal();
    wallFaceNormals.CleanUp();
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        KvVec3 normal;
        mesh.GetElem2dNormal(normal, h);
        wallFaceNormals.UpdateElement(mesh.GetElem2d(h)->searchKey, normal);
    }
}
