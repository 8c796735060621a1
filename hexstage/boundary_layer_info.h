#pragma once
// A boundary-layer request of the meshing stage's options: the layer values
// that one face group, addressed by id or by name, is to receive.

#include "foundation/text.h"

class KvHdomBatchBoundaryLayerInfo {
public:
    int fgId = -1;     // -1: not addressed by id
    KvString fgName;   // empty: not addressed by name
    int nLayer = 0;
    double firstLayerThickness = 0.0;
    int funcType = 0;  // 1: geometric growth
    double funcParam = 0.0;  // for geometric growth, the ratio of consecutive layers
};
