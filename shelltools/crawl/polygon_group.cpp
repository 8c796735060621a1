/*
 * Answers local connectivity questions about a shell by asking its search table which polygons use
 * a vertex or an edge and which vertices are joined to a vertex. The polygon floods share one
 * pattern: a to-do list plus a key store that marks a polygon when it is queued, so none is listed
 * twice. The vertex paths walk edge by edge toward a goal, and the shortest-path call runs both
 * kinds of walker and keeps the shortest result. Functions that need the search table fail without
 * one.
 */
#include "shelltools/crawl/polygon_group.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "shell/search_table.h"

namespace {

// Both orders of an edge give one key, with the smaller search key in the high half: (7, 3) and
// (3, 7) both become 3·2^32 + 7. The cast must come before the shift, since a 32-bit value cannot
// be shifted by 32.
uint64_t PairKey(uint32_t a, uint32_t b) {
    return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}

KvVec3 Position(const KvShell& shell, KvShellVertexHandle v) {
    KvVec3 p;
    shell.GetVertexPosition(p, v);
    return p;
}

// A to-do list that hands out its first entry and fills the hole with its
// last: constant time, in the fixed order the group builders rely on.
template <typename List>
KvShellPolygonHandle TakeFirst(List& todo) {
    const KvShellPolygonHandle first = todo[0];
    todo.DeleteBySwapping(0);
    return first;
}

}  // namespace

int KvGetLoopAroundShellPolygon(KvArray<KvShellVertexHandle>& loop, const KvShell& shell, KvShellPolygonHandle p) {
    loop.Set(0, nullptr);
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvErrorPrintf("KvGetLoopAroundShellPolygon()\n");
        KvErrorPrintf("  This function needs a search table.\n");
        return 0;
    }
    using Record = KvEdgeLoopRecord<KvShellVertexHandle, int64_t>;
    KvKeyStore visited(16);
    std::unordered_map<uint64_t, int64_t> edgeIndex;
    KvArray<Record, 64> records;
    int64_t k = 0;
    const KvShellVertexHandle* c = nullptr;
    if (!shell.GetVertexListOfPolygon(k, c, p)) return 0;
    for (int64_t i = 0; i < k; ++i) {
        int64_t n = 0;
        KvShellPolygonView around;
        table->FindPolygonListByVertex(n, around, &shell, c[i]);
        for (int64_t j = 0; j < n; ++j) {
            // A polygon sharing two corners with p turns up in both fans. Its edges must be
            // counted once only, or its boundary edges would look interior.
            if (!visited.AddKey(shell.GetSearchKey(around[j]))) continue;
            int64_t m = 0;
            const KvShellVertexHandle* e = nullptr;
            shell.GetVertexListOfPolygon(m, e, around[j]);
            for (int64_t s = 0; s < m; ++s) {
                const KvShellVertexHandle a = e[s], b = e[s + 1 < m ? s + 1 : 0];
                // The map holds an edge's position in records. GetN() is read before the append,
                // so it is the slot the new record will take. The record keeps the direction a to
                // b of the polygon that brought the edge first, and its value counts the uses.
                const auto [at, fresh] =
                    edgeIndex.try_emplace(PairKey(shell.GetSearchKey(a), shell.GetSearchKey(b)), records.GetN());
                if (fresh)
                    records.Append(Record{a, b, 1, nullptr, nullptr});
                else
                    ++records[at->second].value;
            }
        }
    }
    // An edge used once lies on the boundary of the union; the others are dropped. Going from the
    // end down, the entry swapped into slot i has already been tested.
    for (int64_t i = records.GetN() - 1; i >= 0; --i)
        if (records[i].value != 1) records.DeleteBySwapping(i);
    KvArray<Record*, 64> chained;
    // A union without a boundary fails too: on a tetrahedron the fans cover all four faces and
    // each edge is counted twice, so no record is left.
    if (records.GetN() == 0 || !KvAssembleEdgeLoop(chained, loop, records.GetN(), records.GetArray())) {
        loop.Set(0, nullptr);
        return 0;
    }
    // A vertex met twice (fans that touch only at a vertex) closes one walk
    // around two holes: the union is no disc.
    KvArray<KvShellVertexHandle> sorted;
    // The duplicate test works on a copy so that the loop keeps its walking order.
    sorted.Set(loop.GetN(), loop.GetArray());
    if (KvRemoveDuplicateItems(sorted) > 0) {
        loop.Set(0, nullptr);
        return 0;
    }
    return 1;
}

// The seed enters the group without a test against allowed; only the polygons reached from it are
// tested.
int KvMakePolygonSubGroup(KvArray<KvShellPolygonHandle, 64>& group, const KvShell& shell, KvShellPolygonHandle seed,
                          const KvKeyStore& allowed) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvPrintf("KvMakePolygonSubGroup\n");
        KvPrintf("  Need search table.\n");
        return 0;
    }
    KvKeyStore visited(16);
    visited.EnableAutoResizing(16, shell.GetNumPolygon() / 8 + 1);
    group.Set(0, nullptr);
    KvArray<KvShellPolygonHandle, 64> todo;
    todo.Append(seed);
    group.Append(seed);
    visited.AddKey(shell.GetSearchKey(seed));
    while (todo.GetN() > 0) {
        const KvShellPolygonHandle f = todo[0];
        const int64_t k = shell.GetNumVertexOfPolygon(f);
        for (int64_t i = 0; i < k; ++i) {
            const KvShellPolygonHandle q = table->GetNeighborPolygon(&shell, f, i);
            if (!q) continue;
            const uint32_t key = shell.GetSearchKey(q);
            if (!allowed.IsIncluded(key) || !visited.AddKey(key)) continue;
            todo.Append(q);
            group.Append(q);
        }
        // f leaves only after its neighbours are appended, which fixes the order of the group: [A]
        // with neighbours B and C grows to [A, B, C] and becomes [C, B], so C is expanded next.
        // Taking f out first would leave [B, C].
        TakeFirst(todo);
    }
    return 1;
}

int KvShellMakeConnectedPolygonList(KvArray<KvShellPolygonHandle>& list, const KvShell& shell,
                                    KvShellPolygonHandle seed, int takeNonManifold, int hashSize) {
    list.Set(0, nullptr);
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvErrorPrintf("KvShellMakeConnectedPolygonList()\n");
        KvErrorPrintf("  This function needs search table.\n");
        return 0;
    }
    KvKeyStore visited(hashSize > 0 ? hashSize : 16);
    KvArray<KvShellPolygonHandle> todo;
    todo.Append(seed);
    visited.AddKey(shell.GetSearchKey(seed));
    while (todo.GetN() > 0) {
        const KvShellPolygonHandle f = TakeFirst(todo);
        list.Append(f);
        int64_t k = 0;
        const KvShellVertexHandle* c = nullptr;
        shell.GetVertexListOfPolygon(k, c, f);
        for (int64_t i = 0; i < k; ++i) {
            int64_t n = 0;
            KvShellPolygonView users;
            table->FindPolygonListByEdge(n, users, &shell, c[i == 0 ? k - 1 : i - 1], c[i]);
            // With two users the loop below adds the polygon across the edge. With takeNonManifold
            // 1 an edge of three polygons passes on both others, and an edge with one user adds
            // nothing because f is skipped.
            if (takeNonManifold != 1 && n != 2) continue;
            for (int64_t j = 0; j < n; ++j)
                if (users[j] != f && visited.AddKey(shell.GetSearchKey(users[j]))) todo.Append(users[j]);
        }
    }
    return 1;
}

namespace {

// The number of edges of p whose neighbour is in the set; the first such
// neighbour in edge order when `first` is given.
int64_t CountNeighboursInSet(const KvShell& shell, const KvShellSearchTable& table, KvShellPolygonHandle p,
                             const KvKeyStore& set, KvShellPolygonHandle* first) {
    // Counts edges, not distinct polygons: a neighbour that shares two edges with p counts twice.
    int64_t m = 0;
    const int64_t k = shell.GetNumVertexOfPolygon(p);
    for (int64_t i = 0; i < k; ++i) {
        const KvShellPolygonHandle q = table.GetNeighborPolygon(&shell, p, i);
        if (!q || !set.IsIncluded(shell.GetSearchKey(q))) continue;
        if (first && m == 0) *first = q;
        ++m;
    }
    return m;
}

}  // namespace

// Finds a polygon to start from, then steps to an unused neighbour n − 1 times, deleting each
// placed polygon from the set so that the walk cannot turn back. A polygon listed twice makes the
// walk run out early, since the set holds it once.
int KvShellMakePolygonStrip(int& isLoop, KvArray<KvShellPolygonHandle>& strip, const KvShell& shell, int n,
                            const KvShellPolygonHandle polygons[]) {
    KvKeyStore set(n / 2 + 1);
    for (int i = 0; i < n; ++i) set.AddKey(shell.GetSearchKey(polygons[i]));
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvPrintf("KvShellMakePolygonStrip()\n");
        KvPrintf("  Need search table!\n");
        return 0;
    }
    if (n < 1) return 0;
    KvShellPolygonHandle start = nullptr;
    int loop = 1;
    for (int i = 0; i < n; ++i) {
        // One neighbour marks the end of an open chain, and the search stops there. If every
        // polygon has two, the last one tested starts the ring. A lone polygon has none and gives
        // 0.
        const int64_t m = CountNeighboursInSet(shell, *table, polygons[i], set, nullptr);
        if (m == 1) {
            start = polygons[i];
            loop = 0;
            break;
        }
        if (m != 2) return 0;
        start = polygons[i];
    }
    isLoop = loop;
    strip.Set(n, nullptr);
    strip[0] = start;
    set.DeleteKey(shell.GetSearchKey(start));
    for (int j = 1; j < n; ++j) {
        KvShellPolygonHandle next = nullptr;
        // Polygons after the first end were not counted above, so a branch shows up here: with B
        // joined to A, C and D and the walk begun at A, it places A, B and C or D, then finds
        // nothing left and fails.
        if (CountNeighboursInSet(shell, *table, strip[j - 1], set, &next) == 0) {
            strip.Set(0, nullptr);
            return 0;
        }
        strip[j] = next;
        set.DeleteKey(shell.GetSearchKey(next));
    }
    return 1;
}

int KvShellMakeQuadForSwapping(KvShellVertexHandle quad[4], KvShellPolygonHandle triangles[2], const KvShell& shell,
                               KvShellVertexHandle a, KvShellVertexHandle b) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvErrorPrintf("KvShellMakeQuadForSwapping()\n");
        KvErrorPrintf("  This function needs search table.\n");
        return 0;
    }
    int64_t n = 0;
    KvShellPolygonView users;
    table->FindPolygonListByEdge(n, users, &shell, a, b);
    if (n != 2) return 0;
    triangles[0] = users[0];
    triangles[1] = users[1];
    const KvShellVertexHandle* t = shell.GetVertexListOfPolygon(triangles[0]);
    const KvShellVertexHandle* u = shell.GetVertexListOfPolygon(triangles[1]);
    if (shell.GetNumVertexOfPolygon(triangles[0]) != 3 || shell.GetNumVertexOfPolygon(triangles[1]) != 3) return 0;
    int at = -1;
    for (int i = 0; i < 3 && at < 0; ++i)
        if ((t[i] == a && t[(i + 1) % 3] == b) || (t[i] == b && t[(i + 1) % 3] == a)) at = i;
    if (at < 0) return 0;
    // With t = (a, b, c), at is 0 and the quad becomes b, c, a, then the corner of the second
    // triangle that is not on the edge.
    quad[0] = t[(at + 1) % 3];
    quad[1] = t[(at + 2) % 3];
    quad[2] = t[at];
    quad[3] = nullptr;
    for (int i = 0; i < 3; ++i)
        if (u[i] != a && u[i] != b) quad[3] = u[i];
    // Two triangles over the same three vertices would make quad[1] equal quad[3], and the swapped
    // diagonal would join a vertex to itself.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (quad[i] == quad[j]) return 0;
    return 1;
}

// ---- vertex paths --------------------------------------------------------------------------------

int KvShellFindGreedyVertexPath(KvArray<KvShellVertexHandle>& path, const KvShell& shell, KvShellVertexHandle from,
                                KvShellVertexHandle to) {
    KvKeyStore visited(shell.GetNumVertex() / 16 + 1);
    path.Set(0, nullptr);
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return 0;
    const KvVec3 goal = Position(shell, to);
    // The walk gives up when even the nearest fresh neighbour is farther from the goal than 1.5
    // times the starting distance: for ends 10 apart, beyond 15. Within that bound it may move
    // away from the goal for a while.
    const double limit = 1.5 * (Position(shell, from) - goal).Length();
    visited.AddKey(shell.GetSearchKey(from));
    if (from == to) {
        path.Append(to);
        return 1;
    }
    KvArray<KvShellVertexHandle, 32> joined;
    for (KvShellVertexHandle cur = from;;) {
        path.Append(cur);
        table->GetConnectedVertexList(joined, &shell, cur);
        KvShellVertexHandle taken = nullptr;
        double best = 0.0;
        for (const KvShellVertexHandle w : joined) {
            // Each neighbour looked at is marked, taken or not, so a vertex passed over once is
            // not offered again and the walk must end.
            if (!visited.AddKey(shell.GetSearchKey(w))) continue;
            const double d = (Position(shell, w) - goal).Length();
            if (!taken || d < best) {
                taken = w;
                best = d;
            }
        }
        if (!taken || best > limit) break;
        if (taken == to) {
            path.Append(to);
            return 1;
        }
        cur = taken;
    }
    path.Set(0, nullptr);
    return 0;
}

int KvShellFindVertexPathAlongLine(KvArray<KvShellVertexHandle>& path, const KvShell& shell,
                                   KvShellVertexHandle from, KvShellVertexHandle to) {
    path.Set(0, nullptr);
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return 0;
    const KvVec3 a = Position(shell, from), goal = Position(shell, to);
    KvArray<KvShellVertexHandle, 32> joined;
    // No visited store is needed: each step must come strictly nearer the goal, so no vertex can
    // recur. The walk fails where no neighbour is nearer. When from equals to, the loop is skipped
    // and the path is that one vertex.
    for (KvShellVertexHandle cur = from; cur != to;) {
        path.Append(cur);
        const double here = (Position(shell, cur) - goal).Length();
        table->GetConnectedVertexList(joined, &shell, cur);
        KvShellVertexHandle taken = nullptr;
        double best = 0.0;
        for (const KvShellVertexHandle w : joined) {
            const KvVec3 p = Position(shell, w);
            if ((p - goal).Length() >= here) continue;
            const double d = KvGetPointLineDistance3(a, goal, p);
            if (!taken || d < best) {
                taken = w;
                best = d;
            }
        }
        if (!taken) {
            path.Set(0, nullptr);
            return 0;
        }
        cur = taken;
    }
    path.Append(to);
    return 1;
}

int KvShellFindShortestVertexPath(KvArray<KvShellVertexHandle>& path, const KvShell& shell, KvShellVertexHandle from,
                                  KvShellVertexHandle to) {
    KvArray<KvShellVertexHandle> found[3];
    const int ok[3] = {KvShellFindGreedyVertexPath(found[0], shell, from, to),
                       KvShellFindGreedyVertexPath(found[1], shell, to, from),
                       KvShellFindVertexPathAlongLine(found[2], shell, from, to)};
    int best = -1;
    double bestLength = 0.0;
    for (int i = 0; i < 3; ++i) {
        if (!ok[i]) continue;
        const double length = shell.GetPolylineLength(found[i].GetN(), found[i].GetArray());
        if (best < 0 || length < bestLength) {
            best = i;
            bestLength = length;
        }
    }
    if (best < 0) {
        path.Set(0, nullptr);
        return 0;
    }
    path.Set(found[best].GetN(), found[best].GetArray());
    // The second walk ran from the goal back to the start, so its path is turned round when it
    // wins. On equal lengths the earlier candidate stays.
    if (path.GetN() > 0 && path[0] != from) std::reverse(path.GetArray(), path.GetArray() + path.GetN());
    return 1;
}

// ---- small local reads ---------------------------------------------------------------------------

int KvShellGetPolygonEdge(KvShellVertexHandle edge[2], int k, const KvShellVertexHandle c[], int i) {
    if (i < 0 || i >= k) return 0;
    edge[0] = c[i];
    edge[1] = c[i + 1 < k ? i + 1 : 0];
    return 1;
}

double KvShellGetEdgeNormalCosine(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return -1.0;
    int64_t n = 0;
    KvShellPolygonView users;
    table->FindPolygonListByEdge(n, users, &shell, a, b);
    // A border edge or one with three or more polygons gives −1, the same value as two opposite
    // unit normals, so it reads as a full fold.
    if (n != 2) return -1.0;
    return shell.GetNormalOfPolygon(users[0]).Dot(shell.GetNormalOfPolygon(users[1]));
}
