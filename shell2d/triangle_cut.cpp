// Cutting one triangle at a time off the region a planar shell bounds: the
// consumed edges go, the triangle's other sides take their place.

#include <algorithm>

#include "foundation/bounding_box.h"
#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "shell2d/lattice.h"
#include "shell2d/shell2d.h"

namespace {




// The end of the edge other than v, or null when v is no end of it.
KvShell2dVertexHandle OtherEnd(KvShell2dEdgeHandle e, KvShell2dVertexHandle v) {
    // For an edge that has v at both ends this returns v itself, which callers have to rule out.
    if (e->payload.vertex[0] == v) return e->payload.vertex[1];
    if (e->payload.vertex[1] == v) return e->payload.vertex[0];
    return nullptr;
}

// The one vertex the two edges share, or null when they share none or both.
KvShell2dVertexHandle SharedVertex(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2) {
    KvShell2dVertexHandle shared = nullptr;
    int n = 0;
    // Edges (5, 7) and (7, 9) match once and give 7; (5, 7) and (7, 5) match twice and give null,
    // since they enclose no triangle.
    for (KvShell2dVertexHandle a : e1->payload.vertex)
        for (KvShell2dVertexHandle b : e2->payload.vertex)
            if (a == b && a != shared) {
                shared = a;
                ++n;
            }
    return n == 1 ? shared : nullptr;
}

// The distinct ends of the three edges in order; false unless exactly three.
bool ThreeCorners(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2, KvShell2dEdgeHandle e3,
                  KvShell2dVertexHandle corner[3]) {
    int n = 0;
    for (KvShell2dEdgeHandle e : {e1, e2, e3}) {
        for (KvShell2dVertexHandle v : e->payload.vertex) {
            bool seen = false;
            for (int k = 0; k < n; ++k) seen = seen || corner[k] == v;
            if (seen) continue;
            // A fourth distinct vertex, as in (1, 2), (2, 3), (3, 4), would be written past the
            // end of corner.
            if (n == 3) return false;
            corner[n++] = v;
        }
    }
    return n == 3;
}

// With a lattice the answer comes from the lattice alone, so one that is passed in has to describe
// the shell as it stands now.
int TestInside(KvShell2d& shell, const KvShell2dLattice* lattice, const KvVec2& p) {
    return lattice ? lattice->CheckInsidePolygon(p, 0) : shell.CheckInsidePolygon(p, 0);
}

}  // namespace

KVBOOL KvShell2d::IsTriangleNonDegenerate(const KvVec2& a, const KvVec2& b, const KvVec2& c) {
    if (KvCoincide(a, b) || KvCoincide(b, c) || KvCoincide(c, a)) return 0;
    // Coincident corners are gone by now, so each side defines a line. The height over every side
    // has to reach KvTolerance: a triangle with a side of length 10 and almost no height fails
    // although its corners lie far apart.
    if (KvGetPointLineDistance2(b, c, a) < KvTolerance || KvGetPointLineDistance2(c, a, b) < KvTolerance ||
        KvGetPointLineDistance2(a, b, c) < KvTolerance)
        return 0;
    return 1;
}

KVBOOL KvShell2d::IsTriangleNonDegenerate(KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                                          KvShell2dVertexHandle c) {
    if (!a || !b || !c) return 0;
    UpdateProjectedPosition();
    return IsTriangleNonDegenerate(KvShell2dProjected(a), KvShell2dProjected(b), KvShell2dProjected(c));
}

// Only the three corner handles are exempt. Any other vertex inside the triangle or on its border
// makes it non-empty, because the cut would leave that vertex stranded on or beyond the new
// boundary.
KVBOOL KvShell2d::IsTriangleEmpty(KvShell2dVertexHandle a, KvShell2dVertexHandle b, KvShell2dVertexHandle c,
                                  const KvShell2dLattice* lattice) {
    if (!a || !b || !c) return 0;
    UpdateProjectedPosition();
    const KvVec2 &pa = KvShell2dProjected(a), &pb = KvShell2dProjected(b), &pc = KvShell2dProjected(c);
    auto covers = [&](KvShell2dVertexHandle v) {
        return v != a && v != b && v != c && KvCheckInsideTriangle2(KvShell2dProjected(v), pa, pb, pc) != KVOUTSIDE;
    };
    // The lattice narrows the search to the vertices in the bounding rectangle of the corners;
    // without it the whole vertex list is scanned with the same test.
    if (lattice) {
        KvBoundingBoxMaker2 box;
        box.Add(pa);
        box.Add(pb);
        box.Add(pc);
        KvVec2 lo, hi;
        box.Get(lo, hi);
        KvShell2dVertexList candidates;
        lattice->GetVertexListInRect(candidates, lo, hi);
        for (KvShell2dVertexHandle v : candidates)
            if (covers(v)) return 0;
        return 1;
    }
    for (KvShell2dVertexHandle v = FindNextVertex(nullptr); v; v = FindNextVertex(v))
        if (covers(v)) return 0;
    return 1;
}

KVBOOL KvShell2d::TwoEdgeTriangleIsRemovable(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2,
                                             const KvShell2dLattice* lattice) {
    if (!e1 || !e2) return 0;
    const KvShell2dVertexHandle d = SharedVertex(e1, e2);
    if (!d) return 0;
    const KvShell2dVertexHandle e = OtherEnd(e1, d), f = OtherEnd(e2, d);
    // SharedVertex accepts an edge whose two ends are the same vertex, and OtherEnd then hands
    // back d.
    if (e == d || f == d || e == f) return 0;
    if (!IsTriangleNonDegenerate(e, d, f) || !IsTriangleEmpty(e, d, f, lattice)) return 0;
    KvShell2dPointList crossings;
    // The third side, from e to f, does not exist yet. It may meet the boundary at its own ends
    // but nowhere between them, and its midpoint has to lie strictly inside, which also refuses a
    // side that would run along the boundary.
    if (!ShootFiniteRay(crossings, KvShell2dProjected(e), KvShell2dProjected(f), lattice, e, f)) return 0;
    for (const KvVec2& x : crossings)
        if (!KvCoincide(x, KvShell2dProjected(e)) && !KvCoincide(x, KvShell2dProjected(f))) return 0;
    return TestInside(*this, lattice, (KvShell2dProjected(e) + KvShell2dProjected(f)) * 0.5) == KVINSIDE ? 1 : 0;
}

KVBOOL KvShell2d::TriangleIsRemovable(KvShell2dEdgeHandle edge, KvShell2dVertexHandle c,
                                      const KvShell2dLattice* lattice) {
    if (!edge || !c) return 0;
    const KvShell2dVertexHandle q = edge->payload.vertex[0], r = edge->payload.vertex[1];
    if (!IsTriangleNonDegenerate(q, r, c) || !IsTriangleEmpty(q, r, c, lattice)) return 0;
    // A vertex with no use is probed itself and so has to lie strictly inside. One in use may sit
    // on the boundary and would fail that test, so the centroid stands in: corners (0, 0), (3, 0)
    // and (0, 3) give (1, 1).
    const KvVec2 probe = c->payload.useCount > 0 ? (KvShell2dProjected(q) + KvShell2dProjected(r) + KvShell2dProjected(c)) / 3.0 : KvShell2dProjected(c);
    if (TestInside(*this, lattice, probe) != KVINSIDE) return 0;
    // The two sides to be added run from q and r to c. The given edge is part of the shell already
    // and needs no ray.
    for (KvShell2dVertexHandle end : {q, r}) {
        KvShell2dPointList crossings;
        if (!ShootFiniteRay(crossings, KvShell2dProjected(end), KvShell2dProjected(c), lattice, end)) {
            KvErrorPrintf("KvShell2d::TriangleIsRemovable()\n");
            KvErrorPrintf("  Cannot find intersections.\n");
            return 0;
        }
        for (const KvVec2& x : crossings)
            if (!KvCoincide(x, KvShell2dProjected(c)) && !KvCoincide(x, KvShell2dProjected(end))) return 0;
    }
    return 1;
}

KVBOOL KvShell2d::ThreeEdgeTriangleIsRemovable(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2,
                                               KvShell2dEdgeHandle e3, const KvShell2dLattice* lattice) {
    if (!e1 || !e2 || !e3 || e1 == e2 || e2 == e3 || e3 == e1) return 0;
    KvShell2dVertexHandle corner[3];
    if (!ThreeCorners(e1, e2, e3, corner)) return 0;
    if (!IsTriangleNonDegenerate(corner[0], corner[1], corner[2]) ||
        !IsTriangleEmpty(corner[0], corner[1], corner[2], lattice))
        return 0;
    const KvVec2 g = (KvShell2dProjected(corner[0]) + KvShell2dProjected(corner[1]) + KvShell2dProjected(corner[2])) / 3.0;
    const int side = TestInside(*this, lattice, g);
    if (side == KVINSIDE) return 1;
    // A transparent edge outlives its first cut, so a triangle that has one never qualifies as a
    // sliver.
    if (side != KVBOUNDARY || KvShell2dEdgeIsTransparent(e1) || KvShell2dEdgeIsTransparent(e2) || KvShell2dEdgeIsTransparent(e3)) return 0;

    // The centroid on the boundary: only a sliver lying alone is removable.
    const KvShell2dEdgeHandle three[3] = {e1, e2, e3};
    double dist[3];
    for (int k = 0; k < 3; ++k)
        dist[k] = KvGetPointLineDistance2(KvShell2dProjected(three[k]->payload.vertex[0]), KvShell2dProjected(three[k]->payload.vertex[1]), g);
    std::sort(dist, dist + 3);
    // The two smallest distances decide. In units of KvTolerance, 0.5 and 1.2 add up to 1.7 and
    // pass, while 1.0 and 1.5 add up to 2.5 and are refused.
    if (dist[0] + dist[1] > 2.0 * KvTolerance) return 0;

    KvShell2dEdgeHandle longest = e1;
    for (KvShell2dEdgeHandle e : three)
        if (GetEdgeSquareLength(e) > GetEdgeSquareLength(longest)) longest = e;
    const KvVec2 v = GetEdgeVector(longest);
    const double length = v.Length();
    // Unit normal of the longest side: the vector (3, 4) has length 5 and gives (-0.8, 0.6). A
    // side too short to divide by leaves a zero normal.
    const KvVec2 n = length > KvTolerance ? KvVec2(-v.y, v.x) / length : KvVec2();
    for (double sign : {1.0, -1.0}) {
        // The smallest distance is at most one tolerance here, and the centroid lies at a third of
        // the height, so the sliver is at most three tolerances high. Four tolerances to either
        // side therefore end beyond it.
        const KvVec2 probe = g + n * (sign * 4.0 * KvTolerance);
        KvShell2dPointList crossings;
        KvShell2dEdgeList crossed;
        if (!ShootFiniteRay(crossings, crossed, g, probe, lattice)) return 0;
        // Meeting an edge other than the three means that something else lies against the sliver.
        for (KvShell2dEdgeHandle e : crossed)
            if (e != e1 && e != e2 && e != e3) return 0;
        // Both probes have to be outside; if one were not, the sliver would still border on the
        // region.
        if (TestInside(*this, lattice, probe) != KVOUTSIDE) return 0;
    }
    return 1;
}

KVRESULT KvShell2d::RemoveTriangleOfTwoEdges(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2,
                                             KvShell2dLattice* lattice) {
    // Every geometric test runs before the first change, so a refused triangle leaves shell and
    // lattice as they were.
    if (!TwoEdgeTriangleIsRemovable(e1, e2, lattice)) return 0;
    const KvShell2dVertexHandle d = SharedVertex(e1, e2);
    const KvShell2dVertexHandle e = OtherEnd(e1, d), f = OtherEnd(e2, d);
    // The new side keeps the chain's direction.
    const bool forward = e1->payload.vertex[0] == e && e1->payload.vertex[1] == d;
    // If e1 runs from e to d, the chain e, d, f is replaced by e to f; if it runs from d to e, the
    // chain f, d, e is replaced by f to e.
    const KvShell2dEdgeHandle added = forward ? AddEdge(e, f) : AddEdge(f, e);
    if (!added) return 0;
    if (!KvShell2dEdgeIsTransparent(e1) && !KvShell2dEdgeIsTransparent(e2)) {
        if (lattice) {
            // The lattice goes first, while the handles of e1 and e2 are still valid; the shell
            // deletes those edges below.
            lattice->DeleteEdge(e1, KVOUTSIDE);
            lattice->DeleteEdge(e2, KVOUTSIDE);
            lattice->AddEdge(added);
            lattice->SetTriangleOutside(this, e, d, f);
        }
        const KVRESULT r1 = DeleteEdge(e1);
        const KVRESULT r2 = DeleteEdge(e2);
        return r1 && r2 ? KVOK : KVERR;
    }
    if (lattice) {
        lattice->DeleteEdge(e1, KVOUTSIDE);
        lattice->DeleteEdge(e2, KVOUTSIDE);
        lattice->AddEdge(added);
    }
    for (KvShell2dEdgeHandle consumed : {e1, e2}) {
        // A transparent edge serves two cuts. The first clears its flag and keeps it as an
        // ordinary edge, put back into the lattice as such; the second finds the flag cleared and
        // deletes it.
        if (KvShell2dEdgeIsTransparent(consumed)) {
            SetEdgeTransparent(consumed, 0);
            if (lattice) lattice->AddEdge(consumed);
        } else {
            DeleteEdge(consumed);
        }
    }
    if (lattice) lattice->SetTriangleOutside(this, e, d, f);
    return KVOK;
}

KVRESULT KvShell2d::RemoveTriangleOfEdgeAndVertex(KvShell2dEdgeHandle edge, KvShell2dVertexHandle c,
                                                  KvShell2dLattice* lattice) {
    if (!TriangleIsRemovable(edge, c, lattice)) return 0;
    const KvShell2dVertexHandle q = edge->payload.vertex[0], p = edge->payload.vertex[1];
    // The new sides q to c and c to p together run the same way as the edge from q to p that they
    // replace.
    const KvShell2dEdgeHandle qc = AddEdge(q, c);
    if (!qc) return 0;
    const KvShell2dEdgeHandle cp = AddEdge(c, p);
    if (!cp) return 0;
    if (lattice) {
        lattice->DeleteEdge(edge, KVOUTSIDE);
        lattice->AddEdge(qc);
        lattice->AddEdge(cp);
    }
    // The transparent edge stays in the shell as a plain side for the triangle beyond it, so it
    // goes back into the lattice and is not deleted.
    if (KvShell2dEdgeIsTransparent(edge)) {
        SetEdgeTransparent(edge, 0);
        if (lattice) {
            lattice->AddEdge(edge);
            lattice->SetTriangleOutside(this, q, p, c);
        }
        return KVOK;
    }
    if (lattice) lattice->SetTriangleOutside(this, q, p, c);
    return DeleteEdge(edge);
}

KVRESULT KvShell2d::RemoveTriangleOfThreeEdges(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2,
                                               KvShell2dEdgeHandle e3, KvShell2dLattice* lattice) {
    if (!ThreeEdgeTriangleIsRemovable(e1, e2, e3, lattice)) return 0;
    // The corners are read through the edges, so they have to be fetched before any edge is
    // deleted.
    KvShell2dVertexHandle corner[3];
    if (!ThreeCorners(e1, e2, e3, corner)) return 0;
    if (lattice)
        for (KvShell2dEdgeHandle e : {e1, e2, e3}) lattice->DeleteEdge(e, KVOUTSIDE);
    const bool anyTransparent = KvShell2dEdgeIsTransparent(e1) || KvShell2dEdgeIsTransparent(e2) || KvShell2dEdgeIsTransparent(e3);
    if (anyTransparent) {
        // Each edge is judged by its own flag, so one cut can delete two sides and keep the third
        // for a later triangle.
        for (KvShell2dEdgeHandle e : {e1, e2, e3}) {
            if (KvShell2dEdgeIsTransparent(e)) {
                SetEdgeTransparent(e, 0);
                if (lattice) lattice->AddEdge(e);
            } else {
                DeleteEdge(e);
            }
        }
        if (lattice) lattice->SetTriangleOutside(this, corner[0], corner[1], corner[2]);
        return KVOK;
    }
    if (lattice) lattice->SetTriangleOutside(this, corner[0], corner[1], corner[2]);
    // No side is added here: a closed triangle of plain edges simply disappears from the shell.
    for (KvShell2dEdgeHandle e : {e1, e2, e3}) DeleteEdge(e);
    return KVOK;
}
