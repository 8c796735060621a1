// Sector const edges on cylindrical face groups: face groups (alone or in
// pairs) that fit a cylinder are cut into 60-degree sectors around its axis,
// pairs that fit nothing by the direction their normals face around an
// estimated axis; the edges between differently marked polygons become
// const edges.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "kernel/cylinder_sectors.h"

namespace {

// Gives polygons a small sector number in their scratch word and turns the borders between
// different numbers into const edges. AddConstEdgeByFaceGroupCylinder fits cylinders to face
// groups, hands the records to ConstrainCylinderSector and then the pairs that did not fit to
// ConstrainFaceGroupPairSector; both end in ConstrainSectorBoundary. Zero in the scratch word
// means that a polygon is outside the set being worked on, so each pass puts its marks back to
// zero before the next one starts. One set of polygon pairs runs through all passes, which gives
// cylinders precedence over pairs.
constexpr int32_t kSectorMark = 0xFFFF;

// The mask drops the flag bits that MergeFlatRegions keeps above the low 16, so 0x30002 still
// reads as sector 2.
int32_t SectorOf(KvShellPolygonHandle p) { return p->payload.Scratch() & kSectorMark; }

}  // namespace

// Compares each polygon with the neighbour across each of its sides and puts a two-vertex const
// edge where the sectors differ. The marks must already be set, and the caller clears them
// afterwards.
int JdShellGroup::ConstrainSectorBoundary(JdShellHandle shell, int64_t n, const KvShellPolygonHandle* polygons,
                                          JdShellEdgeSet& pairs) {
    JdShell* s = GetShell(shell);
    if (!s) return 1;
    const KvShell& shl = s->shl;
    for (int64_t k = 0; k < n; ++k) {
        const KvShellPolygonHandle p = polygons[k];
        const KvShellCornerList corners = p->payload.vertexList;
        const int64_t m = corners.GetN();
        for (int64_t i = 0; i < m; ++i) {
            const KvShellPolygonHandle q = s->GetNeighborPolygon(p, i);
            // A side without a neighbour, or next to an unmarked polygon, is no border between
            // sectors.
            if (!q || SectorOf(q) == 0) continue;
            const uint32_t keys[2] = {shl.GetSearchKey(p), shl.GetSearchKey(q)};
            if (pairs.FindElement(2, keys)) continue;
            // The pair is recorded before the sectors are compared. It is therefore examined once,
            // whichever polygon comes first, and a later group sharing this set does not reopen it
            // even if its own sectors differ there.
            pairs.AddElement(2, keys, 1);
            const KvShellVertexHandle piece[2] = {corners[i], corners[(i + 1) % m]};
            if (SectorOf(p) == SectorOf(q) || s->IsEdgePieceConstrained(piece[0], piece[1]) == 1) continue;
            KvShellConstEdgeHandle current = AddConstEdge(shell, 2, piece, 0);
            // Joins the new edge at both ends with the const edge it continues, so that a border
            // grows into one long edge. A vertex with one const edge is a free end and one with
            // three or more is a junction; both stay as they are.
            for (KvShellVertexHandle v : piece) {
                KvShellConstEdgeList at;
                s->FindConstEdgeFromVertex(v, at);
                if (!current || at.GetN() != 2) continue;
                const KvShellConstEdgeHandle other = at[0] == current ? at[1] : at[0];
                // The merge keeps other, so current must follow it before the second end is looked
                // up. If the list names current twice, there is nothing to merge.
                if (other != current && MergeConstEdge(shell, other, current)) current = other;
            }
        }
    }
    return 1;
}

// Marks the polygons of both face groups by which of six directions their normals face most. It
// returns 0 before marking anything when no axis can be found, so that return needs no clean-up.
int JdShellGroup::ConstrainFaceGroupPairSector(JdShellHandle shell, const JdShellFaceGroupQuad& quad,
                                               JdShellEdgeSet& pairs) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvArray<KvShellPolygonHandle> polygons, second;
    s->GetFaceGroupLivePolygon(polygons, quad.faceGroup[0]);
    s->GetFaceGroupLivePolygon(second, quad.faceGroup[1]);
    for (KvShellPolygonHandle p : second) polygons.Append(p);
    std::vector<KvVec3> normals;
    for (KvShellPolygonHandle p : polygons) normals.push_back(s->shl.GetNormalOfPolygon(p));
    KvVec3 axis;
    // A usable axis lies across the normals, as it does on a cylinder. The limit is the cosine of
    // 45 degrees: a normal at 60 degrees to the axis gives 0.5 and passes, one at 30 degrees gives
    // 0.87 and rules the axis out.
    bool usable = KvGetLeastSquareNormal(axis, static_cast<int64_t>(normals.size()), normals.data()) == 1;
    for (const KvVec3& normal : normals)
        if (std::fabs(normal.Dot(axis)) > 0.707106781187) usable = false;
    if (!usable) {
        // The mean direction of the normals serves as the axis instead. Normals that cancel out
        // leave a sum near zero, which has no direction to normalize.
        axis = KvVec3(0, 0, 0);
        for (const KvVec3& normal : normals) axis += normal;
        if (!(axis.Length() > KvTolerance) || axis.Normalize() != 1) return 0;
    }
    const KvVec3 u = axis.GetArbitraryPerpendicularVector(), w = axis.Cross(u);
    const KvVec3 direction[6] = {axis, u, w, axis * -1.0, u * -1.0, w * -1.0};
    for (size_t i = 0; i < normals.size(); ++i) {
        int best = 0;
        // The strict comparison gives a tie to the lower index. With axis, u and w along z, x and
        // y, the normal (0.6, 0.8, 0) scores 0, 0.6, 0.8, 0, -0.6 and -0.8, so best is 2 and the
        // mark 3. The added 1 keeps index 0 apart from unmarked.
        for (int k = 1; k < 6; ++k)
            if (normals[i].Dot(direction[k]) > normals[i].Dot(direction[best])) best = k;
        polygons[static_cast<int64_t>(i)]->payload.Scratch() = best + 1;
    }
    const int result = ConstrainSectorBoundary(shell, polygons.GetN(), polygons.GetArray(), pairs);
    for (KvShellPolygonHandle p : polygons) p->payload.Scratch() = 0;
    return result;
}

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
// These flags sit above the 16 sector bits. kVisited stops a polygon from starting another region,
// kInRegion tells the members of the region being gathered.
constexpr int32_t kVisited = 0x10000;
constexpr int32_t kInRegion = 0x20000;

int32_t& Mark(KvShellPolygonHandle p) { return p->payload.Scratch(); }

KvListItem<KvFittingCylinder>* CreateRecord(KvListContainer<KvFittingCylinder>& records) {
    auto* item = records.Create();
    if (item) item->payload.Initialize();
    return item;
}

// The root and every record merged below it, each once, marked visited.
std::vector<KvFittingCylinder*> CollectGroup(KvFittingCylinder* root) {
    std::vector<KvFittingCylinder*> group;
    std::vector<KvFittingCylinder*> work{root};
    while (!work.empty()) {
        KvFittingCylinder* c = work.back();
        work.pop_back();
        // A record reached twice is taken once, which also ends the walk if members lead back to
        // each other. ConstrainCylinderSector reads the same flag to skip the records gathered
        // here.
        if (c->visited == 1) continue;
        c->visited = 1;
        group.push_back(c);
        // Pushed from last to first, so that the stack hands them out in list order.
        for (int64_t k = c->groupMember.GetN(); k > 0; --k) work.push_back(c->groupMember[k - 1]);
    }
    return group;
}

// Sector 1..6 of each polygon's centre around v's axis, counted from ref.
void MarkBySector(const KvShell& shl, const std::vector<KvShellPolygonHandle>& polygons, const KvFittingCylinder& v,
                  const KvVec3& rootAxis, const KvVec3& ref) {
    for (KvShellPolygonHandle p : polygons) {
        const int64_t n = shl.GetNumVertexOfPolygon(p);
        const KvShellVertexHandle* corner = shl.GetVertexListOfPolygon(p);
        KvVec3 c(0, 0, 0);
        for (int64_t i = 0; i < n; ++i) {
            KvVec3 x;
            shl.GetVertexPosition(x, corner[i]);
            c += x;
        }
        if (n > 0) c = c * (1.0 / static_cast<double>(n));
        // Dropping the part along the axis leaves the centre in the plane through the origin, so
        // its height on the cylinder has no effect on the angle.
        const KvVec3 projected = c - v.axis * (c - v.origin).Dot(v.axis);
        KvVec3 d = projected - v.origin;
        // A centre on the axis has no direction. It is left near zero, and its angle then comes
        // out at about 90 or 270 degrees.
        if (d.Length() > KvTolerance) d.Normalize();
        // Rounding can push the dot product just past 1, where acos would give NaN.
        double t = std::acos(std::clamp(d.Dot(ref), -1.0, 1.0));
        // acos covers only half a turn, so the sign of the cross product picks the half. A centre
        // 30 degrees from ref is in sector 1 on one side; on the other it becomes 330 degrees, and
        // 330 / 60 = 5.5 gives sector 6.
        if (d.Cross(ref).Dot(rootAxis) < 0.0) t = 2.0 * std::numbers::pi - t;
        t = std::clamp(t, 0.0, 2.0 * std::numbers::pi);
        Mark(p) = 1 + static_cast<int32_t>(std::floor(t / (60.0 * kDegree)));
    }
}

// A triangle whose two other-marked neighbours agree, across edges flat
// within a degree, joins their sector.
void AbsorbLoneTriangles(const JdShell& s, const std::vector<KvShellPolygonHandle>& polygons) {
    // Marks change in place, so a later triangle compares itself with the new sector of one
    // handled before it.
    for (KvShellPolygonHandle p : polygons) {
        if (s.shl.GetNumVertexOfPolygon(p) != 3) continue;
        const int32_t own = SectorOf(p);
        int differing = 0;
        int32_t other[3] = {0, 0, 0};
        double steepest = 0.0;
        for (int64_t i = 0; i < 3; ++i) {
            const KvShellPolygonHandle q = s.GetNeighborPolygon(p, i);
            if (!q || SectorOf(q) == own) continue;
            other[differing++] = SectorOf(q);
            steepest = std::max(steepest, s.shl.ComputeDihedralAngle(p, q));
        }
        // A triangle marked 2 beside 3, 3 and 2, with bends of 0.2 and 0.5 degrees towards the
        // first two, becomes 3. With 3 and 4 beside it, or a bend of 1 degree or more, it keeps
        // its mark.
        if (differing == 2 && other[0] == other[1] && steepest < 1.0 * kDegree) Mark(p) = other[0];
    }
}

// Largest minus smallest signed angle of the region's normals from its
// first one around the axis (0 included).
double NormalSpread(const KvShell& shl, const std::vector<KvShellPolygonHandle>& region, const KvVec3& axis) {
    // The region must not be empty. Angles of 0, 10 and -4 degrees give a spread of 14.
    const KvVec3 first = shl.GetNormalOfPolygon(region[0]);
    double lo = 0.0, hi = 0.0;
    for (KvShellPolygonHandle p : region) {
        const KvVec3 n = shl.GetNormalOfPolygon(p);
        double t = std::acos(std::clamp(n.Dot(first), -1.0, 1.0));
        if (n.Cross(first).Dot(axis) < 0.0) t = -t;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    return hi - lo;
}

// Regions of one sector that border exactly one other sector and hardly
// turn around the axis join that sector.
void MergeFlatRegions(const JdShell& s, const std::vector<KvShellPolygonHandle>& polygons, const KvVec3& axis) {
    for (KvShellPolygonHandle seed : polygons) {
        if (Mark(seed) & kVisited) continue;
        const int32_t sector = SectorOf(seed);
        std::vector<KvShellPolygonHandle> region{seed};
        Mark(seed) |= kVisited | kInRegion;
        std::vector<int32_t> others;
        // Walked by index because the region grows during the loop; each polygon added has its own
        // neighbours examined in turn.
        for (size_t k = 0; k < region.size(); ++k) {
            const KvShellPolygonHandle p = region[k];
            for (int64_t i = 0; i < s.shl.GetNumVertexOfPolygon(p); ++i) {
                const KvShellPolygonHandle q = s.GetNeighborPolygon(p, i);
                if (!q || SectorOf(q) == 0) continue;
                if (SectorOf(q) != sector) {
                    // Two different sectors already rule the merge out, so the list stops growing
                    // there.
                    if (others.size() < 2 && std::find(others.begin(), others.end(), SectorOf(q)) == others.end())
                        others.push_back(SectorOf(q));
                } else if (!(Mark(q) & kInRegion)) {
                    // Membership is tested by kInRegion and not by kVisited: after a merge this
                    // sector may hold polygons visited in an earlier region, and they belong to
                    // this one as well.
                    Mark(q) |= kVisited | kInRegion;
                    region.push_back(q);
                }
            }
        }
        for (KvShellPolygonHandle p : region) Mark(p) &= ~kInRegion;
        if (others.size() != 1 || !(NormalSpread(s.shl, region, axis) < 15.0 * kDegree)) continue;
        // The plain assignment also drops kVisited, so members further down the list can seed
        // again, now as part of the larger sector.
        for (KvShellPolygonHandle p : region) Mark(p) = others[0];
    }
}

}  // namespace

int JdShellGroup::ConstrainCylinderSector(JdShellHandle shell, KvListContainer<KvFittingCylinder>& cylinders,
                                          JdShellEdgeSet& pairs) {
    JdShell* s = GetShell(shell);
    if (!s) return 1;
    if (!s->shl.GetSearchTable()) return 0;
    std::vector<KvFittingCylinder*> order;
    for (auto* it = cylinders.FindNext(nullptr); it; it = cylinders.FindNext(it)) {
        it->payload.visited = 0;
        order.push_back(&it->payload);
    }
    s->shl.SetPolygonScratchAll(0);
    // The record that opens a group lends its origin and axis to the whole group, and polygon
    // pairs recorded for a wide arc are closed to narrower ones, so the largest arc goes first.
    // Equal arcs keep their list order.
    std::stable_sort(order.begin(), order.end(),
                     [](const KvFittingCylinder* a, const KvFittingCylinder* b) { return a->arcAngle > b->arcAngle; });
    KvPrintf("Constraining Edges.\n");
    for (KvFittingCylinder* v : order) {
        if (v->visited == 1) continue;
        KvFittingCylinder* root = v;
        while (root->groupHead) root = root->groupHead;
        KvVec3 ref = root->axis.GetArbitraryPerpendicularVector();
        ref.Normalize();
        std::vector<KvShellPolygonHandle> set;
        for (KvFittingCylinder* member : CollectGroup(root))
            for (KvShellPolygonHandle p : member->polygonList)
                if (Mark(p) == 0) {
                    // The provisional 1 keeps a polygon listed by several records from entering
                    // twice; MarkBySector overwrites it.
                    Mark(p) = 1;
                    set.push_back(p);
                }
        MarkBySector(s->shl, set, *v, root->axis, ref);
        // The next two steps change marks as they go, so their result depends on the order;
        // sorting makes them start from the lowest sector.
        std::stable_sort(set.begin(), set.end(),
                         [](KvShellPolygonHandle a, KvShellPolygonHandle b) { return SectorOf(a) < SectorOf(b); });
        AbsorbLoneTriangles(*s, set);
        MergeFlatRegions(*s, set, root->axis);
        ConstrainSectorBoundary(shell, static_cast<int64_t>(set.size()), set.data(), pairs);
        for (KvShellPolygonHandle p : set) Mark(p) = 0;
    }
    return 1;
}

// Tries both groups together as one cylinder and, if that fails, as one conic surface with its own
// limits. Either success returns 1, and the caller keeps the record in the same way.
int JdShellGroup::TestFaceGroupPairCylinder(KvFittingCylinder& cylinder, JdShellHandle shell, const double* minArc,
                                            const JdShellFaceGroupHandle pair[2]) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvArray<KvShellPolygonHandle> polygons, second;
    s->GetFaceGroupLivePolygon(polygons, pair[0]);
    s->GetFaceGroupLivePolygon(second, pair[1]);
    for (KvShellPolygonHandle p : second) polygons.Append(p);
    cylinder.Initialize();
    const double neighbour = 36.0 * kDegree, deviation = 20.0 * kDegree;
    if (KvTestPolygonGroupFitCylinder(cylinder, s->shl, polygons.GetN(), polygons.GetArray(), minArc, &neighbour,
                                      &deviation, 0, 0) == 1)
        return 1;
    const double normalAngle = 45.0 * kDegree, radiusError = 0.035;
    return KvTestPolygonGroupFitConicSurface(cylinder, s->shl, polygons.GetN(), polygons.GetArray(), 0, &normalAngle,
                                             &radiusError) == 1
               ? 1
               : 0;
}

namespace {

bool Contains(const KvArray<JdShellFaceGroupHandle>& list, JdShellFaceGroupHandle fg) {
    return std::find(list.begin(), list.end(), fg) != list.end();
}

}  // namespace

int JdShellGroup::AddConstEdgeByFaceGroupCylinder(JdShellHandle shell, const double* minArc) {
    JdShell* s = GetShell(shell);
    if (!s || !minArc) return 1;
    // Declared before the container that uses it, so that it is destroyed after it.
    KvListAllocator<KvFittingCylinder> pool(128);
    KvListContainer<KvFittingCylinder> records(&pool);
    // One spare record waits for the next fit. A failed attempt reuses it, a success keeps it and
    // creates another, and a null item ends the loop over the face groups.
    KvListItem<KvFittingCylinder>* item = CreateRecord(records);
    KvFittingCylinder* r = item ? &item->payload : nullptr;
    std::vector<JdShellFaceGroupQuad> quads;
    const double neighbour = 36.0 * kDegree, deviation = 20.0 * kDegree;
    // Each face group alone, else with a partner across two of its boundary const edges.
    auto fits = [&](JdShellFaceGroupHandle f) {
        KvArray<KvShellPolygonHandle> polygons;
        s->GetFaceGroupLivePolygon(polygons, f);
        r->Initialize();
        if (KvTestPolygonGroupFitCylinder(*r, s->shl, polygons.GetN(), polygons.GetArray(), minArc, &neighbour,
                                          &deviation, 0, 1) == 1)
            return true;
        KvArray<KvShellConstEdgeHandle> boundary;
        KvArray<KvShellVertexHandle> corners;
        if (!s->GetFaceGroupBoundaryLoop(boundary, corners, f)) return false;
        for (int64_t i = 0; i < boundary.GetN(); ++i) {
            KvArray<JdShellFaceGroupHandle> along;
            s->FindFaceGroupFromConstEdge(along, boundary[i]);
            for (JdShellFaceGroupHandle d : along) {
                // Partners need a larger key, so a pair is tried from one side only and f is not
                // paired with itself.
                if (d->payload.key <= f->payload.key) continue;
                // Starting after i makes the partner touch two entries of the boundary. A partner
                // on entries 0, 2 and 3 is tried for (0, 2), (0, 3) and (2, 3) and can leave three
                // quads; the shared pairs set keeps the repeats from adding edges again.
                for (int64_t m = i + 1; m < boundary.GetN(); ++m) {
                    KvArray<JdShellFaceGroupHandle> alongM;
                    s->FindFaceGroupFromConstEdge(alongM, boundary[m]);
                    if (!Contains(alongM, d)) continue;
                    const JdShellFaceGroupHandle pair[2] = {f, d};
                    if (TestFaceGroupPairCylinder(*r, shell, minArc, pair) == 1) return true;
                    JdShellFaceGroupQuad quad;
                    quad.faceGroup[0] = f;
                    quad.faceGroup[1] = d;
                    quad.constEdge[0] = boundary[i];
                    quad.constEdge[1] = boundary[m];
                    // The quad stays in the list even if f later fits together with another
                    // partner.
                    quads.push_back(quad);
                }
            }
        }
        return false;
    };
    for (JdShellFaceGroupHandle f = s->FindNextFaceGroup(nullptr); f && item; f = s->FindNextFaceGroup(f)) {
        if (!fits(f)) continue;
        item = CreateRecord(records);
        r = item ? &item->payload : nullptr;
    }
    if (item) records.Delete(item);  // the last one holds no fit
    JdShellEdgeSet pairs(4096);
    pairs.EnableAutoResizing();
    ConstrainCylinderSector(shell, records, pairs);
    for (const JdShellFaceGroupQuad& quad : quads) ConstrainFaceGroupPairSector(shell, quad, pairs);
    return 1;
}
