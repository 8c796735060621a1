/*
 * Builds a Delaunay tetrahedral mesh by inserting nodes one at a time into a box cut into five
 * tets. For each node a walk finds the tet around it, tets whose circumspheres take the node in
 * are gathered into a cavity, and the cavity is refilled with tets that join its boundary faces to
 * the node, linked through an edge table. Growing stamps on the tets serve as visit marks, and
 * record 0 stands for the outside. The lattice part orders the nodes by cells, so that successive
 * insertions lie close together, and tries failed nodes again.
 */
#include "tetmesh/unconstrained_delaunay.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "foundation/exception.h"
#include "field/tensor_field.h"
#include "foundation/printf.h"
#include "tetmesh/exact_orientation.h"

namespace {


// Face i of a tet (opposite node i) as used by the walk and the inside test,
// and as used for the cavity boundary; both with the same cyclic orientation.
constexpr int kWalkFace[4][3] = {{3, 2, 1}, {3, 0, 2}, {3, 1, 0}, {0, 1, 2}};
// The corner order matters because RemodelCavity takes these three as nodes 0 to 2 of a new tet
// with the inserted node as node 3; face 3 of that tet is then the same triangle seen from the
// same side.
constexpr int kCavityFace[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};

}  // namespace

// ---- Edge table -------------------------------------------------------------

KvDelaunayEdgeTable::KvDelaunayEdgeTable() { slot_.Alloc(256, 0); }

// Raising the generation turns all entries stale without touching them. When the counter wraps to
// 0, the value that marks empty slots, the old marks are wiped and counting starts at 1 again, as
// an old entry could otherwise look current.
void KvDelaunayEdgeTable::Clear() {
    count_ = 0;
    if (++generation_ == 0) {
        for (int64_t i = 0; i < slot_.GetN(); ++i) slot_[i].generation = 0;
        generation_ = 1;
    }
}

// Live entries are copied out and placed anew, since the probe mask depends on the slot count;
// nSlot must be a power of two for the mask to work. Both allocations come before slot_ is
// replaced, so a failure leaves the old table usable.
KVRESULT KvDelaunayEdgeTable::Grow(int64_t nSlot) {
    KvArray<Entry> kept;
    for (int64_t i = 0; i < slot_.GetN(); ++i)
        if (slot_[i].generation == generation_ && !kept.Append(slot_[i])) return KVERR;
    KvArray<Entry, 256> fresh;
    if (!fresh.Alloc(nSlot, 0)) return KVERR;
    for (int64_t i = 0; i < nSlot; ++i) fresh[i].generation = 0;
    slot_ = std::move(fresh);
    generation_ = 1;
    for (int64_t i = 0; i < kept.GetN(); ++i) {
        uint64_t s = Start(kept[i].pair);
        while (slot_[static_cast<int64_t>(s)].generation == generation_) s = (s + 1) & static_cast<uint64_t>(nSlot - 1);
        slot_[static_cast<int64_t>(s)] = kept[i];
        slot_[static_cast<int64_t>(s)].generation = generation_;
    }
    return KVOK;
}

// Doubling keeps the slot count a power of two and leaves the table at most half full with n
// entries: for n = 200 the starting 256 slots become 512.
KVRESULT KvDelaunayEdgeTable::Reserve(int64_t n) {
    int64_t need = slot_.GetN();
    while (need < 2 * n) need *= 2;
    return need == slot_.GetN() ? KVOK : Grow(need);
}

// Linear probing that stops at the first stale slot. This ends because at most half of the slots
// are live, and it misses nothing because single entries are not removed.
const KvDelaunayEdgeTable::Entry* KvDelaunayEdgeTable::Find(uint32_t a, uint32_t b) const {
    const uint64_t pair = Pair(a, b);
    const uint64_t mask = static_cast<uint64_t>(slot_.GetN() - 1);
    for (uint64_t s = Start(pair);; s = (s + 1) & mask) {
        const Entry& e = slot_[static_cast<int64_t>(s)];
        if (e.generation != generation_) return nullptr;
        if (e.pair == pair) return &e;
    }
}

// Returns null when the pair was new and has been stored, but also when the table could not grow.
// InsertNode reserves room beforehand, so in RemodelCavity null means the first visit of an edge.
// A returned entry is valid until the table next grows.
const KvDelaunayEdgeTable::Entry* KvDelaunayEdgeTable::FindOrAdd(uint32_t a, uint32_t b, uint32_t tet, int face) {
    if (2 * (count_ + 1) > slot_.GetN() && !Grow(2 * slot_.GetN())) return nullptr;
    const uint64_t pair = Pair(a, b);
    const uint64_t mask = static_cast<uint64_t>(slot_.GetN() - 1);
    for (uint64_t s = Start(pair);; s = (s + 1) & mask) {
        Entry& e = slot_[static_cast<int64_t>(s)];
        if (e.generation != generation_) {
            e.pair = pair;
            e.tet = tet;
            e.face = static_cast<uint8_t>(face);
            e.generation = generation_;
            ++count_;
            return nullptr;
        }
        if (e.pair == pair) return &e;
    }
}

KVRESULT KvDelaunayEdgeTable::Add(uint32_t a, uint32_t b, uint32_t tet, int face) {
    if (Find(a, b)) return KVERR;
    if (2 * (count_ + 1) > slot_.GetN() && !Grow(2 * slot_.GetN())) return KVERR;
    FindOrAdd(a, b, tet, face);
    return KVOK;
}

// ---- Triangulation -----------------------------------------------------------

KvUnconstrainedDelaunayTet::KvUnconstrainedDelaunayTet() { CleanUp(); }

void KvUnconstrainedDelaunayTet::CleanUp() {
    edgeTable[0].Clear();
    edgeTable[1].Clear();
    currentEdgeTable = 0;
    tensorField = nullptr;
    starTolerance = KvTolerance;
    walkTolerance = KvTolerance;
    scale = 1.0;
    offset = KvVec3();
    stamp = 1;
    node.CleanUp();
    tet.CleanUp();
    freeTet.Set(0, nullptr);
    point.CleanUp();
    auxNode.Set(0, nullptr);
    recentTet.Set(0, nullptr);
}

int64_t KvUnconstrainedDelaunayTet::CountTet() const {
    int64_t n = 0;
    for (int64_t i = 1; i < tet.GetN(); ++i)
        if (!tet[i].IsFree()) ++n;
    return n;
}

// Writes the link on both sides, so neighbours cannot disagree. With b = 0 the outside record
// takes the write as well; its links are not followed.
void KvUnconstrainedDelaunayTet::Link(int32_t a, int fa, int32_t b, int fb) {
    tet[a].neighbor[fa] = static_cast<uint32_t>(b);
    tet[a].neighborFace[fa] = static_cast<uint8_t>(fb);
    tet[b].neighbor[fb] = static_cast<uint32_t>(a);
    tet[b].neighborFace[fb] = static_cast<uint8_t>(fa);
}

KVRESULT KvUnconstrainedDelaunayTet::MakeInitialTet(int64_t nNode, const KvVec3& min, const KvVec3& max,
                                                    double factor) {
    (void)nNode;
    // A fresh triangulation, but the field and the transformation of the run
    // stay: the failure report and the metric read them.
    const KvTensorField* field = tensorField;
    const double keepScale = scale;
    const KvVec3 keepOffset = offset;
    CleanUp();
    tensorField = field;
    scale = keepScale;
    offset = keepOffset;
    const KvVec3 side = max - min;
    const double e = std::max(side.x, std::max(side.y, side.z));
    // A quarter of the longest side is added all round, so a flat input still gets a box with
    // volume: sides 4, 2, 0 become 6, 4, 2. factor then scales the box about its centre.
    KvVec3 lo = min - KvVec3(e, e, e) * 0.25;
    KvVec3 hi = max + KvVec3(e, e, e) * 0.25;
    const KvVec3 c = (lo + hi) * 0.5;
    lo = c + (lo - c) * factor;
    hi = c + (hi - c) * factor;

    if (!point.Reserve(8) || !node.Reserve(8) || !tet.Reserve(6) || !auxNode.Alloc(8, 0)) {
        KvExceptionHandler::Notify(1, "KvUnconstrainedDelaunayTet::MakeInitialTet()");
        return KVERR;
    }
    for (int k = 0; k < 8; ++k) {
        const KvVec3 p((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
        point.Append(p);
        node.Append(Node{p, 0});
        auxNode[k] = k;
    }

    // Row 0 becomes record 0, the outside, whose equal nodes match those of a freed record. Row 1
    // is the middle tet on corners 1, 2, 4, 7; the other four cut off corners 0, 3, 6 and 5 and
    // share one face each with it.
    static constexpr uint32_t kBox[6][4] = {{0, 0, 0, 0}, {2, 1, 4, 7}, {4, 0, 1, 2},
                                            {3, 1, 2, 7}, {6, 2, 4, 7}, {4, 1, 5, 7}};
    for (const auto& n : kBox) {
        Tet t{};
        for (int i = 0; i < 4; ++i) t.node[i] = n[i];
        tet.Append(t);
    }
    // Faces as sorted node triples; equal triples are the same face.
    auto faceKey = [this](int32_t t, int f, uint32_t k[3]) {
        int j = 0;
        for (int i = 0; i < 4; ++i)
            if (i != f) k[j++] = tet[t].node[i];
        if (k[0] > k[1]) std::swap(k[0], k[1]);
        if (k[1] > k[2]) std::swap(k[1], k[2]);
        if (k[0] > k[1]) std::swap(k[0], k[1]);
    };
    // Of the 20 faces, 8 pair up into four links; the 12 on the box keep neighbour 0, the outside.
    for (int32_t a = 1; a <= 5; ++a)
        for (int fa = 0; fa < 4; ++fa)
            for (int32_t b = a + 1; b <= 5; ++b)
                for (int fb = 0; fb < 4; ++fb) {
                    uint32_t ka[3], kb[3];
                    faceKey(a, fa, ka);
                    faceKey(b, fb, kb);
                    if (ka[0] == kb[0] && ka[1] == kb[1] && ka[2] == kb[2]) Link(a, fa, b, fb);
                }
    recentTet.Alloc(0, 0);
    for (int32_t t = 1; t <= 5; ++t) recentTet.Append(t);
    stamp = 1;
    return KVOK;
}

KVBOOL KvUnconstrainedDelaunayTet::IsAnisotropic() const {
    return tensorField && tensorField->IsIsotropic() != 1 ? 1 : 0;
}

KVRESULT KvUnconstrainedDelaunayTet::AddMetricGuardNode(const KvVec3& min, const KvVec3& max) {
    // A shell of points around the nodes, so that the metric's stretched
    // spheres near the box do not reach the far corners.
    const KvVec3 side = max - min;
    const double e = std::max(side.x, std::max(side.y, side.z));
    const KvVec3 lo = min - KvVec3(e, e, e) * 0.1, hi = max + KvVec3(e, e, e) * 0.1;
    const KvVec3 box = hi - lo;
    const int v = box.x < box.y && box.x < box.z ? 0 : (box.y < box.z ? 1 : 2);
    const int u = v == 0 ? 1 : 0, w = v == 2 ? 1 : 2;
    const double h = box[v] / 4.0;
    // The two longer axes get as many steps of h as fit, held between 4 and 16: a side of 10 h
    // gets 10, one of 50 h gets 16. A box without thickness falls back to 4.
    auto intervals = [h](double length) {
        const double t = h > 0.0 ? length / h : 4.0;
        return t < 4.0 ? 4 : (t > 16.0 ? 16 : static_cast<int>(t));
    };
    int n[3];
    n[v] = 4;
    n[u] = intervals(box[u]);
    n[w] = intervals(box[w]);
    for (int i = 0; i <= n[v]; ++i)
        for (int j = 0; j <= n[u]; ++j)
            for (int k = 0; k <= n[w]; ++k) {
                // Only points on the surface of the shell are kept: with 4 intervals each way that
                // is 125 - 27 = 98.
                if (i != 0 && i != n[v] && j != 0 && j != n[u] && k != 0 && k != n[w]) continue;
                int index[3];
                index[v] = i;
                index[u] = j;
                index[w] = k;
                KvVec3 p;
                for (int a = 0; a < 3; ++a) {
                    const double t = static_cast<double>(index[a]) / n[a];
                    p[a] = (1 - t) * lo[a] + t * hi[a];
                }
                std::printf("V %lf %lf %lf\n", p.x, p.y, p.z);
                point.Append(p);
                const int64_t at = node.GetN();
                if (InsertNode(p, 0)) auxNode.Append(at);
            }
    return KVOK;
}

void KvUnconstrainedDelaunayTet::GetMetric(KvMatrix3x3& m, const KvVec3& pos) const {
    // m stays the identity when there is no anisotropic field, no positive size or no inverse, so
    // callers can apply it without a check. pos is taken back to the field's coordinates before
    // the lookup.
    m.LoadIdentity();
    if (!IsAnisotropic()) return;
    KvMatrix3x3 r;
    double s[3];
    tensorField->GetTensor(r, s[0], s[1], s[2], pos / scale - offset, nullptr);
    const double largest = std::max(s[0], std::max(s[1], s[2]));
    if (!(largest > 0.0)) return;
    // Columns are scaled by their size over the largest, and the inverse undoes that: a direction
    // with half the largest size has its coordinate doubled relative to the direction of the
    // largest, so distances are measured in units of the local size.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) r.m[row * 3 + c] *= scale * s[c] / largest;
    // A singular frame keeps the plain test.
    if (r.Invert()) m = r;
}

bool KvUnconstrainedDelaunayTet::AcceptsPoint(const Tet& t, const KvVec3& pos, bool withOrientation) const {
    const KvVec3* q[4] = {&node[t.node[0]].pos, &node[t.node[1]].pos, &node[t.node[2]].pos, &node[t.node[3]].pos};
    if (withOrientation) {
        for (int f = 0; f < 4; ++f) {
            double n2;
            const double v = Orientation(n2, pos, *q[kWalkFace[f][0]], *q[kWalkFace[f][1]], *q[kWalkFace[f][2]]);
            if (Above(v, n2, walkTolerance)) return false;
        }
    }
    // The bounding box catches very flat tets, whose face tests can all pass within the tolerance
    // for points far outside them.
    for (int axis = 0; axis < 3; ++axis) {
        double lo = (*q[0])[axis], hi = lo;
        for (int i = 1; i < 4; ++i) {
            lo = std::min(lo, (*q[i])[axis]);
            hi = std::max(hi, (*q[i])[axis]);
        }
        if (pos[axis] < lo - KvTolerance || pos[axis] > hi + KvTolerance) return false;
    }
    return true;
}

// Depth-first search over the neighbour links. It does not follow a single path: a tet is left
// through each face that pos is not clearly inside of, so a point within tolerance of a face tries
// both sides. Returns 0 when nothing was found or the stack could not grow.
int32_t KvUnconstrainedDelaunayTet::Walk(int32_t start, const KvVec3& pos, uint32_t mark) {
    walkStack_.Alloc(0, 0);
    walkStack_.Append(start);
    tet[start].stamp = mark;
    while (walkStack_.GetN() > 0) {
        const int32_t t = walkStack_[walkStack_.GetN() - 1];
        walkStack_.Alloc(walkStack_.GetN() - 1, 0);
        const Tet& r = tet[t];
        const KvVec3& p0 = node[r.node[0]].pos;
        const KvVec3& p1 = node[r.node[1]].pos;
        const KvVec3& p2 = node[r.node[2]].pos;
        const KvVec3& p3 = node[r.node[3]].pos;
        double n2[4];
        const double v[4] = {Orientation(n2[0], pos, p3, p2, p1), Orientation(n2[1], pos, p3, p0, p2),
                             Orientation(n2[2], pos, p3, p1, p0), Orientation(n2[3], pos, p0, p1, p2)};
        bool inside = true;
        for (int i = 0; i < 4; ++i) {
            if (Above(v[i], n2[i], walkTolerance)) inside = false;
            if (!Above(-v[i], n2[i], walkTolerance)) {
                const uint32_t n = r.neighbor[i];
                // Stamped on being pushed, so a tet is pushed from here only once per mark. Calls
                // that share a mark skip what the earlier ones saw, which keeps repeated walks for
                // one point cheap.
                if (n != 0 && tet[n].stamp < mark) {
                    tet[n].stamp = mark;
                    if (!walkStack_.Append(static_cast<int32_t>(n))) return 0;
                }
            }
        }
        if (inside && AcceptsPoint(r, pos, false)) return t;
    }
    KvErrorPrintf("None of the tets encloses the point (%s)\n", pos.Txt(KV_VEC3_PRINT_FORMAT));
    return 0;
}

int32_t KvUnconstrainedDelaunayTet::FindEnclosingTet(const KvVec3& pos) {
    const uint32_t mark = stamp;
    // The tets made by the last insertion come first, since a node close to the previous one is
    // then found in a few steps. Indexes that are out of range or freed are skipped.
    for (int64_t i = 0; i < recentTet.GetN(); ++i) {
        const int32_t t = recentTet[i];
        if (t <= 0 || t >= tet.GetN() || tet[t].IsFree()) continue;
        if (const int32_t found = Walk(t, pos, mark)) return found;
    }
    std::printf("X\n");
    for (int64_t i = 1; i < tet.GetN(); ++i) {
        if (tet[i].IsFree()) continue;
        if (const int32_t found = Walk(static_cast<int32_t>(i), pos, mark)) return found;
        break;
    }
    KvPrintf("XX\n");
    KvErrorPrintf("KvUnconstrainedDelaunayTet::FindEnclosingTet()\n");
    KvErrorPrintf("  Going exhausive search.\n");
    // The plain scan does not rely on links or stamps, so it also finds tets the walks did not
    // reach.
    for (int64_t i = 1; i < tet.GetN(); ++i)
        if (!tet[i].IsFree() && AcceptsPoint(tet[i], pos, true)) return static_cast<int32_t>(i);
    KvPrintf("XXX\n");
    KvErrorPrintf("KvUnconstrainedDelaunayTet::FindEnclosingTet()\n");
    KvErrorPrintf("  Did not find enclosing tet. (%s)\n", pos.Txt(KV_VEC3_PRINT_FORMAT));
    return 0;
}

KVRESULT KvUnconstrainedDelaunayTet::GetCircumSphere(KvVec3& center, double& radius2, const KvVec3 q[4]) const {
    KvVec3 v[4] = {q[0], q[1], q[2], q[3]};
    for (int attempt = 0; attempt < 4; ++attempt) {
        const KvVec3 a = v[1] - v[0], b = v[2] - v[0], c = v[3] - v[0];
        const KvVec3 bc = b.Cross(c);
        const double d = 2.0 * a.Dot(bc);
        // For a = (1, 0, 0), b = (0, 1, 0), c = (0, 0, 1), d is 2, the sum is (1, 1, 1) and the
        // centre lies at (0.5, 0.5, 0.5) from v[0], with radius2 0.75.
        if (d != 0.0) {
            // The centre relative to v[0], and its squared distances to the corners.
            const KvVec3 off =
                (bc * a.SquareLength() + c.Cross(a) * b.SquareLength() + a.Cross(b) * c.SquareLength()) * (1.0 / d);
            const double d0 = off.SquareLength(), d1 = (off - a).SquareLength(), d2 = (off - b).SquareLength(),
                         d3 = (off - c).SquareLength();
            // The centre counts only if its distances to the four corners agree closely, because a
            // nearly flat tet can give a d close to zero and a centre ruined by rounding.
            // Otherwise the corners are turned and another one serves as the base point, with
            // other rounding.
            const double lo = std::min(std::min(d0, d1), std::min(d2, d3));
            const double hi = std::max(std::max(d0, d1), std::max(d2, d3));
            // 1 − lo / hi below the tolerance.
            if (hi > 0.0 && hi - lo < sphereTolerance * hi) {
                center = v[0] + off;
                radius2 = d0;
                return KVOK;
            }
        }
        const KvVec3 last = v[3];
        v[3] = v[2];
        v[2] = v[1];
        v[1] = v[0];
        v[0] = last;
    }
    // For tets that stay degenerate, a sphere around the centroid through the farthest corner
    // stands in, so the result is KVOK in every case.
    center = (q[0] + q[1] + q[2] + q[3]) * 0.25;
    radius2 = 0.0;
    for (int i = 0; i < 4; ++i) radius2 = std::max(radius2, (q[i] - center).SquareLength());
    return KVOK;
}

KVBOOL KvUnconstrainedDelaunayTet::CheckInsideCircumSphere(int32_t t, const KvVec3& pos) const {
    const Tet& r = tet[t];
    KvVec3 q[4] = {node[r.node[0]].pos, node[r.node[1]].pos, node[r.node[2]].pos, node[r.node[3]].pos};
    KvVec3 p = pos;
    if (IsAnisotropic()) {
        // The same test in the space where the field's sizes are equal.
        const KvVec3 c = (q[0] + q[1] + q[2] + q[3]) * 0.25;
        KvMatrix3x3 m;
        GetMetric(m, c);
        for (KvVec3& v : q) v = m * (v - c);
        p = m * (pos - c);
    }
    KvVec3 center;
    double radius2;
    GetCircumSphere(center, radius2, q);
    // The point must be inside by a share of the squared radius: with a margin of, say, 0.01 its
    // squared distance must stay below 0.99 radius2. A point on the sphere itself is left out, up
    // to rounding, even with margin 0.
    return radius2 - (p - center).SquareLength() > insphereMargin * radius2 ? 1 : 0;
}

KVRESULT KvUnconstrainedDelaunayTet::BuildCavity(const KvVec3& pos, int32_t& enclosing,
                                                 KvArray<int32_t, 512>& cavity) {
    cavity.Alloc(0, 0);
    // Stamps go up by two because a cavity uses two values, s for tets inside and s + 1 for tets
    // tested and left out. From stamp 1 the walk marks with 3 and the cavity with 5 and 6, and the
    // next walk's 7 is above both. FindEnclosingTet reads its mark from stamp, hence the raise
    // before the call.
    stamp += 2;
    const int32_t start = FindEnclosingTet(pos);
    stamp += 2;
    const uint32_t s = stamp;
    enclosing = start;
    if (start == 0) {
        KvErrorPrintf("KvUnconstrainedDelaunayTet::BuildCavity()\n");
        KvErrorPrintf("  None of the current tets include this node.\n");
        return KVERR;
    }
    if (!cavity.Append(start)) return KVERR;
    tet[start].stamp = s;
    return SpreadCavity(pos, cavity, s);
}

// Expects the starting tets in cavity, stamped with s. The list is also the queue: tets appended
// during the loop are reached later by k, and a neighbour has its sphere test at most once.
KVRESULT KvUnconstrainedDelaunayTet::SpreadCavity(const KvVec3& pos, KvArray<int32_t, 512>& cavity, uint32_t s) {
    tet[0].stamp = s + 1;
    // The faces toward the outside are known as soon as each neighbour is
    // decided, in the order of the cavity list and the faces: collect them.
    cavityFace_.Alloc(0, 0);
    bool faceStored = true;
    for (int64_t k = 0; k < cavity.GetN(); ++k) {
        const int32_t c = cavity[k];
        const Tet& r = tet[c];
        for (int i = 0; i < 4; ++i) __builtin_prefetch(&tet[r.neighbor[i]]);
        for (int i = 0; i < 4; ++i) {
            const uint32_t n = r.neighbor[i];
            bool boundary = true;
            if (n != 0) {
                const uint32_t mark = tet[n].stamp;
                // A stamp below s is left from earlier work, so the tet is still to be tested;
                // otherwise s means inside and s + 1 refused.
                if (mark < s) {
                    if (CheckInsideCircumSphere(static_cast<int32_t>(n), pos)) {
                        if (!cavity.Append(static_cast<int32_t>(n))) return KVERR;
                        tet[n].stamp = s;
                        boundary = false;
                    } else {
                        tet[n].stamp = s + 1;
                    }
                } else {
                    boundary = mark != s;
                }
            }
            if (!boundary) continue;
            // The record copies nodes and links because RemodelCavity later overwrites the cavity
            // tets. state is 0 until the star test, 1 once passed and 2 when the face is no longer
            // on the boundary.
            CavityFace f;
            for (int j = 0; j < 3; ++j) f.node[j] = r.node[kCavityFace[i][j]];
            f.tet = static_cast<uint32_t>(c);
            f.face = static_cast<uint8_t>(i);
            f.outside = n;
            f.outsideFace = r.neighborFace[i];
            f.state = 0;
            if (!cavityFace_.Append(f)) faceStored = false;
        }
    }
    return faceStored ? KVOK : KVERR;
}

KVRESULT KvUnconstrainedDelaunayTet::NewTetRecord(int32_t& index) {
    if (freeTet.GetN() > 0) {
        index = freeTet[0];
        freeTet[0] = freeTet[freeTet.GetN() - 1];
        freeTet.Alloc(freeTet.GetN() - 1, 0);
    } else {
        index = static_cast<int32_t>(tet.GetN());
        // Appending may move the records, so a reference into tet must not be held across this
        // call.
        if (!tet.Append(Tet{})) return KVERR;
    }
    tet[index].stamp = 0;
    return KVOK;
}

// Makes one tet per live boundary face, first in the cavity's own slots and then in new records. A
// single tet around the node gives 4 faces: one reuses the slot, three need records. Overwriting
// is possible because the faces carry copies of what they need from the old tets.
KVRESULT KvUnconstrainedDelaunayTet::RemodelCavity(uint32_t newNode, const KvArray<CavityFace, 64>& face,
                                                   const KvArray<int32_t, 512>& cavity, KvDelaunayEdgeTable& table) {
    recentTet.Alloc(0, 0);
    int64_t k = 0;
    for (int64_t r = 0; r < face.GetN(); ++r) {
        const CavityFace& f = face[r];
        if (f.state == 2) continue;
        int32_t t;
        if (k < cavity.GetN()) {
            t = cavity[k];
        } else if (!NewTetRecord(t)) {
            return KVERR;
        }
        ++k;
        Tet& rec = tet[t];
        // With the new node last, face 3 is the boundary face, which takes over the old link to
        // the outside tet.
        rec.node[0] = f.node[0];
        rec.node[1] = f.node[1];
        rec.node[2] = f.node[2];
        rec.node[3] = newNode;
        Link(t, 3, static_cast<int32_t>(f.outside), f.outsideFace);
        // Edge i together with the new node makes face i of this tet. On the closed boundary two
        // faces meet at an edge: the first stores itself in the table, the second finds it there
        // and links the two tets.
        const uint32_t edge[3][2] = {{f.node[2], f.node[1]}, {f.node[0], f.node[2]}, {f.node[1], f.node[0]}};
        for (int i = 0; i < 3; ++i) {
            if (const KvDelaunayEdgeTable::Entry* e = table.FindOrAdd(edge[i][0], edge[i][1], static_cast<uint32_t>(t), i))
                Link(t, i, static_cast<int32_t>(e->tet), e->face);
        }
        recentTet.Append(t);
    }
    return KVOK;
}

bool KvUnconstrainedDelaunayTet::GrowCavityAcross(int64_t r, uint32_t s) {
    const CavityFace f = cavityFace_[r];
    const uint32_t n = f.outside;
    // Refused at the outside, for a tet already in the cavity and once kMostGrownTets is reached,
    // which bounds how far one rescue can spread. InsertNode then falls back to dropping the
    // face's own tet.
    if (n == 0 || tet[n].stamp == s || grown_ >= kMostGrownTets) return false;
    ++grown_;
    if (!cavity_.Append(static_cast<int32_t>(n))) return false;
    tet[n].stamp = s;
    cavityFace_[r].state = 2;
    const Tet& t = tet[n];
    // The tet just added brings up to three new boundary faces. Where it touches another cavity
    // tet, that tet's record of the shared face is retired instead.
    for (int j = 0; j < 4; ++j) {
        if (j == f.outsideFace) continue;
        const uint32_t m = t.neighbor[j];
        if (m != 0 && tet[m].stamp == s) {
            // The face toward a cavity tet is inside the cavity now.
            for (int64_t i = 0; i < cavityFace_.GetN(); ++i)
                if (cavityFace_[i].state != 2 && cavityFace_[i].tet == m && cavityFace_[i].face == t.neighborFace[j])
                    cavityFace_[i].state = 2;
            continue;
        }
        CavityFace g;
        for (int k = 0; k < 3; ++k) g.node[k] = t.node[kCavityFace[j][k]];
        g.tet = n;
        g.face = static_cast<uint8_t>(j);
        g.outside = m;
        g.outsideFace = t.neighborFace[j];
        g.state = 0;
        if (!cavityFace_.Append(g)) return false;
    }
    return true;
}

// Finds a node of the cavity tets that no live boundary face uses. Refilling the cavity would
// leave such a node without a tet there, so callers give up or shrink the cavity.
uint32_t KvUnconstrainedDelaunayTet::SwallowedNode() {
    KvArray<uint32_t, 256> kept;
    for (int64_t r = 0; r < cavityFace_.GetN(); ++r)
        if (cavityFace_[r].state != 2)
            for (int k = 0; k < 3; ++k) kept.Append(cavityFace_[r].node[k]);
    std::sort(kept.GetArray(), kept.GetArray() + kept.GetN());
    for (int64_t i = 0; i < cavity_.GetN(); ++i)
        for (int k = 0; k < 4; ++k)
            if (!std::binary_search(kept.GetArray(), kept.GetArray() + kept.GetN(), tet[cavity_[i]].node[k]))
                return tet[cavity_[i]].node[k];
    return kNoNode;
}

// Inlined: the plain star test runs on every cavity face.
[[gnu::always_inline]] inline bool KvUnconstrainedDelaunayTet::ClearsStarMargin(const KvVec3& pos,
                                                                             const CavityFace& f) const {
    const KvVec3& a = node[f.node[0]].pos;
    const KvVec3& b = node[f.node[1]].pos;
    const KvVec3& c = node[f.node[2]].pos;
    // Both normals are the same vector on paper, built once from corner a and once from corner b.
    // Rounding can differ for thin triangles, so pos must clear the margin with both.
    const KvVec3 na = (c - a).Cross(b - a), nb = (a - b).Cross(c - b);
    const double va = (pos - a).Dot(na), vb = (pos - a).Dot(nb);
    return AtLeast(va, na.SquareLength(), starTolerance) && AtLeast(vb, nb.SquareLength(), starTolerance);
}

// Takes a tet out of the cavity and keeps the boundary closed: its own live faces are retired, and
// the faces it shared with cavity tets become new records with state 0, so the callers' scans test
// them in turn.
KVRESULT KvUnconstrainedDelaunayTet::DropCavityTet(uint32_t removed) {
    for (int64_t i = 0; i < cavity_.GetN(); ++i)
        if (cavity_[i] == static_cast<int32_t>(removed)) {
            cavity_[i] = cavity_[cavity_.GetN() - 1];
            cavity_.Alloc(cavity_.GetN() - 1, 0);
            break;
        }
    tet[removed].stamp = 0;
    bool hadFace[4] = {false, false, false, false};
    for (int64_t i = 0; i < cavityFace_.GetN(); ++i)
        if (cavityFace_[i].state != 2 && cavityFace_[i].tet == removed) {
            hadFace[cavityFace_[i].face] = true;
            cavityFace_[i].state = 2;
        }
    // Its faces toward the cavity tets are on the boundary now.
    const Tet& rt = tet[removed];
    for (int j = 0; j < 4; ++j) {
        if (hadFace[j]) continue;
        CavityFace g;
        // Corners 0 and 1 are swapped because the face is now seen from the neighbour, on the
        // other side.
        g.node[0] = rt.node[kCavityFace[j][1]];
        g.node[1] = rt.node[kCavityFace[j][0]];
        g.node[2] = rt.node[kCavityFace[j][2]];
        g.tet = rt.neighbor[j];
        g.face = rt.neighborFace[j];
        g.outside = removed;
        g.outsideFace = static_cast<uint8_t>(j);
        g.state = 0;
        if (!cavityFace_.Append(g)) return KVERR;
    }
    return KVOK;
}

// The sign is positive when pos is beyond face f, 0 on its plane and negative on the inner side,
// without a tolerance.
int KvUnconstrainedDelaunayTet::ExactFaceSign(const Tet& t, int f, const KvVec3& pos) const {
    return KvExactOrientationSign(pos, node[t.node[kWalkFace[f][0]]].pos, node[t.node[kWalkFace[f][1]]].pos,
                                  node[t.node[kWalkFace[f][2]]].pos);
}

bool KvUnconstrainedDelaunayTet::HoldsExactly(const Tet& t, const KvVec3& pos) const {
    for (int f = 0; f < 4; ++f)
        if (ExactFaceSign(t, f, pos) > 0) return false;
    return true;
}

KVRESULT KvUnconstrainedDelaunayTet::LocateExactly(const KvVec3& pos, int32_t start, KvArray<int32_t, 16>& holding) {
    holding.Alloc(0, 0);
    stamp += 2;
    const uint32_t mark = stamp;
    // A segment from inside start to pos leaves each tet it crosses through
    // a face pos is not strictly inside of: crossing every such face reaches
    // the tet that holds pos.
    int32_t found = 0;
    walkStack_.Alloc(0, 0);
    walkStack_.Append(start);
    tet[start].stamp = mark;
    while (walkStack_.GetN() > 0 && found == 0) {
        const int32_t t = walkStack_[walkStack_.GetN() - 1];
        walkStack_.Alloc(walkStack_.GetN() - 1, 0);
        int sign[4];
        bool inside = true;
        for (int f = 0; f < 4; ++f) {
            sign[f] = ExactFaceSign(tet[t], f, pos);
            if (sign[f] > 0) inside = false;
        }
        if (inside) {
            found = t;
            break;
        }
        for (int f = 0; f < 4; ++f) {
            const uint32_t n = tet[t].neighbor[f];
            if (sign[f] < 0 || n == 0 || tet[n].stamp >= mark) continue;
            tet[n].stamp = mark;
            if (!walkStack_.Append(static_cast<int32_t>(n))) return KVERR;
        }
    }
    for (int64_t i = 1; i < tet.GetN() && found == 0; ++i)
        if (!tet[i].IsFree() && HoldsExactly(tet[i], pos)) found = static_cast<int32_t>(i);
    if (found == 0) return KVERR;
    // pos on a face or an edge: the tets around it hold it too, each reached
    // across a face pos lies on.
    stamp += 2;
    if (!holding.Append(found)) return KVERR;
    tet[found].stamp = stamp;
    // holding grows while it is walked: a point inside a tet gives one entry, one inside a shared
    // face two, one on an edge the tets around that edge.
    for (int64_t k = 0; k < holding.GetN(); ++k) {
        const Tet& t = tet[holding[k]];
        for (int f = 0; f < 4; ++f) {
            const uint32_t n = t.neighbor[f];
            if (n == 0 || tet[n].stamp == stamp || ExactFaceSign(t, f, pos) != 0 || !HoldsExactly(tet[n], pos))
                continue;
            tet[n].stamp = stamp;
            if (!holding.Append(static_cast<int32_t>(n))) return KVERR;
        }
    }
    return KVOK;
}

KVRESULT KvUnconstrainedDelaunayTet::BuildCavityExactly(const KvVec3& pos, int32_t start, uint32_t& s) {
    KvArray<int32_t, 16> holding;
    if (!LocateExactly(pos, start, holding)) return KVERR;
    auto held = [&holding](uint32_t t) {
        for (int64_t i = 0; i < holding.GetN(); ++i)
            if (holding[i] == static_cast<int32_t>(t)) return true;
        return false;
    };
    // A node at the very same position can only be a corner of a tet that holds pos, so looking at
    // these tets is enough.
    for (int64_t i = 0; i < holding.GetN(); ++i)
        for (int k = 0; k < 4; ++k)
            if (node[tet[holding[i]].node[k]].pos == pos) {
                coincident_ = true;
                return KVERR;
            }
    stamp += 2;
    s = stamp;
    cavity_.Alloc(0, 0);
    for (int64_t i = 0; i < holding.GetN(); ++i) {
        if (!cavity_.Append(holding[i])) return KVERR;
        tet[holding[i]].stamp = s;
    }
    if (!SpreadCavity(pos, cavity_, s)) return KVERR;
    // The tets that hold pos stay: pos is strictly inside each of their
    // faces that is not shared among them, so these faces always pass, and
    // the cavity shrinks at worst to them. The others leave when pos is not
    // well inside a face of theirs, or when they would take a node out of
    // the boundary.
    for (;;) {
        for (int64_t r = 0; r < cavityFace_.GetN(); ++r) {
            const CavityFace f = cavityFace_[r];
            if (f.state != 0) continue;
            // The last two corners are exchanged compared with ExactFaceSign, so here a positive
            // sign means that pos is on the inner side.
            const int sign =
                KvExactOrientationSign(pos, node[f.node[0]].pos, node[f.node[2]].pos, node[f.node[1]].pos);
            const bool kept = held(f.tet);
            if (sign > 0 && (kept || ClearsStarMargin(pos, f))) {
                cavityFace_[r].state = 1;
                continue;
            }
            if (kept || !DropCavityTet(f.tet)) return KVERR;
        }
        // Reached once all live faces have passed. A drop opens new faces with state 0, so the
        // scan runs again; as each further round has taken a tet away, the loop ends.
        const uint32_t lost = SwallowedNode();
        if (lost == kNoNode) return KVOK;
        uint32_t drop = 0;
        for (int64_t i = 0; i < cavity_.GetN() && drop == 0; ++i) {
            const Tet& t = tet[cavity_[i]];
            if (!held(static_cast<uint32_t>(cavity_[i])) &&
                (t.node[0] == lost || t.node[1] == lost || t.node[2] == lost || t.node[3] == lost))
                drop = static_cast<uint32_t>(cavity_[i]);
        }
        if (drop == 0 || !DropCavityTet(drop)) return KVERR;
    }
}

KVRESULT KvUnconstrainedDelaunayTet::InsertNode(const KvVec3& pos, uint32_t key) {
    KvDelaunayEdgeTable& table = edgeTable[currentEdgeTable];
    // The two tables take turns, so the nested call in the rescue below works in the other one,
    // and this call still has its own table when that fails.
    currentEdgeTable ^= 1;
    table.Clear();

    // The new tets will refer to the node by this index. Failing paths take the node off the list
    // again, so the next node gets the same index.
    const int64_t index = node.GetN();
    if (!node.Append(Node{pos, key})) {
        KvExceptionHandler::Notify(1, "KvUnconstrainedDelaunayTet::InsertNode()");
        return KVERR;
    }
    int32_t enclosing;
    if (!BuildCavity(pos, enclosing, cavity_)) {
        node.RemoveLast();
        return KVERR;
    }
    uint32_t s = stamp;
    coincident_ = false;
    // A point on a node of its cavity can never be inserted, and the rescue
    // below would try with the plain empty-sphere test, which on a
    // tessellated sphere takes in the whole mesh.
    for (int64_t i = 0; i < cavity_.GetN(); ++i)
        for (int k = 0; k < 4; ++k)
            if (node[tet[cavity_[i]].node[k]].pos == pos) {
                node.RemoveLast();
                coincident_ = true;
                KvErrorPrintf("No tet includes the node (%s) nodeIdx=%d: a node is already there.\n",
                              pos.Txt(KV_VEC3_PRINT_FORMAT), static_cast<int>(index));
                return KVERR;
            }

    // Star test: every boundary face must see the new node on its inner side
    // by a margin; a tet whose face does not leaves the cavity.
    int nRetry = 0;
    for (int64_t r = 0; r < cavityFace_.GetN(); ++r) {
        CavityFace& f = cavityFace_[r];
        if (f.state != 0) continue;
        if (ClearsStarMargin(pos, f)) {
            f.state = 1;
            continue;
        }
        // In the rescue the cavity grows first; only when that is refused is the tet dropped.
        if (rescue_ && GrowCavityAcross(r, s)) continue;
        if (!DropCavityTet(f.tet)) {
            node.RemoveLast();
            return KVERR;
        }
        ++nRetry;
        if (cavity_.GetN() == 0) {
            node.RemoveLast();
            // The rescue fails quietly: the first try reports.
            if (rescue_) return KVERR;
            // Rounding left the point on the wrong side of a face of its own
            // cavity (nearly cospherical points, the margin keeping the tet
            // beyond out): once more with the plain empty-sphere test, the
            // cavity growing across such faces rather than shrinking.
            const double margin = insphereMargin;
            insphereMargin = 0.0;
            rescue_ = true;
            grown_ = 0;
            // Nested one level deep at most, because rescue_ makes the inner call return above.
            // Flag and margin are put back before anything else is tried.
            const KVRESULT inserted = InsertNode(pos, key);
            rescue_ = false;
            insphereMargin = margin;
            // On success the inner call has added the node and rebuilt the cavity itself.
            // Otherwise the node is appended again for the exact search, and if that works the
            // break goes on to the remodelling with the cavity and the s of that search.
            if (inserted) return KVOK;
            // Points nearly coplanar as well (a ring of nodes around a hole
            // gives slivers whose faces all pass within the tolerances of
            // the point): exact signs place it, the tets that hold it stay
            // in the cavity whatever the margins say.
            if (node.Append(Node{pos, key}) && BuildCavityExactly(pos, enclosing, s)) break;
            node.RemoveLast();
            KvErrorPrintf("No tet includes the node (%s) nodeIdx=%d nRetry=%d.", pos.Txt(KV_VEC3_PRINT_FORMAT),
                          static_cast<int>(index), nRetry);
            if (scale != 1.0 || offset.SquareLength() >= KvTolerance * KvTolerance) {
                const KvVec3 u = pos / scale - offset;
                KvErrorPrintf("UTFM->(%s)\n", u.Txt(KV_VEC3_PRINT_FORMAT));
            }
            KvErrorPrintf("\n");
            return KVERR;
        }
        // Every record before r is settled or dropped and the new ones are at
        // the end: the scan goes on from here, as a restart would.
    }

    // Every face must still belong to a cavity tet, and the records the new
    // tets need must be at hand before the cavity is overwritten.
    int64_t nFace = 0;
    for (int64_t r = 0; r < cavityFace_.GetN(); ++r) {
        if (cavityFace_[r].state == 2) continue;
        ++nFace;
        if (tet[cavityFace_[r].tet].stamp != s) {
            KvErrorPrintf("KvUnconstrainedDelaunayTet::InsertNode()\n");
            KvErrorPrintf("  Failed to re-model the cavity.\n");
            node.RemoveLast();
            return KVERR;
        }
    }
    if (rescue_ && SwallowedNode() != kNoNode) {
        node.RemoveLast();
        return KVERR;
    }
    // How many records are still missing once cavity slots and free ones are used: 4 faces, 1
    // cavity tet and no free records give 3. Storage is reserved here because RemodelCavity
    // overwrites the old tets and could not be undone halfway.
    const int64_t extra = nFace - cavity_.GetN() - freeTet.GetN();
    if ((extra > 0 && !tet.Reserve(tet.GetN() + extra)) || !table.Reserve(3 * nFace) ||
        !recentTet.Alloc(nFace, 0)) {
        KvExceptionHandler::Notify(1, "KvUnconstrainedDelaunayTet::InsertNode()");
        node.RemoveLast();
        return KVERR;
    }
    RemodelCavity(static_cast<uint32_t>(index), cavityFace_, cavity_, table);
    // A cavity can have more tets than faces: with 14 tets and 12 faces the last two slots are
    // left over. They get node 0 twice, which no real tet has, and go to the free list.
    for (int64_t c = nFace; c < cavity_.GetN(); ++c) {
        Tet& r = tet[cavity_[c]];
        r.node[0] = r.node[1] = 0;
        freeTet.Append(cavity_[c]);
    }
    return KVOK;
}

// ---- Node lattice -------------------------------------------------------------

void KvUnconstrainedDelaunayNodeLattice::CleanUp() {
    failed.Set(0, nullptr);
    nodeList.Set(0, nullptr);
    longestAxis = 0;
    resolution[0] = resolution[1] = resolution[2] = 1;
    box.Begin();
    cellBegin_.Set(0, nullptr);
    cellEnd_.Set(0, nullptr);
    cellItem_.Set(0, nullptr);
}

KVRESULT KvUnconstrainedDelaunayNodeLattice::AddNode(const KvVec3& pos, uint32_t key) {
    if (!nodeList.Append(Item{pos, key})) return KVERR;
    if (box.first) box.Begin(pos);
    else box.Add(pos);
    return KVOK;
}

KVRESULT KvUnconstrainedDelaunayNodeLattice::MakeLattice() {
    const double tol = KvTolerance;
    // The tolerance gives a flat box some thickness, and the extra 2 percent keeps nodes with the
    // largest coordinates off the upper end, which the half-open cell test below would refuse.
    KvVec3 lo = box.min - KvVec3(tol, tol, tol);
    KvVec3 hi = box.max + KvVec3(tol, tol, tol);
    const KvVec3 c = (lo + hi) * 0.5;
    lo = c + (lo - c) * 1.02;
    hi = c + (hi - c) * 1.02;
    latticeMin = lo;
    latticeMax = hi;
    const KvVec3 s = hi - lo;
    if (s.x > s.y && s.x > s.z) longestAxis = 0;
    else if (s.y > s.z) longestAxis = 1;
    else longestAxis = 2;

    const int64_t nNode = nodeList.GetN();
    const int64_t nCell = nNode / 30;
    KvPrintf("# of Cell on Average (before div in longest axis)=%d\n", static_cast<int>(nCell));
    KvPrintf("BBX Dimension %lf %lf %lf\n", s.x, s.y, s.z);
    if (nCell == 0) {
        resolution[0] = resolution[1] = resolution[2] = 1;
    } else {
        // h is the side of a cube that holds about 30 nodes on average. 240 nodes in an 8 x 4 x 2
        // box give nCell = 8, h = 2 and 4 x 2 x 1 cells; doubling the longest axis makes it 8 x 2
        // x 1.
        const double h = std::cbrt(std::fabs(s.x * s.y * s.z) / static_cast<double>(nCell));
        if (h < tol) {
            resolution[0] = resolution[1] = resolution[2] = 60;
        } else {
            for (int i = 0; i < 3; ++i) {
                const double r = s[i] / h;
                resolution[i] = r >= 1.0 ? (r < 1e9 ? static_cast<int>(r) : 1000000000) : 1;
            }
        }
    }
    resolution[longestAxis] *= 2;
    // A long, thin box could ask for far more cells than nodes (and for more
    // storage than there is): the largest count is halved until the cells
    // are at most a few per node.
    const int64_t cellLimit = 8 * nNode + 1024;
    while (static_cast<int64_t>(resolution[0]) * resolution[1] * resolution[2] > cellLimit) {
        int a = 0;
        for (int i = 1; i < 3; ++i)
            if (resolution[i] > resolution[a]) a = i;
        resolution[a] = std::max(1, resolution[a] / 2);
    }
    KvPrintf("Lattice resolution=(%d,%d,%d)\n", resolution[0], resolution[1], resolution[2]);

    const int64_t total = static_cast<int64_t>(resolution[0]) * resolution[1] * resolution[2];
    if (!cellBegin_.Alloc(total, 0) || !cellEnd_.Alloc(total, 0) || !cellItem_.Alloc(nNode, 0)) {
        KvErrorPrintf("KvLattice3d::Create()\n");
        KvErrorPrintf("  Low memory warning!!\n");
        cellBegin_.Set(0, nullptr);
        cellEnd_.Set(0, nullptr);
        cellItem_.Set(0, nullptr);
        return KVERR;
    }
    // Cells by counting sort: each node's cell, then the cells' ranges.
    KvArray<int64_t> nodeCell;
    if (!nodeCell.Alloc(nNode, 0)) return KVERR;
    const KvVec3 size(s.x / resolution[0], s.y / resolution[1], s.z / resolution[2]);
    int64_t previous = 0;
    for (int64_t i = 0; i < nNode; ++i) {
        const KvVec3& p = nodeList[i].pos;
        // Cell 0 takes nodes that fail the box test, and the previous node's cell those that only
        // fail the index test, so each node gets a cell and none is lost.
        int64_t cell = 0;
        if (p.x >= lo.x && p.x < hi.x && p.y >= lo.y && p.y < hi.y && p.z >= lo.z && p.z < hi.z) {
            int idx[3];
            bool ok = true;
            for (int a = 0; a < 3; ++a) {
                const double f = (p[a] - lo[a]) / size[a];
                idx[a] = f >= 0.0 && f < 2e9 ? static_cast<int>(f) : -1;
                if (idx[a] < 0 || idx[a] >= resolution[a]) ok = false;
            }
            if (ok) {
                cell = CellIndex(idx[0], idx[1], idx[2]);
            } else {
                KvErrorPrintf("KvLattice3d::GetBlockIndex()\n");
                KvErrorPrintf("  Failed the secondary screening.\n");
                cell = previous;
            }
        }
        nodeCell[i] = cell;
        previous = cell;
    }
    // cellEnd_ first counts the nodes of a cell, then serves as its write position: counts 2, 0, 3
    // give begins 0, 2, 2, and after the last loop ends 2, 2, 5. Nodes in a cell keep their input
    // order.
    for (int64_t c = 0; c < total; ++c) cellEnd_[c] = 0;
    for (int64_t i = 0; i < nNode; ++i) ++cellEnd_[nodeCell[i]];
    int64_t start = 0;
    for (int64_t c = 0; c < total; ++c) {
        cellBegin_[c] = start;
        start += cellEnd_[c];
        cellEnd_[c] = cellBegin_[c];
    }
    for (int64_t i = 0; i < nNode; ++i) cellItem_[cellEnd_[nodeCell[i]]++] = nodeList[i];
    return KVOK;
}

void KvUnconstrainedDelaunayNodeLattice::CoarsePass(KvUnconstrainedDelaunayTet& tri, int attempt,
                                                    KvProgressCounter& progress) {
    // Raster order: x, y, z from outer to inner loop; then y, x, z; then z, y, x.
    static constexpr int kOrder[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}};
    // Takes one node from each cell that has any, so a coarse mesh spans the whole box before the
    // denser filling. attempt changes the order of the axes, so a new attempt meets the nodes in
    // another sequence.
    const int* order = kOrder[attempt % 3];
    int idx[3];
    for (idx[order[0]] = 0; idx[order[0]] < resolution[order[0]]; ++idx[order[0]])
        for (idx[order[1]] = 0; idx[order[1]] < resolution[order[1]]; ++idx[order[1]])
            for (idx[order[2]] = 0; idx[order[2]] < resolution[order[2]]; ++idx[order[2]]) {
                const int64_t c = CellIndex(idx[0], idx[1], idx[2]);
                if (cellEnd_[c] == cellBegin_[c]) continue;
                const Item& item = cellItem_[cellBegin_[c]];
                // A node that fails stays in its cell and gets a second chance in the serpentine
                // pass.
                if (!tri.InsertNode(item.pos, item.key)) continue;
                progress.Increment();
                cellItem_[cellBegin_[c]] = cellItem_[cellEnd_[c] - 1];
                --cellEnd_[c];
            }
}

void KvUnconstrainedDelaunayNodeLattice::SerpentinePass(KvUnconstrainedDelaunayTet& tri, int attempt,
                                                        KvProgressCounter& progress) {
    // Visits the cells in a zigzag, so each cell shares a side with the one before and walks start
    // near the next node: with 3 cells along d the order is 0, 1, 2, then 2, 1, 0 in the next row.
    // The longest axis l moves slowest.
    const int l = longestAxis;
    int d = l == 0 ? 1 : 0;
    int e = l == 2 ? 1 : 2;
    if (attempt % 2 == 1) std::swap(d, e);
    int cur[3] = {0, 0, 0};
    int dir[3] = {1, 1, 1};
    while (cur[l] < resolution[l]) {
        const int64_t c = CellIndex(cur[0], cur[1], cur[2]);
        for (int64_t i = cellBegin_[c]; i < cellEnd_[c]; ++i) {
            progress.Increment();
            const Item& item = cellItem_[i];
            if (!tri.InsertNode(item.pos, item.key)) failed.Append(item);
        }
        cellEnd_[c] = cellBegin_[c];
        cur[d] += dir[d];
        if (cur[d] < 0 || cur[d] >= resolution[d]) {
            cur[d] -= dir[d];
            dir[d] = -dir[d];
            cur[e] += dir[e];
            // At the end of a layer both directions have been turned, so the next layer along l
            // starts right beside the last cell.
            if (cur[e] < 0 || cur[e] >= resolution[e]) {
                cur[e] -= dir[e];
                dir[e] = -dir[e];
                cur[l] += 1;
            }
        }
    }
}

KVRESULT KvUnconstrainedDelaunayNodeLattice::InsertAllNode(KvUnconstrainedDelaunayTet& tri, int attempt,
                                                           double tolerance) {
    if (!MakeLattice()) {
        // Without cells nothing is inserted in this attempt: every node fails.
        failed.Set(0, nullptr);
        for (int64_t i = 0; i < nodeList.GetN(); ++i) failed.Append(nodeList[i]);
        tri.MakeInitialTet(nodeList.GetN(), box.min, box.max, 1.0);
        return failed.GetN() == 0 ? KVOK : KVERR;
    }
    KvProgressCounter progress;
    progress.Begin(nodeList.GetN());
    tri.MakeInitialTet(nodeList.GetN(), box.min, box.max, 1.0);
    // Set after MakeInitialTet, whose CleanUp puts both tolerances back to KvTolerance.
    tri.starTolerance = tolerance;
    tri.walkTolerance = tolerance;
    if (tri.tensorField && tri.IsAnisotropic()) tri.AddMetricGuardNode(box.min, box.max);
    CoarsePass(tri, attempt, progress);
    SerpentinePass(tri, attempt, progress);
    progress.End();
    RetryFailedNode(tri);
    return failed.GetN() == 0 ? KVOK : KVERR;
}

KVRESULT KvUnconstrainedDelaunayNodeLattice::RetryFailedNode(KvUnconstrainedDelaunayTet& tri) {
    if (failed.GetN() == 0) return KVOK;
    // Each insertion changes the mesh, so a node that failed before may fit now. Rounds go on
    // until the list is empty or a round inserts nothing.
    for (;;) {
        const int64_t count = failed.GetN();
        int64_t inserted = 0;
        // Backward, because the entry moved into slot i from the end was already tried in this
        // round.
        for (int64_t i = count - 1; i >= 0; --i) {
            if (!tri.InsertNode(failed[i].pos, failed[i].key)) continue;
            failed[i] = failed[failed.GetN() - 1];
            failed.Alloc(failed.GetN() - 1, 0);
            ++inserted;
        }
        if (failed.GetN() == 0) break;
        if (inserted == 0) {
            KvPrintf("%d nodes could not be inserted.\n", static_cast<int>(count));
            break;
        }
    }
    if (failed.GetN() == 0) KvPrintf("All once-failed nodes have been successfully inserted.\n");
    // KVOK says only that the retry ran; InsertAllNode looks at failed for the outcome.
    return KVOK;
}
