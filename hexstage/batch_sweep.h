#pragma once
// Volume elements grown from face groups late in the meshing stage: the
// simple sweep adds layers of prisms and hexahedra outward from named face
// groups, segment by segment.

#include "bubble/sweep_info.h"
#include "foundation/vector.h"

class KvHexDominantMesh;
class KvBulkElem3dStore;

// A segment asks for more layers than this is skipped with a message: a
// tiny layer height would otherwise grow the mesh without bound.
inline constexpr double KvHdomBatchMaxSweepLayers = 100000.0;

// extrusion2d 1 runs the 2-D extrusion, any other value the simple sweep of
// every request. bulk may be null.
void KvHdomBatchSimpleSweep(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, int extrusion2d,
                            const KvHdomBatchSweepInfoList& requests);

// The named groups of one end of a body of constant cross-section are swept
// in one layer across its whole length, which replaces the volume mesh; the
// far end takes the group found there.
void KvHdomBatchExtrude2d(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, const KvHdomBatchSweepInfoList& requests);

// The solid of revolution: the mesh is replaced by one layer of elements
// made by turning the faces of the named group about the axis (origin, unit
// direction) onto the cut face that meets it along the axis. Ends the
// process with 35203 when the source group, the matching cut face or the
// angle between them cannot be found.
void KvHdomBatchRotationalSweep(KvHexDominantMesh& mesh, const KvVec3& origin, const KvVec3& axis,
                                const char* sourceName);
