#pragma once
// Closing of small, flat, convex holes by a fan of triangles around a new
// vertex at the hole's centre, with the const edges and face groups around
// the rim mended. One undo group.

#include "kernel/shell_group.h"

// `diameter`: the largest distance between two rim points; `flatness`: the
// largest turn (radians) of a rim polygon against the polygon on the closing
// edge of the rim loop. Nothing happens for a null shell handle.
void JdShellCloseSmallFlatHole(JdShellGroup& group, JdShellHandle shell, const double* diameter,
                               const double* flatness);
