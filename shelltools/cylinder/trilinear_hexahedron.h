#pragma once
// A hexahedron as the image of the unit parameter cube under the trilinear
// map, with the map's partial derivatives and its inversion.

#include "foundation/vector.h"

// Corners in the order of a hexahedral element: 0-1-2-3 one face, 4-7 the
// opposite face with 4 over 0. u runs from corner 0 towards 3, v towards 1
// and w towards 4; parameters outside [0, 1] extrapolate.
class KvTrilinearHexahedron {
public:
    KvVec3 corner[8];

    KvTrilinearHexahedron() = default;
    explicit KvTrilinearHexahedron(const KvVec3 c[8]) {
        for (int i = 0; i < 8; ++i) corner[i] = c[i];
    }

    KvVec3 GetPoint(double u, double v, double w) const;
    // ∂X/∂u, independent of u; likewise for v and w.
    KvVec3 GetDerivativeU(double u, double v, double w) const;
    KvVec3 GetDerivativeV(double u, double v, double w) const;
    KvVec3 GetDerivativeW(double u, double v, double w) const;

    // The parameters (u, v, w) whose image is p, by at most 10 fixed-point
    // passes from the cube's centre, each correcting every parameter by the
    // residual projected on its own derivative. Stops once every correction
    // is below tol; else the tenth pass's parameters are returned. A
    // derivative shorter than the tolerance (a collapsed edge) leaves its
    // parameter where it is.
    KvVec3 GetParameter(const KvVec3& p, double tol) const;
};
