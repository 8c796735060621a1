#pragma once
// One walk over the faces of every 3-D element of a volume mesh held partly
// in the mesh and partly in a bulk store, as the face finders see them:
// mesh elements in store order, each face in slot order with the corners of
// its elem2d in that elem2d's own order; then the bulk records by global
// index, their faces made from the element's corner keys. Read-only: several
// walks may run on several threads while nothing changes mesh or store.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/key_store.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"

// A face as the walk hands it over: its corners' search keys, and for a
// face of a mesh element the corners themselves (a store record's corners
// are left null: looking every one up by key would cost more than the
// finders' own work, and they need only the keys).
struct KvMeshWalkFace {
    int n = 0;
    KvMeshNodeHandle node[4];
    uint32_t key[4] = {};
    // The element the face is on: a mesh element's search key (record -1),
    // or a store record's global index.
    uint32_t elemKey = 0;
    int64_t record = -1;
    // A mesh element's 2-D element on the face (null for a store record).
    KvMeshElem2dHandle elem2d;
};

// How the triangular and the quadrilateral faces of the element tables are
// handed over: left out, with a mesh element's face corners in its elem2d's
// own order, or in the element's face-table order, which costs a corner
// lookup per element corner instead of per face corner (for callers that
// use a face's corners only as a set, or its diagonals as pairs). Store
// records always give face-table order.
enum class KvMeshWalkCorners { kSkip, kElem2d, kElement };

// The corner search keys of the mesh elements in walk order, made by one
// walk for the walks after it: rebuilding an element's corners from its
// edges and reading their nodes' keys was most of a walk that wants only
// keys. Made only when asked for (one walk at a time may fill it; any
// number may read it once made); valid while nothing changes the mesh.
class KvMeshCornerKeys {
public:
    // n: the keys to come when the caller has counted them (else the walk
    // starts from four an element and grows).
    void RequestFill(size_t n = 0) {
        Clear();
        state_ = State::kFill;
        expected_ = n;
    }
    bool IsMade() const { return state_ == State::kMade; }
    // Every element's corner keys in turn, each as many as its type has.
    const std::vector<uint32_t>& GetKeys() const { return key_; }
    void Clear() {
        std::vector<uint32_t>().swap(key_);
        state_ = State::kNone;
    }

    // Read and written by the walk below only.
    enum class State { kNone, kFill, kMade };
    State state_ = State::kNone;
    std::vector<uint32_t> key_;
    size_t expected_ = 0;
};

// element() is called once per element before its faces; face(f) once per
// face. Mesh elements whose key is in skipKey and bulk records whose global
// index is in skipIndex (either set may be null) are left out. Emptied bulk
// records have no faces. With corner keys (asked to be filled, or made by
// an earlier walk over the same elements without skipKey) a face in
// element order carries keys only, its corners left null.
template <KvMeshWalkCorners Tri = KvMeshWalkCorners::kElem2d, KvMeshWalkCorners Quad = Tri, typename ElemFn,
          typename FaceFn>
void KvMeshWalkElem3dFaces(const KvHexDominantMesh& mesh, const KvBulkElem3dStore* bulk, const KvKeyStore* skipKey,
                           const KvKeyStore* skipIndex, ElemFn element, FaceFn face,
                           KvMeshCornerKeys* keys = nullptr) {
    constexpr bool kAnyElement = Tri == KvMeshWalkCorners::kElement || Quad == KvMeshWalkCorners::kElement;
    auto mode = [](int size) { return size == 3 ? Tri : Quad; };
    using State = KvMeshCornerKeys::State;
    if (!kAnyElement || skipKey || (keys && keys->state_ == State::kNone)) keys = nullptr;
    const bool fill = keys && keys->state_ == State::kFill;
    if (fill) {
        // Room for the least an element has unless counted: a pass of its
        // own to count them would read every element record once more.
        const size_t least = 4 * static_cast<size_t>(mesh.GetNumElem3d()) + KVMESH_MAX_NODE;
        // A counted size gets the room of one more element's copy, else
        // the last element would grow the array by half.
        keys->key_.resize(std::max(keys->expected_ + KVMESH_MAX_NODE, least));
    }
    size_t at = 0;  // the next element's keys
    // The search keys by node slot, read in store order once: the corners'
    // own records, scattered over the store, missed the cache at nearly
    // every read.
    constexpr bool kAnyElem2d = Tri == KvMeshWalkCorners::kElem2d || Quad == KvMeshWalkCorners::kElem2d;
    std::vector<uint32_t> keyOfSlot;
    if ((kAnyElem2d || (kAnyElement && (!keys || fill))) && mesh.GetNumElem3d() > 0) {
        keyOfSlot.resize(static_cast<size_t>(mesh.nodeStore.nSlot));
        for (size_t i = 0; i < keyOfSlot.size(); ++i)
            keyOfSlot[i] = mesh.nodeStore.Slot(static_cast<uint32_t>(i))->searchKey;
    }
    auto keyOf = [&](KvMeshNodeHandle h) {
        return h.Get() < keyOfSlot.size() ? keyOfSlot[h.Get()] : mesh.nodeStore.Slot(h)->searchKey;
    };
    KvMeshWalkFace f;
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
        const KvMeshElem3d* e = mesh.elem3dStore.Slot(h);
        if (skipKey && skipKey->IsIncluded(e->searchKey)) continue;
        element();
        f.elemKey = e->searchKey;
        f.record = -1;
        const int type = e->GetType();
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        uint32_t cornerKey[KVMESH_MAX_NODE] = {};
        if constexpr (kAnyElement) {
            if (keys && !fill) {
                const int nCorner = KvMeshNumNodeTable[type];
                for (int k = 0; k < nCorner; ++k) {
                    corner[k] = KvMeshNodeHandle();
                    cornerKey[k] = keys->key_[at + static_cast<size_t>(k)];
                }
                at += static_cast<size_t>(nCorner);
            } else {
                const int nCorner = e->GetNodeList(corner);
                for (int k = 0; k < nCorner; ++k) cornerKey[k] = keyOf(corner[k]);
                if (fill) {
                    std::vector<uint32_t>& all = keys->key_;
                    if (at + KVMESH_MAX_NODE > all.size()) all.resize(all.size() + all.size() / 2 + KVMESH_MAX_NODE);
                    // A copy of fixed size (room for it is kept above; the
                    // next element overwrites the surplus): a variable count
                    // became a library call per element.
                    std::memcpy(all.data() + at, cornerKey, sizeof cornerKey);
                    at += static_cast<size_t>(nCorner);
                }
            }
        }
        for (int s = 0; s < e->GetNumFace(); ++s) {
            const KvMeshWalkCorners m = mode(KvMeshFaceSizeTable[type][s]);
            if (m == KvMeshWalkCorners::kSkip) continue;
            f.elem2d = e->face[s];
            if (kAnyElement && m == KvMeshWalkCorners::kElement) {
                f.n = KvMeshFaceSizeTable[type][s];
                for (int k = 0; k < f.n; ++k) {
                    const int c = KvMeshFaceTable[type][s][k];
                    f.node[k] = corner[c];
                    f.key[k] = cornerKey[c];
                }
            } else {
                f.n = mesh.elem2dStore.Slot(e->face[s])->GetNodeList(f.node);
                for (int k = 0; k < f.n; ++k) f.key[k] = keyOf(f.node[k]);
            }
            face(f);
        }
    }
    if (fill) {
        keys->key_.resize(at);
        keys->state_ = State::kMade;
    }
    if (!bulk) return;
    const int64_t total = bulk->GetNumElem3d();
    for (int64_t g = 0; g < total; ++g) {
        if (skipIndex && skipIndex->IsIncluded(static_cast<uint32_t>(g))) continue;
        element();
        f.record = g;
        int type = 0;
        const int32_t* record = bulk->GetElem3dRecord(type, g);
        if (!record) continue;
        uint32_t key[KVMESH_MAX_NODE];
        for (int k = 0; k < KvMeshNumNodeTable[type]; ++k) key[k] = static_cast<uint32_t>(record[k + 1]);
        int nFace = 0;
        int size[KVMESH_MAX_FACE];
        uint32_t faceKey[KVMESH_MAX_FACE][4];
        KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, faceKey, type, key);
        for (int k = 0; k < 4; ++k) f.node[k] = KvMeshNodeHandle();
        f.elem2d = KvMeshElem2dHandle();
        for (int s = 0; s < nFace; ++s) {
            if (mode(size[s]) == KvMeshWalkCorners::kSkip) continue;
            f.n = size[s];
            for (int k = 0; k < f.n; ++k) f.key[k] = faceKey[s][k];
            face(f);
        }
    }
}
