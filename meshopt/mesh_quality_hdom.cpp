// The acceptance test of hex-dominant candidates: the mesh model's face
// checks against the candidate thresholds, then a score that must reach the
// threshold. Reads node positions only; the conversion's search threads
// call it at once.

#include <algorithm>

#include "meshopt/mesh_quality.h"

namespace {

// The smallest cosine between either triangle's normal (both pointing from
// the bottom towards the top) and the three lateral edges, at most 1; false
// when one of them has no direction.
bool PrismScore(double& value, const KvVec3 p[6]) {
    KvVec3 dir[5] = {(p[2] - p[0]).Cross(p[1] - p[0]), (p[5] - p[3]).Cross(p[4] - p[3]), p[3] - p[0], p[4] - p[1],
                     p[5] - p[2]};
    for (KvVec3& d : dir)
        if (!d.Normalize()) return false;
    value = 1.0;
    for (int n = 0; n < 2; ++n)
        for (int e = 2; e < 5; ++e) value = std::min(value, dir[n].Dot(dir[e]));
    return true;
}

}  // namespace

KVBOOL KvMeshQuality::GetHdomCandidateQuality(const KvHexDominantMesh* mesh, double& value, int type,
                                              const KvMeshNodeHandle node[], const KvHdomCandidateThreshold& threshold,
                                              const KvMatrix3x3* metric) const {
    KvVec3 pos[KVMESH_MAX_NODE];
    switch (type) {
    case KVMESH_TET: {
        GetPositions(mesh, type, node, pos);
        if (!(GetRadiusRatioOfTetPositions(pos, metric) < threshold.radiusRatio)) return 0;
        if (!GetMinJacobianDeterminant(value, type, pos, 1, metric)) return 0;
        return value > 0.0 ? 1 : 0;
    }
    // The score is the cheapest and most selective test, so it comes first;
    // a refused candidate leaves the value as it was.
    case KVMESH_PRISM: {
        GetPositions(mesh, type, node, pos);
        KvVec3 solved[6];
        for (int i = 0; i < 6; ++i) {
            solved[i] = pos[i];
            ApplyMetric(solved[i], metric);
        }
        double score = 0.0;
        if (!PrismScore(score, solved) || score < threshold.scaledJacobian ||
            !KvHexDominantMesh::CheckFaceWarp(type, pos, threshold.quadSourceDihedralAngle, metric) ||
            !mesh->CheckFaceCornerNormalOfNodeList(type, node, threshold.parallelness, metric))
            return 0;
        value = score;
        return 1;
    }
    case KVMESH_HEX: {
        GetPositions(mesh, type, node, pos);
        // The smallest scaled corner Jacobian, given up at the first corner
        // under the threshold: the smallest can only be lower.
        double score = KVMESH_QUALITY_NONE;
        for (int c = 0; c < 8; ++c) {
            double j = 0.0;
            if (!ComputeJacobianDeterminantAtCorner(j, type, pos, c, 1, metric)) return 0;
            score = std::min(score, j);
            if (score < threshold.scaledJacobian) return 0;
        }
        if (!KvHexDominantMesh::CheckHexFaceCornerAngle(pos, threshold.quadCornerAngle, metric) ||
            !KvHexDominantMesh::CheckFaceWarp(type, pos, threshold.quadSourceDihedralAngle, metric) ||
            !KvHexDominantMesh::CheckFaceCornerNormal(type, pos, threshold.parallelness, metric))
            return 0;
        value = score;
        return 1;
    }
    default:
        value = 0.0;
        return 1;
    }
}
