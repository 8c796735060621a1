// Orientation repair: make every polygon run the way its neighbours do, seeded
// either by ray counting (closed shells) or by the stored normals, and spread
// across the edges that exactly two polygons share.
#include <new>

#include "foundation/exception.h"
#include "foundation/memory.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shell/shell.h"

namespace {

// Scratch value of a polygon that is settled; 0 means not yet visited. The repairs borrow the
// scratch values for this and put the saved ones back at the end.
constexpr int kMarked = 1;

void NeedsSearchTable(const char* heading) {
    KvErrorPrintf("%s\n", heading);
    KvErrorPrintf("  Search Table is required for this operation.\n");
    KvErrorPrintf("  Use AttachSearchTable(KvShellSearchTable *search);\n");
    KvErrorPrintf("  to attach a search table.\n");
}

// The three corners (in polygon order) that span the polygon's largest triangle.
bool LargestTriangle(const KvShell& shell, KvShellPolygonHandle polygon, KvVec3& p0, KvVec3& p1, KvVec3& p2) {
    KvArray<KvVec3, 16> corners;
    if (!shell.GetPolygonVertexPositions(corners, polygon) || corners.GetN() < 3) return false;
    return KvGetLargestTriangleCorners(p0, p1, p2, static_cast<int>(corners.GetN()), corners.GetArray()) != 0;
}

// 1 when every polygon is marked; otherwise the report of the uncovered ones.
int VerifyCoverage(const KvShell& shell, const char* heading) {
    // Reads the marks, so it has to run before the caller restores the saved scratch values.
    KvPrintf("  Verifying coverage\n");
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    int covered = 1;
    int64_t i = 0;
    for (auto p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        progress.Show(i++);
        if (p->payload.Scratch() == 0) covered = 0;
    }
    progress.End();
    if (!covered) {
        KvErrorPrintf("%s\n", heading);
        KvErrorPrintf("  One or more polygon could not be covered.\n");
        KvErrorPrintf("  Maybe because:\n");
        KvErrorPrintf("    (1)Shell is not closed.\n");
        KvErrorPrintf("    (2)Distorted polygon(s) exist\n");
    }
    return covered;
}

}  // namespace

// Two polygons that run the same way pass their shared edge in opposite directions. If this one
// has 1 to 2, the neighbour should have 2 to 1, which is why the record holds (b, a).
void KvShell::PushUnvisitedNeighbour(KvShellFlipStack& stack, KvShellPolygonHandle polygon) {
    const KvShellPolygon* p = GetPolygon(polygon);
    if (!p || !searchTable) return;
    const int64_t n = p->vertexList.GetN();
    for (int64_t i = 0; i < n; ++i) {
        const KvShellVertexHandle a = p->vertexList[i], b = p->vertexList[(i + 1) % n];
        int64_t count = 0;
        KvShellPolygonView list;
        // Boundary and non-manifold edges do not tell the neighbour's orientation.
        if (!searchTable->FindPolygonListByEdge(count, list, this, a, b) || count != 2) continue;
        const KvShellPolygonHandle other = list[0] == polygon ? list[1] : list[0];
        // A neighbour may be pushed more than once, from several sides, before it is visited; the
        // mark is tested again when its record is taken up.
        if (other->payload.Scratch() == 0) stack.Append(KvShellFlipRecord{other, b, a});
    }
}

// Turns the polygon unless it already runs from record.a to record.b. For the record (6, 5), a
// polygon 5, 6, 7 has the edge as 5 to 6 and is reversed to 7, 6, 5.
void KvShell::RepairFlipDirectionAcrossEdge(KvArray<KvShellPolygonHandle>& flipped, const KvShellFlipRecord& record) {
    KvShellPolygon* p = GetPolygon(record.polygon);
    if (!p) return;
    const int64_t n = p->vertexList.GetN();
    for (int64_t k = 0; k < n; ++k) {
        const KvShellVertexHandle u = p->vertexList[k], w = p->vertexList[(k + 1) % n];
        if (u == record.a && w == record.b) break;
        if (u == record.b && w == record.a) {
            // The edges stay the same: the table needs word only for the
            // joined vertices it has put off.
            if (searchTable) searchTable->BeforeCornersTurn();
            p->vertexList.Reverse();
            ++cornerEdits;
            flipped.Append(record.polygon);
            break;
        }
    }
    // Taken after the possible reversal, so the normal follows the final corner order. It is
    // renewed for an unturned polygon too; if the triangle is degenerate the old normal stays.
    KvVec3 p0, p1, p2;
    if (!LargestTriangle(*this, record.polygon, p0, p1, p2)) return;
    KvVec3 u = p1 - p0, v = p2 - p1;
    const double tol = KvTolerance;
    const double lu = u.Length(), lv = v.Length();
    // Written as a negated comparison so that a NaN length is refused as well.
    if (!(lu > tol) || !(lv > tol)) return;
    u /= lu;
    v /= lv;
    KvVec3 normal = u.Cross(v);
    const double ln = normal.Length();
    if (!(ln > tol)) return;
    SetNormalOfPolygon(record.polygon, normal / ln);
}

// Spreads the orientation of the given polygon, taken as right, to all that can be reached over
// edges with exactly two polygons. An explicit stack replaces recursion, so a large shell cannot
// exhaust the call stack. The counter grows by one for each polygon settled.
int KvShell::RecursivelyRepairFlipDirection(int64_t& counter, KvArray<KvShellPolygonHandle>& flipped,
                                            KvShellPolygonHandle polygon) {
    KvShellFlipStack* stack = KvAllocationShouldFail() ? nullptr : new (std::nothrow) KvShellFlipStack;
    if (!stack) {
        KvExceptionHandler::Notify(1, "KvShell::RecursivelyRepairFlipDirection()");
        return 0;
    }
    PushUnvisitedNeighbour(*stack, polygon);
    while (stack->GetN() > 0) {
        const int64_t top = stack->GetN() - 1;
        // A copy, since the pushes below may move the stack's storage.
        const KvShellFlipRecord record = (*stack)[top];
        if (record.polygon->payload.Scratch() == 0) {
            ++counter;
            RepairFlipDirectionAcrossEdge(flipped, record);
            // Marked before its neighbours are looked at, so that none of them can push it again;
            // this is also what ends the loop.
            record.polygon->payload.Scratch() = kMarked;
            PushUnvisitedNeighbour(*stack, record.polygon);
        }
        // What was pushed meanwhile moves down into its place.
        stack->Delete(top);
    }
    delete stack;
    return 1;
}

int KvShell::FindRepairFlipDirectionOfOneReliablePolygon(KvArray<KvShellPolygonHandle>& flipped,
                                                         KvShellPolygonHandle polygon) {
    if (!searchTable) {
        KvErrorPrintf("KvShell::FindRepairFlipDirectionOfOneReliablePolygon()\n");
        KvErrorPrintf("  This function needs search table.\n");
        return 0;
    }
    if (!GetPolygon(polygon)) return 0;
    // An overlapping polygon gives no usable direction, so it is marked as settled with an empty
    // normal and the 0 keeps the caller from spreading from it.
    if (IsOverlappingPolygon(polygon)) {
        polygon->payload.Scratch() = kMarked;
        SetNormalOfPolygon(polygon, KvVec3());
        return 0;
    }
    KvVec3 p0, p1, p2;
    if (!LargestTriangle(*this, polygon, p0, p1, p2)) return 0;
    KvVec3 u = p1 - p0, v = p2 - p1;
    if (!u.Normalize() || !v.Normalize()) return 0;
    KvVec3 normal = u.Cross(v);
    if (!normal.Normalize()) return 0;
    // The centre of the largest triangle keeps the start of the ray well away from the triangle's
    // edges, where rounding would matter.
    const KvVec3 centre = (p0 + p1 + p2) / 3.0;
    int count = 0;
    // The ray leaves along the normal and skips its own polygon. On a cube face whose normal
    // points outward it meets nothing, count 0, and the order stands; pointing inward it meets the
    // opposite face, count 1, and the polygon is turned.
    switch (CountRayIntersection(count, centre, normal, polygon, 0)) {
        case KVINSIDE:
            // An odd count: the normal points into the solid.
            normal = -normal;
            InvertPolygon(polygon);
            flipped.Append(polygon);
            SetNormalOfPolygon(polygon, normal);
            polygon->payload.Scratch() = kMarked;
            return 1;
        case KVOUTSIDE:
            SetNormalOfPolygon(polygon, normal);
            polygon->payload.Scratch() = kMarked;
            return 1;
        default:
            // The polygon stays unmarked, so the spread from another seed can still settle it.
            return 0;
    }
}

int KvShell::RepairPolygonOrientationAssumingClosedShell(KvArray<KvShellPolygonHandle>& flipped) {
    if (!searchTable) {
        NeedsSearchTable("KvShell::RepairPolygonOrientationAssumingClosedShell()");
        return 0;
    }
    KvPrintf("KvShell::RepairFlipDirectionAssumingClosedShell\n");
    flipped.Set(0, nullptr);
    KvArray<int> saved;
    // Without a saved copy the caller's scratch values could not be restored, so this gives up
    // before changing them.
    if (!GetPolygonScratchList(saved)) return 0;
    SetPolygonScratchAll(0);

    KvPrintf("  Marking Overlapping Polygon\n");
    KvProgressCounter progress;
    progress.Begin(GetNumPolygon());
    int64_t overlaps = 0, i = 0;
    // Overlapping polygons are marked first so that the spread does not enter them or pass through
    // them.
    for (auto* it = polygonList.first; it; it = it->next) {
        progress.Show(i++);
        if (!IsOverlappingPolygon(it)) continue;
        it->payload.Scratch() = kMarked;
        SetNormalOfPolygon(it, KvVec3());
        ++overlaps;
    }
    progress.End();
    KvPrintf("[%lld overlap]\n", static_cast<long long>(overlaps));

    KvPrintf("  Repairing Flip Direction\n");
    progress.Begin(GetNumPolygon());
    int64_t tries = 0, done = 0;
    i = 0;
    // The spread stops at open and non-manifold edges, so each separate region needs a seed of its
    // own. Polygons already reached are skipped, which saves their ray counts.
    for (auto* it = polygonList.first; it; it = it->next) {
        progress.Show(i++);
        if (it->payload.Scratch() != 0) continue;
        ++tries;
        if (FindRepairFlipDirectionOfOneReliablePolygon(flipped, it) != 1) continue;
        ++done;
        RecursivelyRepairFlipDirection(done, flipped, it);
    }
    progress.End();
    KvPrintf("#TST=%lld #DONE=%lld\n", static_cast<long long>(tries), static_cast<long long>(done));

    // Turns already made are kept when this gives 0, and flipped lists them either way.
    const int result = VerifyCoverage(*this, "KvShell::RepairFlipDirectionAssumingClosedShell()");
    SetPolygonScratchList(saved);
    return result;
}

int KvShell::RepairPolygonOrientationAssumingClosedShell() {
    KvArray<KvShellPolygonHandle> flipped;
    return RepairPolygonOrientationAssumingClosedShell(flipped);
}

// Trusts the stored normals instead of ray counts, so the shell need not be closed. The spread
// replaces the normals of the polygons it reaches, so in each connected region the first usable
// normal in list order decides.
int KvShell::RepairPolygonOrientationBasedOnNormal(KvArray<KvShellPolygonHandle>& flipped) {
    if (!searchTable) {
        NeedsSearchTable("KvShell::RepairPolygonOrientationBasedOnNormal()");
        return 0;
    }
    KvPrintf("KvShell::RepairPolygonOrientationBasedOnNormal\n");
    flipped.Set(0, nullptr);
    KvArray<int> saved;
    if (!GetPolygonScratchList(saved)) return 0;
    SetPolygonScratchAll(0);
    const double tol = KvTolerance;

    KvPrintf("  Repairing Flip Direction (Pass 1)\n");
    KvProgressCounter progress;
    progress.Begin(GetNumPolygon());
    int64_t counter = 0, i = 0;
    for (auto* it = polygonList.first; it; it = it->next) {
        progress.Show(i++);
        KvShellPolygon& p = it->payload;
        if (p.Scratch() != 0 || !(p.normal.Length() > tol)) continue;
        KvVec3 p0, p1, p2;
        // Only the sign matters, so the cross product is not normalised. With a stored normal (0,
        // 0, 1) and corners whose cross product is (0, 0, -2), the dot product is -2 and the order
        // is reversed.
        if (LargestTriangle(*this, it, p0, p1, p2) && p.normal.Dot((p1 - p0).Cross(p2 - p0)) < 0.0) {
            flipped.Append(it);
            searchTable->BeforeCornersTurn();
            p.vertexList.Reverse();
            ++cornerEdits;
            p.Scratch() = kMarked;
        }
        RecursivelyRepairFlipDirection(counter, flipped, it);
    }
    progress.End();

    KvPrintf("  Repairing Flip Direction (Pass 2)\n");
    // What is still unmarked is taken in the corner order it has, with a normal made from that
    // order, and serves as a seed for its neighbours.
    for (auto* it = polygonList.first; it; it = it->next) {
        if (it->payload.Scratch() != 0) continue;
        KvVec3 p0, p1, p2, n;
        if (LargestTriangle(*this, it, p0, p1, p2)) {
            n = (p1 - p0).Cross(p2 - p0);
            const double len = n.Length();
            // A length within the tolerance is not divided by, which would blow up rounding noise
            // or divide by zero.
            if (len > tol) n /= len;
        }
        SetNormalOfPolygon(it, n);
        it->payload.Scratch() = kMarked;
        RecursivelyRepairFlipDirection(counter, flipped, it);
    }

    const int result = VerifyCoverage(*this, "KvShell::RepairPolygonOrientationBasedOnNormal()");
    SetPolygonScratchList(saved);
    return result;
}

int KvShell::RepairPolygonOrientationBasedOnNormal() {
    KvArray<KvShellPolygonHandle> flipped;
    return RepairPolygonOrientationBasedOnNormal(flipped);
}
