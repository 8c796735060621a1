#pragma once
// Batch edits of a kernel shell's const edges for the repair stage: const
// edges along face-group boundaries, const edges put back onto shell edges,
// staggered junctions removed, and const edges cut at junctions, bends and
// loops. Each records its edits through the group's undoable operations.

#include "kernel/shell_group.h"

// Const edges along every face-group boundary line no counted const edge
// covers yet; one undo group. 1 (0 for a shell of another group).
int JdAddConstEdgeOnFaceGroupBoundary(JdShellGroup& group, JdShellHandle shell);

// Where a step of an open const edge is no shell edge (after vertices were
// merged), the vertex after the break is replaced by a neighbour that goes
// on along the same face-group boundary; one undo group.
void JdReconnectConstEdgeToShellEdge(JdShellGroup& group, JdShellHandle shell);
