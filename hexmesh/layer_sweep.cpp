// Sweeping faces by one layer.

#include "hexmesh/layer_sweep.h"

#include "foundation/hash_table.h"
#include "foundation/key_store.h"

namespace {

// The transform's translation is applied in full: the tolerance-based cut
// of the affine product would flatten every layer once the program-wide
// tolerance grows with the model.
KvVec3 MovePoint(const KvMatrix4x4& t, const KvVec3& p) {
    KvVec3 out;
    // The product must yield only the linear part L·p, because the translation is added on top of
    // it: entries 3, 7 and 11, the last column of a matrix stored row by row.
    t.MulAffine(out, p, 0.0);
    return out + KvVec3(t.m[3], t.m[7], t.m[11]);
}

// One context serves a whole layer, so faces that share a node also share its copy. The table maps
// a bottom node's searchKey to its top node, and groups holds the face group ids of the swept
// faces.
struct SweepContext {
    KvHexDominantMesh& mesh;
    const KvMatrix4x4& transform;
    KvHashTable<KvMeshNodeHandle> copies{16};
    KvKeyStore groups{16};
};

// The first face to reach a node makes the copy and later faces find it by key: two quads with a
// common edge ask 8 times and get 6 new nodes. A copy that could not be added is not remembered,
// so the next face there tries again.
KvMeshNodeHandle CopyOf(SweepContext& c, KvMeshNodeHandle bottom) {
    const KvMeshNode* n = c.mesh.GetNode(bottom);
    if (!n) return KvMeshNodeHandle();
    const uint32_t key = n->searchKey;
    KvMeshNodeHandle top;
    if (c.copies.FindElement(key, &top)) return top;
    top = c.mesh.AddNode(MovePoint(c.transform, n->pos));
    if (!top.IsNull()) c.copies.AddElement(key, top);
    return top;
}

// Const edges that end at a corner where more than two meet continue up the
// vertical edge there.
void CarryCornerConstEdges(KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle bottom[], const KvMeshNodeHandle top[],
                           const int32_t faceConstEdge[]) {
    for (int i = 0; i < n; ++i) {
        const KvMeshNode* node = mesh.GetNode(bottom[i]);
        if (!node) continue;
        // Where const edges 1 and 2 bound the face and 3 runs down the wall, count reaches 3 and
        // id ends as 3, which the vertical edge takes. With only 1 and 2 there, nothing is carried
        // up.
        int count = 0;
        int32_t id = 0;
        for (KvMeshEdgeHandle eh : node->edgeList) {
            const KvMeshEdge* e = mesh.GetEdge(eh);
            if (!e || e->constEdgeId < 0) continue;
            ++count;
            bool ownEdge = false;
            for (int k = 0; k < n; ++k) ownEdge = ownEdge || faceConstEdge[k] == e->constEdgeId;
            if (!ownEdge) id = e->constEdgeId;
        }
        KvMeshEdgeHandle vertical;
        if (count > 2 && mesh.FindEdgeByNodes(vertical, bottom[i], top[i])) mesh.SetEdgeConstEdgeId(vertical, id);
    }
}

// The face is buried by the new element: its group moves to the top face,
// the element's side faces along its const edges take the group of the wall
// beside them, and its edges stop being const edges.
void MoveBoundaryUp(SweepContext& c, KvMeshElem2dHandle face, KvMeshElem2dHandle topFace, KvMeshElem3dHandle elem) {
    KvHexDominantMesh& mesh = c.mesh;
    const KvMeshElem2d* f = mesh.GetElem2d(face);
    if (!f || f->faceGroupId < 0 || mesh.IsBoundaryElem2d(face)) return;
    mesh.SetElem2dFaceGroupId(topFace, f->faceGroupId);
    mesh.SetElem2dFaceGroupId(face, -1);
    const KvMeshElem3d* r = elem.IsNull() ? nullptr : mesh.GetElem3d(elem);
    for (int k = 0; k < f->GetNumEdge(); ++k) {
        const KvMeshEdgeHandle eh = f->edge[k];
        const KvMeshEdge* e = mesh.GetEdge(eh);
        if (!e) continue;
        if (e->constEdgeId >= 0 && r) {
            int32_t wallGroup = -1;
            KvMeshElem2dHandle side;
            for (KvMeshElem2dHandle u : e->elem2dList) {
                const KvMeshElem2d* ur = mesh.GetElem2d(u);
                if (!ur) continue;
                // Groups being swept do not count as walls. Between a swept face of group 5 and a
                // wall of group 2, the 5 is skipped and the side face gets 2.
                if (ur->faceGroupId >= 0 && !c.groups.IsIncluded(static_cast<uint32_t>(ur->faceGroupId)))
                    wallGroup = ur->faceGroupId;
                if (r->FindFaceSlot(u) >= 0 && mesh.IsBoundaryElem2d(u)) side = u;
            }
            if (wallGroup >= 0 && !side.IsNull()) mesh.SetElem2dFaceGroupId(side, wallGroup);
        }
        mesh.SetEdgeConstEdgeId(eh, -1);
    }
}

// The element on one face; its handle (null when it could not be made).
KvMeshElem3dHandle SweepFace(SweepContext& c, KvArray<KvMeshElem2dHandle>& topFaces, KvMeshElem2dHandle face) {
    KvHexDominantMesh& mesh = c.mesh;
    const KvMeshElem2d* f = mesh.GetElem2d(face);
    if (!f) return KvMeshElem3dHandle();
    // Must be read before the new element joins the face's list. A face with no element, or with
    // two, gives -1 and no volume id is passed on.
    const int32_t volumeId = f->elem3dList.GetN() == 1 ? mesh.GetElem3d(f->elem3dList[0])->volumeId : -1;
    const int type = f->GetType();
    // Bottom corners fill entries 0 to n-1 and their copies n to 2n-1, so a quad uses all 8 and a
    // triangle 6.
    KvMeshNodeHandle node[8];
    const int n = f->GetNodeList(node);
    for (int i = 0; i < n; ++i) node[n + i] = CopyOf(c, node[i]);
    const KvMeshElem2dHandle topFace = mesh.AddElem2d(type, node + n);
    topFaces.Append(topFace);

    int32_t faceConstEdge[4] = {-1, -1, -1, -1};
    const KvMeshElem2d* top = topFace.IsNull() ? nullptr : mesh.GetElem2d(topFace);
    f = mesh.GetElem2d(face);
    for (int k = 0; k < n; ++k) {
        faceConstEdge[k] = mesh.GetEdgeConstEdgeId(f->edge[k]);
        // Two swept faces may share this edge. Once the first has moved the id up and cleared the
        // bottom edge, the second reads -1 here and must leave the top edge's id alone.
        if (top && mesh.GetEdgeConstEdgeId(top->edge[k]) < 0 && faceConstEdge[k] >= 0)
            mesh.SetEdgeConstEdgeId(top->edge[k], faceConstEdge[k]);
    }

    const KvMeshElem3dHandle elem = mesh.AddElem3d(n == 4 ? KVMESH_HEX : KVMESH_PRISM, node);
    if (!elem.IsNull()) {
        // Whether bottom-then-top numbering turns out inverted depends on which side of the face
        // the transform moves it to, so it is tested per element.
        if (mesh.CheckElem3dOrientation(elem)) mesh.InvertElem3d(elem);
        if (volumeId >= 0) mesh.GetElem3d(elem)->volumeId = volumeId;
    }
    // This has to come before MoveBoundaryUp, which clears the const edge ids counted here, and
    // after AddElem3d, which brings in the vertical edges.
    CarryCornerConstEdges(mesh, n, node, node + n, faceConstEdge);
    if (!topFace.IsNull()) MoveBoundaryUp(c, face, topFace, elem);
    return elem;
}

}  // namespace

int KvMeshSweepElem2dLayer(KvArray<KvMeshElem3dHandle>& newElem, KvArray<KvMeshElem2dHandle>& newFace,
                           KvHexDominantMesh& mesh, const KvArray<KvMeshElem2dHandle>& face,
                           const KvMatrix4x4& transform) {
    SweepContext c{mesh, transform};
    c.copies.EnableAutoResizing();
    c.groups.EnableAutoResizing();
    // All groups are gathered before the first face is swept, since that face may already border
    // one from another swept group.
    for (int64_t i = 0; i < face.GetN(); ++i) {
        const KvMeshElem2d* f = mesh.GetElem2d(face[i]);
        if (f && f->faceGroupId >= 0) c.groups.AddKey(static_cast<uint32_t>(f->faceGroupId));
    }
    newElem.Set(face.GetN(), nullptr);
    // Top faces are collected apart because newFace may be the same array as face, which the loop
    // below is still reading.
    KvArray<KvMeshElem2dHandle> topFaces;
    for (int64_t i = 0; i < face.GetN(); ++i) newElem[i] = SweepFace(c, topFaces, face[i]);
    newFace.Set(0, nullptr);
    for (int64_t i = 0; i < topFaces.GetN(); ++i) newFace.Append(topFaces[i]);
    return 1;
}
