#pragma once
// Whole-shell rewrites of the const edges: dropping vertices no polygon uses
// any more, cleaning fold-backs, repeated go-arounds, overlaps and corners,
// and joining same-named pieces. Each is one undo group; the three messages
// of the clean-ups go straight to standard output.

#include "kernel/shell_group.h"

// Drops from every const edge the vertices no polygon uses; a const edge left
// with two vertices becomes open, one left with fewer is deleted. Prints the
// number of const edges changed. 1; 0 for a shell of another group.
int JdDeleteUnusedConstEdgeVertex(JdShellGroup& group, JdShellHandle shell);

// Removes fold-backs (open const edges only) and repeated go-arounds, then
// gives shared pieces to one const edge, rechains and cuts where the
// direction turns by more than `angle` (radians; pi cuts nowhere). 1 when a
// const edge was deleted or added, else 0 (also for a bad shell).
int JdReconsiderConstEdge(JdShellGroup& group, JdShellHandle shell, double angle);

// Joins open const edges of equal label that meet end to end at a vertex
// only they use; an open const edge ending where it starts becomes a loop.
// 1 when a const edge was deleted or added, else 0 (also for a bad shell).
int JdRegroupConstEdgeByName(JdShellGroup& group, JdShellHandle shell);
