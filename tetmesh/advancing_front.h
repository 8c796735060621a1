#pragma once
// Advancing-front tet mesher: the shell's triangles are the front, their
// normals point away from the unmeshed region. Tets are cut off the front
// one by one (a front triangle and a front vertex), never crossing or
// touching the rest of the front; the run ends when no front is left. The
// lattice over the front answers inside (unmeshed) or outside (meshed).

#include <cstdint>
#include <memory>

#include "foundation/array.h"
#include "foundation/random.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "shell/search_table.h"
#include "shell/shell_3d_tree.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tetmesh/shell_tet_mesher.h"

struct KvForbiddenEdge {
    uint32_t key[2];
};

class KvShellAdvancingFront : public KvShellTetMesher {
public:
    // The plan of one removal.
    struct RemoveTetInfo {
        KvShellVertexHandle vertex[4] = {nullptr, nullptr, nullptr, nullptr};
        int nNewTriangle = 0;
        KvShellVertexHandle newTriangle[4][3] = {};
        int nDeletedPolygon = 0;
        KvShellPolygonHandle deletedPolygon[4] = {};
        int nNewEdge = 0;
        KvShellVertexHandle newEdge[6][2] = {};

        // Turns the new triangles for an undo.
        void ReverseNewTriangles();
    };

    // Per-polygon status in the polygon's scratch word.
    static constexpr int kNotTried = 0;
    static constexpr int kFailedMode0 = 1;
    static constexpr int kFailedMode1 = 2;

    int sideTest = 0;
    KvArray<KvForbiddenEdge, 1> forbiddenEdge;
    double searchRangeFactor = 3.0;
    KvShell templateTet;
    KvShellVertexHandle templateVertex[4] = {nullptr, nullptr, nullptr, nullptr};
    double edgeOverlapThreshold = 0.03;
    KvShellSearchTable searchTable;
    std::unique_ptr<KvShellLattice> lattice;
    KvShell3dTree vertexTree;
    // Orders the undo-layer fall-back; fixed seed so runs repeat.
    KvRandom random{1};

    KvShellAdvancingFront();
    ~KvShellAdvancingFront() override;

    void SetSearchRangeFactor(double f) { searchRangeFactor = f; }
    double GetSearchRangeFactor() const { return searchRangeFactor; }

    // 1 when no front polygon remains at the end.
    KVRESULT RunAdvancingFront(int nLtcCell, double threshold);
    KVRESULT StartAdvancingFront(int nLtcCell);
    void PrepareAdvancingFront();
    KVBOOL FindRemovePairWithKdTree(int mode, int take0, int take1, int take2);
    KvShellTetHandle FindRemovePairOfPolygon(KvShellPolygonHandle polygon, int mode);
    KvShellTetHandle FindRemoveStrongPairWithGivenVertexList(KvShellPolygonHandle polygon, int64_t n,
                                                            const KvShellVertexHandle* vertices, int mode);
    KVRESULT BuildRemoveTetInfo(RemoveTetInfo& info, KvShellVertexHandle a, KvShellVertexHandle b,
                                KvShellVertexHandle c, KvShellVertexHandle d);
    KvShellTetHandle RemoveTet(const RemoveTetInfo& info);
    KVRESULT UndoRemoveTet(const RemoveTetInfo& info, KvShellTetHandle tet);
    KVRESULT FixLatticeAfterRemovingTet(const RemoveTetInfo& info, int removing);

    // ---- removability tests ----
    KVBOOL CheckTetRemovable(const RemoveTetInfo& info, int verbose);
    KVBOOL CheckTetIncludeAnotherVertex(const RemoveTetInfo& info, int64_t n, const KvShellVertexHandle* vertices);
    KVBOOL CheckEdgeOverlap(const KvVec3& a0, const KvVec3& a1, const KvVec3& b0, const KvVec3& b1) const;
    KVBOOL CheckEdgePenetration(KvShellVertexHandle a, KvShellVertexHandle b) const;
    KVBOOL CheckTriangleIntersection(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c) const;
    KVBOOL CheckNewTriangleOverlapWithFront(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c) const;
    KVBOOL CheckNewTriangleOverlap1(const KvVec3& normal, KvShellPolygonHandle polygon) const;
    KVBOOL CheckNewTriangleOverlap(const KvShellVertexHandle triangle[3], KvShellVertexHandle e0,
                                   KvShellVertexHandle e1, KvShellPolygonHandle polygon) const;

    // ---- fall-backs ----
    // Two triangles sharing one edge: its two vertices (in the first
    // triangle's order) and the vertex of each triangle off it. 0 unless the
    // two have exactly four distinct vertices, two in both and one in each
    // alone.
    static KVRESULT GetEdgeAndWingVertexOfTwoTriangles(KvShellVertexHandle edge[2], KvShellVertexHandle wing[2],
                                                       const KvShellVertexHandle t0[3], const KvShellVertexHandle t1[3]);
    KVBOOL FindRemoveAnyTetBySingleStepSwapping();
    KVRESULT TrySingleStepSwapping1(uint32_t ka, uint32_t kb);
    KVRESULT TrySingleStepSwapping2(uint32_t ka, uint32_t kb);
    KVRESULT TrySingleStepSwapping2(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c0,
                                    KvShellVertexHandle c1, const KvShellTetArray& tets);
    KVRESULT TrySingleStepSwapping2_Level3(KvShellVertexHandle x, KvShellVertexHandle y, KvShellVertexHandle z);
    KVBOOL FindRemovePairByUndoingLayer(int mode, int nLayer);
    KVBOOL FindRemovePairByUndoingLayer(KvShellPolygonHandle polygon, int mode, int nLayer);
    KvShellVertexHandle InsertVertexBetweenNearestEdges();
    KVRESULT ResetPolygonStatus();
    void FillRemainingPolygonChunks();

    // ---- virtual slots 5 to 9 ----
    virtual KVRESULT GetReferencePointOfPolygon(KvVec3& point, KvShellPolygonHandle polygon);
    virtual void SortVertexListByDistance(int64_t n, KvShellVertexHandle* vertices, const KvVec3& point);
    virtual KVBOOL CheckTetCircumSphereEmpty(const KvShellVertexHandle v[4]);
    virtual double GetTetShapeMeasure(const KvShellVertexHandle v[4]);
    virtual KVRESULT GetSearchRangeOfPolygon(KvVec3& min, KvVec3& max, KvShellPolygonHandle polygon);

protected:
    // The triangle's three positions; false for another polygon.
    bool GetTrianglePositions(KvVec3 p[3], KvShellPolygonHandle polygon) const;
    bool MoveTemplateTet(const KvShellVertexHandle v[4]);
    bool IsForbidden(const KvShellVertexHandle v[4]) const;
    void ClearForbiddenEdges();
    // The tet of the info undone (its new triangles already reversed by the caller).
    KVRESULT UndoTet(KvShellTetHandle tet);
    KvShellTetHandle RedoTet(const KvShellVertexHandle v[4]);
    void FloodFillLatticeBlock(const KvLatticeBlockRange& range, int32_t x, int32_t y, int32_t z, KvSide side);
};
