#pragma once
// Helpers the self-intersection removal's measures and changes share.

#include <cstdint>
#include <functional>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "kernel/shell_group.h"

class KvCollisionOfPolygon;
class KvShellLattice;

namespace jdsi {

// The polygons that use the vertex (a copy: edits move the table's lists).
void PolygonsAtVertex(KvArray<KvShellPolygonHandle>& out, const JdShell& s, KvShellVertexHandle v);
// Sorted and without repeats, ready for the subset test below.
void SortAsSet(KvArray<KvShellPolygonHandle>& polygons);
// A change helps when fewer polygons near it are involved and none newly.
bool Helps(const KvArray<KvShellPolygonHandle>& before, const KvArray<KvShellPolygonHandle>& after);
void TakeOut(KvShellLattice& lattice, const KvArray<KvShellPolygonHandle>& polygons);
void PutBack(KvShellLattice& lattice, const KvArray<KvShellPolygonHandle>& polygons);
// Back to the mark with the polygons out of the lattice meanwhile.
void RollBack(JdShellGroup& group, KvShellLattice& lattice, const KvArray<KvShellPolygonHandle>& polygons,
              JdShellUndoMark mark, bool clearRedo);
double SignedTetVolume(const KvVec3& a, const KvVec3& b, const KvVec3& c, const KvVec3& d);
// The volume of the pyramid from the apex over the polygon, fanned from its first corner.
double FanPyramidVolume(const KvVec3& apex, int64_t n, const KvVec3* points);

// Calls visit(candidate, a, b) for every edge (a, b) of the lattice's
// candidates near the polygon that shares no corner with it and crosses it;
// visit returns false to stop. 0 when the polygon or its candidates cannot
// be had. The collision must hold the polygon as its first polygon.
int ForEachCrossingEdge(const KvShell& shl, KvShellPolygonHandle polygon, const KvCollisionOfPolygon& collision,
                        const KvShellLattice& lattice,
                        const std::function<bool(KvShellPolygonHandle, KvShellVertexHandle, KvShellVertexHandle)>& visit);

}  // namespace jdsi
