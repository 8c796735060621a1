#pragma once
// Removal of narrow face groups (strips between close const edges) that are
// bounded by three or four const edges.

#include <cstdint>
#include <vector>

#include "kernel/shell_group.h"

class KvShellPolygonStore;

// Removes each listed face group that still exists and has a boundary loop
// of three or four const edges where that keeps the const edges clean; one
// undo group. 1.
int JdRemoveNarrowFaceGroup(JdShellGroup& group, JdShellHandle shell, int64_t count,
                            const JdShellFaceGroupHandle* narrow);
int JdRemoveOneNarrowFaceGroup(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                               const KvArray<KvShellConstEdgeHandle>& sides,
                               const KvArray<KvShellVertexHandle>& corners, const KvShellPolygonStore& polygons,
                               const KvKeyStore& narrowKeys);
// The three-sided case: the side meeting the shorter short side at a
// three-way corner where it is a branch goes, when it is not squeezed
// between narrow polygons. 1 when a side was deleted.
int JdRemoveNarrowThreeSidedFaceGroup(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg,
                                      const KvArray<KvShellConstEdgeHandle>& sides,
                                      const KvArray<KvShellVertexHandle>& corners, const KvShellPolygonStore& polygons,
                                      const KvKeyStore& narrowKeys);
// The four-sided case with sides 0 and 2 the long ones: a long side goes
// where the junctions stay straight, or an end slides across a short side,
// or the strip case runs. 1 when a side was deleted.
int JdRemoveNarrowFourSidedFaceGroup(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle fg,
                                     const KvArray<KvShellConstEdgeHandle>& sides,
                                     const KvArray<KvShellVertexHandle>& corners, const KvShellPolygonStore& polygons,
                                     const KvKeyStore& narrowKeys);
// A four-sided narrow face group with long sides 0 and 2 whose neighbours
// across them are narrow too: the inner long sides of both chains go.
int JdRemoveNarrowFaceGroupStrip(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle narrow,
                                 const KvArray<KvShellConstEdgeHandle>& sides, const KvKeyStore& narrowKeys);
// Slides an end of one long side across a short side onto the far corner
// and deletes the other long side (d: the corners' const-edge counts).
int JdCollapseNarrowFourSidedFaceGroup(JdShellGroup& group, JdShellHandle shell,
                                       const KvArray<KvShellConstEdgeHandle>& sides,
                                       const KvArray<KvShellVertexHandle>& corners, const std::vector<int64_t>& d);

// 1 unless a piece is used by more than two polygons or by two narrow ones;
// the smallest normal cosine across the two-polygon pieces (1 for none).
int JdGetMinDihedralCosAlongConstEdge(double& minCos, const JdShell& shell, KvShellConstEdgeHandle ce,
                                      const KvShellPolygonStore& narrow);
// Deletes the const edge (merging and joining) when it is a branch at a and b.
int JdDeleteConstEdgeIfBranchAtBothEnds(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle ce,
                                        KvShellVertexHandle a, KvShellVertexHandle b);
int JdDeleteConstEdgeBetweenStraightJunctions(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle ce);
// The largest angle between a normal of a polygon along a and one along b,
// polygons of f left out.
double JdGetMaxNormalAngleBetweenConstEdges(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle a,
                                            KvShellConstEdgeHandle b, JdShellFaceGroupHandle f);
