#pragma once
// One row of Tofu bubbles to be pulled onto a straight line. The row names
// its bubbles by key, so a bubble deleted after the row was found simply
// no longer resolves.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/vector.h"

struct KvTofuChain {
    KvVec3 direction;  // of the row's line; unit once filled
    KvArray<int32_t, 4> bubbleKeys;  // in row order, the start bubble first
};
