#pragma once
// Keeping face-group boundaries under const edges when repairs make new
// edges between two face groups: an existing open const edge that ends at
// the edge is lengthened where it can be (so const edges stay long chains),
// else a new one is made; two open const edges meeting end to end at a
// vertex are joined. Undoable edits.

#include "kernel/shell_group.h"

// 1 when a const edge was lengthened over the edge (p, q) or made on it.
int JdConstrainFaceGroupBoundaryEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle p,
                                     KvShellVertexHandle q);

// 1 when the two open const edges at the vertex were joined into one.
int JdJoinConstEdgeAtVertex(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle vertex);
