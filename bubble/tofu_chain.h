#pragma once
// One row of Tofu bubbles to be pulled onto a straight line. The row names
// its bubbles by key, so a bubble deleted after the row was found simply
// no longer resolves.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/array.h"
#include "foundation/vector.h"

struct KvTofuChain {
    KvVec3 direction;  // of the row's line; unit once filled
    KvArray<int32_t, 4> bubbleKeys;  // in row order, the start bubble first
};

class KvBubble;

// Rows of bubbles found around one start bubble: chain 0 is the start's
// own row, every chain starts with its first bubble. Built, tested and
// dropped inside one call.
using KvTofuChainRow = std::vector<KvBubble*>;
struct KvTofuChainSet {
    std::vector<KvTofuChainRow> chains;

    int64_t GetN() const { return static_cast<int64_t>(chains.size()); }
    bool Empty() const { return chains.empty(); }
};

class KvArcLengthPolyline;
// An open polyline through the row's bubble positions; false when they all
// coincide.
bool KvMakeTofuChainPolyline(KvArcLengthPolyline& line, const KvTofuChainRow& row);

// How often each bubble key occurs over the chains of a set.
using KvTofuKeyCounter = std::unordered_map<uint32_t, int32_t>;

// Directions of rows tried from one bubble.
using KvTofuDirectionList = KvArray<KvVec3, 16>;

struct KvTofuChainIndependence {
    int allIndependent = 0;     // no bubble in two places of the set
    int chain0Independent = 0;  // no bubble of chain 0 in two places
};

struct KvTofuChainSetShape {
    int parallel = 0;  // rows across a wall (surface sets) or a thin wall (inward sets)
    int layered = 0;   // every row as long as chain 0 in bubbles
    KvVec3 reference0;
    KvVec3 reference1;
};
