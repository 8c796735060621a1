#pragma once
// The graded size grid: scalar sizes on the nodes of a regular grid over a
// box, interpolated trilinearly, with a mark per node for sizes that were set
// explicitly and an optional finer sub-grid where sizes change quickly.
// Points outside the box get the size of the nearest point of the box.

#include <cstdint>
#include <mutex>

#include "field/tensor_field.h"
#include "field/tensor_field_setting.h"
#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/vector.h"

class KvShellLattice;
class KvShlExtInfo;
class KvProgressCounter;

// One size measured at a point.
struct KvSizeSample {
    KvVec3 pos;
    double size = 0.0;
};

using KvProximitySampleTable = KvFixedLengthToMultiHashTable<KvVec3, 1, 2>;

class KvGradedFieldGrid : public KvTensorField {
public:
    int nx = 0;
    int ny = 0;
    int nz = 0;
    // Node (i, j, k) is element i + (nx+1)(j + (ny+1)k).
    KvTightArray<double> size;
    KvTightArray<uint8_t> fixed;
    KvVec3 min;
    KvVec3 max;
    KvVec3 xStep;
    KvVec3 yStep;
    KvVec3 zStep;
    // Owned; may be null.
    KvGradedFieldGrid* subGrid = nullptr;

    using KvTensorField::GetSize;
    using KvTensorField::GetTensor;
    using KvTensorField::GetTensorIsotropic;

    KvGradedFieldGrid() = default;
    ~KvGradedFieldGrid() override;

    // Drops the sub-grid and lays nx × ny × nz cells over the box of p1 and
    // p2, every node 1.0 and not fixed. 0 when a count is below 1 or the
    // nodes cannot be stored; the grid is then left empty.
    int Create(int nx, int ny, int nz, const KvVec3& p1, const KvVec3& p2);
    // Roughly nCell cubic cells over the box; an axis gets at least one. A
    // box without volume (≤ tol³) gets one cell on every axis, and an axis no
    // longer than the tolerance one cell.
    int CreateByCellCount(int nCell, const KvVec3& p1, const KvVec3& p2);
    // Deletes the current sub-grid and takes ownership of the new one.
    void SetSubGrid(KvGradedFieldGrid* grid);
    KvGradedFieldGrid* GetSubGrid() const { return subGrid; }

    // 1 and the node's size; out of range, 0 and the size of the node
    // reached by clamping each index.
    int GetNodeSize(double& value, int i, int j, int k) const;
    // 1 after storing the size; 0 and nothing written out of range.
    int SetNodeSize(int i, int j, int k, double value);
    // The node's mark; 0 out of range.
    int IsFixedNode(int i, int j, int k) const;
    void GetNodePosition(KvVec3& pos, int i, int j, int k) const;
    void GetCellBox(KvVec3& low, KvVec3& high, int i, int j, int k) const;
    // The cell containing pos, truncated toward zero and not clamped into the
    // grid: a point outside gives indices outside (far points are held at
    // ±2^30 cells, a NaN coordinate gives -1).
    void GetCellIndex(int& i, int& j, int& k, const KvVec3& pos) const;
    void GetBoundingBox(KvVec3& boxMin, KvVec3& boxMax) const;
    void GetNumCell(int& cx, int& cy, int& cz) const;
    int GetNumCellX() const { return nx; }
    int GetNumCellY() const { return ny; }
    int GetNumCellZ() const { return nz; }
    int64_t GetNumNode() const { return size.GetN(); }
    // Over this grid and every grid down its sub-grid chain; 0 when no grid
    // has a node.
    double GetMaxSize() const;
    double GetMinSize() const;

    // Every node of this grid and of its sub-grids takes the field's size at
    // its position. 0 for a null field.
    int SampleFrom(const KvTensorField* field);
    // Replaces the sub-grid by a new one of about as many cells over the box
    // of nodes (i0, j0, k0) and (i1, j1, k1). Its boundary nodes that meet
    // this grid's inside take this grid's size there and are fixed; the rest
    // hold 1.0. 0, and the old sub-grid kept, when it cannot be made.
    int MakeSubLattice(int i0, int j0, int k0, int i1, int j1, int k1);
    // Multiplies by the factor, once, the size of every node of a cell that
    // a polygon of the shell touches, here and down the sub-grid chain.
    // Fixed marks are kept. Returns 1.
    int ScaleByIntersection(KvShell* shell, const double& factor);

    // Every existing corner node of the cell holding p whose size exceeds s
    // takes s; fixed marks are left alone.
    void LowerCellCorners(const KvVec3& p, double s);

    // One curvature record: the corner nodes of the cell holding s ×
    // position take s × its size where that is smaller. Nothing when the
    // cell's lowest corner is not a node.
    void SetSizeByCurvature(const KvVec3& position, double s, double k1, double k2, double tau, double hi,
                            double lo, double c);

    // ---- local sizes and completion ----
    // 1 after setting (on 1) or clearing the node's mark; 0 out of range.
    int SetFixedNode(int i, int j, int k, int on);
    // Gives every node that is not fixed a size: from the override, by
    // growing outward from the fixed nodes under the grading limit, or by
    // smoothing between minimum and maximum (raw sizes, the 0.6 applied
    // here). 0, and the grid untouched, when nothing is known to complete
    // it from. A grading limit that is not above 1 counts as none.
    int CompleteSizeGrid(double minimum, double maximum, double override, const KvTensorFieldSetting& setting);
    void CompleteBySmoothing(double low, double high);
    void CompleteByOverride(double override, double gradLimit, int nRegion, const KvTensorFieldRegion* region);
    void InitialConditionForGradingLimit(double gradLimit, int nRegion, const KvTensorFieldRegion* region);
    // One sweep; the largest relative change of a node.
    double SmoothOnce();
    // Explicit sizes (an unfixed node takes them either way; among fixed
    // ones the smaller wins) and region sizes (only ever lower), each given
    // as an element size and stored as 0.6 times it.
    void ApplyBoxAndRegionSizes(const KvTensorFieldSetting& setting);
    void SetSizeInBox(const KvVec3& c1, const KvVec3& c2, double elemSize);
    void SetSizeInRegion(const KvTensorFieldRegion& region);
    void ApplyPointSizes(const KvTensorFieldSetting& setting);
    // Lowers the lowest corner of every cell a polygon of the mesh touches
    // to 0.6 × its mean edge (at least the minimum), here and in the
    // sub-grid. Returns 1.
    int RefineFromSurfaceMesh(const KvShell& mesh, double minSize);
    // Copies the settings, writes the assigned sizes (0.6 × s × size) into
    // the corners of the lattice cells the sized items pass and completes
    // the grid; the lattice's cells must be this grid's. 1, or 0 when the
    // completion had nothing to go on.
    int SetAssignedSize(const KvShell& shell, const KvShlExtInfo& ext, const KvTensorFieldSetting& setting,
                        double s, const KvShellLattice& lattice, int64_t nRequest, const KvElemSizeRequest* requests);
    // Writes the assigned sizes only. Returns 1.
    int SetBubbleRadius(const KvShell& shell, const KvShlExtInfo& ext, double s, const KvShellLattice& lattice,
                        int useConstEdge, int useFaceGroup, int usePolygon, double spreadRadius, int64_t nRequest,
                        const KvElemSizeRequest* requests);
    // The parent's nodes on the faces of the sub-grid's box take the
    // sub-grid's size there and are fixed.
    void CopySubGridBoundary();

    // ---- refinement where parts of the shell come close ----
    // What one thread of the face-to-face pass reads and fills.
    struct ProximityBasedRefinement_FaceToFaceInfo {
        KvGradedFieldGrid* grid = nullptr;
        int threadIndex = 0;
        KvShell* shell = nullptr;
        KvShellLattice* lattice = nullptr;
        KvArray<KvShellPolygonHandle, 1> polygon;
        KvArray<KvSizeSample, 1> output;
        double coeff = 1.0;
        double minSize = 0.0;
        KvProgressCounter* progress = nullptr;
        std::mutex* mutex = nullptr;
        KvProximitySampleTable* sampleTable = nullptr;
    };
    // What one thread of the edge-to-face pass reads and fills: the const
    // edges [first, end) of the extension record.
    struct ProximityBasedRefinement_EdgeToFaceInfo {
        KvGradedFieldGrid* grid = nullptr;
        int threadIndex = 0;
        KvShell* shell = nullptr;
        KvShlExtInfo* ext = nullptr;
        KvShellLattice* lattice = nullptr;
        int64_t first = 0;
        int64_t end = 0;
        double h = 0.0;
        KvArray<KvSizeSample, 1> output;
        double coeff = 1.0;
        double minSize = 0.0;
        KvProgressCounter* progress = nullptr;
        std::mutex* mutex = nullptr;
    };
    // Lowers node sizes (and fixes those nodes) to 0.6 × max(minimum,
    // coeff × d) around the ends of face-to-face and edge-to-face distances
    // and along const edges of length d, here and down the sub-grid chain.
    // The shell's polygon normals must be set. Returns 1.
    int ProximityBasedRefinement(KvShell* shell, KvShlExtInfo* ext, double coeff, double minSize, int nThread);
    static void ProximityBasedRefinement_FaceToFaceThread(ProximityBasedRefinement_FaceToFaceInfo* info);
    static void ProximityBasedRefinement_EdgeToFaceThread(ProximityBasedRefinement_EdgeToFaceInfo* info);

    void GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const double& x,
                   const double& y, const double& z, const KvShellPointLocation* location) const override;
    void GetTensorIsotropic(KvMatrix3x3& axes, double& s, const double& x, const double& y, const double& z,
                            const KvShellPointLocation* location) const override;
    double GetSize(const double& x, const double& y, const double& z,
                   const KvShellPointLocation* location) const override;
    int IsIsotropic() const override { return 1; }
    int GetFieldType() const override { return KV_FIELD_GRADED_GRID; }
    int MultiplySize(const double& factor) override;
    int Scale(double factor) override;
    int CanSave() const override { return 1; }
    // GRD1 text file, nodes in storage order (i fastest).
    int Save(const char* fileName) const override;
    // 1 when the whole file was read; 0 after a message otherwise.
    int LoadTfd(const char* fileName);

    int64_t NodeIndex(int i, int j, int k) const {
        return i + static_cast<int64_t>(nx + 1) * (j + static_cast<int64_t>(ny + 1) * k);
    }
    bool HasNode(int i, int j, int k) const {
        return i >= 0 && i <= nx && j >= 0 && j <= ny && k >= 0 && k <= nz && size.GetN() > 0;
    }

private:
    // The trilinear size of this grid alone (no sub-grid).
    double Interpolate(double x, double y, double z) const;
    // Whether the point lies in this grid's box enlarged by the tolerance.
    bool CoversWithTolerance(double x, double y, double z) const;
    // Takes this grid's size and the fixed mark at the sub-grid's boundary
    // nodes that meet this grid's inside.
    void FixSubLatticeBoundary(KvGradedFieldGrid& sub) const;
    void ScaleByIntersectionHere(const KvShell& shell, double factor);
};

// Lowers node sizes, sweep after sweep, until no size exceeds a neighbour's
// by more than the growth limit allows over their distance; then does the
// same to the sub-grid chain. A node inside one of the regions takes the
// first such region's limit. A limit that is not finite or not above 1 does
// nothing (a region's such limit gives way to the global one).
void KvApplyGradingLimit(KvGradedFieldGrid* grid, const double& gradLimit, int nRegion,
                         const KvTensorFieldRegion* region);
