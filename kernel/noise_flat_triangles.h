#pragma once
// Removal of flat triangles that stand at an angle to both neighbours and
// look like noise: a needle loses its short side (its two ends merge), a cap
// has its longest side swapped with the neighbour across it. Const edges and
// face groups follow. One undo group per call.

#include <cstdint>

#include "kernel/shell_group.h"

// The number of repairs; `angle` in radians. Past the deadline (seconds
// since the epoch, 0: none) no further triangle is taken.
int JdShellKillNoiseFlatTriangle(JdShellGroup& group, JdShellHandle shell, const double* angle, int64_t deadline);
