#pragma once
// Least-squares circles through point sets: in the plane directly, and in
// space by fitting the points' plane, laying the points into it at a fixed
// scale (about 100 units across), fitting there and carrying the centre back.

#include <cstdint>

#include "foundation/types.h"
#include "foundation/vector.h"

// 1 with the algebraic least-squares circle; 0 when its normal equations are
// singular, with centre (0, 0) and radius 0. verbose 1 prints the matrix (and
// the points on failure).
KVRESULT KvFitCircleToPoints2(KvVec2& center, double& radius, int64_t n, const KvVec2* points, int verbose);

// 1 with the centre, the unit normal of the circle's plane and the radius; 0
// when no plane can be fitted, the points span no extent, or the planar fit
// fails. verbose 1 prints the scale used.
KVRESULT KvFitCircleToPoints(KvVec3& center, KvVec3& normal, double& radius, int64_t n, const KvVec3* points,
                             int verbose);
