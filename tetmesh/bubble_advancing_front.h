#pragma once
// The advancing front measured in the metric of a tensor field: points are
// mapped into a frame in which the field's local sizes are 1 along its
// local directions. Without a field it is the plain advancing front.

#include "field/tensor_field.h"
#include "foundation/matrix.h"
#include "tetmesh/advancing_front.h"

class KvBubbleAdvancingFront : public KvShellAdvancingFront {
public:
    double sphereToleranceRatio = 0.02;
    const KvTensorField* tensorField = nullptr;  // not owned

    KvBubbleAdvancingFront() = default;

    KVRESULT GetReferencePointOfPolygon(KvVec3& point, KvShellPolygonHandle polygon) override;
    KVBOOL CheckTetCircumSphereEmpty(const KvShellVertexHandle v[4]) override;
    double GetTetShapeMeasure(const KvShellVertexHandle v[4]) override;
    KVRESULT GetSearchRangeOfPolygon(KvVec3& min, KvVec3& max, KvShellPolygonHandle polygon) override;

    // M(x) = R diag(s1, s2, s3): metric coordinates to model coordinates.
    KvMatrix3x3 GetMetricMap(const KvVec3& x) const;
    // The affine frame of a tet (centre of its corners, field at the
    // centroid of corners 0, 1, 3) and the corners' images in it.
    KVRESULT MakeMetricTransformOfTet(KvMatrix4x4& frame, KvVec3 image[4], const KvShellVertexHandle v[4]) const;
    KVRESULT GetSearchRangeAtPoint(KvVec3& min, KvVec3& max, const KvVec3& x) const;
};
