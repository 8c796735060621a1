// Three arrangements of tets around an unconformed quad rebuilt as a star of
// pyramids (on quads) and tets (on triangles) around one new node: the
// elements around the quad's diagonal (1Q), a box of tets outlined by the
// quad and two side quads (3Q), and a seven-node cell (4Q2T). All or
// nothing: a refused rebuild leaves the mesh as it was.

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/error_hold.h"
#include "foundation/printf.h"
#include "hexgen/pyramid_insertion.h"
#include "hexgen/slot_scan.h"
#include "hexmesh/mesh_corners.h"
#include "shell/search_table.h"
#include "shell/shell.h"

namespace {

// The assembled elements of one rebuild, checked against the threshold
// before anything is added.
class StarElements {
public:
    explicit StarElements(KvHexDominantMesh* mesh) : mesh_(mesh) {}

    bool Assemble(KvHdomPyramidInsertion& owner, KvMeshElem2dHandle face, KvMeshNodeHandle centre,
                  const KvMeshElem3dList& replaced, const double* threshold) {
        Element e;
        return owner.AssembleElem3dForPyramidTransition(mesh_, e.type, e.node, face, centre, replaced) &&
               KvHdomPyramidInsertion::PassesThreshold(mesh_, e.type, e.node, threshold) && element_.Append(e);
    }
    // Adds every element, then deletes the replaced ones.
    void Commit(const KvMeshElem3dList& replaced) {
        for (const Element& e : element_) mesh_->AddElem3d(e.type, e.node);
        for (KvMeshElem3dHandle h : replaced) mesh_->DeleteElem3d(h);
    }

private:
    struct Element {
        int type = 0;
        KvMeshNodeHandle node[5];
    };
    KvHexDominantMesh* mesh_;
    KvArray<Element, 32> element_;  // grows past 32 for a large cavity
};

KvVec3 MeanPosition(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[]) {
    KvVec3 sum;
    for (int i = 0; i < n; ++i) sum += mesh->GetNodePosition(node[i]);
    return sum / n;
}

// The search keys of the faces, taken before a rebuild deletes any: a
// rebuild deletes faces, maybe the next ones of the walk, so they are
// looked up again by key. Only the marked quads can pass IsMarkedQuad, and
// keys are never issued twice, so the walk over them is the walk over all
// faces.
KvArray<uint32_t> FaceKeys(const KvHexDominantMesh* mesh, const std::vector<KvMeshElem2dHandle>& face) {
    KvArray<uint32_t> key;
    key.Alloc(static_cast<int64_t>(face.size()), 0);
    key.Set(0, nullptr);
    for (KvMeshElem2dHandle h : face) key.Append(mesh->GetElem2d(h)->searchKey);
    return key;
}

// A live quad whose key the store holds.
bool IsMarkedQuad(const KvHexDominantMesh* mesh, const KvMeshNodeKeyStore& store, KvMeshElem2dHandle h) {
    if (!mesh->elem2dStore.IsLive(h)) return false;
    const KvMeshElem2d* f = mesh->elem2dStore.Slot(h);
    return f->GetType() == KVMESH_QUAD && store.IsIncluded(f->searchKey);
}

// The nodes that successful rebuilds of a walk have taken apart. A rebuild
// adds and deletes elements, faces and edges on its cavity's corners and its
// new node only: what a search read from the lists of untouched nodes, and
// from the items on them, is as it was. Each touch carries the count of
// rebuilds noted before it, so that a search made later in the walk asks
// only about touches after it.
class RebuiltNodes {
public:
    explicit RebuiltNodes(const KvHexDominantMesh* mesh)
        : touched_(static_cast<size_t>(std::max<int64_t>(mesh->nodeStore.nSlot, 0)), 0) {}

    void Touch(KvMeshNodeHandle n) {
        if (n.IsNull()) return;
        if (n.value >= touched_.size()) touched_.resize(static_cast<size_t>(n.value) + 1, 0);
        touched_[n.value] = noted_ + 1;
    }
    // Ends a rebuild's touches.
    void Noted() { ++noted_; }
    // The rebuilds noted so far: a search made now is stale by later ones.
    uint32_t Now() const { return noted_; }
    bool Touched(KvMeshNodeHandle n, uint32_t since = 0) const {
        return n.IsNull() || (n.value < touched_.size() && touched_[n.value] > since);
    }

private:
    std::vector<uint32_t> touched_;
    uint32_t noted_ = 0;
};

// Searches for the walk's quads per piece of work: each takes far longer
// than a slot's read.
constexpr int64_t kSearchChunk = 16;

// A box of the three-quad pattern on a quad, as Find3QPattern gives it.
struct QuadBox {
    uint32_t index = 0;  // of the quad in the walk
    bool found = false;  // else its search printed, and is made again in turn
    KvMeshElem3dList box;
    KvMeshNodeHandle node[8];
    int nQuad = 0, nTri = 0;
    KvMeshElem2dHandle quad[6], tri[12];

    bool Find(const KvHexDominantMesh* mesh, KvMeshElem2dHandle base) {
        const KvMeshElem2d* q = mesh->GetElem2d(base);
        return mesh->Find3QPattern(box, node, nQuad, quad, nTri, tri, base, q->edge[0], q->edge[2]) ||
               mesh->Find3QPattern(box, node, nQuad, quad, nTri, tri, base, q->edge[1], q->edge[3]);
    }
};

// The nodes whose lists a search for a box or cell on the quad reads: the
// quad's corners and those of the faces on its edges (quads only, for a
// box). It reads the quad's edges, the faces on them, their corners and
// the lists of those corners; while the quad's corners are untouched its
// edges hold the faces they held, so the search reads as it did while none
// of these is touched. Read on the threads beside the search made ahead.
class EdgeFaceCorners {
public:
    void Read(const KvHexDominantMesh* mesh, KvMeshElem2dHandle base, bool quadsOnly) {
        const KvMeshElem2d* q = mesh->GetElem2d(base);
        KvMeshNodeHandle c[4];
        Add(q->GetNodeList(c), c);
        for (int k = 0; k < 4; ++k)
            for (KvMeshElem2dHandle h : mesh->GetEdge(q->edge[k])->elem2dList) {
                const KvMeshElem2d* f = mesh->elem2dStore.Slot(h);
                if (h == base || (quadsOnly && f->GetType() != KVMESH_QUAD)) continue;
                Add(f->GetNodeList(c), c);
            }
    }
    bool Touched(const RebuiltNodes& rebuilt, uint32_t since = 0) const {
        if (unknown_) return true;
        for (KvMeshNodeHandle n : node_)
            if (rebuilt.Touched(n, since)) return true;
        return false;
    }

private:
    void Add(int n, const KvMeshNodeHandle c[]) {
        for (int i = 0; i < n; ++i) {
            // A null corner counts as touched.
            if (c[i].IsNull()) unknown_ = true;
            if (std::find(node_.begin(), node_.end(), c[i]) == node_.end()) node_.Append(c[i]);
        }
    }

    bool unknown_ = false;
    KvArray<KvMeshNodeHandle, 24> node_;
};

// The cavity of the one-quad pattern around a diagonal of a quad, and the
// new node's place, as the search found them.
struct Cavity1Q {
    bool found = false;
    bool known = true;  // else the search printed, and is made again in turn
    KvMeshElem3dList cavity;
    KvMeshElem2dList face;
    KvVec3 point;
};

// Both diagonals' cavities of a quad of the walk.
struct QuadCavities {
    uint32_t index = 0;
    Cavity1Q diagonal[2];
};

bool Search1QCavity(const KvHexDominantMesh* mesh, KvMeshElem2dHandle quad, KvMeshNodeHandle a, KvMeshNodeHandle b,
                    Cavity1Q& c);
bool DiagonalSearchIsStale(const RebuiltNodes& rebuilt, KvMeshNodeHandle a, KvMeshNodeHandle b, uint32_t since);
void CavityCorners(const KvHexDominantMesh* mesh, KvMeshNodeHandle a, KvMeshNodeHandle b,
                   std::vector<KvMeshNodeHandle>& corner);

// Hands `take`(sides, opposite) the cells of the 4Q2T pattern on the quad in
// the order the pass tries them, until it takes one; whether one was taken.
template <class Take>
bool ForEach4Q2TCell(const KvHexDominantMesh* mesh, const KvMeshNodeKeyStore& store, KvMeshElem2dHandle quad,
                     Take take) {
    const KvMeshElem2d* q = mesh->GetElem2d(quad);
    // The faces on each edge that may be a side: triangles, and marked quads.
    KvMeshElem2dList around[4];
    KvArray<uint8_t, 16> isTri[4];
    // Their corners, read once for every set of sides where every face's
    // edges can be read (else each set reads them again, reporting).
    KvMeshNodeHandle baseCorner[4];
    KvArray<std::array<KvMeshNodeHandle, 4>, 16> corner[4];
    KvArray<int, 16> nCorner[4];
    bool readable = kvdetail::CornersFromEdges<KVMESH_QUAD>(mesh, q->edge, baseCorner);
    for (int k = 0; k < 4; ++k)
        for (KvMeshElem2dHandle h : mesh->GetEdge(q->edge[k])->elem2dList) {
            const KvMeshElem2d* f = mesh->elem2dStore.Slot(h);
            const bool tri = f->GetType() != KVMESH_QUAD;
            if (tri || store.IsIncluded(f->searchKey)) {
                around[k].Append(h);
                isTri[k].Append(tri ? 1 : 0);
                std::array<KvMeshNodeHandle, 4> c{};
                if (f->GetType() == KVMESH_QUAD)
                    readable = kvdetail::CornersFromEdges<KVMESH_QUAD>(mesh, f->edge, c.data()) && readable;
                else if (f->GetType() == KVMESH_TRI)
                    readable = kvdetail::CornersFromEdges<KVMESH_TRI>(mesh, f->edge, c.data()) && readable;
                else
                    readable = false;
                corner[k].Append(c);
                nCorner[k].Append(KvMeshNumNodeTable[f->GetType()]);
            }
        }
    // A pattern has one triangle among its sides: the other combinations
    // are passed over in the same order without asking. The last side is
    // taken from the faces of the kind still wanted, in their order.
    KvArray<int64_t, 16> last[2];  // the quads, the triangles on the fourth edge
    for (int64_t d = 0; d < around[3].GetN(); ++d) last[isTri[3][d]].Append(d);
    for (int64_t a = 0; a < around[0].GetN(); ++a)
        for (int64_t b = 0; b < around[1].GetN(); ++b) {
            const int nTri2 = isTri[0][a] + isTri[1][b];
            if (nTri2 > 1) continue;
            for (int64_t c = 0; c < around[2].GetN(); ++c) {
                const int nTri3 = nTri2 + isTri[2][c];
                if (nTri3 > 1) continue;
                for (int64_t d : last[1 - nTri3]) {
                    const KvMeshElem2dHandle side[4] = {around[0][a], around[1][b], around[2][c], around[3][d]};
                    const KvMeshNodeHandle* sideCorner[4] = {corner[0][a].data(), corner[1][b].data(),
                                                             corner[2][c].data(), corner[3][d].data()};
                    const int nSideCorner[4] = {nCorner[0][a], nCorner[1][b], nCorner[2][c], nCorner[3][d]};
                    KvMeshElem2dHandle opposite;
                    const bool cell =
                        readable ? mesh->Is4Q2TPatternOfCorners(opposite, quad, baseCorner, side, sideCorner, nSideCorner)
                                 : mesh->Is4Q2TPattern(opposite, quad, side);
                    if (cell && take(side, opposite)) return true;
                }
            }
        }
    return false;
}

// The cells of the 4Q2T pattern on a quad of the walk, found ahead.
struct QuadCells {
    uint32_t index = 0;
    bool known = true;  // else the search printed, and is made again in turn
    struct Cell {
        KvMeshElem2dHandle side[4];
        KvMeshElem2dHandle opposite;
    };
    std::vector<Cell> cell;
};

}  // namespace

// ---- 1Q ------------------------------------------------------------------------------------

int KvHdomPyramidInsertion::Kill1QPattern(KvHexDominantMesh* mesh, const double* threshold) {
    KvPrintf("KvHdomPyramidInsertion::Kill1QPattern()\n");
    KvMeshNodeKeyStore store(mesh);
    std::vector<KvMeshElem2dHandle> marked;
    MarkUnconformedQuads(store, mesh, &marked);
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem2d());
    // As in the three-quad pass: both diagonals' searches are made ahead on
    // the threads, and taken in turn unless rebuilds since touched both ends
    // of the diagonal; a stale quad is searched again on the threads with
    // the stale quads just after it.
    const bool ahead = KvClampThreadCount(nThread) > 1;
    const size_t nQuad = ahead ? marked.size() : 0;
    // The answers that found a cavity or printed, where a quad of the walk
    // has one, and when each quad was last searched (rebuilds noted before).
    std::vector<QuadCavities> kept;
    std::vector<int32_t> keptAt(nQuad, -1);
    std::vector<uint32_t> searchedAt(nQuad, 0);
    const auto search = [&](uint32_t i, KvMeshElem2dHandle h, QuadCavities& c) {
        c.index = i;
        KvMeshNodeHandle n[4];
        mesh->GetElem2d(h)->GetNodeList(n);
        const KvMeshNodeHandle end[2][2] = {{n[0], n[2]}, {n[3], n[1]}};
        bool any = false;
        for (int d = 0; d < 2; ++d) {
            const KvErrorHold hold;
            c.diagonal[d].found = Search1QCavity(mesh, h, end[d][0], end[d][1], c.diagonal[d]);
            c.diagonal[d].known = hold.Count() == 0;
            any = any || c.diagonal[d].found || !c.diagonal[d].known;
        }
        return any;
    };
    if (ahead) {
        kept = KvCollectSlots<QuadCavities>(
            static_cast<int64_t>(nQuad), nThread,
            [&](uint32_t i, QuadCavities& c) { return search(i, marked[i], c); }, kSearchChunk);
        for (size_t k = 0; k < kept.size(); ++k) keptAt[kept[k].index] = static_cast<int32_t>(k);
    }
    RebuiltNodes rebuilt(mesh);
    int killed = 0;
    const KvArray<uint32_t> keys = FaceKeys(mesh, marked);
    const auto stale = [&](uint32_t i, KvMeshElem2dHandle h) {
        KvMeshNodeHandle n[4];
        mesh->GetElem2d(h)->GetNodeList(n);
        return DiagonalSearchIsStale(rebuilt, n[0], n[2], searchedAt[i]) ||
               DiagonalSearchIsStale(rebuilt, n[3], n[1], searchedAt[i]);
    };
    constexpr uint32_t kWindow = 64;
    std::vector<uint32_t> again;
    std::vector<KvMeshElem2dHandle> againQuad;
    const auto searchAgain = [&](uint32_t first, KvMeshElem2dHandle h) {
        again.assign({first});
        againQuad.assign({h});
        const uint32_t end = std::min<uint32_t>(first + kWindow, static_cast<uint32_t>(keys.GetN()));
        for (uint32_t j = first + 1; j < end; ++j) {
            const KvMeshElem2dHandle g = mesh->FindElem2dFromSearchKey(keys[j]);
            if (g.IsNull() || !IsMarkedQuad(mesh, store, g) || !stale(j, g)) continue;
            again.push_back(j);
            againQuad.push_back(g);
        }
        std::vector<QuadCavities> redone = KvCollectSlots<QuadCavities>(
            static_cast<int64_t>(again.size()), nThread,
            [&](uint32_t k, QuadCavities& c) {
                search(again[k], againQuad[k], c);
                return true;
            },
            1);
        for (QuadCavities& c : redone) {
            searchedAt[c.index] = rebuilt.Now();
            keptAt[c.index] = -1;
            bool any = false;
            for (const Cavity1Q& d : c.diagonal) any = any || d.found || !d.known;
            if (!any) continue;
            keptAt[c.index] = static_cast<int32_t>(kept.size());
            kept.push_back(std::move(c));
        }
    };
    std::vector<KvMeshNodeHandle> corner;
    for (uint32_t i = 0; i < static_cast<uint32_t>(keys.GetN()); ++i) {
        const KvMeshElem2dHandle h = mesh->FindElem2dFromSearchKey(keys[i]);
        if (h.IsNull() || !IsMarkedQuad(mesh, store, h)) continue;
        if (!ahead) {
            killed += Kill1QPatternAtQuad(mesh, h, threshold);
            continue;
        }
        if (stale(i, h)) searchAgain(i, h);
        const QuadCavities* answer = keptAt[i] < 0 ? nullptr : &kept[static_cast<size_t>(keptAt[i])];
        if (!answer) continue;
        KvMeshNodeHandle n[4];
        mesh->GetElem2d(h)->GetNodeList(n);
        const KvMeshNodeHandle end[2][2] = {{n[0], n[2]}, {n[3], n[1]}};
        for (int d = 0; d < 2; ++d) {
            const bool printed = !answer->diagonal[d].known;
            if (!printed && !answer->diagonal[d].found) continue;
            // What the rebuild takes apart, read before it does.
            CavityCorners(mesh, end[d][0], end[d][1], corner);
            const int made = printed ? SearchAndDestroy1QPattern(mesh, h, end[d][0], end[d][1], threshold)
                                     : FillCavityAroundNewNode(mesh, answer->diagonal[d].point,
                                                               answer->diagonal[d].cavity, answer->diagonal[d].face,
                                                               threshold);
            if (!made) continue;
            ++killed;
            for (KvMeshNodeHandle c : corner) rebuilt.Touch(c);
            rebuilt.Noted();
            break;
        }
    }
    progress.End();
    KvPrintf("%d 1Q Patterns are killed.\n", killed);
    return 1;
}

int KvHdomPyramidInsertion::Kill1QPatternAtQuad(KvHexDominantMesh* mesh, KvMeshElem2dHandle quad,
                                                const double* threshold) {
    KvMeshNodeHandle n[4];
    mesh->GetElem2d(quad)->GetNodeList(n);
    return SearchAndDestroy1QPattern(mesh, quad, n[0], n[2], threshold) ||
                   SearchAndDestroy1QPattern(mesh, quad, n[3], n[1], threshold)
               ? 1
               : 0;
}

int KvHdomPyramidInsertion::SearchAndDestroy1QPattern(KvHexDominantMesh* mesh, KvMeshElem2dHandle quad,
                                                      KvMeshNodeHandle a, KvMeshNodeHandle b, const double* threshold) {
    Cavity1Q c;
    if (!Search1QCavity(mesh, quad, a, b, c)) return 0;
    return FillCavityAroundNewNode(mesh, c.point, c.cavity, c.face, threshold);
}

namespace {

bool Search1QCavity(const KvHexDominantMesh* mesh, KvMeshElem2dHandle quad, KvMeshNodeHandle a, KvMeshNodeHandle b,
                    Cavity1Q& c) {
    KvMeshEdgeHandle diagonal;
    if (!mesh->FindEdgeByNodes(diagonal, a, b) || mesh->GetEdge(diagonal)->elem3dList.GetN() < 2) return false;
    const KvMeshEdge* e = mesh->GetEdge(diagonal);
    KvMeshElem3dList& cavity = c.cavity;
    cavity.Set(e->elem3dList.GetN(), e->elem3dList.GetArray());
    KvMeshElem2dList& face = c.face;
    mesh->GetOuterElem2dOfElem3dSet(face, static_cast<int>(cavity.GetN()), cavity.GetArray());

    KvShell shell;
    mesh->MakeShellFromElem2dList(shell, static_cast<int>(face.GetN()), face.GetArray());
    KvArray<KvShellPolygonHandle> polygon, made;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        if (shell.GetNumVertexOfPolygon(p) > 3) polygon.Append(p);
    // The table serves the triangulation alone; a cavity of tets has none.
    std::optional<KvShellSearchTable> table;
    if (polygon.GetN() > 0) {
        table.emplace(253);
        shell.AttachSearchTable(&*table);
    }
    for (KvShellPolygonHandle p : polygon) shell.Triangulate(made, p, 1);

    int taken = 0;
    for (int64_t i = face.GetN() - 1; i >= 0; --i) {
        if (mesh->GetElem2d(face[i])->GetType() != KVMESH_TRI || !mesh->TriIsIncludedInQuad(face[i], quad)) continue;
        face.DeleteBySwapping(i);
        ++taken;
    }
    if (taken != 2) {
        KvErrorPrintf("KvHdomPyramidInsertion::SearchAndDestroy1QPattern()\n");
        KvErrorPrintf("  Couldn't find two triangles included in the original quad.\n");
        KvErrorPrintf("  %d\n", taken);
        return false;
    }
    face.Append(quad);

    KvVec3 sum, low, high;
    int64_t nVertex = 0;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        const KvVec3& p = v->payload.GetPosition();
        if (nVertex++ == 0) low = high = p;
        sum += p;
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    }
    if (nVertex == 0) return false;
    KvVec3& point = c.point;
    point = sum / static_cast<double>(nVertex);
    if (!shell.IsStarShape(point)) {
        point = (low + high) * 0.5;
        if (!shell.IsStarShape(point)) return false;
    }
    return true;
}

// Whether a search around the diagonal a-b, made after `since` rebuilds,
// may read otherwise now. It reads the elements on the diagonal and, of
// those, only what an element keeps while it lives (its faces, their
// corners and places). A rebuild adds and deletes elements on its touched
// corners only, so the diagonal keeps its elements, in their order, unless
// both ends are touched since; so does an absent diagonal stay absent.
bool DiagonalSearchIsStale(const RebuiltNodes& rebuilt, KvMeshNodeHandle a, KvMeshNodeHandle b, uint32_t since) {
    return rebuilt.Touched(a, since) && rebuilt.Touched(b, since);
}

// The corners of the elements around the diagonal, its ends first.
void CavityCorners(const KvHexDominantMesh* mesh, KvMeshNodeHandle a, KvMeshNodeHandle b,
                   std::vector<KvMeshNodeHandle>& corner) {
    corner.assign({a, b});
    KvMeshEdgeHandle diagonal;
    if (!mesh->FindEdgeByNodes(diagonal, a, b)) return;
    for (KvMeshElem3dHandle h : mesh->GetEdge(diagonal)->elem3dList) {
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
        const int n = mesh->GetElem3d(h)->GetNodeList(node);
        corner.insert(corner.end(), node, node + n);
    }
}

}  // namespace

int KvHdomPyramidInsertion::FillCavityAroundNewNode(KvHexDominantMesh* mesh, const KvVec3& point,
                                                    const KvMeshElem3dList& cavity, const KvMeshElem2dList& face,
                                                    const double* threshold) {
    // The new elements' corners are the cavity's and the new node.
    BeginEditForQuadScan(mesh);
    TouchForQuadScan(mesh, cavity);
    const KvMeshNodeHandle centre = mesh->AddNode(point);
    TouchForQuadScan(mesh, 1, &centre);
    const bool filled = [&] {
        if (centre.IsNull()) return false;
        StarElements star(mesh);
        for (KvMeshElem2dHandle f : face) {
            if (star.Assemble(*this, f, centre, cavity, threshold)) continue;
            mesh->DeleteNode(centre);
            return false;
        }
        star.Commit(cavity);
        return true;
    }();
    EditsNotedForQuadScan(mesh);
    return filled ? 1 : 0;
}

// ---- 3Q ------------------------------------------------------------------------------------

int KvHdomPyramidInsertion::Kill3QPattern(KvHexDominantMesh* mesh, const double* threshold) {
    KvPrintf("KvHdomPyramidInsertion::Kill3QPattern()\n");
    KvMeshNodeKeyStore store(mesh);
    std::vector<KvMeshElem2dHandle> marked;
    MarkUnconformedQuads(store, mesh, &marked);
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem2d());
    // The searches read the mesh only and are made for every quad at once
    // on the threads; the walk takes a quad's answer unless a rebuild
    // before it touched what the search read, and searches again then.
    const bool ahead = KvClampThreadCount(nThread) > 1;
    // By quad of the walk: the nodes its last search read, when it was made
    // (rebuilds noted before), and its box or print. Each is written by the
    // one search of its quad in a round of searches.
    const size_t nQuad = ahead ? marked.size() : 0;
    std::vector<EdgeFaceCorners> reads(nQuad);
    std::vector<uint32_t> searchedAt(nQuad, 0);
    std::vector<QuadBox> answers(nQuad);
    std::vector<uint8_t> printed(nQuad, 0);
    const auto search = [&](uint32_t i, KvMeshElem2dHandle h) {
        reads[i] = EdgeFaceCorners();
        reads[i].Read(mesh, h, true);
        const KvErrorHold hold;
        QuadBox& b = answers[i];
        b = QuadBox();
        b.index = i;
        b.found = b.Find(mesh, h);
        printed[i] = hold.Count() > 0;
        if (printed[i]) b.found = false;
    };
    if (ahead)
        KvCollectSlots<uint8_t>(
            static_cast<int64_t>(nQuad), nThread,
            [&](uint32_t i, uint8_t&) {
                search(i, marked[i]);
                return false;
            },
            kSearchChunk);
    RebuiltNodes rebuilt(mesh);
    int killed = 0;
    const KvArray<uint32_t> keys = FaceKeys(mesh, marked);
    // A quad whose answer is stale is searched again with the stale ones
    // of the quads after it, up to a window, on the threads: the mesh then
    // is the mesh its walk would search.
    constexpr uint32_t kWindow = 64;
    std::vector<uint32_t> again;
    std::vector<KvMeshElem2dHandle> againQuad;
    const auto stale = [&](uint32_t i) { return !printed[i] && reads[i].Touched(rebuilt, searchedAt[i]); };
    const auto searchAgain = [&](uint32_t first, KvMeshElem2dHandle h) {
        again.assign({first});
        againQuad.assign({h});
        const uint32_t end = std::min<uint32_t>(first + kWindow, static_cast<uint32_t>(keys.GetN()));
        for (uint32_t j = first + 1; j < end; ++j) {
            if (!stale(j)) continue;
            const KvMeshElem2dHandle g = mesh->FindElem2dFromSearchKey(keys[j]);
            if (g.IsNull() || !IsMarkedQuad(mesh, store, g)) continue;
            again.push_back(j);
            againQuad.push_back(g);
        }
        KvCollectSlots<uint8_t>(
            static_cast<int64_t>(again.size()), nThread,
            [&](uint32_t k, uint8_t&) {
                search(again[k], againQuad[k]);
                return false;
            },
            1);
        for (uint32_t j : again) searchedAt[j] = rebuilt.Now();
    };
    for (uint32_t i = 0; i < static_cast<uint32_t>(keys.GetN()); ++i) {
        const KvMeshElem2dHandle h = mesh->FindElem2dFromSearchKey(keys[i]);
        if (h.IsNull() || !IsMarkedQuad(mesh, store, h)) continue;
        QuadBox searched;
        const QuadBox* answer = nullptr;
        if (ahead && stale(i)) searchAgain(i, h);
        if (!ahead || printed[i]) {
            if (!searched.Find(mesh, h)) continue;
            answer = &searched;
        } else if (answers[i].found) {
            answer = &answers[i];
        }
        if (!answer) continue;
        if (!FillBoxAroundCentreNode(mesh, answer->box, answer->node, answer->nQuad, answer->quad, answer->nTri,
                                     answer->tri, threshold))
            continue;
        ++killed;
        if (ahead) {
            for (const KvMeshNodeHandle& n : answer->node) rebuilt.Touch(n);
            rebuilt.Noted();
        }
    }
    progress.End();
    KvPrintf("%d 3Q Patterns are killed.\n", killed);
    return 1;
}

int KvHdomPyramidInsertion::Kill3QPatternAtQuad(KvHexDominantMesh* mesh, const KvMeshNodeKeyStore& store,
                                                KvMeshElem2dHandle quad, const double* threshold) {
    if (!IsMarkedQuad(mesh, store, quad)) return 0;
    QuadBox b;
    if (!b.Find(mesh, quad)) return 0;
    return FillBoxAroundCentreNode(mesh, b.box, b.node, b.nQuad, b.quad, b.nTri, b.tri, threshold);
}

int KvHdomPyramidInsertion::FillBoxAroundCentreNode(KvHexDominantMesh* mesh, const KvMeshElem3dList& box,
                                                    const KvMeshNodeHandle node[8], int nQuad,
                                                    const KvMeshElem2dHandle quad[], int nTri,
                                                    const KvMeshElem2dHandle tri[], const double* threshold) {
    KvMeshNodeHandle corner[8];
    int n = 0;
    for (int i = 0; i < 8; ++i)
        if (std::find(corner, corner + n, node[i]) == corner + n) corner[n++] = node[i];
    KvMeshElem2dList face;
    face.Set(nQuad, quad);
    for (int i = 0; i < nTri; ++i) face.Append(tri[i]);
    return FillCavityAroundNewNode(mesh, MeanPosition(mesh, n, corner), box, face, threshold);
}

// ---- 4Q2T ----------------------------------------------------------------------------------

int KvHdomPyramidInsertion::Kill4Q2TPattern(KvHexDominantMesh* mesh, const double* threshold) {
    KvErrorPrintf("KvHdomPyramidInsertion::Kill4Q2TPattern()\n");
    KvErrorPrintf("  I'm skipping Geometry Check right now.\n");
    KvErrorPrintf("  Should be added for safety.\n");
    KvMeshNodeKeyStore store(mesh);
    // Only the quads marked now can pass IsMarkedQuad later: a slot reused
    // by a new face holds a key the store never had.
    std::vector<KvMeshElem2dHandle> marked;
    MarkUnconformedQuads(store, mesh, &marked);
    KvPrintf("Kill4Q2TPattern\n");
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem2d());
    // The scan is over every face at once: one report, not a clock read per face.
    progress.Show(mesh->GetNumElem2d());
    // As in the three-quad pass, the cells are found ahead on the threads;
    // a search reads the faces on the quad's edges, their corners and their
    // marks, and a rebuild unmarks faces on its corners only.
    const bool ahead = KvClampThreadCount(nThread) > 1;
    std::vector<QuadCells> found;
    std::vector<EdgeFaceCorners> reads(ahead ? marked.size() : 0);
    if (ahead)
        found = KvCollectSlots<QuadCells>(
            static_cast<int64_t>(marked.size()), nThread,
            [&](uint32_t i, QuadCells& c) {
                c.index = i;
                if (!IsMarkedQuad(mesh, store, marked[i])) return false;
                reads[i].Read(mesh, marked[i], false);
                const KvErrorHold hold;
                ForEach4Q2TCell(mesh, store, marked[i], [&](const KvMeshElem2dHandle side[4], KvMeshElem2dHandle o) {
                    c.cell.push_back({{side[0], side[1], side[2], side[3]}, o});
                    return false;
                });
                c.known = hold.Count() == 0;
                return !c.cell.empty() || !c.known;
            },
            kSearchChunk);
    RebuiltNodes rebuilt(mesh);
    size_t next = 0;
    int killed = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(marked.size()); ++i) {
        const QuadCells* answer = nullptr;
        if (next < found.size() && found[next].index == i) answer = &found[next++];
        const KvMeshElem2dHandle h = marked[i];
        if (!IsMarkedQuad(mesh, store, h)) continue;
        if (!ahead) {
            killed += Kill4Q2TPatternAtQuad(mesh, store, h, threshold);
            continue;
        }
        KvMeshNodeHandle corner[7];
        const int nBase = mesh->GetElem2d(h)->GetNodeList(corner);
        const auto terminate = [&](const KvMeshElem2dHandle side[4], KvMeshElem2dHandle opposite) {
            const KvMeshElem2d* o = mesh->GetElem2d(opposite);
            const int n = o && o->GetNumNode() == 3 ? nBase + o->GetNodeList(corner + nBase) : nBase;
            if (!Terminate3QT2Pattern(mesh, store, opposite, h, side, threshold)) return false;
            for (int k = 0; k < n; ++k) rebuilt.Touch(corner[k]);
            return true;
        };
        bool made = false;
        if ((answer && !answer->known) || reads[i].Touched(rebuilt)) {
            made = ForEach4Q2TCell(mesh, store, h, terminate);
        } else if (answer) {
            for (const QuadCells::Cell& c : answer->cell)
                if ((made = terminate(c.side, c.opposite))) break;
        }
        killed += made ? 1 : 0;
    }
    progress.End();
    KvPrintf("%d 4Q2T Patterns have been killed.\n", killed);
    return 1;
}

int KvHdomPyramidInsertion::Kill4Q2TPatternAtQuad(KvHexDominantMesh* mesh, KvMeshNodeKeyStore& store,
                                                  KvMeshElem2dHandle quad, const double* threshold) {
    if (!IsMarkedQuad(mesh, store, quad)) return 0;
    return ForEach4Q2TCell(mesh, store, quad, [&](const KvMeshElem2dHandle side[4], KvMeshElem2dHandle opposite) {
               return Terminate3QT2Pattern(mesh, store, opposite, quad, side, threshold) != 0;
           })
               ? 1
               : 0;
}

int KvHdomPyramidInsertion::Terminate3QT2Pattern(KvHexDominantMesh* mesh, KvMeshNodeKeyStore& store,
                                                 KvMeshElem2dHandle opposite, KvMeshElem2dHandle base,
                                                 const KvMeshElem2dHandle side[4], const double* threshold) {
    KvMeshNodeHandle corner[7];
    const KvMeshElem2d* b = mesh->GetElem2d(base);
    const KvMeshElem2d* o = mesh->GetElem2d(opposite);
    if (!b || !o || b->GetNumNode() != 4 || o->GetNumNode() != 3) {
        KvErrorPrintf("KvHdomPyramidInsertion::Terminate3QT2Pattern()\n");
        KvErrorPrintf("  Base face must be quad and Opp face must be tri.\n");
        return 0;
    }
    b->GetNodeList(corner);
    o->GetNodeList(corner + 4);
    KvMeshElem3dList cell;
    if (!mesh->FindElem3dMadeOfNodes(cell, 7, corner) || cell.GetN() < 4 || cell.GetN() > 5) return 0;
    KvMeshElem2dList face;
    face.Append(base);
    face.Append(opposite);
    for (int k = 0; k < 4; ++k) face.Append(side[k]);
    if (!FillCavityAroundNewNode(mesh, MeanPosition(mesh, 7, corner), cell, face, threshold)) return 0;
    store.DeleteElem2dKey(base);
    for (int k = 0; k < 4; ++k) store.DeleteElem2dKey(side[k]);
    return 1;
}
