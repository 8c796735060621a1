#pragma once
// Connectivity changes of tetrahedral regions without moving nodes: the 2-3
// and 3-2 flips, the 4-4 swap of an interior edge and the 2-2 swap of a
// boundary edge. Each accepts only new tets that pass a quality test and
// keep the volume, and ends either with the new tets live and the old ones
// frozen (result 1: the caller commits by deleting the frozen tets, or rolls
// back by deleting the new ones and unfreezing the old ones) or with the
// mesh's live elements as before the call (result 0).

#include <cstdint>

#include "foundation/types.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "meshopt/mesh_quality.h"

class KvTensorField;

class KvMeshLocalTransformation {
public:
    int32_t allowBoundaryChange = 1;
    int32_t nThread = 1;

    KvMeshLocalTransformation() = default;

    // 2-3: the interior triangle shared by two tets goes, the new edge joins
    // their apexes (first old tet's apex first).
    int TetMakeEdgeKillLoop(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[3], KvMeshElem3dHandle oldTet[2],
                            KvMeshNodeHandle newEdge[2], KvMeshElem2dHandle face, double volumeTolerance,
                            KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;
    // 3-2: the edge used by three tets goes; loop gets its three ring nodes.
    int TetMakeLoopKillEdge(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[2], KvMeshElem3dHandle oldTet[3],
                            KvMeshNodeHandle loop[3], KvMeshEdgeHandle edge, double volumeTolerance,
                            KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;
    // 4-4: the edge used by four tets is replaced by the other diagonal of
    // its ring, from node a (a ring node) to the ring node opposite it.
    int SwapEdge(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[4], KvMeshElem3dHandle oldTet[4],
                 KvMeshNodeHandle newEdge[2], KvMeshEdgeHandle edge, KvMeshNodeHandle a, double volumeTolerance,
                 KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;
    // 2-2: a boundary edge used by two tets goes to the other diagonal of its
    // two boundary triangles.
    int TetSwapBoundaryEdge(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[2], KvMeshElem3dHandle oldTet[2],
                            KvMeshNodeHandle newEdge[2], KvMeshEdgeHandle edge, double volumeTolerance,
                            KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;

    int CheckNewTetQuality(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[][4],
                           KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;
    int CheckOneNewTetQuality(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4],
                              KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;
    int CheckVolumeChange(const KvHexDominantMesh* mesh, int nOld, const KvMeshElem3dHandle oldTet[], int nNew,
                          const KvMeshNodeHandle newNode[][4], double volumeTolerance) const;
    int MakeTetForSwapBoundaryEdge(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                   const KvMeshElem3dHandle oldTet[2], KvMeshNodeHandle newNode[2][4],
                                   KvMeshNodeHandle newEdge[2], KvMeshNodeHandle quad[4],
                                   int32_t faceGroup[2]) const;

private:
    // The segment a-b stays inside the union of the tets; 0 otherwise (a
    // message under the heading for an internal failure).
    int CheckContainment(KvHexDominantMesh* mesh, const char* heading, int nOld, const KvMeshElem3dHandle oldTet[],
                         KvMeshNodeHandle a, KvMeshNodeHandle b, int polygonCount) const;
    // Creates the new tets, freezes the old ones and keeps the result unless
    // a protected edge lost its last element (or, for measure 7, a new tet
    // has too many exterior edges); then it undoes everything.
    int Commit(KvHexDominantMesh* mesh, int nNew, const KvMeshNodeHandle newNode[][4], KvMeshElem3dHandle newTet[],
               int nOld, const KvMeshElem3dHandle oldTet[], KvMeshQualityMeasure measure, double threshold) const;
};
