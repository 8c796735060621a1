#pragma once
// Cylinders and cones recognised on a faceted surface: from a polygon set
// (axis from the normals, circle through the vertices), from a two-way crawl
// around the surface, or by iterating a cone's axis on a polygon set.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "shell/shell.h"
#include "shelltools/crawl/crawl_range.h"

struct KvFittingCylinder {
    KvVec3 axis;
    KvVec3 origin;
    KvVec3 arcStartDirection;
    double radius = 0.0;  // at the origin for a cone
    double arcAngle = 0.0;
    double zMin = 0.0, zMax = 0.0;
    double slope = 0.0;  // change of radius per unit along the axis
    KvArray<KvShellPolygonHandle, 64> polygonList;
    KvFittingCylinder* groupHead = nullptr;
    KvArray<KvFittingCylinder*, 2> groupMember;
    int visited = 0;

    // Clears the geometry, the polygons and the grouping; arcAngle and
    // visited keep their values.
    void Initialize();
    // How far around the axis the polygons reach, unwrapped along their own
    // edges; needs the search table.
    void RecomputeCircumAngle(const KvShell& shell);
    // 1 when the two are parallel within the tolerance, the thinner one's
    // axis runs inside the thicker one at both of its ends, and their axial
    // ranges overlap.
    int IsSameCylinder(const KvFittingCylinder& other, const double* angleTolerance) const;
};

int KvTestPolygonGroupFitCylinder(KvFittingCylinder& cyl, const KvShell& shell, int64_t n,
                                  const KvShellPolygonHandle* polygon, const double* minArcAngle,
                                  const double* neighbourAngle, const double* normalDeviation, int skipChecks,
                                  int verbose);
int KvFitCylinderToCrawl(KvFittingCylinder& cyl, const KvTwoWayCrawlPath& path, const KvShell& shell,
                         const double* minAngle, const double* stepAngle, int verbose);
// Writes the shell's scratch words (through the shape-vertex filter).
int KvTestPolygonGroupFitConicSurface(KvFittingCylinder& cyl, KvShell& shell, int64_t n,
                                      const KvShellPolygonHandle* polygon, int verbose, const double* maxNormalAngle,
                                      const double* maxRadiusErrorRatio);
int KvFitConicSurface(KvFittingCylinder& cyl, double& radiusErrorRatio, KvShell& shell, int64_t n,
                      const KvShellPolygonHandle* polygon, int verbose);

// Smallest and largest (x − origin)·axis of the vertices (0, 0 for none).
void KvGetAxisRange(double& zMin, double& zMax, const KvShell& shell, int64_t n, const KvShellVertexHandle* vertex,
                    const KvVec3& origin, const KvVec3& axis);
// Moves the origin to the middle of the range, which becomes symmetric.
void KvCenterAxisRange(double& zMin, double& zMax, KvVec3& origin, const KvVec3& axis);
