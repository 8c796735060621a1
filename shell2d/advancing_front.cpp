/*
 * Fills the region enclosed by a shell's edges with triangles, working inward from those edges.
 * Preparation attaches the search table, queues the front edges and builds the lattice, and it
 * must come first because the passes look up edges in the table and vertices in the lattice. The
 * first pass seeks a third vertex near each pending edge and moves edges without one to the weak
 * list; the second pass retries those with looser rules. Both add triangles through one routine
 * that updates edges, lattice and pending list together, so the remaining edges stay the current
 * front.
 */
#include "shell2d/advancing_front.h"

#include <cmath>

#include "foundation/bounding_box.h"
#include "foundation/inside.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"

namespace {


// Empties a list and gives back storage beyond its in-place part.
template <typename T, int N>
void Empty(KvArray<T, N>& list) {
    list.Alloc(0, 0);
    list.Shrink();
}

}  // namespace

KvShell2dAdvancingFront::KvShell2dAdvancingFront(int64_t n) : KvShell2dTriangleMesher(n) {}

KvShell2dAdvancingFront::~KvShell2dAdvancingFront() {
    // The shell's own clean-up must not reach the table once it is gone.
    DetachSearchTable();
}

// --- preparation ---

KVRESULT KvShell2dAdvancingFront::PrepareFront(int64_t n) {
    UpdateProjectedPosition();
    KvVec2 lo, hi;
    GetBoundingBox(lo, hi);
    const double w = hi.x - lo.x, h = hi.y - lo.y;
    // Sizes are worked out in doubles and limited before they become counts:
    // a box without width or height must not divide by zero.
    auto count = [](double v) { return !(v >= 1.0) ? int64_t(1) : v > 1e9 ? int64_t(1e9) : static_cast<int64_t>(v); };
    int64_t nx, ny;
    // The longer side gets n cells and the other a share in proportion, which keeps cells roughly
    // square: a 40 by 10 box with n = 20 gives 20 by 5. In this branch w is above zero, so only
    // the other one has to test its divisor.
    if (w > h) {
        nx = n;
        ny = count(std::trunc(static_cast<double>(n) * h / w));
    } else {
        nx = h > 0.0 ? count(std::trunc(static_cast<double>(n) * w / h)) : 1;
        ny = n;
    }
    // The count helper does not cover a zero or negative n passed straight through, so both
    // numbers are raised to one here.
    if (nx < 1) nx = 1;
    if (ny < 1) ny = 1;
    return Prepare(nx, ny);
}

KVRESULT KvShell2dAdvancingFront::PrepareFront(int64_t nx, int64_t ny) {
    UpdateProjectedPosition();
    return Prepare(nx, ny);
}

// Both edge lists are emptied first, so preparing again does not carry over pairs from an earlier
// run.
KVRESULT KvShell2dAdvancingFront::Prepare(int64_t nx, int64_t ny) {
    AttachSearchTable(&searchTable_);
    Empty(pendingEdges_);
    Empty(weakEdges_);
    // Edges are queued as vertex pairs, not handles, because a pass may delete an edge before its
    // turn; the pair can still be looked up then.
    for (KvShell2dEdgeHandle e = FindNextEdge(nullptr); e; e = FindNextEdge(e))
        if ((e->payload.flag & KV_SHELL2D_EDGE_NOT_IN_FRONT) == 0)
            pendingEdges_.Append(KvShell2dVertexPair{e->payload.vertex[0], e->payload.vertex[1]});
    return lattice_.SetDomainXY(this, nx, ny);
}

// --- candidates ---

KvShell2dEdgeHandle KvShell2dAdvancingFront::FirstEdge(KvShell2dVertexHandle a, KvShell2dVertexHandle b) {
    // A null result tells the passes that a queued pair no longer has an edge.
    const auto* list = Table()->FindEdge(a, b);
    return list && list->GetN() > 0 ? (*list)[0] : nullptr;
}

// Sorts the three sides into edges that exist and edges to be made, always three in total. New
// edges are stored against the triangle's own direction: if only a-b exists, the new ones are (a,
// c) and (c, b), so the path a, c, b takes the place of a, b in the front.
void KvShell2dAdvancingFront::FillCandidate(KvShell2dCandidateTriangle& out, KvShell2dVertexHandle a,
                                            KvShell2dVertexHandle b, KvShell2dVertexHandle c) {
    out = KvShell2dCandidateTriangle{};
    out.vertex[0] = a;
    out.vertex[1] = b;
    out.vertex[2] = c;
    KvShell2dVertexHandle previous = c;
    for (KvShell2dVertexHandle current : {a, b, c}) {
        if (KvShell2dEdgeHandle e = FirstEdge(previous, current)) {
            out.existingEdge[out.nExistingEdge++] = e;
        } else {
            out.newEdge[out.nNewEdge][0] = current;
            out.newEdge[out.nNewEdge][1] = previous;
            ++out.nNewEdge;
        }
        previous = current;
    }
}

bool KvShell2dAdvancingFront::CellOf(const KvVec2& p, int64_t& column, int64_t& row) const {
    if (!lattice_.cells) return false;
    // The upper limits are excluded, so a point exactly on max has no cell. With the lower limit
    // checked, truncation equals rounding down: min 0, width 2 and x = 5 give column 2.
    if (!(lattice_.min.x <= p.x && p.x < lattice_.max.x && lattice_.min.y <= p.y && p.y < lattice_.max.y))
        return false;
    column = static_cast<int64_t>(std::trunc((p.x - lattice_.min.x) / lattice_.cellWidth));
    row = static_cast<int64_t>(std::trunc((p.y - lattice_.min.y) / lattice_.cellHeight));
    return lattice_.InGrid(column, row);
}

// Searches square rings of cells around the cell holding the edge's midpoint, from ring 0 out to
// ring r. kFirstAcceptable stops at the first vertex that passes both the circumcircle test and
// the candidate check, kBest goes through all rings and keeps the lowest shape measure, and
// another mode stops at the first valid candidate. KVERR means no edge, a midpoint outside the
// lattice or no vertex found.
KVRESULT KvShell2dAdvancingFront::IterateOnRectBoundary(KvShell2dCandidateTriangle& out, KvShell2dEdgeHandle edge,
                                                        int64_t r, int mode) {
    if (!edge) return KVERR;
    const KvShell2dVertexHandle a = edge->payload.vertex[0], b = edge->payload.vertex[1];
    int64_t i0, j0;
    if (!CellOf((KvShell2dProjected(a) + KvShell2dProjected(b)) * 0.5, i0, j0)) return KVERR;

    KvShell2dCandidateTriangle candidate, held;
    bool holding = false;
    double heldMeasure = 0.0;
    // 1 when the search ends with this vertex.
    auto tryVertex = [&](KvShell2dVertexHandle c) {
        if (mode == kFirstAcceptable) {
            if (IsAcceptableTriangle(a, b, c) != 1) return false;
            FillCandidate(candidate, a, b, c);
            if (!CheckCandidateTriangle(candidate)) return false;
            out = candidate;
            return true;
        }
        FillCandidate(candidate, a, b, c);
        if (!CheckCandidateTriangle(candidate)) return false;
        double q = 0.0;
        // A triangle without a usable measure ranks last, yet it can still be held if no better
        // candidate turns up.
        if (!GetTriangleShapeMeasure(q, a, b, c)) q = 1e32;
        if (mode == kBest) {
            // The strict comparison keeps the earlier vertex on a tie, which is the one from the
            // nearer ring.
            if (!holding || q < heldMeasure) {
                held = candidate;
                heldMeasure = q;
                holding = true;
            }
            return false;
        }
        out = candidate;
        return true;
    };
    auto visit = [&](int64_t i, int64_t j) {
        const KvShell2dLatticeCell* cell = lattice_.GetCell(i, j);
        // Rings may reach past the edge of the grid; cells that do not exist are passed over.
        if (!cell) return false;
        for (int64_t k = 0; k < cell->vertices.GetN(); ++k) {
            const KvShell2dVertexHandle c = cell->vertices[k];
            if (c != a && c != b && tryVertex(c)) return true;
        }
        return false;
    };
    for (int64_t k = 0; k <= r; ++k) {
        // Each ring is the lower row, then the two side columns without their corners, then the
        // upper row. Ring 1 is 3 + 2 + 3 = 8 cells; ring 0 is the single centre cell, and the k >
        // 0 test below stops it from being visited twice.
        for (int64_t i = i0 - k; i <= i0 + k; ++i)
            if (visit(i, j0 - k)) return KVOK;
        for (int64_t j = j0 - k + 1; j <= j0 + k - 1; ++j) {
            if (visit(i0 - k, j)) return KVOK;
            if (visit(i0 + k, j)) return KVOK;
        }
        if (k > 0)
            for (int64_t i = i0 - k; i <= i0 + k; ++i)
                if (visit(i, j0 + k)) return KVOK;
    }
    if (mode == kBest && holding) {
        out = held;
        return KVOK;
    }
    return KVERR;
}

// Returns 1 only if no new side crosses the front, no other vertex lies in the triangle, its
// centroid is still inside the open region and no side already has two triangles.
KVBOOL KvShell2dAdvancingFront::CheckCandidateTriangle(const KvShell2dCandidateTriangle& candidate) {
    const double tol2 = KvTolerance * KvTolerance;
    for (int k = 0; k < candidate.nNewEdge; ++k) {
        const KvShell2dVertexHandle p = candidate.newEdge[k][0], q = candidate.newEdge[k][1];
        KvShell2dPointList crossings;
        if (!ShootFiniteRay(crossings, KvShell2dProjected(p), KvShell2dProjected(q), &lattice_, p, q)) continue;
        // New sides start and end on front vertices, so hits within KvTolerance of either end are
        // expected and ignored; a hit farther from both ends is a real crossing.
        for (const KvVec2& x : crossings)
            if ((x - KvShell2dProjected(p)).SquareLength() >= tol2 && (x - KvShell2dProjected(q)).SquareLength() >= tol2) return 0;
    }
    if (!CheckNoVertexInsideTriangle(candidate)) return 0;
    const KvShell2dVertexHandle a = candidate.vertex[0], b = candidate.vertex[1], c = candidate.vertex[2];
    // Triangles already made are marked outside in the lattice, so this test also refuses a
    // candidate lying over one of them.
    if (lattice_.CheckInsidePolygon((KvShell2dProjected(a) + KvShell2dProjected(b) + KvShell2dProjected(c)) / 3.0, 0) != KVINSIDE) return 0;
    const KvShell2dVertexHandle sides[3][2] = {{a, b}, {b, c}, {c, a}};
    for (const auto& side : sides) {
        const auto* list = FindTriangleListByEdge(side[0], side[1]);
        if (list && list->GetN() >= 2) return 0;  // no side may get a third triangle
    }
    return 1;
}

// Only cells under the triangle's bounding box are looked at. A vertex on the border counts as
// inside, since anything but KVOUTSIDE refuses the triangle; so does a box corner without a cell.
KVBOOL KvShell2dAdvancingFront::CheckNoVertexInsideTriangle(const KvShell2dCandidateTriangle& candidate) {
    const KvShell2dVertexHandle a = candidate.vertex[0], b = candidate.vertex[1], c = candidate.vertex[2];
    KvBoundingBoxMaker2 box;
    box.Add(KvShell2dProjected(a));
    box.Add(KvShell2dProjected(b));
    box.Add(KvShell2dProjected(c));
    KvVec2 lo, hi;
    box.Get(lo, hi);
    int64_t c0, r0, c1, r1;
    if (!CellOf(lo, c0, r0) || !CellOf(hi, c1, r1)) return 0;
    // Both corner cells were found in the grid, so the cells between them are used without a null
    // test.
    for (int64_t j = r0; j <= r1; ++j)
        for (int64_t i = c0; i <= c1; ++i)
            for (KvShell2dVertexHandle v : lattice_.GetCell(i, j)->vertices)
                if (v != a && v != b && v != c && KvCheckInsideTriangle2(KvShell2dProjected(v), KvShell2dProjected(a), KvShell2dProjected(b), KvShell2dProjected(c)) != KVOUTSIDE)
                    return 0;
    return 1;
}

// Moves the front past the triangle: new sides join the shell, the lattice and the pending list,
// while existing sides are used up. A side whose edge cannot be added is skipped, and the triangle
// is still made.
KvShell2dTriangleHandle KvShell2dAdvancingFront::AddCandidateTriangle(const KvShell2dCandidateTriangle& candidate) {
    for (int k = 0; k < candidate.nNewEdge; ++k) {
        const KvShell2dVertexHandle p = candidate.newEdge[k][0], q = candidate.newEdge[k][1];
        KvShell2dEdgeHandle e = AddEdge(p, q);
        if (!e) continue;
        lattice_.AddEdge(e);
        pendingEdges_.Append(KvShell2dVertexPair{p, q});
    }
    for (int k = 0; k < candidate.nExistingEdge; ++k) {
        const KvShell2dEdgeHandle e = candidate.existingEdge[k];
        if (IsEdgeTransparent(e)) {
            // Consumed from this side only: it stays as a front edge for the
            // region on its other side.
            pendingEdges_.Append(KvShell2dVertexPair{e->payload.vertex[0], e->payload.vertex[1]});
            // The edge leaves the lattice before its flag changes and goes back afterwards, so
            // that it is entered again in its new state.
            lattice_.DeleteEdge(e, KVBOUNDARY);
            SetEdgeTransparent(e, 0);
            lattice_.AddEdge(e);
        } else {
            // The lattice needs the handle to remove the edge, so this must come before the edge
            // itself is deleted.
            lattice_.DeleteEdge(e, KVOUTSIDE);
            DeleteEdge(e);
        }
    }
    lattice_.SetTriangleOutside(this, candidate.vertex[0], candidate.vertex[1], candidate.vertex[2]);
    return MakeTriangle(candidate.vertex[0], candidate.vertex[1], candidate.vertex[2]);
}

// --- meshing passes ---

KVRESULT KvShell2dAdvancingFront::AdvanceFromPendingEdges(int64_t r) {
    // The pass works on a copy because adding a triangle appends to pendingEdges_. Edges created
    // here therefore wait for the next call, and a caller can repeat the pass while it returns
    // KVOK, which means at least one triangle was added.
    KvArray<KvShell2dVertexPair, 2> queue = pendingEdges_;
    Empty(pendingEdges_);
    bool progress = false;
    for (const KvShell2dVertexPair& pair : queue) {
        const KvShell2dEdgeHandle e = FirstEdge(pair.first, pair.second);
        if (!e) continue;  // consumed meanwhile
        KvShell2dCandidateTriangle candidate;
        if (IterateOnRectBoundary(candidate, e, r, kFirstAcceptable) && AddCandidateTriangle(candidate))
            progress = true;
        else
            weakEdges_.Append(pair);
    }
    return progress ? KVOK : KVERR;
}

// Tries the best-shaped vertex within r rings, without the circumcircle test, then the vertices
// joined to the edge's ends, however far away. If both fail, the pair is reported and not queued
// again. Triangles added here put their new edges on the pending list, so the first pass may have
// work again afterwards.
KVRESULT KvShell2dAdvancingFront::FindRemoveWeakEdgeVertexPair(int64_t r) {
    KvArray<KvShell2dVertexPair, 2> queue = weakEdges_;
    Empty(weakEdges_);
    bool progress = false;
    for (const KvShell2dVertexPair& pair : queue) {
        const KvShell2dEdgeHandle e = FirstEdge(pair.first, pair.second);
        if (!e) continue;
        KvShell2dCandidateTriangle candidate;
        if (IterateOnRectBoundary(candidate, e, r, kBest) && AddCandidateTriangle(candidate)) {
            progress = true;
            continue;
        }
        if (AddTriangleWithNeighbourVertex(e)) {
            progress = true;
            continue;
        }
        KvErrorPrintf("KvShell2dAdvancingFront::FindRemoveWeakEdgeVertexPair()\n");
        KvErrorPrintf("  An edge cannot be deleted (1).\n");
        KvErrorPrintf("  Pos1=%s Pos2=%s\n", pair.first->payload.position.Txt("%10.6lf %10.6lf %10.6lf"),
                      pair.second->payload.position.Txt("%10.6lf %10.6lf %10.6lf"));
    }
    return progress ? KVOK : KVERR;
}

// Takes the third corner from the far ends of edges meeting a or b, so that the triangle closes
// along an edge already there. The valid candidate with the lowest shape measure is added; null
// means there was none.
KvShell2dTriangleHandle KvShell2dAdvancingFront::AddTriangleWithNeighbourVertex(KvShell2dEdgeHandle edge) {
    if (!edge) return nullptr;
    const KvShell2dVertexHandle a = edge->payload.vertex[0], b = edge->payload.vertex[1];
    KvShell2dVertexList neighbours;
    for (KvShell2dVertexHandle end : {a, b}) {
        const auto* list = Table()->FindEdge(end);
        if (!list) continue;
        for (KvShell2dEdgeHandle e : *list)
            for (KvShell2dVertexHandle v : e->payload.vertex)
                if (v != a && v != b) neighbours.Append(v);
    }
    KvShell2dCandidateTriangle candidate, held;
    bool holding = false;
    double heldMeasure = 0.0;
    for (KvShell2dVertexHandle c : neighbours) {
        double q = 0.0;
        // Unlike the ring search, this one drops triangles that have no usable measure.
        if (GetTriangleShapeMeasure(q, a, b, c) != 1) continue;
        FillCandidate(candidate, a, b, c);
        if (CheckCandidateTriangle(candidate) && (!holding || q < heldMeasure)) {
            held = candidate;
            heldMeasure = q;
            holding = true;
        }
    }
    return holding ? AddCandidateTriangle(held) : nullptr;
}

// Collects the closed loop through edge, following vertices that have exactly two edges. On
// success edges[i] joins vertices[i] and vertices[i + 1], and the last edge leads back to
// vertices[0]; on failure both lists are empty.
KVRESULT KvShell2dAdvancingFront::FindEdgeLoop(KvShell2dVertexLoop& vertices, KvShell2dEdgeLoop& edges,
                                               KvShell2dEdgeHandle edge) {
    Empty(vertices);
    Empty(edges);
    if (!edge) return KVERR;
    vertices.Append(edge->payload.vertex[0]);
    vertices.Append(edge->payload.vertex[1]);
    edges.Append(edge);
    // A walk visits every edge at most once; the bound only guards the loop.
    const int64_t limit = GetNumEdge() + 1;
    // 1 closed, 0 stopped at a vertex without exactly two edges, -1 failed.
    auto walk = [&](KvShell2dVertexHandle current, KvShell2dEdgeHandle through) {
        for (int64_t step = 0; step < limit; ++step) {
            const auto* list = Table()->FindEdge(current);
            if (!list || list->GetN() != 2) return 0;
            // With exactly two edges at the vertex, the way on is the one that was not used to
            // arrive.
            KvShell2dEdgeHandle f = (*list)[0] != through ? (*list)[0] : (*list)[1] != through ? (*list)[1] : nullptr;
            if (!f) return -1;
            KvShell2dVertexHandle w = f->payload.vertex[0] == current   ? f->payload.vertex[1]
                                      : f->payload.vertex[1] == current ? f->payload.vertex[0]
                                                                        : nullptr;
            if (!w) return -1;
            edges.Append(f);
            // Tested before appending, so the starting vertex is not listed twice.
            if (w == vertices[0]) return 1;
            vertices.Append(w);
            current = w;
            through = f;
        }
        return -1;
    };
    int result = walk(edge->payload.vertex[1], edge);
    if (result == 1) return KVOK;
    if (result == 0) {
        // The walk stopped at a vertex with another number of edges. Turning the lists round makes
        // that vertex the start and continues from the other end of the first edge, so a loop
        // passing through one such vertex can still close.
        vertices.Reverse();
        edges.Reverse();
        result = walk(vertices[vertices.GetN() - 1], edges[edges.GetN() - 1]);
        if (result == 1) {
            vertices.Reverse();
            edges.Reverse();
            // Reversing leaves the closing edge in front: vertices P Q R with edges PQ QR RP
            // become R Q P with RP QR PQ. Moving RP to the end restores the pairing of edges[i]
            // with vertices[i] and its successor.
            const KvShell2dEdgeHandle first = edges[0];
            edges.Delete(0);
            edges.Append(first);
            return KVOK;
        }
    }
    Empty(vertices);
    Empty(edges);
    return KVERR;
}

// --- acceptance and shape ---

KVBOOL KvShell2dAdvancingFront::IsAcceptableTriangle(KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                                                     KvShell2dVertexHandle c) {
    // Accepts the triangle if its circumcircle holds no other vertex, or just one that lies within
    // KvTolerance of the circle.
    KvVec2 centre;
    double radius = 0.0;
    if (!KvGetCircumCircle2(centre, radius, KvShell2dProjected(a), KvShell2dProjected(b), KvShell2dProjected(c))) return 0;
    // The circle may reach beyond the lattice, where CellOf would fail, so its box is pulled just
    // inside: with a domain of 0 to 10, centre 9 and radius 3, the upper limit 12 becomes 10 -
    // KvTolerance.
    auto clampAxis = [](double v, double lo, double hi) { return std::fmin(std::fmax(v, lo + KvTolerance), hi - KvTolerance); };
    const KvVec2 lo(clampAxis(centre.x - radius, lattice_.min.x, lattice_.max.x),
                    clampAxis(centre.y - radius, lattice_.min.y, lattice_.max.y));
    const KvVec2 hi(clampAxis(centre.x + radius, lattice_.min.x, lattice_.max.x),
                    clampAxis(centre.y + radius, lattice_.min.y, lattice_.max.y));
    int64_t c0, r0, c1, r1;
    if (!CellOf(lo, c0, r0) || !CellOf(hi, c1, r1)) return 0;
    const double r2 = radius * radius;
    int counted = 0;
    double d2 = 0.0;
    for (int64_t j = r0; j <= r1; ++j) {
        for (int64_t i = c0; i <= c1; ++i) {
            for (KvShell2dVertexHandle v : lattice_.GetCell(i, j)->vertices) {
                if (v == a || v == b || v == c) continue;
                const double d = (KvShell2dProjected(v) - centre).SquareLength();
                if (d < r2) {
                    // A second vertex inside the circle refuses the triangle at once, however
                    // close to the circle both are.
                    if (++counted == 2) return 0;
                    d2 = d;
                }
            }
        }
    }
    if (counted == 0) return 1;
    // Allows for rounding when four points share a circle. In a unit square the fourth corner is
    // as far from the centre as the others, about 0.7071, and may come out slightly nearer.
    return std::sqrt(d2) >= radius - KvTolerance ? 1 : 0;
}

// The measure is circumradius over inradius, and lower is better: an equilateral triangle gives 2,
// a 3-4-5 triangle 2.5 / 1 = 2.5, and thin ones grow without limit. A null vertex, a missing
// circle or an inradius below KvTolerance gives 1e32 and KVERR, which also keeps the division away
// from zero.
KVRESULT KvShell2dAdvancingFront::GetTriangleShapeMeasure(double& measure, KvShell2dVertexHandle a,
                                                          KvShell2dVertexHandle b, KvShell2dVertexHandle c) {
    KvVec2 centre;
    double circumradius = 0.0, inradius = 0.0;
    if (a && b && c && KvGetCircumCircle2(centre, circumradius, KvShell2dProjected(a), KvShell2dProjected(b), KvShell2dProjected(c)) &&
        KvGetInscribedCircle2(centre, inradius, KvShell2dProjected(a), KvShell2dProjected(b), KvShell2dProjected(c)) && inradius >= KvTolerance) {
        measure = circumradius / inradius;
        return KVOK;
    }
    measure = 1e32;
    return KVERR;
}
