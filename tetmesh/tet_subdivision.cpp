// Uniform tet refinement. Node grids are indexed by the integer weights of
// the element's corners, so that turning or mirroring a face between the
// frames of its two tets is a permutation of weights.

#include "tetmesh/tet_subdivision.h"

#include <algorithm>

#include "foundation/printf.h"

namespace {

// The tet's corners A, B, C, D are its nodes 0 to 3; slot (x, y, z) of its
// grid stands for A + (B - A) x/n + (D - A) y/n + (C - A) z/n.
struct TetGrid {
    int n = 0;
    std::vector<KvMeshNodeHandle> slot;

    void Reset(int count) {
        n = count;
        slot.assign(static_cast<size_t>(n + 1) * (n + 1) * (n + 1), KvMeshNodeHandle());
    }
    KvMeshNodeHandle& At(int x, int y, int z) { return slot[(static_cast<size_t>(x) * (n + 1) + y) * (n + 1) + z]; }
    // The slot of the weights on A, B, C, D.
    KvMeshNodeHandle& AtWeight(const int w[4]) { return At(w[1], w[3], w[2]); }
    // Points past the face BCD (x + y + z > n) read as a null handle, which is how AddTetsOfGrid
    // finds the pieces of a cell that stick out of the tet. Negative indexes are not tested.
    KvMeshNodeHandle Get(int x, int y, int z) const {
        if (x > n || y > n || z > n || x + y + z > n) return KvMeshNodeHandle();
        return slot[(static_cast<size_t>(x) * (n + 1) + y) * (n + 1) + z];
    }
};

// The edge's node line from a to b: a, its first n - 1 mid nodes, b.
bool EdgeNodeLine(KvHexDominantMesh* mesh, std::vector<KvMeshNodeHandle>& line, KvMeshEdgeHandle edge,
                  KvMeshNodeHandle a, KvMeshNodeHandle b, int n) {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return false;
    // Mid nodes are stored from node[0] to node[1], so a line asked for the other way reads them
    // backward: for n = 4, line[1], line[2], line[3] take mid nodes 2, 1, 0. An edge that does not
    // join a and b gives false and leaves line as it was.
    bool forward = true;
    if (e->node[0] == a && e->node[1] == b)
        forward = true;
    else if (e->node[0] == b && e->node[1] == a)
        forward = false;
    else
        return false;
    line.assign(static_cast<size_t>(n) + 1, KvMeshNodeHandle());
    line[0] = a;
    line[n] = b;
    for (int k = 1; k < n; ++k) line[k] = e->GetMidNode(mesh, forward ? k - 1 : n - 1 - k);
    return true;
}

// Gives the edge n - 1 evenly spaced mid nodes, appended from node[0] toward node[1]; EdgeNodeLine
// relies on that order and counts from 0, so mid nodes of an earlier run have to go first.
void SubdivideEdge(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, int n) {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return;
    e->DeleteMidNode(mesh);
    const KvMeshNodeHandle a = e->node[0], b = e->node[1];
    const int32_t constEdgeId = e->constEdgeId;
    const KvVec3 pa = mesh->GetNodePosition(a), pb = mesh->GetNodePosition(b);
    KvArray<KvMeshNodeHandle, 16> chain;
    chain.Append(a);
    for (int j = 1; j < n; ++j) {
        const double t = static_cast<double>(j) / n;
        const KvMeshNodeHandle m = mesh->AddNode(pa * (1.0 - t) + pb * t);
        // The record may move while nodes are added: look the edge up again.
        if (const KvMeshEdge* again = mesh->GetEdge(edge)) again->AddMidNode(mesh, m);
        chain.Append(m);
    }
    chain.Append(b);
    // Only an edge with a constEdgeId of 0 or more gets records for its pieces, which take over
    // the id; other edges end with just their mid nodes.
    if (constEdgeId < 0) return;
    for (int j = 0; j + 1 < chain.GetN(); ++j) {
        const KvMeshEdgeHandle piece = mesh->AddEdge(chain[j], chain[j + 1]);
        if (!piece.IsNull()) mesh->SetEdgeConstEdgeId(piece, constEdgeId);
    }
}

// Row r, column c of a triangle's grid: P0 + (P1 - P0) c/n + (P2 - P0) r/n.
void SubdivideTriangle(KvHexDominantMesh* mesh, KvMeshElem2dHandle elem, int n) {
    // The interior nodes are stored as the triangle's mid nodes. Pieces follow only for a triangle
    // with a face group, and they take their border nodes from the edges, so the edge step must
    // have run before.
    const KvMeshElem2d* f = mesh->GetElem2d(elem);
    if (!f || f->GetType() != KVMESH_TRI) return;
    KvMeshNodeHandle p[4];
    if (f->GetNodeList(p) != 3) return;
    const int32_t faceGroupId = f->faceGroupId;
    const KvVec3 q0 = mesh->GetNodePosition(p[0]), q1 = mesh->GetNodePosition(p[1]), q2 = mesh->GetNodePosition(p[2]);
    std::vector<KvMeshNodeHandle> g(static_cast<size_t>(n + 1) * (n + 1));
    auto at = [&](int r, int c) -> KvMeshNodeHandle& { return g[static_cast<size_t>(r) * (n + 1) + c]; };
    // Interior points only, (n - 1)(n - 2)/2 of them, row by row: for n = 4 the (r, c) pairs are
    // (1, 1), (1, 2), (2, 1). KvMeshGetFaceNodeGrid counts through the mid nodes in this same
    // order, so the two loops must change together.
    for (int r = 1; r < n; ++r) {
        for (int c = 1; c < n - r; ++c) {
            const KvMeshNodeHandle m =
                mesh->AddNode(q0 + (q1 - q0) * (static_cast<double>(c) / n) + (q2 - q0) * (static_cast<double>(r) / n));
            if (const KvMeshElem2d* again = mesh->GetElem2d(elem)) again->AddMidNode(mesh, m);
            at(r, c) = m;
        }
    }
    if (faceGroupId < 0) return;
    f = mesh->GetElem2d(elem);
    if (!f) return;
    std::vector<KvMeshNodeHandle> line;
    // The three sides fill row 0, column 0 and the diagonal r + c = n. A side whose edge is not
    // found leaves null slots, and add then skips the triangles that need them.
    if (EdgeNodeLine(mesh, line, mesh->FindEdgeOfElem(f, p[0], p[1]), p[0], p[1], n))
        for (int c = 0; c <= n; ++c) at(0, c) = line[c];
    if (EdgeNodeLine(mesh, line, mesh->FindEdgeOfElem(f, p[0], p[2]), p[0], p[2], n))
        for (int r = 0; r <= n; ++r) at(r, 0) = line[r];
    if (EdgeNodeLine(mesh, line, mesh->FindEdgeOfElem(f, p[1], p[2]), p[1], p[2], n))
        for (int k = 0; k <= n; ++k) at(k, n - k) = line[k];
    auto add = [&](KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c) {
        if (a.IsNull() || b.IsNull() || c.IsNull()) return;
        const KvMeshNodeHandle tri[3] = {a, b, c};
        const KvMeshElem2dHandle h = mesh->AddElem2d(KVMESH_TRI, tri);
        if (!h.IsNull()) mesh->SetElem2dFaceGroupId(h, faceGroupId);
    };
    // A cell gives a triangle at its (r, c) corner and, unless it lies on the diagonal, a second
    // one turned around: for n = 2, cell (0, 0) gives two and cells (0, 1) and (1, 0) one each, 4
    // = n^2 in all.
    for (int r = 0; r < n; ++r) {
        for (int c = 0; r + c <= n - 1; ++c) {
            add(at(r, c), at(r, c + 1), at(r + 1, c));
            if (r + c + 2 <= n) add(at(r, c + 1), at(r + 1, c + 1), at(r + 1, c));
        }
    }
}

// Edges in the order of their node lines, as pairs of tet corners.
constexpr int kTetEdgeLine[6][3] = {
    // edge slot, first corner, second corner
    {0, 0, 1}, {3, 0, 3}, {2, 0, 2}, {4, 1, 3}, {1, 1, 2}, {5, 2, 3},
};

// Steps 2 and 3 of the tet's subdivision: its corners, edges and faces into
// the grid. False (after the message) when they do not carry the nodes.
bool FillTetBoundaryGrid(KvHexDominantMesh* mesh, TetGrid& grid, KvMeshElem3dHandle tet, int n) {
    const KvMeshElem3d* r = mesh->GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET) return false;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    r->GetNodeList(node);
    KvMeshEdgeHandle edge[6];
    KvMeshElem2dHandle face[4];
    std::copy_n(static_cast<const KvMeshEdgeHandle*>(r->edge), 6, edge);
    std::copy_n(static_cast<const KvMeshElem2dHandle*>(r->face), 4, face);
    grid.Reset(n);
    std::vector<KvMeshNodeHandle> line;
    // Corners are written by several edges with the same handle. For the entry {3, 0, 3} with n =
    // 4 and k = 1 the weights are (3, 0, 0, 1), which AtWeight puts in slot (0, 1, 0), one step
    // from A toward D.
    for (const auto& e : kTetEdgeLine) {
        if (!EdgeNodeLine(mesh, line, edge[e[0]], node[e[1]], node[e[2]], n)) {
            KvErrorPrintf("edgeNodeExtraction table and tet information mismatch.\n");
            return false;
        }
        for (int k = 0; k <= n; ++k) {
            int w[4] = {0, 0, 0, 0};
            w[e[1]] = n - k;
            w[e[2]] = k;
            grid.AtWeight(w) = line[k];
        }
    }
    std::vector<KvMeshNodeHandle> faceGrid;
    // Faces are read in the order of the tet's own corner table, whatever order the face record
    // uses, so j1 and j2 go straight to corner[1] and corner[2]. Only interior face nodes are
    // copied, as the borders came from the edges; for n = 2 there are none.
    for (int fc = 0; fc < 4; ++fc) {
        const int8_t* corner = KvMeshFaceTable[KVMESH_TET][fc];
        const KvMeshNodeHandle expected[3] = {node[corner[0]], node[corner[1]], node[corner[2]]};
        if (!KvMeshGetFaceNodeGrid(mesh, faceGrid, face[fc], expected, n)) return false;
        for (int j1 = 1; j1 < n; ++j1) {
            for (int j2 = 1; j1 + j2 < n; ++j2) {
                int w[4] = {0, 0, 0, 0};
                w[corner[0]] = n - j1 - j2;
                w[corner[1]] = j1;
                w[corner[2]] = j2;
                grid.AtWeight(w) = faceGrid[static_cast<size_t>(j1) * (n + 1) + j2];
            }
        }
    }
    // A slot left empty would leave a hole beside the tet's neighbours.
    for (int x = 0; x <= n; ++x)
        for (int y = 0; x + y <= n; ++y)
            for (int z = 0; x + y + z <= n; ++z) {
                // Slots strictly inside the tet are still empty here, as KvMeshSubdivideTet makes
                // those nodes itself; for n = 4 that is just (1, 1, 1).
                const bool inner = x >= 1 && y >= 1 && z >= 1 && x + y + z <= n - 1;
                if (!inner && grid.At(x, y, z).IsNull()) {
                    KvErrorPrintf("KvMeshSubdivideTet()\n");
                    KvErrorPrintf("  A node of the subdivision grid is missing (el3dkey=%u).\n", r->searchKey);
                    return false;
                }
            }
    return true;
}

// The six tets of a grid cell, as corner numbers c0..c7, per pattern.
constexpr int kCellTet[3][6][4] = {
    {{0, 3, 1, 4}, {5, 4, 1, 7}, {3, 4, 7, 1}, {1, 3, 2, 7}, {1, 2, 5, 7}, {5, 7, 2, 6}},
    {{0, 3, 1, 4}, {3, 7, 2, 5}, {3, 2, 1, 5}, {3, 1, 4, 5}, {3, 4, 7, 5}, {5, 7, 2, 6}},
    {{0, 3, 1, 4}, {2, 3, 7, 4}, {2, 7, 5, 4}, {2, 5, 1, 4}, {2, 1, 3, 4}, {5, 7, 2, 6}},
};
// In each pattern the first tet cuts off corner 0, the last one corner 6, and the four between
// fill the octahedron 1, 2, 3, 4, 5, 7 around one diagonal: 1-7, 3-5 or 2-4. The diagonal lies
// inside the octahedron, so neighbouring tets with different patterns still match on their shared
// face.
constexpr int kCellCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

// Cells with x + y + z = n - 1 keep only the tet at corner 0, those with n - 2 lose just the one
// at corner 6, and the rest keep all six; the null corners do the sorting. For n = 2 that is 3 + 5
// = 8 pieces, for n = 3 it is 6 + 15 + 6 = 27.
void AddTetsOfGrid(KvHexDominantMesh* mesh, const TetGrid& grid, int pattern) {
    const int n = grid.n;
    for (int x = 0; x < n; ++x)
        for (int y = 0; x + y < n; ++y)
            for (int z = 0; x + y + z < n; ++z) {
                KvMeshNodeHandle c[8];
                for (int k = 0; k < 8; ++k)
                    c[k] = grid.Get(x + kCellCorner[k][0], y + kCellCorner[k][1], z + kCellCorner[k][2]);
                for (const auto& t : kCellTet[pattern]) {
                    const KvMeshNodeHandle tet[4] = {c[t[0]], c[t[1]], c[t[2]], c[t[3]]};
                    if (tet[0].IsNull() || tet[1].IsNull() || tet[2].IsNull() || tet[3].IsNull()) continue;
                    mesh->AddElem3d(KVMESH_TET, tet);
                }
            }
}

}  // namespace

KVRESULT KvMeshGetFaceNodeGrid(KvHexDominantMesh* mesh, std::vector<KvMeshNodeHandle>& grid, KvMeshElem2dHandle face,
                               const KvMeshNodeHandle expected[3], int n) {
    const KvMeshElem2d* f = mesh->GetElem2d(face);
    KvMeshNodeHandle p[4];
    if (!f || f->GetNodeList(p) != 3) {
        KvErrorPrintf("KvNdHdArray(el2d) and tet's ndHd mismatch (case 1)\n");
        return KVERR;
    }
    int k = 0;
    while (k < 3 && p[k] != expected[0]) ++k;
    if (k == 3) {
        KvErrorPrintf("KvNdHdArray(el2d) and tet's ndHd mismatch (case 1)\n");
        return KVERR;
    }
    // perm[m]: the expected corner that face corner m is.
    int perm[3];
    // Once one corner is matched, the other two can only be in the same cyclic order or swapped.
    // With a face (X, Y, Z) and expected (Y, X, Z), k is 1, the mirrored branch is taken and perm
    // becomes (1, 0, 2).
    perm[k] = 0;
    if (p[(k + 1) % 3] == expected[1] && p[(k + 2) % 3] == expected[2]) {
        perm[(k + 1) % 3] = 1;
        perm[(k + 2) % 3] = 2;
    } else if (p[(k + 1) % 3] == expected[2] && p[(k + 2) % 3] == expected[1]) {
        perm[(k + 1) % 3] = 2;
        perm[(k + 2) % 3] = 1;
    } else {
        KvErrorPrintf("KvNdHdArray(el2d) and tet's ndHd mismatch (case 2)\n");
        return KVERR;
    }
    grid.assign(static_cast<size_t>(n + 1) * (n + 1), KvMeshNodeHandle());
    // fw holds the weights on the face's own corners, ew the same weights on the expected ones.
    // With perm (1, 0, 2) and n = 4, the mid node of fw (1, 2, 1) gets ew (2, 1, 1) and lands in
    // grid[1 * 5 + 1].
    auto put = [&](const int fw[3], KvMeshNodeHandle h) {
        int ew[3];
        for (int m = 0; m < 3; ++m) ew[perm[m]] = fw[m];
        grid[static_cast<size_t>(ew[1]) * (n + 1) + ew[2]] = h;
    };
    for (int m = 0; m < 3; ++m) {
        int fw[3] = {0, 0, 0};
        fw[m] = n;
        put(fw, p[m]);
    }
    // Interior mid nodes in the order the triangle step made them.
    int i = 0;
    for (int r = 1; r < n; ++r)
        for (int c = 1; c < n - r; ++c) {
            const int fw[3] = {n - r - c, c, r};
            put(fw, f->GetMidNode(mesh, i++));
        }
    return KVOK;
}

KVRESULT KvMeshSubdivideAllEdge(KvHexDominantMesh* mesh, int n) {
    // The list is taken before the first edge is divided, so the pieces that SubdivideEdge adds
    // are not divided again.
    const KvArray<KvMeshEdgeHandle> edges = mesh->GetEdgeList();
    for (int i = 0; i < edges.GetN(); ++i) SubdivideEdge(mesh, edges[i], n);
    return KVOK;
}

KVRESULT KvMeshSubdivideAllTriangle(KvHexDominantMesh* mesh, int n) {
    std::vector<KvMeshElem2dHandle> faces;
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh->FindNextElem2d(h))
        faces.push_back(h);
    for (KvMeshElem2dHandle h : faces) SubdivideTriangle(mesh, h, n);
    return KVOK;
}

int KvMeshGetTetSubdivisionPattern(KvHexDominantMesh* mesh, KvMeshElem3dHandle tet) {
    const KvMeshElem3d* r = mesh->GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET) return 0;
    for (int i = 0; i < 4; ++i)
        if (mesh->IsBoundaryElem2d(r->face[i])) return 0;
    // Edge pairs by pattern: with n = 2 the diagonal of pattern p joins the middles of the two
    // edges in kOpposite[p]. The first pattern with both edges off the boundary wins, and pattern
    // 0 remains when there is none.
    constexpr int kOpposite[3][2] = {{0, 5}, {1, 3}, {2, 4}};
    for (int p = 0; p < 3; ++p) {
        if (mesh->IsBoundaryEdge(r->edge[kOpposite[p][0]]) || mesh->IsBoundaryEdge(r->edge[kOpposite[p][1]])) continue;
        KvPrintf("Pattern %d for el3dkey=%d.\n", p, static_cast<int>(r->searchKey));
        return p;
    }
    return 0;
}

KVRESULT KvMeshSubdivideTet(KvHexDominantMesh* mesh, KvMeshElem3dHandle tet, int n, int pattern) {
    const KvMeshElem3d* r = mesh->GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET || pattern < 0 || pattern > 2) return KVERR;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    r->GetNodeList(node);
    TetGrid grid;
    if (!FillTetBoundaryGrid(mesh, grid, tet, n)) return KVERR;
    const KvVec3 a = mesh->GetNodePosition(node[0]), b = mesh->GetNodePosition(node[1]),
                 c = mesh->GetNodePosition(node[2]), d = mesh->GetNodePosition(node[3]);
    // These (n - 1)(n - 2)(n - 3)/6 nodes belong to this tet alone: none for n up to 3, one for n
    // = 4. The nodes on its boundary are shared with the neighbours and came from the grid fill.
    for (int x = 1; x < n; ++x)
        for (int y = 1; x + y < n; ++y)
            for (int z = 1; x + y + z <= n - 1; ++z)
                grid.At(x, y, z) = mesh->AddNode(a + (b - a) * (static_cast<double>(x) / n) +
                                                 (d - a) * (static_cast<double>(y) / n) +
                                                 (c - a) * (static_cast<double>(z) / n));
    AddTetsOfGrid(mesh, grid, pattern);
    mesh->DeleteElem3d(tet);
    return KVOK;
}

KVRESULT KvMeshSubdivideAllTet(KvHexDominantMesh* mesh, int n) {
    struct Item {
        KvMeshElem3dHandle tet;
        int pattern;
    };
    // All patterns are chosen while the mesh still has its old tets, since replacing one changes
    // what its neighbours border on.
    std::vector<Item> items;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h))
        items.push_back({h, KvMeshGetTetSubdivisionPattern(mesh, h)});
    // Every tet is checked before the first is replaced: a tet left whole
    // beside subdivided neighbours would not conform to them.
    TetGrid grid;
    for (const Item& item : items)
        if (!FillTetBoundaryGrid(mesh, grid, item.tet, n)) return KVERR;
    for (const Item& item : items) KvMeshSubdivideTet(mesh, item.tet, n, item.pattern);
    return KVOK;
}

KVRESULT KvMeshSubdivideTetMesh(KvHexDominantMesh* mesh, int n) {
    if (!mesh || n < 1) return KVERR;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h)) {
        const KvMeshElem3d* r = mesh->GetElem3d(h);
        if (r && r->GetType() != KVMESH_TET) {
            KvErrorPrintf("KvMeshSubdivideTetMesh()\n");
            KvErrorPrintf("  Only tetrahedral meshes can be subdivided.\n");
            return KVERR;
        }
    }
    if (n == 1) return KVOK;
    // The order matters: triangles build their pieces from the edges' mid nodes, and tets read
    // both. If the tet step returns KVERR, the mid nodes of the first two steps are still on the
    // mesh.
    KvMeshSubdivideAllEdge(mesh, n);
    KvMeshSubdivideAllTriangle(mesh, n);
    return KvMeshSubdivideAllTet(mesh, n);
}
