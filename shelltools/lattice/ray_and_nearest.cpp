// The first polygon a ray meets, and the polygon or edge piece nearest to a
// point. The ray search reads only the blocks along the ray, nearest first,
// and stops once no unread block can hold a nearer hit; the nearest searches
// read blocks in cubic rings around the point and stop once the rings lie
// farther than the best answer. Each polygon or piece is tested once.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "foundation/clip.h"
#include "foundation/huge_pages.h"
#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/plane.h"
#include "foundation/printf.h"
#include "shelltools/lattice/lattice_rings.h"
#include "shelltools/lattice/lattice_scratch.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

constexpr double kNoAnswer = 1.0e64;
constexpr double kEdgeDirectionCos = 0.707107;
constexpr KvLatticeRingFace kNearestFaces[6] = {{0, -1}, {0, 1}, {1, 1}, {1, -1}, {2, 1}, {2, -1}};

// The parameter at which the ray o + t·u enters the box grown by the reach;
// false when it misses the box.
bool EnterBox(double& enter, const KvVec3& o, const KvVec3& u, const KvVec3& lo, const KvVec3& hi, double reach) {
    double t0 = -HUGE_VAL, t1 = HUGE_VAL;
    for (int a = 0; a < 3; ++a) {
        const double l = lo[a] - reach, h = hi[a] + reach;
        if (u[a] == 0.0) {
            if (o[a] < l || o[a] > h) return false;
            continue;
        }
        double s0 = (l - o[a]) / u[a], s1 = (h - o[a]) / u[a];
        if (s0 > s1) std::swap(s0, s1);
        t0 = std::max(t0, s0);
        t1 = std::min(t1, s1);
        if (t0 > t1) return false;
    }
    enter = t0;
    return true;
}

// A ring count from a distance in cells, kept within what an index holds.
int64_t CellsWithin(double r, double cell) {
    if (!(cell > 0.0)) return 0;
    const double c = r / cell;
    return c >= 1.0e9 ? 1000000000 : static_cast<int64_t>(c) + 1;
}

// Asks for the cache line holding the item (and the next, for an item
// that may straddle two) without waiting for it.
template <typename T>
inline void PrefetchItem(const T* item) {
    __builtin_prefetch(item);
    __builtin_prefetch(reinterpret_cast<const char*>(item) + sizeof(T) - 1);
}

// Every cache line of [from, to).
template <typename T>
inline void PrefetchSpan(const T* from, const T* to) {
    for (const char* at = reinterpret_cast<const char*>(from); at < reinterpret_cast<const char*>(to); at += 64)
        __builtin_prefetch(at);
}

// Every cache line that [from, to) touches.
template <typename T>
inline void PrefetchLines(const T* from, const T* to) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(to);
    for (uintptr_t at = reinterpret_cast<uintptr_t>(from) & ~uintptr_t(63); at < end; at += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// A polygon's record, from its list links to its corner list.
inline void PrefetchPolygon(KvShellPolygonHandle p) {
    const char* at = reinterpret_cast<const char*>(p);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
    __builtin_prefetch(at + 128);
}

// The heads of a block's polygon and box lists, read next; the hardware
// follows on from there.
inline void PrefetchLists(const KvShellLatticeElem* block) {
    const char* boxes = reinterpret_cast<const char*>(block->plgBoxList.GetArray());
    const char* list = reinterpret_cast<const char*>(block->plgList.GetArray());
    for (int k = 0; k < 4; ++k) __builtin_prefetch(boxes + 64 * k);
    for (int k = 0; k < 2; ++k) __builtin_prefetch(list + 64 * k);
}

int64_t TruncCell(double v) {
    if (!(v > -1.0e9)) return -1000000000;
    return v > 1.0e9 ? 1000000000 : static_cast<int64_t>(v);
}

}  // namespace

// ---- the ray ---------------------------------------------------------------------------------------

struct KvShellLattice::RayHit {
    KvShellPolygonHandle polygon = nullptr;
    KvVec3 point;
    double t = HUGE_VAL;  // distance along the unit direction
    double d2 = HUGE_VAL;  // squared distance from the origin
};

void KvShellLattice::TestRayPolygon(RayHit& hit, KvShellPolygonHandle plHd, const KvVec3& o, const KvVec3& u) const {
    const double tol = KvTolerance;
    KvArray<KvVec3, 16> c;
    if (!GetCorners(c, plHd)) return;
    bool ahead = false;
    for (int64_t i = 0; i < c.GetN() && !ahead; ++i) ahead = (c[i] - o).Dot(u) > -tol;
    if (!ahead) return;
    KvPlane plane;
    KvVec3 x;
    if (!plane.MakeBestFitPlane(c.GetN(), c.GetArray()) || !plane.GetIntersection(x, o, u)) return;
    const double t = (x - o).Dot(u);
    if (t <= -tol) return;
    const KvSide side = c.GetN() == 3 ? KvCheckInsideTriangle3(x, c[0], c[1], c[2])
                                      : KvCheckInsidePolygon3(x, static_cast<int>(c.GetN()), c.GetArray(),
                                                              plane.normal);
    if (side != KVINSIDE && side != KVBOUNDARY) return;
    const double d2 = (x - o).SquareLength();
    if (hit.polygon && d2 >= hit.d2) return;
    hit.polygon = plHd;
    hit.point = x;
    hit.t = t;
    hit.d2 = d2;
}

KVRESULT KvShellLattice::WalkRay(RayHit& hit, bool& askSub, const KvVec3& o, const KvVec3& u, int64_t nSkip,
                                 const KvShellPolygonHandle* skip) const {
    const double tol = KvTolerance;
    const double reach = kKvLatticeReachInTolerances * tol;
    askSub = false;
    const double L = (max - min).Length();
    KvVec3 s = o;
    if (!KvCheckInsideBoundingBox3(o, min, max)) {
        KvVec3 first, second;
        if (!KvClipInfiniteLine(first, second, o, u, min, max)) return KVOK;
        // The whole box behind the origin: nothing there can be hit.
        if ((second - o).Dot(u) <= -tol) return KVOK;
        s = first;
        if (!KvCheckInsideBoundingBox3(s, min, max)) {
            KvErrorPrintf("KvShellLattice::FindFirstIntersection()\n");
            KvErrorPrintf("  KvClipInfiniteLine returned KVOK, but the point doesn't give voxel index.\n");
            return KVERR;
        }
    }
    // The blocks come one slice of the ray's dominant axis after the other
    // from the origin's end, each at most one slice out of order: once a
    // block's entry lies two slices beyond the best hit, no later block can
    // hold a nearer one.
    const double uMax = std::max(std::fabs(u.x), std::max(std::fabs(u.y), std::fabs(u.z)));
    const double slack = 2.0 * std::max(dx, std::max(dy, dz)) / uMax + tol;
    const double far = (s - o).Dot(u) + L;
    KvLatticeScratchKeySet seen;
    VisitIntersectingBlocks(s, s + u * L, true, [&](int64_t x, int64_t y, int64_t z) {
        if (rayEarlyExit == 1 && hit.polygon) {
            KvVec3 lo, hi;
            GetCellBox(lo, hi, x, y, z);
            double enter = 0.0;
            if (!EnterBox(enter, o, u, lo, hi, reach)) return false;
            if (enter > hit.t + slack) return true;
            if (enter > hit.t + tol) return false;
        }
        if (subLattice && subLatticeRange.Contains(x, y, z)) {
            askSub = true;
            return false;
        }
        const KvShellLatticeElem* block = GetBlock(x, y, z);
        if (!block) return false;
        const double length = hit.polygon && rayEarlyExit == 1 ? hit.t + tol : far;
        for (int32_t i = 0; i < block->plgList.GetN(); ++i) {
            const KvShellPolygonHandle p = block->plgList[i];
            if (block->plgBoxList[i].IsApartFromSegment(o, u * length, reach)) continue;
            if (!seen.Add(p->payload.searchKey) || std::find(skip, skip + nSkip, p) != skip + nSkip) continue;
            TestRayPolygon(hit, p, o, u);
        }
        return false;
    });
    return KVOK;
}

KVRESULT KvShellLattice::FindFirstIntersection(KvShellPolygonHandle& plHd, KvVec3& point, const KvVec3& o,
                                               const KvVec3& d, KvShellPolygonHandle skip) const {
    return FindFirstIntersection(plHd, point, o, d, skip ? 1 : 0, skip ? &skip : nullptr);
}

KVRESULT KvShellLattice::FindFirstIntersection(KvShellPolygonHandle& plHd, KvVec3& point, const KvVec3& o,
                                               const KvVec3& d, int64_t nSkip,
                                               const KvShellPolygonHandle* skip) const {
    plHd = nullptr;
    point = KvVec3();
    if (!skip) nSkip = 0;
    // Any length will do: the walk is laid out along the unit direction.
    const double length = d.Length();
    if (!(length > 0.0) || !std::isfinite(length)) {
        KvErrorPrintf("KvShellLattice::FindFirstIntersection()\n");
        KvErrorPrintf("  The direction is a zero vector.\n");
        return KVERR;
    }
    if (!shell || !blocks) return KVOK;  // an empty lattice: nothing to hit
    const KvVec3 u = d / length;
    RayHit hit;
    const bool subFirst = InSubLatticeBox(o);
    if (subFirst) {
        KvShellPolygonHandle p = nullptr;
        KvVec3 x;
        if (subLattice->FindFirstIntersection(p, x, o, u, nSkip, skip) && p) {
            // A hit inside the sub-lattice's box is final: the ray reached it
            // without leaving the box, where the sub-lattice holds every
            // polygon. One beyond the box only bounds the walk below.
            plHd = p;
            point = x;
            if (KvCheckInsideBoundingBox3(x, subLattice->min, subLattice->max)) return KVOK;
            hit.polygon = p;
            hit.point = x;
            hit.t = (x - o).Dot(u);
            hit.d2 = (x - o).SquareLength();
        }
    }
    bool askSub = false;
    if (!WalkRay(hit, askSub, o, u, nSkip, skip)) return KVERR;
    if (askSub && !subFirst) {
        KvShellPolygonHandle p = nullptr;
        KvVec3 x;
        if (subLattice->FindFirstIntersection(p, x, o, u, nSkip, skip) && p &&
            (!hit.polygon || (x - o).SquareLength() < hit.d2)) {
            hit.polygon = p;
            hit.point = x;
        }
    }
    plHd = hit.polygon;
    point = hit.polygon ? hit.point : KvVec3();
    return KVOK;
}

// ---- rings -----------------------------------------------------------------------------------------

void KvShellLattice::GetRingStart(int64_t c[3], int64_t& first, int64_t& last, const KvVec3& q) const {
    int32_t x, y, z;
    if (GetBlockIndex(x, y, z, q)) {
        c[0] = x;
        c[1] = y;
        c[2] = z;
        first = 0;
        last = std::max(nx, std::max(ny, nz));
        return;
    }
    first = 0;
    last = 0;
    for (int a = 0; a < 3; ++a) {
        const double cell = GetCellSize(a);
        c[a] = cell > 0.0 ? TruncCell((q[a] - min[a]) / cell) : 0;
        const int64_t n = GetCount(a);
        const int64_t gap = c[a] < 0 ? -c[a] : std::max<int64_t>(0, c[a] - n + 1);
        first = std::max(first, gap);
        last = std::max(last, n + gap);
    }
}

double KvShellLattice::BlockSquareDistance(int64_t x, int64_t y, int64_t z, const KvVec3& p) const {
    // The cell grown by the reach of the entry test, so that an item
    // entered on a cell face is not lost to rounding.
    const double reach = kKvLatticeReachInTolerances * KvTolerance;
    KvVec3 lo, hi;
    GetCellBox(lo, hi, x, y, z);
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double below = lo[a] - reach - p[a], above = p[a] - hi[a] - reach;
        const double gap = below > 0.0 ? below : (above > 0.0 ? above : 0.0);
        d2 += gap * gap;
    }
    return d2;
}

int64_t KvShellLattice::GetRingReach(double r) const {
    const int flat[3] = {allXZero, allYZero, allZZero};
    int64_t reach = 0;
    for (int a = 0; a < 3; ++a)
        if (flat[a] != 1) reach = std::max(reach, CellsWithin(r, GetCellSize(a)));
    return reach;
}

// ---- box groups ------------------------------------------------------------------------------------

namespace {

// Blocks listing at least this many polygons get box groups, the rest are
// read entry by entry. Even a block of one or two is grouped: the discs and
// triangles pass over most polygons without a read of their records, which
// cost far more than the groups.
constexpr int32_t kGroupedBlock = 1;
// Members per group and groups per upper group.
constexpr int32_t kBoxGroupSize = 8;
// How many blocks ahead of its turn a block's groups are asked for.
constexpr int64_t kGroupBlockLead = 2;
// How many polygons ahead of its turn a polygon's record is asked for.
constexpr int64_t kRecordLead = 2;

}  // namespace

// One allocation: the header, the upper groups, the groups, the members,
// the discs of all three, the members' triangles and their polygons (the
// block's list in member order: a candidate's record is found without a
// read of the list, which lies elsewhere in memory). An upper group's end
// is that of its last group, a group's that of its last member, a member's
// its place in the block's list.
struct KvShellLatticeBoxGroups {
    struct Node {
        KvShellLatticePolygonBox box;
        int32_t end;
    };
    // The corners of a triangle (or of a group's triangles) lie in the
    // cylinder of radius r and half height t about the axis n (unit once
    // read into double) through c: far tighter than a box around a tilted
    // patch, so that the short way of the nearest search rules out most
    // triangles without reading their records. r below 0: none (not a
    // triangle, or a group with such a member).
    struct Disc {
        float c[3];
        float n[3];
        float r;
        float t;
    };
    // A member triangle's corners, x y z of each, as steps of its box's
    // extent over kTriangleSteps from the box's low corner, and how many of
    // the box's longest steps the corners read back may lie off the true
    // ones (none: kNoSlack; also for a sliver, whose plane the full test
    // fits too loosely for the bound read from these). Bounding the
    // distance to the triangle itself passes over the nearest triangle's
    // neighbours, which the disc around each cannot tell from it: their
    // records are then not read. 16 bits against the box keep the bound
    // nearly as sharp as float corners at half the room.
    struct Triangle {
        uint16_t k[9];
        uint16_t slack;
    };
    int32_t nEntry = 0;
    int32_t nGroup = 0;
    int32_t nUpper = 0;
    int32_t pooled = 0;  // 1: cut from the table's arena, which frees it
    Disc around{{0, 0, 0}, {0, 0, 0}, -1.0f, 0.0f};  // of all the block's triangles

    Node* Uppers() { return reinterpret_cast<Node*>(this + 1); }
    const Node* Uppers() const { return reinterpret_cast<const Node*>(this + 1); }
    const Node* Groups() const { return Uppers() + nUpper; }
    const Node* Members() const { return Groups() + nGroup; }
    // In the order of the nodes: the upper groups', the groups', the members'.
    Disc* Discs() { return reinterpret_cast<Disc*>(Uppers() + nUpper + nGroup + nEntry); }
    const Disc* Discs() const { return reinterpret_cast<const Disc*>(Members() + nEntry); }
    // In the order of the members.
    Triangle* Triangles() { return reinterpret_cast<Triangle*>(Discs() + nUpper + nGroup + nEntry); }
    const Triangle* Triangles() const { return reinterpret_cast<const Triangle*>(Discs() + nUpper + nGroup + nEntry); }
    KvShellPolygonHandle* Polygons() { return PolygonsAt(reinterpret_cast<uintptr_t>(Triangles() + nEntry)); }
    const KvShellPolygonHandle* Polygons() const {
        return PolygonsAt(reinterpret_cast<uintptr_t>(Triangles() + nEntry));
    }
    static KvShellPolygonHandle* PolygonsAt(uintptr_t at) {
        constexpr uintptr_t a = alignof(KvShellPolygonHandle);
        return reinterpret_cast<KvShellPolygonHandle*>((at + a - 1) & ~(a - 1));
    }
    // Bytes for the given counts, the polygons' alignment included.
    static size_t Bytes(int64_t nUpper, int64_t nGroup, int64_t n) {
        return sizeof(KvShellLatticeBoxGroups) + static_cast<size_t>(nUpper + nGroup + n) * sizeof(Node) +
               static_cast<size_t>(nUpper + nGroup + n) * sizeof(Disc) + static_cast<size_t>(n) * sizeof(Triangle) +
               alignof(KvShellPolygonHandle) + static_cast<size_t>(n) * sizeof(KvShellPolygonHandle);
    }

    static void Free(KvShellLatticeBoxGroups* g) {
        if (g && !g->pooled) ::operator delete(g);
    }
};
static_assert(sizeof(KvShellLatticeBoxGroups) % alignof(KvShellLatticeBoxGroups::Node) == 0);
static_assert(alignof(KvShellLatticeBoxGroups::Disc) <= alignof(KvShellLatticeBoxGroups::Node));
static_assert(alignof(KvShellLatticeBoxGroups::Triangle) <= alignof(KvShellLatticeBoxGroups::Disc));

struct KvShellLatticeBoxGroupTable {
    const KvShellLatticeElem* of = nullptr;
    int64_t n = 0;
    std::unique_ptr<std::atomic<KvShellLatticeBoxGroups*>[]> slot;
    // On a large lattice the groups come from huge pages: a search reads a
    // few lines of each of many groups, and with small pages it waits on
    // address translation about as much as on the lines. Null on a small one.
    std::unique_ptr<KvHugePageArena> arena;
    // Bytes of the arena's groups dropped since it was made: it frees none.
    size_t forgotten = 0;

    ~KvShellLatticeBoxGroupTable() {
        for (int64_t i = 0; i < n; ++i) KvShellLatticeBoxGroups::Free(slot[i].load(std::memory_order_relaxed));
    }
};

namespace {

using BoxNode = KvShellLatticeBoxGroups::Node;

BoxNode BoxAround(const BoxNode* begin, const BoxNode* end, int32_t endIndex) {
    BoxNode around{begin->box, endIndex};
    for (const BoxNode* m = begin + 1; m < end; ++m)
        for (int a = 0; a < 3; ++a) {
            around.box.lo[a] = std::min(around.box.lo[a], m->box.lo[a]);
            around.box.hi[a] = std::max(around.box.hi[a], m->box.hi[a]);
        }
    return around;
}

// Splits the members along the longest spread of their box centres until
// the runs are groups, and lists the groups in that order: neighbouring
// groups lie close, so runs of them make the upper groups. The left part is
// always a whole number of groups, so that only the last group is short.
void SplitIntoGroups(std::vector<BoxNode>& groups, BoxNode* first, BoxNode* begin, BoxNode* end) {
    const int64_t n = end - begin;
    if (n <= kBoxGroupSize) {
        groups.push_back(BoxAround(begin, end, static_cast<int32_t>(end - first)));
        return;
    }
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (const BoxNode* m = begin; m < end; ++m)
        for (int a = 0; a < 3; ++a) {
            const float c = m->box.lo[a] + m->box.hi[a];
            lo[a] = std::min(lo[a], c);
            hi[a] = std::max(hi[a], c);
        }
    const int axis = hi[0] - lo[0] >= hi[1] - lo[1] && hi[0] - lo[0] >= hi[2] - lo[2] ? 0
                     : hi[1] - lo[1] >= hi[2] - lo[2]                                 ? 1
                                                                                      : 2;
    BoxNode* mid = begin + (n / kBoxGroupSize + 1) / 2 * kBoxGroupSize;
    std::nth_element(begin, mid, end, [axis](const BoxNode& a, const BoxNode& b) {
        const float ca = a.box.lo[axis] + a.box.hi[axis], cb = b.box.lo[axis] + b.box.hi[axis];
        return ca < cb || (ca == cb && a.end < b.end);
    });
    SplitIntoGroups(groups, first, begin, mid);
    SplitIntoGroups(groups, first, mid, end);
}

using BoxDisc = KvShellLatticeBoxGroups::Disc;

// A float at or above v. The next float up from one not below zero is the
// next bit pattern, without the library's call.
float FloatAbove(double v) {
    const float f = static_cast<float>(v);
    if (static_cast<double>(f) >= v) return f;
    if (!(f >= 0.0f)) return std::nextafter(f, HUGE_VALF);
    return std::bit_cast<float>(std::bit_cast<uint32_t>(f) + 1u);
}

// Sets the float axis from a unit (or zero) one; an axis that does not
// read back within a millionth of unit length is dropped (a ball).
void StoreAxis(BoxDisc& disc, const KvVec3& axis) {
    for (int a = 0; a < 3; ++a) disc.n[a] = static_cast<float>(axis[a]);
    const double n2 = KvVec3(disc.n[0], disc.n[1], disc.n[2]).SquareLength();
    if (!(std::fabs(n2 - 1.0) <= 1.0e-6)) disc.n[0] = disc.n[1] = disc.n[2] = 0.0f;
}

// The disc of a triangle's corners, worked out from the float centre and
// axis it stores, so that it holds them whatever those roundings did; a
// degenerate triangle gets an axis of zero (a ball).
BoxDisc MakeDisc(const KvArray<KvVec3, 16>& c) {
    BoxDisc disc{{0, 0, 0}, {0, 0, 0}, -1.0f, 0.0f};
    if (c.GetN() != 3) return disc;
    for (const KvVec3& v : c)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return disc;
    const KvVec3 centre = (c[0] + c[1] + c[2]) / 3.0;
    KvVec3 axis = (c[1] - c[0]).Cross(c[2] - c[0]);
    const double l = axis.Length();
    axis = l > 0.0 && std::isfinite(l) ? axis / l : KvVec3();
    for (int a = 0; a < 3; ++a) disc.c[a] = static_cast<float>(centre[a]);
    StoreAxis(disc, axis);
    const KvVec3 C(disc.c[0], disc.c[1], disc.c[2]);
    KvVec3 N(disc.n[0], disc.n[1], disc.n[2]);
    const double n2 = N.SquareLength();
    if (n2 > 0.0) N /= std::sqrt(n2);
    double r = 0.0, t = 0.0;
    for (const KvVec3& v : c) {
        const KvVec3 d = v - C;
        const double s = d.Dot(N);
        t = std::max(t, std::fabs(s));
        r = std::max(r, (d - N * s).Length());
    }
    disc.r = FloatAbove(r * (1.0 + 1.0e-9));
    disc.t = FloatAbove(t * (1.0 + 1.0e-9));
    return disc;
}

constexpr BoxDisc kNoDisc{{0, 0, 0}, {0, 0, 0}, -1.0f, 0.0f};

// A disc's centre and unit axis (zero for a ball) in double, as read.
void ReadDisc(const BoxDisc& d, KvVec3& c, KvVec3& n) {
    c = KvVec3(d.c[0], d.c[1], d.c[2]);
    n = KvVec3(d.n[0], d.n[1], d.n[2]);
    const double n2 = n.SquareLength();
    if (n2 > 0.0) n /= std::sqrt(n2);
}

// A disc holding the given ones (none when one of them is none): about
// their mean axis, each bounded by its centre's offsets and its tilt.
BoxDisc DiscAround(const BoxDisc* begin, const BoxDisc* end) {
    if (begin == end) return kNoDisc;
    KvVec3 centre, axis, first;
    for (const BoxDisc* d = begin; d < end; ++d) {
        if (!(d->r >= 0.0f)) return kNoDisc;
        KvVec3 c, n;
        ReadDisc(*d, c, n);
        centre += c;
        if (first.SquareLength() == 0.0) first = n;
        axis += n.Dot(first) < 0.0 ? n * -1.0 : n;
    }
    centre /= static_cast<double>(end - begin);
    const double l = axis.Length();
    axis = l > 0.0 && std::isfinite(l) ? axis / l : KvVec3();
    BoxDisc around{{0, 0, 0}, {0, 0, 0}, 0.0f, 0.0f};
    for (int a = 0; a < 3; ++a) around.c[a] = static_cast<float>(centre[a]);
    StoreAxis(around, axis);
    KvVec3 C, N;
    ReadDisc(around, C, N);
    double r = 0.0, t = 0.0;
    for (const BoxDisc* d = begin; d < end; ++d) {
        KvVec3 c, n;
        ReadDisc(*d, c, n);
        const KvVec3 dc = c - C;
        const double s = dc.Dot(N);
        const double across = (dc - N * s).Length();
        // A ball (no axis) reaches its radius every way.
        const double cosine = n.SquareLength() > 0.0 ? std::min(1.0, std::fabs(n.Dot(N))) : 1.0;
        const double sine = n.SquareLength() > 0.0 ? std::min(1.0, n.Cross(N).Length()) : 1.0;
        t = std::max(t, std::fabs(s) + d->t * cosine + d->r * sine);
        r = std::max(r, across + d->r + d->t * sine);
    }
    if (!std::isfinite(r) || !std::isfinite(t)) return kNoDisc;
    around.r = FloatAbove(r * (1.0 + 1.0e-9));
    around.t = FloatAbove(t * (1.0 + 1.0e-9));
    return around;
}

using BoxTriangle = KvShellLatticeBoxGroups::Triangle;

constexpr uint16_t kNoSlack = 0xffff;
constexpr BoxTriangle kNoTriangle{{0, 0, 0, 0, 0, 0, 0, 0, 0}, kNoSlack};
constexpr int kTriangleSteps = 65534;

// Below this sine of its sharpest corner a triangle counts as a sliver.
constexpr double kSliverSine = 1.0e-3;

// The steps of the box along each axis and the longest. Made and read
// through this one function, so that both sides round alike.
[[gnu::always_inline]] inline double TriangleSteps(const KvShellLatticePolygonBox& box, double step[3]) {
    double longest = 0.0;
    for (int a = 0; a < 3; ++a) {
        step[a] = (static_cast<double>(box.hi[a]) - static_cast<double>(box.lo[a])) * (1.0 / kTriangleSteps);
        longest = std::max(longest, step[a]);
    }
    return longest;
}

[[gnu::always_inline]] inline KvVec3 TriangleCorner(const BoxTriangle& t, int k, const KvShellLatticePolygonBox& box,
                                                    const double step[3]) {
    return KvVec3(box.lo[0] + t.k[3 * k] * step[0], box.lo[1] + t.k[3 * k + 1] * step[1],
                  box.lo[2] + t.k[3 * k + 2] * step[2]);
}

// The triangle's corners in steps of its box, with the slack measured on
// what they read back as; none for another polygon, a sliver, a box the
// steps cannot span, or corners read back too far off.
BoxTriangle MakeTriangle(const KvArray<KvVec3, 16>& c, const KvShellLatticePolygonBox& box) {
    if (c.GetN() != 3) return kNoTriangle;
    for (int k = 0; k < 3; ++k) {
        const KvVec3 e1 = c[(k + 1) % 3] - c[k], e2 = c[(k + 2) % 3] - c[k];
        if (!(e1.Cross(e2).Length() >= kSliverSine * e1.Length() * e2.Length())) return kNoTriangle;
    }
    double step[3];
    const double longest = TriangleSteps(box, step);
    if (!(longest > 0.0) || !std::isfinite(longest)) return kNoTriangle;
    double per[3];
    for (int a = 0; a < 3; ++a) per[a] = step[a] > 0.0 ? 1.0 / step[a] : 0.0;
    BoxTriangle t;
    for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) {
            // Any rounding serves, a corner that compares with nothing
            // too: what the corners read back as is measured.
            const double at = (c[k][a] - box.lo[a]) * per[a] + 0.5;
            t.k[3 * k + a] = static_cast<uint16_t>(at > 0.0 ? std::min(at, double(kTriangleSteps)) : 0.0);
        }
    double off2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d2 = (c[k] - TriangleCorner(t, k, box, step)).SquareLength();
        if (!(d2 <= off2)) off2 = d2;
    }
    const double steps = std::sqrt(off2) / longest;
    if (!(steps < kNoSlack - 2)) return kNoTriangle;
    // Two steps more than the whole measured cover the rounding of the division.
    t.slack = static_cast<uint16_t>(static_cast<int>(steps) + 2);
    return t;
}

template <typename Corners>
KvShellLatticeBoxGroups* MakeBoxGroups(const KvShellLatticeElem& block, Corners corners, KvHugePageArena* arena) {
    const int32_t n = block.plgList.GetN();
    try {
        std::vector<BoxNode> members(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const KvShellLatticePolygonBox& box = block.plgBoxList[i];
            // A box the bounds cannot order is left to the entry by entry
            // reading, which passes over nothing on it.
            for (int a = 0; a < 3; ++a)
                if (std::isnan(box.lo[a]) || std::isnan(box.hi[a])) return nullptr;
            members[static_cast<size_t>(i)] = BoxNode{box, i};
        }
        std::vector<BoxNode> groups;
        groups.reserve(static_cast<size_t>((n + kBoxGroupSize - 1) / kBoxGroupSize));
        SplitIntoGroups(groups, members.data(), members.data(), members.data() + n);
        const int64_t nGroup = static_cast<int64_t>(groups.size());
        const int64_t nUpper = (nGroup + kBoxGroupSize - 1) / kBoxGroupSize;
        const size_t bytes = KvShellLatticeBoxGroups::Bytes(nUpper, nGroup, n);
        void* at = arena ? arena->Allocate(bytes) : nullptr;
        const bool pooled = at != nullptr;
        if (!at) at = ::operator new(bytes, std::nothrow);
        if (!at) return nullptr;
        auto* g = new (at) KvShellLatticeBoxGroups;
        g->pooled = pooled;
        g->nEntry = n;
        g->nGroup = static_cast<int32_t>(nGroup);
        g->nUpper = static_cast<int32_t>(nUpper);
        BoxNode* upper = g->Uppers();
        for (int64_t u = 0; u < nUpper; ++u) {
            const int64_t from = u * kBoxGroupSize, to = std::min(nGroup, from + kBoxGroupSize);
            upper[u] = BoxAround(groups.data() + from, groups.data() + to, static_cast<int32_t>(to));
        }
        std::copy(groups.begin(), groups.end(), upper + nUpper);
        std::copy(members.begin(), members.end(), upper + nUpper + nGroup);
        BoxDisc* upperDisc = g->Discs();
        BoxDisc* groupDisc = upperDisc + nUpper;
        BoxTriangle* triangle = g->Triangles();
        KvShellPolygonHandle* polygon = g->Polygons();
        BoxDisc* disc = groupDisc + nGroup;
        KvArray<KvVec3, 16> c;
        for (int32_t e = 0; e < n; ++e) {
            polygon[e] = block.plgList[members[static_cast<size_t>(e)].end];
            const bool read = corners(c, polygon[e]);
            disc[e] = read ? MakeDisc(c) : kNoDisc;
            triangle[e] = read ? MakeTriangle(c, members[static_cast<size_t>(e)].box) : kNoTriangle;
        }
        for (int64_t k = 0; k < nGroup; ++k)
            groupDisc[k] = DiscAround(disc + (k == 0 ? 0 : groups[static_cast<size_t>(k) - 1].end),
                                      disc + groups[static_cast<size_t>(k)].end);
        for (int64_t u = 0; u < nUpper; ++u)
            upperDisc[u] = DiscAround(groupDisc + (u == 0 ? 0 : upper[u - 1].end), groupDisc + upper[u].end);
        g->around = DiscAround(upperDisc, upperDisc + nUpper);
        return g;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

const KvShellLatticeBoxGroups* KvShellLattice::GetBoxGroups(const KvShellLatticeElem* block) const {
    const int32_t n = block->plgList.GetN();
    if (n < kGroupedBlock || block->plgBoxList.GetN() != n) return nullptr;
    KvShellLatticeBoxGroupTable* table = boxGroupTable.load(std::memory_order_acquire);
    if (!table) {
        std::unique_ptr<KvShellLatticeBoxGroupTable> fresh(new (std::nothrow) KvShellLatticeBoxGroupTable);
        if (!fresh) return nullptr;
        fresh->of = blocks;
        fresh->n = GetNumBlock();
        fresh->slot.reset(new (std::nothrow) std::atomic<KvShellLatticeBoxGroups*>[static_cast<size_t>(fresh->n)]());
        if (!fresh->slot) return nullptr;
        if (fresh->n >= boxGroupArenaBlocks) fresh->arena.reset(new (std::nothrow) KvHugePageArena);
        if (boxGroupTable.compare_exchange_strong(table, fresh.get(), std::memory_order_acq_rel,
                                                  std::memory_order_acquire))
            table = fresh.release();
    }
    if (table->of != blocks || table->n != GetNumBlock()) return nullptr;
    std::atomic<KvShellLatticeBoxGroups*>& slot = table->slot[block - blocks];
    // Groups are dropped whenever the block's list changes: those found
    // are the list's.
    KvShellLatticeBoxGroups* groups = slot.load(std::memory_order_acquire);
    if (groups) return groups;
    KvShellLatticeBoxGroups* made = MakeBoxGroups(
        *block, [this](KvArray<KvVec3, 16>& c, KvShellPolygonHandle p) { return GetCorners(c, p); }, table->arena.get());
    if (!made) return nullptr;
    // Another thread may have made the same groups meanwhile: theirs stay.
    if (slot.compare_exchange_strong(groups, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
    KvShellLatticeBoxGroups::Free(made);
    return groups;
}

void KvShellLattice::PrefetchBoxGroupSlots(int64_t n, const KvShellLatticeElem* const* first, size_t stride) const {
    const KvShellLatticeBoxGroupTable* table = boxGroupTable.load(std::memory_order_acquire);
    if (!table || table->of != blocks) return;
    const char* at = reinterpret_cast<const char*>(first);
    for (int64_t i = 0; i < n; ++i, at += stride) {
        const KvShellLatticeElem* block = *reinterpret_cast<const KvShellLatticeElem* const*>(at);
        __builtin_prefetch(&table->slot[block - blocks]);
    }
}

void KvShellLattice::ForgetBoxGroups(const KvShellLatticeElem* block) {
    nearestShellState.store(0, std::memory_order_relaxed);
    KvShellLatticeBoxGroupTable* table = boxGroupTable.load(std::memory_order_relaxed);
    if (!table || table->of != blocks || block < blocks || block - blocks >= table->n) return;
    KvShellLatticeBoxGroups* g = table->slot[block - blocks].exchange(nullptr, std::memory_order_relaxed);
    if (!g || !g->pooled) {
        KvShellLatticeBoxGroups::Free(g);
        return;
    }
    // An edited lattice would otherwise grow its arena without end: once
    // half of it is dead all groups go and are made again as read.
    table->forgotten += KvShellLatticeBoxGroups::Bytes(g->nUpper, g->nGroup, g->nEntry);
    if (table->forgotten > table->arena->GetUsedBytes() / 2) DropBoxGroups();
}

void KvShellLattice::DropBoxGroups() {
    nearestShellState.store(0, std::memory_order_relaxed);
    delete boxGroupTable.exchange(nullptr, std::memory_order_relaxed);
}

// ---- the nearest polygon ---------------------------------------------------------------------------

namespace {

struct NearestSearch {
    const KvVec3& q;
    bool found = false;
    double best = kNoAnswer;
    KvVec3 nearest;

    explicit NearestSearch(const KvVec3& point) : q(point) {}
    bool Offer(const KvVec3& p) {
        const double d2 = (p - q).SquareLength();
        if (found && d2 >= best) return false;
        found = true;
        best = d2;
        nearest = p;
        return true;
    }
};

// Squared distance from q to the box; 0 inside it.
double SquareDistance(const KvShellLatticePolygonBox& box, const KvVec3& q) {
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double below = box.lo[a] - q[a], above = q[a] - box.hi[a];
        const double gap = below > 0.0 ? below : (above > 0.0 ? above : 0.0);
        d2 += gap * gap;
    }
    return d2;
}

// The polygon's plane: through the centroid with its stored normal when it
// has one, else fitted to the corners.
bool PolygonPlane(KvPlane& plane, const KvArray<KvVec3, 16>& c, const KvVec3& stored) {
    const double tol = KvTolerance;
    if (stored.SquareLength() < tol * tol) return plane.MakeBestFitPlane(c.GetN(), c.GetArray());
    KvVec3 centroid;
    for (const KvVec3& p : c) centroid += p;
    centroid /= static_cast<double>(c.GetN());
    plane.Set(centroid, stored);
    return true;
}

// The point of triangle abc nearest to p, by the regions of its corners,
// edges and face. Only a direction is taken from it below, so rounding on a
// sliver costs sharpness, never soundness.
KvVec3 NearestOnTriangle(const KvVec3& p, const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    const KvVec3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
    if (d1 <= 0.0 && d2 <= 0.0) return a;
    const KvVec3 bp = p - b;
    const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
    if (d3 >= 0.0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return a + ab * (d1 / (d1 - d3));
    const KvVec3 cp = p - c;
    const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
    if (d6 >= 0.0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const double denom = 1.0 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// Whether a triangle without a stored normal surely offers no point nearer
// than the best distance r. Its corners are measured as the full test
// measures them; every other point that test offers lies within the
// tolerance of the triangle, and no point of the triangle is nearer to q
// than its nearest corner along any unit direction u.
bool TriangleCannotImprove(const KvArray<KvVec3, 16>& c, const KvVec3& q, double best) {
    for (const KvVec3& v : c)
        if ((v - q).SquareLength() < best) return false;
    KvVec3 u = q - NearestOnTriangle(q, c[0], c[1], c[2]);
    const double l = u.Length();
    if (!(l > 0.0) || !std::isfinite(l)) return false;
    u /= l;
    double bound = HUGE_VAL, scale = 0.0;
    for (const KvVec3& v : c) {
        bound = std::min(bound, (q - v).Dot(u));
        scale = std::max(scale, std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z))));
    }
    scale = std::max(scale, std::max(std::fabs(q.x), std::max(std::fabs(q.y), std::fabs(q.z))));
    const double margin = 1.5 * KvTolerance + 1.0e-12 * scale;
    return bound - margin > std::sqrt(best) * (1.0 + 1.0e-12);
}

// The largest coordinate of q, which the rounding allowances scale with.
double QueryScale(const KvVec3& q) { return std::max(std::fabs(q.x), std::max(std::fabs(q.y), std::fabs(q.z))); }

// A squared distance below which no point the full test offers for the
// disc's triangle lies, when that triangle has no stored normal (the same
// reasoning as above: those points lie within the tolerance of the
// triangle); 0 when the disc tells nothing.
// The stored axis is taken as it reads: within a millionth of unit length
// (see MakeDisc), which the bounds below give away.
[[gnu::always_inline]] inline double DiscFloor2(const BoxDisc& disc, const KvVec3& q, double qScale) {
    if (!(disc.r >= 0.0f)) return 0.0;
    const KvVec3 c(disc.c[0], disc.c[1], disc.c[2]);
    const KvVec3 n(disc.n[0], disc.n[1], disc.n[2]);
    const KvVec3 d = q - c;
    const double s = d.Dot(n);
    const double slack = 2.0e-6 * std::fabs(s);
    const double w2 = (d - n * s).SquareLength();
    const double rim = disc.r + slack;
    const double across = w2 > rim * rim ? std::sqrt(w2) - rim : 0.0;
    const double along = std::max(0.0, std::fabs(s) * (1.0 - 1.0e-6) - disc.t);
    const double scale = qScale + std::max(std::fabs(c.x), std::max(std::fabs(c.y), std::fabs(c.z))) + disc.r + disc.t;
    const double floor =
        (std::sqrt(across * across + along * along) - 2.0 * KvTolerance - 1.0e-9 * scale) * (1.0 - 1.0e-6);
    return floor > 0.0 ? floor * floor : 0.0;
}

// The same for a member's triangle, sharper: a point the full test offers
// is a corner, or the foot of q on an edge's line or on the plane, lying
// within the tolerance of the triangle (the foot of the plane needs a
// plane fitted closely, hence no slivers). With z the triangle's point
// nearest to such a foot, q - foot is square to foot - z, so the foot lies
// no nearer than the root of d² - tol², d the triangle's distance. d is
// bounded below, as in TriangleCannotImprove, along the unit direction from
// the nearest point worked out; a corner read back lies within its slack
// of the true one, given away with the rounding of the sums, which the
// larger of q's and the box's coordinates bounds (a group's box serves).
[[gnu::always_inline]] inline double TriangleFloor2(const BoxTriangle& t, const KvShellLatticePolygonBox& box,
                                                    const KvVec3& q, double scale) {
    if (t.slack == kNoSlack) return 0.0;
    double step[3];
    const double longest = TriangleSteps(box, step);
    // Widened all at once, which the compiler does in vector registers.
    using Ints = int32_t __attribute__((vector_size(16)));
    using Pair = double __attribute__((vector_size(16)));
    const Ints k0 = {t.k[0], t.k[1], t.k[2], t.k[3]}, k1 = {t.k[4], t.k[5], t.k[6], t.k[7]};
    const Pair p0 = __builtin_convertvector(__builtin_shufflevector(k0, k0, 0, 1), Pair),
               p1 = __builtin_convertvector(__builtin_shufflevector(k0, k0, 2, 3), Pair),
               p2 = __builtin_convertvector(__builtin_shufflevector(k1, k1, 0, 1), Pair),
               p3 = __builtin_convertvector(__builtin_shufflevector(k1, k1, 2, 3), Pair);
    const double k8 = t.k[8];
    const KvVec3 a(box.lo[0] + p0[0] * step[0], box.lo[1] + p0[1] * step[1], box.lo[2] + p1[0] * step[2]);
    const KvVec3 b(box.lo[0] + p1[1] * step[0], box.lo[1] + p2[0] * step[1], box.lo[2] + p2[1] * step[2]);
    const KvVec3 c(box.lo[0] + p3[0] * step[0], box.lo[1] + p3[1] * step[1], box.lo[2] + k8 * step[2]);
    KvVec3 u = q - NearestOnTriangle(q, a, b, c);
    const double l = u.Length();
    if (!(l > 0.0) || !std::isfinite(l)) return 0.0;
    u /= l;
    const double bound = std::min((q - a).Dot(u), std::min((q - b).Dot(u), (q - c).Dot(u)));
    const double lower = bound - t.slack * longest - 2.0e-9 * scale;
    if (!(lower > 0.0)) return 0.0;
    const double tol = 2.0 * KvTolerance;
    const double floor2 = (lower * lower - tol * tol) * (1.0 - 1.0e-9);
    return floor2 > 0.0 ? floor2 : 0.0;
}

// The margin of the offered points that may lie just off their polygon
// in the box. A box around it gives a margin no smaller, so one margin
// serves all the boxes of a group.
// The larger of q's and the box's coordinates.
[[gnu::always_inline]] inline double BoxScale(const KvShellLatticePolygonBox& box, double qScale) {
    double scale = qScale;
    for (int a = 0; a < 3; ++a) scale = std::max<double>(scale, std::max(std::fabs(box.lo[a]), std::fabs(box.hi[a])));
    return scale;
}

[[gnu::always_inline]] inline double BoxMargin(const KvShellLatticePolygonBox& box, double qScale) {
    return 2.0 * KvTolerance + 1.0e-9 * BoxScale(box, qScale);
}

// Squared distance from q to the box grown by the margin. Without branches,
// which the processor guesses badly here: of an ordered box's two gaps at
// most one is positive, and a gap that compares with nothing leaves a sum
// that does not either.
// x and y side by side: each lane does what the axis alone would, and the
// sum runs in the same order.
[[gnu::always_inline]] inline double GrownSquareDistance(const KvShellLatticePolygonBox& box, const KvVec3& q, double grow) {
    using Pair = double __attribute__((vector_size(16)));
    const Pair lo = {box.lo[0], box.lo[1]}, hi = {box.hi[0], box.hi[1]}, at = {q[0], q[1]};
    const Pair below = lo - grow - at, above = at - hi - grow;
    const Pair wider = below < above ? above : below;
    const Pair gap = wider < 0.0 ? Pair{0.0, 0.0} : wider;
    const Pair square = gap * gap;
    const double belowZ = box.lo[2] - grow - q[2], aboveZ = q[2] - box.hi[2] - grow;
    const double gapZ = std::max(std::max(belowZ, aboveZ), 0.0);
    const double d2 = ((0.0 + square[0]) + square[1]) + gapZ * gapZ;
    return d2 >= 0.0 ? d2 : 0.0;  // a box the bounds cannot order rules out nothing
}

// The floor of an item's squared distance from q by its grown box and its
// disc, or a value above best as soon as the box alone rules the item out
// (the disc is then not worked out).
[[gnu::always_inline]] inline double ItemFloor2(const KvShellLatticePolygonBox& box, const BoxDisc& disc,
                                                const KvVec3& q, double grow, double qScale, double best) {
    const double g2 = GrownSquareDistance(box, q, grow);
    if (g2 > best) return g2;
    return std::max(g2, DiscFloor2(disc, q, qScale));
}

}  // namespace

int32_t KvShellLattice::LookOverShellForNearest() const {
    int32_t plain = 1;
    for (const KvListItem<KvShellPolygon>* p = shell->polygonList.first; p && plain == 1; p = p->next)
        if (p->payload.vertexList.GetN() != 3 || p->payload.normal.SquareLength() != 0.0) plain = 2;
    int32_t unknown = 0;
    nearestShellState.compare_exchange_strong(unknown, plain, std::memory_order_acq_rel);
    return plain;
}

bool KvShellLattice::FindNearestQuickly(KvShellPolygonHandle& answer, double& distance, KvVec3& nearest,
                                        const KvVec3& q, int restrict, int value) const {
    if (nearestQuickAfter < 0) return false;
    int32_t state = nearestShellState.load(std::memory_order_acquire);
    if (state == 0) {
        if (nearestQueryCount.fetch_add(1, std::memory_order_relaxed) < nearestQuickAfter) return false;
        state = LookOverShellForNearest();
    }
    if (state != 1 || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return false;
    const double qScale = QueryScale(q);
    int64_t c[3], first, reach;
    GetRingStart(c, first, reach, q);
    const int64_t top[3] = {nx, ny, nz};
    const uint64_t* bits = polygonBlockBitsOf == blocks && polygonBlockBits.GetN() == (GetNumBlock() + 63) / 64
                               ? polygonBlockBits.GetArray()
                               : nullptr;
    KvLatticeScratchKeySet seen;
    KvArray<KvVec3, 16> corners;
    double best = HUGE_VAL;
    int64_t tied = 0;
    KvShellPolygonHandle star = nullptr;
    KvVec3 starPoint;
    double starBox2 = 0.0;
    int64_t starRing = INT64_MAX;
    // Among equal distances the long way answers with the first it reads:
    // where the star was measured, and the first ring where anything was.
    int64_t firstRing = INT64_MAX, starMeetRing = INT64_MAX, starRank = -1;
    int32_t starPlace = 0;
    double starBlock2 = 0.0;
    bool starBlockAlone = false;
    int64_t last = reach;
    // The full test of one polygon on its own: its nearest offered point,
    // the first of the nearest in the order the search offers them.
    auto measure = [&](KvShellPolygonHandle p, double& d2, KvVec3& point) {
        if (!GetCorners(corners, p)) return false;
        NearestSearch one(q);
        const KvVec3& stored = p->payload.normal;
        for (const KvVec3& v : corners) one.Offer(v);
        KvPlane plane;
        KvVec3 f;
        if (PolygonPlane(plane, corners, stored) && plane.GetNearestPoint(f, q) && (f - q).SquareLength() < one.best) {
            const KvSide side = KvCheckInsideTriangle3(f, corners[0], corners[1], corners[2]);
            if (side == KVINSIDE || side == KVBOUNDARY) one.Offer(f);
        }
        for (int64_t i = 0; i < corners.GetN(); ++i) {
            const KvVec3& a = corners[i == 0 ? corners.GetN() - 1 : i - 1];
            const KvVec3& b = corners[i];
            KvVec3 x;
            if (KvGetNearestPointOnLine3(x, a, b, q) && KvCheckInBetween3(x, a, b)) one.Offer(x);
        }
        d2 = one.best;
        point = one.nearest;
        return true;
    };
    struct RingCell {
        const KvShellLatticeElem* block;
        double d2;
        int64_t order;
        const KvShellLatticeBoxGroups* groups;
        double around2;
    };
    struct Candidate {
        double floor2;
        int32_t place;
        KvShellLatticePolygonBox box;
        const BoxTriangle* triangle;  // null: none, or its floor taken already
        double sharp;  // the triangle's floor once taken
        KvShellPolygonHandle polygon;
    };
    struct NearNode {
        double floor2;
        int32_t index;
    };
    KvArray<RingCell, 256> cells;
    KvArray<NearNode, 16> uppers;
    KvArray<NearNode, 16> near;
    KvArray<Candidate, 64> cand;
    int64_t nCand = 0;  // those of cand taken now
    // The lists above are sized for all they may take first and only ever
    // grow: each keeps its own count, and sizing them costs no call.
    auto room = [](auto& list, int64_t n) { return n <= list.GetN() || list.Alloc(n, 0); };
    // The groups made so far, read straight from the table by block.
    const KvShellLatticeBoxGroupTable* made = boxGroupTable.load(std::memory_order_acquire);
    if (made && (made->of != blocks || made->n != GetNumBlock())) made = nullptr;
    // A block's squared distance is the sum of its three axes' squared
    // gaps, worked out as BlockSquareDistance does: rows and columns of a
    // ring that lie beyond the best distance are passed over whole, and
    // each block of the ring is met once.
    const double cellReach = kKvLatticeReachInTolerances * KvTolerance;
    // Each row's gap is worked out once per query, not once per block met:
    // those a ring adds as it starts.
    KvArray<double, 256> gaps[3];
    int64_t gapBase[3], gapFrom[3], gapTo[3];
    for (int a = 0; a < 3; ++a) {
        gapBase[a] = std::max<int64_t>(0, c[a] - reach);
        const int64_t n = std::min(top[a], c[a] + reach) - gapBase[a] + 1;
        if (!gaps[a].Alloc(std::max<int64_t>(n, 0), 0)) return false;
        gapFrom[a] = 0;
        gapTo[a] = -1;
    }
    auto gap2 = [&](int a, int64_t i) { return gaps[a][i - gapBase[a]]; };
    for (int64_t ring = first; ring <= last; ++ring) {
        for (int a = 0; a < 3; ++a) {
            const int64_t from = std::max<int64_t>(0, c[a] - ring), to = std::min(top[a], c[a] + ring);
            const double cell = GetCellSize(a);
            for (int64_t i = from; i <= to; ++i) {
                if (i == gapFrom[a] && gapFrom[a] <= gapTo[a]) i = gapTo[a] + 1;
                if (i > to) break;
                const double lo = min[a] + static_cast<double>(i) * cell, hi = min[a] + static_cast<double>(i + 1) * cell;
                const double below = lo - cellReach - q[a], above = q[a] - hi - cellReach;
                const double gap = below > 0.0 ? below : (above > 0.0 ? above : 0.0);
                gaps[a][i - gapBase[a]] = gap * gap;
            }
            if (from <= to) {
                gapFrom[a] = from;
                gapTo[a] = to;
            }
        }
        cells.Alloc(0, 0);
        for (int64_t x = std::max<int64_t>(0, c[0] - ring); x <= std::min(top[0], c[0] + ring); ++x) {
            const double gx = 0.0 + gap2(0, x);
            if (gx > best) continue;
            for (int64_t y = std::max<int64_t>(0, c[1] - ring); y <= std::min(top[1], c[1] + ring); ++y) {
                const double gxy = gx + gap2(1, y);
                if (gxy > best) continue;
                const bool rim = x == c[0] - ring || x == c[0] + ring || y == c[1] - ring || y == c[1] + ring;
                const int64_t z0 = std::max<int64_t>(0, c[2] - ring), z1 = std::min(top[2], c[2] + ring);
                for (int64_t z = z0; z <= z1; z = rim || z >= c[2] + ring ? z + 1 : c[2] + ring) {
                    if (!rim && z != c[2] - ring && z != c[2] + ring) continue;
                    const double d2 = gxy + gap2(2, z);
                    if (d2 > best) continue;
                    const int64_t at = GetBlockOffset(x, y, z);
                    if (bits && !((bits[at >> 6] >> (at & 63)) & 1)) continue;
                    const KvShellLatticeElem* block = blocks + at;
                    if (made) __builtin_prefetch(&made->slot[at]);
                    else PrefetchItem(&block->plgList);
                    cells.Append(RingCell{block, d2, cells.GetN(), nullptr, 0.0});
                }
            }
        }
        std::sort(cells.GetArray(), cells.GetArray() + cells.GetN(), [](const RingCell& a, const RingCell& b) {
            return a.d2 < b.d2 || (a.d2 == b.d2 && a.order < b.order);
        });
        // The ring's groups, then their heads, then the upper groups of the
        // blocks whose discs come within the best distance are asked for
        // from memory, each step for all the ring's blocks before the next:
        // read one block after the other they would wait on memory at every
        // step. An upper group's groups are asked for only once it comes
        // within the best distance: most are passed over.
        // A block with groups is not read itself: its groups hold all the
        // search needs, and they are dropped whenever its list changes.
        bool ungrouped = false;
        for (RingCell& rc : cells) {
            rc.groups = made ? made->slot[rc.block - blocks].load(std::memory_order_acquire) : nullptr;
            if (rc.groups) {
                PrefetchItem(rc.groups);
            } else {
                PrefetchItem(&rc.block->plgList);
                ungrouped = true;
            }
        }
        if (ungrouped)
            for (RingCell& rc : cells) {
                if (rc.groups) continue;
                rc.groups = rc.block->plgList.GetN() > 0 ? GetBoxGroups(rc.block) : nullptr;
                if (rc.groups) PrefetchItem(rc.groups);
            }
        for (RingCell& rc : cells) {
            const KvShellLatticeBoxGroups* g = rc.groups;
            if (!g) continue;
            rc.around2 = DiscFloor2(g->around, q, qScale);
            if (rc.around2 > best) continue;
            PrefetchLines(g->Uppers(), g->Uppers() + g->nUpper);
            PrefetchLines(g->Discs(), g->Discs() + g->nUpper);
        }
        for (const RingCell& rc : cells) {
            if (rc.d2 > best) break;
            double groupScale = 0.0;  // of the group whose members takeRun reads
            // Reads the candidates nearest bound first until the bounds
            // pass the best distance; false when the long way must answer.
            auto takeRun = [&]() {
                Candidate* x = cand.GetArray();
                const int64_t m = nCand;
                std::sort(x, x + m, [](const Candidate& a, const Candidate& b) {
                    return a.floor2 < b.floor2 || (a.floor2 == b.floor2 && a.place < b.place);
                });
                // Whether the candidate may still come within the best
                // distance. The triangle's floor costs more than the others
                // and passes over most neighbours of the nearest triangle: it
                // is taken only for those the others let through, and before
                // the record is read or asked for.
                auto within = [&](Candidate& k) {
                    if (k.floor2 > best) return false;
                    if (k.triangle) {
                        k.sharp = TriangleFloor2(*k.triangle, k.box, q, groupScale);
                        k.triangle = nullptr;
                    }
                    return !(k.sharp > best);
                };
                // The records are asked for two ahead, the corners one ahead,
                // of those still within the best distance: the first read
                // mostly brings it down past the rest.
                for (int64_t j = 0; j < std::min<int64_t>(m, kRecordLead) && !(x[j].floor2 > best); ++j)
                    PrefetchPolygon(x[j].polygon);
                for (int64_t j = 0; j < m; ++j) {
                    if (x[j].floor2 > best) break;
                    if (!within(x[j])) continue;
                    if (j + kRecordLead < m && !(x[j + kRecordLead].floor2 > best))
                        PrefetchPolygon(x[j + kRecordLead].polygon);
                    if (j + 1 < m && within(x[j + 1])) {
                        const KvShellPolygonHandle next = x[j + 1].polygon;
                        if (next->container == &shell->polygonList)
                            for (const KvShellVertexHandle v : next->payload.vertexList)
                                PrefetchItem(&v->payload.position);
                    }
                    const KvShellPolygonHandle p = x[j].polygon;
                    if (restrict == 1 && p->payload.Scratch() != value) continue;
                    if (!seen.Add(reinterpret_cast<uintptr_t>(p))) {
                        if (p == star && rc.d2 <= best) starRing = std::min(starRing, ring);
                        continue;
                    }
                    double d2;
                    KvVec3 point;
                    if (!measure(p, d2, point)) continue;
                    // The long way's order decides what a distance that
                    // compares with nothing does.
                    if (std::isnan(d2)) return false;
                    firstRing = std::min(firstRing, ring);
                    if (d2 > best) continue;
                    const int64_t rank = &rc - cells.GetArray();
                    if (d2 < best) {
                        best = d2;
                        tied = 1;
                        starRing = rc.d2 <= d2 ? ring : INT64_MAX;
                        last = std::min(reach, GetRingReach(std::sqrt(best)) + 1);
                    } else {
                        ++tied;
                        // Blocks are read in the long way's order, so only
                        // an earlier place in the star's own block comes first.
                        if (ring != starMeetRing || rank != starRank || x[j].place > starPlace) continue;
                    }
                    star = p;
                    starPoint = point;
                    starBox2 = SquareDistance(x[j].box, q);
                    starMeetRing = ring;
                    starRank = rank;
                    starPlace = x[j].place;
                    starBlock2 = rc.d2;
                    // Blocks of equal distance may be read in another order
                    // by the long way.
                    starBlockAlone = (rank == 0 || cells[rank - 1].d2 != rc.d2) &&
                                     (rank + 1 == cells.GetN() || cells[rank + 1].d2 != rc.d2);
                }
                return true;
            };
            const KvShellLatticeBoxGroups* groups = rc.groups;
            if (!groups) {
                const KvShellLatticeElem* block = rc.block;
                const int32_t n = block->plgList.GetN();
                const KvShellPolygonHandle* list = block->plgList.GetArray();
                const KvShellLatticePolygonBox* boxes = block->plgBoxList.GetArray();
                if (n == 0) continue;
                if (!room(cand, n)) return false;
                nCand = 0;
                for (int32_t i = 0; i < n; ++i) {
                    const double g2 = GrownSquareDistance(boxes[i], q, BoxMargin(boxes[i], qScale));
                    if (!(g2 > best)) cand[nCand++] = Candidate{g2, i, boxes[i], nullptr, 0.0, list[i]};
                }
                if (!takeRun()) return false;
                continue;
            }
            if (rc.around2 > best) continue;
            // Upper groups, groups and members each nearest bound first.
            const BoxNode* upper = groups->Uppers();
            const BoxNode* group = groups->Groups();
            const BoxNode* member = groups->Members();
            const BoxDisc* upperDisc = groups->Discs();
            const BoxDisc* groupDisc = upperDisc + groups->nUpper;
            const BoxDisc* disc = groupDisc + groups->nGroup;
            const BoxTriangle* triangle = groups->Triangles();
            const KvShellPolygonHandle* polygons = groups->Polygons();
            auto byFloor = [](const NearNode& a, const NearNode& b) {
                return a.floor2 < b.floor2 || (a.floor2 == b.floor2 && a.index < b.index);
            };
            // Each list is given room for all it may take first: appending
            // one by one costs more than the floors.
            if (!room(uppers, groups->nUpper)) return false;
            int64_t nUpperNear = 0;
            for (int32_t u = 0; u < groups->nUpper; ++u) {
                const double f2 =
                    ItemFloor2(upper[u].box, upperDisc[u], q, BoxMargin(upper[u].box, qScale), qScale, best);
                if (f2 > best) continue;
                uppers[nUpperNear++] = NearNode{f2, u};
                const int32_t from = u == 0 ? 0 : upper[u - 1].end;
                PrefetchLines(group + from, group + upper[u].end);
                PrefetchLines(groupDisc + from, groupDisc + upper[u].end);
            }
            std::sort(uppers.GetArray(), uppers.GetArray() + nUpperNear, byFloor);
            for (int64_t ku = 0; ku < nUpperNear; ++ku) {
                const NearNode& un = uppers[ku];
                if (un.floor2 > best) break;
                const int32_t u = un.index;
                const int32_t firstGroup = u == 0 ? 0 : upper[u - 1].end;
                if (!room(near, upper[u].end - firstGroup)) return false;
                int64_t nNear = 0;
                const double upperGrow = BoxMargin(upper[u].box, qScale);
                for (int32_t g = firstGroup; g < upper[u].end; ++g) {
                    const double f2 = ItemFloor2(group[g].box, groupDisc[g], q, upperGrow, qScale, best);
                    if (f2 > best) continue;
                    near[nNear++] = NearNode{f2, g};
                    const int32_t from = g == 0 ? 0 : group[g - 1].end;
                    PrefetchLines(member + from, member + group[g].end);
                    PrefetchLines(disc + from, disc + group[g].end);
                    PrefetchLines(polygons + from, polygons + group[g].end);
                    PrefetchLines(triangle + from, triangle + group[g].end);
                }
                std::sort(near.GetArray(), near.GetArray() + nNear, byFloor);
                for (int64_t kg = 0; kg < nNear; ++kg) {
                    const NearNode& gn = near[kg];
                    if (gn.floor2 > best) break;
                    const int32_t g = gn.index;
                    const int32_t firstMember = g == 0 ? 0 : group[g - 1].end;
                    if (!room(cand, group[g].end - firstMember)) return false;
                    nCand = 0;
                    groupScale = BoxScale(group[g].box, qScale);
                    const double grow = 2.0 * KvTolerance + 1.0e-9 * groupScale;
                    for (int32_t e = firstMember; e < group[g].end; ++e) {
                        const double f2 = ItemFloor2(member[e].box, disc[e], q, grow, qScale, best);
                        if (f2 > best) continue;
                        cand[nCand++] = Candidate{f2, member[e].end, member[e].box, triangle + e, 0.0, polygons[e]};
                    }
                    if (!takeRun()) return false;
                }
            }
        }
    }
    // The long search answers the same only when its box lets the star
    // through and either the star is the one polygon at that distance and a
    // block listing it lies within its rings, or, among several, the long
    // way finds nothing before the star's ring and surely reads the star's
    // block in the same place among the ring's blocks: its order decides.
    if (!star || starBox2 > best) return false;
    const int64_t within = std::min(reach, GetRingReach(std::sqrt(best)));
    if (tied == 1 ? starRing > within
                  : firstRing != starMeetRing || !starBlockAlone || starBlock2 > best || starMeetRing > within)
        return false;
    answer = star;
    distance = std::sqrt(best);
    nearest = starPoint;
    return true;
}

KvShellPolygonHandle KvShellLattice::FindNearestPolygon(double& distance, KvVec3& nearest, const KvVec3& q,
                                                        int restrict, int value) const {
    if (!blocks || !shell) return nullptr;
    {
        KvShellPolygonHandle quick = nullptr;
        if (FindNearestQuickly(quick, distance, nearest, q, restrict, value)) return quick;
    }
    const double tol = KvTolerance;
    NearestSearch search(q);
    KvShellPolygonHandle answer = nullptr;
    int64_t c[3], first, last;
    GetRingStart(c, first, last, q);
    const int64_t top[3] = {nx, ny, nz};
    KvLatticeScratchKeySet seen;
    KvArray<KvVec3, 16> corners;
    auto consider = [&](KvShellPolygonHandle p) {
        if (!GetCorners(corners, p)) return false;
        const KvVec3& stored = p->payload.normal;
        if (search.found && corners.GetN() == 3 && stored.SquareLength() < tol * tol &&
            TriangleCannotImprove(corners, q, search.best))
            return false;
        bool improved = false;
        for (const KvVec3& v : corners) improved |= search.Offer(v);
        KvPlane plane;
        KvVec3 f;
        if (PolygonPlane(plane, corners, stored) && plane.GetNearestPoint(f, q) &&
            (f - q).SquareLength() < search.best) {
            const bool useNormal = stored.SquareLength() >= tol * tol;
            const KvSide side =
                corners.GetN() == 3 ? KvCheckInsideTriangle3(f, corners[0], corners[1], corners[2])
                : useNormal ? KvCheckInsidePolygon3(f, static_cast<int>(corners.GetN()), corners.GetArray(),
                                                    plane.normal)
                            : KvCheckInsidePolygon3(f, static_cast<int>(corners.GetN()), corners.GetArray());
            if (side == KVINSIDE || side == KVBOUNDARY) improved |= search.Offer(f);
        }
        for (int64_t i = 0; i < corners.GetN(); ++i) {
            const KvVec3& a = corners[i == 0 ? corners.GetN() - 1 : i - 1];
            const KvVec3& b = corners[i];
            KvVec3 x;
            if (KvGetNearestPointOnLine3(x, a, b, q) && KvCheckInBetween3(x, a, b)) improved |= search.Offer(x);
        }
        return improved;
    };
    // Each ring's blocks are read nearest first, so that the best answer
    // shrinks to the true distance within the first blocks read and the
    // rest of the ring is passed over block by block.
    struct RingBlock {
        double d2;
        int64_t order;
        const KvShellLatticeElem* block;
        const KvShellLatticeBoxGroups* groups;
    };
    struct RingCell {
        const KvShellLatticeElem* block;
        double d2;
    };
    KvArray<RingBlock, 128> ringBlocks;
    KvArray<RingCell, 256> ringCells;
    // Of the block read: the groups that come within the best answer, and
    // the polygons, by place in the block's list, with their boxes.
    KvArray<int32_t, 64> nearGroups;
    struct Candidate {
        int32_t place;
        KvShellLatticePolygonBox box;
    };
    KvArray<Candidate, 64> ahead;
    const uint64_t* bits = polygonBlockBitsOf == blocks && polygonBlockBits.GetN() == (GetNumBlock() + 63) / 64
                               ? polygonBlockBits.GetArray()
                               : nullptr;
    // A block's groups (all but the members), or its lists when it has
    // none, are asked for from memory while the block before it is read.
    auto PrefetchBlock = [&](const KvShellLatticeElem* block) -> const KvShellLatticeBoxGroups* {
        const KvShellLatticeBoxGroups* g = GetBoxGroups(block);
        if (!g) {
            PrefetchLists(block);
            return nullptr;
        }
        PrefetchSpan(reinterpret_cast<const char*>(g), reinterpret_cast<const char*>(g->Members()));
        return g;
    };
    auto Take = [&](KvShellPolygonHandle p) {
        if (restrict == 1 && p->payload.Scratch() != value) return;
        if (!seen.Add(reinterpret_cast<uintptr_t>(p))) return;
        if (!consider(p)) return;
        answer = p;
        last = std::min(last, GetRingReach(std::sqrt(search.best)));
    };
    for (int64_t ring = first; ring <= last; ++ring) {
        // The ring's blocks are all asked for from memory before the first
        // is read: most are empty, and reading them one after the other
        // would wait on memory for each. A block farther than the best
        // answer so far is passed over below in any case; it is not even
        // asked for.
        ringCells.Alloc(0, 0);
        KvVisitLatticeRingInside(c[0], c[1], c[2], ring, kNearestFaces, top, [&](int64_t x, int64_t y, int64_t z) {
            const int64_t at = GetBlockOffset(x, y, z);
            if (bits && !((bits[at >> 6] >> (at & 63)) & 1)) return false;
            const double d2 = BlockSquareDistance(x, y, z, q);
            if (search.found && d2 > search.best) return false;
            const KvShellLatticeElem* block = blocks + at;
            PrefetchItem(&block->plgList);
            ringCells.Append(RingCell{block, d2});
            return false;
        });
        ringBlocks.Alloc(0, 0);
        for (const RingCell& rc : ringCells)
            if (rc.block->plgList.GetN() > 0) ringBlocks.Append(RingBlock{rc.d2, ringBlocks.GetN(), rc.block, nullptr});
        std::sort(ringBlocks.GetArray(), ringBlocks.GetArray() + ringBlocks.GetN(), [](const RingBlock& a, const RingBlock& b) {
            return a.d2 < b.d2 || (a.d2 == b.d2 && a.order < b.order);
        });
        if (ringBlocks.GetN() > 0) PrefetchBoxGroupSlots(ringBlocks.GetN(), &ringBlocks[0].block, sizeof(RingBlock));
        for (int64_t k = 0; k < std::min<int64_t>(kGroupBlockLead, ringBlocks.GetN()); ++k)
            ringBlocks[k].groups = PrefetchBlock(ringBlocks[k].block);
        for (int64_t k = 0; k < ringBlocks.GetN(); ++k) {
            const RingBlock& rb = ringBlocks[k];
            // A block farther than the best answer holds nothing nearer: a
            // point of a polygon near q lies in a block near q, where that
            // polygon is listed.
            if (search.found && rb.d2 > search.best) break;
            const KvShellLatticeBoxGroups* groups = rb.groups;
            if (k + kGroupBlockLead < ringBlocks.GetN())
                ringBlocks[k + kGroupBlockLead].groups = PrefetchBlock(ringBlocks[k + kGroupBlockLead].block);
            const KvShellLatticeElem* block = rb.block;
            const KvShellPolygonHandle* list = block->plgList.GetArray();
            const KvShellLatticePolygonBox* boxes = block->plgBoxList.GetArray();
            const int32_t n = block->plgList.GetN();
            // Until a first answer every polygon is read.
            int32_t start = 0;
            for (; start < n && !search.found; ++start) Take(list[start]);
            if (start == n) continue;
            // A polygon whose box lies beyond the best answer cannot improve
            // it, here or in any other block; the best only shrinks, so the
            // polygons passed over now stay passed over below. In a crowded
            // block most boxes lie beyond it: whole groups of them are passed
            // over on the box around the group, and the rest are taken in
            // list order as before.
            ahead.Alloc(0, 0);
            if (groups) {
                nearGroups.Alloc(0, 0);
                const BoxNode* upper = groups->Uppers();
                const BoxNode* group = groups->Groups();
                const BoxNode* member = groups->Members();
                for (int32_t u = 0; u < groups->nUpper; ++u) {
                    if (SquareDistance(upper[u].box, q) > search.best) continue;
                    for (int32_t g = u == 0 ? 0 : upper[u - 1].end; g < upper[u].end; ++g) {
                        if (SquareDistance(group[g].box, q) > search.best) continue;
                        nearGroups.Append(g);
                        const char* from = reinterpret_cast<const char*>(member + (g == 0 ? 0 : group[g - 1].end));
                        const char* to = reinterpret_cast<const char*>(member + group[g].end);
                        for (; from < to; from += 64) __builtin_prefetch(from);
                        __builtin_prefetch(to - 1);
                    }
                }
                for (const int32_t g : nearGroups)
                    for (int32_t e = g == 0 ? 0 : group[g - 1].end; e < group[g].end; ++e) {
                        if (member[e].end < start || SquareDistance(member[e].box, q) > search.best) continue;
                        __builtin_prefetch(list + member[e].end);
                        ahead.Append(Candidate{member[e].end, member[e].box});
                    }
                // Back into list order, the order of the answer among equals.
                Candidate* x = ahead.GetArray();
                if (ahead.GetN() > 16)
                    std::sort(x, x + ahead.GetN(), [](const Candidate& a, const Candidate& b) { return a.place < b.place; });
                for (int64_t i = 1; i < ahead.GetN(); ++i)
                    for (int64_t j = i; j > 0 && x[j - 1].place > x[j].place; --j) std::swap(x[j - 1], x[j]);
            } else {
                for (int32_t i = start; i < n; ++i)
                    if (!(SquareDistance(boxes[i], q) > search.best)) ahead.Append(Candidate{i, boxes[i]});
            }
            // The records and corners of these polygons lie scattered over
            // the shell's pools: they are asked for from memory together,
            // before any is read.
            const Candidate* cand = ahead.GetArray();
            auto near = [&](int64_t j) { return !(SquareDistance(cand[j].box, q) > search.best); };
            const int64_t m = ahead.GetN();
            for (int64_t j = 0; j < m; ++j) PrefetchPolygon(list[cand[j].place]);
            for (int64_t j = 0; j < m; ++j) {
                const KvShellPolygonHandle p = list[cand[j].place];
                if (p->container == &shell->polygonList)
                    for (const KvShellVertexHandle v : p->payload.vertexList) PrefetchItem(&v->payload.position);
            }
            for (int64_t j = 0; j < m; ++j)
                if (near(j)) Take(list[cand[j].place]);
        }
    }
    if (!answer) return nullptr;
    distance = std::sqrt(search.best);
    nearest = search.nearest;
    return answer;
}

// ---- the nearest edge piece ------------------------------------------------------------------------

KVRESULT KvShellLattice::FindNearestEdgePiece(KvShellVertexHandle piece[2], int32_t& tag, double& distance,
                                              KvVec3& nearest, const KvVec3& q, const KvVec3& direction) const {
    piece[0] = piece[1] = nullptr;
    tag = -1;
    int32_t cx, cy, cz;
    if (!blocks || !shell || !GetBlockIndex(cx, cy, cz, q)) {
        KvErrorPrintf("KvShellLattice::FindNearestEdgePiece()\n");
        KvErrorPrintf("  Only support a point inside the bounding box.\n");
        distance = 1.0e32;
        return KVERR;
    }
    const double tol = KvTolerance;
    KvVec3 dir = direction;
    const bool filter = dir.SquareLength() >= tol * tol && dir.Normalize();
    NearestSearch search(q);
    int64_t last = std::max(nx, std::max(ny, nz));
    const int64_t top[3] = {nx, ny, nz};
    KvLatticeScratchKeySet seen;
    for (int64_t ring = 0; ring <= last; ++ring) {
        KvVisitLatticeRingInside(cx, cy, cz, ring, kNearestFaces, top, [&](int64_t x, int64_t y, int64_t z) {
            if (search.found && BlockSquareDistance(x, y, z, q) > search.best) return false;
            for (const KvShellLatticeEdgePiece& e : GetBlock(x, y, z)->edgePieceList) {
                if (!seen.Add(KvLatticePieceKey(shell->GetSearchKey(e.vtHd1), shell->GetSearchKey(e.vtHd2))))
                    continue;
                KvVec3 p1, p2;
                if (!shell->GetVertexPosition(p1, e.vtHd1) || !shell->GetVertexPosition(p2, e.vtHd2)) continue;
                if (filter) {
                    const KvVec3 t = p2 - p1;
                    if (t.SquareLength() <= tol * tol || std::fabs(t.Dot(dir)) / t.Length() > kEdgeDirectionCos)
                        continue;
                }
                bool improved = search.Offer(p1);
                improved |= search.Offer(p2);
                KvVec3 f;
                if (KvGetNearestPointOnLine3(f, p1, p2, q) && KvCheckInBetween3(f, p1, p2)) improved |= search.Offer(f);
                if (!improved) continue;
                piece[0] = e.vtHd1;
                piece[1] = e.vtHd2;
                tag = e.tag;
                last = std::min(last, GetRingReach(std::sqrt(search.best)));
            }
            return false;
        });
    }
    if (!search.found) {
        distance = kNoAnswer;
        return KVERR;
    }
    distance = std::sqrt(search.best);
    nearest = search.nearest;
    return KVOK;
}
