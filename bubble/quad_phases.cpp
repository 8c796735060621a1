// Local rewrites that raise the share of quads in a paired quad-dominant
// surface: triangles absorbed around a quad, triangle pairs collapsed,
// two-triangle stars and hexagon stars re-split into quads, and triangles
// moved along quad strips or chained to a partner triangle and eliminated.
// Every rewrite keeps the polygons' turn, face group and flag word.
#include <array>
#include <cmath>
#include <vector>

#include "bubble/store.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "shell/search_table.h"
#include "bubble/surface_quad.h"

namespace {

using V = KvShellVertexHandle;
using P = KvShellPolygonHandle;

constexpr double kAcceptableCosine = 0.707107;  // corners of 45 to 135 degrees
constexpr double kPatternScoreLimit = 0.866025;
// The smoothing loops run this fixed number of rounds with no convergence test, so the shape
// checks that follow judge whatever positions result.
constexpr int kSmoothingRounds = 10;
// These two limits serve AbsorbTrianglesIntoQuad and are compared with absolute cosines, so they
// bound a corner from both sides: 45 to 135 degrees for its new quads, 20 to 160 degrees for its
// leftover triangles.
const double kCos45 = std::cos(45.0 * 3.14159265358979323846 / 180.0);
const double kCos20 = std::cos(20.0 * 3.14159265358979323846 / 180.0);

KvVec3 Pos(const KvShell& shell, V v) {
    KvVec3 p;
    shell.GetVertexPosition(p, v);
    return p;
}

int64_t Count(const KvShell& shell, P p) { return shell.GetNumVertexOfPolygon(p); }
// The pointer refers to the shell's own corner list. Code below that deletes or modifies a polygon
// copies the corners it still needs beforehand.
const V* List(const KvShell& shell, P p) { return shell.GetVertexListOfPolygon(p); }

bool Has(const KvShell& shell, P p, V v) {
    const int64_t n = Count(shell, p);
    const V* list = List(shell, p);
    for (int64_t i = 0; i < n; ++i)
        if (list[i] == v) return true;
    return false;
}

// Returns -1 when v is not a corner. FindQuadStrip and the chain code test for that before they
// use the index in arithmetic modulo 4.
int64_t IndexOf(const KvShell& shell, P p, V v) {
    const int64_t n = Count(shell, p);
    const V* list = List(shell, p);
    for (int64_t i = 0; i < n; ++i)
        if (list[i] == v) return i;
    return -1;
}

// A polygon without a face record reports -1, so two such polygons compare as the same group in
// the tests below.
int32_t GroupOf(const KvBubbleShell& shell, P p) {
    const KvBubbleFace* f = shell.GetPolygon(p);
    return f ? f->faceGroupId : -1;
}

uint16_t FlagsOf(const KvBubbleShell& shell, P p) {
    const KvBubbleFace* f = shell.GetPolygon(p);
    return f ? f->faceFlags : 0;
}

// The group and flags are passed as values because the polygons they came from have usually been
// deleted by the time the replacement is made.
P AddLike(KvBubbleShell& shell, int64_t n, const V* list, int32_t group, uint16_t flags) {
    const P made = shell.AddPolygon(n, list);
    if (KvBubbleFace* f = shell.GetPolygon(made)) {
        f->faceGroupId = group;
        f->faceFlags = flags;
    }
    return made;
}

// The corner cosine at b of a–b–c; false when a side is not longer than
// the tolerance.
bool CornerCosine(double& c, const KvVec3& a, const KvVec3& b, const KvVec3& d) {
    KvVec3 e1 = a - b, e2 = d - b;
    if (e1.Length() <= KvTolerance || e2.Length() <= KvTolerance) return false;
    e1.Normalize();
    e2.Normalize();
    // The absolute value folds sharp and blunt corners together: 60 and 120 degrees both give 0.5,
    // and a right angle gives 0, the best score.
    c = std::fabs(e1.Dot(e2));
    return true;
}

// True when the n corners all have an absolute cosine of at most limit. A side too short to
// measure also fails the polygon.
bool CornersWithin(const KvVec3* p, int n, double limit) {
    for (int i = 0; i < n; ++i) {
        double c;
        if (!CornerCosine(c, p[(i + n - 1) % n], p[i], p[(i + 1) % n]) || c > limit) return false;
    }
    return true;
}

struct Strip {
    KvArray<P, 8> quad;
    KvArray<V, 8> a, b;
};

}  // namespace

// ---- shared tests ----

KVBOOL KvBubbleStore::CheckQuad(const KvVec3 p[4], double& worstCosine) const {
    // Reports the worst corner cosine and refuses a quad with a zero side or with corner normals
    // that disagree. Entry i describes the corner at p[i + 1]. After an early refusal worstCosine
    // covers only the corners seen so far.
    KvVec3 normal[4];
    worstCosine = 0.0;
    for (int i = 0; i < 4; ++i) {
        KvVec3 e1 = p[i] - p[(i + 1) % 4], e2 = p[(i + 2) % 4] - p[(i + 1) % 4];
        if (!e1.Normalize() || !e2.Normalize()) return 0;
        normal[i] = e1.Cross(e2);
        const double c = std::fabs(e1.Dot(e2));
        if (c > worstCosine) worstCosine = c;
    }
    // In a flat concave quad the reflex corner's cross product points against the others, so some
    // pair has a negative product and the quad is refused. A straight corner has a zero product
    // and passes here, but shows up as a cosine of 1 in worstCosine.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (normal[i].Dot(normal[j]) < 0.0) return 0;
    return 1;
}

// Adds the angle limit to CheckQuad. A rhombus with 60 degree corners scores 0.5 and passes; one
// with 40 degree corners scores about 0.766 and fails.
KVBOOL KvBubbleStore::IsAcceptableQuad(const KvVec3 p[4]) const {
    double worst;
    return CheckQuad(p, worst) && worst <= kAcceptableCosine ? 1 : 0;
}

// Builds the const edge table only while there is none. The phases call it before their first
// IsConstEdgePiece test; the two All loops that lack the call leave it to the per-vertex method
// they run.
void KvBubbleStore::PrepareQuadPhase() {
    if (!constEdgePairTable) MakeConstEdgeHashTable(256, 65536);
}

KvShellPolygonHandle KvBubbleStore::NeighbourAcross(KvShellPolygonHandle p, KvShellVertexHandle a,
                                                    KvShellVertexHandle b) const {
    const KvShellSearchTable* table = shell.GetSearchTable();
    return table ? table->GetNeighborPolygon(&shell, p, a, b) : nullptr;
}

// Walks the edges of p and compares the polygon across each with q. Without a search table
// NeighbourAcross yields null, so a null q would count as adjacent; callers pass polygons they
// have already found.
KVBOOL KvBubbleStore::ArePolygonsAdjacent(KvShellPolygonHandle p, KvShellPolygonHandle q) const {
    const int64_t n = Count(shell, p);
    const V* list = List(shell, p);
    for (int64_t i = 0; i < n; ++i)
        if (NeighbourAcross(p, list[i], list[(i + 1) % n]) == q) return 1;
    return 0;
}

// Copies the polygons around v into the caller's array, which the rewrites then walk while
// deleting those polygons. A missing table or an unused vertex also returns KVOK with an empty
// star, so callers test the count, not the result code.
KVRESULT KvBubbleStore::GetVertexStar(KvArray<KvShellPolygonHandle, 8>& star, KvShellVertexHandle v) const {
    star.Set(0, nullptr);
    const KvShellSearchTable* table = shell.GetSearchTable();
    int64_t count = 0;
    KvShellPolygonView list;
    if (!table || !table->FindPolygonListByVertex(count, list, &shell, v)) return KVOK;
    for (int64_t i = 0; i < count; ++i) star.Append(list[i]);
    return KVOK;
}

KVBOOL KvBubbleStore::HasConstEdgeAt(KvShellVertexHandle v) const {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return 0;
    KvArray<V, 8> around;
    table->GetConnectedVertexList(around, &shell, v);
    for (int64_t i = 0; i < around.GetN(); ++i)
        if (IsConstEdgePiece(v, around[i])) return 1;
    return 0;
}

// Tells whether a rewrite may remove v: it must not be node marked and no const edge may end at
// it. A vertex without a record counts as unmarked.
KVBOOL KvBubbleStore::IsFreeQuadVertex(KvShellVertexHandle v) const {
    const KvBubbleVertex* attribute = shell.GetVertex(v);
    if (attribute && attribute->IsNodeMarked()) return 0;
    return HasConstEdgeAt(v) ? 0 : 1;
}

// The bubble goes first because it is reached through the vertex record. Callers delete or rebuild
// the polygons that use v before they come here.
void KvBubbleStore::DeleteVertexWithBubble(KvShellVertexHandle v) {
    if (KvBubbleVertex* attribute = shell.GetVertex(v))
        if (attribute->nodeBubble) DeleteBubble(attribute->nodeBubble);
    shell.DeleteVertex(v);
}

// The outer edges of a star (those not touching v) joined into one loop in
// the polygons' turn; false when there are more than maxEdges or they do
// not close.
static bool OuterLoop(const KvShell& shell, const KvArray<P, 8>& star, V v, int64_t maxEdges, KvArray<V, 16>& loop) {
    KvArray<KvEdgeLoopRecord<V>, 16> records;
    for (int64_t k = 0; k < star.GetN(); ++k) {
        const int64_t n = Count(shell, star[k]);
        const V* list = List(shell, star[k]);
        for (int64_t i = 0; i < n; ++i) {
            const V a = list[i], b = list[(i + 1) % n];
            // A triangle at v contributes one outer edge and a quad two. Two triangles and four
            // quads therefore give 2 + 8 = 10 edges, two triangles and two quads 2 + 4 = 6, which
            // are the limits the callers pass.
            if (a == v || b == v) continue;
            if (records.GetN() >= maxEdges) return false;
            KvEdgeLoopRecord<V> r{a, b, 0, nullptr, nullptr};
            records.Append(r);
        }
    }
    if (records.GetN() == 0) return false;
    KvArray<KvEdgeLoopRecord<V>*, 16> edges;
    return KvAssembleEdgeLoop(edges, loop, records.GetN(), records.GetArray()) == KVOK;
}

// ---- phase 1 ----

KVBOOL KvBubbleStore::AbsorbTrianglesIntoQuad() {
    // A quad with triangles on three or four sides, or on two neighbouring sides, becomes a fan
    // round a new vertex at its corner mean. A side with a triangle yields a quad that takes in
    // the triangle's far corner; a bare side yields a triangle. With three triangles, one quad and
    // three triangles turn into three quads and one triangle.
    PrepareQuadPhase();
    KVBOOL changed = 0;
    shell.RewindPolygonCursor();
    for (P p = shell.StepPolygonCursor(); p; p = shell.StepPolygonCursor()) {
        if (Count(shell, p) != 4) continue;
        V w[4];
        for (int i = 0; i < 4; ++i) w[i] = List(shell, p)[i];
        const int32_t group = GroupOf(shell, p);
        P triangle[4] = {nullptr, nullptr, nullptr, nullptr};
        V far[4] = {nullptr, nullptr, nullptr, nullptr};
        int found = 0;
        for (int i = 0; i < 4; ++i) {
            const V a = w[i], b = w[(i + 1) % 4];
            const P t = NeighbourAcross(p, a, b);
            // The edge between the quad and an absorbed triangle disappears, so it must not be a
            // const edge, and both polygons must be in one face group.
            if (!t || Count(shell, t) != 3 || GroupOf(shell, t) != group || IsConstEdgePiece(a, b)) continue;
            for (int k = 0; k < 3; ++k)
                if (!Has(shell, p, List(shell, t)[k])) far[i] = List(shell, t)[k];
            // A triangle whose three corners all belong to the quad has no far corner to build
            // with. It is left in place and its side is handled as bare.
            if (!far[i]) continue;
            triangle[i] = t;
            ++found;
        }
        // With two triangles, one must lie on side 0 or 2 and the other on side 1 or 3. Triangles
        // on opposite sides do not qualify.
        const bool neighbouring = found == 2 && (triangle[0] || triangle[2]) && (triangle[1] || triangle[3]);
        if (found < 3 && !neighbouring) continue;
        KvVec3 c;
        for (int i = 0; i < 4; ++i) c += Pos(shell, w[i]);
        c = c * 0.25;
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) {
            if (triangle[i]) {
                // The corner order matches the quad built later, so the shape tested is the shape
                // added. For a unit square with a right-angled isosceles triangle on the side,
                // this quad is itself a square and scores 0.
                const KvVec3 q[4] = {c, Pos(shell, w[i]), Pos(shell, far[i]), Pos(shell, w[(i + 1) % 4])};
                ok = CornersWithin(q, 4, kCos45);
            } else {
                const KvVec3 t[3] = {c, Pos(shell, w[i]), Pos(shell, w[(i + 1) % 4])};
                ok = CornersWithin(t, 3, kCos20);
            }
        }
        if (!ok) continue;
        // Flags are read before the deletions, while p still exists. The old polygons are then
        // removed before the new ones take over their outer edges.
        const uint16_t flags = FlagsOf(shell, p);
        shell.DeletePolygon(p);
        for (P t : triangle)
            if (t) shell.DeletePolygon(t);
        const V centre = shell.AddVertex(c);
        if (!centre) return changed;
        for (int i = 0; i < 4; ++i)
            if (!triangle[i]) {
                const V t[3] = {centre, w[i], w[(i + 1) % 4]};
                AddLike(shell, 3, t, group, flags);
            }
        for (int i = 0; i < 4; ++i)
            if (triangle[i]) {
                const V q[4] = {centre, w[i], far[i], w[(i + 1) % 4]};
                AddLike(shell, 4, q, group, flags);
            }
        changed = 1;
    }
    return changed;
}

// ---- phase 2 ----

KVBOOL KvBubbleStore::CollapseTrianglePairEdge() {
    // Collapses the edge ab shared by two triangles when each end carries those two triangles and
    // two quads. Both triangles vanish, and the four quads meet at the one vertex that remains.
    PrepareQuadPhase();
    KVBOOL changed = 0;
    shell.RewindPolygonCursor();
    for (P t = shell.StepPolygonCursor(); t; t = shell.StepPolygonCursor()) {
        if (Count(shell, t) != 3) continue;
        const V* tv = List(shell, t);
        P partner = nullptr;
        V a = nullptr, b = nullptr;
        int quads = 0;
        bool ok = true;
        // Of t's three neighbours one must be a triangle and two must be quads. An open edge, a
        // second triangle or a larger polygon rules t out.
        for (int i = 0; i < 3 && ok; ++i) {
            const P n = NeighbourAcross(t, tv[i], tv[(i + 1) % 3]);
            if (!n) ok = false;
            else if (Count(shell, n) == 4) ++quads;
            else if (Count(shell, n) == 3 && !partner) {
                partner = n;
                a = tv[i];
                b = tv[(i + 1) % 3];
            } else ok = false;
        }
        if (!ok || !partner || quads != 2) continue;
        const KvBubbleVertex* va = shell.GetVertex(a);
        const KvBubbleVertex* vb = shell.GetVertex(b);
        const bool aFixed = va && va->IsNodeMarked(), bFixed = vb && vb->IsNodeMarked();
        // A node-marked vertex may not move. With one end marked, the other is pulled onto it;
        // with neither marked, they meet at the midpoint; with both marked there is no place to
        // meet.
        if (aFixed && bFixed) continue;
        const int32_t group = GroupOf(shell, t);
        KvArray<P, 8> starA, starB;
        GetVertexStar(starA, a);
        GetVertexStar(starB, b);
        KvArray<P, 8> quadsA, quadsB;
        // Accepts a star only if it consists of t, partner and exactly two quads of the same
        // group, and collects those quads for the tests and the rebuild.
        auto sorted = [&](const KvArray<P, 8>& star, KvArray<P, 8>& q) {
            int triangles = 0;
            for (int64_t i = 0; i < star.GetN(); ++i) {
                if (GroupOf(shell, star[i]) != group) return false;
                if (Count(shell, star[i]) == 4) q.Append(star[i]);
                else if (star[i] == t || star[i] == partner) ++triangles;
                else return false;
            }
            return triangles == 2 && q.GetN() == 2;
        };
        if (!sorted(starA, quadsA) || !sorted(starB, quadsB)) continue;
        // A quad found in both stars would hold both a and b, and replacing one with the other
        // would give it the same corner twice.
        if (quadsA[0] == quadsA[1] || quadsB[0] == quadsB[1] || quadsA[0] == quadsB[0] || quadsA[0] == quadsB[1] ||
            quadsA[1] == quadsB[0] || quadsA[1] == quadsB[1])
            continue;
        V keep = a, gone = b;
        KvVec3 target = (Pos(shell, a) + Pos(shell, b)) * 0.5;
        if (aFixed) target = Pos(shell, a);
        else if (bFixed) {
            keep = b;
            gone = a;
            target = Pos(shell, b);
        }
        // Each quad with its a or b moved to the target.
        auto movedOk = [&](P q, V moved) {
            const V* qv = List(shell, q);
            KvVec3 before[4], after[4];
            int at = -1;
            for (int i = 0; i < 4; ++i) {
                before[i] = after[i] = Pos(shell, qv[i]);
                if (qv[i] == moved) {
                    after[i] = target;
                    at = i;
                }
            }
            // Compares each corner's cross product before and after the move. A negative product
            // means the corner has turned over, which happens when the target lies beyond the
            // quad's far side.
            for (int i = 0; i < 4; ++i) {
                const KvVec3 n0 = (before[(i + 3) % 4] - before[i]).Cross(before[(i + 1) % 4] - before[i]);
                const KvVec3 n1 = (after[(i + 3) % 4] - after[i]).Cross(after[(i + 1) % 4] - after[i]);
                if (n0.Dot(n1) < 0.0) return false;
            }
            double c;
            // The corner at the moved vertex must stay within 60 to 120 degrees, a tighter range
            // than IsAcceptableQuad uses. The quad comes from the star of the moved vertex, so at
            // has been set.
            return CornerCosine(c, after[(at + 3) % 4], after[at], after[(at + 1) % 4]) && c <= 0.5;
        };
        if (!movedOk(quadsA[0], a) || !movedOk(quadsA[1], a) || !movedOk(quadsB[0], b) || !movedOk(quadsB[1], b))
            continue;
        bool constSide = false;
        // The collapse removes ab and lays the two remaining sides of each triangle on top of each
        // other, so a const edge on either triangle stops it.
        for (P tri : {t, partner})
            for (int i = 0; i < 3; ++i)
                if (IsConstEdgePiece(List(shell, tri)[i], List(shell, tri)[(i + 1) % 3])) constSide = true;
        if (constSide) continue;

        shell.ModifyVertexPosition(keep, target);
        // Only the two quads at the vanishing end need new corner lists. Those at keep follow it
        // when its position changes.
        const KvArray<P, 8>& goneQuads = gone == a ? quadsA : quadsB;
        V rebuilt[2][4];
        uint16_t flags[2];
        for (int k = 0; k < 2; ++k) {
            flags[k] = FlagsOf(shell, goneQuads[k]);
            for (int i = 0; i < 4; ++i) {
                const V x = List(shell, goneQuads[k])[i];
                rebuilt[k][i] = x == gone ? keep : x;
            }
        }
        // The corner lists and flags are copied by now. These four polygons must go before the
        // rebuilt quads are added, and the vertex gone can be deleted only once they no longer use
        // it.
        const P doomed[4] = {t, partner, goneQuads[0], goneQuads[1]};
        for (P d : doomed) shell.DeletePolygon(d);
        for (int k = 0; k < 2; ++k) AddLike(shell, 4, rebuilt[k], group, flags[k]);
        DeleteVertexWithBubble(gone);
        if (KvBubbleVertex* kv = shell.GetVertex(keep))
            if (kv->nodeBubble) kv->nodeBubble->SetPosition(target);
        changed = 1;
    }
    return changed;
}

// ---- phase 3 ----

KVBOOL KvBubbleStore::ConvertTwoTriangleStar(KvShellVertexHandle v) {
    // Replaces v, a vertex with two triangles and four quads, by two vertices n and o, so that the
    // ten-sided outline is filled by six quads. Returning 0 means nothing was changed, and callers
    // rely on that to undo trial edits.
    PrepareQuadPhase();
    if (!IsFreeQuadVertex(v)) return 0;
    KvArray<P, 8> star;
    GetVertexStar(star, v);
    if (star.GetN() != 6) return 0;
    const int32_t group = GroupOf(shell, star[0]);
    KvArray<P, 8> triangles, quads;
    for (int64_t i = 0; i < star.GetN(); ++i) {
        if (GroupOf(shell, star[i]) != group) return 0;
        if (Count(shell, star[i]) == 3) triangles.Append(star[i]);
        else if (Count(shell, star[i]) == 4) quads.Append(star[i]);
        else return 0;
    }
    if (triangles.GetN() != 2 || quads.GetN() != 4) return 0;
    // side[k] holds the two quads next to triangle k. Each triangle must touch exactly two, which
    // rules out triangles that lie side by side.
    P side[2][2];
    for (int k = 0; k < 2; ++k) {
        int n = 0;
        for (int64_t i = 0; i < 4; ++i)
            if (ArePolygonsAdjacent(triangles[k], quads[i])) {
                if (n == 2) return 0;
                side[k][n++] = quads[i];
            }
        if (n != 2) return 0;
    }
    // Going round v the order must be triangle, quad, quad, triangle, quad, quad. So each quad
    // beside the first triangle has to touch a different quad beside the second; partner is the
    // one that meets side[0][0].
    P partner = nullptr;
    if (ArePolygonsAdjacent(side[0][0], side[1][0]) && ArePolygonsAdjacent(side[0][1], side[1][1]))
        partner = side[1][0];
    else if (ArePolygonsAdjacent(side[0][0], side[1][1]) && ArePolygonsAdjacent(side[0][1], side[1][0]))
        partner = side[1][1];
    else
        return 0;
    KvArray<V, 16> loop;
    if (!OuterLoop(shell, star, v, 10, loop)) return 0;
    if (loop.GetN() != 10) {
        KvErrorPrintf("loopVtx.GetN() is supposed to be 10\n");
        return 0;
    }
    // s is the outer end of the edge that side[0][0] shares with partner. It fixes where the
    // outline is numbered from, so it must be a single vertex.
    V s = nullptr;
    int shared = 0;
    for (int i = 0; i < 4; ++i) {
        const V x = List(shell, side[0][0])[i];
        if (x != v && Has(shell, partner, x)) {
            s = x;
            ++shared;
        }
    }
    if (shared != 1) return 0;
    int start = -1;
    for (int i = 0; i < 10; ++i)
        if (loop[i] == s) start = i;
    if (start < 0) return 0;
    // Counting from s, the old polygons cover outline edges 0-1-2 (quad), 2-3 (triangle), 3-4-5
    // and 5-6-7 (quads), 7-8 (triangle) and 8-9-0 (quad). This holds in either turn, and the
    // corner lists below depend on it.
    V l[10];
    KvVec3 x[10];
    for (int i = 0; i < 10; ++i) {
        l[i] = loop[(start + i) % 10];
        x[i] = Pos(shell, l[i]);
    }
    // n is computed from o before it is first read, so only o needs a starting value. Each round
    // then moves both to the mean of their four neighbours: 0, 2, 8 and o for n, and 3, 5, 7 and n
    // for o.
    KvVec3 o = (x[3] + x[5] * 0.5 + x[7]) * (1.0 / 2.5), n;
    for (int r = 0; r < kSmoothingRounds; ++r) {
        n = (x[0] + x[2] + x[8] + o) * 0.25;
        o = (x[3] + x[5] + x[7] + n) * 0.25;
    }
    const KvVec3 q[6][4] = {{x[0], x[1], x[2], n}, {x[2], x[3], o, n}, {x[3], x[4], x[5], o},
                            {x[5], x[6], x[7], o}, {x[7], x[8], n, o}, {x[8], x[9], x[0], n}};
    // The last test that can refuse. It comes before the first deletion, so a refused star keeps
    // its polygons and vertex as they were.
    for (const auto& quad : q)
        if (!IsAcceptableQuad(quad)) return 0;
    const uint16_t flags = FlagsOf(shell, star[0]);
    for (int64_t i = 0; i < star.GetN(); ++i) shell.DeletePolygon(star[i]);
    DeleteVertexWithBubble(v);
    const V vn = shell.AddVertex(n), vo = shell.AddVertex(o);
    if (!vn || !vo) return 1;
    const V made[6][4] = {{l[0], l[1], l[2], vn}, {l[2], l[3], vo, vn}, {l[3], l[4], l[5], vo},
                          {l[5], l[6], l[7], vo}, {l[7], l[8], vn, vo}, {l[8], l[9], l[0], vn}};
    for (const auto& quad : made) AddLike(shell, 4, quad, group, flags);
    return 1;
}

KVBOOL KvBubbleStore::ConvertTwoTriangleStarAll() {
    KVBOOL changed = 0;
    shell.RewindVertexCursor();
    for (V v = shell.StepVertexCursor(); v; v = shell.StepVertexCursor())
        if (ConvertTwoTriangleStar(v)) changed = 1;
    return changed;
}

// ---- phase 5 ----

KVBOOL KvBubbleStore::ChooseHexagonPattern(const KvVec3 l[6], int& pattern, int& pivot, KvVec3 made[2],
                                           const bool diagonalTaken[3]) const {
    // Scores ways to fill a hexagon with quads. Pattern 0 puts one vertex in the middle of three
    // quads, pattern 1 cuts along a diagonal into two, pattern 2 uses two inner vertices and four
    // quads. If none passes CheckQuad it returns 0 and leaves the outputs untouched.
    bool taken = false;
    double best = 0.0;
    auto at = [&](int p, int i) { return l[(p + i) % 6]; };
    auto consider = [&](int pat, int p, const KvVec3 (*quads)[4], int nQuad, const KvVec3& t, const KvVec3& u) {
        double score = 0.0;
        for (int k = 0; k < nQuad; ++k) {
            double worst;
            if (!CheckQuad(quads[k], worst)) return;
            if (worst > score) score = worst;
        }
        // The first valid candidate is held whatever its score. A later one must be both better
        // and below the limit: against a held 0.90, a score of 0.88 loses and 0.80 wins. The order
        // in which patterns are tried therefore affects the result.
        if (taken && !(score < best && score < kPatternScoreLimit)) return;
        taken = true;
        best = score;
        pattern = pat;
        pivot = p;
        made[0] = t;
        made[1] = u;
    };
    KvVec3 mean;
    for (int i = 0; i < 6; ++i) mean += l[i];
    mean = mean * (1.0 / 6.0);
    // Two pivots are enough, because turning this pattern by two corners gives the same three
    // quads.
    for (int p = 0; p < 2; ++p) {
        const KvVec3 q[3][4] = {{at(p, 0), at(p, 1), at(p, 2), mean},
                                {at(p, 2), at(p, 3), at(p, 4), mean},
                                {at(p, 4), at(p, 5), at(p, 0), mean}};
        consider(0, p, q, 3, mean, KvVec3());
    }
    for (int p = 0; p < 3; ++p) {
        // A null diagonalTaken means that no diagonal is ruled out. Only this pattern creates an
        // edge between opposite outline corners, so only it needs the test.
        if (diagonalTaken && diagonalTaken[p]) continue;
        const KvVec3 q[2][4] = {{at(p, 0), at(p, 1), at(p, 2), at(p, 3)}, {at(p, 3), at(p, 4), at(p, 5), at(p, 0)}};
        consider(1, p, q, 2, KvVec3(), KvVec3());
    }
    // Turning the pattern by three corners merely swaps the roles of t and u, so pivots 3 to 5
    // would repeat these.
    for (int p = 0; p < 3; ++p) {
        KvVec3 u = (at(p, 1) + at(p, 2) + at(p, 3) + at(p, 4) + at(p, 5)) * 0.2, t;
        // Each inner vertex has three neighbours: corners 1 and 5 and u for t, corners 2 and 4 and
        // t for u. t is computed from u before it is read.
        for (int r = 0; r < kSmoothingRounds; ++r) {
            t = (u + at(p, 1) + at(p, 5)) * (1.0 / 3.0);
            u = (at(p, 2) + t + at(p, 4)) * (1.0 / 3.0);
        }
        const KvVec3 q[4][4] = {{at(p, 0), at(p, 1), t, at(p, 5)},
                                {at(p, 2), at(p, 3), at(p, 4), u},
                                {at(p, 1), at(p, 2), u, t},
                                {at(p, 4), at(p, 5), t, u}};
        consider(2, p, q, 4, t, u);
    }
    if (!taken) return 0;
    KvPrintf("Take Pattern %d Pivot %d\n", pattern, pivot);
    return 1;
}

KVBOOL KvBubbleStore::SplitHexagonStarAll() {
    // Removes a free vertex with two triangles and two quads, and refills the six-sided outline
    // with the pattern ChooseHexagonPattern picks. The result has two, three or four quads and no
    // triangles; the order of the polygons round the vertex does not matter.
    PrepareQuadPhase();
    KVBOOL changed = 0;
    shell.RewindVertexCursor();
    for (V v = shell.StepVertexCursor(); v; v = shell.StepVertexCursor()) {
        const KvBubbleVertex* attribute = shell.GetVertex(v);
        if (attribute && attribute->IsNodeMarked()) continue;
        KvArray<P, 8> star;
        GetVertexStar(star, v);
        if (star.GetN() != 4 || HasConstEdgeAt(v)) continue;
        const int32_t group = GroupOf(shell, star[0]);
        int triangles = 0, quads = 0;
        bool ok = true;
        for (int64_t i = 0; i < 4; ++i) {
            if (GroupOf(shell, star[i]) != group) ok = false;
            if (Count(shell, star[i]) == 3) ++triangles;
            else if (Count(shell, star[i]) == 4) ++quads;
            else ok = false;
        }
        if (!ok || triangles != 2 || quads != 2) continue;
        KvArray<V, 16> loop;
        if (!OuterLoop(shell, star, v, 6, loop) || loop.GetN() != 6) continue;
        KvVec3 x[6], made[2];
        for (int i = 0; i < 6; ++i) x[i] = Pos(shell, loop[i]);
        // Where the star wraps round a crease, two opposite corners of the
        // hexagon can already share an edge on the far side; a split along
        // it would give that edge four polygons.
        bool diagonalTaken[3];
        const KvShellSearchTable* table = shell.GetSearchTable();
        for (int i = 0; i < 3; ++i)
            diagonalTaken[i] = table && table->GetNumPolygonUsingEdge(&shell, loop[i], loop[i + 3]) > 0;
        int pattern = -1, p = 0;
        if (!ChooseHexagonPattern(x, pattern, p, made, diagonalTaken)) continue;
        const uint16_t flags = FlagsOf(shell, star[0]);
        for (int64_t i = 0; i < 4; ++i) shell.DeletePolygon(star[i]);
        DeleteVertexWithBubble(v);
        // Applies the chosen pivot just as ChooseHexagonPattern does, so the corner lists below
        // build the same quads that were scored there.
        auto l = [&](int i) { return loop[(p + i) % 6]; };
        if (pattern == 0) {
            const V t = shell.AddVertex(made[0]);
            const V q[3][4] = {{l(0), l(1), l(2), t}, {l(2), l(3), l(4), t}, {l(4), l(5), l(0), t}};
            for (const auto& quad : q) AddLike(shell, 4, quad, group, flags);
        } else if (pattern == 1) {
            const V q[2][4] = {{l(0), l(1), l(2), l(3)}, {l(3), l(4), l(5), l(0)}};
            for (const auto& quad : q) AddLike(shell, 4, quad, group, flags);
        } else {
            const V t = shell.AddVertex(made[0]), u = shell.AddVertex(made[1]);
            const V q[4][4] = {{l(0), l(1), t, l(5)}, {l(2), l(3), l(4), u}, {l(1), l(2), u, t}, {l(4), l(5), t, u}};
            for (const auto& quad : q) AddLike(shell, 4, quad, group, flags);
        }
        changed = 1;
    }
    return changed;
}

// ---- phase 4 ----

KVBOOL KvBubbleStore::FindQuadStrip(KvBubbleQuadStrip& strip, KvShellPolygonHandle t, KvShellVertexHandle pivot) const {
    // Collects the run of quads that starts at the triangle's edge opposite pivot and crosses each
    // quad to its opposite edge. a[i] and b[i] are the ends of rung i, and quad[i] lies between
    // rungs i and i + 1, so a and b hold one entry more than quad.
    strip.quad.Set(0, nullptr);
    strip.a.Set(0, nullptr);
    strip.b.Set(0, nullptr);
    const int64_t at = IndexOf(shell, t, pivot);
    if (at < 0) return 0;
    const V* tv = List(shell, t);
    strip.a.Append(tv[(at + 1) % 3]);
    strip.b.Append(tv[(at + 2) % 3]);
    const int32_t group = GroupOf(shell, t);
    const KvShellSearchTable* table = shell.GetSearchTable();
    P current = t;
    while (table) {
        const V a = strip.a[strip.a.GetN() - 1], b = strip.b[strip.b.GetN() - 1];
        // The strip ends at a const edge, and below at an edge not used by exactly two polygons,
        // at a change of face group, or at a polygon that is not a quad.
        if (IsConstEdgePiece(a, b)) break;
        int64_t count = 0;
        KvShellPolygonView users;
        if (!table->FindPolygonListByEdge(count, users, &shell, a, b) || count != 2) break;
        P next = nullptr;
        if (users[0] == current) next = users[1];
        else if (users[1] == current) next = users[0];
        else {
            KvPrintf("Polygon not found?\n");
            break;
        }
        if (GroupOf(shell, next) != group || Count(shell, next) != 4) break;
        // A full loop of quads comes back to the start.
        bool seen = next == t;
        for (int64_t i = 0; i < strip.quad.GetN() && !seen; ++i) seen = strip.quad[i] == next;
        if (seen) break;
        const V* nv = List(shell, next);
        const int64_t ia = IndexOf(shell, next, a), ib = IndexOf(shell, next, b);
        if (ia < 0 || ib < 0 || !((ia + 1) % 4 == ib || (ib + 1) % 4 == ia)) {
            KvPrintf("Edge not found in the polygon?\n");
            break;
        }
        // Works whichever way the quad runs the rung. With a at index 0 and b at 1, step is 3: the
        // next a is corner 3 and the next b is corner (1 + 4 - 3) % 4 = 2.
        const int step = (ia + 1) % 4 == ib ? 3 : 1;  // away from b
        strip.quad.Append(next);
        strip.a.Append(nv[(ia + step) % 4]);
        strip.b.Append(nv[(ib + 4 - step) % 4]);
        current = next;
    }
    return strip.quad.GetN() > 0 ? 1 : 0;
}

// Tries the chain first and the star only if that fails. Both return 0 without having changed the
// surface, so callers can put back their trial edits. After a 1, the polygons they edited may no
// longer exist.
KVBOOL KvBubbleStore::EliminateAt(KvShellVertexHandle w) {
    return EliminateTrianglePairByChain(w) || ConvertTwoTriangleStar(w) ? 1 : 0;
}

KVBOOL KvBubbleStore::MoveTriangleAlongQuadStrip() {
    // Shifts a triangle along a strip by re-cutting the polygons on the way, with no vertex added
    // or moved, and tries after each step whether it can be eliminated there. A failed trial is
    // undone before the next.
    PrepareQuadPhase();
    KVBOOL changed = 0;
    shell.RewindPolygonCursor();
    for (P t = shell.StepPolygonCursor(); t; t = shell.StepPolygonCursor()) {
        if (Count(shell, t) != 3) continue;
        V corners[3];
        for (int i = 0; i < 3; ++i) corners[i] = List(shell, t)[i];
        bool done = false;
        for (int iv = 0; iv < 3 && !done; ++iv) {
            KvBubbleQuadStrip strip;
            if (!FindQuadStrip(strip, t, corners[iv])) continue;
            const int64_t n = strip.quad.GetN();
            // The shortest move turns the triangle and the first quad into quads and leaves the
            // triangle in the second, so two quads are needed.
            if (n < 2) continue;
            const V pv = corners[iv];
            // Entry 0 keeps the triangle's corners and entry i + 1 those of strip quad i. The
            // copies are needed because the trials overwrite these same polygons.
            std::vector<std::vector<V>> kept(n + 1);
            kept[0].assign(List(shell, t), List(shell, t) + 3);
            for (int64_t i = 0; i < n; ++i) kept[i + 1].assign(List(shell, strip.quad[i]), List(shell, strip.quad[i]) + 4);
            auto restore = [&] {
                shell.ModifyPolygon(t, 3, kept[0].data());
                for (int64_t i = 0; i < n; ++i) shell.ModifyPolygon(strip.quad[i], 4, kept[i + 1].data());
            };
            const auto& A = strip.a;
            const auto& B = strip.b;
            // s picks which way the cuts lean. For s = 0 and k = 0 the polygons become pv A0 A1
            // B0, then A1 A2 B1 B0, then the triangle A2 B2 B1. For s = 1 the cuts mirror this,
            // ending in B2 A1 A2.
            for (int s = 0; s < 2 && !done; ++s) {
                const V first[4] = {pv, A[0], s == 0 ? A[1] : B[1], B[0]};
                KvVec3 fp[4];
                for (int i = 0; i < 4; ++i) fp[i] = Pos(shell, first[i]);
                if (!IsAcceptableQuad(fp)) continue;
                std::vector<std::array<V, 4>> quads;
                for (int64_t k = 0; k + 2 <= n && !done; ++k) {
                    const std::array<V, 4> q = {A[k + 1 - s], A[k + 2 - s], B[k + 1 + s], B[k + s]};
                    KvVec3 qp[4];
                    for (int i = 0; i < 4; ++i) qp[i] = Pos(shell, q[i]);
                    // Longer moves in this direction would contain the same bad quad, so the
                    // search stops instead of going on to the next k.
                    if (!IsAcceptableQuad(qp)) break;
                    quads.push_back(q);
                    // Each trial starts from the restored strip, so the whole run of quads up to k
                    // is written again, not just the newest one.
                    shell.ModifyPolygon(t, 4, first);
                    for (int64_t j = 0; j <= k; ++j) shell.ModifyPolygon(strip.quad[j], 4, quads[j].data());
                    const V tri[3] = {s == 0 ? A[k + 2] : B[k + 2], s == 0 ? B[k + 2] : A[k + 1],
                                      s == 0 ? B[k + 1] : A[k + 2]};
                    shell.ModifyPolygon(strip.quad[k + 1], 3, tri);
                    // tri[0] is the triangle corner handed to the elimination. On success the
                    // strip must not be touched again, so the loops over k, s and corners all end.
                    if (EliminateAt(tri[0])) {
                        done = true;
                        changed = 1;
                    } else {
                        restore();
                    }
                }
            }
        }
    }
    return changed;
}

KVBOOL KvBubbleStore::FlipTriangleAndEliminate() {
    // At a vertex w with one triangle and four quads, the triangle and a neighbouring quad form a
    // pentagon. It is cut the other way, so the triangle moves to the far side of the quad and is
    // tried for elimination at e.
    PrepareQuadPhase();
    KVBOOL changed = 0;
    shell.RewindVertexCursor();
    for (V w = shell.StepVertexCursor(); w; w = shell.StepVertexCursor()) {
        if (HasConstEdgeAt(w)) continue;
        KvArray<P, 8> star;
        GetVertexStar(star, w);
        if (star.GetN() != 5) continue;
        const int32_t group = GroupOf(shell, star[0]);
        P t = nullptr;
        int quads = 0;
        bool ok = true;
        for (int64_t i = 0; i < 5; ++i) {
            if (GroupOf(shell, star[i]) != group) ok = false;
            if (Count(shell, star[i]) == 3 && !t) t = star[i];
            else if (Count(shell, star[i]) == 4) ++quads;
            else ok = false;
        }
        if (!ok || !t || quads != 4) continue;
        P q[2];
        int nq = 0;
        for (int64_t i = 0; i < 5 && ok; ++i)
            if (star[i] != t && ArePolygonsAdjacent(t, star[i])) {
                if (nq == 2) ok = false;
                else q[nq++] = star[i];
            }
        if (!ok || nq != 2) continue;
        // Names the corners of quad q[j]: tt is the one shared with the triangle besides w, e is
        // w's other neighbour, and f is the corner opposite w.
        V tt[2], e[2], f[2];
        for (int j = 0; j < 2 && ok; ++j) {
            tt[j] = e[j] = f[j] = nullptr;
            const V* qv = List(shell, q[j]);
            const int64_t iw = IndexOf(shell, q[j], w);
            for (int i = 0; i < 4; ++i)
                if (qv[i] != w && Has(shell, t, qv[i])) tt[j] = qv[i];
            for (int64_t d : {1, 3}) {
                const V x = qv[(iw + d) % 4];
                if (!Has(shell, t, x)) e[j] = x;
            }
            if (tt[j]) {
                const int64_t it = IndexOf(shell, q[j], tt[j]);
                for (int64_t d : {1, 3}) {
                    const V x = qv[(it + d) % 4];
                    if (x != w) f[j] = x;
                }
            }
            ok = tt[j] && e[j] && f[j];
        }
        if (!ok) continue;
        for (int j = 0; j < 2; ++j) {
            V keptT[3], keptQ[4];
            for (int i = 0; i < 3; ++i) keptT[i] = List(shell, t)[i];
            for (int i = 0; i < 4; ++i) keptQ[i] = List(shell, q[j])[i];
            // The pentagon w, e, f, tt[j], tt[1 - j] is cut along e to tt[j]. The triangle no
            // longer touches w, which is left with four quads.
            const V nq4[4] = {w, e[j], tt[j], tt[1 - j]};
            const V nt[3] = {e[j], f[j], tt[j]};
            shell.ModifyPolygon(q[j], 4, nq4);
            shell.ModifyPolygon(t, 3, nt);
            if (EliminateAt(e[j])) {
                changed = 1;
                break;
            }
            // Both polygons get their old corners back before the other neighbour is tried, since
            // that trial starts from the same triangle.
            shell.ModifyPolygon(t, 3, keptT);
            shell.ModifyPolygon(q[j], 4, keptQ);
        }
    }
    return changed;
}

KVBOOL KvBubbleStore::EliminateTrianglePairByChainAll() {
    KVBOOL changed = 0;
    shell.RewindVertexCursor();
    for (V v = shell.StepVertexCursor(); v; v = shell.StepVertexCursor())
        if (EliminateTrianglePairByChain(v)) changed = 1;
    return changed;
}

KVBOOL KvBubbleStore::EliminateTrianglePairByChain(KvShellVertexHandle v0) {
    // Follows a band two quads wide from the triangle at v0 to a second triangle, then re-cuts the
    // band three quads wide. The triangles become the ends of the new middle row. Tests come
    // before the first deletion, so 0 means the surface is unchanged.
    PrepareQuadPhase();
    if (HasConstEdgeAt(v0)) return 0;
    KvArray<P, 8> star;
    GetVertexStar(star, v0);
    if (star.GetN() != 5) return 0;
    P t1 = nullptr;
    int quads = 0;
    for (int64_t i = 0; i < 5; ++i) {
        if (Count(shell, star[i]) == 3 && !t1) t1 = star[i];
        else if (Count(shell, star[i]) == 4) ++quads;
        else return 0;
    }
    if (!t1 || quads != 4) return 0;
    P ab[2];
    int nab = 0;
    for (int64_t i = 0; i < 5; ++i)
        if (star[i] != t1 && ArePolygonsAdjacent(t1, star[i])) {
            if (nab == 2) return 0;
            ab[nab++] = star[i];
        }
    if (nab != 2) return 0;

    // Quads along the two sides, A side then B side, and the chain.
    KvArray<P, 8> side[2];
    side[0].Append(ab[0]);
    side[1].Append(ab[1]);
    // chain holds the vertices on the line between the two sides, starting at v0. They are the
    // ones that are deleted and replaced by two rows of new vertices.
    KvArray<V, 8> chain;
    chain.Append(v0);
    auto inChain = [&](V x) {
        for (int64_t i = 0; i < chain.GetN(); ++i)
            if (chain[i] == x) return true;
        return false;
    };
    // The first quad across an edge of `from`, other than `other`, holding v.
    auto step = [&](P from, P other, V v) -> P {
        const int64_t n = Count(shell, from);
        const V* fv = List(shell, from);
        for (int64_t i = 0; i < n; ++i) {
            const P q = NeighbourAcross(from, fv[i], fv[(i + 1) % n]);
            if (q && q != other && q != t1 && Count(shell, q) == 4 && Has(shell, q, v)) {
                // Quads already in the band are skipped, so the walk moves forward and cannot turn
                // back along its own path.
                bool used = false;
                for (int k = 0; k < 2; ++k)
                    for (int64_t j = 0; j < side[k].GetN(); ++j) used = used || side[k][j] == q;
                if (!used) return q;
            }
        }
        return nullptr;
    };
    P g = nullptr, e = nullptr;
    const int64_t limit = shell.GetNumPolygon();
    for (;;) {
        const P first = side[0][side[0].GetN() - 1], second = side[1][side[1].GetN() - 1];
        const V current = chain[chain.GetN() - 1];
        g = step(first, second, current);
        e = step(second, first, current);
        // While the next quads on both sides touch, the chain gets one vertex longer. When they
        // stop touching, a polygon lies between them; the code below accepts the band only if that
        // is the second triangle.
        if (!g || !e || !ArePolygonsAdjacent(g, e)) break;
        V next = nullptr;
        for (int i = 0; i < 4; ++i) {
            const V x = List(shell, g)[i];
            if (!inChain(x) && Has(shell, e, x)) next = x;
        }
        // A chain longer than the polygon count is abandoned, which bounds the walk on a badly
        // connected surface.
        if (!next || chain.GetN() > limit) return 0;
        side[0].Append(g);
        side[1].Append(e);
        chain.Append(next);
    }
    if (!g || !e) return 0;
    const V vm = chain[chain.GetN() - 1];
    KvArray<P, 8> endStar;
    GetVertexStar(endStar, vm);
    P t2 = nullptr;
    for (int64_t i = 0; i < endStar.GetN(); ++i)
        if (Count(shell, endStar[i]) == 3) {
            if (t2) return 0;
            t2 = endStar[i];
        }
    // If the walk never advanced, vm is v0, whose only triangle is t1, and the band is refused
    // here. The chain therefore has at least two vertices from this point on.
    if (!t2 || t2 == t1 || !ArePolygonsAdjacent(t2, g) || !ArePolygonsAdjacent(t2, e)) return 0;
    // The edges that vanish all end at a chain vertex, so this one test covers them for const
    // edges as well as the vertices for node marks.
    for (int64_t i = 0; i < chain.GetN(); ++i)
        if (!IsFreeQuadVertex(chain[i])) return 0;
    side[0].Append(g);
    side[1].Append(e);
    const int32_t group = GroupOf(shell, t1);
    if (GroupOf(shell, t2) != group) return 0;
    for (int k = 0; k < 2; ++k)
        for (int64_t j = 0; j < side[k].GetN(); ++j)
            if (GroupOf(shell, side[k][j]) != group) return 0;

    // Rails: 0 and 3 outer, 1 and 2 inner, m + 3 points each.
    const int64_t m = chain.GetN() - 1, np = m + 3;
    std::vector<V> rail[4];
    for (auto& r : rail) r.assign(np, nullptr);
    for (int k = 0; k < 2; ++k) {
        // An inner rail runs from the side's corner of t1 through the chain to its corner of t2.
        // The outer rail is read off the opposite edges of the same quads.
        std::vector<V>& inner = rail[1 + k];
        std::vector<V>& outer = rail[k == 0 ? 0 : 3];
        for (int i = 0; i < 3; ++i) {
            const V x = List(shell, t1)[i];
            if (x != v0 && Has(shell, side[k][0], x)) inner[0] = x;
            const V y = List(shell, t2)[i];
            if (y != vm && Has(shell, side[k][side[k].GetN() - 1], y)) inner[np - 1] = y;
        }
        for (int64_t i = 0; i <= m; ++i) inner[i + 1] = chain[i];
        // Column i of this side is side[k][i], between inner[i] and inner[i+1].
        for (int64_t i = 0; i < np - 1; ++i) {
            const P q = side[k][i];
            const int64_t ia = IndexOf(shell, q, inner[i]), ib = IndexOf(shell, q, inner[i + 1]);
            if (ia < 0 || ib < 0) return 0;
            const V* qv = List(shell, q);
            const int dir = (ia + 1) % 4 == ib ? 3 : ((ib + 1) % 4 == ia ? 1 : 0);
            if (dir == 0) return 0;
            const V left = qv[(ia + dir) % 4], right = qv[(ib + 4 - dir) % 4];
            // Neighbouring columns must agree on the outer point between them; otherwise the side
            // is not a plain strip of quads.
            if (outer[i] && outer[i] != left) return 0;
            outer[i] = left;
            outer[i + 1] = right;
        }
        for (int64_t i = 0; i < np; ++i)
            if (!inner[i] || !outer[i]) return 0;
    }
    // A band that folds onto itself would give quads sharing corners (the
    // inner rails share the chain until it is split).
    auto counted = [&](int64_t j) { return !(j / np == 2 && j % np > 0 && j % np < np - 1); };
    for (int64_t j = 0; j < 4 * np; ++j)
        for (int64_t k = j + 1; k < 4 * np; ++k)
            if (counted(j) && counted(k) && rail[j / np][j % np] == rail[k / np][k % np]) return 0;
    std::vector<KvVec3> x[4];
    for (int j = 0; j < 4; ++j) {
        x[j].assign(np, KvVec3());
        for (int64_t i = 0; i < np; ++i) x[j][i] = Pos(shell, rail[j][i]);
    }
    // Both inner rails start on the chain, and the pull of their outer rails draws them apart. The
    // outer rails and the end points of the inner ones stay fixed, so the band's outline does not
    // move.
    for (int r = 0; r < kSmoothingRounds; ++r)
        for (int j = 1; j <= 2; ++j)
            for (int64_t i = 1; i + 1 < np; ++i)
                x[j][i] = (x[j - 1][i] + x[j + 1][i] + x[j][i - 1] + x[j][i + 1]) * 0.25;
    for (int j = 0; j < 3; ++j)
        for (int64_t i = 0; i + 1 < np; ++i) {
            const KvVec3 q[4] = {x[j][i], x[j][i + 1], x[j + 1][i + 1], x[j + 1][i]};
            if (!IsAcceptableQuad(q)) return 0;
        }

    const uint16_t flags = FlagsOf(shell, t1);
    shell.DeletePolygon(t1);
    shell.DeletePolygon(t2);
    for (int k = 0; k < 2; ++k)
        for (int64_t j = 0; j < side[k].GetN(); ++j) shell.DeletePolygon(side[k][j]);
    for (int64_t i = 0; i < chain.GetN(); ++i) DeleteVertexWithBubble(chain[i]);
    // Until now these rail entries name the deleted chain vertices, so they must be replaced
    // before any quad is built from them. The end entries belong to the outline and are kept.
    for (int j = 1; j <= 2; ++j)
        for (int64_t i = 1; i + 1 < np; ++i) rail[j][i] = shell.AddVertex(x[j][i]);
    const KvShellSearchTable* table = shell.GetSearchTable();
    for (int j = 0; j < 3; ++j)
        for (int64_t i = 0; i + 1 < np; ++i) {
            V q[4] = {rail[j][i], rail[j][i + 1], rail[j + 1][i + 1], rail[j + 1][i]};
            // Turn the quad the way its first one-sided neighbour runs.
            for (int s = 0; s < 4 && table; ++s) {
                int64_t count = 0;
                KvShellPolygonView users;
                if (!table->FindPolygonListByEdge(count, users, &shell, q[s], q[(s + 1) % 4]) || count != 1) continue;
                const int64_t ia = IndexOf(shell, users[0], q[s]);
                const int64_t n = Count(shell, users[0]);
                // Two polygons with the same turn run their common edge in opposite directions. If
                // the neighbour also goes from q[s] to q[s + 1], swapping corners 1 and 3 reverses
                // the quad. Quads added earlier in this loop serve as neighbours too.
                if (ia >= 0 && List(shell, users[0])[(ia + 1) % n] == q[(s + 1) % 4]) {
                    std::swap(q[1], q[3]);
                }
                break;
            }
            AddLike(shell, 4, q, group, flags);
        }
    return 1;
}
