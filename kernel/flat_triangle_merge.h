#pragma once
// Removal of polygons with a sliver corner by merging each into one of the
// two neighbours at that corner, chosen by edge length and by how well the
// neighbours agree; const-edge pieces are never merged across. One undo
// group per call.

#include <cstdint>

#include "kernel/shell_group.h"

// The number of merges; `angle` in radians. Past the deadline (seconds since
// the epoch, 0: none) no further polygon is taken.
int JdShellKillFlatTriangleByMerging(JdShellGroup& group, JdShellHandle shell, const double* angle,
                                     int64_t deadline);
