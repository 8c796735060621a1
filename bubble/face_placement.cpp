// Face bubbles over every face group: fronts grow from the group's node and
// edge bubbles, candidates slide over the shell a few radii away in a few
// directions, and a candidate is kept when no bubble of the group already
// lies too close to it in the field's metric.
#include <numbers>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bubble/placement_metric.h"
#include "bubble/store.h"
#include "field/tensor_field.h"
#include "foundation/error.h"
#include "foundation/interrupt.h"
#include "foundation/kd_tree.h"
#include "foundation/polygon_relation.h"
#include "foundation/printf.h"

namespace {


// One bubble that still has to spread. The direction is the one its slide ended with, which sets
// the first of its own steps in the JerryBean fill; the polygon is where those slides start.
struct FrontItem {
    KvBubble* bubble = nullptr;
    KvVec3 position;
    KvVec3 direction;  // zero for a seed
    KvShellPolygonHandle polygon = nullptr;
};

using FaceFront = KvArray<FrontItem, 16>;

// Face-group ids travel through the unsigned hash keys unchanged.
uint32_t GroupKey(int32_t id) { return static_cast<uint32_t>(id); }

// What a candidate around one front item is measured against: the group,
// the tree, the rule of the bubble type and the front bubble's metric.
struct CandidateRule {
    int32_t group = 0;
    int type = KV_BUBBLE_JERRYBEAN;
    double stepFactor = 1.0;
    // Points to the caller's metric, which the caller refreshes for each front item. The rule
    // itself is built once and sees the new values, so the metric must outlive it.
    const KvPlacementMetric* here = nullptr;
};

// The ratio can only grow: sizes 2 and 5 raise it to 2.5, and a later pair of 5 and 6 leaves it
// there. A pair whose smaller size is not positive is ignored, which also avoids a division by
// zero.
void UpdateSizeRatio(double& ratio, double a, double b) {
    const double lo = std::fmin(a, b);
    if (lo > 0.0) ratio = std::fmax(ratio, std::fmax(a, b) / lo);
}

// One face-fill call: the front and the candidate test shared by the
// JerryBean and Tofu fillers.
class KvFaceFill {
public:
    // Keeps references only, so the store, field, tree and ratio must outlive the object. The
    // ratio belongs to the caller and carries over from one fill to the next.
    KvFaceFill(KvBubbleStore& store, KvTensorField& field, KvBubbleTree& tree, KvBubbleInterrupt* interrupt,
               double& ratio)
        : store_(store), field_(field), tree_(tree), interrupt_(interrupt), ratio_(ratio) {}

    // Used as a stack: the fillers take the last item and Try appends new ones, so the newest
    // bubble spreads first. A fill ends when the stack is empty.
    FaceFront front;
    int64_t created = 0;

    // Slides the item's point by the displacement and keeps the end point as
    // a new face bubble when the rule allows it.
    void Try(const FrontItem& item, const KvVec3& displacement, KvBubbleSlideState& state,
             const CandidateRule& rule) {
        KvBubbleSlideResult slide;
        if (!KvBubbleSlidePointOnShell(slide, store_.shell, item.position, displacement, item.polygon, state))
            return;
        if (slide.border == 1 || !slide.polygon) return;
        KvBubbleFace* face = store_.shell.GetPolygon(slide.polygon);
        // Keeps a front inside its own group: a slide that ends on a polygon of another group
        // creates nothing.
        if (!face || face->faceGroupId != rule.group) return;

        KvPlacementMetric there;
        // Both metrics have to be of the same mode, because IsTaken averages their sizes when
        // isotropic and uses this one alone otherwise.
        there.isotropic = rule.here->isotropic;
        const KvShellPointLocation hint = KvShellPointLocation::OnPolygon(slide.polygon);
        there.Query(field_, slide.point, &hint);
        // Done before the occupancy test so that rejected candidates count too. SeedFill reads the
        // ratio just when a pass has created nothing, and it would still be 1 if only accepted
        // bubbles raised it.
        UpdateSizeRatio(ratio_, rule.here->size, there.size);
        if (IsTaken(slide.point, slide.polygon, there, item.bubble, rule)) return;

        KvBubble* bubble = store_.CreateBubble(rule.type);
        if (!bubble) {
            KvErrorPrintf("KvBubbleStore::AddFaceBubble()\n");
            KvErrorPrintf("  Out of memory.\n");
            return;
        }
        bubble->SetPosition(slide.point);
        bubble->SetKind(KV_BUBBLE_FACE);
        bubble->boundaryLink = face;
        // The new bubble enters the tree at once, so the next candidate, even one around the same
        // front item, is measured against it.
        tree_.Add(slide.point, bubble);
        front.Append(FrontItem{bubble, slide.point, slide.direction, slide.polygon});
        ++created;
        CheckCount();
    }

private:
    KvBubbleStore& store_;
    KvTensorField& field_;
    KvBubbleTree& tree_;
    KvBubbleInterrupt* interrupt_;
    double& ratio_;
    KvArray<KvBubble*> found_;
    KvArray<KvVec3> foundAt_;

    // Collects the tree's bubbles around the candidate and reports whether one of them is too
    // close by the rule of the bubble type. The metric is the candidate's own, not that of the
    // bubble it is compared with.
    bool IsTaken(const KvVec3& p, KvShellPolygonHandle polygon, const KvPlacementMetric& there,
                 const KvBubble* centre, const CandidateRule& rule) {
        KvVec3 lo, hi;
        there.SearchBox(lo, hi, p, 2.0);
        found_.Set(0, nullptr);
        foundAt_.Set(0, nullptr);
        tree_.MakeItemList(&foundAt_, &found_, nullptr, lo, hi);
        const KvVec3 normal = store_.shell.GetNormalOfPolygon(polygon);
        const bool hasNormal = normal.SquareLength() > 0.0;
        // A candidate may end up 20 percent closer to a neighbour than one step. With a step
        // factor of 1.6 the limit is 1.28, so neighbours one step apart on a flat, even field pass
        // with room to spare.
        const double limit = 0.8 * rule.stepFactor;
        for (int64_t i = 0; i < found_.GetN(); ++i) {
            const KvBubble* t = found_[i];
            // The candidate was placed one step from this bubble on purpose, so the distance
            // between them is not judged.
            if (t == centre) continue;
            // A bubble on a face turned the other way lies across a thin wall.
            if (const KvBubbleFace* other = t->GetFace(); other && hasNormal) {
                const KvVec3 n = store_.shell.GetNormalOfPolygon(other->handle);
                // Only face bubbles are filtered this way; node and edge bubbles count whichever
                // way the surface turns. Faces at a right angle give zero and still count, and a
                // polygon without a normal turns the filter off.
                if (n.SquareLength() > 0.0 && n.Dot(normal) < 0.0) continue;
            }
            const KvVec3 d = foundAt_[i] - p;
            if (rule.type == KV_BUBBLE_TOFU) {
                KvVec3 x;
                // Tofu uses a fixed limit of 1.5 that does not follow the step factor. If the
                // offset cannot be expressed in the local metric, the place counts as taken, so no
                // bubble is created there.
                if (!there.Local(x, d) || KvPlacementBoxNorm(x) < 1.5) return true;
            } else if (there.isotropic) {
                // The distance is measured in units of the mean of the sizes at the candidate and
                // at the front bubble. Sizes 2 and 4 have a mean of 3, so a distance of 3.5 gives
                // 1.17, which is taken under a limit of 1.28.
                if (d.Length() / ((there.size + rule.here->size) * 0.5) < limit) return true;
            } else {
                KvVec3 x;
                if (!there.Local(x, d) || x.Length() < limit) return true;
            }
        }
        return false;
    }

    void CheckCount() {
        // The count covers the whole store, not just this fill, so node, edge and free bubbles use
        // up the limit as well. Reaching the limit exactly is still allowed.
        const int64_t live = store_.GetNumBubble();
        if (live > store_.nodeLimit) {
            char detail[128];
            std::snprintf(detail, sizeof detail, "Exceeded %lld nodes.", static_cast<long long>(store_.nodeLimit));
            KvExitWithErrorCode(KV_BUBBLE_ERR_TOO_MANY_NODES, detail);
        }
        // The interrupt is polled only when the total hits a multiple of 10000, which keeps its
        // cost out of the ordinary step.
        if (live % 10000 == 0) {
            KvPrintf("%lld bubbles\n", static_cast<long long>(live));
            KvExitIfInterrupted(interrupt_);
        }
    }
};

}  // namespace

KVRESULT KvBubbleStore::FixEdgeBubble() {
    // Touches edge bubbles alone; the fixed flag of other kinds stays as it is.
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b))
        if (b->GetKind() == KV_BUBBLE_EDGE) b->SetFixed(true);
    return KVOK;
}

// Lists each group id once, in the order in which the polygon walk first meets it. AddFaceBubble
// fills the groups in this same order.
KVRESULT KvBubbleStore::GetFaceGroupIdList(KvBubbleFaceGroupIdList& out) const {
    out.Set(0, nullptr);
    KvHashTable<int32_t> seen(1024);
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvBubbleFace* face = shell.GetPolygon(p);
        int32_t known = 0;
        if (!face || seen.FindElement(GroupKey(face->faceGroupId), &known)) continue;
        seen.AddElement(GroupKey(face->faceGroupId), face->faceGroupId);
        out.Append(face->faceGroupId);
    }
    return KVOK;
}

// Grows JerryBean bubbles from one seed on one polygon and returns how many it made. Each front
// bubble tries six places at 60 degrees to each other, and each kept bubble joins the front.
int64_t KvBubbleStore::AddFaceBubble2(double& sizeRatio, KvBubble* seed, const KvVec3& seedPosition,
                                      int firstDirectionMode, KvShellPolygonHandle startPolygon, int32_t faceGroupId,
                                      KvTensorField* field, KvBubbleTree& tree, double stepFactor,
                                      KvBubbleInterrupt* interrupt) {
    KvFaceFill fill(*this, *field, tree, interrupt, sizeRatio);
    fill.front.Append(FrontItem{seed, seedPosition, KvVec3(), startPolygon});
    KvPlacementMetric here;
    here.isotropic = isotropic == 1;
    const CandidateRule rule{faceGroupId, KV_BUBBLE_JERRYBEAN, stepFactor, &here};
    while (fill.front.GetN() > 0) {
        // The item is copied before the front shrinks, because Try appends to the same array and
        // may overwrite or move the slot.
        const FrontItem item = fill.front[fill.front.GetN() - 1];
        fill.front.Alloc(fill.front.GetN() - 1, 1);
        const KvShellPointLocation hint = KvShellPointLocation::OnPolygon(item.polygon);
        // Has to precede the calls to Try, which read this metric through the rule.
        here.Query(*field, item.position, &hint);
        KvVec3 n = shell.GetNormalOfPolygon(item.polygon);
        if (!n.Normalize()) {
            KvErrorPrintf("KvBubbleStore::AddFaceBubble2()\n");
            KvErrorPrintf("  Error: Normal vectors must be set.\n");
            return 0;
        }
        KvVec3 d = item.direction;
        // Only a seed has no direction yet. An edge seed starts along its edge or, in mode 1, at a
        // right angle to it within the face; other seeds, and those on an edge too short to give a
        // direction, take any direction perpendicular to the normal.
        if (d == KvVec3()) {
            const KvBubbleEdge* edge = item.bubble ? item.bubble->GetEdge() : nullptr;
            KvVec3 a, b;
            if (edge && shell.GetVertexPosition(a, edge->vertex0) && shell.GetVertexPosition(b, edge->vertex1) &&
                (b - a).Length() > KvTolerance) {
                d = KvUnitVector(b - a);
                if (firstDirectionMode == 1) d = KvUnitVector(d.Cross(n));
            } else {
                d = n.GetArbitraryPerpendicularVector();
            }
        }
        const double length = d.Length();
        // The negated test also stops on a NaN length, which would otherwise spread into every
        // position tried below.
        if (!(length > KvTolerance)) {
            KvErrorPrintf("KvBubbleStore::AddFaceBubble2()\n");
            KvErrorPrintf("  Error: Could not compute the next direction.\n");
            return 0;
        }
        d /= length;
        // One state is shared by the six slides of a front item and starts again at -1 for the
        // next item.
        KvBubbleSlideState state;
        state.state = -1;
        for (int k = 0; k < 6; ++k) {
            fill.Try(item, here.Map(d) * stepFactor, state, rule);
            // Turns d by 60 degrees about the unit normal, with cosine 0.5 and sine 0.8660254. For
            // n = (0,0,1), d = (1,0,0) becomes (0.5, 0.866, 0), and six turns close the circle.
            // This is a pure turn only while d is perpendicular to n, since a part along n would
            // halve each time.
            d = 0.5 * d + 0.8660254 * n.Cross(d);
        }
    }
    return fill.created;
}

// Grows Tofu bubbles from one seed on one polygon. Unlike the JerryBean fill it ignores the
// direction of arrival: each front bubble steps both ways along two axes of the field's box, so
// the bubbles line up with the field.
int64_t KvBubbleStore::AddFaceTofu2(double& sizeRatio, KvBubble* seed, const KvVec3& seedPosition,
                                    KvShellPolygonHandle startPolygon, int32_t faceGroupId, KvTensorField* field,
                                    KvBubbleTree& tree, double stepFactor, KvBubbleInterrupt* interrupt) {
    KvFaceFill fill(*this, *field, tree, interrupt, sizeRatio);
    fill.front.Append(FrontItem{seed, seedPosition, KvVec3(), startPolygon});
    KvPlacementMetric here;  // always the tensor, whatever the store says
    const CandidateRule rule{faceGroupId, KV_BUBBLE_TOFU, stepFactor, &here};
    while (fill.front.GetN() > 0) {
        const FrontItem item = fill.front[fill.front.GetN() - 1];
        fill.front.Alloc(fill.front.GetN() - 1, 1);
        const KvShellPointLocation hint = KvShellPointLocation::OnPolygon(item.polygon);
        KvMatrix3x3 axes;
        double s[3];
        field->GetTensor(axes, s[0], s[1], s[2], item.position, &hint);
        KvBubbleScaleAxes(here.m, axes, s);
        here.size = s[0];
        KvVec3 n = shell.GetNormalOfPolygon(item.polygon);
        if (!n.Normalize()) {
            KvErrorPrintf("KvBubbleStore::AddFaceTofu2()\n");
            KvErrorPrintf("  Error: Normal vectors must be set.\n");
            return 0;
        }
        // Must stay ahead of the divisions by these sizes below; a NaN size fails the test as
        // well.
        if (!(s[0] > KvTolerance && s[1] > KvTolerance && s[2] > KvTolerance)) {
            KvErrorPrintf("KvBubbleStore::AddFaceTofu2()\n");
            KvErrorPrintf("  Error: zero size tofu.\n");
            return 0;
        }
        // The two box axes that lie most nearly in the face.
        const KvVec3 a[3] = {here.Column(0) / s[0], here.Column(1) / s[1], here.Column(2) / s[2]};
        // Each value is the size of the cosine between a box axis and the face normal, so the axis
        // with the largest value sticks out of the face most and is the one left out.
        const double align[3] = {std::fabs(a[0].Dot(n)), std::fabs(a[1].Dot(n)), std::fabs(a[2].Dot(n))};
        KvVec3 u, v;
        if (align[0] > align[1] && align[0] > align[2]) {
            u = a[1] * s[1];
            v = a[2] * s[2];
        } else {
            u = a[0] * s[0];
            // Axis 0 stays, so only 1 or 2 can be dropped. With alignments 0.1, 0.2 and 0.97 the
            // steps follow axes 0 and 1; with 0.1, 0.97 and 0.2 they follow axes 0 and 2.
            v = align[1] > align[2] ? a[2] * s[2] : a[1] * s[1];
        }
        KvBubbleSlideState state;
        state.state = -1;
        for (const KvVec3& step : {u, v, -u, -v}) fill.Try(item, step * stepFactor, state, rule);
    }
    return fill.created;
}

namespace {

// The polygons at a node bubble's vertex or an edge bubble's edge; false
// for other kinds or without the search table.
bool TouchingPolygons(int64_t& count, KvShellPolygonView& list, const KvBubbleShell& shell,
                      const KvBubble& b) {
    // Both outputs are cleared first, so a caller never sees an earlier result when the function
    // returns false.
    count = 0;
    list = nullptr;
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return false;
    if (const KvBubbleVertex* vertex = b.GetNodeVertex())
        return table->FindPolygonListByVertex(count, list, &shell, vertex->handle) != 0;
    if (const KvBubbleEdge* edge = b.GetEdge())
        return table->FindPolygonListByEdge(count, list, &shell, edge->vertex0, edge->vertex1) != 0;
    return false;
}

// The polygons of the group that touch a seed: at its vertex, at its edge,
// or its own polygon.
void SeedPolygons(KvArray<KvShellPolygonHandle, 16>& out, const KvBubbleShell& shell, const KvBubble& seed,
                  int32_t group) {
    out.Set(0, nullptr);
    if (const KvBubbleFace* face = seed.GetFace()) {
        // A face seed starts from its own polygon, and only if that polygon is in the group. This
        // is the path taken by the bubble that AddFaceBubble creates for a group without boundary
        // bubbles.
        if (face->faceGroupId == group) out.Append(face->handle);
        return;
    }
    int64_t count = 0;
    KvShellPolygonView list;
    if (!TouchingPolygons(count, list, shell, seed)) return;
    for (int64_t i = 0; i < count; ++i) {
        const KvBubbleFace* face = shell.GetPolygon(list[i]);
        // An edge between two groups yields only the polygon on this group's side, while an edge
        // inside the group yields both, and the fill then starts once from each.
        if (face && face->faceGroupId == group) out.Append(list[i]);
    }
}

struct SeedFill {
    KvBubbleStore& store;
    KvTensorField* field;
    KvBubbleTree& tree;
    int32_t group;
    // Twice this value comes off every step factor: 0.1 turns 2.0 into 1.8. A larger value packs
    // the bubbles more tightly.
    double overlap;
    KvBubbleInterrupt* interrupt;

    // One JerryBean pass over the seed's polygons; the bubbles it made.
    int64_t JerryBeanPass(double& ratio, KvBubble* seed, const KvArray<KvShellPolygonHandle, 16>& polygons,
                          int mode, bool stepFromRatio, double step) {
        int64_t made = 0;
        for (KvShellPolygonHandle p : polygons) {
            // Computed anew for each polygon, so a ratio raised on one polygon already widens the
            // step on the next. A ratio of 2.5 with an overlap of 0.1 gives 3.3; the step argument
            // is then not used.
            const double f = stepFromRatio ? ratio + 1.0 - 2.0 * overlap : step;
            made += store.AddFaceBubble2(ratio, seed, seed->position, mode, p, group, field, tree, f, interrupt);
        }
        return made;
    }

    // Tight steps first; wider ones only where the tight ones fit nothing,
    // and steps from the size ratio where the field changes fast.
    void JerryBean(KvBubble* seed, const KvArray<KvShellPolygonHandle, 16>& polygons) {
        // One ratio serves all passes for this seed, so what the failed tight passes learn about
        // the field decides whether the wide ones run. The first pass that creates a bubble ends
        // the sequence.
        double ratio = 1.0;
        if (JerryBeanPass(ratio, seed, polygons, 0, false, 1.8 - 2.0 * overlap) > 0) return;
        if (JerryBeanPass(ratio, seed, polygons, 0, false, 2.0 - 2.0 * overlap) > 0) return;
        // Same step as before, but an edge seed now looks across its edge first instead of along
        // it, which shifts all six places it tries.
        if (JerryBeanPass(ratio, seed, polygons, 1, false, 2.0 - 2.0 * overlap) > 0) return;
        if (ratio > 2.0 && JerryBeanPass(ratio, seed, polygons, 0, true, 0.0) > 0) return;
        if (ratio > 2.0) JerryBeanPass(ratio, seed, polygons, 1, true, 0.0);
    }

    void Tofu(KvBubble* seed, const KvArray<KvShellPolygonHandle, 16>& polygons) {
        double ratio = 1.0;
        int64_t made = 0;
        for (KvShellPolygonHandle p : polygons)
            made += store.AddFaceTofu2(ratio, seed, seed->position, p, group, field, tree, 2.0 - 2.0 * overlap,
                                       interrupt);
        // The second round runs only if the first made nothing and the sizes seen differ by more
        // than 1.3 to 1. With a ratio of 1.5 and an overlap of 0.1 the step factor grows from 1.8
        // to 2.3.
        if (made > 0 || !(ratio > 1.3)) return;
        for (KvShellPolygonHandle p : polygons)
            store.AddFaceTofu2(ratio, seed, seed->position, p, group, field, tree, ratio + 1.0 - 2.0 * overlap,
                               interrupt);
    }
};

}  // namespace

KVRESULT KvBubbleStore::AddFaceBubble(KvTensorField* field, int type, double overlapCorrection,
                                      KvBubbleInterrupt* interrupt) {
    // Any other type, or a missing field, is refused before a bubble is created.
    if ((type != KV_BUBBLE_JERRYBEAN && type != KV_BUBBLE_TOFU) || !field) return KVERR;
    KvBubbleFaceGroupIdList groups;
    GetFaceGroupIdList(groups);

    // Every node and edge bubble under the group of each polygon it touches.
    KvFixedLengthToMultiHashTable<KvBubble*, 1> seedTable(groups.GetN() / 4 + 1);
    seedTable.EnableAutoResizing();
    for (KvBubble* b = FindNextBubble(nullptr); b; b = FindNextBubble(b)) {
        // Face bubbles that already exist are not collected as seeds, and since the tree below is
        // built from the seeds, new candidates are not measured against them.
        if (b->GetKind() != KV_BUBBLE_NODE && b->GetKind() != KV_BUBBLE_EDGE) continue;
        int64_t count = 0;
        KvShellPolygonView list;
        if (!TouchingPolygons(count, list, shell, *b)) continue;
        for (int64_t i = 0; i < count; ++i) {
            const KvBubbleFace* face = shell.GetPolygon(list[i]);
            if (!face) continue;
            const uint32_t key = GroupKey(face->faceGroupId);
            seedTable.AddElement(1, &key, b);
        }
    }

    KvProgressCounter progress;
    progress.Begin(groups.GetN());
    KvArray<KvBubble*> seeds;
    KvArray<KvShellPolygonHandle, 16> adjacent;
    KvArray<KvVec3, 16> corners;
    for (const int32_t g : groups) {
        progress.Increment();
        // A group without a property record is filled like any other; only an explicit mark skips
        // it.
        if (const KvBubbleFaceGroupProp* prop = FindFaceGroupProp(g); prop && prop->noBubble == 1) continue;
        const uint32_t key = GroupKey(g);
        seeds.Set(0, nullptr);
        if (const auto* listed = seedTable.FindElement(1, &key))
            for (KvBubble* b : *listed) seeds.Append(b);
        // Happens, for example, on a closed surface with no node or edge bubbles. The new bubble
        // is made without an occupancy test, as the group has no seed to measure it against.
        if (seeds.GetN() == 0) {
            // A group with no boundary bubble: one face bubble inside its
            // first polygon that has an inside point starts it.
            for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
                KvBubbleFace* face = shell.GetPolygon(p);
                KvVec3 inside;
                if (!face || face->faceGroupId != g || !shell.GetPolygonVertexPositions(corners, p) ||
                    !KvGetInsidePointOfPolygon3(inside, static_cast<int>(corners.GetN()), corners.GetArray(), 0))
                    continue;
                KvBubble* bubble = CreateBubble(type);
                // Leaves seeds empty, so the check after the loop skips this group and the
                // remaining groups are still tried.
                if (!bubble) break;
                bubble->SetPosition(inside);
                bubble->SetKind(KV_BUBBLE_FACE);
                bubble->boundaryLink = face;
                seeds.Append(bubble);
                break;
            }
        }
        if (seeds.GetN() == 0) continue;

        // A fresh tree for each group keeps bubbles inside neighbouring groups from blocking this
        // one. All seeds go in before any of them spreads, so the first front cannot settle on top
        // of a seed that has yet to take its turn.
        KvBubbleTree tree;
        tree.PreAllocateNode(seeds.GetN());
        for (KvBubble* s : seeds) tree.Add(s->position, s);
        if (type == KV_BUBBLE_JERRYBEAN) {
            // Straighter const edges start first, nodes last; ties keep the
            // table's order.
            auto keyOf = [](const KvBubble* s) {
                // Node seeds, and edges without a group, get pi as their key. A seed on an edge
                // with a bend angle of 0.1 therefore starts before one at 0.5, and both before the
                // nodes.
                const KvBubbleEdge* e = s->GetEdge();
                return e && e->edgeGroup ? e->edgeGroup->bendAngle : std::numbers::pi;
            };
            std::stable_sort(seeds.begin(), seeds.end(),
                             [&](const KvBubble* a, const KvBubble* b) { return keyOf(a) < keyOf(b); });
        }
        // Shares the group's single tree among all seeds, so each seed fills only what the earlier
        // ones left open. This makes the seed order matter to the result.
        SeedFill fill{*this, field, tree, g, overlapCorrection, interrupt};
        for (KvBubble* s : seeds) {
            SeedPolygons(adjacent, shell, *s, g);
            if (type == KV_BUBBLE_JERRYBEAN)
                fill.JerryBean(s, adjacent);
            else
                fill.Tofu(s, adjacent);
        }
    }
    progress.End();
    return KVOK;
}
