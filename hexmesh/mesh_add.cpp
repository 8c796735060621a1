#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_stamps.h"
#include "hexmesh/mesh_internal.h"

KvMeshNodeHandle KvHexDominantMesh::AddNode(const KvVec3& pos) {
    KvMeshNodeHandle h;
    KvMeshNode* n = nullptr;
    if (!nodeStore.Create(h, n)) {
        KvErrorPrintf("KvHexDominantMesh::AddNode()\n");
        KvErrorPrintf("  Out of memory.\n");
        return KvMeshNodeHandle();
    }
    // A reused slot still holds its old record: reset every field.
    n->edgeList.Set(0, nullptr);
    n->elem2dList.Set(0, nullptr);
    n->elem3dList.Set(0, nullptr);
    n->nFrozenElem3d = n->nFrozenElem2d = n->nFrozenEdge = 0;
    n->state = 0;
    n->searchKey = kvmesh::IssueKey(nodeKeyCounter, "node search keys exhausted");
    nodeKeyTable.AddElement(n->searchKey, h);
    nodeSerialCacheValid = 0;
    bboxCacheValid = 0;
    n->pos = pos;
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->Touch(h);
    return h;
}

KvMeshEdgeHandle KvHexDominantMesh::AddEdge(KvMeshNodeHandle a, KvMeshNodeHandle b) {
    // Nodes must be live and distinct: an edge of a dead node or a loop edge
    // would corrupt the node lists it enters.
    KvMeshNode* na = GetNode(a);
    KvMeshNode* nb = GetNode(b);
    if (!na || !nb) return KvMeshEdgeHandle();
    if (a == b) {
        KvErrorPrintf("KvHexDominantMesh::AddEdge()\n");
        KvErrorPrintf("  The same node is given twice.\n");
        return KvMeshEdgeHandle();
    }
    KvMeshEdgeHandle h;
    if (FindEdgeByNodes(h, a, b)) {
        KvErrorPrintf("KvHexDominantMesh::AddEdge()\n");
        KvErrorPrintf("  The edge already exists.\n");
        return KvMeshEdgeHandle();
    }
    return NewEdge(a, b, na, nb);
}

KvMeshEdgeHandle KvHexDominantMesh::NewEdge(KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNode* na, KvMeshNode* nb) {
    KvMeshEdgeHandle h;
    KvMeshEdge* e = nullptr;
    if (!edgeStore.Create(h, e)) {
        KvErrorPrintf("KvHexDominantMesh::AddEdge()\n");
        KvErrorPrintf("  Out of memory.\n");
        return KvMeshEdgeHandle();
    }
    e->node[0] = a;
    e->node[1] = b;
    e->elem2dList.Set(0, nullptr);
    e->elem3dList.Set(0, nullptr);
    e->nFrozenElem3d = e->nFrozenElem2d = 0;
    e->state = 0;
    e->constEdgeId = -1;
    e->searchKey = kvmesh::IssueKey(edgeKeyCounter, "edge search keys exhausted");
    if (!staleSearchTables) edgeKeyTable.AddElement(e->searchKey, h);
    edgeSerialCacheValid = 0;
    na->edgeList.Append(h);
    nb->edgeList.Append(h);
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->Touch(a), s->Touch(b);
    return h;
}

namespace {

template <typename R>
KvMeshEdgeHandle EdgeOfRecord(const KvHexDominantMesh& mesh, const R* r, KvMeshNodeHandle a, KvMeshNodeHandle b) {
    if (!r) return KvMeshEdgeHandle();
    const int n = r->GetNumEdge();
    for (int i = 0; i < n; ++i) {
        const KvMeshEdge* e = mesh.GetEdge(r->edge[i]);
        if (e && ((e->node[0] == a && e->node[1] == b) || (e->node[0] == b && e->node[1] == a))) return r->edge[i];
    }
    return KvMeshEdgeHandle();
}

}  // namespace

KvMeshEdgeHandle KvHexDominantMesh::FindEdgeOfElem(const KvMeshElem2d* elem, KvMeshNodeHandle a,
                                                   KvMeshNodeHandle b) const {
    return EdgeOfRecord(*this, elem, a, b);
}

KvMeshEdgeHandle KvHexDominantMesh::FindEdgeOfElem(const KvMeshElem3d* elem, KvMeshNodeHandle a,
                                                   KvMeshNodeHandle b) const {
    return EdgeOfRecord(*this, elem, a, b);
}

// ---- Faces and elements -------------------------------------------------------

bool KvHexDominantMesh::CheckCorners(const char* heading, int n, const KvMeshNodeHandle node[]) const {
    // Readers feed corner lists from files: refuse dead and repeated nodes
    // before anything is made (a repeated corner would make a loop edge and
    // an element whose corners cannot be rebuilt from its edges).
    for (int i = 0; i < n; ++i)
        if (!GetNode(node[i])) return false;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (node[i] == node[j]) {
                KvErrorPrintf("%s", heading);
                KvErrorPrintf("  The same node is given twice.\n");
                return false;
            }
        }
    }
    return true;
}

bool KvHexDominantMesh::NodeKeys(int n, const KvMeshNodeHandle node[], uint32_t key[]) const {
    for (int i = 0; i < n; ++i) {
        const KvMeshNode* r = GetNode(node[i]);
        if (!r) return false;
        key[i] = r->searchKey;
    }
    return true;
}

void KvHexDominantMesh::EnterElem2dTable(const KvMeshElem2d* f, KvMeshElem2dHandle h, bool fresh) {
    KvMeshNodeHandle corner[4];
    EnterElem2dTable(f->GetNodeList(corner), corner, h, fresh);
}

void KvHexDominantMesh::EnterElem2dTable(int n, const KvMeshNodeHandle corner[], KvMeshElem2dHandle h, bool fresh) {
    if (staleSearchTables) return;
    uint32_t key[4];
    if (!NodeKeys(n, corner, key)) return;
    EnterElem2dKeys(n, key, h, fresh);
}

void KvHexDominantMesh::EnterElem2dKeys(int n, const uint32_t key[], KvMeshElem2dHandle h, bool fresh) {
    if (n == 3) {
        if (!staleSearchTables) fresh ? triangleTable.AddNewElement(3, key, h) : triangleTable.AddElement(3, key, h);
    } else if (n == 4) {
        if (!staleSearchTables) fresh ? quadTable.AddNewElement(4, key, h) : quadTable.AddElement(4, key, h);
    }
}

void KvHexDominantMesh::RemoveElem2dTable(const KvMeshElem2d* f, KvMeshElem2dHandle h) {
    KvMeshNodeHandle corner[4];
    uint32_t key[4];
    const int n = f->GetNodeList(corner);
    if (!NodeKeys(n, corner, key)) return;
    if (n == 3) {
        if (!staleSearchTables) triangleTable.DeleteElement(3, key, h);
    } else if (n == 4) {
        if (!staleSearchTables) quadTable.DeleteElement(4, key, h);
    }
}

// Takes back a face whose sides could not all be made: sides from nDone on
// (made from the last side down) lose it, edges made for it go again.
void KvHexDominantMesh::UndoElem2d(KvMeshElem2dHandle h, int nDone, const KvMeshNodeHandle node[], int nNewEdge,
                                   const KvMeshEdgeHandle newEdge[]) {
    KvMeshElem2d* f = elem2dStore.Slot(h);
    const int n = KvMeshNumNodeTable[f->GetType()];
    for (int i = n - 1; i >= nDone; --i) {
        kvmesh::RemoveFromList(edgeStore.Slot(f->edge[i])->elem2dList, h);
        kvmesh::RemoveFromList(nodeStore.Slot(node[i])->elem2dList, h);
    }
    for (int k = 0; k < nNewEdge; ++k) {
        KvMeshEdge* e = edgeStore.Slot(newEdge[k]);
        kvmesh::RemoveFromList(nodeStore.Slot(e->node[0])->edgeList, newEdge[k]);
        kvmesh::RemoveFromList(nodeStore.Slot(e->node[1])->edgeList, newEdge[k]);
        if (!staleSearchTables) edgeKeyTable.DeleteElement(e->searchKey);
        edgeStore.Delete(newEdge[k]);
    }
    if (!staleSearchTables) elem2dKeyTable.DeleteElement(f->searchKey);
    elem2dStore.Delete(h);
}

KvMeshElem2dHandle KvHexDominantMesh::AddElem2d(int type, const KvMeshNodeHandle node[],
                                                const KvMeshElem2d* const hint[]) {
    return AddElem2dOn(type, node, hint, false);
}

KvMeshElem2dHandle KvHexDominantMesh::AddElem2dOn(int type, const KvMeshNodeHandle node[],
                                                  const KvMeshElem2d* const hint[], bool fresh, bool checked,
                                                  const uint32_t* sortedKey) {
    return AddElem2dAs(type, node, hint, fresh, checked, sortedKey);
}

template <typename Type>
KvMeshElem2dHandle KvHexDominantMesh::AddElem2dAs(Type typeValue, const KvMeshNodeHandle node[],
                                                  const KvMeshElem2d* const hint[], bool fresh, bool checked,
                                                  const uint32_t* sortedKey, const KvMeshEdgeHandle* side) {
    const int type = typeValue;
    const char* heading = "KvHexDominantMesh::AddElem2d()\n";
    if (!KvMeshIsElem2dType(type)) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Wrong elemet type.\n");
        return KvMeshElem2dHandle();
    }
    const int n = KvMeshNumNodeTable[type];
    if (!checked && !CheckCorners(heading, n, node)) return KvMeshElem2dHandle();

    KvMeshElem2dHandle h;
    KvMeshElem2d* f = nullptr;
    if (!elem2dStore.Create(h, f)) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Out of memory.\n");
        return KvMeshElem2dHandle();
    }
    f->state = 0;
    // The edge rows of the type are read while undoing.
    if (!elem2dStore.aside.SetType(*f, type)) {
        elem2dStore.Delete(h);
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Out of memory.\n");
        return KvMeshElem2dHandle();
    }
    f->meshId = meshId;
    f->faceGroupId = -1;
    f->elem3dList.Set(0, nullptr);
    f->nFrozenElem3d = 0;
    f->searchKey = kvmesh::IssueKey(elem2dKeyCounter, "elem2d search keys exhausted");
    if (!staleSearchTables) elem2dKeyTable.AddElement(f->searchKey, h);
    elem2dSerialCacheValid = 0;

    KvMeshEdgeHandle made[4];
    int nMade = 0;
    for (int i = n - 1; i >= 0; --i) {
        const KvMeshNodeHandle p = node[i], q = node[(i + 1) % n];
        KvMeshEdgeHandle e;
        if (side) e = side[i];
        if (e.IsNull() && hint && hint[i]) e = FindEdgeOfElem(hint[i], p, q);
        if (e.IsNull() && !FindEdgeByNodes(e, p, q)) {
            // The corners are live and distinct, and the edge was just
            // looked for: AddEdge's checks would only repeat the search.
            e = NewEdge(p, q, nodeStore.Slot(p), nodeStore.Slot(q));
            if (e.IsNull()) {
                KvErrorPrintf("%s", heading);
                KvErrorPrintf("  Out of memory.\n");
                UndoElem2d(h, i + 1, node, nMade, made);
                return KvMeshElem2dHandle();
            }
            made[nMade++] = e;
        }
        edgeStore.Slot(e)->elem2dList.Append(h);
        nodeStore.Slot(p)->elem2dList.Append(h);
        f->edge[i] = e;
        if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->Touch(p);
    }
    // The corners just given are the face's: not read back through its edges.
    if (sortedKey && n == 3) {
        if (!staleSearchTables) triangleTable.AddNewSorted(sortedKey, h);
    } else {
        EnterElem2dTable(n, node, h, fresh);
    }
    return h;
}

KvMeshElem3dHandle KvHexDominantMesh::AddElem3d(int type, const KvMeshNodeHandle node[]) {
    return AddElem3dOn(type, node, nullptr);
}

KvMeshElem3dHandle KvHexDominantMesh::AddTetOnKnownFaces(const KvMeshNodeHandle node[4],
                                                         KvMeshElem2dHandle opposite[4]) {
    // A tet's face slot k is the face without corner k.
    static_assert([] {
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 3; ++j)
                if (KvMeshFaceTable[KVMESH_TET][k][j] == k) return false;
        return true;
    }());
    KvMeshElem2dHandle* const known[KVMESH_MAX_FACE] = {&opposite[0], &opposite[1], &opposite[2], &opposite[3]};
    return AddElem3dOn(KVMESH_TET, node, known);
}

KvMeshElem3dHandle KvHexDominantMesh::AddElem3dOnFaces(int type, const KvMeshNodeHandle node[],
                                                       KvMeshElem2dHandle* const face[]) {
    return AddElem3dOn(type, node, face);
}

KvMeshElem3dHandle KvHexDominantMesh::AddElem3dOnFaces(int type, const KvMeshNodeHandle node[],
                                                       KvMeshElem2dHandle* const face[], int nNear,
                                                       const KvMeshElem3dHandle near[], const KvMeshEdgeHandle* held,
                                                       uint32_t handedOver) {
    if (type == KVMESH_TET)
        return AddElem3dAs(std::integral_constant<int, KVMESH_TET>{}, node, face, nNear, near, held, handedOver);
    return AddElem3dAs(type, node, face, nNear, near, held, handedOver);
}

KvMeshElem3dHandle KvHexDominantMesh::AddTetOnFacesAndEdges(const KvMeshNodeHandle node[4],
                                                            KvMeshElem2dHandle* const face[],
                                                            const KvMeshEdgeHandle edge[6]) {
    return AddElem3dAs(std::integral_constant<int, KVMESH_TET>{}, node, face, 0, nullptr, edge);
}

KvMeshElem3dHandle KvHexDominantMesh::AddElem3dOn(int type, const KvMeshNodeHandle node[],
                                                  KvMeshElem2dHandle* const known[]) {
    if (type == KVMESH_TET) return AddElem3dAs(std::integral_constant<int, KVMESH_TET>{}, node, known);
    return AddElem3dAs(type, node, known);
}

template <typename Type>
KvMeshElem3dHandle KvHexDominantMesh::AddElem3dAs(Type typeValue, const KvMeshNodeHandle node[],
                                                  KvMeshElem2dHandle* const known[], int nNear,
                                                  const KvMeshElem3dHandle* near, const KvMeshEdgeHandle* held,
                                                  uint32_t handedOver) {
    const int type = typeValue;
    const char* heading = "KvHexDominantMesh::AddElem3d()\n";
    if (!KvMeshIsElem3dType(type)) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Wrong elemet type.\n");
        return KvMeshElem3dHandle();
    }
    const int nNode = KvMeshNumNodeTable[type];
    if (!CheckCorners(heading, nNode, node)) return KvMeshElem3dHandle();

    int nFace = 0, nEdge = 0, faceSize[KVMESH_MAX_FACE];
    KvMeshNodeHandle faceNode[KVMESH_MAX_FACE][4];
    KvMeshNodeHandle edgeNode[KVMESH_MAX_EDGE][2];
    MakeFaceListFromNodeList(nFace, faceSize, faceNode, type, node);
    MakeEdgeListFromNodeList(nEdge, edgeNode, type, node);
    // A tet's faces are triangles: a size the compiler knows turns the
    // walks round a face into straight code, with no division for the wrap.
    const auto sizeOf = [&faceSize](int f) __attribute__((always_inline)) {
        if constexpr (std::is_same_v<Type, int>)
            return faceSize[f];
        else
            return 3;
    };
    KvMeshElem2dHandle* knownOf[KVMESH_MAX_FACE] = {};
    if (known) std::copy(known, known + nFace, knownOf);
    // Each face lookup below misses the cache twice (bucket, then entry):
    // on a mesh past the caches ask for the triangles' memory first, so
    // their misses overlap.
    const bool far = IsPastCaches();
    uint32_t key[KVMESH_MAX_FACE][4];
    bool keyed[KVMESH_MAX_FACE] = {};
    // A triangle the caller asks to have made is entered on keys sorted
    // here too, not read again from its corners when it is made.
    bool toMake[KVMESH_MAX_FACE] = {};
    {
        // The corners passed CheckCorners: live, their records read in place.
        for (int f = 0; f < nFace; ++f) {
            const bool ask = !knownOf[f] || knownOf[f]->IsNull();
            if (ask && faceSize[f] == 3) {
                for (int j = 0; j < 3; ++j) key[f][j] = nodeStore.Slot(faceNode[f][j])->searchKey;
                // The table hashes its tuples sorted, and its mix depends on
                // the order: unsorted keys would warm some other bucket.
                uint32_t* k = key[f];
                if (k[0] > k[1]) std::swap(k[0], k[1]);
                if (k[1] > k[2]) std::swap(k[1], k[2]);
                if (k[0] > k[1]) std::swap(k[0], k[1]);
                keyed[f] = !knownOf[f];
                toMake[f] = !keyed[f];
                if (far) triangleTable.PrefetchBucket(key[f]);
            }
        }
        for (int f = 0; f < nFace && far; ++f)
            if (keyed[f]) triangleTable.PrefetchEntries(key[f]);
    }

    // The edges the near elements hold, by edge slot: the records they name
    // are read by whoever replaces them anyway, where the faces' records and
    // the corners' edge lists would be read for this alone.
    KvMeshEdgeHandle nearEdge[KVMESH_MAX_EDGE];
    int8_t slotOf[KVMESH_MAX_NODE][KVMESH_MAX_NODE];
    // Edges handed by the caller stand where the near elements' would.
    const bool byEdge = nNear > 0 || held;
    if (byEdge) {
        for (auto& row : slotOf) std::fill(row, row + KVMESH_MAX_NODE, int8_t(-1));
        for (int e = 0; e < nEdge; ++e) {
            const int a = KvMeshEdgeTable[type][e][0], b = KvMeshEdgeTable[type][e][1];
            slotOf[a][b] = slotOf[b][a] = static_cast<int8_t>(e);
        }
    }
    if (nNear > 0) {
        // Each end's corner place: eight handles compared at once, the
        // places beyond the corners holding the null handle, which no edge
        // end is.
        uint32_t padded[KVMESH_MAX_NODE];
        for (int i = 0; i < KVMESH_MAX_NODE; ++i) padded[i] = i < nNode ? node[i].Get() : KvMeshNodeHandle().Get();
#if defined(__SSE2__)
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + 4));
        const auto cornerOf = [lo, hi](KvMeshNodeHandle h) __attribute__((always_inline)) {
            const __m128i v = _mm_set1_epi32(static_cast<int>(h.Get()));
            return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, v))) |
                   _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(hi, v))) << 4;
        };
#else
        const auto cornerOf = [&padded](KvMeshNodeHandle h) {
            int mask = 0;
            for (int i = 0; i < KVMESH_MAX_NODE; ++i) mask |= (padded[i] == h.Get() ? 1 : 0) << i;
            return mask;
        };
#endif
        // Edges handed over spare the walk; the check build walks anyway
        // to compare.
#ifdef KVMESH_CHECK_HANDED_EDGES
        int left = nEdge;
#else
        int left = held ? 0 : nEdge;
#endif
        for (int k = 0; k < nNear && left > 0; ++k) {
            if (!elem3dStore.IsLive(near[k])) continue;
            const KvMeshElem3d* r = elem3dStore.Slot(near[k]);
            for (int j = 0; j < r->GetNumEdge(); ++j) {
                const KvMeshEdgeHandle x = r->edge[j];
                if (!edgeStore.IsLive(x)) continue;
                const KvMeshEdge* rec = edgeStore.Slot(x);
                const int a = cornerOf(rec->node[0]), b = cornerOf(rec->node[1]);
                if (a == 0 || b == 0) continue;
                const int e = slotOf[__builtin_ctz(static_cast<unsigned>(a))][__builtin_ctz(static_cast<unsigned>(b))];
                if (e >= 0 && nearEdge[e].IsNull()) {
                    nearEdge[e] = x;
                    --left;
                }
            }
        }
#ifdef KVMESH_CHECK_HANDED_EDGES
        if (held && !std::equal(held, held + nEdge, nearEdge)) {
            std::fprintf(stderr, "edges handed for an element differ from those its near elements hold\n");
            std::abort();
        }
#endif
    }
    if (held) std::copy(held, held + nEdge, nearEdge);
    // An edge not handed is looked for among the edge records of its end
    // with fewer edges when its faces are made, after the face lookups:
    // on a mesh past the caches those records are asked for now, so their
    // misses overlap the lookups'.
    if (held && far)
        for (int e = 0; e < nEdge; ++e)
            if (held[e].IsNull()) {
                const KvMeshNode* na = nodeStore.Slot(edgeNode[e][0]);
                const KvMeshNode* nb = nodeStore.Slot(edgeNode[e][1]);
                if (nb->edgeList.GetN() < na->edgeList.GetN()) na = nb;
                for (KvMeshEdgeHandle x : na->edgeList) __builtin_prefetch(edgeStore.Slot(x));
            }
    // The near elements' edge on side k of face f, or null.
    const auto nearSide = [&](int f, int k) __attribute__((always_inline)) {
        const auto& row = KvMeshFaceTable[type][f];
        return nearEdge[slotOf[row[k]][row[(k + 1) % sizeOf(f)]]];
    };

    KvMeshElem2dHandle face[KVMESH_MAX_FACE];
    const KvMeshElem2d* faceRec[KVMESH_MAX_FACE] = {};
    bool made[KVMESH_MAX_FACE] = {};
    // Every face that exists is looked up before any is made: a face made
    // then takes its sides from all the faces found, not only from those
    // before it, where it would walk a node's edges. Making a face enters
    // no other corners in the table, so each lookup finds what it would later.
    for (int f = 0; f < nFace; ++f) {
        const int shape = faceSize[f] == 3 ? KVMESH_TRI : KVMESH_QUAD;
        KvMeshElem2dHandle* given = knownOf[f];
        // A triangle keyed above is looked up on its sorted keys, and one
        // not found is entered on them: no second walk of its bucket.
        if (given) {
            face[f] = *given;
        } else if (keyed[f]) {
            const auto found = triangleTable.FindSorted(key[f]);
            face[f] = found && found->GetN() > 0 ? (*found)[0] : KvMeshElem2dHandle();
        } else {
            face[f] = FindElem2dFromNodeList(shape, faceNode[f]);
        }
        if (!face[f].IsNull()) faceRec[f] = elem2dStore.Slot(face[f]);
    }
    // The edge between two corners on face g, as FindEdgeOfElem would find
    // it there, with no edge record read for a face made here (its side k
    // runs from its corner k to the next) and each side of a found face read
    // once (a tet asks one face for three edges). A face with a side that is
    // not live answers null, for FindEdgeOfElem to report.
    KvMeshNodeHandle sideEnd[KVMESH_MAX_FACE][4][2];
    int8_t sides[KVMESH_MAX_FACE];
    std::fill(sides, sides + KVMESH_MAX_FACE, int8_t(-1));
    const auto edgeOn = [&](int g, KvMeshNodeHandle a, KvMeshNodeHandle b) __attribute__((always_inline)) {
        const KvMeshElem2d* fr = faceRec[g];
        if (made[g]) {
            const int n = sizeOf(g);
            for (int k = 0; k < n; ++k) {
                const KvMeshNodeHandle p = faceNode[g][k], q = faceNode[g][(k + 1) % n];
                if ((p == a && q == b) || (p == b && q == a)) return fr->edge[k];
            }
            return KvMeshEdgeHandle();
        }
        if (sides[g] < 0) {
            const int n = fr->GetNumEdge();
            sides[g] = static_cast<int8_t>(n);
            for (int k = 0; k < n; ++k) {
                if (!edgeStore.IsLive(fr->edge[k])) {
                    sides[g] = 0;
                    break;
                }
                const KvMeshEdge* x = edgeStore.Slot(fr->edge[k]);
                sideEnd[g][k][0] = x->node[0];
                sideEnd[g][k][1] = x->node[1];
            }
        }
        for (int k = 0; k < sides[g]; ++k) {
            const KvMeshNodeHandle p = sideEnd[g][k][0], q = sideEnd[g][k][1];
            if ((p == a && q == b) || (p == b && q == a)) return fr->edge[k];
        }
        return KvMeshEdgeHandle();
    };
    for (int f = 0; f < nFace; ++f) {
        if (!face[f].IsNull()) continue;
        const int shape = faceSize[f] == 3 ? KVMESH_TRI : KVMESH_QUAD;
        KvMeshElem2dHandle* given = knownOf[f];
        // A side is on the face across it, whether made above, found or
        // known from a neighbour: a look at that face rather than a walk
        // over a node's edges.
        const KvMeshElem2d* hint[4] = {};
        KvMeshEdgeHandle side[4];
        for (int k = 0; k < sizeOf(f); ++k) {
            if (byEdge && !(side[k] = nearSide(f, k)).IsNull()) continue;
            const int g = KvMeshFaceHintTable[type][f][k];
            if (g < 0 || !faceRec[g]) continue;
            hint[k] = faceRec[g];
            side[k] = edgeOn(g, faceNode[f][k], faceNode[f][(k + 1) % sizeOf(f)]);
        }
        const uint32_t* sortedKey = keyed[f] || toMake[f] ? key[f] : nullptr;
        if constexpr (std::is_same_v<Type, int>)
            face[f] = AddElem2dAs(shape, faceNode[f], hint, given != nullptr, true, sortedKey, side);
        else  // every face of a tet is a triangle
            face[f] = AddElem2dAs(std::integral_constant<int, KVMESH_TRI>{}, faceNode[f], hint, given != nullptr,
                                  true, sortedKey, side);
        if (given) *given = face[f];
        if (face[f].IsNull()) {
            // A face that could not be made has no record to take edges from.
            KvErrorPrintf("%s", heading);
            KvErrorPrintf("  Out of memory.\n");
            return KvMeshElem3dHandle();
        }
        made[f] = true;
        faceRec[f] = elem2dStore.Slot(face[f]);
    }

    KvMeshEdgeHandle edge[KVMESH_MAX_EDGE];
    for (int e = 0; e < nEdge; ++e) {
        const int s = KvMeshEdgeSourceTable[type][e];
        const KvMeshNodeHandle a = edgeNode[e][0], b = edgeNode[e][1];
        if (byEdge && !nearEdge[e].IsNull()) {
            edge[e] = nearEdge[e];
            continue;
        }
        edge[e] = edgeOn(s, a, b);
        if (edge[e].IsNull()) edge[e] = FindEdgeOfElem(faceRec[s], a, b);
        if (edge[e].IsNull()) {
            KvErrorPrintf("%s", heading);
            KvErrorPrintf("  At least one edge is missing.\n");
            return KvMeshElem3dHandle();
        }
    }

    KvMeshElem3dHandle h;
    KvMeshElem3d* r = nullptr;
    if (!elem3dStore.Create(h, r)) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Out of memory.\n");
        return KvMeshElem3dHandle();
    }
    r->meshId = meshId;
    r->state = 0;
    if (!elem3dStore.aside.SetType(*r, type)) {
        elem3dStore.Delete(h);
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Out of memory.\n");
        return KvMeshElem3dHandle();
    }
    r->volumeId = -1;
    r->searchKey = kvmesh::IssueKey(elem3dKeyCounter, "elem3d search keys exhausted");
    if (!staleSearchTables) elem3dKeyTable.AddElement(r->searchKey, h);
    elem3dSerialCacheValid = 0;

    // Lists handed over get the element from the delete that follows.
    for (int i = 0; i < nNode; ++i)
        if (!(handedOver >> i & 1u)) nodeStore.Slot(node[i])->elem3dList.Append(h);
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this))
        for (int i = 0; i < nNode; ++i) s->Touch(node[i]);
    for (int e = 0; e < nEdge; ++e) {
        r->edge[e] = edge[e];
        if (!(handedOver >> (KVMESH_MAX_NODE + e) & 1u)) edgeStore.Slot(edge[e])->elem3dList.Append(h);
    }
    for (int f = 0; f < nFace; ++f) {
        r->face[f] = face[f];
        elem2dStore.Slot(face[f])->elem3dList.Append(h);
    }
    return h;
}
