#include "foundation/bounding_box.h"

#include <cmath>

namespace {

// fmin/fmax with their NaN rule (a NaN side loses), written out so that the
// compiler inlines them: the library calls were a tenth of the
// self-intersection search.
inline double Lower(double a, double b) { return (b < a || a != a) ? b : a; }
inline double Upper(double a, double b) { return (b > a || a != a) ? b : a; }

}  // namespace

void KvBoundingBoxMaker2::Add(const KvVec2& p) {
    if (first == 1) {
        Begin(p);
        return;
    }
    min.x = Lower(min.x, p.x);
    min.y = Lower(min.y, p.y);
    max.x = Upper(max.x, p.x);
    max.y = Upper(max.y, p.y);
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
        min[i] = Lower(min[i], p[i]);
        max[i] = Upper(max[i], p[i]);
    }
}

void KvBoundingBoxMaker3::Make(int64_t n, const KvVec3* points) {
    if (n < 1) return;
    Begin(points[0]);
    for (int64_t i = 1; i < n; ++i) Add(points[i]);
}
