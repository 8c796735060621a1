#pragma once
// Group and attribute records carried by the volume mesh: const edges, face
// groups, node and 3-D element groups, loadings, Y records, front/back pairs
// of face groups, volumes and the mid nodes of edges and faces. They are
// items of pooled lists of the mesh; a list item is the record's handle.
// Groups of nodes and elements hold search keys, never handles.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/pooled_list.h"
#include "foundation/text.h"
#include "foundation/vector.h"
#include "hexmesh/mesh_handle.h"

class KvHexDominantMesh;

struct KvMeshConstEdgeProp {
    int32_t id = -1;
    KvString name;
};

struct KvMeshFaceGroupProp {
    int32_t id = -1;
    KvString name;
    int32_t mergeTarget = 0;       // scratch of the regrouping by name
    int32_t noBubbleFlag = 0;      // ZNBF
    int32_t internalFlag = 0;      // ZFI: faces inside the volume
    int32_t noMeshFlag = 0;        // ZFN
    int32_t assemblyFlag = 1;      // ZFA
    double elemSize = 0.0;         // ZF
    int32_t nLayer = 0;            // FFL
    double firstLayerThickness = 0.0;  // FFF
    int32_t layerGrowthType = 0;   // FFT, first value: 1 = geometric growth
    double layerGrowthRatio = 0.0;  // FFT, second value
    double ms3Value[3] = {1.0, 0.0, 0.0};
    int32_t shellElemFlag = 0;     // SE
    KvVec3 point;
    KvVec3 averageNormal;          // unit sum of the faces' normals (ComputeFaceGroupAverageNormal)

    KVRESULT SetName(const char* text) { return name.Set(text); }
    // Total thickness of the group's boundary layers.
    double GetTotalLayerThickness() const;
    // Relative height of the top of each layer (the last is 1).
    template <int N, typename S>
    KVRESULT GetRelativeLayerHeight(KvArray<double, N, S>& height) const;
};

using KvMeshFaceGroupItem = KvListItem<KvMeshFaceGroupProp>;
using KvMeshConstEdgeItem = KvListItem<KvMeshConstEdgeProp>;

struct KvMeshNodeGroup {
    int32_t id = -1;
    KvArray<int32_t, 2> nodeKey;
};

struct KvMeshElem3dGroup {
    int32_t id = -1;
    KvArray<int32_t, 2> elemKey;
    KvString name;
};

inline constexpr int KVMESH_LOAD_LF_X = 0x1;
inline constexpr int KVMESH_LOAD_LD_X = 0x8;

struct KvMeshLoading {
    int32_t flags = 0;  // bits 0-2: LF x, y, z given; bits 3-5: LD x, y, z given
    int32_t nodeKey = -1;
    KvVec3 ld;
    KvVec3 lf;
    KvListItem<KvMeshLoading>* self = nullptr;
};

inline constexpr int KVMESH_Y_NODE = 1;  // YN
inline constexpr int KVMESH_Y_EDGE = 2;  // YE
inline constexpr int KVMESH_Y_FACE = 3;  // YF

struct KvMeshYRecord {
    int32_t type = 0;
    int32_t nodeKey = -1;
    int32_t value1 = 0;
    int32_t value2 = 0;
};

struct KvMeshFrontBackPair {
    int32_t id = 0;
    int32_t label = 0;
    KvArray<KvMeshFaceGroupItem*, 1> front;
    KvArray<KvMeshFaceGroupItem*, 1> back;
};

struct KvMeshVolume {
    int32_t id = 0;
    int32_t label = -1;
    KvString name;
    KvArray<int32_t, 2> faceGroupId;
};

struct KvMeshEdgeMidNode {
    KvArray<KvMeshNodeHandle, 2> node;
};

struct KvMeshEl2dMidNode {
    KvArray<KvMeshNodeHandle, 2> node;
};

// Four fixed-size node lists that only MS3 files read and write: MC one
// list of up to 8 nodes, ME up to 12 records of 5 nodes, MQ up to 6 and MT
// up to 2 records of up to 24 nodes each.
struct KvMeshMarkerLists {
    static constexpr int kMaxC = 8;
    static constexpr int kMaxE = 12;
    static constexpr int kENode = 5;
    static constexpr int kMaxQ = 6;
    static constexpr int kMaxT = 2;
    static constexpr int kMaxRecordNode = 24;

    int nC = 0;
    KvMeshNodeHandle c[kMaxC];
    int nE = 0;
    KvMeshNodeHandle e[kMaxE][kENode];
    int nQ = 0;
    int qLength[kMaxQ] = {};
    KvMeshNodeHandle q[kMaxQ][kMaxRecordNode];
    int nT = 0;
    int tLength[kMaxT] = {};
    KvMeshNodeHandle t[kMaxT][kMaxRecordNode];

    void Clear() { *this = KvMeshMarkerLists(); }
};

using KvMeshNodeGroupItem = KvListItem<KvMeshNodeGroup>;
using KvMeshElem3dGroupItem = KvListItem<KvMeshElem3dGroup>;
using KvMeshLoadingItem = KvListItem<KvMeshLoading>;
using KvMeshYRecordItem = KvListItem<KvMeshYRecord>;
using KvMeshFrontBackPairItem = KvListItem<KvMeshFrontBackPair>;
using KvMeshVolumeItem = KvListItem<KvMeshVolume>;
using KvMeshEdgeMidNodeItem = KvListItem<KvMeshEdgeMidNode>;
using KvMeshEl2dMidNodeItem = KvListItem<KvMeshEl2dMidNode>;

template <int N, typename S>
KVRESULT KvMeshFaceGroupProp::GetRelativeLayerHeight(KvArray<double, N, S>& height) const {
    const int n = nLayer > 0 ? nLayer : 0;
    if (!height.Set(n, nullptr)) {
        height.Set(0, nullptr);
        return KVERR;
    }
    if (n == 0) return KVOK;
    if (layerGrowthType == 1) {
        double sum = 0.0, t = firstLayerThickness;
        for (int i = 0; i < n; ++i, t *= layerGrowthRatio) {
            sum += t;
            height[i] = sum;
        }
        // A first layer of zero thickness, or ratios that cancel out, leave no
        // positive total to divide by: fall back to equal layers.
        if (sum > 0.0) {
            for (int i = 0; i < n; ++i) height[i] /= sum;
            return KVOK;
        }
    }
    for (int i = 0; i < n; ++i) height[i] = static_cast<double>(i + 1) / n;
    return KVOK;
}
