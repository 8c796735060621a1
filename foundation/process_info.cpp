/*
 * Writes a small text file identifying the running process and reports its name only once it is
 * complete. The start time comes from /proc; a failure after creation removes the file again.
 */
#include "foundation/process_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/printf.h"

namespace {

// Start of the process in clock ticks after boot (/proc/self/stat, field 22),
// the stand-in of the creation time the file records.
unsigned long long ProcessStartTime() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The command name may itself hold spaces or parentheses, as in "7 (a) b) S 1", so only the
    // last ')' ends it safely for splitting.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    unsigned long long start = 0;
    // Fields after the command name start at field 3.
    for (int i = 3; i <= 22 && (rest >> field); ++i)
        if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
    return start;
}

}  // namespace

void KvWriteProcessInfoFile(KvString& written, const char* name, const char* firstLine) {
    // Cleared first, so each early return leaves it empty.
    written.Set("");
    if (!name || !name[0]) return;
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        KvErrorPrintf("Process information file %s not written (it exists or cannot be created).\n", name);
        return;
    }
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        ::unlink(name);
        return;
    }
    const unsigned long long start = ProcessStartTime();
    bool ok = std::fprintf(file, "%s\n", firstLine) >= 0;
    ok = ok && std::fprintf(file, "%d %d\n", static_cast<int>(start & 0x7fffffffULL),
                            static_cast<int>((start >> 32) & 0x7fffffffULL)) >= 0;
    ok = ok && std::fprintf(file, "%d#\n", static_cast<int>(::getpid())) >= 0;
    // fclose flushes the buffered text, so a full disk may show only here. It stands before && so
    // that the file is closed even after a failed print.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        ::unlink(name);
        return;
    }
    written.Set(name);
}
