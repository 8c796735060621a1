// Repairs of the hairs before the layer elements are made: re-aiming and
// shortening around inverted layer elements, shortening for quality, bump
// hammering, root sliding and the straightening of const edges at tips.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "blayer/hair_container.h"
#include "foundation/printf.h"
#include "meshopt/smoother.h"
#include "shelltools/refmap/srm_smoother.h"

namespace {

// Puts the tip on the hair's line at the given distance from the root.
void PutTipAt(KvHexDominantMesh& mesh, const KvPlgHair& hair, const KvVec3& root, const KvVec3& unit, double length) {
    // The direction must have length 1, or the distance comes out scaled. Only the node moves:
    // hair.length keeps its value, so a limit taken from it does not shrink along with the hair.
    mesh.SetNodePosition(hair.tipNode, root + unit * length);
}

}  // namespace

// A null node asks for the whole mesh, another one for the faces around it; a node the mesh has no
// record of gives 0. Orientation is tested on the corner list a layer element would have on the
// face, and a face that yields no such list is passed over.
int KvPlgHairContainer::CountInvertedLayerElem(const KvHexDominantMesh& mesh, KvMeshNodeHandle node) const {
    int count = 0;
    auto test = [&](KvMeshElem2dHandle face) {
        int type = 0;
        KvMeshNodeHandle corner[8];
        if (GetLayerElemNodeList(mesh, face, type, corner) && mesh.CheckOrientationOfNodeList(type, corner) == 1)
            ++count;
    };
    if (node.IsNull()) {
        for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
            test(f);
    } else if (const KvMeshNode* n = mesh.GetNode(node)) {
        for (KvMeshElem2dHandle f : n->elem2dList) test(f);
    }
    return count;
}

// Each chosen hair gets one smoothing try, judged by the inverted elements around its own root
// alone. Hairs with none there are left untouched. The return value is 1 whatever the outcome; the
// two printed counts show the effect.
int KvPlgHairContainer::UntangleInvertedLayerElem(KvHexDominantMesh& mesh, int borderHairs, int interiorHairs) {
    KvPrintf("%d inverted before.\n", CountInvertedLayerElem(mesh, KvMeshNodeHandle()));
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n)) {
        KvPlgHair* h = FindHair(mesh, n, 1);
        if (!h || h->fixedTip == 1) continue;
        const bool border = h->atLayerBorder == 1;
        if (!((borderHairs == 1 && border) || (interiorHairs == 1 && !border))) continue;
        const int before = CountInvertedLayerElem(mesh, h->rootNode);
        if (before <= 0) continue;
        const KvVec3 tip = mesh.GetNodePosition(h->tipNode);
        // A reported move stays only if it lowers the count: 3 before and 3 after puts the tip
        // back, 3 and then 2 keeps it.
        if (SmoothPrismScaledJacobian(mesh, *h) == 1 && CountInvertedLayerElem(mesh, h->rootNode) >= before)
            mesh.SetNodePosition(h->tipNode, tip);
    }
    KvPrintf("%d inverted after.\n", CountInvertedLayerElem(mesh, KvMeshNodeHandle()));
    return 1;
}

// Works in passes: each lists the hairs with inverted elements at their root, then cuts them to
// 0.9 of their length, longest first. It ends when a pass finds nothing inverted or the passes run
// out, so inverted elements can remain afterwards.
void KvPlgHairContainer::ShortenHairsOfInvertedLayerElem(KvHexDominantMesh& mesh) {
    auto invertedAtRoot = [&](const KvPlgHair& h, KvArray<KvMeshElem2dHandle, 16>* faces) {
        bool any = false;
        if (const KvMeshNode* root = mesh.GetNode(h.rootNode))
            for (KvMeshElem2dHandle f : root->elem2dList) {
                int type = 0;
                KvMeshNodeHandle corner[8];
                if (!GetLayerElemNodeList(mesh, f, type, corner) || mesh.CheckOrientationOfNodeList(type, corner) != 1)
                    continue;
                any = true;
                if (!faces) break;
                faces->Append(f);
            }
        return any;
    };
    // The counter merely limits the passes: 0.9, 0.81 and so on down to about 0.109 makes 21. The
    // cut is by the fixed factor 0.9 and does not depend on it.
    for (double counter = 0.9; counter >= 0.1; counter *= 0.9) {
        std::vector<std::pair<double, KvPlgHair*>> listed;
        std::vector<KvMeshElem2dHandle> faces;
        for (KvPlgHairItem* item = hairList.FindNext(nullptr); item; item = hairList.FindNext(item)) {
            KvArray<KvMeshElem2dHandle, 16> inverted;
            invertedAtRoot(item->payload, &inverted);
            for (KvMeshElem2dHandle f : inverted) {
                // A hair goes in once for each inverted face at its root, so one with three such
                // faces can be cut three times in a pass, to 0.729 of its length. The sorting
                // length is the one before the pass cuts anything.
                listed.push_back({item->payload.GetLength(mesh), &item->payload});
                faces.push_back(f);
            }
        }
        // Neighbouring hairs can report the same face, so doubles are removed before the number is
        // printed.
        std::sort(faces.begin(), faces.end());
        faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
        std::printf("NInverted %d\n", static_cast<int>(faces.size()));
        if (faces.empty()) return;
        std::stable_sort(listed.begin(), listed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
            KvPlgHair& h = *it->second;
            // Asked again because an earlier cut in this pass, on this hair or a neighbour, may
            // already have righted the elements; the hair then keeps its length.
            if (h.fixedTip == 1 || !invertedAtRoot(h, nullptr)) continue;
            const KvVec3 root = mesh.GetNodePosition(h.rootNode);
            const KvVec3 shorter = root + (mesh.GetNodePosition(h.tipNode) - root) * 0.9;
            // A cut that would bring the tip within 10 tolerances of the root is left out, which
            // keeps a usable hair direction.
            if ((shorter - root).Length() > 10.0 * KvTolerance) mesh.SetNodePosition(h.tipNode, shorter);
        }
    }
}

int KvPlgHairContainer::ShortenLowQualityHairs(KvHexDominantMesh& mesh, double threshold) {
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
        if (KvPlgHair* h = FindHair(mesh, n, 1))
            if (GetMinLayerCornerQuality(mesh, *h, 1) < threshold) ShortenHairForQuality(mesh, threshold, *h);
    return 1;
}

// Moves the tip towards the root along a fixed direction while the quality is below the threshold
// and each step improves it. Returns 1 if at least one step was kept, even when the threshold was
// not reached.
int KvPlgHairContainer::ShortenHairForQuality(KvHexDominantMesh& mesh, double threshold, KvPlgHair& hair) {
    if (hair.fixedTip == 1) return 0;
    const double minLength = 0.1 * hair.length;
    double step = hair.length / 100.0;
    double q = GetMinLayerCornerQuality(mesh, hair, 1);
    const KvVec3 root = mesh.GetNodePosition(hair.rootNode);
    KvVec3 d = mesh.GetNodePosition(hair.tipNode) - root;
    // In this negated form the test turns away NaN as well as a hair too short to be divided by
    // its length.
    if (!(d.SquareLength() > KvTolerance * KvTolerance)) return 0;
    double length = d.Length();
    d /= length;
    int shortened = 0;
    while (length > minLength && q < threshold) {
        const KvVec3 tip = mesh.GetNodePosition(hair.tipNode);
        length -= step;
        PutTipAt(mesh, hair, root, d, length);
        const double better = GetMinLayerCornerQuality(mesh, hair, 1);
        // Equal quality counts as failure. Only the last step is undone; the steps kept before it
        // stay.
        if (!(better > q)) {
            mesh.SetNodePosition(hair.tipNode, tip);
            break;
        }
        shortened = 1;
        // Steps double after each success: from length 100, with hair.length also 100, the tip
        // goes to 99, 97, 93, 85 and so on.
        step *= 2.0;
        q = better;
    }
    return shortened;
}

// Limits how fast hair length may grow from one node to the next. Sweeps are repeated because a
// shortened hair lowers the limit for its own neighbours. With slopes not below zero this comes to
// an end, since each change takes more than a tolerance off a hair.
void KvPlgHairContainer::HammerBumps(KvHexDominantMesh& mesh, double slope, double borderSlope) {
    for (;;) {
        bool changed = false;
        for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n)) {
            const KvPlgHair* h = FindHair(mesh, n, 1);
            if (!h) continue;
            for (KvMeshEdgeHandle e : mesh.GetNode(n)->edgeList) {
                KvPlgHair* g = FindHair(mesh, mesh.GetOtherNodeOfEdge(e, n), 1);
                // A fixed hair is not shortened, but as h in the outer loop it still limits its
                // neighbours.
                if (!g || g->fixedTip == 1) continue;
                // The border slope holds only in the step from an inner hair to a border hair; the
                // way back uses the ordinary slope.
                const double s = h->atLayerBorder != 1 && g->atLayerBorder == 1 ? borderSlope : slope;
                // With a neighbour of length 1, an edge of length 2 and slope 0.5 the cap is 2, so
                // a hair of length 3 is cut to 2. The added tolerance, with the one in the test
                // below, keeps rounding from starting another sweep.
                const double cap = h->GetLength(mesh) + mesh.GetEdgeLength(e) * s + KvTolerance;
                const KvVec3 root = mesh.GetNodePosition(g->rootNode);
                const KvVec3 along = mesh.GetNodePosition(g->tipNode) - root;
                const double length = along.Length();
                if (!(cap < length - KvTolerance) || !(length > KvTolerance)) continue;
                PutTipAt(mesh, *g, root, along / length, cap);
                changed = true;
            }
        }
        if (!changed) return;
        std::printf("Hammering bumps...\n");
    }
}

// ---- Sliding the roots -------------------------------------------------------

int KvPlgHairContainer::SlideHairRootAll(KvHexDominantMesh& mesh, KvMeshSmoother& smoother,
                                         KvShellSrmSmoother& mapper, KvShell& shell) {
    // A flag, not a count: it tells whether at least one root moved.
    int moved = 0;
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n)) {
        if (mesh.GetNode(n)->state & KVMESH_NODE_CONST_VERTEX) continue;
        const KvPlgHair* h = FindHair(mesh, n, 1);
        if (!h || h->fixedTip == 1) continue;
        if (SlideHairRoot(mesh, n, smoother, mapper, shell) == 1) moved = 1;
    }
    return moved;
}

// Tries places for the root on the target shell, aimed at points on the hair, and keeps those that
// improve the corner qualities. Mesh node, shell vertex and mapper record must change together, so
// a rejected try restores all three.
int KvPlgHairContainer::SlideHairRoot(KvHexDominantMesh& mesh, KvMeshNodeHandle root, KvMeshSmoother& smoother,
                                      KvShellSrmSmoother& mapper, KvShell& shell) {
    KvPlgHair* h = FindHair(mesh, root, 1);
    if (!h || h->fixedTip == 1 || !smoother.nodeToVertex) return 0;
    const KvShellVertexHandle v = smoother.nodeToVertex->FindElement(mesh.GetNode(root)->searchKey);
    if (!v) return 0;
    auto measure = [&](double& p, double& s) {
        const double a = GetMinLayerCornerQualityForRoot(mesh, *h), b = GetMinRootCornerQuality(mesh, *h);
        // The shape factor is applied only when both qualities are above tolerance; otherwise the
        // raw values are compared.
        const double f = a > KvTolerance && b > KvTolerance ? GetLayerFaceCornerShape(mesh, *h, 0) : 1.0;
        p = f * a;
        s = f * b;
    };
    double bestP = 0.0, bestS = 0.0;
    measure(bestP, bestS);
    const KvVec3 r0 = mesh.GetNodePosition(root), tip = mesh.GetNodePosition(h->tipNode);
    int moved = 0;
    // Seven tries, t = 1, 1/2 and on to 1/64, from the tip back towards the root. Targets lie on
    // the original hair line even after an accepted move, and a later try must beat the best so
    // far.
    for (double t = 1.0; t > 0.01; t /= 2.0) {
        KvVec3 before;
        shell.GetVertexPosition(before, v);
        const KvVec3 nodeBefore = mesh.GetNodePosition(root);
        KvSrmMappingRecord saved;
        mapper.SaveTargetVertex(saved, v);
        mapper.SlideVertexOnTargetShell(v, r0 * (1.0 - t) + tip * t, 0);
        KvVec3 slid;
        shell.GetVertexPosition(slid, v);
        mesh.SetNodePosition(root, slid);
        double p = 0.0, s = 0.0;
        measure(p, s);
        if (p > KvTolerance && s > KvTolerance && (p > bestP || (std::fabs(p - bestP) <= KvTolerance && s > bestS))) {
            // Keeping the maximum stops a run of near ties from letting p sink a little further
            // with each one.
            bestP = std::max(bestP, p);
            bestS = std::max(bestS, s);
            moved = 1;
        } else {
            mesh.SetNodePosition(root, nodeBefore);
            shell.ModifyVertexPosition(v, before);
            mapper.RestoreTargetVertex(v, saved);
        }
    }
    return moved;
}

// ---- Const edges at the tips ---------------------------------------------------

void KvPlgHairContainer::StraightenZeroLayerConstEdgeAll(KvHexDominantMesh& mesh) {
    for (KvPlgHairItem* item = hairList.FindNext(nullptr); item; item = hairList.FindNext(item)) {
        KvMeshEdgeList edges;
        if (!FindZeroLayerConstEdgeAtTip(edges, mesh, item->payload, zeroLayerNeighbourGroups)) continue;
        for (KvMeshEdgeHandle e : edges) StraightenZeroLayerConstEdge(mesh, e, item->payload);
    }
}

// Lays the const edge chain that starts at the tip onto a straight line up to its last collected
// node. The tip and that last node stay; the ones between are moved.
void KvPlgHairContainer::StraightenZeroLayerConstEdge(KvHexDominantMesh& mesh, KvMeshEdgeHandle edge,
                                                      const KvPlgHair& hair) {
    if (hair.fixedTip == 1) return;
    const KvVec3 tip = mesh.GetNodePosition(hair.tipNode);
    KvVec3 d = tip - mesh.GetNodePosition(hair.rootNode);
    if (!(d.SquareLength() > KvTolerance * KvTolerance)) return;
    d.Normalize();
    auto beyond = [&](KvMeshNodeHandle n) { return (mesh.GetNodePosition(n) - tip).Dot(d) > 0.0; };
    KvMeshNodeList chain;
    chain.Append(hair.tipNode);
    KvMeshEdgeHandle e = edge;
    KvMeshNodeHandle at = hair.tipNode;
    // Along the chain while each node reached has exactly one further const
    // edge, until a node lies beyond the plane of the tip across the hair.
    while (mesh.FindNextConstEdgeOfChain(e, at, 0, 0)) {
        chain.Append(at);
        if (beyond(at)) break;
    }
    // The line ends one node past the first one beyond the plane, if the chain goes on.
    if (!e.IsNull() && mesh.FindNextConstEdgeOfChain(e, at, 0, 0)) chain.Append(at);
    const int64_t n = chain.GetN();
    // With fewer than three nodes there is nothing between the ends to move.
    if (n < 3 || !beyond(chain[n - 1])) return;
    const KvVec3 last = mesh.GetNodePosition(chain[n - 1]);
    for (int64_t i = 1; i <= n - 2; ++i) {
        // Spacing is even by index: in a chain of 5, nodes 1, 2 and 3 go to 1/4, 1/2 and 3/4 of
        // the way.
        mesh.SetNodePosition(chain[i], tip + (last - tip) * (static_cast<double>(i) / static_cast<double>(n - 1)));
        mesh.GetNode(chain[i])->SetKind(KVMESH_NODE_EDGE);
    }
}
