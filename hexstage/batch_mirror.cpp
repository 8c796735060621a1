// Mirror of the volume mesh across the plane of a face group.

#include "hexstage/batch_mirror.h"

#include <string>

#include "foundation/plane.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"

namespace {

using FaceList = KvArray<KvMeshElem2dHandle>;

// Working state of one mirror run. ReflectNodes must run first: it fills nodeMap, which MapNodes
// reads to move faces and elements over to the copied nodes. ReflectFaces fills faceMap in the
// same way for CopyFaceGroups. Both maps go from the search key of an original to that of its
// copy.
struct Mirror {
    KvHexDominantMesh& mesh;
    KvMeshKeyMap nodeMap{&mesh};
    KvMeshKeyMap faceMap{&mesh};

    // Each node replaced by its reflected copy where it has one; whether any
    // had one.
    bool MapNodes(int n, KvMeshNodeHandle node[]) const {
        // Nodes without an entry, such as those on the plane, stay as they are and so are shared
        // by both halves. False means that nothing would move: a copy would have the very nodes of
        // its original, so the callers skip it.
        bool moved = false;
        for (int i = 0; i < n; ++i) {
            const KvMeshNodeHandle copy = nodeMap.FindNode(node[i]);
            if (copy.IsNull()) continue;
            node[i] = copy;
            moved = true;
        }
        return moved;
    }

    void ReflectNodes(const KvPlane& plane, const KvVec3& centre, const KvVec3& normal) {
        // The handles are gathered before the first node is added, so the loop below works on the
        // originals alone and does not reflect its own copies.
        KvArray<KvMeshNodeHandle> nodes;
        for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
            nodes.Append(h);
        for (int64_t i = 0; i < nodes.GetN(); ++i) {
            const KvVec3 p = mesh.GetNodePosition(nodes[i]);
            if (plane.CheckOnPlane(p)) continue;
            // The signed distance to the plane is subtracted twice along the unit normal. With
            // centre (0,0,0) and normal (0,0,1), the point (1,2,3) has distance 3 and lands on
            // (1,2,-3). A normal of opposite sign gives the same point.
            const KvMeshNodeHandle copy = mesh.AddNode(p - normal * (2.0 * (p - centre).Dot(normal)));
            if (!copy.IsNull()) nodeMap.AddElement(mesh.GetNode(nodes[i])->searchKey, mesh.GetNode(copy)->searchKey);
        }
    }

    void ReflectFaces() {
        FaceList faces;
        for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h))
            faces.Append(h);
        for (int64_t i = 0; i < faces.GetN(); ++i) {
            const KvMeshElem2d* f = mesh.GetElem2d(faces[i]);
            KvMeshNodeHandle corner[4], reversed[4];
            const int n = f->GetNodeList(corner);
            const int type = f->GetType();
            const uint32_t key = f->searchKey;
            // A reflection turns a face over, so the corners are taken backwards: 0,1,2,3 becomes
            // 3,2,1,0. This happens before the nodes are replaced by their copies.
            for (int k = 0; k < n; ++k) reversed[k] = corner[n - 1 - k];
            if (!MapNodes(n, reversed)) continue;
            const KvMeshElem2dHandle copy = mesh.AddElem2d(type, reversed);
            if (!copy.IsNull()) faceMap.AddElement(key, mesh.GetElem2d(copy)->searchKey);
        }
    }

    void ReflectElems() {
        KvArray<KvMeshElem3dHandle> elems;
        mesh.GetElem3dList(elems);
        for (int64_t i = 0; i < elems.GetN(); ++i) {
            const KvMeshElem3d* r = mesh.GetElem3d(elems[i]);
            if (!r) continue;
            KvMeshNodeHandle node[KVMESH_MAX_NODE];
            const int n = r->GetNodeList(node);
            const int type = r->GetType();
            // Reflected nodes in the old order would describe an element turned inside out, hence
            // the inversion. A type that cannot be inverted gets no copy.
            if (!MapNodes(n, node) || !KvHexDominantMesh::InvertElem3dNode(type, node)) continue;
            mesh.AddElem3d(type, node);
        }
    }

    void ReflectBulk(KvBulkElem3dStore& bulk) {
        for (int64_t g = 0; g < bulk.GetNumElem3d(); ++g) {
            int type = 0;
            KvMeshNodeHandle node[KVMESH_MAX_NODE];
            if (!bulk.GetElem3d(type, node, mesh, g)) continue;
            // An element made of copied and plane nodes maps to nothing and is skipped, so copies
            // reached by this loop are not reflected again.
            if (!MapNodes(KvHexDominantMesh::GetNumNodeFromElemType(type), node) ||
                !KvHexDominantMesh::InvertElem3dNode(type, node))
                continue;
            bulk.AddElem3d(mesh, type, node, bulk.GetElem3dKey(g));
        }
    }

    void CopyFaceGroups() {
        for (KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g)) {
            FaceList faces, copies;
            mesh.GetFaceGroup(faces, g);
            for (int64_t i = 0; i < faces.GetN(); ++i) {
                const KvMeshElem2dHandle copy = faceMap.FindElem2d(faces[i]);
                if (!copy.IsNull()) copies.Append(copy);
            }
            // Groups added here may come up later in the same walk. Their faces are copies and
            // have no entry in faceMap, so they end at this test.
            if (copies.GetN() == 0) continue;
            KvString name;
            mesh.GetFaceGroupName(name, g);
            const std::string text = std::string("MIRROR-") + (name.GetText() ? name.GetText() : "");
            if (KvMeshFaceGroupItem* twin = mesh.AddFaceGroup(static_cast<int>(copies.GetN()), copies.GetArray(), -1))
                mesh.GetFaceGroupProp(twin)->name.Set(text.c_str());
        }
    }
};

}  // namespace

// The plane goes through the mean of the face centres, with the sum of the face normals as its
// direction. The mesh is first changed after the last early return.
void KvHdomBatchMirror(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, const char* faceGroupName) {
    KvMeshFaceGroupItem* group = faceGroupName ? mesh.FindFaceGroupByName(faceGroupName) : nullptr;
    if (!group) return;
    FaceList faces;
    mesh.GetFaceGroup(faces, group);
    if (faces.GetN() == 0) return;
    KvVec3 normal, centre;
    for (int64_t i = 0; i < faces.GetN(); ++i) {
        KvVec3 n;
        if (mesh.IsBoundaryElem2d(faces[i]))
            mesh.GetBoundaryElem2dNormal(n, faces[i]);
        else
            mesh.GetElem2dNormal(n, faces[i]);
        normal += n;
        centre += mesh.GetElem2dCenter(faces[i]);
    }
    centre = centre / static_cast<double>(faces.GetN());
    // Two faces with normals (0,0,1) and (0,0,-1) add up to zero and define no plane; this also
    // keeps the division below away from zero.
    if (normal.SquareLength() <= KvTolerance * KvTolerance) return;
    normal = normal / normal.Length();
    const KvPlane plane(centre, normal);
    // The faces of the plane group end up between the two halves, so they leave their group before
    // anything is reflected.
    for (int64_t i = 0; i < faces.GetN(); ++i) mesh.SetElem2dFaceGroupId(faces[i], -1);

    Mirror m{mesh};
    m.ReflectNodes(plane, centre, normal);
    m.ReflectFaces();
    m.ReflectElems();
    if (bulk) m.ReflectBulk(*bulk);
    m.CopyFaceGroups();
}
