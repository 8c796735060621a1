#include "foundation/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

std::atomic<int64_t> KvFailNextAllocations{0};
std::atomic<int64_t> KvPassAllocationsBeforeFailing{0};

void KvReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
