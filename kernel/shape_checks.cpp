/*
 * Both checks stop at the first failure with 0; what they cannot judge, such as a triangle, an
 * empty list or a near-zero normal, is passed over and leaves the answer at 1.
 */
#include "kernel/shape_checks.h"

#include "foundation/polygon_measure.h"

int JdCheckQuadrilateralFlatness(const KvShell& shell, int64_t n, const KvShellPolygonHandle* polygons,
                                 double limit) {
    for (int64_t i = 0; i < n; ++i) {
        if (shell.GetNumVertexOfPolygon(polygons[i]) != 4) continue;
        KvArray<KvVec3, 16> at;
        if (!shell.GetPolygonVertexPositions(at, polygons[i]) || at.GetN() != 4) continue;
        if (limit > KvGetQuadMinimumNormalCosine(at[0], at[1], at[2], at[3])) return 0;
    }
    return 1;
}

int JdCheckNormalAgreementAroundVertex(const KvShell& shell, const KvShellSearchTable& table,
                                       KvShellVertexHandle vertex, const double* limit) {
    int64_t n = 0;
    KvShellPolygonView list;
    if (!table.FindPolygonListByVertex(n, list, &shell, vertex) || n == 0) return 1;
    // Squared because it is compared with squared lengths.
    const double tiny = KvTolerance * KvTolerance;
    for (int64_t j = 0; j < n; ++j) {
        const KvVec3 a = shell.GetNormalOfPolygon(list[j]);
        if (a.SquareLength() < tiny) continue;
        // Pairs need not share an edge, so a fan that turns a little at each edge can still fail
        // between its far sides.
        for (int64_t k = j + 1; k < n; ++k) {
            const KvVec3 b = shell.GetNormalOfPolygon(list[k]);
            if (b.SquareLength() >= tiny && *limit > a.Dot(b)) return 0;
        }
    }
    return 1;
}
