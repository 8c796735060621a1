// The advancing front's main loop, its pair search and the removal of a
// tet with its undo, keeping the inside/outside lattice in step.

#include "tetmesh/advancing_front.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "foundation/printf.h"

namespace {

// Faces and edges of a tet (a, b, c, d) in the order of the removal plan.
constexpr int kPlanFace[4][3] = {{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {0, 2, 3}};
// The new-edge search in BuildRemoveTetInfo walks these six pairs, so each edge of the tet is
// looked up once and newEdge, with room for six, cannot overflow.
constexpr int kPlanEdge[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
// Shrinks a box about its centre to about half its volume.
constexpr double kBoxShrink = 0.7936822889797215;
// FindRemovePairOfPolygon shrinks its search box until no more than this many vertices are left,
// which bounds the sort and the removability tests for one triangle.
constexpr int64_t kMaxCandidates = 1000;

}  // namespace

// Swapping two corners flips a triangle's orientation. BuildRemoveTetInfo stores a missing face
// (v0, v1, v2) as (v2, v1, v0); the swap gives (v1, v2, v0), the same cycle as the face itself. An
// undo needs that direction because the tet's space goes back to the unmeshed side.
void KvShellAdvancingFront::RemoveTetInfo::ReverseNewTriangles() {
    for (int i = 0; i < nNewTriangle; ++i) std::swap(newTriangle[i][0], newTriangle[i][1]);
}

KvShellAdvancingFront::KvShellAdvancingFront() : KvShellTetMesher(65536, 65536) {}

// The lattice was built over this shell, so it goes first, while the shell's polygons still exist.
// The table is detached only when it is bound to this shell, as a start that failed early may
// never have attached it.
KvShellAdvancingFront::~KvShellAdvancingFront() {
    lattice.reset();
    if (searchTable.shell == this) DetachSearchTable();
}

void KvShellAdvancingFront::ClearForbiddenEdges() {
    forbiddenEdge.Set(0, nullptr);
    if (forbiddenEdge.GetCapacity() > 2) forbiddenEdge.Shrink();
}

// Builds the template tet once with fixed faces. Later only its four vertices are moved, by
// MoveTemplateTet, so FixLatticeAfterRemovingTet can test points against any tet without making a
// new shell each time.
void KvShellAdvancingFront::PrepareAdvancingFront() {
    templateTet.CleanUp();
    const KvVec3 corner[4] = {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0, 1, 0), KvVec3(0, 0, 1)};
    for (int i = 0; i < 4; ++i) templateVertex[i] = templateTet.AddVertex(corner[i]);
    constexpr int kTemplateFace[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 2, 3}};
    for (const auto& f : kTemplateFace) {
        const KvShellVertexHandle v[3] = {templateVertex[f[0]], templateVertex[f[1]], templateVertex[f[2]]};
        templateTet.AddPolygon(3, v);
    }
    SetPolygonScratchAll(kNotTried);
    ClearForbiddenEdges();
}

KVRESULT KvShellAdvancingFront::StartAdvancingFront(int nLtcCell) {
    PrepareAdvancingFront();
    bool ok = true;
    lattice = std::make_unique<KvShellLattice>(256);
    lattice->EnableAutoResizingPolygonToCellTable();
    ok = lattice->SetDomain(this, nLtcCell) == KVOK;
    // A table that is already attached is kept. The && chain stops at the first failed step, so
    // the vertex tree is built only when both the lattice and the table are ready.
    if (ok && !searchTable.shell) ok = AttachSearchTable(&searchTable) == KVOK;
    if (ok) ok = vertexTree.Build(*this, nullptr, nullptr) == KVOK;
    if (!ok) {
        KvPrintf("KvShellAdvancingFront::StartAdvancingFront()\n");
        KvPrintf("  Cannot build lattice or search table.\n");
        return KVERR;
    }
    return KVOK;
}

// Each cycle tries the cheap searches first: mode 0 on untried triangles, then mode 1 on those
// that failed mode 0, then edge swaps. The || stops at the first that removes something, and the
// cycle starts again. Only a cycle without any success moves on to the next fall-back.
KVRESULT KvShellAdvancingFront::RunAdvancingFront(int nLtcCell, double threshold) {
    edgeOverlapThreshold = threshold;
    StartAdvancingFront(nLtcCell);
    // Nothing below works without the table and the lattice. An empty shell still counts as done,
    // since there was no front to mesh.
    if (!searchTable.shell || !lattice) return GetNumPolygon() == 0 ? KVOK : KVERR;
    // The side test in FindRemoveStrongPairWithGivenVertexList relies on normals that point away
    // from the unmeshed region, so the orientation is made consistent before sideTest is switched
    // on.
    RepairPolygonOrientationAssumingClosedShell();
    sideTest = 1;
    int failure = 0;
    while (GetNumPolygon() > 0) {
        std::printf("--------\n");
        std::printf("Finding & Removing Pairs\n");
        bool removed = FindRemovePairWithKdTree(0, 1, 0, 0) || FindRemovePairWithKdTree(1, 0, 1, 0) ||
                       FindRemoveAnyTetBySingleStepSwapping();
        if (!removed) std::printf("No Pair found.\n");
        std::printf("Remaining Polygons : %d\n", static_cast<int>(GetNumPolygon()));
        std::fflush(stdout);
        if (GetNumPolygon() == 0) break;
        if (removed) continue;
        // The failure count is not reset by a success, so each fall-back is used at most once in a
        // run: 0 halves the threshold, 1 inserts a vertex, 2 to 4 undo layers and 5 fills what is
        // left.
        if (failure == 0) {
            edgeOverlapThreshold *= 0.5;
            std::printf("Reducing edge-overlap threshold.\n");
        } else if (failure == 1) {
            if (InsertVertexBetweenNearestEdges()) {
                // Triangles marked as failed were never tried with the new vertex. Without the
                // reset the searches above would pass over them.
                ResetPolygonStatus();
                KvPrintf("  Vertex Inserted.\n");
            }
        } else if (failure <= 4) {
            // The layer depth follows the count: failure 2 undoes one layer, 3 undoes two and 4
            // undoes three.
            FindRemovePairByUndoingLayer(1, failure - 1);
        } else {
            FillRemainingPolygonChunks();
            return GetNumPolygon() == 0 ? KVOK : KVERR;
        }
        ++failure;
    }
    FillRemainingPolygonChunks();
    return KVOK;
}

// The take flags choose triangles by their scratch status: (0, 1, 0, 0) runs mode 0 on untried
// ones, (1, 0, 1, 0) runs mode 1 on those that failed mode 0. Returns 1 when at least one tet was
// made.
KVBOOL KvShellAdvancingFront::FindRemovePairWithKdTree(int mode, int take0, int take1, int take2) {
    KvPrintf("KvShellAdvancingFront::FindRemovePairWithKdTree()\n");
    // Keys are gathered instead of handles because each removal deletes front polygons. A key
    // whose polygon has gone by its turn finds nothing and is skipped.
    std::vector<uint32_t> keys;
    for (KvShellPolygonHandle p = FindNextPolygon(nullptr); p; p = FindNextPolygon(p)) {
        const int s = p->payload.Scratch();
        if ((s == kNotTried && take0) || (s == kFailedMode0 && take1) || (s == kFailedMode1 && take2))
            keys.push_back(p->payload.searchKey);
    }
    KvProgressCounter progress;
    progress.Begin(static_cast<int64_t>(keys.size()));
    int nTet = 0;
    for (size_t i = keys.size(); i-- > 0;) {
        progress.Increment();
        const KvShellPolygonHandle p = searchTable.FindPolygon(this, keys[i]);
        if (p && FindRemovePairOfPolygon(p, mode)) ++nTet;
    }
    progress.End();
    KvPrintf("[%d tet created]\n", nTet);
    return nTet > 0 ? 1 : 0;
}

KvShellTetHandle KvShellAdvancingFront::FindRemovePairOfPolygon(KvShellPolygonHandle polygon, int mode) {
    KvVec3 lo, hi;
    if (!GetSearchRangeOfPolygon(lo, hi, polygon)) return nullptr;
    KvShellVertexBoxList found;
    KVRESULT ok = vertexTree.MakeVertexList(found, lo, hi);
    // Too many candidates: the box is scaled about its centre and searched again. A cube of side
    // 10 becomes about 7.94 wide, so its volume drops from 1000 to about 500. Far vertices are
    // lost first, and these are the least likely partners.
    while (ok && found.GetN() > kMaxCandidates) {
        const KvVec3 c = (lo + hi) * 0.5, half = (hi - lo) * (0.5 * kBoxShrink);
        lo = c - half;
        hi = c + half;
        ok = vertexTree.MakeVertexList(found, lo, hi);
    }
    KvVec3 reference;
    if (found.GetN() == 0 || !GetReferencePointOfPolygon(reference, polygon)) return nullptr;
    SortVertexListByDistance(found.GetN(), found.GetArray(), reference);
    return FindRemoveStrongPairWithGivenVertexList(polygon, found.GetN(), found.GetArray(), mode);
}

// Tries the vertices in the given order, nearest first from FindRemovePairOfPolygon. Mode 0 takes
// the first one with an empty circumsphere that is removable; any other mode looks at all
// removable ones and takes the smallest shape measure. A triangle without a partner is marked, so
// that later passes can select it by status.
KvShellTetHandle KvShellAdvancingFront::FindRemoveStrongPairWithGivenVertexList(KvShellPolygonHandle polygon,
                                                                              int64_t n,
                                                                              const KvShellVertexHandle* vertices,
                                                                              int mode) {
    const KvShellPolygon* record = GetPolygon(polygon);
    if (!record || record->vertexList.GetN() != 3) {
        KvPrintf("KvShellAdvancingFront::FindRemoveStrongPairWithGivenVertexList()\n");
        KvPrintf("  Non-Triangular Polygon exists!\n");
        return nullptr;
    }
    const KvShellVertexHandle t[3] = {record->vertexList[0], record->vertexList[1], record->vertexList[2]};
    KvVec3 p[3];
    GetTrianglePositions(p, polygon);
    KvVec3 normal = (p[1] - p[0]).Cross(p[2] - p[1]);
    // A degenerate triangle has no usable normal, so the side test is dropped for it instead of
    // rejecting every vertex.
    const bool side = sideTest == 1 && normal.Normalize() == KVOK;
    RemoveTetInfo info, best;
    double bestMeasure = 1e32;
    bool haveBest = false;
    for (int64_t i = 0; i < n; ++i) {
        const KvShellVertexHandle v = vertices[i];
        if (v == t[0] || v == t[1] || v == t[2]) continue;
        // The apex must lie strictly behind the triangle. For (0,0,0), (1,0,0), (0,1,0) the normal
        // is (0,0,1): a vertex at z = -0.5 passes, while z = 0 would give a flat tet and z = 0.5
        // is on the wrong side.
        if (side && !(normal.Dot(v->payload.position - p[0]) < 0.0)) continue;
        const KvShellVertexHandle tet[4] = {t[0], t[1], t[2], v};
        if (mode == 0) {
            if (!CheckTetCircumSphereEmpty(tet)) continue;
            BuildRemoveTetInfo(info, t[0], t[1], t[2], v);
            if (CheckTetRemovable(info, 0)) return RemoveTet(info);
            continue;
        }
        BuildRemoveTetInfo(info, t[0], t[1], t[2], v);
        if (!CheckTetRemovable(info, 0)) continue;
        const double measure = GetTetShapeMeasure(tet);
        // The strict comparison keeps the earlier candidate on a tie, which is the nearer one when
        // the list is sorted by distance.
        if (measure < bestMeasure) {
            bestMeasure = measure;
            best = info;
            haveBest = true;
        }
    }
    if (haveBest) return RemoveTet(best);
    if (KvShellPolygon* r = GetPolygon(polygon)) r->Scratch() = mode == 0 ? kFailedMode0 : kFailedMode1;
    return nullptr;
}

// Sorts the tet's four faces by whether the front has them: a face found is to be deleted, a
// missing one becomes a new triangle with its order reversed. If only abc is on the front, the
// plan deletes one polygon and adds (d,a,b), (d,b,c) and (d,c,a). The plan holds polygon handles,
// so it must be used before the front changes again.
KVRESULT KvShellAdvancingFront::BuildRemoveTetInfo(RemoveTetInfo& info, KvShellVertexHandle a, KvShellVertexHandle b,
                                                   KvShellVertexHandle c, KvShellVertexHandle d) {
    info = RemoveTetInfo();
    info.vertex[0] = a;
    info.vertex[1] = b;
    info.vertex[2] = c;
    info.vertex[3] = d;
    KvArray<KvShellPolygonHandle, 16> found;
    for (const auto& f : kPlanFace) {
        const KvShellVertexHandle v[3] = {info.vertex[f[0]], info.vertex[f[1]], info.vertex[f[2]]};
        found.Set(0, nullptr);
        searchTable.FindPolygonListByVertexList(found, this, 3, v);
        if (found.GetN() == 0) {
            KvShellVertexHandle* t = info.newTriangle[info.nNewTriangle++];
            t[0] = v[2];
            t[1] = v[1];
            t[2] = v[0];
            continue;
        }
        info.deletedPolygon[info.nDeletedPolygon++] = found[0];
        if (found.GetN() > 1) {
            KvPrintf("KvShellAdvancingFront::BuildRemoveTetInfo()\n");
            KvPrintf("  Warning : Overlapping Triangle May Exist!\n");
        }
    }
    for (const auto& e : kPlanEdge) {
        // An edge that no front polygon uses would be created by this removal, so it is recorded
        // as new.
        if (searchTable.GetNumPolygonUsingEdge(this, info.vertex[e[0]], info.vertex[e[1]]) > 0) continue;
        info.newEdge[info.nNewEdge][0] = info.vertex[e[0]];
        info.newEdge[info.nNewEdge][1] = info.vertex[e[1]];
        ++info.nNewEdge;
    }
    return KVOK;
}

// Carries out a plan. The lattice drops the old polygons while their handles are still valid, and
// the shell deletes them only after the lattice has been refreshed. Turning that order round would
// hand the lattice handles of deleted polygons.
KvShellTetHandle KvShellAdvancingFront::RemoveTet(const RemoveTetInfo& info) {
    KvShellPolygonHandle added[4] = {};
    for (int i = 0; i < info.nNewTriangle; ++i) added[i] = AddPolygon(3, info.newTriangle[i]);
    for (int i = 0; i < info.nDeletedPolygon; ++i) lattice->DeletePolygon(info.deletedPolygon[i]);
    for (int i = 0; i < info.nNewTriangle; ++i)
        if (added[i]) lattice->AddPolygon(added[i]);
    FixLatticeAfterRemovingTet(info, 1);
    for (int i = 0; i < info.nDeletedPolygon; ++i) DeletePolygon(info.deletedPolygon[i]);
    return AddTetElement(info.vertex[0], info.vertex[1], info.vertex[2], info.vertex[3]);
}

// Runs the same steps as RemoveTet, but turns the tet's blocks back to inside and deletes the tet.
// The caller must have called ReverseNewTriangles on the info, or the restored faces point the
// wrong way.
KVRESULT KvShellAdvancingFront::UndoRemoveTet(const RemoveTetInfo& info, KvShellTetHandle tet) {
    KvShellPolygonHandle added[4] = {};
    for (int i = 0; i < info.nNewTriangle; ++i) added[i] = AddPolygon(3, info.newTriangle[i]);
    for (int i = 0; i < info.nDeletedPolygon; ++i) lattice->DeletePolygon(info.deletedPolygon[i]);
    for (int i = 0; i < info.nNewTriangle; ++i)
        if (added[i]) lattice->AddPolygon(added[i]);
    FixLatticeAfterRemovingTet(info, 0);
    for (int i = 0; i < info.nDeletedPolygon; ++i) DeletePolygon(info.deletedPolygon[i]);
    DeleteTetElement(tet);
    return KVOK;
}

bool KvShellAdvancingFront::MoveTemplateTet(const KvShellVertexHandle v[4]) {
    for (int i = 0; i < 4; ++i) {
        KvVec3 p;
        if (!GetVertexPosition(p, v[i])) return false;
        if (!templateTet.ModifyVertexPosition(templateVertex[i], p)) return false;
    }
    return true;
}

// Spreads a side through face neighbours within the range, entering only blocks still unknown. A
// block is marked before it is pushed, so none is handled twice, and blocks with a known side act
// as walls.
void KvShellAdvancingFront::FloodFillLatticeBlock(const KvLatticeBlockRange& range, int32_t x, int32_t y, int32_t z,
                                                  KvSide side) {
    constexpr int kStep[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<KvLatticeBlockIndex> stack{KvLatticeBlockIndex{x, y, z}};
    if (KvShellLatticeElem* b = lattice->GetBlock(x, y, z)) b->side = side;
    while (!stack.empty()) {
        const KvLatticeBlockIndex c = stack.back();
        stack.pop_back();
        for (const auto& d : kStep) {
            const int32_t nx = c.x + d[0], ny = c.y + d[1], nz = c.z + d[2];
            if (!range.Contains(nx, ny, nz)) continue;
            KvShellLatticeElem* b = lattice->GetBlock(nx, ny, nz);
            if (!b || b->side != KVUNKNOWNSIDE) continue;
            b->side = side;
            stack.push_back(KvLatticeBlockIndex{nx, ny, nz});
        }
    }
}

// Updates only the blocks in the tet's index range. Those on the old side are set to unknown, then
// one centre test against the template tet settles each connected group: inside the tet it gets
// the new side, outside it gets its old side back. For a removal, inside blocks within the tet
// turn outside.
KVRESULT KvShellAdvancingFront::FixLatticeAfterRemovingTet(const RemoveTetInfo& info, int removing) {
    const char* heading = "KvShellAdvancingFr9ont::FixLatticeAfterRemovingTet()\n";
    const KvSide before = removing ? KVINSIDE : KVOUTSIDE, after = removing ? KVOUTSIDE : KVINSIDE;
    MoveTemplateTet(info.vertex);
    KvVec3 corner[4];
    for (int i = 0; i < 4; ++i) GetVertexPosition(corner[i], info.vertex[i]);
    KvLatticeBlockRange range;
    if (!lattice->GetBlockIndexRange(range, 4, corner)) {
        KvPrintf("%s", heading);
        KvPrintf("  Cannot get block index range\n");
        return KVERR;
    }
    for (int32_t x = range.x0; x <= range.x1; ++x)
        for (int32_t y = range.y0; y <= range.y1; ++y)
            for (int32_t z = range.z0; z <= range.z1; ++z)
                if (KvShellLatticeElem* b = lattice->GetBlock(x, y, z); b && b->side == before)
                    b->side = KVUNKNOWNSIDE;
    for (int32_t x = range.x0; x <= range.x1; ++x)
        for (int32_t y = range.y0; y <= range.y1; ++y)
            for (int32_t z = range.z0; z <= range.z1; ++z) {
                const KvShellLatticeElem* b = lattice->GetBlock(x, y, z);
                if (!b) {
                    KvPrintf("%s", heading);
                    KvPrintf("  Cannot get block element\n");
                    return KVERR;
                }
                // A block reached by an earlier fill is already settled, so the point test runs
                // once for each group and not for each block.
                if (b->side != KVUNKNOWNSIDE) continue;
                const KvSide s = templateTet.IsInsideSolid(lattice->GetCellCenter(x, y, z), nullptr, nullptr, 0);
                if (s == KVBOUNDARY || s == KVUNKNOWNSIDE) {
                    KvPrintf("%s", heading);
                    KvPrintf("  Warning : May have bad tet\n");
                    KvPrintf(s == KVBOUNDARY ? "  side=Boundary.\n" : "  side=Failure.\n");
                    // The block stays unknown here, but a fill started from a later neighbour can
                    // still reach it.
                    continue;
                }
                FloodFillLatticeBlock(range, x, y, z, s == KVINSIDE ? after : before);
            }
    lattice->FixIndeterminantCell();
    return KVOK;
}

bool KvShellAdvancingFront::GetTrianglePositions(KvVec3 p[3], KvShellPolygonHandle polygon) const {
    const KvShellPolygon* r = GetPolygon(polygon);
    if (!r || r->vertexList.GetN() != 3) return false;
    for (int i = 0; i < 3; ++i) p[i] = r->vertexList[i]->payload.position;
    return true;
}

KVRESULT KvShellAdvancingFront::GetReferencePointOfPolygon(KvVec3& point, KvShellPolygonHandle polygon) {
    KvVec3 p[3];
    if (!GetTrianglePositions(p, polygon)) {
        KvPrintf("KvShellAdvancingFront::GetReferencePointOfPolygon()\n");
        KvPrintf("  Non triangular polygon exist.\n");
        return KVERR;
    }
    point = (p[0] + p[1] + p[2]) / 3.0;
    return KVOK;
}

// Squared lengths give the same order as distances and save the square root.
void KvShellAdvancingFront::SortVertexListByDistance(int64_t n, KvShellVertexHandle* vertices, const KvVec3& point) {
    // Equal distances in key order, so that runs repeat.
    std::stable_sort(vertices, vertices + n, [&](KvShellVertexHandle a, KvShellVertexHandle b) {
        const double da = (a->payload.position - point).SquareLength(), db = (b->payload.position - point).SquareLength();
        if (da != db) return da < db;
        return a->payload.searchKey < b->payload.searchKey;
    });
}

// The half-width is the full diagonal of the triangle's bounding box, so even a triangle flat
// along an axis gets a range with depth. For (0,0,0), (1,0,0), (0,1,0) the centre is (0.5, 0.5, 0)
// and d about 1.414: x and y run from -0.914 to 1.914, z from -1.414 to 1.414.
KVRESULT KvShellAdvancingFront::GetSearchRangeOfPolygon(KvVec3& min, KvVec3& max, KvShellPolygonHandle polygon) {
    KvVec3 p[3];
    if (!GetTrianglePositions(p, polygon)) return KVERR;
    KvVec3 lo = p[0], hi = p[0];
    for (int i = 1; i < 3; ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[i][a]);
            hi[a] = std::max(hi[a], p[i][a]);
        }
    const KvVec3 m = (lo + hi) * 0.5;
    const double d = (hi - lo).Length();
    min = m - KvVec3(d, d, d);
    max = m + KvVec3(d, d, d);
    return KVOK;
}
