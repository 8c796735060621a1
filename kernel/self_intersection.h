#pragma once
// Finding the polygons of a kernel shell that take part in a
// self-intersection: every polygon an edge of another polygon crosses, and
// the polygons whose edges cross it. The search gives each worker thread a
// run of the polygons in shell order; the workers only read the shell, its
// search table and the lattice.

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/array.h"
#include "foundation/interrupt.h"
#include "kernel/shell_group.h"

class KvCollisionOfPolygon;
class KvShellLattice;

// One worker's share of the search.
struct JdShellFindSelfIntersection_ThreadInfo {
    const KvArray<KvShellPolygonHandle>* slice = nullptr;
    KvArray<KvShellPolygonHandle>* output = nullptr;
    int64_t nThread = 0;  // informative
    int64_t index = 0;    // informative
    JdShellGroup* group = nullptr;
    JdShellHandle shell = nullptr;
    const KvShellLattice* lattice = nullptr;
    KvThreadProgressCounter progress;
    const KvShell* shl = nullptr;
};

// A lattice of about nCell cells over the shell with its sub-lattice; the
// polygon-to-cell table starts at min(P / 4 + 1, tableLimit) buckets and,
// with grow, grows with its content (for callers that edit the shell).
std::unique_ptr<KvShellLattice> JdMakeSelfIntersectionLattice(KvShell& shell, int64_t nCell, int64_t tableLimit,
                                                              bool grow = false);

// Builds a lattice of about nCell cells over the shell and searches it. The
// lattice keeps no polygon-to-cell table (tableLimit is kept for the
// callers; the search finds each polygon's blocks again). The result holds
// each polygon once, in search-key order.
void JdShellFindSelfIntersection(KvArray<KvShellPolygonHandle>& result, JdShellGroup& group, JdShellHandle shell,
                                 int64_t nCell, int64_t tableLimit, int nThread);

// The search over a lattice already holding the shell's polygons. The
// thread count is clamped to 1..256; the calling thread only starts and
// joins the workers (a slice whose thread cannot start runs on it after the
// others are started). Switches the error printer off for good.
void JdShellFindSelfIntersectionThreaded(KvArray<KvShellPolygonHandle>& result, JdShellGroup& group,
                                         JdShellHandle shell, const KvShellLattice& lattice, int nThread);

void JdShellFindSelfIntersection_ThreadMain(JdShellFindSelfIntersection_ThreadInfo* info);

// 1 when an edge of another polygon crosses P (polygon 1 of the collision
// object); edges touching a vertex of P are not tested. With an output, the
// crossing polygons are listed, once per crossing edge.
int JdShellCheckPolygonSelfIntersection(KvArray<KvShellPolygonHandle>* out, JdShellGroup& group, JdShellHandle shell,
                                        KvShellPolygonHandle polygon, const KvCollisionOfPolygon& collision,
                                        const KvShellLattice& lattice);
