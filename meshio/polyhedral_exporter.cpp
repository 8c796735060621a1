/*
 * Turns a hex-dominant mesh, with or without a store of bulk elements, into the eight OpenFOAM
 * polyMesh files. The order of calls matters: face groups are noted and completed on the mesh
 * first, then the quadrilaterals to split are listed with the groups of their halves, then faces
 * are collected and sorted, and SavePolyMesh writes from the arrays. Faces and cell zones both
 * take cell numbers from ForEachCell, so they must be given the same unchanged mesh and store.
 * Restore finally takes the added groups and 2-D elements out of the mesh again.
 */
#include "meshio/polyhedral_exporter.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "foundation/printf.h"
#include "foundation/sort.h"
#include "meshio/mesh_file.h"

namespace {

constexpr const char* kAssign = "KvPolyhedralMeshExporter::AssignFaceGroupToUnassignedElem2d";
constexpr const char* kSort = "KvPolyhedralMeshExporter::SortFaceArrayByFaceGroupIdent";

void Trace(const char* name, int step) { KvPrintf("%s %d\n", name, step); }

// Every cell in cell order: fn(cell, type, node handles, volume id, the
// element's 2-D faces or null for a store record); a record without an
// element (emptied, or naming a node the mesh lacks) is a cell of type 0. With a store the cells are numbered as if every element
// of the mesh had been pushed into it: the elements the store cannot hold,
// then each record array followed by the mesh's elements of its type.
// Without kNodes a mesh element's corners are left unread (node holds
// nothing for it): rebuilding them from the edges is most of such a walk.
template <bool kNodes = true, typename Fn>
void ForEachCell(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, Fn fn) {
    int64_t cell = 0;
    KvMeshNodeHandle node[KVMESH_MAX_NODE];
    auto meshCells = [&](auto take) {
        // The type test comes before the corners are gathered, so elements left to another pass
        // cost little and take no number.
        for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
            const KvMeshElem3d* e = mesh.elem3dStore.Slot(h);
            if (!take(e->GetType())) continue;
            if constexpr (kNodes) e->GetNodeList(node);
            fn(cell++, e->GetType(), node, e->volumeId, e->face);
        }
    };
    if (!bulk) {
        meshCells([](int) { return true; });
        return;
    }
    // This test relies on the four type codes from KVMESH_TET to KVMESH_HEX lying side by side; an
    // element outside that range has no record array and would otherwise get no cell.
    meshCells([](int type) { return type < KVMESH_TET || type > KVMESH_HEX; });
    // With 2 tet records, 3 mesh tets and 1 hex record, the records are cells 0 and 1, the mesh
    // tets 2 to 4 and the hex record 5.
    const KvBulkRecordArray* arrays[4] = {&bulk->tet, &bulk->prism, &bulk->pyramid, &bulk->hex};
    int64_t g = 0;
    for (const KvBulkRecordArray* a : arrays) {
        // g runs on across the four arrays while i starts again in each, because the store is
        // asked by its overall record index.
        for (int64_t i = 0; i < a->GetN(); ++i, ++g) {
            int type = 0;
            bool known = bulk->GetElem3d(type, node, mesh, g);
            for (int k = 0; known && k < KvMeshNumNodeTable[type]; ++k) known = !node[k].IsNull();
            // An unusable record still uses up a number, so that later cells keep theirs; its
            // volume id of -1 keeps it out of the cell zones.
            if (known)
                fn(cell++, type, node, bulk->GetElem3dKey(g), nullptr);
            else
                fn(cell++, 0, node, -1, nullptr);
        }
        meshCells([a](int type) { return type == a->type; });
    }
}

// Records written between two looks at the file's state.
constexpr int64_t kWriteBatch = 1024;

// Passed for the face group of the 2-D element itself, read only when a
// face is made.
constexpr int32_t kGroupOfElem2d = INT32_MIN;

// A face without a 2-D element counts as ungrouped, so callers can treat -1 alike in both cases.
int32_t FaceGroupOf(const KvHexDominantMesh& mesh, KvMeshElem2dHandle h) {
    return h.IsNull() ? -1 : mesh.elem2dStore.Slot(h)->faceGroupId;
}

void WriteHeader(KvMeshFileWriter& out, const char* cls, const char* object) {
    out.Printf("FoamFile\n{\n    version     2.0;\n    format      ascii;\n");
    out.Printf("    class       %s;\n", cls);
    out.Printf("    location    \"constant/polyMesh\";\n");
    out.Printf("    object      %s;\n", object);
    out.Printf("}\n\n");
}

// The number of a volume as files and element volume ids carry it.
int32_t VolumeIdent(const KvMeshVolume& v) { return v.label >= 0 ? v.label : v.id; }

}  // namespace

std::string KvMakeFullPathName(const std::string& directory, const char* fileName) {
    std::string path = directory;
    // A leading slash of the file name is dropped where the directory already ends in one: "out/"
    // with "/points" and "out" with "points" both give "out/points".
    const bool separated = !path.empty() && (path.back() == '/' || path.back() == '\\');
    if (separated && (*fileName == '/' || *fileName == '\\')) ++fileName;
    if (!separated) path += '/';
    return path + fileName;
}

void KvPolyhedralMeshExporter::MakeFoamName(std::string& text) {
    for (char& c : text) {
        // The test goes byte by byte, so a character stored in several bytes becomes as many
        // underscores.
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-';
        if (!word) c = '_';
    }
    // The added letter keeps a name from starting with a digit, as the numbered patch names
    // otherwise would: "00000002_Wall 1" becomes "a00000002_Wall_1".
    text.insert(0, 1, 'a');
}

// Drops the tables, points and faces of an export. The lists that Restore works from are left
// alone, so Restore can still follow.
void KvPolyhedralMeshExporter::CleanUp() {
    triangleTable.Clear();
    quadTable.Clear();
    nonConformalQuadTable.Clear();
    nonConformalQuadBits.Clear();
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<uint32_t>().swap(quadStart);
    std::vector<ListedQuad>().swap(listedQuad);
    std::vector<SplitHalves>().swap(listedHalves);
    nodeTable.CleanUp();
    nodeTable.Resize(1);
    std::vector<int32_t>().swap(pointOfKey);
    nPoint = 0;
    faceArray.CleanUp();
}

void KvPolyhedralMeshExporter::NoteFaceGroupPlaces(const KvHexDominantMesh& mesh) {
    // Must run before AssignFaceGroupToUnassignedElem2d: the counter saved here is the one Restore
    // puts back, and groups added later are to have no place.
    savedFaceGroupIdCounter = mesh.faceGroupIdCounter;
    int32_t place = 0;
    // Groups that share an id are all counted, but the place goes to the one FindFaceGroup
    // returns, which is also the one PatchName will look up.
    for (const KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g), ++place)
        if (mesh.FindFaceGroup(g->payload.id) == g) groupPlace.UpdateElement(static_cast<uint32_t>(g->payload.id), place);
}

// ---- Face-group completion ---------------------------------------------------------------

void KvPolyhedralMeshExporter::GiveFaceGroup(KvHexDominantMesh& mesh, KvMeshElem2dHandle h, int32_t id) {
    // Callers pass elements that have no group yet, so Restore can undo this entry by writing -1
    // without keeping an old value.
    mesh.elem2dStore.Slot(h)->faceGroupId = id;
    assignedElem2d.Append(h);
}

// With every element in the mesh, a 2-D element between two of them is
// known not to be exterior without the finder's table search: both entered
// the face and cancelled (a store record could be a third user).
bool KvPolyhedralMeshExporter::IsExterior(const KvHexDominantMesh& mesh, KvMeshExteriorFaceFinder& finder,
                                          KvMeshElem2dHandle h) const {
    const KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
    if (allElementsInMesh && f->elem3dList.GetN() == 2 && f->nFrozenElem3d == 0) return false;
    // The marks exist while AssignFaceGroupToUnassignedElem2d runs. Once they are released, or for
    // a slot beyond them, the finder is asked instead.
    if (h.Get() < exteriorOfElem2d_.size()) return exteriorOfElem2d_[h.Get()] != 0;
    return finder.IsExteriorElem2d(mesh, h);
}

// The mesh keeps every live triangle and quadrilateral under its sorted
// node keys, as the finder's tables do: the elem2ds under a finder entry
// are exactly those the finder would call exterior.
void KvPolyhedralMeshExporter::MarkExteriorElem2d(const KvHexDominantMesh& mesh,
                                                  const KvMeshExteriorFaceFinder& finder) {
    // Sized after MakeExteriorElem2d has added its elements, so that their slots are covered too.
    exteriorOfElem2d_.assign(static_cast<size_t>(mesh.elem2dStore.nSlot), 0);
    auto mark = [&](const auto& found) {
        // An exterior face may have no 2-D element under its keys, and then there is nothing to
        // mark.
        if (!found) return;
        for (KvMeshElem2dHandle h : *found)
            if (h.Get() < exteriorOfElem2d_.size()) exteriorOfElem2d_[h.Get()] = 1;
    };
    finder.triangleTable.ForEach([&](const auto& entry) { mark(mesh.triangleTable.FindElement(3, entry.key)); });
    finder.quadTable.ForEach([&](const auto& entry) { mark(mesh.quadTable.FindElement(4, entry.key)); });
}

// Floods id from start over the exterior elements without a group, edge by edge. An element gets
// its group before it enters the work list, and grouped elements are passed over, so none enters
// twice and the loop ends. That holds for ids of 0 or more; a negative id would leave elements
// looking ungrouped.
void KvPolyhedralMeshExporter::PropagateFaceGroup(KvHexDominantMesh& mesh, KvMeshExteriorFaceFinder& finder,
                                                  KvMeshElem2dHandle start, int32_t id) {
    GiveFaceGroup(mesh, start, id);
    KvMeshElem2dList work;
    work.Append(start);
    while (work.GetN() > 0) {
        const KvMeshElem2d* current = mesh.elem2dStore.Slot(work[0]);
        for (int k = 0; k < current->GetNumEdge(); ++k) {
            const KvMeshEdge* e = mesh.edgeStore.Slot(current->edge[k]);
            // An edge with a constraint id bounds the patch: groups do not spread across it.
            if (e->constEdgeId >= 0) continue;
            KvMeshElem2dHandle only;
            int found = 0;
            for (KvMeshElem2dHandle f : e->elem2dList) {
                // Elements that already have a group are not counted, so an edge with one grouped
                // and one ungrouped exterior neighbour still passes the group on to the latter.
                if (f == work[0] || mesh.elem2dStore.Slot(f)->faceGroupId >= 0 || !IsExterior(mesh, finder, f))
                    continue;
                only = f;
                ++found;
            }
            if (found != 1) continue;  // none, or a non-manifold edge
            GiveFaceGroup(mesh, only, id);
            work.Append(only);
        }
        // The last entry fills the place of the finished one: A B C becomes C B. Entries appended
        // in the loop above went to the end, so work[0] was still the current element until here.
        work[0] = work[work.GetN() - 1];
        work.Alloc(work.GetN() - 1, 1);
    }
}

// Works in two passes. First each ungrouped exterior element beside a grouped one takes that group
// and spreads it; then whatever is left gets new groups, one for each patch the spreading can
// cover. All changes to the mesh are logged for Restore.
void KvPolyhedralMeshExporter::AssignFaceGroupToUnassignedElem2d(KvHexDominantMesh& mesh,
                                                                 KvMeshExteriorFaceFinder& finder) {
    KvMeshElem2dList made;
    finder.MakeExteriorElem2d(made, mesh);
    // Logged at once, so that Restore also deletes those elements that end up with no group.
    for (KvMeshElem2dHandle h : made) madeElem2d.Append(h);
    MarkExteriorElem2d(mesh, finder);
    Trace(kAssign, 1);
    auto unassigned = [&](KvMeshElem2dHandle h) {
        return mesh.elem2dStore.Slot(h)->faceGroupId < 0 && IsExterior(mesh, finder, h);
    };
    // Only a marked elem2d can be exterior: those in slot order are the
    // mesh's elem2ds in its own order with the rest skipped.
    auto forEachMarked = [&](auto fn) {
        for (size_t s = 0; s < exteriorOfElem2d_.size(); ++s) {
            const KvMeshElem2dHandle h(static_cast<uint32_t>(s));
            if (exteriorOfElem2d_[s] && KvMeshItemStore<KvMeshElem2d>::IsListed(mesh.elem2dStore.Slot(h))) fn(h);
        }
    };
    // This flag says that the second pass may have work, not how much: an element that sets it can
    // still be reached by a later spread, which is why that pass tests again and may add no group.
    int orphan = 0;
    forEachMarked([&](KvMeshElem2dHandle h) {
        if (!unassigned(h)) return;
        int32_t id = -1;
        const KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
        for (int k = 0; k < f->GetNumEdge() && id < 0; ++k) {
            const KvMeshEdge* e = mesh.edgeStore.Slot(f->edge[k]);
            if (e->constEdgeId >= 0) continue;
            // The element is itself on this edge, but its negative id is passed over. The others
            // lend their group whether they are exterior or not.
            for (KvMeshElem2dHandle other : e->elem2dList) {
                id = mesh.elem2dStore.Slot(other)->faceGroupId;
                if (id >= 0) break;
            }
        }
        if (id >= 0)
            PropagateFaceGroup(mesh, finder, h, id);
        else
            orphan = 1;
    });
    KvPrintf("orphan=%d\n", orphan);
    if (!orphan) {
        std::vector<uint8_t>().swap(exteriorOfElem2d_);
        return;
    }
    // New ids start above the highest in use: groups 2 and 5 give 6, and a mesh without groups
    // gives 1.
    int32_t next = 0;
    for (const KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g))
        next = std::max(next, g->payload.id);
    ++next;
    int count = 0;
    forEachMarked([&](KvMeshElem2dHandle h) {
        if (!unassigned(h)) return;
        KvMeshFaceGroupItem* g = mesh.AddFaceGroup(0, nullptr, next);
        // If no group can be made the element stays ungrouped, and its faces go to the patch for
        // faces without a group.
        if (!g) return;
        orphanGroup.Append(g);
        char name[32];
        // Id 6 gives "Zoner_Orphan_00000006"; even a ten-digit id needs 24 characters with the end
        // mark, which fits.
        std::snprintf(name, sizeof name, "Zoner_Orphan_%08d", next);
        g->payload.SetName(name);
        // The spread groups the whole connected patch now, so its other elements fail the test
        // above when their slots come up, and no further group is made for them.
        PropagateFaceGroup(mesh, finder, h, next);
        ++next;
        ++count;
    });
    KvPrintf("%d\n", count);
    std::vector<uint8_t>().swap(exteriorOfElem2d_);
}

// Undoes the face-group completion and needs NoteFaceGroupPlaces to have saved this mesh's
// counter. Elements lose their group before the groups are deleted, so none is left naming a
// deleted one. Handles are tested first because an element may have been deleted since it was
// logged.
void KvPolyhedralMeshExporter::Restore(KvHexDominantMesh& mesh) {
    for (KvMeshElem2dHandle h : assignedElem2d)
        if (mesh.elem2dStore.IsLive(h)) mesh.elem2dStore.Slot(h)->faceGroupId = -1;
    for (KvMeshElem2dHandle h : madeElem2d)
        if (mesh.elem2dStore.IsLive(h)) mesh.DeleteElem2d(h);
    for (KvMeshFaceGroupItem* g : orphanGroup) mesh.DeleteFaceGroup(g, 0);
    mesh.faceGroupIdCounter = savedFaceGroupIdCounter;
    // With the lists emptied, a second call finds nothing more to undo in the elements and groups.
    assignedElem2d.Set(0, nullptr);
    madeElem2d.Set(0, nullptr);
    orphanGroup.Set(0, nullptr);
}

// ---- Tables and faces -------------------------------------------------------------------

namespace {

// A found quadrilateral's keys, as found and sorted.
void FoundQuadKeys(uint32_t key[4], uint32_t sorted[4], const KvMeshNonConformalQuadFinder& finder, int64_t i) {
    KvMeshNodeHandle node[4];
    finder.GetNonConformalQuad(node, key, i);
    for (int k = 0; k < 4; ++k) sorted[k] = key[k];
    KvMeshFaceKeyTable<4, uint8_t>::SortKeys(sorted);
}

// A found quadrilateral as the exporter keeps it, and its keys sorted.
void ReadFoundQuad(KvPolyhedralMeshExporter::NonConformalQuad& q, uint32_t sorted[4],
                   const KvMeshNonConformalQuadFinder& finder, const KvHexDominantMesh& mesh, int64_t i) {
    FoundQuadKeys(q.key, sorted, finder, i);
    finder.GetNonConformalQuad(q.corners.node, i);
    // A quadrilateral with a corner that is not a live node of the mesh is still listed and split,
    // but its halves are not looked up beforehand.
    q.known = true;
    for (int k = 0; k < 4; ++k) q.known = q.known && mesh.nodeStore.IsLive(q.corners.node[k]);
}

}  // namespace

void KvPolyhedralMeshExporter::MakeNonConformalQuadTable(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk,
                                                         int nThread) {
    KvMeshNonConformalQuadFinder finder;
    finder.Make(mesh, bulk, nThread);
    MakeNonConformalQuadTable(finder, mesh);
}

// Tries the direct list first. Failing that, the quadrilaterals go through the hash table and are
// then moved into the same list if their smallest keys lie close enough together; if not, the
// table and its bit filter stay and SplitNonConformalQuad searches them.
void KvPolyhedralMeshExporter::MakeNonConformalQuadTable(const KvMeshNonConformalQuadFinder& finder,
                                                         const KvHexDominantMesh& mesh) {
    // Quadrilaterals of an earlier call are still in the table.
    if (nonConformalQuadTable.GetN() == 0 && ListNonConformalQuads(finder, mesh)) {
        FindListedHalves(mesh);
        return;
    }
    for (int64_t i = 0; i < finder.GetNumNonConformalQuad(); ++i) {
        NonConformalQuad q;
        uint32_t key[4];
        ReadFoundQuad(q, key, finder, mesh, i);
        // FindOrAdd leaves an existing entry as it is, so the first record of a repeated
        // quadrilateral sets the diagonal.
        nonConformalQuadTable.FindOrAdd(key, q);
    }
    nonConformalQuadBits.Make(nonConformalQuadTable.GetN());
    nonConformalQuadTable.ForEach([this](const auto& entry) { nonConformalQuadBits.Add<4>(entry.key); });
    std::vector<uint32_t>().swap(quadStart);
    std::vector<ListedQuad>().swap(listedQuad);
    std::vector<SplitHalves>().swap(listedHalves);
    const int64_t n = nonConformalQuadTable.GetN();
    if (n == 0) return;
    uint32_t highest = 0;
    nonConformalQuadTable.ForEach([&](const auto& entry) { highest = std::max(highest, entry.key[0]); });
    // The two extra places let quadStart[key + 1] exist for the highest key: with 9 as the highest
    // there are 11 entries, and entry 10 is the end of run 9.
    const uint64_t range = uint64_t(highest) + 2;
    // The index costs an entry per possible key, so it is bounded by the number of quadrilaterals:
    // 1000 of them allow a range of 16 * 1000 + 65536 = 81536.
    if (range > 16 * static_cast<uint64_t>(n) + 65536) return;
    quadStart.assign(static_cast<size_t>(range), 0);
    // Counts go one place up, so that the running sum turns them into starts. Two quadrilaterals
    // with smallest key 3 and one with 5 give quadStart[3] = 0, [4] = 2, [5] = 2 and [6] = 3: run
    // 3 holds places 0 and 1, run 5 holds place 2.
    nonConformalQuadTable.ForEach([&](const auto& entry) { ++quadStart[entry.key[0] + 1]; });
    for (size_t k = 1; k < quadStart.size(); ++k) quadStart[k] += quadStart[k - 1];
    listedQuad.resize(static_cast<size_t>(n));
    listedHalves.resize(static_cast<size_t>(n));
    // A copy is used up while filling, because quadStart itself must keep the starts for later
    // searches.
    std::vector<uint32_t> next(quadStart.begin(), quadStart.end() - 1);
    nonConformalQuadTable.ForEach([&](const auto& entry) {
        const uint32_t at = next[entry.key[0]]++;
        const NonConformalQuad& q = entry.value;
        // The smallest key is not stored: it is the index of the run in which the entry lies.
        listedQuad[at] = {{entry.key[1], entry.key[2], entry.key[3]}, q.corners.node[0]};
        SplitHalves& halves = listedHalves[at];
        halves.known = q.known;
        halves.first = q.key[0];
        halves.opposite = q.key[2];
        halves.side[0] = q.key[1];
        halves.side[1] = q.key[3];
    });
    // The list answers every question now; the table is most of the peak.
    nonConformalQuadTable.Clear();
    nonConformalQuadBits.Clear();
    FindListedHalves(mesh);
}

// The list made straight from the finder's records, sorted by smallest key
// in a counting pass: the table's hashed inserts missed the cache once per
// quadrilateral only to be read back into this list. A repeated quadrilateral
// keeps its first record, as the table's insert did.
bool KvPolyhedralMeshExporter::ListNonConformalQuads(const KvMeshNonConformalQuadFinder& finder,
                                                     const KvHexDominantMesh& mesh) {
    // Emptied first, so that each return of false leaves the caller with no list and
    // SplitNonConformalQuad will turn to the table.
    std::vector<uint32_t>().swap(quadStart);
    std::vector<ListedQuad>().swap(listedQuad);
    std::vector<SplitHalves>().swap(listedHalves);
    const int64_t m = finder.GetNumNonConformalQuad();
    // Below this limit a list place doubled plus a side still fits the 32 bits that
    // FindListedHalves packs it into.
    if (m == 0 || m >= INT32_MAX) return false;
    NonConformalQuad q;
    uint32_t sorted[4];
    uint32_t highest = 0;
    for (int64_t i = 0; i < m; ++i) {
        FoundQuadKeys(q.key, sorted, finder, i);
        highest = std::max(highest, sorted[0]);
    }
    // Repeats only shorten the list, so a range too long for all of them is
    // too long for the list too; the exact test follows the repeats' removal.
    const uint64_t range = uint64_t(highest) + 2;
    if (range > 16 * static_cast<uint64_t>(m) + 65536) return false;
    quadStart.assign(static_cast<size_t>(range), 0);
    for (int64_t i = 0; i < m; ++i) {
        FoundQuadKeys(q.key, sorted, finder, i);
        ++quadStart[sorted[0] + 1];
    }
    for (size_t k = 1; k < quadStart.size(); ++k) quadStart[k] += quadStart[k - 1];
    std::vector<uint32_t> order(static_cast<size_t>(m));
    {
        std::vector<uint32_t> next(quadStart.begin(), quadStart.end() - 1);
        // Records are placed in the finder's order within each run, which is what makes the first
        // record of a repeat the one that is kept.
        for (int64_t i = 0; i < m; ++i) {
            FoundQuadKeys(q.key, sorted, finder, i);
            order[next[sorted[0]]++] = static_cast<uint32_t>(i);
        }
    }
    listedQuad.reserve(static_cast<size_t>(m));
    listedHalves.reserve(static_cast<size_t>(m));
    // quadStart is rewritten in place while it is read: begin and end hold the old bounds, and
    // entry k gets its new start only after the old one has been used. Old starts 0, 3, 5 with one
    // repeat in the first run become 0, 2, 4.
    uint32_t begin = 0;
    for (size_t k = 0; k + 1 < quadStart.size(); ++k) {
        const uint32_t end = quadStart[k + 1];
        const auto runStart = static_cast<uint32_t>(listedQuad.size());
        quadStart[k] = runStart;
        for (uint32_t j = begin; j < end; ++j) {
            ReadFoundQuad(q, sorted, finder, mesh, order[j]);
            bool repeated = false;
            // Equal quadrilaterals share their smallest key, so the search need go no further back
            // than the start of this run.
            for (size_t r = runStart; r < listedQuad.size() && !repeated; ++r) {
                const ListedQuad& l = listedQuad[r];
                repeated = l.key[0] == sorted[1] && l.key[1] == sorted[2] && l.key[2] == sorted[3];
            }
            if (repeated) continue;
            listedQuad.push_back({{sorted[1], sorted[2], sorted[3]}, q.corners.node[0]});
            SplitHalves halves;
            // The halves the finder met on mesh elements are those the
            // mesh's own search finds (one elem2d per corner set); the
            // rest are searched for.
            finder.GetNonConformalQuadHalves(halves.elem2d, order[j]);
            halves.known = q.known;
            halves.first = q.key[0];
            halves.opposite = q.key[2];
            halves.side[0] = q.key[1];
            halves.side[1] = q.key[3];
            listedHalves.push_back(halves);
        }
        begin = end;
    }
    // The last entry is the end of the last run and must follow the list's shortened length.
    quadStart.back() = static_cast<uint32_t>(listedQuad.size());
    // The same bound again with the repeats gone. For a range of 90000, 2000 records pass the
    // first test (97536), but if 1000 remain the limit is 81536 and the list is given up.
    if (range <= 16 * static_cast<uint64_t>(listedQuad.size()) + 65536) return true;
    std::vector<uint32_t>().swap(quadStart);
    std::vector<ListedQuad>().swap(listedQuad);
    std::vector<SplitHalves>().swap(listedHalves);
    return false;
}

// Fills in the 2-D element and face group of both halves of each listed quadrilateral. The group
// is copied, not looked up again when faces are made, so face groups must be complete before this
// runs. Halves not found keep a null handle and group -1.
void KvPolyhedralMeshExporter::FindListedHalves(const KvHexDominantMesh& mesh) {
    struct Lookup {
        uint32_t key[3];  // sorted
        // Place 7, side 1 is packed as 15 and comes back as 15 >> 1 = 7 and 15 & 1 = 1.
        uint32_t at;      // 2 * list place + side
    };
    std::vector<Lookup> lookup;
    std::vector<uint32_t> known;  // every side of the known quadrilaterals
    known.reserve(2 * listedHalves.size());
    for (size_t j = 0; j < listedHalves.size(); ++j) {
        const SplitHalves& halves = listedHalves[j];
        if (!halves.known) continue;
        for (uint32_t side = 0; side < 2; ++side) {
            known.push_back(static_cast<uint32_t>(2 * j + side));
            if (!halves.elem2d[side].IsNull()) continue;  // met by the finder's walk
            // A half is the diagonal, first to opposite, plus one corner beside it.
            Lookup l{{halves.first, halves.opposite, halves.side[side]}, static_cast<uint32_t>(2 * j + side)};
            KvMeshFaceKeyTable<3, int64_t>::SortKeys(l.key);
            lookup.push_back(l);
        }
    }
    // Buckets some lookups ahead, their entries half as far.
    constexpr size_t kAhead = 48;
    const auto& table = mesh.triangleTable;
    // One loop runs three stages: step i fetches the bucket of lookup i, the entries of lookup i -
    // 24 and answers lookup i - 48. It runs 48 steps past the end so that the last lookups are
    // answered too; 10 lookups take 58 steps, with answers from step 48 on.
    for (size_t i = 0; i < lookup.size() + kAhead; ++i) {
        if (i < lookup.size()) table.PrefetchBucket(lookup[i].key);
        if (i >= kAhead / 2 && i - kAhead / 2 < lookup.size()) table.PrefetchEntries(lookup[i - kAhead / 2].key);
        if (i < kAhead) continue;
        const Lookup& l = lookup[i - kAhead];
        const auto found = table.FindElement(3, l.key);
        listedHalves[l.at >> 1].elem2d[l.at & 1] = found && found->GetN() > 0 ? (*found)[0] : KvMeshElem2dHandle();
    }
    // A second loop of the same shape, now over the 2-D elements. It needs the handles found above
    // and also covers the halves that came with the finder's records.
    for (size_t i = 0; i < known.size() + kAhead; ++i) {
        if (i < known.size()) {
            const KvMeshElem2dHandle h = listedHalves[known[i] >> 1].elem2d[known[i] & 1];
            if (!h.IsNull()) __builtin_prefetch(mesh.elem2dStore.Slot(h));
        }
        if (i < kAhead) continue;
        const uint32_t at = known[i - kAhead];
        SplitHalves& halves = listedHalves[at >> 1];
        halves.group[at & 1] = FaceGroupOf(mesh, halves.elem2d[at & 1]);
    }
}

// Gives a point number to each node that some cell uses, in the mesh's own node order. WritePoints
// walks the nodes in that same order, so the mesh must not change in between.
void KvPolyhedralMeshExporter::MakeNodeIndexTable(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk,
                                                  const KvMeshCornerKeys* corners) {
    nodeTable.EnableAutoResizing();
    std::vector<int32_t>().swap(pointOfKey);
    nPoint = 0;
    const uint64_t keys = uint64_t(mesh.nodeKeyCounter) + 1;
    // An array indexed by key serves when keys are not much sparser than nodes; 1000 nodes allow
    // up to 81536 keys. Otherwise the hash table is sized for the nodes, and pointOfKey stays
    // empty.
    if (keys <= 16 * static_cast<uint64_t>(mesh.GetNumNode()) + 65536 && keys < INT32_MAX) {
        pointOfKey.assign(static_cast<size_t>(keys), -1);
        nodeTable.Resize(1);
    } else {
        nodeTable.Resize(mesh.GetNumNode() / 4 + 1);
    }
    // Every cell is a mesh element: a mark per key its corners carry (a live
    // node's key is its own) instead of rebuilding every element's corners.
    if (corners && corners->IsMade() && (!bulk || bulk->IsEmpty())) {
        std::vector<uint8_t> usedKey(static_cast<size_t>(mesh.nodeKeyCounter) + 1, 0);
        for (uint32_t key : corners->GetKeys())
            if (key < usedKey.size()) usedKey[key] = 1;
        for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
            const uint32_t key = mesh.nodeStore.Slot(h)->searchKey;
            if (key < usedKey.size() && usedKey[key]) AddPoint(key);
        }
        return;
    }
    // A mark per node slot: the nodes that some element uses.
    KvArray<uint8_t> used;
    if (!used.Set(mesh.nodeStore.nSlot, nullptr)) return;
    std::fill(used.begin(), used.end(), uint8_t(0));
    // Corners are marked first and numbered afterwards, because numbering in cell order would not
    // match the order in which the points are written.
    ForEachCell(mesh, bulk, [&](int64_t, int type, const KvMeshNodeHandle node[], int32_t, const KvMeshElem2dHandle*) {
        for (int k = 0; k < KvMeshNumNodeTable[type]; ++k) used[node[k].Get()] = 1;
    });
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
        if (used[h.Get()]) AddPoint(mesh.nodeStore.Slot(h)->searchKey);
}

// An empty pointOfKey sends each key to the hash table, so callers need not know which of the two
// is in use. Numbers start at 0 and have no gaps.
void KvPolyhedralMeshExporter::AddPoint(uint32_t key) {
    if (key < pointOfKey.size())
        pointOfKey[key] = static_cast<int32_t>(nPoint);
    else
        nodeTable.AddElement(key, nPoint);
    ++nPoint;
}

void KvPolyhedralMeshExporter::MakeFaceArray(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk) {
    // Without store records every face of an element has its 2-D element,
    // one per node set: faces are matched by its slot, and the tables keep
    // only what has none.
    // The search keys by node slot, read far more often than the node
    // records fit in the cache.
    keyOfSlot_.Set(0, nullptr);
    // If the array cannot be made, NodeKeys reads the node records instead: slower, with the same
    // keys.
    if (keyOfSlot_.Set(mesh.nodeStore.nSlot, nullptr)) {
        // A slot without a listed node keeps 0, which AddElemFace takes to mean that the key is
        // not known.
        std::fill(keyOfSlot_.begin(), keyOfSlot_.end(), uint32_t(0));
        for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
            keyOfSlot_[h.Get()] = mesh.nodeStore.Slot(h)->searchKey;
    }
    MakeFaces(mesh, bulk);
    // The keys are a copy of the mesh's, dropped here so that no later call reads stale ones.
    keyOfSlot_.Set(0, nullptr);
}

void KvPolyhedralMeshExporter::MakeFaces(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk) {
    // An empty faceOfElem2d is also the switch by which AddFaceByElem2d knows that faces are to be
    // matched by their nodes, so it must be cleared before the store is considered.
    faceOfElem2d.Set(0, nullptr);
    if ((!bulk || bulk->IsEmpty()) && faceOfElem2d.Set(mesh.elem2dStore.nSlot, nullptr)) {
        std::fill(faceOfElem2d.begin(), faceOfElem2d.end(), int32_t(-1));
        ForEachCell(mesh, bulk,
                    [&](int64_t cell, int type, const KvMeshNodeHandle node[], int32_t, const KvMeshElem2dHandle* face) {
                        AddElemFaces(mesh, type, node, cell, face);
                    });
        faceOfElem2d.Set(0, nullptr);
        return;
    }
    // Tables sized for the faces to come (about half the element faces), so
    // that they never rehash while filling.
    int64_t triangles = 0, quads = 0;
    // Counts element faces by their corners: a prism adds 2 triangles and 3 quadrilaterals, a hex
    // 6 quadrilaterals.
    auto count = [&](int type, int64_t n) {
        for (int f = 0; f < KvMeshNumFaceTable[type]; ++f) (KvMeshFaceSizeTable[type][f] == 3 ? triangles : quads) += n;
    };
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h))
        count(mesh.elem3dStore.Slot(h)->GetType(), 1);
    if (bulk) {
        count(KVMESH_TET, bulk->GetNumTet());
        count(KVMESH_PRISM, bulk->GetNumPrism());
        count(KVMESH_PYRAMID, bulk->GetNumPyramid());
        count(KVMESH_HEX, bulk->GetNumHex());
    }
    triangleTable.Reserve(triangles / 2);
    quadTable.Reserve(quads / 2);
    ForEachCell(mesh, bulk,
                [&](int64_t cell, int type, const KvMeshNodeHandle node[], int32_t, const KvMeshElem2dHandle* face) {
                    AddElemFaces(mesh, type, node, cell, face);
                });
}

// Keys come out in the order of the nodes. Callers that search sort them afterwards; AppendFace
// needs them unsorted, as the winding of the face.
void KvPolyhedralMeshExporter::NodeKeys(uint32_t key[], int n, const KvMeshNodeHandle node[],
                                        const KvHexDominantMesh& mesh) const {
    for (int k = 0; k < n; ++k)
        key[k] = node[k].Get() < keyOfSlot_.GetN() ? keyOfSlot_[node[k].Get()] : mesh.nodeStore.Slot(node[k])->searchKey;
}

void KvPolyhedralMeshExporter::AddElemFaces(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                            int64_t cell, const KvMeshElem2dHandle elem2d[]) {
    int nFace = 0;
    int size[KVMESH_MAX_FACE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    if (!KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, type, node)) return;
    // Relies on an element keeping its face handles in the same order as MakeFaceListFromNodeList
    // lists the faces. Store records have no handles and pass a null one.
    for (int f = 0; f < nFace; ++f) AddElemFace(size[f], face[f], cell, mesh, elem2d ? elem2d[f] : KvMeshElem2dHandle());
}

// Adds one side of a cell as one face, two triangles or nothing. Repeated corners are dropped
// first, then a quadrilateral that meets two triangles on its other side is split, and whatever
// remains is matched with the face another cell may already have brought.
void KvPolyhedralMeshExporter::AddElemFace(int n, const KvMeshNodeHandle node[], int64_t cell,
                                           const KvHexDominantMesh& mesh, KvMeshElem2dHandle own) {
    KvMeshNodeHandle kept[4];
    // A corner equal to the next one is skipped: a b b c leaves the triangle a b c, while the
    // triangle a a b leaves two corners and is dropped below.
    int m = 0;
    // The next corner by a test: a division by the run-time count cost more than the rest.
    for (int j = 0; j < n; ++j)
        if (node[j] != node[j + 1 < n ? j + 1 : 0]) kept[m++] = node[j];
    KvMeshNodeHandle tri[2][3];
    const SplitHalves* halves = nullptr;
    if (m == 4 && SplitNonConformalQuad(tri, kept, mesh, &halves)) {
        KvMeshElem2dHandle h[2];
        int32_t g[2];
        // The halves found beforehand serve when this face's diagonal is
        // theirs (a zero key may be a node the mesh does not list: its own
        // search then): each half is told by its corner off the diagonal.
        uint32_t key[4] = {};
        // Without known halves the keys stay 0, and both triangles are then searched for in the
        // mesh.
        if (halves && halves->known) NodeKeys(key, 4, kept, mesh);
        const bool keyed = key[0] != 0 && key[1] != 0 && key[2] != 0 && key[3] != 0;
        for (int i = 0; i < 2; ++i) {
            int side = -1;
            if (keyed) {
                uint32_t corner[3];
                NodeKeys(corner, 3, tri[i], mesh);
                // The split puts the far end of the diagonal last in the first triangle and first
                // in the second, with the side corner in the middle of both. This cell may run
                // round the face the other way: for found keys 5 8 9 6 and a face 5 6 9 8, the
                // first triangle 5 6 9 has middle 6 and so is side 1.
                if ((i == 0 ? corner[2] : corner[0]) == halves->opposite)
                    side = corner[1] == halves->side[0] ? 0 : corner[1] == halves->side[1] ? 1 : -1;
            }
            h[i] = side >= 0 ? halves->elem2d[side] : mesh.FindElem2dFromNodeList(KVMESH_TRI, tri[i]);
            g[i] = side >= 0 ? halves->group[side] : FaceGroupOf(mesh, h[i]);
        }
        // A half without a group takes the other's, so that both triangles of one side land in the
        // same patch; if neither has one, both stay at -1.
        if (g[0] < 0) g[0] = g[1];
        if (g[1] < 0) g[1] = g[0];
        // A half with no 2-D element, or any half when the store has records, falls back to
        // matching by node keys.
        for (int i = 0; i < 2; ++i)
            if (!AddFaceByElem2d(3, tri[i], cell, mesh, h[i], g[i])) AddFace(3, tri[i], cell, mesh, g[i]);
        return;
    }
    if (m < 3) return;
    // A collapsed face is kept from this way: its 2-D element stands for the corners before the
    // collapse, while the cell beyond brings the remaining triangle.
    if (m == n && AddFaceByElem2d(m, kept, cell, mesh, own, kGroupOfElem2d)) return;
    // The group is still sought under the uncollapsed corners and their type, since that is how a
    // 2-D element of this side would be stored.
    AddFaceOnce(m, kept, cell, mesh, n == 4 ? KVMESH_QUAD : KVMESH_TRI, node, own);
}

// Splits a listed quadrilateral along the diagonal from its first corner as found, and returns
// false for a face that is to stay whole. Where the list is in use, halves points at the entry
// found; it stays null when the table answered.
bool KvPolyhedralMeshExporter::SplitNonConformalQuad(KvMeshNodeHandle tri[2][3], const KvMeshNodeHandle quad[4],
                                                     const KvHexDominantMesh& mesh, const SplitHalves** halves) {
    if (halves) *halves = nullptr;
    uint32_t key[4];
    NodeKeys(key, 4, quad, mesh);
    KvMeshFaceKeyTable<4, KvMeshQuadCorners>::SortKeys(key);
    KvMeshNodeHandle b;
    if (!quadStart.empty()) {
        // A smallest key above the highest one listed has no run.
        if (static_cast<size_t>(key[0]) + 1 >= quadStart.size()) return false;
        for (uint32_t j = quadStart[key[0]]; j < quadStart[key[0] + 1] && b.IsNull(); ++j) {
            const ListedQuad& q = listedQuad[j];
            if (q.key[0] == key[1] && q.key[1] == key[2] && q.key[2] == key[3]) {
                b = q.first;
                if (halves && j < listedHalves.size()) *halves = &listedHalves[j];
            }
        }
        if (b.IsNull()) return false;
    } else {
        const NonConformalQuad* found =
            nonConformalQuadBits.MayHave<4>(key) ? nonConformalQuadTable.Find(key) : nullptr;
        if (!found) return false;
        b = found->corners.node[0];
    }
    int k = 0;
    while (k < 4 && quad[k] != b) ++k;
    if (k == 4) return false;
    // The diagonal joins quad[k] and quad[k + 2], and both triangles keep the winding of the
    // quadrilateral. For p q r s split from q, k is 1 and the triangles are q r s and s p q.
    for (int i = 0; i < 3; ++i) {
        tri[0][i] = quad[(k + i) % 4];
        tri[1][i] = quad[(k + 2 + i) % 4];
    }
    return true;
}

// Finds a face by its set of nodes, so the two cells sharing it may list the corners from any
// start and in either direction. Returns -1 when no cell has brought it yet.
int64_t KvPolyhedralMeshExporter::FindFace(int n, const KvMeshNodeHandle node[], const KvHexDominantMesh& mesh) {
    uint32_t key[4];
    NodeKeys(key, n, node, mesh);
    const int64_t* found;
    if (n == 3) {
        KvMeshFaceKeyTable<3, int64_t>::SortKeys(key);
        found = triangleTable.Find(key);
    } else {
        KvMeshFaceKeyTable<4, int64_t>::SortKeys(key);
        found = quadTable.Find(key);
    }
    return found ? *found : -1;
}

void KvPolyhedralMeshExporter::AddFace(int n, const KvMeshNodeHandle node[], int64_t cell,
                                       const KvHexDominantMesh& mesh, int32_t faceGroup) {
    const int64_t existing = FindFace(n, node, mesh);
    if (existing >= 0) {
        // Cells come in ascending order, so the first to bring a face owns it and the later,
        // higher one becomes its neighbour. The corners stay as the owner wound them.
        faceArray[existing].neighbour = static_cast<int32_t>(cell);
        return;
    }
    uint32_t key[4];
    NodeKeys(key, n, node, mesh);
    AppendFace(n, key, cell, faceGroup);
}

// Does as AddFace does, but seeks the face group itself, and does so only once the face is known
// to be new, so the second cell of an interior face costs no group search.
void KvPolyhedralMeshExporter::AddFaceOnce(int n, const KvMeshNodeHandle node[], int64_t cell,
                                           const KvHexDominantMesh& mesh, int groupType,
                                           const KvMeshNodeHandle groupNode[], KvMeshElem2dHandle own) {
    const int64_t existing = FindFace(n, node, mesh);
    if (existing >= 0) {
        faceArray[existing].neighbour = static_cast<int32_t>(cell);
        return;
    }
    uint32_t key[4];
    NodeKeys(key, n, node, mesh);
    AppendFace(n, key, cell, FaceGroupOf(mesh, own.IsNull() ? mesh.FindElem2dFromNodeList(groupType, groupNode) : own));
}

// Matches a face by the slot of its 2-D element instead of by its nodes. False means that nothing
// was done and the caller must match by keys; true means that the face has been dealt with here.
bool KvPolyhedralMeshExporter::AddFaceByElem2d(int n, const KvMeshNodeHandle node[], int64_t cell,
                                               const KvHexDominantMesh& mesh, KvMeshElem2dHandle elem2d,
                                               int32_t faceGroup) {
    if (faceOfElem2d.GetN() == 0 || elem2d.IsNull()) return false;
    int32_t& face = faceOfElem2d[elem2d.Get()];  // face indices are cell-sized: int32
    if (face >= 0) {
        faceArray[face].neighbour = static_cast<int32_t>(cell);
        return true;
    }
    uint32_t key[4];
    NodeKeys(key, n, node, mesh);
    if (faceGroup == kGroupOfElem2d) faceGroup = FaceGroupOf(mesh, elem2d);
    // The face is kept out of the key tables, so the second cell has to arrive with the same 2-D
    // element to find it. The slot is set only when the append worked.
    if (AppendFace(n, key, cell, faceGroup, false)) face = static_cast<int32_t>(faceArray.GetN() - 1);
    return true;
}

// Makes a face with an owner and no neighbour assigned; a second cell fills that in later. With
// enter set, the face can also be found by its nodes.
bool KvPolyhedralMeshExporter::AppendFace(int n, const uint32_t key[], int64_t cell, int32_t faceGroup, bool enter) {
    KvPolyhedralMeshFace f;
    for (int k = 0; k < n; ++k) f.node[k] = key[k];
    if (n == 3) f.node[3] = KVMESH_NULL_HANDLE;
    f.owner = static_cast<int32_t>(cell);
    f.faceGroup = faceGroup;
    const int64_t index = faceArray.GetN();
    if (!faceArray.Append(f)) return false;
    if (!enter) return true;
    // The keys are sorted in a copy, because the order in f is the winding that WriteFaces puts
    // out.
    uint32_t sorted[4] = {f.node[0], f.node[1], f.node[2], f.node[3]};
    if (n == 3) {
        KvMeshFaceKeyTable<3, int64_t>::SortKeys(sorted);
        triangleTable.FindOrAdd(sorted, index);
    } else {
        KvMeshFaceKeyTable<4, int64_t>::SortKeys(sorted);
        quadTable.FindOrAdd(sorted, index);
    }
    return true;
}

// Interior faces first, by owner and then neighbour, so that each owner's
// neighbours ascend; then the boundary faces by face group, those without
// one last.
void KvPolyhedralMeshExporter::SortFaceArrayByFaceGroupIdent() {
    Trace(kSort, 1);
    const int64_t n = faceArray.GetN();
    KvArray<KvPolyhedralMeshFace> boundary;
    KvArray<int32_t> group;
    KvArray<int64_t> order;
    // One pass: the interior faces close up in place (they only move
    // forward), each put among the faces of its owner by neighbour as it
    // comes (faces were made cell by cell, so owners already ascend, and
    // the order within an owner is kept stable); the few boundary faces
    // wait aside. Three passes read the array three times over.
    int64_t nInterior = 0;
    for (int64_t i = 0; i < n; ++i) {
        KvPolyhedralMeshFace f = faceArray[i];
        if (f.neighbour < 0) {
            const int64_t b = order.GetN();
            // Ungrouped faces sort as INT32_MAX, after any real group. order starts as 0, 1, 2 and
            // so on, to carry the old places through the sort.
            if (!boundary.Append(f) || !group.Append(f.faceGroup >= 0 ? f.faceGroup : INT32_MAX) || !order.Append(b))
                return;
            continue;
        }
        // An interior face belongs to no patch, whatever group its 2-D element had.
        f.faceGroup = -1;
        int64_t j = nInterior++;
        // For one owner, neighbours arriving as 9, 6, 8 become 6 9 and then 6 8 9. The strict
        // comparison leaves equal neighbours in their order.
        for (; j > 0 && faceArray[j - 1].owner == f.owner && faceArray[j - 1].neighbour > f.neighbour; --j)
            faceArray[j] = faceArray[j - 1];
        faceArray[j] = f;
    }
    Trace(kSort, 2);
    // Sorts the groups and moves the old places along: groups 3, none, 1 with places 0, 1, 2 leave
    // the places as 2, 0, 1.
    KvQuickSortFindingRange(group.GetN(), group.GetArray(), order.GetArray());
    Trace(kSort, 3);
    int64_t at = nInterior;
    for (int64_t i : order) faceArray[at++] = boundary[i];
    Trace(kSort, 4);
    // The tables hold face indices from before the sort, so they are of no more use, and no
    // further faces can be matched after this point.
    triangleTable.Clear();
    quadTable.Clear();
}

// Makes two parallel arrays, cell number and volume id, sorted by volume so that each zone is one
// unbroken run. The cell numbers are those of the face owners as long as mesh and store are the
// same as for MakeFaceArray.
void KvPolyhedralMeshExporter::MakeCellZoneList(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk) {
    zoneCell.Set(0, nullptr);
    zoneVolume.Set(0, nullptr);
    auto zone = [&](int64_t cell, int, const KvMeshNodeHandle*, int32_t volume, const KvMeshElem2dHandle*) {
        // Cells without a volume, among them the unusable store records, belong to no zone.
        if (volume < 0) return;
        zoneCell.Append(cell);
        zoneVolume.Append(volume);
    };
    ForEachCell<false>(mesh, bulk, zone);
    if (zoneVolume.GetN() > 1) KvQuickSortFindingRange(zoneVolume.GetN(), zoneVolume.GetArray(), zoneCell.GetArray());
    // Added after the sort, which would otherwise move it to the front. WriteCellZones relies on
    // this -1 to end its last run.
    zoneCell.Append(-1);
    zoneVolume.Append(-1);
}

// ---- Files -----------------------------------------------------------------------------

KVRESULT KvPolyhedralMeshExporter::SavePolyMesh(const char* directory, const KvHexDominantMesh& mesh) {
    using Writer = KVRESULT (KvPolyhedralMeshExporter::*)(KvMeshFileWriter&, const KvHexDominantMesh&);
    struct File {
        const char* name;
        Writer write;
    };
    static const File files[8] = {
        {"points", &KvPolyhedralMeshExporter::WritePoints},
        {"faces", &KvPolyhedralMeshExporter::WriteFaces},
        {"owner", &KvPolyhedralMeshExporter::WriteOwner},
        {"neighbour", &KvPolyhedralMeshExporter::WriteNeighbour},
        {"boundary", &KvPolyhedralMeshExporter::WriteBoundary},
        {"pointZones", &KvPolyhedralMeshExporter::WritePointZones},
        {"faceZones", &KvPolyhedralMeshExporter::WriteFaceZones},
        {"cellZones", &KvPolyhedralMeshExporter::WriteCellZones},
    };
    KvMeshFileWriter out[8];
    std::string path[8];
    bool ok = true;
    // The files are all opened before the first is written, so a directory that cannot be written
    // to fails before any work is done.
    for (int i = 0; i < 8 && ok; ++i) {
        path[i] = KvMakeFullPathName(directory ? directory : "", files[i].name);
        ok = out[i].Open(path[i].c_str());
    }
    // The writer's result is used as a truth value, which relies on KVOK being nonzero.
    for (int i = 0; i < 8 && ok; ++i) ok = (this->*files[i].write)(out[i], mesh) && out[i].IsOk();
    // A save that fails leaves none of its files behind.
    int closed = 0;
    while (ok && closed < 8) ok = out[closed++].Close();
    if (!ok) {
        // The file whose Close failed is counted in closed but not removed here; Abandon deals
        // with it and those after it. If the third fails, closed is 3 and the first two are
        // removed.
        for (int i = 0; i + 1 < closed; ++i) std::remove(path[i].c_str());
        for (KvMeshFileWriter& w : out) w.Abandon();
    }
    return ok ? KVOK : KVERR;
}

// The n-th line written must be point n - 1, which holds because the nodes come in the order in
// which MakeNodeIndexTable numbered them.
KVRESULT KvPolyhedralMeshExporter::WritePoints(KvMeshFileWriter& out, const KvHexDominantMesh& mesh) {
    WriteHeader(out, "vectorField", "points");
    out.Printf("%d\n(\n", static_cast<int>(nPoint));
    KvMeshTextBlock text(out);
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull() && out.IsOk(); h = mesh.FindNextNode(h)) {
        const KvMeshNode* n = mesh.nodeStore.Slot(h);
        int64_t index;
        // A node that no cell uses has no point number and is left out, in step with the count
        // above.
        if (!FindPoint(n->searchKey, &index)) continue;
        text.Char('(').Exponent3(n->pos.x, 16).Char(' ').Exponent3(n->pos.y, 16).Char(' ');
        text.Exponent3(n->pos.z, 16).Text(")\n");
    }
    // Text gathered in the block must go out before the closing bracket, which is printed straight
    // to the file.
    text.Flush();
    out.Printf(")\n");
    return KVOK;
}

KVRESULT KvPolyhedralMeshExporter::WriteFaces(KvMeshFileWriter& out, const KvHexDominantMesh&) {
    WriteHeader(out, "faceList", "faces");
    out.Printf("%d\n(\n", static_cast<int>(faceArray.GetN()));
    // A key that is no point's writes point 0, as the table's search gave.
    auto point = [&](uint32_t key) -> int64_t {
        int64_t index = 0;
        return FindPoint(key, &index) ? index : 0;
    };
    KvMeshTextBlock text(out);
    // The file's state is asked once per batch: asking per face took a
    // lock per face.
    const int64_t nFace = faceArray.GetN();
    // The inner loop moves i on, so this one has no step of its own.
    for (int64_t i = 0; i < nFace && out.IsOk();) {
        for (const int64_t end = std::min(nFace, i + kWriteBatch); i < end; ++i) {
            const KvPolyhedralMeshFace& f = faceArray[i];
            const int n = f.GetNumNode();
            char* p = text.Begin();
            *p++ = n == 3 ? '3' : '4';
            *p++ = '(';
            // A quadrilateral becomes a line such as "4(0 1 5 4)", with a blank between points and
            // the bracket after the last.
            for (int k = 0; k < n; ++k) {
                p = KvMeshTextBlock::FormatInt(p, point(f.node[k]));
                *p++ = k + 1 < n ? ' ' : ')';
            }
            *p++ = '\n';
            text.Commit(p);
        }
    }
    text.Flush();
    out.Printf(")\n");
    return KVOK;
}

// owner or neighbour: one cell label per face.
KVRESULT KvPolyhedralMeshExporter::WriteCellOfFace(KvMeshFileWriter& out, const char* object, int32_t KvPolyhedralMeshFace::*cell) {
    WriteHeader(out, "labelList", object);
    out.Printf("%d\n(\n", static_cast<int>(faceArray.GetN()));
    KvMeshTextBlock text(out);
    // Labels of up to 20 characters: 16 with their line ends fit one record.
    const int64_t nFace = faceArray.GetN();
    for (int64_t i = 0; i < nFace && out.IsOk();) {
        // A full batch of 1024 labels makes 64 records of 16; a record needs at most 16 * 21 = 336
        // characters.
        for (const int64_t batchEnd = std::min(nFace, i + kWriteBatch); i < batchEnd;) {
            char* p = text.Begin();
            for (const int64_t end = std::min(batchEnd, i + 16); i < end; ++i) {
                p = KvMeshTextBlock::FormatInt(p, faceArray[i].*cell);
                *p++ = '\n';
            }
            text.Commit(p);
        }
    }
    text.Flush();
    out.Printf(")\n");
    return KVOK;
}

KVRESULT KvPolyhedralMeshExporter::WriteOwner(KvMeshFileWriter& out, const KvHexDominantMesh&) {
    return WriteCellOfFace(out, "owner", &KvPolyhedralMeshFace::owner);
}

KVRESULT KvPolyhedralMeshExporter::WriteNeighbour(KvMeshFileWriter& out, const KvHexDominantMesh&) {
    // Boundary faces are listed too, with the negative value that marks them as having no
    // neighbour.
    return WriteCellOfFace(out, "neighbour", &KvPolyhedralMeshFace::neighbour);
}

// Builds the name from the group's place where it has one: the third group, called Inlet, gives
// "a00000002_Inlet". A group added after the places were noted goes by its name alone, as
// "aZoner_Orphan_00000006" does, and one with neither place nor name by its id, so that 7 gives
// "aFace007".
std::string KvPolyhedralMeshExporter::PatchName(const KvHexDominantMesh& mesh, int32_t id) const {
    const KvMeshFaceGroupItem* g = mesh.FindFaceGroup(id);
    std::string name;
    int32_t place;
    if (g && groupPlace.FindElement(static_cast<uint32_t>(id), &place)) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%08d_", place);
        name = std::string(prefix) + g->payload.name.GetText();
    } else if (g && g->payload.name.GetLength() > 0) {
        name = g->payload.name.GetText();
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "Face%03d", id);
        name = text;
    }
    MakeFoamName(name);
    return name;
}

// Turns each run of equal face groups into a patch, so the faces must have been sorted first; on
// an unsorted array one group would appear as several patches.
KVRESULT KvPolyhedralMeshExporter::WriteBoundary(KvMeshFileWriter& out, const KvHexDominantMesh& mesh) {
    WriteHeader(out, "polyBoundaryMesh", "boundary");
    struct Patch {
        std::string name;
        int64_t start;
        int64_t n;
    };
    KvArray<Patch> patch;
    int32_t previous = -1;
    for (int64_t i = 0; i < faceArray.GetN(); ++i) {
        const KvPolyhedralMeshFace& f = faceArray[i];
        if (f.neighbour >= 0) continue;
        // Boundary faces without a face group come last and form one patch.
        const int32_t id = f.faceGroup >= 0 ? f.faceGroup : INT32_MAX;
        // The start is the place in the whole face array. After 100 interior faces, groups 3, 3, 7
        // give a patch of 2 from face 100 and one of 1 from face 102.
        if (patch.GetN() == 0 || id != previous)
            patch.Append({id == INT32_MAX ? std::string("adefaultFaces") : PatchName(mesh, id), i, 0});
        ++patch[patch.GetN() - 1].n;
        previous = id;
    }
    // The count stands before the patches in the file, which is why they are gathered before any
    // is printed.
    out.Printf("%d\n(\n", static_cast<int>(patch.GetN()));
    for (const Patch& p : patch) {
        out.Printf("    %s\n    {\n        type            wall;\n", p.name.c_str());
        out.Printf("        nFaces          %d;\n", static_cast<int>(p.n));
        out.Printf("        startFace       %d;\n    }\n", static_cast<int>(p.start));
    }
    out.Printf(")\n");
    return KVOK;
}

// No point zones are made, but the file is still written with an empty list.
KVRESULT KvPolyhedralMeshExporter::WritePointZones(KvMeshFileWriter& out, const KvHexDominantMesh&) {
    WriteHeader(out, "regIOobject", "pointZones");
    out.Printf("0\n()\n");
    return KVOK;
}

KVRESULT KvPolyhedralMeshExporter::WriteFaceZones(KvMeshFileWriter& out, const KvHexDominantMesh&) {
    WriteHeader(out, "regIOobject", "faceZones");
    out.Printf("0\n()\n");
    return KVOK;
}

// Writes a zone for each run in the arrays of MakeCellZoneList, which must have been called for
// this mesh.
KVRESULT KvPolyhedralMeshExporter::WriteCellZones(KvMeshFileWriter& out, const KvHexDominantMesh& mesh) {
    WriteHeader(out, "regIOobject", "cellZones");
    KvHashTable<const KvMeshVolumeItem*> volume(16);
    for (const KvMeshVolumeItem* v = mesh.FindNextVolume(nullptr); v; v = mesh.FindNextVolume(v))
        volume.AddElement(static_cast<uint32_t>(VolumeIdent(v->payload)), v);
    int zones = 0;
    // A zone is counted at each change of volume, the closing -1 left out: 2 2 5 -1 gives 2 zones.
    for (int64_t i = 0; i < zoneVolume.GetN(); ++i)
        if (zoneVolume[i] >= 0 && (i == 0 || zoneVolume[i] != zoneVolume[i - 1])) ++zones;
    out.Printf("%d\n", zones);
    if (zones == 0) {
        out.Printf("()\n");
        return KVOK;
    }
    out.Printf("(\n");
    for (int64_t first = 0; first < zoneVolume.GetN() && zoneVolume[first] >= 0 && out.IsOk();) {
        const int32_t id = zoneVolume[first];
        // The scan for the end needs no length test: id is not negative here, so the closing -1
        // stops it.
        int64_t end = first;
        while (zoneVolume[end] == id) ++end;
        // A volume id that the mesh does not list gives null, and the zone is then named by number
        // like an unnamed one: 5 becomes "Volume005".
        const KvMeshVolumeItem* v = volume.FindElement(static_cast<uint32_t>(id));
        if (v && v->payload.name.GetLength() > 0) {
            std::string name = v->payload.name.GetText();
            MakeFoamName(name);
            out.Printf("%s\n", name.c_str());
        } else {
            out.Printf("Volume%03d\n", id);
        }
        out.Printf("{\n    type cellZone;\ncellLabels      List<label>\n%d\n(\n", static_cast<int>(end - first));
        KvMeshTextBlock text(out);
        // Cells are written by their number in the ForEachCell order, the same labels that the
        // owner and neighbour files use.
        for (int64_t i = first; i < end; ++i) text.Int(static_cast<int>(zoneCell[i])).Char('\n');
        text.Flush();
        out.Printf(")\n;\n}\n");
        first = end;
    }
    out.Printf(")\n");
    return KVOK;
}
