#include "foundation/memory.h"

std::atomic<int64_t> KvFailNextAllocations{0};
