/*
 * Runs hole removal from command words, on a shell loaded from a file or on one handed in by the
 * caller. Words are parsed first, then the lattice is fitted to the shell and a search table is
 * made available, since the passes rely on both. Three removal passes follow: by ray candidates,
 * by visibility and by axis crawling. A loaded shell is saved at the end, while a caller's shell
 * is changed in place and not written.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/constants.h"
#include "foundation/error.h"
#include "foundation/file_name.h"
#include "foundation/printf.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/srm.h"
#include "shelltools/holes/hole_remover.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

constexpr int64_t kLatticeCells = 160000;
constexpr double kDepthRatioLimit = 4.0;

// A finite, positive number that is the whole word.
bool ParseDiameter(double& value, const char* word) {
    char* end = nullptr;
    const double v = std::strtod(word, &end);
    // Rejects an empty word, trailing text as in "5mm", infinities, NaN, zero and negatives; value
    // is untouched then, so the earlier diameter stands.
    if (end == word || *end != '\0' || !std::isfinite(v) || !(v > 0.0)) return false;
    value = v;
    return true;
}

}  // namespace

// Words are read in option and value pairs from index 0, so argv must not begin with a program
// name. A known option without a value fails too, and settings read before the bad word stay
// changed.
int KvShellHoleRemoverParameter::RecognizeCommandParameter(int argc, const char* const argv[]) {
    for (int i = 0; i < argc; i += 2) {
        const char* word = argv[i];
        const bool hasValue = i + 1 < argc;
        bool ok = hasValue;
        if (ok && std::strcmp(word, "-in") == 0)
            inputFileName.Set(argv[i + 1]);
        else if (ok && std::strcmp(word, "-out") == 0)
            outputFileName.Set(argv[i + 1]);
        else if (ok && std::strcmp(word, "-diameter") == 0)
            ok = ParseDiameter(diameter, argv[i + 1]);
        else
            ok = false;
        if (!ok) {
            KvErrorPrintf("Unrecognized Parameter %s\n", word);
            return 0;
        }
    }
    return 1;
}

int KvShellHoleRemoverLoadShell(KvShell& shell, KvShlExtInfo& ext, KvShellLattice& lattice, int64_t nCell,
                                const char* fileName) {
    const KvFileType type = fileName ? KvIdentifyFileTypeByExtension(fileName) : KV_FILETYPE_NONE;
    int loaded = 0;
    if (type == KV_FILETYPE_SRF || type == KV_FILETYPE_SRM) {
        loaded = KvShellLoadSrm(shell, ext, fileName);
    } else if (type == KV_FILETYPE_STL) {
        ext.CleanUp();
        loaded = shell.LoadStl(fileName);
    }
    // The lattice domain is set only after a successful load, because it is derived from the
    // shell.
    if (loaded != 1 || lattice.SetDomain(&shell, nCell) != 1) {
        KvErrorPrintf("Cannot Load the File.");
        return 0;
    }
    return 1;
}

namespace {

// The three passes over a shell with its lattice and search table.
void RemoveHoles(KvShell& shell, KvShlExtInfo& ext, KvShellLattice& lattice, double diameter) {
    // Rays and crawls go along the normals: an SRF without normal lines
    // would otherwise shoot no ray at all.
    shell.AutoComputeNormalAll(0, 0);
    KvShellRayList rays;
    KvShellMakeRayList(rays, shell, lattice, 0);
    KvShellHoleRemover remover;
    remover.CleanUp();
    // The remover keeps the address of rays, so the list has to outlive its use.
    remover.SetShell(&shell, &rays);
    remover.MakeShortRayPolygonList(diameter);
    remover.FindHoleCandidate(diameter);
    // Colouring comes before the through-hole filter, so candidates rejected there stay yellow as
    // well.
    for (KvShellHoleCandidateItem* c = remover.candidate.FindNext(nullptr); c; c = remover.candidate.FindNext(c))
        for (KvShellPolygonHandle p : c->payload.polygon) shell.SetColorOfPolygon(p, KvYellowColor());
    remover.DeleteNonThroughHoleCandidate(lattice);
    // Keys are cached while the polygons to be removed still exist; the matching cleanup of
    // references follows the last pass.
    ext.EncacheSearchKey(shell);
    KvArray<KvShellPolygonHandle> removal;
    KvKeyStore used(16);
    remover.RemoveHole(removal, used, shell, lattice);
    KvShellRemoveHoleByVisibility(shell, lattice, diameter);
    KvShellRemoveHoleByAxisCrawling(shell, lattice, remover, diameter, kDepthRatioLimit);
    ext.RemoveDeletedReference(shell);
    // Closing triangles carry no normal yet; give them their vertex order's.
    shell.AutoComputeNormalAll(0, 0);
}

// Returns 0 on success, unlike the loader, because the value becomes the program result. STL can
// be read but is refused here.
int SaveResult(KvShell& shell, KvShlExtInfo& ext, const KvString& outputName) {
    const char* name = outputName.GetLength() > 0 ? outputName.GetText() : "";
    const KvFileType type = KvIdentifyFileTypeByExtension(name);
    if (type != KV_FILETYPE_SRF && type != KV_FILETYPE_SRM) {
        KvErrorPrintf("Only .SRF/.SRM can be accepted as output file.\n");
        return KV_ERR_WRITE;
    }
    if (KvShellSaveSrm(name, shell, ext) != 1) {
        KvErrorPrintf("Cannot write %s\n", name);
        return KV_ERR_WRITE;
    }
    return 0;
}

}  // namespace

int KvShellHoleRemoverMain(int argc, const char* const argv[], KvShell* shell, KvShlExtInfo* ext) {
    KvShellHoleRemoverParameter parameter;
    if (parameter.RecognizeCommandParameter(argc, argv) != 1) return KV_ERR_PARAMETER;
    KvShellLattice lattice(256);
    lattice.EnableAutoResizingPolygonToCellTable(256, 65536);
    KvShell ownShell;
    KvShlExtInfo ownExt;
    // Both pointers are needed to work in place; if either is null, the other is ignored and the
    // input file is used.
    const bool fromFile = !shell || !ext;
    if (fromFile) {
        shell = &ownShell;
        ext = &ownExt;
        if (!KvShellHoleRemoverLoadShell(*shell, *ext, lattice, kLatticeCells, parameter.inputFileName.GetLength() > 0 ? parameter.inputFileName.GetText() : nullptr))
            return KV_ERR_FILE_NOT_FOUND;
    } else if (lattice.SetDomain(shell, kLatticeCells) != 1) {
        return KV_ERR_PARAMETER;
    }
    KvShellSearchTable* ownTable = nullptr;
    if (!shell->GetSearchTable()) {
        ownTable = new KvShellSearchTable(256);
        ownTable->EnableAutoResizing(256, 65536);
        shell->AttachSearchTable(ownTable);
    }
    RemoveHoles(*shell, *ext, lattice, parameter.diameter);
    const int result = fromFile ? SaveResult(*shell, *ext, parameter.outputFileName) : 0;
    if (ownTable) {
        // Detached before deletion so that a caller's shell does not keep a pointer to a freed
        // table. A table the caller had attached is left alone.
        shell->DetachSearchTable();
        delete ownTable;
    }
    return result;
}
