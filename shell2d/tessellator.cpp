/*
 * Cuts triangles off a shell one boundary edge at a time and records those made. SetDomain has to
 * bind a shell first; MakeTriangleOnEdge then walks the lattice cells outward from the middle of
 * an edge and hands the vertices it meets to TryCandidate. That method leaves the geometric test
 * and the cut to the shell, which updates the lattice in the same step, and files the new triangle
 * under its sides and corners so that later candidates can be checked against it.
 */
#include "shell2d/tessellator.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/intersection.h"
#include "foundation/printf.h"

KvShell2dTessellator::KvShell2dTessellator() = default;

KvShell2dTessellator::~KvShell2dTessellator() { triangles_.CleanUp(); }

KVRESULT KvShell2dTessellator::SetDomain(KvShell2d* shell, int64_t n) {
    if (!shell || !shell->GetSearchTable()) {
        KvPrintf("%s\n", "KvShell2dTessellator::SetDomain");
        KvPrintf("  KvShell2d needs search table attached.\n");
        return KVERR;
    }
    // The tables hold handles into triangles_, so the list and the tables are emptied together.
    triangles_.CleanUp();
    edgeUseTable_.PrepareTable();
    triangleTable_.PrepareTable();
    shell_ = shell;
    shell->EncacheItemIndex();
    searchTable_ = shell->GetSearchTable();
    if (n == 0) n = 100 * shell->GetNumEdge();
    lattice_.SetDomain(shell, n);  // a shell without vertices leaves nothing to cut
    return KVOK;
}

int64_t KvShell2dTessellator::CountTriangles(KvShell2dVertexHandle a, KvShell2dVertexHandle b) {
    const uint32_t keys[2] = {a->payload.searchKey, b->payload.searchKey};
    const auto* list = edgeUseTable_.FindElement(2, keys);
    return list ? list->GetN() : 0;
}

bool KvShell2dTessellator::TryCandidate(KvShell2dEdgeHandle edge, KvShell2dVertexHandle w, KvShell2dVertexHandle v,
                                        KvShell2dVertexHandle c) {
    const auto* wcList = searchTable_->FindEdge(w, c);
    const auto* vcList = searchTable_->FindEdge(v, c);
    const KvShell2dEdgeHandle wc = wcList && wcList->GetN() > 0 ? (*wcList)[0] : nullptr;
    const KvShell2dEdgeHandle vc = vcList && vcList->GetN() > 0 ? (*vcList)[0] : nullptr;
    // A side borders two triangles at most, so a pair that already has two is refused before the
    // shell is touched.
    if (CountTriangles(w, v) >= 2 || CountTriangles(w, c) >= 2 || CountTriangles(v, c) >= 2) return false;
    const uint32_t corners[3] = {w->payload.searchKey, v->payload.searchKey, c->payload.searchKey};
    if (triangleTable_.FindElement(3, corners)) return false;

    KVRESULT cut;
    // Sides that exist are consumed and missing ones are added: with both present three edges go,
    // with one present two go and one comes, with none one goes and two come.
    if (wc && vc)
        cut = shell_->RemoveTriangleOfThreeEdges(edge, wc, vc, &lattice_);
    else if (wc || vc)
        cut = shell_->RemoveTriangleOfTwoEdges(edge, wc ? wc : vc, &lattice_);
    else
        cut = shell_->RemoveTriangleOfEdgeAndVertex(edge, c, &lattice_);
    if (!cut) return false;

    KvShell2dTessellatorTriangleHandle t = triangles_.Create();
    if (!t) {
        KvExceptionHandler::Notify(1, "KvShell2dTessellator::MakeTriangleOnEdge()");
        return true;  // the shell has changed all the same
    }
    t->payload.vertex[0] = w;
    t->payload.vertex[1] = v;
    t->payload.vertex[2] = c;
    const KvShell2dVertexHandle pairs[3][2] = {{w, v}, {w, c}, {v, c}};
    for (const auto& pair : pairs) {
        const uint32_t keys[2] = {pair[0]->payload.searchKey, pair[1]->payload.searchKey};
        if (!edgeUseTable_.AddElement(2, keys, t)) {
            KvErrorPrintf("KvFixedLengthToMultiHashTable::AddElement()\n");
            KvErrorPrintf("  Out of memory warning.\n");
        }
    }
    triangleTable_.AddElement(3, corners, t);
    // Vertices that have left the region are offered no more.
    for (KvShell2dVertexHandle corner : {w, v, c})
        if (lattice_.CheckInsidePolygon(corner->payload.projected, 0) == KVOUTSIDE) lattice_.DeleteVertex(corner);
    return true;
}

KVRESULT KvShell2dTessellator::MakeTriangleOnEdge(KvShell2dEdgeHandle edge, int64_t radius) {
    if (!shell_ || !edge || !lattice_.cells) return KVERR;
    shell_->UpdateProjectedPosition();
    const KvShell2dVertexHandle w = edge->payload.vertex[0], v = edge->payload.vertex[1];
    const KvVec2 pw = w->payload.projected, pv = v->payload.projected;

    // An edge that touches or crosses another waits for a later pass.
    KvShell2dEdgeList near;
    lattice_.GetEdgeListInRect(near, pw, pv);
    for (KvShell2dEdgeHandle other : near) {
        const KvShell2dVertexHandle a = other->payload.vertex[0], b = other->payload.vertex[1];
        // Edges that share an end with this one meet it there anyway, so they say nothing about a
        // crossing; this also skips the edge itself.
        if (a == w || a == v || b == w || b == v) continue;
        if (KvGetSegmentRelation2(pw, pv, a->payload.projected, b->payload.projected) != 4) return KVERR;
    }

    int64_t h = radius;
    if (h == 0) {
        int64_t cw = 0, rw = 0, cv = 0, rv = 0;
        if (!lattice_.GetCellIndex(pw, cw, rw)) cw = rw = 0;
        if (!lattice_.GetCellIndex(pv, cv, rv)) cv = rv = 0;
        // Half the larger cell distance plus 2: ends in cells (3, 4) and (13, 8) give 10 / 2 + 2 =
        // 7.
        h = std::max(std::llabs(cw - cv), std::llabs(rw - rv)) / 2 + 2;
    }
    if (h <= 0) return KVERR;
    int64_t c0, r0;
    if (!lattice_.GetCellIndex((pw + pv) * 0.5, c0, r0)) return KVERR;

    const int64_t stepC[4] = {1, 0, -1, 0};
    const int64_t stepR[4] = {0, 1, 0, -1};
    int64_t dc = 0, dr = 0;
    // Square spiral with legs of 1, 1, 2, 2, 3, 3 steps and so on. With h = 2 it visits (0, 0),
    // (1, 0), (1, 1), (0, 1), (-1, 1) and on to (1, -1), then steps to dc = 2 and ends, having
    // covered the 3 by 3 block around the middle.
    for (int64_t leg = 0; dc < h; ++leg) {
        const int dir = static_cast<int>(leg % 4);
        for (int64_t s = 0; s < leg / 2 + 1; ++s) {
            if (const KvShell2dLatticeCell* cell = lattice_.GetCell(c0 + dc, r0 + dr)) {
                for (int64_t k = 0; k < cell->vertices.GetN(); ++k) {
                    const KvShell2dVertexHandle c = cell->vertices[k];
                    if (c == w || c == v) continue;  // no triangle has a corner twice
                    // A successful cut may take vertices out of the lattice lists, so the walk
                    // ends here instead of reading on.
                    if (TryCandidate(edge, w, v, c)) return KVOK;
                }
            }
            dc += stepC[dir];
            dr += stepR[dir];
        }
        if (dc <= -h) break;
    }
    return KVERR;
}
