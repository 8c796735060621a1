// Fuzz target over the shell's file readers. The first byte chooses the
// reader (its remainder by 6: SRF, SRM, STL, DAT, V/D/Q, MSH); the rest is the
// file. Whatever is read is then indexed, measured, repaired, edited and
// written, so that handles, counts and geometry taken from the file are
// exercised too.
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/printf.h"
#include "fuzz/memory_file.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell/shell_3d_tree.h"
#include "shell/srm.h"

namespace {

// Swallows what the readers and repairs print.
class Quiet : public KvPrintf {
public:
    void Output(char*) override {}
};

// The algorithms that look at the geometry; the costly ones only on small
// shells of small polygons (several are cubic in the corner count), so that
// one input stays quick.
void ExerciseGeometry(KvShell& shell, const KvVec3& lo, const KvVec3& hi) {
    const int64_t n = shell.GetNumPolygon();
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        if (shell.GetNumVertexOfPolygon(p) > 64) return;
    const KvVec3 centre = (lo + hi) / 2.0;
    if (n <= 200) {
        (void)shell.IsInsideSolid(centre, nullptr, nullptr, 0);
        KvArray<KvShellPolygonHandle> flipped;
        shell.RepairPolygonOrientationAssumingClosedShell(flipped);
        shell.RepairPolygonOrientationBasedOnNormal(flipped);
    }
    if (n <= 40) (void)shell.IsStarShape(centre);
    shell.AutoComputeNormalAll(1, 0);
    shell.AutoComputeVertexNormalAll(1);
    const double tolerance = 1e-3;
    shell.BuildVertexRepresentativeTable(&tolerance);
    KvShell3dTree tree;
    tree.Build(shell, nullptr, nullptr);
    KvShellVertexBoxList near;
    tree.MakeVertexList(near, lo, centre);
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        (void)shell.IsOverlappingPolygon(p);
    // Split the first few larger polygons, and one edge by a chain through a new vertex.
    KvArray<KvShellPolygonHandle> triangles;
    int split = 0;
    for (auto p = shell.FindNextPolygon(nullptr); p && split < 8;) {
        auto next = shell.FindNextPolygon(p);
        const int64_t corners = shell.GetNumVertexOfPolygon(p);
        if (corners > 3 && corners <= 64) {
            shell.Triangulate(triangles, p, split % 2);
            ++split;
        }
        p = next;
    }
    KvShellVertexHandle a, b;
    if (auto p = shell.FindNextPolygon(nullptr); p && shell.GetEdgeOfPolygon(a, b, p, 0)) {
        KvVec3 middle;
        shell.GetCenterOfEdge(middle, a, b);
        const KvShellVertexHandle chain[3] = {a, shell.AddVertex(middle), b};
        KvReplaceShellEdge(shell, a, b, 3, chain);
    }
    shell.SaveBinStl("/dev/null", "fuzz");
    shell.SaveAsciiStl("/dev/null", "fuzz");
}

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
    ExerciseGeometry(shell, lo, hi);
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
    static Quiet quiet;
    KvPrintf::SetRedirect(&quiet);
    kvfuzz::MemoryFile file(data + 1, size - 1);
    if (!file.Ok()) return 0;
    KvShell shell;
    KvShlExtInfo store;
    switch (data[0] % 6) {
        case 0:
            shell.LoadSrf(file.Path(), &store.markedPolygon, &store.roundVertex);
            break;
        case 1:
            KvShellLoadSrm(shell, store, file.Path());
            break;
        case 2:
            shell.LoadStl(file.Path());
            break;
        case 3:
            shell.LoadDat(file.Path());
            break;
        case 4:
            shell.LoadVdq(file.Path());
            break;
        default:
            shell.LoadMsh(file.Path());
            break;
    }
    Exercise(shell, store);
    return 0;
}
