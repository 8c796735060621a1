// Fuzz target over the kernel's loading. The first byte chooses the road (its
// remainder by 14: the SRF, SRM, STL, DAT, MSH, MS3, BPP, PAR, PA2, SHL, NAS
// and DNM loaders by type word, the loader that sniffs a name without a
// known type, or the range file); the rest is the file. A small shell that loads is then cleaned up
// by facet repair (with orientation repair, short-edge collapse, overlap
// removal and unused-vertex removal on) and exported, so that what the file
// put into the kernel shell is exercised too.
#include <cstdint>
#include <cstdio>

#include "foundation/printf.h"
#include "fuzz/memory_file.h"
#include "kernel/facet_repair.h"
#include "kernel/fixrun_main.h"
#include "kernel/shell_group.h"
#include "shell/ext_info.h"

namespace {

class Quiet : public KvPrintf {
public:
    void Output(char*) override {}
};

void Exercise(JdShellGroup& group, JdShellHandle shell) {
    // The costly repairs only on small shells, so that one input stays quick.
    if (shell->shl.GetNumPolygon() <= 2000 && shell->shl.GetNumVertex() <= 6000) {
        KvFixRunParameter param;
        param.repair.reorient = 1;
        param.repair.deleteShortEdge = 1;
        param.repair.shortEdgeTol = 1e-3;
        param.repair.delOverlapPolygon = 1;
        param.repair.deleteUnusedVertex = 1;
        KvFixRunFacetRepair(1, group, shell, param.repair, 1.0);
    }
    KvShell plain;
    KvShlExtInfo ext;
    shell->ExportToKvShell(plain, ext);
    group.UndoToMark(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    KvDisableErrorPrintf();
    static Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    kvfuzz::MemoryFile file(data + 1, size - 1);
    if (!file.Ok()) return 0;
    static const char* const types[] = {"SRF", "SRM", "STL", "DAT", "MSH", "MS3",
                                        "BPP", "PAR", "PA2", "SHL", "NAS", "DNM"};
    constexpr int kTypes = static_cast<int>(sizeof types / sizeof types[0]);
    const int road = data[0] % (kTypes + 2);
    if (road == kTypes + 1) {
        KvArray<KvVec3> corners;
        KvFixRunReadRangeFile(corners, file.Path(), KvVec3(0, 0, 0), KvVec3(1, 1, 1));
        return 0;
    }
    JdShellGroup group;
    // The memory file's name ends in its number: never a type word.
    JdShellHandle shell =
        road < kTypes ? group.LoadFile(file.Path(), types[road]) : group.LoadGeneral(file.Path());
    if (shell) Exercise(group, shell);
    JdShellResetItemPools();
    return 0;
}
