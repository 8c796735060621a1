/*
 * Plants hairs on the wall nodes that touch a layered face and gives the movable ones a first
 * direction and length. MakeHair drives the work: it builds the group tables, creates the hairs,
 * records the wall face keys, and then sets directions and lengths before it corrects them. A hair
 * either takes over a column reserved by the neighbouring volume, with its tip fixed, or starts
 * with a new tip node lying on its root. The wall face normals are only read here, so
 * MakeWallFaceNormal has to run first.
 */
#include <algorithm>
#include <cmath>

#include "blayer/hair_container.h"
#include "blayer/hair_reserve.h"
#include "blayer/layer_groups.h"
#include "blayer/octahedron_shell.h"
#include "foundation/error.h"
#include "foundation/kd_tree.h"
#include "foundation/key_store.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "foundation/random.h"

namespace {

constexpr int kReserveError = 35014;
constexpr double kPlanarCos = 0.999847695156;  // cos 1 degree

using NodeTree = Kv3dTree<KvMeshNodeHandle>;
using Reserve = KvMeshBoundaryLayerHairReserve::HairReserve;

// Every live node under its position, inserted in a fixed shuffled order.
void BuildNodeTree(NodeTree& tree, const KvHexDominantMesh& mesh) {
    KvArray<KvMeshNodeHandle> nodes;
    for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
        nodes.Append(n);
    const uint64_t count = static_cast<uint64_t>(nodes.GetN());
    // The constant seed makes the order, and so the tree, the same on every run. Shuffling keeps
    // nodes numbered along a line or grid from entering the tree in sorted order, which would make
    // a tree filled one by one deep and slow.
    KvRandom random(1);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t r = static_cast<uint64_t>(random.Next());
        // One draw cannot reach every index of a mesh with more than KV_RAND_MAX nodes, so three
        // more draws are mixed in before the modulo.
        if (count > static_cast<uint64_t>(KV_RAND_MAX))
            for (int k = 0; k < 3; ++k) r = r * 32768u + static_cast<uint64_t>(random.Next());
        std::swap(nodes[static_cast<int64_t>(i)], nodes[static_cast<int64_t>(r % count)]);
    }
    tree.PreAllocateNode(nodes.GetN());
    for (int64_t i = 0; i < nodes.GetN(); ++i) tree.Add(mesh.GetNodePosition(nodes[i]), nodes[i]);
}

// The node nearest to p within the box of half-width tol; null when none.
KvMeshNodeHandle NearestNode(const NodeTree& tree, const KvHexDominantMesh& mesh, const KvVec3& p) {
    const KvVec3 t(KvTolerance, KvTolerance, KvTolerance);
    KvArray<KvMeshNodeHandle, 8> found;
    tree.MakeItemList(nullptr, &found, nullptr, p - t, p + t);
    KvMeshNodeHandle best;
    double bestDistance = 0.0;
    for (int64_t i = 0; i < found.GetN(); ++i) {
        const double d = (mesh.GetNodePosition(found[i]) - p).SquareLength();
        // The strict comparison keeps the first node found when two are equally near. The box is
        // tested per axis, so a match may lie up to sqrt(3) times the tolerance away.
        if (best.IsNull() || d < bestDistance) {
            best = found[i];
            bestDistance = d;
        }
    }
    return best;
}

[[noreturn]] void ReserveMismatch(const KvVec3& tip, const char* detail) {
    KvPrintf("Tip Pos supposed to be %10.6lf %10.6lf %10.6lf\n", tip.x, tip.y, tip.z);
    KvExitWithErrorCode(kReserveError, detail);
}

// Angle at node v between its neighbouring corners; 0 when v is no corner
// or a side is too short.
double CornerAngle(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle c[], KvMeshNodeHandle v) {
    for (int i = 0; i < n; ++i) {
        if (c[i] != v) continue;
        const KvVec3 p = mesh.GetNodePosition(v);
        KvVec3 a = mesh.GetNodePosition(c[(i + n - 1) % n]) - p;
        KvVec3 b = mesh.GetNodePosition(c[(i + 1) % n]) - p;
        if (!a.Normalize() || !b.Normalize()) return 0.0;
        // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN;
        // the clamp prevents that.
        return std::acos(std::clamp(a.Dot(b), -1.0, 1.0));
    }
    return 0.0;
}

}  // namespace

void KvPlgHairContainer::MakeZeroLayerNeighbourGroupList(const KvHexDominantMesh& mesh) {
    zeroLayerNeighbourGroups.ClearKeepingBuckets();
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f)) {
        if (!KvPlgIsLayeredFace(mesh, f)) continue;
        const KvMeshElem2d* face = mesh.GetElem2d(f);
        for (int k = 0; k < face->GetNumEdge(); ++k) {
            const KvMeshEdge* e = mesh.GetEdgeMaybeFrozen(face->edge[k]);
            if (!e) continue;
            for (KvMeshElem2dHandle g : e->elem2dList) {
                const int id = mesh.GetElem2d(g)->faceGroupId;
                const KvMeshFaceGroupProp* group = KvPlgFaceGroupOf(mesh, g);
                // A face whose group has no properties, or a layer count of zero or below, counts
                // as unlayered. Faces with a negative group id are left out, since the id serves
                // as an unsigned key.
                if (id >= 0 && (!group || group->nLayer < 1)) zeroLayerNeighbourGroups.AddKey(static_cast<uint32_t>(id));
            }
        }
    }
}

void KvPlgHairContainer::MakePlanarFaceGroupCache(const KvHexDominantMesh& mesh) {
    struct Pair {
        int id;
        KvMeshElem2dHandle face;
    };
    KvArray<Pair> pairs;
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f)) {
        const int id = mesh.GetElem2d(f)->faceGroupId;
        if (id >= 0) pairs.Append(Pair{id, f});
    }
    // Stable, so that the first face of a group is the same on every run.
    std::stable_sort(pairs.GetArray(), pairs.GetArray() + pairs.GetN(),
                     [](const Pair& a, const Pair& b) { return a.id < b.id; });
    auto normalOf = [&](KvMeshElem2dHandle f) {
        KvVec3 n;
        wallFaceNormals.FindElement(mesh.GetElem2d(f)->searchKey, &n);
        return n;
    };
    KvKeyStore nonPlanar(16);
    KvVec3 reference;
    for (int64_t i = 0; i < pairs.GetN(); ++i) {
        // After the sort each group is one run of pairs, and the first face of a run sets the
        // reference. With ids 3, 3, 7 the reference is taken at the first and third pair, and only
        // the second is tested.
        if (i == 0 || pairs[i].id != pairs[i - 1].id) {
            reference = normalOf(pairs[i].face);
            continue;
        }
        const uint32_t key = static_cast<uint32_t>(pairs[i].id);
        // Faces are compared with the reference, not with each other, so two faces of a planar
        // group may differ by up to 2 degrees. A group of a single face is always planar.
        if (!nonPlanar.IsIncluded(key) && normalOf(pairs[i].face).Dot(reference) < kPlanarCos) nonPlanar.AddKey(key);
    }
    for (int64_t i = 0; i < pairs.GetN(); ++i) {
        if (i > 0 && pairs[i].id == pairs[i - 1].id) continue;
        if (nonPlanar.IsIncluded(static_cast<uint32_t>(pairs[i].id))) continue;
        planarFaceGroupCache.AddElement(static_cast<uint32_t>(pairs[i].id),
                                        PlanarFaceGroupCache{pairs[i].id, normalOf(pairs[i].face)});
    }
}

void KvPlgHairContainer::MakeHair(KvHexDominantMesh& mesh, const KvMeshBoundaryLayerHairReserve* reserve,
                                  int nThread) {
    MakeZeroLayerNeighbourGroupList(mesh);
    MakePlanarFaceGroupCache(mesh);
    NodeTree nodeTree;
    // The tree is filled before any new tip exists. New tips lie exactly on wall nodes, so a later
    // tree could return one of them as a match for a reserved position.
    if (reserve) BuildNodeTree(nodeTree, mesh);
    // The lookup goes with the list, so that it never names a returned hair.
    hairList.CleanUp();
    hairsByRootNode.PrepareTable();

    for (KvMeshNodeHandle v = mesh.FindNextNode(KvMeshNodeHandle()); !v.IsNull(); v = mesh.FindNextNode(v)) {
        const KvMeshNode* node = mesh.GetNode(v);
        // The loop below adds tip nodes while it walks the node list; a new tip that comes up here
        // has no faces and is passed over.
        if (node->elem2dList.GetN() == 0) continue;
        bool layered = false, unlayered = false;
        // Faces without group properties set neither flag. A node with both flags set lies where
        // the layers end.
        for (KvMeshElem2dHandle f : node->elem2dList)
            if (const KvMeshFaceGroupProp* g = KvPlgFaceGroupOf(mesh, f)) (g->nLayer >= 1 ? layered : unlayered) = true;
        if (!layered) continue;

        KvArray<const Reserve*, 4> candidates;
        if (reserve) {
            reserve->FindReserveAt(candidates, mesh.GetNodePosition(v));
            // Walking backwards suits the deletion by swapping: the entry moved into slot i comes
            // from the end and has already been checked.
            for (int64_t i = candidates.GetN() - 1; i >= 0; --i) {
                const Reserve& r = *candidates[i];
                bool keep = r.pos.GetN() >= 2;
                if (keep) {
                    const KvVec3 d = r.pos[r.pos.GetN() - 1] - r.pos[0];
                    for (KvMeshElem2dHandle f : mesh.GetNode(v)->elem2dList) {
                        if (!KvPlgIsLayeredFace(mesh, f)) continue;
                        KvVec3 n;
                        wallFaceNormals.FindElement(mesh.GetElem2d(f)->searchKey, &n);
                        // A column that points behind any layered face at the node belongs to
                        // another side of the wall. A column lying exactly in the face plane, with
                        // dot product 0, is kept.
                        if (n.Dot(d) < 0.0) {
                            keep = false;
                            break;
                        }
                    }
                }
                if (!keep) candidates.DeleteBySwapping(i);
            }
        }
        // Two columns that both fit leave no way to choose between them, so the run stops.
        if (candidates.GetN() > 1) KvExitWithErrorCode(kReserveError, nullptr);

        KvPlgHair* hair = nullptr;
        // When no candidate is left, the node gets an ordinary movable hair.
        if (candidates.GetN() == 1) {
            const Reserve& r = *candidates[0];
            hair = CreateHair(mesh, v);
            if (!hair) continue;
            hair->fixedTip = 1;
            if (r.pos.GetN() < 2)
                KvExitWithErrorCode(kReserveError,
                                    "Boundary layer across assembly constraint face is reserved, but is empty.");
            const KvVec3 tip = r.pos[r.pos.GetN() - 1];
            hair->tipNode = NearestNode(nodeTree, mesh, tip);
            if (hair->tipNode.IsNull())
                ReserveMismatch(tip, "Boundary layer across assembly constraint face is reserved, but does not "
                                     "match the boundary mesh.");
            // A root and tip already joined keep their edge.
            hair->hairEdge = mesh.FindEdge(v, hair->tipNode);
            if (hair->hairEdge.IsNull()) hair->hairEdge = mesh.AddEdge(v, hair->tipNode);
            hair->length = hair->initialLength = hair->GetLength(mesh);
            // Position 0 is the root and the last one the tip, so five positions give the mid
            // nodes 1, 2 and 3, kept in order from root to tip.
            for (int64_t i = 1; i + 1 < r.pos.GetN(); ++i) {
                const KvMeshNodeHandle mid = NearestNode(nodeTree, mesh, r.pos[i]);
                if (mid.IsNull())
                    ReserveMismatch(tip, "Boundary layer across assembly constraint face is reserved, but at least "
                                         "one mid node does not match the boundary mesh.");
                hair->midNodes.Append(mid);
            }
        } else {
            // The new tip starts on the root, at zero length; CalculateInitialHairDirection moves
            // it off.
            const KvMeshNodeHandle tip = KvPlgAddPlacedNode(mesh, mesh.GetNodePosition(v));
            const KvMeshEdgeHandle edge = tip.IsNull() ? KvMeshEdgeHandle() : mesh.AddEdge(v, tip);
            hair = CreateHair(mesh, v);
            if (!hair) continue;
            hair->tipNode = tip;
            hair->hairEdge = edge;
        }
        hair->atLayerBorder = unlayered ? 1 : 0;
    }

    // Key and value are the same, so the table serves as a set of wall faces: those no volume
    // element uses and those on the volume boundary. Interior faces stay out.
    wallFaceKeys.CleanUp();
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
        if (mesh.IsElem2dUnusedByElem3d(f) || mesh.IsBoundaryElem2d(f)) {
            const uint32_t key = mesh.GetElem2d(f)->searchKey;
            wallFaceKeys.AddElement(key, key);
        }

    // The order matters: the cone correction turns directions set here, and the hammering compares
    // lengths set here. With slope 0.36397, a hair 2.0 away from a neighbour of length 1.0 is
    // capped at about 1.728.
    SetInitialHairDirectionAndLength(mesh, nThread);
    ConstrainHairDirectionToCornerCone(mesh);
    HammerBumps(mesh, kKvHairBumpSlope, 1.0);
}

void KvPlgHairContainer::SetInitialHairDirectionAndLength(KvHexDominantMesh& mesh, int nThread) {
    elem2dToPolygon.Resize(1);
    elem2dToPolygon.CleanUp();
    elem2dToPolygon.EnableAutoResizing();
    mesh.Encache();
    MakeWallShell(mesh);
    // Directions come before the limits because the clearance to facing walls is measured for
    // hairs that already point somewhere.
    CalculateInitialHairDirection(mesh);
    SetHairLengthLimit(mesh, wallShell, elem2dToPolygon, wallLattice, nThread);
}

void KvPlgHairContainer::CalculateInitialHairDirection(KvHexDominantMesh& mesh) {
    KvOctahedronShell octahedron;
    struct GroupSum {
        int id;
        KvVec3 sum;
    };
    ForEachHair(mesh, [&](KvPlgHair& h) {
        // Reserved hairs keep the column of the neighbouring volume, so neither their direction
        // nor their slide planes are set here.
        if (h.fixedTip) return;
        const KvMeshNode* root = mesh.GetNode(h.rootNode);
        if (!root || root->edgeList.GetN() == 0 || root->elem2dList.GetN() == 0) return;
        KvVec3 s(0, 0, 0), z(0, 0, 0);
        KvArray<KvVec3, 16> cone;
        KvArray<GroupSum, 4> zeroGroups;
        for (KvMeshElem2dHandle f : root->elem2dList) {
            const KvMeshElem2d* face = mesh.GetElem2d(f);
            const KvMeshFaceGroupProp* g = KvPlgFaceGroupOf(mesh, f);
            KvVec3 normal;
            wallFaceNormals.FindElement(face->searchKey, &normal);
            // Faces of groups with a negative layer count have no say in the direction. Those with
            // zero layers give slide planes, and the rest, including faces without group
            // properties, push the hair outwards.
            if (g && g->nLayer < 0) continue;
            if (g && g->nLayer == 0) {
                z += normal;
                int64_t at = 0;
                while (at < zeroGroups.GetN() && zeroGroups[at].id != g->id) ++at;
                if (at == zeroGroups.GetN()) zeroGroups.Append(GroupSum{g->id, KvVec3(0, 0, 0)});
                zeroGroups[at].sum += normal;
                continue;
            }
            KvMeshNodeHandle c[4];
            const int n = face->GetNodeList(c);
            const double a = CornerAngle(mesh, n, c, h.rootNode);
            if (n == 3) {
                cone.Append(normal);
                // Weighting by the corner angle makes the sum independent of how a flat
                // triangulated corner is cut: two 45-degree triangles add as much as one of 90
                // degrees.
                s += normal * a;
                continue;
            }
            for (int k = 0; k < 4 && n == 4; ++k) {
                const KvMeshNodeHandle t[3] = {c[k], c[(k + 1) % 4], c[(k + 2) % 4]};
                // Three of the four corner triangles hold the root. Each adds its own plane to the
                // cone, so a warped quadrilateral is respected on every side of its fold.
                if (t[0] != h.rootNode && t[1] != h.rootNode && t[2] != h.rootNode) continue;
                KvVec3 tn;
                KvGetTriangleNormal(tn, mesh.GetNodePosition(t[0]), mesh.GetNodePosition(t[1]),
                                    mesh.GetNodePosition(t[2]));
                // The corner order may run against the wall normal, so the triangle normal is
                // turned to the same side as the face's.
                if (tn.Dot(normal) < 0.0) tn = tn * -1.0;
                cone.Append(tn);
                s += tn * a;
            }
        }
        KvVec3 unitZ = z;
        if (unitZ.Normalize()) {
            // The double cross product removes the part of s along unitZ, so the hair runs along
            // the zero-layer faces: with unitZ (0,0,1), s (3,0,4) becomes (3,0,0) and then
            // (1,0,0). If s is parallel to unitZ nothing remains, and s stays as it was.
            KvVec3 p = unitZ.Cross(s).Cross(unitZ);
            if (p.Normalize()) s = p;
        }
        h.slidePlaneNormals.Set(0, nullptr);
        for (int64_t i = 0; i < zeroGroups.GetN(); ++i) {
            // Each zero-layer group gives one plane from its summed normals, so a root between two
            // such groups gets two planes.
            KvVec3 n = zeroGroups[i].sum;
            n.Normalize();
            h.slidePlaneNormals.Append(n);
        }
        for (int64_t i = 0; i < cone.GetN(); ++i) {
            // One plane that s leans behind is enough to drop the sum. The octahedron is then cut
            // by all cone planes, and the average direction of what is left replaces s; if there
            // is none, s stays. Since every plane took part, no second test follows.
            if (s.Dot(cone[i]) >= 0.0) continue;
            octahedron.MakeOctahedron();
            for (int64_t k = 0; k < cone.GetN(); ++k) octahedron.CutByPlane(cone[k]);
            KvVec3 d;
            if (octahedron.GetAverageDirection(d)) s = d;
            break;
        }
        // Normals that cancel out give no direction; the hair then keeps its old direction and its
        // tip position.
        if (!s.Normalize()) return;
        h.direction = s;
        // The unit distance is only a placeholder for the direction, but it must not be zero:
        // MoveTipsToLength reads the direction from root to tip and skips tips that lie on their
        // root.
        mesh.SetNodePosition(h.tipNode, mesh.GetNodePosition(h.rootNode) + s);
    });
}
