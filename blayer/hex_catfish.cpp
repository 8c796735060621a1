// The surface crawler over the face elements of a volume mesh.

#include "blayer/hex_catfish.h"

#include <cmath>

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "foundation/rotation.h"

namespace {

// Moves a point over the boundary or free faces of a volume mesh, turning its direction with the
// surface. A start method resets the state, projects the direction into the first face and settles
// whether the point lies in a face, on an edge or at a node. Each Crawl call finds the next
// location, along a feature edge if asked or else by a ray in the face's 2-D frame, and
// MoveToNextFace picks the face beyond. State lives in location, cDir and currentElem2d; Crawl
// returns 0 on an error and sets deadEnd when it cannot go on.
constexpr double kCos80 = 0.173648177667;
constexpr double kCos45 = 0.707106781187;
constexpr double kRidgeAngle = 0.08726646259971647;  // 5 degrees
constexpr double kFar = 1.0e64;

double Tol2() { return KvTolerance * KvTolerance; }

const char* kNormalLine = "  Normal vectors of the polygons must be set for this function.\n";

void PrintNormalError(const char* heading) {
    KvErrorPrintf("%s", heading);
    KvErrorPrintf("%s", kNormalLine);
}

KvMeshLocation NodeLocation(const KvHexDominantMesh& mesh, KvMeshNodeHandle node) {
    KvMeshLocation l;
    l.kind = KVMESH_LOCATION_NODE;
    l.nodeHd = node;
    l.pos = mesh.GetNodePosition(node);
    return l;
}

KvMeshLocation EdgeLocation(KvMeshEdgeHandle edge, const KvVec3& pos) {
    KvMeshLocation l;
    l.kind = KVMESH_LOCATION_EDGE;
    l.edgeHd = edge;
    l.pos = pos;
    return l;
}

KvMeshLocation FaceLocation(KvMeshElem2dHandle face, const KvVec3& pos) {
    KvMeshLocation l;
    l.kind = KVMESH_LOCATION_ELEM2D;
    l.elem2dHd = face;
    l.pos = pos;
    return l;
}

// The direction turned over the fold from face normal a to face normal b by
// the true fold angle; unchanged when the normals are parallel.
KvVec3 TurnOverFold(const KvVec3& dir, const KvVec3& a, const KvVec3& b) {
    const KvVec3 axis = a.Cross(b);
    if (axis.SquareLength() <= Tol2()) return dir;
    KvVec3 out;
    // atan2 of sine and cosine gives the fold angle beyond 90 degrees as well, where an arcsine
    // would fold it back. From normal (0, 0, 1) to (1, 0, 0) the turn is 90 degrees about y, and
    // direction (1, 0, 0) becomes (0, 0, -1).
    KvRotation(axis, std::atan2(axis.Length(), a.Dot(b))).Rotate(out, dir);
    return out;
}

KvMeshNodeHandle FarNode(const KvMeshEdge& e, KvMeshNodeHandle from) { return e.node[0] == from ? e.node[1] : e.node[0]; }

}  // namespace

// The 2-D frame of a face: e1 from the normal's arbitrary perpendicular,
// e2 = e1 x n, and the height h of the face's plane along n.
struct KvHexCatfish::Frame {
    // The normal has to be a unit vector, or e2 and the height term in Unmap come out scaled. h
    // stays 0 unless it is set, which suffices where points are just mapped to 2-D; StartCrawling
    // sets it because it maps back.
    KvVec3 n, e1, e2;
    double h = 0.0;
    explicit Frame(const KvVec3& normal) : n(normal) {
        e1 = n.GetArbitraryPerpendicularVector();
        e1.Normalize();
        e2 = e1.Cross(n);
    }
    KvVec2 Map(const KvVec3& p) const { return {e1.Dot(p), e2.Dot(p)}; }
    KvVec3 Unmap(const KvVec2& q) const { return e1 * q.x + e2 * q.y + n * h; }
};

KvHexCatfish::KvHexCatfish() {
    excludedNodeKeys.EnableAutoResizing();
    excludedEdgeKeys.EnableAutoResizing();
    location = KvMeshLocation();
    verbose = 0;
    crawlBoundaryElem2d = 1;
    crawlFreeElem2d = 0;
    Initialize();
}

// Runs at the start of every StartCrawling, so a stop plane, excluded keys, transition flags or
// angles set earlier are lost and must be set after the start. The two crawl flags, verbose and
// location are left alone, so a caller can choose the kinds of faces first.
void KvHexCatfish::Initialize() {
    path.Set(0, nullptr);
    path.Shrink();
    outline2d.Set(0, nullptr);
    outline2d.Shrink();
    excludedNodeKeys.CleanUp();
    excludedEdgeKeys.CleanUp();
    useStopPlane = 0;
    stopPlane = KvPlane();
    firstStep = 0;
    deadEnd = 0;
    currentElem2d = KvMeshElem2dHandle();
    direction2d = KvVec2();
    position2d = KvVec2();
    useSmartTransition = 0;
    useConstEdgeTransition = 0;
    edgeFollowAngle = 0.7853981633974483;  // 45 degrees
    // 75 degrees, in radians.
    sharpFoldAngle = 1.3089969389957472;
}

KVBOOL KvHexCatfish::IsCrawlableEdge(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge) const {
    if (crawlBoundaryElem2d == 1 && mesh.IsBoundaryEdge(edge)) return 1;
    return crawlFreeElem2d == 1 && mesh.IsEdgeUsedOnlyByElem2d(edge) ? 1 : 0;
}

KVBOOL KvHexCatfish::IsCrawlableElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) const {
    if (crawlBoundaryElem2d == 1 && mesh.IsBoundaryElem2d(face)) return 1;
    return crawlFreeElem2d == 1 && mesh.IsElem2dUnusedByElem3d(face) ? 1 : 0;
}

// A null face yields a zero normal and 0, which PassOverEdge relies on when no face follows.
// Boundary faces use the boundary normal instead of the face's own, and a normal too short to be
// usable counts as missing.
KVBOOL KvHexCatfish::GetCrawlNormal(KvVec3& normal, const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) const {
    normal = KvVec3();
    if (face.IsNull()) return 0;
    const KVRESULT ok =
        mesh.IsBoundaryElem2d(face) ? mesh.GetBoundaryElem2dNormal(normal, face) : mesh.GetElem2dNormal(normal, face);
    return ok && normal.Length() > KvTolerance ? 1 : 0;
}

// ---- Start ----------------------------------------------------------------------

int KvHexCatfish::FindInitialLocation(const KvHexDominantMesh& mesh, int n, const KvMeshNodeHandle corner[],
                                      KvMeshElem2dHandle face) {
    // Expects outline2d and position2d to be filled in the frame of the face. A point outside the
    // polygon is snapped to the nearest edge or corner; the position of a face or edge location
    // stays empty here, since StartCrawling fills it from position2d.
    const KvVec2 q = position2d;
    if (KvCheckInsidePolyg2(q, n, outline2d.GetArray()) == KVINSIDE) {
        location = FaceLocation(face, KvVec3());
        return 1;
    }
    double bestCorner = kFar, bestEdge = kFar;
    int nearCorner = -1, nearEdge = -1;
    KvVec2 foot;
    for (int i = 0; i < n; ++i) {
        const KvVec2& a = outline2d[i];
        const KvVec2& b = outline2d[(i + 1) % n];
        const double dc = (a - q).SquareLength();
        if (dc < bestCorner) {
            bestCorner = dc;
            nearCorner = i;
        }
        KvVec2 f;
        KvGetNearestPointOnLine2(f, a, b, q);
        const double de = (f - q).SquareLength();
        if (de < bestEdge && KvCheckInBetween2(f, a, b)) {
            bestEdge = de;
            nearEdge = i;
            foot = f;
        }
    }
    if (bestEdge < bestCorner) {
        KvMeshEdgeHandle edge;
        if (!mesh.FindEdgeByNodes(edge, corner[nearEdge], corner[(nearEdge + 1) % n])) return 0;
        position2d = foot;
        location = EdgeLocation(edge, KvVec3());
        return 1;
    }
    // A start exactly on a corner gives 0 for both distances, so the edge branch above is not
    // taken and this test lets the corner through. An equal distance farther out than the
    // tolerance is refused.
    if (!(bestEdge > bestCorner) && !(bestCorner < Tol2())) return 0;
    if (nearCorner < 0) return 0;
    position2d = outline2d[nearCorner];
    location = NodeLocation(mesh, corner[nearCorner]);
    return 1;
}

// Puts the crawler on the given face without moving it yet. Fails when the face has no usable
// normal or the point cannot be placed; on success the path holds the start location.
int KvHexCatfish::StartCrawling(const KvHexDominantMesh& mesh, const KvVec3& start, const KvVec3& dir,
                                KvMeshElem2dHandle face) {
    Initialize();
    deadEnd = 0;
    currentElem2d = face;
    KvVec3 normal;
    if (!GetCrawlNormal(normal, mesh, face)) {
        PrintNormalError("KvHexCatfish::StartCrawling\n");
        return 0;
    }
    Frame frame(normal);
    KvMeshNodeHandle corner[4];
    const int n = mesh.GetElem2d(face)->GetNodeList(corner);
    KvVec3 mean;
    outline2d.Set(n, nullptr);
    for (int i = 0; i < n; ++i) {
        const KvVec3& p = mesh.GetNodePosition(corner[i]);
        outline2d[i] = frame.Map(p);
        mean += p;
    }
    frame.h = normal.Dot(mean / n);
    position2d = frame.Map(start);
    const KvMeshLocation before = location;
    if (!FindInitialLocation(mesh, n, corner, face)) {
        location = before;
        KvErrorPrintf("KvShellCrawler\n");
        KvErrorPrintf("  Cannot calculate the initial state.\n");
        return 0;
    }
    location.pos = frame.Unmap(position2d);
    // The part along the normal is dropped: over the normal (0, 0, 1) a direction of (0.6, 0, 0.8)
    // becomes (0.6, 0, 0).
    cDir = frame.e1 * frame.e1.Dot(dir) + frame.e2 * frame.e2.Dot(dir);
    firstStep = 1;
    path.Append(location);
    return 1;
}

// Chooses among the crawlable faces at the node the one whose plane lies closest to the direction,
// measured by the cosine between the direction and its projection: a unit direction tilted 30
// degrees out of a face scores 0.866. A face is recorded after its ray test succeeds, so one that
// the ray misses cannot displace another.
KvMeshElem2dHandle KvHexCatfish::FindStartFaceFromNode(const KvHexDominantMesh& mesh, const KvVec3& dir,
                                                       KvMeshNodeHandle node) const {
    const KvVec3 p = mesh.GetNodePosition(node);
    KvMeshElem2dHandle best;
    double bestDot = 0.0;
    for (KvMeshElem2dHandle g : mesh.GetNode(node)->elem2dList) {
        if (!IsCrawlableElem2d(mesh, g)) continue;
        KvVec3 n;
        if (!GetCrawlNormal(n, mesh, g)) continue;
        KvVec3 along = dir - n * n.Dot(dir);
        if (!along.Normalize()) continue;
        const double dot = along.Dot(dir);
        if (!(dot > 0.0) || (!best.IsNull() && !(dot > bestDot))) continue;
        // Taken only when the line along the direction meets an edge of the
        // face that does not touch the node.
        const KvMeshElem2d* f = mesh.GetElem2d(g);
        for (int k = 0; k < f->GetNumEdge(); ++k) {
            const KvMeshEdge* e = mesh.GetEdge(f->edge[k]);
            const KvVec3& a = mesh.GetNodePosition(e->node[0]);
            const KvVec3& b = mesh.GetNodePosition(e->node[1]);
            if ((a - p).SquareLength() < Tol2() || (b - p).SquareLength() < Tol2()) continue;
            KvVec3 onRay, onEdge;
            if (!KvGetNearestPointOfTwoLines(onRay, onEdge, p, p + along, a, b)) continue;
            if (KvCheckInBetween3(onEdge, a, b) && (onEdge - p).Dot(along) >= 0.0) {
                best = g;
                bestDot = dot;
                break;
            }
        }
    }
    return best;
}

// Fallback when the direction enters no face at the node: the crawlable edge making the smallest
// angle with the direction, below 90 degrees. On a tie the first edge stays.
KvMeshEdgeHandle KvHexCatfish::FindStartEdgeFromNode(const KvHexDominantMesh& mesh, const KvVec3& dir,
                                                     KvMeshNodeHandle node) const {
    const KvVec3 p = mesh.GetNodePosition(node);
    KvMeshEdgeHandle best;
    double bestDot = 0.0;
    for (KvMeshEdgeHandle h : mesh.GetNode(node)->edgeList) {
        if (!IsCrawlableEdge(mesh, h)) continue;
        KvVec3 u = mesh.GetNodePosition(FarNode(*mesh.GetEdge(h), node)) - p;
        if (u.Dot(dir) <= 0.0 || !u.Normalize()) continue;
        const double dot = u.Dot(dir);
        if (best.IsNull() || dot > bestDot) {
            best = h;
            bestDot = dot;
        }
    }
    return best;
}

// Tries to enter a face first. If that fails, the edge nearest the direction is used and the walk
// starts in its first crawlable face, where StartCrawling projects the direction into that face.
// Returns 0 when neither exists.
int KvHexCatfish::StartCrawlingFromNode(const KvHexDominantMesh& mesh, const KvVec3& dir, KvMeshNodeHandle node) {
    if (!mesh.GetNode(node)) return 0;
    const KvVec3 p = mesh.GetNodePosition(node);
    const KvMeshElem2dHandle face = FindStartFaceFromNode(mesh, dir, node);
    if (!face.IsNull()) return StartCrawling(mesh, p, dir, face);
    const KvMeshEdgeHandle edge = FindStartEdgeFromNode(mesh, dir, node);
    if (edge.IsNull()) return 0;
    for (KvMeshElem2dHandle g : mesh.GetEdge(edge)->elem2dList)
        if (IsCrawlableElem2d(mesh, g)) return StartCrawling(mesh, p, dir, g);
    return 0;
}

// ---- One step ------------------------------------------------------------------

void KvHexCatfish::PrintMove(const KvHexDominantMesh& mesh, const char* what, double distance) const {
    if (verbose != 1) return;
    KvPrintf("%s %lf : ", what, distance);
    mesh.PrintLocation(location);
}

// Makes one step. 0 means that a needed normal or element was missing; a walk that has merely come
// to its end returns 1, so callers have to look at deadEnd or at the distance moved.
int KvHexCatfish::Crawl(const KvHexDominantMesh& mesh) {
    KvVec3 normal;
    if (!GetCrawlNormal(normal, mesh, currentElem2d)) {
        PrintNormalError("KvHexCatfish::Crawl()\n");
        return 0;
    }
    const Frame frame(normal);
    KvMeshNodeHandle corner[4];
    const int n = mesh.GetElem2d(currentElem2d)->GetNodeList(corner);
    // One extra entry repeats the first corner, so that MoveInFace can read entry i + 1 for the
    // last edge.
    outline2d.Set(n + 1, nullptr);
    for (int i = 0; i < n; ++i) outline2d[i] = frame.Map(mesh.GetNodePosition(corner[i]));
    outline2d[n] = outline2d[0];
    position2d = frame.Map(location.pos);
    direction2d = frame.Map(cDir);
    cDir -= normal * normal.Dot(cDir);
    if (verbose == 1) {
        KvPrintf("Current State: ");
        mesh.PrintLocation(location);
        KvPrintf("Current Face: %d\n", static_cast<int>(mesh.GetElem2d(currentElem2d)->searchKey));
        KvPrintf("Dir %s (%s)\n", cDir.Txt("%10.6lf %10.6lf %10.6lf"),
                 (frame.e1 * direction2d.x + frame.e2 * direction2d.y).Txt("%10.6lf %10.6lf %10.6lf"));
    }

    KvMeshLocation next, through;
    double distance = kFar;
    // Transitions along const edges come before those along sharp edges, and the free ray is used
    // when both are off or decline.
    if (!(useConstEdgeTransition == 1 && TryConstEdgeTransition(mesh, next, through, distance)) &&
        !(useSmartTransition == 1 && TrySmartTransition(mesh, next, through, distance)))
        MoveInFace(mesh, next, through, distance);

    // The first step may only pass from the start node or edge into the
    // next face without moving.
    if (firstStep == 1 && next.kind == KVMESH_LOCATION_NONE &&
        (location.kind == KVMESH_LOCATION_NODE || location.kind == KVMESH_LOCATION_EDGE)) {
        next = location;
        distance = 0.0;
    }
    if (useStopPlane == 1 && through.kind != KVMESH_LOCATION_NONE) {
        // A cut needs the two ends strictly on opposite sides; starting or ending on the plane is
        // no crossing. The cut point takes over the element passed through, a face or an edge, so
        // location still names what the point lies on.
        const int sideNow = stopPlane.GetSideOfPlane(location.pos);
        if (sideNow != 0 && stopPlane.GetSideOfPlane(next.pos) == -sideNow) {
            KvVec3 cross;
            if (stopPlane.GetIntersection(cross, location.pos, next.pos - location.pos)) {
                next = through;
                next.pos = cross;
            }
        }
    }
    int stop = 0;
    if (!MoveToNextFace(stop, next, mesh, normal)) return 0;
    // The path grows by steps that lead on; a step that raises stop shows up in location alone.
    if (stop == 0) {
        // A first step without movement is normal, as it may just pass into the next face. Later
        // on it means the walk is stuck.
        if (firstStep == 0 && distance < KvTolerance) {
            deadEnd = 1;
            if (verbose == 1) KvPrintf("Dead End (No movement)\n");
        } else {
            path.Append(location);
            PrintMove(mesh, "Moved", distance);
        }
    }
    firstStep = 0;
    return 1;
}

// Shoots a ray in 2-D and keeps the nearest corner or edge ahead. If nothing is hit, newLocation
// keeps the kind none, and Crawl either lets the first step pass on or the walk ends.
void KvHexCatfish::MoveInFace(const KvHexDominantMesh& mesh, KvMeshLocation& newLocation, KvMeshLocation& through,
                              double& distance) {
    through = FaceLocation(currentElem2d, location.pos);
    newLocation = KvMeshLocation();
    const KvMeshElem2d* f = mesh.GetElem2d(currentElem2d);
    KvMeshNodeHandle corner[4];
    f->GetNodeList(corner);
    const KvVec2 q = position2d, ahead = position2d + direction2d;
    double best = kFar;
    KvMeshNodeHandle onEdge[2];
    if (location.kind == KVMESH_LOCATION_EDGE) {
        const KvMeshEdge* le = mesh.GetEdge(location.edgeHd);
        if (le) {
            onEdge[0] = le->node[0];
            onEdge[1] = le->node[1];
        }
    }
    // The point goes through a corner when the ray passes it within tol.
    auto tryCorner = [&](const KvVec2& c2, KvMeshNodeHandle node) {
        if ((c2 - q).Dot(direction2d) < 0.0) return false;
        KvVec2 foot;
        if (!KvGetNearestPointOnLine2(foot, q, ahead, c2) || !((foot - c2).SquareLength() < Tol2())) return false;
        const double d = (q - foot).SquareLength();
        if (!(d < best)) return false;
        newLocation = NodeLocation(mesh, node);
        best = d;
        return true;
    };
    for (int i = 0; i < f->GetNumEdge(); ++i) {
        const KvMeshEdge* e = mesh.GetEdge(f->edge[i]);
        const KvMeshNodeHandle k = e->node[0], l = e->node[1];
        // The edge the point lies on would be met at distance zero, so it is skipped; for a point
        // at a node the same holds for the edges that end there.
        if (location.kind == KVMESH_LOCATION_EDGE &&
            ((onEdge[0] == k && onEdge[1] == l) || (onEdge[0] == l && onEdge[1] == k)))
            continue;
        if (location.kind == KVMESH_LOCATION_NODE && (location.nodeHd == k || location.nodeHd == l)) continue;
        // Edge i joins corners i and i + 1, but its own nodes may run either way round. k2 and l2
        // are matched to k and l here, or the fraction t below would be measured from the wrong
        // end.
        const bool forward = corner[i] == k;
        const KvVec2 k2 = forward ? outline2d[i] : outline2d[i + 1];
        const KvVec2 l2 = forward ? outline2d[i + 1] : outline2d[i];
        if (tryCorner(k2, k) || tryCorner(l2, l)) continue;
        KvVec2 x;
        if (!KvGetLineIntersection2(x, q, ahead, k2, l2)) continue;
        const double d = (q - x).SquareLength();
        if ((x - q).Dot(direction2d) < 0.0 || !KvCheckInBetween2(x, k2, l2) || !(d < best)) continue;
        if ((x - k2).SquareLength() < Tol2()) {
            newLocation = NodeLocation(mesh, k);
        } else if ((x - l2).SquareLength() < Tol2()) {
            newLocation = NodeLocation(mesh, l);
        } else {
            const KvVec3& pk = mesh.GetNodePosition(k);
            // The fraction found in 2-D is carried over to the real edge, which keeps the point on
            // it even if the face is warped. At t 0.25 an edge from (0, 0, 0) to (4, 0, 0) gives
            // (1, 0, 0).
            const double t = (x - k2).Length() / (l2 - k2).Length();
            newLocation = EdgeLocation(f->edge[i], pk + (mesh.GetNodePosition(l) - pk) * t);
        }
        best = d;
    }
    distance = best < kFar ? std::sqrt(best) : 1.0e32;
}

// ---- Feature-line transitions -------------------------------------------------

KVBOOL KvHexCatfish::LeadsAlongEdge(double along, double normalCos) const {
    // With the default angles an edge within 45 degrees of the direction qualifies, and a fold
    // sharper than 75 degrees qualifies up to 80. For along at 0.5, a normalCos of 0 passes and
    // 0.9 does not.
    return along > std::cos(edgeFollowAngle) || (along > kCos80 && normalCos < std::cos(sharpFoldAngle)) ? 1 : 0;
}

KVBOOL KvHexCatfish::IsExcludedEdgeOrFarNode(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge,
                                             KvMeshNodeHandle from) const {
    const KvMeshEdge* e = mesh.GetEdge(edge);
    if (excludedEdgeKeys.IsIncluded(e->searchKey)) return 1;
    return excludedNodeKeys.IsIncluded(mesh.GetNode(FarNode(*e, from))->searchKey);
}

// Goes to the target node in one step. through names the edge, so a stop plane crossed on the way
// leaves the point on that edge.
void KvHexCatfish::MoveAlongEdge(const KvHexDominantMesh& mesh, KvMeshLocation& newLocation, KvMeshLocation& through,
                                 double& distance, KvMeshEdgeHandle edge, KvMeshNodeHandle target) const {
    newLocation = NodeLocation(mesh, target);
    through = EdgeLocation(edge, location.pos);
    distance = (location.pos - newLocation.pos).Length();
}

int KvHexCatfish::FollowEdgeLocation(const KvHexDominantMesh& mesh, KvMeshLocation& newLocation,
                                     KvMeshLocation& through, double& distance, int checkNode) const {
    const KvMeshEdge* e = mesh.GetEdge(location.edgeHd);
    if (!e) return 0;
    KvVec3 v = mesh.GetNodePosition(e->node[1]) - mesh.GetNodePosition(e->node[0]);
    if (!v.Normalize()) return 0;
    const double c = mesh.GetBoundaryEdgeNormalCos(location.edgeHd);
    // The cosines towards the two ends are opposite numbers and the default thresholds are
    // positive, so at most one end can qualify with them.
    for (int s = 1; s >= 0; --s) {
        const KvMeshNodeHandle target = e->node[s];
        const double along = (s == 1 ? v : -v).Dot(cDir);
        if (checkNode == 1 && excludedNodeKeys.IsIncluded(mesh.GetNode(target)->searchKey)) continue;
        if (!LeadsAlongEdge(along, c)) continue;
        MoveAlongEdge(mesh, newLocation, through, distance, location.edgeHd, target);
        return 1;
    }
    return 0;
}

int KvHexCatfish::TryConstEdgeTransition(const KvHexDominantMesh& mesh, KvMeshLocation& newLocation,
                                         KvMeshLocation& through, double& distance) {
    if (location.kind == KVMESH_LOCATION_EDGE) {
        const KvMeshEdge* e = mesh.GetEdge(location.edgeHd);
        if (!e || e->constEdgeId < 0) return 0;
        if (verbose == 1) KvPrintf("Try Const-Edge Transition from Edge %d\n", static_cast<int>(e->searchKey));
        const int moved = FollowEdgeLocation(mesh, newLocation, through, distance, 0);
        if (moved && verbose == 1)
            KvPrintf("Const-Edge Transition from Edge through Edge %d\n", static_cast<int>(e->searchKey));
        return moved;
    }
    if (location.kind != KVMESH_LOCATION_NODE) return 0;
    const KvMeshNodeHandle v = location.nodeHd;
    const KvMeshNode* node = mesh.GetNode(v);
    if (!node) return 0;
    if (verbose == 1) KvPrintf("Try Const-Edge Transition from Node %d\n", static_cast<int>(node->searchKey));
    KvMeshEdgeHandle edge[2];
    // The -1 stands in for an absent second edge, so a single const edge with a cosine above 0
    // passes the comparison below.
    double along[2] = {-1.0, -1.0};
    int count = 0;
    for (KvMeshEdgeHandle h : node->edgeList) {
        const KvMeshEdge* e = mesh.GetEdge(h);
        if (e->elem3dList.GetN() < 1 || e->constEdgeId < 0 || excludedEdgeKeys.IsIncluded(e->searchKey)) continue;
        // A third const edge makes the continuation ambiguous, and the transition declines.
        if (count == 2) {
            if (verbose == 1) KvPrintf("Too many const edges\n");
            return 0;
        }
        KvVec3 u = mesh.GetNodePosition(FarNode(*e, v)) - location.pos;
        u.Normalize();
        edge[count] = h;
        along[count++] = u.Dot(cDir);
    }
    if (verbose == 1) KvPrintf("nConstEdge %d\n", count);
    for (int j = 0; j < count; ++j) {
        if (IsExcludedEdgeOrFarNode(mesh, edge[j], v)) continue;
        // With equal cosines, say 0.5 and 0.5, neither edge wins and the transition declines.
        if (!(along[j] > along[1 - j]) || !(along[j] > 0.0)) continue;
        MoveAlongEdge(mesh, newLocation, through, distance, edge[j], FarNode(*mesh.GetEdge(edge[j]), v));
        if (verbose == 1)
            KvPrintf("Const-Edge Transition from Node through Edge %d\n",
                     static_cast<int>(mesh.GetEdge(edge[j])->searchKey));
        return 1;
    }
    return 0;
}

int KvHexCatfish::TrySmartTransition(const KvHexDominantMesh& mesh, KvMeshLocation& newLocation,
                                     KvMeshLocation& through, double& distance) {
    if (location.kind == KVMESH_LOCATION_EDGE) {
        const double angle = kRidgeAngle;
        if (!mesh.IsIsolatedSharpEdge(location.edgeHd, &angle)) return 0;
        if (verbose == 1)
            KvPrintf("Try Smart Crawling from Edge %d\n", static_cast<int>(mesh.GetEdge(location.edgeHd)->searchKey));
        return FollowEdgeLocation(mesh, newLocation, through, distance, 1);
    }
    if (location.kind != KVMESH_LOCATION_NODE) return 0;
    const KvMeshNodeHandle v = location.nodeHd;
    const KvMeshNode* node = mesh.GetNode(v);
    if (!node) return 0;
    if (verbose == 1) KvPrintf("Try Smart Crawling from Node %d\n", static_cast<int>(node->searchKey));
    const double sharpCos = std::cos(sharpFoldAngle);
    KvMeshEdgeHandle ridge[2];
    KvVec3 ridgeDir[2];
    // On a ridge with two sharp edges these are the only candidates; if neither suits, 0 sends the
    // step on to the ray in the face instead of trying the node's other edges.
    if (mesh.GetRidgeDirectionAtNode(ridge, ridgeDir, v, kRidgeAngle)) {
        if (verbose == 1) KvPrintf("Is On Two Sharp Edge.\n");
        for (int k = 0; k < 2; ++k) {
            if (IsExcludedEdgeOrFarNode(mesh, ridge[k], v)) continue;
            if (!LeadsAlongEdge(ridgeDir[k].Dot(cDir), mesh.GetBoundaryEdgeNormalCos(ridge[k]))) continue;
            MoveAlongEdge(mesh, newLocation, through, distance, ridge[k], FarNode(*mesh.GetEdge(ridge[k]), v));
            return 1;
        }
        return 0;
    }
    if (verbose == 1) KvPrintf("Not On Two Sharp Edge.\n");
    KvMeshEdgeHandle best;
    double bestDot = 0.0;
    for (KvMeshEdgeHandle h : node->edgeList) {
        if (!IsCrawlableEdge(mesh, h) || IsExcludedEdgeOrFarNode(mesh, h, v)) continue;
        const KvMeshNodeHandle far = FarNode(*mesh.GetEdge(h), v);
        KvVec3 u = mesh.GetNodePosition(far) - location.pos;
        if (!u.Normalize()) continue;
        const double dot = u.Dot(cDir);
        if (!(dot > kCos80)) continue;
        bool qualifies = mesh.GetBoundaryEdgeNormalCos(h) < sharpCos;
        if (!qualifies) {
            // A smooth edge leading onto a ridge: the far node lies on two
            // sharp edges, this one among them, and the edge runs within the
            // follow angle of the direction.
            KvMeshEdgeHandle farRidge[2];
            KvVec3 farDir[2];
            qualifies = mesh.GetRidgeDirectionAtNode(farRidge, farDir, far, kRidgeAngle) &&
                        (farRidge[0] == h || farRidge[1] == h) && dot > std::cos(edgeFollowAngle);
        }
        if (qualifies && (best.IsNull() || dot > bestDot)) {
            best = h;
            bestDot = dot;
        }
    }
    if (best.IsNull()) return 0;
    if (verbose == 1) KvPrintf("Smart Transition from Node through Edge %d\n", static_cast<int>(mesh.GetEdge(best)->searchKey));
    MoveAlongEdge(mesh, newLocation, through, distance, best, FarNode(*mesh.GetEdge(best), v));
    return 1;
}

// ---- Passing into the next face ---------------------------------------------

int KvHexCatfish::PassOverEdge(int& stopFlag, const KvHexDominantMesh& mesh, const KvVec3& previousNormal,
                               KvMeshElem2dHandle from) {
    currentElem2d = KvMeshElem2dHandle();
    const KvMeshEdge* e = mesh.GetEdge(location.edgeHd);
    if (!e) return 0;
    KvMeshElem2dHandle next;
    for (KvMeshElem2dHandle g : e->elem2dList) {
        if (g == from || !IsCrawlableElem2d(mesh, g)) continue;
        if (!next.IsNull()) {
            // A non-manifold edge: the walk ends here.
            currentElem2d = next;
            deadEnd = 1;
            stopFlag = 1;
            return 1;
        }
        next = g;
    }
    KvVec3 nNext;
    // With no crawlable face beyond the edge, next is null, the normal lookup fails and the step
    // ends with 0. location already points to the edge by then.
    if (!GetCrawlNormal(nNext, mesh, next)) {
        PrintNormalError("KvHexCatfish::Crawl() (transition across an edge)\n");
        return 0;
    }
    currentElem2d = next;
    cDir = TurnOverFold(cDir, previousNormal, nNext);
    return 1;
}

// Picks the face around the node that lies flattest to the direction, that is with the smallest |n
// . cDir|, among those the turned direction really enters. Without one it follows an edge, and
// without that it ends the walk. cDir and currentElem2d change just when a face is found.
int KvHexCatfish::PassOverNode(int& stopFlag, const KvHexDominantMesh& mesh, KvMeshElem2dHandle from) {
    const KvMeshNodeHandle v = location.nodeHd;
    const KvMeshNode* node = mesh.GetNode(v);
    if (!node) return 0;
    KvMeshElem2dHandle chosen;
    double chosenR = 1.0;
    KvVec3 chosenDir;
    for (KvMeshElem2dHandle g : node->elem2dList) {
        if (g == from || !IsCrawlableElem2d(mesh, g)) continue;
        KvVec3 nG;
        if (!GetCrawlNormal(nG, mesh, g)) {
            PrintNormalError("KvHexCatfish::Crawl() (transition across a vertex)\n");
            return 0;
        }
        const double r = std::fabs(nG.Dot(cDir));
        if (!chosen.IsNull() && !(r <= chosenR)) continue;
        KvVec3 nV;
        mesh.GetNormalAtLocation(nV, location, nG);
        const KvVec3 turned = TurnOverFold(cDir, nV, nG);
        KvMeshNodeHandle corner[4];
        const int n = mesh.GetElem2d(g)->GetNodeList(corner);
        KvVec3 pos[4];
        int at = -1;
        for (int i = 0; i < n; ++i) {
            pos[i] = mesh.GetNodePosition(corner[i]);
            if (corner[i] == v) at = i;
        }
        // Being nearly parallel is not enough: a face behind the node would match as well, so the
        // direction must point into its corner.
        if (at >= 0 && KvCheckDirectionIntoPolygonCorner(n, pos, nG, at, turned) == 1) {
            chosen = g;
            chosenR = r;
            chosenDir = turned;
        }
    }
    if (chosen.IsNull()) {
        // Along an edge of the node within 45 degrees of the direction.
        KvMeshEdgeHandle bestEdge;
        double bestDot = kCos45;
        for (KvMeshEdgeHandle h : node->edgeList) {
            if (!IsCrawlableEdge(mesh, h)) continue;
            KvVec3 u = mesh.GetNodePosition(FarNode(*mesh.GetEdge(h), v)) - location.pos;
            if (!u.Normalize() || !(u.Dot(cDir) > bestDot)) continue;
            bestDot = u.Dot(cDir);
            bestEdge = h;
            chosenDir = u;
        }
        if (!bestEdge.IsNull()) {
            // This can be the face the walk came from; MoveToNextFace then sees no change and
            // stops.
            for (KvMeshElem2dHandle g : mesh.GetEdge(bestEdge)->elem2dList)
                if (IsCrawlableElem2d(mesh, g)) {
                    chosen = g;
                    break;
                }
        }
    }
    if (chosen.IsNull()) {
        deadEnd = 1;
        stopFlag = 1;
        return 1;
    }
    cDir = chosenDir;
    currentElem2d = chosen;
    return 1;
}

// Commits the new location and finds the face to go on in. stopFlag ends the walk with 1 as the
// result, whereas 0 reports an error; location may have moved in both cases.
int KvHexCatfish::MoveToNextFace(int& stopFlag, const KvMeshLocation& newLocation, const KvHexDominantMesh& mesh,
                                 const KvVec3& previousNormal) {
    const KvMeshElem2dHandle from = currentElem2d;
    stopFlag = 0;
    switch (newLocation.kind) {
    // Arises from a stop plane cut inside a face, as MoveInFace yields edges, nodes or nothing.
    case KVMESH_LOCATION_ELEM2D:
        location = newLocation;
        currentElem2d = newLocation.elem2dHd;
        return 1;
    case KVMESH_LOCATION_EDGE:
        location = newLocation;
        if (!PassOverEdge(stopFlag, mesh, previousNormal, from)) return 0;
        break;
    case KVMESH_LOCATION_NODE:
        location = newLocation;
        if (!PassOverNode(stopFlag, mesh, from)) return 0;
        break;
    default:
        deadEnd = 1;
        stopFlag = 1;
        return 1;
    }
    // The same face again means no way on was found; the flag stops the walk, but deadEnd is not
    // set here.
    if (currentElem2d == from) stopFlag = 1;
    return 1;
}
