#pragma once
// Removal of folds (an edge across which the surface turns back, with a
// sliver corner at one end) by cutting out the polygons at each fold, group
// by group, and stitching the hole's boundary closed again; a group whose
// hole cannot be closed is put back. One undo group per call.

#include <cstdint>

#include "kernel/shell_group.h"

// The number of fold edges at the start minus the number at the end (0 when
// negative). Angles in radians: `lowDihedral` the fold angle, `lowCorner`
// the sliver corner. Past the deadline (0: none) no further seed is taken.
// Polygon scratch marks are left as the step sets them.
int JdShellKillFoldingByAutoStitch(JdShellGroup& group, JdShellHandle shell, const double* lowDihedral,
                                   const double* lowCorner, int64_t deadline);
