#include "kernel/facet_cleanup.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/compound_edit.h"

namespace {

using FacetVertexList = KvArray<KvShellVertexHandle, 8>;

FacetVertexList CornersOf(const KvShell& shell, KvShellPolygonHandle p) {
    FacetVertexList list;
    int64_t n = 0;
    const KvShellVertexHandle* corners = nullptr;
    if (shell.GetVertexListOfPolygon(n, corners, p)) list.Set(n, corners);
    return list;
}

// Whether q lists the vertices of p in the same cyclic order.
bool SameDirection(const FacetVertexList& p, const FacetVertexList& q) {
    const int64_t n = p.GetN();
    const KvShellVertexHandle* at = std::find(q.begin(), q.end(), p[0]);
    if (at == q.end()) return false;
    const int64_t start = at - q.begin();
    for (int64_t i = 0; i < n; ++i)
        if (q[(start + i) % n] != p[i]) return false;
    return true;
}

// Whether another polygon around the polygon's first vertex has its vertex
// count and all its vertices: only then can it have a twin, and only then
// is the vertex-set lookup made.
bool MayHaveTwin(const JdShell& s, KvShellPolygonHandle p, const FacetVertexList& corners) {
    int64_t n = 0;
    KvShellPolygonView around;
    s.searchTable.FindPolygonListByVertex(n, around, &s.shl, corners[0]);
    for (int64_t i = 0; i < n; ++i) {
        const KvShellCornerList& other = around[i]->payload.vertexList;
        if (around[i] == p || other.GetN() != corners.GetN()) continue;
        bool all = true;
        for (int64_t k = 1; k < corners.GetN() && all; ++k)
            all = std::find(other.begin(), other.end(), corners[k]) != other.end();
        if (all) return true;
    }
    return false;
}

// For every polygon in list order, whether it may have a twin: false only
// for a polygon of distinct corners whose corner set no other polygon has
// (by a hash of the sorted corners), which no twin search could find. The
// search itself is made for the rest; this spares it the neighbours of
// every polygon of a large clean shell.
std::vector<bool> PolygonsThatMayHaveTwins(const KvShell& shell) {
    std::vector<std::pair<uint64_t, uint32_t>> hashes;
    hashes.reserve(static_cast<size_t>(shell.GetNumPolygon()));
    std::vector<bool> may;
    may.reserve(static_cast<size_t>(shell.GetNumPolygon()));
    FacetVertexList spill;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        // The corners are read in place and sorted on the stack (a
        // triangle by three exchanges): a copy into a list each took as long
        // as the rest.
        const KvShellCornerList& corners = p->payload.vertexList;
        const int64_t n = corners.GetN();
        KvShellVertexHandle local[8];
        KvShellVertexHandle* sorted = local;
        if (n > 8) {
            spill.Set(n, corners.GetArray());
            sorted = spill.GetArray();
        } else {
            std::copy(corners.begin(), corners.end(), local);
        }
        if (n == 3) {
            auto order = [](KvShellVertexHandle& a, KvShellVertexHandle& b) {
                if (b < a) std::swap(a, b);
            };
            order(sorted[0], sorted[1]);
            order(sorted[1], sorted[2]);
            order(sorted[0], sorted[1]);
        } else {
            std::sort(sorted, sorted + n);
        }
        const bool distinct = std::adjacent_find(sorted, sorted + n) == sorted + n;
        uint64_t h = static_cast<uint64_t>(n);
        for (int64_t i = 0; i < n; ++i) {
            const KvShellVertexHandle v = sorted[i];
            h = (h ^ reinterpret_cast<uintptr_t>(v)) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
        }
        hashes.emplace_back(h, static_cast<uint32_t>(may.size()));
        may.push_back(!distinct);
    }
    // Equal hashes share their top bits: the hashes are dealt out by those
    // first and each small part is sorted on its own, in cache (one sort of
    // them all took most of the search).
    constexpr int kTopBits = 11;
    std::vector<size_t> start((size_t{1} << kTopBits) + 1, 0);
    for (const auto& h : hashes) ++start[(h.first >> (64 - kTopBits)) + 1];
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<std::pair<uint64_t, uint32_t>> dealt(hashes.size());
    {
        std::vector<size_t> fill(start.begin(), start.end() - 1);
        for (const auto& h : hashes) dealt[fill[h.first >> (64 - kTopBits)]++] = h;
    }
    hashes.clear();
    hashes.shrink_to_fit();
    for (size_t b = 0; b + 1 < start.size(); ++b) {
        const auto first = dealt.begin() + static_cast<std::ptrdiff_t>(start[b]);
        const auto last = dealt.begin() + static_cast<std::ptrdiff_t>(start[b + 1]);
        std::sort(first, last);
        for (auto i = first; i != last;) {
            auto j = i + 1;
            while (j != last && j->first == i->first) ++j;
            if (j - i > 1)
                for (auto k = i; k != j; ++k) may[k->second] = true;
            i = j;
        }
    }
    return may;
}

// Calls f(p, corners, twins) for every polygon p, in list order, that has
// twins and was not itself met as a twin before.
template <typename F>
void ForEachTwinSet(JdShell& s, F f) {
    // The polygons dealt with, by search key.
    std::vector<bool> dealt(s.shl.nextSearchKey, false);
    const std::vector<bool> may = PolygonsThatMayHaveTwins(s.shl);
    size_t index = 0;
    for (KvShellPolygonHandle p = s.shl.FindNextPolygon(nullptr); p; p = s.shl.FindNextPolygon(p), ++index) {
        const uint32_t key = s.shl.GetSearchKey(p);
        if (dealt[key]) continue;
        dealt[key] = true;
        if (!may[index]) continue;
        const FacetVertexList corners = CornersOf(s.shl, p);
        if (corners.GetN() == 0 || !MayHaveTwin(s, p, corners)) continue;
        KvArray<KvShellPolygonHandle, 16> found;
        s.searchTable.FindPolygonListByVertexList(found, &s.shl, corners.GetN(), corners.GetArray());
        std::vector<std::pair<KvShellPolygonHandle, FacetVertexList>> twins;
        for (KvShellPolygonHandle q : found) {
            if (q == p) continue;
            const FacetVertexList other = CornersOf(s.shl, q);
            if (other.GetN() != corners.GetN()) continue;
            bool all = true;
            for (KvShellVertexHandle v : corners) all = all && std::find(other.begin(), other.end(), v) != other.end();
            if (!all) continue;
            dealt[s.shl.GetSearchKey(q)] = true;
            twins.emplace_back(q, other);
        }
        if (!twins.empty()) f(p, corners, twins);
    }
}

bool HasRepeatedCorner(const KvShellCornerList& corners) {
    for (const KvShellVertexHandle* i = corners.begin(); i != corners.end(); ++i)
        if (std::find(i + 1, corners.end(), *i) != corners.end()) return true;
    return false;
}

void DeletePolygons(JdShellGroup& g, JdShell& s, const std::vector<KvShellPolygonHandle>& polygons) {
    for (KvShellPolygonHandle p : polygons) g.DeletePolygon(&s, p);
}

}  // namespace

int JdSplitPolygonAtRepeatedVertex(JdShellGroup& group, JdShellHandle shell, KvShellPolygonHandle polygon) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    JdCompoundEdit edit(group);
    int split = 0;
    for (;;) {
        const FacetVertexList v = CornersOf(s->shl, polygon);
        const int64_t n = v.GetN();
        if (n < 4) break;
        int64_t i = 0, j = -1;
        for (; i < n && j < 0; ++i)
            for (int64_t k = i + 1; k < n && j < 0; ++k)
                if (v[k] == v[i]) j = k;
        if (j < 0) break;
        --i;
        FacetVertexList a, b;
        for (int64_t k = 0; k < i; ++k) a.Append(v[k]);
        for (int64_t k = j; k < n; ++k) a.Append(v[k]);
        for (int64_t k = i; k < j; ++k) b.Append(v[k]);
        if (!group.ModifyPolygon(s, polygon, a.GetN(), a.GetArray())) break;
        if (KvShellPolygonHandle piece = group.InsertPolygon(s, b.GetN(), b.GetArray()))
            group.CopyPolygonAttrib(s, polygon, piece);
        split = 1;
    }
    return edit.Done(split);
}

int JdShellSplitPolygonAtRepeatedVertex(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    JdCompoundEdit edit(group);
    if (s->noRepeatedCornerAt == s->shl.cornerEdits) return edit.Done(1);
    // The next polygon is read after the split, which appends its pieces.
    // Only a polygon of four corners or more through a vertex twice can be
    // split: the others are passed over without an edit of their own (one
    // that changes nothing).
    bool found = false;
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p)) {
        const KvShellCornerList& corners = p->payload.vertexList;
        if (corners.GetN() < 4 || !HasRepeatedCorner(corners)) continue;
        found = true;
        JdSplitPolygonAtRepeatedVertex(group, s, p);
    }
    if (!found) s->noRepeatedCornerAt = s->shl.cornerEdits;
    return edit.Done(1);
}

int JdShellDeleteDoubledPolygon(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    JdCompoundEdit edit(group);
    if (s->noTwinPolygonAt == s->shl.cornerEdits) return edit.Done(0);
    std::vector<KvShellPolygonHandle> doomed;
    std::vector<KvShellVertexHandle> freed;
    ForEachTwinSet(*s, [&](KvShellPolygonHandle p, const FacetVertexList& corners, const auto& twins) {
        bool oneWay = true;
        for (const auto& twin : twins) oneWay = oneWay && SameDirection(corners, twin.second);
        for (const auto& twin : twins) doomed.push_back(twin.first);
        if (oneWay) return;
        doomed.push_back(p);
        for (KvShellVertexHandle v : corners) freed.push_back(v);
    });
    if (doomed.empty()) s->noTwinPolygonAt = s->shl.cornerEdits;
    DeletePolygons(group, *s, doomed);
    std::sort(freed.begin(), freed.end(), [&](KvShellVertexHandle a, KvShellVertexHandle b) {
        return s->shl.GetSearchKey(a) < s->shl.GetSearchKey(b);
    });
    freed.erase(std::unique(freed.begin(), freed.end()), freed.end());
    for (KvShellVertexHandle v : freed)
        if (s->shl.GetVertexReferenceCount(v) == 0) group.RemoveVertexFromConstEdge(s, v);
    return edit.Done(static_cast<int>(doomed.size()));
}

int JdShellDeleteOverlappingPolygon(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    JdCompoundEdit edit(group);
    if (s->noTwinPolygonAt == s->shl.cornerEdits) return edit.Done(0);
    std::vector<KvShellPolygonHandle> doomed;
    ForEachTwinSet(*s, [&](KvShellPolygonHandle, const FacetVertexList&, const auto& twins) {
        for (const auto& twin : twins) doomed.push_back(twin.first);
    });
    if (doomed.empty()) s->noTwinPolygonAt = s->shl.cornerEdits;
    DeletePolygons(group, *s, doomed);
    return edit.Done(static_cast<int>(doomed.size()));
}

int JdShellDeleteRepeatedVertex(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    JdCompoundEdit edit(group);
    // The const edges are looked at every time: their edits leave the count.
    const bool knownClean = s->noRepeatedNeighbourAt == s->shl.cornerEdits;
    bool found = false;
    for (KvShellPolygonHandle p = knownClean ? nullptr : s->shl.FindNextPolygon(nullptr), next = nullptr; p;
         p = next) {
        next = s->shl.FindNextPolygon(p);
        // Most polygons have no corner equal to the next one: they are read
        // in place and not copied.
        const KvShellCornerList& corners = p->payload.vertexList;
        const int64_t n = corners.GetN();
        bool repeated = n <= 2;
        for (int64_t i = 0; i < n && !repeated; ++i) repeated = corners[i] == corners[i + 1 < n ? i + 1 : 0];
        if (!repeated) continue;
        found = true;
        FacetVertexList v = CornersOf(s->shl, p);
        const int64_t before = v.GetN();
        for (int64_t i = v.GetN() - 1; i >= 0; --i)
            if (v.GetN() > 0 && v[(i + 1) % v.GetN()] == v[i]) v.Delete(i);
        if (v.GetN() <= 2)
            group.DeletePolygon(s, p);
        else if (v.GetN() != before)
            group.ModifyPolygon(s, p, v.GetN(), v.GetArray());
    }
    if (!found) s->noRepeatedNeighbourAt = s->shl.cornerEdits;
    std::vector<KvShellConstEdgeHandle> degenerate;
    for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce)) {
        KvArray<KvShellVertexHandle> v;
        int loop = 0;
        s->GetConstEdge(v, loop, ce);
        const int64_t a = v.GetN();
        if (a > 0) {
            // For a loop the closing pair counts too.
            KvShellVertexHandle c = loop == 1 ? v[0] : v[a - 1];
            for (int64_t i = loop == 1 ? a - 1 : a - 2; i >= 0; --i) {
                if (v[i] == c)
                    v.Delete(i);
                else
                    c = v[i];
            }
        }
        if (v.GetN() <= 1) {
            degenerate.push_back(ce);
            continue;
        }
        const int newLoop = v.GetN() == 2 ? 0 : loop;
        // An unchanged list is not written again (that would only add a record).
        if (v.GetN() != a || newLoop != loop) group.ModifyConstEdgeVtList(s, ce, v.GetN(), v.GetArray(), newLoop);
    }
    for (KvShellConstEdgeHandle ce : degenerate) group.DeleteConstEdge(s, ce);
    return edit.Done(1);
}

int JdMergeVertexLoopAlongEdge(int64_t& n, KvShellVertexHandle* buffer, int64_t p, const KvShellVertexHandle* loop1,
                               int64_t q, const KvShellVertexHandle* loop2, KvShellVertexHandle e0,
                               KvShellVertexHandle e1) {
    n = 0;
    if (p < 2 || q < 2 || !loop1 || !loop2 || !buffer) return 0;
    auto at = [](const KvShellVertexHandle* loop, int64_t size, KvShellVertexHandle v) {
        const KvShellVertexHandle* found = std::find(loop, loop + size, v);
        return found == loop + size ? int64_t{-1} : found - loop;
    };
    auto adjacent = [&](const KvShellVertexHandle* loop, int64_t size, KvShellVertexHandle a, KvShellVertexHandle b) {
        for (int64_t k = 0; k < size; ++k) {
            const KvShellVertexHandle x = loop[k], y = loop[(k + 1) % size];
            if ((x == a && y == b) || (x == b && y == a)) return true;
        }
        return false;
    };
    if (!e0 || !e1) {
        e0 = e1 = nullptr;
        for (int64_t i = 0; i < p && !e0; ++i)
            if (adjacent(loop2, q, loop1[i], loop1[(i + 1) % p])) {
                e0 = loop1[i];
                e1 = loop1[(i + 1) % p];
            }
        if (!e0) return 0;
    }
    const int64_t i = at(loop1, p, e0);
    if (i < 0) return 0;
    std::vector<KvShellVertexHandle> loop;
    bool backward = false;
    if (loop1[(i + 1) % p] == e1) {
        backward = true;
        for (int64_t k = 0; k < p; ++k) loop.push_back(loop1[(i - k + p) % p]);
    } else if (loop1[(i - 1 + p) % p] == e1) {
        for (int64_t k = 0; k < p; ++k) loop.push_back(loop1[(i + k) % p]);
    } else {
        return 0;
    }
    const int64_t j = at(loop2, q, e1);
    if (j < 0) return 0;
    if (loop2[(j + 1) % q] == e0) {
        for (int64_t k = 1; k <= q - 2; ++k) loop.push_back(loop2[(j - k + q) % q]);
    } else if (loop2[(j - 1 + q) % q] == e0) {
        for (int64_t k = 1; k <= q - 2; ++k) loop.push_back(loop2[(j + k) % q]);
    } else {
        return 0;
    }
    if (backward) std::reverse(loop.begin(), loop.end());
    // Spikes u, v, u become u, also across the end of the loop.
    for (bool found = true; found && loop.size() >= 3;) {
        found = false;
        const size_t m = loop.size();
        for (size_t k = 0; k < m && !found; ++k) {
            if (loop[(k + 2) % m] != loop[k]) continue;
            const size_t a = (k + 1) % m, b = (k + 2) % m;
            loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(std::max(a, b)));
            loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(std::min(a, b)));
            found = true;
        }
    }
    // Repeats, from the end (the last entry against the first too).
    for (size_t k = loop.size(); k-- > 0 && loop.size() > 1;)
        if (loop[k] == loop[(k + 1) % loop.size()]) loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(k));
    if (loop.size() < 3) return 0;
    std::copy(loop.begin(), loop.end(), buffer);
    n = static_cast<int64_t>(loop.size());
    return 1;
}
