// Regrowth of shortened hairs towards their wanted length while their layer
// elements stay valid.

#include <algorithm>
#include <array>
#include <vector>

#include "blayer/hair_container.h"
#include "foundation/plane.h"

// Lengthens hairs again as far as the layer elements at their tips allow. RegrowHairs takes the
// hairs with free tips, shortest first, and asks GetRegrowLength for a new tip, which it accepts
// if the hair gains length. Tips move in the mesh at once, so a later hair is measured against
// those already moved. GetRegrowLength cuts the line from the root at the nearest guard plane
// facing it and, with slide at 1, may carry on along that plane.
double KvPlgHairContainer::GetRegrowLength(const KvHexDominantMesh& mesh, const KvPlgHair& hair, int slide,
                                           KvVec3& tip) const {
    const KvVec3 root = mesh.GetNodePosition(hair.rootNode);
    KvVec3 d = mesh.GetNodePosition(hair.tipNode) - root;
    if (d.Length() > KvTolerance) d /= d.Length();
    const double wanted = hair.length;
    // The triangles each corner of the layer elements at this hair's tip
    // must stay in front of.
    std::vector<std::array<KvVec3, 3>> tri;
    if (const KvMeshNode* r = mesh.GetNode(hair.rootNode))
        for (KvMeshElem2dHandle face : r->elem2dList) {
            int type = 0;
            KvMeshNodeHandle node[8];
            if (!GetLayerElemNodeList(mesh, face, type, node)) continue;
            for (int k = 0; k < KvMeshNumNodeTable[type]; ++k) {
                if (node[k] != hair.tipNode) continue;
                int n = 0;
                KvMeshNodeHandle guard[4][3];
                if (!KvHexDominantMesh::GetCornerGuardTriangleByIndex(n, guard, type, node, k)) continue;
                for (int t = 0; t < n; ++t)
                    tri.push_back({mesh.GetNodePosition(guard[t][0]), mesh.GetNodePosition(guard[t][1]),
                                   mesh.GetNodePosition(guard[t][2])});
            }
        }
    tip = root + d * wanted;
    double reach = wanted;
    KvVec3 limit;
    bool limited = false;
    for (const auto& t : tri) {
        KvVec3 m = (t[1] - t[0]).Cross(t[2] - t[0]);
        if (!(m.Dot(d) < 0.0) || !(m.Length() > KvTolerance)) continue;
        m /= m.Length();
        KvVec3 x;
        if (!KvPlane(t[0], m).GetIntersection(x, root, d)) continue;
        // The nearest plane wins: with 1.0 wanted and planes at 0.8 and 0.6, reach ends at 0.6 and
        // limit holds that plane's normal.
        if ((x - root).Length() < reach) {
            tip = x;
            reach = (x - root).Length();
            limit = m;
            limited = true;
        }
    }
    if (slide != 1 || hair.atLayerBorder == 1 || !limited) return reach;
    // Slide along the limiting plane, away from the root, up to the next
    // plane that faces the slide.
    const KvVec3 along = tip - root;
    // Since limit is a unit vector, this is the part of along that lies in the plane: limit (0, 0,
    // -1) and along (1, 0, 2) give (1, 0, 0). A hair square to the plane leaves nothing to follow.
    KvVec3 s = limit.Cross(along).Cross(limit);
    if (!(s.Length() > KvTolerance)) return reach;
    s /= s.Length();
    if (s.Dot(along) < 0.0) s = -s;
    double step = 1e32;
    bool found = false;
    for (const auto& t : tri) {
        const KvVec3 m = (t[1] - t[0]).Cross(t[2] - t[0]);
        if (!(m.Dot(s) < 0.0)) continue;
        KvPlane plane;
        if (!plane.MakePlaneFromTriangle(t[0], t[1], t[2])) continue;
        KvVec3 x;
        if (!plane.GetIntersection(x, tip, s)) continue;
        const double u = (x - tip).Dot(s);
        if (u < step) {
            step = u;
            found = true;
        }
    }
    if (found && step > 0.0) {
        tip += s * step;
        reach = (tip - root).Length();
        // Sliding must not exceed the wanted length; a reach of 1.25 for 1.0 wanted is scaled by
        // 0.8.
        if (reach > wanted) {
            tip = root + (tip - root) * (wanted / reach);
            reach = wanted;
        }
    }
    return reach;
}

int KvPlgHairContainer::RegrowHairs(KvHexDominantMesh& mesh, int slide) {
    std::vector<std::pair<double, KvPlgHair*>> grow;
    ForEachHair(mesh, [&](KvPlgHair& h) {
        if (h.fixedTip != 1) grow.push_back({h.GetLength(mesh), &h});
    });
    // Shortest first; equal lengths keep their node order.
    std::stable_sort(grow.begin(), grow.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int moved = 0;
    for (const auto& [unused, h] : grow) {
        KvVec3 tip;
        const double reach = GetRegrowLength(mesh, *h, slide, tip);
        const double now = h->GetLength(mesh);
        // Hairs of no length are left alone, and a gain within the tolerance does not count as
        // movement.
        if (now > KvTolerance && reach - KvTolerance > now) {
            mesh.SetNodePosition(h->tipNode, tip);
            moved = 1;
        }
    }
    return moved;
}
