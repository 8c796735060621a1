#pragma once
// Batch edits of a kernel shell's const edges for the repair stage: const
// edges along face-group boundaries, const edges put back onto shell edges,
// staggered junctions removed, and const edges cut at junctions, bends and
// loops. Each records its edits through the group's undoable operations.

#include <vector>

#include "kernel/shell_group.h"

// Const edges along every face-group boundary line no counted const edge
// covers yet; one undo group. 1 (0 for a shell of another group).
int JdAddConstEdgeOnFaceGroupBoundary(JdShellGroup& group, JdShellHandle shell);

// Where a step of an open const edge is no shell edge (after vertices were
// merged), the vertex after the break is replaced by a neighbour that goes
// on along the same face-group boundary; one undo group.
void JdReconnectConstEdgeToShellEdge(JdShellGroup& group, JdShellHandle shell);

// Cuts every const edge at each of its vertices that two or more const
// edges use. 1.
int JdSplitConstEdgeAtJunction(JdShellGroup& group, JdShellHandle shell);

// Loops are cut into 60-degree sectors around their centre; an open const
// edge turning by the threshold (radians) or more, or running beside
// another between the same two ends, into parts turning by at most 60
// degrees. 1.
int JdSplitConstEdgeByTurning(JdShellGroup& group, JdShellHandle shell, double threshold);

// Every closed const edge, and every ring of const edges between the same
// two ends, is cut into open parts; one undo group. 1.
int JdSplitConstEdgeLoop(JdShellGroup& group, JdShellHandle shell);
int JdSplitOneConstEdgeLoop(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle e);

// Cuts const edges whose straight way over the surface between two of their
// points crosses another const edge; one undo group. 1 when const edges
// were added or deleted, else 0.
int JdSplitTanglingConstEdge(JdShellGroup& group, JdShellHandle shell);

// 1 when exactly three const-edge pieces meet at v, b is one of them and the
// other two go on through v turning by at most 45 degrees (cosine out).
int JdIsConstEdgeBranchAtVertex(double& cosine, const JdShell& shell, KvShellConstEdgeHandle b, KvShellVertexHandle v);

// Moves one of the two side branches at the ends of the short const edge e
// onto e's other end, joins the line and merges the face groups the moved
// piece separated. 1 when the stagger was removed, else 0 (no change).
int JdRemoveStaggeredConstEdge(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle e);

// The open const edges shorter than the threshold with three const edges at
// each end, shortest first: the candidates of const-edge filter A.
std::vector<KvShellConstEdgeHandle> JdSelectStaggeredConstEdge(const JdShell& shell, double lengthThreshold);
