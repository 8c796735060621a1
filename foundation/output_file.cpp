#include "foundation/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

void KvRemovePartialOutput(const char* name) {
    struct stat info {};
    if (!name || ::lstat(name, &info) != 0 || !S_ISREG(info.st_mode)) return;
    ::unlink(name);
}
