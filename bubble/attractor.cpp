#include "bubble/attractor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/intersection.h"

namespace {

bool IsFinite(const KvVec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

double Axis(const KvVec3& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// A double cut towards zero and kept within [lo, hi], so that far points
// and huge sizes cannot overflow the conversion.
int64_t ClampIndex(double v, int64_t lo, int64_t hi) {
    if (!(v > static_cast<double>(lo))) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(v);
}

}  // namespace

KVRESULT KvBubbleAttractorSegment::GetAttraction(KvVec3& pull, const KvVec3& c, double x, double r) const {
    pull = KvVec3(0.0, 0.0, 0.0);
    if (!(x > KvTolerance)) return KVERR;
    const KvVec3 ends[2] = {p1, p2};
    KvVec3 nearest;
    int index = 0, vertexFlag = 0;
    if (!KvGetNearestPointOnPolyline(nearest, index, vertexFlag, 2, ends, c)) return KVERR;
    const KvVec3 towards = nearest - c;
    const double length = towards.Length();
    const double g = length / (x * r);
    if (!(g <= 1.0)) return KVERR;
    const KvVec3 u = length >= KvTolerance ? towards / length : towards;
    pull = u * ((1.0 - g) * 15.0 * x);
    return KVOK;
}

KvBubbleAttractorStore::KvBubbleAttractorStore() {
    lattice.Create(1, 1, 1, KvVec3(0.0, 0.0, 0.0), KvVec3(1.0, 1.0, 1.0));
}

KVRESULT KvBubbleAttractorStore::Create(int64_t n, const KvVec3& boxMin, const KvVec3& boxMax) {
    if (n < 1) n = 1;
    if (!IsFinite(boxMin) || !IsFinite(boxMax)) {
        lattice.CleanUp();
        return KVERR;
    }
    // The cell edge comes from the extents that are not flat: attractor
    // lines in an axis plane (or along an axis) would otherwise give an edge
    // of zero. Flat extents get one cell, widened to the cell edge and never
    // below a few tolerances, which points are pulled in from the box's faces by.
    const double flat = 4.0 * KvTolerance;
    double extent[3], volume = 1.0;
    int dimension = 0;
    for (int a = 0; a < 3; ++a) {
        extent[a] = std::fabs(Axis(boxMax, a) - Axis(boxMin, a));
        if (extent[a] > flat) {
            volume *= extent[a];
            ++dimension;
        }
    }
    double e = dimension > 0 ? std::pow(volume / static_cast<double>(n), 1.0 / dimension) : 1.0;
    if (!(e > 0.0) || !std::isfinite(e)) e = 1.0;
    KvVec3 lo, hi;
    int64_t count[3];
    for (int a = 0; a < 3; ++a) {
        double l = std::fmin(Axis(boxMin, a), Axis(boxMax, a));
        double h = std::fmax(Axis(boxMin, a), Axis(boxMax, a));
        count[a] = 1;
        if (extent[a] > flat) {
            count[a] = ClampIndex(extent[a] / e, 1, n);
        } else {
            const double mid = 0.5 * (l + h);
            const double half = 0.5 * std::fmax(e, flat);
            l = mid - half;
            h = mid + half;
        }
        (a == 0 ? lo.x : (a == 1 ? lo.y : lo.z)) = l;
        (a == 0 ? hi.x : (a == 1 ? hi.y : hi.z)) = h;
    }
    if (!lattice.Create(count[0], count[1], count[2], lo, hi)) {
        lattice.CleanUp();
        return KVERR;
    }
    return KVOK;
}

KVRESULT KvBubbleAttractorStore::AddConstEdgeOfShell(const KvShell& /*shell*/, const KvShlExtInfo& ext) {
    // The vertex handles of the attribute record are the shell's own, so
    // their positions are the shell's.
    for (const KvShlExtConstEdge& edge : ext.constEdge) {
        const int64_t n = edge.vertex.GetN();
        for (int64_t k = 0; k + 1 < n; ++k)
            AddSegment(edge.vertex[k]->payload.position, edge.vertex[k + 1]->payload.position);
        if (edge.isLoop && n > 1) AddSegment(edge.vertex[n - 1]->payload.position, edge.vertex[0]->payload.position);
    }
    return KVOK;
}

KVRESULT KvBubbleAttractorStore::AddSegment(const KvVec3& p1, const KvVec3& p2) {
    if (!IsFinite(p1) || !IsFinite(p2)) return KVERR;
    if (!segments.Resize(nSegment + 1)) return KVERR;
    const int64_t index = nSegment++;
    segments.SetN(nSegment);
    KvBubbleAttractorSegment& s = segments[index];
    s.kind = 0;
    s.p1 = p1;
    s.p2 = p2;
    if (!lattice.blocks) return KVOK;
    KvLatticeBlockList cells;
    lattice.MakeIntersectingBlockList(cells, p1, p2);
    for (int64_t i = 0; i + 2 < cells.GetN(); i += 3)
        if (Cell* cell = lattice.GetBlock(cells[i], cells[i + 1], cells[i + 2])) cell->Append(index);
    return KVOK;
}

bool KvBubbleAttractorStore::GetCellRange(int64_t& first, int64_t& last, int axis, double lo, double hi) const {
    const int64_t n = lattice.GetCount(axis);
    const double d = lattice.GetCellSize(axis);
    const double origin = Axis(lattice.min, axis);
    if (!(d > 0.0)) return false;
    first = ClampIndex((lo - origin) / d, 0, n);
    last = ClampIndex((hi - origin) / d, 0, n);
    // A box wholly below or above the lattice reaches none of its cells.
    return !(hi < origin) && !(lo > Axis(lattice.max, axis) + d);
}

KVRESULT KvBubbleAttractorStore::GetAttraction(KvVec3& pull, const KvVec3& c, double x) const {
    pull = KvVec3(0.0, 0.0, 0.0);
    if (!lattice.blocks || nSegment == 0 || !IsFinite(c) || !(x > 0.0) || !std::isfinite(x)) return KVERR;
    const double w = reach * x;
    int64_t range[3][2];
    for (int a = 0; a < 3; ++a)
        if (!GetCellRange(range[a][0], range[a][1], a, Axis(c, a) - w, Axis(c, a) + w)) return KVERR;
    std::vector<int64_t> found;
    for (int64_t i = range[0][0]; i <= range[0][1]; ++i)
        for (int64_t j = range[1][0]; j <= range[1][1]; ++j)
            for (int64_t k = range[2][0]; k <= range[2][1]; ++k)
                if (const Cell* cell = lattice.GetBlock(i, j, k))
                    found.insert(found.end(), cell->begin(), cell->end());
    // Segment order, not discovery order, so the sum is the same however
    // the cells were laid.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    int pulled = 0;
    for (int64_t s : found) {
        KvVec3 one;
        if (segments[s].GetAttraction(one, c, x, reach)) {
            pull += one;
            pulled = 1;
        }
    }
    return pulled ? KVOK : KVERR;
}
