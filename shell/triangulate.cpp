// Replacing a polygon by triangles over its vertices, telling whether a
// polygon has a twin over the same vertices, and replacing an edge by a chain
// of vertices in every polygon that uses it.
#include <cstring>

#include "foundation/polygon_division.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shell/shell.h"

namespace {

void TriangulateError(const char* line) {
    KvErrorPrintf("KVRESULT KvShell::Triangulate()\n");
    KvErrorPrintf("%s", line);
}

}  // namespace

// Returns KVERR with out empty when the polygon cannot be found, has fewer than four vertices or
// cannot be divided; the source then stays in the shell.
KVRESULT KvShell::Triangulate(KvArray<KvShellPolygonHandle>& out, KvShellPolygonHandle polygon, int deleteSource) {
    out.Set(0, nullptr);
    const KvShellPolygon* source = GetPolygon(polygon);
    const int64_t n = source ? source->vertexList.GetN() : 0;
    if (n < 4) return KVERR;

    KvArray<KvShellVertexHandle, 256> handles;
    KvArray<KvVec3, 256> positions;
    if (!handles.Set(n, source->vertexList.GetArray()) || !positions.Set(n, nullptr) ||
        !GetVertexListOfPolygon(positions.GetArray(), n, polygon)) {
        TriangulateError("  Cannot retrieve geometry of the polygon.\n");
        return KVERR;
    }
    // Normal, color and attributes are copied before the loop adds polygons, so that nothing is
    // read through source once the shell has changed.
    const KvVec3 normal = source->normal;
    const KvColor color = GetColorOfPolygon(polygon);
    int32_t attribute[5];
    std::memcpy(attribute, source->attribute, sizeof attribute);

    // Repeated corners in a row (and a last corner equal to the first) go.
    for (int64_t j = n - 1; j >= 1; --j) {
        // Running from the end keeps the indices still to be checked valid after a deletion: in A
        // B B C the entry at 2 goes, and j = 1 then compares A with B. Both lists lose the same
        // index, as handles[i] and positions[i] must describe one corner.
        if (handles[j - 1] != handles[j]) continue;
        handles.Delete(j);
        positions.Delete(j);
    }
    if (handles.GetN() > 2 && handles[handles.GetN() - 1] == handles[0]) {
        handles.Delete(handles.GetN() - 1);
        positions.Delete(positions.GetN() - 1);
    }
    const int64_t m = handles.GetN();
    // A polygon that collapses to two corners or fewer leaves nothing to divide; this counts as
    // success with out empty.
    if (m <= 2) {
        if (deleteSource == 1) DeletePolygon(polygon);
        return KVOK;
    }

    KvArray<int32_t, 256> ids;
    if (!ids.Set(m, nullptr)) {
        TriangulateError("  Triangulation failed.\n");
        return KVERR;
    }
    // The ids are plain indices into handles, which lets the loop below turn each piece back into
    // shell vertices.
    for (int64_t i = 0; i < m; ++i) ids[i] = static_cast<int32_t>(i);
    KvSword sword;
    if (!sword.SetInitialPolygon(static_cast<int>(m), positions.GetArray(), ids.GetArray()) || !sword.Triangulate(0)) {
        TriangulateError("  Triangulation failed.\n");
        return KVERR;
    }
    auto undo = [&]() {
        for (const KvShellPolygonHandle t : out) DeletePolygon(t);
        out.Set(0, nullptr);
    };
    for (int32_t k = 0; k < sword.GetNumPolygon(); ++k) {
        const KvArray<int32_t, 2>* piece = sword.GetVertexIdList(k);
        if (!piece || piece->GetN() != 3) {
            TriangulateError("  Non-triangular polygon remains.\n");
            undo();
            return KVERR;
        }
        const KvShellVertexHandle corners[3] = {handles[(*piece)[0]], handles[(*piece)[1]], handles[(*piece)[2]]};
        KvShellPolygonHandle t = AddPolygon(3, corners);
        // When Append fails, t is not in out and undo would miss it, so it is deleted on its own
        // first.
        if (!t || !out.Append(t)) {
            if (t) DeletePolygon(t);
            TriangulateError("  Triangulation failed.\n");
            undo();
            return KVERR;
        }
        SetColorOfPolygon(t, color);
        SetNormalOfPolygon(t, normal);
        std::memcpy(t->payload.attribute, attribute, sizeof attribute);
    }
    // Deletion waits until all triangles exist, and happens only for the exact value 1.
    if (deleteSource == 1) DeletePolygon(polygon);
    return KVOK;
}

int KvShell::IsOverlappingPolygon(KvShellPolygonHandle polygon) {
    if (!searchTable) {
        KvErrorPrintf("KvShell::IsOverlappingPolygon()\n");
        KvErrorPrintf("  Search table required.\n");
        return 0;
    }
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p) return 0;
    KvArray<KvShellVertexHandle, 128> corners;
    if (!corners.Set(p->vertexList.GetN(), p->vertexList.GetArray())) return 0;
    KvArray<KvShellPolygonHandle, 16> same;
    searchTable->FindPolygonListByVertexList(same, this, corners.GetN(), corners.GetArray());
    // The polygon itself is expected among the matches, so only a count of two or more means a
    // twin.
    return same.GetN() > 1 ? 1 : 0;
}

// The chain must contain a and b themselves if they are to stay, because the loop drops both
// corners and puts the chain in their place. With the chain a x b, polygon a b c d becomes a x b c
// d, while b a c, which runs the edge the other way, gets the chain reversed and becomes b x a c.
// Polygons are changed one by one, so a return of 0 can follow edits already made.
int KvReplaceShellEdge(KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b, int64_t m,
                       const KvShellVertexHandle* chain) {
    KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        KvErrorPrintf("KvReplaceShellEdge()\n");
        KvErrorPrintf("  This function requires search table.\n");
        return 0;
    }
    int64_t count = 0;
    KvShellPolygonView list;
    if (!table->FindPolygonListByEdge(count, list, &shell, a, b) || count == 0) return 0;
    // The table changes with every edit below.
    KvArray<KvShellPolygonHandle, 8> polygons;
    if (!list.CopyTo(polygons)) return 0;

    KvArray<KvShellVertexHandle, 16> next;
    for (const KvShellPolygonHandle p : polygons) {
        int64_t k = 0;
        const KvShellVertexHandle* w = nullptr;
        if (!shell.GetVertexListOfPolygon(k, w, p)) return 0;
        next.Set(0, nullptr);
        bool found = false;
        for (int64_t i = 0; i < k; ++i) {
            // The remainder makes the edge from the last corner back to the first count too.
            const KvShellVertexHandle wi = w[i], wn = w[(i + 1) % k];
            if (wi != a && wi != b) next.Append(wi);
            if (wi == a && wn == b) {
                for (int64_t c = 0; c < m; ++c) next.Append(chain[c]);
                found = true;
            } else if (wi == b && wn == a) {
                for (int64_t c = m - 1; c >= 0; --c) next.Append(chain[c]);
                found = true;
            }
        }
        if (!found) {
            KvErrorPrintf("KvReplaceShellEdge()\n");
            KvErrorPrintf("  The search table is broken.\n");
            return 0;
        }
        if (!shell.ModifyPolygon(p, next.GetN(), next.GetArray())) return 0;
    }
    return 1;
}
