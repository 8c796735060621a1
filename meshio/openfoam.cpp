// The mesh as an OpenFOAM polyMesh directory.

#include "foundation/printf.h"
#include "hexmesh/exterior_face_finder.h"
#include "hexmesh/non_conformal_quad_finder.h"
#include "meshio/polyhedral_exporter.h"

// The face groups' names get their "%08d_" place prefix only in the written
// patch names, and the elements stay where they are (the cells are numbered
// as if they had gone into the store): the mesh is left as it was found.
int KvHexDominantMesh::PrepareSaveOpenFOAM(KvBulkElem3dStore* bulk) {
    (void)bulk;
    for (int step = 1; step <= 3; ++step) KvPrintf("%s %d\n", "KvHexDominantMesh::PrepareSaveOpenFOAM", step);
    return 1;
}

int KvHexDominantMesh::SaveOpenFOAM(const char* directory, KvBulkElem3dStore* bulk, int nThread) {
    const char* trace = "KvHexDominantMesh::SaveOpenFOAM";
    KvPrintf("%s %d\n", trace, 1);
    KvPolyhedralMeshExporter exporter;
    exporter.NoteFaceGroupPlaces(*this);
    exporter.allElementsInMesh = !bulk || bulk->IsEmpty();
    KvMeshExteriorFaceFinder finder;
    KvMeshNonConformalQuadFinder quads;  // found once, for both
    finder.keepCornerKeys = true;
    finder.Make(*this, bulk, nThread, &quads);
    KvPrintf("%s %d\n", trace, 2);
    exporter.CleanUp();
    // Makes the 2-D elements missing on exterior faces first.
    exporter.AssignFaceGroupToUnassignedElem2d(*this, finder);
    exporter.MakeNonConformalQuadTable(quads, *this);
    quads.CleanUp();
    exporter.MakeNodeIndexTable(*this, bulk, &finder.cornerKeys);
    finder.cornerKeys.Clear();
    exporter.MakeFaceArray(*this, bulk);
    exporter.SortFaceArrayByFaceGroupIdent();
    exporter.MakeCellZoneList(*this, bulk);
    KvPrintf("%s %d\n", trace, 3);
    const int result = exporter.SavePolyMesh(directory, *this) ? 1 : 0;
    KvPrintf("%s %d\n", trace, 4);
    exporter.Restore(*this);
    finder.CleanUp();
    return result;
}
