#pragma once
// The store's planar triangle mesher for re-triangulating boundary regions.

#include <cstdint>

#include "shell2d/advancing_front.h"

class KvBubble2dAdvancingFront : public KvShell2dAdvancingFront {
public:
    // n: bucket count of the triangle tables.
    explicit KvBubble2dAdvancingFront(int64_t n) : KvShell2dAdvancingFront(n) {}
};
