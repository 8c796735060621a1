#pragma once
// What the shell asks of a voxel lattice built over it: the polygons that may
// meet a box. The lattice itself belongs to the shell tools, which derive
// from this class; the shell only calls through it.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "shell/shell.h"

class KvShellCandidateSource {
public:
    virtual ~KvShellCandidateSource() = default;

    // Empties the list and fills it with the polygons registered in the cells
    // under the bounding box of the n points, each polygon once; 1, or 0 when
    // the box cannot be placed in the lattice. Safe to call from several
    // threads at once.
    virtual KVRESULT GetCandidatePolygonList(KvArray<KvShellPolygonHandle>& list, int64_t n,
                                             const KvVec3* points) const = 0;
};
