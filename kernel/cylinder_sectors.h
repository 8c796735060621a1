#pragma once
// Records of the sector const edges on cylindrical face groups.

#include "kernel/shell_group.h"
#include "shelltools/cylinder/cylindrical_surface.h"

// Two face groups touching two boundary const edges of the first that did
// not fit a cylinder together.
struct JdShellFaceGroupQuad {
    JdShellFaceGroupHandle faceGroup[2] = {nullptr, nullptr};
    KvShellConstEdgeHandle constEdge[2] = {nullptr, nullptr};
};
