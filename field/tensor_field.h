#pragma once
// The size and direction field every meshing step asks: at any point, three
// orthonormal axes with a size each. Queries are const and keep no state, so
// many threads may ask one field at once; building, multiplying, scaling and
// deleting happen on one thread while nobody asks.

#include <vector>

#include "field/tensor_field_setting.h"
#include "foundation/matrix.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "shell/shell.h"

// Type codes of the field kinds (GetFieldType).
enum KvTensorFieldType : int {
    KV_FIELD_TENSOR_GRID = 1,
    KV_FIELD_GRADED_GRID = 2,
    KV_FIELD_SIZE_ON_OCTREE = 3,
    KV_FIELD_SIZE_ON_VERTEX = 4,
    KV_FIELD_SIZE_ON_SAMPLE_POINT = 5,
    KV_FIELD_UNIFORM = 6,
};

// Where a query point lies on the boundary shell the field refers to.
enum KvShellPointLocationKind : int {
    KV_LOCATION_NONE = 0,
    KV_LOCATION_VERTEX = 1,   // item1: the vertex
    KV_LOCATION_EDGE = 2,     // item1, item2: the edge's two vertices
    KV_LOCATION_POLYGON = 3,  // item1: the polygon
};

// An optional hint passed with a query; only the per-vertex field reads it.
// Any kind but 1, 2 and 3 means no location.
struct KvShellPointLocation {
    int kind = KV_LOCATION_NONE;
    void* item1 = nullptr;
    void* item2 = nullptr;

    static KvShellPointLocation AtVertex(KvShellVertexHandle v) { return {KV_LOCATION_VERTEX, v, nullptr}; }
    static KvShellPointLocation OnEdge(KvShellVertexHandle a, KvShellVertexHandle b) {
        return {KV_LOCATION_EDGE, a, b};
    }
    static KvShellPointLocation OnPolygon(KvShellPolygonHandle p) { return {KV_LOCATION_POLYGON, p, nullptr}; }

    KvShellVertexHandle GetVertex1() const { return static_cast<KvShellVertexHandle>(item1); }
    KvShellVertexHandle GetVertex2() const { return static_cast<KvShellVertexHandle>(item2); }
    KvShellPolygonHandle GetPolygon() const { return static_cast<KvShellPolygonHandle>(item1); }
};

class KvGradedFieldGrid;
class KvShlExtInfo;

// The field interface. Axes come in a matrix whose column c is axis c (goes
// with size c). Every kind derives from this class directly.
class KvTensorField {
public:
    // The sizing settings the field was built with; builders copy the
    // packing stage's block here. Nothing in the field kinds reads it.
    KvTensorFieldSetting setting;

    KvTensorField() = default;
    virtual ~KvTensorField();
    KvTensorField(const KvTensorField&) = delete;
    KvTensorField& operator=(const KvTensorField&) = delete;

    // Axes and three sizes at (x, y, z). Default: identity, 1, 1, 1.
    virtual void GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const double& x,
                           const double& y, const double& z, const KvShellPointLocation* location) const;
    // Axes and one size. Default: the axes and size 1 of GetTensor.
    virtual void GetTensorIsotropic(KvMatrix3x3& axes, double& size, const double& x, const double& y,
                                    const double& z, const KvShellPointLocation* location) const;
    // Default: size 1 of GetTensor.
    virtual double GetSize(const double& x, const double& y, const double& z,
                           const KvShellPointLocation* location) const;
    // 1 when the three sizes are equal everywhere. Default 0.
    virtual int IsIsotropic() const;
    virtual int GetFieldType() const = 0;
    // Multiplies every stored size; 0 (and nothing changed) when the kind
    // cannot.
    virtual int MultiplySize(const double& factor);
    // Scales the field in space: positions, steps and sizes; 0 (and nothing
    // changed) when the kind cannot.
    virtual int Scale(double factor);
    // 1 when Save can write the field.
    virtual int CanSave() const;
    virtual int Save(const char* fileName) const;

    // The entry points the rest of the program calls.
    void GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const KvVec3& pos,
                   const KvShellPointLocation* location) const;
    void GetTensorIsotropic(KvMatrix3x3& axes, double& size, const KvVec3& pos,
                            const KvShellPointLocation* location) const;
    double GetSize(const KvVec3& pos, const KvShellPointLocation* location) const;

    // A graded grid of about cellCount cells over the shell whose sizes
    // follow the curvature radii estimated at the shell's vertices (circles
    // along const edges, normal turn elsewhere) as chords of the given
    // sagitta, between 0.6 × minSize and 0.6 × maxSize, graded to 1.2. The
    // shell needs a search table and vertex normals; null without a table
    // or when the grid cannot be made. Leaves the polygons' scratch words
    // holding their face-group index (-1 for none).
    static KvGradedFieldGrid* CreateGradedTensorFromCurvatureEstimation(KvShell* shell, const KvShlExtInfo* ext,
                                                                       const double& minSize, const double& maxSize,
                                                                       const double& tolerance, int cellCount);
};

// The curvature (1 / radius) the estimator above finds at each vertex of
// the shell, by vertex id; 0 where it finds none (flat or isolated). Same
// needs as the estimator: a search table and vertex normals. Fails without
// a table.
KVRESULT KvEstimateVertexCurvature(KvShell* shell, const KvShlExtInfo* ext, std::vector<double>& curvature);

// One size everywhere.
class KvUniformField : public KvTensorField {
public:
    double size = 1.0;

    using KvTensorField::GetSize;
    using KvTensorField::GetTensor;
    using KvTensorField::GetTensorIsotropic;

    void SetSize(double s) { size = s; }

    void GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const double& x,
                   const double& y, const double& z, const KvShellPointLocation* location) const override;
    void GetTensorIsotropic(KvMatrix3x3& axes, double& s, const double& x, const double& y, const double& z,
                            const KvShellPointLocation* location) const override;
    double GetSize(const double& x, const double& y, const double& z,
                   const KvShellPointLocation* location) const override;
    int IsIsotropic() const override { return 1; }
    int GetFieldType() const override { return KV_FIELD_UNIFORM; }
    int MultiplySize(const double& factor) override;
    int Scale(double factor) override;
    int CanSave() const override { return 1; }
    // UNI1: the tag line, then the size.
    int Save(const char* fileName) const override;
    // The size from the second line; the tag is not checked again.
    int LoadUni(const char* fileName);
};
