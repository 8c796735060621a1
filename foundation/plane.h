#pragma once
// A plane held as a point and a unit normal, with the projections and
// crossings the shell, bubble and mesh code need.

#include <cstdint>

#include "foundation/types.h"
#include "foundation/vector.h"

class KvPlane {
public:
    KvVec3 origin;
    KvVec3 normal;  // of unit length within the tolerance once set

    KvPlane() = default;
    KvPlane(const KvVec3& origin_, const KvVec3& normal_) { Set(origin_, normal_); }

    // Stores both; a normal not of unit length within the tolerance is
    // normalised (one too short to normalise stays as given).
    void Set(const KvVec3& origin_, const KvVec3& normal_);

    // Signed distance (p − origin) · normal.
    double GetSignedDistance(const KvVec3& p) const { return (p - origin).Dot(normal); }

    KVRESULT GetNearestPoint(KvVec3& out, const KvVec3& p) const;
    KVRESULT GetNearestPointHighPrecision(KvVec3& out, const KvVec3& p) const;
    KVBOOL CheckOnPlane(const KvVec3& p) const;
    // +1 above, −1 below, 0 on the plane, judged by angle (see the definition).
    int GetSideOfPlane(const KvVec3& p) const;
    KVRESULT GetIntersection(KvVec3& out, const KvVec3& p, const KvVec3& d) const;
    KVRESULT GetIntersectionHighPrecision(KvVec3& out, const KvVec3& p, const KvVec3& d) const;
    KVRESULT GetPenetration(KvVec3& out, const KvVec3& p1, const KvVec3& p2) const;
    KVRESULT MakePlaneFromTriangle(const KvVec3& p1, const KvVec3& p2, const KvVec3& p3);
    // Up to nine points the largest-triangle normal, from ten the
    // least-squares normal; the origin is the first point.
    KVRESULT MakeBestFitPlane(int64_t n, const KvVec3* points);
};
