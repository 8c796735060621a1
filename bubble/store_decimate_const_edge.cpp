// Decimation along the const edges: a vertex without a bubble between two
// neighbours on its const edge goes, and the neighbours are joined by a
// straight edge of the shell. Each side of the const edge is re-meshed on
// its own; a removal is committed whole or leaves the shell as it was.
#include <vector>

#include "bubble/hole_fill.h"
#include "bubble/store.h"
#include "foundation/interrupt.h"
#include "foundation/key_store.h"
#include "foundation/printf.h"

namespace {

using KvPolygonList = KvArray<KvShellPolygonHandle, 16>;
using KvVertexRun = KvArray<KvShellVertexHandle, 16>;

void PolygonsOnEdge(KvPolygonList& out, const KvShellSearchTable* table, const KvShell& shell, KvShellVertexHandle a,
                    KvShellVertexHandle b) {
    out.Set(0, nullptr);
    int64_t n = 0;
    KvShellPolygonView list;
    if (table && table->FindPolygonListByEdge(n, list, &shell, a, b)) list.CopyTo(out);
}

bool Contains(const KvPolygonList& list, KvShellPolygonHandle p) {
    for (KvShellPolygonHandle q : list)
        if (q == p) return true;
    return false;
}

// The polygons of the list that do not use the edge (a, v).
int64_t CountWithout(const KvPolygonList& list, const KvPolygonList& onEdge) {
    int64_t n = 0;
    for (KvShellPolygonHandle p : list)
        if (!Contains(onEdge, p)) ++n;
    return n;
}

// Index of v in the polygon's corners, or -1.
int64_t IndexOf(const KvShellPolygon& p, KvShellVertexHandle v) {
    for (int64_t i = 0; i < p.vertexList.GetN(); ++i)
        if (p.vertexList[i] == v) return i;
    return -1;
}

void PrintKeys(const KvShell& shell, const KvPolygonList& list) {
    for (KvShellPolygonHandle p : list) KvErrorPrintf("%d ", static_cast<int>(shell.GetSearchKey(p)));
    KvErrorPrintf("\n");
}

const char* kHeading = "KVRESULT KvBubbleStore::DeleteVertexConnectEdge()\n";

// The re-meshed side of a const edge, kept until every side is done.
struct KvSideTriangles {
    std::vector<KvShellVertexHandle> corners;  // three per triangle
    int32_t faceGroupId = -1;
    uint16_t faceFlags = 0;
};

}  // namespace

KVRESULT KvBubbleStore::DecimateConstEdgeVertexAll(int& deleted, int limit) {
    deleted = 0;
    // A vertex can be blocked while a neighbouring const edge still has
    // vertices in its way; sweeps go on while one both deletes and fails.
    for (;;) {
        bool failed = false;
        int swept = 0;
        KvProgressCounter progress;
        progress.Begin(constEdgeList.GetN());
        for (auto* it = constEdgeList.first; it; it = it->next) {
            progress.Increment();
            int count = 0;
            if (!DecimateConstEdgeVertex(&it->payload, count, limit)) failed = true;
            swept += count;
            deleted += count;
            if (limit > 0 && deleted >= limit) break;
        }
        progress.End();
        if (!failed) return 1;
        if (swept == 0 || (limit > 0 && deleted >= limit)) return 0;
    }
}

KVRESULT KvBubbleStore::DecimateConstEdgeVertex(KvBubbleEdgeGroup* constEdge, int& deleted, int limit) {
    deleted = 0;
    KvBubbleEdgeGroup& group = *constEdge;
    KvVertexRun list;
    list.Set(group.vertexList.GetN(), group.vertexList.GetArray());
    auto isAnchor = [&](KvShellVertexHandle v) {
        const KvBubbleVertex* vertex = shell.GetVertex(v);
        return vertex && vertex->nodeBubble;
    };
    // A vertex that another const edge also runs through must stay: that
    // edge's list would keep it.
    auto isShared = [&](KvShellVertexHandle v) {
        const KvBubbleVertex* vertex = shell.GetVertex(v);
        for (int64_t i = 0; vertex && i < vertex->GetNumEdge(); ++i) {
            const KvBubbleEdgeGroup* other = vertex->GetEdge(i)->edgeGroup;
            if (other && other != constEdge) return true;
        }
        return false;
    };
    bool anyAnchor = false;
    for (KvShellVertexHandle v : list) anyAnchor = anyAnchor || isAnchor(v);
    // Without an anchor no run has two ends to keep.
    if (!anyAnchor) return 1;

    bool failed = false;
    // Removes the inner vertices of the run, last first; the run keeps
    // what is left.
    auto decimateRun = [&](KvVertexRun& run, bool testLimit) {
        if (run.GetN() < 3) return;
        if (testLimit && limit > 0 && deleted >= limit) {
            failed = true;
            return;
        }
        for (int64_t k = run.GetN() - 2; k >= 1; --k) {
            int count = 0;
            if (!isShared(run[k]) && DeleteVertexConnectEdge(run[k], run[k - 1], run[k + 1], count) == KVOK &&
                count > 0) {
                run.Delete(k);
                deleted += count;
            } else {
                failed = true;
            }
        }
    };
    // An anchor and the unanchored vertices out to a free end: the inner
    // ones are joined away, then the end is merged into the anchor, so that
    // the edge ends at its last bubble.
    auto decimateFreeEnd = [&](KvVertexRun& run) {
        if (run.GetN() < 2) return;
        decimateRun(run, true);
        if (run.GetN() != 2 || (limit > 0 && deleted >= limit)) {
            failed = failed || run.GetN() != 2;
            return;
        }
        int count = 0;
        if (!isShared(run[1]) && DeleteVertexConnectEdge(run[1], run[0], run[0], count) == KVOK && count > 0) {
            deleted += count;
            run.Delete(1);
        } else {
            failed = true;
        }
    };
    auto appendAllButLast = [](KvVertexRun& out, const KvVertexRun& run) {
        for (int64_t i = 0; i + 1 < run.GetN(); ++i) out.Append(run[i]);
    };

    KvVertexRun out, run;
    bool seenAnchor = false;
    for (KvShellVertexHandle v : list) {
        run.Append(v);
        if (!isAnchor(v)) continue;
        // Before the first anchor of an open edge lies its free end; a closed
        // edge takes those vertices with its last run.
        if (seenAnchor) {
            decimateRun(run, true);
            appendAllButLast(out, run);
        } else if (!group.isLoop && run.GetN() > 1) {
            KvVertexRun reversed;
            for (int64_t i = run.GetN() - 1; i >= 0; --i) reversed.Append(run[i]);
            decimateFreeEnd(reversed);
            // What could not go stays on the edge, in the list's order.
            for (int64_t i = reversed.GetN() - 1; i >= 1; --i) out.Append(reversed[i]);
        }
        if (run.GetCapacity() > 512) run = KvVertexRun();
        run.Set(1, &v);
        seenAnchor = true;
    }
    if (group.isLoop) {
        for (KvShellVertexHandle v : list) {
            run.Append(v);
            if (isAnchor(v)) break;
        }
        decimateRun(run, false);
        appendAllButLast(out, run);
    } else {
        decimateFreeEnd(run);
        for (KvShellVertexHandle v : run) out.Append(v);
    }
    bool same = out.GetN() == list.GetN();
    for (int64_t i = 0; same && i < out.GetN(); ++i) same = out[i] == list[i];
    if (!same) group.vertexList.Set(out.GetN(), out.GetArray());
    return failed ? 0 : 1;
}

KVRESULT KvBubbleStore::DeleteVertexConnectEdge(KvShellVertexHandle v, KvShellVertexHandle a, KvShellVertexHandle b,
                                                int& deleted) {
    deleted = 0;
    if (!v || !a || !b || !searchTable) return KVERR;
    if (a == b) {
        if (v == a) return KVERR;
        KvPolygonList onAv, aw, vw;
        PolygonsOnEdge(onAv, searchTable, shell, a, v);
        KvArray<KvShellVertexHandle, 16> nearA, nearV;
        searchTable->GetConnectedVertexList(nearA, &shell, a);
        searchTable->GetConnectedVertexList(nearV, &shell, v);
        for (KvShellVertexHandle w : nearA) {
            bool common = false;
            for (KvShellVertexHandle u : nearV) common = common || u == w;
            if (!common) continue;
            PolygonsOnEdge(aw, searchTable, shell, a, w);
            PolygonsOnEdge(vw, searchTable, shell, v, w);
            if (CountWithout(aw, onAv) >= 2 || CountWithout(vw, onAv) >= 2) return KVERR;
        }
        KvPolygonList fan;
        KvPolygonsAtVertex(fan, searchTable, shell, v);
        if (fan.GetN() == 0) return KVERR;
        for (KvShellPolygonHandle p : fan) {
            KvArray<KvShellVertexHandle, 8> c;
            c.Set(p->payload.vertexList.GetN(), p->payload.vertexList.GetArray());
            for (KvShellVertexHandle& u : c)
                if (u == v) u = a;
            for (int64_t i = c.GetN() - 1; i >= 0 && c.GetN() > 0; --i)
                if (c[i] == c[(i + 1) % c.GetN()]) c.Delete(i);
            if (c.GetN() >= 3)
                shell.ModifyPolygon(p, c.GetN(), c.GetArray());
            else
                shell.DeletePolygon(p);
        }
        shell.DeleteVertex(v);
        deleted = 1;
        return KVOK;
    }

    KvPolygonList fan;
    KvPolygonsAtVertex(fan, searchTable, shell, v);
    if (fan.GetN() == 0) {
        shell.DeleteVertex(v);
        deleted = 1;
        return KVOK;
    }
    KvPolygonList sideA, sideB;
    PolygonsOnEdge(sideA, searchTable, shell, a, v);
    PolygonsOnEdge(sideB, searchTable, shell, b, v);
    if (sideA.GetN() == 0 || sideB.GetN() == 0 || sideA.GetN() != sideB.GetN()) return KVERR;

    KvKeyStore marked(16);
    KvPolygonList visited;
    std::vector<KvSideTriangles> sides;
    // Polygon counts of the outline edges, by their vertices' keys; an
    // edge met on two sides carries two counts.
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, int64_t>> recorded;
    auto pairOf = [&](KvShellVertexHandle p, KvShellVertexHandle q) {
        uint32_t x = shell.GetSearchKey(p), y = shell.GetSearchKey(q);
        return x < y ? std::make_pair(x, y) : std::make_pair(y, x);
    };

    for (KvShellPolygonHandle start : sideA) {
        KvArray<KvShellVertexHandle, 16> outline;
        outline.Append(a);
        const KvShellPolygon& first = start->payload;
        const int64_t at = IndexOf(first, a);
        const bool runsAv = at >= 0 && first.vertexList[(at + 1) % first.vertexList.GetN()] == v;
        KvShellVertexHandle entry = a;
        KvShellPolygonHandle current = start;
        while (true) {
            if (!marked.AddKey(shell.GetSearchKey(current))) {
                KvErrorPrintf("%s", kHeading);
                KvErrorPrintf("  Inconsistent topology table.\n");
                PrintKeys(shell, fan);
                PrintKeys(shell, sideA);
                return KVERR;
            }
            visited.Append(current);
            const KvShellPolygon& p = current->payload;
            const int64_t m = p.vertexList.GetN();
            const int64_t iv = IndexOf(p, v), ie = IndexOf(p, entry);
            if (iv < 0 || ie < 0) return KVERR;
            // Away from the entry, round to v's other neighbour.
            const int64_t step = p.vertexList[(iv + 1) % m] == entry ? 1 : m - 1;
            for (int64_t i = (ie + step) % m; i != iv; i = (i + step) % m) {
                outline.Append(p.vertexList[i]);
                entry = p.vertexList[i];
            }
            if (entry == b) break;
            KvPolygonList next;
            PolygonsOnEdge(next, searchTable, shell, v, entry);
            if (next.GetN() != 2) {
                KvErrorPrintf("%s", kHeading);
                KvErrorPrintf("  Inconsisntent topology table. (2)\n");
                return KVERR;
            }
            if (next[0] != current && next[1] != current) {
                KvErrorPrintf("%s", kHeading);
                KvErrorPrintf("  Inconsistet topology table. (1)\n");
                return KVERR;
            }
            current = next[0] == current ? next[1] : next[0];
        }
        if (outline.GetN() <= 2) continue;

        KvBubbleHoleFill fill(*advancingFront2d, nullptr);
        KvArray<KvVec3, 16> positions;
        for (KvShellVertexHandle u : outline) positions.Append(u->payload.position);
        fill.AddOutline(shell, outline.GetN(), outline.GetArray(), positions.GetArray(), false, runsAv);
        const int64_t reach = KvBubbleHoleFill::LatticeSize(fill.Mesher().GetNumVertex());
        if (fill.Begin(nullptr, reach)) fill.Run(reach);
        fill.Mesher().ImproveBySwappingEdges(1.0);
        if (fill.Mesher().GetNumEdge() > 0) {
            KvErrorPrintf("  Could not delete a vertex.\n");
            return KVERR;
        }
        for (int64_t i = 0; i + 1 < outline.GetN(); ++i)
            recorded.push_back({pairOf(outline[i], outline[i + 1]),
                                searchTable->GetNumPolygonUsingEdge(&shell, outline[i], outline[i + 1])});
        KvSideTriangles side;
        const KvBubbleFace* face = shell.GetPolygon(start);
        side.faceGroupId = face ? face->faceGroupId : -1;
        side.faceFlags = face ? face->GetFaceFlags() : 0;
        KvArray<KvShellVertexHandle> triangles;
        if (!fill.GetTriangles(triangles)) return KVERR;
        side.corners.assign(triangles.begin(), triangles.end());
        sides.push_back(std::move(side));
    }

    auto limitOf = [&](KvShellVertexHandle p, KvShellVertexHandle q) {
        const auto key = pairOf(p, q);
        int64_t found = 0, value = 2;
        for (const auto& [k, count] : recorded)
            if (k == key) {
                ++found;
                value = count;
            }
        return found == 1 ? value : int64_t(2);
    };
    const auto chord = pairOf(a, b);

    for (KvShellPolygonHandle p : visited) shell.FreezePolygon(p);
    KvPolygonList added;
    bool sound = true;
    for (const KvSideTriangles& side : sides)
        for (size_t t = 0; sound && t + 2 < side.corners.size(); t += 3) {
            const KvShellVertexHandle* c = &side.corners[t];
            if (searchTable->CheckPolygonExist(&shell, 3, c)) {
                sound = false;
                break;
            }
            for (int k = 0; k < 3 && sound; ++k) {
                const KvShellVertexHandle p = c[k], q = c[(k + 1) % 3];
                if (pairOf(p, q) == chord) continue;
                if (searchTable->GetNumPolygonUsingEdge(&shell, p, q) >= limitOf(p, q)) sound = false;
            }
            if (!sound) break;
            const KvShellPolygonHandle made = shell.AddPolygon(3, c);
            if (!made) {
                sound = false;
                break;
            }
            added.Append(made);
            if (KvBubbleFace* face = shell.GetPolygon(made)) {
                face->faceGroupId = side.faceGroupId;
                face->SetFaceFlags(side.faceFlags);
            }
        }
    const int64_t q = sideA.GetN();
    const int64_t m = searchTable->GetNumPolygonUsingEdge(&shell, a, b);
    if ((q <= 2 && m > 2) || (q > 2 && m > q)) sound = false;
    // Polygons at v that no side reached would be left on a deleted vertex.
    if (shell.GetVertexReferenceCount(v) != 0) sound = false;
    if (!sound) {
        for (KvShellPolygonHandle p : added) shell.DeletePolygon(p);
        for (KvShellPolygonHandle p : visited) shell.MeltPolygon(p);
        return KVERR;
    }
    for (KvShellPolygonHandle p : visited) shell.DeleteFrozenPolygon(p);
    shell.DeleteVertex(v);
    deleted = 1;
    return KVOK;
}
