// Folds (the surface turning back on itself across an edge) smoothed out
// along their fold lines; a smoothing stays only when the polygons around
// every moved vertex stay valid and agree in their normals.
#include <cmath>
#include <ctime>
#include <vector>

#include "foundation/polygon_division.h"
#include "foundation/polygon_measure.h"
#include "kernel/compound_edit.h"
#include "kernel/facet_repair_steps.h"
#include "kernel/feature_lines.h"
#include "kernel/local_shape.h"
#include "kernel/polygon_list_utilities.h"

namespace {

constexpr int kSmoothingPasses = 10;
constexpr double kBlend = 0.25;

// The polygon's normal from its current corners; false when it has none or
// a larger polygon does not divide into triangles.
bool FreshNormal(KvVec3& normal, const KvShell& shl, KvShellPolygonHandle p) {
    KvArray<KvVec3> corners;
    shl.GetPolygonVertexPositions(corners, p);
    if (KvGetLargestTriangleNormal(normal, static_cast<int>(corners.GetN()), corners.GetArray()) != KVOK) return false;
    // A triangle needs no division test.
    return corners.GetN() <= 3 || JdCheckDividesIntoTriangles(corners.GetN(), corners.GetArray()) == 1;
}

}  // namespace

// Moves the whole list first and judges afterwards, all or nothing: one bad polygon or one
// disagreeing pair of normals at any vertex takes back every move. The limit is a cosine, not an
// angle.
int JdShellSmoothVertexListWithCheck(JdShellGroup& group, JdShellHandle shell, int64_t n,
                                     const KvShellVertexHandle* vertices, const double* agreementCosine) {
    JdShell* s = group.GetShell(shell);
    if (!s || n <= 0) return 0;
    JdCompoundEdit edit(group);
    const JdShellUndoMark mark = group.GetUndoMark();
    JdSmoothVertices(group, shell, n, vertices, 0, kSmoothingPasses, kBlend);
    // Held back until every vertex has passed; a polygon touching two of the vertices appears
    // twice with the same normal, which does no harm.
    std::vector<std::pair<KvShellPolygonHandle, KvVec3>> fresh;
    for (int64_t i = 0; i < n; ++i) {
        int64_t count = 0;
        KvShellPolygonView around;
        s->searchTable.FindPolygonListByVertex(count, around, &s->shl, vertices[i]);
        std::vector<KvVec3> normals;
        bool ok = true;
        for (int64_t j = 0; j < count && ok; ++j) {
            KvVec3 normal;
            ok = FreshNormal(normal, s->shl, around[j]);
            normals.push_back(normal);
            fresh.emplace_back(around[j], normal);
        }
        // Every pair is compared, not just adjacent polygons: with normals turned 0, 20 and 40
        // degrees in one plane and a 30 degree limit, the first and last fail although each step
        // is only 20.
        for (size_t a = 0; a < normals.size() && ok; ++a)
            for (size_t b = a + 1; b < normals.size() && ok; ++b) ok = normals[a].Dot(normals[b]) >= *agreementCosine;
        if (!ok) {
            group.UndoToMark(mark);
            group.ClearRedoList();
            return edit.Done(0);
        }
    }
    for (const auto& [p, normal] : fresh) group.SetNormalOfPolygon(shell, p, normal);
    return edit.Done(1);
}

// For each fold edge, traces the fold line through it and tries three smoothings from the gentlest
// on: the inner vertices with the ends fixed, the whole line, then each vertex alone. The result
// adds up vertices per kept smoothing, so a vertex smoothed again for a later edge counts again.
int JdShellKillFoldingBySmoothing(JdShellGroup& group, JdShellHandle shell, const double* foldAngle,
                                  const double* lowFoldAngle, const double* lowCornerAngle,
                                  const double* agreementAngle, int64_t deadline) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    const double foldCos = std::cos(*foldAngle), agreement = std::cos(*agreementAngle);
    const double lowFoldCos = std::cos(*lowFoldAngle), lowCornerCos = std::cos(*lowCornerAngle);
    // The line tracing takes the angles themselves, while the tests made directly in this function
    // take cosines.
    JdShellFeatureEdgeCriterion fold;
    fold.mode = 3;
    fold.angle1 = *foldAngle;
    fold.angle2 = *lowFoldAngle;
    fold.angle3 = *lowCornerAngle;
    JdCompoundEdit edit(group);
    int count = 0;
    for (KvShellEdgeHandle e = nullptr; s->searchTable.FindNextEdge(&s->shl, e) == KVOK;) {
        if (deadline != 0 && static_cast<int64_t>(std::time(nullptr)) > deadline) break;
        const KvShellPolygonView users = s->searchTable.FindPolygonListByEdge(&s->shl, e);
        // A turn is only defined between exactly two polygons, so border edges and edges with
        // three or more users are passed over.
        if (!users || users->GetN() != 2) continue;
        KvShellVertexHandle a = nullptr, b = nullptr;
        s->searchTable.GetEdge(&s->shl, a, b, e);
        // A dot product below the cosine means a turn beyond the fold angle; a milder edge still
        // counts if the low-angle test finds a fold with a narrow corner.
        const bool sharp = s->shl.GetNormalOfPolygon((*users)[0]).Dot(s->shl.GetNormalOfPolygon((*users)[1])) < foldCos;
        int found = 0;
        KvShellPolygonHandle folded[2];
        if (!sharp && !JdCheckFoldingEdge(found, folded, s->shl, s->searchTable, a, b, &lowFoldCos, &lowCornerCos))
            continue;
        KvArray<KvShellVertexHandle> line, back;
        s->TestFeatureEdge(line, a, b, fold);
        const bool closed = line.GetN() >= 2 && line[0] == line[line.GetN() - 1];
        if (!closed && s->TestFeatureEdge(back, b, a, fold)) {
            if (line.GetN() == 0)
                line = back;
            else
                for (int64_t i = back.GetN() - 1; i >= 0; --i) line.Append(back[i]);
        }
        if (line.GetN() == 0) continue;
        bool constrained = false;
        // A single constrained edge at any vertex keeps the whole line from moving.
        for (KvShellVertexHandle v : line) constrained = constrained || s->GetNumConstEdgeAtVertex(v) > 0;
        if (constrained) continue;
        // A closed line repeats its first vertex at the end; 1, 2, 3, 1 becomes 1, 2, 3 so that no
        // vertex is passed twice.
        if (line.GetN() >= 2 && line[0] == line[line.GetN() - 1]) line.Delete(line.GetN() - 1);
        const int64_t m = line.GetN();
        // Skipping the first and last entries leaves m - 2 vertices: a line of 5 moves 3 and adds
        // 3 to the count. A line of 2 has no inner vertex and goes straight to the next attempt.
        if (m > 2 && JdShellSmoothVertexListWithCheck(group, shell, m - 2, line.GetArray() + 1, &agreement)) {
            count += static_cast<int>(m - 2);
            continue;
        }
        if (JdShellSmoothVertexListWithCheck(group, shell, m, line.GetArray(), &agreement)) {
            count += static_cast<int>(m);
            continue;
        }
        // Each call keeps or undoes its own move and returns 1 or 0, so one vertex that fails does
        // not hold back the others.
        for (KvShellVertexHandle v : line) count += JdShellSmoothVertexListWithCheck(group, shell, 1, &v, &agreement);
    }
    return edit.Done(count);
}
