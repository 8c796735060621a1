// The sample-point and octree size fields.

#include <cmath>
#include <vector>

#include "field/scalar_fields.h"
#include "foundation/printf.h"

namespace {

// Most lattice cells a sample field may ask for.
constexpr int kMaxSampleCells = 100000000;

// The size of one sample at distance d, which it reaches.
double SampleSizeAt(const KvSizeSamplePoint& s, double d) {
    // The size is constant up to the inner radius.
    if (d < s.innerRadius) return s.innerSize;
    const double span = s.outerRadius - s.innerRadius;
    // Equal radii: the sample is a sphere of one size up to its edge.
    if (!(span > 0.0)) return s.innerSize;
    // Linear between the radii: with radii 1 and 3 and sizes 2 and 6, distance 2 gives 2 + 1 × 4 /
    // 2 = 4.
    return s.innerSize + (d - s.innerRadius) * (s.outerSize - s.innerSize) / span;
}

}  // namespace

// Divides the box into blocks and stores in them the indices of nearby samples, so that GetSize
// measures only the samples of one block. The candidate blocks of a sample come from the cube
// around its outer radius.
int KvSizeOnSamplePoint::BuildLattice(int nCell, const KvVec3& min, const KvVec3& max) {
    if (nCell < 1 || nCell > kMaxSampleCells) return 0;
    const KvVec3 e = max - min;
    const double volume = e.x * e.y * e.z;
    int64_t count[3] = {1, 1, 1};
    // A box without volume keeps one cell: no division by a zero edge.
    if (volume > 0.0 && std::isfinite(volume)) {
        const double edge = std::cbrt(volume / nCell);
        for (int a = 0; a < 3; ++a) {
            const double c = e[a] / edge;
            // The comparison is made in double, before the conversion, so a huge ratio cannot
            // overflow. The added 1 keeps a short axis from getting no cells: a 10 × 10 × 10 box
            // with nCell 1000 has edge 1 and gets 11 per axis.
            count[a] = (c < kMaxSampleCells ? static_cast<int64_t>(c) : kMaxSampleCells) + 1;
        }
    }
    if (!lattice.Create(count[0], count[1], count[2], min, max)) return 0;
    const double tol = KvTolerance;
    // Moves a point at least the tolerance inside the box, so that a sphere sticking out of it
    // still yields corners within the lattice. fmax passes over a NaN coordinate and takes the
    // lower bound.
    auto clampIn = [&](KvVec3 p) {
        for (int a = 0; a < 3; ++a) p[a] = std::fmin(std::fmax(p[a], min[a] + tol), max[a] - tol);
        return p;
    };
    // Blocks hold positions in sample, not copies, so reordering or shortening sample afterwards
    // would make the lattice point at the wrong entries.
    for (int32_t n = 0; n < static_cast<int32_t>(sample.size()); ++n) {
        const KvSizeSamplePoint& s = sample[n];
        const KvVec3 r(s.outerRadius, s.outerRadius, s.outerRadius);
        KvLatticeBlockRange range;
        if (!lattice.GetBlockIndexRange(range, clampIn(s.centre - r), clampIn(s.centre + r))) continue;
        for (int64_t x = range.x0; x <= range.x1; ++x)
            for (int64_t y = range.y0; y <= range.y1; ++y)
                for (int64_t z = range.z0; z <= range.z1; ++z) {
                    const KvVec3 lo = lattice.min + KvVec3(x * lattice.dx, y * lattice.dy, z * lattice.dz);
                    const KvVec3 hi = lo + KvVec3(lattice.dx, lattice.dy, lattice.dz);
                    bool reaches = true;
                    for (int a = 0; a < 3; ++a)
                        if (s.centre[a] < lo[a] - tol || s.centre[a] > hi[a] + tol) reaches = false;
                    for (int c = 0; c < 8 && !reaches; ++c) {
                        const KvVec3 corner((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z);
                        reaches = (corner - s.centre).Length() <= s.outerRadius;
                    }
                    if (reaches) lattice.GetBlock(x, y, z)->Append(n);
                }
    }
    return 1;
}

// Where several samples reach the point, the smallest size wins; nothing is blended. Sizes are
// stored as read from the file and multiplied by 0.6 only on return.
double KvSizeOnSamplePoint::GetSize(const double& x, const double& y, const double& z,
                                    const KvShellPointLocation*) const {
    const double fallback = defaultSize * 0.6;
    // No lattice exists when a file without samples was loaded into a new field.
    if (!lattice.blocks) return fallback;
    int32_t i = 0, j = 0, k = 0;
    const KvVec3 p(x, y, z);
    if (!lattice.GetBlockIndex(i, j, k, p)) return fallback;
    const auto* block = lattice.GetBlock(i, j, k);
    bool reached = false;
    // Used only when no sample of the block reaches the point, which then gives the same answer as
    // fallback.
    double result = defaultSize;
    for (int32_t n : *block) {
        const KvSizeSamplePoint& s = sample[n];
        const double d = (p - s.centre).Length();
        // Written as a negation so that a NaN distance skips the sample.
        if (!(d <= s.outerRadius)) continue;
        const double size = SampleSizeAt(s, d);
        // The first sample reached replaces the default even when it is larger: a size of 8 with
        // default 5 gives 4.8.
        if (!reached || size < result) result = size;
        reached = true;
    }
    return result * 0.6;
}

// ---- octree ---------------------------------------------------------------------------------------

namespace {

// The child box of octant c within [lo, hi].
void ChildBox(KvVec3& childLo, KvVec3& childHi, int c, const KvVec3& lo, const KvVec3& hi) {
    // Bit a of c picks the upper half on axis a. In a box from 0 to 8, octant 5 (binary 101)
    // covers 4 to 8 in x and z and 0 to 4 in y.
    const KvVec3 h = (hi - lo) * 0.5;
    for (int a = 0; a < 3; ++a) {
        const int f = (c >> a) & 1;
        childLo[a] = lo[a] + f * h[a];
        childHi[a] = lo[a] + (f + 1) * h[a];
    }
}


}  // namespace

// Descends from the root, halving the box at each level. The cells store no boxes, so the leaf's
// box is handed back for interpolation; cellMin and cellMax stay untouched when pos is outside.
const KvSizeOnOctreeCell* KvSizeOnOctree::FindLeafCell(const KvSizeOnOctreeCell* cell, KvVec3& cellMin,
                                                       KvVec3& cellMax, const KvVec3& pos, const KvVec3& boxMin,
                                                       const KvVec3& boxMax) {
    const double tol = KvTolerance;
    // The negated test also turns away NaN coordinates.
    for (int a = 0; a < 3; ++a)
        if (!(pos[a] >= boxMin[a] - tol && pos[a] <= boxMax[a] + tol)) return nullptr;
    KvVec3 lo = boxMin, hi = boxMax;
    while (cell && cell->child) {
        const KvVec3 mid = (lo + hi) * 0.5;
        // A point on a middle plane goes to the upper child. One just outside the box, within the
        // tolerance, goes to the outermost child on that side.
        const int c = (pos.x >= mid.x ? 1 : 0) + (pos.y >= mid.y ? 2 : 0) + (pos.z >= mid.z ? 4 : 0);
        KvVec3 childLo, childHi;
        ChildBox(childLo, childHi, c, lo, hi);
        lo = childLo;
        hi = childHi;
        cell = &cell->child[c];
    }
    cellMin = lo;
    cellMax = hi;
    return cell;
}

// Interpolates trilinearly between the leaf's eight corner sizes. A point outside the octree gets
// 1.0 after a message.
double KvSizeOnOctree::GetSize(const double& x, const double& y, const double& z,
                               const KvShellPointLocation*) const {
    const KvVec3 p(x, y, z);
    KvVec3 lo, hi;
    const KvSizeOnOctreeCell* cell = octree.root ? FindLeafCell(octree.root, lo, hi, p, octree.min, octree.max)
                                                 : nullptr;
    if (!cell) {
        KvPrintf("KvSizeOnOctree::GetSize()\n");
        KvPrintf("  Specified coordinate is out of range.\n");
        return 1.0;
    }
    const double tol = KvTolerance;
    // Position within the leaf, 0 to 1 on each axis, or slightly beyond for points accepted by the
    // tolerance.
    const KvVec3 t((x - lo.x) / (hi.x - lo.x), (y - lo.y) / (hi.y - lo.y), (z - lo.z) / (hi.z - lo.z));
    double w = 0.0, s = 0.0;
    for (int c = 0; c < 8; ++c) {
        const KvSizeOnOctreeVertex* v = cell->vertex[c];
        // Corners without a usable size are left out and the division by w rescales the rest. At
        // the centre each weight is 1/8, so seven corners of size 4 give 3.5 / 0.875 = 4.
        if (!v || !(v->size > tol)) continue;
        const double weight = ((c & 1) ? t.x : 1 - t.x) * ((c & 2) ? t.y : 1 - t.y) * ((c & 4) ? t.z : 1 - t.z);
        w += weight;
        s += weight * v->size;
    }
    // If nearly all the weight falls on corners without a size, w is about 0 and must not be
    // divided by; the size becomes 0.
    const double size = w > tol ? s / w : 0.0;
    // Only reports the leaf; the near-zero size is still returned, so callers must expect it.
    if (size < tol) {
        KvPrintf("Size becomes near zero at %s\n", KvVec3Text(p));
        KvPrintf("Calculated size=%lf\n", size);
        KvPrintf("Cell ID=%d\n", cell->id);
        for (const KvSizeOnOctreeVertex* v : cell->vertex)
            if (v) KvPrintf("Vertex ID=%d Size=%lf pos=%s\n", v->id, v->size, KvVec3Text(v->pos));
        KvPrintf("Cell Range=(%s)-(%s)\n", KvVec3Text(lo), KvVec3Text(hi));
    }
    return size;
}

// Walks down the child pointers and compares each cell's own parent pointer with the cell it was
// reached from. As a record has one parent pointer and the root has none, a tree that passes holds
// no loops.
int KvSizeOnOctree::FinalVerificationOfLoadCell(const KvSizeOnOctreeLoadCell* cell,
                                                const KvSizeOnOctreeLoadCell* expectedParent) {
    // Depth-first with an explicit stack: the depth comes from the file.
    std::vector<std::pair<const KvSizeOnOctreeLoadCell*, const KvSizeOnOctreeLoadCell*>> stack{{cell, expectedParent}};
    while (!stack.empty()) {
        // A copy, not a reference, because pop_back destroys the entry. The same holds for the
        // other stacks below.
        const auto [c, parent] = stack.back();
        stack.pop_back();
        if (c->parent != parent) {
            KvPrintf("KvSizeOnOctree::FinalVerificationOfLoadCell()\n");
            KvPrintf("  Parent pointer mismatch. %d %d %d\n", c->id, c->parent ? c->parent->id : -1,
                     parent ? parent->id : -1);
            return 0;
        }
        if (!c->hasChildren) continue;
        // All eight are tested before any is pushed, so c is never null for a child taken from the
        // stack.
        for (int i = 7; i >= 0; --i)
            if (!c->childCell[i]) {
                KvPrintf("KvSizeOnOctree::FinalVerificationOfLoadCell()\n");
                KvPrintf("  Cell %d's chd[i] is NULL.\n", c->id);
                return 0;
            }
        // Pushed in reverse so that child 0 is visited first.
        for (int i = 7; i >= 0; --i) stack.emplace_back(c->childCell[i], c);
    }
    return 1;
}

// Expects a tree that passed FinalVerificationOfLoadCell. Vertex pointers are shared with the
// field's vertex list, so the load cells may be freed afterwards but the vertices may not.
int KvSizeOnOctree::BuildRuntimeCell(KvSizeOnOctreeCell* cell, const KvSizeOnOctreeLoadCell* loadCell) {
    std::vector<std::pair<KvSizeOnOctreeCell*, const KvSizeOnOctreeLoadCell*>> stack{{cell, loadCell}};
    while (!stack.empty()) {
        auto [c, l] = stack.back();
        stack.pop_back();
        c->id = l->id;
        // File order i = 4x + 2y + z; corner order x + 2y + 4z.
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y)
                for (int z = 0; z < 2; ++z) c->vertex[x + 2 * y + 4 * z] = l->vertexRecord[4 * x + 2 * y + z];
        if (!l->hasChildren) continue;
        // One block of eight, because FindLeafCell indexes it by octant and DeleteTree frees it
        // with delete[].
        c->child = new KvSizeOnOctreeCell[8];
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y)
                for (int z = 0; z < 2; ++z) {
                    // Children are reordered like the corners: file index 1 (z = 1) becomes octant
                    // 4, and file index 4 (x = 1) becomes octant 1.
                    const KvSizeOnOctreeLoadCell* from = l->childCell[4 * x + 2 * y + z];
                    if (from) stack.emplace_back(&c->child[x + 2 * y + 4 * z], from);
                }
    }
    return 1;
}

// Derives each cell's box by the same halving as FindLeafCell and compares its corners with the
// vertex positions. GetSize interpolates from the box alone, so a vertex lying elsewhere would put
// its size in the wrong place.
int KvSizeOnOctree::VerifyCoordinate(const KvVec3& min, const KvVec3& max, const KvSizeOnOctreeCell* cell) {
    struct Item {
        const KvSizeOnOctreeCell* cell;
        KvVec3 lo, hi;
    };
    std::vector<Item> stack{{cell, min, max}};
    while (!stack.empty()) {
        const Item it = stack.back();
        stack.pop_back();
        KvVec3 expected[8];
        bool mismatch = false;
        for (int c = 0; c < 8; ++c) {
            expected[c].Set((c & 1) ? it.hi.x : it.lo.x, (c & 2) ? it.hi.y : it.lo.y, (c & 4) ? it.hi.z : it.lo.z);
            const KvSizeOnOctreeVertex* v = it.cell->vertex[c];
            // A missing vertex counts as a mismatch, and the negated comparison makes a NaN
            // position one too.
            if (!v || !((v->pos - expected[c]).Length() < KvTolerance)) mismatch = true;
        }
        if (mismatch) {
            KvPrintf("MISMATCH!\n");
            // Prints the actual and the expected position of all eight corners; the walk ends at
            // this first bad cell.
            for (int c = 0; c < 8; ++c) {
                const KvSizeOnOctreeVertex* v = it.cell->vertex[c];
                KvPrintf("%s %s\n", v ? KvVec3Text(v->pos) : "(none)", KvVec3Text(expected[c]));
            }
            return 0;
        }
        if (!it.cell->child) continue;
        for (int c = 7; c >= 0; --c) {
            Item child{&it.cell->child[c], {}, {}};
            ChildBox(child.lo, child.hi, c, it.lo, it.hi);
            stack.push_back(child);
        }
    }
    return 1;
}
