#pragma once
// Shared constants: each accessor returns the one object, built on the first
// call (or before main) and never changed afterwards.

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
// The identity, made on the heap at the first call and kept for the life of
// the process.
const KvMatrix3x3* KvUnitMatrix3x3();
