#pragma once
// Read-only searches over a kernel shell: feature lines traced edge by edge
// under a criterion, closed feature loops, and polygon regions grown from a
// seed under a criterion.

#include <cstdint>

#include "foundation/color.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

struct JdShellFeatureEdgeCriterion {
    // 0 boundary edge, 1 sharp edge (angle1), 2 non-manifold edge, 3 sharp
    // edge or sharp corner (angle1; angle2 with angle3), 4 edge in edgeSet,
    // 5 counted const-edge piece, 6 face-group boundary off const edges.
    int32_t mode = 0;
    double angle1 = 0.0;
    double angle2 = 0.0;
    double angle3 = 0.0;
    const JdShellEdgeSet* edgeSet = nullptr;
};

struct JdShellRegionGrowCriterion {
    // 0 colour, 1 scratch equal to value, 2 scratch other than value,
    // 3 corner sharpness against angle, 4 normal within angle2 of
    // direction, 5 modes 4 and 1 together.
    int32_t mode = 0;
    int32_t neighborMode = 0;  // 0 across edges, 1 through shared vertices
    double angle = 0.0;
    int32_t value = 0;
    KvColor color;
    int64_t maxCount = 0;  // 0: no limit
    KvVec3 direction;
    double angle2 = 0.0;

    JdShellRegionGrowCriterion() { color.a = 255; }
};
