/*
 * Builds a region's geometry from eight corners and tests whether a point lies in it. Set derives
 * the bounding box and a closed six-faced shell from the corners, and IsInside relies on both, so
 * corners changed without Set leave the test working on old geometry.
 */
#include "field/tensor_field_setting.h"
#include "foundation/bounding_box.h"
#include "foundation/polygon_measure.h"
#include "shelltools/cylinder/trilinear_hexahedron.h"

namespace {

// The six faces of a hexahedral element, outward for a right-handed one.
constexpr int kFace[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4}, {3, 2, 6, 7}, {2, 1, 5, 6}, {1, 0, 4, 5}};

// Within [lo - tol, hi + tol]; a NaN coordinate is outside.
bool InBoxWithTolerance(const KvVec3& p, const KvVec3& lo, const KvVec3& hi) {
    const double tol = KvTolerance;
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= lo[a] - tol && p[a] <= hi[a] + tol)) return false;
    return true;
}

double Square(double x) { return x * x; }

}  // namespace

void KvTensorFieldRegion::Set(const KvVec3 c[8]) {
    KvBoundingBoxMaker3 box;
    for (int i = 0; i < 8; ++i) corner[i] = c[i];
    box.Make(8, corner);
    box.Get(min, max);
    shell.CleanUp();
    KvShellVertexHandle v[8];
    // The faces share these eight vertices, which closes the shell for the solid test in IsInside.
    for (int i = 0; i < 8; ++i) v[i] = shell.AddVertex(corner[i]);
    for (const auto& f : kFace) {
        const KvShellVertexHandle q[4] = {v[f[0]], v[f[1]], v[f[2]], v[f[3]]};
        const KvVec3 p[4] = {corner[f[0]], corner[f[1]], corner[f[2]], corner[f[3]]};
        const KvShellPolygonHandle polygon = shell.AddPolygon(4, q);
        if (polygon) shell.SetNormalOfPolygon(polygon, KvGetLargestTriangleNormal(4, p));
    }
}

int KvTensorFieldRegion::IsInside(const KvVec3& pos) const {
    if (!InBoxWithTolerance(pos, min, max)) return 0;
    switch (type) {
        case KV_REGION_HEXAHEDRON: {
            const KvSide side = shell.IsInsideSolid(pos, nullptr, nullptr, 0);
            return side == KVINSIDE || side == KVBOUNDARY ? 1 : 0;
        }
        case KV_REGION_CYLINDER:
        case KV_REGION_ELLIPSOID: {
            const KvVec3 t = KvTrilinearHexahedron(corner).GetParameter(pos, 0.005);
            // In the hexahedron's own 0..1 parameters the cylinder runs along y with radius 0.5,
            // caps included, side surface excluded. For t = (0.7, 1.0, 0.8) the sum is 0.09 + 0.04
            // = 0.13, so the point is inside; the ellipsoid adds 0.25 for y and rejects it.
            if (type == KV_REGION_CYLINDER)
                return Square(t.z - 0.5) + Square(t.x - 0.5) < 0.25 && t.y >= 0.0 && t.y <= 1.0 ? 1 : 0;
            return Square(t.x - 0.5) + Square(t.y - 0.5) + Square(t.z - 0.5) < 0.25 ? 1 : 0;
        }
        default:
            return 0;
    }
}
