#include "foundation/bounding_box.h"

#include <cmath>

void KvBoundingBoxMaker2::Add(const KvVec2& p) {
    if (first == 1) {
        Begin(p);
        return;
    }
    min.x = std::fmin(min.x, p.x);
    min.y = std::fmin(min.y, p.y);
    max.x = std::fmax(max.x, p.x);
    max.y = std::fmax(max.y, p.y);
}

void KvBoundingBoxMaker2::Make(int64_t n, const KvVec2* points) {
    if (n < 1) return;
    Begin(points[0]);
    for (int64_t i = 1; i < n; ++i) Add(points[i]);
}

void KvBoundingBoxMaker3::Add(const KvVec3& p) {
    if (first == 1) {
        Begin(p);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        min[i] = std::fmin(min[i], p[i]);
        max[i] = std::fmax(max[i], p[i]);
    }
}

void KvBoundingBoxMaker3::Make(int64_t n, const KvVec3* points) {
    if (n < 1) return;
    Begin(points[0]);
    for (int64_t i = 1; i < n; ++i) Add(points[i]);
}
