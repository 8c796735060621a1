#pragma once
// The side of a plane a point lies on, decided without rounding error, for
// the insertion steps that must not be fooled by nearly coplanar points.

#include "foundation/vector.h"

// The sign (-1, 0 or 1) of (p − a)·((b − a) × (c − a)): the sign the plain
// floating-point product has when rounding cannot flip it, and otherwise the
// sign of the exact value (coordinates far from underflow and overflow).
int KvExactOrientationSign(const KvVec3& p, const KvVec3& a, const KvVec3& b, const KvVec3& c);
