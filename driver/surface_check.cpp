/*
 * Examines surfaces around the stages: it stops the run on defects, counts the volumes in use and
 * names the kind of an input file. The step check compares the user's levels with the current
 * step, copies the shell into a kernel group and passes it to the defect report, which prints
 * positions and exits. The volume queries share one rule, that a volume matters when it owns a
 * face group with polygons. The file kind comes from the extension first and from the file's first
 * bytes only when the extension tells nothing.
 */
#include "driver/surface_check.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "driver/batch_parameter.h"
#include "foundation/error.h"
#include "foundation/interrupt.h"
#include "foundation/printf.h"
#include "kernel/surface_defect_report.h"
#include "shell/ext_info.h"

namespace {

constexpr int64_t kMaxListed = 100;

// The note about further positions appears only past the limit: 100 positions print without it,
// while 101 print 100 lines and then the note.
void PrintPositions(const char* format, const KvArray<KvVec3, 1>& positions, const char* more) {
    for (int64_t i = 0; i < positions.GetN() && i < kMaxListed; ++i) {
        KvString xyz;
        xyz.Printf("%10.6lf %10.6lf %10.6lf", positions[i].x, positions[i].y, positions[i].z);
        KvPrintf(format, xyz.GetText());
    }
    if (positions.GetN() > kMaxListed) KvPrintf("%s", more);
}

// Ids of the face groups that hold at least one polygon.
std::unordered_set<int> UsedFaceGroupIds(const KvShlExtInfo& ext) {
    // A group counts as used when either of its two lists, polygons or polygon keys, has an entry.
    std::unordered_set<int> ids;
    for (const KvShlExtFaceGroup& fg : ext.faceGroup)
        if (fg.polygon.GetN() > 0 || fg.polygonKey.GetN() > 0) ids.insert(fg.id);
    return ids;
}

bool OwnsUsedFaceGroup(const KvShlExtVolume& volume, const std::unordered_set<int>& used) {
    for (int id : volume.faceGroup)
        if (used.count(id)) return true;
    return false;
}

// Upper-cases ASCII letters, stepping over both bytes of a double-byte
// character.
void UpperCaseSingleBytes(std::string& line) {
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // The second byte of a double-byte character can have the value of an ASCII letter, so it
        // must be skipped with its lead byte. For the bytes 131, 97 the 97 stays as it is,
        // although alone it would turn from a into A.
        if ((c >= 129 && c <= 159) || c >= 224) {
            ++i;
            continue;
        }
        if (c >= 'a' && c <= 'z') line[i] = static_cast<char>(c - 'a' + 'A');
    }
}

bool FirstLineStartsWithSurf(const char* fileName) {
    FILE* file = std::fopen(fileName, "rb");
    if (!file) return false;
    std::string line;
    // Stops at four bytes, a line end or the end of the file, so a large binary file costs no more
    // than a short read. A shorter line such as "SU" simply fails the comparison below.
    for (int c; (c = std::fgetc(file)) != EOF && c != '\n' && line.size() < 4;) line.push_back(static_cast<char>(c));
    std::fclose(file);
    UpperCaseSingleBytes(line);
    return line.compare(0, 4, "SURF") == 0;
}

}  // namespace

void KvReportSurfaceDefect(JdShellGroup& group, JdShellHandle shell, int checkNonManifold,
                           int checkSelfIntersection, int nThread) {
    KvSurfaceDefectReport report;
    // Both checks run before anything is printed; the order of the two blocks below decides which
    // error code wins when both kinds of defect exist.
    report.CheckShell(group, shell, checkNonManifold, checkSelfIntersection, KvClampThreadCount(nThread));
    if (checkSelfIntersection && report.numSelfIntersection > 0) {
        KvPrintf("%d intersections.\n", static_cast<int>(report.numSelfIntersection));
        PrintPositions("Intersection at (%s)\n", report.selfIntersectionCenter,
                       "Showing only first 100 detected intersections.\n");
        KvExitWithErrorCode(35012, "");
    }
    // Either kind is enough: 3 non-manifold and 2 hanging edges are announced as 5, and then
    // listed separately.
    if (checkNonManifold && report.numNonManifoldEdge + report.numHangingEdge > 0) {
        KvPrintf("%d hanging or non-manifold edges.\n",
                 static_cast<int>(report.numNonManifoldEdge + report.numHangingEdge));
        PrintPositions("Non-Manifold edge at (%s)\n", report.nonManifoldEdgeCenter, "Showing only first 100.\n");
        PrintPositions("Hanging edge at (%s)\n", report.hangingEdgeCenter, "Showing only first 100.\n");
        KvExitWithErrorCode(35013, "");
    }
}

void KvCheckSurfaceAtStep(const KvBatchParameter& parameter, const KvShell& shell, const KvShlExtInfo& ext,
                          int step) {
    // A level equal to the step switches the check on, so level 2 does nothing at step 1. With
    // neither check due, the method returns before paying for the kernel copy.
    const int nonManifold = parameter.nonManifoldCheck == step ? 1 : 0;
    const int selfIntersection = parameter.selfIntersectionCheck == step ? 1 : 0;
    if (!nonManifold && !selfIntersection) return;
    JdShellGroup group;
    JdShellHandle copy = group.CreateShellFromKvShell(shell, ext);
    if (!copy) return;
    // A thread count of zero or less stands for the default number.
    const int threads = parameter.threadCount > 0 ? parameter.threadCount : KvGetDefaultNumberOfThreads();
    KvReportSurfaceDefect(group, copy, nonManifold, selfIntersection, threads);
}

// A volume counts once however many used groups it owns. If group 1 has polygons and group 2 has
// none, a volume with groups 1 and 2 counts and one with group 2 alone does not.
int KvCountVolumeGroups(const KvShell&, const KvShlExtInfo& ext) {
    const std::unordered_set<int> used = UsedFaceGroupIds(ext);
    int count = 0;
    for (const KvShlExtVolume& volume : ext.volume)
        if (OwnsUsedFaceGroup(volume, used)) ++count;
    return count;
}

int KvFindFirstVolumeId(const KvShell&, const KvShlExtInfo& ext) {
    const std::unordered_set<int> used = UsedFaceGroupIds(ext);
    for (const KvShlExtVolume& volume : ext.volume)
        if (OwnsUsedFaceGroup(volume, used)) return volume.id;
    return -1;
}

KvFileType KvIdentifyInputFile(KvString& name, const char* fileName) {
    // Indexed by the numeric value of the file type, so the order must follow that enumeration.
    // With 21 entries kLast is 20, and a kind outside 1 to 20 gets an empty name.
    static const char* const kNames[] = {"",    "SRF", "SRM", "DNM", "FLD", "STP", "YFS", "MSH", "MS3", "STL", "BMP",
                                         "PNG", "S2D", "PAR", "NAS", "INP", "INP", "HGC", "HBS", "SHL", "TSHL"};
    constexpr int kLast = static_cast<int>(sizeof kNames / sizeof kNames[0]) - 1;
    KvFileType kind = KvIdentifyFileTypeByExtension(fileName);
    if (kind == KV_FILETYPE_NONE) {
        // A file that cannot be opened also gives false here and is therefore taken as ASCII STL.
        if (FirstLineStartsWithSurf(fileName)) {
            std::printf("Identified it SRF\n");
            kind = KV_FILETYPE_SRF;
        } else {
            std::printf("Identified as ASCII STL\n");
            kind = KV_FILETYPE_STL;
        }
    }
    name.Set(kind >= 1 && kind <= kLast ? kNames[kind] : "");
    return kind;
}
