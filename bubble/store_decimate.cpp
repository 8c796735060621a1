// Decimation of the boundary vertices that carry no bubble: a polygon with
// its one-ring patch, or one vertex with its fan, is cut out and the hole
// closed by the planar mesher. A removal is committed whole or leaves the
// shell as it was.
#include <algorithm>
#include <cmath>

#include "bubble/hole_fill.h"
#include "bubble/store.h"
#include "foundation/interrupt.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "shelltools/crawl/polygon_group.h"

namespace {

// Garbage is collected after this many deletions.
constexpr int kGarbageStep = 6400000;

using KvPolygonList = KvArray<KvShellPolygonHandle, 16>;

bool IsConstrained(KvShellVertexHandle v) { return v->payload.Scratch() == 1; }

bool IsAnchored(const KvBubbleShell& shell, KvShellVertexHandle v) {
    const KvBubbleVertex* vertex = shell.GetVertex(v);
    return vertex && vertex->nodeBubble;
}

bool IsFree(const KvBubbleShell& shell, KvShellVertexHandle v) {
    return !IsConstrained(v) && !IsAnchored(shell, v);
}

bool TriangleExists(const KvShellSearchTable* table, KvShell& shell, const KvShellVertexHandle* corners) {
    return table && table->CheckPolygonExist(&shell, 3, corners);
}

// The outline points flattened about (c, n) when the outline has a
// least-squares normal; the plane to project on, or null for the best fit.
const KvPlane* FlattenOutline(KvPlane& plane, KvArray<KvVec3, 32>& at, const KvVec3& c) {
    KvVec3 normal;
    if (!KvGetLeastSquareNormal(normal, at.GetN(), at.GetArray())) return nullptr;
    KvBubbleFlattenRadially(at.GetN(), at.GetArray(), c, normal);
    plane = KvPlane(c, normal);
    return &plane;
}

void PositionsOf(KvArray<KvVec3, 32>& at, int64_t n, const KvShellVertexHandle* v) {
    at.Set(n, nullptr);
    for (int64_t i = 0; i < n; ++i) at[i] = v[i]->payload.position;
}

// Runs the hole's front and the swap improvement; 1 when it closed.
KVBOOL MeshHole(KvBubbleHoleFill& fill, const KvPlane* plane, bool testCrossing, bool& crossing) {
    const int64_t reach = KvBubbleHoleFill::LatticeSize(fill.Mesher().GetNumVertex());
    crossing = false;
    if (!fill.Begin(plane, reach)) return 0;
    if (testCrossing && fill.Mesher().CheckSelfIntersection(&fill.Mesher().GetLattice())) {
        crossing = true;
        return 0;
    }
    if (!fill.Run(reach)) return 0;
    fill.Mesher().ImproveBySwappingEdges(1.0);
    return 1;
}

// Keys of one patch or loop, a few dozen at most: a flat list, where a
// hashed set made a heap block for every key.
class DecimationKeySet {
public:
    // True when the key was not there yet.
    bool AddKey(uint32_t key) {
        if (IsIncluded(key)) return false;
        keys_.Append(key);
        return true;
    }
    bool IsIncluded(uint32_t key) const {
        for (uint32_t k : keys_)
            if (k == key) return true;
        return false;
    }

private:
    KvArray<uint32_t, 32> keys_;
};

// Unordered key pairs, as flat as the keys.
class DecimationPairSet {
public:
    void AddKey(uint32_t a, uint32_t b) {
        if (!IsIncluded(a, b)) pairs_.Append(Pair(a, b));
    }
    bool IsIncluded(uint32_t a, uint32_t b) const {
        const uint64_t p = Pair(a, b);
        for (uint64_t q : pairs_)
            if (q == p) return true;
        return false;
    }

private:
    static uint64_t Pair(uint32_t a, uint32_t b) {
        return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
    }
    KvArray<uint64_t, 32> pairs_;
};

void PrintOverlap(const char* heading) {
    KvErrorPrintf("%s", heading);
    KvErrorPrintf("  About to create an overlapping polygon.\n");
    KvErrorPrintf("  Skipping this vertex.\n");
}

// Two polygons on one side whose normals' product is below this turn back
// onto each other (more than about 154 degrees): a hole filled in its
// outline's plane can lay part of a corner's floor over the rest, and the
// meshing stage cannot recover a surface folded flat.
constexpr double kFoldProduct = -0.9;

// Zero for a polygon of no area: it turns against nothing.
KvVec3 UnitNormal(KvShellPolygonHandle p) {
    const KvShellCornerList& c = p->payload.vertexList;
    const KvVec3& o = c[0]->payload.position;
    KvVec3 n;
    for (int64_t i = 1; i + 1 < c.GetN(); ++i)
        n = n + (c[i]->payload.position - o).Cross(c[i + 1]->payload.position - o);
    if (!n.Normalize()) return KvVec3();
    return n;
}

// The smallest product of the normal n with those of the polygons on the
// side (a, b), leaving out the polygons in skip.
double TurnAcross(const KvShell& shell, const KvShellSearchTable* table, const KvVec3& n, KvShellVertexHandle a,
                  KvShellVertexHandle b, int64_t nSkip, const KvShellPolygonHandle* skip) {
    double sharpest = 1.0;
    const KvShellPolygonView across = table ? table->FindPolygonListByEdge(&shell, a, b) : nullptr;
    if (!across) return sharpest;
    for (KvShellPolygonHandle r : *across) {
        if (std::find(skip, skip + nSkip, r) != skip + nSkip) continue;
        sharpest = std::min(sharpest, n.Dot(UnitNormal(r)));
    }
    return sharpest;
}

// The sharpest turn on the sides of the given polygons.
double SharpestTurn(const KvShell& shell, const KvShellSearchTable* table, int64_t n,
                    const KvShellPolygonHandle* polygons) {
    double sharpest = 1.0;
    for (int64_t i = 0; i < n; ++i) {
        const KvShellCornerList& c = polygons[i]->payload.vertexList;
        const KvVec3 normal = UnitNormal(polygons[i]);
        for (int64_t k = 0; k < c.GetN(); ++k)
            sharpest = std::min(sharpest,
                                TurnAcross(shell, table, normal, c[k], c[(k + 1) % c.GetN()], 1, &polygons[i]));
    }
    return sharpest;
}

// A fold the fan did not have already.
bool FoldsAnew(double after, double before) { return after < kFoldProduct && after < before; }

}  // namespace

// ---------------------------------------------------------------------------
// polygons

KVRESULT KvBubbleStore::DecimatePolygonAll(const KvTensorField* field, int& deleted) {
    MarkConstrainedVertex();
    deleted = 0;
    int threshold = kGarbageStep;
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    shell.RewindPolygonCursor();
    for (KvShellPolygonHandle p = shell.StepPolygonCursor(); p; p = shell.StepPolygonCursor()) {
        progress.Increment();
        DecimatePolygon(p, field, deleted);
        if (deleted >= threshold) {
            KvPrintf("Collecting Garbage.\n");
            const SearchTableScope scope = GetShellSearchTableScope();
            CollectGarbage();
            RebuildShellSearchTable(scope);
            threshold = deleted + kGarbageStep;
        }
    }
    progress.End();
    return 1;
}

KVRESULT KvBubbleStore::DecimatePolygon(KvShellPolygonHandle polygon, const KvTensorField* field, int& deleted) {
    const KvBubbleFace* face = shell.GetPolygon(polygon);
    if (!face || !advancingFront2d) return KVERR;
    KvArray<KvShellVertexHandle, 8> own;
    own.Set(polygon->payload.vertexList.GetN(), polygon->payload.vertexList.GetArray());
    for (KvShellVertexHandle v : own)
        if (!IsFree(shell, v)) return KVERR;
    KvArray<KvShellPolygonHandle, 32> patch;
    DecimationKeySet taken;
    KvPolygonList around;
    for (KvShellVertexHandle v : own) {
        KvPolygonsAtVertex(around, searchTable, shell, v);
        for (KvShellPolygonHandle q : around)
            if (taken.AddKey(shell.GetSearchKey(q))) patch.Append(q);
    }

    // Inner: every polygon using the vertex lies in the patch. The patch has
    // a few dozen corners, so a flat list counts them faster than a map.
    struct Use {
        uint32_t key;
        int32_t count;
    };
    KvArray<Use, 64> uses;
    auto useOf = [&](uint32_t key) -> int32_t& {
        for (Use& u : uses)
            if (u.key == key) return u.count;
        uses.Append(Use{key, 0});
        return uses[uses.GetN() - 1].count;
    };
    for (KvShellPolygonHandle q : patch)
        for (KvShellVertexHandle v : q->payload.vertexList) ++useOf(shell.GetSearchKey(v));
    DecimationKeySet isInner;
    for (KvShellVertexHandle v : own) isInner.AddKey(shell.GetSearchKey(v));
    // A bubble vertex inside the patch refuses the polygon whatever its
    // loop: most refusals end here, before the loop is walked.
    for (KvShellPolygonHandle q : patch)
        for (KvShellVertexHandle v : q->payload.vertexList) {
            const uint32_t key = shell.GetSearchKey(v);
            if (!isInner.IsIncluded(key) && useOf(key) >= shell.GetVertexReferenceCount(v) && !IsFree(shell, v))
                return KVERR;
        }
    KvArray<KvShellVertexHandle> loop;
    if (!KvGetLoopAroundShellPolygon(loop, shell, polygon)) return KVERR;
    DecimationKeySet onLoop;
    for (KvShellVertexHandle v : loop) onLoop.AddKey(shell.GetSearchKey(v));
    KvArray<KvShellVertexHandle, 16> inner;
    inner.Set(own.GetN(), own.GetArray());
    for (KvShellPolygonHandle q : patch)
        for (KvShellVertexHandle v : q->payload.vertexList) {
            const uint32_t key = shell.GetSearchKey(v);
            if (isInner.IsIncluded(key) || useOf(key) < shell.GetVertexReferenceCount(v)) continue;
            // A vertex of an open border stays: the new triangles use it.
            if (onLoop.IsIncluded(key)) continue;
            isInner.AddKey(key);
            inner.Append(v);
        }

    KvArray<KvVec3, 32> at;
    PositionsOf(at, loop.GetN(), loop.GetArray());
    KvVec3 centre;
    shell.GetCenterOfVertexGroup(centre, own.GetN(), own.GetArray());
    KvPlane plane;
    const KvPlane* projection = FlattenOutline(plane, at, centre);
    KvBubbleHoleFill fill(*advancingFront2d, isotropic == 1 ? nullptr : field);
    fill.AddOutline(shell, loop.GetN(), loop.GetArray(), at.GetArray(), false, false);
    bool crossing = false;
    if (!MeshHole(fill, projection, false, crossing)) {
        KvErrorPrintf("  Could not delete a vertex.\n");
        return KVERR;
    }
    KvArray<KvShellVertexHandle> triangles;
    if (!fill.GetTriangles(triangles)) return KVERR;

    // Checked against the shell with the patch still in place.
    DecimationPairSet outline;
    for (int64_t i = 0; i < loop.GetN(); ++i)
        outline.AddKey(shell.GetSearchKey(loop[i]), shell.GetSearchKey(loop[(i + 1) % loop.GetN()]));
    bool overlap = false;
    for (int64_t t = 0; t + 2 < triangles.GetN() && !overlap; t += 3) {
        const KvShellVertexHandle* c = &triangles[t];
        if (TriangleExists(searchTable, shell, c)) {
            overlap = true;
            break;
        }
        for (int k = 0; k < 3; ++k) {
            const KvShellVertexHandle a = c[k], b = c[(k + 1) % 3];
            if (outline.IsIncluded(shell.GetSearchKey(a), shell.GetSearchKey(b))) continue;
            if (searchTable && searchTable->GetNumPolygonUsingEdge(&shell, a, b) > 0) overlap = true;
        }
    }
    if (overlap) {
        PrintOverlap("KvBubbleStore::DecimatePolygon()\n");
        return KVERR;
    }

    const int32_t group = face->faceGroupId;
    for (KvShellPolygonHandle q : patch) shell.DeletePolygon(q);
    for (int64_t t = 0; t + 2 < triangles.GetN(); t += 3) {
        const KvShellPolygonHandle q = shell.AddPolygon(3, &triangles[t]);
        if (KvBubbleFace* made = q ? shell.GetPolygon(q) : nullptr) made->faceGroupId = group;
    }
    for (KvShellVertexHandle v : inner) shell.DeleteVertex(v);
    deleted += static_cast<int>(patch.GetN());
    return 1;
}

// ---------------------------------------------------------------------------
// vertices

KVRESULT KvBubbleStore::DecimateVertexAll(const KvTensorField* field, int& deleted, int limit) {
    MarkConstrainedVertex();
    // Its edits and the const-edge decimation's hold no edge record.
    KeepShellEdgeRecordsOff();
    deleted = 0;
    int threshold = kGarbageStep;
    for (int pass = 0;; ++pass) {
        KvPrintf("Pass %d\n", pass);
        int count = 0;
        // A pass with vertices that could not go still counts; the passes
        // end only when one deletes nothing.
        DecimateVertexOnePass(field, count, limit);
        deleted += count;
        if (count == 0) return 0;
        if (deleted >= threshold) {
            KvPrintf("Collecting Garbage.\n");
            const SearchTableScope scope = GetShellSearchTableScope();
            CollectGarbage();
            RebuildShellSearchTable(scope);
            KeepShellEdgeRecordsOff();
            threshold = deleted + kGarbageStep;
        }
        if (limit > 0 && deleted >= limit) return 1;
    }
}

KVRESULT KvBubbleStore::DecimateVertexOnePass(const KvTensorField* field, int& deleted, int limit) {
    KvArray<KvShellVertexHandle> candidates;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v))
        if (IsFree(shell, v)) candidates.Append(v);
    deleted = 0;
    bool failed = false;
    KvProgressCounter progress;
    progress.Begin(candidates.GetN());
    for (KvShellVertexHandle v : candidates) {
        progress.Increment();
        int count = 0;
        if (DecimateVertexOneByOne(field, count, v))
            deleted += count;
        else
            failed = true;
        if (limit > 0 && deleted >= limit) break;
    }
    progress.End();
    return failed ? 0 : 1;
}

KVRESULT KvBubbleStore::DecimateVertexOneByOne(const KvTensorField* field, int& deleted, KvShellVertexHandle vertex) {
    deleted = 0;
    if (!advancingFront2d) return KVERR;
    KvBubbleHoleFill fill(*advancingFront2d, isotropic == 1 ? nullptr : field);
    if (!shell.GetSearchTable()) {
        KvErrorPrintf("KvBubbleStore::DecimateVertexOneByOne()\n");
        KvErrorPrintf("  This function needs search table.\n");
        return KVERR;
    }
    KvPolygonList fan;
    KvPolygonsAtVertex(fan, searchTable, shell, vertex);
    if (fan.GetN() == 0) {
        shell.DeleteVertex(vertex);
        deleted = 1;
        return 1;
    }

    using Record = KvEdgeLoopRecord<KvShellVertexHandle, int64_t>;
    KvArray<Record, 32> records;
    for (int64_t f = 0; f < fan.GetN(); ++f) {
        const KvShellCornerList& c = fan[f]->payload.vertexList;
        const int64_t m = c.GetN();
        for (int64_t j = 0; j < m; ++j) {
            const KvShellVertexHandle a = c[(j + m - 1) % m], b = c[j];
            if (a != vertex && b != vertex) records.Append(Record{a, b, f, nullptr, nullptr});
        }
    }
    KvArray<Record*, 32> chained;
    KvArray<KvShellVertexHandle, 32> loop;
    if (records.GetN() == 0 || !KvAssembleEdgeLoop(chained, loop, records.GetN(), records.GetArray())) {
        KvErrorPrintf("KvBubbleStore::DecimateVertexOneByOne()\n");
        KvErrorPrintf("  Failed to assemble a loop.\n");
        return KVERR;
    }
    const KvBubbleFace* first = shell.GetPolygon(fan[0]);
    const int32_t group = first ? first->faceGroupId : -1;
    auto setGroup = [&](KvShellPolygonHandle q) {
        if (KvBubbleFace* made = q ? shell.GetPolygon(q) : nullptr) made->faceGroupId = group;
    };
    const int64_t n = loop.GetN();

    const double turnBefore = SharpestTurn(shell, searchTable, fan.GetN(), fan.GetArray());
    if (n == 3 && !TriangleExists(searchTable, shell, loop.GetArray())) {
        // The outline triangle meets the polygons beyond the fan's sides.
        KvVec3 normal = (loop[1]->payload.position - loop[0]->payload.position)
                            .Cross(loop[2]->payload.position - loop[0]->payload.position);
        if (!normal.Normalize()) normal = KvVec3();
        double turn = 1.0;
        for (int64_t k = 0; k < 3; ++k)
            turn = std::min(turn, TurnAcross(shell, searchTable, normal, loop[k], loop[(k + 1) % 3], fan.GetN(),
                                             fan.GetArray()));
        if (FoldsAnew(turn, turnBefore)) return KVERR;
        setGroup(shell.AddPolygon(3, loop.GetArray()));
        for (KvShellPolygonHandle q : fan) shell.DeletePolygon(q);
        shell.DeleteVertex(vertex);
        deleted = 1;
        return 1;
    }

    KvArray<int64_t, 32> loopUse;
    loopUse.Set(n, nullptr);
    for (int64_t i = 0; i < n; ++i) loopUse[i] = searchTable->GetNumPolygonUsingEdge(&shell, loop[i], loop[(i + 1) % n]);

    KvArray<KvVec3, 32> at;
    PositionsOf(at, n, loop.GetArray());
    KvPlane plane;
    const KvPlane* projection = FlattenOutline(plane, at, vertex->payload.position);
    fill.AddOutline(shell, n, loop.GetArray(), at.GetArray(), true, false);
    bool crossing = false;
    if (!MeshHole(fill, projection, true, crossing)) {
        if (!crossing) KvErrorPrintf("  Could not delete a vertex.\n");
        return KVERR;
    }
    KvArray<KvShellVertexHandle> triangles;
    if (!fill.GetTriangles(triangles)) return KVERR;

    KvArray<KvShellPolygonHandle, 32> added;
    auto undoAdded = [&]() {
        for (KvShellPolygonHandle q : added) shell.DeletePolygon(q);
    };
    for (int64_t t = 0; t + 2 < triangles.GetN(); t += 3) {
        if (TriangleExists(searchTable, shell, &triangles[t])) {
            PrintOverlap("KvBubbleStore::DecimateVertexOneByOne()\n");
            undoAdded();
            return KVERR;
        }
        const KvShellPolygonHandle q = shell.AddPolygon(3, &triangles[t]);
        setGroup(q);
        if (q) added.Append(q);
    }
    for (KvShellPolygonHandle q : fan) shell.FreezePolygon(q);

    DecimationPairSet outline;
    bool sound = true;
    for (int64_t i = 0; i < n; ++i) {
        const KvShellVertexHandle a = loop[i], b = loop[(i + 1) % n];
        outline.AddKey(shell.GetSearchKey(a), shell.GetSearchKey(b));
        sound = sound && searchTable->GetNumPolygonUsingEdge(&shell, a, b) == loopUse[i];
    }
    for (KvShellPolygonHandle q : added)
        for (int k = 0; k < 3 && sound; ++k) {
            const KvShellVertexHandle a = q->payload.vertexList[k], b = q->payload.vertexList[(k + 1) % 3];
            if (searchTable->GetNumPolygonUsingEdge(&shell, a, b) > 2 &&
                !outline.IsIncluded(shell.GetSearchKey(a), shell.GetSearchKey(b)))
                sound = false;
        }
    sound = sound && !FoldsAnew(SharpestTurn(shell, searchTable, added.GetN(), added.GetArray()), turnBefore);
    if (!sound) {
        undoAdded();
        for (KvShellPolygonHandle q : fan) shell.MeltPolygon(q);
        return KVERR;
    }
    for (KvShellPolygonHandle q : fan) shell.DeleteFrozenPolygon(q);
    shell.DeleteVertex(vertex);
    deleted = 1;
    return 1;
}
