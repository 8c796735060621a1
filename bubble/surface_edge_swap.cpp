// Diagonal swapping over the remeshed boundary: two triangles of an edge
// are replaced by the two of the quadrilateral's other diagonal where the
// angle criterion, measured in the size field's metric, prefers it.
#include <cmath>
#include <utility>

#include "bubble/store.h"
#include "bubble/surface_quad.h"
#include "field/tensor_field.h"
#include "foundation/matrix.h"
#include "foundation/printf.h"

namespace {

// Upper bound on the passes, so that swapping ends even if triangles keep changing; normally a
// pass without new triangles stops the loop earlier.
constexpr int kMaxSwapPass = 999;

KvVec3 Position(const KvShell& shell, KvShellVertexHandle v) {
    KvVec3 p;
    shell.GetVertexPosition(p, v);
    return p;
}

// The angle at p between the sides towards a and b; an obtuse corner counts
// as a right angle.
double ClampedCornerAngle(const KvVec3& p, const KvVec3& a, const KvVec3& b) {
    KvVec3 u = a - p, w = b - p;
    // A side no longer than the tolerance is left unnormalized. Its dot product with the other
    // side then stays close to zero, and the corner counts as nearly a right angle instead of
    // dividing by a vanishing length.
    if (u.Length() > KvTolerance) u.Normalize();
    if (w.Length() > KvTolerance) w.Normalize();
    double c = u.Dot(w);
    // The lower bound turns a 120 degree corner into 90; the upper one keeps a rounding excess
    // over 1 from making acos return NaN.
    if (c < 0.0) c = 0.0;
    if (c > 1.0) c = 1.0;
    return std::acos(c);
}

// The corners mapped so that the field's ellipsoid at their centroid becomes
// the unit sphere; unchanged when the field's frame cannot be inverted.
void MapIntoMetric(KvVec3 p[4], const KvTensorField& field) {
    const KvVec3 centroid = (p[0] + p[1] + p[2] + p[3]) * 0.25;
    KvMatrix3x3 axes;
    double size[3] = {1.0, 1.0, 1.0};
    field.GetTensor(axes, size[0], size[1], size[2], centroid, nullptr);
    // The columns of m are the field's axes, each scaled by its size, so solving m x = p -
    // centroid gives the offset in units of the local size. An offset of 2 along an axis of size 2
    // becomes 1.
    KvMatrix3x3 m;
    for (int r = 1; r <= 3; ++r)
        for (int k = 1; k <= 3; ++k) m.v(r, k) = axes.v(r, k) * size[k - 1];
    KvVec3 mapped[4];
    for (int i = 0; i < 4; ++i)
        // Relative to the centroid: the angles do not change, the digits do.
        if (!KvSolveLinearSystem3(mapped[i], m, p[i] - centroid)) return;
    // The corners are overwritten after all four solves have succeeded, so a failed solve cannot
    // leave a mix of mapped and unmapped points.
    for (int i = 0; i < 4; ++i) p[i] = mapped[i];
}

}  // namespace

// Without a pair table no edge counts as const. Vertices are looked up by search key, not by
// handle.
KVBOOL KvBubbleStore::IsConstEdgePiece(KvShellVertexHandle a, KvShellVertexHandle b) const {
    if (!constEdgePairTable) return 0;
    const uint32_t keys[2] = {shell.GetSearchKey(a), shell.GetSearchKey(b)};
    return constEdgePairTable->FindElement(2, keys) ? 1 : 0;
}

// Starts from all polygons, then repeats with just the triangles made in the previous pass, until
// a pass makes none. A triangle that fails turns the result to KVERR but does not stop the others
// from being tried.
KVRESULT KvBubbleStore::ImproveSurfaceMeshByEdgeSwappingAll(const KvTensorField* field) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvErrorPrintf("KvBubbleStore::ImproveSurfaceMeshByEdgeSwappingAll()\n");
        KvErrorPrintf("  This function needs search table.\n");
        return KVERR;
    }
    KVRESULT result = KVOK;
    KvArray<uint32_t, 1> work, next;
    // Keys are stored instead of handles because a swap deletes two triangles, and one of them may
    // still be waiting in the list. Its key then finds no polygon, and the entry is skipped.
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        work.Append(shell.GetSearchKey(p));
    KvProgressCounter progress;
    for (int pass = 0; pass < kMaxSwapPass; ++pass) {
        progress.Begin(work.GetN());
        next.Set(0, nullptr);
        for (int64_t i = 0; i < work.GetN(); ++i) {
            progress.Increment();
            const KvShellPolygonHandle triangle = table->FindPolygon(&shell, work[i]);
            if (!triangle) continue;
            KvShellPolygonHandle pair[2] = {nullptr, nullptr};
            if (!ImproveSurfaceMeshByEdgeSwapping(pair, triangle, field)) result = KVERR;
            if (pair[0] && pair[1]) {
                next.Append(shell.GetSearchKey(pair[0]));
                next.Append(shell.GetSearchKey(pair[1]));
            }
        }
        progress.End();
        KvPrintf("%lld new triangles.\n", static_cast<long long>(next.GetN()));
        if (next.GetN() == 0) break;
        KvPrintf("Go to next iteration.\n");
        // The new triangles become the next work list; the old list is emptied at the top of the
        // next pass.
        std::swap(work, next);
    }
    return result;
}

// Tries the three sides in turn and stops at the first swap, because the triangle no longer exists
// after it. A side that is not swapped, for whatever reason, just leads to the next one; KVERR is
// returned for a polygon that is not a triangle.
KVRESULT KvBubbleStore::ImproveSurfaceMeshByEdgeSwapping(KvShellPolygonHandle newPair[2],
                                                         KvShellPolygonHandle triangle, const KvTensorField* field) {
    newPair[0] = newPair[1] = nullptr;
    const int64_t n = shell.GetNumVertexOfPolygon(triangle);
    if (n != 3) {
        KvErrorPrintf("KvBubbleStore::ImproveSurfaceMeshByEdgeSwapping()\n");
        KvErrorPrintf("  Non-triangular polygon(s) is included in the boundary shell.\n");
        KvErrorPrintf("  %lld\n", static_cast<long long>(n));
        return KVERR;
    }
    // The triangle goes when one of its sides is swapped: keep what the new
    // pair inherits.
    const KvShellVertexHandle* list = shell.GetVertexListOfPolygon(triangle);
    const KvShellVertexHandle t[3] = {list[0], list[1], list[2]};
    const KvBubbleFace* face = shell.GetPolygon(triangle);
    // Both new triangles take the group and flags of the triangle passed in; those of its former
    // neighbour are not consulted. Without face data the group is -1 and the flags are 0.
    const int32_t group = face ? face->faceGroupId : -1;
    const uint16_t flags = face ? face->GetFaceFlags() : 0;
    for (int i = 0; i < 3; ++i) {
        SwapSurfaceEdge(newPair, t[i], t[(i + 1) % 3], field);
        if (!newPair[0]) continue;
        for (KvShellPolygonHandle made : {newPair[0], newPair[1]}) {
            if (KvBubbleFace* to = shell.GetPolygon(made)) {
                to->faceGroupId = group;
                to->SetFaceFlags(flags);
            }
        }
        break;
    }
    return KVOK;
}

// Replaces the two triangles on u-v by the two on the other diagonal. newPair is filled only by a
// completed swap: KVOK with a null pair means the edge was not eligible or not worth swapping,
// KVERR that the swap would have spoiled the connectivity and the old triangles stay.
KVRESULT KvBubbleStore::SwapSurfaceEdge(KvShellPolygonHandle newPair[2], KvShellVertexHandle u, KvShellVertexHandle v,
                                        const KvTensorField* field) {
    newPair[0] = newPair[1] = nullptr;
    if (IsConstEdgePiece(u, v)) return KVOK;
    KvTriangleSwapInfo info;
    if (!MakeTriangleSwapInfo(info, u, v)) return KVOK;
    // With isotropic equal to 1 no field is passed, and the angles are measured in plain space.
    if (!IsDiagonalSwapBetter(info.quad, u, isotropic == 1 ? nullptr : field)) return KVOK;
    if (!CheckQuadShape(info.quad)) return KVOK;

    const KvShellSearchTable* table = shell.GetSearchTable();
    const KvShellVertexHandle* q = info.quad;
    // Each outer side of the quadrilateral loses one old triangle and gains one new one, so its
    // polygon count must come out unchanged. A side used by 2 polygons goes to 3 when the new
    // triangle is added and back to 2 when the old one is frozen.
    auto countSides = [&](int64_t count[4]) {
        for (int i = 0; i < 4; ++i) count[i] = table->GetNumPolygonUsingEdge(&shell, q[i], q[(i + 1) % 4]);
    };
    int64_t sidesBefore[4], sidesAfter[4];
    countSides(sidesBefore);
    const int64_t diagonalBefore = table->GetNumPolygonUsingEdge(&shell, q[0], q[2]);
    // Tested before anything is changed, so this return needs no undoing.
    if (table->CheckPolygonExist(&shell, 3, info.newTriangleVertex[0]) ||
        table->CheckPolygonExist(&shell, 3, info.newTriangleVertex[1]))
        return KVERR;

    const KvShellPolygonHandle made[2] = {shell.AddPolygon(3, info.newTriangleVertex[0]),
                                          shell.AddPolygon(3, info.newTriangleVertex[1])};
    // Freezing can be reversed by MeltPolygon, so the old triangles are really deleted only after
    // the counts have been compared.
    shell.FreezePolygon(info.oldTriangle[0]);
    shell.FreezePolygon(info.oldTriangle[1]);
    countSides(sidesAfter);
    // The old diagonal had exactly two triangles, as MakeTriangleSwapInfo demands, so the new one
    // must have two as well. If c-d was already an edge of two other triangles, the count would be
    // 4 and the swap is undone.
    bool kept = made[0] && made[1] &&
                table->GetNumPolygonUsingEdge(&shell, info.newDiagonal[0], info.newDiagonal[1]) == diagonalBefore;
    for (int i = 0; i < 4; ++i) kept = kept && sidesAfter[i] == sidesBefore[i];
    if (kept) {
        shell.DeleteFrozenPolygon(info.oldTriangle[0]);
        shell.DeleteFrozenPolygon(info.oldTriangle[1]);
        newPair[0] = made[0];
        newPair[1] = made[1];
        return KVOK;
    }
    for (KvShellPolygonHandle p : made)
        if (p) shell.DeletePolygon(p);
    shell.MeltPolygon(info.oldTriangle[0]);
    shell.MeltPolygon(info.oldTriangle[1]);
    return KVERR;
}

// Accepts only an edge with exactly two users, both triangles; border and branching edges give
// KVERR. For a first triangle (x, y, z) and the edge y-z, the second pair matches: a = z, b = y, c
// = x. With d from the other triangle, the new triangles are (z, x, d) and (x, y, d), turning like
// the first.
KVRESULT KvBubbleStore::MakeTriangleSwapInfo(KvTriangleSwapInfo& info, KvShellVertexHandle u,
                                             KvShellVertexHandle v) const {
    const KvShellSearchTable* table = shell.GetSearchTable();
    int64_t count = 0;
    KvShellPolygonView users;
    if (!table || !table->FindPolygonListByEdge(count, users, &shell, u, v) || count != 2) return KVERR;
    const KvShellPolygonHandle first = users[0], second = users[1];
    if (shell.GetNumVertexOfPolygon(first) != 3 || shell.GetNumVertexOfPolygon(second) != 3) return KVERR;
    const KvShellVertexHandle* t = shell.GetVertexListOfPolygon(first);
    const KvShellVertexHandle* s = shell.GetVertexListOfPolygon(second);
    // The pairs (t0, t2), (t2, t1), (t1, t0): the one on the edge gives (a, b).
    const int pairs[3][3] = {{0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    KvShellVertexHandle a = nullptr, b = nullptr, c = nullptr;
    for (const auto& pr : pairs) {
        if ((t[pr[0]] == u && t[pr[1]] == v) || (t[pr[0]] == v && t[pr[1]] == u)) {
            a = t[pr[0]];
            b = t[pr[1]];
            c = t[pr[2]];
            break;
        }
    }
    if (!a) return KVERR;
    KvShellVertexHandle d = nullptr;
    // d must differ from c as well: two triangles on the same three vertices have no fourth corner
    // and cannot be swapped.
    for (int i = 0; i < 3 && !d; ++i)
        if (s[i] != a && s[i] != b && s[i] != c) d = s[i];
    if (!d) {
        KvErrorPrintf("KvBubbleStore::MakeTriangleSwapInfo()\n");
        KvErrorPrintf("  Quad edge is not correctly extracted.\n");
        return KVERR;
    }
    info.oldTriangle[0] = first;
    info.oldTriangle[1] = second;
    const KvShellVertexHandle quad[4] = {a, c, b, d};
    const KvShellVertexHandle triples[4][3] = {{a, c, b}, {b, d, a}, {a, c, d}, {c, b, d}};
    for (int i = 0; i < 4; ++i) info.quad[i] = quad[i];
    for (int i = 0; i < 3; ++i) {
        info.oldTriangleVertex[0][i] = triples[0][i];
        info.oldTriangleVertex[1][i] = triples[1][i];
        info.newTriangleVertex[0][i] = triples[2][i];
        info.newTriangleVertex[1][i] = triples[3][i];
    }
    info.newDiagonal[0] = c;
    info.newDiagonal[1] = d;
    return KVOK;
}

// Swaps when the corners facing the present diagonal add up to more than the corners at its ends.
// With the diagonal's ends at (-2,0) and (2,0) and the others at (0,1) and (0,-1), the ends give
// about 53 degrees each and the others, clamped, 90 each: 180 against 106, so the shorter diagonal
// wins.
KVBOOL KvBubbleStore::IsDiagonalSwapBetter(const KvShellVertexHandle quad[4], KvShellVertexHandle u,
                                           const KvTensorField* field) const {
    // P[0] and P[2] are the ends of the present diagonal.
    const int first = (u == quad[0] || u == quad[2]) ? 0 : 1;
    KvVec3 p[4];
    for (int i = 0; i < 4; ++i) p[i] = Position(shell, quad[(first + i) % 4]);
    if (field) MapIntoMetric(p, *field);
    const double a1 = ClampedCornerAngle(p[0], p[1], p[3]);
    const double a2 = ClampedCornerAngle(p[1], p[2], p[0]);
    const double a3 = ClampedCornerAngle(p[2], p[3], p[1]);
    const double a4 = ClampedCornerAngle(p[3], p[2], p[0]);
    // The tolerance makes a tie keep the present diagonal; in a square, where both sums are equal,
    // the swap would otherwise depend on rounding and could go back and forth.
    return a2 + a4 > a1 + a3 + KvTolerance ? 1 : 0;
}
