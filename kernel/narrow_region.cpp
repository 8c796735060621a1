/*
 * Crawls from the pieces of a shell's const edges into the polygons that use them, and records the
 * polygons passed when another const edge is met within the width. A second step weighs the
 * recorded polygons by area in each face group and lists the groups that are mostly narrow. The
 * two steps share only the record, so the marking has to run first, on the same shell; with an
 * empty record, only face groups without area are listed.
 */
#include "kernel/narrow_region.h"

#include "foundation/constants.h"
#include "kernel/const_edge_crawl.h"
#include "shelltools/crawl/crawler.h"

namespace {

// The plain average of the corner positions, not the centroid of the area; a polygon without
// corners gives the origin.
KvVec3 Centre(const KvShell& shl, KvShellPolygonHandle p) {
    KvArray<KvVec3, 16> at;
    shl.GetPolygonVertexPositions(at, p);
    KvVec3 sum(0, 0, 0);
    for (const KvVec3& x : at) sum = sum + x;
    return at.GetN() > 0 ? sum / static_cast<double>(at.GetN()) : sum;
}

void MarkAcrossPiece(JdShellNarrowRegionInfo& info, KvShellCrawler& crawler, const JdShell& s,
                     KvShellConstEdgeHandle ce, KvShellVertexHandle a, KvShellVertexHandle b, double width) {
    const KvShell& shl = s.shl;
    KvVec3 pa, pb;
    shl.GetVertexPosition(pa, a);
    shl.GetVertexPosition(pb, b);
    const double length = (pb - pa).Length();
    // Written as a negated comparison so that a length that is not a number is turned away too;
    // the division below needs a real length.
    if (!(length > KvTolerance)) return;
    const KvVec3 d = (pb - pa) / length, middle = (pa + pb) * 0.5;
    int64_t n = 0;
    KvShellPolygonView users;
    if (!s.searchTable.FindPolygonListByEdge(n, users, &shl, a, b)) return;
    KvArray<KvShellPolygonHandle> polygons;
    users.CopyTo(polygons);
    for (KvShellPolygonHandle p : polygons) {
        const KvVec3 c = Centre(shl, p);
        // The polygon's centre dropped at a right angle onto the line of the piece. The end of the
        // crawl is measured from here, not from the middle of the piece.
        const KvVec3 foot = pa + d * (c - pa).Dot(d);
        KvShellConstEdgeHandle met = nullptr;
        crawler.Initialize();
        if (!JdShellCrawlToConstEdge(met, crawler, s, a, b, middle, p, width, 1, &ce)) continue;
        const int64_t passed = crawler.pathPolygon.GetN();
        if ((crawler.currentPosition - foot).Length() >= width || passed < 2) continue;
        // The last polygon of the path is left out: a path of three marks the first two, and a
        // path of one was already turned away above.
        for (int64_t i = 0; i + 1 < passed; ++i) {
            const KvShellPolygonHandle q = crawler.pathPolygon[i];
            // Strips reached from both of their sides cross the same polygons twice; appending
            // only for a new key keeps the list free of repeats.
            if (info.narrowPolygonKeys.AddKey(shl.GetSearchKey(q)) == 1) info.narrowPolygons.Append(q);
        }
    }
}

}  // namespace

void JdShellNarrowRegionInfo::CleanUp() {
    narrowPolygonKeys.ClearKeepingBuckets();
    narrowPolygons.Set(0, nullptr);
}

int JdMarkNarrowRegion(JdShellNarrowRegionInfo& info, JdShellGroup& group, JdShellHandle shell, double width) {
    KvShellCrawler crawler;
    info.CleanUp();
    const JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce)) {
        int64_t count = 0;
        const KvShellVertexHandle* v = nullptr;
        int loop = 0;
        if (!s->GetConstEdgeVertexPointer(count, v, loop, ce)) continue;
        KvArray<KvShellVertexHandle> list;
        list.Set(count, v);
        for (int64_t i = 0; i + 1 < list.GetN(); ++i) MarkAcrossPiece(info, crawler, *s, ce, list[i], list[i + 1], width);
    }
    return 1;
}

int JdFindNarrowFaceGroup(KvArray<JdShellFaceGroupHandle>& out, const JdShellNarrowRegionInfo& info,
                          JdShellGroup& group, JdShellHandle shell) {
    out.Set(0, nullptr);
    const JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg)) {
        KvArray<KvShellPolygonHandle> members;
        s->GetFaceGroupLivePolygon(members, fg);
        double all = 0.0, narrow = 0.0;
        for (KvShellPolygonHandle p : members) {
            const double area = s->shl.GetAreaOfPolygon(p);
            all += area;
            if (info.narrowPolygonKeys.IsIncluded(s->shl.GetSearchKey(p))) narrow += area;
        }
        if (narrow >= 0.9 * all) out.Append(fg);
    }
    return 1;
}
