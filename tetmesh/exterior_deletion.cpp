// Exterior-tet deletion: the faces that make up the boundary polygons are
// marked; when they close, whole regions of tets between them are decided
// by one inside test each and the outside ones deleted; when they do not,
// tets are tested one by one.

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/bounding_box.h"
#include "foundation/inside.h"
#include "foundation/interrupt.h"
#include "foundation/log_file.h"
#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "hexmesh/region_transfer.h"
#include "meshopt/mesh_quality.h"
#include "shelltools/lattice/shell_lattice.h"
#include "tetmesh/delaunay_tet.h"

namespace {

constexpr int kUndecided = 0;
constexpr int kInside = 1;
constexpr int kOutside = 2;
constexpr int kPreTest = 3;
// The side test's lattice (and its sub-lattice) only speeds the answers up:
// an undecided cell falls back to the shell's own test. So it grows with the
// boundary; at a fixed 120000 cells it was most of a small part's peak
// memory, built for a few hundred region tests. One cell per polygon saved
// little more memory and made the ray walks slower.
constexpr int64_t kLatticeCellsPerPolygon = 2;
constexpr int64_t kMinLatticeCells = 4096;
constexpr int64_t kMaxLatticeCells = 120000;
// A few hundred region tests need next to no lattice: coarse cells still
// answer most tests at once or with a short ray, and a finer lattice's
// lists were a twentieth of the peak on a part of 16000 polygons.
constexpr int64_t kFewQueryLatticeCells = 512;

int64_t SideLatticeCells(const KvShell* s) {
    return std::clamp(kLatticeCellsPerPolygon * s->GetNumPolygon(), kMinLatticeCells, kMaxLatticeCells);
}

bool IsInternalFace(const KvHexDominantMesh* mesh, KvShellPolygonHandle p) {
    const int32_t group = p->payload.attribute[1];
    if (group < 0) return false;
    KvMeshFaceGroupItem* g = mesh->FindFaceGroup(group);
    return g && g->payload.internalFlag == 1;
}

int MarkOf(const KvDelaunayTetMarks& mark, KvMeshElem3dHandle h) {
    return h.value < static_cast<uint32_t>(mark.GetN()) ? mark[h.value] : kUndecided;
}

void SetMark(KvDelaunayTetMarks& mark, KvMeshElem3dHandle h, int m) {
    if (h.value < static_cast<uint32_t>(mark.GetN())) mark[h.value] = static_cast<uint8_t>(m);
}

// Every slot of the mesh's 3-D elements undecided.
void ClearMarks(KvDelaunayTetMarks& mark, const KvHexDominantMesh* mesh) {
    mark.Alloc(mesh->elem3dStore.nSlot, 0);
    for (int64_t i = 0; i < mark.GetN(); ++i) mark[i] = kUndecided;
}

// The other element across a face used by exactly two.
KvMeshElem3dHandle Across(const KvHexDominantMesh* mesh, KvMeshElem2dHandle face, KvMeshElem3dHandle from) {
    const KvMeshElem2d* f = mesh->GetElem2d(face);
    if (!f || f->elem3dList.GetN() != 2) return KvMeshElem3dHandle();
    return f->elem3dList[0] == from ? f->elem3dList[1] : f->elem3dList[0];
}

}  // namespace

KvDelaunayTetSideTest::KvDelaunayTetSideTest(const KvShell* s) : shell(s) {}
KvDelaunayTetSideTest::~KvDelaunayTetSideTest() = default;

KVRESULT KvDelaunayTetSideTest::BuildLattice(KvShell* s, bool fewQueries) {
    lattice = std::make_unique<KvShellLattice>(1);
    lattice->DisablePolygonToCellTable();
    // A few hundred region tests pay neither for fine cells nor for the
    // planes kept aside: built at the peak of the mesher's memory, they
    // were a fifth of it on a part of 20000 polygons.
    const int64_t cells = fewQueries ? kFewQueryLatticeCells : SideLatticeCells(s);
    if (!lattice->SetDomain(s, cells)) {
        lattice.reset();
        return KVERR;
    }
    if (fewQueries) {
        lattice->FitListsToContents();
        return KVOK;
    }
    lattice->MakeSubLattice(cells);
    // Every tet's centre may be tested against it: each polygon's plane is
    // fitted once here, not on every ray that passes near it.
    lattice->MakePlaneTable();
    return KVOK;
}

KvSide KvDelaunayTetSideTest::CheckInsideSolid(const KvVec3& p) const {
    if (lattice) {
        const KvSide side = lattice->CheckInsideSolid(p);
        if (side != KVUNKNOWNSIDE) return side;
    }
    return shell->IsInsideSolid(p, nullptr, nullptr, 0);
}

// ---- The phase ---------------------------------------------------------------------------------

KVRESULT KvDelaunayTet::DeleteExteriorTet(int& faceFailure, KvDelaunayTetBoundary* boundary, KvHexDominantMesh* mesh,
                                          KvBulkElem3dStore* bulk, int64_t bulkSize, KvDelaunayTet* tet,
                                          KvKeyStore* boundaryNodeKey, int fastSideCheck, int nThread) {
    (void)boundaryNodeKey;
    KvPrintf::PrintTo(&KvGetBubbleLogFile(), "*Deleting Exterior Tets.\n");
    KvShell& shell = boundary->boundaryShell;
    KvDelaunayTetSideTest side(&shell);
    {
        // The internal faces go to the end of the polygon list and stay
        // there: later steps see the shell in that order.
        KvArray<KvShellPolygonHandle> internal;
        FreezeInternalFacePolygon(tet, internal, &shell);
        for (int64_t i = 0; i < internal.GetN(); ++i) shell.MeltPolygon(internal[i]);
    }
    KvArray<uint32_t> sortedKey;
    KvArray<double> sortedCoordinate;
    if (bulk) KvMeshMakeNodeKeyListSortedByAxis(sortedKey, sortedCoordinate, *mesh, mesh->GetLongestAxis());
    const int64_t nSorted = sortedKey.GetN();
    KvArray<KvShellPolygonHandle> unmarked, frozen;
    // The lattice is of the boundary without its internal faces, built once
    // the marking has said how many tests it is for: one per region of tets
    // between closed boundary faces, else one per tet.
    if (MarkBoundaryTriangle(tet, unmarked, &shell, 0) && IsBoundaryTriangleClosed(tet)) {
        FreezeInternalFacePolygon(tet, frozen, &shell);
        side.BuildLattice(&shell, true);
        DeleteOutsideTetInBulkBatch(&shell, &side, mesh, tet, bulk, bulkSize, nSorted, sortedCoordinate.GetArray(),
                                    sortedKey.GetArray(), nThread, 0, nullptr, 0);
    } else {
        KvPrintf::PrintTo(&KvGetBubbleLogFile(), "*Could not mark all boundary triangles.  Going exhaustive method.\n");
        KvPrintf("Could not mark boundary triangles.\n");
        KvPrintf("Going exhaustive method.\n");
        MarkBoundaryTriangle(tet, unmarked, &shell, 1);
        FreezeInternalFacePolygon(tet, frozen, &shell);
        side.BuildLattice(&shell, false);
        DeleteOutsideTetInBulkBatch(&shell, &side, mesh, tet, bulk, bulkSize, nSorted, sortedCoordinate.GetArray(),
                                    sortedKey.GetArray(), nThread, unmarked.GetN(), unmarked.GetArray(),
                                    fastSideCheck == 1 ? 1 : 2);
        faceFailure = 1;
    }
    for (int64_t i = 0; i < frozen.GetN(); ++i) shell.MeltPolygon(frozen[i]);
    return KVOK;
}

KVRESULT KvDelaunayTet::FreezeInternalFacePolygon(KvDelaunayTet* tet, KvArray<KvShellPolygonHandle>& list,
                                                  KvShell* shell) {
    shell->RewindPolygonCursor();
    KvArray<KvShellPolygonHandle> internal;
    for (KvShellPolygonHandle p = shell->StepPolygonCursor(); p; p = shell->StepPolygonCursor())
        if (IsInternalFace(tet->mesh, p)) internal.Append(p);
    for (int64_t i = 0; i < internal.GetN(); ++i)
        if (shell->FreezePolygon(internal[i])) list.Append(internal[i]);
    return KVOK;
}

// ---- Marking the boundary faces -----------------------------------------------------------------

KVRESULT KvDelaunayTet::MarkBoundaryTriangle(KvDelaunayTet* tet, KvArray<KvShellPolygonHandle>& unmarked,
                                             KvShell* shell, int mode) {
    KvHexDominantMesh* mesh = tet->mesh;
    unmarked.Set(0, nullptr);
    tet->boundaryFaceKey->ClearKeepingBuckets();
    // A face or more per polygon: the buckets for them now, not by rehashes.
    if (tet->boundaryFaceKey->nBucket < shell->GetNumPolygon()) tet->boundaryFaceKey->Resize(shell->GetNumPolygon());
    KvPrintf("Marking Boundary Triangles.\n");
    KvProgressCounter progress;
    progress.Begin(shell->GetNumPolygon());
    int64_t step = 0;
    KVRESULT result = KVOK;
    for (KvShellPolygonHandle p = shell->FindNextPolygon(nullptr); p; p = shell->FindNextPolygon(p)) {
        progress.Show(step++);
        if (IsInternalFace(mesh, p)) continue;
        const KvShellCornerList& v = p->payload.vertexList;
        const int64_t n = v.GetN();
        KvArray<KvMeshNodeHandle, 16> node;
        bool missing = false;
        for (int64_t i = 0; i < n; ++i) {
            node.Append(mesh->FindNodeFromSearchKey(static_cast<uint32_t>(v[i]->payload.attribute[0])));
            if (node[i].IsNull()) missing = true;
        }
        if (missing) continue;
        if (n == 3) {
            const KvMeshElem2dHandle f = mesh->FindElem2dFromNodeList(KVMESH_TRI, node.GetArray());
            const KvMeshElem2d* fr = f.IsNull() ? nullptr : mesh->GetElem2d(f);
            if (fr && fr->elem3dList.GetN() > 0) {
                tet->boundaryFaceKey->AddKey(fr->searchKey);
                continue;
            }
        }
        if (mode == 1) {
            unmarked.Append(p);
            continue;
        }
        // The nodes that may make up the polygon's faces: its corners and
        // the nodes recovery put on its sides and inside it.
        KvKeyStore g(64);
        for (int64_t i = 0; i < n; ++i) g.AddKey(mesh->GetNode(node[i])->searchKey);
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t key[2] = {mesh->GetNode(node[i])->searchKey, mesh->GetNode(node[(i + 1) % n])->searchKey};
            if (auto* list = tet->edgeToNewNode.FindElement(2, key))
                for (int64_t k = 0; k < list->GetN(); ++k)
                    if (mesh->nodeStore.IsLive((*list)[k])) g.AddKey(mesh->GetNode((*list)[k])->searchKey);
        }
        const uint32_t pkey[1] = {shell->GetSearchKey(p)};
        if (auto* list = tet->plgToNewNode.FindElement(1, pkey))
            for (int64_t k = 0; k < list->GetN(); ++k)
                if (mesh->nodeStore.IsLive((*list)[k])) g.AddKey(mesh->GetNode((*list)[k])->searchKey);
        auto within = [&](KvMeshElem2dHandle fh) {
            const KvMeshElem2d* f = mesh->GetElem2d(fh);
            if (!f) return false;
            KvMeshNodeHandle fn[4];
            const int m = f->GetNodeList(fn);
            for (int j = 0; j < m; ++j)
                if (!g.IsIncluded(mesh->GetNode(fn[j])->searchKey)) return false;
            return true;
        };
        KvKeyStore visited(64);
        KvMeshElem2dHandle seed;
        const KvMeshNode* first = mesh->GetNode(node[0]);
        for (int32_t i = 0; i < first->elem2dList.GetN() && seed.IsNull(); ++i) {
            const KvMeshElem2dHandle fh = first->elem2dList[i];
            visited.AddKey(mesh->GetElem2d(fh)->searchKey);
            if (within(fh)) seed = fh;
        }
        if (seed.IsNull()) {
            KvErrorPrintf("Boundary Triangle not found!!\n");
            for (int64_t i = 0; i < n; ++i)
                KvErrorPrintf("  %s\n", v[i]->payload.GetPosition().Txt(KV_VEC3_PRINT_FORMAT));
            result = KVERR;
            unmarked.Append(p);
            continue;
        }
        KvArray<KvMeshElem2dHandle> work;
        work.Append(seed);
        while (work.GetN() > 0) {
            const KvMeshElem2dHandle fh = work[0];
            const KvMeshElem2d* f = mesh->GetElem2d(fh);
            tet->boundaryFaceKey->AddKey(f->searchKey);
            for (int j = 0; j < f->GetNumEdge(); ++j) {
                const KvMeshEdge* e = mesh->GetEdge(f->edge[j]);
                if (!e) continue;
                for (int32_t k = 0; k < e->elem2dList.GetN(); ++k) {
                    const KvMeshElem2dHandle other = e->elem2dList[k];
                    if (!visited.AddKey(mesh->GetElem2d(other)->searchKey)) continue;
                    if (within(other)) work.Append(other);
                }
            }
            work[0] = work[work.GetN() - 1];
            work.Alloc(work.GetN() - 1, 0);
        }
    }
    progress.End();
    return mode == 1 ? KVOK : result;
}

KVBOOL KvDelaunayTet::IsBoundaryTriangleClosed(KvDelaunayTet* tet) {
    KvHexDominantMesh* mesh = tet->mesh;
    KvArray<KvMeshElem2dHandle> marked;
    for (KvMeshElem2dHandle f = mesh->FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh->FindNextElem2d(f))
        if (tet->boundaryFaceKey->IsIncluded(mesh->GetElem2d(f)->searchKey)) marked.Append(f);
    // No marked face at all is no closed surface.
    if (marked.GetN() == 0) return 0;
    // Each side of a marked face as its two node keys, smaller first; the
    // faces close when every side is met exactly twice. A flat sorted list:
    // a table of sides to faces was a twentieth of the peak memory here.
    int64_t nSide = 0;
    for (int64_t i = 0; i < marked.GetN(); ++i) {
        KvMeshNodeHandle fn[4];
        nSide += mesh->GetElem2d(marked[i])->GetNodeList(fn);
    }
    std::vector<uint64_t> side;
    try {
        side.reserve(static_cast<size_t>(nSide));
    } catch (const std::bad_alloc&) {
        return 0;  // undecided: the per-tet tests stay right
    }
    for (int64_t i = 0; i < marked.GetN(); ++i) {
        KvMeshNodeHandle fn[4];
        const int m = mesh->GetElem2d(marked[i])->GetNodeList(fn);
        for (int j = 0; j < m; ++j) {
            const uint64_t a = mesh->GetNode(fn[(j + m - 1) % m])->searchKey, b = mesh->GetNode(fn[j])->searchKey;
            side.push_back(a < b ? a << 32 | b : b << 32 | a);
        }
    }
    std::sort(side.begin(), side.end());
    for (size_t i = 0; i < side.size();) {
        size_t j = i + 1;
        while (j < side.size() && side[j] == side[i]) ++j;
        if (j - i != 2) return 0;
        i = j;
    }
    return 1;
}

// ---- Deleting -----------------------------------------------------------------------------------

KVRESULT KvDelaunayTet::DeleteOutsideTetInBulkBatch(KvShell* shell, const KvDelaunayTetSideTest* side,
                                                    KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                                    KvBulkElem3dStore* bulk, int64_t bulkSize, int64_t nSorted,
                                                    const double* sortedCoordinate, const uint32_t* sortedKey,
                                                    int nThread, int64_t nUnmarked,
                                                    const KvShellPolygonHandle* unmarked, int method) {
    (void)sortedKey;
    auto runMethod = [&]() {
        if (method == 2) DeleteOutsideTetExhaustive(tet, shell, side, nThread);
        else DeleteOutsideTet(tet, shell, side, method == 1 ? 1 : 0, nThread, nUnmarked, unmarked);
    };
    if (!bulk) {
        runMethod();
        return KVOK;
    }
    // Slab by slab along the longest axis: the tets with a node among the
    // next bulkSize + 1 coordinates come into the mesh, are decided, and the
    // survivors go back.
    const int axis = mesh->GetLongestAxis();
    const double tol = KvTolerance;
    int slab = 0;
    for (int64_t i = 0; i < nSorted; ++slab) {
        const int64_t j = std::min<int64_t>(i + std::max<int64_t>(bulkSize, 0), nSorted - 1);
        const double lo = sortedCoordinate[i] - tol, hi = sortedCoordinate[j] + tol;
        KvPrintf("Bulk %d %lf->%lf\n", slab, lo, hi);
        KvArray<uint32_t> taken;
        for (int64_t r = bulk->GetNumTet() - 1; r >= 0; --r) {
            KvMeshNodeHandle t[4];
            bulk->GetTet(t, *mesh, r);
            bool inRange = false;
            for (int k = 0; k < 4 && !inRange; ++k) {
                const double x = mesh->GetNodePosition(t[k])[axis];
                inRange = x >= lo && x <= hi;
            }
            if (!inRange) continue;
            const KvMeshElem3dHandle e = mesh->AddElem3d(KVMESH_TET, t);
            if (e.IsNull()) continue;
            taken.Append(mesh->GetElem3d(e)->searchKey);
            bulk->DeleteTet(r);
        }
        KvPrintf("%d tets in batch.\n", static_cast<int>(taken.GetN()));
        runMethod();
        int64_t back = 0;
        for (int64_t k = 0; k < taken.GetN(); ++k) {
            const KvMeshElem3dHandle e = mesh->FindElem3dFromSearchKey(taken[k]);
            if (e.IsNull()) continue;
            bulk->CopyElem3dFromMesh(*mesh, e);
            mesh->DeleteElem3d(e);
            ++back;
        }
        KvPrintf("%d tets deleted\n", static_cast<int>(taken.GetN() - back));
        i = j + 1;
    }
    return KVOK;
}

KVRESULT KvDelaunayTet::DeleteOutsideTet(KvDelaunayTet* tet, KvShell* shell, const KvDelaunayTetSideTest* side,
                                         int preTest, int nThread, int64_t nUnmarked,
                                         const KvShellPolygonHandle* unmarked) {
    KvHexDominantMesh* mesh = tet->mesh;
    KvDelaunayTetMarks mark;
    ClearMarks(mark, mesh);
    if (preTest == 1) PreTestTetNearUnmarkedPolygon(tet, mark, shell, side, nUnmarked, unmarked);
    KvPrintf("Deleting Outside Tets.\n");
    KvArray<KvMeshElem3dHandle> list;
    KvArray<double> ratio;
    list.SetCapacity(mesh->GetNumElem3d());
    ratio.SetCapacity(mesh->GetNumElem3d());
    const KvMeshQuality quality;
    for (KvMeshElem3dHandle e = mesh->FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh->FindNextElem3d(e)) {
        double r = 1e32;
        if (!quality.GetRadiusRatioOfTet(mesh, r, e, nullptr)) r = 1e32;
        list.Append(e);
        ratio.Append(r);
    }
    if (list.GetN() >= 2) {
        double lo = ratio[0], hi = ratio[0];
        for (int64_t i = 1; i < ratio.GetN(); ++i) {
            lo = std::min(lo, ratio[i]);
            hi = std::max(hi, ratio[i]);
        }
        KvQuickSortRange(ratio.GetN(), ratio.GetArray(), list.GetArray(), lo, hi);
    }
    const int64_t calls =
        MarkOutsideTetWhenBoundaryWasRecovered(tet, mark, list.GetN(), list.GetArray(), side, nThread);
    KvPrintf("%d times CheckInsideSolid is launched.\n", static_cast<int>(calls));
    KvPrintf("Deleting...\n");
    KvArray<KvMeshElem3dHandle> doomed;
    for (KvMeshElem3dHandle e = mesh->FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh->FindNextElem3d(e))
        if (MarkOf(mark, e) == kOutside) doomed.Append(e);
    for (int64_t i = 0; i < doomed.GetN(); ++i) mesh->DeleteElem3d(doomed[i]);
    return KVOK;
}

KVRESULT KvDelaunayTet::PreTestTetNearUnmarkedPolygon(KvDelaunayTet* tet, KvDelaunayTetMarks& mark, KvShell* shell,
                                                      const KvDelaunayTetSideTest* side, int64_t n,
                                                      const KvShellPolygonHandle* polygon) {
    (void)shell;
    KvHexDominantMesh* mesh = tet->mesh;
    int64_t total = 0;
    for (int64_t i = 0; i < n; ++i) {
        const KvShellCornerList& v = polygon[i]->payload.vertexList;
        KvArray<KvMeshNodeHandle, 16> node;
        bool missing = false;
        KvBoundingBoxMaker3 box;
        for (int64_t k = 0; k < v.GetN(); ++k) {
            node.Append(mesh->FindNodeFromSearchKey(static_cast<uint32_t>(v[k]->payload.attribute[0])));
            if (node[k].IsNull()) missing = true;
            else if (box.first) box.Begin(mesh->GetNodePosition(node[k]));
            else box.Add(mesh->GetNodePosition(node[k]));
        }
        if (missing) continue;
        KvArray<KvMeshElem3dHandle> work;
        for (int64_t k = 0; k < node.GetN(); ++k) {
            const KvMeshNode* r = mesh->GetNode(node[k]);
            for (int32_t j = 0; j < r->elem3dList.GetN(); ++j) {
                const KvMeshElem3dHandle e = r->elem3dList[j];
                if (MarkOf(mark, e) != kUndecided) continue;
                SetMark(mark, e, kPreTest);
                work.Append(e);
                ++total;
            }
        }
        while (work.GetN() > 0) {
            const KvMeshElem3dHandle e = work[0];
            const KvMeshElem3d* er = mesh->GetElem3d(e);
            for (int f = 0; f < er->GetNumFace(); ++f) {
                const KvMeshElem3dHandle other = Across(mesh, er->face[f], e);
                if (other.IsNull() || MarkOf(mark, other) != kUndecided) continue;
                KvVec3 lo, hi;
                mesh->GetElem3dBoundingBox(lo, hi, other);
                if (!KvCheckBoundingBoxOverlap3(lo, hi, box.min, box.max)) continue;
                SetMark(mark, other, kPreTest);
                work.Append(other);
                ++total;
            }
            work[0] = work[work.GetN() - 1];
            work.Alloc(work.GetN() - 1, 0);
        }
    }
    KvProgressCounter progress;
    progress.Begin(total);
    int64_t tested = 0, deleted = 0;
    mesh->ResetElem3dCursor();
    for (KvMeshElem3dHandle e = mesh->NextElem3dCursor(); !e.IsNull(); e = mesh->NextElem3dCursor()) {
        if (MarkOf(mark, e) != kPreTest) continue;
        progress.Show(tested++);
        if (side->CheckInsideSolid(mesh->GetElem3dCenter(e)) == KVINSIDE) {
            SetMark(mark, e, kInside);
        } else {
            SetMark(mark, e, kUndecided);
            mesh->DeleteElem3d(e);
            ++deleted;
        }
    }
    progress.End();
    KvPrintf("%d elements have been pre-tested and %d of them have been deleted.\n", static_cast<int>(total),
             static_cast<int>(deleted));
    return KVOK;
}

namespace {

// Workers ask the interrupt object now and then, one at a time under the
// shared counter's mutex, so that a stop comes through while the inside
// tests run.
void PollFromWorker(KvDelaunayTet* tet, std::mutex* mutex, int64_t step) {
    if (!tet || !mutex || step % 256 != 0) return;
    std::lock_guard<std::mutex> lock(*mutex);
    tet->PollInterrupt();
}

// The regions of undecided tets that faces other than boundary faces join,
// each tested from its best-shaped tets on one worker.
struct RegionWork {
    const KvDelaunayTetSideTest* side = nullptr;
    const KvHexDominantMesh* mesh = nullptr;
    KvDelaunayTet* tet = nullptr;
    const KvArray<int64_t>* regionStart = nullptr;  // per region, into member
    const KvArray<KvMeshElem3dHandle>* member = nullptr;
    KvArray<int>* answer = nullptr;                 // per region
    int64_t first = 0, last = 0;                    // regions [first, last)
    int64_t calls = 0;
    KvThreadProgressCounter progress;
};

void DecideRegions(RegionWork* w) {
    for (int64_t r = w->first; r < w->last; ++r) {
        (*w->answer)[r] = kUndecided;
        for (int64_t i = (*w->regionStart)[r]; i < (*w->regionStart)[r + 1]; ++i) {
            w->progress.Increment();
            PollFromWorker(w->tet, w->progress.mutex, ++w->calls);
            const KvSide s = w->side->CheckInsideSolid(w->mesh->GetElem3dCenter((*w->member)[i]));
            if (s == KVINSIDE || s == KVOUTSIDE) {
                (*w->answer)[r] = s == KVINSIDE ? kInside : kOutside;
                break;
            }
        }
    }
}

}  // namespace

int64_t KvDelaunayTet::MarkOutsideTetWhenBoundaryWasRecovered(KvDelaunayTet* tet, KvDelaunayTetMarks& mark,
                                                              int64_t n, const KvMeshElem3dHandle* list,
                                                              const KvDelaunayTetSideTest* side, int nThread) {
    KvHexDominantMesh* mesh = tet->mesh;
    // Regions of undecided tets, each listed in the order of the sorted list
    // (best shape first): the region takes the answer of its first tet that
    // gets one, whatever the number of threads. The region of each listed
    // tet by its slot: kUnlisted for a slot not in the list.
    constexpr int32_t kUnlisted = -2, kNoRegion = -1;
    KvArray<int32_t> regionOfSlot;
    regionOfSlot.Alloc(mesh->elem3dStore.nSlot, 0);
    for (int64_t i = 0; i < regionOfSlot.GetN(); ++i) regionOfSlot[i] = kUnlisted;
    for (int64_t i = 0; i < n; ++i) regionOfSlot[list[i].value] = kNoRegion;
    auto regionOf = [&](KvMeshElem3dHandle h) -> int32_t& { return regionOfSlot[h.value]; };
    int32_t nRegion = 0;
    KvArray<KvMeshElem3dHandle> stack;
    for (int64_t i = 0; i < n; ++i) {
        if (regionOf(list[i]) != kNoRegion || MarkOf(mark, list[i]) != kUndecided) continue;
        stack.Alloc(0, 0);
        stack.Append(list[i]);
        regionOf(list[i]) = nRegion;
        while (stack.GetN() > 0) {
            const KvMeshElem3dHandle h = stack[stack.GetN() - 1];
            stack.Alloc(stack.GetN() - 1, 0);
            const KvMeshElem3d* e = mesh->GetElem3d(h);
            for (int f = 0; f < e->GetNumFace(); ++f) {
                const KvMeshElem2d* face = mesh->GetElem2d(e->face[f]);
                if (!face || face->elem3dList.GetN() != 2) continue;
                const KvMeshElem3dHandle other = Across(mesh, e->face[f], h);
                if (other.IsNull() || other.value >= static_cast<uint32_t>(regionOfSlot.GetN()) ||
                    regionOf(other) != kNoRegion || MarkOf(mark, other) != kUndecided)
                    continue;
                // Asked last: most faces are met a second time from a tet
                // already in the region, and the set costs misses.
                if (tet->boundaryFaceKey->IsIncluded(face->searchKey)) continue;
                regionOf(other) = nRegion;
                stack.Append(other);
            }
        }
        ++nRegion;
    }
    // Members of each region in list order.
    KvArray<int64_t> regionStart;
    regionStart.Alloc(nRegion + 1, 0);
    for (int64_t r = 0; r <= nRegion; ++r) regionStart[r] = 0;
    for (int64_t i = 0; i < n; ++i)
        if (regionOf(list[i]) >= 0) ++regionStart[regionOf(list[i]) + 1];
    for (int64_t r = 0; r < nRegion; ++r) regionStart[r + 1] += regionStart[r];
    KvArray<KvMeshElem3dHandle> member;
    member.Alloc(regionStart[nRegion], 0);
    KvArray<int64_t> fill;
    fill.Alloc(nRegion, 0);
    for (int64_t r = 0; r < nRegion; ++r) fill[r] = regionStart[r];
    for (int64_t i = 0; i < n; ++i)
        if (regionOf(list[i]) >= 0) member[fill[regionOf(list[i])]++] = list[i];
    regionOfSlot = KvArray<int32_t>();

    KvArray<int> answer;
    answer.Alloc(nRegion, 0);
    const int threads = KvClampThreadCount(nThread);
    KvProgressCounter progress;
    progress.Begin(n);
    std::mutex progressMutex;
    KvArray<RegionWork> work;
    work.Alloc(threads, 0);
    for (int t = 0; t < threads; ++t) {
        RegionWork& w = work[t];
        w.side = side;
        w.mesh = mesh;
        w.tet = tet;
        w.regionStart = &regionStart;
        w.member = &member;
        w.answer = &answer;
        w.first = static_cast<int64_t>(t) * nRegion / threads;
        w.last = static_cast<int64_t>(t + 1) * nRegion / threads;
        w.calls = 0;
        w.progress.Begin(&progress, &progressMutex);
    }
    KvRunInParallel(DecideRegions, threads, work.GetArray());
    progress.End();
    int64_t calls = 0;
    for (int t = 0; t < threads; ++t) calls += work[t].calls;
    for (int64_t r = 0; r < nRegion; ++r) {
        if (answer[r] == kUndecided) continue;
        for (int64_t i = regionStart[r]; i < regionStart[r + 1]; ++i)
            SetMark(mark, member[i], answer[r]);
    }
    return calls;
}

namespace {

struct ExhaustiveWork {
    const KvDelaunayTetSideTest* side = nullptr;
    const KvHexDominantMesh* mesh = nullptr;
    const KvMeshElem3dHandle* list = nullptr;
    KvDelaunayTet* tet = nullptr;
    int* answer = nullptr;
    int64_t first = 0, last = 0;
    KvThreadProgressCounter progress;
};

void TestEveryTet(ExhaustiveWork* w) {
    for (int64_t i = w->first; i < w->last; ++i) {
        w->progress.Increment();
        PollFromWorker(w->tet, w->progress.mutex, i - w->first + 1);
        w->answer[i] = w->side->CheckInsideSolid(w->mesh->GetElem3dCenter(w->list[i])) == KVINSIDE ? kInside : kOutside;
    }
}

}  // namespace

KVRESULT KvDelaunayTet::MarkOutsideTetExhaustive(KvDelaunayTet* tet, KvDelaunayTetMarks& mark,
                                                 const KvDelaunayTetSideTest* side, int nThread) {
    KvHexDominantMesh* mesh = tet->mesh;
    KvArray<KvMeshElem3dHandle> list;
    mesh->GetElem3dList(list);
    const int64_t n = list.GetN();
    KvArray<int> answer;
    answer.Alloc(n, 0);
    KvProgressCounter progress;
    progress.Begin(n);
    std::mutex progressMutex;
    const int threads = KvClampThreadCount(nThread);
    KvArray<ExhaustiveWork> work;
    work.Alloc(threads, 0);
    for (int t = 0; t < threads; ++t) {
        ExhaustiveWork& w = work[t];
        w.side = side;
        w.mesh = mesh;
        w.list = list.GetArray();
        w.tet = tet;
        w.answer = answer.GetArray();
        w.first = static_cast<int64_t>(t) * n / threads;
        w.last = static_cast<int64_t>(t + 1) * n / threads;
        w.progress.Begin(&progress, &progressMutex);
    }
    KvRunInParallel(TestEveryTet, threads, work.GetArray());
    progress.End();
    for (int64_t i = 0; i < n; ++i) SetMark(mark, list[i], answer[i]);
    return KVOK;
}

KVRESULT KvDelaunayTet::DeleteOutsideTetExhaustive(KvDelaunayTet* tet, KvShell* shell,
                                                   const KvDelaunayTetSideTest* side, int nThread) {
    (void)shell;
    KvHexDominantMesh* mesh = tet->mesh;
    KvDelaunayTetMarks mark;
    ClearMarks(mark, mesh);
    MarkOutsideTetExhaustive(tet, mark, side, nThread);
    KvArray<KvMeshElem3dHandle> doomed;
    for (KvMeshElem3dHandle e = mesh->FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh->FindNextElem3d(e))
        if (MarkOf(mark, e) == kOutside) doomed.Append(e);
    for (int64_t i = 0; i < doomed.GetN(); ++i) mesh->DeleteElem3d(doomed[i]);
    return KVOK;
}
