#pragma once
// Records of the last remesh steps over the boundary shell: the two
// triangles of an edge seen as a quadrilateral, for diagonal swapping and
// for pairing into quads.

#include "foundation/array.h"
#include "shell/shell.h"

// The two triangles of the shared edge a–b as the quadrilateral (a, c, b, d):
// c is the third vertex of the first triangle, d that of the second. Old,
// new and quadrilateral all turn the way the first triangle does.
struct KvTriangleSwapInfo {
    KvShellPolygonHandle oldTriangle[2] = {nullptr, nullptr};
    KvShellVertexHandle quad[4] = {nullptr, nullptr, nullptr, nullptr};  // a, c, b, d
    KvShellVertexHandle oldTriangleVertex[2][3] = {};                     // (a, c, b), (b, d, a)
    KvShellVertexHandle newTriangleVertex[2][3] = {};                     // (a, c, d), (c, b, d)
    KvShellVertexHandle newDiagonal[2] = {nullptr, nullptr};              // (c, d)
};

// One edge whose two triangles may become a quad: q0..q3 as the shell-tools
// quad maker gives them for the edge, in the first triangle's turn.
struct KvBubbleQuadCandidate {
    KvShellVertexHandle edge[2] = {nullptr, nullptr};
    KvShellVertexHandle quad[4] = {nullptr, nullptr, nullptr, nullptr};
    KvShellPolygonHandle triangle[2] = {nullptr, nullptr};
};

// Quads met in order from a triangle's side, and the two side lists:
// quad i has the corners a[i], a[i+1], b[i+1], b[i].
struct KvBubbleQuadStrip {
    KvArray<KvShellPolygonHandle, 8> quad;
    KvArray<KvShellVertexHandle, 8> a, b;
};
