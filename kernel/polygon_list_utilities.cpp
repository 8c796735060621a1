/*
 * Tests, measures and edits small sets of polygons through their vertex lists and the shell's edge
 * search table. The fold test and the turn finder compare cosines, and a side that cannot be
 * normalised never counts as sharp or as a turn. The volume function walks from polygon to polygon
 * across shared edges, carrying an orientation flag so that neighbours wound the other way still
 * add up. The deletion function makes its changes through the group and reads vertex reference
 * counts after each polygon is gone.
 */
#include "kernel/polygon_list_utilities.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/key_store.h"

namespace {

// Unit vector from a to b; false when it cannot be normalised.
bool UnitFrom(KvVec3& u, const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    u = KvShellVertexPosition(shell, b) - KvShellVertexPosition(shell, a);
    return u.Normalize() == 1;
}

bool SharpCorner(const KvShell& shell, KvShellVertexHandle at, KvShellVertexHandle p, KvShellVertexHandle q,
                 double limit) {
    KvVec3 u, w;
    return UnitFrom(u, shell, at, p) && UnitFrom(w, shell, at, q) && u.Dot(w) > limit;
}

// Whether the polygon has a sharp corner at an end of an occurrence of (a, b).
bool HasSharpCornerOnEdge(const KvShell& shell, KvShellPolygonHandle polygon, KvShellVertexHandle a,
                          KvShellVertexHandle b, double limit) {
    int64_t m = 0;
    const KvShellVertexHandle* v = nullptr;
    if (!shell.GetVertexListOfPolygon(m, v, polygon) || m < 2) return false;
    // Wraps at both ends: for m = 4, at(-1) is v[3] and at(5) is v[1]. A single % would leave -1
    // negative and index before the list.
    auto at = [&](int64_t i) { return v[((i % m) + m) % m]; };
    for (int64_t k = 0; k < m; ++k) {
        // The edge is matched in either direction, and the scan goes on after a blunt match
        // because the polygon may hold the edge more than once.
        const bool edge = (at(k) == a && at(k + 1) == b) || (at(k) == b && at(k + 1) == a);
        if (!edge) continue;
        if (SharpCorner(shell, at(k), at(k - 1), at(k + 1), limit)) return true;
        if (SharpCorner(shell, at(k + 1), at(k), at(k + 2), limit)) return true;
    }
    return false;
}

// Sum over the fan of (q0 - r) · ((qi-1 - q0) × (qi - q0)): six times the
// signed volume of the cone from r over the polygon.
double FanSum(const KvShell& shell, KvShellPolygonHandle polygon, const KvVec3& r) {
    int64_t m = 0;
    const KvShellVertexHandle* v = nullptr;
    if (!shell.GetVertexListOfPolygon(m, v, polygon)) return 0.0;
    double sum = 0.0;
    const KvVec3 q0 = KvShellVertexPosition(shell, v[0]);
    // A quad gives the triangles (q0, q1, q2) and (q0, q2, q3); fewer than three vertices add
    // nothing.
    for (int64_t i = 2; i < m; ++i)
        sum += (q0 - r).Dot((KvShellVertexPosition(shell, v[i - 1]) - q0).Cross(KvShellVertexPosition(shell, v[i]) - q0));
    return sum;
}

// +1 when q runs through (a, b) in that direction, -1 against it, 0 when it
// does not hold the edge.
int EdgeDirection(const KvShell& shell, KvShellPolygonHandle q, KvShellVertexHandle a, KvShellVertexHandle b) {
    int64_t m = 0;
    const KvShellVertexHandle* v = nullptr;
    if (!shell.GetVertexListOfPolygon(m, v, q)) return 0;
    for (int64_t i = 0; i < m; ++i) {
        const KvShellVertexHandle x = v[i], y = v[(i + 1) % m];
        if (x == a && y == b) return 1;
        if (x == b && y == a) return -1;
    }
    return 0;
}

}  // namespace

int JdCheckFoldingEdge(int& count, KvShellPolygonHandle* list, const KvShell& shell, const KvShellSearchTable& table,
                       KvShellVertexHandle a, KvShellVertexHandle b, const double* foldLimit,
                       const double* cornerLimit) {
    count = 0;
    int64_t n = 0;
    KvShellPolygonView polygons;
    if (!table.FindPolygonListByEdge(n, polygons, &shell, a, b) || n != 2) return 0;
    KvVec3 n1, n2;
    shell.GetNormalOfPolygon(n1, polygons[0]);
    shell.GetNormalOfPolygon(n2, polygons[1]);
    // As a negated less-than, this also returns 0 when the dot product is NaN.
    if (!(n1.Dot(n2) < *foldLimit)) return 0;
    for (int64_t i = 0; i < 2; ++i)
        if (HasSharpCornerOnEdge(shell, polygons[i], a, b, *cornerLimit)) list[count++] = polygons[i];
    return count > 0 ? 1 : 0;
}

int JdGetVolumeOfPolygonList(double& volume, const KvShell& shell, const KvShellSearchTable& table, int64_t n,
                             const KvShellPolygonHandle* polygons) {
    volume = 0.0;
    if (n < 1) return 1;
    KvKeyStore member(n / 4 + 1), visited(n / 4 + 1);
    for (int64_t i = 0; i < n; ++i) member.AddKey(shell.GetSearchKey(polygons[i]));
    int64_t m0 = 0;
    const KvShellVertexHandle* first = nullptr;
    if (!shell.GetVertexListOfPolygon(m0, first, polygons[0]) || m0 < 1) return 1;
    // One reference point serves all pieces. The sum over a closed, consistently oriented piece
    // does not depend on r; an open piece is measured as if cones from r closed its gaps.
    const KvVec3 r = KvShellVertexPosition(shell, first[0]);
    struct Entry {
        KvShellPolygonHandle polygon;
        int flipped;
    };
    std::vector<Entry> work;
    for (int64_t s = 0; s < n; ++s) {
        // AddKey fails for a key already stored, which skips polygons reached from an earlier
        // start as well as repeats in the list.
        if (!visited.AddKey(shell.GetSearchKey(polygons[s]))) continue;
        double piece = 0.0;
        work.assign(1, Entry{polygons[s], 0});
        for (size_t k = 0; k < work.size(); ++k) {
            // Copied, because push_back below can move the vector's storage while this entry is
            // still in use.
            const Entry e = work[k];
            const double fan = FanSum(shell, e.polygon, r) / 6.0;
            piece += e.flipped ? -fan : fan;
            int64_t m = 0;
            const KvShellVertexHandle* v = nullptr;
            if (!shell.GetVertexListOfPolygon(m, v, e.polygon)) continue;
            for (int64_t i = 0; i < m; ++i) {
                const KvShellVertexHandle a = v[i], b = v[(i + 1) % m];
                const KvShellPolygonHandle q = table.GetNeighborPolygon(&shell, e.polygon, a, b);
                if (!q) continue;
                const uint32_t key = shell.GetSearchKey(q);
                if (!member.IsIncluded(key) || visited.IsIncluded(key)) continue;
                const int direction = EdgeDirection(shell, q, a, b);
                if (direction == 0) continue;
                visited.AddKey(key);
                // Consistently wound neighbours run their common edge in opposite directions. If q
                // also runs from a to b (direction 1), its winding disagrees with e and the flag
                // toggles, 0 to 1 or 1 to 0; direction -1 passes the flag on unchanged.
                work.push_back(Entry{q, direction == 1 ? 1 - e.flipped : e.flipped});
            }
        }
        // The absolute value is taken per piece, so pieces of -2 and 3 give 5, not 1.
        volume += std::fabs(piece);
    }
    return 1;
}

int JdShellDeletePolygonAndUnusedVertex(JdShellGroup& group, JdShellHandle shell, int64_t n,
                                        const KvShellPolygonHandle* polygons) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    std::vector<KvShellVertexHandle> corners;
    for (int64_t i = 0; i < n; ++i) {
        int64_t m = 0;
        const KvShellVertexHandle* v = nullptr;
        if (!s->shl.GetVertexListOfPolygon(m, v, polygons[i])) continue;
        // The corners are copied first because v refers to the list of the polygon about to be
        // deleted.
        corners.assign(v, v + m);
        group.DeletePolygon(shell, polygons[i]);
        for (size_t k = 0; k < corners.size(); ++k) {
            const KvShellVertexHandle c = corners[k];
            // A corner listed twice is handled at its first place only.
            if (std::find(corners.begin(), corners.begin() + k, c) != corners.begin() + k) continue;
            if (group.GetVertexReferenceCount(shell, c) != 0) continue;
            group.RemoveVertexFromConstEdge(shell, c);
            group.DeleteVertex(shell, c);
        }
    }
    return 1;
}

int JdFindTurningCornerOfLoop(KvArray<int, 16>& out, const KvShell& shell, int64_t n,
                              const KvShellVertexHandle* loop, const double* limit) {
    out.Set(0, nullptr);
    if (n < 1) return 1;
    KvVec3 previous;
    bool previousOk = UnitFrom(previous, shell, loop[n - 1], loop[0]);
    for (int64_t i = 0; i < n; ++i) {
        KvVec3 direction;
        const bool ok = UnitFrom(direction, shell, loop[i], loop[(i + 1) % n]);
        // With a limit of 0.5 each corner of a square (dot 0) is reported and a point on a
        // straight run (dot 1) is not. A zero-length side suppresses the corners at both its ends.
        if (previousOk && ok && previous.Dot(direction) < *limit) out.Append(static_cast<int>(i));
        previous = direction;
        previousOk = ok;
    }
    return 1;
}
