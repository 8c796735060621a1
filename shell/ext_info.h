/*
 * Holds the extra records of a shell and the means to keep them attached to it through edits.
 * Records name vertices and polygons by handle, and beside each such handle there may be a cached
 * search key. Before an edit EncacheSearchKey fills the keys; after it RemoveDeletedReference
 * drops what the shell no longer has. Point triples live in a block store of their own and are
 * reached from polygon records by index.
 */
#pragma once
// What travels with a shell beyond its polygons: const edges, face groups,
// per-vertex and per-polygon values, vertex links, volumes and a model name.
// Records refer to the companion shell's items by handle.

#include <cstdint>
#include <memory>

#include "foundation/array.h"
#include "foundation/text.h"
#include "foundation/vector.h"
#include "shell/shell.h"

struct KvShlExtConstEdge {
    int32_t id = -1;
    int32_t noBubble = 0;
    double elemSize = 0.0;
    // In order along the polyline; vertexKey runs parallel to it after EncacheSearchKey, so an
    // edit to one list has to be made to the other.
    KvArray<KvShellVertexHandle, 1> vertex;
    KvArray<int, 2> vertexKey;
    KvString label;
    int32_t isLoop = 0;
    int32_t flagZEFLG = 0;
    int32_t nLayer = 0;
    double firstLayerThickness = 0.0;
    int32_t thicknessFuncType = 0;
    double thicknessFuncParam = 0.0;

    // Back to the defaults; the key list is left alone.
    void Initialize();
};

struct KvShlExtFaceGroup {
    int32_t id = -1;
    int32_t noBubble = 0;
    double elemSize = 0.0;
    // Order carries no meaning here: RemoveDeletedReference fills a gap with the last polygon.
    KvArray<KvShellPolygonHandle, 1> polygon;
    KvArray<int, 2> polygonKey;
    KvString label;
    int32_t internalFace = 0;
    int32_t noMesh = 0;
    int32_t assemblyInterface = 0;
    int32_t subject = 0;
    double valueZFGT = 0.0;
    int32_t nLayer = 0;
    double firstLayerThickness = 0.0;
    int32_t thicknessFuncType = 0;
    double thicknessFuncParam = 0.0;

    void Initialize();
};

struct KvShlExtVertex {
    KvShellVertexHandle vertex = nullptr;
    // Stays 0 until EncacheSearchKey copies the vertex's key in.
    int32_t searchKey = 0;
    double thickness = -1.0;  // -1: not set

    void Initialize() { thickness = -1.0; }
};

struct KvShlExtPolygon {
    uint32_t flags = 0;
    KvShellPolygonHandle polygon = nullptr;
    int32_t searchKey = 0;
    // Index into the owner's pointTriple store; -1 makes Get return null.
    int64_t pointTripleIndex = -1;
    double valueZP = 0.0;
    double valueZPT = 0.0;

    void Initialize() {
        flags = 0;
        pointTripleIndex = -1;
        valueZP = 0.0;
    }
    int GetZA() const { return static_cast<int>(flags & 0xffu); }
    // Only the low 8 bits of v are kept and the flags above them survive: with flags 0x300,
    // SetZA(0x105) gives 0x305, and -1 is read back as 255.
    void SetZA(int v) { flags = (flags & ~0xffu) | (static_cast<uint32_t>(v) & 0xffu); }
    int GetZZ() const { return GetBit(0x100u); }
    void SetZZ(int v) { SetBit(0x100u, v); }
    int GetZI() const { return GetBit(0x200u); }
    void SetZI(int v) { SetBit(0x200u, v); }
    int GetZJ() const { return GetBit(0x400u); }
    void SetZJ(int v) { SetBit(0x400u, v); }
    int GetZH() const { return GetBit(0x800u); }
    void SetZH(int v) { SetBit(0x800u, v); }
    int GetZU() const { return GetBit(0x1000u); }
    void SetZU(int v) { SetBit(0x1000u, v); }

private:
    int GetBit(uint32_t bit) const { return (flags & bit) ? 1 : 0; }
    // Only exactly 1 sets the bit; any other value, such as 2 or -1, clears it.
    void SetBit(uint32_t bit, int v) { flags = v == 1 ? (flags | bit) : (flags & ~bit); }
};

// Kinds of vertex links.
inline constexpr int32_t KVSRM_MAP_VERTEX = 1;
inline constexpr int32_t KVSRM_MAP_EDGE = 2;
inline constexpr int32_t KVSRM_MAP_FACE = 3;

struct KvShlExtVertexLink {
    // The default 0 is none of the KVSRM_MAP kinds, so a link has to be given its kind.
    int32_t kind = 0;
    KvShellVertexHandle vertex = nullptr;
    int32_t searchKey = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
};

struct KvShlExtFrontBack {
    int32_t id = 0;
    KvArray<int, 2> front;
    KvArray<int, 2> back;
};

struct KvShlExtVolume {
    int32_t id = 0;
    KvString label;
    KvArray<int, 2> faceGroup;
};

struct KvPointTriple {
    KvVec3 point[3];
    double value[2] = {0.0, 0.0};

    void Initialize() {
        point[0] = point[1] = point[2] = KvVec3();
        value[0] = value[1] = 0.0;
    }
};

// Point triples in blocks of 256 that never move, so that polygons refer to
// them by index.
class KvPointTripleStore {
public:
    static constexpr int64_t kBlockSize = 256;

    KvPointTripleStore() = default;
    ~KvPointTripleStore();
    // The store owns its blocks through raw pointers, so a copy would delete them a second time.
    KvPointTripleStore(const KvPointTripleStore&) = delete;
    KvPointTripleStore& operator=(const KvPointTripleStore&) = delete;

    int64_t GetN() const { return count_; }
    // A new initialised record; its index, or -1 when no storage is had.
    int64_t Add();
    KvPointTriple* Get(int64_t i);
    const KvPointTriple* Get(int64_t i) const;
    // Count back to 0; the blocks stay for reuse.
    void Reset() { count_ = 0; }

private:
    int64_t count_ = 0;
    // Growing this list moves only the pointers, so a KvPointTriple* from Get stays good across
    // Add. It may hold more blocks than count_ needs after a Reset.
    KvArray<KvPointTriple*> blocks_;
};

class KvShlExtInfo {
public:
    KvArray<KvShlExtConstEdge, 1> constEdge;
    KvArray<KvShlExtFaceGroup, 1> faceGroup;
    KvArray<KvShlExtVertex, 1> vertexInfo;
    KvArray<KvShlExtPolygon, 1> polygonInfo;
    KvArray<KvShlExtVertexLink, 1> vertexLink;
    KvShellVertexList roundVertex;
    KvShellVertexList constVertex;
    KvShellPolygonList markedPolygon;
    KvShellVertexList szEdge;
    KvArray<KvShlExtFrontBack, 1> frontBack;
    KvArray<KvShlExtVolume, 1> volume;
    KvString modelName;
    // The three key lists run parallel to roundVertex, constVertex and markedPolygon, and are as
    // current as the last EncacheSearchKey.
    KvArray<int, 2> roundVertexKey;
    KvArray<int, 2> constVertexKey;
    KvArray<int, 2> markedPolygonKey;
    KvPointTripleStore pointTriple;

    KvShlExtInfo() = default;
    KvShlExtInfo(const KvShlExtInfo&) = delete;
    KvShlExtInfo& operator=(const KvShlExtInfo&) = delete;

    void CleanUp();
    void Release();
    KVRESULT EncacheSearchKey(const KvShell& shell);
    KVRESULT RemoveDeletedReference(const KvShell& shell);
    KVRESULT AssignMissingId();
};

// A surface with its extra information, both owned.
struct KvShellWithExtInfo {
    std::unique_ptr<KvShell> shell = std::make_unique<KvShell>();
    // Declared after the shell and so destroyed before it: the records go while the items they
    // name still exist.
    std::unique_ptr<KvShlExtInfo> ext = std::make_unique<KvShlExtInfo>();
};
