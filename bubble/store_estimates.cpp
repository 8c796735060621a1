// Node-count estimates made before packing: face bubbles from the metric
// area of the boundary, free bubbles from the enclosed volume, and the
// layers of the simple-sweep requests; a run whose estimate passes the node
// limit stops before it starts placing.
#include <numbers>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "bubble/raw_print.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/error.h"
#include "foundation/printf.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {


// A count computed in double, cut towards zero and kept within int64.
int64_t ClampCount(double c) {
    // The negated test also catches NaN, for which each comparison is false, so zero, negatives
    // and NaN all give 0.
    if (!(c > 0.0)) return 0;
    // Converting a double beyond the int64 range is undefined, so the cut comes before the cast, a
    // little below the true maximum of about 9.22e18. In range the fraction is dropped: 3.9 gives
    // 3.
    if (c >= 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(c);
}

// The test subtracts instead of adding, so it cannot overflow itself as long as b is not negative.
// With b = 1 and a at the maximum, a > maximum - 1 holds and the maximum comes back.
int64_t SaturatingAdd(int64_t a, int64_t b) {
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// The format must hold two %lld fields, the limit first and the estimate second. Callers rely on
// this not returning: they have no code for going on after the limit is passed.
[[noreturn]] void StopTooManyNodes(const char* format, int64_t limit, int64_t estimate) {
    char detail[256];
    std::snprintf(detail, sizeof detail, format, static_cast<long long>(limit), static_cast<long long>(estimate));
    KvExitWithErrorCode(KV_BUBBLE_ERR_TOO_MANY_NODES, detail);
}

bool SameName(const KvString& a, const KvString& b) {
    // Equal lengths are a precondition for the memcmp, which would otherwise read past the shorter
    // text.
    return a.GetLength() == b.GetLength() &&
           std::memcmp(a.GetText(), b.GetText(), static_cast<size_t>(a.GetLength())) == 0;
}

}  // namespace

// Each polygon is mapped into the space where the local bubble is a unit sphere, and its area
// there is divided by pi, the area of a unit disc. A 10 by 10 square with all sizes 1 adds 100 /
// pi = 31.8, which alone would be returned as 31.
int64_t KvBubbleStore::EstimateNumFaceBubble(KvTensorField* field) {
    double sum = 0.0;
    KvArray<KvVec3, 16> q;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        if (!shell.GetPolygonVertexPositions(q, p) || q.GetN() < 3) continue;
        // The metric is sampled once per polygon, at the average of its corners, so variation of
        // the field inside a large polygon is not seen.
        KvVec3 centre;
        for (const KvVec3& v : q) centre += v;
        centre /= static_cast<double>(q.GetN());
        const KvShellPointLocation hint = KvShellPointLocation::OnPolygon(p);
        KvMatrix3x3 axes, inverse;
        double s[3];
        field->GetTensor(axes, s[0], s[1], s[2], centre, &hint);
        // Despite its name the matrix holds the scaled axes here; it becomes the inverse only
        // through InvertRelative below.
        KvBubbleScaleAxes(inverse, axes, s);
        // No metric where the field has no extent: the polygon adds nothing.
        if (!inverse.InvertRelative()) continue;
        for (KvVec3& v : q) v = inverse * v;
        KvVec3 area;
        // The fan of cross products is summed as vectors before the length is taken, so on a flat
        // concave polygon the triangles that turn the other way cancel out. The length is twice
        // the area, hence the 0.5 below.
        for (int64_t i = 2; i < q.GetN(); ++i) area += (q[i - 1] - q[0]).Cross(q[i] - q[0]);
        sum += area.Length() * 0.5 / std::numbers::pi;
    }
    // Truncation happens once, after the sum: four polygons worth 0.3 each give 1.2 and count as
    // 1, not 0.
    return ClampCount(sum);
}

// The count is the enclosed volume over the mean bubble volume, sampled at the lattice blocks
// marked inside. A volume of 1000 with a mean of 8 gives 125.
int64_t KvBubbleStore::EstimateNumFreeBubble(KvTensorField* field, int latticeCells) {
    // Must run before shellLattice is read below. If there is still no lattice, no cell is sampled
    // and the estimate is 1.
    PrepareShellLattice(latticeCells);
    int64_t cells = 0;
    double volumeSum = 0.0, ratioSum = 0.0;
    const double tol = KvTolerance;
    if (const KvShellLattice* lattice = shellLattice) {
        const double cellVolume = lattice->dx * lattice->dy * lattice->dz;
        for (int64_t k = 0; k <= lattice->nz; ++k)
            for (int64_t j = 0; j <= lattice->ny; ++j)
                for (int64_t i = 0; i <= lattice->nx; ++i) {
                    const KvShellLatticeElem* block = lattice->GetBlock(i, j, k);
                    if (!block || block->side != KVINSIDE) continue;
                    const KvVec3 corner = lattice->min + KvVec3(static_cast<double>(i) * lattice->dx,
                                                                static_cast<double>(j) * lattice->dy,
                                                                static_cast<double>(k) * lattice->dz);
                    KvMatrix3x3 axes;
                    double s[3];
                    field->GetTensor(axes, s[0], s[1], s[2], corner, nullptr);
                    // The value grows with the product of the three sizes, so doubling all of them
                    // multiplies it by eight.
                    const double v = s[0] * s[1] * s[2] / 0.216;
                    // No bubble fits where the field has no extent.
                    if (!(v > tol * tol * tol)) continue;
                    ++cells;
                    volumeSum += v;
                    ratioSum += cellVolume / v;
                }
    }
    // The ratio sum is only printed; the returned count comes from the mean below.
    KvBubbleRawPrintf("%lf\n", ratioSum);
    if (cells == 0) return 1;
    const double mean = volumeSum / static_cast<double>(cells);
    if (!(mean > 0.0)) return 1;
    const double total = std::fabs(shell.ComputeVolume());
    KvBubbleRawPrintf("totalVol=%lf avgBubble=%lf\n", total, mean);
    return ClampCount(total / mean);
}

void KvBubbleStore::CheckEstimatedNodeCount(KvTensorField* field, int type, int latticeCells) {
    const int64_t f = EstimateNumFaceBubble(field);
    const int64_t e = EstimateNumEdgeBubble(field, type);
    const int64_t v = EstimateNumFreeBubble(field, latticeCells);
    KvPrintf("Estimated # of face bubbles %lld\n", static_cast<long long>(f));
    KvPrintf("Estimated # of edge bubbles %lld\n", static_cast<long long>(e));
    KvPrintf("Estimated # of free bubbles %lld\n", static_cast<long long>(v));
    // The sum saturates, so huge estimates stay above the limit instead of wrapping round to a
    // negative number that would pass. An estimate equal to the limit is accepted.
    const int64_t sum = SaturatingAdd(SaturatingAdd(e, v), f);
    if (nodeLimit < f || nodeLimit < e || nodeLimit < sum)
        StopTooManyNodes("(Estimated node count exceed %lld, estimated=%lld)", nodeLimit, sum);
}

// Each request adds its layers to one of three axes, and the product of the three totals is
// checked against the limit. An axis without layers makes the product 0.
void KvBubbleStore::CheckMultiLayerNodeCount(const KvHdomBatchSweepInfoList& requests) {
    double layers[3] = {0.0, 0.0, 0.0};
    for (const KvHdomBatchSweepInfo& request : requests) {
        int32_t group = request.fgId;
        // A name takes precedence over fgId. The first property with that label decides; if its id
        // is negative, or no label matches, fgId stays in use.
        if (request.fgName.GetLength() > 0) {
            for (auto* it = faceGroupPropList.first; it; it = it->next) {
                if (!SameName(it->payload.label, request.fgName)) continue;
                if (it->payload.id >= 0) group = it->payload.id;
                break;
            }
        }
        KvVec3 normal;
        for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
            const KvBubbleFace* face = shell.GetPolygon(p);
            if (face && face->faceGroupId == group) normal += shell.GetNormalOfPolygon(p);
        }
        normal.Normalize();
        double count = 0.0;
        const KvArray<double>& v = request.steps;
        // The steps are read in pairs, a length and the thickness that divides it, and each
        // quotient is truncated on its own. {10, 2.5, 3, 2} gives 4 + 1 = 5 layers; a last value
        // without a partner is ignored.
        for (int64_t i = 0; i + 1 < v.GetN(); i += 2)
            if (v[i] > KvTolerance && v[i + 1] > KvTolerance) count += std::trunc(v[i] / v[i + 1]);
        // Signed components: a group facing -x counts towards z.
        const int axis = normal.x > normal.y && normal.x > normal.z ? 0 : (normal.y > normal.z ? 1 : 2);
        layers[axis] += count;
    }
    const int64_t x = ClampCount(layers[0]), y = ClampCount(layers[1]), z = ClampCount(layers[2]);
    // Multiplied as doubles because three int64 counts can overflow: 1e7 on each axis makes 1e21,
    // which ClampCount turns into the int64 maximum.
    const int64_t product =
        ClampCount(static_cast<double>(x) * static_cast<double>(y) * static_cast<double>(z));
    KvBubbleRawPrintf("%lldx%lldx%lld=%lld\n", static_cast<long long>(x), static_cast<long long>(y),
                      static_cast<long long>(z), static_cast<long long>(product));
    if (nodeLimit < product)
        StopTooManyNodes("(Estimated node count from multi-layer exceed %lld, estimated=%lld)", nodeLimit, product);
}
