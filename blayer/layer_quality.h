#pragma once
// The smallest scaled Jacobian (at most 1) over chosen corners of the layer
// elements that the hairs would make on the faces around a root node; the
// measures of prism smoothing, inversion repair and root sliding differ
// only in the corners they take.

#include <algorithm>

#include "blayer/hair_container.h"
#include "meshopt/mesh_quality.h"

template <typename TakesCorner>
double KvMinLayerCornerQuality(const KvPlgHairContainer& hairs, const KvHexDominantMesh& mesh, KvMeshNodeHandle root,
                               TakesCorner takesCorner) {
    const KvMeshNode* r = mesh.GetNode(root);
    if (!r) return 1.0;
    KvMeshQuality quality;
    double least = 1.0;
    for (KvMeshElem2dHandle face : r->elem2dList) {
        int type = 0;
        KvMeshNodeHandle node[8];
        if (!hairs.GetLayerElemNodeList(mesh, face, type, node)) continue;
        const int nNode = KvMeshNumNodeTable[type];
        KvVec3 pos[8];
        for (int k = 0; k < nNode; ++k) pos[k] = mesh.GetNodePosition(node[k]);
        for (int k = 0; k < nNode; ++k) {
            double value = 1.0;
            if (takesCorner(node[k]) && quality.ComputeJacobianDeterminantAtCorner(value, type, pos, k, 1, nullptr))
                least = std::min(least, value);
        }
    }
    return least;
}
