#pragma once
// Shared constants: each accessor returns the one object, built on the first
// call (or before main) and never changed afterwards.

#include "foundation/color.h"
#include "foundation/matrix.h"
#include "foundation/rotation.h"
#include "foundation/vector.h"

const KvVec3& KvOrigin();
const KvVec3& KvXVec();
const KvVec3& KvYVec();
const KvVec3& KvZVec();
const KvVec3& KvXYZVec();
const KvVec2& KvXYVec2();
const KvAttitude3& KvZeroAttitude();
const KvColor& KvBlueColor();
const KvColor& KvCyanColor();
const KvColor& KvGreenColor();
const KvColor& KvWhiteColor();
const KvColor& KvYellowColor();
// One of eight colours by the signed remainder of i divided by 8; 0 and
// negative remainders give dark grey.
KvColor KvPaletteColor(int i);
// The identity, made on the heap at the first call and kept for the life of
// the process.
const KvMatrix3x3* KvUnitMatrix3x3();
