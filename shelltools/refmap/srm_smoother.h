#pragma once
// Keeps a remeshed surface (the target shell) on the surface it was made
// from (the reference shell): every target vertex gets a record of where it
// lies on the reference (a polygon, or a segment of a const edge), const-edge
// vertices are put onto the matching reference const edges, face vertices
// onto reference polygons, and vertices then slide and are smoothed over the
// reference without leaving it.
//
// Lasting marks while bound: target vertex scratch word = 1 when linked by a
// vertex link, 0 when free; target vertex attribute word KV_SRM_LINK_WORD =
// index of its link (−1 none); target and reference polygon scratch word =
// id of the face group that lists it (−1 none). Every target vertex's special
// attribute points at its record; the earlier pointers are put back by
// CleanUp and the destructor.
//
// Single-threaded. The shells and extension records belong to the caller
// and must outlive the smoother; target vertices must not be added or
// removed while it is bound.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "foundation/vector.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "shelltools/constedge/const_edge_container.h"
#include "shelltools/crawl/crawler.h"

// The attribute word that holds a target vertex's link index (the shell's
// scratch word holds its linked mark). Words 0 and 1 carry mesh keys in the
// meshing stage's shells.
inline constexpr int KV_SRM_LINK_WORD = 3;

// The format of the smoother's trace lines for vectors.
inline constexpr const char* KV_SRM_VECTOR_FORMAT = "%10.6lf %10.6lf %10.6lf";

// The position of a vertex (the origin for a bad handle).
inline KvVec3 KvSrmVertexPosition(const KvShell& shell, KvShellVertexHandle v) {
    KvVec3 p;
    shell.GetVertexPosition(p, v);
    return p;
}

struct KvSrmMappingRecord {
    KvVec3 position;
    KvShellPolygonHandle referencePolygon = nullptr;
    KvShellConstEdgeHandle referenceConstEdge = nullptr;
    int32_t segmentIndex = -1;
};

struct KvSrmReferenceNormal {
    int32_t faceGroupId = -1;
    KvVec3 normal;
};

class KvShellSrmSmoother {
public:
    KvShellConstEdgeContainer targetConstEdge;
    KvShellConstEdgeContainer referenceConstEdge;
    KvHashTable<KvShellConstEdgeHandle> targetConstEdgeById{16};
    KvHashTable<KvShellConstEdgeHandle> referenceConstEdgeById{16};
    KvArray<KvSrmMappingRecord, 1> mappingRecord;
    KvShellCrawler crawler;
    KvShell* targetShell = nullptr;
    const KvShlExtInfo* targetExtInfo = nullptr;
    KvShell* referenceShell = nullptr;
    const KvShlExtInfo* referenceExtInfo = nullptr;
    // The special attribute each target vertex had before it was pointed at
    // its record, in target vertex order.
    KvArray<void*, 1> savedSpecialAttribute;

    KvShellSrmSmoother();
    ~KvShellSrmSmoother();
    KvShellSrmSmoother(const KvShellSrmSmoother&) = delete;
    KvShellSrmSmoother& operator=(const KvShellSrmSmoother&) = delete;

    // Gives the target vertices their earlier special attributes back and
    // drops the records; the smoother is unbound afterwards.
    void CleanUp();

    // ---- mapping ----
    int MapTargetToReference(KvShell& target, const KvShlExtInfo& targetExt, KvShell& reference,
                             const KvShlExtInfo& referenceExt, KvShellVertexHandle debugVertex);
    int MakeConstEdgeContainer(KvShellConstEdgeContainer& container, KvHashTable<KvShellConstEdgeHandle>& idTable,
                               const KvShell& shell, const KvShlExtInfo& ext);
    // 1 when every target const edge found the reference const edge of its id.
    int MakeConstEdgeMatchingTable();
    int ProjectConstEdgeVertex();
    int ProjectAllFaceVertex(KvShellVertexHandle debugVertex);
    // 1 when v got a new reference polygon (v may have moved either way).
    int ProjectBackFaceVertex(KvShellVertexHandle v, KvShellVertexHandle debugVertex);
    KvShellVertexHandle FindNearestFixedVertex(const KvShell& target, const KvShlExtInfo& targetExt,
                                               KvShellVertexHandle v, int takeVertex, int takeEdge, int takeFace,
                                               int depth);
    int GetTargetVertexFaceGroup(KvShellVertexHandle v);
    int GetReferencePolygonFaceGroup(KvShellPolygonHandle p);
    int MapFreeVertexByLattice();
    int GetReferenceNormalList(KvArray<KvSrmReferenceNormal>& list, KvShellVertexHandle v);
    int SaveTargetVertex(KvSrmMappingRecord& copy, KvShellVertexHandle v);
    int RestoreTargetVertex(KvShellVertexHandle v, const KvSrmMappingRecord& copy);

    // ---- sliding and smoothing ----
    // Always 1: v moves as far toward the goal as the reference lets it.
    int SlideVertexOnTargetShell(KvShellVertexHandle v, const KvVec3& goal, int verbose);
    int SlideAllVertexOnTargetShell();
    int ComputeSmoothedPosition(KvVec3& out, const KvShell& target, KvShellVertexHandle v);
    int SmoothAllVertex();
    int GetPolygonPositionList(const KvShell& shell, KvArray<KvVec3, 8>& positions, KvShellPolygonHandle p);

private:
    // The record v's special attribute points at, or null.
    KvSrmMappingRecord* RecordOf(KvShellVertexHandle v) const;
    // The link of a target vertex, or null when it is free.
    const KvShlExtVertexLink* LinkOf(const KvShell& target, const KvShlExtInfo& targetExt,
                                     KvShellVertexHandle v) const;
    // Free and on no target const edge.
    bool IsFaceVertex(KvShellVertexHandle v) const;
    void RestoreSpecialAttributes();
    void MarkLinks();
    void MarkFaceGroups(KvShell& shell, const KvShlExtInfo& ext);
    void MakeRecords(KvShellVertexHandle debugVertex);
    void ProjectOntoConstEdge(KvShellConstEdgeHandle t, KvShellConstEdgeHandle e);
    KvShellVertexHandle FindAnchor(KvShellVertexHandle v, int fg, bool debug);
    int CollectCandidatePolygons(KvArray<KvShellPolygonHandle>& candidates, const KvShlExtVertexLink& link,
                                 bool debug);
    // One crawl from s toward x over the reference from polygon p; keeps the
    // end when it is nearer than the best so far and lies in face group fg.
    void TryCrawl(KvShellPolygonHandle& best, KvVec3& bestPosition, double& bestDist, KvShellPolygonHandle p,
                  const KvVec3& s, const KvVec3& x, int fg, int verbose, const char* label, bool debug);
    void SlideOverSurface(KvShellVertexHandle v, KvSrmMappingRecord& r, const KvVec3& goal, int verbose);
    void SlideAlongConstEdge(KvShellVertexHandle v, KvSrmMappingRecord& r, const KvVec3& goal, int verbose);
    void RelocateToOwnFaceGroup(KvShellVertexHandle v, KvSrmMappingRecord& r, int verbose);
};
