/*
 * Constructing a RecoveryPipeline does all the work: it loads a surface and optional interior
 * points into a mesh, builds the unconstrained tets, recovers edges and then faces, deletes the
 * initial tet and, if asked, the exterior. The phases hand their state on through the mesh, tet
 * and boundary members, so their order matters. A test then reads those members, the failure
 * values and the captured console text.
 */
#pragma once
// The phases of a tetrahedraliser run up to the deletion of the exterior
// tets, for testing the recovery phases on surfaces made in code.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tetmesh/surface_fixtures.h"
#include "tetmesh/delaunay_tet.h"

namespace kvtest {

struct RecoveryPipeline {
    Surface surface;
    KvHexDominantMesh mesh;
    KvDelaunayTet tet;
    KvDelaunayTetBoundary boundary;
    std::vector<KvMeshNodeHandle> node;  // by surface vertex
    std::vector<uint32_t> key;           // by surface vertex
    int edgeFailure = 0;
    int faceFailure = 0;
    KvArray<KvMeshNodeHandle> unrecovered;
    std::string console;

    explicit RecoveryPipeline(const Surface& s, const std::vector<KvVec3>& interior = {}, int nThread = 1,
                              bool deleteExterior = true)
        : surface(s) {
        node = LoadSurface(mesh, s);
        for (KvMeshNodeHandle n : node) key.push_back(mesh.GetNode(n)->searchKey);
        for (const KvVec3& p : interior) mesh.AddNode(p);
        // GoogleTest allows one stdout capture at a time, so a test must not have a capture of its
        // own open while it constructs this.
        testing::internal::CaptureStdout();
        tet.PreserveBoundaryStructure(&mesh);
        KvDelaunayTet::MakeBoundaryShell(&boundary.quadShell, &mesh, 0, 1);
        KvDelaunayTet::MakeBoundaryShell(&boundary.boundaryShell, &mesh, 1, 0);
        KvDelaunayTet::MakeUnconstrainedDelaunayTet(&mesh, &tet, nullptr, nullptr, 0);
        KvKeyStore boundaryKey(16);
        KvDelaunayTet::CollectBoundaryNodeKey(&boundaryKey, &boundary.boundaryShell, &mesh);
        KvDelaunayTet::RecoverEdgeAll(&mesh, nullptr, &tet, nullptr, &boundaryKey, boundary.createdNode,
                                      boundary.createdConstEdgeNodeKey, edgeFailure, unrecovered, &boundary,
                                      nThread);
        KvDelaunayTet::RecoverFaceAll(&mesh, nullptr, &tet, nullptr, &boundaryKey, boundary.createdNode, &boundary,
                                      nThread);
        tet.DeleteInitialTet(nullptr);
        // faceFailure is passed to this call alone, so it keeps its initial 0 when deleteExterior
        // is false.
        if (deleteExterior)
            KvDelaunayTet::DeleteExteriorTet(faceFailure, &boundary, &mesh, nullptr, 0, &tet, &boundaryKey, 0,
                                             nThread);
        console = testing::internal::GetCapturedStdout();
    }
};

}  // namespace kvtest
