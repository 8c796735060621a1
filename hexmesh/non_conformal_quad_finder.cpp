/*
 * Finds quadrilateral faces left without a matching quadrilateral whose diagonal is an edge of
 * some other face, in a mesh and an optional bulk store. Make walks the faces twice: the first
 * walk pairs off equal faces, the second looks up the edges of quadrilaterals and unpaired
 * triangles among the diagonals still waiting. Pairing first works on gathered records split by
 * hash; where diagonals are ambiguous, the tables are emptied and faces are toggled one by one
 * instead. Matching then uses either sorted diagonal lists or a hash table, depending on whether
 * diagonalStart was filled. Records outlive the working tables, and Verify checks them against the
 * mesh.
 */
#include "hexmesh/non_conformal_quad_finder.h"

#include <algorithm>
#include <chrono>

#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "hexmesh/elem3d_face_walk.h"

namespace {

int ElapsedSeconds(std::chrono::steady_clock::time_point start) {
    // The cast cuts off fractions, so 1.9 seconds prints as 1. The steady clock keeps the
    // difference from going negative when the system time is set.
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

// Make with its timing lines.
void TimedMake(KvMeshNonConformalQuadFinder& finder, const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk,
               int nThread) {
    KvPrintf("Making...\n");
    const auto start = std::chrono::steady_clock::now();
    finder.Make(mesh, bulk, nThread);
    KvPrintf("Done in %d sec.\n", ElapsedSeconds(start));
}

// The live quadrilaterals that triangles (or another quadrilateral) cover
// along a diagonal.
int64_t CountCoveredQuads(const KvHexDominantMesh& mesh) {
    int64_t n = 0;
    // Room for two triangles of three nodes; only the success of the call matters here, the nodes
    // are not read.
    KvMeshNodeHandle tri[6];
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h))
        if (mesh.elem2dStore.Slot(h)->GetType() == KVMESH_QUAD && mesh.GetTriangulationOfQuad(tri, h)) ++n;
    return n;
}

bool CountsAgree(int64_t found, int64_t actual) {
    // Compared in 64 bits; the casts below serve only the %d of the messages.
    if (found == actual) {
        KvPrintf("Number of non-conformal quads agreed.\n");
        return true;
    }
    KvPrintf("Discrepancy in the number of non-conformal quads.\n");
    KvPrintf("  New data structure=%d\n", static_cast<int>(found));
    KvPrintf("  Actual=%d\n", static_cast<int>(actual));
    return false;
}

void QuadKeys(uint32_t key[4], const KvHexDominantMesh& mesh, const KvMeshNodeHandle node[4]) {
    for (int k = 0; k < 4; ++k) {
        // A corner that has no node gets the null key, so the array is filled in each case.
        const KvMeshNode* n = mesh.GetNode(node[k]);
        key[k] = n ? n->searchKey : KVMESH_NULL_HANDLE;
    }
}

}  // namespace

// ---- Collection ---------------------------------------------------------------------

namespace {

// The sorted keys of corners a and b.
void DiagonalKey(uint32_t out[2], uint32_t a, uint32_t b) {
    // Gives one key for both directions of an edge: (9, 5) and (5, 9) both become 5, 9.
    out[0] = a < b ? a : b;
    out[1] = a < b ? b : a;
}

// Calls fn(diagonal, slot) for both diagonals of every stored quad.
template <typename Store, typename Fn>
void ForEachStoredDiagonal(const Store& quads, Fn fn) {
    // Visits each slot of the store without asking whether it was freed. The callers run right
    // after PairGatheredFaces has appended the waiting quads, before any slot can be released.
    for (int64_t slot = 0; slot < quads.GetN(); ++slot) {
        uint32_t ac[2], bd[2];
        DiagonalKey(ac, quads[slot].key[0], quads[slot].key[2]);
        DiagonalKey(bd, quads[slot].key[1], quads[slot].key[3]);
        fn(ac, slot);
        fn(bd, slot);
    }
}

// A quadrilateral's two diagonals, each sorted, the smaller pair first: the
// same for every corner order of the same quadrilateral.
void DiagonalPair(uint32_t out[4], const uint32_t key[4]) {
    uint32_t ac[2], bd[2];
    DiagonalKey(ac, key[0], key[2]);
    DiagonalKey(bd, key[1], key[3]);
    // Ties on the smaller key are broken by the larger. Corners 5, 7, 9, 6 give diagonals 5-9 and
    // 6-7, hence 5, 9, 6, 7; starting at 7, or going round backwards, gives the same four. The
    // order 5, 9, 7, 6 has diagonals 5-7 and 6-9 and is a different quadrilateral.
    const bool acFirst = ac[0] < bd[0] || (ac[0] == bd[0] && ac[1] <= bd[1]);
    const uint32_t* first = acFirst ? ac : bd;
    const uint32_t* second = acFirst ? bd : ac;
    out[0] = first[0];
    out[1] = first[1];
    out[2] = second[0];
    out[3] = second[1];
}

}  // namespace

// Runs one walk over the faces. The field triangle selects the work: 1 takes triangles, 0
// quadrilaterals, 2 both. With gather set, faces are only recorded for PairGatheredFaces;
// otherwise equal faces cancel at once in the tables. Two calls may run at the same time, so each
// must touch only the members of its own kind.
void KvMeshNonConformalQuadFinder::Collect(AddQllTriOrQuadInfo* info) {
    KvMeshNonConformalQuadFinder& finder = *info->finder;
    auto noElement = [] {};
    // Triangles count by key set; a waiting quadrilateral keeps its
    // elem2d's corner order, which its record is reported in.
    using C = KvMeshWalkCorners;
    const bool triangles = info->triangle != 0;
    const bool quads = info->triangle != 1;
    if (info->gather) {
        // Room for every face of its kind at once: growing by copies
        // would move the gathered faces about once more over.
        int64_t n[5] = {};
        // Indexed by face size: one prism adds 2 to n[3] and 3 to n[4]. The sizes must be known
        // before Make of the runs, which is why the elements are counted ahead of the walk.
        auto count = [&](int type, int64_t elements) {
            for (int s = 0; s < KvMeshNumFaceTable[type]; ++s) n[KvMeshFaceSizeTable[type][s]] += elements;
        };
        const KvHexDominantMesh& mesh = *info->mesh;
        size_t corners = 0;
        for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();
             h = mesh.FindNextElem3d(h)) {
            const int type = mesh.elem3dStore.Slot(h)->GetType();
            count(type, 1);
            corners += static_cast<size_t>(KvMeshNumNodeTable[type]);
        }
        // The keys the triangle walk fills, counted here with the faces.
        if (triangles && finder.keys_ && !finder.keys_->IsMade()) finder.keys_->RequestFill(corners);
        if (info->bulk) {
            count(KVMESH_TET, info->bulk->GetNumTet());
            count(KVMESH_PRISM, info->bulk->GetNumPrism());
            count(KVMESH_PYRAMID, info->bulk->GetNumPyramid());
            count(KVMESH_HEX, info->bulk->GetNumHex());
        }
        if (triangles) {
            finder.gatheredTriangle.Make(n[3]);
            finder.nGatheredTriangle = 0;
        }
        if (quads) {
            finder.gatheredQuad.Make(n[4]);
            finder.nGatheredQuad = 0;
        }
    }
    auto toggle = [&](const KvMeshWalkFace& f) {
        uint32_t key[3] = {f.key[0], f.key[1], f.key[2]};
        // Sorting makes the two sides of a shared triangle, which list its corners in different
        // orders, give the same key.
        KvMeshFaceKeyTable<3, uint8_t>::SortKeys(key);
        if (info->gather) {
            // The index is the triangle's place in the walk. Make counts triangles the same way in
            // its second walk and uses that number to find the bit set by PairGatheredTriangles.
            const auto index = static_cast<uint32_t>(finder.nGatheredTriangle++);
            finder.gatheredTriangle.Add(KvMeshMixKeys(key, 3), {{key[0], key[1], key[2]}, index});
        } else {
            // The second sight of a key takes the first away, so the table ends up with the
            // triangles seen an odd number of times.
            finder.triangleTable.Toggle(key, 1);
        }
    };
    auto wait = [&](const KvMeshWalkFace& f) {
        if (info->gather) {
            uint32_t pair[4];
            DiagonalPair(pair, f.key);
            // Hashed by the diagonals, so that equal quads meet in one run, but stored in the
            // corner order of the face, which Report later turns into the record.
            finder.gatheredQuad.Add(KvMeshMixKeys(pair, 4), {{f.key[0], f.key[1], f.key[2], f.key[3]}});
            ++finder.nGatheredQuad;
        } else {
            finder.AddQuad(f);
        }
    };
    auto face = [&](const KvMeshWalkFace& f) {
        ++info->nFace;
        if (f.n == 3 && triangles) toggle(f);
        if (f.n == 4 && quads) wait(f);
    };
    // Only the triangle walk reads (and first fills) the corner keys.
    KvMeshCornerKeys* keys = finder.keys_;
    if (triangles && quads)
        KvMeshWalkElem3dFaces<C::kElement, C::kElem2d>(*info->mesh, info->bulk, nullptr, nullptr, noElement, face,
                                                       keys);
    else if (triangles)
        KvMeshWalkElem3dFaces<C::kElement, C::kSkip>(*info->mesh, info->bulk, nullptr, nullptr, noElement, face,
                                                     keys);
    else
        KvMeshWalkElem3dFaces<C::kSkip, C::kElem2d>(*info->mesh, info->bulk, nullptr, nullptr, noElement, face);
}

void KvMeshNonConformalQuadFinder::RunCollectors(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk,
                                                 int nThread, int gather) {
    AddQllTriOrQuadInfo info[2];
    for (int i = 0; i < 2; ++i) {
        info[i].finder = this;
        info[i].mesh = &mesh;
        info[i].bulk = bulk;
        info[i].triangle = i == 0 ? 1 : 0;
        info[i].gather = gather;
    }
    // The collectors write disjoint members and only read mesh and store. The
    // helper runs record 0 on a new thread (or, when none can be started, on
    // the caller) and record 1 on the caller.
    if (nThread >= 2) {
        // Two tasks are the most there are, one per kind of face, so a higher nThread brings
        // nothing more here.
        KvRunInParallel(&KvMeshNonConformalQuadFinder::Collect, 2, info);
    } else {
        info[0].triangle = 2;  // one walk for both
        Collect(&info[0]);
    }
}

// ---- Pairing in runs ------------------------------------------------------------------

void KvMeshNonConformalQuadFinder::PairGatheredTriangles() {
    // One bit per gathered triangle, rounded up to whole words: 65 triangles take 2 words. With no
    // triangles the vector stays empty, and Make then falls back on triangleTable, which is empty
    // too.
    oddTriangle.assign(static_cast<size_t>((nGatheredTriangle + 63) / 64), 0);
    KvMeshFaceKeyTable<3, uint32_t> count;
    // Each record's counter as its first pass found it: the table, sized
    // for the run, never moves an entry, and a second search per record
    // cost as much as the first.
    std::vector<uint32_t*> counter;
    for (int r = 0; r < gatheredTriangle.GetNumRun(); ++r) {
        count.Reset();
        count.Reserve(gatheredTriangle.GetRunSize(r));
        counter.clear();
        gatheredTriangle.ForEachInRun(r, [&](const GatheredTriangle& t) {
            uint32_t* c = count.FindOrAdd(t.key, 0);  // null keys: no face
            if (c) ++*c;
            // Pushed even when null, so that the second pass, which steps through the counters by
            // position, stays in line with the records.
            counter.push_back(c);
        });
        size_t j = 0;
        gatheredTriangle.ForEachInRun(r, [&](const GatheredTriangle& t) {
            const uint32_t* c = counter[j++];
            // Every copy of an odd triangle gets its bit, not just the last one. Index 70 sets bit
            // 6 of word 1.
            if (c && (*c & 1)) oddTriangle[t.index >> 6] |= uint64_t(1) << (t.index & 63);
        });
        // Only after the second pass, which still reads the run's records.
        gatheredTriangle.FreeRun(r);
    }
    gatheredTriangle.Clear();
}

// Leaves in quadStore the quads that wait and in oddTriangle the triangles that count. Returns
// false when the result could depend on the order in which faces come, or a record cannot be
// stored; members may then be partly filled, so the caller has to run CleanUpTables before
// collecting again.
bool KvMeshNonConformalQuadFinder::PairGatheredFaces() {
    // GatheredTriangle holds a 32-bit index, so a larger count would wrap and mark the wrong
    // triangles.
    if (nGatheredTriangle > UINT32_MAX) return false;
    // Quadrilaterals on the same diagonals: every second one takes the
    // waiting one away, so what waits at the end is the last of an odd
    // number, as long as no diagonal is shared with another pair.
    struct Count {
        uint32_t n;
        WaitingQuad last;
    };
    struct DiagonalOf {
        uint32_t diagonal[2];
    };
    KvMeshFaceKeyTable<4, Count> groups;
    std::vector<WaitingQuad> waiting;
    KvMeshHashRuns<DiagonalOf> diagonal;
    diagonal.Make(nGatheredQuad);
    bool clean = true;
    for (int r = 0; r < gatheredQuad.GetNumRun() && clean; ++r) {
        groups.Reset();
        groups.Reserve(gatheredQuad.GetRunSize(r));
        gatheredQuad.ForEachInRun(r, [&](const WaitingQuad& q) {
            for (uint32_t k : q.key) clean = clean && k != KVMESH_NULL_HANDLE;
            uint32_t pair[4];
            DiagonalPair(pair, q.key);
            if (Count* c = groups.FindOrAdd(pair, Count{0, {}})) {
                ++c->n;
                c->last = q;
            }
        });
        groups.ForEach([&](const auto& g) {
            // Both diagonals join the same two keys, as with corners 5, 5, 9, 9. One diagonal
            // would then lead to the same quad twice, which the lists cannot hold.
            if (g.key[0] == g.key[2] && g.key[1] == g.key[3]) clean = false;
            const DiagonalOf d[2] = {{{g.key[0], g.key[1]}}, {{g.key[2], g.key[3]}}};
            // Groups of even count add their diagonals too: taken one by one, such a quad waits
            // for a while and can change how another on the same diagonal is paired.
            for (const DiagonalOf& e : d) diagonal.Add(KvMeshMixKeys(e.diagonal, 2), e);
            // Of three equal quads the second cancels the first and the third waits, so the last
            // one seen is kept, with its own corner order.
            if (g.value.n & 1) waiting.push_back(g.value.last);
        });
        gatheredQuad.FreeRun(r);
    }
    gatheredQuad.Clear();
    groups.Clear();
    KvMeshFaceKeyTable<2, uint8_t> seen;
    for (int r = 0; r < diagonal.GetNumRun() && clean; ++r) {
        seen.Reset();
        seen.Reserve(diagonal.GetRunSize(r));
        // Each group added its diagonals once, so meeting one again means two different quads
        // share it, as 1, 2, 3, 4 and 1, 5, 3, 6 share 1-3. That sends Make to the one-by-one
        // tables.
        diagonal.ForEachInRun(r, [&](const DiagonalOf& d) { clean = clean && seen.Toggle(d.diagonal, 1); });
        diagonal.FreeRun(r);
    }
    diagonal.Clear();
    if (!clean) return false;
    // Left until the quads have passed, since a fallback rebuilds the triangles in triangleTable
    // and would waste this work.
    PairGatheredTriangles();
    for (const WaitingQuad& q : waiting) {
        // Read before Append, when the count is the index the new quad will get.
        const int64_t slot = quadStore.GetN();
        if (!quadStore.Append(q)) return false;
        if (slot > highestSlot) highestSlot = slot;
    }
    if (ListDiagonals()) return true;
    // Reached when the lists were refused: the same waiting quads go into the hash table, two
    // diagonals each.
    quadDiagonalTable.Reserve(2 * static_cast<int64_t>(waiting.size()));
    ForEachStoredDiagonal(quadStore, [&](const uint32_t d[2], int64_t slot) { AddSlot(d, slot); });
    return true;
}

// Builds a counting sort of the diagonals by their smaller key. The ends for key k lie in
// diagonalEnd from diagonalStart[k] up to, not including, diagonalStart[k + 1]. Returns false
// before writing any member when there is nothing to list or the range is too wide; an empty
// diagonalStart is how Make knows that the hash table is in use.
bool KvMeshNonConformalQuadFinder::ListDiagonals() {
    const int64_t n = quadStore.GetN();
    // Slots are kept as int32_t and each quad takes two places in diagonalEnd, hence half the
    // limit.
    if (n == 0 || n > INT32_MAX / 2) return false;
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (int64_t slot = 0; slot < n; ++slot) {
        const WaitingQuad& q = quadStore[slot];
        for (uint32_t k : {std::min(q.key[0], q.key[2]), std::min(q.key[1], q.key[3])}) {
            lowest = std::min(lowest, k);
            highest = std::max(highest, k);
        }
    }
    // A start per key in the range: worth it only while the range is about
    // as long as the list (else the table is the smaller of the two).
    const uint64_t range = uint64_t(highest) + 2;
    // With 1000 waiting quads, for example, the range may reach 81536.
    if (range > 16 * static_cast<uint64_t>(n) + 65536) return false;
    diagonalStart.assign(static_cast<size_t>(range), 0);
    // Counted one place further up, so that the running sum below turns the counts into starts.
    // For a single quad 5, 7, 9, 6 the diagonals are 5-9 and 6-7: places 6 and 7 get 1 each, and
    // the sums give start 0 for key 5 and 1 for key 6.
    ForEachStoredDiagonal(quadStore, [&](const uint32_t d[2], int64_t) { ++diagonalStart[d[0] + 1]; });
    for (size_t k = 1; k < diagonalStart.size(); ++k) diagonalStart[k] += diagonalStart[k - 1];
    diagonalEnd.resize(static_cast<size_t>(2 * n));
    // A copy to advance while filling, as diagonalStart itself must keep the starts. The last
    // entry is only an end and needs no cursor.
    std::vector<uint32_t> next(diagonalStart.begin(), diagonalStart.end() - 1);
    ForEachStoredDiagonal(quadStore, [&](const uint32_t d[2], int64_t slot) {
        diagonalEnd[next[d[0]]++] = {d[1], static_cast<int32_t>(slot)};
    });
    matchedSlot.assign(static_cast<size_t>((n + 63) / 64), 0);
    // -1 means no record yet; MatchListedEdges writes the index when it reports the slot.
    recordOfSlot_.assign(static_cast<size_t>(n), -1);
    nUnmatched = n;
    return true;
}

// Keeps a lone slot in the table entry itself and moves to a list in spilledSlots only when a
// second one shares the diagonal. From then on the list holds all the slots, and d->slot is no
// longer read.
void KvMeshNonConformalQuadFinder::AddSlot(const uint32_t diagonal[2], int64_t slot) {
    DiagonalSlots* d = quadDiagonalTable.FindOrAdd(diagonal, DiagonalSlots());
    if (!d) return;
    if (d->slot < 0 && d->spill < 0) {  // new
        d->slot = static_cast<int32_t>(slot);
        return;
    }
    if (d->spill < 0) {
        if (freeSpill.empty()) {
            d->spill = static_cast<int32_t>(spilledSlots.size());
            spilledSlots.emplace_back();
        } else {
            d->spill = freeSpill.back();
            freeSpill.pop_back();
        }
        // The slot held so far goes in first; assign also clears whatever a reused list contained.
        spilledSlots[static_cast<size_t>(d->spill)].assign(1, d->slot);
    }
    spilledSlots[static_cast<size_t>(d->spill)].push_back(static_cast<int32_t>(slot));
}

void KvMeshNonConformalQuadFinder::RemoveSlot(const uint32_t diagonal[2], int64_t slot) {
    DiagonalSlots* d = quadDiagonalTable.Find(diagonal);
    if (!d) return;
    if (d->spill < 0) {
        if (d->slot == slot) quadDiagonalTable.Erase(diagonal);
        return;
    }
    std::vector<int32_t>& list = spilledSlots[static_cast<size_t>(d->spill)];
    const auto at = std::find(list.begin(), list.end(), static_cast<int32_t>(slot));
    // A slot that is not on the list leaves everything as it was.
    if (at == list.end()) return;
    *at = list.back();  // the last takes its place
    list.pop_back();
    // A list that shrinks to one slot stays a list; OnlySlot copes with both forms.
    if (!list.empty()) return;
    // The list number must be saved before Erase, which removes the entry d points into.
    freeSpill.push_back(d->spill);
    quadDiagonalTable.Erase(diagonal);
}

// The one slot waiting on the diagonal, or -1 when none or several do.
int64_t KvMeshNonConformalQuadFinder::OnlySlot(const DiagonalSlots* d) const {
    if (!d) return -1;
    if (d->spill < 0) return d->slot;
    const std::vector<int32_t>& list = spilledSlots[static_cast<size_t>(d->spill)];
    return list.size() == 1 ? list[0] : -1;
}

void KvMeshNonConformalQuadFinder::CopySlots(KvArray<int64_t, 8>& out, const uint32_t diagonal[2]) {
    // Emptied first, so a diagonal without an entry gives an empty list rather than the slots of
    // the previous edge.
    out.Set(0, nullptr);
    const DiagonalSlots* d = quadDiagonalTable.Find(diagonal);
    if (!d) return;
    if (d->spill < 0) {
        out.Append(d->slot);
        return;
    }
    for (int32_t s : spilledSlots[static_cast<size_t>(d->spill)]) out.Append(s);
}

// Takes one quad in the one-by-one way: it either cancels an equal waiting quad or starts to wait
// itself.
void KvMeshNonConformalQuadFinder::AddQuad(const KvMeshWalkFace& face) {
    uint32_t ac[2], bd[2];
    DiagonalKey(ac, face.key[0], face.key[2]);
    DiagonalKey(bd, face.key[1], face.key[3]);
    const int64_t first = OnlySlot(quadDiagonalTable.Find(ac));
    // Both diagonals must lead to the same single slot. If several quads wait on either one,
    // OnlySlot gives -1, nothing is cancelled and the new quad waits as well.
    if (first >= 0 && first == OnlySlot(quadDiagonalTable.Find(bd))) {
        RemoveQuad(first);
        return;
    }
    WaitingQuad q;
    for (int k = 0; k < 4; ++k) q.key[k] = face.key[k];
    int64_t slot;
    if (freeSlot.GetN() > 0) {
        slot = freeSlot[freeSlot.GetN() - 1];
        // Drops the number just taken, so the slot cannot be handed out twice.
        freeSlot.Alloc(freeSlot.GetN() - 1, 1);
        quadStore[slot] = q;
    } else {
        slot = quadStore.GetN();
        if (!quadStore.Append(q)) return;
    }
    AddSlot(ac, slot);
    AddSlot(bd, slot);
    if (slot > highestSlot) highestSlot = slot;
}

// Takes the quad off both diagonals before its slot is offered for reuse. The stored corners
// remain until AddQuad overwrites them.
void KvMeshNonConformalQuadFinder::RemoveQuad(int64_t slot) {
    const WaitingQuad& q = quadStore[slot];
    uint32_t ac[2], bd[2];
    DiagonalKey(ac, q.key[0], q.key[2]);
    DiagonalKey(bd, q.key[1], q.key[3]);
    RemoveSlot(ac, slot);
    RemoveSlot(bd, slot);
    freeSlot.Append(slot);
}

// ---- Matching ------------------------------------------------------------------------

// The quadrilateral's record, its corners turned so that corner 0 is on
// the matched diagonal.
void KvMeshNonConformalQuadFinder::Report(const WaitingQuad& q, const uint32_t edge[2]) {
    // The edge is one of the two diagonals, so testing corner 0 is enough. Corners 5, 7, 9, 6
    // matched by edge 6-7 turn by one into 7, 9, 6, 5, which puts the diagonal at corners 0 and 2,
    // where NoteHalf and the self-test expect it.
    const int turn = q.key[0] == edge[0] || q.key[0] == edge[1] ? 0 : 1;
    Found r;
    for (int k = 0; k < 4; ++k) r.key[k] = q.key[(k + turn) % 4];
    result.Append(r);  // corners looked up by FindCorners
}

void KvMeshNonConformalQuadFinder::NoteHalf(int64_t r, const KvMeshWalkFace& face) {
    if (face.n != 3 || face.elem2d.IsNull()) return;
    Found& found = result[r];
    int onDiagonal = 0;
    uint32_t off = 0;
    for (int k = 0; k < 3; ++k) {
        if (face.key[k] == found.key[0] || face.key[k] == found.key[2])
            ++onDiagonal;
        else
            off = face.key[k];
    }
    // A triangle is a half only if it contains the whole diagonal; off is then its one remaining
    // corner.
    if (onDiagonal != 2) return;
    // Side 0 lies at corner 1 of the record and side 1 at corner 3. A triangle with any other
    // third corner folds away from the quad and is not noted.
    const int side = off == found.key[1] ? 0 : off == found.key[3] ? 1 : -1;
    // The first triangle found for a side is kept.
    if (side >= 0 && found.half[side].IsNull()) found.half[side] = face.elem2d;
}

// The next corner is found by a test, not a remainder: a division by a
// count known only at run time was the dearest step of these loops.
void KvMeshNonConformalQuadFinder::MatchEdges(const KvMeshWalkFace& face) {
    KvArray<int64_t, 8> slots;
    for (int i = 0; i < face.n; ++i) {
        const uint32_t edge[2] = {face.key[i], face.key[i + 1 < face.n ? i + 1 : 0]};
        uint32_t sorted[2];
        DiagonalKey(sorted, edge[0], edge[1]);
        // The filter can pass an edge that is no diagonal, in which case CopySlots finds nothing,
        // but one it rejects is surely absent.
        if (!diagonalBits.MayHave<2>(sorted)) continue;
        // Works on a copy because RemoveQuad changes the very list being stepped through.
        CopySlots(slots, sorted);
        for (int64_t s : slots) {
            // Must come before RemoveQuad, which gives the slot away.
            Report(quadStore[s], edge);
            NoteHalf(result.GetN() - 1, face);
            RemoveQuad(s);
        }
    }
}

// MatchEdges on the diagonal lists: one slot per diagonal at most, and a
// matched slot is marked rather than taken out, which is the same when no
// other slot shares its diagonals.
void KvMeshNonConformalQuadFinder::MatchListedEdges(const KvMeshWalkFace& face) {
    for (int i = 0; i < face.n; ++i) {
        const uint32_t edge[2] = {face.key[i], face.key[i + 1 < face.n ? i + 1 : 0]};
        uint32_t sorted[2];
        DiagonalKey(sorted, edge[0], edge[1]);
        // Widened before adding one, so that the largest 32-bit key does not wrap to 0 and pass
        // the test.
        if (static_cast<size_t>(sorted[0]) + 1 >= diagonalStart.size()) continue;
        for (uint32_t j = diagonalStart[sorted[0]]; j < diagonalStart[sorted[0] + 1]; ++j) {
            const DiagonalEnd& d = diagonalEnd[j];
            if (d.key != sorted[1]) continue;
            uint64_t& word = matchedSlot[static_cast<size_t>(d.slot >> 6)];
            const uint64_t bit = uint64_t(1) << (d.slot & 63);
            // Only the first edge to meet the diagonal makes a record; later ones just add to it.
            if (!(word & bit)) {
                Report(quadStore[d.slot], edge);
                recordOfSlot_[static_cast<size_t>(d.slot)] = static_cast<int32_t>(result.GetN() - 1);
                word |= bit;
                --nUnmatched;
            }
            // The other half comes on the same diagonal once its slot is matched.
            NoteHalf(recordOfSlot_[static_cast<size_t>(d.slot)], face);
            break;
        }
    }
}

namespace {

// Some element of mesh or store has a quadrilateral face: else no quad can
// wait, and nothing is found.
bool AnyQuadFace(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk) {
    // The counts of the store answer at once; the mesh is searched only after that, up to the
    // first quadrilateral face.
    if (bulk && (bulk->GetNumPrism() > 0 || bulk->GetNumPyramid() > 0 || bulk->GetNumHex() > 0)) return true;
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
        const int type = mesh.elem3dStore.Slot(h)->GetType();
        for (int s = 0; s < KvMeshNumFaceTable[type]; ++s)
            if (KvMeshFaceSizeTable[type][s] == 4) return true;
    }
    return false;
}

}  // namespace

void KvMeshNonConformalQuadFinder::Make(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, int nThread,
                                        const KvKeyStore* excludedKey, const KvKeyStore* excludedIndex) {
    // Results of an earlier call go first, so the early return below leaves an empty result.
    CleanUp();
    // A tetrahedral mesh: the whole walk and pairing would find nothing.
    if (!AnyQuadFace(mesh, bulk)) return;
    keys_ = cornerKeys ? cornerKeys : &ownCornerKeys_;
    keys_->RequestFill();
    RunCollectors(mesh, bulk, nThread, 1);
    if (!PairGatheredFaces()) {
        // Drops the half-built lists; a leftover oddTriangle or diagonalStart would steer the
        // second walk to the wrong structure.
        CleanUpTables();
        RunCollectors(mesh, bulk, nThread, 0);
    }
    const bool listed = !diagonalStart.empty();
    if (!listed) {
        diagonalBits.Make(quadDiagonalTable.GetN());
        quadDiagonalTable.ForEach([this](const auto& entry) { diagonalBits.Add<2>(entry.key); });
    }
    // Empty after the one-by-one collection, which leaves the unpaired triangles in triangleTable.
    if (oddTriangle.empty()) {
        triangleBits.Make(triangleTable.GetN());
        triangleTable.ForEach([this](const auto& entry) { triangleBits.Add<3>(entry.key); });
    }
    // A face's edges are looked up as unordered pairs: any corner order.
    // Every triangle is counted, so that the n-th one of this walk is the
    // n-th one gathered, excluded elements' included.
    int64_t triangle = 0;
    KvMeshWalkElem3dFaces<KvMeshWalkCorners::kElement>(mesh, bulk, nullptr, nullptr, [] {},
                                                       [&](const KvMeshWalkFace& f) {
        // Must stay ahead of all the returns, or later triangles would read the bits of others.
        // Quadrilaterals get -1 and skip the parity test below.
        const int64_t t = f.n == 3 ? triangle++ : -1;
        if (listed ? nUnmatched == 0 : quadDiagonalTable.GetN() == 0) return;  // nothing waits any more
        // A negative record means an element of the mesh, looked up by its key; otherwise it is
        // the index in the bulk store. Excluded elements took part in the pairing and are only
        // kept from matching, and a null list excludes nothing.
        if (f.record < 0 ? excludedKey && excludedKey->IsIncluded(f.elemKey)
                         : excludedIndex && excludedIndex->IsIncluded(static_cast<uint32_t>(f.record)))
            return;
        if (t >= 0) {
            if (!oddTriangle.empty()) {
                // An even count means the triangle is met by its equal on the other side, so it
                // cannot be the cover of a quad.
                if (!(oddTriangle[static_cast<size_t>(t >> 6)] >> (t & 63) & 1)) return;
            } else {
                uint32_t key[3] = {f.key[0], f.key[1], f.key[2]};
                KvMeshFaceKeyTable<3, uint8_t>::SortKeys(key);
                if (!triangleBits.MayHave<3>(key) || !triangleTable.Find(key)) return;
            }
        }
        if (listed)
            MatchListedEdges(f);
        else
            MatchEdges(f);
    }, keys_);
    ownCornerKeys_.Clear();
    // The pointer may refer to keys the caller owns, so it is not kept past the call.
    keys_ = nullptr;
    CleanUpTables();
    FindCorners(mesh);
}

// The corners of the records by their keys, some records ahead of the
// lookups: one at a time, each lookup waited for its bucket.
void KvMeshNonConformalQuadFinder::FindCorners(const KvHexDominantMesh& mesh) {
    // Record i is prefetched while record i - 8 is looked up; the loop runs 8 steps past n to
    // finish the last ones. With n = 3, steps 0 to 2 prefetch and steps 8 to 10 resolve.
    constexpr int64_t kAhead = 8;
    const int64_t n = result.GetN();
    for (int64_t i = 0; i < n + kAhead; ++i) {
        if (i < n)
            for (uint32_t key : result[i].key) mesh.nodeKeyTable.Prefetch(key);
        if (i < kAhead) continue;
        Found& r = result[i - kAhead];
        for (int k = 0; k < 4; ++k) r.node[k] = mesh.FindNodeFromSearchKey(r.key[k]);
    }
}

KVRESULT KvMeshNonConformalQuadFinder::GetNonConformalQuad(KvMeshNodeHandle node[4], int64_t i) const {
    // An index out of range leaves the outputs untouched.
    if (i < 0 || i >= result.GetN()) return KVERR;
    for (int k = 0; k < 4; ++k) node[k] = result[i].node[k];
    return KVOK;
}

KVRESULT KvMeshNonConformalQuadFinder::GetNonConformalQuad(KvMeshNodeHandle node[4], uint32_t key[4], int64_t i) const {
    if (i < 0 || i >= result.GetN()) return KVERR;
    for (int k = 0; k < 4; ++k) {
        node[k] = result[i].node[k];
        key[k] = result[i].key[k];
    }
    return KVOK;
}

KVRESULT KvMeshNonConformalQuadFinder::GetNonConformalQuadHalves(KvMeshElem2dHandle half[2], int64_t i) const {
    if (i < 0 || i >= result.GetN()) return KVERR;
    // half[0] is the triangle at corner 1 and half[1] the one at corner 3; a side for which none
    // was noted is null.
    half[0] = result[i].half[0];
    half[1] = result[i].half[1];
    return KVOK;
}

void KvMeshNonConformalQuadFinder::CleanUpTables() {
    quadDiagonalTable.Clear();
    // Swapping with an empty vector releases the memory, which clear would keep. The result is
    // left alone, as Make calls this after matching and still needs the records.
    std::vector<std::vector<int32_t>>().swap(spilledSlots);
    std::vector<int32_t>().swap(freeSpill);
    freeSlot.Set(0, nullptr);
    freeSlot.Shrink();
    quadStore.CleanUp();
    triangleTable.Clear();
    diagonalBits.Clear();
    triangleBits.Clear();
    gatheredTriangle.Clear();
    gatheredQuad.Clear();
    std::vector<uint64_t>().swap(oddTriangle);
    std::vector<uint32_t>().swap(diagonalStart);
    std::vector<DiagonalEnd>().swap(diagonalEnd);
    std::vector<uint64_t>().swap(matchedSlot);
    std::vector<int32_t>().swap(recordOfSlot_);
    nUnmatched = 0;
}

void KvMeshNonConformalQuadFinder::CleanUp() {
    CleanUpTables();
    result.CleanUp();
    highestSlot = 0;
}

// ---- Self-test -------------------------------------------------------------------------

bool KvMeshNonConformalQuadFinder::CheckFirstRecords(const KvHexDominantMesh& mesh,
                                                     KvFixedLengthToMultiHashTable<int, 4, 1>& quads,
                                                     KvKeyPairStore& diagonals) {
    for (int64_t i = 0; i < result.GetN(); ++i) {
        const Found& r = result[i];
        uint32_t key[4];
        // Keys are taken anew from the node handles, so this also tests the lookups of
        // FindCorners.
        QuadKeys(key, mesh, r.node);
        if (quads.FindElement(4, key)) {
            KvPrintf("Duplicate quad detection!\n");
            return false;
        }
        quads.AddElement(4, key, 1);
        const KvMeshElem2dHandle quad = mesh.FindElem2dFromNodeList(KVMESH_QUAD, r.node);
        KvMeshNodeHandle tri[6];
        if (quad.IsNull() || !mesh.GetTriangulationOfQuad(tri, quad)) {
            KvPrintf("False detection!\n");
            return false;
        }
        // Corners 0 and 2 are the matched diagonal. Two records on one diagonal count as an error
        // here, which is why Verify may fail on meshes with partly shared quads.
        if (diagonals.IsIncluded(key[0], key[2])) {
            KvPrintf("Duplicate diagonal edge detection!\n");
            KvPrintf("  NodePos[0] %s\n", mesh.GetNodePosition(r.node[0]).Txt("%10.6lf %10.6lf %10.6lf"));
            KvPrintf("  NodePos[1] %s\n", mesh.GetNodePosition(r.node[2]).Txt("%10.6lf %10.6lf %10.6lf"));
            return false;
        }
        // Both tables are kept for CheckSecondRecords to compare the bulk run with.
        diagonals.AddKey(key[0], key[2]);
        if (mesh.FindEdge(r.node[0], r.node[2]).IsNull()) {
            KvPrintf("Wrong diagonal edge\n");
            return false;
        }
    }
    return true;
}

bool KvMeshNonConformalQuadFinder::CheckSecondRecords(const KvHexDominantMesh& mesh,
                                                      KvFixedLengthToMultiHashTable<int, 4, 1>& quads,
                                                      const KvKeyPairStore& diagonals) {
    // Tests membership instead of comparing by index, since the walk over the bulk store may
    // deliver the records in another order.
    for (int64_t i = 0; i < result.GetN(); ++i) {
        uint32_t key[4];
        QuadKeys(key, mesh, result[i].node);
        if (!quads.FindElement(4, key)) {
            KvPrintf("False quad detection!\n");
            return false;
        }
        if (!diagonals.IsIncluded(key[0], key[2])) {
            KvPrintf("False diagonal-edge detection!\n");
            return false;
        }
    }
    return true;
}

KVRESULT KvMeshNonConformalQuadFinder::Verify(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, int nThread) {
    KvBulkElem3dStore temporary;
    KvBulkElem3dStore* store = bulk ? bulk : &temporary;
    KvPrintf("Note: This function may return error if partially-shared quad is permitted.\n");
    // The first run and the count of the actual quads both need the elements in the mesh itself.
    store->MoveAllElem3dToMesh(mesh);

    KvPrintf("Testing main data structure.\n");
    TimedMake(*this, mesh, nullptr, nThread);
    KvFixedLengthToMultiHashTable<int, 4, 1> quads(16);
    KvKeyPairStore diagonals(16);
    bool passed = CheckFirstRecords(mesh, quads, diagonals);
    int64_t actual = 0;
    if (passed) {
        actual = CountCoveredQuads(mesh);
        passed = CountsAgree(result.GetN(), actual);
    }
    if (passed) {
        KvPrintf("Testing bulk data structure.\n");
        // Done only after the first run has passed; on a failure the elements stay in the mesh.
        store->PushToBulk(mesh, 1, nullptr);
        TimedMake(*this, mesh, store, nThread);
        // The count is compared first, because the membership test alone would not notice missing
        // records.
        passed = CountsAgree(result.GetN(), actual) && CheckSecondRecords(mesh, quads, diagonals);
    }
    // A store made here must not take the elements with it.
    if (!bulk) temporary.MoveAllElem3dToMesh(mesh);
    KvPrintf(passed ? "Verification passed.\n" : "**************** Verification Error!!!! ****************\n");
    return passed ? KVOK : KVERR;
}
