#pragma once
// The guillotine threshold file: a text file whose first line gives an axis
// (0 x, 1 y, 2 z) and a range count n, and whose further lines of exactly
// two words give coordinate ranges [lower, upper). Lines with any other
// number of words are skipped. The file comes from the user, so it is read
// as outside input: a malformed first line, an axis outside 0..2, a
// negative count or a bound that is not a finite number refuses the whole
// file.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/types.h"
#include "foundation/vector.h"

struct KvGuillotineRange {
    double lower = 0.0;
    double upper = 0.0;
};

struct KvGuillotineThreshold {
    int axis = 0;
    // The ranges searched: the first n of those read, in file order.
    KvArray<KvGuillotineRange, 8> ranges;

    // Index of the first range that holds the coordinate, or -1.
    int64_t FindRange(double coordinate) const;
    // The range of the point's coordinate on the axis, or -1.
    int64_t FindRange(const KvVec3& p) const { return FindRange(p[axis]); }
};

// 1 with at least one range to search; 0 (and no range) when the file
// cannot be opened, is refused or gives no range.
KVRESULT KvReadGuillotineThresholdFile(KvGuillotineThreshold& out, const char* fileName);

// The axis of the file's first line alone (its ranges are not read); KVERR
// when the file cannot be opened or that line is refused as above.
KVRESULT KvReadGuillotineAxis(int& axis, const char* fileName);
