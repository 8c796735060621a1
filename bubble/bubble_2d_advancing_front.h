#pragma once
// The store's planar triangle mesher for re-triangulating boundary regions.
// With a size field it judges triangles in the field's metric at their
// centroid, so that the triangles follow the sizes and directions the
// bubbles follow; without one it is the plain planar mesher.

#include <cstdint>

#include "foundation/matrix.h"
#include "shell2d/advancing_front.h"

class KvTensorField;

class KvBubble2dAdvancingFront : public KvShell2dAdvancingFront {
public:
    // Not owned; null measures in the plane. CleanUp leaves it as it is.
    const KvTensorField* sizeField = nullptr;

    // n: bucket count of the triangle tables.
    explicit KvBubble2dAdvancingFront(int64_t n) : KvShell2dAdvancingFront(n) {}

    // Empty metric circumcircle: a vertex on the circle rejects.
    KVBOOL IsAcceptableTriangle(KvShell2dVertexHandle a, KvShell2dVertexHandle b, KvShell2dVertexHandle c) override;
    // Metric circumradius over inradius (2 for a metric-equilateral
    // triangle); 0 and 1e32 when the triangle or the metric is degenerate.
    KVRESULT GetTriangleShapeMeasure(double& measure, KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                                     KvShell2dVertexHandle c) override;

private:
    // Space to metric plane and back, for the field at one point.
    struct MetricMap {
        KvMatrix3x3 metric;   // R·S⁻¹·R⁻¹
        KvMatrix3x3 inverse;  // its inverse
        KvMatrix4x4 plane;    // the projection's plane-to-space transform
        KvMatrix4x4 planeInverse;

        KvVec2 ToMetricPlane(const KvVec3& p) const;
        // A point of the metric plane back to the shell's plane coordinates.
        KvVec2 ToShellPlane(const KvVec2& q) const;
    };
    // 0 when the field's frame and sizes cannot be inverted.
    KVRESULT MakeMetricMap(MetricMap& out, KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                           KvShell2dVertexHandle c) const;
    KVRESULT MapTriangle(MetricMap& map, KvVec2 mapped[3], KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                         KvShell2dVertexHandle c) const;
};
