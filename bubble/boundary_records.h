#pragma once
// The records a bubble store keeps over its boundary shell: boundary edges
// along the const edges, the const edges with their chains, face-group
// properties, front/back and volume records, vertex tracking and the
// input's vertex values.

#include <cstdint>

#include "bubble/bubble.h"
#include "foundation/array.h"
#include "foundation/pooled_list.h"
#include "foundation/text.h"
#include "shell/shell.h"

struct KvBubbleEdgeGroup;

// A boundary-shell edge that lies on a const edge.
struct KvBubbleEdge {
    KvShellVertexHandle vertex0 = nullptr;
    KvShellVertexHandle vertex1 = nullptr;
    // The chain neighbours sharing vertex0 and vertex1; null at free ends.
    KvBubbleEdge* neighbourAt0 = nullptr;
    KvBubbleEdge* neighbourAt1 = nullptr;
    KvBubbleEdgeGroup* edgeGroup = nullptr;
    KvListItem<KvBubbleEdge>* handle = nullptr;
    KvTightArray<KvBubble*> edgeBubbleList;
    // Written by the conversion of edge bubbles: vertex0, new vertices, vertex1.
    KvTightArray<KvShellVertexHandle> vertexChain;

    bool HasVertex(KvShellVertexHandle v) const { return v == vertex0 || v == vertex1; }
    bool Joins(KvShellVertexHandle a, KvShellVertexHandle b) const {
        return (vertex0 == a && vertex1 == b) || (vertex0 == b && vertex1 == a);
    }
    // 1 when the point is at an end (within the tolerance) or projects
    // between the ends.
    KVBOOL IsPointOnSegment(const KvVec3& point, const KvShell& shell) const;
};

// Boundary-layer settings carried through from the input unchanged.
struct KvBubbleLayerSetting {
    int32_t layerCount = 0;
    double firstValue = 0.0;
    int32_t type = 0;
    double secondValue = 0.0;
};

// A const edge of the store with its chain of boundary edge records.
struct KvBubbleEdgeGroup {
    int32_t id = -1;
    int32_t isLoop = 0;
    int32_t snapToVertex = 0;
    int32_t noBubble = 0;
    int32_t edgeBubblesGiven = 0;
    int32_t flags = 0;          // the input record's flag word, carried
    double elementSize = 0.0;  // the input record's element size, carried
    KvString label;
    KvArray<KvShellVertexHandle, 2> vertexList;
    KvArray<KvListItem<KvBubbleEdge>*, 2> edgeChain;  // one per segment of vertexList
    double bendAngle = 0.0;                           // radians
    KvBubbleLayerSetting layer;

    void Initialize();
};

struct KvBubbleFaceGroupProp {
    int32_t id = 0;
    int32_t noBubble = 0;
    int32_t flagI = 0;
    int32_t flagN = 0;
    int32_t flagA = 0;
    double elementSize = 0.0;
    KvString label;
    KvBubbleLayerSetting layer;
};

struct KvBubbleFrontBackInfo {
    int32_t id = -1;
    KvArray<int32_t, 2> frontList;
    KvArray<int32_t, 2> backList;

    void Initialize() {
        id = -1;
        frontList.Set(0, nullptr);
        frontList.Shrink();
        backList.Set(0, nullptr);
        backList.Shrink();
    }
};

struct KvBubbleVolumeInfo {
    int32_t id = 0;
    KvString label;
    KvArray<int32_t, 2> faceGroupList;
};

// Where a boundary bubble sat, by list positions of the encached shell.
struct KvBubbleVertexTracking {
    uint32_t bubbleKey = 0;
    int32_t kind = 0;  // 1 node, 2 edge, 3 face
    int32_t id0 = 0;
    int32_t id1 = 0;
};

// A value the input attached to a boundary vertex.
struct KvBubbleVertexValue {
    KvShellVertexHandle vertex = nullptr;
    double value = 0.0;
};
