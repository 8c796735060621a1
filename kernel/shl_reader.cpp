// Faceted SHL/TSHL shells into a kernel shell: the shell library's parser
// fills the polygon shell, and the face groups it found become the kernel's
// own, with const edges on their borders.
#include <cstdio>

#include "foundation/file_name.h"
#include "foundation/printf.h"
#include "kernel/shell_group.h"
#include "shell/shl.h"

int JdShell::LoadShl(const char* path) {
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return 0;
    KvShlReadRules rules;
    // A kernel face group is made only when every face it names was.
    rules.wholeFaceGroupsOnly = true;
    rules.name = path;
    rules.size = KvFileSize(path);
    KvShlExtInfo read;
    KvShellParseShl(shl, read, file, rules);
    std::fclose(file);
    for (const KvShlExtFaceGroup& group : read.faceGroup)
        AddFaceGroup(group.polygon.GetN(), group.polygon.GetArray(), group.id);
    KvPrintf("Imposing Constraints.\n");
    MakeConstEdgeFromFaceGroup();
    SetFileName(path);
    return 1;
}
