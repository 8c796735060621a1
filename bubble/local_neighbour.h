#pragma once
// A bubble's neighbours seen in its own scaled frame, and the reach test
// that decides which bubbles become neighbours.

#include "bubble/bubble.h"
#include "foundation/array.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

// One neighbour of a centre bubble: where it lies in the centre's local
// units (one unit along an axis is the centre's radius along it).
struct KvBubbleLocalNeighbour {
    KvVec3 localPosition;
    KvBubble* bubble = nullptr;
};

using KvBubbleNeighbourList = KvArray<KvBubbleLocalNeighbour, 32>;

// 1 when two ellipsoids lie within 1.5 times their touching distance along
// the line between their centres. Coincident centres are always in reach.
KVBOOL KvBubbleIsWithinReach(const KvVec3& positionA, const KvMatrix3x3& axesA, const double sizeA[3],
                             const KvVec3& positionB, const KvMatrix3x3& axesB, const double sizeB[3]);
