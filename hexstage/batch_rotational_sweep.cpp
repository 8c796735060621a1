// The solid of revolution: a planar cut face of a wedge turned about the
// axis onto the other cut face, in one layer of elements.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/hash_table.h"
#include "foundation/intersection.h"
#include "foundation/key_store.h"
#include "foundation/printf.h"
#include "foundation/rotation.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_sweep.h"

namespace {

using FaceList = KvArray<KvMeshElem2dHandle>;
constexpr int kRevolutionError = 35203;

// The axis and turn shared by the helpers below. The rotation is set only once the angle is known,
// so CopyOf must not run before that: a node copied too early would stay in the table at the wrong
// place.
struct Revolution {
    KvHexDominantMesh& mesh;
    KvVec3 origin, axis;
    KvRotation rotation;
    KvHashTable<KvMeshNodeHandle> copies{16};

    double AxisDistance(const KvVec3& p) const { return KvGetPointLineDistance3(origin, origin + axis, p); }
    bool OnAxis(KvMeshNodeHandle n) const { return AxisDistance(mesh.GetNodePosition(n)) < KvTolerance; }

    // Makes one turned copy per source node, looked up by search key, so that elements from
    // neighbouring source faces share their nodes instead of leaving a seam. Callers pass only
    // nodes off the axis; a node on it would get a second node at the same place.
    KvMeshNodeHandle CopyOf(KvMeshNodeHandle n) {
        const uint32_t key = mesh.GetNode(n)->searchKey;
        KvMeshNodeHandle copy;
        if (copies.FindElement(key, &copy)) return copy;
        KvVec3 turned;
        // The rotation acts about the coordinate origin, so the point is moved there first and
        // moved back afterwards.
        rotation.Rotate(turned, mesh.GetNodePosition(n) - origin);
        copy = mesh.AddNode(turned + origin);
        if (!copy.IsNull()) copies.AddElement(key, copy);
        return copy;
    }
};

int Corners(const KvHexDominantMesh& mesh, KvMeshElem2dHandle f, KvMeshNodeHandle node[4]) {
    const KvMeshElem2d* r = mesh.GetElem2d(f);
    return r ? r->GetNodeList(node) : 0;
}

KvString GroupName(const KvHexDominantMesh& mesh, const KvMeshFaceGroupItem* g) {
    KvString name;
    mesh.GetFaceGroupName(name, g);
    return name;
}

const char* Text(const KvString& s) { return s.GetText() ? s.GetText() : ""; }

// The group of the first face beside a loop edge on the axis that is not the
// source group.
KvMeshFaceGroupItem* FindMatchingGroup(const KvHexDominantMesh& mesh, const Revolution& rev,
                                       const KvArray<KvMeshEdgeList>& loops, int32_t sourceId) {
    for (int64_t l = 0; l < loops.GetN(); ++l)
        for (int64_t k = 0; k < loops[l].GetN(); ++k) {
            const KvMeshEdge* e = mesh.GetEdge(loops[l][k]);
            // The two cut faces of the wedge meet along the axis, so only an edge with both ends
            // on it can lead from the source to the matching face.
            if (!e || !rev.OnAxis(e->node[0]) || !rev.OnAxis(e->node[1])) continue;
            for (KvMeshElem2dHandle u : e->elem2dList) {
                const int32_t id = mesh.GetElem2dFaceGroupId(u);
                if (id < 0 || id == sourceId) continue;
                if (KvMeshFaceGroupItem* g = mesh.FindFaceGroup(id)) return g;
            }
        }
    return nullptr;
}

// The first node of the faces at the largest distance from the axis.
bool FarthestNode(KvVec3& out, const KvHexDominantMesh& mesh, const Revolution& rev, const FaceList& faces) {
    // Starting below zero lets even a node at distance 0 be taken, so a negative value at the end
    // means that no face gave a node.
    double best = -1.0;
    for (int64_t i = 0; i < faces.GetN(); ++i) {
        KvMeshNodeHandle c[4];
        const int n = Corners(mesh, faces[i], c);
        for (int k = 0; k < n; ++k) {
            const KvVec3 p = mesh.GetNodePosition(c[k]);
            const double d = rev.AxisDistance(p);
            if (d > best) best = d, out = p;
        }
    }
    return best >= 0.0;
}

KvVec3 PerpendicularUnit(const KvVec3& p, const Revolution& rev) {
    // Removing the part along the axis leaves the radial direction, so points at different heights
    // can be compared. This needs an axis of unit length. A point on the axis has no such
    // direction, and its near-zero vector comes back undivided.
    KvVec3 t = (p - rev.origin) - rev.axis * (p - rev.origin).Dot(rev.axis);
    const double length = t.Length();
    return length < KvTolerance ? t : t / length;
}

// Quads that touch the axis at one point (or three or four) become two
// triangles along the diagonal away from their last axis node; a quad with
// two opposite nodes on the axis is split along that diagonal, so that each
// half turns into a tetrahedron instead of leaving a hole.
void SplitQuadsOnAxis(KvHexDominantMesh& mesh, const Revolution& rev, FaceList& source, int32_t sourceId) {
    // Runs downward because a split quad's slot is filled from the end of the list and its
    // triangles are appended. Slots below i stay untouched, so no quad is missed.
    for (int64_t i = source.GetN() - 1; i >= 0; --i) {
        KvMeshNodeHandle c[4];
        if (Corners(mesh, source[i], c) != 4) continue;
        int count = 0, last = -1;
        for (int k = 0; k < 4; ++k)
            if (rev.OnAxis(c[k])) ++count, last = k;
        const bool opposite = count == 2 && rev.OnAxis(c[(last + 2) % 4]);
        // Quads clear of the axis or with one side on it stay whole; BuildElem turns them into a
        // hexahedron or a prism.
        if (count == 0 || (count == 2 && !opposite)) continue;
        // The cut joins c[a + 1] and c[a + 3]. With only c[2] on the axis, a is 2 and the
        // triangles are 2-3-1 and 3-0-1. With c[0] and c[2] on it, a is 3 and they are 3-0-2 and
        // 0-1-2, each with two axis nodes.
        const int a = opposite ? (last + 1) % 4 : last;
        const KvMeshNodeHandle t1[3] = {c[a], c[(a + 1) % 4], c[(a + 3) % 4]};
        const KvMeshNodeHandle t2[3] = {c[(a + 1) % 4], c[(a + 2) % 4], c[(a + 3) % 4]};
        mesh.DeleteElem2d(source[i]);
        source[i] = source[source.GetN() - 1];
        source.Set(source.GetN() - 1, nullptr);
        for (const KvMeshNodeHandle* t : {t1, t2}) {
            const KvMeshElem2dHandle h = mesh.AddElem2d(KVMESH_TRI, t);
            if (h.IsNull()) continue;
            mesh.SetElem2dFaceGroupId(h, sourceId);
            source.Append(h);
        }
    }
}

// The element turned from one source face and the slot of its top face; 0
// when the face makes none.
int BuildElem(Revolution& rev, KvMeshElem2dHandle face, KvMeshElem3dHandle& elem, int& topSlot) {
    // The number of corners on the axis picks the element: none gives a hexahedron or prism, a
    // quad with one side on the axis a prism, a triangle with two axis nodes a tetrahedron and
    // with one a pyramid. SplitQuadsOnAxis must have run first, since other quads have no case
    // here.
    KvHexDominantMesh& mesh = rev.mesh;
    KvMeshNodeHandle b[4];
    const int n = Corners(mesh, face, b);
    bool on[4] = {};
    int count = 0;
    for (int k = 0; k < n; ++k) count += on[k] = rev.OnAxis(b[k]);
    auto rotateTo = [&](int start) {  // b[start] becomes b[0]
        KvMeshNodeHandle r[4];
        bool o[4];
        for (int k = 0; k < n; ++k) r[k] = b[(start + k) % n], o[k] = on[(start + k) % n];
        std::copy(r, r + n, b);
        std::copy(o, o + n, on);
    };
    KvMeshNodeHandle t[4];
    auto copies = [&] {
        // A node on the axis does not move, so it serves as its own copy and the element closes up
        // there.
        for (int k = 0; k < n; ++k) t[k] = on[k] ? b[k] : rev.CopyOf(b[k]);
    };
    KvMeshNodeHandle node[8];
    int type = 0;
    if (count == 0) {
        copies();
        for (int k = 0; k < n; ++k) node[k] = b[k], node[n + k] = t[k];
        type = n == 4 ? KVMESH_HEX : KVMESH_PRISM;
        topSlot = 1;
    } else if (n == 4 && count == 2) {
        // b3 and b0 on the axis.
        int start = 0;
        while (!(on[(start + 3) % 4] && on[start])) ++start;
        // The search above ends only because the two axis nodes are neighbours. With b[0] and b[1]
        // on the axis it stops at 1, and the old b[1] and b[0] become the new b[0] and b[3].
        rotateTo(start);
        copies();
        // The prism lies along the axis: its triangles are b1-b0-t1 and b2-b3-t2, each with one
        // axis node, and the source quad is one of its sides.
        const KvMeshNodeHandle prism[6] = {b[1], b[0], t[1], b[2], b[3], t[2]};
        std::copy(prism, prism + 6, node);
        type = KVMESH_PRISM;
        topSlot = 3;
    } else if (n == 3 && count == 2) {
        int start = 0;
        while (!(on[start] && on[(start + 1) % 3])) ++start;
        rotateTo(start);
        copies();
        // The first two nodes lie on the axis, and the third and its copy span the turn.
        const KvMeshNodeHandle tet[4] = {b[0], b[1], b[2], t[2]};
        std::copy(tet, tet + 4, node);
        type = KVMESH_TET;
        topSlot = 2;
    } else if (n == 3 && count == 1) {
        int a = 0;
        while (!on[a]) ++a;
        copies();
        // The free side of the triangle and its copy form the base, and the axis node is the apex.
        // With a = 0 the nodes are b2, b1, t1, t2, b0.
        const KvMeshNodeHandle pyramid[5] = {b[(a + 2) % 3], b[(a + 1) % 3], t[(a + 1) % 3], t[(a + 2) % 3], b[a]};
        std::copy(pyramid, pyramid + 5, node);
        type = KVMESH_PYRAMID;
        topSlot = 2;
    } else {
        // A triangle with all three nodes on the axis sweeps no volume.
        return 0;
    }
    elem = mesh.AddElem3d(type, node);
    return elem.IsNull() ? 0 : 1;
}

}  // namespace

// Works on the surface left after the volume elements are gone. The axis edges of the source
// outline lead to the matching group, the farthest nodes of both give the angle, and each source
// face is turned into one element. Groups beside the outline must be noted before the elements are
// built, because the new side faces inherit them and the old faces are deleted afterwards.
void KvHdomBatchRotationalSweep(KvHexDominantMesh& mesh, const KvVec3& origin, const KvVec3& axis,
                                const char* sourceName) {
    // 1. The grouped faces are kept while every element goes.
    std::vector<std::pair<uint32_t, bool>> kept;
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        KvMeshElem2d* f = mesh.GetElem2d(h);
        if (f->faceGroupId < 0) continue;
        // The earlier flag is stored with the key so that step 10 can put back exactly the
        // protection each face had.
        kept.push_back({f->searchKey, f->IsProtected()});
        f->state |= KVMESH_ELEM2D_PROTECTED;
    }
    KvArray<KvMeshElem3dHandle> old;
    mesh.GetElem3dList(old);
    for (int64_t i = 0; i < old.GetN(); ++i) mesh.DeleteElem3d(old[i]);

    // 2. and 3. Source and matching groups.
    KvMeshFaceGroupItem* sourceGroup = mesh.FindFaceGroupByName(sourceName ? sourceName : "");
    if (!sourceGroup) {
        KvPrintf("Cannot find a source face called %s\n", sourceName ? sourceName : "");
        KvExitWithErrorCode(kRevolutionError, "Cannot find a source for solid of revolution.");
    }
    const int32_t sourceId = mesh.GetFaceGroupId(sourceGroup);
    Revolution rev{mesh, origin, axis, KvRotation()};
    FaceList source;
    mesh.GetFaceGroup(source, sourceGroup);
    KvArray<KvMeshEdgeList> edgeLoop;
    KvArray<KvMeshNodeList> nodeLoop;
    mesh.GetBoundaryOfElem2dGroup(edgeLoop, nodeLoop, static_cast<int>(source.GetN()), source.GetArray());
    KvMeshFaceGroupItem* match = FindMatchingGroup(mesh, rev, edgeLoop, sourceId);
    if (!match) KvExitWithErrorCode(kRevolutionError, "Cannot find a matching face for solid of revolution.");
    const int32_t matchId = mesh.GetFaceGroupId(match);
    KvPrintf("Source Face %s\n", sourceName);
    KvPrintf("Matching Face %s\n", Text(GroupName(mesh, match)));

    // 4. The angle that carries the source onto the matching face.
    FaceList matchFaces;
    mesh.GetFaceGroup(matchFaces, match);
    KvVec3 c, b;
    if (!FarthestNode(c, mesh, rev, source) || !FarthestNode(b, mesh, rev, matchFaces))
        KvExitWithErrorCode(kRevolutionError, "Cannot calculate angle.");
    const KvVec3 t = PerpendicularUnit(c, rev), u = PerpendicularUnit(b, rev);
    // Rounding can push the product of two unit vectors just past 1, where acos returns NaN.
    double angle = std::acos(std::clamp(t.Dot(u), -1.0, 1.0));
    // acos gives no sign, so the cross product decides it. With axis (0,1,0) and t = (1,0,0), u =
    // (0,0,-1) gives +90 degrees and u = (0,0,1) gives -90.
    if (axis.Dot(t.Cross(u)) < 0.0) angle = -angle;
    KvPrintf("Angle=%.2lf degree\n", angle * 180.0 / std::numbers::pi);
    rev.rotation.Set(axis, angle);

    // 5. and 6. Quads on the axis, and the groups beside the source outline.
    SplitQuadsOnAxis(mesh, rev, source, sourceId);
    KvKeyStore sourceKeys(16);
    sourceKeys.EnableAutoResizing();
    for (int64_t i = 0; i < source.GetN(); ++i) sourceKeys.AddKey(mesh.GetElem2d(source[i])->searchKey);
    // The outline is taken again because the split has replaced faces in the source list.
    mesh.GetBoundaryOfElem2dGroup(edgeLoop, nodeLoop, static_cast<int>(source.GetN()), source.GetArray());
    std::vector<std::pair<KvMeshEdgeHandle, int32_t>> sideGroup;
    KvKeyStore sideIds(16);
    sideIds.EnableAutoResizing();
    // Finds the first face at an edge that is not a source face. Asked for a grouped one before
    // building, it gives the old side wall; asked for an ungrouped one afterwards, the new side
    // face.
    auto besideSource = [&](KvMeshEdgeHandle e, bool grouped) {
        for (KvMeshElem2dHandle f : mesh.GetEdge(e)->elem2dList) {
            const KvMeshElem2d* r = mesh.GetElem2d(f);
            if (r && !sourceKeys.IsIncluded(r->searchKey) && (r->faceGroupId >= 0) == grouped) return f;
        }
        return KvMeshElem2dHandle();
    };
    for (int64_t l = 0; l < edgeLoop.GetN(); ++l)
        for (int64_t k = 0; k < edgeLoop[l].GetN(); ++k) {
            const KvMeshElem2dHandle f = besideSource(edgeLoop[l][k], true);
            const int32_t id = f.IsNull() ? -1 : mesh.GetElem2dFaceGroupId(f);
            // An edge without a grouped neighbour is kept with -1, which leaves its new side face
            // ungrouped.
            sideGroup.push_back({edgeLoop[l][k], id});
            if (id >= 0) sideIds.AddKey(static_cast<uint32_t>(id));
        }

    // 7. to 9. One element per source face; its top face joins the matching
    // group, its side faces along the outline the groups beside them.
    KvKeyStore made(16);
    made.EnableAutoResizing();
    FaceList tops;
    for (int64_t i = 0; i < source.GetN(); ++i) {
        KvMeshElem3dHandle elem;
        int topSlot = 0;
        if (!BuildElem(rev, source[i], elem, topSlot)) continue;
        const KvMeshElem3d* r = mesh.GetElem3d(elem);
        made.AddKey(r->searchKey);
        tops.Append(r->face[topSlot]);
    }
    for (const auto& [edge, id] : sideGroup) {
        const KvMeshElem2dHandle f = besideSource(edge, false);
        if (!f.IsNull()) mesh.SetElem2dFaceGroupId(f, id);
    }
    // Comes after the side faces because at an outline edge on the axis the ungrouped neighbour
    // can be a top face, which must end in the matching group.
    for (int64_t i = 0; i < tops.GetN(); ++i) mesh.SetElem2dFaceGroupId(tops[i], matchId);

    // 10. to 12. The old boundary goes; faces between new elements are inside.
    for (const auto& [key, wasKept] : kept) {
        const KvMeshElem2dHandle h = mesh.FindElem2dFromSearchKey(key);
        // Quads split in step 5 are gone by now, so their keys may find nothing.
        if (h.IsNull() || !mesh.GetElem2d(h)) continue;
        KvMeshElem2d* f = mesh.GetElem2d(h);
        f->state = static_cast<uint16_t>(wasKept ? (f->state | KVMESH_ELEM2D_PROTECTED)
                                                 : (f->state & ~KVMESH_ELEM2D_PROTECTED));
    }
    FaceList faces;
    // The handles are collected first because the next loop deletes faces.
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h))
        faces.Append(h);
    for (int64_t i = 0; i < faces.GetN(); ++i) {
        const KvMeshElem2d* f = mesh.GetElem2d(faces[i]);
        if (!f) continue;
        const int32_t id = f->faceGroupId;
        const bool oldBoundary = id >= 0 && (id == sourceId || id == matchId || sideIds.IsIncluded(static_cast<uint32_t>(id)));
        // Faces of the source, matching and side groups go only if no element, listed or frozen,
        // uses them; the new boundary carries the same ids and stays because its elements hold it.
        if (oldBoundary && f->elem3dList.GetN() == 0 && f->nFrozenElem3d == 0) {
            mesh.DeleteElem2d(faces[i]);
        } else if (f->elem3dList.GetN() == 2 && made.IsIncluded(mesh.GetElem3dSearchKey(f->elem3dList[0])) &&
                   made.IsIncluded(mesh.GetElem3dSearchKey(f->elem3dList[1]))) {
            mesh.SetElem2dFaceGroupId(faces[i], -1);
        }
    }
    // 13. The elements were built without looking at their orientation.
    mesh.RepairFlipDirectionAll();
}
