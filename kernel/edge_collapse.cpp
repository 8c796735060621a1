// Edge collapse (plain and checked), coincident-vertex merging, short-edge
// and unused-vertex removal, and vertex insertion into an edge. Each edit is
// one undo group and keeps the const edges in step with the polygons.
#include <algorithm>
#include <vector>

#include "foundation/huge_pages.h"
#include "foundation/inside.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "kernel/compound_edit.h"
#include "kernel/shell_group.h"
#include "kernel/undo.h"

namespace {

// Room for the usual neighbourhood without touching the heap.
using CollapseVertexList = KvArray<KvShellVertexHandle, 8>;
using PolygonList = KvArray<KvShellPolygonHandle, 16>;

// Appends the polygons around the vertex that the list does not hold yet.
void AddPolygonsOfVertex(PolygonList& out, const JdShell& s, KvShellVertexHandle v) {
    int64_t n = 0;
    KvShellPolygonView list;
    s.searchTable.FindPolygonListByVertex(n, list, &s.shl, v);
    for (int64_t i = 0; i < n; ++i)
        if (std::find(out.begin(), out.end(), list[i]) == out.end()) out.Append(list[i]);
}

// Const edges through the vertex, each once.
KvArray<KvShellConstEdgeHandle, 4> ConstEdgesOfVertex(const JdShell& s, KvShellVertexHandle v) {
    KvArray<KvShellConstEdgeHandle, 4> listed, once;
    s.FindConstEdgeFromVertex(v, listed);
    for (KvShellConstEdgeHandle ce : listed)
        if (std::find(once.begin(), once.end(), ce) == once.end()) once.Append(ce);
    return once;
}

// Removes every vertex equal to its successor, walking from the end, until
// none is left; in a cyclic list the last vertex's successor is the first.
void RemoveRepeatedNeighbours(CollapseVertexList& list, bool cyclic) {
    for (bool removed = true; removed;) {
        removed = false;
        for (int64_t i = list.GetN() - 1; i >= 0; --i) {
            const int64_t next = i + 1 < list.GetN() ? i + 1 : (cyclic ? 0 : -1);
            if (next < 0 || list[i] != list[next]) continue;
            list.Delete(i);
            removed = true;
        }
    }
}

bool ReadConstEdge(CollapseVertexList& out, int& loop, const JdShell& s, KvShellConstEdgeHandle ce) {
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    if (!s.GetConstEdgeVertexPointer(n, list, loop, ce)) return false;
    out.Set(n, list);
    return true;
}

template <class Map>
bool MapVertices(CollapseVertexList& list, const Map& map) {
    bool changed = false;
    for (KvShellVertexHandle& v : list) {
        KvShellVertexHandle to = map(v);
        changed |= to != v;
        v = to;
    }
    return changed;
}

bool NormalOf(KvVec3& normal, const KvShell& shell, KvShellPolygonHandle p) {
    KvArray<KvVec3, 16> points;
    if (!shell.GetPolygonVertexPositions(points, p)) return false;
    const int n = static_cast<int>(std::min<int64_t>(points.GetN(), 256));
    return KvGetLargestTriangleNormal(normal, n, points.GetArray()) == KVOK;
}

struct PolygonBefore {
    uint32_t key;
    bool hasNormal;
    KvVec3 normal;
};

bool Holds(const KvShell& shell, KvShellPolygonHandle p, KvShellVertexHandle v) {
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    shell.GetVertexListOfPolygon(n, list, p);
    return std::find(list, list + n, v) != list + n;
}

}  // namespace

// ---------------------------------------------------------------------------
// rewriting polygons and const edges from a changed vertex list

namespace {

void WritePolygon(JdShellGroup& g, JdShell& s, KvShellPolygonHandle p, const CollapseVertexList& list) {
    if (list.GetN() < 3)
        g.DeletePolygon(&s, p);
    else
        g.ModifyPolygon(&s, p, list.GetN(), list.GetArray());
}

void WriteConstEdge(JdShellGroup& g, JdShell& s, KvShellConstEdgeHandle ce, const CollapseVertexList& list, int loop) {
    if (list.GetN() > 1)
        g.ModifyConstEdgeVtList(&s, ce, list.GetN(), list.GetArray(), list.GetN() == 2 ? 0 : loop);
    else
        g.DeleteConstEdge(&s, ce);
}

// The merge's polygon rewrites, made as JdShellGroup::ModifyPolygon makes
// them but gathered into one record, which goes on the history before any
// other record follows (Flush), so that the history keeps its order.
class PolygonRewrites {
public:
    // recording false: no record is made (no undo is to reach the rewrites).
    PolygonRewrites(JdShellGroup& g, JdShell& s, bool recording) : g_(g), s_(s), recording_(recording) {}
    ~PolygonRewrites() { Flush(); }
    PolygonRewrites(const PolygonRewrites&) = delete;
    PolygonRewrites& operator=(const PolygonRewrites&) = delete;

    // dropping: the table has let go of the merged vertices already.
    void Modify(KvShellPolygonHandle p, const CollapseVertexList& list, bool dropping) {
        if (!recording_) {
            s_.modified = 1;
            if (!s_.shl.ModifyPolygon(p, list.GetN(), list.GetArray())) {
                if (dropping) s_.searchTable.RestoreDroppedCorners(&s_.shl, p);
                return;
            }
            if (!modifiedAny_) g_.ClearRedoList();
            modifiedAny_ = true;
            return;
        }
        int64_t oldCount = 0;
        const KvShellVertexHandle* old = nullptr;
        if (!s_.shl.GetVertexListOfPolygon(oldCount, old, p)) return;
        if (!record_) record_ = new JdShellUndoModifyPolygons;
        auto& r = *record_;
        const size_t oldSize = r.corners[0].size(), newSize = r.corners[1].size();
        r.corners[0].insert(r.corners[0].end(), old, old + oldCount);
        r.corners[1].insert(r.corners[1].end(), list.begin(), list.end());
        s_.modified = 1;
        if (!s_.shl.ModifyPolygon(p, list.GetN(), list.GetArray())) {
            // The polygon keeps its merged corners: the table takes them back.
            if (dropping) s_.searchTable.RestoreDroppedCorners(&s_.shl, p);
            r.corners[0].resize(oldSize);
            r.corners[1].resize(newSize);
            return;
        }
        r.polygons.push_back(p);
        r.ends[0].push_back(static_cast<uint32_t>(r.corners[0].size()));
        r.ends[1].push_back(static_cast<uint32_t>(r.corners[1].size()));
        // A record of its own would have cleared the redo side here.
        if (r.polygons.size() == 1) g_.ClearRedoList();
    }
    void Flush() {
        if (!record_) return;
        JdShellUndoModifyPolygons* r = record_;
        record_ = nullptr;
        if (r->polygons.empty()) {
            delete r;
            return;
        }
        g_.AddUndo(r, &s_);
    }

private:
    JdShellGroup& g_;
    JdShell& s_;
    bool recording_;
    bool modifiedAny_ = false;
    JdShellUndoModifyPolygons* record_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------

int JdShellGroup::CollapseEdge(JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    JdShell* s = GetShell(shell);
    if (!s || !a || !b) return 0;
    PolygonList around;
    AddPolygonsOfVertex(around, *s, a);
    JdCompoundEdit edit(*this);
    for (KvShellPolygonHandle p : around) {
        int64_t n = 0;
        const KvShellVertexHandle* corners = nullptr;
        if (!s->shl.GetVertexListOfPolygon(n, corners, p)) continue;
        CollapseVertexList list;
        list.Set(n, corners);
        std::replace(list.begin(), list.end(), a, b);
        RemoveRepeatedNeighbours(list, true);
        WritePolygon(*this, *s, p, list);
    }
    for (KvShellConstEdgeHandle ce : ConstEdgesOfVertex(*s, a)) {
        CollapseVertexList list;
        int loop = 0;
        if (!ReadConstEdge(list, loop, *s, ce)) continue;
        std::replace(list.begin(), list.end(), a, b);
        RemoveRepeatedNeighbours(list, loop == 1);
        WriteConstEdge(*this, *s, ce, list, loop);
    }
    return edit.Done(1);
}

int JdShellGroup::CollapseEdgeWithCheck(JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    JdShell* s = GetShell(shell);
    if (!s || !a || !b) return 0;
    const KvShell& shl = s->shl;
    PolygonList around;
    AddPolygonsOfVertex(around, *s, a);
    AddPolygonsOfVertex(around, *s, b);
    // The polygons the collapse shrinks or deletes are not compared.
    KvArray<PolygonBefore, 16> before;
    for (KvShellPolygonHandle p : around) {
        if (Holds(shl, p, a) && Holds(shl, p, b)) continue;
        PolygonBefore entry{shl.GetSearchKey(p), false, KvVec3()};
        entry.hasNormal = NormalOf(entry.normal, shl, p);
        before.Append(entry);
    }
    std::sort(before.begin(), before.end(), [](const PolygonBefore& x, const PolygonBefore& y) { return x.key < y.key; });

    JdCompoundEdit edit(*this);
    if (CollapseEdge(s, a, b) != 1) return edit.Refuse(0);
    if (before.GetN() == 0) return edit.Refuse(0);
    PolygonList now;
    AddPolygonsOfVertex(now, *s, b);
    for (KvShellPolygonHandle p : now) {
        const uint32_t key = shl.GetSearchKey(p);
        auto at = std::lower_bound(before.begin(), before.end(), key,
                                   [](const PolygonBefore& x, uint32_t k) { return x.key < k; });
        if (at == before.end() || at->key != key) return edit.Refuse(0);
        // A polygon of zero area is not compared; one that becomes
        // degenerate fails.
        KvVec3 normal;
        if (!at->hasNormal) continue;
        if (!NormalOf(normal, shl, p) || !(normal.Dot(at->normal) > 0.0)) return edit.Refuse(0);
    }
    if (const KvShellVtxToEdgTableValues* edges = s->searchTable.FindEdgeListByVertex(&shl, b)) {
        for (const KvShellVtxToEdgTableElem& e : *edges) {
            const int64_t users = s->searchTable.GetNumPolygonUsingEdge(&shl, b, e.vertex);
            if (users != 0 && users != 2) return edit.Refuse(0);
        }
    }
    return edit.Done(1);
}

int JdShellGroup::DeleteRedundantVertex(JdShellHandle shell, int& count, const double* tolerance, int nBox,
                                        const KvVec3* boxCorners, bool keepHistory) {
    count = 0;
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvShell& shl = s->shl;
    // representative[i] is for vertices[i]; the list keeps its order and its
    // position cache until the merged vertices go at the end.
    std::vector<KvShellVertexHandle> representative;
    if (!shl.FindVertexRepresentatives(representative, tolerance)) return 1;
    // The list's position cache holds them in order: no walk over every
    // record, and no copy (it is read before the first edit only).
    const auto& list = shl.vertexList;
    std::vector<KvShellVertexHandle> walked;
    const KvShellVertexHandle* vertices = list.idTable;
    int64_t nVertex = list.count;
    if (!vertices || list.idWatermark != list.count || static_cast<size_t>(list.count) != representative.size()) {
        walked.reserve(representative.size());
        for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v)) walked.push_back(v);
        vertices = walked.data();
        nVertex = static_cast<int64_t>(walked.size());
    }
    auto mergedInto = [&](KvShellVertexHandle v) {
        if (v->container != &shl.vertexList) return v;
        const int32_t id = shl.GetVertexIdFromHandle(v);
        return id >= 0 && id < nVertex ? representative[id] : v;
    };

    if (nBox > 0 && boxCorners) {
        auto inside = [&](KvShellVertexHandle v, int box) {
            return KvCheckInsideBoundingBox3(v->payload.position, boxCorners[2 * box], boxCorners[2 * box + 1]) == 1;
        };
        for (int64_t i = 0; i < nVertex; ++i) {
            const KvShellVertexHandle v = vertices[i], r = representative[i];
            if (r == v) continue;
            bool keep = false;
            for (int box = 0; box < nBox && !keep; ++box) keep = inside(v, box) && inside(r, box);
            if (!keep) representative[i] = v;
        }
    }

    JdCompoundEdit edit(*this);
    // The merged vertices in list order. Room for all: the pages past the
    // last one written are never touched. On a soup this list and the
    // polygons' run to megabytes: huge pages fault in fewer times.
    std::vector<KvShellVertexHandle, KvHugePageAllocator<KvShellVertexHandle>> merged;
    merged.reserve(static_cast<size_t>(nVertex));
    for (int64_t i = 0; i < nVertex; ++i)
        if (representative[i] != vertices[i]) merged.push_back(vertices[i]);
    // A shell with no coincident vertices (most that are not soups) has
    // nothing to rewrite: its polygons are not walked.
    const bool anyMerged = !merged.empty();
    std::vector<KvShellPolygonHandle, KvHugePageAllocator<KvShellPolygonHandle>> polygons;
    if (anyMerged) {
        polygons.reserve(static_cast<size_t>(shl.GetNumPolygon()));
        for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
            polygons.push_back(p);
    }
    // The vertices merged into others and standing for none lose every
    // polygon. When they are many (a soup), the table lets go of them in
    // one sweep before the rewrites, which then touch only what stays.
    std::vector<uint64_t> droppedBits;
    KvShellDroppedKeys dropped;
    if (anyMerged) {
        uint32_t limit = 0;
        int64_t nDropped = 0;
        for (int64_t i = 0; i < nVertex; ++i)
            if (representative[i] != vertices[i]) limit = std::max(limit, vertices[i]->payload.searchKey + 1);
        if (limit / 64 <= static_cast<uint64_t>(nVertex)) {
            droppedBits.assign(limit / 64 + 1, 0);
            auto bit = [&](KvShellVertexHandle v, bool on) {
                const uint32_t key = v->payload.searchKey;
                if (key >= limit) return;
                const uint64_t mask = uint64_t(1) << (key & 63);
                uint64_t& word = droppedBits[key >> 6];
                const bool was = (word & mask) != 0;
                if (on && !was) {
                    word |= mask;
                    ++nDropped;
                } else if (!on && was) {
                    word &= ~mask;
                    --nDropped;
                }
            };
            for (int64_t i = 0; i < nVertex; ++i)
                if (representative[i] != vertices[i]) bit(vertices[i], true);
            for (int64_t i = 0; i < nVertex; ++i)
                if (representative[i] != vertices[i]) bit(representative[i], false);
        }
        if (nDropped > 0 && 8 * nDropped >= nVertex) dropped = {droppedBits.data(), limit};
    }
    const bool dropping = dropped.limit > 0;
    if (dropping) s->searchTable.BeginDrop(dropped);
    // Nearly every polygon of a soup is rewritten and each rewrite looks up
    // a dozen scattered table slots: ask for them some polygons ahead; a
    // polygon that keeps its corners is left alone. Rewriting a polygon
    // deletes none ahead of it, so that its merged corners are worked out
    // once, ahead, and kept for its rewrite. Once the merged vertices are
    // dropped, the old corners that stay are new corners as well.
    constexpr size_t kAhead = 12, kRing = kAhead + 1;
    struct Mapped {
        bool changed = false;
        CollapseVertexList list;
    };
    Mapped ring[kRing];
    auto mapAndHint = [&](size_t k) {
        if (k >= polygons.size()) return;
        Mapped& m = ring[k % kRing];
        const auto& vl = polygons[k]->payload.vertexList;
        m.list.Set(vl.GetN(), vl.GetArray());
        m.changed = MapVertices(m.list, mergedInto);
        if (!m.changed) return;
        if (!dropping) s->searchTable.PrefetchCorners(vl.GetN(), vl.GetArray());
        s->searchTable.PrefetchCorners(m.list.GetN(), m.list.GetArray());
    };
    for (size_t k = 0; k < kAhead; ++k) mapAndHint(k);
    PolygonRewrites rewrites(*this, *s, keepHistory);
    for (size_t k = 0; k < polygons.size(); ++k) {
        mapAndHint(k + kAhead);
        const KvShellPolygonHandle p = polygons[k];
        if (!ring[k % kRing].changed) continue;
        CollapseVertexList& list = ring[k % kRing].list;
        RemoveRepeatedNeighbours(list, true);
        if (list.GetN() >= 3) {
            rewrites.Modify(p, list, dropping);
            continue;
        }
        rewrites.Flush();
        DeletePolygon(s, p);
    }
    rewrites.Flush();
    if (dropping) s->searchTable.EndDrop();
    std::vector<KvShellConstEdgeHandle> constEdges;
    if (anyMerged)
        for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce))
            constEdges.push_back(ce);
    for (KvShellConstEdgeHandle ce : constEdges) {
        CollapseVertexList list;
        int loop = 0;
        ReadConstEdge(list, loop, *s, ce);
        if (!MapVertices(list, mergedInto)) continue;
        RemoveRepeatedNeighbours(list, loop == 1);
        WriteConstEdge(*this, *s, ce, list, loop);
    }
    // The merged vertices' table entries are free now: give their storage
    // back before the deletions' undo records are made.
    s->searchTable.ReleaseFreedEntries();
    for (const KvShellVertexHandle v : merged) {
        // Setting the flag on a vertex that has it would be a record that changes nothing.
        if (!s->IsVertexNodeConst(v)) continue;
        const KvShellVertexHandle r = mergedInto(v);
        if (!s->IsVertexNodeConst(r)) SetVertexNodeConst(s, r, 1);
    }
    // The deletions as DeleteVertex makes them, in one record. The frozen
    // ones are kept at the front of the merged list, which is read ahead of them.
    std::vector<KvShellVertexHandle> before;
    // Without const edges (a soup) no vertex is on one: no look-up each.
    const bool anyConstEdge = s->constEdge.GetNumConstEdge() > 0;
    if (keepHistory) before.reserve(merged.size());
    size_t nFrozen = 0;
    for (size_t k = 0; k < merged.size(); ++k) {
        if (k + 16 < merged.size()) __builtin_prefetch(&merged[k + 16]->payload.searchKey);
        if (k + 8 < merged.size()) s->searchTable.PrefetchVertex(merged[k + 8]);
        ++count;
        const KvShellVertexHandle v = merged[k];
        int64_t users = 0;
        const KvShellConstEdgeHandle* list = nullptr;
        if (anyConstEdge && s->FindConstEdgeFromVertex(v, users, list)) {
            KvPrintf("Tried to delete a vertex used by const-edges.\n");
            continue;
        }
        s->modified = 1;
        KvShellVertexHandle previous = nullptr;
        if (!JdFreezeKeepingPlace(*s, v, previous)) continue;
        if (nFrozen == 0) ClearRedoList();
        merged[nFrozen++] = v;
        if (keepHistory) before.push_back(previous);
    }
    auto& frozen = merged;
    frozen.resize(nFrozen);
    if (!keepHistory) {
        // Gone for good now, last first, as the record's release would take them.
        for (size_t k = frozen.size(); k-- > 0;) JdDeleteFrozenItem(*s, frozen[k]);
    } else if (!frozen.empty()) {
        auto* deleted = new JdShellUndoDeleteVertices;
        deleted->items.assign(frozen.begin(), frozen.end());
        deleted->before.assign(before.begin(), before.end());
        AddUndo(deleted, s);
    }
    return edit.Done(1);
}

int JdShellGroup::DeleteShortEdge(JdShellHandle shell, int& count, const double* length, int takeUnconstrained,
                                  int takeConstrained) {
    count = 0;
    JdShell* s = GetShell(shell);
    if (!s || !length) return 0;
    const KvShell& shl = s->shl;
    const double limit = *length * *length;
    struct Candidate {
        KvShellVertexHandle v0, v1;
    };
    std::vector<Candidate> candidates;
    for (KvShellEdgeHandle edge = nullptr; s->searchTable.FindNextEdge(&shl, edge) == KVOK;) {
        Candidate c{};
        s->searchTable.GetEdge(&shl, c.v0, c.v1, edge);
        if (!((c.v1->payload.position - c.v0->payload.position).SquareLength() < limit)) continue;
        const bool constrained = s->IsEdgePieceConstrained(c.v0, c.v1) == 1;
        if (constrained ? takeConstrained == 1 : takeUnconstrained == 1) candidates.push_back(c);
    }

    JdCompoundEdit edit(*this);
    KvProgressCounter progress;
    progress.Begin(static_cast<int64_t>(candidates.size()));
    std::vector<KvShellVertexHandle> collapsed;
    for (size_t k = candidates.size(); k-- > 0;) {
        progress.Show(static_cast<int64_t>(candidates.size() - k));
        const Candidate& c = candidates[k];
        if (s->searchTable.GetNumPolygonUsingEdge(&shl, c.v0, c.v1) < 1) continue;
        if (CollapseEdgeWithCheck(s, c.v0, c.v1) != 1) continue;
        collapsed.push_back(c.v0);
        ++count;
    }
    progress.End();
    std::sort(collapsed.begin(), collapsed.end(), [&](KvShellVertexHandle x, KvShellVertexHandle y) {
        return shl.GetSearchKey(x) < shl.GetSearchKey(y);
    });
    collapsed.erase(std::unique(collapsed.begin(), collapsed.end()), collapsed.end());
    for (KvShellVertexHandle v : collapsed) DeleteVertex(s, v);
    return edit.Done(1);
}

int JdShellGroup::DeleteUnusedVertex(JdShellHandle shell, int& count) {
    count = 0;
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvShell& shl = s->shl;
    for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v)) v->payload.Scratch() = 0;
    for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce))
        for (KvShellVertexHandle v : ce->payload.vertexList)
            if (KvShellVertex* record = shl.GetVertex(v)) record->Scratch() = 1;
    KvArray<KvShellVertexHandle, 1> unused;
    for (KvShellVertexHandle v = shl.FindNextVertex(nullptr); v; v = shl.FindNextVertex(v))
        if (v->payload.referenceCount == 0 && !s->IsVertexNodeConst(v) && v->payload.Scratch() == 0) unused.Append(v);
    if (unused.GetN() > 0) DeleteMultiVertex(s, unused.GetN(), unused.GetArray());
    count = static_cast<int>(unused.GetN());
    return 1;
}

int JdShellGroup::InsertVertexOnEdge(JdShellHandle shell, KvShellVertexHandle e0, KvShellVertexHandle e1,
                                     KvShellVertexHandle v) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    int64_t n = 0;
    KvShellPolygonView users;
    s->searchTable.FindPolygonListByEdge(n, users, &s->shl, e0, e1);
    if (n == 0) return 0;
    const PolygonList polygons = [&] {
        PolygonList list;
        users.CopyTo(list);
        return list;
    }();
    auto isEdge = [&](KvShellVertexHandle x, KvShellVertexHandle y) {
        return (x == e0 && y == e1) || (x == e1 && y == e0);
    };
    JdCompoundEdit edit(*this);
    for (KvShellPolygonHandle p : polygons) {
        const KvShellCornerList& corners = p->payload.vertexList;
        CollapseVertexList list;
        for (int64_t i = 0; i < corners.GetN(); ++i) {
            list.Append(corners[i]);
            if (isEdge(corners[i], corners[(i + 1) % corners.GetN()])) list.Append(v);
        }
        ModifyPolygon(s, p, list.GetN(), list.GetArray());
    }
    KvShellConstEdgeList pieces;
    s->FindConstEdgeFromEdgePiece(e0, e1, pieces);
    for (int64_t k = 0; k < pieces.GetN(); ++k) {
        KvShellConstEdgeHandle ce = pieces[k];
        if (std::find(pieces.begin(), pieces.begin() + k, ce) != pieces.begin() + k) continue;
        CollapseVertexList list;
        int loop = 0;
        ReadConstEdge(list, loop, *s, ce);
        const int64_t m = list.GetN();
        if (loop == 1 && m >= 2 && isEdge(list[m - 1], list[0])) list.Append(v);
        for (int64_t i = m - 2; i >= 0; --i)
            if (isEdge(list[i], list[i + 1])) list.Insert(i + 1, v);
        ModifyConstEdgeVtList(s, ce, list.GetN(), list.GetArray(), loop);
    }
    return edit.Done(1);
}
