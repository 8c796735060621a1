// Topological tests that the hex-dominant element generation asks before it
// builds a hexahedron or prism from existing elements: does the candidate
// fill exactly the elements it replaces, and does each of its faces fit its
// neighbours. No coordinates are read. Everything but CheckConformity only
// reads the mesh and keeps its scratch on the caller's stack, so the
// conversion's search threads call these at once.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/printf.h"
#include "hexmesh/candidate_face_tests.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_neighbour_table.h"

namespace {

using Elem2dScratch = KvArray<KvMeshElem2dHandle, 128>;
using Elem3dScratch = KvArray<KvMeshElem3dHandle, 128>;

bool IsUsedOfType(const KvMeshElem2d* f, int type) { return f->GetType() == type && f->elem3dList.GetN() > 0; }

// Three search keys in the order the triangle table files them.
void SortThree(uint32_t k[3]) {
    if (k[0] > k[1]) std::swap(k[0], k[1]);
    if (k[1] > k[2]) std::swap(k[1], k[2]);
    if (k[0] > k[1]) std::swap(k[0], k[1]);
}


}  // namespace

// ---- Assembly ---------------------------------------------------------------------------

KVBOOL KvHexDominantMesh::IsHexPrismAssemblable(int type, const KvMeshNodeHandle node[]) const {
    KvMeshElem3dList inside;
    return KvMeshIsHexPrismAssemblable(*this, type, node, inside);
}

KVBOOL KvMeshIsHexPrismAssemblable(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                   KvMeshElem3dList& inside) {
    if (type != KVMESH_HEX && type != KVMESH_PRISM) {
        KvErrorPrintf("KvHexDominantMesh::IsHexPrismAssemblable()\n");
        KvErrorPrintf("  This function only works for HEX and PRISM.\n");
        return 0;
    }
    if (!mesh.FindElem3dMadeOfNodes(inside, KvMeshNumNodeTable[type], node)) return 0;
    return KvMeshIsHexPrismAssembledFrom(mesh, type, node, inside);
}

bool KvMeshFindTetsMadeOfNodes(const KvHexDominantMesh& mesh, const KvMeshNodeNeighbourTable& table,
                               const KvMeshNodeHandle node[8], KvMeshElem3dList& inside, uint8_t joinedLater[8]) {
    inside.Set(0, nullptr);
    uint32_t key[8];
    // A bit per handle value modulo 64 rules most neighbours out before a scan.
    uint64_t filter = 0;
    for (int i = 0; i < 8; ++i) {
        if (!mesh.nodeStore.IsLive(node[i]) || std::find(node, node + i, node[i]) != node + i) return false;
        key[i] = mesh.nodeStore.Slot(node[i])->searchKey;
        filter |= uint64_t{1} << (node[i].Get() & 63u);
    }
    auto indexOf = [&](uint32_t v) {
        if ((filter >> (v & 63u) & 1u) == 0) return 8;
        int k = 0;
        while (k < 8 && node[k].Get() != v) ++k;
        return k;
    };
    // Per node, the nodes after it joined to it by an edge.
    uint32_t later[8] = {};
    for (int x = 0; x < 7; ++x)
        for (uint32_t g : table.Of(node[x].Get())) {
            const int k = indexOf(g);
            if (k < 8 && k > x) later[x] |= 1u << k;
        }
    if (joinedLater)
        for (int x = 0; x < 8; ++x) joinedLater[x] = static_cast<uint8_t>(later[x]);
    // A tet made of the nodes is met once, on the face of its three first
    // corners i < a < b, with its last corner after b: all four joined in
    // pairs. FindElem3dMadeOfNodes lists it at node i, in its list order.
    // Each look-up and record read misses the cache on a large mesh: all
    // the triangles are looked up first, each step for all of them, so that
    // their misses overlap; the walk below then reads what they loaded.
    constexpr int kMostTriangles = 56;  // 8 choose 3
    struct Triangle {
        int8_t i, a, b;
        uint32_t sorted[3];
        // The faces found, kept as plain values: the array is not cleared.
        const KvMeshElem2dHandle* face;
        int32_t nFace;
        const KvMeshElem2dHandle* begin() const { return face; }
        const KvMeshElem2dHandle* end() const { return face + nFace; }
    };
    Triangle tri[kMostTriangles];
    int nTri = 0;
    for (int i = 0; i + 4 <= 8; ++i)
        for (uint32_t as = later[i]; as != 0; as &= as - 1) {
            const int a = std::countr_zero(as);
            for (uint32_t bs = later[i] & later[a]; bs != 0; bs &= bs - 1) {
                const int b = std::countr_zero(bs);
                if ((later[i] & later[a] & later[b]) == 0) continue;
                Triangle& t = tri[nTri++];
                t.i = static_cast<int8_t>(i);
                t.a = static_cast<int8_t>(a);
                t.b = static_cast<int8_t>(b);
                t.sorted[0] = key[i];
                t.sorted[1] = key[a];
                t.sorted[2] = key[b];
                SortThree(t.sorted);
                mesh.triangleTable.PrefetchBucket(t.sorted);
            }
        }
    // The order of each node's elements, read for the nodes with two found.
    for (int i = 0; i + 4 <= 8; ++i)
        if (later[i] != 0) {
            const auto& list = mesh.nodeStore.Slot(node[i])->elem3dList;
            if (list.GetN() > 0) __builtin_prefetch(list.begin());
        }
    for (int n = 0; n < nTri; ++n) mesh.triangleTable.PrefetchEntries(tri[n].sorted);
    for (int n = 0; n < nTri; ++n) {
        const KvMeshFaceValues<KvMeshElem2dHandle> found = mesh.triangleTable.FindSorted(tri[n].sorted);
        tri[n].face = found.begin();
        tri[n].nFace = found.GetN();
        for (KvMeshElem2dHandle t : tri[n]) __builtin_prefetch(mesh.elem2dStore.Slot(t));
    }
    for (int n = 0; n < nTri; ++n)
        for (KvMeshElem2dHandle t : tri[n])
            for (KvMeshElem3dHandle h : mesh.elem2dStore.Slot(t)->elem3dList) __builtin_prefetch(mesh.elem3dStore.Slot(h));
    int n = 0;
    for (int i = 0; i + 4 <= 8; ++i) {
        const int64_t first = inside.GetN();
        for (; n < nTri && tri[n].i == i; ++n) {
            const int a = tri[n].a, b = tri[n].b;
            for (KvMeshElem2dHandle t : tri[n])
                for (KvMeshElem3dHandle h : mesh.elem2dStore.Slot(t)->elem3dList) {
                    const KvMeshElem3d* tet = mesh.elem3dStore.Slot(h);
                    if (tet->GetType() != KVMESH_TET) return false;
                    // The corner off the face ends one of the first four
                    // edges: three at most lie in the face.
                    int c = -1;
                    for (int e = 0; e < 4 && c < 0; ++e) {
                        const KvMeshEdge* edge = mesh.edgeStore.Slot(tet->edge[e]);
                        for (KvMeshNodeHandle end : edge->node)
                            if (end != node[i] && end != node[a] && end != node[b]) c = indexOf(end.Get());
                    }
                    if (c > b && c < 8) inside.Append(h);
                }
        }
        const int64_t nFound = inside.GetN() - first;
        if (nFound < 2) continue;
        KvMeshElem3dHandle found[16];
        if (nFound > 16) return false;
        std::copy(inside.begin() + first, inside.end(), found);
        int64_t at = first;
        for (KvMeshElem3dHandle h : mesh.GetNode(node[i])->elem3dList)
            if (std::find(found, found + nFound, h) != found + nFound) inside[at++] = h;
        if (at != inside.GetN()) return false;
    }
    return true;
}

namespace {

// What sorting the elements' faces and striking out equal neighbours in
// pairs leaves (the faces listed an odd number of times, once each: the
// outer ones) and the grouped faces of the pairs struck, counted in a small
// table instead of sorted. Their order differs, which the assembly test
// does not see when the corners are distinct: three of them lie in one
// side at most, so each face can go to one side only and each side takes
// its faces in any order. False, with nothing listed, when the corners are
// not distinct or the faces would crowd the table.
bool CountOuterFaces(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                     const KvMeshElem3dList& inside, KvArray<KvMeshElem2dHandle, 64>& outer,
                     KvArray<KvMeshElem2dHandle, 64>& groupedInside) {
    if (type != KVMESH_HEX && type != KVMESH_PRISM) return false;
    const int nNode = KvMeshNumNodeTable[type];
    for (int i = 1; i < nNode; ++i)
        if (std::find(node, node + i, node[i]) != node + i) return false;
    constexpr int kBits = 6, kSlots = 1 << kBits, kMost = 40;
    int64_t total = 0;
    for (KvMeshElem3dHandle h : inside) total += mesh.elem3dStore.Slot(h)->GetNumFace();
    if (total > kMost) return false;
    struct Slot {
        uint32_t face;
        uint32_t count;  // 0: empty
    } slot[kSlots] = {};
    uint8_t first[kMost];  // the distinct faces' slots, as met
    int nDistinct = 0;
    for (KvMeshElem3dHandle h : inside) {
        const KvMeshElem3d* r = mesh.elem3dStore.Slot(h);
        for (int i = 0; i < r->GetNumFace(); ++i) {
            const uint32_t v = r->face[i].Get();
            uint32_t at = (v * 0x9E3779B1u) >> (32 - kBits);
            while (slot[at].count != 0 && slot[at].face != v) at = (at + 1) & (kSlots - 1);
            if (slot[at].count++ == 0) {
                slot[at].face = v;
                first[nDistinct++] = static_cast<uint8_t>(at);
            }
        }
    }
    // Sized once and filled in place: the searches ask by the ten thousand.
    if (!outer.Alloc(nDistinct, 0)) return false;
    int64_t nOuter = 0;
    for (int k = 0; k < nDistinct; ++k) {
        const Slot& s = slot[first[k]];
        const KvMeshElem2dHandle f(s.face);
        if (s.count & 1u) outer[nOuter++] = f;
        if (s.count >= 2 && mesh.elem2dStore.Slot(f)->faceGroupId >= 0)
            for (uint32_t pair = 0; pair < s.count / 2; ++pair) groupedInside.Append(f);
    }
    outer.Alloc(nOuter, 1);
    return true;
}

}  // namespace

KVBOOL KvMeshIsHexPrismAssembledFrom(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                     const KvMeshElem3dList& inside) {
    const auto& elem3dStore = mesh.elem3dStore;
    const auto& elem2dStore = mesh.elem2dStore;

    KvArray<KvMeshElem2dHandle, 64> face;
    KvArray<KvMeshElem2dHandle, 64> groupedInside;
    if (!CountOuterFaces(mesh, type, node, inside, face, groupedInside)) {
        for (KvMeshElem3dHandle h : inside) {
            const KvMeshElem3d* r = elem3dStore.Slot(h);
            for (int i = 0; i < r->GetNumFace(); ++i) face.Append(r->face[i]);
        }
        std::sort(face.begin(), face.end());
        // A face listed twice lies between two of the elements; what is left
        // are the outer faces.
        for (int64_t i = face.GetN() - 2; i >= 0; --i) {
            if (face[i] != face[i + 1]) continue;
            if (elem2dStore.Slot(face[i])->faceGroupId >= 0) groupedInside.Append(face[i]);
            face.DeleteBySwapping(i + 1);
            face.DeleteBySwapping(i);
            --i;
        }
    }
    const int64_t nOuter = type == KVMESH_HEX ? 12 : 8;
    if (face.GetN() != nOuter) return 0;

    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle side[KVMESH_MAX_FACE][4];
    KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, side, type, node);
    // A grouped face inside the candidate survives only as a triangle lying
    // in one of its faces.
    for (KvMeshElem2dHandle g : groupedInside) {
        const KvMeshElem2d* f = elem2dStore.Slot(g);
        if (f->GetType() != KVMESH_TRI) return 0;
        KvMeshNodeHandle c[4];
        f->GetNodeList(c);
        bool inFace = false;
        for (int k = 0; k < nFace && !inFace; ++k)
            inFace =
                KvHasNode(side[k], size[k], c[0]) && KvHasNode(side[k], size[k], c[1]) && KvHasNode(side[k], size[k], c[2]);
        if (!inFace) return 0;
    }
    for (KvMeshElem2dHandle h : face) {
        KvMeshNodeHandle c[4];
        elem2dStore.Slot(h)->GetNodeList(c);
        bool taken = false;
        for (int k = 0; k < nFace && !taken; ++k) taken = KvHexDominantMesh::CutTriangleFromFace(size[k], side[k], c);
        if (!taken) return 0;
    }
    for (int k = 0; k < nFace; ++k)
        if (size[k] != 0) return 0;
    return 1;
}

KVBOOL KvHexDominantMesh::CutTriangleFromFace(int& size, KvMeshNodeHandle face[4], const KvMeshNodeHandle tri[3]) {
    if (size == 3) {
        if (!IsSameTriangle(face[0], face[1], face[2], tri[0], tri[1], tri[2])) return 0;
        size = 0;
        return 1;
    }
    if (size != 4) return 0;
    for (int i = 0; i < 4; ++i) {
        if (IsSameTriangle(face[i], face[(i + 1) % 4], face[(i + 2) % 4], tri[0], tri[1], tri[2])) {
            // What is left is the other half across the diagonal i, i+2.
            face[(i + 1) % 4] = face[3];
            size = 3;
            return 1;
        }
    }
    return 0;
}

KVBOOL KvHexDominantMesh::IsSameTriangle(KvMeshNodeHandle a0, KvMeshNodeHandle a1, KvMeshNodeHandle a2,
                                         KvMeshNodeHandle b0, KvMeshNodeHandle b1, KvMeshNodeHandle b2) {
    auto pair = [](KvMeshNodeHandle x, KvMeshNodeHandle y, KvMeshNodeHandle u, KvMeshNodeHandle v) {
        return (x == u && y == v) || (x == v && y == u);
    };
    if (a0 == b0) return pair(a1, a2, b1, b2) ? 1 : 0;
    if (a0 == b1) return pair(a1, a2, b0, b2) ? 1 : 0;
    if (a0 == b2) return pair(a1, a2, b0, b1) ? 1 : 0;
    return 0;
}

// ---- Conformity of the candidate's faces ---------------------------------------------------

namespace {

// A slot of the face table below: the high bits of mask say which call
// filled it, the low bits hold the nodes.
struct FaceMaskSlot {
    uint32_t face;
    uint32_t mask;
};
// Room for the corners of several candidates: a kept table (below) serves
// the candidates around one tetrahedron.
constexpr int kMaxTableNode = 24;
constexpr int kMaskBits = kMaxTableNode;
constexpr uint32_t kMaskOfNodes = (1u << kMaskBits) - 1;
constexpr uint32_t kLastStamp = (1u << (32 - kMaskBits)) - 1;

// Each thread keeps its face table between calls: a call's stamp marks the
// slots it filled, so no call clears the table first.
struct ThreadFaceTable {
    std::vector<FaceMaskSlot> slot;
    uint32_t stamp = 0;
    bool busy = false;  // a table built while another lives takes its own
};
thread_local ThreadFaceTable t_faceTable;

// The faces around the corners of the candidates that one caller tests
// in turn on an unchanged mesh (the caller's token says so): each corner's
// faces are walked once, not once per candidate holding it. Masks have one
// bit per corner in the order the corners came.
struct KeptFaceTable {
    // A face that the tests ask for, with its slot and what they ask of its
    // record.
    enum Kind : uint32_t { kOther, kUsedQuad, kUsedTri };
    struct Shared {
        uint32_t face;
        uint32_t slot;
        uint32_t kind;
    };
    const KvHexDominantMesh* mesh = nullptr;
    uint64_t token = 0;
    int32_t nMeshFace = 0;
    int nNode = 0;
    KvMeshNodeHandle node[kMaxTableNode];
    std::vector<FaceMaskSlot> slot;
    uint64_t wrap = 0;
    uint32_t stamp = 0;
    int64_t nFilled = 0;
    // The used quads that two corners or more hold, and the faces of any
    // kind that three or more hold: most faces met by two corners are
    // neither.
    std::vector<Shared> quads, wide;

    // Empties the table for corners with about `faces` faces in all.
    void Reset(const KvHexDominantMesh& m, uint64_t t, int64_t faces) {
        mesh = &m;
        token = t;
        nMeshFace = m.GetNumElem2d();
        nNode = 0;
        nFilled = 0;
        quads.clear();
        wide.clear();
        // Room for a few more candidates' corners before a refill.
        int64_t size = 256;
        while (size < 4 * faces) size *= 2;
        if (static_cast<int64_t>(slot.size()) < size) {
            slot.assign(static_cast<size_t>(size), FaceMaskSlot{0, 0});
            stamp = 0;
        }
        if (++stamp > kLastStamp) {
            std::fill(slot.begin(), slot.end(), FaceMaskSlot{0, 0});
            stamp = 1;
        }
        wrap = slot.size() - 1;
    }
    // Adds the corner and its faces; false when the table has no room.
    bool Add(KvMeshNodeHandle n) {
        const KvMeshNode* r = mesh->GetNode(n);
        const int64_t nFace = r ? r->elem2dList.GetN() : 0;
        if (nNode == kMaxTableNode || 3 * (nFilled + nFace) > 2 * static_cast<int64_t>(slot.size())) return false;
        const uint32_t bit = 1u << nNode;
        node[nNode++] = n;
        if (!r) return true;
        const uint32_t live = stamp << kMaskBits;
        // The faces this corner is the second or the third of, their
        // records read afterwards.
        met_[0].clear();
        met_[1].clear();
        for (KvMeshElem2dHandle h : r->elem2dList) {
            const uint32_t v = h.Get();
            uint64_t i = static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ull >> 32 & wrap;
            while (slot[i].mask >= live && slot[i].face != v) i = (i + 1) & wrap;
            const uint32_t old = slot[i].mask;
            if (old < live) {
                slot[i] = {v, live | bit};
                ++nFilled;
                continue;
            }
            const uint32_t had = old & kMaskOfNodes;
            slot[i].mask = old | bit;
            if ((had & bit) != 0) continue;  // listed twice by the corner
            const uint32_t rest = had & (had - 1);
            if (rest == 0)
                met_[0].push_back({v, static_cast<uint32_t>(i), kOther});
            else if ((rest & (rest - 1)) == 0)
                met_[1].push_back({v, static_cast<uint32_t>(i), kOther});
        }
        for (int m = 0; m < 2; ++m)
            for (Shared& x : met_[m]) {
                const KvMeshElem2d* f = mesh->elem2dStore.Slot(KvMeshElem2dHandle(x.face));
                const int type = f->GetType();
                if (f->elem3dList.GetN() != 0)
                    x.kind = type == KVMESH_QUAD ? kUsedQuad : type == KVMESH_TRI ? kUsedTri : kOther;
                if (m == 1)
                    wide.push_back(x);
                else if (x.kind == kUsedQuad)
                    quads.push_back(x);
            }
        return true;
    }
    int IndexOf(KvMeshNodeHandle n) const {
        for (int k = 0; k < nNode; ++k)
            if (node[k] == n) return k;
        return -1;
    }

private:
    std::vector<Shared> met_[2];
};
thread_local KeptFaceTable t_keptFaces;

// The elem2ds around up to eight nodes, each with the set of those nodes it
// holds (bit k for node k), so that the face tests of a candidate read every
// face's corners once. Lookups that the tests make "in the first node's
// list order" walk that node's elem2d list and ask the set here.
class FacesAround {
public:
    FacesAround(const KvHexDominantMesh& m, int n, const KvMeshNodeHandle node[]) : mesh_(m) {
        const KvMeshNode* rec[kMaxTableNode] = {};
        int64_t total = 0;
        for (int k = 0; k < n; ++k) {
            node_[k] = node[k];
            rec[k] = m.GetNode(node[k]);
            if (rec[k]) total += rec[k]->elem2dList.GetN();
        }
        // The masks are merged in an open-addressing table rather than by
        // sorting the entries: this is built for every candidate the
        // conversion and the forcing passes look at. At one and a half
        // times the total it is at most two thirds full, and about half full
        // for corners that share many faces.
        int64_t size = 64;
        while (2 * size < 3 * total) size *= 2;
        if (!entry_.Alloc(total, 0) || !TakeTable(size)) return;
        // Plain pointers in the loop: stores through the arrays would make
        // the compiler reload their members at every face.
        Slot* const slot = slot_;
        const uint32_t live = stamp_ << kMaskBits;
        const uint64_t wrap = wrap_;
        Entry* const entry = entry_.begin();
        // Every test asks for faces holding two nodes or more (no test
        // depends on their order): a face is listed when a second node
        // meets it, with its slot until every node has added its bit.
        int64_t nShared = 0;
        auto addCorner = [&](int k, auto first) {
            const uint32_t bit = 1u << k;
            for (KvMeshElem2dHandle h : rec[k]->elem2dList) {
                const uint32_t v = h.Get();
                uint64_t i = Hash(v) & wrap;
                while (slot[i].mask >= live && slot[i].face != v) i = (i + 1) & wrap;
                const uint32_t old = slot[i].mask;
                if (old < live) {
                    if (first) slot[i] = {v, live | bit};
                    continue;
                }
                // Listed when a second node meets it: old holds one node
                // (a face listed twice by a node meets its own bit).
                const uint32_t had = old & kMaskOfNodes;
                if ((had & (had - 1)) == 0 && (had & bit) == 0) entry[nShared++] = {v, static_cast<uint32_t>(i)};
                slot[i].mask = old | bit;
            }
        };
        // The first corner finds the table empty: its faces only look for a
        // free slot (one listed twice takes a second slot that no look-up
        // reaches, the first lying ahead of it).
        if (n > 1 && rec[0]) {
            const uint32_t first = live | 1u;
            for (KvMeshElem2dHandle h : rec[0]->elem2dList) {
                const uint32_t v = h.Get();
                uint64_t i = Hash(v) & wrap;
                while (slot[i].mask >= live) i = (i + 1) & wrap;
                slot[i] = {v, first};
            }
        }
        // A face first met at the last corner holds one node only, which no
        // test asks for: that corner only adds to faces already in.
        for (int k = 1; k + 1 < n; ++k)
            if (rec[k]) addCorner(k, std::true_type());
        if (n > 0 && rec[n - 1]) addCorner(n - 1, std::false_type());
        // Their records are fetched a few faces ahead of the reads, each
        // record's place worked out once.
        // The wide entries are packed in place at the front, the used
        // triangles among them flagged: no list of their own to append to.
        constexpr int64_t kAhead = 4;
        const KvMeshElem2d* ahead[kAhead];
        for (int64_t j = 0; j < std::min(kAhead, nShared); ++j)
            __builtin_prefetch(ahead[j] = m.elem2dStore.Slot(entry[j].face));
        int64_t nWide = 0;
        for (int64_t j = 0; j < nShared; ++j) {
            const KvMeshElem2d* f = ahead[j % kAhead];
            if (j + kAhead < nShared)
                __builtin_prefetch(ahead[j % kAhead] = m.elem2dStore.Slot(entry[j + kAhead].face));
            Entry e = {entry[j].face, slot[entry[j].mask].mask & kMaskOfNodes};
            const bool wide = HasThreeBits(e.mask);
            if (f->elem3dList.GetN() != 0) {
                const int type = f->GetType();
                if (type == KVMESH_QUAD) {
                    usedQuad_.Append({e.face, e.mask, false, {}});
                    for (int k = 0; k < n; ++k)
                        if (e.mask >> k & 1u) quadAround_[k] |= e.mask;
                }
                // The half-triangle tests ask for exactly three nodes.
                else if (type == KVMESH_TRI && wide && !HasFourBits(e.mask)) e.mask |= kUsedTri;
            }
            if (wide) entry[nWide++] = e;
        }
        entry_.Alloc(nWide, 1);
    }
    // The view of a kept table for the candidate on its corners at[0..7]:
    // the faces holding two of them or more, as the table of the eight
    // would hold them, with masks over every corner of the kept table.
    FacesAround(const KeptFaceTable& kept, const int at[8]) : mesh_(*kept.mesh) {
        std::copy(kept.node, kept.node + kept.nNode, node_);
        slot_ = const_cast<Slot*>(kept.slot.data());
        wrap_ = kept.wrap;
        stamp_ = kept.stamp;
        uint32_t mine = 0;
        for (int k = 0; k < 8; ++k) mine |= 1u << at[k];
        for (const KeptFaceTable::Shared& s : kept.quads) {
            const uint32_t mask = slot_[s.slot].mask & kMaskOfNodes;
            const uint32_t held = mask & mine;
            if (!HasTwoBits(held)) continue;
            usedQuad_.Append({s.face, mask, false, {}});
            for (int k = 0; k < 8; ++k)
                if (held >> at[k] & 1u) quadAround_[at[k]] |= mask;
        }
        entry_.Alloc(static_cast<int64_t>(kept.wide.size()), 0);
        Entry* const entry = entry_.begin();
        int64_t nWide = 0;
        for (const KeptFaceTable::Shared& s : kept.wide) {
            const uint32_t mask = slot_[s.slot].mask & kMaskOfNodes;
            if (HasThreeBits(mask & mine))
                entry[nWide++] = {s.face, mask | (s.kind == KeptFaceTable::kUsedTri ? kUsedTri : 0u)};
        }
        entry_.Alloc(nWide, 1);
    }
    // Bit counts without a library call (no popcount instruction is assumed).
    static bool HasTwoBits(uint32_t m) { return (m & (m - 1)) != 0; }
    static bool HasThreeBits(uint32_t m) { return HasTwoBits(m & (m - 1)); }
    static bool HasFourBits(uint32_t m) { return HasThreeBits(m & (m - 1)); }

    ~FacesAround() {
        if (shared_) shared_->busy = false;
    }
    FacesAround(const FacesAround&) = delete;
    FacesAround& operator=(const FacesAround&) = delete;

    uint32_t MaskOf(KvMeshElem2dHandle face) const {
        if (!slot_) return 0u;
        const uint32_t slot = slot_[Find(face)].mask;
        const uint32_t mask = slot >= stamp_ << kMaskBits ? slot & kMaskOfNodes : 0u;
        return (mask & (mask - 1)) != 0 ? mask : 0u;
    }
    // The first used quad, other than skip, in the elem2d list of node
    // `first` that holds every node of `need` and, unless diagonal is null,
    // has diagonal[0] and diagonal[1] as opposite corners.
    KvMeshElem2dHandle FirstUsedQuad(int first, uint32_t need, KvMeshElem2dHandle skip,
                                     const KvMeshNodeHandle* diagonal = nullptr) const {
        // The used quads holding two of the nodes are few: when at most one
        // of them fits, the node's list need not be walked for the first.
        // `need` holds node `first`, so a fitting quad is in its list, and
        // most look-ups find no used quad on `first` holding them all.
        if ((quadAround_[first] & need) != need) return KvMeshElem2dHandle();
        KvMeshElem2dHandle only;
        int n = 0;
        for (const QuadEntry& e : usedQuad_) {
            const KvMeshElem2dHandle h(e.face);
            if ((e.mask & need) != need || h == skip || !IsDiagonal(e, diagonal)) continue;
            only = h;
            if (++n > 1) break;
        }
        return n < 2 ? only : WalkFirstUsed(KVMESH_QUAD, first, need, skip, diagonal);
    }
    // The first used elem2d of the type, other than skip, in the elem2d list
    // of node `first` that holds every node of `need`.
    KvMeshElem2dHandle FirstUsed(int type, int first, uint32_t need, KvMeshElem2dHandle skip) const {
        if (type == KVMESH_QUAD) {
            KvMeshElem2dHandle only;
            int n = 0;
            for (const QuadEntry& e : usedQuad_) {
                const KvMeshElem2dHandle h(e.face);
                if ((e.mask & need) != need || h == skip) continue;
                only = h;
                if (++n > 1) break;
            }
            if (n < 2) return only;
        }
        return WalkFirstUsed(type, first, need, skip, nullptr);
    }
    // The corners of a face, read once per used quad of the table.
    void GetCorners(KvMeshElem2dHandle h, KvMeshNodeHandle c[4]) const {
        for (const QuadEntry& e : usedQuad_)
            if (e.face == h.Get()) {
                std::copy(CornersOf(e), CornersOf(e) + 4, c);
                return;
            }
        mesh_.elem2dStore.Slot(h)->GetNodeList(c);
    }
    // For each of the n sets of three nodes, the face holding them when it
    // is the only one, else null: the sets in one pass over the faces.
    void OnlyFacesOn(int n, const uint32_t three[], KvMeshElem2dHandle only[]) const {
        int count[4] = {};
        for (int k = 0; k < n; ++k) only[k] = KvMeshElem2dHandle();
        for (const Entry& e : entry_)
            for (int k = 0; k < n; ++k)
                if ((e.mask & three[k]) == three[k] && count[k]++ == 0) only[k] = KvMeshElem2dHandle(e.face);
        for (int k = 0; k < n; ++k)
            if (count[k] > 1) only[k] = KvMeshElem2dHandle();
    }
    // Whether a face holding three of the nodes or more has a face group:
    // when none has, every face-group look-up of the element is -1.
    bool AnyGroupedOnThree() const {
        if (!slot_) return true;  // no table was had: the look-ups decide
        for (const Entry& e : entry_)
            if (mesh_.elem2dStore.Slot(KvMeshElem2dHandle(e.face))->faceGroupId >= 0) return true;
        return false;
    }
    // Whether the face is a triangle with `users` volume users.
    bool IsTriangleWithUsers(KvMeshElem2dHandle face, int users) const {
        if (face.IsNull()) return false;
        const KvMeshElem2d* f = mesh_.elem2dStore.Slot(face);
        return f->GetType() == KVMESH_TRI && f->elem3dList.GetN() == users;
    }
    // How many used quads hold every node of `need`, up to 2, and the first
    // in table order.
    int UsedQuadsOn(uint32_t need, KvMeshElem2dHandle& one) const {
        int n = 0;
        one = KvMeshElem2dHandle();
        for (const QuadEntry& e : usedQuad_) {
            if ((e.mask & need) != need) continue;
            if (n++ == 0) one = KvMeshElem2dHandle(e.face);
            if (n == 2) break;
        }
        return n;
    }
    // Whether a used quad holds both nodes a and b.
    bool AnyUsedQuadOn(int a, int b) const { return (quadAround_[a] >> b & 1u) != 0; }
    // Whether some used quad other than skip holds two of the nodes of
    // `mask`: when none does, every used-quad look-up within them is null.
    bool AnyUsedQuadOnTwoOf(uint32_t mask, KvMeshElem2dHandle skip) const {
        for (const QuadEntry& e : usedQuad_)
            if (HasTwoBits(e.mask & mask) && KvMeshElem2dHandle(e.face) != skip) return true;
        return false;
    }
    // The first elem2d of any type in the elem2d list of node `first` that
    // holds every node of `need`.
    KvMeshElem2dHandle First(int first, uint32_t need) const {
        if (HasThreeBits(need)) {
            // As for the used quads: the faces holding three of the nodes
            // are few, and when one fits at most, it is the first.
            KvMeshElem2dHandle only;
            int n = 0;
            for (const Entry& e : entry_) {
                if ((e.mask & need) != need) continue;
                only = KvMeshElem2dHandle(e.face);
                if (++n > 1) break;
            }
            if (n < 2) return only;
        }
        const KvMeshNode* r = mesh_.GetNode(node_[first]);
        if (!r) return KvMeshElem2dHandle();
        for (KvMeshElem2dHandle h : r->elem2dList)
            if ((MaskOf(h) & need) == need) return h;
        return KvMeshElem2dHandle();
    }
    // The used triangles other than skip on exactly the three nodes need[k],
    // for the four sets at once: how many in n[k], and one of them.
    void UsedTriangles(const uint32_t need[4], KvMeshElem2dHandle skip, int n[4], KvMeshElem2dHandle one[4]) const {
        for (int k = 0; k < 4; ++k) n[k] = 0;
        // Most of the triangles hold a node outside the four sets.
        const uint32_t outside = ~(need[0] | need[1] | need[2] | need[3]);
        for (const Entry& e : entry_) {
            const uint32_t mask = e.mask & kMaskOfNodes;
            if ((e.mask & kUsedTri) == 0 || (mask & outside) != 0 || KvMeshElem2dHandle(e.face) == skip) continue;
            for (int k = 0; k < 4; ++k)
                if (mask == need[k]) {
                    one[k] = KvMeshElem2dHandle(e.face);
                    ++n[k];
                }
        }
    }

private:
    // Raw handle values: the arrays' inline items need no setting up.
    struct Entry {
        uint32_t face;
        uint32_t mask;  // while the table is built: the face's slot
    };
    struct QuadEntry {
        uint32_t face;
        uint32_t mask;
        mutable bool known;
        mutable KvMeshNodeHandle corner[4];
    };
    static constexpr uint32_t kUsedTri = 1u << 31;
    bool IsDiagonal(const QuadEntry& e, const KvMeshNodeHandle* diagonal) const {
        return !diagonal || KvHexDominantMesh::IsDiagonalOfQuad(diagonal[0], diagonal[1], CornersOf(e));
    }
    KvMeshElem2dHandle WalkFirstUsed(int type, int first, uint32_t need, KvMeshElem2dHandle skip,
                                     const KvMeshNodeHandle* diagonal) const {
        const KvMeshNode* r = mesh_.GetNode(node_[first]);
        if (!r) return KvMeshElem2dHandle();
        for (KvMeshElem2dHandle h : r->elem2dList) {
            const KvMeshElem2d* f = mesh_.elem2dStore.Slot(h);
            if (h == skip || !IsUsedOfType(f, type) || (MaskOf(h) & need) != need) continue;
            if (!diagonal) return h;
            KvMeshNodeHandle c[4];
            f->GetNodeList(c);
            if (KvHexDominantMesh::IsDiagonalOfQuad(diagonal[0], diagonal[1], c)) return h;
        }
        return KvMeshElem2dHandle();
    }
    const KvMeshNodeHandle* CornersOf(const QuadEntry& e) const {
        if (!e.known) {
            mesh_.elem2dStore.Slot(KvMeshElem2dHandle(e.face))->GetNodeList(e.corner);
            e.known = true;
        }
        return e.corner;
    }
    using Slot = FaceMaskSlot;
    static uint64_t Hash(uint32_t face) { return static_cast<uint64_t>(face) * 0x9E3779B97F4A7C15ull >> 32; }
    // The slot holding the face, or the empty slot where it would go.
    int64_t Find(KvMeshElem2dHandle face) const {
        const uint32_t live = stamp_ << kMaskBits;
        uint64_t i = Hash(face.Get()) & wrap_;
        while (slot_[i].mask >= live && slot_[i].face != face.Get()) i = (i + 1) & wrap_;
        return static_cast<int64_t>(i);
    }
    // size slots, all free for this call: the thread's table, or one of
    // its own when the thread's is taken.
    bool TakeTable(int64_t size) {
        ThreadFaceTable& t = t_faceTable;
        wrap_ = static_cast<uint64_t>(size - 1);
        if (t.busy) {
            if (!own_.Alloc(size, 0)) return false;
            std::memset(static_cast<void*>(own_.begin()), 0, static_cast<size_t>(size) * sizeof(Slot));
            slot_ = own_.begin();
            stamp_ = 1;
            return true;
        }
        if (static_cast<int64_t>(t.slot.size()) < size) {
            t.slot.assign(static_cast<size_t>(size), Slot{0, 0});
            t.stamp = 0;
        }
        if (++t.stamp > kLastStamp) {
            std::fill(t.slot.begin(), t.slot.end(), Slot{0, 0});
            t.stamp = 1;
        }
        t.busy = true;
        shared_ = &t;
        slot_ = t.slot.data();
        stamp_ = t.stamp;
        return true;
    }
    const KvHexDominantMesh& mesh_;
    KvMeshNodeHandle node_[kMaxTableNode];
    Slot* slot_ = nullptr;
    uint64_t wrap_ = 0;
    uint32_t stamp_ = 0;
    ThreadFaceTable* shared_ = nullptr;
    KvArray<Slot, 1> own_;
    // While the table is built, each face met once; then the faces holding
    // three of the nodes or more, the used triangles on exactly three
    // flagged (kUsedTri): the half-triangle tests of every face ask for
    // those, a small part of the faces around.
    KvArray<Entry, 512> entry_;
    KvArray<QuadEntry, 16> usedQuad_;  // the used quads holding two nodes or more
    // Per node, the nodes that some used quad holds with it (itself
    // included when one does).
    uint32_t quadAround_[kMaxTableNode] = {};
};

// The quad test on the nodes around[at[0..3]] of a neighbourhood.
KVBOOL TestQuadAround(const KvHexDominantMesh& m, const FacesAround& around, KvPotentialHexQuadInfo* info,
                      const KvMeshNodeHandle q[4], const int at[4], KvMeshElem2dHandle skip) {
    if (info) {
        info->problem = 0;
        info->reserved = -1;
        info->nCommonNode = 0;
        info->nQuadNode = 0;
        info->nOtherNode = 1;
    }
    // Each corner's bit, and the sets the look-ups ask for, once.
    const uint32_t b[4] = {1u << at[0], 1u << at[1], 1u << at[2], 1u << at[3]};
    auto report = [&](int problem, KvMeshElem2dHandle other) {
        if (!info) return;
        info->nQuadNode = 4;
        info->nOtherNode = 4;
        std::copy(q, q + 4, info->quadNode);
        around.GetCorners(other, info->otherNode);
        KvHexDominantMesh::SeparateCommonNodes(info->nCommonNode, info->commonNode, info->nQuadNode, info->quadNode,
                                               info->nOtherNode, info->otherNode);
        info->problem = problem;
    };

    // Most faces have no used quad on two of their corners; the look-ups
    // below ask for two corners or more, unless corners repeat.
    const uint32_t corners = b[0] | b[1] | b[2] | b[3];
    const bool quads = !FacesAround::HasFourBits(corners) || around.AnyUsedQuadOnTwoOf(corners, skip);
    if (quads && !around.FirstUsedQuad(at[0], corners, skip).IsNull()) return 1;
    for (int d = 0; d < 2 && quads; ++d) {
        const KvMeshElem2dHandle other = around.FirstUsedQuad(at[d], b[d] | b[d + 2], skip);
        if (other.IsNull()) continue;
        KvMeshNodeHandle c[4];
        around.GetCorners(other, c);
        int shared = 0;
        for (int k = 0; k < 4; ++k) shared += KvHasNode(q, 4, c[k]) ? 1 : 0;
        report(shared == 3 ? KvPotentialHexQuadInfo::SHARETHREENODES : KvPotentialHexQuadInfo::SHAREDIAGONAL, other);
        return 0;
    }
    for (int i = 0; i < 4 && quads; ++i) {
        const int j = (i + 1) % 4;
        const KvMeshNodeHandle side[2] = {q[i], q[j]};
        const KvMeshElem2dHandle other = around.FirstUsedQuad(at[i], b[i] | b[j], skip, side);
        if (other.IsNull()) continue;
        report(KvPotentialHexQuadInfo::EDGEBECOMESDIAGONAL, other);
        return 0;
    }

    // The four halves in one pass: d = 0 asks for the first two, d = 1 for
    // the other two.
    const uint32_t half[4] = {b[0] | b[1] | b[2], b[2] | b[3] | b[0], b[1] | b[2] | b[3], b[3] | b[0] | b[1]};
    int nHalf[4];
    KvMeshElem2dHandle oneHalf[4];
    around.UsedTriangles(half, skip, nHalf, oneHalf);
    for (int d = 0; d < 2; ++d) {
        const KvMeshElem2dHandle t0 = oneHalf[2 * d], t1 = oneHalf[2 * d + 1];
        const int n0 = nHalf[2 * d], n1 = nHalf[2 * d + 1];
        const KvMeshElem2d* f0 = n0 == 1 ? m.elem2dStore.Slot(t0) : nullptr;
        const KvMeshElem2d* f1 = n1 == 1 ? m.elem2dStore.Slot(t1) : nullptr;
        if (f0 && f1 && f0->faceGroupId != f1->faceGroupId) return 0;
        if (n0 > 1 || n1 > 1) {
            KvErrorPrintf("KvHexDominantMesh::TestQuadOfPotentialHexOrPrism()\n");
            KvErrorPrintf("  Base tet mesh is not conformal (?)\n");
            if (info) info->problem = KvPotentialHexQuadInfo::UNKNOWNCONFIG;
            return 0;
        }
        if (!f0 && !f1) continue;
        if (f0 && f1 && f0->elem3dList.GetN() == f1->elem3dList.GetN()) continue;
        const KvMeshElem2d* tri = !f1 || (f0 && f0->elem3dList.GetN() > f1->elem3dList.GetN()) ? f0 : f1;
        if (info) {
            info->problem = KvPotentialHexQuadInfo::HALFEXPOSURE;
            info->nCommonNode = 3;
            tri->GetNodeList(info->commonNode);
            for (int k = 0; k < 4; ++k)
                if (!KvHasNode(info->commonNode, 3, q[k])) info->quadNode[info->nQuadNode++] = q[k];
        }
        return 0;
    }
    return 1;
}

}  // namespace

namespace {

// IsHexPrismConformed on a table of the faces around the nodes.
KVBOOL ConformedAround(const KvHexDominantMesh& m, const FacesAround& around, int type, const KvMeshNodeHandle node[]) {
    const char* heading = "KvHexDominantMesh::IsHexPrismConformed()\n";
    if (type != KVMESH_HEX && type != KVMESH_PRISM) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  This function works only for HEX and PRISM.\n");
        return 0;
    }
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle side[KVMESH_MAX_FACE][4];
    if (!KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, side, type, node)) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Failed to prepare faces.\n");
        return 0;
    }
    const int nNode = KvMeshNumNodeTable[type];
    Elem3dScratch found3d;
    for (int k = 0; k < nFace; ++k) {
        int at[4] = {};
        uint32_t need = 0;
        for (int c = 0; c < size[k]; ++c) {
            at[c] = static_cast<int>(std::find(node, node + nNode, side[k][c]) - node);
            need |= 1u << at[c];
        }
        if (size[k] == 4) {
            if (!TestQuadAround(m, around, nullptr, side[k], at, KvMeshElem2dHandle())) return 0;
            continue;
        }
        if (!around.FirstUsed(KVMESH_QUAD, at[0], need, KvMeshElem2dHandle()).IsNull())
            return 0;
        m.FindElem3dIncludingNodes(found3d, 3, side[k]);
        for (KvMeshElem3dHandle h : found3d) {
            const int t = m.elem3dStore.Slot(h)->GetType();
            if (t == KVMESH_PYRAMID || t == KVMESH_HEX) return 0;
        }
    }
    return 1;
}

// GetFaceGroupIdOfFaces on a table of the faces around the nodes.
void FaceGroupsAround(const KvHexDominantMesh& m, const FacesAround& around, int32_t id[], int type,
                      const KvMeshNodeHandle node[]) {
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    if (!KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, type, node)) return;
    if (!around.AnyGroupedOnThree()) {
        std::fill(id, id + nFace, -1);
        return;
    }
    const int nNode = KvMeshNumNodeTable[type];
    // The first elem2d in the list of the first of the corners that holds
    // them all.
    auto find = [&](const int at[4], std::initializer_list<int> corner) {
        uint32_t need = 0;
        for (int c : corner) need |= 1u << at[c];
        return around.First(at[*corner.begin()], need);
    };
    for (int f = 0; f < nFace; ++f) {
        id[f] = -1;
        int at[4];
        for (int c = 0; c < size[f]; ++c) at[c] = static_cast<int>(std::find(node, node + nNode, face[f][c]) - node);
        const KvMeshElem2dHandle whole = size[f] == 4 ? find(at, {0, 1, 2, 3}) : find(at, {0, 1, 2});
        if (!whole.IsNull()) {
            id[f] = m.elem2dStore.Slot(whole)->faceGroupId;
            continue;
        }
        if (size[f] != 4) continue;
        for (int d = 0; d < 2; ++d) {
            const KvMeshElem2dHandle half = d == 0 ? find(at, {0, 1, 2}) : find(at, {1, 2, 3});
            if (!half.IsNull() && m.elem2dStore.Slot(half)->faceGroupId >= 0) {
                id[f] = m.elem2dStore.Slot(half)->faceGroupId;
                break;
            }
        }
    }
}

}  // namespace

KVBOOL KvHexDominantMesh::IsHexPrismConformed(int type, const KvMeshNodeHandle node[]) const {
    // Other types are refused with the message before any face is read.
    const int nNode = type == KVMESH_HEX || type == KVMESH_PRISM ? KvMeshNumNodeTable[type] : 0;
    return ConformedAround(*this, FacesAround(*this, nNode, node), type, node);
}

void KvHexDominantMesh::GetFaceGroupIdOfFaces(int32_t id[], int type, const KvMeshNodeHandle node[]) const {
    if (!KvMeshIsElem3dType(type)) return;
    // One table of the faces around the corners answers every lookup
    // without reading the corners of each face it passes.
    FaceGroupsAround(*this, FacesAround(*this, KvMeshNumNodeTable[type], node), id, type, node);
}

KVBOOL KvMeshIsHexPrismConformed(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                 int32_t faceGroup[]) {
    if (type != KVMESH_HEX && type != KVMESH_PRISM) return mesh.IsHexPrismConformed(type, node);
    const FacesAround around(mesh, KvMeshNumNodeTable[type], node);
    if (!ConformedAround(mesh, around, type, node)) return 0;
    FaceGroupsAround(mesh, around, faceGroup, type, node);
    return 1;
}

KVBOOL KvMeshIsHexConformedAmongTets(const KvHexDominantMesh& mesh, const KvMeshNodeHandle node[8],
                                    const uint8_t joinedLater[8]) {
    // Dead or repeated corners go the general way, which reports them.
    uint32_t key[8];
    for (int i = 0; i < 8; ++i) {
        if (!mesh.nodeStore.IsLive(node[i]) || std::find(node, node + i, node[i]) != node + i)
            return mesh.IsHexPrismConformed(KVMESH_HEX, node);
        key[i] = mesh.nodeStore.Slot(node[i])->searchKey;
    }
    // With no used quad on two corners, a face's test is that of its four
    // halves alone: the triangles on each three corners come from the
    // mesh's triangle table, not from a table of every face around. The
    // halves across a diagonal that is no edge hold no triangle: they are
    // not looked up. The rest are looked up together, so that their cache
    // misses overlap, and decided on afterwards in the faces' order.
    static constexpr int kHalf[4][3] = {{0, 1, 2}, {2, 3, 0}, {1, 2, 3}, {3, 0, 1}};
    auto joined = [joinedLater](int p, int q) {
        return !joinedLater || (joinedLater[std::min(p, q)] >> std::max(p, q) & 1u) != 0;
    };
    uint32_t sorted[6][4][3];
    bool look[6][4];
    for (int face = 0; face < 6; ++face) {
        const int8_t* q = KvMeshFaceTable[KVMESH_HEX][face];
        for (int h = 0; h < 4; ++h) {
            look[face][h] = joined(q[h < 2 ? 0 : 1], q[h < 2 ? 2 : 3]);
            if (!look[face][h]) continue;
            uint32_t* k = sorted[face][h];
            k[0] = key[q[kHalf[h][0]]];
            k[1] = key[q[kHalf[h][1]]];
            k[2] = key[q[kHalf[h][2]]];
            SortThree(k);
            mesh.triangleTable.PrefetchBucket(k);
        }
    }
    for (int face = 0; face < 6; ++face)
        for (int h = 0; h < 4; ++h)
            if (look[face][h]) mesh.triangleTable.PrefetchEntries(sorted[face][h]);
    KvMeshFaceValues<KvMeshElem2dHandle> found[6][4];
    for (int face = 0; face < 6; ++face)
        for (int h = 0; h < 4; ++h) {
            if (!look[face][h]) continue;
            found[face][h] = mesh.triangleTable.FindSorted(sorted[face][h]);
            for (KvMeshElem2dHandle t : found[face][h]) __builtin_prefetch(mesh.elem2dStore.Slot(t));
        }
    for (int face = 0; face < 6; ++face) {
        int nHalf[4] = {};
        const KvMeshElem2d* oneHalf[4] = {};
        for (int h = 0; h < 4; ++h) {
            for (KvMeshElem2dHandle t : found[face][h]) {
                const KvMeshElem2d* f = mesh.elem2dStore.Slot(t);
                if (f->elem3dList.GetN() == 0) continue;
                oneHalf[h] = f;
                ++nHalf[h];
            }
        }
        // As TestQuadAround decides, in its order.
        for (int d = 0; d < 2; ++d) {
            const int n0 = nHalf[2 * d], n1 = nHalf[2 * d + 1];
            const KvMeshElem2d* f0 = n0 == 1 ? oneHalf[2 * d] : nullptr;
            const KvMeshElem2d* f1 = n1 == 1 ? oneHalf[2 * d + 1] : nullptr;
            if (f0 && f1 && f0->faceGroupId != f1->faceGroupId) return 0;
            if (n0 > 1 || n1 > 1) {
                KvErrorPrintf("KvHexDominantMesh::TestQuadOfPotentialHexOrPrism()\n");
                KvErrorPrintf("  Base tet mesh is not conformal (?)\n");
                return 0;
            }
            if (!f0 && !f1) continue;
            if (f0 && f1 && f0->elem3dList.GetN() == f1->elem3dList.GetN()) continue;
            return 0;
        }
    }
    return 1;
}

KVBOOL KvHexDominantMesh::TestQuadOfPotentialHexOrPrism(KvPotentialHexQuadInfo* info, const KvMeshNodeHandle q[4],
                                                        KvMeshElem2dHandle skip) const {
    static constexpr int kAt[4] = {0, 1, 2, 3};
    return TestQuadAround(*this, FacesAround(*this, 4, q), info, q, kAt, skip);
}

namespace {

int TestQuadsAround(const KvHexDominantMesh& mesh, const FacesAround& around, KvPotentialHexQuadInfo info[6],
                    int problem[6], const KvMeshNodeHandle face[6][4], const int at[6][4], KvMeshHexFaceHints* hints);

// The kept table's bits of the eight corners, the corners added when new;
// the table starts afresh for another token or when it is full.
void KeepCorners(const KvHexDominantMesh& mesh, uint64_t keep, const KvMeshNodeHandle node[8], int slot[8]) {
    KeptFaceTable& kept = t_keptFaces;
    auto refill = [&] {
        int64_t faces = 0;
        for (int k = 0; k < 8; ++k)
            if (const KvMeshNode* r = mesh.GetNode(node[k])) faces += r->elem2dList.GetN();
        kept.Reset(mesh, keep, faces);
    };
    // A face fewer or more says the caller's token held on to a changed
    // mesh: the table is not trusted then.
    if (kept.mesh != &mesh || kept.token != keep || kept.nMeshFace != mesh.GetNumElem2d()) refill();
    for (int k = 0; k < 8; ++k) {
        slot[k] = kept.IndexOf(node[k]);
        if (slot[k] >= 0) continue;
        if (kept.Add(node[k])) {
            slot[k] = kept.nNode - 1;
            continue;
        }
        // Sized for the eight, a fresh table takes them all.
        refill();
        for (int j = 0; j < 8; ++j) {
            kept.Add(node[j]);
            slot[j] = j;
        }
        return;
    }
}

}  // namespace

int KvMeshTestQuadsOfPotentialHex(const KvHexDominantMesh& mesh, KvPotentialHexQuadInfo info[6], int problem[6],
                                  const KvMeshNodeHandle node[8], const KvMeshNodeHandle face[6][4],
                                  KvMeshHexFaceHints* hints, uint64_t keep) {
    if (hints) hints->SetUnknown();
    int at[6][4];
    bool distinct = true;
    for (int i = 0; i < 8 && distinct; ++i)
        for (int j = i + 1; j < 8 && distinct; ++j) distinct = node[i] != node[j];
    for (int f = 0; f < 6 && distinct; ++f)
        for (int c = 0; c < 4 && distinct; ++c) {
            // Faces are nearly always made by the face table: its corner
            // is the one unless the caller's face differs there.
            const int t = KvMeshFaceTable[KVMESH_HEX][f][c];
            at[f][c] = face[f][c] == node[t] ? t : static_cast<int>(std::find(node, node + 8, face[f][c]) - node);
            distinct = at[f][c] < 8;
        }
    int nProblem = 0;
    if (!distinct) {
        // Repeated or foreign corners would share mask bits: each face then
        // gets a table of its own, as a lone quad test does.
        for (int f = 0; f < 6; ++f)
            if (!mesh.TestQuadOfPotentialHexOrPrism(&info[f], face[f], KvMeshElem2dHandle())) problem[nProblem++] = f;
        return nProblem;
    }
    // One table for the eight corners serves all six faces: the faces a test
    // looks for hold two of its corners or more, and a mask over the eight
    // nodes answers that as a mask over the face's four does. A kept table
    // answers the same with the candidate's corners at other bits.
    if (keep != 0) {
        int slot[8];
        KeepCorners(mesh, keep, node, slot);
        for (int f = 0; f < 6; ++f)
            for (int c = 0; c < 4; ++c) at[f][c] = slot[at[f][c]];
        return TestQuadsAround(mesh, FacesAround(t_keptFaces, slot), info, problem, face, at, hints);
    }
    return TestQuadsAround(mesh, FacesAround(mesh, 8, node), info, problem, face, at, hints);
}

namespace {

// The six face tests of a candidate on a table of the faces around its
// corners; at gives each face corner's bit.
int TestQuadsAround(const KvHexDominantMesh& mesh, const FacesAround& around, KvPotentialHexQuadInfo info[6],
                    int problem[6], const KvMeshNodeHandle face[6][4], const int at[6][4], KvMeshHexFaceHints* hints) {
    int nProblem = 0;
    for (int f = 0; f < 6; ++f) {
        if (!TestQuadAround(mesh, around, &info[f], face[f], at[f], KvMeshElem2dHandle())) problem[nProblem++] = f;
        if (!hints) continue;
        // A quad on a side holds both of its ends.
        bool& side = hints->sideQuad[f];
        side = false;
        for (int c = 0; c < 4 && !side; ++c) side = around.AnyUsedQuadOn(at[f][c], at[f][(c + 1) % 4]);
        const int* a = at[f];
        auto bits = [a](int i, int j, int k) { return 1u << a[i % 4] | 1u << a[j % 4] | 1u << a[k % 4]; };
        if (side && (nProblem > 0 && problem[nProblem - 1] == f)) {
            hints->shearKnown[f] = true;
            for (int i = 0; i < 4; ++i)
                hints->nShearQuad[f][i] = around.UsedQuadsOn(bits(i, i + 1, i + 2), hints->shearQuad[f][i]);
        }
        if (info[f].problem != KvPotentialHexQuadInfo::HALFEXPOSURE) continue;
        hints->halfCap[f] = -1;
        // The triangle on t, t+2, t+3 is the one on t+2, t+3, t+4: four
        // sets of three in all, looked up together.
        const uint32_t three[4] = {bits(0, 1, 2), bits(1, 2, 3), bits(2, 3, 4), bits(3, 4, 5)};
        KvMeshElem2dHandle only[4];
        around.OnlyFacesOn(4, three, only);
        for (int t = 0; t < 4; ++t)
            if (around.IsTriangleWithUsers(only[t], 2) && around.IsTriangleWithUsers(only[(t + 2) % 4], 1)) {
                hints->halfCap[f] = t;
                break;
            }
    }
    return nProblem;
}

}  // namespace

void KvHexDominantMesh::SeparateCommonNodes(int32_t& nC, KvMeshNodeHandle c[], int32_t& nA, KvMeshNodeHandle a[],
                                            int32_t& nB, KvMeshNodeHandle b[]) {
    nC = 0;
    for (int32_t i = nA - 1; i >= 0; --i) {
        for (int32_t j = nB - 1; j >= 0; --j) {
            if (a[i] != b[j]) continue;
            c[nC++] = a[i];
            std::copy(a + i + 1, a + nA, a + i);
            std::copy(b + j + 1, b + nB, b + j);
            --nA;
            --nB;
            break;
        }
    }
}

// ---- Small face tests ------------------------------------------------------------------------

KVBOOL KvHexDominantMesh::IsHalfExposedQuad(const KvMeshNodeHandle q[4]) const {
    Elem2dScratch found;
    // Whether some elem2d holds the nodes, and whether one of those is a
    // used triangle.
    auto look = [&](const KvMeshNodeHandle* tri, bool& used) {
        if (!FindElem2dIncludingNodes(found, 3, tri)) return false;
        used = false;
        for (KvMeshElem2dHandle h : found) used = used || IsUsedOfType(elem2dStore.Slot(h), KVMESH_TRI);
        return true;
    };
    for (int d = 0; d < 2; ++d) {
        const KvMeshNodeHandle t1[3] = {q[d], q[d + 1], q[(d + 2) % 4]};
        const KvMeshNodeHandle t2[3] = {q[d], q[(d + 2) % 4], q[(d + 3) % 4]};
        bool u1 = false, u2 = false;
        if (look(t1, u1) && look(t2, u2) && u1 != u2) return 1;
    }
    return 0;
}

KVBOOL KvHexDominantMesh::IsHalfExposedQuad(KvMeshElem2dHandle quad) const {
    if (!elem2dStore.IsLive(quad)) return 0;
    const KvMeshElem2d* f = elem2dStore.Slot(quad);
    if (f->GetType() != KVMESH_QUAD) return 0;
    KvMeshNodeHandle c[4];
    f->GetNodeList(c);
    return IsHalfExposedQuad(c);
}

KVBOOL KvHexDominantMesh::IsDiagonalOfQuad(KvMeshNodeHandle a, KvMeshNodeHandle b, const KvMeshNodeHandle q[4]) {
    for (int i = 0; i < 4; ++i)
        if (a == q[i] && b == q[(i + 2) % 4]) return 1;
    return 0;
}

KVBOOL KvHexDominantMesh::TriIsIncludedInQuad(KvMeshElem2dHandle tri, KvMeshElem2dHandle quad) const {
    const KvMeshElem2d* t = GetElem2d(tri);
    const KvMeshElem2d* q = GetElem2d(quad);
    if (!t || !q) return 0;
    if (q->GetType() != KVMESH_QUAD || t->GetType() != KVMESH_TRI) {
        KvErrorPrintf("KvHexDominantMesh::TriIsIncludedInQuad()\n");
        KvErrorPrintf("  Incorrect parameter.\n");
        return 0;
    }
    KvMeshNodeHandle tc[4], qc[4];
    t->GetNodeList(tc);
    q->GetNodeList(qc);
    for (int i = 0; i < 3; ++i)
        if (!KvHasNode(qc, 4, tc[i])) return 0;
    return 1;
}

// ---- Columns of hexahedra -------------------------------------------------------------------

KVRESULT KvHexDominantMesh::TraceHex(KvMeshElem3dHandle& hex, KvMeshElem2dHandle& face) const {
    auto stop = [&]() {
        hex = KvMeshElem3dHandle();
        face = KvMeshElem2dHandle();
        return KVERR;
    };
    if (hex.IsNull() || face.IsNull()) return stop();
    const KvMeshElem2dHandle opposite = GetOpposingFaceOfHex(hex, face);
    const KvMeshElem2d* o = opposite.IsNull() ? nullptr : GetElem2d(opposite);
    if (!o) return stop();
    face = opposite;
    if (o->elem3dList.GetN() != 2) {
        hex = KvMeshElem3dHandle();
        return KVOK;
    }
    if (o->elem3dList[0] == hex) {
        hex = o->elem3dList[1];
    } else if (o->elem3dList[1] == hex) {
        hex = o->elem3dList[0];
    } else {
        KvErrorPrintf("KvHexDominantMesh::TraceHex()\n");
        KvErrorPrintf("  Hex->face table is broken.\n");
        return stop();
    }
    return KVOK;
}

KvMeshNodeHandle KvHexDominantMesh::GetHexNodeAcrossFromFace(KvMeshElem3dHandle hex, KvMeshElem2dHandle face,
                                                             KvMeshNodeHandle node) const {
    const KvMeshElem3d* r = GetElem3d(hex);
    const KvMeshElem2d* f = r ? GetElem2d(face) : nullptr;
    if (!f || r->GetType() != KVMESH_HEX) return KvMeshNodeHandle();
    KvMeshNodeHandle c[4];
    const int n = f->GetNodeList(c);
    for (int i = 0; i < r->GetNumEdge(); ++i) {
        const KvMeshEdge* e = edgeStore.Slot(r->edge[i]);
        const KvMeshNodeHandle other = e->node[0] == node ? e->node[1] : e->node[1] == node ? e->node[0] : node;
        if (other != node && !KvHasNode(c, n, other)) return other;
    }
    return KvMeshNodeHandle();
}

// ---- Whole-mesh conformity --------------------------------------------------------------------

void KvHexDominantMesh::CheckConformity() {
    conformityFlag = 0;
    if (GetNumElem3d() == 0) {
        conformityFlag = 1;
        return;
    }
    conformityFlag = 1;
    if (GetNumElem3d() != GetNumTet()) {
        Elem2dScratch found;
        for (KvMeshElem2dHandle h = FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull() && conformityFlag == 1;
             h = FindNextElem2d(h)) {
            const KvMeshElem2d* f = elem2dStore.Slot(h);
            if (!IsUsedOfType(f, KVMESH_QUAD)) continue;
            KvMeshNodeHandle c[4];
            f->GetNodeList(c);
            for (int i = 0; i < 4 && conformityFlag == 1; ++i) {
                KvMeshNodeHandle tri[3];
                for (int k = 0, m = 0; k < 4; ++k)
                    if (k != i) tri[m++] = c[k];
                FindElem2dIncludingNodes(found, 3, tri);
                for (KvMeshElem2dHandle t : found)
                    if (IsUsedOfType(elem2dStore.Slot(t), KVMESH_TRI)) conformityFlag = 0;
            }
        }
    }
    KvPrintf(conformityFlag == 1 ? "Conformal.\n" : "Non-conformal.\n");
}
