#pragma once
// The volumes of an assembly shell: groups of volumes connected through
// shared face groups (matched by id), and one volume copied into a new
// shell of the same group.

#include "foundation/array.h"
#include "kernel/shell_group.h"

// The volumes in groups connected through face-group ids, each group walked
// breadth first from its first volume in shell order. 1.
int JdMakeVolumeGroupList(KvArray<KvArray<JdShellVolumeHandle>>& groups, JdShellGroup& group, JdShellHandle shell);

// A new shell holding the volume's face groups (with their polygons,
// vertices, ids and attributes) and the pieces of const edges on it; the
// face groups other volumes share go to `shared`. Null when the volume's
// face groups cannot be read.
JdShellHandle JdExtractVolumeAsShell(KvArray<JdShellFaceGroupHandle>& shared, JdShellGroup& group,
                                     JdShellHandle shell, JdShellVolumeHandle volume);
JdShellHandle JdExtractVolumeAsShell(JdShellGroup& group, JdShellHandle shell, JdShellVolumeHandle volume);
