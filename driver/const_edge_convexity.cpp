/*
 * Tells for each const edge whether its sharp polygon pairs bend outward or inward, and prints one
 * line when they agree. The report first maps polygons to face groups and makes sure the shell has
 * a search table. It then classifies each edge pair by pair, asking the midpoint test about the
 * sharp ones, and reads the verdict from the collected flags.
 */
#include <cstdint>
#include <unordered_map>

#include "driver/cfd_pipeline.h"
#include "foundation/printf.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"

namespace {

// Polygons whose normals meet at a dot product below this (about 20
// degrees apart) make a sharp edge.
constexpr double kSharpCosine = 0.939692620786;

struct Convexity {
    bool bare = false;
    bool layered = false;
    bool convex = false;
    bool concave = false;
};

// Follows the const edge's vertex pairs until one is not an edge of exactly
// two polygons.
Convexity ClassifyConstEdge(const KvShell& shell, const KvShellSearchTable& table, const KvShlExtConstEdge& ce,
                            const KvShlExtInfo& ext, const std::unordered_map<uint32_t, int64_t>& faceGroupOf) {
    Convexity c;
    auto note = [&](KvShellPolygonHandle p) {
        // A polygon in no face group counts as bare.
        const auto found = faceGroupOf.find(shell.GetSearchKey(p));
        const bool layered = found != faceGroupOf.end() && ext.faceGroup[found->second].nLayer >= 1;
        (layered ? c.layered : c.bare) = true;
    };
    for (int64_t i = 0; i + 1 < ce.vertex.GetN(); ++i) {
        int64_t count = 0;
        KvShellPolygonView pair;
        table.FindPolygonListByEdge(count, pair, &shell, ce.vertex[i], ce.vertex[i + 1]);
        // The pairs before the break still count for the verdict.
        if (count != 2 || !pair) break;
        note(pair[0]);
        note(pair[1]);
        // Nearly flat pairs give no direction, but their groups are already noted.
        if (shell.GetNormalOfPolygon(pair[0]).Dot(shell.GetNormalOfPolygon(pair[1])) >= kSharpCosine) continue;
        (KvIsConvexEdge(shell, pair[0], pair[1]) ? c.convex : c.concave) = true;
    }
    return c;
}

}  // namespace

int KvIsConvexEdge(const KvShell& shell, KvShellPolygonHandle first, KvShellPolygonHandle second) {
    KvVec3 a, b;
    shell.GetCenterOfPolygon(a, first);
    shell.GetCenterOfPolygon(b, second);
    const KvVec3 middle = (a + b) * 0.5;
    // On a unit cube the top and a side have centres (0.5, 0.5, 1) and (1, 0.5, 0.5). The midpoint
    // gives -0.25 against both normals, so the edge is convex.
    const bool behindFirst = shell.GetNormalOfPolygon(first).Dot(middle - a) < 0.0;
    const bool behindSecond = shell.GetNormalOfPolygon(second).Dot(middle - b) < 0.0;
    return behindFirst && behindSecond ? 1 : 0;
}

void KvReportConstEdgeConvexity(KvShell& shell, const KvShlExtInfo& ext) {
    // A polygon listed in two groups keeps the first.
    std::unordered_map<uint32_t, int64_t> faceGroupOf;
    for (int64_t g = 0; g < ext.faceGroup.GetN(); ++g)
        for (KvShellPolygonHandle p : ext.faceGroup[g].polygon)
            if (p) faceGroupOf.emplace(shell.GetSearchKey(p), g);
    KvShellSearchTable own(1024);
    const bool attach = shell.GetSearchTable() == nullptr;
    if (attach) {
        own.EnableAutoResizing();
        shell.AttachSearchTable(&own);
    }
    const KvShellSearchTable& table = *shell.GetSearchTable();
    for (const KvShlExtConstEdge& ce : ext.constEdge) {
        const Convexity c = ClassifyConstEdge(shell, table, ce, ext, faceGroupOf);
        if (c.bare && c.layered) continue;
        if (c.convex && !c.concave) KvPrintf("Const Edge %d is convex.\n", ce.id);
        if (c.concave && !c.convex) KvPrintf("Const Edge %d is concave.\n", ce.id);
    }
    // The temporary table is local, so the shell must let go of it before returning; a table it
    // already had stays attached.
    if (attach) shell.DetachSearchTable();
}
