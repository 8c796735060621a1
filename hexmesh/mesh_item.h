#pragma once
// Item records of the volume mesh. Elements keep their edges (and a 3-D
// element its faces), never their corners: corners come from the edges
// through the corner-from-edge table. Nodes, edges and faces keep lists of
// the live items that use them; frozen users are only counted.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "hexmesh/elem_type.h"
#include "hexmesh/item_store.h"
#include "hexmesh/mesh_handle.h"
#include "hexmesh/mesh_short_list.h"

class KvHexDominantMesh;

// Node state: kind in the low three bits, const-vertex mark beside them.
inline constexpr uint32_t KVMESH_NODE_KIND_MASK = 0x7;
inline constexpr uint32_t KVMESH_NODE_CONST_VERTEX = 0x10;
inline constexpr int KVMESH_NODE_NONE = 0;
inline constexpr int KVMESH_NODE_SURFACE = 1;
inline constexpr int KVMESH_NODE_EDGE = 2;
inline constexpr int KVMESH_NODE_FIXED = 3;
// Edge state.
inline constexpr uint32_t KVMESH_EDGE_PROTECTED = 0x1;
inline constexpr uint32_t KVMESH_EDGE_CONSTRAINED = 0x2;
// Element state: type code in the low four bits; a face can be protected.
inline constexpr uint32_t KVMESH_ELEM_TYPE_MASK = 0xf;
inline constexpr uint32_t KVMESH_ELEM2D_PROTECTED = 0x10;
// A suppressed elem3d (type cleared, slot kept) carries this bit beside its
// type 0: it has no corners, edges or faces, and counts and walks skip it.
inline constexpr uint32_t KVMESH_ELEM3D_SUPPRESSED = 0x80;

// Six users in place cover most edges of a tetrahedral mesh; the capacity
// follows from the count, and a 16-bit count lends its tail room to the
// record's frozen count, which keeps an edge at 80 bytes.
template <typename H>
using KvMeshUserList = KvMeshShortList<H, 6, false, 6, uint16_t>;
// A node has a dozen users and more of each kind, but for a few: its lists
// keep two in place (no more room than the block pointer) and take blocks
// in the edge's steps of six, which keeps a node at 80 bytes, not 128. The
// counts are 32-bit: a corner of the Delaunay box is used by a tet or more
// per point of a large planar hull face, well past 65535 on a big part.
template <typename H>
using KvMeshNodeUserList = KvMeshShortList<H, 2, false, 6>;

namespace kvdetail {
// Face and element records name their mesh by a 16-bit id rather than a
// pointer: 8 bytes less in records held by the million. Id 0 is no mesh.
inline constexpr int kMaxMeshId = 0xffff;
extern std::atomic<KvHexDominantMesh*> meshById[kMaxMeshId + 1];
inline KvHexDominantMesh* MeshOfId(uint16_t id) { return meshById[id].load(std::memory_order_relaxed); }
// A free id bound to the mesh; the run ends when all are taken.
uint16_t TakeMeshId(KvHexDominantMesh* mesh);
void ReleaseMeshId(uint16_t id);

template <typename A>
void ReleaseList(A& list) {
    // A detach has emptied the list, which then holds no storage.
    if (list.GetN() == 0 && list.IsInPlace()) return;
    list.Set(0, nullptr);
    list.Shrink();
}
}  // namespace kvdetail

struct KvMeshNode {
    using Handle = KvMeshNodeHandle;

    KvMeshNodeUserList<KvMeshEdgeHandle> edgeList;
    KvMeshNodeUserList<KvMeshElem2dHandle> elem2dList;
    KvMeshNodeUserList<KvMeshElem3dHandle> elem3dList;
    int16_t nFrozenEdge = 0;
    int16_t nFrozenElem2d = 0;
    int16_t nFrozenElem3d = 0;
    uint16_t state = 0;
    KvVec3 pos;
    uint32_t searchKey = 0;
    int32_t scratch = 0;

    int GetKind() const { return state & KVMESH_NODE_KIND_MASK; }
    void SetKind(int kind) {
        state = static_cast<uint16_t>((state & ~KVMESH_NODE_KIND_MASK) | (static_cast<uint32_t>(kind) & KVMESH_NODE_KIND_MASK));
    }
    KVBOOL IsUnused() const {
        return edgeList.GetN() == 0 && elem2dList.GetN() == 0 && elem3dList.GetN() == 0 && nFrozenElem3d == 0 &&
               nFrozenElem2d == 0 && nFrozenEdge == 0;
    }
    void ReleaseLists() {
        kvdetail::ReleaseList(edgeList);
        kvdetail::ReleaseList(elem2dList);
        kvdetail::ReleaseList(elem3dList);
    }
};

struct KvMeshEdge {
    using Handle = KvMeshEdgeHandle;

    KvMeshNodeHandle node[2];
    // Each frozen count sits in its list's tail room.
    [[no_unique_address]] KvMeshUserList<KvMeshElem2dHandle> elem2dList;
    int16_t nFrozenElem2d = 0;
    [[no_unique_address]] KvMeshUserList<KvMeshElem3dHandle> elem3dList;
    int16_t nFrozenElem3d = 0;
    uint16_t state = 0;
    int32_t constEdgeId = -1;
    uint32_t searchKey = 0;
    int32_t scratch = 0;

    bool IsProtected() const { return (state & KVMESH_EDGE_PROTECTED) != 0; }
    KVBOOL IsUnused() const {
        return elem2dList.GetN() == 0 && elem3dList.GetN() == 0 && nFrozenElem3d == 0 && nFrozenElem2d == 0;
    }
    // Mid nodes, kept by the mesh under the edge's search key.
    KVRESULT AddMidNode(KvHexDominantMesh* mesh, KvMeshNodeHandle node) const;
    KVRESULT SetMidNode(KvHexDominantMesh* mesh, KvMeshNodeHandle node) const;
    void DeleteMidNode(KvHexDominantMesh* mesh) const;
    int GetNumMidNode(const KvHexDominantMesh* mesh) const;
    KvMeshNodeHandle GetMidNode(const KvHexDominantMesh* mesh, int i) const;
    // The mid-node handles, or null when the edge has no record.
    const KvArray<KvMeshNodeHandle, 2>* GetMidNodeList(const KvHexDominantMesh* mesh) const;
    void ReleaseLists() {
        kvdetail::ReleaseList(elem2dList);
        kvdetail::ReleaseList(elem3dList);
    }
};

// Either record keeps this bit in its state while its slots sit aside.
inline constexpr uint32_t KVMESH_RECORD_ASIDE = 0x100;

namespace kvdetail {
// Blocks of one kind carved from chunks that grow with the pool (to a
// bound that keeps a pool few records use small), reused last-freed-first.
template <typename B>
class AsideBlocks {
public:
    AsideBlocks() = default;
    ~AsideBlocks() { CleanUp(); }
    AsideBlocks(const AsideBlocks&) = delete;
    AsideBlocks& operator=(const AsideBlocks&) = delete;

    // A block of default slots; null without storage.
    B* Take() {
        Cell* c = free_;
        if (c) {
            free_ = c->next;
        } else {
            if (left_ == 0) {
                const int rows = chunk_.GetN() < 6 ? 64 << chunk_.GetN() : 4096;
                Cell* chunk = KvNewBlock<Cell>(static_cast<size_t>(rows));
                if (!chunk) return nullptr;
                if (!chunk_.Append(chunk)) {
                    KvDeleteBlock(chunk);
                    return nullptr;
                }
                carve_ = chunk;
                left_ = rows;
            }
            c = carve_++;
            --left_;
        }
        return ::new (static_cast<void*>(&c->block)) B();
    }
    void Give(B* b) {
        Cell* c = reinterpret_cast<Cell*>(b);
        c->next = free_;
        free_ = c;
    }
    void CleanUp() {
        for (Cell* c : chunk_) KvDeleteBlock(c);
        chunk_.Set(0, nullptr);
        chunk_.Shrink();
        free_ = nullptr;
        carve_ = nullptr;
        left_ = 0;
    }

private:
    union Cell {
        B block;
        Cell* next;
        Cell() : next(nullptr) {}
    };
    Cell* free_ = nullptr;
    Cell* carve_ = nullptr;
    int left_ = 0;
    KvArray<Cell*, 1> chunk_;
};

// The block address a record holds in place of its slots.
template <typename B>
B* AsideAddress(const void* place) {
    B* b;
    std::memcpy(&b, place, sizeof b);
    return b;
}
template <typename B>
void SetAsideAddress(void* place, B* b) {
    std::memcpy(place, &b, sizeof b);
}
// The slots in place, or (aside set) those at the offset into the block
// whose address the record holds at `at`; the address is read either way,
// as bits.
inline uintptr_t SelectPlace(uint32_t aside, const void* at, const void* inPlace, size_t offset) {
    uintptr_t block;
    std::memcpy(&block, at, sizeof block);
    return aside ? block + offset : reinterpret_cast<uintptr_t>(inPlace);
}

// A face's edges: a triangle's three fill its record, a quadrilateral keeps
// its four in a block aside and its record the block's address. Reads as
// the array of edges; it finds the record's state just before it.
struct Elem2dEdgeView {
    KvMeshEdgeHandle slot[3];

    operator KvMeshEdgeHandle*() { return Get(); }
    operator const KvMeshEdgeHandle*() const { return const_cast<Elem2dEdgeView*>(this)->Get(); }

private:
    KvMeshEdgeHandle* Get();
};
}  // namespace kvdetail

// A quadrilateral's edges, held aside.
struct KvMeshElem2dAside {
    KvMeshEdgeHandle edge[4];
};

class KvMeshElem2dAsidePool;

struct KvMeshElem2d {
    using Handle = KvMeshElem2dHandle;
    using AsidePool = KvMeshElem2dAsidePool;

    uint16_t state = 0;
    int16_t nFrozenElem3d = 0;
    int32_t faceGroupId = -1;
    kvdetail::Elem2dEdgeView edge;
    // The capacity follows the count: more than two users is a passing state.
    // The mesh id sits in the list's tail room (a face at 40 bytes, not 44).
    [[no_unique_address]] KvMeshShortList<KvMeshElem3dHandle, 2, false, 2, uint16_t> elem3dList;
    uint16_t meshId = 0;
    uint32_t searchKey = 0;
    int32_t scratch = 0;

    KvHexDominantMesh* Owner() const { return kvdetail::MeshOfId(meshId); }

    int GetType() const { return state & KVMESH_ELEM_TYPE_MASK; }
    int GetNumNode() const { return KvMeshNumNodeTable[GetType()]; }
    int GetNumEdge() const { return KvMeshNumEdgeTable[GetType()]; }
    bool IsProtected() const { return (state & KVMESH_ELEM2D_PROTECTED) != 0; }
    bool IsAside() const { return (state & KVMESH_RECORD_ASIDE) != 0; }
    // Corners in corner order (up to 4); returns how many. Frozen edges are
    // read too; a corner whose edges cannot be read is the null handle.
    int GetNodeList(KvMeshNodeHandle node[]) const;
    KvMeshNodeHandle GetNode(int i) const;
    KVBOOL IsUnused() const { return elem3dList.GetN() == 0 && nFrozenElem3d == 0; }
    void ReleaseLists() { kvdetail::ReleaseList(elem3dList); }
    // Mid nodes, kept by the mesh under the element's search key.
    KVRESULT AddMidNode(KvHexDominantMesh* mesh, KvMeshNodeHandle node) const;
    KVRESULT SetMidNode(KvHexDominantMesh* mesh, KvMeshNodeHandle node) const;
    int GetNumMidNode(const KvHexDominantMesh* mesh) const;
    KvMeshNodeHandle GetMidNode(const KvHexDominantMesh* mesh, int i) const;
};

inline KvMeshEdgeHandle* kvdetail::Elem2dEdgeView::Get() {
    static_assert(offsetof(KvMeshElem2d, edge) == 8);
    const auto* f = reinterpret_cast<const KvMeshElem2d*>(reinterpret_cast<const char*>(this) - 8);
    // Both places worked out and one picked: triangles and quadrilaterals
    // mixed leave a branch no pattern to predict.
    return reinterpret_cast<KvMeshEdgeHandle*>(
        SelectPlace(f->state & KVMESH_RECORD_ASIDE, slot, slot, offsetof(KvMeshElem2dAside, edge)));
}

// The blocks of the quadrilaterals; owned by the face store.
class KvMeshElem2dAsidePool {
public:
    // Gives the record its type (the protection bit kept), with a block
    // aside for a quadrilateral; 0 (record untouched) without storage.
    KVRESULT SetType(KvMeshElem2d& f, int type) {
        const bool quad = type == KVMESH_QUAD;
        if (quad && !f.IsAside()) {
            KvMeshElem2dAside* b = blocks_.Take();
            if (!b) return KVERR;
            kvdetail::SetAsideAddress(f.edge.slot, b);
            f.state = static_cast<uint16_t>(f.state | KVMESH_RECORD_ASIDE);
        } else if (!quad) {
            Release(f);
        }
        f.state = static_cast<uint16_t>((f.state & ~KVMESH_ELEM_TYPE_MASK) | static_cast<uint32_t>(type));
        return KVOK;
    }
    void Release(KvMeshElem2d& f) {
        if (!f.IsAside()) return;
        blocks_.Give(kvdetail::AsideAddress<KvMeshElem2dAside>(f.edge.slot));
        f.state = static_cast<uint16_t>(f.state & ~KVMESH_RECORD_ASIDE);
        f.edge = {};
    }
    void CleanUp() { blocks_.CleanUp(); }

private:
    kvdetail::AsideBlocks<KvMeshElem2dAside> blocks_;
};

namespace kvdetail {
// A tetrahedron's six edges and four faces fill its record. Any other
// element keeps all its slots in a block aside, and its record holds the
// block's address in their place: a tetrahedral mesh pays no room for
// twelve edges and six faces per element.
struct Elem3dSlots {
    KvMeshEdgeHandle edge[6];
    KvMeshElem2dHandle face[4];
};
// Reads as an array of the element's slots of one kind, in its record or
// aside (it finds the record's state just before it).
template <typename H>
struct Elem3dSlotView {
    Elem3dSlots slots;

    operator H*() { return Get(); }
    operator const H*() const { return const_cast<Elem3dSlotView*>(this)->Get(); }

private:
    H* Get();
};
}  // namespace kvdetail

// Slots of an element other than a tetrahedron, held aside.
struct KvMeshElem3dAside {
    KvMeshEdgeHandle edge[KVMESH_MAX_EDGE];
    KvMeshElem2dHandle face[KVMESH_MAX_FACE];
};

class KvMeshElem3dAsidePool;

struct KvMeshElem3d {
    using Handle = KvMeshElem3dHandle;
    using AsidePool = KvMeshElem3dAsidePool;

    uint16_t state = 0;
    uint16_t meshId = 0;
    int32_t volumeId = -1;
    // Both read as arrays of their slots, in the record or aside; a slot
    // past the element's count is not there.
    union {
        kvdetail::Elem3dSlotView<KvMeshEdgeHandle> edge;
        kvdetail::Elem3dSlotView<KvMeshElem2dHandle> face;
    };
    uint32_t searchKey = 0;
    int32_t scratch = 0;

    KvMeshElem3d() : edge() {}

    int GetType() const { return static_cast<int>(state & KVMESH_ELEM_TYPE_MASK); }
    int GetNumNode() const { return KvMeshNumNodeTable[GetType()]; }
    int GetNumEdge() const { return KvMeshNumEdgeTable[GetType()]; }
    int GetNumFace() const { return KvMeshNumFaceTable[GetType()]; }
    bool IsSuppressed() const { return (state & KVMESH_ELEM3D_SUPPRESSED) != 0; }
    bool IsAside() const { return (state & KVMESH_RECORD_ASIDE) != 0; }
    KvMeshElem3dAside* Aside() const { return kvdetail::AsideAddress<KvMeshElem3dAside>(&edge); }
    // Corners in corner order (up to 8); returns how many (0 for a cleared
    // type). Frozen edges are read too.
    int GetNodeList(KvMeshNodeHandle node[]) const;
    KvMeshNodeHandle GetNode(int i) const;
    // Count and corners of face fcId in face-table order (outward for a
    // positive element); frozen edges are read too. 0 for a bad index.
    KVRESULT GetFaceNodeList(int& n, KvMeshNodeHandle node[], int fcId) const;
    // The face slot that holds the face, or -1.
    int FindFaceSlot(KvMeshElem2dHandle face) const {
        const KvMeshElem2dHandle* f = this->face;
        for (int i = 0; i < GetNumFace(); ++i)
            if (f[i] == face) return i;
        return -1;
    }
    KvHexDominantMesh* Owner() const { return kvdetail::MeshOfId(meshId); }
    void ReleaseLists() {}
};

namespace kvdetail {
template <typename H>
inline H* Elem3dSlotView<H>::Get() {
    static_assert(offsetof(KvMeshElem3d, edge) == 8 && offsetof(KvMeshElem3d, face) == 8);
    const auto* r = reinterpret_cast<const KvMeshElem3d*>(reinterpret_cast<const char*>(this) - 8);
    if constexpr (std::is_same_v<H, KvMeshEdgeHandle>)
        return reinterpret_cast<H*>(SelectPlace(r->state & KVMESH_RECORD_ASIDE, this, slots.edge, offsetof(KvMeshElem3dAside, edge)));
    else
        return reinterpret_cast<H*>(SelectPlace(r->state & KVMESH_RECORD_ASIDE, this, slots.face, offsetof(KvMeshElem3dAside, face)));
}
}  // namespace kvdetail

// The blocks of the elements other than tetrahedra; owned by the element store.
class KvMeshElem3dAsidePool {
public:
    // Gives the record its type, with a block aside when a tetrahedron's
    // slots do not hold it; 0 (record untouched) without storage.
    KVRESULT SetType(KvMeshElem3d& r, int type) {
        const bool tet = type == KVMESH_TET;
        if (!tet && !r.IsAside()) {
            KvMeshElem3dAside* b = blocks_.Take();
            if (!b) return KVERR;
            kvdetail::SetAsideAddress(&r.edge, b);
            r.state = static_cast<uint16_t>(r.state | KVMESH_RECORD_ASIDE);
        } else if (tet) {
            Release(r);
        }
        r.state = static_cast<uint16_t>((r.state & ~KVMESH_ELEM_TYPE_MASK) | static_cast<uint32_t>(type));
        return KVOK;
    }
    void Release(KvMeshElem3d& r) {
        if (!r.IsAside()) return;
        blocks_.Give(r.Aside());
        r.state = static_cast<uint16_t>(r.state & ~KVMESH_RECORD_ASIDE);
        r.edge = {};
    }
    void CleanUp() { blocks_.CleanUp(); }

private:
    kvdetail::AsideBlocks<KvMeshElem3dAside> blocks_;
};

// Records held by the million: a field added or a tail room lost shows here.
static_assert(sizeof(KvMeshNode) == 80);
static_assert(sizeof(KvMeshEdge) == 80);
static_assert(sizeof(KvMeshElem2d) == 40);
static_assert(sizeof(KvMeshElem3d) == 56);
