/*
 * Builds 2D and 3D bounding boxes by passing the first point to Begin and the others to Add, which
 * in 2D calls Begin itself while first is 1.
 */
#include "foundation/bounding_box.h"

void KvBoundingBoxMaker2::Add(const KvVec2& p) {
    if (first == 1) {
        Begin(p);
        return;
    }
    min.x = kvdetail::BoxLower(min.x, p.x);
    min.y = kvdetail::BoxLower(min.y, p.y);
    max.x = kvdetail::BoxUpper(max.x, p.x);
    max.y = kvdetail::BoxUpper(max.y, p.y);
}

void KvBoundingBoxMaker2::Make(int64_t n, const KvVec2* points) {
    // With n below 1, points is not read and the box stays unchanged.
    if (n < 1) return;
    Begin(points[0]);
    for (int64_t i = 1; i < n; ++i) Add(points[i]);
}

void KvBoundingBoxMaker3::Make(int64_t n, const KvVec3* points) {
    if (n < 1) return;
    Begin(points[0]);
    for (int64_t i = 1; i < n; ++i) Add(points[i]);
}
