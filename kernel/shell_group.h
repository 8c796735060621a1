#pragma once
// The kernel's editable surface model: a group owns a tree of shells and one
// undo history for all of them. A shell wraps a polygon shell with its search
// table and adds const edges, face groups, face-group pairs, front/back
// records, vertex groups, volumes and per-item attribute records.
//
// The model runs on the thread that owns the group and locks nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/array.h"
#include "foundation/color.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/pooled_list.h"
#include "foundation/text.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shelltools/constedge/const_edge_container.h"

class JdShell;
class JdShellGroup;
class JdShellUndo;
struct JdDnmNode;
struct JdShellFeatureEdgeCriterion;
struct JdShellRegionGrowCriterion;
struct JdShellFaceGroupQuad;
struct KvFittingCylinder;
class KvKeyStore;

// A set of edges as sorted pairs of vertex search keys, and the vertex keys
// joined to each vertex key by such edges.
using JdShellEdgeSet = KvFixedLengthToMultiHashTable<int32_t, 2, 1>;
using JdShellVertexNeighborTable = KvFixedLengthToMultiHashTable<uint32_t, 1, 2>;

// ---- item records ----

struct JdShellFaceGroup {
    int32_t id = -1;
    KvString label;
    KvArray<uint32_t, 2> polygonKeys;
    int32_t key = -1;
    double elemSize = 0.0;
    int32_t noBubbleFlag = 0;
    int32_t internalFaceFlag = 0;
    int32_t assemblyInterfaceFlag = 0;
    int32_t noMeshFlag = 0;
    int32_t subjectFlag = 0;
    double gtValue = 0.0;
    int32_t numFluidLayer = 0;
    double firstLayerThickness = 0.0;
    int32_t thicknessFuncType = 0;
    double thicknessFuncParam = 0.0;
    double reserved[2] = {0.0, 0.0};  // carried with the record, read by nothing
};

struct JdShellFaceGroupPair {
    int32_t value[3] = {0, 0, 0};  // [1] and [2]: keys of the paired face groups
};

struct JdShellFrontBackInfo {
    int32_t key = -1;
    KvArray<int32_t, 1> front;  // side 0
    KvArray<int32_t, 1> back;   // side 1
};

struct JdShellVertexGroup {
    KvArray<uint32_t, 2> vertexKeys;
    int32_t key = -1;
    int32_t id = -1;
    KvString label;
};

struct JdShellVolume {
    int32_t key = -1;
    int32_t id = -1;
    KvString label;
    KvArray<int32_t, 1> faceGroupKeys;
};

struct JdShellPolygonExtra {
    double value[11] = {};
};

struct JdShellVertexAttrib {
    KvListItem<JdShellVertexAttrib>* self = nullptr;
    double thickness = -1.0;
    int32_t yKind = 0;  // tracking: 0 none, 1 node, 2 edge, 3 face
    int32_t yValue = 0;
    int32_t yValue2 = 0;
};

struct JdShellPolygonAttrib {
    KvListItem<JdShellPolygonAttrib>* self = nullptr;
    double elemSize = 0.0;
    double thickness = 0.0;
    KvListItem<JdShellPolygonExtra>* extra = nullptr;
};

struct JdShellDynamicModelEntry {
    int32_t value = 1;
    KvVec3 vector[3] = {KvVec3(0, 0, 0), KvVec3(0, 0, 1), KvVec3(0, 1, 0)};
};

// Filled only by the DNM reader; copied whole by JdShell::CopyFrom.
struct JdShellDynamicModel {
    int32_t first = 0;
    JdShellDynamicModelEntry entry[64];
    int32_t nEntry = 0;
    KvVec3 point[5];
    std::string name;
    int32_t last = 1;
};

using JdShellHandle = JdShell*;
using JdShellFaceGroupHandle = KvListItem<JdShellFaceGroup>*;
using JdShellFaceGroupPairHandle = KvListItem<JdShellFaceGroupPair>*;
using JdShellFrontBackHandle = KvListItem<JdShellFrontBackInfo>*;
using JdShellVertexGroupHandle = KvListItem<JdShellVertexGroup>*;
using JdShellVolumeHandle = KvListItem<JdShellVolume>*;

// Kernel flag bits in the flag word (attribute word 0) of the shell records.
inline constexpr int JD_SHELL_FLAG_WORD = 0;
inline constexpr int32_t JD_VERTEX_ROUND = 0x1;
inline constexpr int32_t JD_VERTEX_NODE_CONST = 0x2;
inline constexpr int32_t JD_POLYGON_NO_SHADING = 0x1;
inline constexpr int32_t JD_POLYGON_ZZ = 0x8;
inline constexpr int32_t JD_POLYGON_TRANSPARENCY = 0xFF00;
inline constexpr int32_t JD_POLYGON_ZH = 0x10000;
inline constexpr int32_t JD_POLYGON_ZU = 0x20000;
inline constexpr int32_t JD_POLYGON_ZI = 0x40000;
inline constexpr int32_t JD_POLYGON_ZJ = 0x80000;
inline constexpr int32_t JD_POLYGON_BIT20 = 0x100000;

// Releases every block of the six shared item pools that holds no item in use.
void JdShellResetItemPools();

// The six program-wide pools the shells' item lists draw from.
KvListAllocator<JdShellFaceGroup>& JdShellFaceGroupPool();
KvListAllocator<JdShellFaceGroupPair>& JdShellFaceGroupPairPool();
KvListAllocator<JdShellFrontBackInfo>& JdShellFrontBackPool();
KvListAllocator<JdShellVertexGroup>& JdShellVertexGroupPool();
KvListAllocator<JdShellVertexAttrib>& JdShellVertexAttribPool();
KvListAllocator<JdShellPolygonAttrib>& JdShellPolygonAttribPool();

// Empties a list, giving each record's own storage back at once.
template <typename T>
void JdEmptyList(KvListContainer<T>& list) {
    while (KvListItem<T>* item = list.first) {
        item->payload = T{};
        list.Delete(item);
    }
}

class JdShell {
public:
    JdShellGroup* owner = nullptr;
    JdShellHandle self;
    JdShellHandle parent = nullptr;
    JdShellHandle children = nullptr;
    JdShellHandle nextSibling = nullptr;
    std::string fileName = "newfile.srf";
    int32_t uniqueId;
    int32_t modified = 0;
    KvShell shl;
    KvShellSearchTable searchTable{255};
    int32_t attribKeyCounter = 0;
    KvShellConstEdgeContainer constEdge{255};
    KvHashTable<JdShellFaceGroupHandle> faceGroupTable{255};
    KvHashTable<JdShellFaceGroupHandle> plKeyToFaceGroup{255};
    KvListContainer<JdShellFaceGroup> faceGroupList{&JdShellFaceGroupPool()};
    KvListContainer<JdShellFaceGroup> frozenFaceGroupList{&JdShellFaceGroupPool()};
    KvHashTable<JdShellFaceGroupPairHandle> fgPairTable{16};
    KvHashTable<JdShellFaceGroupPairHandle> fgPairTable2{16};
    KvListContainer<JdShellFaceGroupPair> fgPairList{&JdShellFaceGroupPairPool()};
    KvListContainer<JdShellFaceGroupPair> frozenFgPairList{&JdShellFaceGroupPairPool()};
    KvHashTable<JdShellFrontBackHandle> frontBackTable{16};
    KvHashTable<JdShellFrontBackHandle> fgToFrontBackTable{16};
    KvListContainer<JdShellFrontBackInfo> frontBackList{&JdShellFrontBackPool()};
    KvListContainer<JdShellFrontBackInfo> frozenFrontBackList{&JdShellFrontBackPool()};
    KvHashTable<JdShellVertexGroupHandle> vertexGroupTable{255};
    KvListContainer<JdShellVertexGroup> vertexGroupList{&JdShellVertexGroupPool()};
    KvListContainer<JdShellVertexGroup> frozenVertexGroupList{&JdShellVertexGroupPool()};
    KvListContainer<JdShellVertexAttrib> vertexAttribList{&JdShellVertexAttribPool()};
    KvListContainer<JdShellPolygonAttrib> polygonAttribList{&JdShellPolygonAttribPool()};
    KvListAllocator<JdShellVolume> volumePool{128};
    KvListContainer<JdShellVolume> volumeList{&volumePool};
    KvListContainer<JdShellVolume> frozenVolumeList{&volumePool};
    KvHashTable<JdShellVolumeHandle> volumeTable{16};
    KvFixedLengthToMultiHashTable<JdShellVolumeHandle, 1, 1> fgToVolumeTable{16};
    KvListAllocator<JdShellPolygonExtra> polygonExtraPool{128};
    KvListContainer<JdShellPolygonExtra> polygonExtraList{&polygonExtraPool};
    JdShellDynamicModel dynamicModel;
    // The corner-edit counts (KvShell::cornerEdits) at which the topology
    // clean-ups' scans last found nothing: while the count stands, a scan
    // would find nothing again and is spared. ~0: not found clean yet.
    uint64_t noRepeatedCornerAt = ~uint64_t{0};     // polygons of 4+ corners
    uint64_t noTwinPolygonAt = ~uint64_t{0};
    uint64_t noRepeatedNeighbourAt = ~uint64_t{0};  // corners equal to the next

    JdShell();
    ~JdShell();
    JdShell(const JdShell&) = delete;
    JdShell& operator=(const JdShell&) = delete;

    // ---- model (shell_group.cpp) ----
    KVRESULT CleanUp();
    KvShell& GetKvShell() { return shl; }
    const KvShell& GetKvShell() const { return shl; }
    KvShellSearchTable& GetSearchTable() { return searchTable; }
    JdShellVertexAttrib* GetVertexAttrib(KvShellVertexHandle vertex, int create);
    JdShellVertexAttrib* FindVertexAttrib(KvShellVertexHandle vertex) const;
    JdShellPolygonAttrib* GetPolygonAttrib(KvShellPolygonHandle polygon, int create);
    double* GetPolygonExtra(KvShellPolygonHandle polygon) const;
    // Frees the item's attribute record (and its extension) and clears the
    // item's special attribute; nothing when it has none.
    void DeleteVertexAttrib(KvShellVertexHandle vertex);
    void DeletePolygonAttrib(KvShellPolygonHandle polygon);
    KVRESULT CopyFrom(const JdShell& source);

    // ---- creation, removal, lookup (shell_items.cpp) ----
    KvShellConstEdgeHandle AddConstEdge(int64_t n, const KvShellVertexHandle* vertices, int loop);
    JdShellFaceGroupHandle AddFaceGroup(int64_t n, const KvShellPolygonHandle* polygons, int32_t id);
    int AddFaceGroupPolygon(JdShellFaceGroupHandle fg, KvShellPolygonHandle polygon);
    int AddFaceGroupToFrontBackPair(JdShellFrontBackHandle fb, int side, JdShellFaceGroupHandle fg);
    int AddFaceGroupToVolume(JdShellVolumeHandle volume, JdShellFaceGroupHandle fg);
    JdShellFrontBackHandle AddFrontBackInfo(int64_t nFront, const JdShellFaceGroupHandle* front, int64_t nBack,
                                            const JdShellFaceGroupHandle* back);
    JdShellVertexGroupHandle AddVertexGroup(int64_t n, const KvShellVertexHandle* vertices);
    JdShellVolumeHandle AddVolume(int64_t n, const JdShellFaceGroupHandle* faceGroups);

    int FreezeConstEdge(KvShellConstEdgeHandle ce);
    int DeleteFrozenConstEdge(KvShellConstEdgeHandle ce);
    int FreezeFaceGroup(JdShellFaceGroupHandle fg);
    int DeleteFrozenFaceGroup(JdShellFaceGroupHandle fg);
    int RemoveFaceGroupFromFrontBackPair(JdShellFrontBackHandle fb, int side, JdShellFaceGroupHandle fg);
    int RemoveFaceGroupFromVolume(JdShellVolumeHandle volume, JdShellFaceGroupHandle fg);

    KvShellConstEdgeHandle FindNextConstEdge(KvShellConstEdgeHandle ce) const;
    JdShellFaceGroupHandle FindNextFaceGroup(JdShellFaceGroupHandle fg) const;
    JdShellFaceGroupPairHandle FindNextFaceGroupPair(JdShellFaceGroupPairHandle pair) const;
    JdShellFrontBackHandle FindNextFrontBackInfo(JdShellFrontBackHandle fb) const;
    JdShellVertexGroupHandle FindNextVertexGroup(JdShellVertexGroupHandle vg) const;
    JdShellVolumeHandle FindNextVolume(JdShellVolumeHandle volume) const;
    JdShellFaceGroupHandle FindFaceGroup(uint32_t key) const;
    JdShellFaceGroupHandle FindFaceGroupFromPolygon(KvShellPolygonHandle polygon) const;
    int FindVolumeFromFaceGroup(int& count, const JdShellVolumeHandle*& volumes, JdShellFaceGroupHandle fg) const;
    int FindConstEdgeFromEdgePiece(KvShellVertexHandle a, KvShellVertexHandle b, int64_t& count,
                                   const KvShellConstEdgeHandle*& list) const;
    template <int N, typename S>
    int FindConstEdgeFromEdgePiece(KvShellVertexHandle a, KvShellVertexHandle b,
                                   KvArray<KvShellConstEdgeHandle, N, S>& out) const {
        return constEdge.FindConstEdgeFromEdgePiece(shl, a, b, out);
    }
    int FindConstEdgeFromVertex(KvShellVertexHandle v, int64_t& count, const KvShellConstEdgeHandle*& list) const;
    template <int N, typename S>
    int FindConstEdgeFromVertex(KvShellVertexHandle v, KvArray<KvShellConstEdgeHandle, N, S>& out) const {
        return constEdge.FindConstEdgeFromVertex(shl, v, out);
    }
    int FindFaceGroupFromConstEdge(KvArray<JdShellFaceGroupHandle>& out, KvShellConstEdgeHandle ce) const;
    int GetConstEdge(KvArray<KvShellVertexHandle>& out, int& loop, KvShellConstEdgeHandle ce) const;
    int GetConstEdgeVertexPointer(int64_t& count, const KvShellVertexHandle*& list, int& loop,
                                  KvShellConstEdgeHandle ce) const;
    int GetConstEdgeVertexKey(KvArray<int32_t>& out, int& loop, KvShellConstEdgeHandle ce) const;
    KvShellConstEdgeContainer& GetConstEdgeContainer() { return constEdge; }
    void MakeFaceGroupIdUnique();

    // ---- attribute accessors (shell_attributes.cpp) ----
    KVBOOL IsLiveFaceGroup(JdShellFaceGroupHandle fg) const;
    KVBOOL IsLiveConstEdge(KvShellConstEdgeHandle ce) const { return constEdge.IsValidConstEdgeHandle(ce); }

    int32_t GetFaceGroupId(JdShellFaceGroupHandle fg) const;
    const char* GetFaceGroupLabel(JdShellFaceGroupHandle fg) const;
    double GetFaceGroupElemSize(JdShellFaceGroupHandle fg) const;
    int32_t GetFaceGroupNoBubbleFlag(JdShellFaceGroupHandle fg) const;
    int32_t GetFaceGroupInternalFaceFlag(JdShellFaceGroupHandle fg) const;
    int32_t GetFaceGroupAssemblyInterfaceFlag(JdShellFaceGroupHandle fg) const;
    int32_t GetFaceGroupNoMeshFlag(JdShellFaceGroupHandle fg) const;
    int32_t GetFaceGroupSubjectFlag(JdShellFaceGroupHandle fg) const;
    double GetFaceGroupThickness(JdShellFaceGroupHandle fg) const;
    int32_t GetFaceGroupFluidNumLayer(JdShellFaceGroupHandle fg) const;
    const double& GetFaceGroupFluidFirstLayerThickness(JdShellFaceGroupHandle fg) const;
    int32_t GetFaceGroupFluidThicknessFuncType(JdShellFaceGroupHandle fg) const;
    const double& GetFaceGroupFluidThickFuncParam(JdShellFaceGroupHandle fg) const;
    int32_t GetFaceGroupKey(JdShellFaceGroupHandle fg) const;

    int SetFaceGroupElemSize(JdShellFaceGroupHandle fg, double size);
    int SetFaceGroupLabel(JdShellFaceGroupHandle fg, const char* label);
    int SetFaceGroupNoBubbleFlag(JdShellFaceGroupHandle fg, int32_t flag);
    int SetFaceGroupInternalFaceFlag(JdShellFaceGroupHandle fg, int32_t flag);
    int SetFaceGroupAssemblyInterfaceFlag(JdShellFaceGroupHandle fg, int32_t flag);
    int SetFaceGroupNoMeshFlag(JdShellFaceGroupHandle fg, int32_t flag);
    int SetFaceGroupSubjectFlag(JdShellFaceGroupHandle fg, int32_t flag);
    int SetFaceGroupPolygon(JdShellFaceGroupHandle fg, int64_t n, const KvShellPolygonHandle* polygons);
    int SetFaceGroupPolygonKey(JdShellFaceGroupHandle fg, int64_t n, const uint32_t* keys);
    int MeltFaceGroup(JdShellFaceGroupHandle fg);
    int GetFaceGroupPolygonKey(KvArray<uint32_t>& out, JdShellFaceGroupHandle fg) const;
    // The face group's polygons in key order: null where a key names no
    // polygon (GetFaceGroup), or only those that resolve (GetFaceGroupLivePolygon).
    int GetFaceGroup(KvArray<KvShellPolygonHandle>& out, JdShellFaceGroupHandle fg) const;
    int GetFaceGroupLivePolygon(KvArray<KvShellPolygonHandle>& out, JdShellFaceGroupHandle fg) const;
    int64_t GetNumFaceGroup() const { return faceGroupList.GetN(); }

    double GetConstEdgeElemSize(KvShellConstEdgeHandle ce) const;
    const char* GetConstEdgeLabel(KvShellConstEdgeHandle ce) const;
    int32_t GetConstEdgeNoBubbleFlag(KvShellConstEdgeHandle ce) const;
    int32_t GetConstEdgeNumFluidLayer(KvShellConstEdgeHandle ce) const;
    const double& GetConstEdgeFluidFirstLayerThick(KvShellConstEdgeHandle ce) const;
    int GetConstEdgeFluidThicknessFuncType(KvShellConstEdgeHandle ce, int32_t& type, double& parameter) const;
    uint32_t GetConstEdgeFlag(KvShellConstEdgeHandle ce) const { return constEdge.GetConstEdgeFlag(ce); }
    int32_t GetConstEdgeId(KvShellConstEdgeHandle ce) const { return constEdge.GetConstEdgeId(ce); }
    uint32_t GetConstEdgeKey(KvShellConstEdgeHandle ce) const { return constEdge.GetConstEdgeKey(ce); }

    int SetConstEdgeElemSize(KvShellConstEdgeHandle ce, double size);
    int SetConstEdgeNoBubbleFlag(KvShellConstEdgeHandle ce, int32_t flag);
    int SetConstEdgeNumFluidLayer(KvShellConstEdgeHandle ce, int32_t n);
    int SetConstEdgeFluidFirstLayerThick(KvShellConstEdgeHandle ce, double thickness);
    int SetConstEdgeFluidThicknessFuncType(KvShellConstEdgeHandle ce, int32_t type, double parameter);
    int SetConstEdgeLabel(KvShellConstEdgeHandle ce, const char* label);
    int SetConstEdgeFlag(KvShellConstEdgeHandle ce, uint32_t flag);

    // ---- const-edge and face-group utilities (shell_attributes.cpp) ----
    int RemovePolygonFromFaceGroup(JdShellFaceGroupHandle fg, KvShellPolygonHandle polygon);
    int MeltConstEdge(KvShellConstEdgeHandle ce);
    int SetConstEdgeVtList(KvShellConstEdgeHandle ce, int64_t n, const KvShellVertexHandle* vertices, int loop);
    void RewindConstEdgeCursor() { constEdge.RewindConstEdgePointer(); }
    KvShellConstEdgeHandle StepConstEdgeCursor() { return constEdge.StepConstEdgePointer(); }
    int64_t GetNumConstEdge() const { return constEdge.GetNumConstEdge(); }

    // ---- volumes, face-group pairs, vertex groups ----
    int GetVolume(KvArray<JdShellFaceGroupHandle>& out, JdShellVolumeHandle volume) const;
    const char* GetVolumeLabel(JdShellVolumeHandle volume) const;
    int32_t GetVolumeId(JdShellVolumeHandle volume) const { return volume ? volume->payload.id : -1; }
    int32_t GetVolumeKey(JdShellVolumeHandle volume) const { return volume ? volume->payload.key : -1; }
    void SetVolumeId(JdShellVolumeHandle volume, int32_t id);
    // The two face-group keys of the pair; null for a null pair.
    const int32_t* GetFaceGroupPair(JdShellFaceGroupPairHandle pair) const {
        return pair ? pair->payload.value + 1 : nullptr;
    }
    // The vertices of the group's keys, null where a key names no vertex;
    // 0 for a group of another shell.
    int GetVertexGroup(KvArray<KvShellVertexHandle>& out, JdShellVertexGroupHandle vg) const;
    void SetVertexGroupId(JdShellVertexGroupHandle vg, int32_t id) {
        if (vg) vg->payload.id = id;
    }

    // ---- files (shell_loading.cpp) ----
    // Adds the contents of an SRF or SRM file (no undo record).
    int ReadSrm(const char* path);
    // Empties the shell and reads an SRF or SRM file into it (no undo record).
    int LoadSrf(const char* path);
    // The points of a BPP file as vertices; 1 when the file opened.
    int LoadBpp(const char* path);
    // Writes the shell with its extension lines (srf_writer.cpp); makes the
    // const-edge and face-group ids unique first. 1 when the file was written
    // whole (the shell then takes the name and counts as saved); 0 when it
    // could not be, leaving no file and the name and modified flag as they
    // were.
    int SaveSrf(const char* path);
    // Grid points and three- and four-node shell elements of bulk data
    // (nastran_shell.cpp); the reader empties the shell first and records
    // nothing. 1 when the file opened (was written), else 0.
    int LoadNastran(const char* path);
    int SaveNastran(const char* path);
    // Part files with meshing settings (part_files.cpp): face groups of
    // facets (PAR), or planar outlines as const edges (PA2). 1 when the file
    // opened; no undo record.
    int LoadPar(const char* path);
    int LoadPa2(const char* path);
    // Faceted shells of numbered vertices, edges, faces and face groups
    // (shl_reader.cpp); 1 when the file opened; no undo record.
    int LoadShl(const char* path);
    // The surface as HGC nodes and elements with the const edges in the HBS
    // file beside it (hgc_writer.cpp); 1 when both were written.
    int SaveHgc(const char* path);
    // Universal files (unv_writer.cpp): the surface as a thin-shell mesh,
    // and one value per element, its face group's ordinal.
    int SaveUnv(const char* path);
    int SaveUnvFaceGroup(const char* path);

    // ---- conversion to and from a plain shell (conversion.cpp) ----
    // Adds the plain shell's items (after emptying this shell unless
    // keepContents is 1); records naming items the source does not hold are
    // skipped with one counted message.
    int ImportKvShell(const KvShell& source, const KvShlExtInfo& ext, int keepContents);
    // Replaces the target and its extension data by this shell; makes the
    // const-edge and face-group ids unique first.
    int ExportToKvShell(KvShell& target, KvShlExtInfo& ext);

    // ---- queries (shell_queries.cpp) ----
    KvShellPolygonHandle GetNeighborPolygon(KvShellPolygonHandle polygon, int64_t i) const;
    int IsEdgePieceConstrained(KvShellVertexHandle a, KvShellVertexHandle b) const;
    int IsEdgePieceBoundingFaceGroup(KvShellVertexHandle a, KvShellVertexHandle b) const;
    int IsFaceGroupBoundaryEdge(KvShellVertexHandle a, KvShellVertexHandle b) const;
    int CanMergeBoundaryVertices(KvShellVertexHandle a, KvShellVertexHandle b) const;
    int CanStitchVertexToEdge(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c) const;
    int IsRoundVertex(KvShellVertexHandle vertex) const;
    int IsVertexNodeConst(KvShellVertexHandle vertex) const;
    int IsNoShadingPolygon(KvShellPolygonHandle polygon) const;
    int GetPolygonZZFlag(KvShellPolygonHandle polygon) const;
    int GetPolygonZHFlag(KvShellPolygonHandle polygon) const;
    int GetPolygonZUFlag(KvShellPolygonHandle polygon) const;
    int GetPolygonZIFlag(KvShellPolygonHandle polygon) const;
    int GetPolygonZJFlag(KvShellPolygonHandle polygon) const;
    int IsVertexOnAssemblyInterface(KvShellVertexHandle vertex) const;
    int IsPolygonNextToAssemblyInterface(KvShellPolygonHandle polygon) const;
    int GetPolygonListOfVertices(KvArray<KvShellPolygonHandle>& out, int64_t n,
                                 const KvShellVertexHandle* vertices) const;
    int GetVertexListOfPolygons(KvArray<KvShellVertexHandle>& out, int64_t n,
                                const KvShellPolygonHandle* polygons) const;
    int GetVertexKeyListOfPolygons(KvArray<uint32_t>& out, int64_t n, const KvShellPolygonHandle* polygons) const;
    int CopyConstEdgesTo(KvShellConstEdgeContainer& container) const;

    // ---- face-group and const-edge queries (face_group_queries.cpp) ----
    int64_t GetNumConstEdgeAtVertex(KvShellVertexHandle vertex) const;
    // The const edges on the edges of the face group's live polygons, each
    // once, in the order first met (each polygon from its closing edge on).
    int GetConstEdgeAroundFaceGroup(KvArray<KvShellConstEdgeHandle>& out, JdShellFaceGroupHandle fg) const;
    // 1 when the const edges around the face group form exactly one closed
    // chain of open const edges: the chain from its longest const edge on,
    // corner i being where const edge i starts. 0 otherwise (outputs unused).
    int GetFaceGroupBoundaryLoop(KvArray<KvShellConstEdgeHandle>& constEdges, KvArray<KvShellVertexHandle>& corners,
                                 JdShellFaceGroupHandle fg) const;
    // The other face group across a piece of the const edge that two
    // polygons use, one of them in fg; null when there is none.
    JdShellFaceGroupHandle GetOppositeFaceGroup(JdShellFaceGroupHandle fg, KvShellConstEdgeHandle ce) const;
    double GetConstEdgeLength(KvShellConstEdgeHandle ce) const { return constEdge.GetConstEdgeLength(shl, ce); }
    // The largest cosine between the direction a->b and a->w for the other
    // const-edge neighbours w of a in the container; 1 when there is none
    // or a and b coincide.
    double GetMaxCosineToOtherConstEdgePiece(KvShellVertexHandle a, KvShellVertexHandle b,
                                             const KvShellConstEdgeContainer& container) const;
    // The neighbours of the vertex in the order of its polygon fan; 0 (list
    // empty) when no polygon uses it or the fan cannot be walked.
    int GetVertexRing(KvArray<KvShellVertexHandle>& out, KvShellVertexHandle vertex) const;

    // ---- const-edge utilities (const_edge_utilities.cpp) ----
    // The neighbours of v reached from its neighbour w along const edges of
    // the container that run between neighbours of v, walking both ways;
    // each walk stops before a neighbour joined to v by a const edge.
    int WalkVertexRingAlongConstEdge(KvArray<KvShellVertexHandle>& out, KvShellVertexHandle v, KvShellVertexHandle w,
                                     const KvShellConstEdgeContainer& container) const;

    // ---- const-edge derivations (const_edge_extraction.cpp) ----
    // Replaces every const edge by const edges on the face-group boundaries;
    // the old ones are frozen, for the group's wrapper to record.
    int MakeConstEdgeFromFaceGroup();

    // Cuts the const edge at the vertex (a loop is opened there) without a
    // record; the part after the vertex of an open one is a new const edge.
    int SplitConstEdgeNoUndo(KvShellConstEdgeHandle ce, KvShellVertexHandle vertex,
                             KvShellConstEdgeHandle* added = nullptr);

    // ---- wedge filter on a working copy of the const edges (const_edge_filters.cpp) ----
    int FilterConstEdgeWedgeInContainer(KvShellConstEdgeContainer& scratch, double p, double q);
    int ReRouteWedgePiece(KvShellConstEdgeContainer& scratch, KvShellVertexHandle s, KvShellVertexHandle w1,
                          KvShellVertexHandle w2, double cp, double c);

    // ---- feature lines and polygon regions, read only (feature_lines.cpp) ----
    // 1 when the edge a-b meets the criterion; the line traced from it (a
    // first) ends at an open end, a branch, or back at a (repeated).
    int TestFeatureEdge(KvArray<KvShellVertexHandle>& out, KvShellVertexHandle a, KvShellVertexHandle b,
                        const JdShellFeatureEdgeCriterion& criterion) const;
    // 1 with a closed loop through a-b (a, b first, no vertex repeated).
    int FindFeatureLoop(KvArray<KvShellVertexHandle>& out, KvShellVertexHandle a, KvShellVertexHandle b,
                        const JdShellFeatureEdgeCriterion& criterion) const;
    // 1 when the seed meets the criterion, with the polygons reached.
    int GrowPolygonRegion(KvArray<KvShellPolygonHandle>& out, KvShellPolygonHandle seed,
                          const JdShellRegionGrowCriterion& criterion) const;

    // ---- const edges between the classes of a normal histogram (normal_histogram.cpp) ----
    // Freezes every const edge (the group's wrapper records them) and puts
    // const edges where polygons of different direction classes meet and on
    // boundary and non-manifold edges. 1.
    int MakeConstEdgeByNormalHistogram(int numDirection);
    static int MakeVertexNeighborTable(JdShellVertexNeighborTable& out, const JdShellEdgeSet& edgeSet);
    static int FindEdgeSetBranchVertex(KvKeyStore& out, const JdShellVertexNeighborTable& neighbors);
    // The edge set as chains of vertex keys from branch to branch (or loops).
    static int ChainEdgeSet(KvArray<KvArray<uint32_t>>& chains, KvArray<int>& loops, const JdShellEdgeSet& edgeSet,
                            const JdShellVertexNeighborTable& neighbors, const KvKeyStore& branches);
    static int GrowEdgeChain(KvArray<uint32_t>& chain, int& loop, JdShellEdgeSet& used, const uint32_t seed[2],
                             const JdShellEdgeSet& edgeSet, const JdShellVertexNeighborTable& neighbors,
                             const KvKeyStore& branches);

    // ---- plain attribute setters, no undo (attribute_edits.cpp) ----
    int SetNoShadingPolygon(KvShellPolygonHandle polygon, int flag);
    int SetPolygonZZFlag(KvShellPolygonHandle polygon, int flag);
    int SetPolygonZHFlag(KvShellPolygonHandle polygon, int flag);
    int SetPolygonZUFlag(KvShellPolygonHandle polygon, int flag);
    int SetPolygonZIFlag(KvShellPolygonHandle polygon, int flag);
    int SetPolygonZJFlag(KvShellPolygonHandle polygon, int flag);
    int SetRoundVertex(KvShellVertexHandle vertex, int flag);
    int SetPolygonExtra(KvShellPolygonHandle polygon, const double values[11]);
    int SetFileName(const char* name);

private:
    int SetPolygonFlagBit(KvShellPolygonHandle polygon, int32_t bit, int flag);
    int PolygonFlagBit(KvShellPolygonHandle polygon, int32_t bit) const;
    int VertexFlagBit(KvShellVertexHandle vertex, int32_t bit) const;
    int64_t PolygonsOnEdge(KvShellVertexHandle a, KvShellVertexHandle b) const;
    bool InAssemblyInterfaceFaceGroup(KvShellPolygonHandle polygon) const;
    void ReleaseFaceGroup(JdShellFaceGroupHandle fg, KvListContainer<JdShellFaceGroup>& list);
    void ClearFrozenSpecialAttributes();
    int32_t NextAttribKey() { return attribKeyCounter++; }
};

// What GetUndoMark hands out: the sequence number of the newest record on the
// undo side, 0 when that side is empty. Sequence numbers only grow, so a
// mark can never be mistaken for a later record.
using JdShellUndoMark = int64_t;

class JdShellGroup {
public:
    JdShellHandle shellTree = nullptr;
    KvHashTable<JdShellHandle> shellTable{255};
    int32_t undoSerial = 0;
    int32_t undoSerialStep = 1;
    JdShellUndo* undoTail = nullptr;
    JdShellUndo* redoHead = nullptr;
    JdShellUndo* undoListHead = nullptr;
    int64_t undoSequence = 0;  // sequence number of the newest record added
    // False: the shells made from now on keep no table of the vertices
    // joined to a vertex, for runs none of whose steps asks for them (a
    // step that does finds none and reports it).
    bool joinedVertexTables = true;

    JdShellGroup();
    ~JdShellGroup();
    JdShellGroup(const JdShellGroup&) = delete;
    JdShellGroup& operator=(const JdShellGroup&) = delete;

    // ---- shells ----
    JdShellHandle CreateShell(JdShellHandle parent);
    JdShell* GetShell(JdShellHandle shell) const;
    int DeleteShell(JdShellHandle shell, int flag);
    JdShellHandle FindNextShell(JdShellHandle shell) const;
    JdShellHandle GetShellTree() const { return shellTree; }

    // ---- undo history (undo_history.cpp) ----
    int AddUndo(JdShellUndo* record, JdShellHandle shell);
    int BeginUndoGroup(int32_t& savedStep);
    int EndUndoGroup(int32_t savedStep);
    JdShellUndoMark GetUndoMark() const;
    int UndoToMark(JdShellUndoMark mark);
    void ClearUndoList();
    void ClearRedoList();
    int ClearUndoHistory();
    // Unlinks and deletes every record of the shell without releasing anything.
    void PruneUndoRecordsOfShell(const JdShell* shell);

    // ---- undoable attribute edits (attribute_edits.cpp) ----
    int SetColorOfPolygon(JdShellHandle shell, KvShellPolygonHandle polygon, const KvColor& color);
    int SetNormalOfPolygon(JdShellHandle shell, KvShellPolygonHandle polygon, const KvVec3& normal);
    int SetNoShadingPolygon(JdShellHandle shell, KvShellPolygonHandle polygon, int flag);
    int SetPolygonZZFlag(JdShellHandle shell, KvShellPolygonHandle polygon, int flag);
    int SetPolygonBit20Flag(JdShellHandle shell, KvShellPolygonHandle polygon, int flag);
    int SetPolygonTransparency(JdShellHandle shell, KvShellPolygonHandle polygon, int value);
    int SetVertexNodeConst(JdShellHandle shell, KvShellVertexHandle vertex, int flag);
    int SetPolygonElemSize(JdShellHandle shell, KvShellPolygonHandle polygon, const double* size);
    int SetPolygonThickness(JdShellHandle shell, KvShellPolygonHandle polygon, const double* thickness);
    int SetConstEdgeElemSize(JdShellHandle shell, KvShellConstEdgeHandle ce, double size);
    int SetConstEdgeFlag(JdShellHandle shell, KvShellConstEdgeHandle ce, int flag);
    int SetConstEdgeNoBubbleFlag(JdShellHandle shell, KvShellConstEdgeHandle ce, int flag);
    int SetConstEdgeLabel(JdShellHandle shell, KvShellConstEdgeHandle ce, const char* label);
    int SetFaceGroupLabel(JdShellHandle shell, JdShellFaceGroupHandle fg, const char* label);
    int SetFaceGroupElemSize(JdShellHandle shell, JdShellFaceGroupHandle fg, double size);
    int SetFaceGroupNoBubbleFlag(JdShellHandle shell, JdShellFaceGroupHandle fg, int flag);
    int SetFaceGroupInternalFaceFlag(JdShellHandle shell, JdShellFaceGroupHandle fg, int flag);
    int SetFaceGroupNoMeshFlag(JdShellHandle shell, JdShellFaceGroupHandle fg, int flag);
    int SetFaceGroupAssemblyInterfaceFlag(JdShellHandle shell, JdShellFaceGroupHandle fg, int flag);
    int SetFgFluidLayerInfo(JdShellHandle shell, JdShellFaceGroupHandle fg, int numLayer, const double* firstLayer,
                            int funcType, const double* funcParam);
    int SetFaceGroupPolygon(JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                            const KvShellPolygonHandle* polygons);
    // ---- vertex and polygon edits (vertex_polygon_edits.cpp) ----
    KvShellVertexHandle InsertVertex(JdShellHandle shell, const KvVec3& position);
    KvShellPolygonHandle InsertPolygon(JdShellHandle shell, int64_t n, const KvShellVertexHandle* vertices);
    int DeleteVertex(JdShellHandle shell, KvShellVertexHandle vertex);
    int DeletePolygon(JdShellHandle shell, KvShellPolygonHandle polygon);
    int DeleteMultiPolygon(JdShellHandle shell, int64_t n, const KvShellPolygonHandle* polygons);
    int DeleteMultiVertex(JdShellHandle shell, int64_t n, const KvShellVertexHandle* vertices);
    int ModifyPolygon(JdShellHandle shell, KvShellPolygonHandle polygon, int64_t n,
                      const KvShellVertexHandle* vertices);
    int ModifyVertexPosition(JdShellHandle shell, KvShellVertexHandle vertex, const KvVec3& position);
    int InvertAllPolygons(JdShellHandle shell);
    int InvertAllNormals(JdShellHandle shell);
    struct PolygonNormal {
        KvShellPolygonHandle polygon;
        KvVec3 normal;
    };
    // Records normals changed before the call: each entry holds the old one.
    int AddUndoSetNormalOfPolygon(JdShellHandle shell, int64_t n, const PolygonNormal* entries);
    int ComputeNormalOfPolygon(JdShellHandle shell, KvShellPolygonHandle polygon);
    int CopyPolygonAttrib(JdShellHandle shell, KvShellPolygonHandle source, KvShellPolygonHandle target);
    int AddFaceGroupPolygon(JdShellHandle shell, JdShellFaceGroupHandle fg, KvShellPolygonHandle polygon);

    JdShellHandle CreateShellFromKvShell(const KvShell& source, const KvShlExtInfo& ext);

    // ---- loading files (shell_loading.cpp) ----
    // A new top-level shell of the file, its type taken from the last three
    // characters of the name or, failing that, from the content; null when
    // nothing could be read.
    JdShellHandle LoadGeneral(const char* path);
    // A new top-level shell of the file of the given type word ("SRF", "STL",
    // ...); null for a word without a reader here or a file that fails.
    JdShellHandle LoadFile(const char* path, const char* word);
    // Empty the shell, read the file, and record everything as one step.
    int LoadSrf(JdShellHandle shell, const char* path);
    int LoadStl(JdShellHandle shell, const char* path);
    int LoadDat(JdShellHandle shell, const char* path);
    int LoadMsh(JdShellHandle shell, const char* path);
    int LoadMs3(JdShellHandle shell, const char* path);
    // Adds a second file to the shell, recorded as one step.
    int MergeFile(JdShellHandle shell, const char* path);
    // An assembly file (dnm_reader.cpp): one shell per node, arranged as the
    // file's tree. 1 when read and realised, 0 when it cannot be opened or
    // its content is refused (no shell is then left behind).
    int LoadDnm(const char* path);
    // Creates the node's shell under the parent (top level for null) and
    // those of its subtree.
    int RealizeDnmNode(const JdDnmNode& node, JdShellHandle parent);
    // Set by LoadDnm.
    std::string fileName;

    // ---- const-edge and face-group edits (const_edge_face_group_edits.cpp) ----
    KvShellConstEdgeHandle AddConstEdge(JdShellHandle shell, int64_t n, const KvShellVertexHandle* vertices,
                                        int loop);
    int DeleteConstEdge(JdShellHandle shell, KvShellConstEdgeHandle ce);
    int ModifyConstEdgeVtList(JdShellHandle shell, KvShellConstEdgeHandle ce, int64_t n,
                              const KvShellVertexHandle* vertices, int loop);
    JdShellFaceGroupHandle AddFaceGroup(JdShellHandle shell, int64_t n, const KvShellPolygonHandle* polygons,
                                        int32_t id);
    int DeleteFaceGroup(JdShellHandle shell, JdShellFaceGroupHandle fg);
    // One undo group; the owner check is made (and printed) for every polygon.
    void AddFaceGroupPolygon(JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                             const KvShellPolygonHandle* polygons);
    int AddFaceGroupToFrontBackPair(JdShellHandle shell, JdShellFrontBackHandle fb, int side,
                                    JdShellFaceGroupHandle fg);
    int AddFaceGroupToVolume(JdShellHandle shell, JdShellVolumeHandle volume, JdShellFaceGroupHandle fg);
    int DeleteConstEdgeMergeFaceGroup(JdShellHandle shell, KvShellConstEdgeHandle ce, int joinConstEdges);
    // B is joined to A at a common end and deleted.
    int MergeConstEdge(JdShellHandle shell, KvShellConstEdgeHandle a, KvShellConstEdgeHandle b);
    // The face group with the smaller key survives with the polygons of both.
    JdShellFaceGroupHandle MergeFaceGroup(JdShellHandle shell, JdShellFaceGroupHandle a, JdShellFaceGroupHandle b);
    JdShellFaceGroupHandle MergeFaceGroupAcrossEdge(JdShellHandle shell, KvShellVertexHandle e0,
                                                    KvShellVertexHandle e1);
    int FixConstEdgeLoopback(JdShellHandle shell, KvShellConstEdgeHandle ce);
    int CopyConstEdgeAttrib(JdShellHandle sourceShell, KvShellConstEdgeHandle source, JdShellHandle targetShell,
                            KvShellConstEdgeHandle target);
    int CopyFaceGroupAttrib(JdShellHandle sourceShell, JdShellFaceGroupHandle source, JdShellHandle targetShell,
                            JdShellFaceGroupHandle target);
    int MakeConstEdgeFromFaceGroup(JdShellHandle shell);
    // Writes a working copy (made by JdShell::CopyConstEdgesTo and edited)
    // back as one undo group: const edges whose copies are gone are deleted,
    // the first copy of each gives its const edge its vertex list, loop and
    // no-bubble flags, and every other copy is added with the attributes of
    // its source (const_edge_extraction.cpp). 1 when a const edge was
    // deleted or added, else 0.
    int ApplyConstEdgeContainer(JdShellHandle shell, const KvShellConstEdgeContainer& scratch);
    int MakeConstEdgeByNormalHistogram(JdShellHandle shell, int parameter);
    // Edges whose polygons' normals differ by the angle (radians) or more
    // become const edges, in one undo group. replace 1: in place of the
    // present const edges; otherwise beside them, only on edges none covers.
    int ConstrainEdgeByDihedralAngle(JdShellHandle shell, const double* angle, int replace);
    // Feature lines of the crawler (and, for the cylinder search, sector
    // lines of the cylinders among the polygons flagged ZJ) written back
    // through ApplyConstEdgeContainer; 0 when the search fails.
    int ConstrainEdgeByCrawling(JdShellHandle shell, const double* stepAngle, const double* sharpAngle,
                                const double* thirdAngle, const double* fourthAngle, const double* curvatureRatio,
                                int replace, int nThread, int flag);
    // Const edges along the edges not used by exactly two polygons, chained
    // with the present ones and written back through ApplyConstEdgeContainer.
    int AddConstEdgeAlongNonManifoldEdge(JdShellHandle shell);
    int AddConstEdgeByCylinder(JdShellHandle shell, const double* stepAngle, const double* sharpAngle,
                               const double* thirdAngle, const double* fourthAngle, int nThread);
    // Each const edge of the other shell (same group) followed along the
    // shell's edges (const_edge_import.cpp); 0 for a bad other shell.
    int ImportConstEdgeFromShell(JdShellHandle shell, JdShellHandle other);
    // Two-vertex const edges on the manifold, unconstrained shell edges
    // walked from the vertex nearest the polyline towards each of its
    // points, one undo step each; 0 for a bad shell, no point or no vertex.
    int AddConstEdgeAlongPolyline(JdShellHandle shell, int64_t n, const KvVec3* points);

    // Replaces a run of vertices (either direction, the first occurrence)
    // by another inside const edges.
    int ReplaceVertexSequenceInConstEdges(JdShellHandle shell, int64_t nOld, const KvShellVertexHandle* oldRun,
                                          int64_t nNew, const KvShellVertexHandle* newRun);
    int ReplaceVertexSequenceOfConstEdge(JdShellHandle shell, KvShellConstEdgeHandle ce, int64_t nOld,
                                         const KvShellVertexHandle* oldRun, int64_t nNew,
                                         const KvShellVertexHandle* newRun);

    // ---- structural edits (structural_edits.cpp) ----
    int RemoveVertexFromConstEdge(JdShellHandle shell, KvShellVertexHandle v);
    int RepairPolygonOrientationAssumingClosedShell(JdShellHandle shell);
    // Replaces a polygon of four or more corners by triangles that join its
    // face group (no undo group of its own); 0 for a triangle.
    int TriangulatePolygon(JdShellHandle shell, KvShellPolygonHandle polygon);
    // Every polygon, in one undo group; 1 when every call split its polygon.
    int TriangulateAllPolygons(JdShellHandle shell);
    // One face group per scratch value 1, 2, ... (the reverse of
    // MarkPolygonsByFaceGroup), in place of all face groups; one undo group.
    void MakeFaceGroupFromPolygonScratch(JdShellHandle shell);
    // Copies of the live face groups in order, each copy's id its position.
    void TakeFaceGroupSnapshot(std::vector<JdShellFaceGroup>& snapshot, JdShellHandle shell);
    // After an edit that kept the search keys of the polygons it did not
    // touch: const edges where snapshot face groups met, face groups rebuilt
    // along them, and each new face group given the attributes of the
    // snapshot face group of its first surviving polygon. One undo group.
    int RestoreFaceGroupSnapshot(JdShellHandle shell, const std::vector<JdShellFaceGroup>& snapshot);
    // Clears the undo history, then multiplies every vertex coordinate by
    // its factor; normals stay. Not recorded.
    int ScaleShell(JdShellHandle shell, const double factor[3]);

    // ---- edge collapse, vertex merging, edge splitting (edge_collapse.cpp) ----
    // A is replaced by B everywhere; A stays in the shell, unused.
    int CollapseEdge(JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b);
    int CollapseEdgeWithCheck(JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b);
    // boxCorners holds nBox (minimum, maximum) pairs; a merge stands only
    // when both vertices lie in one of the boxes.
    // keepHistory false: the caller clears the history right after, before
    // any other edit, so that the merge's vertex deletions and polygon
    // rewrites make no records (its vertices go for good at once, in the
    // order the clearing would free them); what is left is the same.
    int DeleteRedundantVertex(JdShellHandle shell, int& count, const double* tolerance, int nBox,
                              const KvVec3* boxCorners, bool keepHistory = true);
    int DeleteShortEdge(JdShellHandle shell, int& count, const double* length, int takeUnconstrained,
                        int takeConstrained);
    int DeleteUnusedVertex(JdShellHandle shell, int& count);
    int InsertVertexOnEdge(JdShellHandle shell, KvShellVertexHandle e0, KvShellVertexHandle e1,
                           KvShellVertexHandle v);

    // ---- const-edge filters (const_edge_filters.cpp) ----
    // Re-routes pieces that make a wedge narrower than q on a surface
    // flatter than p (radians) to a wider neighbour; 1 when the const edges
    // were rewritten (through ApplyConstEdgeContainer).
    int FilterConstEdgeWedge(JdShellHandle shell, const double* p, const double* q);
    // Replaces corners turning by more than q on a surface flatter than p by
    // the direct edge path; 1 when any const edge changed.
    int StraightenConstEdgeAll(JdShellHandle shell, const double* p, const double* q);
    int StraightenConstEdge(JdShellHandle shell, KvShellConstEdgeHandle e, const double* p, const double* q);
    // Spikes where a const edge runs out and doubles back within 2 degrees
    // on a surface flatter than 20 degrees are cut; 1 when the const edges
    // were rewritten.
    int FixConstEdgeFoldBack(JdShellHandle shell);
    // Two three-way junctions one piece apart become one where turning the
    // piece gives better angles; 1 when the const edges were rewritten.
    int FixConstEdgeJunctionPair(JdShellHandle shell);

    // ---- sector const edges on cylindrical face groups (cylinder_sector_const_edges.cpp) ----
    // Const edges between neighbouring polygons whose scratch marks (bits 0
    // to 15) differ, each polygon pair looked at once over the pair table.
    int ConstrainSectorBoundary(JdShellHandle shell, int64_t n, const KvShellPolygonHandle* polygons,
                                JdShellEdgeSet& pairs);
    // Marks the pair's polygons by the nearest of six directions around
    // their estimated axis and constrains the sector boundaries; 0 when no
    // axis can be found.
    int ConstrainFaceGroupPairSector(JdShellHandle shell, const JdShellFaceGroupQuad& quad, JdShellEdgeSet& pairs);
    // Face groups that fit a cylinder (alone, or with a face group across
    // two of their boundary const edges) get const edges between 60-degree
    // sectors around its axis; pairs that fit nothing between four sectors
    // around an estimated axis. minArc in radians. 1.
    int AddConstEdgeByFaceGroupCylinder(JdShellHandle shell, const double* minArc);
    // 1 when the polygons of the two face groups together fit a cylinder or
    // a cone (the record then holds it), else 0.
    int TestFaceGroupPairCylinder(KvFittingCylinder& cylinder, JdShellHandle shell, const double* minArc,
                                  const JdShellFaceGroupHandle pair[2]);
    // Sector const edges of every group of fitted cylinders, the widest
    // first; 0 for a shell without search table.
    int ConstrainCylinderSector(JdShellHandle shell, KvListContainer<KvFittingCylinder>& cylinders,
                                JdShellEdgeSet& pairs);

    // ---- structural edits of const edges and face groups (const_edge_structure_edits.cpp) ----
    int RemoveFaceGroupPolygon(JdShellHandle shell, JdShellFaceGroupHandle fg, KvShellPolygonHandle polygon);
    // One undo group; the owner check is made (and printed) for every polygon.
    void RemoveFaceGroupPolygon(JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                                const KvShellPolygonHandle* polygons);
    // Cuts every const edge through the vertex there; 1 when one uses it.
    int SplitConstEdgeAtVertex(JdShellHandle shell, KvShellVertexHandle v);
    // Moves the end e of the const edge onto t (through a new vertex on the
    // edge between the two triangles separating them when allowInsert is 1).
    int MoveConstEdgeEnd(KvArray<KvShellVertexHandle>& newEnd, KvArray<KvShellVertexHandle>& oldEnd,
                         JdShellHandle shell, KvShellConstEdgeHandle ce, KvShellVertexHandle e, KvShellVertexHandle t,
                         int allowInsert);
    // A new vertex in the middle of the edge of the two triangles between p
    // and t, joined to both.
    int SplitDiamondEdge(KvArray<KvShellVertexHandle>& inserted, JdShellHandle shell, KvShellVertexHandle p,
                         KvShellVertexHandle t);
    int SplitPolygonByDiagonal(JdShellHandle shell, KvShellPolygonHandle polygon, KvShellVertexHandle x,
                               KvShellVertexHandle y);
    int SplitFaceGroupByPolyline(JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                                 const KvShellVertexHandle* polyline, KvShellPolygonHandle a, KvShellPolygonHandle b);
    int SplitFaceGroupsByPolyline(JdShellHandle shell, int64_t n, const KvShellVertexHandle* polyline);

    // ---- face-group locks of the multi-volume run (face_group_locks.cpp) ----
    int LockFaceGroupMeshAll(JdShellHandle shell, int n, const JdShellFaceGroupHandle* faceGroups);
    int LockFaceGroupMesh(JdShellHandle shell, JdShellFaceGroupHandle fg);
    int LockFaceGroupSetBoundary(JdShellHandle shell, int64_t n, const JdShellFaceGroupHandle* faceGroups);
    int LockPolygonSetBoundary(JdShellHandle shell, int64_t n, const KvShellPolygonHandle* polygons);

    // ---- plain ones, after the owner check ----
    int SetPolygonZIFlag(JdShellHandle shell, KvShellPolygonHandle polygon, int flag);
    void SetPolygonScratch(JdShellHandle shell, KvShellPolygonHandle polygon, int value);
    void MarkPolygonsByFaceGroup(JdShellHandle shell);
    int SetFileName(JdShellHandle shell, const char* name);
    int GetPolygonScratch(JdShellHandle shell, KvShellPolygonHandle polygon) const;
    int GetVertexReferenceCount(JdShellHandle shell, KvShellVertexHandle vertex) const;

    // ---- face groups along const edges, const-edge derivations and filters ----
    // Every polygon ends in a face group that no bounding const edge cuts;
    // neighbours no such const edge separates become one
    // (face_group_reconstruction.cpp).
    int ReconstructFaceGroup(JdShellHandle shell);

private:
    // Runs `change` (which makes the face group's edit through a JdShell
    // setter) between the two halves of one face-group record.
    template <typename Change>
    int EditFaceGroup(JdShellHandle shell, JdShellFaceGroupHandle fg, Change change);
    template <typename Change>
    int EditConstEdge(JdShellHandle shell, KvShellConstEdgeHandle ce, Change change);
    template <typename Handle, typename Record, typename Change>
    int EditFlagWord(JdShellHandle shell, Handle item, Change change);
    int SetPolygonValue(JdShellHandle shell, KvShellPolygonHandle polygon, const double* value, bool size);
    // The undoable form of replacing a face group's polygon keys.
    int RecordFaceGroupKeys(JdShell& s, JdShellFaceGroupHandle fg, int64_t n, const uint32_t* keys);
    // Gives the survivor the keys of both face groups and deletes the other.
    void JoinFaceGroupInto(JdShell& s, JdShellFaceGroupHandle survivor, JdShellFaceGroupHandle first,
                           JdShellFaceGroupHandle second);
    int LockFaceGroupMeshIn(JdShell& s, JdShellFaceGroupHandle fg);
    template <typename Read>
    int LoadThin(JdShellHandle shell, const char* path, Read read);
    // Records the vertices and polygons from the given list positions on as
    // one added step.
    void RecordAddedItems(JdShell& s, int64_t firstVertex, int64_t firstPolygon);
    void DestroyShellTree(JdShellHandle shell);
    JdShellHandle LoadDnmShell(const char* path);
    int UnlinkShell(JdShellHandle shell);
};

// The owner-check lines every group operation prints for a foreign shell.
void JdPrintForeignShellMessage();

// 1 when the first 1024 bytes of the file hold "solid", "facet", "loop" and
// "vertex" (any case).
int JdIsAsciiStlFile(const char* path);
