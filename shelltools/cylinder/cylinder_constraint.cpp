// Const edges on cylinder groups: every polygon gets the 60° sector of its
// normal around the group's axis, nearly flat small sectors join their
// neighbour, and const edges run where the sector changes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/fixed_key_hash_table.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/cylinder/cylindrical_surface.h"

namespace {

// Works group by group, widest arc first, with the polygons' scratch words as shared state: 0
// means outside the current group, otherwise the low bits hold a sector label and two flags steer
// the patch growth. Labelling comes first, then merging, which leaves kDone on the whole group,
// then the borders, which compare whole marks. The marks return to 0 before the next group starts.
// The table of polygon pairs lives on across groups, so a pair met in two groups is decided by the
// first.
constexpr int32_t kDone = 0x10000;
// Set while a patch grows and cleared when it is complete, apart from kDone, so that a patch grown
// again after a merge can run through polygons finished earlier.
constexpr int32_t kInPatch = 0x20000;
constexpr int32_t kLabelBits = 0xFFFF;

int32_t& Mark(KvShellPolygonHandle p) { return p->payload.Scratch(); }

// The cylinders of the group under the top of c's group, each once.
std::vector<KvFittingCylinder*> CollectGroup(KvFittingCylinder* c) {
    KvFittingCylinder* top = c;
    while (top->groupHead) top = top->groupHead;
    // The walk starts at the top because groupMember links lead downwards; starting at c would
    // miss its siblings.
    std::vector<KvFittingCylinder*> group, work{top};
    while (!work.empty()) {
        KvFittingCylinder* t = work.front();
        work.front() = work.back();
        work.pop_back();
        if (t->visited == 1) continue;
        t->visited = 1;
        group.push_back(t);
        for (KvFittingCylinder* m : t->groupMember) work.push_back(m);
    }
    return group;
}

void LabelSectors(const KvShell& shell, const std::vector<KvShellPolygonHandle>& polygons, const KvVec3& a,
                  const KvVec3& e) {
    for (KvShellPolygonHandle p : polygons) {
        const KvVec3 n = shell.GetNormalOfPolygon(p);
        // Rounding can push the dot product slightly past 1, where acos has no value, hence the
        // clamp.
        double c = std::acos(std::clamp(n.Dot(e), -1.0, 1.0));
        // acos covers half a turn; the cross product picks the side. A normal 100° clockwise from
        // e about a keeps 100° and gets label 2, one 100° counterclockwise becomes 260° and gets
        // label 5.
        if (n.Cross(e).Dot(a) < 0.0) c = 2.0 * M_PI - c;
        c = std::clamp(c, 0.0, 2.0 * M_PI);
        // Labels start at 1 because a mark of 0 stands for a polygon outside the group.
        Mark(p) = 1 + static_cast<int32_t>(std::floor(c / (M_PI / 3.0)));
    }
}

// A connected set of polygons with one label. neighbourLabels stops counting at 2: 0 is no
// neighbouring sector, 1 is exactly one, held in neighbourLabel, and 2 is several.
struct Patch {
    std::vector<KvShellPolygonHandle> polygons;
    int32_t neighbourLabel = 0;
    int neighbourLabels = 0;
};

Patch GrowPatch(const KvShell& shell, const KvShellSearchTable& table, KvShellPolygonHandle seed) {
    Patch patch;
    const int32_t label = Mark(seed) & kLabelBits;
    Mark(seed) = label | kDone | kInPatch;
    std::vector<KvShellPolygonHandle> work{seed};
    patch.polygons.push_back(seed);
    while (!work.empty()) {
        const KvShellPolygonHandle p = work.front();
        work.front() = work.back();
        work.pop_back();
        for (int64_t i = 0; i < shell.GetNumVertexOfPolygon(p); ++i) {
            const KvShellPolygonHandle q = table.GetNeighborPolygon(&shell, p, i);
            // Shell borders and polygons outside the group neither extend the patch nor count as a
            // neighbouring sector.
            if (!q || (Mark(q) & kLabelBits) == 0) continue;
            const int32_t l = Mark(q) & kLabelBits;
            if (l == label) {
                if (Mark(q) & kInPatch) continue;
                Mark(q) = label | kDone | kInPatch;
                work.push_back(q);
                patch.polygons.push_back(q);
            } else if (patch.neighbourLabels == 0) {
                patch.neighbourLabel = l;
                patch.neighbourLabels = 1;
            } else if (patch.neighbourLabels == 1 && l != patch.neighbourLabel) {
                patch.neighbourLabels = 2;
            }
        }
    }
    // Drops kInPatch and keeps label and kDone: 0x30003 becomes 0x10003.
    for (KvShellPolygonHandle p : patch.polygons) Mark(p) &= 0x1FFFF;
    return patch;
}

// Largest minus smallest signed angle of the patch's normals from its first.
double NormalSpread(const KvShell& shell, const Patch& patch, const KvVec3& a) {
    const KvVec3 f = shell.GetNormalOfPolygon(patch.polygons[0]);
    // The first normal is its own zero, so both bounds start there. Angles of +5° and −4° give a
    // spread of 9°.
    double lo = 0.0, hi = 0.0;
    for (size_t i = 1; i < patch.polygons.size(); ++i) {
        const KvVec3 n = shell.GetNormalOfPolygon(patch.polygons[i]);
        double t = std::acos(std::clamp(f.Dot(n), -1.0, 1.0));
        if (f.Cross(n).Dot(a) < 0.0) t = -t;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    return hi - lo;
}

void MergeSmallFlatPatches(const KvShell& shell, const KvShellSearchTable& table,
                           const std::vector<KvShellPolygonHandle>& polygons, const KvVec3& a) {
    for (size_t k = 0; k < polygons.size();) {
        if (Mark(polygons[k]) >= kDone) {
            ++k;
            continue;
        }
        const Patch patch = GrowPatch(shell, table, polygons[k]);
        // Joining needs a single neighbouring label, so the choice is unambiguous, and a spread
        // under 15°, so a patch that really turns keeps its own sector.
        if (patch.neighbourLabels == 1 && NormalSpread(shell, patch, a) < M_PI / 12.0) {
            // Writing the bare label clears kDone, which lets the regrowth start. Each join leaves
            // one patch fewer, so the repetition ends.
            for (KvShellPolygonHandle p : patch.polygons) Mark(p) = patch.neighbourLabel;
            continue;  // grow again from the same polygon, now within the joined sector
        }
        ++k;
    }
}

// Joins the two const edges at v when exactly two use it.
void ChainAt(KvShellConstEdgeContainer& ce, const KvShell& shell, KvShellVertexHandle v,
             KvShellConstEdgeHandle fresh) {
    KvArray<KvShellConstEdgeHandle, 4> using_;
    ce.FindConstEdgeFromVertex(shell, v, using_);
    // With three or more const edges the vertex is a junction and stays one; with a single edge
    // there is nothing to join.
    if (using_.GetN() != 2) return;
    KvShellConstEdgeHandle keep = nullptr, absorbed = nullptr;
    if (using_[0] == fresh || using_[1] == fresh) {
        absorbed = fresh;
        keep = using_[0] == fresh ? using_[1] : using_[0];
    } else if (ce.GetConstEdgeId(using_[0]) < 0) {
        // An edge with a negative id is the one absorbed, so an edge that carries an id keeps it.
        // Two edges with ids are left apart.
        absorbed = using_[0];
        keep = using_[1];
    } else if (ce.GetConstEdgeId(using_[1]) < 0) {
        absorbed = using_[1];
        keep = using_[0];
    } else {
        return;
    }
    KvShellVertexHandle joint = nullptr;
    ce.MergeConstEdge(joint, keep, shell, absorbed, v);
}

void LaySectorBorders(KvShellConstEdgeContainer& ce, const KvShell& shell, const KvShellSearchTable& table,
                      const std::vector<KvShellPolygonHandle>& polygons, KvFixedLengthToMultiHashTable<int, 2, 1>& seen) {
    for (KvShellPolygonHandle e : polygons) {
        const int64_t n = shell.GetNumVertexOfPolygon(e);
        const KvShellVertexHandle* v = shell.GetVertexListOfPolygon(e);
        for (int64_t i = 0; i < n; ++i) {
            const KvShellPolygonHandle f = table.GetNeighborPolygon(&shell, e, i);
            // The outline of the group gets no const edge here, since f must belong to the group
            // too.
            if (!f || Mark(f) == 0) continue;
            // Ordering the two keys makes the pair the same from either side, so the shared edge
            // is handled once.
            const uint32_t key[2] = {std::min(shell.GetSearchKey(e), shell.GetSearchKey(f)),
                                     std::max(shell.GetSearchKey(e), shell.GetSearchKey(f))};
            if (seen.FindElement(2, key)) continue;
            seen.AddElement(2, key, 1);
            // After merging, the marks of the group all carry kDone, so comparing whole marks
            // compares labels.
            if (Mark(e) == Mark(f)) continue;
            const KvShellVertexHandle a = v[i], b = v[(i + 1) % n];
            if (ce.IsEdgePieceConstrained(shell, a, b) == 1) continue;
            const KvShellConstEdgeHandle fresh = ce.CreateConstEdge();
            const KvShellVertexHandle piece[2] = {a, b};
            ce.ModifyConstEdgeVtList(fresh, shell, 2, piece);
            ce.SetConstEdgeCrawlThroughFlag(fresh, 1);
            ChainAt(ce, shell, a, fresh);
            ChainAt(ce, shell, b, fresh);
        }
    }
}

}  // namespace

int KvConstrainCylindricalSurfaceEdge(KvShellConstEdgeContainer& constEdges, const KvShell& shell,
                                      KvFittingCylinderList& list) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return 0;
    std::vector<KvFittingCylinder*> cylinders;
    for (auto* it = list.FindNext(nullptr); it; it = list.FindNext(it)) cylinders.push_back(&it->payload);
    // Group tops removed from the list are reached through the heads.
    for (KvFittingCylinder* c : cylinders)
        for (KvFittingCylinder* h = c; h; h = h->groupHead) h->visited = 0;
    // The detection leaves 1 on the polygons it took, which would read here as membership of a
    // group.
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) Mark(p) = 0;
    std::stable_sort(cylinders.begin(), cylinders.end(),
                     [](const KvFittingCylinder* a, const KvFittingCylinder* b) { return a->arcAngle > b->arcAngle; });
    KvPrintf("Constraining Edges.\n");
    KvFixedLengthToMultiHashTable<int, 2, 1> seen(4096);
    for (KvFittingCylinder* c : cylinders) {
        // An earlier, wider cylinder of the same group has already handled this one.
        if (c->visited == 1) continue;
        KvFittingCylinder* top = c;
        while (top->groupHead) top = top->groupHead;
        // One axis and one zero direction serve the whole group, so that sectors of different
        // pieces line up.
        const KvVec3 a = top->axis;
        KvVec3 e = a.GetArbitraryPerpendicularVector();
        e.Normalize();
        std::vector<KvShellPolygonHandle> polygons;
        for (KvFittingCylinder* member : CollectGroup(c))
            for (KvShellPolygonHandle p : member->polygonList)
                if (Mark(p) == 0) {
                    // A provisional label that keeps a polygon shared by several cylinders from
                    // being listed twice; LabelSectors overwrites it.
                    Mark(p) = 1;
                    polygons.push_back(p);
                }
        LabelSectors(shell, polygons, a, e);
        MergeSmallFlatPatches(shell, *table, polygons, a);
        LaySectorBorders(constEdges, shell, *table, polygons, seen);
        // Without this the next group would pass over polygons it shares with this one and take
        // the others for its own.
        for (KvShellPolygonHandle p : polygons) Mark(p) = 0;
    }
    return 1;
}
