#pragma once
// 3-D elements kept outside the mesh as compact records of 32-bit ints:
// the volume id, then the search keys of the element's nodes in element
// order. Four arrays, numbered one after the other (tetrahedra, prisms,
// pyramids, hexahedra), let the meshing stage work on a large mesh a region
// at a time: push the elements in, pull one region back, work, push back.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/key_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"

// One record array; records are `width` ints, the last record fills the
// place of a removed one.
class KvBulkRecordArray {
public:
    static constexpr int kMaxWidth = 9;

    int width;
    int type;
    int mask;
    KvArray<int32_t, kMaxWidth> data;

    KvBulkRecordArray(int w, int t, int m) : width(w), type(t), mask(m) {}

    int64_t GetN() const { return data.GetN() / width; }
    int32_t* Record(int64_t i) { return &data[i * width]; }
    const int32_t* Record(int64_t i) const { return &data[i * width]; }
    bool InRange(int64_t i) const { return i >= 0 && i < GetN(); }
    KVRESULT Append(const int32_t* record);
    void Remove(int64_t i);
};

// Type mask bits of the transfers.
inline constexpr int KVBULK_TET = 4;
inline constexpr int KVBULK_PRISM = 8;
inline constexpr int KVBULK_PYRAMID = 16;
inline constexpr int KVBULK_HEX = 32;
inline constexpr int KVBULK_ALL = 255;

class KvBulkElem3dStore {
public:
    // The quality measure the low-quality marking asks for: (mesh, element
    // type, node handles, measure id). The quality library registers it;
    // without one the marking does nothing.
    using QualityMeasure = double (*)(const KvHexDominantMesh* mesh, int type, const KvMeshNodeHandle node[], int measure);
    static QualityMeasure qualityMeasure;

    KvBulkRecordArray tet{5, KVMESH_TET, KVBULK_TET};
    KvBulkRecordArray prism{7, KVMESH_PRISM, KVBULK_PRISM};
    KvBulkRecordArray pyramid{6, KVMESH_PYRAMID, KVBULK_PYRAMID};
    KvBulkRecordArray hex{9, KVMESH_HEX, KVBULK_HEX};

    // Nodes per transfer between store and mesh, as the meshing stage sets
    // it (at least 1).
    int64_t transferLimit = 1;

    KvBulkElem3dStore() = default;
    ~KvBulkElem3dStore() { Release(); }
    KvBulkElem3dStore(const KvBulkElem3dStore&) = delete;
    KvBulkElem3dStore& operator=(const KvBulkElem3dStore&) = delete;

    void CleanUp();
    void Release();

    int64_t GetTransferLimit() const { return transferLimit; }
    void SetTransferSize(int64_t n) { transferLimit = n >= 1 ? n : 1; }

    // ---- Adding and removing ------------------------------------------------
    // 0 (nothing stored) for a type other than 3 to 6.
    KVRESULT AddElem3d(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[], int32_t volumeId);
    KVRESULT AddElem3d(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[], int32_t volumeId,
                       int64_t& index);
    KVRESULT CopyElem3dFromMesh(const KvHexDominantMesh& mesh, KvMeshElem3dHandle elem);
    // Copies, then deletes the element from the mesh; an element the store
    // does not take stays in the mesh.
    KVRESULT MoveElem3dToBulk(KvHexDominantMesh& mesh, KvMeshElem3dHandle elem);
    void DeleteTet(int64_t i) { Remove(tet, i); }
    void DeletePrism(int64_t i) { Remove(prism, i); }
    void DeletePyramid(int64_t i) { Remove(pyramid, i); }
    void DeleteHex(int64_t i) { Remove(hex, i); }
    // Empties (null key into slot 1) the record at a global index.
    KVRESULT ClearElem3d(int64_t g);

    // ---- Reading and writing records -------------------------------------------
    int64_t GetNumTet() const { return tet.GetN(); }
    int64_t GetNumPrism() const { return prism.GetN(); }
    int64_t GetNumPyramid() const { return pyramid.GetN(); }
    int64_t GetNumHex() const { return hex.GetN(); }
    int32_t GetNumElem3d() const {
        return static_cast<int32_t>(GetNumTet() + GetNumPrism() + GetNumPyramid() + GetNumHex());
    }
    bool IsEmpty() const { return GetNumElem3d() == 0; }
    KVRESULT GetElem3d(int& type, KvMeshNodeHandle node[], const KvHexDominantMesh& mesh, int64_t g) const;
    const int32_t* GetElem3dRecord(int& type, int64_t g) const;
    int32_t GetElem3dKey(int64_t g) const;
    KVRESULT SetElem3dKey(int64_t g, int32_t volumeId);
    KVRESULT SetElem3dKeyByType(int type, int64_t i, int32_t volumeId);
    KVRESULT GetTet(KvMeshNodeHandle node[4], const KvHexDominantMesh& mesh, int64_t i) const { return Nodes(tet, node, mesh, i); }
    KVRESULT GetPrism(KvMeshNodeHandle node[6], const KvHexDominantMesh& mesh, int64_t i) const { return Nodes(prism, node, mesh, i); }
    KVRESULT GetPyramid(KvMeshNodeHandle node[5], const KvHexDominantMesh& mesh, int64_t i) const { return Nodes(pyramid, node, mesh, i); }
    KVRESULT GetHex(KvMeshNodeHandle node[8], const KvHexDominantMesh& mesh, int64_t i) const { return Nodes(hex, node, mesh, i); }
    const int32_t* GetTetRecord(int64_t i) const { return tet.Record(i); }
    const int32_t* GetPrismRecord(int64_t i) const { return prism.Record(i); }
    const int32_t* GetPyramidRecord(int64_t i) const { return pyramid.Record(i); }
    const int32_t* GetHexRecord(int64_t i) const { return hex.Record(i); }
    int32_t GetTetKey(int64_t i) const { return tet.Record(i)[0]; }
    int32_t GetPrismKey(int64_t i) const { return prism.Record(i)[0]; }
    int32_t GetPyramidKey(int64_t i) const { return pyramid.Record(i)[0]; }
    int32_t GetHexKey(int64_t i) const { return hex.Record(i)[0]; }
    KVRESULT GetTetNodeKey(uint32_t key[4], int64_t i) const;

    // ---- Node keys ------------------------------------------------------------
    void RemapNodeKey(const KvMeshKeyMap& map);
    void MakeNodeKeyStore(KvKeyStore& set) const;
    void AddNodeKeyToStore(KvKeyStore& set) const;
    void MarkNodeOfShortEdgeElem3d(KvMeshNodeKeyStore& set, const KvHexDominantMesh& mesh, double length) const;
    void MarkNodeOfLowQualityElem3d(KvMeshNodeKeyStore& set, const KvHexDominantMesh& mesh, int measure,
                                    double threshold, const KvKeyStore* filter) const;
    void MarkNodeOfSmallVolumeElem3d(KvMeshNodeKeyStore& set, const KvHexDominantMesh& mesh, double volume) const;

    // ---- Transfers between store and mesh ---------------------------------------
    // Puts one record into the mesh (the record stays); false when it is
    // emptied or the mesh refuses it.
    static bool PutIntoMesh(const KvBulkRecordArray& a, const int32_t* record, KvHexDominantMesh& mesh,
                            KvMeshElem3dList* list);
    // An emptied record keeps its place (and every index stays valid) until
    // RemoveEmptied takes it out; the last record fills each place.
    static void EmptyRecord(int32_t* record);
    static bool IsEmptiedRecord(const int32_t* record);
    void RemoveEmptied();
    // list (may be null) receives the handle of every element made in the
    // mesh. A record whose element the mesh refuses stays in the store.
    void MoveAllElem3dToMesh(KvHexDominantMesh& mesh);
    void PullElem3dTouchingNodeKeyStore(KvMeshElem3dList* list, KvHexDominantMesh& mesh, const KvKeyStore& set, int mask);
    void PullElem3dAroundYRecordNode(KvMeshElem3dList* list, KvHexDominantMesh& mesh);
    // Pulls the elements around keys[first..last] (widened by one key each
    // side) and makes every other free edge a temporary const edge, whose
    // keys go to edgeKey for PushBackToBulk.
    void PullNodeRangeFromBulk(KvMeshElem3dList* list, KvArray<uint32_t>& edgeKey, KvHexDominantMesh& mesh, int64_t n,
                               const uint32_t key[], int64_t first, int64_t last);
    void RemoveSmallVolumeElem3d(KvHexDominantMesh& mesh, double volume, int discard);
    // skipConstrained 1 keeps the elements that touch a constraint in the
    // mesh; otherwise every element goes while face-group faces and const
    // edges stay. Elements whose keys are in keep stay too.
    void PushToBulk(KvHexDominantMesh& mesh, int skipConstrained, const KvMeshNodeKeyStore* keep);
    void PushBackToBulk(const KvArray<uint32_t>& edgeKey, KvHexDominantMesh& mesh);
    // Every record of the masked types sharing at least nShare nodes with the
    // set goes into the mesh. The tetrahedra are tested on nThread threads
    // (clamped); the elements enter the mesh in record order whatever the
    // thread count.
    void PopFromBulkAndDeleteFromNodeKeyStore_NShare(KvMeshElem3dList* list, KvHexDominantMesh& mesh,
                                                     const KvKeyStore& set, int nShare, int nThread, int mask);
    void PopFromBulkAndDeleteFromNodeKeyStore_TwoShare(KvMeshElem3dList* list, KvHexDominantMesh& mesh,
                                                       const KvKeyStore& set, int nThread, int mask) {
        PopFromBulkAndDeleteFromNodeKeyStore_NShare(list, mesh, set, 2, nThread, mask);
    }
    void PopFromBulkAndDeleteFromNodeKeyStore_ThreeShare(KvMeshElem3dList* list, KvHexDominantMesh& mesh,
                                                         const KvKeyStore& set, int nThread, int mask) {
        PopFromBulkAndDeleteFromNodeKeyStore_NShare(list, mesh, set, 3, nThread, mask);
    }

private:
    KvBulkRecordArray* Arrays(int i) { return i == 0 ? &tet : i == 1 ? &prism : i == 2 ? &pyramid : &hex; }
    const KvBulkRecordArray* Arrays(int i) const { return i == 0 ? &tet : i == 1 ? &prism : i == 2 ? &pyramid : &hex; }
    KvBulkRecordArray* ArrayOfType(int type);
    // The array and per-type index of a global index; null when out of range.
    const KvBulkRecordArray* Locate(int64_t g, int64_t& i) const;
    KvBulkRecordArray* Locate(int64_t g, int64_t& i) {
        return const_cast<KvBulkRecordArray*>(static_cast<const KvBulkElem3dStore*>(this)->Locate(g, i));
    }
    static void Remove(KvBulkRecordArray& a, int64_t i) {
        if (a.InRange(i)) a.Remove(i);
    }
    static KVRESULT Nodes(const KvBulkRecordArray& a, KvMeshNodeHandle node[], const KvHexDominantMesh& mesh, int64_t i);
    template <typename Select>
    void Mark(KvMeshNodeKeyStore& set, const KvHexDominantMesh& mesh, Select select) const;
};
