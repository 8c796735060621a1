#pragma once
// The in-memory hand-over record between the driver and a stage. The driver
// builds it on its stack for a stage call and owns everything it points to;
// a stage never deletes a pointed-to object. Header only, so that the stages
// can take it without linking the driver.
//
// The repair, packing and hole-removal stages read the short form: shell,
// attributes and, per stage, the size-field slot or the hair reservations.
// The meshing stage reads the whole record.

class KvShell;
class KvShlExtInfo;
class KvTensorField;
class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvMeshBoundaryLayerHairReserve;

class KvDataExchange {
public:
    // Meshing stage: 1 lets it empty the handed-in shell once it has loaded it.
    int releaseAfterUse = 0;
    // In: the surface to work on; out: the empty shell and record that
    // receive the stage's result.
    KvShell* shell = nullptr;
    KvShlExtInfo* shlExtInfo = nullptr;
    // Packing stage: the address of the caller's size-field pointer. In, the
    // stage reads the field from it; out, it stores the field it built there.
    KvTensorField** tensorFieldSlot = nullptr;
    // Meshing stage, in: the reference surface.
    KvShell* refShell = nullptr;
    KvShlExtInfo* refShlExtInfo = nullptr;
    // Meshing stage, out: the boundary-layer front and the layer
    // intersection-check surface, written when set.
    KvShell* layerFrontShell = nullptr;
    KvShlExtInfo* layerFrontShlExtInfo = nullptr;
    KvShell* layerIntersectionCheckShell = nullptr;
    KvShlExtInfo* layerIntersectionCheckShlExtInfo = nullptr;
    // Meshing stage, in: a mesh to merge into the stage's own, with its store
    // (the store is read only together with the mesh).
    KvHexDominantMesh* mesh = nullptr;
    KvBulkElem3dStore* bulkStore = nullptr;
    // Repair and meshing stages: in, reservations to respect; out (meshing),
    // receives the reservations this run made.
    KvMeshBoundaryLayerHairReserve* hairReserve = nullptr;
    // Meshing stage, in: the size field to use.
    KvTensorField* tensorField = nullptr;

    // Every field to 0 or null.
    void Clear() { *this = KvDataExchange(); }
    // A short record counts as handed to a stage only with both its shell and
    // its attributes; only then does the driver add "-memin" or "-memout".
    bool IsGiven() const { return shell != nullptr && shlExtInfo != nullptr; }
};
