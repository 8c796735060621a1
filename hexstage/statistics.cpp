/*
 * Prints the mesh reports of the stage and writes its process-information and exterior-node files.
 * The properties report adds up the mesh and the optional bulk store, while the quality report
 * walks the mesh alone, fills fixed-size bin arrays and then prints them. The histograms share
 * KvHdomBatchHistogramBin, which turns a measure into a valid array index; Range gathers finite
 * extremes and means beside the bins, and Percent gives the shares. The reports keep no state
 * between calls.
 */
#include "hexstage/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/output_file.h"
#include "foundation/printf.h"
#include "foundation/process_info.h"
#include "foundation/vector.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_parameter.h"
#include "meshopt/mesh_quality.h"

namespace {

using Count = long long;

// Multiplying before dividing keeps the share in integer arithmetic, and the result is cut, not
// rounded: 2 of 3 gives 66, so a printed column can add up to less than 100. An empty total gives
// 0 instead of a division by zero.
int Percent(Count c, Count total) { return total > 0 ? static_cast<int>(c * 100 / total) : 0; }

// Minimum, maximum and mean of the finite values seen.
struct Range {
    double min = 0.0, max = 0.0, sum = 0.0;
    Count n = 0;
    // `min` starts at infinity so that the first finite value replaces it. `maxStart` is a floor
    // for the maximum: with 3.0, a set of values all below 3 still reports 3.
    explicit Range(double maxStart = -HUGE_VAL) : max(maxStart) { min = HUGE_VAL; }
    void Add(double v) {
        // One infinite value would spoil the mean, so it is left out here; callers count it in
        // their bins separately, and the bins can therefore hold more elements than `n`.
        if (!std::isfinite(v)) return;
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v;
        ++n;
    }
    void Print(const char* fmt) const {
        // Without values, `min` is still infinite and the mean would divide by zero, so zeros are
        // printed.
        if (n == 0)
            KvPrintf(fmt, 0.0, 0.0, 0.0);
        else
            KvPrintf(fmt, min, max, sum / static_cast<double>(n));
    }
};

// Prints the bins from `from` to `to`, both included, walking downwards when `from` is the larger.
// The label puts a 0 behind the bin number, so bin 5 covers 50 to 60 degrees and reads 60-50. Bins
// outside the span are not printed although their elements are part of `total`.
void PrintAngleBins(const char* heading, const Count* bin, int from, int to, Count total) {
    KvPrintf("%s", heading);
    const int step = from <= to ? 1 : -1;
    for (int i = from;; i += step) {
        KvPrintf("%2d0-%2d0\t%8lld(%3d%%)\n", i + 1, i, bin[i], Percent(bin[i], total));
        if (i == to) break;
    }
}

void ScaledJacobianHistogram(const char* heading, KvHexDominantMesh* mesh, int type, const KvMeshQuality& quality) {
    Count bin[21] = {};
    Range range;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h)) {
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        if (!e || e->GetType() != type) continue;
        double s = 0.0;
        // A failed measure becomes minus infinity: the element is counted in bin 0, but Range
        // leaves it out of the extremes and the mean.
        if (!quality.GetMinJacobianDeterminantOfElem3d(mesh, s, h, 1, nullptr)) s = -HUGE_VAL;
        // A value of 0.47 gives 9.4 and so bin 9, printed as 0.45. Negative values share bin 0,
        // and bin 20 takes values of 1 and above.
        ++bin[KvHdomBatchHistogramBin(20.0 * s, 21)];
        range.Add(s);
    }
    KvPrintf("%s", heading);
    for (int i = 0; i <= 20; ++i) KvPrintf("%.2lf %lld\n", i / 20.0, bin[i]);
    range.Print("MIN:%.2lf  MAX:%.2lf  AVG:%.2lf\n");
}

// Shortest and longest edge of a volume element.
void ElementEdgeRange(double& shortest, double& longest, const KvHexDominantMesh* mesh, const KvMeshElem3d* e) {
    // An element without edges leaves `shortest` infinite and `longest` 0, which makes the
    // caller's ratio 0.
    shortest = HUGE_VAL;
    longest = 0.0;
    for (int k = 0; k < e->GetNumEdge(); ++k) {
        const double l = mesh->GetEdgeLength(e->edge[k]);
        shortest = std::min(shortest, l);
        longest = std::max(longest, l);
    }
}

}  // namespace

int KvHdomBatchHistogramBin(double v, int n) {
    // The tests must come before the cast, because converting NaN, infinity or a value too large
    // for int is undefined. With n = 18, -0.2 gives 0, 5.7 gives 5, and both 17.9 and infinity
    // give 17.
    if (std::isnan(v)) return n - 1;
    if (v <= 0.0) return 0;
    if (v >= n - 1) return n - 1;
    return static_cast<int>(v);
}

void KvHdomBatchSumElem3dVolume(void*, double& tet, double& prism, double& pyramid, double& hex,
                                KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk) {
    // The sums start from zero here, so whatever the caller had in the four outputs is lost.
    tet = prism = pyramid = hex = 0.0;
    KvProgressCounter progress;
    progress.Begin(mesh->GetNumElem3d());
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h)) {
        progress.Increment();
        const KvMeshElem3d* e = mesh->GetElem3d(h);
        if (!e) continue;
        // `v` is reset for each element so that no volume carries over from the one before.
        double v = 0.0;
        mesh->GetElem3dVolume(v, h);
        switch (e->GetType()) {
        case KVMESH_TET: tet += v; break;
        case KVMESH_PYRAMID: pyramid += v; break;
        case KVMESH_PRISM: prism += v; break;
        case KVMESH_HEX: hex += v; break;
        default: break;
        }
    }
    progress.End();
    if (!bulk) return;
    // Elements of the store have no mesh handle, so their volume is computed from the node list
    // and added to the same four sums. Entries that cannot be read are skipped.
    for (int64_t g = 0; g < bulk->GetNumElem3d(); ++g) {
        int type = 0;
        KvMeshNodeHandle node[KVMESH_MAX_NODE];
        if (!bulk->GetElem3d(type, node, *mesh, g)) continue;
        const double v = mesh->GetVolumeFromNodeList(type, node);
        switch (type) {
        case KVMESH_TET: tet += v; break;
        case KVMESH_PYRAMID: pyramid += v; break;
        case KVMESH_PRISM: prism += v; break;
        case KVMESH_HEX: hex += v; break;
        default: break;
        }
    }
}

void KvHdomBatchPrintProperties(void* context, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk) {
    KvPrintf("----Properties----\n");
    KvPrintf("Number of nodes    %lld\n", static_cast<Count>(mesh->GetNumNode()));
    KvPrintf("Number of edges    %lld\n", static_cast<Count>(mesh->GetNumEdge()));
    KvPrintf("Number of faces    %lld\n", static_cast<Count>(mesh->GetNumElem2d()));
    KvPrintf("Number of tris     %lld\n", static_cast<Count>(mesh->GetNumTri()));
    KvPrintf("Number of quads    %lld\n", static_cast<Count>(mesh->GetNumQuad()));
    KvPrintf("-----------------------\n");

    // The counts of mesh and store are simply added, so an element present in both would be
    // counted twice.
    const Count total = mesh->GetNumElem3d() + (bulk ? bulk->GetNumElem3d() : 0);
    KvPrintf("Number of Elem3ds  %8lld\n", total);
    if (total > 0) {
        const Count tet = mesh->GetNumTet() + (bulk ? bulk->GetNumTet() : 0);
        const Count hex = mesh->GetNumHex() + (bulk ? bulk->GetNumHex() : 0);
        const Count prism = mesh->GetNumPrism() + (bulk ? bulk->GetNumPrism() : 0);
        const Count pyramid = mesh->GetNumPyramid() + (bulk ? bulk->GetNumPyramid() : 0);
        KvPrintf("Number of Tets     %8lld (%3d%%)\n", tet, Percent(tet, total));
        KvPrintf("Number of Hexes    %8lld (%3d%%)\n", hex, Percent(hex, total));
        KvPrintf("Number of Prisms   %8lld (%3d%%)\n", prism, Percent(prism, total));
        KvPrintf("Number of Pyramids %8lld (%3d%%)\n", pyramid, Percent(pyramid, total));
    }
    KvPrintf("-----------------------\n");

    double tet = 0.0, prism = 0.0, pyramid = 0.0, hex = 0.0;
    KvHdomBatchSumElem3dVolume(context, tet, prism, pyramid, hex, mesh, bulk);
    const double v = tet + hex + prism + pyramid;
    KvPrintf("Total Volume  =%.2lf\n", v);
    // This guards the divisions below; for an empty mesh only the total line appears.
    if (v >= KvTolerance) {
        KvPrintf("Tet Volume    =%.2lf(%.2lf%%)\n", tet, tet * 100.0 / v);
        KvPrintf("Hex Volume    =%.2lf(%.2lf%%)\n", hex, hex * 100.0 / v);
        KvPrintf("Prism Volume  =%.2lf(%.2lf%%)\n", prism, prism * 100.0 / v);
        KvPrintf("Pyramid Volume=%.2lf(%.2lf%%)\n", pyramid, pyramid * 100.0 / v);
    }
    KvPrintf("-----------------------\n");

    // The edges of elements held in the store are not in the mesh.
    if (bulk && !bulk->IsEmpty()) {
        KvPrintf("Average Edge Length not available with reduced-memory mode.\n");
        return;
    }
    double sum = 0.0, shortest = 1e32, longest = 0.0;
    Count n = 0;
    for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh->FindNextEdge(h)) {
        const double l = mesh->GetEdgeLength(h);
        sum += l;
        shortest = std::min(shortest, l);
        longest = std::max(longest, l);
        ++n;
    }
    // The mean is left out for a mesh without edges, where it would divide by zero.
    if (n > 0) KvPrintf("Average Edge Length=%lf\n", sum / static_cast<double>(n));
    KvPrintf("Minimum Edge Length=%lf\n", shortest);
    KvPrintf("Maximum Edge Length=%lf\n", longest);
}

void KvHdomBatchShowQualityStatistics(KvHexDominantMesh* mesh, const KvTensorField* field) {
    const KvMeshQuality quality;
    constexpr double kPi = std::numbers::pi;

    // Radius ratio of tetrahedra: bins of 0.5 from 3.
    {
        Count bin[20] = {};
        Range range(3.0);
        for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();
             h = mesh->FindNextElem3d(h)) {
            const KvMeshElem3d* e = mesh->GetElem3d(h);
            if (!e || e->GetType() != KVMESH_TET) continue;
            // The infinite start means that a tet whose ratio is not delivered falls into the last
            // bin and stays out of the range.
            double r = HUGE_VAL;
            KvMatrix3x3 m;
            quality.GetRadiusRatioOfTet(mesh, r, h, KvGetSizeFieldMetric(m, field, mesh->GetElem3dCenter(h)));
            // A ratio of 4.2 gives (4.2 - 3) * 2 = 2.4 and so bin 2, printed under its lower end
            // 4.00. Ratios from 12.5 up gather in bin 19.
            ++bin[KvHdomBatchHistogramBin((r - 3.0) * 2.0, 20)];
            range.Add(r);
        }
        KvPrintf("Radius ratio of Tets\n");
        for (int i = 0; i < 20; ++i) KvPrintf("%.2lf %lld\n", 3.0 + 0.5 * i, bin[i]);
        range.Print("MIN:%.2lf  MAX:%.2lf  AVG:%.2lf\n");
    }
    ScaledJacobianHistogram("\nScaled Jacobian of Hexes\n", mesh, KVMESH_HEX, quality);
    ScaledJacobianHistogram("\nScaled Jacobian of Prisms\n", mesh, KVMESH_PRISM, quality);

    // Faces: quadrilateral warp and corner angles, in 10-degree bins.
    Count warp[18] = {}, triMin[18] = {}, triMax[18] = {}, quadMin[18] = {}, quadMax[18] = {};
    Count nTri = 0, nQuad = 0;
    Range warpRange;
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh->FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        if (!f) continue;
        double smallest = 0.0, largest = 0.0;
        quality.GetMinMaxAngleOfElem2d(smallest, largest, mesh, h);
        // Scaling radians by 18 / pi makes one bin 10 degrees wide: 65 degrees gives 6.5 and so
        // bin 6. An angle of exactly 180 degrees gives 18 and is clamped to bin 17.
        const int lo = KvHdomBatchHistogramBin(18.0 * smallest / kPi, 18);
        const int hi = KvHdomBatchHistogramBin(18.0 * largest / kPi, 18);
        if (f->GetType() == KVMESH_QUAD) {
            ++nQuad;
            ++quadMin[lo];
            ++quadMax[hi];
            // Rounding can push a cosine slightly past 1, for which acos returns NaN; the clamp
            // prevents that for flat quads.
            const double a = std::acos(std::clamp(mesh->GetQuadWarpCos(h), -1.0, 1.0));
            ++warp[KvHdomBatchHistogramBin(18.0 * a / kPi, 18)];
            warpRange.Add(a * 180.0 / kPi);
        } else if (f->GetType() == KVMESH_TRI) {
            ++nTri;
            ++triMin[lo];
            ++triMax[hi];
        }
    }
    if (nQuad > 0) {
        KvPrintf("Quad Warp Angle (degree)\n");
        for (int i = 0; i < 18; ++i) KvPrintf("%2d0-%2d0\t%8lld(%3d%%)\n", i + 1, i, warp[i], Percent(warp[i], nQuad));
        KvPrintf("MIN: %.2lf  ", warpRange.n ? warpRange.min : 0.0);
        KvPrintf("MAX: %.2lf  ", warpRange.n ? warpRange.max : 0.0);
        KvPrintf("AVG: %.2lf\n", warpRange.n ? warpRange.sum / static_cast<double>(warpRange.n) : 0.0);
    }
    KvPrintf("\n");
    if (nTri > 0) {
        // The smallest angle of a triangle is at most 60 degrees and the largest at least 60, so
        // the two lists run away from that value: bins 5 down to 0 and 6 up to 17. For a flat
        // quadrilateral the turning point is 90 degrees.
        PrintAngleBins("Triangle Minimum Angle\n", triMin, 5, 0, nTri);
        PrintAngleBins("Triangle Maximum Angle\n", triMax, 6, 17, nTri);
        KvPrintf("\n");
    }
    if (nQuad > 0) {
        PrintAngleBins("Quadrilateral Minimum Angle\n", quadMin, 8, 0, nQuad);
        PrintAngleBins("Quadrilateral Maximum Angle\n", quadMax, 9, 17, nQuad);
        KvPrintf("\n");
    }

    // Edge lengths: 16 equal bins between the shortest and the longest.
    const Count nEdge = mesh->GetNumEdge();
    if (nEdge > 0) {
        // Two walks over the edges are needed, because the bin width depends on the extremes found
        // by the first.
        double m = HUGE_VAL, M = 0.0;
        for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh->FindNextEdge(h)) {
            const double l = mesh->GetEdgeLength(h);
            m = std::min(m, l);
            M = std::max(M, l);
        }
        Count bin[16] = {};
        // With lengths from 2 to 10, an edge of 5 gives 16 * 3 / 8 = 6 and so bin 6, while the
        // longest gives 16 and is clamped to bin 15. When all lengths are equal the division would
        // be by zero, so the edges go to bin 0.
        for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh->FindNextEdge(h))
            ++bin[M > m ? KvHdomBatchHistogramBin(16.0 * (mesh->GetEdgeLength(h) - m) / (M - m), 16) : 0];
        KvPrintf("Edge Length\n");
        for (int i = 0; i < 16; ++i)
            KvPrintf("%8.2lf to %8.2lf : %8lld (%3d%%)\n", m + i * (M - m) / 16.0, m + (i + 1) * (M - m) / 16.0, bin[i],
                     Percent(bin[i], nEdge));
        KvPrintf("Min Edge Length=%lf Max EdgeLength=%lf\n", m, M);
    }

    // Aspect ratio: longest over shortest edge, bins of 1 from 1, the last
    // one open.
    const Count nElem = mesh->GetNumElem3d();
    if (nElem > 0) {
        Count bin[16] = {};
        double maxRatio = 0.0;
        for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();
             h = mesh->FindNextElem3d(h)) {
            const KvMeshElem3d* e = mesh->GetElem3d(h);
            if (!e) continue;
            double shortest = 0.0, longest = 0.0;
            ElementEdgeRange(shortest, longest, mesh, e);
            const double q = longest / shortest;
            if (q > maxRatio) maxRatio = q;
            // A ratio of 2.7 gives floor 2, less 1, and so bin 1, printed as 2 to 3. The test for
            // the open bin multiplies instead of dividing, so a zero shortest edge passes it too.
            // If both lengths are 0 the ratio is NaN, which the bin function also puts in bin 15
            // and which leaves `maxRatio` unchanged.
            ++bin[longest > 16.0 * shortest ? 15 : KvHdomBatchHistogramBin(std::floor(q) - 1.0, 16)];
        }
        KvPrintf("Aspect Ratio (Longest Edge / Shortest Edge)\n");
        for (int i = 1; i <= 15; ++i)
            KvPrintf("%2d to %2d : %8lld (%3d%%)\n", i, i + 1, bin[i - 1], Percent(bin[i - 1], nElem));
        KvPrintf("%2d to Inf : %8lld (%3d%%)\n", 16, bin[15], Percent(bin[15], nElem));
        KvPrintf("Max Aspect Ratio=%lf\n", maxRatio);
    }
}

void KvHdomBatchWriteProcessInfo(KvString& outName, const KvHdomBatchParameter& param) {
    KvWriteProcessInfoFile(outName, param.procInfoFileName.GetText(), "kvmesh hex-dominant meshing stage");
}

int KvHdomBatchSaveExteriorNodeIndex(void*, KvHexDominantMesh* mesh, KvBulkElem3dStore*, const char* fileName) {
    KvOutputFile output;
    if (!output.Open(fileName)) return 0;
    FILE* file = output.GetFile();
    bool ok = true;
    long long index = 0;
    // `index` advances for interior nodes too, so the number written is the node's rank in the
    // whole walk. The walk stops at the first failed write.
    for (KvMeshNodeHandle h = mesh->FindNextNode(KvMeshNodeHandle()); !h.IsNull() && ok;
         h = mesh->FindNextNode(h), ++index)
        if (mesh->IsBoundaryNode(h)) ok = std::fprintf(file, "%lld\n", index) >= 0;
    // The write error has to reach the output before Commit, whose result decides the return
    // value.
    if (!ok) output.Fail();
    return output.Commit() ? 1 : 0;
}
