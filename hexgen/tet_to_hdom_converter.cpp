// The tet-to-hex conversion: search (hex_candidate_search.cpp), sort best
// first, greedy creation. Sorting and creation's edits run on the calling
// thread; creation's rulings may be worked out ahead on the others.

#include "hexgen/tet_to_hdom_converter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/key_store.h"
#include "foundation/parallel.h"
#include "hexmesh/candidate_face_tests.h"
#include "hexmesh/mesh_corners.h"
#include "hexmesh/node_key_store.h"
#include "hexmesh/region_transfer.h"

namespace {

const char kConversionName[] =
    "KvTetToHdomConverter::AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet";

// Trace lines go straight to standard output, not through the printer.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
}

// Keeps const-id edges while replaced elements are deleted; the old value
// comes back however the conversion ends.
class PreserveConstEdgeScope {
public:
    explicit PreserveConstEdgeScope(KvHexDominantMesh* mesh) : mesh_(mesh), saved_(mesh->GetPreserveConstEdge()) {
        mesh_->SetPreserveConstEdge(1);
    }
    ~PreserveConstEdgeScope() { mesh_->SetPreserveConstEdge(saved_); }
    PreserveConstEdgeScope(const PreserveConstEdgeScope&) = delete;
    PreserveConstEdgeScope& operator=(const PreserveConstEdgeScope&) = delete;

private:
    KvHexDominantMesh* mesh_;
    int saved_;
};

// Creation looks up and deletes faces at random in tables of millions:
// short chains for as long as it runs, the old rule back after.
class ShortChainScope {
public:
    explicit ShortChainScope(KvHexDominantMesh* mesh)
        : mesh_(mesh), triangle_(mesh->triangleTable.KeepsShortChains()), quad_(mesh->quadTable.KeepsShortChains()) {
        mesh_->triangleTable.KeepShortChains(true);
        mesh_->quadTable.KeepShortChains(true);
    }
    ~ShortChainScope() {
        mesh_->triangleTable.KeepShortChains(triangle_);
        mesh_->quadTable.KeepShortChains(quad_);
    }
    ShortChainScope(const ShortChainScope&) = delete;
    ShortChainScope& operator=(const ShortChainScope&) = delete;

private:
    KvHexDominantMesh* mesh_;
    bool triangle_, quad_;
};

// Leaves the triangle table and the key tables alone while creation edits
// the mesh: creation reads none of them, and they are rebuilt right after.
class StaleTablesScope {
public:
    StaleTablesScope(KvHexDominantMesh* mesh, bool on) : mesh_(mesh), saved_(mesh->staleSearchTables), on_(on) {
        if (on) mesh_->staleSearchTables = 1;
    }
    ~StaleTablesScope() { mesh_->staleSearchTables = saved_; }
    StaleTablesScope(const StaleTablesScope&) = delete;
    StaleTablesScope& operator=(const StaleTablesScope&) = delete;
    bool On() const { return on_; }
    // The tables made good again, for whatever comes next to read them.
    void Stop() {
        if (!on_) return;
        mesh_->staleSearchTables = saved_;
        mesh_->RebuildSearchTables();
        on_ = false;
    }

private:
    KvHexDominantMesh* mesh_;
    int saved_;
    bool on_;
};

// Sorted search keys of a candidate's nodes: the order among equal scores.
void SortedKeys(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8], uint32_t key[8]) {
    for (int i = 0; i < 8; ++i) key[i] = mesh->nodeStore.Slot(node[i])->searchKey;
    std::sort(key, key + 8);
}

// Every node has a volume element in the mesh (not only in the store).
bool IsInMainMesh(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[]) {
    for (int i = 0; i < n; ++i) {
        const KvMeshNode* r = mesh->GetNode(node[i]);
        if (!r || r->elem3dList.GetN() == 0) return false;
    }
    return true;
}

// The new element in place of the replaced ones, or null with the mesh as
// it was (up to list orders) when a const edge would be left bare; added
// gets the element made, even when it is taken back.
// known (may be null): the faces as AddElem3dOnFaces takes them.
KvMeshElem3dHandle ReplaceByNewElem(KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[],
                                    const KvMeshElem3dList& replaced, const int32_t faceGroup[],
                                    KvMeshElem3dHandle& added, KvMeshElem2dHandle* const known[] = nullptr,
                                    const KvMeshEdgeHandle* heldEdge = nullptr,
                                    const KvMeshNodeHandle* corner = nullptr, uint32_t handHeld = 0,
                                    const uint16_t* handPlace = nullptr) {
    const KvMeshElem3dHandle refused;
    // The replaced elements' inner edges go with them, out of their ends'
    // edge lists, which nothing before reads: asked for while it is made.
    for (int i = 0; i < KvMeshNumNodeTable[type]; ++i)
        if (mesh->nodeStore.InRange(node[i])) __builtin_prefetch(mesh->nodeStore.Slot(node[i])->edgeList.GetArray());
    // The replaced elements hold its edges, and their records are read to
    // delete them right after.
    const KvMeshElem3dHandle made = mesh->AddElem3dOnFaces(type, node, known, static_cast<int>(replaced.GetN()),
                                                           replaced.GetArray(), heldEdge, handHeld);
    added = made;
    if (made.IsNull()) return refused;
    KvMeshElem3d* r = mesh->elem3dStore.Slot(made);
    for (int f = 0; f < r->GetNumFace(); ++f) mesh->SetElem2dFaceGroupId(r->face[f], faceGroup[f]);
    // The replaced elements' volume, when they agree on one, carries over.
    int32_t volume = replaced.GetN() > 0 ? mesh->elem3dStore.Slot(replaced[0])->volumeId : -1;
    for (KvMeshElem3dHandle h : replaced)
        if (mesh->elem3dStore.Slot(h)->volumeId != volume) volume = -1;
    r->volumeId = volume;

    mesh->TakeElemDeletedFlag();
    // The held entries are in their lists however this returns.
    const KvMeshHandOver handOver{made, node, handHeld, handPlace};
    if (mesh->DeleteElem3dGroupAsFrozen(static_cast<int>(replaced.GetN()), replaced.GetArray(), corner, &handOver))
        return made;
    for (KvMeshElem3dHandle h : replaced) mesh->FreezeElem3d(h);
    if (mesh->TakeElemDeletedFlag()) {
        // A const edge would be left without a volume element.
        for (KvMeshElem3dHandle h : replaced) mesh->UnfreezeElem3d(h);
        mesh->DeleteElem3d(made);
        return refused;
    }
    for (KvMeshElem3dHandle h : replaced) mesh->DeleteFrozenElem3d(h);
    return made;
}

// The elements creation has made since the search (the only ones a node's
// list can hold that the search did not see), each with a byte that marks
// its node set: an element whose mark differs from a candidate's is not
// made of its nodes, found without reading the element. A byte per slot
// keeps the table small enough to stay in cache.
class MadeSinceSearch {
public:
    explicit MadeSinceSearch(const KvHexDominantMesh& m)
        : mark_(static_cast<size_t>(m.elem3dStore.nSlot), 0), node_(mark_.size(), nullptr) {}
    // Never 0, the same for the same set of nodes in any order.
    static uint8_t MarkOf(int n, const KvMeshNodeHandle node[]) {
        uint64_t sum = 0;
        for (int i = 0; i < n; ++i) sum += (node[i].Get() + 1ull) * 0x9E3779B97F4A7C15ull;
        return static_cast<uint8_t>(sum >> 56 | 1u);
    }
    // False when the element lies beyond what the marks can hold: the
    // search's findings are not to be trusted from then on.
    bool Note(KvMeshElem3dHandle made, int n, const KvMeshNodeHandle node[]) {
        if (made.IsNull()) return true;
        const uint32_t v = made.Get();
        if (v >= kMostSlots) return false;
        if (v >= mark_.size()) {
            mark_.resize(v + 1 + mark_.size() / 4, 0);
            node_.resize(mark_.size(), nullptr);
        }
        mark_[v] = MarkOf(n, node);
        node_[v] = node;
        return true;
    }
    // The nodes the element was made of (they outlive the loop), or null
    // when it was not made since the search.
    const KvMeshNodeHandle* NodesOf(KvMeshElem3dHandle h) const {
        return h.Get() < mark_.size() && mark_[h.Get()] != 0 ? node_[h.Get()] : nullptr;
    }
    // 0 when not made since the search.
    uint8_t Mark(KvMeshElem3dHandle h) const { return h.Get() < mark_.size() ? mark_[h.Get()] : uint8_t{0}; }
    void Prefetch(KvMeshElem3dHandle h) const {
        if (h.Get() < mark_.size()) __builtin_prefetch(&mark_[h.Get()]);
    }
    // The mark and, for an element made since, where its nodes are.
    void PrefetchNodes(KvMeshElem3dHandle h) const {
        if (h.Get() >= mark_.size()) return;
        __builtin_prefetch(&mark_[h.Get()]);
        __builtin_prefetch(&node_[h.Get()]);
    }

private:
    // A slot far beyond the mesh gives up.
    static constexpr uint32_t kMostSlots = 1u << 28;
    std::vector<uint8_t> mark_;
    std::vector<const KvMeshNodeHandle*> node_;
};

// The quads on a hexahedron's faces (slots of MakeFaceListFromNodeList),
// null where there is none, while every quad of the mesh is a face of a
// hexahedron made since the search: the quad table's answer, read from
// the made ones at each face's first corner. A quad on the same corners in
// another cyclic order is not the face, as in the table's lookup.
void MadeQuads(const KvHexDominantMesh& m, const KvMeshNodeHandle node[8], const MadeSinceSearch& made,
               KvMeshElem2dHandle quad[6]) {
    const auto& face = KvMeshFaceTable[KVMESH_HEX];
    for (int f = 0; f < 6; ++f) {
        quad[f] = KvMeshElem2dHandle();
        const KvMeshNodeHandle q[4] = {node[face[f][0]], node[face[f][1]], node[face[f][2]], node[face[f][3]]};
        for (KvMeshElem3dHandle h : m.nodeStore.Slot(q[0])->elem3dList) {
            const KvMeshNodeHandle* hex = made.NodesOf(h);
            if (!hex) continue;
            for (int g = 0; g < 6 && quad[f].IsNull(); ++g) {
                const KvMeshNodeHandle p[4] = {hex[face[g][0]], hex[face[g][1]], hex[face[g][2]], hex[face[g][3]]};
                const int k = static_cast<int>(std::find(p, p + 4, q[0]) - p);
                if (k == 4 || p[(k + 2) % 4] != q[2]) continue;
                const KvMeshNodeHandle b = p[(k + 1) % 4], d = p[(k + 3) % 4];
                if ((b == q[1] && d == q[3]) || (b == q[3] && d == q[1])) quad[f] = m.elem3dStore.Slot(h)->face[g];
            }
            if (!quad[f].IsNull()) break;
        }
    }
}

// The hexahedra made since the search that hold two of the corners or more
// (what a face of the candidate can meet), each with the corners it holds:
// found from the marks alone, a node's list holding a hexahedron exactly
// when the node is its corner. False when they are too many to list.
class MadeAround {
public:
    bool Find(const KvHexDominantMesh& m, const KvMeshNodeHandle node[8], const MadeSinceSearch& made) {
        // Only the slots the last call took are cleared and read: a few of
        // the 128.
        for (int w = 0; w < 2; ++w)
            for (uint64_t b = taken_[w]; b != 0; b &= b - 1) slot_[64 * w + __builtin_ctzll(b)] = Slot{0, 0};
        taken_[0] = taken_[1] = 0;
        int used = 0;
        for (int k = 0; k < 8; ++k)
            for (KvMeshElem3dHandle h : m.nodeStore.Slot(node[k])->elem3dList) {
                if (made.Mark(h) == 0) continue;
                const uint32_t v = h.Get() + 1;
                uint32_t i = (v * 0x9E3779B1u) >> (32 - kBits);
                while (slot_[i].key != 0 && slot_[i].key != v) i = (i + 1) & (kSlots - 1);
                if (slot_[i].key == 0) {
                    if (++used > kSlots / 2) return false;
                    slot_[i].key = v;
                    taken_[i >> 6] |= uint64_t{1} << (i & 63);
                }
                slot_[i].corners |= static_cast<uint8_t>(1u << k);
            }
        n_ = 0;
        // In slot order, as a walk over every slot meets them.
        for (int w = 0; w < 2; ++w)
            for (uint64_t b = taken_[w]; b != 0; b &= b - 1) {
                const Slot& x = slot_[64 * w + __builtin_ctzll(b)];
                if ((x.corners & (x.corners - 1)) == 0) continue;
                elem_[n_] = KvMeshElem3dHandle(x.key - 1);
                hex_[n_] = made.NodesOf(elem_[n_]);
                corners_[n_++] = x.corners;
            }
        return true;
    }
    int GetN() const { return n_; }
    KvMeshElem3dHandle Elem(int i) const { return elem_[i]; }
    const KvMeshNodeHandle* Hex(int i) const { return hex_[i]; }
    uint8_t Corners(int i) const { return corners_[i]; }

private:
    static constexpr int kBits = 7, kSlots = 1 << kBits;
    struct Slot {
        uint32_t key;  // handle + 1; 0: free
        uint8_t corners;
    };
    Slot slot_[kSlots] = {};
    // The slots taken, a bit each.
    uint64_t taken_[2] = {};
    int n_ = 0;
    KvMeshElem3dHandle elem_[kSlots / 2];
    const KvMeshNodeHandle* hex_[kSlots / 2];
    uint8_t corners_[kSlots / 2];
};

// The conformity verdict of a hexahedron that the search found conformal,
// while every quad of the mesh is a face of a hexahedron made since (the
// mesh had none and no face group): a face of the candidate reads only
// faces on two of its corners or more, and those change only where a made
// hexahedron holds two of its corners. The quads' part of the test is
// settled by the made hexahedra's corner orders, without reading a face.
// The triangles on three corners are as the search saw them unless a made
// hexahedron holds the three, and then never decide: of two corners across
// the face, one made hexahedron has a quad on both unless they lie across
// it, and then the third corner is across a quad from one of them. 1
// passes, 0 fails, -1 when the made ones around are too many to list.
// quad (may be null) gets, short of -1, the quads on the faces as
// MadeQuads finds them: a face held whole, in its cyclic order. found:
// around holds Find's result for these nodes (1 true, 0 false), or -1.
int ConformedAmongMade(const KvHexDominantMesh& m, const KvMeshNodeHandle node[8], const MadeSinceSearch& made,
                       MadeAround& around, int found, KvMeshElem2dHandle quad[6] = nullptr) {
    const auto& face = KvMeshFaceTable[KVMESH_HEX];
    // Over a hexahedron's corner places: the faces' sets, and per corner the
    // corners across a face from it and those sharing a face with it.
    struct Places {
        uint8_t face[6] = {}, across[8] = {}, shared[8] = {};
    };
    static const Places kPlaces = [&face] {
        Places t;
        for (int f = 0; f < 6; ++f)
            for (int u = 0; u < 4; ++u) {
                const int a = face[f][u];
                t.face[f] |= static_cast<uint8_t>(1u << a);
                t.across[a] |= static_cast<uint8_t>(1u << face[f][(u + 2) % 4]);
                for (int w = 0; w < 4; ++w) t.shared[a] |= static_cast<uint8_t>(1u << face[f][w]);
            }
        return t;
    }();
    if (found < 0) found = around.Find(m, node, made) ? 1 : 0;
    if (found == 0) return -1;
    if (quad) std::fill(quad, quad + 6, KvMeshElem2dHandle());
    enum : uint8_t { kWhole = 1, kRefused = 2 };
    uint8_t state[6] = {};
    for (int i = 0; i < around.GetN(); ++i) {
        const KvMeshNodeHandle* hex = around.Hex(i);
        const uint32_t in = around.Corners(i);
        // at[j]: the made one's corner place of the candidate's corner j.
        int8_t at[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        for (int j = 0; j < 8; ++j)
            if (in >> j & 1u) at[j] = static_cast<int8_t>(std::find(hex, hex + 8, node[j]) - hex);
        for (int f = 0; f < 6; ++f) {
            const int8_t* q = face[f];
            int held = 0;
            uint32_t places = 0;
            for (int t = 0; t < 4; ++t)
                if (at[q[t]] >= 0) {
                    ++held;
                    places |= 1u << at[q[t]];
                }
            if (held < 2) continue;
            if (held == 4) {
                int whole = -1;
                for (int g = 0; g < 6; ++g)
                    if (places == kPlaces.face[g]) whole = g;
                if (whole >= 0) {
                    state[f] |= kWhole;
                    // Its quad is the face when the diagonals agree.
                    if (quad && (kPlaces.across[at[q[0]]] >> at[q[2]] & 1u))
                        quad[f] = m.elem3dStore.Slot(around.Elem(i))->face[whole];
                    continue;
                }
            }
            // A quad on a diagonal of the face, or with a side of the face
            // as its own diagonal.
            for (int t = 0; t < 2; ++t) {
                const int a = at[q[t]], b = at[q[t + 2]];
                if (a >= 0 && b >= 0 && (kPlaces.shared[a] >> b & 1u)) state[f] |= kRefused;
            }
            for (int t = 0; t < 4; ++t) {
                const int a = at[q[t]], b = at[q[(t + 1) % 4]];
                if (a >= 0 && b >= 0 && (kPlaces.across[a] >> b & 1u)) state[f] |= kRefused;
            }
        }
    }
    for (uint8_t s : state)
        if (s == kRefused) return 0;
    return 1;
}

bool SharesNode(const KvMeshNodeHandle a[8], const KvMeshNodeHandle b[8]) {
    uint64_t mask = 0;
    for (int i = 0; i < 8; ++i) mask |= uint64_t{1} << (b[i].Get() & 63u);
    for (int i = 0; i < 8; ++i)
        if ((mask >> (a[i].Get() & 63u) & 1u) != 0)
            for (int j = 0; j < 8; ++j)
                if (a[i] == b[j]) return true;
    return false;
}

// A candidate with this many of its tets taken by earlier hexahedra is all
// but always refused.
constexpr int kSpentTaken = 5;

// Whether some face of the mesh, live or not, has a face group.
bool AnyGroupedFace(const KvHexDominantMesh& m) {
    for (int64_t s = 0; s < m.elem2dStore.nSlot; ++s)
        if (m.elem2dStore.Slot(KvMeshElem2dHandle(static_cast<uint32_t>(s)))->faceGroupId >= 0) return true;
    return false;
}

// Every cache line of a list, the first one included even when empty.
template <typename H>
void PrefetchList(const H* item, int32_t n) {
    const char* p = reinterpret_cast<const char*>(item);
    const char* end = reinterpret_cast<const char*>(item + n);
    for (; p < end; p += 64) __builtin_prefetch(p);
    if (n == 0) __builtin_prefetch(p);
}

// Every cache line of a record: at 40, 56 and 80 bytes most of the mesh's
// records straddle two, and the edits read both ends.
template <typename T>
void PrefetchRecord(const T* r) {
    const char* p = reinterpret_cast<const char*>(r);
    __builtin_prefetch(p);
    if ((reinterpret_cast<uintptr_t>(p) & 63u) + sizeof(T) > 64) __builtin_prefetch(p + sizeof(T) - 1);
}

// The quad-table buckets of a hexahedron's faces, which creation looks up,
// or (once those are in) their first entries.
void PrefetchHexFaces(const KvHexDominantMesh& m, const KvMeshNodeHandle node[8], bool entries) {
    static constexpr int kFace[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                        {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    uint32_t key[8];
    for (int k = 0; k < 8; ++k) key[k] = m.nodeStore.Slot(node[k])->searchKey;
    for (const auto& face : kFace) {
        const uint32_t four[4] = {key[face[0]], key[face[1]], key[face[2]], key[face[3]]};
        if (entries)
            m.quadTable.PrefetchEntries(four);
        else
            m.quadTable.PrefetchBucket(four);
    }
}

// The live tetrahedron's record, or null.
const KvMeshElem3d* LiveTet(const KvHexDominantMesh& m, uint32_t inside) {
    const KvMeshElem3dHandle h(inside);
    if (!m.elem3dStore.IsLive(h)) return nullptr;
    const KvMeshElem3d* r = m.elem3dStore.Slot(h);
    return r->GetType() == KVMESH_TET ? r : nullptr;
}

// The sorted search keys of a tetrahedron's corners, read from two
// opposite edges (slots 0 and 5), which hold all four between them; false
// when either cannot be read.
bool TetKeys(const KvHexDominantMesh& m, const KvMeshElem3d* r, uint32_t key[4]) {
    const KvMeshEdge* a = kvdetail::PeekEdge(&m, r->edge.slots.edge[0]);
    const KvMeshEdge* b = kvdetail::PeekEdge(&m, r->edge.slots.edge[5]);
    if (!a || !b) return false;
    const KvMeshNodeHandle node[4] = {a->node[0], a->node[1], b->node[0], b->node[1]};
    for (int k = 0; k < 4; ++k) {
        if (!m.nodeStore.InRange(node[k])) return false;
        key[k] = m.nodeStore.Slot(node[k])->searchKey;
    }
    // Five compare-exchanges sort four.
    auto order = [key](int i, int j) {
        if (key[j] < key[i]) std::swap(key[i], key[j]);
    };
    order(0, 1);
    order(2, 3);
    order(0, 2);
    order(1, 3);
    order(1, 2);
    return true;
}

// The triangle-table buckets of the faces of the tetrahedra inside a
// candidate, which their deletion looks up, and (once those are in) their
// first entries; the keys worked out once for both.
class InsideTriangles {
public:
    void Clear() { n_ = 0; }
    void PrefetchBuckets(const KvHexDominantMesh& m, const KvMeshElem3d* r, uint32_t tet) {
        if (n_ == KvTetToHdomConverter::HexCandidate::kKeptInside || !TetKeys(m, r, key_[n_])) return;
        tet_[n_] = tet;
        ForEachFace(key_[n_++], [&m](const uint32_t* three) { m.triangleTable.PrefetchBucket(three); });
    }
    void PrefetchEntries(const KvHexDominantMesh& m, KvMeshElem3dHandle tet) const {
        for (int k = 0; k < n_; ++k)
            if (tet_[k] == tet.Get())
                ForEachFace(key_[k], [&m](const uint32_t* three) { m.triangleTable.PrefetchEntries(three); });
    }

private:
    template <typename Fn>
    static void ForEachFace(const uint32_t key[4], Fn fn) {
        for (int skip = 0; skip < 4; ++skip) {
            uint32_t three[3];
            for (int k = 0, j = 0; k < 4; ++k)
                if (k != skip) three[j++] = key[k];
            fn(three);
        }
    }
    int n_ = 0;
    uint32_t tet_[KvTetToHdomConverter::HexCandidate::kKeptInside];
    uint32_t key_[KvTetToHdomConverter::HexCandidate::kKeptInside][4];
};

// Whether every edge of the element joins two of the nodes.
bool MadeOfNodes(const KvHexDominantMesh& m, KvMeshElem3dHandle h, int n, const KvMeshNodeHandle node[]) {
    const KvMeshElem3d* r = m.elem3dStore.Slot(h);
    for (int k = 0; k < r->GetNumEdge(); ++k) {
        const KvMeshEdge* e = m.edgeStore.Slot(r->edge[k]);
        if (std::find(node, node + n, e->node[0]) == node + n || std::find(node, node + n, e->node[1]) == node + n)
            return false;
    }
    return true;
}

// FindElem3dMadeOfNodes on the candidate's nodes, from the elements the
// search found: an element creation did not make is made of the nodes now
// exactly when it was then, and is met first at its first corner in node
// order, where the full test takes it. True when the elements are those the
// search found, all of them, so that its assembly verdict stands.
bool InsideAsFound(const KvHexDominantMesh& m, const KvTetToHdomConverter::HexCandidate& c,
                   const MadeSinceSearch& made, KvMeshElem3dList& inside) {
    inside.Set(0, nullptr);
    uint32_t met = 0;
    bool fresh = false;
    const uint8_t mark = MadeSinceSearch::MarkOf(8, c.node);
    for (int i = 0; i + 4 <= 8; ++i) {
        const KvMeshNode* r = m.GetNode(c.node[i]);
        if (!r) continue;
        for (KvMeshElem3dHandle h : r->elem3dList) {
            if (const uint8_t other = made.Mark(h); other != 0) {
                if (other == mark && MadeOfNodes(m, h, 8 - i, c.node + i)) {
                    inside.Append(h);
                    fresh = true;
                }
                continue;
            }
            for (int32_t k = 0; k < c.nInside; ++k) {
                if (c.inside[k] != h.Get()) continue;
                if ((met >> k & 1u) == 0) {
                    met |= 1u << k;
                    inside.Append(h);
                }
                break;
            }
        }
    }
    return !fresh && met == (1u << c.nInside) - 1;
}

// A trusted candidate's ruling, short of the conformity test when the made
// hexahedra around are too many to list.
enum class Ruling : uint8_t { kUnknown, kRefused, kConformed, kTestConformity };

// Tets that earlier hexahedra took. While one is left, the elements made of
// the nodes are the search's tets still alive (a made copy of the candidate
// would have taken them all): their assembly verdict, blind to their order,
// refuses most such candidates before the nodes' lists are read. With none
// left, only a made copy, all quads, is made of the nodes: no assembly.
// replaced gets the elements the new one would replace; quad (may be null),
// short of kTestConformity, the quads on its faces. found: as for
// ConformedAmongMade. Reads the lists of the candidate's nodes and the
// items on them, nothing else of the mesh.
Ruling RuleOnCandidate(const KvHexDominantMesh& m, const KvTetToHdomConverter::HexCandidate& c,
                       const MadeSinceSearch& made, bool amongMade, MadeAround& around, int found,
                       KvMeshElem3dList& replaced, KvMeshElem2dHandle quad[6]) {
    int32_t nAlive = 0;
    KvMeshElem3dHandle alive[KvTetToHdomConverter::HexCandidate::kKeptInside];
    for (int32_t k = 0; k < c.nInside; ++k)
        if (LiveTet(m, c.inside[k])) alive[nAlive++] = KvMeshElem3dHandle(c.inside[k]);
    const bool taken = nAlive < c.nInside;
    if (taken) {
        if (nAlive == 0) return Ruling::kRefused;
        replaced.Set(0, nullptr);
        for (int32_t k = 0; k < nAlive; ++k) replaced.Append(alive[k]);
        if (!KvMeshIsHexPrismAssembledFrom(m, KVMESH_HEX, c.node, replaced)) return Ruling::kRefused;
    }
    // The list found is FindElem3dMadeOfNodes's: when it is the search's,
    // the assembly verdict stands, and when tets were taken it is the one
    // just given.
    if (!InsideAsFound(m, c, made, replaced) && !taken &&
        !KvMeshIsHexPrismAssembledFrom(m, KVMESH_HEX, c.node, replaced))
        return Ruling::kRefused;
    const int verdict = amongMade ? ConformedAmongMade(m, c.node, made, around, found, quad) : -1;
    if (verdict == 0) return Ruling::kRefused;
    return verdict > 0 ? Ruling::kConformed : Ruling::kTestConformity;
}

// Rulings worked out ahead on the threads for a run of candidates, on the
// mesh as it is before the run. A candidate's ruling reads the lists of its
// nodes and the items on them only, and the edits of a candidate change
// those of its own nodes only: the ruling holds in turn unless an earlier
// candidate of the run edited the mesh at one of its nodes.
// The threads stay for the whole walk, idle while it edits: a run waits
// only for the pieces of work taken, not for every thread to have come by,
// which on a busy machine took longer than the work.
class RulingsAhead {
public:
    struct Answer {
        Ruling ruling = Ruling::kUnknown;
        uint8_t nReplaced = 0;
        // What the edits would look up among the replaced elements, when
        // found: the edges of the hexahedron they hold, by its edge table,
        // and per tet its corners as its edges give them, three bits each,
        // the places among the candidate's nodes.
        bool edgesHeld = false, cornersHeld = false;
        static constexpr int kMostReplaced = 12;
        uint16_t corner[kMostReplaced];
        // The hand-over of the lists of the hexahedron's corners and edges,
        // as KvMeshHandOver has it: each list, but a constrained edge's
        // (which the delete reads first), at the first replaced element on it.
        uint32_t handHeld = 0;
        uint16_t handPlace[kMostReplaced];
        uint32_t replaced[kMostReplaced];
        KvMeshElem2dHandle quad[6];
        KvMeshEdgeHandle edge[KVMESH_MAX_EDGE];

        // The corners in DeleteElem3dGroupAsFrozen's layout.
        void Corners(const KvMeshNodeHandle node[8], KvMeshNodeHandle out[4 * kMostReplaced]) const {
            for (int k = 0; k < nReplaced; ++k)
                for (int j = 0; j < 4; ++j) out[4 * k + j] = node[corner[k] >> (3 * j) & 7];
        }
    };

    RulingsAhead(const KvHexDominantMesh& m, int nThread, const KvTetToHdomConverter::HexCandidate* const candidate[])
        : mesh_(m), nThread_(nThread), candidate_(candidate),
          edited_(static_cast<size_t>(std::max<int64_t>(m.nodeStore.nSlot, 0)), 0) {
        // Runs short enough that few candidates meet an earlier one's
        // edits, long enough that starting one costs little beside it.
        run_ = std::clamp<int64_t>(m.GetNumNode() / 256, 32, kMostRun);
    }
    int64_t RunLength() const { return run_; }
    int64_t End() const { return end_; }

    // walk() on the calling thread while the others wait for runs to rule on.
    template <class Walk>
    void RunWithWorkers(Walk walk) {
        struct Lane {
            RulingsAhead* owner;
            Walk* walk;
        };
        std::vector<Lane> lane(static_cast<size_t>(nThread_), Lane{this, nullptr});
        lane.back().walk = &walk;
        KvRunInParallel(
            +[](Lane* l) {
                if (!l->walk) return l->owner->Serve();
                // The workers go home however the walk ends.
                struct Release {
                    RulingsAhead* o;
                    ~Release() {
                        o->done_.store(true, std::memory_order_release);
                        o->posted_.fetch_add(1, std::memory_order_release);
                        o->posted_.notify_all();
                    }
                } release{l->owner};
                (*l->walk)();
            },
            nThread_, lane.data());
    }

    // The rulings of candidates [begin, end) on the mesh as it is now; the
    // calling thread works along.
    void Work(int64_t begin, int64_t end, const MadeSinceSearch& made, bool quads) {
        begin_ = begin;
        end_ = end;
        ++runId_;
        answer_.resize(static_cast<size_t>(end - begin));
        made_ = &made;
        quads_ = quads;
        finished_.store(0, std::memory_order_relaxed);
        const uint32_t gen = posted_.load(std::memory_order_relaxed) + 1;
        claim_.store(uint64_t{gen} << 32 | static_cast<uint64_t>(end - begin) << 16, std::memory_order_relaxed);
        posted_.store(gen, std::memory_order_release);
        posted_.notify_all();
        Rule(gen);
        while (finished_.load(std::memory_order_acquire) < end - begin) std::this_thread::yield();
    }
    // The ruling of candidate i when it still holds, else null.
    const Answer* Holding(int64_t i) const {
        if (i < begin_ || i >= end_) return nullptr;
        const Answer& a = answer_[static_cast<size_t>(i - begin_)];
        if (a.ruling == Ruling::kUnknown || AnyEdited(candidate_[i]->node)) return nullptr;
        return &a;
    }
    // The mesh was edited at the nodes (or may have been).
    void Edited(const KvMeshNodeHandle node[8]) {
        for (int k = 0; k < 8; ++k)
            if (node[k].Get() < edited_.size()) edited_[node[k].Get()] = runId_;
    }

private:
    // Candidates per piece of work.
    static constexpr int64_t kChunk = 16;
    // The claim holds a run's length and first candidate not taken in 16
    // bits each.
    static constexpr int64_t kMostRun = 4096;
    static_assert(kMostRun + kChunk < 1 << 16);

    bool AnyEdited(const KvMeshNodeHandle node[8]) const {
        for (int k = 0; k < 8; ++k)
            if (node[k].Get() >= edited_.size() || edited_[node[k].Get()] == runId_) return true;
        return false;
    }
    // A worker: rules on each run posted until the walk ends.
    void Serve() {
        uint32_t seen = 0;
        for (;;) {
            const uint32_t gen = posted_.load(std::memory_order_acquire);
            if (done_.load(std::memory_order_acquire)) return;
            if (gen == seen) {
                posted_.wait(gen, std::memory_order_acquire);
                continue;
            }
            seen = gen;
            Rule(gen);
        }
    }
    // Takes pieces of the run `gen` while it has any. A worker may come
    // late, when the walk is already posting the next run: the run's fields
    // are read only with a piece of it held, which keeps the walk waiting,
    // so its length comes with the claim.
    void Rule(uint32_t gen) {
        MadeAround around;
        KvMeshElem3dList replaced;
        uint64_t c = claim_.load(std::memory_order_relaxed);
        for (;;) {
            if (c >> 32 != gen) return;
            const int64_t n = static_cast<int64_t>(c >> 16 & 0xffffu);
            const int64_t from = static_cast<int64_t>(c & 0xffffu);
            if (from >= n) return;
            if (!claim_.compare_exchange_weak(c, c + kChunk, std::memory_order_relaxed)) continue;
            const int64_t to = std::min(from + kChunk, n);
            try {
                Fetch(from, to);
                for (int64_t k = from; k < to; ++k) RuleOn(k, around, replaced);
            } catch (...) {
                // Worked out in turn instead; the run must still end.
                for (int64_t k = from; k < to; ++k) answer_[static_cast<size_t>(k)].ruling = Ruling::kUnknown;
            }
            finished_.fetch_add(to - from, std::memory_order_release);
            c = claim_.load(std::memory_order_relaxed);
        }
    }
    // A piece's rulings wait on memory: what they read is fetched for the
    // whole piece first, in steps, each from what the one before brought.
    void Fetch(int64_t from, int64_t to) const {
        const KvHexDominantMesh& m = mesh_;
        for (int64_t k = from; k < to; ++k) {
            const char* p = reinterpret_cast<const char*>(candidate_[begin_ + k]);
            __builtin_prefetch(p);
            __builtin_prefetch(p + sizeof(KvTetToHdomConverter::HexCandidate) - 1);
        }
        for (int64_t k = from; k < to; ++k) {
            const KvTetToHdomConverter::HexCandidate& c = *candidate_[begin_ + k];
            for (KvMeshNodeHandle h : c.node) __builtin_prefetch(m.nodeStore.Slot(h));
            for (int32_t j = 0; j < c.nInside; ++j)
                __builtin_prefetch(m.elem3dStore.Slot(KvMeshElem3dHandle(c.inside[j])));
        }
        for (int64_t k = from; k < to; ++k) {
            const KvTetToHdomConverter::HexCandidate& c = *candidate_[begin_ + k];
            for (KvMeshNodeHandle h : c.node) {
                const KvMeshNode* r = m.nodeStore.Slot(h);
                PrefetchList(r->elem3dList.GetArray(), r->elem3dList.GetN());
            }
        }
        for (int64_t k = from; k < to; ++k) {
            const KvTetToHdomConverter::HexCandidate& c = *candidate_[begin_ + k];
            for (int i = 0; i < 8; ++i)
                for (KvMeshElem3dHandle h : m.nodeStore.Slot(c.node[i])->elem3dList) made_->PrefetchNodes(h);
        }
    }
    void RuleOn(int64_t k, MadeAround& around, KvMeshElem3dList& replaced) {
        const KvTetToHdomConverter::HexCandidate& c = *candidate_[begin_ + k];
        Answer& a = answer_[static_cast<size_t>(k)];
        a.ruling = Ruling::kUnknown;
        if (c.nInside < 0) return;
        const Ruling r = RuleOnCandidate(mesh_, c, *made_, true, around, -1, replaced, quads_ ? a.quad : nullptr);
        if (r == Ruling::kRefused) {
            a.ruling = r;
            return;
        }
        if (r == Ruling::kTestConformity || replaced.GetN() > Answer::kMostReplaced) return;
        a.nReplaced = static_cast<uint8_t>(replaced.GetN());
        for (int64_t j = 0; j < replaced.GetN(); ++j) a.replaced[j] = replaced[j].Get();
        FindHeldLookups(c.node, replaced, a);
        a.ruling = r;
    }
    // What AddElem3dOnFaces and the group delete would read from the
    // replaced elements' records, read here off the calling thread: the
    // edits take it while the ruling holds, for then none of those records
    // has changed (they are made of the candidate's nodes).
    void FindHeldLookups(const KvMeshNodeHandle node[8], const KvMeshElem3dList& replaced, Answer& a) const {
        const KvHexDominantMesh& m = mesh_;
        const auto placeOf = [node](KvMeshNodeHandle h) {
            for (int i = 0; i < 8; ++i)
                if (node[i] == h) return i;
            return -1;
        };
        // The hexahedron's edges as its near elements give them: the first
        // live edge met on each, elements and their edges in order.
        constexpr auto kSlotOf = [] {
            std::array<std::array<int8_t, 8>, 8> t{};
            for (auto& row : t) row.fill(-1);
            for (int e = 0; e < 12; ++e) {
                const int p = KvMeshEdgeTable[KVMESH_HEX][e][0], q = KvMeshEdgeTable[KVMESH_HEX][e][1];
                t[p][q] = t[q][p] = static_cast<int8_t>(e);
            }
            return t;
        }();
        std::fill(a.edge, a.edge + KVMESH_MAX_EDGE, KvMeshEdgeHandle());
        std::fill(a.handPlace, a.handPlace + replaced.GetN(), uint16_t{0});
        a.handHeld = 0;
        a.cornersHeld = true;
        int left = 12;
        for (int64_t k = 0; k < replaced.GetN(); ++k) {
            if (!m.elem3dStore.IsLive(replaced[k])) {
                a.cornersHeld = false;
                continue;
            }
            const KvMeshElem3d* r = m.elem3dStore.Slot(replaced[k]);
            for (int j = 0; j < r->GetNumEdge() && left > 0; ++j) {
                const KvMeshEdgeHandle x = r->edge[j];
                if (!m.edgeStore.IsLive(x)) continue;
                const KvMeshEdge* rec = m.edgeStore.Slot(x);
                const int p = placeOf(rec->node[0]), q = placeOf(rec->node[1]);
                if (p < 0 || q < 0) continue;
                const int e = kSlotOf[p][q];
                if (e >= 0 && a.edge[e].IsNull()) {
                    a.edge[e] = x;
                    --left;
                    if (!KvHexDominantMesh::IsConstrainedEdge(rec)) {
                        a.handPlace[k] = static_cast<uint16_t>(a.handPlace[k] | 1u << j);
                        a.handHeld |= 1u << (KVMESH_MAX_NODE + e);
                    }
                }
            }
            KvMeshNodeHandle c[4];
            uint16_t packed = 0;
            if (r->GetType() != KVMESH_TET || !kvdetail::CornersFromEdges<KVMESH_TET>(&m, r->edge, c)) {
                a.cornersHeld = false;
                continue;
            }
            for (int j = 0; j < 4; ++j) {
                const int at = placeOf(c[j]);
                if (at < 0) a.cornersHeld = false;
                packed = static_cast<uint16_t>(packed | (at & 7) << (3 * j));
            }
            a.corner[k] = packed;
        }
        // A corner's list at the first replaced tet on it, when the edits
        // are handed the tets' corners.
        for (int64_t k = 0, seen = 0; a.cornersHeld && k < replaced.GetN(); ++k)
            for (int j = 0; j < 4; ++j) {
                const int p = a.corner[k] >> (3 * j) & 7;
                if (seen >> p & 1) continue;
                seen |= int64_t{1} << p;
                a.handPlace[k] = static_cast<uint16_t>(a.handPlace[k] | 1u << (6 + j));
                a.handHeld |= 1u << p;
            }
        a.edgesHeld = true;
    }

    const KvHexDominantMesh& mesh_;
    const int nThread_;
    const KvTetToHdomConverter::HexCandidate* const* candidate_;
    // Of the run being ruled on: set before it is posted.
    const MadeSinceSearch* made_ = nullptr;
    bool quads_ = false;
    int64_t run_ = 0, begin_ = 0, end_ = 0;
    std::vector<Answer> answer_;
    // The run posted (its number), the pieces taken (the run's number above
    // the first candidate not taken), the candidates ruled on.
    std::atomic<uint32_t> posted_{0};
    std::atomic<uint64_t> claim_{0};
    std::atomic<int64_t> finished_{0};
    std::atomic<bool> done_{false};
    uint32_t runId_ = 0;
    // Per node the run in which it was last edited.
    std::vector<uint32_t> edited_;
};

#ifdef KVMESH_CHECK_CREATION_RULINGS
// The check build rules again, on the mesh as the walk has it, on every
// candidate whose ruling from ahead is taken, and stops where the ruling,
// the elements replaced (in their order, which sets later ids) or the quads
// handed differ.
void CheckHeldRuling(const KvHexDominantMesh& m, const KvTetToHdomConverter::HexCandidate& c,
                     const MadeSinceSearch& made, const RulingsAhead::Answer& held, bool quads) {
    MadeAround around;
    KvMeshElem3dList replaced;
    KvMeshElem2dHandle quad[6];
    const Ruling now = RuleOnCandidate(m, c, made, true, around, -1, replaced, quads ? quad : nullptr);
    bool same = now == held.ruling;
    if (same && now != Ruling::kRefused) {
        same = replaced.GetN() == held.nReplaced;
        for (int64_t k = 0; same && k < replaced.GetN(); ++k) same = replaced[k].Get() == held.replaced[k];
        for (int f = 0; same && quads && f < 6; ++f) same = quad[f] == held.quad[f];
    }
    if (same) return;
    std::fprintf(stderr, "creation took a ruling from ahead (%d, %d replaced) where the mesh now gives %d (%d)\n",
                 static_cast<int>(held.ruling), static_cast<int>(held.nReplaced), static_cast<int>(now),
                 static_cast<int>(replaced.GetN()));
    std::abort();
}
#endif
}  // namespace

// ---- Main conversion -------------------------------------------------------------------------

int KvTetToHdomConverter::AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet(
    KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, int64_t nodesPerBulk, const KvHdomCandidateThreshold& threshold,
    int nThread) {
    nThread = KvClampThreadCount(nThread);
    const PreserveConstEdgeScope keep(mesh);
    std::unique_ptr<CandidateStore[]> store(new CandidateStore[nThread]);

    if (!bulk || nodesPerBulk <= 0) {
        Trace("%s %d\n", kConversionName, 91);
        Trace("2014/03/04 Watch area >> \n");
        SearchHexCandidate(mesh, threshold, nThread, store.get());
        Trace("2014/03/04 Watch area << \n");
        Trace("%s %d\n", kConversionName, 118);
        SortAndConvertHexCandidate(mesh, bulk, nodesPerBulk, nThread, store.get(), true);
        mesh->RebuildSearchTables(nThread);
    } else {
        KvArray<uint32_t> key;
        KvArray<double> coordinate;
        KvMeshMakeNodeKeyListSortedByAxis(key, coordinate, *mesh, mesh->GetLongestAxis());
        const int64_t nKey = key.GetN();
        for (int64_t s = 0, i0 = 0; i0 < nKey; ++s, i0 = s * nodesPerBulk) {
            Trace("Bulk %d (i0=%d of %d)\n", static_cast<int>(s), static_cast<int>(i0), static_cast<int>(nKey));
            KvMeshNodeKeyStore slice(mesh);
            for (int64_t k = i0; k < std::min(i0 + nodesPerBulk, nKey); ++k) slice.AddKey(key[k]);
            KvMeshElem3dList moved;
            KvMeshPullFromBulkAroundNode(&moved, *mesh, bulk, slice, 2, 0, nullptr, nullptr, nThread, KVBULK_ALL);
            KvArray<uint32_t> edgeKey;
            KvMeshCollectEdgeInRegion(edgeKey, *mesh, slice, static_cast<int>(moved.GetN()), moved.GetArray(), bulk);
            SearchHexCandidate(mesh, threshold, nThread, store.get());
            SortAndConvertHexCandidate(mesh, nullptr, 0, nThread, store.get());
            for (int t = 0; t < nThread; ++t) store[t].CleanUp();
            bulk->PushBackToBulk(edgeKey, *mesh);
            mesh->RebuildSearchTables();
        }
    }
    mesh->CheckConformity();
    return 1;
}

// ---- Sorting ---------------------------------------------------------------------------------

void KvTetToHdomConverter::SortAndConvertHexCandidate(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                                      int64_t nodesPerBulk, int nStore, CandidateStore store[],
                                                      bool tablesRebuiltAfter) {
    KvPrintf("Sorting Hex Candidates...\n");
    KvArray<const HexCandidate*> candidate;
    SortHexCandidate(candidate, mesh, nStore, store);
    KvPrintf("%d candidates.\n", static_cast<int>(candidate.GetN()));
    KvProgressCounter progress;
    progress.Begin(candidate.GetN());
    if (!bulk || nodesPerBulk <= 0) {
        ConvertHexCandidateList(progress, mesh, candidate.GetN(), candidate.GetArray(), tablesRebuiltAfter, nStore);
    } else {
        KvArray<const KvMeshNodeHandle*> node;
        if (node.Alloc(candidate.GetN(), 0))
            for (int64_t i = 0; i < candidate.GetN(); ++i) node[i] = candidate[i]->node;
        ConvertCandidateList(progress, mesh, bulk, nodesPerBulk, KVMESH_HEX, node.GetN(), node.GetArray(), nStore);
    }
    progress.End();
}

void KvTetToHdomConverter::SortHexCandidate(KvArray<const KvMeshNodeHandle*>& candidate, const KvHexDominantMesh* mesh,
                                            int nStore, const CandidateStore store[]) {
    KvArray<const HexCandidate*> order;
    SortHexCandidate(order, mesh, nStore, store);
    candidate.Set(0, nullptr);
    if (!candidate.Alloc(order.GetN(), 0)) return;
    for (int64_t i = 0; i < order.GetN(); ++i) candidate[i] = order[i]->node;
}

void KvTetToHdomConverter::SortHexCandidate(KvArray<const HexCandidate*>& order, const KvHexDominantMesh* mesh,
                                            int nStore, const CandidateStore store[]) {
    order.Set(0, nullptr);
    // The scores sit beside the candidates they rank: most comparisons then
    // read no candidate, scattered over the stores.
    struct Ranked {
        double score;
        const HexCandidate* c;
    };
    std::vector<Ranked> ranked;
    for (int t = 0; t < nStore; ++t)
        for (int64_t k = 0; k < store[t].GetN(); ++k)
            if (!store[t][k].dropped) ranked.push_back({store[t][k].score, &store[t][k]});
    // Best score first; equal scores by their sorted node keys, then by where
    // they were proposed, so the order is the same for any thread count.
    std::sort(ranked.begin(), ranked.end(), [mesh](const Ranked& ra, const Ranked& rb) {
        if (ra.score != rb.score) return ra.score > rb.score;
        const HexCandidate* a = ra.c;
        const HexCandidate* b = rb.c;
        uint32_t ka[8], kb[8];
        SortedKeys(mesh, a->node, ka);
        SortedKeys(mesh, b->node, kb);
        if (!std::equal(ka, ka + 8, kb)) return std::lexicographical_compare(ka, ka + 8, kb, kb + 8);
        if (a->elemRank != b->elemRank) return a->elemRank < b->elemRank;
        return a->proposalRank < b->proposalRank;
    });
    if (!order.Alloc(static_cast<int64_t>(ranked.size()), 0)) {
        order.Set(0, nullptr);
        return;
    }
    for (size_t i = 0; i < ranked.size(); ++i) order[static_cast<int64_t>(i)] = ranked[i].c;
}

// ---- Creation --------------------------------------------------------------------------------

int KvTetToHdomConverter::ConvertCandidateList(KvProgressCounter& progress, KvHexDominantMesh* mesh,
                                               KvBulkElem3dStore* bulk, int64_t nodesPerBulk, int type,
                                               int64_t nCandidate, const KvMeshNodeHandle* const candidate[],
                                               int nThread) {
    if (!bulk || nodesPerBulk <= 0) {
        for (int64_t i = 0; i < nCandidate; ++i) {
            ConvertCandidate(mesh, type, candidate[i]);
            progress.Increment();
        }
        return 1;
    }
    KvArray<uint32_t> key;
    KvArray<double> coordinate;
    KvMeshMakeNodeKeyListSortedByAxis(key, coordinate, *mesh, mesh->GetLongestAxis());
    const int64_t nKey = key.GetN();
    for (int64_t i0 = 0; i0 < nKey; i0 += nodesPerBulk) {
        KvPrintf("Bulk %d/%d\n", static_cast<int>(i0), static_cast<int>(nKey));
        KvMeshNodeKeyStore slice(mesh);
        for (int64_t k = i0; k < std::min(i0 + nodesPerBulk, nKey); ++k) slice.AddKey(key[k]);
        KvMeshElem3dList moved;
        KvMeshPullFromBulkAroundNode(&moved, *mesh, bulk, slice, 2, 0, nullptr, nullptr, nThread, KVBULK_ALL);
        KvArray<uint32_t> edgeKey;
        KvMeshCollectEdgeInRegion(edgeKey, *mesh, slice, static_cast<int>(moved.GetN()), moved.GetArray(), bulk);
        int converted = 0;
        // A candidate with a node outside the pulled region cannot be
        // assembled here: not trying it changes nothing and saves the tests.
        const int nNode = KvMeshNumNodeTable[type];
        for (int64_t i = 0; i < nCandidate; ++i)
            if (IsInMainMesh(mesh, nNode, candidate[i]))
                converted += ConvertCandidate(mesh, type, candidate[i]).IsNull() ? 0 : 1;
        KvPrintf("Conversion=%d\n", converted);
        bulk->PushBackToBulk(edgeKey, *mesh);
    }
    return 1;
}

int KvTetToHdomConverter::ConvertHexCandidateList(KvProgressCounter& progress, KvHexDominantMesh* mesh,
                                                  int64_t nCandidate, const HexCandidate* const candidate[],
                                                  bool tablesRebuiltAfter, int nThread) {
    MadeSinceSearch made(*mesh);
    const ShortChainScope chains(mesh);
    // Only mode 0 is what the search tested.
    bool trusted = conformityMode == 0;
    // Every quad to come is then a made hexahedron's face, and every face
    // group -1.
    const bool amongMade = trusted && mesh->quadTable.nElement == 0 && !AnyGroupedFace(*mesh);
    // Then nothing here reads the triangle table or a key table (hexahedra
    // have no triangles, and every test reads node lists and records).
    StaleTablesScope staleTables(mesh, amongMade && tablesRebuiltAfter);
    // Only the trusted rulings among made hexahedra are worked out ahead.
    std::unique_ptr<RulingsAhead> rulings;
    // Threads beyond the cores would only wait to be woken for each run.
    const int nRuling = std::min(KvClampThreadCount(nThread),
                                 std::max(2, static_cast<int>(std::thread::hardware_concurrency())));
    if (amongMade && nRuling > 1) rulings = std::make_unique<RulingsAhead>(*mesh, nRuling, candidate);
    KvMeshElem2dHandle quad[6];
    KvMeshElem2dHandle* const knownQuad[6] = {&quad[0], &quad[1], &quad[2], &quad[3], &quad[4], &quad[5]};
    // Found for the next candidate while fetching for it, and kept for its
    // test unless the candidate before it edited the mesh around it: one
    // per parity.
    MadeAround madeAround[2];
    int64_t aroundOf[2] = {-1, -1};
    bool aroundFound[2] = {};
    KvMeshElem3dList replaced;
    InsideTriangles inside[2];
    // Per candidate a few steps ahead: most of its tets taken already, so
    // that it will almost surely be refused and is not worth fetching for.
    bool spent[8] = {};
    const auto walk = [&] {
        for (int64_t i = 0; i < nCandidate; ++i, progress.Increment()) {
            const bool stale = staleTables.On();
            if (rulings && i == rulings->End() && trusted)
                rulings->Work(i, std::min(nCandidate, i + rulings->RunLength()), made, stale);
            // A ruling that holds needs nothing fetched for the test, and a
            // refusal nothing at all.
            auto holding = [&rulings](int64_t k) { return rulings ? rulings->Holding(k) : nullptr; };
            // The loop waits on memory: what the candidates ahead will read is
            // fetched in steps, each from what the step before brought in. A
            // hexahedron's creation reads its nodes and their lists, the quad
            // table under its faces, the elements inside with their faces and
            // edges, and the key and triangle tables those leave.
            if (i + 5 < nCandidate) {
                const char* p = reinterpret_cast<const char*>(candidate[i + 5]);
                __builtin_prefetch(p);
                __builtin_prefetch(p + sizeof(HexCandidate) - 1);
            }
            if (i + 4 < nCandidate) {
                const HexCandidate& ahead = *candidate[i + 4];
                for (KvMeshNodeHandle h : ahead.node) PrefetchRecord(mesh->nodeStore.Slot(h));
                for (int32_t k = 0; k < ahead.nInside; ++k)
                    PrefetchRecord(mesh->elem3dStore.Slot(KvMeshElem3dHandle(ahead.inside[k])));
            }
            if (i + 3 < nCandidate) {
                const HexCandidate& ahead = *candidate[i + 3];
                int nTaken = 0;
                for (int32_t k = 0; k < ahead.nInside; ++k) nTaken += LiveTet(*mesh, ahead.inside[k]) ? 0 : 1;
                bool& aheadSpent = spent[(i + 3) & 7];
                const RulingsAhead::Answer* known = holding(i + 3);
                aheadSpent = trusted && (nTaken >= kSpentTaken || (known && known->ruling == Ruling::kRefused));
                for (KvMeshNodeHandle h : ahead.node) {
                    if (aheadSpent) break;
                    const KvMeshNode* r = mesh->nodeStore.Slot(h);
                    PrefetchList(r->elem3dList.GetArray(), r->elem3dList.GetN());
                    PrefetchList(r->elem2dList.GetArray(), r->elem2dList.GetN());
                    // The inner edges leave their ends' lists.
                    PrefetchList(r->edgeList.GetArray(), r->edgeList.GetN());
                }
                if (!aheadSpent && !stale) PrefetchHexFaces(*mesh, ahead.node, false);
                // The faces and edges the refusal reads, from the tets left;
                // a refusal ruled on ahead reads none.
                const bool refused = known && known->ruling == Ruling::kRefused;
                for (int32_t k = 0; k < ahead.nInside && !refused; ++k) {
                    const KvMeshElem3d* r = LiveTet(*mesh, ahead.inside[k]);
                    if (!r) continue;
                    for (KvMeshElem2dHandle f : r->face.slots.face) PrefetchRecord(mesh->elem2dStore.Slot(f));
                    for (KvMeshEdgeHandle e : r->edge.slots.edge) PrefetchRecord(mesh->edgeStore.Slot(e));
                    if (!aheadSpent && !stale) mesh->elem3dKeyTable.PrefetchBucket(r->searchKey);
                }
            }
            if (i + 2 < nCandidate && !spent[(i + 2) & 7]) {
                const HexCandidate& ahead = *candidate[i + 2];
                if (!stale) PrefetchHexFaces(*mesh, ahead.node, true);
                const RulingsAhead::Answer* known = holding(i + 2);
                // The quads of the hexahedra made around, which the new one
                // takes as its faces.
                if (known && stale)
                    for (KvMeshElem2dHandle f : known->quad)
                        if (mesh->elem2dStore.InRange(f)) PrefetchRecord(mesh->elem2dStore.Slot(f));
                for (int k = 0; k < 8 && !known; ++k)
                    for (KvMeshElem3dHandle h : mesh->nodeStore.Slot(ahead.node[k])->elem3dList)
                        if (amongMade)
                            made.PrefetchNodes(h);
                        else if (k + 4 <= 8)
                            made.Prefetch(h);
                // Edges with more users than they hold in place keep them
                // in blocks, which the edits walk.
                for (int32_t k = 0; k < ahead.nInside; ++k) {
                    const KvMeshElem3d* r = LiveTet(*mesh, ahead.inside[k]);
                    if (!r) continue;
                    for (KvMeshEdgeHandle e : r->edge.slots.edge) {
                        const KvMeshEdge* x = kvdetail::PeekEdge(mesh, e);
                        if (!x) continue;
                        if (!x->elem3dList.IsInPlace()) PrefetchList(x->elem3dList.GetArray(), x->elem3dList.GetN());
                        if (!x->elem2dList.IsInPlace()) PrefetchList(x->elem2dList.GetArray(), x->elem2dList.GetN());
                    }
                }
                for (int32_t k = 0; k < ahead.nInside && !stale; ++k) {
                    const KvMeshElem3d* r = LiveTet(*mesh, ahead.inside[k]);
                    if (!r) continue;
                    mesh->elem3dKeyTable.PrefetchRow(r->searchKey);
                    for (KvMeshElem2dHandle f : r->face.slots.face)
                        if (mesh->elem2dStore.InRange(f)) mesh->elem2dKeyTable.PrefetchBucket(mesh->elem2dStore.Slot(f)->searchKey);
                }
            }
            // Worked out a step ahead, for this candidate and the next in turn.
            const InsideTriangles& triangles = inside[i & 1];
            InsideTriangles& trianglesAhead = inside[(i + 1) & 1];
            trianglesAhead.Clear();
            if (i + 1 < nCandidate && !spent[(i + 1) & 7]) {
                const HexCandidate& ahead = *candidate[i + 1];
                // The corners of the hexahedra made around, which the quads'
                // part of the conformity test reads.
                if (holding(i + 1)) {
                    aroundOf[(i + 1) & 1] = -1;
                } else if (amongMade) {
                    MadeAround& around = madeAround[(i + 1) & 1];
                    aroundOf[(i + 1) & 1] = i + 1;
                    aroundFound[(i + 1) & 1] = around.Find(*mesh, ahead.node, made);
                    // Their corners, and their records, which name their quads.
                    if (aroundFound[(i + 1) & 1])
                        for (int k = 0; k < around.GetN(); ++k) {
                            __builtin_prefetch(around.Hex(k));
                            if (stale) PrefetchRecord(mesh->elem3dStore.Slot(around.Elem(k)));
                        }
                }
                for (int32_t k = 0; k < ahead.nInside && !stale; ++k) {
                    const KvMeshElem3d* r = LiveTet(*mesh, ahead.inside[k]);
                    if (!r) continue;
                    trianglesAhead.PrefetchBuckets(*mesh, r, ahead.inside[k]);
                    for (KvMeshElem2dHandle f : r->face.slots.face)
                        if (mesh->elem2dStore.InRange(f)) mesh->elem2dKeyTable.PrefetchRow(mesh->elem2dStore.Slot(f)->searchKey);
                }
            }
            const HexCandidate& c = *candidate[i];
            if (!trusted || c.nInside < 0) {
                // The made ones tell the quads only while they are all noted.
                if (!trusted) staleTables.Stop();
                KvMeshElem3dHandle added;
                aroundOf[(i + 1) & 1] = -1;
                if (!staleTables.On()) {
                    ConvertCandidate(mesh, KVMESH_HEX, c.node, added);
                } else {
                    // ConvertCandidate under mode 0, the quads given.
                    int32_t faceGroup[KVMESH_MAX_FACE];
                    if (KvMeshIsHexPrismAssemblable(*mesh, KVMESH_HEX, c.node, replaced) &&
                        KvMeshIsHexPrismConformed(*mesh, KVMESH_HEX, c.node, faceGroup)) {
                        MadeQuads(*mesh, c.node, made, quad);
                        ReplaceByNewElem(mesh, KVMESH_HEX, c.node, replaced, faceGroup, added, knownQuad);
                    }
                }
                if (rulings) rulings->Edited(c.node);
                trusted = trusted && made.Note(added, 8, c.node);
                continue;
            }
            int32_t faceGroup[KVMESH_MAX_FACE];
            Ruling ruling;
            // The ruling taken from ahead, with the lookups it hands the edits.
            const RulingsAhead::Answer* handed = nullptr;
            if (const RulingsAhead::Answer* known = trusted ? holding(i) : nullptr) {
#ifdef KVMESH_CHECK_CREATION_RULINGS
                CheckHeldRuling(*mesh, c, made, *known, stale);
#endif
                ruling = known->ruling;
                if (ruling == Ruling::kRefused) continue;
                replaced.Set(0, nullptr);
                for (int k = 0; k < known->nReplaced; ++k) replaced.Append(KvMeshElem3dHandle(known->replaced[k]));
                if (stale) std::copy(known->quad, known->quad + 6, quad);
                handed = known;
            } else {
                const int found = aroundOf[i & 1] == i ? (aroundFound[i & 1] ? 1 : 0) : -1;
                ruling = RuleOnCandidate(*mesh, c, made, amongMade, madeAround[i & 1], found, replaced,
                                         stale ? quad : nullptr);
                if (ruling == Ruling::kRefused) continue;
            }
            if (ruling == Ruling::kConformed)
                std::fill(faceGroup, faceGroup + KVMESH_MAX_FACE, -1);
            else if (!KvMeshIsHexPrismConformed(*mesh, KVMESH_HEX, c.node, faceGroup))
                continue;
            KvMeshElem3dHandle added;
            for (KvMeshElem3dHandle h : replaced) triangles.PrefetchEntries(*mesh, h);
            if (stale && ruling == Ruling::kTestConformity) MadeQuads(*mesh, c.node, made, quad);
            // The elements taken and made are made of c's nodes: only those
            // nodes' lists change.
            if (i + 1 < nCandidate && SharesNode(c.node, candidate[i + 1]->node)) aroundOf[(i + 1) & 1] = -1;
            KvMeshNodeHandle corner[4 * RulingsAhead::Answer::kMostReplaced];
            if (handed && handed->cornersHeld) handed->Corners(c.node, corner);
            ReplaceByNewElem(mesh, KVMESH_HEX, c.node, replaced, faceGroup, added, stale ? knownQuad : nullptr,
                             handed && handed->edgesHeld ? handed->edge : nullptr,
                             handed && handed->cornersHeld ? corner : nullptr, handed ? handed->handHeld : 0u,
                             handed ? handed->handPlace : nullptr);
            if (rulings) rulings->Edited(c.node);
            trusted = made.Note(added, 8, c.node);
        }
    };
    if (rulings)
        rulings->RunWithWorkers(walk);
    else
        walk();
    return 1;
}

KvMeshElem3dHandle KvTetToHdomConverter::ConvertCandidate(KvHexDominantMesh* mesh, int type,
                                                          const KvMeshNodeHandle node[]) {
    KvMeshElem3dHandle added;
    return ConvertCandidate(mesh, type, node, added);
}

KvMeshElem3dHandle KvTetToHdomConverter::ConvertCandidate(KvHexDominantMesh* mesh, int type,
                                                          const KvMeshNodeHandle node[], KvMeshElem3dHandle& added) {
    const KvMeshElem3dHandle refused;
    added = refused;
    if (type != KVMESH_HEX && type != KVMESH_PRISM) return refused;
    // The tests hand on what they looked up: the elements the new one
    // replaces and, under mode 0, its faces' groups.
    KvMeshElem3dList replaced;
    if (!KvMeshIsHexPrismAssemblable(*mesh, type, node, replaced)) return refused;
    int32_t faceGroup[KVMESH_MAX_FACE];
    switch (conformityMode) {
    case 0:
        if (!KvMeshIsHexPrismConformed(*mesh, type, node, faceGroup)) return refused;
        break;
    case 1:
        mesh->GetFaceGroupIdOfFaces(faceGroup, type, node);
        break;
    case 2:
        if (!HexPrismRelaxedConformityTestForHdomhoopTemplate(mesh, type, node)) return refused;
        mesh->GetFaceGroupIdOfFaces(faceGroup, type, node);
        break;
    default:
        return refused;
    }

    return ReplaceByNewElem(mesh, type, node, replaced, faceGroup, added);
}

KVBOOL KvTetToHdomConverter::HexPrismRelaxedConformityTestForHdomhoopTemplate(const KvHexDominantMesh* mesh, int type,
                                                                              const KvMeshNodeHandle node[]) const {
    const char* heading = "KvTetToHdomConverter::HexPrismRelaxedConformityTestForHdomhoopTemplate()\n";
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    if (type != KVMESH_HEX && type != KVMESH_PRISM) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  This function works only for HEX and PRISM.\n");
        return 0;
    }
    if (!KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, type, node)) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Failed to prepare faces.\n");
        return 0;
    }
    KvArray<KvMeshElem2dHandle, 128> found;
    for (int f = 0; f < nFace; ++f) {
        if (size[f] != 4) continue;
        const KvMeshNodeHandle* c = face[f];
        for (int i = 0; i < 4; ++i) {
            const KvMeshNodeHandle tri[3] = {c[i], c[(i + 1) % 4], c[(i + 2) % 4]};
            mesh->FindElem2dIncludingNodes(found, 3, tri);
            for (KvMeshElem2dHandle h : found) {
                const KvMeshElem2d* q = mesh->elem2dStore.Slot(h);
                if (q->GetType() != KVMESH_QUAD) continue;
                KvMeshNodeHandle qc[4];
                q->GetNodeList(qc);
                const bool shared = KvHexDominantMesh::IsDiagonalOfQuad(qc[0], qc[2], c) ||
                                    KvHexDominantMesh::IsDiagonalOfQuad(qc[1], qc[3], c);
                if (!shared) return 0;
            }
        }
    }
    return 1;
}
