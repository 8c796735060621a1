// The fillet slayer: removes the const edges that split each fillet pair
// and its middle strip into separate regions, on a working copy of the
// const edges written back in one step.
#include <vector>

#include "foundation/printf.h"
#include "kernel/fillet_local.h"
#include "kernel/fillets.h"
#include "shelltools/constedge/const_edge_container.h"
#include "shelltools/crawl/crawler.h"

namespace {

constexpr double kCos5 = 0.996194698092;

// The other polygon on an edge used by exactly two, or null.
KvShellPolygonHandle Neighbour(const JdShell& s, KvShellPolygonHandle p, KvShellVertexHandle a,
                               KvShellVertexHandle b) {
    int64_t n = 0;
    KvShellPolygonView list;
    // A border edge (one polygon) and a non-manifold edge (three or more) both give null. The two
    // merge steps act only on a neighbour found here, so they leave const edges at such places
    // alone.
    if (!s.searchTable.FindPolygonListByEdge(n, list, &s.shl, a, b) || n != 2) return nullptr;
    return list[0] == p ? list[1] : list[0];
}

// The two polygons of an edge used by exactly two.
bool PolygonsOfPiece(KvShellPolygonHandle out[2], const JdShell& s, KvShellVertexHandle a, KvShellVertexHandle b) {
    int64_t n = 0;
    KvShellPolygonView list;
    if (!s.searchTable.FindPolygonListByEdge(n, list, &s.shl, a, b) || n != 2) return false;
    out[0] = list[0];
    out[1] = list[1];
    return true;
}

// Deletes every const edge on the piece; the deleted ones' open ends are
// appended to `ends` when given. True when one was deleted.
bool DeleteOnPiece(KvShellConstEdgeContainer& work, const KvShell& shell, KvShellVertexHandle a,
                   KvShellVertexHandle b, KvArray<KvShellVertexHandle>* ends = nullptr) {
    KvArray<KvShellConstEdgeHandle> on;
    work.FindConstEdgeFromEdgePiece(shell, a, b, on);
    for (KvShellConstEdgeHandle ce : on) {
        if (!work.IsValidConstEdgeHandle(ce) || work.IsFrozenConstEdgeHandle(ce)) continue;
        int64_t n = 0;
        const KvShellVertexHandle* v = nullptr;
        work.GetConstEdge(ce, n, v);
        // The ends are read before the deletion, while the vertex list still belongs to a live
        // const edge. A loop has no open ends and adds none.
        if (ends && !work.IsLoop(ce) && n > 1) {
            ends->Append(v[0]);
            ends->Append(v[n - 1]);
        }
        work.DeleteConstEdge(shell, ce);
    }
    return on.GetN() > 0;
}

// Every const edge cut into one-piece const edges; each piece keeps the
// link to the shell const edge it came from.
void SplitIntoPieces(KvShellConstEdgeContainer& work, const KvShell& shell) {
    // The handles are collected first because the splitting below creates const edges, and a walk
    // over the live container could meet the new pieces as well.
    std::vector<KvShellConstEdgeHandle> all;
    for (KvShellConstEdgeHandle ce = work.FindNextConstEdge(nullptr); ce; ce = work.FindNextConstEdge(ce))
        all.push_back(ce);
    for (KvShellConstEdgeHandle ce : all) {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        work.GetConstEdge(ce, n, list);
        std::vector<KvShellVertexHandle> v(list, list + n);
        // The closing piece of a loop has to be added by hand: vertices A B C become A B C A and
        // give the pieces AB, BC and CA. Without it CA would lose its const edge.
        if (work.IsLoop(ce) && n > 2) v.push_back(v[0]);
        if (v.size() < 2) continue;
        // New const edges take the pieces from the second on, and ce itself is cut down to the
        // first. For A B C D, i runs over 1 and 2 and makes BC and CD, while ce keeps AB.
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            KvShellConstEdgeHandle piece = work.CreateConstEdge();
            if (!piece) break;
            KvShellConstEdgeContainer::CopyConstEdgeAttribute(piece, ce);
            work.SetConstEdgeLink(piece, work.GetConstEdgeLink(ce));
            work.ModifyConstEdgeVtList(piece, shell, 2, &v[i]);
        }
        work.SetLoopFlag(ce, shell, 0);
        work.ModifyConstEdgeVtList(ce, shell, 2, v.data());
    }
}

// Numbers the regions that the const edges in work_ bound. The ids live in the shell's polygon
// scratch, so nothing else may write that scratch while they are in use. Fill follows work_ as it
// is at the call, while ids change only through SetId; the merge steps rely on this, comparing old
// ids while the const edges between them disappear. Ids count upward and are not reused.
class Regions {
public:
    Regions(JdShellGroup& group, JdShellHandle shell, const JdShell& s, const KvShellConstEdgeContainer& work)
        : group_(group), shell_(shell), s_(s), work_(work) {}

    int Id(KvShellPolygonHandle p) const { return group_.GetPolygonScratch(shell_, p); }
    void SetId(KvShellPolygonHandle p, int id) { group_.SetPolygonScratch(shell_, p, id); }
    int NewId() { return next_++; }
    void Fill(KvArray<KvShellPolygonHandle>& out, KvShellPolygonHandle seed) const {
        KvArray<KvShellPolygonHandle> group;
        work_.MakePolygonGroupBoundedByConstEdge(group, s_.shl, seed);
        for (KvShellPolygonHandle p : group) out.Append(p);
    }
    // Ids 0 .. R-1 for the regions there are now; R.
    int Number() {
        const KvShell& shl = s_.shl;
        for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) SetId(p, -1);
        KvArray<KvShellPolygonHandle> region;
        for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) {
            if (Id(p) >= 0) continue;
            region.Set(0, nullptr);
            Fill(region, p);
            const int id = NewId();
            for (KvShellPolygonHandle q : region) SetId(q, id);
            // When the fill gives nothing back, the seed still gets an id, so that no polygon
            // keeps -1.
            if (region.GetN() == 0) SetId(p, id);
        }
        return next_;
    }
    void Renumber(const KvArray<KvShellPolygonHandle>& polygons) {
        const int id = NewId();
        for (KvShellPolygonHandle p : polygons) SetId(p, id);
    }

private:
    JdShellGroup& group_;
    JdShellHandle shell_;
    const JdShell& s_;
    const KvShellConstEdgeContainer& work_;
    int next_ = 0;
};

template <typename F>
void ForEachPolygonEdge(const KvShell& shl, KvShellPolygonHandle p, F f) {
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    if (!shl.GetVertexListOfPolygon(n, v, p)) return;
    std::vector<KvShellVertexHandle> corners(v, v + n);
    for (int64_t k = 0; k < n; ++k) f(corners[k], corners[(k + 1) % n]);
}

KvShellPolygonHandle Middle(const KvArray<KvShellPolygonHandle>& list) { return list[list.GetN() / 2]; }

// Step 1: the regions of the two fillets and the middle strip become one.
void MergeFilletRegions(KvShellConstEdgeContainer& work, Regions& regions, const JdShell& s,
                        const JdFilletPairList& list) {
    KvPrintf("Fillet Slayer Step 1 of 2\n");
    KvProgressCounter progress;
    progress.Begin(list.GetN());
    for (auto* item = list.first; item; item = item->next) {
        progress.Increment();
        const JdFilletPair& r = item->payload;
        if (r.polygonsA.GetN() == 0 || r.polygonsB.GetN() == 0 || r.middlePolygons.GetN() == 0) continue;
        const int a = regions.Id(Middle(r.polygonsA)), b = regions.Id(Middle(r.polygonsB)),
                  c = regions.Id(Middle(r.middlePolygons));
        // One common id means that the three already form one region, for instance after an
        // earlier pair has merged them.
        if (a == b && b == c) continue;
        KvArray<KvShellPolygonHandle> l;
        // All three regions are gathered before the first deletion. When two of the three are the
        // same region its polygons are listed twice, which only repeats work.
        regions.Fill(l, Middle(r.polygonsA));
        regions.Fill(l, Middle(r.polygonsB));
        regions.Fill(l, Middle(r.middlePolygons));
        auto among = [&](int id) { return id == a || id == b || id == c; };
        for (KvShellPolygonHandle p : l)
            ForEachPolygonEdge(s.shl, p, [&](KvShellVertexHandle x, KvShellVertexHandle y) {
                const KvShellPolygonHandle n = Neighbour(s, p, x, y);
                // Only edges between two different regions out of the three are opened. With a =
                // 4, b = 7 and c = 5, a const edge between 4 and 5 goes, one between 4 and 9 stays
                // as outer boundary, and one with 4 on both sides stays too.
                if (n && regions.Id(p) != regions.Id(n) && among(regions.Id(p)) && among(regions.Id(n)))
                    DeleteOnPiece(work, s.shl, x, y);
            });
        regions.Renumber(l);
    }
    progress.End();
}

// Step 2: the middle strip itself becomes one region.
void MergeMiddleStrips(KvShellConstEdgeContainer& work, Regions& regions, const JdShell& s,
                       const JdFilletPairList& list) {
    KvPrintf("Fillet Slayer Step 2 of 2\n");
    KvProgressCounter progress;
    progress.Begin(list.GetN());
    for (auto* item = list.first; item; item = item->next) {
        progress.Increment();
        const KvArray<KvShellPolygonHandle>& middle = item->payload.middlePolygons;
        if (middle.GetN() < 2) continue;
        // The ids are left alone until the whole strip has been walked, so e keeps standing for
        // the first strip polygon's region as it was at the start.
        const int e = regions.Id(middle[0]);
        bool deleted = false;
        for (int64_t i = 1; i < middle.GetN(); ++i) {
            if (regions.Id(middle[i]) == e) continue;
            KvArray<KvShellPolygonHandle> g;
            regions.Fill(g, middle[i]);
            for (KvShellPolygonHandle p : g)
                ForEachPolygonEdge(s.shl, p, [&](KvShellVertexHandle x, KvShellVertexHandle y) {
                    const KvShellPolygonHandle n = Neighbour(s, p, x, y);
                    if (n && regions.Id(n) == e && DeleteOnPiece(work, s.shl, x, y)) deleted = true;
                });
        }
        if (!deleted) continue;
        KvArray<KvShellPolygonHandle> whole;
        regions.Fill(whole, middle[0]);
        regions.Renumber(whole);
    }
    progress.End();
}

// Step 6 for one end: 1 deleted, 2 joined, 0 neither.
int TidyEnd(KvShellConstEdgeContainer& work, const Regions& regions, const JdShell& s, KvShellConstEdgeHandle ce,
            KvShellVertexHandle end, KvShellVertexHandle next, int r) {
    KvArray<KvShellConstEdgeHandle> at;
    work.FindConstEdgeFromVertex(s.shl, end, at);
    KvShellPolygonHandle two[2];
    const bool onTwo = PolygonsOfPiece(two, s, end, next);
    // r is the number of initial regions. With r = 10, the ids 12 and 12 are both merged, 3 and 7
    // are both initial, and 3 and 12 are neither, so such an end can be joined but not deleted.
    const bool bothMerged = onTwo && regions.Id(two[0]) >= r && regions.Id(two[1]) >= r;
    const bool bothInitial = onTwo && regions.Id(two[0]) < r && regions.Id(two[1]) < r;
    if (at.GetN() == 1 && bothMerged) {
        work.DeleteConstEdge(s.shl, ce);
        return 1;
    }
    // Two const edges that meet with no third become one, unless initial regions lie on both
    // sides, where the existing split is kept.
    if (at.GetN() == 2 && !bothInitial) {
        const KvShellConstEdgeHandle other = at[0] == ce ? at[1] : at[0];
        KvShellVertexHandle joint = end;
        if (other != ce && work.MergeConstEdge(joint, ce, s.shl, other, end) == KVOK) return 2;
    }
    return 0;
}

// Works on the ends of one const edge after the other. After a join ce reaches to a new end, so
// its vertex list is read again and both ends are tried once more; a deletion or no change
// finishes it.
void TidyConstEdges(KvShellConstEdgeContainer& work, const Regions& regions, const JdShell& s, int r) {
    std::vector<KvShellConstEdgeHandle> all;
    for (KvShellConstEdgeHandle ce = work.FindNextConstEdge(nullptr); ce; ce = work.FindNextConstEdge(ce))
        all.push_back(ce);
    for (KvShellConstEdgeHandle ce : all) {
        for (bool again = true; again;) {
            again = false;
            // The handles were collected before any change, so an earlier join or deletion may
            // have used this one up. Loops have no ends to tidy.
            if (!work.IsValidConstEdgeHandle(ce) || work.IsFrozenConstEdgeHandle(ce) || work.IsLoop(ce)) break;
            int64_t n = 0;
            const KvShellVertexHandle* v = nullptr;
            work.GetConstEdge(ce, n, v);
            if (n < 2) break;
            const KvShellVertexHandle lastEnd = v[n - 1], beforeLast = v[n - 2];
            int done = TidyEnd(work, regions, s, ce, v[0], v[1], r);
            if (done == 0) done = TidyEnd(work, regions, s, ce, lastEnd, beforeLast, r);
            again = done == 2;
        }
    }
}

bool UnitNormal(KvVec3& n, const KvShell& shl, KvShellPolygonHandle p) {
    n = shl.GetNormalOfPolygon(p);
    return n.Normalize() == KVOK;
}

// Step 7: a const edge running between two merged regions over flat
// surface gets the no-bubble flag.
void FlagFlatConstEdges(KvShellConstEdgeContainer& work, const Regions& regions, const JdShell& s, int r) {
    for (KvShellConstEdgeHandle ce = work.FindNextConstEdge(nullptr); ce; ce = work.FindNextConstEdge(ce)) {
        int64_t n = 0;
        const KvShellVertexHandle* v = nullptr;
        work.GetConstEdge(ce, n, v);
        KvShellPolygonHandle two[2];
        if (work.IsLoop(ce) || n < 2 || !PolygonsOfPiece(two, s, v[0], v[1])) continue;
        // The first piece fixes the pair of regions that each later piece must have on its two
        // sides. Either order is accepted, as the two polygons of a piece may be listed either way
        // round.
        const int i = regions.Id(two[0]), j = regions.Id(two[1]);
        if (i < r || j < r) continue;
        bool flat = true;
        for (int64_t k = 0; k + 1 < n && flat; ++k) {
            KvVec3 n0, n1;
            flat = PolygonsOfPiece(two, s, v[k], v[k + 1]) &&
                   ((regions.Id(two[0]) == i && regions.Id(two[1]) == j) ||
                    (regions.Id(two[0]) == j && regions.Id(two[1]) == i)) &&
                   UnitNormal(n0, s.shl, two[0]) && UnitNormal(n1, s.shl, two[1]) && n0.Dot(n1) > kCos5;
        }
        if (flat) work.SetNoBubbleFlag(ce, 1);
    }
}

// Type 2: from a fillet end, walks on until it leaves the fillet, and
// deletes the const edges on the edge it left by.
void CutAtFilletExit(KvShellConstEdgeContainer& work, KvArray<KvShellVertexHandle>& ends, KvShell& shl,
                     const KvVec3& point, const KvVec3& direction, KvShellPolygonHandle start) {
    KvShellCrawler c;
    c.Initialize();
    if (c.Start(shl, point, direction, start) != 1) return;
    KvShellPolygonHandle h = start;
    // A walk that never leaves the fillet (a closed band) is cut off.
    for (int64_t budget = shl.GetNumPolygon() + 16; budget > 0; --budget) {
        const double oneStep = 0.0;
        if (c.Crawl(shl, &oneStep, 0) != 1 || c.stopped == 1) return;
        const KvShellPolygonHandle now = c.currentPolygon;
        // Waits for the step from a fillet polygon to one that is not. A start outside a fillet is
        // allowed: the walk then goes on until it has entered one and left it again.
        if (!jdfillet::IsFillet(shl, h) || jdfillet::IsFillet(shl, now)) {
            h = now;
            continue;
        }
        int64_t nc = 0, nh = 0;
        const KvShellVertexHandle *vc = nullptr, *vh = nullptr;
        shl.GetVertexListOfPolygon(nc, vc, now);
        shl.GetVertexListOfPolygon(nh, vh, h);
        // The order matters: the vertices of now are cleared first and those of h set afterwards,
        // so a shared vertex ends at 1. With now = P Q R and h = Q P S, P and Q read 1 and R reads
        // 0.
        for (int64_t i = 0; i < nc; ++i) shl.GetVertex(vc[i])->Scratch() = 0;
        for (int64_t i = 0; i < nh; ++i) shl.GetVertex(vh[i])->Scratch() = 1;
        KvShellVertexHandle shared[2];
        int found = 0;
        for (int64_t i = 0; i < nc && found < 2; ++i)
            if (shl.GetVertex(vc[i])->Scratch() == 1) shared[found++] = vc[i];
        if (found == 2) DeleteOnPiece(work, shl, shared[0], shared[1], &ends);
        return;
    }
}

}  // namespace

int JdSlayFillet(JdShellGroup& group, JdShellHandle shell, const JdFilletPairList& list) {
    if (!shell) return 0;
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvShellConstEdgeContainer work;
    s->CopyConstEdgesTo(work);
    SplitIntoPieces(work, s->shl);
    Regions regions(group, shell, *s, work);
    // Taken before the merges, since later ids count on from it: with 10 regions the first merge
    // gets id 10. The tidying and flagging tell merged regions from initial ones by comparing with
    // r.
    const int r = regions.Number();
    KvPrintf("%d face groups.\n", r);
    MergeFilletRegions(work, regions, *s, list);
    MergeMiddleStrips(work, regions, *s, list);
    // The pieces are joined up again only after both merges, which need single pieces because a
    // deletion takes the whole const edge.
    work.ReconnectConstEdge(s->shl, 1, 1);
    TidyConstEdges(work, regions, *s, r);
    FlagFlatConstEdges(work, regions, *s, r);
    return group.ApplyConstEdgeContainer(shell, work);
}

// Works on whole const edges, not on pieces: one that lies on the exit edge of a fillet goes over
// its full length.
int JdSlayFillet2(JdShellGroup& group, JdShellHandle shell, const JdFilletPairList& list) {
    if (!shell) return 0;
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvShell& shl = s->shl;
    KvShellConstEdgeContainer work;
    s->CopyConstEdgesTo(work);
    KvArray<KvShellVertexHandle> ends;
    for (auto* item = list.first; item; item = item->next) {
        const JdFilletPair& r = item->payload;
        // A is walked backwards from its middle end, where pathA stops, and so takes the reversed
        // direction; B is walked forwards from where pathB starts. Both walks head for the outer
        // boundary.
        if (r.pathA.GetN() > 0 && r.polygonsA.GetN() > 0)
            CutAtFilletExit(work, ends, shl, r.pathA[r.pathA.GetN() - 1], -r.dirA1,
                            r.polygonsA[r.polygonsA.GetN() - 1]);
        if (r.pathB.GetN() > 0 && r.polygonsB.GetN() > 0)
            CutAtFilletExit(work, ends, shl, r.pathB[0], r.dirB0, r.polygonsB[0]);
    }
    for (KvShellVertexHandle v : ends) {
        KvArray<KvShellConstEdgeHandle> at;
        work.FindConstEdgeFromVertex(shl, v, at);
        KvShellVertexHandle joint = v;
        // Where exactly two const edges are left at the end of a deleted one, they no longer meet
        // at a junction and can run on as one.
        if (at.GetN() == 2 && at[0] != at[1]) work.MergeConstEdge(joint, at[0], shl, at[1], v);
    }
    return group.ApplyConstEdgeContainer(shell, work);
}
