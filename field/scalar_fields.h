#pragma once
// The three isotropic field kinds whose sizes do not sit on a regular grid:
// sizes on the vertices of the boundary shell, spherical size samples, and
// an octree whose cell corners carry sizes. All answer the identity axes
// and one size.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "field/tensor_field.h"
#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "shell/ext_info.h"
#include "foundation/kd_tree.h"
#include "shelltools/lattice/lattice3d.h"

// Isotropic answers of the kinds below: identity axes and GetSize.
class KvScalarTensorField : public KvTensorField {
public:
    using KvTensorField::GetSize;
    using KvTensorField::GetTensor;
    using KvTensorField::GetTensorIsotropic;

    void GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const double& x,
                   const double& y, const double& z, const KvShellPointLocation* location) const override;
    void GetTensorIsotropic(KvMatrix3x3& axes, double& s, const double& x, const double& y, const double& z,
                            const KvShellPointLocation* location) const override;
    int IsIsotropic() const override { return 1; }
};

// ---- sizes on shell vertices ----------------------------------------------------------------------

class KvSizeOnVertex : public KvScalarTensorField {
public:
    // Not owned; must outlive the field.
    KvShell* shell = nullptr;
    // Vertex search key to size.
    std::unique_ptr<KvHashTable<double>> vertexSize;

    using KvScalarTensorField::GetSize;

    // Sizes from the "ZT index value" lines of an SRM file (value / 0.816497
    // × 1.1 × 0.5 × scale); missing sizes are filled from the neighbours.
    // 0 without a search table, without the file, or with "Shell mismatch."
    // for an index beyond the shell; the previous table is then kept.
    int LoadSrm(const char* fileName, KvShell* shell, const double& scale);
    // The same from the vertex thickness records of an attribute store whose
    // handles belong to srmShell; shell lists its vertices in the same order.
    int SetFromSrmAttribute(KvShell* shell, KvShell* srmShell, const KvShlExtInfo* srmAttribute,
                            const double& scale);
    // Multiplies by the factor the size of every vertex of the field's shell
    // (T) near a polygon of the intersection shell (S). 1 when a vertex was
    // found near S, 0 otherwise.
    int ScaleByIntersection(KvShell* fieldShell, KvShell* intersectionShell, const double& factor);

    // Sizes from the records of a curvature file, each given to the nearest
    // vertex (position / s) within the mean edge length; the rest filled from
    // the neighbours; all clamped into 0.6 × [minSize, maxSize]. 0 without a
    // search table (with a message) or without the file; the previous table
    // is then kept.
    int LoadCrv(const char* fileName, KvShell* shell, double s, const double& tolerance, const double& maxSize,
                const double& minSize, const double& threshold);
    // One record: 0.6 × its size to the nearest listed vertex found in the
    // half-open box of ±meanEdge about the position (points of the tree are
    // vertex positions / s, payload the list position).
    static void SetSizeByCurvature(KvShell* shell, const KvArray<KvShellVertexHandle>& vertexList,
                                   KvArray<double>& size, const Kv3dTree<int>& tree, double meanEdge,
                                   const KvVec3& position, double k1, double k2, const double& tolerance,
                                   const double& maxSize, const double& minSize, const double& threshold);

    double GetSize(const double& x, const double& y, const double& z,
                   const KvShellPointLocation* location) const override;
    int GetFieldType() const override { return KV_FIELD_SIZE_ON_VERTEX; }
    int MultiplySize(const double& factor) override;
    int Scale(double factor) override { return MultiplySize(factor); }

    // The vertex's size; false when it has none.
    bool FindVertexSize(double& size, KvShellVertexHandle vertex) const;

private:
    // Fills the missing sizes and replaces the table by one of every vertex.
    // The filled sizes are then held within [low, high].
    void StoreSizes(KvShell* shell, const KvArray<KvShellVertexHandle>& vertexList, KvArray<double>& size,
                    int64_t nBucketVertex, double low = 0.0, double high = HUGE_VAL);
};

// A new field of per-vertex sizes from a curvature file (LoadCrv), or null.
KvSizeOnVertex* KvCreateSizeOnVertexFromCRV(KvShell* shell, const char* fileName, double s, const double& tolerance,
                                            const double& maxSize, const double& minSize, const double& threshold);

// Every vertex whose size is below the tolerance gets one from its
// neighbours (the mean of the others first, then sweeps of neighbour means
// until they settle). A vertex without edges keeps the first mean.
void KvFillMissingVertexSize(KvSizeOnVertex* field, const KvArray<KvShellVertexHandle>& vertexList,
                             KvArray<double>& size, KvShell* shell);

// ---- spherical samples ----------------------------------------------------------------------------

struct KvSizeSamplePoint {
    KvVec3 centre;
    double innerRadius = 0.0;
    double innerSize = 0.0;
    double outerRadius = 0.0;
    double outerSize = 0.0;
};

class KvSizeOnSamplePoint : public KvScalarTensorField {
public:
    // Where no sample reaches (answered × 0.6).
    double defaultSize = 1.0;
    std::vector<KvSizeSamplePoint> sample;

    using KvScalarTensorField::GetSize;

    // An SMP1 file: tag, target cell count, default size, then "P x y z rA
    // sA rB sB" lines (the smaller radius is the inner one; shorter sample
    // lines are skipped). 0 without the file, with a wrong tag, a missing
    // header line or a cell count BuildLattice refuses.
    int LoadSmp(const char* fileName);
    // Indexes the samples in about nCell cubic cells over the box. 0 for a
    // count below 1 or above 10^8 cells. A box without volume gets one cell.
    int BuildLattice(int nCell, const KvVec3& min, const KvVec3& max);

    double GetSize(const double& x, const double& y, const double& z,
                   const KvShellPointLocation* location) const override;
    int GetFieldType() const override { return KV_FIELD_SIZE_ON_SAMPLE_POINT; }

private:
    // Every block lists the samples that may reach into it (indices into sample).
    KvLattice3d<KvArray<int32_t, 1, int32_t>> lattice;
};

// ---- octree ---------------------------------------------------------------------------------------

struct KvSizeOnOctreeVertex {
    int id = 0;
    KvVec3 pos;
    double size = 0.0;
};

struct KvSizeOnOctreeCell {
    int id = -1;
    // Corner c = x + 2y + 4z.
    KvSizeOnOctreeVertex* vertex[8] = {};
    // Null for a leaf; else eight, child c covering octant c = x + 2y + 4z.
    KvSizeOnOctreeCell* child = nullptr;
};

// The reader's record of one cell while a file is read; vertices and
// children in file order i = 4x + 2y + z.
struct KvSizeOnOctreeLoadCell {
    int id = -1;
    int parentId = -1;
    int hasChildren = 0;
    int vertexId[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int childId[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const KvSizeOnOctreeLoadCell* parent = nullptr;
    const KvSizeOnOctreeLoadCell* childCell[8] = {};
    KvSizeOnOctreeVertex* vertexRecord[8] = {};
};

template <typename Cell>
class KvOctree {
public:
    KvVec3 min;
    KvVec3 max;
    Cell* root = nullptr;

    KvOctree() = default;
    KvOctree(const KvOctree&) = delete;
    KvOctree& operator=(const KvOctree&) = delete;
    // Frees the cells without recursion: depth comes from files.
    virtual ~KvOctree() { DeleteTree(); }
    virtual int TraverseFunc(Cell*) {
        KvPrintf("KvOctree::TraverseFunc()\n");
        KvPrintf("  This function must be overrided.\n");
        return 1;
    }
    void DeleteTree() {
        if (!root) return;
        std::vector<Cell*> stack{root};
        std::vector<Cell*> arrays;
        while (!stack.empty()) {
            Cell* c = stack.back();
            stack.pop_back();
            if (!c->child) continue;
            arrays.push_back(c->child);
            for (int i = 0; i < 8; ++i) stack.push_back(&c->child[i]);
        }
        for (Cell* a : arrays) delete[] a;
        delete root;
        root = nullptr;
    }
};

class KvSizeOnOctree : public KvScalarTensorField {
public:
    KvOctree<KvSizeOnOctreeCell> octree;
    // Stable addresses: the cells point into it.
    std::vector<std::unique_ptr<KvSizeOnOctreeVertex>> vertex;

    using KvScalarTensorField::GetSize;

    // An OCT file, verified whole before the tree is built; 0 after a
    // message for any fault (the caller then discards the field).
    int Load(const char* fileName);
    // The leaf holding pos and its box; null when pos lies outside the box
    // grown by the tolerance.
    static const KvSizeOnOctreeCell* FindLeafCell(const KvSizeOnOctreeCell* cell, KvVec3& cellMin,
                                                  KvVec3& cellMax, const KvVec3& pos, const KvVec3& boxMin,
                                                  const KvVec3& boxMax);
    // 1 when every cell below has its parent pointer and all eight children.
    static int FinalVerificationOfLoadCell(const KvSizeOnOctreeLoadCell* cell,
                                           const KvSizeOnOctreeLoadCell* expectedParent);
    // Copies a verified load tree into runtime cells (corner order converted).
    static int BuildRuntimeCell(KvSizeOnOctreeCell* cell, const KvSizeOnOctreeLoadCell* loadCell);
    // 1 when every cell's corner vertices lie at its box corners.
    static int VerifyCoordinate(const KvVec3& min, const KvVec3& max, const KvSizeOnOctreeCell* cell);

    double GetSize(const double& x, const double& y, const double& z,
                   const KvShellPointLocation* location) const override;
    int GetFieldType() const override { return KV_FIELD_SIZE_ON_OCTREE; }
};
