#pragma once
// Boundary-layer requests of the meshing stage's options, and how they and the
// shell-extrusion layer are written into the face groups of a mesh; the layer
// steps read the values from the face groups only.

#include <cstdint>

#include "foundation/text.h"

class KvHexDominantMesh;

// One "-fgnameblayer" or "-fgidblayer" request: the layer values that one face
// group, addressed by id or by name, is to receive.
class KvHdomBatchBoundaryLayerInfo {
public:
    int fgId = -1;     // -1: not addressed by id
    KvString fgName;   // empty: not addressed by name
    int nLayer = 0;
    double firstLayerThickness = 0.0;
    int funcType = 0;        // 1: geometric growth
    double funcParam = 0.0;  // for geometric growth, the ratio of consecutive layers
};

// Writes the requests into the face groups of the mesh. A request by id (0 or
// more) beats one by name (exact, case-sensitive); of two requests for the
// same name the first given applies, of two for the same id the last given.
// Requests with a negative id and no name, and requests for groups the mesh
// does not have, change nothing.
void KvHdomBatchApplyBoundaryLayerInfo(KvHexDominantMesh& mesh, int64_t nInfo, const KvHdomBatchBoundaryLayerInfo* info);

// Gives every face group one layer, geometric growth 1.1, whose first
// thickness is half the mean edge length of the group's faces, and prints
// "First Layer=..." for it on standard output. A group without faces is left
// as it is.
void KvHdomBatchSetShellExtrusionLayer(KvHexDominantMesh& mesh);
