/*
 * Lowers the node sizes of a graded grid wherever parts of a shell lie close to each other or a
 * const edge is short. Three passes run in order: from the faces along their normals, from the
 * const edges toward faces and other edges, and from the total length of a const edge. In the
 * first two, threads read the grid, shell and lattice and append position and size samples to
 * their own record; RunPass joins them and only then writes the grid through LowerAround. The edge
 * pass takes its search radius from the grid, so it depends on what the face pass has already
 * lowered. A sub-grid is handled last by the same method.
 */
#include <cmath>
#include <thread>
#include <vector>

#include "field/graded_field_grid.h"
#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/plane.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

using FaceInfo = KvGradedFieldGrid::ProximityBasedRefinement_FaceToFaceInfo;
using EdgeInfo = KvGradedFieldGrid::ProximityBasedRefinement_EdgeToFaceInfo;

// The floor applies before the factor 0.6, so the smallest result is 0.6 * minSize and not
// minSize. With coeff 0.5 and minSize 0.3, a distance of 2 gives 0.6 * 1 = 0.6, while a distance
// of 0.1 gives 0.6 * 0.3 = 0.18.
double SizeOfDistance(double d, double coeff, double minSize) {
    const double m = coeff * d;
    return 0.6 * (m > minSize ? m : minSize);
}

// The corner nodes of the cell holding p only ever fall to s; those that do
// are marked as set.
void LowerAround(KvGradedFieldGrid& g, const KvVec3& p, double s) {
    int i, j, k;
    g.GetCellIndex(i, j, k, p);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) {
                double current = 0.0;
                // Nodes that GetNodeSize does not report are skipped. The strict comparison leaves
                // a node that is already as small untouched and unmarked, so the order in which
                // samples arrive does not change the final sizes.
                if (g.GetNodeSize(current, i + a, j + b, k + c) != 1 || !(current > s)) continue;
                g.SetNodeSize(i + a, j + b, k + c, s);
                g.SetFixedNode(i + a, j + b, k + c, 1);
            }
}

// The counter is shared by the threads of a pass, so it is only incremented under the mutex they
// share.
void Advance(KvProgressCounter* progress, std::mutex* mutex) {
    std::lock_guard<std::mutex> lock(*mutex);
    progress->Increment();
}

// Both directions along the normal; each hit gives the start and the hit.
void ShootBothWays(KvArray<KvSizeSample, 1>& out, const KvShellLattice& lattice, const KvVec3& p, const KvVec3& n,
                   int64_t nSkip, const KvShellPolygonHandle* skip, double coeff, double minSize) {
    for (const KvVec3& dir : {n, -n}) {
        KvShellPolygonHandle hit = nullptr;
        KvVec3 h;
        // A miss in one direction adds nothing and the other direction is still tried. The skip
        // list must hold the polygons that p lies on, or the ray would hit its own start and
        // report a distance near zero.
        if (!lattice.FindFirstIntersection(hit, h, p, dir, nSkip, skip) || !hit) continue;
        const double s = SizeOfDistance((h - p).Length(), coeff, minSize);
        // Both ends of the gap get the same size, so the grid is refined on the far side as well,
        // even if no sample starts there.
        out.Append(KvSizeSample{p, s});
        out.Append(KvSizeSample{h, s});
    }
}

// Every polygon gets its centre and the projections of the nearby lattice
// nodes that fall inside it, so sampling follows the grid's density.
void MakeSamplingPoints(KvProximitySampleTable& table, const KvShell& shell, const KvShellLattice& lattice) {
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        KvVec3 centre;
        shell.GetCenterOfPolygon(centre, p);
        // Points are filed under the polygon's search key, which is how the face threads find them
        // again. The centre guarantees a point for a polygon too small to catch a lattice node's
        // projection.
        const uint32_t key = shell.GetSearchKey(p);
        table.AddElement(1, &key, centre);
    }
    KvArray<KvShellPolygonHandle> near;
    KvArray<KvVec3, 16> corner;
    for (int64_t ix = 0; ix < lattice.nx; ++ix)
        for (int64_t iy = 0; iy < lattice.ny; ++iy)
            for (int64_t iz = 0; iz < lattice.nz; ++iz) {
                const KvVec3 q = lattice.min + KvVec3(ix * lattice.dx, iy * lattice.dy, iz * lattice.dz);
                near.Set(0, nullptr);
                // A node is shared by up to eight blocks, those with index one lower or equal on
                // each axis. Blocks that do not exist at the border come back null and are passed
                // over.
                for (int64_t x = ix - 1; x <= ix; ++x)
                    for (int64_t y = iy - 1; y <= iy; ++y)
                        for (int64_t z = iz - 1; z <= iz; ++z)
                            if (const KvShellLatticeElem* block = lattice.GetBlock(x, y, z))
                                for (KvShellPolygonHandle p : block->plgList) near.Append(p);
                // A polygon can be listed in several of the eight blocks; without this the same
                // projection would be stored, and later shot from, several times.
                KvRemoveDuplicateItems(near);
                for (KvShellPolygonHandle p : near) {
                    shell.GetPolygonVertexPositions(corner, p);
                    KvPlane plane;
                    KvVec3 projected;
                    // The polygon may be warped, so the node is projected onto its best-fit plane.
                    // A polygon with no such plane keeps just its centre.
                    if (!plane.MakeBestFitPlane(corner.GetN(), corner.GetArray()) ||
                        !plane.GetNearestPoint(projected, q))
                        continue;
                    if (KvCheckInsidePolygon3(projected, static_cast<int>(corner.GetN()), corner.GetArray()) !=
                        KVINSIDE)
                        continue;
                    const uint32_t key = shell.GetSearchKey(p);
                    table.AddElement(1, &key, projected);
                }
            }
}

// Runs one thread per record, then lowers the grid from the records in
// order; the grid is written only here, after every thread has finished.
template <typename Info>
void RunPass(KvGradedFieldGrid& grid, std::vector<Info>& info, void (*work)(Info*)) {
    // Reserving does not matter for correctness, but info must not be resized from here until the
    // joins, because the threads hold pointers into it.
    std::vector<std::thread> threads;
    threads.reserve(info.size());
    for (Info& i : info) threads.emplace_back(work, &i);
    for (std::thread& t : threads) t.join();
    for (const Info& i : info)
        for (const KvSizeSample& s : i.output) LowerAround(grid, s.pos, s.size);
}

// Samples toward other const edges near Q whose line Q projects onto
// between the ends and which cross the piece's direction t steeply enough.
void SampleNearbyEdges(EdgeInfo& info, const KvVec3& q, const KvVec3& t, KvShellVertexHandle a,
                       KvShellVertexHandle b) {
    // The grid's own size at q is the half width of the search box, so an edge farther away than
    // the size already wanted there is not looked for. Reading it without a lock is sound because
    // RunPass writes only after the joins.
    const double rho = info.grid->GetSize(q, nullptr);
    const KvVec3 r(rho, rho, rho);
    KvShellVertexHandleList pairs;
    KvArray<int32_t> tags;
    if (!info.lattice->MakeEdgePieceListByBoundingBox(pairs, tags, q - r, q + r)) return;
    // The list is flat, two vertices for each edge piece, hence the step of two.
    for (int64_t n = 0; n + 1 < pairs.GetN(); n += 2) {
        const KvShellVertexHandle c1 = pairs[n], c2 = pairs[n + 1];
        // The piece being sampled lies in its own search box, possibly with its ends swapped, and
        // would give a distance of zero.
        if ((c1 == a && c2 == b) || (c1 == b && c2 == a)) continue;
        KvVec3 p1, p2;
        info.shell->GetVertexPosition(p1, c1);
        info.shell->GetVertexPosition(p2, c2);
        if (KvCheckInBetween3(q, p1, p2) != 1) continue;
        const double s = SizeOfDistance(KvGetPointLineDistance3(p1, p2, q), info.coeff, info.minSize);
        KvVec3 f;
        KvGetNearestPointOnLine3(f, p1, p2, q);
        KvVec3 e = f - q;
        // When q lies practically on the other edge, e stays close to zero instead of being
        // divided by a tiny length. The test below then passes and the size falls to the floor.
        if (e.Length() >= KvTolerance) e = e / e.Length();
        // The value tested is the cosine between t and the way from q to its foot on the other
        // line, so the foot must lie more than 60 degrees off the piece's own direction. At 45
        // degrees the cosine is about 0.71 and the edge is ignored.
        if (std::fabs(e.Dot(t)) < 0.5) {
            info.output.Append(KvSizeSample{q, s});
            info.output.Append(KvSizeSample{f, s});
        }
    }
}

// Walks one piece of a const edge in steps of about info.h and samples at each stop along the mean
// normal of the polygons using the piece, and toward nearby edges. It needs a search table on the
// shell; without one, or with no polygon on the piece, it adds nothing.
void SampleEdgePiece(EdgeInfo& info, KvShellVertexHandle a, KvShellVertexHandle b) {
    const KvShellSearchTable* table = info.shell->GetSearchTable();
    const KvShellPolygonView users = table ? table->FindPolygonListByEdge(info.shell, a, b) : nullptr;
    if (!users || users->GetN() == 0) return;
    KvArray<KvShellPolygonHandle, 4> onEdge;
    if (!users.CopyTo(onEdge)) return;
    KvVec3 pa, pb;
    info.shell->GetVertexPosition(pa, a);
    info.shell->GetVertexPosition(pb, b);
    const double length = (pb - pa).Length();
    const KvVec3 t = length >= KvTolerance ? (pb - pa) / length : pb - pa;
    // The number of intervals, at least two, so that even a piece shorter than one cell is sampled
    // at three points. A length of 10 with h of 3 gives 3 intervals and 4 points.
    int64_t o = info.h > 0.0 ? static_cast<int64_t>(length / info.h) : 0;
    if (o < 2) o = 2;
    KvVec3 normal(0.0, 0.0, 0.0);
    for (KvShellPolygonHandle p : *users) normal += info.shell->GetNormalOfPolygon(p);
    // Normals that cancel out, as on a sheet folded back on itself, leave no direction to shoot
    // in. The tolerance is squared because the dot product is a squared length.
    if (normal.Dot(normal) <= KvTolerance * KvTolerance) return;
    normal = normal / normal.Length();
    for (int64_t r = 0; r <= o; ++r) {
        // The first and last points are pulled in by half an interval, away from the end vertices,
        // where polygons outside the skip list can also meet. With o = 4 the values of u are
        // 0.125, 0.25, 0.5, 0.75 and 0.875.
        const double u = r == 0 ? 0.5 / o : (r == o ? 1.0 - 0.5 / o : static_cast<double>(r) / o);
        const KvVec3 q = pa * (1.0 - u) + pb * u;
        ShootBothWays(info.output, *info.lattice, q, normal, onEdge.GetN(), onEdge.GetArray(), info.coeff,
                      info.minSize);
        SampleNearbyEdges(info, q, t, a, b);
    }
}

// Starting from the last vertex makes a loop count its closing piece: four corners of a unit
// square give 4 as a loop and 3 when open. The edge must have at least one vertex; the caller
// skips those with fewer than two.
double ConstEdgeLength(const KvShell& shell, const KvShlExtConstEdge& edge) {
    const int64_t m = edge.vertex.GetN();
    KvShellVertexHandle w = edge.isLoop == 1 ? edge.vertex[m - 1] : edge.vertex[0];
    double length = 0.0;
    for (KvShellVertexHandle v : edge.vertex) {
        length += shell.GetEdgeLength(w, v);
        w = v;
    }
    return length;
}

}  // namespace

void KvGradedFieldGrid::ProximityBasedRefinement_FaceToFaceThread(ProximityBasedRefinement_FaceToFaceInfo* info) {
    for (KvShellPolygonHandle p : info->polygon) {
        Advance(info->progress, info->mutex);
        const uint32_t key = info->shell->GetSearchKey(p);
        const KvProximitySampleTable::Values* points = info->sampleTable->FindElement(1, &key);
        // A polygon without stored points still counts as progress, since the total is the number
        // of polygons.
        if (!points) continue;
        for (const KvVec3& point : *points)
            ShootBothWays(info->output, *info->lattice, point, info->shell->GetNormalOfPolygon(p), 1, &p, info->coeff,
                          info->minSize);
    }
}

void KvGradedFieldGrid::ProximityBasedRefinement_EdgeToFaceThread(ProximityBasedRefinement_EdgeToFaceInfo* info) {
    // The record's range is half open and the ranges do not overlap, so each const edge belongs to
    // one thread.
    for (int64_t c = info->first; c < info->end; ++c) {
        Advance(info->progress, info->mutex);
        const KvShlExtConstEdge& edge = info->ext->constEdge[c];
        for (int64_t l = 0; l + 1 < edge.vertex.GetN(); ++l) SampleEdgePiece(*info, edge.vertex[l], edge.vertex[l + 1]);
    }
}

int KvGradedFieldGrid::ProximityBasedRefinement(KvShell* shell, KvShlExtInfo* ext, double coeff, double minSize,
                                                int nThread) {
    if (!shell) return 1;
    KvShellLattice lattice(256);
    // The lattice takes this grid's cell counts, which ties the density of the sampling points to
    // the grid being refined.
    lattice.SetDomain(shell, nx, ny, nz);
    KvPrintf("Making sampling points.\n");
    KvProximitySampleTable sampleTable(16);
    sampleTable.EnableAutoResizing();
    MakeSamplingPoints(sampleTable, *shell, lattice);
    KvPrintf("Sampling points created.\n");
    // Without ext the count is zero, which keeps the later loops and the edge threads from ever
    // dereferencing it.
    const int64_t nEdge = ext ? ext->constEdge.GetN() : 0;
    // The edge pieces have to be in the lattice before the edge pass, as SampleNearbyEdges finds
    // its neighbours through it.
    for (int64_t c = 0; c < nEdge; ++c) {
        const KvShlExtConstEdge& edge = ext->constEdge[c];
        for (int64_t l = 0; l + 1 < edge.vertex.GetN(); ++l)
            lattice.AddEdgePiece(edge.vertex[l], edge.vertex[l + 1], edge.id);
    }
    // Used below as a modulus and a divisor, so it must be at least one.
    const int n = nThread < 1 ? 1 : nThread;

    KvPrintf("Proximity-Based Refinement Face-to-face distance\n");
    {
        KvProgressCounter progress;
        progress.Begin(shell->GetNumPolygon());
        std::mutex mutex;
        std::vector<ProximityBasedRefinement_FaceToFaceInfo> info(n);
        for (int j = 0; j < n; ++j)
            info[j] = {this, j, shell, &lattice, {}, {}, coeff, minSize, &progress, &mutex, &sampleTable};
        int64_t k = 0;
        // Polygons are dealt out in turn, which spreads neighbouring ones over the threads. With
        // four records, polygon number 5 goes to record 1.
        for (KvShellPolygonHandle p = shell->FindNextPolygon(nullptr); p; p = shell->FindNextPolygon(p), ++k)
            info[k % n].polygon.Append(p);
        RunPass(*this, info, &ProximityBasedRefinement_FaceToFaceThread);
        progress.End();
    }

    // SampleEdgePiece gives up without a search table, so one is attached if the shell has none.
    // This happens before the edge threads start, and the table lives until the method returns.
    KvShellSearchTable temporary;
    if (!shell->GetSearchTable()) shell->AttachSearchTable(&temporary);

    KvPrintf("Proximity-Based Refinement Edge-to-face distance\n");
    {
        KvProgressCounter progress;
        progress.Begin(nEdge);
        const double h = (xStep.Length() + yStep.Length() + zStep.Length()) / 3.0;
        std::mutex mutex;
        std::vector<ProximityBasedRefinement_EdgeToFaceInfo> info(n);
        // Consecutive ranges meet exactly, whatever the remainder: 10 edges over 4 threads give 0
        // to 2, 2 to 5, 5 to 7 and 7 to 10, ends excluded. With fewer edges than threads some
        // ranges are empty.
        for (int j = 0; j < n; ++j)
            info[j] = {this, j, shell, ext, &lattice, nEdge * j / n, nEdge * (j + 1) / n, h, {}, coeff, minSize,
                       &progress, &mutex};
        RunPass(*this, info, &ProximityBasedRefinement_EdgeToFaceThread);
        progress.End();
    }

    KvPrintf("Proximity-Based Refinement Edge length\n");
    KvProgressCounter progress;
    progress.Begin(nEdge);
    for (int64_t c = 0; c < nEdge; ++c) {
        progress.Increment();
        const KvShlExtConstEdge& edge = ext->constEdge[c];
        if (edge.vertex.GetN() < 2) continue;
        // A short edge asks for a small size along itself even when nothing else is near it. The
        // whole length counts, not that of single pieces, and the result is applied around each of
        // its vertices.
        const double s = SizeOfDistance(ConstEdgeLength(*shell, edge), coeff, minSize);
        for (KvShellVertexHandle v : edge.vertex) {
            KvVec3 pos;
            shell->GetVertexPosition(pos, v);
            LowerAround(*this, pos, s);
        }
    }
    progress.End();

    // The sub-grid builds its own lattice and sampling points from its own cell counts. The
    // boundary is copied only after both grids have been lowered.
    if (subGrid) {
        subGrid->ProximityBasedRefinement(shell, ext, coeff, minSize, nThread);
        CopySubGridBoundary();
    }
    return 1;
}
