#pragma once
// Thresholds of the hex-dominant candidate checks (angles in radians). The
// meshing stage keeps one, fills it from its options and hands it to the
// conversion, which only reads it.

#include <numbers>

struct KvHdomCandidateThreshold {
    double angleFromTensor = std::numbers::pi / 4.0;
    // Smallest angle between opposite corner normals of a quadrilateral face.
    double parallelness = std::numbers::pi;
    // Largest fold of a quadrilateral face along either diagonal.
    double quadSourceDihedralAngle = std::numbers::pi / 4.0;
    // Corners of a hexahedron face stay between this and 180 degrees less it.
    double quadCornerAngle = 35.0 * std::numbers::pi / 180.0;
    // Smallest score a hexahedron or prism candidate may have.
    double scaledJacobian = 0.4;
    // Largest circumradius-to-inradius ratio of a tetrahedron (3 when regular).
    double radiusRatio = 20.0;
};
