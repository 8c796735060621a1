#include "foundation/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

std::atomic<int64_t> KvFailNextAllocations{0};
std::atomic<int64_t> KvPassAllocationsBeforeFailing{0};

void KvShareOneHeapAmongThreads() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

void KvReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
