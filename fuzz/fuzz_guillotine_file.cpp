// Fuzz target over the guillotine threshold file reader: the input is the
// file. Whatever the reader accepts must name an axis of a 3-vector and
// ranges whose search stays in bounds.
#include <cstdint>
#include <cstdlib>

#include "bubble/guillotine_file.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvfuzz::MemoryFile file(data, size);
    if (!file.Ok()) return 0;
    KvGuillotineThreshold threshold;
    if (!KvReadGuillotineThresholdFile(threshold, file.Path())) {
        if (threshold.ranges.GetN() != 0) std::abort();
        return 0;
    }
    if (threshold.axis < 0 || threshold.axis > 2 || threshold.ranges.GetN() == 0) std::abort();
    const KvVec3 p(0.5, -1.0, 1e300);
    const int64_t j = threshold.FindRange(p);
    if (j < -1 || j >= threshold.ranges.GetN()) std::abort();
    return 0;
}
