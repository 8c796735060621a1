#pragma once
// The driver's check of a loaded surface: hanging edges (one counted
// polygon), edges with more than two counted polygons, and self-intersecting
// polygons, each counted with positions for the report. Polygons of face
// groups flagged internal are not counted on edges.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

class KvSurfaceDefectReport {
public:
    int64_t numHangingEdge = 0;
    KvArray<KvVec3, 1> hangingEdgeCenter;
    int64_t numNonManifoldEdge = 0;  // more than two counted polygons
    KvArray<KvVec3, 1> nonManifoldEdgeCenter;
    int64_t numSelfIntersection = 0;
    KvArray<KvVec3, 1> selfIntersectionCenter;

    KvSurfaceDefectReport() { CleanUp(); }
    void CleanUp();
    // Resets, then fills the record; the shell is not changed. The search
    // leaves the error printer off.
    void CheckShell(JdShellGroup& group, JdShellHandle shell, int checkEdges, int checkSelfIntersections,
                    int nThread);

private:
    void CheckEdges(const JdShell& s);
};
