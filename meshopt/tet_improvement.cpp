// Whole-mesh tet improvement passes: flips around tets that touch the
// boundary badly, and the deletion of flat tets lying on the boundary.

#include <cmath>

#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/save_list.h"

namespace {

// How badly a cluster of tets touches the boundary: the largest number of
// boundary edges of one tet, and how many are of kind 0 (more than three
// boundary edges) and of kind 1 (two boundary edges meeting at a node).
struct Exposure {
    int c = 0;
    int z = 0;
    int o = 0;
};

// Folds a cluster into one score: the edge count is a maximum over the tets, the two kinds are
// sums. An empty cluster scores zero throughout.
Exposure Measure(const KvHexDominantMesh* mesh, int n, const KvMeshElem3dHandle* tet) {
    KvMeshQuality quality;
    Exposure x;
    for (int i = 0; i < n; ++i) {
        int count = 0, kind = -1;
        const int classified = quality.ClassifyExposedElem3d(count, kind, mesh, tet[i]);
        // The count enters the maximum even for a tet that is not classified as exposed; only the
        // two tallies depend on the classification.
        if (count > x.c) x.c = count;
        if (classified == 1 && kind == 0) ++x.z;
        if (classified == 1 && kind == 1) ++x.o;
    }
    return x;
}

// One tally must drop and the other must not rise, so a trade is refused: going from z=2, o=0 to
// z=1, o=1 fails, and so does an unchanged cluster.
bool FewerExposed(const Exposure& before, const Exposure& after) {
    return (after.z < before.z && after.o <= before.o) || (after.z <= before.z && after.o < before.o);
}

}  // namespace

// Collects the exposed tets first, then tries flips on each: around its six edges, then across its
// four faces. Every flip is made on the mesh, measured and undone unless it helps, and the first
// one kept ends the work on that tet. Returns 1 if any flip was kept, otherwise 0, not a count.
int KvMeshLocalTransformation::ImproveExposedTetBySwapping(KvHexDominantMesh* mesh) const {
    KvMeshQuality quality;
    KvArray<uint32_t> work;
    for (KvMeshElem3dHandle e = mesh->FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh->FindNextElem3d(e)) {
        int count = 0, kind = -1;
        if (quality.ClassifyExposedElem3d(count, kind, mesh, e) == 1 && (kind == 0 || kind == 1))
            work.Append(mesh->GetElem3d(e)->searchKey);
    }

    const double c = KvTolerance;
    const double t = 100.0;
    int accepted = 0;
    for (uint32_t key : work) {
        // An earlier flip in this loop may have consumed the tet, so its key is looked up afresh
        // and a tet that is gone is skipped.
        const KvMeshElem3dHandle target = mesh->FindElem3dFromSearchKey(key);
        if (target.IsNull()) continue;
        const KvMeshElem3d* el = mesh->GetElem3d(target);
        if (!el || el->GetType() != KVMESH_TET) continue;
        KvMeshEdgeHandle edge[6];
        KvMeshElem2dHandle face[4];
        // Edges and faces are copied out before any flip, so the loops below never read through el
        // once the mesh has changed.
        for (int k = 0; k < 6; ++k) edge[k] = el->edge[k];
        for (int k = 0; k < 4; ++k) face[k] = el->face[k];

        bool done = false;
        for (KvMeshEdgeHandle g : edge) {
            const KvMeshEdge* ge = mesh->GetEdge(g);
            if (!ge) continue;
            KvMeshElem3dList around;
            around.Set(ge->elem3dList.GetN(), ge->elem3dList.GetArray());
            // Must be measured before the flip, which replaces these tets.
            const Exposure before = Measure(mesh, static_cast<int>(around.GetN()), around.GetArray());
            {
                KvMeshElem3dHandle fn[2], fo[3];
                KvMeshNodeHandle loop[3];
                if (TetMakeLoopKillEdge(mesh, fn, fo, loop, g, c, KVMESH_RADIUSRATIO, t, nullptr)) {
                    const Exposure after = Measure(mesh, 2, fn);
                    // The first test accepts what FewerExposed would refuse: from c=4, z=1, o=0 to
                    // c=3, z=0, o=2 the second tally rises, yet no tet keeps more than three
                    // boundary edges.
                    if ((before.c >= 4 && after.c <= 3) || FewerExposed(before, after)) {
                        done = true;
                    } else {
                        KvMeshUndoTetReplacement(mesh, 2, fn, 3, fo);
                    }
                }
            }
            // Reached with done still false only when the three-to-two flip failed or was undone,
            // so the four-tet swap starts from the original cluster.
            if (!done && around.GetN() == 4) {
                KvMeshNodeList ring;
                KvMeshEdgeList ringEdge;
                if (mesh->GetOrderedNodeListAroundEdge(ring, ringEdge, g) && ring.GetN() == 4) {
                    for (KvMeshNodeHandle r : ring) {
                        KvMeshElem3dHandle fn[4], fo[4];
                        KvMeshNodeHandle newEdge[2];
                        if (!SwapEdge(mesh, fn, fo, newEdge, g, r, c, KVMESH_RADIUSRATIO, t, nullptr)) continue;
                        const Exposure after = Measure(mesh, 4, fn);
                        if ((before.c >= 4 && after.c <= 3) || FewerExposed(before, after)) {
                            done = true;
                            break;
                        }
                        KvMeshUndoTetReplacement(mesh, 4, fn, 4, fo);
                    }
                }
            }
            // The remaining edges were read from the tet before the kept flip, so none of them is
            // tried.
            if (done) break;
        }
        if (!done) {
            for (KvMeshElem2dHandle f : face) {
                const KvMeshElem2d* r = mesh->GetElem2d(f);
                if (!r) continue;
                KvMeshElem3dList on;
                on.Set(r->elem3dList.GetN(), r->elem3dList.GetArray());
                const Exposure before = Measure(mesh, static_cast<int>(on.GetN()), on.GetArray());
                KvMeshElem3dHandle fn[3], fo[2];
                KvMeshNodeHandle newEdge[2];
                if (!TetMakeEdgeKillLoop(mesh, fn, fo, newEdge, f, c, KVMESH_RADIUSRATIO, t, nullptr)) continue;
                const Exposure after = Measure(mesh, 3, fn);
                if ((before.c > 3 && after.c < 4) || FewerExposed(before, after)) {
                    done = true;
                    break;
                }
                KvMeshUndoTetReplacement(mesh, 3, fn, 2, fo);
            }
        }
        if (done) accepted = 1;
    }
    return accepted;
}

// Deletes in a single walk and returns how many deletions succeeded. The angle is in radians; a
// null one counts as zero, giving a cosine of 1.
int KvMeshLocalTransformation::ImproveByDeletingExposedSliver(KvHexDominantMesh* mesh, const double* angle,
                                                              int sameFaceGroup) const {
    const double c = std::cos(angle ? *angle : 0.0);
    int deleted = 0;
    KvMeshElem3dHandle next = mesh->FindNextElem3d(KvMeshElem3dHandle());
    while (!next.IsNull()) {
        const KvMeshElem3dHandle current = next;
        // The successor is fetched before the deletion, because the walk could not step on from a
        // deleted element.
        next = mesh->FindNextElem3d(current);
        if (mesh->IsExposedSliverTet(current, c, sameFaceGroup) == 1 && mesh->DeleteElem3d(current)) ++deleted;
    }
    return deleted;
}
