/*
 * Copies the fluid layer settings of layered face groups to neighbours that have none, until
 * nothing more can be reached. The edge pass compares the two face groups at an edge; the vertex
 * pass looks at the polygons around a vertex and handles contacts the edge pass does not cross.
 * Both write through the group's undoable setter and read the layer counts live, so a copy made
 * early in a pass can carry on later in it. A face group that already has layers is not
 * overwritten.
 */
#include "kernel/blayer_expansion.h"

#include "foundation/printf.h"
#include "kernel/local_shape.h"

namespace {

constexpr double kFlatCosine = 0.996194698092;     // cos 5 degrees
constexpr double kFacingLimit = -0.087155742748;   // -sin 5 degrees

// Searches a box of one tolerance to each side of the vertex, so a reserved position need not
// match exactly.
bool Blocks(const KvShell& shell, const JdBlayerBlockingTree* blocking, KvShellVertexHandle v) {
    if (!blocking) return false;
    KvVec3 p;
    shell.GetVertexPosition(p, v);
    const KvVec3 tol(KvTolerance, KvTolerance, KvTolerance);
    KvArray<int32_t, 4> found;
    blocking->MakeItemList(nullptr, &found, nullptr, p - tol, p + tol);
    return found.GetN() > 0;
}

int Layers(const JdShell& s, JdShellFaceGroupHandle fg) { return fg ? s.GetFaceGroupFluidNumLayer(fg) : 0; }

void CopyLayers(JdShellGroup& group, JdShellHandle shell, JdShellFaceGroupHandle from, JdShellFaceGroupHandle to) {
    const JdShell& s = *shell;
    const double thickness = s.GetFaceGroupFluidFirstLayerThickness(from);
    const double parameter = s.GetFaceGroupFluidThickFuncParam(from);
    group.SetFgFluidLayerInfo(shell, to, s.GetFaceGroupFluidNumLayer(from), &thickness,
                              s.GetFaceGroupFluidThicknessFuncType(from), &parameter);
}

// Without two usable normals the angle is unknown and the edge stops the spread. A non-convex edge
// passes at any angle, a convex one only below 5 degrees: normals 3 degrees apart give about
// 0.9986 and pass, 10 degrees give about 0.985 and do not.
bool EdgeLetsThrough(const KvShell& shl, const KvShellSearchTable& table, KvShellVertexHandle a,
                     KvShellVertexHandle b, KvShellPolygonHandle pa, KvShellPolygonHandle pb) {
    const KvVec3 na = shl.GetNormalOfPolygon(pa), nb = shl.GetNormalOfPolygon(pb);
    if (na.Length() < KvTolerance || nb.Length() < KvTolerance) return false;
    return !JdIsConvexEdge(shl, table, a, b) || na.Dot(nb) > kFlatCosine;
}

struct Around {
    KvArray<KvShellPolygonHandle, 16> layered, unlayered;
};

// Polygons without a face group go into neither list, as there is nothing to copy from or to.
Around Split(const JdShell& s, KvShellVertexHandle v) {
    Around around;
    int64_t n = 0;
    KvShellPolygonView list;
    if (!s.searchTable.FindPolygonListByVertex(n, list, &s.shl, v)) return around;
    for (int64_t i = 0; i < n; ++i) {
        const JdShellFaceGroupHandle fg = s.FindFaceGroupFromPolygon(list[i]);
        if (!fg) continue;
        (Layers(s, fg) > 0 ? around.layered : around.unlayered).Append(list[i]);
    }
    return around;
}

// V is a candidate when a const edge from it leads away from its layered
// polygons into a region without layers.
bool Accepted(const JdShell& s, KvShellVertexHandle v, const Around& around) {
    if (around.layered.GetN() == 0 || around.unlayered.GetN() == 0) return false;
    KvArray<KvShellVertexHandle, 8> joined;
    s.searchTable.GetConnectedVertexList(joined, &s.shl, v);
    KvVec3 pv;
    s.shl.GetVertexPosition(pv, v);
    for (KvShellVertexHandle w : joined) {
        if (!s.IsEdgePieceConstrained(v, w)) continue;
        const KvShellPolygonView users = s.searchTable.FindPolygonListByEdge(&s.shl, v, w);
        if (!users || users->GetN() == 0) continue;
        bool layeredUser = false;
        for (KvShellPolygonHandle p : *users) layeredUser = layeredUser || Layers(s, s.FindFaceGroupFromPolygon(p)) > 0;
        // An edge with a layered polygon on any side does not lead into the unlayered region.
        if (layeredUser) continue;
        KvVec3 u;
        s.shl.GetVertexPosition(u, w);
        u = u - pv;
        if (u.Length() >= KvTolerance) u = u * (1.0 / u.Length());
        // For unit vectors the limit lets the edge dip up to 5 degrees below the plane of a
        // layered polygon; one such polygon is enough.
        for (KvShellPolygonHandle p : around.layered)
            if (s.shl.GetNormalOfPolygon(p).Dot(u) > kFacingLimit) return true;
    }
    return false;
}

}  // namespace

int JdExpandBoundaryLayerAcrossEdge(JdShellGroup& group, JdShellHandle shell, const JdBlayerBlockingTree* blocking) {
    const JdShell& s = *shell;
    int changed = 0;
    for (KvShellEdgeHandle edge = nullptr; s.searchTable.FindNextEdge(&s.shl, edge) == KVOK;) {
        const KvShellPolygonView users = s.searchTable.FindPolygonListByEdge(&s.shl, edge);
        if (!users || users->GetN() != 2) continue;
        KvShellVertexHandle a = nullptr, b = nullptr;
        s.searchTable.GetEdge(&s.shl, a, b, edge);
        if (Blocks(s.shl, blocking, a) || Blocks(s.shl, blocking, b)) continue;
        if (!EdgeLetsThrough(s.shl, s.searchTable, a, b, (*users)[0], (*users)[1])) continue;
        const JdShellFaceGroupHandle f = s.FindFaceGroupFromPolygon((*users)[0]);
        const JdShellFaceGroupHandle g = s.FindFaceGroupFromPolygon((*users)[1]);
        if (!f || !g || f == g) continue;
        // Copying needs exactly one layered side, so each copy uses up an unlayered face group and
        // the repeated passes run out of work.
        const int lf = Layers(s, f), lg = Layers(s, g);
        if (lf > 0 && lg == 0)
            CopyLayers(group, shell, f, g);
        else if (lg > 0 && lf == 0)
            CopyLayers(group, shell, g, f);
        else
            continue;
        changed = 1;
    }
    return changed;
}

int JdExpandBoundaryLayerAcrossVertex(JdShellGroup& group, JdShellHandle shell,
                                      const JdBlayerBlockingTree* blocking) {
    JdShell& s = *shell;
    // Vertices are chosen before anything is copied, so a copy in this pass cannot make further
    // vertices eligible.
    KvArray<KvShellVertexHandle> accepted;
    s.shl.RewindVertexCursor();
    while (KvShellVertexHandle v = s.shl.StepVertexCursor())
        if (Accepted(s, v, Split(s, v))) accepted.Append(v);
    int result = 0;
    for (KvShellVertexHandle v : accepted) {
        if (Blocks(s.shl, blocking, v)) continue;
        // Split again, because copies at earlier vertices may have given layers to face groups
        // here.
        const Around around = Split(s, v);
        result = 1;
        if (around.layered.GetN() == 0) continue;
        const JdShellFaceGroupHandle source = s.FindFaceGroupFromPolygon(around.layered[0]);
        for (KvShellPolygonHandle p : around.unlayered) {
            const JdShellFaceGroupHandle target = s.FindFaceGroupFromPolygon(p);
            // Several polygons may share a face group; after the first copy the others find layers
            // and skip.
            if (Layers(s, target) == 0) CopyLayers(group, shell, source, target);
        }
    }
    return result;
}

void JdExpandBoundaryLayer(JdShellGroup& group, JdShellHandle shell, const JdBlayerBlockingTree* blocking) {
    for (;;) {
        while (JdExpandBoundaryLayerAcrossEdge(group, shell, blocking) == 1)
            KvPrintf("Expand boundary-layer across edge.\n");
        if (JdExpandBoundaryLayerAcrossVertex(group, shell, blocking) == 0) return;
        KvPrintf("Expand boundary-layer across vertex.\n");
    }
}
