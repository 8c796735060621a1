// Free tips joined to a nearby const edge (its tip or its middle), tips
// extended to the best-scored candidate, and const edges that fold back
// alongside another one without separating anything.
#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/constedge/const_edge_container.h"
#include "shelltools/crawl/crawler.h"
#include "shelltools/crawl/polygon_group.h"

namespace {

using Chain = std::vector<KvShellVertexHandle>;

void SetVertexChain(KvShellConstEdgeContainer& ce, const KvShell& shell, KvShellConstEdgeHandle h, const Chain& c) {
    ce.ModifyConstEdgeVtList(h, shell, static_cast<int64_t>(c.size()), c.data());
}

bool UnitNormalAt(KvVec3& n, const KvShell& shell, KvShellVertexHandle v) {
    return shell.GetAverageNormalAtVertex(n, v) && n.Normalize();
}

// The single const edge listed at v, or null.
KvShellConstEdgeHandle OnlyConstEdgeAt(const KvShellConstEdgeContainer& ce, const KvShell& shell,
                                       KvShellVertexHandle v) {
    int64_t count = 0;
    const KvShellConstEdgeHandle* list = nullptr;
    ce.FindConstEdgeFromVertex(shell, v, count, list);
    return count == 1 ? list[0] : nullptr;
}

// The shortest edge path from a to b whose inner vertices lie on no const edge.
bool FreeShortestPath(Chain& out, const KvShellConstEdgeContainer& ce, const KvShell& shell, KvShellVertexHandle a,
                      KvShellVertexHandle b) {
    // The shortest path is found first and then tested, so a const edge in its way means failure
    // and no detour is tried. The ends a and b may lie on const edges. On failure out stays as it
    // was.
    KvArray<KvShellVertexHandle> p;
    if (!KvShellFindShortestVertexPath(p, shell, a, b) || p.GetN() < 2) return false;
    for (int64_t i = 1; i + 1 < p.GetN(); ++i)
        if (ce.GetNumConstEdgeConnectedVertex(shell, p[i]) > 0) return false;
    out.assign(p.begin(), p.end());
    return true;
}

}  // namespace

// Measures the angle between a and b as seen along the unit vector n. With n = (0,0,1), a =
// (1,0,5) and b = (0,1,-2), the projections are (1,0,0) and (0,1,0) and the result is pi/2. A
// vector without a projection gives -pi, which lies outside the normal range of 0 to pi and is how
// callers detect failure. A zero n leaves the vectors unprojected.
double KvGetProjectedAngle(const KvVec3& n, const KvVec3& a, const KvVec3& b) {
    KvVec3 pa = a - n * n.Dot(a), pb = b - n * n.Dot(b);
    if (!pa.Normalize() || !pb.Normalize()) return -M_PI;
    return std::acos(std::clamp(pa.Dot(pb), -1.0, 1.0));
}

// ---- connection to the nearest const edge ----

KVRESULT KvShellConstEdgeContainer::RerouteConstEdgeEnd(KvArray<KvShellVertexHandle>& path, double& score,
                                                        const KvShell& shell, KvShellConstEdgeHandle ce,
                                                        KvShellVertexHandle tip, KvShellVertexHandle target,
                                                        const KvVec3& arrival, double angle) const {
    // Path and score are reset first because RerouteBetter ignores the return value and relies on
    // a score of -1 after a failure.
    path.Set(0, nullptr);
    score = -1.0;
    Chain r = KvConstEdgeChain(*this, ce);
    if (r.empty()) return KVERR;
    // The work is done with the tip at the back; the result is turned round again at the end so
    // that the const edge keeps its direction.
    const bool reversed = r.front() == tip && r.back() != tip;
    if (reversed) std::reverse(r.begin(), r.end());
    if (r.back() != tip) return KVERR;
    const double c = std::cos(angle);
    Chain best, p;
    // The search starts at the tip and backs up along the chain, so the first path that is smooth
    // enough gives up as little of the const edge as possible.
    for (int64_t i = static_cast<int64_t>(r.size()) - 1; i >= 0; --i) {
        if (!FreeShortestPath(p, *this, shell, r[i], target)) continue;
        double f = 1.0;
        if (i > 0) {
            KvVec3 u = KvShellVertexPosition(shell, r[i]) - KvShellVertexPosition(shell, r[i - 1]), w = KvShellVertexPosition(shell, p[1]) - KvShellVertexPosition(shell, p[0]);
            if (!u.Normalize() || !w.Normalize()) continue;
            f = u.Dot(w);
        }
        KvVec3 last = KvShellVertexPosition(shell, p.back()) - KvShellVertexPosition(shell, p[p.size() - 2]);
        if (!last.Normalize()) continue;
        f = std::min(f, last.Dot(KvUnitVector(arrival)));
        // The best path so far is kept even if it misses the angle, so callers must compare the
        // score themselves. At 45 degrees the limit is 0.707: a path with 0.5 is kept for now, and
        // a later one with 0.8 replaces it and ends the search.
        if (f > c || f > score) {
            // r[i] is left out of the kept part because the path starts with it. For r = A, B, C
            // with i = 1 and the path B, D, T the result is A, B, D, T.
            best.assign(r.begin(), r.begin() + i);
            best.insert(best.end(), p.begin(), p.end());
            score = f;
        }
        if (f > c) break;
    }
    if (best.empty()) return KVERR;
    if (reversed) std::reverse(best.begin(), best.end());
    path.Set(static_cast<int64_t>(best.size()), best.data());
    return KVOK;
}

namespace {

// Two const edges and the end of each to be joined: e is to reach v from its tip t, or f is to
// reach t from its tip v.
struct TipPair {
    KvShellConstEdgeHandle e, f;
    KvShellVertexHandle t, v;
};

// Reroutes whichever of the two ends reaches the other more smoothly.
bool RerouteBetter(KvShellConstEdgeContainer& ce, const KvShell& shell, const TipPair& pr, const KvVec3& toF,
                   const KvVec3& toE, double angle, int verbose) {
    KvArray<KvShellVertexHandle> p1, p2;
    double s1 = -1.0, s2 = -1.0;
    ce.RerouteConstEdgeEnd(p1, s1, shell, pr.e, pr.t, pr.v, toF, angle);
    ce.RerouteConstEdgeEnd(p2, s2, shell, pr.f, pr.v, pr.t, toE, angle);
    if (verbose == 1) {
        KvPrintf("%lf deg, %lf deg\n", std::acos(std::clamp(s1, -1.0, 1.0)) * 180.0 / M_PI,
                 std::acos(std::clamp(s2, -1.0, 1.0)) * 180.0 / M_PI);
        KvPrintf("%d %d\n", static_cast<int>(p1.GetN()), static_cast<int>(p2.GetN()));
    }
    const double b = std::cos(angle);
    if (s1 > s2 && s1 > b) return ce.ModifyConstEdgeVtList(pr.e, shell, p1.GetN(), p1.GetArray()) == 1;
    if (s2 > b) return ce.ModifyConstEdgeVtList(pr.f, shell, p2.GetN(), p2.GetArray()) == 1;
    return false;
}

}  // namespace

// Joins the tip t of e to another const edge f when t and its nearest vertex v choose each other.
// If v is a tip of f, the two tips are joined; otherwise the two must run alongside each other
// with their tips pointing opposite ways, and the tip of f lying beside e is used in place of v.
KVRESULT KvShellConstEdgeContainer::ConnectTipToNearestConstEdge(KvShellConstEdgeHandle e, const KvShell& shell,
                                                                 KvShellVertexHandle t, double connectionAngle,
                                                                 double normalAngle, int verbose) {
    const double b = std::cos(connectionAngle);
    KvShellVertexHandle v = nullptr, back = nullptr;
    double length = 0.0;
    if (!FindNearestConstEdgeVertex(v, length, shell, t, 1, &e, 0)) return KVERR;
    // v must lie on one const edge alone; at a junction it would be open which one to join, and a
    // loop has no tip.
    const KvShellConstEdgeHandle f = OnlyConstEdgeAt(*this, shell, v);
    if (!f || IsLoop(f) == 1) return KVERR;
    if (verbose == 1) KvPrintf("* (%s)\n", KvShellVertexPosition(shell, v).Txt(KV_VEC3_PRINT_FORMAT));
    // The search is repeated from v and has to lead back to t, which rules out pairs where v has a
    // nearer partner.
    if (!FindNearestConstEdgeVertex(back, length, shell, v, 1, &f, 0) || back != t) return KVERR;
    KvVec3 nt, nv, te;
    if (!UnitNormalAt(nt, shell, t) || !UnitNormalAt(nv, shell, v) || nt.Dot(nv) < std::cos(normalAngle)) return KVERR;
    if (!GetConstEdgeTipVector(te, shell, e, t) || !te.Normalize()) return KVERR;
    const Chain fl = KvConstEdgeChain(*this, f);
    if (fl.front() == v || fl.back() == v) {
        if (verbose == 1) KvPrintf("Tip vs. Tip\n");
        KvVec3 tf;
        if (!GetConstEdgeTipVector(tf, shell, f, v) || !tf.Normalize()) return KVERR;
        // Tip vectors point outward, so a path that arrives at v must run against tf, and one that
        // arrives at t against te.
        if (RerouteBetter(*this, shell, {e, f, t, v}, -tf, -te, connectionAngle, verbose)) return KVOK;
        Chain joining;
        if (-te.Dot(tf) > b && FreeShortestPath(joining, *this, shell, t, v)) {
            SetVertexChain(*this, shell, CreateConstEdge(), joining);
            return KVOK;
        }
        return KVERR;
    }
    if (verbose == 1) KvPrintf("Tip vs. Middle\n");
    std::vector<KvVec3> fp;
    for (KvShellVertexHandle w : fl) fp.push_back(KvShellVertexPosition(shell, w));
    const int iv = static_cast<int>(std::find(fl.begin(), fl.end(), v) - fl.begin());
    KvVec3 tangent;
    KvGetPolylineTangent(tangent, iv, static_cast<int>(fp.size()), fp.data());
    const double h = tangent.Dot(te);
    // The end of f that points against te is chosen. With a limit of 0.707, h = -0.9 picks the
    // last vertex, 0.9 the first, and 0.3 neither, because e then meets f sideways.
    const KvShellVertexHandle l = h < -b ? fl.back() : (h > b ? fl.front() : nullptr);
    if (verbose == 1) {
        KvPrintf("Tangential Vector on the nearest const-edge=(%s)\n", tangent.Txt(KV_VEC3_PRINT_FORMAT));
        KvPrintf("Tip Vector=(%s)\n", te.Txt(KV_VEC3_PRINT_FORMAT));
    }
    if (!l) return KVERR;
    if (verbose == 1) KvPrintf("Tip on the nearest const-edge=(%s)\n", KvShellVertexPosition(shell, l).Txt(KV_VEC3_PRINT_FORMAT));
    KvVec3 g;
    if (GetNumConstEdgeConnectedVertex(shell, l) != 1 || !GetConstEdgeTipVector(g, shell, f, l) || !g.Normalize())
        return KVERR;
    const Chain el = KvConstEdgeChain(*this, e);
    std::vector<KvVec3> ep;
    for (KvShellVertexHandle w : el) ep.push_back(KvShellVertexPosition(shell, w));
    KvVec3 nearest;
    int index = -1, kind = 0;
    if (!KvGetNearestPointOnPolyline(nearest, index, kind, static_cast<int>(ep.size()), ep.data(), KvShellVertexPosition(shell, l)))
        return KVERR;
    if (verbose == 1) KvPrintf("(%s) %d %d\n", nearest.Txt(KV_VEC3_PRINT_FORMAT), index, kind);
    // An end vertex of e as the nearest point means that l lies past e and not beside it, so the
    // two do not overlap.
    if (kind == 1 && (index == 0 || index == static_cast<int>(ep.size()) - 1)) return KVERR;
    return RerouteBetter(*this, shell, {e, f, t, l}, -g, -te, connectionAngle, verbose) ? KVOK : KVERR;
}

KVRESULT KvShellConstEdgeContainer::ConnectAllTipToNearestConstEdge(const KvShell& shell, double connectionAngle,
                                                                    double normalAngle, int verbose) {
    bool changed = false;
    for (KvShellConstEdgeHandle e = FindNextConstEdge(nullptr); e; e = FindNextConstEdge(e)) {
        for (int end = 0; end < 2; ++end) {
            // Read again for each end, since joining the first end may have changed the chain.
            const Chain c = KvConstEdgeChain(*this, e);
            if (c.size() < 2 || IsLoop(e) == 1) break;
            const KvShellVertexHandle t = end == 0 ? c.front() : c.back();
            if (GetNumConstEdgeConnectedVertex(shell, t) != 1) continue;
            changed = ConnectTipToNearestConstEdge(e, shell, t, connectionAngle, normalAngle, verbose) || changed;
        }
    }
    return changed ? KVOK : KVERR;
}

// ---- extension to the best candidate ----

KVBOOL KvShellConstEdgeContainer::IsEdgeNearConstEdge(KvShellVertexHandle a, KvShellVertexHandle b,
                                                      const KvShell& shell, int samples, double angle) const {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return 0;
    int64_t count = 0;
    KvShellPolygonView users;
    table->FindPolygonListByEdge(count, users, &shell, a, b);
    if (count != 2) return 0;
    const KvVec3 p = shell.GetNormalOfPolygon(users[0]), q = shell.GetNormalOfPolygon(users[1]);
    if (p.Dot(q) < std::cos(angle)) return 0;
    const KvVec3 pa = KvShellVertexPosition(shell, a), pb = KvShellVertexPosition(shell, b);
    KvVec3 e = pb - pa, m = p + q;
    if (!e.Normalize() || !m.Normalize()) return 0;
    // These run along the surface at right angles to the edge. For e = (1,0,0) and m = (0,0,1)
    // they are (0,1,0) and (0,-1,0).
    const KvVec3 side[2] = {m.Cross(e), -m.Cross(e)};
    const double halfCos = std::cos(angle / 2.0);
    const int64_t maxSteps = 2 * static_cast<int64_t>(shell.GetNumPolygon()) + 2;
    const double zero = 0.0;
    int marked = 0;
    for (int i = 1; i <= samples; ++i) {
        const KvVec3 x = pa + (pb - pa) * (static_cast<double>(i) / (samples + 1));
        double reach = 1e300;
        for (const KvVec3& s : side) {
            KvShellCrawler c;
            double sum = 0.0;
            if (c.Start(shell, x, s, users[0]) == 1)
                for (int64_t k = 0; k < maxSteps; ++k) {
                    if (c.Crawl(shell, &zero, 0) != 1) break;
                    sum = c.GetPathLength();
                    if (c.stopped == 1 || shell.GetNormalOfPolygon(c.currentPolygon).Dot(m) < halfCos) break;
                }
            // The nearer side sets the reach. A crawl that cannot start leaves 0 and so reduces
            // the reach to 0.
            reach = std::min(reach, sum);
        }
        bool hit = false;
        for (const KvVec3& s : side) {
            KvShellCrawler c;
            if (c.Start(shell, (pa + pb) / 2.0, s, users[0]) != 1) continue;
            for (int64_t k = 0; k < maxSteps && !hit; ++k) {
                const KvShellVertexHandle u = c.currentEdge[0], w = c.currentEdge[1];
                const bool isAb = (u == a && w == b) || (u == b && w == a);
                if (c.state == KVCRAWL_ONEDGE && u && w && u != w && !isAb && IsEdgePieceConstrained(shell, u, w)) {
                    hit = true;
                    break;
                }
                if (c.Crawl(shell, &zero, 0) != 1 || c.stopped == 1 || c.GetPathLength() > reach) break;
            }
            if (hit) break;
        }
        marked += hit ? 1 : 0;
    }
    // At least half of the samples must hit: with 3 samples, 2 hits give 4 >= 3 and 1 hit gives 2,
    // which is not enough. With 0 samples the answer would be 1.
    return 2 * marked >= samples ? 1 : 0;
}

// Rates a path that extends ce from p[0]. Each value runs from 0 to 1 with 1 best: the bend at the
// start, the sharpest bend at the arrival, the sharpest bend on the way, and the share of the
// length clear of other const edges. A right angle scores 0.5.
KVRESULT KvShellConstEdgeContainer::ScoreExtensionPath(double score[4], const KvShell& shell,
                                                       KvShellConstEdgeHandle ce, int64_t n,
                                                       const KvShellVertexHandle* p) const {
    // score[3] is left alone here; the -1 in the other three is enough for
    // ExtendTipByBestCandidate, which ignores the return value, to drop the path.
    auto fail = [&]() {
        score[0] = score[1] = score[2] = -1.0;
        return KVERR;
    };
    KvVec3 tip;
    if (n < 2 || !GetConstEdgeTipVector(tip, shell, ce, p[0])) return fail();
    auto angleAt = [&](KvShellVertexHandle v, const KvVec3& u, const KvVec3& w) {
        KvVec3 normal;
        if (!UnitNormalAt(normal, shell, v)) normal = KvVec3();
        return KvGetProjectedAngle(normal, u, w);
    };
    const double departure = angleAt(p[0], tip, KvShellVertexPosition(shell, p[1]) - KvShellVertexPosition(shell, p[0]));
    if (departure < -KvTolerance) return fail();
    score[0] = 1.0 - departure / M_PI;
    score[2] = 1.0;
    for (int64_t i = 1; i + 1 < n; ++i) {
        const double a = angleAt(p[i], KvShellVertexPosition(shell, p[i]) - KvShellVertexPosition(shell, p[i - 1]), KvShellVertexPosition(shell, p[i + 1]) - KvShellVertexPosition(shell, p[i]));
        if (a < -KvTolerance) return fail();
        score[2] = std::min(score[2], 1.0 - a / M_PI);
    }
    // Stays 1 if no const edge meets the last vertex. Arriving square to the middle of a straight
    // const edge gives 0.5 for both of its neighbours.
    score[1] = 1.0;
    const KvShellVertexHandle last = p[n - 1];
    const KvVec3 step = KvShellVertexPosition(shell, last) - KvShellVertexPosition(shell, p[n - 2]);
    KvArray<KvShellVertexHandle, 4> around;
    GetConstEdgeConnectedVertex(around, shell, last);
    for (KvShellVertexHandle w : around) {
        const double d = angleAt(last, step, KvShellVertexPosition(shell, w) - KvShellVertexPosition(shell, last));
        if (d < -KvTolerance) return fail();
        score[1] = std::min(score[1], 1.0 - d / M_PI);
    }
    double clear = 0.0, total = 0.0;
    for (int64_t i = 0; i + 1 < n; ++i) {
        const double l = (KvShellVertexPosition(shell, p[i + 1]) - KvShellVertexPosition(shell, p[i])).Length();
        total += l;
        if (!IsEdgeNearConstEdge(p[i], p[i + 1], shell, 3, M_PI / 4.0)) clear += l;
    }
    score[3] = total > 0.0 ? clear / total : 0.0;
    return KVOK;
}

// Lays out up to four paths from t, three to const-edge vertices found by searches that differ in
// their last argument and one smooth extension, and adds the one with the highest sum of scores to
// e.
KVRESULT KvShellConstEdgeContainer::ExtendTipByBestCandidate(KvShellConstEdgeHandle e, KvShellVertexHandle t,
                                                             const KvShell& shell, int verbose) {
    KvVec3 tip;
    if (!GetConstEdgeTipVector(tip, shell, e, t) || !tip.Normalize()) return KVERR;
    Chain candidate[4];
    for (int i = 0; i < 3; ++i) {
        if (verbose == 1) KvPrintf("Searching Candidate %d\n", i);
        KvShellVertexHandle v = nullptr;
        double length = 0.0;
        const int found = FindNearestConstEdgeVertex(v, length, shell, t, 1, &e, i);
        if (verbose == 1) KvPrintf("1 %d\n", found);
        if (!found) continue;
        const bool path = FreeShortestPath(candidate[i], *this, shell, t, v);
        if (verbose == 1) {
            KvPrintf("2 %d\n", path ? 1 : 0);
            KvPrintf("3 %d\n", static_cast<int>(candidate[i].size()));
        }
        if (!path) candidate[i].clear();
    }
    if (verbose == 1) KvPrintf("Searching Candidate %d\n", 3);
    KvArray<KvShellVertexHandle, 64> smooth;
    if (MakeSmoothExtensionPath(smooth, shell, t, tip, M_PI / 2.0)) candidate[3].assign(smooth.begin(), smooth.end());
    int best = -1;
    double bestSum = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (candidate[i].empty()) {
            if (verbose == 1) KvPrintf("[%d] No luck\n", i);
            continue;
        }
        double s[4] = {-1, -1, -1, 0};
        ScoreExtensionPath(s, shell, e, static_cast<int64_t>(candidate[i].size()), candidate[i].data());
        if (verbose == 1) {
            KvPrintf("[%d] (%s) ", i, KvShellVertexPosition(shell, candidate[i].back()).Txt(KV_VEC3_PRINT_FORMAT));
            KvPrintf("Score:  Dep %.2lf  Arr %.2lf  PathAngle %.2lf\n", s[0], s[1], s[2]);
        }
        if (s[0] < 0.1 || s[1] < 0.1 || s[2] < 0.1) continue;
        const double sum = s[0] + s[1] + s[2] + s[3];
        if (best < 0 || sum > bestSum) {
            best = i;
            bestSum = sum;
        }
    }
    if (best < 0) return KVERR;
    const Chain& p = candidate[best];
    Chain c = KvConstEdgeChain(*this, e);
    if (c.front() == t) {
        // The path starts with t and so does the chain, so the reversed path leaves t out. From
        // the chain t, a and the path t, u, v comes v, u, t, a.
        Chain joined(p.rbegin(), p.rend() - 1);
        joined.insert(joined.end(), c.begin(), c.end());
        c = joined;
    } else if (c.back() == t) {
        c.pop_back();
        c.insert(c.end(), p.begin(), p.end());
    } else {
        return KVERR;
    }
    SetVertexChain(*this, shell, e, c);
    return KVOK;
}

KVRESULT KvShellConstEdgeContainer::ExtendAllTipByBestCandidate(const KvShell& shell, int verbose) {
    bool changed = false;
    for (KvShellConstEdgeHandle e = FindNextConstEdge(nullptr), next = nullptr; e; e = next) {
        next = FindNextConstEdge(e);
        KvShellVertexHandle tip[2];
        if (!GetConstEdgeFreeTip(tip, shell, e)) continue;
        // The neighbour count is taken again for each tip, since extending the first may have
        // ended on the second.
        for (KvShellVertexHandle t : tip)
            if (t && GetNumConstEdgeConnectedVertex(shell, t) == 1)
                changed = ExtendTipByBestCandidate(e, t, shell, verbose) || changed;
    }
    return changed ? KVOK : KVERR;
}

// ---- fold-backs ----

KVRESULT KvShellConstEdgeContainer::FindFoldBackTip(KvShellVertexHandle& tip, KvShellConstEdgeHandle e,
                                                    const KvShell& shell, double foldAngle, int verbose) const {
    tip = nullptr;
    const Chain c = KvConstEdgeChain(*this, e);
    if (IsLoop(e) == 1 || c.size() < 2) return KVERR;
    const double cf = std::cos(foldAngle);
    const KvShellVertexHandle ends[2][2] = {{c[0], c[1]}, {c.back(), c[c.size() - 2]}};
    KvArray<KvShellVertexHandle, 4> around;
    for (const auto& end : ends) {
        const KvShellVertexHandle s = end[0], r = end[1];
        KvVec3 u;
        if (!GetConstEdgeTipVector(u, shell, e, s) || !u.Normalize()) continue;
        double k = 1.0;
        GetConstEdgeConnectedVertex(around, shell, s);
        for (KvShellVertexHandle w : around) {
            if (w == r) continue;
            KvVec3 d = KvShellVertexPosition(shell, w) - KvShellVertexPosition(shell, s);
            if (!d.Normalize()) continue;
            k = std::min(k, d.Dot(u));
        }
        if (verbose == 1) KvPrintf("%lf %lf\n", k, -cf);
        // u points outward, so a neighbour straight ahead gives 1 and one that folds back nearly
        // -1. With foldAngle at 30 degrees the limit is -0.866; a neighbour 170 degrees from u
        // gives -0.985 and marks s.
        if (k < -cf) {
            tip = s;
            return KVOK;
        }
    }
    return KVERR;
}

// Deletes const edges that double back at an end and separate nothing of note: either the polygons
// on both sides belong to one region, or the two regions face nearly the same way. The regions are
// gathered anew for each const edge, so earlier deletions are taken into account.
KVRESULT KvShellConstEdgeContainer::DeleteFoldBackConstEdge(const KvShell& shell, double foldAngle,
                                                            double normalAngle, int verbose) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return KVERR;
    const double d = std::cos(normalAngle);
    bool deleted = false;
    KvArray<KvShellPolygonHandle, 64> g0, g1;
    for (KvShellConstEdgeHandle e = FindNextConstEdge(nullptr), next = nullptr; e; e = next) {
        // Fetched first because e may be deleted below.
        next = FindNextConstEdge(e);
        KvShellVertexHandle s = nullptr;
        if (!FindFoldBackTip(s, e, shell, foldAngle, verbose)) continue;
        const Chain c = KvConstEdgeChain(*this, e);
        const KvShellVertexHandle r = c.front() == s ? c[1] : c[c.size() - 2];
        int64_t count = 0;
        KvShellPolygonView users;
        table->FindPolygonListByEdge(count, users, &shell, s, r);
        if (count != 2) continue;
        if (!MakePolygonGroupBoundedByConstEdge(g0, shell, users[0]) || g0.GetN() == 0 ||
            !MakePolygonGroupBoundedByConstEdge(g1, shell, users[1]) || g1.GetN() == 0)
            continue;
        // If the region grown from one side contains the polygon on the other, both are connected
        // around e, which therefore divides nothing.
        bool remove = std::find(g1.begin(), g1.end(), users[0]) != g1.end();
        if (!remove) {
            // The polygons of one region are compared with those of the other, and a single pair
            // further apart than normalAngle keeps e. Regions of 100 and 200 polygons can take
            // 20000 comparisons.
            remove = true;
            for (KvShellPolygonHandle p : g0)
                for (KvShellPolygonHandle q : g1)
                    remove = remove && shell.GetNormalOfPolygon(p).Dot(shell.GetNormalOfPolygon(q)) >= d;
        }
        if (remove) {
            DeleteConstEdge(shell, e);
            deleted = true;
        }
    }
    return deleted ? KVOK : KVERR;
}
