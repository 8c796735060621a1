#pragma once
// A shallow region meshed against the unchanged shell, kept until the
// calling thread commits it.

#include <cstdint>

#include "bubble/store.h"

struct KvBubbleRegionMesh {
    int32_t meshed = 0;  // 1 when the region was triangulated
    int32_t threadIndex = 0;
    int32_t faceGroupId = -1;
    KvBubbleRegion region;
    // Every vertex of the region's polygons, by search key.
    KvArray<KvShellVertexHandle> regionVertices;
    // Per corner: the shell vertex it is, or null for a face bubble that
    // becomes a vertex at commit.
    KvArray<KvShellVertexHandle> corner;
    KvArray<KvBubble*> cornerBubble;
    KvArray<int32_t> triangles;  // three corner indices each

    // The corners of a face bubble get their vertex at commit.
    KvShellVertexHandle CornerVertex(int64_t triangle, int k) const { return corner[triangles[3 * triangle + k]]; }
    int64_t GetNumTriangle() const { return triangles.GetN() / 3; }
};
