#pragma once
// A planar graph of vertices and edges that lives in space and is worked on
// in a plane: each vertex keeps its 3-D position and its projection into the
// plane. Outlines of regions are loaded as closed loops of edges, then tested
// for inside/outside, tessellated or meshed.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/matrix.h"
#include "foundation/plane.h"
#include "foundation/pooled_list.h"
#include "foundation/types.h"
#include "foundation/vector.h"

// Forbids copying in every class derived from it.
class KvNoCopyable {
public:
    KvNoCopyable() = default;
    KvNoCopyable(const KvNoCopyable&) = delete;
    KvNoCopyable& operator=(const KvNoCopyable&) = delete;

protected:
    ~KvNoCopyable() = default;
};

struct KvShell2dVertex;
struct KvShell2dEdge;
class KvShell2dSearchTable;
class KvShell2dLattice;

using KvShell2dVertexHandle = KvListItem<KvShell2dVertex>*;
using KvShell2dEdgeHandle = KvListItem<KvShell2dEdge>*;

// Query results gathered with in-place storage.
using KvShell2dVertexList = KvArray<KvShell2dVertexHandle, 64>;
using KvShell2dEdgeList = KvArray<KvShell2dEdgeHandle, 64>;
using KvShell2dPointList = KvArray<KvVec2, 16>;

struct KvShell2dVertex {
    KvVec3 position;
    KvVec2 projected;
    int32_t useCount = 0;  // edges that end here (a self-loop counts twice)
    int32_t value = 0;
    void* pointer = nullptr;
    uint32_t searchKey = 0;
    KvShell2dVertexHandle handle = nullptr;
};

// Bits of an edge's flag word.
inline constexpr int32_t KV_SHELL2D_EDGE_TRANSPARENT = 1;  // lies inside the region
inline constexpr int32_t KV_SHELL2D_EDGE_NOT_IN_FRONT = 2;  // the front does not advance from it

struct KvShell2dEdge {
    KvShell2dVertexHandle vertex[2] = {nullptr, nullptr};
    int32_t flag = 0;
    uint32_t searchKey = 0;
    KvShell2dEdgeHandle handle = nullptr;
};

// The plane position and the transparent bit for code that walks handles
// without the shell at hand.
inline const KvVec2& KvShell2dProjected(KvShell2dVertexHandle v) { return v->payload.projected; }
inline bool KvShell2dEdgeIsTransparent(KvShell2dEdgeHandle e) {
    return (e->payload.flag & KV_SHELL2D_EDGE_TRANSPARENT) != 0;
}

class KvShell2d : public KvNoCopyable {
public:
    // Set by callers (thread number of a remeshing thread); printed in the
    // triangle tables' messages, never read by the shell.
    int32_t messageTag = 0;

    KvShell2d();
    virtual ~KvShell2d();

    void CleanUp();

    // --- items ---
    KvShell2dVertexHandle CreateVertex();
    KvShell2dEdgeHandle CreateEdge();
    KvShell2dVertexHandle AddVertex(const KvVec3& position, int value);
    KvShell2dEdgeHandle AddEdge(KvShell2dVertexHandle v1, KvShell2dVertexHandle v2);
    KVRESULT DeleteEdge(KvShell2dEdgeHandle edge);

    // --- projection ---
    void SetProjectionPlane(const KvPlane& plane);
    KVRESULT SetProjectionFromBestFitPlane();
    KVRESULT UpdateProjectedPosition();
    KVRESULT SetVertexPosition(KvShell2dVertexHandle v, const KvVec3& position);
    const KvMatrix4x4& GetProjectionMatrix() const { return projectionMatrix_; }
    const KvPlane& GetProjectionPlane() const { return projectionPlane_; }

    // --- search table ---
    KVRESULT AttachSearchTable(KvShell2dSearchTable* table);
    KVRESULT BuildSearchTable(KvShell2dSearchTable* table);
    KVRESULT DetachSearchTable();
    KvShell2dSearchTable* GetSearchTable() const { return searchTable_; }

    // --- queries ---
    int64_t GetNumVertex() const { return vertexList_.GetN(); }
    int64_t GetNumEdge() const { return edgeList_.GetN(); }
    KvShell2dVertexHandle FindNextVertex(KvShell2dVertexHandle v) const { return vertexList_.FindNext(v); }
    KvShell2dEdgeHandle FindNextEdge(KvShell2dEdgeHandle e) const { return edgeList_.FindNext(e); }
    void ResetVertexCursor() { vertexList_.RewindCursor(); }
    void ResetEdgeCursor() { edgeList_.RewindCursor(); }
    KvShell2dVertexHandle NextVertexCursor() { return vertexList_.StepCursor(); }
    KvShell2dEdgeHandle NextEdgeCursor() { return edgeList_.StepCursor(); }
    // Caches the list positions of all vertices and edges.
    void EncacheItemIndex();

    KVRESULT GetProjectedVertexPosition(KvShell2dVertexHandle v, KvVec2& out);
    // The stored projected position, not brought up to date.
    const KvVec2& GetProjectedPositionReference(KvShell2dVertexHandle v) const;
    const KvVec3& GetVertexPosition(KvShell2dVertexHandle v) const;
    uint32_t GetSearchKey(KvShell2dVertexHandle v) const { return v ? v->payload.searchKey : 0; }
    uint32_t GetEdgeSearchKey(KvShell2dEdgeHandle e) const { return e ? e->payload.searchKey : 0; }
    uint32_t GetNewKey() { return keyCounter_++; }
    int GetVertexValue(KvShell2dVertexHandle v) const { return v ? v->payload.value : 0; }
    KVRESULT SetVertexValue(KvShell2dVertexHandle v, int value);
    int GetVertexUseCount(KvShell2dVertexHandle v) const { return v ? v->payload.useCount : 0; }
    void* GetVertexPointer(KvShell2dVertexHandle v) const { return v ? v->payload.pointer : nullptr; }
    KVRESULT SetVertexPointer(KvShell2dVertexHandle v, void* pointer);
    KVRESULT GetEdgeVertex(KvShell2dEdgeHandle e, KvShell2dVertexHandle& v1, KvShell2dVertexHandle& v2) const;
    int GetEdgeFlag(KvShell2dEdgeHandle e) const { return e ? e->payload.flag : 0; }
    KVRESULT SetEdgeFlag(KvShell2dEdgeHandle e, int flag);
    KVRESULT SetEdgeTransparent(KvShell2dEdgeHandle e, int transparent);
    KVBOOL IsEdgeTransparent(KvShell2dEdgeHandle e) const {
        return e && (e->payload.flag & KV_SHELL2D_EDGE_TRANSPARENT) ? 1 : 0;
    }
    KvVec2 GetEdgeVector(KvShell2dEdgeHandle e);
    double GetEdgeSquareLength(KvShell2dEdgeHandle e);
    double GetEdgeLength(KvShell2dEdgeHandle e);
    KVRESULT GetBoundingBox(KvVec2& min, KvVec2& max);

    // --- inside tests (against the region the edges enclose) ---
    // KvSide of p by ray voting over all opaque edges.
    int CheckInsidePolygon(const KvVec2& p, int verbose);
    // Crossings of the segment (p, q) with the edges (transparent ones
    // included), skipping edges that end at an ignored vertex; through the
    // lattice's cells when one is given. 0 when the lattice cannot place the
    // segment.
    KVRESULT ShootFiniteRay(KvShell2dPointList& points, KvShell2dEdgeList& edges, const KvVec2& p, const KvVec2& q,
                            const KvShell2dLattice* lattice, KvShell2dVertexHandle ignore1 = nullptr,
                            KvShell2dVertexHandle ignore2 = nullptr);
    KVRESULT ShootFiniteRay(KvShell2dPointList& points, const KvVec2& p, const KvVec2& q,
                            const KvShell2dLattice* lattice, KvShell2dVertexHandle ignore1 = nullptr,
                            KvShell2dVertexHandle ignore2 = nullptr);
    // 1 when the edges touch or cross; edges sharing an end never count.
    KVBOOL CheckIntersectionOfTwoEdges(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2);
    KVBOOL CheckSelfIntersection(const KvShell2dLattice* lattice);

    // --- cutting triangles off the region (the lattice, when given, is built
    // over this shell and kept current) ---
    KVBOOL TwoEdgeTriangleIsRemovable(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2,
                                      const KvShell2dLattice* lattice);
    KVBOOL TriangleIsRemovable(KvShell2dEdgeHandle edge, KvShell2dVertexHandle vertex,
                               const KvShell2dLattice* lattice);
    KVBOOL ThreeEdgeTriangleIsRemovable(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2, KvShell2dEdgeHandle e3,
                                        const KvShell2dLattice* lattice);
    // 1 when no other vertex lies inside or on the triangle.
    KVBOOL IsTriangleEmpty(KvShell2dVertexHandle a, KvShell2dVertexHandle b, KvShell2dVertexHandle c,
                           const KvShell2dLattice* lattice);
    KVBOOL IsTriangleNonDegenerate(KvShell2dVertexHandle a, KvShell2dVertexHandle b, KvShell2dVertexHandle c);
    static KVBOOL IsTriangleNonDegenerate(const KvVec2& a, const KvVec2& b, const KvVec2& c);
    KVRESULT RemoveTriangleOfTwoEdges(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2, KvShell2dLattice* lattice);
    KVRESULT RemoveTriangleOfEdgeAndVertex(KvShell2dEdgeHandle edge, KvShell2dVertexHandle vertex,
                                           KvShell2dLattice* lattice);
    KVRESULT RemoveTriangleOfThreeEdges(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2, KvShell2dEdgeHandle e3,
                                        KvShell2dLattice* lattice);

    // --- hooks for derived classes; results are ignored ---
    virtual int AttachSpecialAttributeToNewVertex(KvShell2dVertex& vertex, KvShell2dVertexHandle handle);
    virtual int AttachSpecialAttributeToNewEdge(KvShell2dEdge& edge, KvShell2dEdgeHandle handle);
    virtual int DetachSpecialAttributeBeforeDeletingVertex(KvShell2dVertex& vertex);
    virtual int DetachSpecialAttributeBeforeDeletingEdge(KvShell2dEdge& edge);

private:
    // The projected position of p under the current plane; 0 when the
    // projection matrix cannot be solved (out unchanged).
    KVRESULT Project(KvVec2& out, const KvVec3& p) const;

    int32_t projectionValid_ = 0;
    KvListAllocator<KvShell2dVertex> vertexPool_{16};
    KvListAllocator<KvShell2dEdge> edgePool_{16};
    KvListContainer<KvShell2dVertex> vertexList_{&vertexPool_};
    KvListContainer<KvShell2dEdge> edgeList_{&edgePool_};
    KvPlane projectionPlane_;
    KvMatrix4x4 projectionMatrix_;
    uint32_t keyCounter_ = 1;
    int32_t boundingBoxValid_ = 0;
    KvVec2 boundingBoxMin_;
    KvVec2 boundingBoxMax_;
    KvShell2dSearchTable* searchTable_ = nullptr;
};
