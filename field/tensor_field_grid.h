#pragma once
// The anisotropic field: a regular grid of nodes over a box, each with three
// orthonormal axes and a size along each. A query blends the tensors of the
// eight corners of its cell; for that blend to mean something, each cell
// keeps its corners' axes reordered and re-signed to agree with its first
// corner (the cell cache, filled by PrepareCell before any query). A finer
// sub-grid of the same class answers inside its own box.

#include <cstdint>
#include <memory>

#include "field/tensor_field.h"
#include "foundation/vector.h"

class KvGradedFieldGrid;

struct KvTensorGridNode {
    // 0 after creation; the boundary alignment marks the nodes it oriented.
    int32_t flag = 0;
    KvVec3 axis1{1.0, 0.0, 0.0};
    KvVec3 axis2{0.0, 1.0, 0.0};
    KvVec3 axis3{0.0, 0.0, 1.0};
    double size1 = 1.0;
    double size2 = 1.0;
    double size3 = 1.0;
    // The cache of the cell whose lowest corner is this node; corner
    // c = dx + 2dy + 4dz. Per corner: its axis closest to this node's axis1
    // and to its axis2, signs agreed, and the sizes that go with them and
    // with the remaining axis.
    KvVec3 cornerAxis1[8];
    KvVec3 cornerAxis2[8];
    double cornerSize1[8] = {};
    double cornerSize2[8] = {};
    double cornerSize3[8] = {};
};

class KvTensorFieldGrid : public KvTensorField {
public:
    int nx = 0;
    int ny = 0;
    int nz = 0;
    KvVec3 min;
    KvVec3 max;
    KvVec3 xStep;
    KvVec3 yStep;
    KvVec3 zStep;
    // 1 when the three sizes agree within the tolerance at every node.
    int isotropic = 1;

    using KvTensorField::GetSize;
    using KvTensorField::GetTensor;
    using KvTensorField::GetTensorIsotropic;

    KvTensorFieldGrid() = default;
    ~KvTensorFieldGrid() override;

    // Drops the sub-grid and lays cx × cy × cz cells over the box of p1 and
    // p2, every node with flag 0, the identity axes and sizes 1. 0 when a
    // count is below 1 or the nodes cannot be stored: the grid is then empty.
    int Create(int cx, int cy, int cz, const KvVec3& p1, const KvVec3& p2);
    // About nCell cubic cells over the box (the graded grid's rule).
    int CreateByCellCount(int nCell, const KvVec3& p1, const KvVec3& p2);
    // Deletes the current sub-grid and takes ownership of the new one.
    void SetSubGrid(KvTensorFieldGrid* grid);
    KvTensorFieldGrid* GetSubGrid() const { return subGrid.get(); }

    // Fills the cache of cell (i, j, k) from its eight corners.
    void PrepareCell(int i, int j, int k);
    // Every cell of this grid and of the sub-grid chain.
    void PrepareAllCells();
    // Recomputes the isotropic mark of this grid and of the sub-grid chain.
    void UpdateIsotropicFlag();

    // Node (i, j, k); out of range, two lines on the error printer and node
    // (0, 0, 0). Only for a created grid.
    KvTensorGridNode* GetGrid(int i, int j, int k);
    const KvTensorGridNode* GetGrid(int i, int j, int k) const;
    // 1 and a copy of the node; 0 and nothing copied out of range.
    int GetNode(KvTensorGridNode& out, int i, int j, int k) const;
    // 1 and the node replaced; 0 and nothing written out of range.
    int SetNode(const KvTensorGridNode& in, int i, int j, int k);
    void GetNodePosition(KvVec3& pos, int i, int j, int k) const;
    // Truncated toward zero and not clamped into the grid; far points are
    // held at ±2^30 cells, a NaN coordinate gives -1.
    void GetCellIndex(int& i, int& j, int& k, const KvVec3& pos) const;
    void GetBoundingBox(KvVec3& boxMin, KvVec3& boxMax) const;
    void GetNumCell(int& cx, int& cy, int& cz) const;
    int GetNumCellX() const { return nx; }
    int GetNumCellY() const { return ny; }
    int GetNumCellZ() const { return nz; }
    int64_t GetNumNode() const { return nNode; }
    bool HasNode(int i, int j, int k) const {
        return nNode > 0 && i >= 0 && i <= nx && j >= 0 && j <= ny && k >= 0 && k <= nz;
    }
    int64_t NodeIndex(int i, int j, int k) const {
        return i + static_cast<int64_t>(nx + 1) * (j + static_cast<int64_t>(ny + 1) * k);
    }

    // Inside the box (b0, b1), multiplies at every node the size of the axis
    // closest to the direction by the factor, here and down the sub-grid
    // chain. The box is clamped to the grid: only the grid's own nodes are
    // visited. The caller prepares the cells afterwards. Returns 1.
    int ApplyDirectionBox(const KvVec3& b0, const KvVec3& b1, const KvVec3& direction, const double& factor);

    // Turns the axes of every node so that, near the shell, axis1 follows the
    // normal of the nearest polygon and axis2 the nearest const-edge segment
    // (pairs of vertices, nSegment of them) that stands at 45 degrees or more
    // to it; nodes away from the shell take the frames of their filled
    // neighbours, layer by layer. Sizes are kept. Runs on nThread threads
    // (clamped to 1..256), then on the sub-grid chain. 1 when done; 0 when a
    // node near the shell found no polygon or no const edge, and then every
    // grid of the chain is as it was before the call.
    // ---- fields from curvature files ----
    // Over the shell's box (×1.05 about its centre) with nx × ny × nz cells:
    // every node 0.6 × maxSize × s, lowered by each record of the file to the
    // size of its smaller curvature radius. Null when the file cannot be
    // opened or the grid cannot be made.
    static KvGradedFieldGrid* CreateGradedTensorFromCRV(KvShell* shell, const char* fileName, double s,
                                                        const double& tolerance, const double& maxSize,
                                                        const double& minSize, const double& threshold, int nx,
                                                        int ny, int nz);
    // The same as a tensor grid (box ×1.02): each record gives its corner
    // nodes the frame of its principal directions with the sizes of both
    // radii, where that is finer than the node's first size.
    static KvTensorFieldGrid* CreateAnisotropyTensorFromCRV(KvShell* shell, const char* fileName, double s,
                                                            const double& tolerance, const double& maxSize,
                                                            const double& minSize, const double& threshold, int nx,
                                                            int ny, int nz);
    // One record; hi and lo are field sizes (0.6 × element sizes), c is 0.6 ×
    // the threshold.
    void SetTensorByCurvature(const KvVec3& position, double s, double k1, double k2, const KvVec3& t1,
                              const KvVec3& t2, double tau, double hi, double lo, double c);

    int AdjustOrientationForBoundaryAlignment(KvShell* shell, int64_t nSegment, const KvShellVertexHandle* segment,
                                              int nThread, int isSubLattice);

    void GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const double& x,
                   const double& y, const double& z, const KvShellPointLocation* location) const override;
    void GetTensorIsotropic(KvMatrix3x3& axes, double& s, const double& x, const double& y, const double& z,
                            const KvShellPointLocation* location) const override;
    int IsIsotropic() const override { return isotropic; }
    int GetFieldType() const override { return KV_FIELD_TENSOR_GRID; }
    // Both act on the whole sub-grid chain, as the graded grid's do.
    int MultiplySize(const double& factor) override;
    int Scale(double factor) override;
    int CanSave() const override { return 1; }
    // TFD1 text file, nodes in storage order (i fastest).
    int Save(const char* fileName) const override;
    // 1 when the whole file was read; 0 after a message otherwise.
    int LoadTfd(const char* fileName);

private:
    std::unique_ptr<KvTensorGridNode[]> node;
    int64_t nNode = 0;
    std::unique_ptr<KvTensorFieldGrid> subGrid;

    // The grid of the chain that answers for the point.
    const KvTensorFieldGrid* Answering(double x, double y, double z) const;
    void Interpolate(KvVec3 axis[3], double size[3], double x, double y, double z, bool isotropicOnly) const;
    void ApplyDirectionBoxHere(const KvVec3& b0, const KvVec3& b1, const KvVec3& direction, double factor);
};

// The field as a tensor grid: the field itself when it is one, null for null,
// a graded grid node for node (with its sub-grid), any other kind sampled at
// the nodes of about nCell cells over the box (flat axes widened by a
// hundredth of the longest). A new grid belongs to the caller; the given
// field is never deleted. The new grid's cells are not prepared.
KvTensorField* KvConvertToTensorFieldGrid(KvTensorField* field, const KvVec3& boxMin, const KvVec3& boxMax,
                                          int nCell);
