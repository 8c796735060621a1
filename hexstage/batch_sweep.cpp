// The simple sweep: the face groups of each request move outward along their
// mean normal, one layer at a time, each layer on the top faces of the last.

#include "hexstage/batch_sweep.h"

#include <cmath>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/layer_sweep.h"

namespace {

using FaceList = KvArray<KvMeshElem2dHandle>;
using ElemList = KvArray<KvMeshElem3dHandle>;

size_t I(int64_t i) { return static_cast<size_t>(i); }

// The faces of the groups a request names: by id, or every group of the name.
void CollectRequestFaces(FaceList& faces, const KvHexDominantMesh& mesh, const KvHdomBatchSweepInfo& request) {
    faces.Set(0, nullptr);
    KvArray<KvMeshFaceGroupItem*> groups;
    if (request.fgName.GetLength() > 0)
        mesh.FindAllFaceGroupByName(groups, request.fgName.GetText());
    else if (KvMeshFaceGroupItem* g = mesh.FindFaceGroup(request.fgId))
        groups.Append(g);
    for (int64_t i = 0; i < groups.GetN(); ++i) {
        FaceList part;
        mesh.GetFaceGroup(part, groups[i]);
        for (int64_t k = 0; k < part.GetN(); ++k) faces.Append(part[k]);
    }
}

// Sum of the outward normals of boundary faces (own normals of the others),
// made unit length when it is long enough.
KvVec3 MeanDirection(const KvHexDominantMesh& mesh, const FaceList& faces) {
    KvVec3 sum;
    for (int64_t i = 0; i < faces.GetN(); ++i) {
        KvVec3 n;
        if (mesh.IsBoundaryElem2d(faces[i]))
            mesh.GetBoundaryElem2dNormal(n, faces[i]);
        else
            mesh.GetElem2dNormal(n, faces[i]);
        sum += n;
    }
    const double length = sum.Length();
    return length >= KvTolerance ? sum / length : sum;
}

void MoveToBulk(KvHexDominantMesh& mesh, KvBulkElem3dStore& bulk, const ElemList& elems) {
    for (int64_t i = 0; i < elems.GetN(); ++i)
        if (!elems[i].IsNull() && mesh.GetElem3d(elems[i]) && !mesh.IsElem3dTouchingConstraint(elems[i]))
            bulk.MoveElem3dToBulk(mesh, elems[i]);
}

// One segment: length d in layers of about h along the unit direction.
void SweepSegment(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, FaceList& front, const KvVec3& direction, double d,
                  double h) {
    if (!(d > KvTolerance)) return;
    const double ratio = d / h;
    if (!(ratio >= 1.0)) return;
    if (ratio > KvHdomBatchMaxSweepLayers) {
        KvPrintf("Sweep segment of %g in layers of %g skipped: more than %.0f layers.\n", d, h,
                 KvHdomBatchMaxSweepLayers);
        return;
    }
    const int64_t nLayer = static_cast<int64_t>(ratio);
    KvMatrix4x4 step;
    step.LoadIdentity();
    const KvVec3 t = direction * (d / static_cast<double>(nLayer));
    step.m[3] = t.x;
    step.m[7] = t.y;
    step.m[11] = t.z;
    ElemList made[2];
    for (int64_t layer = 0; layer < nLayer; ++layer) {
        KvMeshSweepElem2dLayer(made[layer % 2], front, mesh, front, step);
        if (bulk && layer > 0) MoveToBulk(mesh, *bulk, made[(layer + 1) % 2]);
    }
}

}  // namespace

void KvHdomBatchSimpleSweep(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, int extrusion2d,
                            const KvHdomBatchSweepInfoList& requests) {
    if (extrusion2d == 1) {
        KvHdomBatchExtrude2d(mesh, bulk, requests);
        return;
    }
    const int64_t n = requests.GetN();
    std::vector<KvVec3> direction(static_cast<size_t>(n));
    std::vector<FaceList> faces(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        CollectRequestFaces(faces[I(i)], mesh, requests[i]);
        direction[I(i)] = MeanDirection(mesh, faces[I(i)]);
    }
    const double tol2 = KvTolerance * KvTolerance;
    std::vector<char> done(static_cast<size_t>(n), 0);
    for (int64_t i = 0; i < n; ++i) {
        if (done[I(i)] || direction[I(i)].SquareLength() < tol2) continue;
        // Requests with the same direction go as one front, on the steps of
        // the first.
        FaceList front;
        for (int64_t j = i; j < n; ++j) {
            if (done[I(j)] || (direction[I(j)] - direction[I(i)]).SquareLength() >= tol2) continue;
            done[I(j)] = 1;
            for (int64_t k = 0; k < faces[I(j)].GetN(); ++k) front.Append(faces[I(j)][k]);
        }
        const KvArray<double>& steps = requests[i].steps;
        for (int64_t k = 0; k + 2 <= steps.GetN(); k += 2) SweepSegment(mesh, bulk, front, direction[I(i)], steps[k], steps[k + 1]);
    }
}
