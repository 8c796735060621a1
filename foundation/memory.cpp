#include "foundation/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#endif

std::atomic<int64_t> KvFailNextAllocations{0};
std::atomic<int64_t> KvPassAllocationsBeforeFailing{0};

bool KvAllocationShouldFailPending() {
    int64_t n = KvFailNextAllocations.load(std::memory_order_relaxed);
    if (n <= 0) return false;
    int64_t pass = KvPassAllocationsBeforeFailing.load(std::memory_order_relaxed);
    while (pass > 0) {
        if (KvPassAllocationsBeforeFailing.compare_exchange_weak(pass, pass - 1, std::memory_order_relaxed))
            return false;
    }
    while (n > 0) {
        if (KvFailNextAllocations.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

void KvReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

#if defined(__linux__)
namespace {

// Unmaps the pages of one loaded object's read-only segments. A writable
// segment is left alone: its pages may hold relocations or data, which
// the file does not (the relocated read-only part lies in such a segment).
// True when the loader patched the object's code in place (text
// relocations): those pages are its own copies, not the file's.
bool HasTextRelocations(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
        const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        for (; entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
                return true;
    }
    return false;
}

int DropReadOnlySegments(dl_phdr_info* info, size_t, void*) {
    // The kernel's own object is not a file mapping.
    if (info->dlpi_name && std::strncmp(info->dlpi_name, "linux-vdso", 10) == 0) return 0;
    if (HasTextRelocations(info)) return 0;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W)) continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        // Whole pages inside the segment only: a page it shares with a
        // neighbour may be that neighbour's.
        const uintptr_t begin = (start + page - 1) & ~(page - 1);
        const uintptr_t end = (start + segment.p_memsz) & ~(page - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
    return 0;
}

}  // namespace
#endif

void KvReleaseCodePages() {
#if defined(__linux__)
    dl_iterate_phdr(DropReadOnlySegments, nullptr);
#endif
}
