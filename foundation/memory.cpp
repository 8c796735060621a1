#include "foundation/memory.h"

std::atomic<int64_t> KvFailNextAllocations{0};
std::atomic<int64_t> KvPassAllocationsBeforeFailing{0};
