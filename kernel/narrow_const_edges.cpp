/*
 * Walks across the surface from samples along each const edge and pairs the const edges whose
 * walks reach each other. Build fills the records, MarkMutualSide sets the state and partner of
 * their sides, and GetConstEdgeToDelete turns those marks into a list, so they have to run in that
 * order on the same shell. Records hold const edge handles and the key table holds record indices,
 * so both go stale once the const edges or the record order change. Build appends, so CleanUp
 * comes before a second run.
 */
#include "kernel/narrow_const_edges.h"

#include <algorithm>

#include "foundation/arc_length_polyline.h"
#include "kernel/const_edge_crawl.h"
#include "shelltools/crawl/crawler.h"

namespace {

// The const edge every hit of the side met, or null (also with no hits).
KvShellConstEdgeHandle SoleTarget(const JdNarrowConstEdgeSide& side) {
    if (side.hits.GetN() == 0) return nullptr;
    const KvShellConstEdgeHandle first = side.hits[0].met;
    // A side that faces one const edge for part of its length and another for the rest has no sole
    // target, so it cannot become mutual.
    for (const JdNarrowConstEdgeHit& h : side.hits)
        if (h.met != first) return nullptr;
    return first;
}

}  // namespace

int JdMutuallyNarrowConstEdgeFinder::MakeRecord(JdNarrowConstEdgeRecord& record, KvShellConstEdgeHandle ce,
                                                int minSamples, double thr, const JdShell& shell,
                                                KvShellCrawler& crawler) {
    record = JdNarrowConstEdgeRecord();
    record.constEdge = ce;
    KvArray<KvShellVertexHandle> w;
    int loop = 0;
    if (!shell.GetConstEdge(w, loop, ce) || w.GetN() < 2) return 0;
    const int64_t m = w.GetN();
    // At least as many samples as pieces: 5 vertices make 4 pieces when open and 5 in a loop, so
    // minSamples 3 gives 4 or 5 samples.
    const int64_t samples = std::max<int64_t>(minSamples, loop == 1 ? m : m - 1);
    KvArray<KvArray<KvShellPolygonHandle, 1>> fans;
    JdShellGetPolygonFansAlongConstEdge(fans, shell, ce);
    const int64_t k = fans.GetN();
    record.sides.Set(k, nullptr);
    KvArray<int, 1> hitEverywhere;
    hitEverywhere.Set(k, nullptr);
    KvHashTable<int64_t> sideOf(16);
    sideOf.EnableAutoResizing();
    for (int64_t i = 0; i < k; ++i) {
        hitEverywhere[i] = 1;
        for (KvShellPolygonHandle p : fans[i]) sideOf.AddElement(shell.shl.GetSearchKey(p), i);
    }
    KvArray<KvVec3> at;
    at.Set(m, nullptr);
    for (int64_t i = 0; i < m; ++i) shell.shl.GetVertexPosition(at[i], w[i]);
    KvArcLengthPolyline line;
    if (!line.SetPolyline(m, at.GetArray(), loop == 1 ? 1 : 0)) return 0;
    for (int64_t f = 0; f < samples; ++f) {
        // Samples sit in the middle of equal steps, away from the ends: 4 samples use 0.125,
        // 0.375, 0.625 and 0.875.
        line.SetParameter((static_cast<double>(f) + 0.5) / static_cast<double>(samples));
        const KvVec3 sample = line.GetPosition();
        const int64_t j = line.GetSegmentIndex();
        // The modulo serves the closing piece of a loop, where j is m - 1 and the next vertex is
        // w[0].
        const KvShellVertexHandle segment[2] = {w[j], w[(j + 1) % m]};
        int64_t n = 0;
        KvShellPolygonView polygons;
        if (!shell.searchTable.FindPolygonListByEdge(n, polygons, &shell.shl, segment[0], segment[1])) return 0;
        KvArray<int, 1> hitHere;
        hitHere.Set(k, nullptr);
        std::fill(hitHere.begin(), hitHere.end(), 0);
        for (int64_t q = 0; q < n; ++q) {
            KvShellConstEdgeHandle met = nullptr;
            if (!JdShellCrawlToConstEdge(met, crawler, shell, segment, sample, polygons[q], thr, 1, &ce)) continue;
            int64_t side = -1;
            if (!sideOf.FindElement(shell.shl.GetSearchKey(polygons[q]), &side)) continue;
            JdNarrowConstEdgeHit hit;
            hit.sample = sample;
            // Copied at once, because the next walk uses the same crawler.
            hit.end = crawler.currentPosition;
            hit.startPolygon = polygons[q];
            hit.segment[0] = segment[0];
            hit.segment[1] = segment[1];
            hit.met = met;
            record.sides[side].hits.Append(hit);
            hitHere[side] = 1;
        }
        // One sample without a hit rules the side out, however many hits its other samples gave.
        for (int64_t i = 0; i < k; ++i)
            if (!hitHere[i]) hitEverywhere[i] = 0;
    }
    // Counting down means the last element, swapped into slot i, has already been tested. Both
    // arrays shrink alike to keep their indices in step: flags 0, 1, 0 drop sides 2 and 0 and
    // leave side 1 in slot 0.
    for (int64_t i = k - 1; i >= 0; --i) {
        if (hitEverywhere[i]) continue;
        record.sides.DeleteBySwapping(i);
        hitEverywhere.DeleteBySwapping(i);
    }
    return record.sides.GetN() > 0 ? 1 : 0;
}

int JdMutuallyNarrowConstEdgeFinder::Build(int minSamples, double thr, JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvShellCrawler crawler;
    for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce)) {
        const int64_t at = records.GetN();
        if (!records.Resize(at + 1)) return 0;
        records.SetN(at + 1);
        if (!MakeRecord(records[at], ce, minSamples, thr, *s, crawler)) {
            // The rejected slot is reset before the count drops, so it keeps no hits.
            records[at] = JdNarrowConstEdgeRecord();
            records.SetN(at);
        }
    }
    return 1;
}

int JdMutuallyNarrowConstEdgeFinder::MarkMutualSide(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    keyTable.EnableAutoResizing();
    // The table is complete before any side is judged, since a partner's record may come later in
    // the list.
    for (int64_t i = 0; i < records.GetN(); ++i) keyTable.UpdateElement(s->GetConstEdgeKey(records[i].constEdge), i);
    for (int64_t i = 0; i < records.GetN(); ++i) {
        const KvShellConstEdgeHandle c = records[i].constEdge;
        for (JdNarrowConstEdgeSide& side : records[i].sides) {
            side.state = 2;
            side.partner = nullptr;
            const KvShellConstEdgeHandle e = SoleTarget(side);
            int64_t other = -1;
            if (!e || !keyTable.FindElement(s->GetConstEdgeKey(e), &other)) continue;
            for (const JdNarrowConstEdgeSide& back : records[other].sides)
                if (SoleTarget(back) == c) {
                    side.state = 1;
                    side.partner = e;
                    break;
                }
        }
    }
    return 1;
}

int JdMutuallyNarrowConstEdgeFinder::GetConstEdgeToDelete(KvArray<KvShellConstEdgeHandle>& out, JdShellGroup& group,
                                                          JdShellHandle shell) {
    out.Set(0, nullptr);
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    for (int64_t i = 0; i < records.GetN(); ++i) {
        const KvShellConstEdgeHandle c = records[i].constEdge;
        for (const JdNarrowConstEdgeSide& side : records[i].sides) {
            if (side.state != 1) continue;
            // With keys 12 and 30, const edge 12 is listed and 30 is not. The first mutual side
            // decides, so a const edge is listed at most once.
            if (!(s->GetConstEdgeKey(side.partner) < s->GetConstEdgeKey(c))) out.Append(c);
            break;
        }
    }
    return 1;
}

void JdMutuallyNarrowConstEdgeFinder::CleanUp() {
    for (int64_t i = 0; i < records.GetN(); ++i) records[i] = JdNarrowConstEdgeRecord();
    records.SetN(0);
    records.CleanUp();
    keyTable.CleanUp();
}
