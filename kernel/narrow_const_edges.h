#pragma once
// Search for mutually narrow const edges: two const edges that run side by
// side closer than a threshold, so that short walks across the surface from
// samples along a side of either reach the other. Of each such pair the one
// with the smaller search key is listed for deletion.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/hash_table.h"
#include "foundation/segmented_array.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

class KvShellCrawler;

struct JdNarrowConstEdgeHit {
    KvVec3 sample;
    KvVec3 end;  // where the walk stopped
    KvShellPolygonHandle startPolygon = nullptr;
    KvShellVertexHandle segment[2] = {nullptr, nullptr};
    KvShellConstEdgeHandle met = nullptr;
};

struct JdNarrowConstEdgeSide {
    int32_t state = 2;  // 1: mutual, 2: not (yet) mutual
    KvShellConstEdgeHandle partner = nullptr;
    KvArray<JdNarrowConstEdgeHit, 1> hits;
};

struct JdNarrowConstEdgeRecord {
    KvShellConstEdgeHandle constEdge = nullptr;
    KvArray<JdNarrowConstEdgeSide, 1> sides;
};

class JdMutuallyNarrowConstEdgeFinder {
public:
    KvSegmentedArray<JdNarrowConstEdgeRecord> records;
    KvHashTable<int64_t> keyTable{16};

    // One record per const edge with at least one side narrow at every sample.
    int Build(int minSamples, double thr, JdShellGroup& group, JdShellHandle shell);
    int MarkMutualSide(JdShellGroup& group, JdShellHandle shell);
    int GetConstEdgeToDelete(KvArray<KvShellConstEdgeHandle>& out, JdShellGroup& group, JdShellHandle shell);
    void CleanUp();

private:
    int MakeRecord(JdNarrowConstEdgeRecord& record, KvShellConstEdgeHandle ce, int minSamples, double thr,
                   const JdShell& shell, KvShellCrawler& crawler);
};
