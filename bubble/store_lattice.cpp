// The voxel lattice over the boundary shell: inside tests, distance tests
// and the volume estimate ask it.
#include <cmath>
#include <new>

#include "bubble/store.h"
#include "foundation/printf.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// Cells along an extent for a cell edge m: the truncated quotient plus the
// three of the margin.
int64_t CellsAlong(double extent, double m) {
    const double c = extent / m;
    if (!(c >= 0.0)) return 3;
    return (c > 1.0e9 ? 1000000000 : static_cast<int64_t>(c)) + 3;
}

}  // namespace

KVRESULT KvBubbleStore::DeleteShellLattice() {
    delete shellLattice;
    shellLattice = nullptr;
    return KVOK;
}

KVRESULT KvBubbleStore::PrepareShellLattice(int) {
    KvPrintf("Preparing Shell Lattice\n");
    if (!shellLattice) {
        shellLattice = new (std::nothrow) KvShellLattice(256);
        if (!shellLattice) {
            KvErrorPrintf("KvBubbleStore::PrepareShellLattice()\n");
            KvErrorPrintf("  Out of memory.\n");
            return KVERR;
        }
        shellLattice->EnableAutoResizingPolygonToCellTable();
    }
    // About one polygon a cell, with a margin of three cells on each axis.
    const double a = static_cast<double>(shell.GetNumPolygon() + 1);
    KvVec3 lo, hi;
    shell.GetBoundingBox(lo, hi);
    const KvVec3 e = hi - lo;
    const double eps = KvTolerance;
    int64_t n[3] = {3, 3, 3};
    if (e.z <= eps) {
        const double m = std::sqrt(e.x * e.y / a);
        n[0] = CellsAlong(e.x, m);
        n[1] = CellsAlong(e.y, m);
    } else if (e.y <= eps) {
        const double m = std::sqrt(e.z * e.x / a);
        n[0] = CellsAlong(e.x, m);
        n[2] = CellsAlong(e.z, m);
    } else if (e.x <= eps) {
        const double m = std::sqrt(e.z * e.y / a);
        n[1] = CellsAlong(e.y, m);
        n[2] = CellsAlong(e.z, m);
    } else {
        const double m = std::cbrt(e.x * e.y * e.z / a);
        for (int k = 0; k < 3; ++k) n[k] = CellsAlong(e[k], m);
    }

    // Internal faces do not bound the solid.
    KvArray<KvShellPolygonHandle> polygons;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvBubbleFace* face = shell.GetPolygon(p);
        const KvBubbleFaceGroupProp* prop = face ? FindFaceGroupProp(face->faceGroupId) : nullptr;
        if (!prop || prop->flagI != 1) polygons.Append(p);
    }
    const KVRESULT result = shellLattice->SetDomain(&shell, polygons.GetN(), polygons.GetArray(), n[0], n[1], n[2]);
    if (result) {
        for (auto* it = edgeList.first; it; it = it->next) {
            const KvBubbleEdge& edge = it->payload;
            if (edge.edgeGroup) shellLattice->AddEdgePiece(edge.vertex0, edge.vertex1, edge.edgeGroup->id);
        }
    }
    KvPrintf(".\n");
    return result;
}
