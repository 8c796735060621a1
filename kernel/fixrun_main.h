#pragma once
// The repair stage as a callable batch program: option words in, a surface
// from the exchange-in record or a file, the fixed phases on one working
// shell, the surface out through the exchange-out record or files.

#include "foundation/array.h"
#include "foundation/text.h"
#include "foundation/vector.h"

class KvDataExchange;
class KvBubbleInterrupt;

// The stage's entry for the driver's word lists; resets the kernel's item
// pools before it returns. Either record and the interrupt may be null.
int KvFixRunMain(int argc, const KvString* argv, KvDataExchange* in, KvDataExchange* out,
                 KvBubbleInterrupt* interrupt);
int KvFixRunMain(int argc, const char* const* argv, KvDataExchange* in, KvDataExchange* out,
                 KvBubbleInterrupt* interrupt);
// "-testselfitsc" found self-intersecting polygons.
inline constexpr int KV_FIXRUN_SELF_INTERSECTION_FOUND = 35300;

// The main run: 0, or 35000 (options), 35001 (no such input file), 35002
// (the input cannot be loaded), 35003 (an output cannot be written); the
// test modes give their own results ("-testconstedgeexist" 0, 1 or 2).
int KvFixRun(int argc, const char* const* argv, KvDataExchange* in, KvDataExchange* out,
             KvBubbleInterrupt* interrupt);

// The boxes of a range file ("AXS axis" and "THR any lo hi" lines), starting
// from the given box, as (minimum, maximum) corner pairs; lines that cannot
// be used are skipped with a message naming them. 0 when the file does not
// open.
int KvFixRunReadRangeFile(KvArray<KvVec3>& corners, const char* path, const KvVec3& boxMin, const KvVec3& boxMax);
