#pragma once
// Two planar polygons in space: whether they intersect or touch, whether
// polygon 1 meets a segment or an axis-aligned box, and whether a point lies
// inside either. Polygon 1 can be prepared once (its 2-D projection) and then
// tested cheaply against many points, segments and boxes.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/inside.h"
#include "foundation/matrix.h"
#include "foundation/plane.h"
#include "foundation/vector.h"
#include "foundation/wizard.h"

class KvCollisionOfPolygon : public KvWizard {
public:
    struct Polygon {
        int64_t count = 0;
        const KvVec3* points = nullptr;  // the caller's corners; not copied
        KvVec3 boxMin, boxMax;
        KvPlane plane;                         // origin: the first corner
        KvArray<KvVec2, 16> projectedCorners;  // empty when not computed
        KvVec2 projectedMin, projectedMax;
        KvMatrix4x4 projection;  // 3-D points into the polygon's 2-D frame
    };

    KvCollisionOfPolygon() = default;
    const char* GetClassName() const override { return className; }

    // The normal is the largest-triangle normal of the corners, or the one
    // given. n < 1 changes nothing. The corner array must outlive the use.
    void SetPolygon1(int n, const KvVec3* points);
    void SetPolygon1(int n, const KvVec3* points, const KvVec3& normal);
    void SetPolygon2(int n, const KvVec3* points);
    void SetPolygon2(int n, const KvVec3* points, const KvVec3& normal);

    const Polygon& GetPolygon1() const { return polygon1_; }
    const Polygon& GetPolygon2() const { return polygon2_; }

    // Builds polygon 1's 2-D projection; 0 with a message when polygon 1 is
    // not set or has no normal.
    KVRESULT PrecomputeProjectionOfPolygon1();

    KvSide CheckInsidePolygon1(const KvVec3& p) const;
    KvSide CheckInsidePolygon2(const KvVec3& p) const;

    // 1 when the segment crosses polygon 1's plane strictly between its ends
    // at a point inside polygon 1 or on its boundary (the crossing point out).
    KVBOOL CheckIntersectionBetweenPolygon1AndEdge(const KvVec3& a, const KvVec3& b) const;
    KVBOOL CheckIntersectionBetweenPolygon1AndEdge(const KvVec3& a, const KvVec3& b, KvVec3& crossing) const;

    // 1 when polygon 1 touches the axis-aligned box of the two corners.
    KVBOOL CheckIntersectionBetweenPolygon1AndBlock(const KvVec3& c1, const KvVec3& c2) const;

    // Whether the two polygons intersect or touch, with a point they share.
    KVBOOL FindIntersectionPoint(KvVec3& point) const;
    KVBOOL CheckIntersection() const;

    // 4 when the boxes are apart, else the polygon-polygon relation (0
    // intersecting, 2 touching, 4 apart).
    int CheckCollision() const;

private:
    static constexpr const char* className = "KvCollisionOfPolygon";

    static void SetPolygon(Polygon& polygon, int n, const KvVec3* points, const KvVec3& normal);
    static KvSide InsideOf(const Polygon& polygon, const KvVec3& p);
    bool EdgesOfFirstMeetSecond(const Polygon& first, const Polygon& second, bool secondIsPolygon1,
                                KvVec3& point) const;

    Polygon polygon1_;
    Polygon polygon2_;
};
