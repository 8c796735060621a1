#pragma once
// Putting a remeshed surface's face groups back into the kernel shell (the
// multi-volume run's interfaces), with coincident vertices merged and the
// small gaps along a re-imported face group's boundary closed.

#include <cstdint>

#include "foundation/array.h"
#include "kernel/shell_group.h"
#include "shell/ext_info.h"
#include "shell/shell_3d_tree.h"

// Gap y-a-b-x along a face group's open boundary and the apex n of the
// surrounding mesh across it.
struct JdBoundaryGap {
    KvShellVertexHandle y = nullptr, a = nullptr, b = nullptr, x = nullptr;
};
struct JdGapApex {
    KvShellVertexHandle y = nullptr, n = nullptr, x = nullptr;
};

// For every listed id, the remeshed surface's face group replaces the
// kernel face group's polygons; one undo group. 1.
int JdReplaceFaceGroupPolygon(JdShellGroup& group, JdShellHandle shell, const KvArray<int32_t>& ids,
                              const KvShell& remeshed, const KvShlExtInfo& ext);
int JdReplaceOneFaceGroupPolygon(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg,
                                 KvShell3dTree& tree, const KvShell& remeshed, const KvShlExtInfo& ext,
                                 const KvArray<KvShellPolygonHandle, 1>& polygons);

// Splits the apex of every gap along the face group's boundary and fills the
// wedge; 1.
int JdCloseFaceGroupBoundaryGap(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg);
int JdFindBoundaryPathAroundEdge(JdBoundaryGap& gap, JdShellHandle shell, KvShellVertexHandle a,
                                 KvShellVertexHandle b);
int JdFindGapApexVertex(JdGapApex& apex, JdShellHandle shell, const JdBoundaryGap& gap);
int JdSplitPolygonListAtApex(KvArray<KvShellPolygonHandle>& sideA, KvArray<KvShellPolygonHandle>& sideB,
                             JdShellHandle shell, const JdBoundaryGap& gap, const JdGapApex& apex);
int JdFindSeamVertexAtApex(KvArray<KvShellVertexHandle>& seam, JdShellHandle shell,
                           const KvArray<KvShellPolygonHandle>& sideA, const KvArray<KvShellPolygonHandle>& sideB,
                           const JdGapApex& apex);
int JdReplaceVertexOfPolygonList(JdShellGroup& group, JdShellHandle shell, const KvArray<KvShellPolygonHandle>& list,
                                 KvShellVertexHandle oldVertex, KvShellVertexHandle newVertex);
