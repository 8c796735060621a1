// Fuzz target over the shell's text readers. The first byte chooses the
// reader (even: SRF, odd: SRM); the rest is the file. Whatever is read is then
// indexed, measured, edited and written, so that handles and counts taken
// from the file are exercised too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/printf.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell/srm.h"

namespace {

// The input as a file that the readers can open by name.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) {
        fd_ = memfd_create("kvfuzz", 0);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() {
        if (fd_ >= 0) close(fd_);
    }
    const char* Path() const { return path_.c_str(); }
    bool Ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

void Exercise(KvShell& shell, KvShlExtInfo& store) {
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    KvVec3 lo, hi;
    shell.GetBoundingBox(lo, hi);
    (void)shell.ComputeVolume();
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        KvVec3 n;
        shell.ComputeNormalOfPolygon(n, p);
        (void)table.CheckPolygonNeighbor(p, nullptr, &shell);
    }
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink) {
        KvShellWriteSrm(sink, shell, store);
        KvTextFileOutputStream out(sink);
        shell.WriteSrf(out, store.markedPolygon.GetN(), store.markedPolygon.GetArray(), store.roundVertex.GetN(),
                       store.roundVertex.GetArray());
        std::fclose(sink);
    }
    // Delete every other polygon and the vertices left unused, then tidy the store.
    store.EncacheSearchKey(shell);
    int k = 0;
    for (auto p = shell.FindNextPolygon(nullptr); p;) {
        auto next = shell.FindNextPolygon(p);
        if (k++ % 2 == 0) shell.DeletePolygon(p);
        p = next;
    }
    for (auto v = shell.FindNextVertex(nullptr); v;) {
        auto next = shell.FindNextVertex(v);
        if (shell.GetVertexReferenceCount(v) == 0) shell.DeleteVertex(v);
        v = next;
    }
    store.RemoveDeletedReference(shell);
    shell.CleanUp();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    KvDisableErrorPrintf();
    MemoryFile file(data + 1, size - 1);
    if (!file.Ok()) return 0;
    KvShell shell;
    KvShlExtInfo store;
    if (data[0] & 1) {
        KvShellLoadSrm(shell, store, file.Path());
    } else {
        shell.LoadSrf(file.Path(), &store.markedPolygon, &store.roundVertex);
    }
    Exercise(shell, store);
    return 0;
}
