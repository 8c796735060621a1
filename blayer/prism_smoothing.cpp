// Prism smoothing: hair tips tilted about their roots, lengths kept, to raise
// the scaled Jacobian of the layer elements the hairs would make.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "blayer/hair_container.h"
#include "blayer/layer_quality.h"
#include "foundation/intersection.h"
#include "foundation/parallel.h"
#include "meshopt/node_grouping.h"

namespace {

// The sine is the sideways step of the plane search on a unit direction; the cosine is the least
// dot product at which two slide planes count as the same.
constexpr double kSinOneDegree = 0.017452406437;
constexpr double kCosOneDegree = 0.999847695156;

// Best objective so far of a tilt search and the tip position that gave it.
struct TipSearch {
    // SearchTip fills both values from the tip's starting position, so a trial has to beat the
    // present state and not merely zero.
    double bestP = 0.0, bestS = 0.0;
    KvVec3 bestTip;
    bool moved = false;
    // A clearly better primary value wins; a near tie goes to the better
    // secondary value.
    void Offer(double p, double s, const KvVec3& tip) {
        if (p >= bestP + KvTolerance) {
            bestP = p;
            bestTip = tip;
            moved = true;
        }
        // bestP is left alone on a near tie, so a run of ties cannot walk the primary value down
        // by more than one tolerance below the last clear win.
        if (p >= bestP - KvTolerance && s > bestS) {
            bestS = s;
            bestTip = tip;
            moved = true;
        }
    }
};

// Primary and secondary values of the present tip: the corner qualities
// around the tip, scaled by the face-corner shape (free search) or the
// border uniformity (plane search) while both are positive.
void Objective(double& p, double& s, const KvPlgHairContainer& hairs, const KvHexDominantMesh& mesh,
               const KvPlgHair& hair, bool onPlane) {
    const double a = hairs.GetMinLayerCornerQuality(mesh, hair, 1);
    const double b = hairs.GetMinTipCornerQuality(mesh, hair);
    // The factor lies between 0 and 1, so it may only scale positive qualities: on an inverted
    // corner of -0.4 a factor of 0.5 would give -0.2 and make a poor shape look like an
    // improvement. With a = 0.8, b = 0.6 and f = 0.5 the result is p = 0.4 and s = 0.3.
    double f = 1.0;
    if (a > KvTolerance && b > KvTolerance)
        f = onPlane ? hairs.GetBorderExpansionUniformity(mesh, hair) : hairs.GetLayerFaceCornerShape(mesh, hair, 1);
    p = f * a;
    s = f * b;
}

// Puts the tip at each trial direction (length kept, then constrained),
// and finally at the best position or back where it was.
template <typename Trials>
int SearchTip(const KvPlgHairContainer& hairs, KvHexDominantMesh& mesh, KvPlgHair& hair, bool onPlane,
              const KvVec3& root, double length, Trials trials) {
    // The measures read node positions from the mesh, so each trial is written into it. The start
    // is kept here because the tip stands at some trial position when the loop ends, even after a
    // rejected one.
    const KvVec3 start = mesh.GetNodePosition(hair.tipNode);
    TipSearch search;
    Objective(search.bestP, search.bestS, hairs, mesh, hair, onPlane);
    // The objective is a minimum: beside a corner that stays badly inverted
    // it cannot see other elements at the root turning over, so a trial
    // that inverts one more of them is never taken.
    const int inverted = hairs.CountInvertedLayerElem(mesh, hair.rootNode);
    trials([&](const KvVec3& c) {
        // Written as a negated comparison so that a NaN direction is skipped along with one too
        // short to normalise.
        if (!(c.SquareLength() > KvTolerance * KvTolerance)) return;
        mesh.SetNodePosition(hair.tipNode, root + c / c.Length() * length);
        hairs.ConstrainTip(hair, mesh);
        if (hairs.CountInvertedLayerElem(mesh, hair.rootNode) > inverted) return;
        double p = 0.0, s = 0.0;
        Objective(p, s, hairs, mesh, hair, onPlane);
        // The position is read back from the mesh because ConstrainTip may have shifted it from
        // the trial direction.
        search.Offer(p, s, mesh.GetNodePosition(hair.tipNode));
    });
    mesh.SetNodePosition(hair.tipNode, search.moved ? search.bestTip : start);
    return search.moved ? 1 : 0;
}

}  // namespace

// Takes the corners at the root, at this hair's tip and at those edge neighbours that carry a
// hair. The tips of the neighbouring hairs are not taken, so a bad corner there does not show in
// this value.
double KvPlgHairContainer::GetMinLayerCornerQualityForRoot(const KvHexDominantMesh& mesh, const KvPlgHair& hair) const {
    KvMeshNodeList neighbours;
    if (const KvMeshNode* root = mesh.GetNode(hair.rootNode))
        for (KvMeshEdgeHandle e : root->edgeList) {
            const KvMeshNodeHandle other = mesh.GetOtherNodeOfEdge(e, hair.rootNode);
            if (GetNumHairAtNode(mesh, other) > 0) neighbours.Append(other);
        }
    return KvMinLayerCornerQuality(*this, mesh, hair.rootNode, [&](KvMeshNodeHandle corner) {
        return corner == hair.rootNode || corner == hair.tipNode ||
               std::find(neighbours.begin(), neighbours.end(), corner) != neighbours.end();
    });
}

double KvPlgHairContainer::GetMinRootCornerQuality(const KvHexDominantMesh& mesh, const KvPlgHair& hair) const {
    return KvMinLayerCornerQuality(*this, mesh, hair.rootNode,
                                   [&](KvMeshNodeHandle corner) { return corner == hair.rootNode; });
}

// Stays at 1 when the root is missing or no layer element can be made around it, so such a hair
// reads as perfect and not as inverted.
double KvPlgHairContainer::GetMinTipCornerQuality(const KvHexDominantMesh& mesh, const KvPlgHair& hair) const {
    return KvMinLayerCornerQuality(*this, mesh, hair.rootNode,
                                   [&](KvMeshNodeHandle corner) { return corner == hair.tipNode; });
}

double KvPlgHairContainer::GetLayerFaceCornerShape(const KvHexDominantMesh& mesh, const KvPlgHair& hair,
                                                   int onTips) const {
    const KvMeshNode* root = mesh.GetNode(hair.rootNode);
    if (!root) return 1.0;
    double least = 1.0;
    for (KvMeshElem2dHandle f : root->elem2dList) {
        const KvMeshElem2d* face = mesh.GetElem2d(f);
        const KvMeshFaceGroupItem* g = mesh.FindFaceGroup(face->faceGroupId);
        if (face->faceGroupId < 0 || !g || g->payload.nLayer <= 0) continue;
        KvMeshNodeHandle corner[4];
        const int n = face->GetNodeList(corner);
        int at = 0;
        while (at < n && corner[at] != hair.rootNode) ++at;
        if (at == n) continue;
        // The modulo closes the ring: in a quad with the root at corner 0 the neighbours are
        // corners 3 and 1. A face counts only if all three corners have a hair.
        const KvPlgHair* h[3] = {FindHair(mesh, corner[(at + n - 1) % n], 1), FindHair(mesh, hair.rootNode, 1),
                                 FindHair(mesh, corner[(at + 1) % n], 1)};
        if (!h[0] || !h[1] || !h[2]) continue;
        KvVec3 p[3];
        for (int k = 0; k < 3; ++k) p[k] = mesh.GetNodePosition(onTips == 1 ? h[k]->tipNode : h[k]->rootNode);
        const double ab = (p[1] - p[0]).Length(), cb = (p[1] - p[2]).Length();
        // Three corners in a line give 0. A leg no longer than the tolerance is left out, which
        // avoids dividing by almost nothing.
        if (ab > KvTolerance) least = std::min(least, KvGetPointLineDistance3(p[0], p[1], p[2]) / ab);
        if (cb > KvTolerance) least = std::min(least, KvGetPointLineDistance3(p[2], p[1], p[0]) / cb);
    }
    return least;
}

// Compares how much the border edges at the root stretch from root level to tip level. Only edges
// with both a layered and an unlayered face count, and the result is the smallest stretch over the
// largest: ratios of 1.2 and 1.5 give 0.8, equal ones give 1.
double KvPlgHairContainer::GetBorderExpansionUniformity(const KvHexDominantMesh& mesh, const KvPlgHair& hair) const {
    const KvMeshNode* root = mesh.GetNode(hair.rootNode);
    if (!root) return 1.0;
    std::vector<double> ratio;
    for (KvMeshEdgeHandle e : root->edgeList) {
        bool layered = false, unlayered = false;
        for (KvMeshElem2dHandle f : mesh.GetEdge(e)->elem2dList) {
            const int32_t id = mesh.GetElem2dFaceGroupId(f);
            const KvMeshFaceGroupItem* g = id >= 0 ? mesh.FindFaceGroup(id) : nullptr;
            if (!g) continue;
            (g->payload.nLayer >= 1 ? layered : unlayered) = true;
        }
        if (!layered || !unlayered) continue;
        const KvPlgHair* other = FindHair(mesh, mesh.GetOtherNodeOfEdge(e, hair.rootNode), 1);
        if (!other) continue;
        const double base = (mesh.GetNodePosition(hair.rootNode) - mesh.GetNodePosition(other->rootNode)).Length();
        if (!(base > 0.0)) continue;
        ratio.push_back((mesh.GetNodePosition(hair.tipNode) - mesh.GetNodePosition(other->tipNode)).Length() / base);
    }
    // One border edge has nothing to be compared with, so it is neutral. The test also keeps the
    // dereferences below off an empty list.
    if (ratio.size() < 2) return 1.0;
    const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
    return *hi > 0.0 ? *lo / *hi : 1.0;
}

int KvPlgHairContainer::SmoothPrismScaledJacobianFree(KvHexDominantMesh& mesh, KvPlgHair& hair) const {
    if (hair.fixedTip == 1) return 0;
    const KvVec3 root = mesh.GetNodePosition(hair.rootNode);
    KvVec3 d = mesh.GetNodePosition(hair.tipNode) - root;
    const double length = d.Length();
    if (d.SquareLength() > KvTolerance * KvTolerance) d /= length;
    // u and v span the plane across the hair, so the trials tilt it evenly to all sides.
    KvVec3 u = d.GetArbitraryPerpendicularVector();
    if (u.SquareLength() > KvTolerance * KvTolerance) u /= u.Length();
    KvVec3 v = d.Cross(u);
    if (v.SquareLength() > KvTolerance * KvTolerance) v /= v.Length();
    const double s = std::sin(0.017453292519943295);
    return SearchTip(*this, mesh, hair, false, root, length, [&](auto&& trial) {
        // A grid of 7 by 7 without its centre gives 48 trials. The sideways offset reaches 3
        // sin(1°), about 0.052, on each axis: some 3 degrees of tilt, or 4.2 at the grid's
        // corners. SearchTip rescales each direction to the hair's length.
        for (int i = -3; i <= 3; ++i)
            for (int j = -3; j <= 3; ++j)
                if (i != 0 || j != 0) trial(d + u * (i * s) + v * (j * s));
    });
}

int KvPlgHairContainer::SmoothPrismScaledJacobianOnPlane(KvHexDominantMesh& mesh, KvPlgHair& hair) const {
    if (hair.fixedTip == 1) return 0;
    const int64_t nPlane = hair.slidePlaneNormals.GetN();
    if (nPlane == 0) return SmoothPrismScaledJacobianFree(mesh, hair);
    const KvVec3 axis = hair.slidePlaneNormals[0];
    // Planes more than a degree apart hold the hair on their common line.
    for (int64_t k = 1; k < nPlane; ++k)
        if (!(hair.slidePlaneNormals[k].Dot(axis) >= kCosOneDegree)) return 0;
    const KvVec3 root = mesh.GetNodePosition(hair.rootNode);
    const KvVec3 h = mesh.GetNodePosition(hair.tipNode) - root;
    const double length = h.Length();
    KvVec3 w = h.Cross(axis);
    // The product vanishes when the hair has no length or stands along the plane's normal; no tilt
    // direction exists then. Passing this test also means that length is not zero in the division
    // below.
    if (!(w.SquareLength() > KvTolerance * KvTolerance)) return 0;
    const KvVec3 e = w / w.Length() * kSinOneDegree;
    return SearchTip(*this, mesh, hair, true, root, length, [&](auto&& trial) {
        // e lies in the slide plane and across the hair, so the seven trials swing the hair within
        // the plane by up to about 3 degrees each way. Step 0 is included: it tries the present
        // direction as ConstrainTip leaves it.
        for (int i = -3; i <= 3; ++i) trial(h / length + e * i);
    });
}

int KvPlgHairContainer::SmoothPrismScaledJacobian(KvHexDominantMesh& mesh, KvPlgHair& hair) const {
    if (hair.fixedTip == 1) return 0;
    // A border hair without slide planes still ends up in the free search, since the plane search
    // falls back to it.
    return hair.atLayerBorder == 1 ? SmoothPrismScaledJacobianOnPlane(mesh, hair)
                                   : SmoothPrismScaledJacobianFree(mesh, hair);
}

void KvPlgHairContainer::SmoothPrismScaledJacobianAll_Thread(SmoothPrismScaledJacobianAll_ThreadInfo* info) {
    // The hairs of one batch are handled in turn, each seeing the tips already moved before it.
    // The shared flag is only ever set to 1, so the order in which threads write it does not
    // matter.
    for (int64_t i = 0; i < info->nodeCount; ++i) {
        KvPlgHair* hair = info->container->FindHair(*info->mesh, info->nodes[i], 1);
        if (!hair || (info->selectedOnly == 1 && hair->selected != 1)) continue;
        if (info->container->SmoothPrismScaledJacobian(*info->mesh, *hair) == 1) info->moved->store(1);
    }
}

int KvPlgHairContainer::SmoothPrismScaledJacobianAll(KvHexDominantMesh& mesh, const KvMeshNodeGrouping& grouping,
                                                     int selectedOnly) {
    std::atomic<int> moved{0};
    const int nGroup = grouping.GetNumFirstLevelBatch();
    // At least one record is made even without any group, because record[0] is the pattern for the
    // resize and for the remaining batch below.
    std::vector<SmoothPrismScaledJacobianAll_ThreadInfo> record(static_cast<size_t>(std::max(nGroup, 1)));
    for (SmoothPrismScaledJacobianAll_ThreadInfo& r : record) {
        r.container = this;
        r.mesh = &mesh;
        r.selectedOnly = selectedOnly;
        r.moved = &moved;
    }
    // Nodes of different groups of one level share no element, so the
    // threads never touch the same layer element.
    for (int level = 0; level < 2; ++level) {
        const int n = level == 0 ? nGroup : grouping.GetNumSecondLevelBatch();
        if (n < 1) continue;
        if (static_cast<size_t>(n) > record.size()) record.resize(static_cast<size_t>(n), record[0]);
        for (int i = 0; i < n; ++i) {
            record[static_cast<size_t>(i)].groupIndex = i;
            const KvMeshNodeHandle* nodes = nullptr;
            int64_t count = 0;
            if (!(level == 0 ? grouping.GetFirstLevelBatch(count, nodes, i) : grouping.GetSecondLevelBatch(count, nodes, i)))
                count = 0;
            record[static_cast<size_t>(i)].nodeCount = count;
            record[static_cast<size_t>(i)].nodes = nodes;
        }
        // The second level rewrites these same records, and the flag they point to lives in this
        // call, so the code relies on all threads being done when this returns.
        KvRunInParallel(SmoothPrismScaledJacobianAll_Thread, n, record.data());
    }
    // The copy carries the container, mesh, selection and flag of the first record. The remaining
    // nodes run one after another on the calling thread, so they need not be independent of each
    // other.
    SmoothPrismScaledJacobianAll_ThreadInfo rest = record[0];
    if (!grouping.GetRemainingBatch(rest.nodeCount, rest.nodes)) rest.nodeCount = 0;
    SmoothPrismScaledJacobianAll_Thread(&rest);
    return moved.load();
}
