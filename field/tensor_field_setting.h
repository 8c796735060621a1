#pragma once
// The user's local sizing requests, as the packing stage gathers them from
// its options and every size field carries them. The block only stores:
// the field builders read it and apply it to the fields they make.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/string_table.h"
#include "foundation/text.h"
#include "foundation/vector.h"
#include "shell/shell.h"

// Region shapes inscribed in a hexahedron.
enum KvTensorFieldRegionType : int {
    KV_REGION_HEXAHEDRON = 0,
    KV_REGION_CYLINDER = 1,
    KV_REGION_ELLIPSOID = 2,
};

// A hexahedron given by eight corners (0-1-2-3 one face, 4-5-6-7 the
// opposite one, 4 above 0), or the cylinder or ellipsoid inscribed in it.
class KvTensorFieldRegion {
public:
    int type = KV_REGION_HEXAHEDRON;
    KvVec3 corner[8];
    // The closed hexahedron of the corners, for the inside test of type 0.
    KvShell shell;
    KvVec3 min;
    KvVec3 max;
    // The grading limit or the size, by the list the region is in.
    double value = 0.0;

    // Copies the corners, their bounding box and the six faces.
    void Set(const KvVec3 c[8]);
    // 1 when pos lies in the region (on the surface counts for type 0).
    int IsInside(const KvVec3& pos) const;
};

// A fixed size in an axis-aligned box.
struct KvTensorFieldSizeBox {
    KvVec3 min;
    KvVec3 max;
    double size = 0.0;
};

struct KvTensorFieldPointSize {
    KvVec3 pos;
    double size = 0.0;
};

// One-directional anisotropy in an axis-aligned box.
struct KvTensorFieldDirectionBox {
    KvVec3 min;
    KvVec3 max;
    KvVec3 direction;
    double scaling = 0.0;
};

// An element size asked for one face group or const edge, by id or by name
// (exact match); -1 and the empty name mean none.
struct KvElemSizeRequest {
    int faceGroupId = -1;
    int constEdgeId = -1;
    KvString faceGroupName;
    KvString constEdgeName;
    double elemSize = 0.0;
};

class KvTensorFieldSetting {
public:
    double gradLimit = 0.0;        // 0: none
    double maxSizeOverride = 0.0;  // 0: none
    KvArray<KvTensorFieldRegion, 1> gradLimitRegion;
    KvArray<KvTensorFieldSizeBox, 1> sizeBox;
    KvArray<KvTensorFieldRegion, 1> sizeRegion;
    KvArray<KvTensorFieldPointSize, 1> pointSize;
    KvArray<KvTensorFieldDirectionBox, 1> directionBox;
    int proximity = 0;
    double proximityCoeff = 1.0;
    double proximityMinSize = 1.0;
    KvArray<KvString, 1> proximityExcludedFaceGroup;
    int refineFromMesh = 0;
    double refineFromMeshMinSize = 0.0;
    KvString refineFromMeshFile;

    KvTensorFieldSetting() { Initialize(); }
    // Copies are deep: a copied region has a shell of its own.
    KvTensorFieldSetting(const KvTensorFieldSetting&) = default;
    KvTensorFieldSetting& operator=(const KvTensorFieldSetting&) = default;

    // Back to the defaults, except that the direction boxes, the excluded
    // face groups and the mesh refinement's smallest size are kept; a caller
    // that wants a blank block assigns a default-constructed one.
    void Initialize();

    void SetGradLimit(double limit);
    void SetMaxSizeOverride(double size);
    void AddGradLimitRegion(const KvVec3 corner[8], double limit);
    void AddGradLimitRegion(int type, const KvVec3 corner[8], double limit);
    // The box of the two points, in either order.
    void AddSizeBox(const KvVec3& p1, const KvVec3& p2, double size);
    void AddSizeRegion(const KvVec3 corner[8], double size);
    void AddSizeRegion(int type, const KvVec3 corner[8], double size);
    void AddPointSize(const KvVec3& pos, double size);
    // The box of the two points; the direction is stored as a unit vector
    // (unchanged when it is shorter than the tolerance).
    void AddDirectionBox(const KvVec3& p1, const KvVec3& p2, const KvVec3& direction, double scaling);
    void SetProximity(int onOff, double coeff, double minSize);
    void AddProximityExcludedFaceGroup(const char* name);
    void SetRefineFromMesh(const char* fileName, double minSize);

    // 1 when a point size, size box or size region is set, or proximity or
    // the refinement from a mesh is on. Grading limits, direction boxes and
    // the size cap do not count.
    int HasLocalSetting() const;
    // Empties the table and fills it with the excluded face-group names.
    KVRESULT MakeExcludedFaceGroupTable(KvSortedStringTable& table) const;
};
