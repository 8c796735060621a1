// Const edges between the direction classes of a normal histogram: the
// polygons are classed by the nearest dominant normal direction, and the
// edges between classes (with boundary and non-manifold edges) are chained
// from branch vertex to branch vertex into const edges.
#include "kernel/normal_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/error.h"
#include "foundation/key_store.h"
#include "foundation/printf.h"

namespace {

constexpr int kFaces = 6;
// Only the starting size; the tables made with it are set to grow.
constexpr int64_t kTableBuckets = 65533;

// Maps c / m from -1..1 to a cell 0..n-1. With n = 15, a ratio of 0 gives floor(7.5) = 7, and a
// ratio of 1 is held at 14. The negated test also sends a ratio that is not a number, as from a
// zero vector, to cell 0.
int CellIndex(double c, double m, int n) {
    const double at = std::floor((c / m + 1.0) / (2.0 / n));
    if (!(at >= 0.0)) return 0;
    return at > n - 1 ? n - 1 : static_cast<int>(at);
}

void Sorted(uint32_t out[2], uint32_t a, uint32_t b) {
    out[0] = std::min(a, b);
    out[1] = std::max(a, b);
}

bool Has(const JdShellEdgeSet& set, uint32_t a, uint32_t b) {
    const uint32_t keys[2] = {a, b};
    return set.FindElement(2, keys) != nullptr;
}

// Stores the two keys in ascending order, so that 7, 3 and 3, 7 make one entry.
void Enter(JdShellEdgeSet& set, uint32_t a, uint32_t b) {
    uint32_t keys[2];
    Sorted(keys, a, b);
    if (!set.FindElement(2, keys)) set.AddElement(2, keys, 1);
}

template <typename Table>
void MakeGrowing(Table& table) {
    table.EnableAutoResizing();
}

}  // namespace

// Lays the cells of the six cube faces out in one array, at face * n * n + i + j * n: with n = 15,
// face 2, i = 3, j = 4 is cell 513 of 1350. GetCell computes the same index. A size below 1 is
// raised to 1, so there is always a cell to find.
JdShellNormalHistogram::JdShellNormalHistogram(int32_t cellsPerSide) : n(cellsPerSide > 0 ? cellsPerSide : 1) {
    cells.resize(static_cast<size_t>(kFaces) * n * n);
    for (int face = 0; face < kFaces; ++face)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                Cell& c = cells[static_cast<size_t>(face * n * n + i + j * n)];
                c.face = face;
                c.i = i;
                c.j = j;
            }
}

// The counterpart of FindCell: u follows i and v follows j. Faces 3 and 5 take u from z and v from
// y, so the axes here and there can only be changed together.
KvVec3 JdShellNormalHistogram::OnFace(int face, double u, double v) {
    switch (face) {
        case 0:
            return KvVec3(u, -1, v);
        case 1:
            return KvVec3(u, 1, v);
        case 2:
            return KvVec3(u, v, 1);
        case 3:
            return KvVec3(1, v, u);
        case 4:
            return KvVec3(u, v, -1);
        default:
            return KvVec3(-1, v, u);
    }
}

// Accepts one step beyond a single border and leads it to the adjoining face. Steps beyond two
// borders at once, or further out, give null.
JdShellNormalHistogram::Cell* JdShellNormalHistogram::GetCell(int face, int i, int j) {
    if (face < 0 || face >= kFaces) return nullptr;
    const bool iIn = i >= 0 && i < n, jIn = j >= 0 && j < n;
    if (iIn && jIn) return &cells[static_cast<size_t>(face * n * n + i + j * n)];
    const bool iBorder = (i == -1 || i == n) && jIn, jBorder = (j == -1 || j == n) && iIn;
    if (!iBorder && !jBorder) return nullptr;
    // The centre of the cell one step off the face lies beyond the cube's
    // edge; its direction falls into the neighbouring face's bordering cell.
    const double step = 2.0 / n;
    int f = 0, a = 0, b = 0;
    // With n = 15, cell (15, 7) of face 2 has its centre at u = 1.067, v = 0. The direction
    // (1.067, 0, 1) is largest in x, so it becomes cell (14, 7) of face 3.
    FindCell(f, a, b, OnFace(face, (i + 0.5) * step - 1.0, (j + 0.5) * step - 1.0));
    return &cells[static_cast<size_t>(f * n * n + a + b * n)];
}

// The component of largest size picks the face, and dividing by it projects the direction onto the
// cube. Where sizes tie, y goes before x and z before both. The length of d does not matter, and a
// zero vector falls into cell (0, 0) of face 2.
int JdShellNormalHistogram::FindCell(int& face, int& i, int& j, const KvVec3& d) const {
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    if (ax > ay && ax > az) {
        face = d.x >= 0 ? 3 : 5;
        i = CellIndex(d.z, ax, n);
        j = CellIndex(d.y, ax, n);
    } else if (ay > az) {
        face = d.y < 0 ? 0 : 1;
        i = CellIndex(d.x, ay, n);
        j = CellIndex(d.z, ay, n);
    } else {
        face = d.z >= 0 ? 2 : 4;
        i = CellIndex(d.x, az, n);
        j = CellIndex(d.y, az, n);
    }
    return 1;
}

// The corners run round the cell and are scaled to unit length. Unlike GetCell, this takes no cell
// beyond the border; it returns 0 and leaves the corners unset.
int JdShellNormalHistogram::GetCellCorner(KvVec3 corner[4], int face, int i, int j) const {
    if (face < 0 || face >= kFaces || i < 0 || i >= n || j < 0 || j >= n) return 0;
    const double step = 2.0 / n;
    const double u0 = i * step - 1.0, u1 = (i + 1) * step - 1.0, v0 = j * step - 1.0, v1 = (j + 1) * step - 1.0;
    corner[0] = OnFace(face, u0, v0);
    corner[1] = OnFace(face, u1, v0);
    corner[2] = OnFace(face, u1, v1);
    corner[3] = OnFace(face, u0, v1);
    for (int k = 0; k < 4; ++k) corner[k].Normalize();
    return 1;
}

int JdShellNormalHistogram::GetCellDirection(KvVec3& out, int face, int i, int j) const {
    KvVec3 corner[4];
    if (!GetCellCorner(corner, face, i, j)) return 0;
    out = corner[0] + corner[1] + corner[2] + corner[3];
    out.Normalize();
    return 1;
}

// The total starts from zero, but the cells do not: areas are added to whatever the histogram
// already holds.
int JdAccumulateNormalHistogram(const JdShell& shell, double& totalArea, JdShellNormalHistogram& histogram) {
    const KvShell& shl = shell.shl;
    totalArea = 0.0;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) {
        const KvVec3 normal = shl.GetNormalOfPolygon(p);
        // A polygon without a usable normal has no cell to go to and is left out of the total as
        // well.
        if (!(normal.Length() > KvTolerance)) continue;
        int64_t count = 0;
        const KvShellVertexHandle* v = nullptr;
        if (!shl.GetVertexListOfPolygon(count, v, p)) continue;
        KvVec3 p0, pi, pj;
        shl.GetVertexPosition(p0, v[0]);
        double sum = 0.0;
        // Adds signed triangles fanned out from the first corner and takes the absolute value only
        // at the end, so that in a concave polygon the overlapping parts cancel. A unit square
        // gives 1 + 1, halved to 1.
        for (int64_t i = 1; i + 1 < count; ++i) {
            shl.GetVertexPosition(pi, v[i]);
            shl.GetVertexPosition(pj, v[i + 1]);
            sum += normal.Dot((pi - p0).Cross(pj - p0));
        }
        const double area = 0.5 * std::fabs(sum);
        totalArea += area;
        int face = 0, i = 0, j = 0;
        histogram.FindCell(face, i, j, normal);
        JdShellNormalHistogram::Cell* cell = histogram.GetCell(face, i, j);
        if (!cell) {
            KvErrorPrintf("!!\n");
            continue;
        }
        cell->area += area;
        cell->count += 1;
    }
    KvPrintf("Total Area=%lf\n", totalArea);
    return 1;
}

int JdAssignPolygonToMainDirection(JdShell& shell, const JdShellNormalHistogram& histogram, double, int m) {
    std::vector<const JdShellNormalHistogram::Cell*> order;
    for (const JdShellNormalHistogram::Cell& c : histogram.cells) order.push_back(&c);
    // Ascending by area, so the directions come from the end of the list: 3 out of 1350 cells are
    // entries 1347 to 1349. The stable sort keeps cells of equal area in their array order, which
    // makes the choice repeatable.
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->area < b->area; });
    const size_t take = m < 0 ? 0 : std::min(order.size(), static_cast<size_t>(m));
    std::vector<KvVec3> directions;
    for (size_t k = order.size() - take; k < order.size(); ++k) {
        KvVec3 d;
        histogram.GetCellDirection(d, order[k]->face, order[k]->i, order[k]->j);
        directions.push_back(d);
    }
    KvShell& shl = shell.shl;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) {
        const KvVec3 normal = shl.GetNormalOfPolygon(p);
        // With no directions at all every polygon stays in class 0. On equal closeness the lower
        // index, which belongs to the cell of no larger area, is kept.
        int best = 0;
        for (size_t k = 1; k < directions.size(); ++k)
            if (normal.Dot(directions[k]) > normal.Dot(directions[static_cast<size_t>(best)])) best = static_cast<int>(k);
        // The class travels to the edge selection in this scratch value, so nothing may overwrite
        // it in between.
        p->payload.Scratch() = best;
    }
    return 1;
}

// Enters each edge under both of its ends, so the values stored for a vertex are its neighbours
// along the edge set.
int JdShell::MakeVertexNeighborTable(JdShellVertexNeighborTable& out, const JdShellEdgeSet& edgeSet) {
    for (const JdShellEdgeSet::Bucket& bucket : edgeSet.buckets)
        for (const JdShellEdgeSet::Entry& e : bucket) {
            out.AddElement(1, &e.keys[0], e.keys[1]);
            out.AddElement(1, &e.keys[1], e.keys[0]);
        }
    return 1;
}

int JdShell::FindEdgeSetBranchVertex(KvKeyStore& out, const JdShellVertexNeighborTable& neighbors) {
    for (const JdShellVertexNeighborTable::Bucket& bucket : neighbors.buckets)
        for (const JdShellVertexNeighborTable::Entry& e : bucket)
            if (e.values.GetN() != 2) out.AddKey(e.keys[0]);
    return 1;
}

// Grows a chain from one edge in both directions and marks the edges it passes as used. On a
// return of 0 the chain may be partly filled and is not to be used.
int JdShell::GrowEdgeChain(KvArray<uint32_t>& chain, int& loop, JdShellEdgeSet& used, const uint32_t seed[2],
                           const JdShellEdgeSet&, const JdShellVertexNeighborTable& neighbors,
                           const KvKeyStore& branches) {
    chain.Set(0, nullptr);
    loop = 0;
    if (Has(used, seed[0], seed[1])) return 0;
    chain.Append(seed[0]);
    chain.Append(seed[1]);
    // Growth happens at the tail only, so the chain is turned round after each pass: 5, 6 grows to
    // 5, 6, 7, turns to 7, 6, 5, grows to 7, 6, 5, 4 and ends as 4, 5, 6, 7.
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            const int64_t last = chain.GetN() - 1;
            Enter(used, chain[last - 1], chain[last]);
            const uint32_t v = chain[last];
            // Coming back to the first vertex means the chain has closed; without this stop it
            // would go on past its own start.
            if (branches.IsIncluded(v) || v == chain[0]) break;
            const JdShellVertexNeighborTable::Values* around = neighbors.FindElement(1, &v);
            if (!around || around->GetN() != 2) break;
            const uint32_t before = chain[last - 1];
            uint32_t next = 0;
            if ((*around)[0] == before)
                next = (*around)[1];
            else if ((*around)[1] == before)
                next = (*around)[0];
            else {
                KvPrintf("!\n");
                return 0;
            }
            if (Has(used, v, next)) break;
            chain.Append(next);
        }
        std::reverse(chain.begin(), chain.end());
    }
    const int64_t n = chain.GetN();
    // A closed chain gives up its repeated last vertex: 4, 5, 6, 4 becomes 4, 5, 6 with loop 1. If
    // it closes at a branch vertex, the repeat stays and the chain counts as open.
    if (chain[0] == chain[n - 1] && !branches.IsIncluded(chain[0])) {
        loop = 1;
        chain.Set(n - 1, chain.GetArray());
    }
    return 1;
}

// Both outputs run in parallel, one loop flag per chain. Sharing one set of used edges over all
// seeds keeps an edge from starting a second chain.
int JdShell::ChainEdgeSet(KvArray<KvArray<uint32_t>>& chains, KvArray<int>& loops, const JdShellEdgeSet& edgeSet,
                          const JdShellVertexNeighborTable& neighbors, const KvKeyStore& branches) {
    chains.Set(0, nullptr);
    loops.Set(0, nullptr);
    JdShellEdgeSet used(kTableBuckets);
    MakeGrowing(used);
    for (const JdShellEdgeSet::Bucket& bucket : edgeSet.buckets)
        for (const JdShellEdgeSet::Entry& e : bucket) {
            if (Has(used, e.keys[0], e.keys[1])) continue;
            KvArray<uint32_t> chain;
            int loop = 0;
            if (!GrowEdgeChain(chain, loop, used, e.keys, edgeSet, neighbors, branches)) continue;
            chains.Append(chain);
            loops.Append(loop);
        }
    return 1;
}

// The order matters: the classes must be assigned before edges are selected, and the neighbour
// table and branch vertices must be complete before chaining starts.
int JdShell::MakeConstEdgeByNormalHistogram(int numDirection) {
    JdShellNormalHistogram histogram(15);
    double total = 0.0;
    JdAccumulateNormalHistogram(*this, total, histogram);
    JdAssignPolygonToMainDirection(*this, histogram, total, numDirection);
    // The group's wrapper has listed the present const edges for its undo
    // record; freezing keeps them for it.
    while (KvShellConstEdgeHandle ce = FindNextConstEdge(nullptr)) FreezeConstEdge(ce);

    JdShellEdgeSet edgeSet(kTableBuckets);
    MakeGrowing(edgeSet);
    for (KvShellEdgeHandle edge = nullptr; searchTable.FindNextEdge(&shl, edge) == KVOK;) {
        const KvShellPolygonView users = searchTable.FindPolygonListByEdge(&shl, edge);
        const int64_t count = users ? users->GetN() : 0;
        if (count == 0) continue;
        // An edge inside a class is passed over. Edges with one user, with more than two, or with
        // two users of different classes are kept.
        if (count == 2 && (*users)[0]->payload.Scratch() == (*users)[1]->payload.Scratch()) continue;
        uint32_t k1 = 0, k2 = 0;
        searchTable.GetEdge(&shl, k1, k2, edge);
        Enter(edgeSet, k1, k2);
    }
    JdShellVertexNeighborTable neighbors(kTableBuckets);
    MakeGrowing(neighbors);
    MakeVertexNeighborTable(neighbors, edgeSet);
    KvKeyStore branches(kTableBuckets);
    branches.EnableAutoResizing();
    FindEdgeSetBranchVertex(branches, neighbors);
    KvArray<KvArray<uint32_t>> chains;
    KvArray<int> loops;
    ChainEdgeSet(chains, loops, edgeSet, neighbors, branches);
    for (int64_t c = 0; c < chains.GetN(); ++c) {
        // The chains hold search keys, which are turned back into vertices here; a key that finds
        // no vertex is left out.
        KvArray<KvShellVertexHandle> vertices;
        for (uint32_t key : chains[c])
            if (KvShellVertexHandle v = searchTable.FindVertex(&shl, key)) vertices.Append(v);
        AddConstEdge(vertices.GetN(), vertices.GetArray(), loops[c]);
    }
    return 1;
}
