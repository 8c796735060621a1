#pragma once
// Whole-shell edits of the repair stage: const edges deleted wholesale, by
// label or as short hairs, orientation flipped, and the attributes set on
// every item at the end of the run.

#include "kernel/shell_group.h"

class KvFixRunParameter;

// "-cedeleteall".
void KvFixRunDeleteAllConstEdges(JdShellGroup& group, JdShellHandle shell);
// "-delce_name": every const edge whose label is one of the names.
void KvFixRunDeleteConstEdgeByName(JdShellGroup& group, JdShellHandle shell, const KvArray<KvString, 1>& names);
// "-cedelshorthair": const edges with a free tip, shorter than the length.
void KvFixRunDeleteShortHair(JdShellGroup& group, JdShellHandle shell, double length);
// "-invert" and "-cfdinvert": polygon order and stored normals both flip.
void KvFixRunInvertShell(JdShellGroup& group, JdShellHandle shell);
// "-ceall", "-fgmakeallinterior", "-cemakenobuball", "-fgmakenobuball",
// "-constnofgplg", in this order, each when the record asks for it.
void KvFixRunApplyGlobalAttributes(JdShellGroup& group, JdShellHandle shell, const KvFixRunParameter& param);
