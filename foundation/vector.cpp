/*
 * Measures and normalises 2D and 3D vectors against one global tolerance and formats them as text.
 * Length tests compare squares with the squared tolerance, so a root is taken only when needed.
 * Texts are built in a stack buffer, then copied to a per-thread ring.
 */
#include "foundation/vector.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

double KvTolerance = 1e-5;

namespace {

constexpr int kRingSize = 4096;
constexpr int kWorkSize = 1024;

// Each thread has its own ring: worker threads format diagnostics too, and a
// shared cursor would race.
thread_local char t_ring[kRingSize];
thread_local int t_cursor = 0;

// Never splits a text: with the cursor at 4090 and len 9, ten bytes are needed but six remain, so
// it starts at 0. Callers keep len below kWorkSize, so it fits after wrapping.
const char* KeepInRing(const char* text, int len) {
    if (kRingSize - t_cursor < len + 1) t_cursor = 0;
    char* out = t_ring + t_cursor;
    std::memcpy(out, text, static_cast<size_t>(len) + 1);
    t_cursor += len + 1;
    return out;
}

double ReadNumber(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

}  // namespace

KVRESULT KvVec2::Normalize() {
    double sq = SquareLength();
    // The negated test also rejects NaN, which a plain <= would let through.
    if (!(sq > KvTolerance * KvTolerance)) return KVERR;
    double len = std::sqrt(sq);
    x /= len;
    y /= len;
    return KVOK;
}

const char* KvVec2::Txt(const char* format) const {
    char work[kWorkSize];
    int len = std::snprintf(work, sizeof work, format, x, y);
    if (len < 0 || len >= kWorkSize) return "Cannot print KvVec2.  Buffer Overflow.\n";
    return KeepInRing(work, len);
}

KvVec3::KvVec3(const char* tx, const char* ty, const char* tz)
    : x(ReadNumber(tx)), y(ReadNumber(ty)), z(ReadNumber(tz)) {}

KVRESULT KvVec3::Normalize() {
    double sq = SquareLength();
    if (!(sq > KvTolerance * KvTolerance)) return KVERR;
    double len = std::sqrt(sq);
    x /= len;
    y /= len;
    z /= len;
    return KVOK;
}

// Dropping the smaller of x and y keeps the result nonzero for nonzero input: (3, 1, 2) gives (-2,
// 0, 3), dot product -6 + 6 = 0.
KvVec3 KvVec3::GetArbitraryPerpendicularVector() const {
    if (std::fabs(y) < std::fabs(x)) return {-z, 0.0, x};
    return {0.0, -z, y};
}

KVBOOL KvVec3::CheckInsideSphereOfDiameter(const KvVec3& a, const KvVec3& b) const {
    KvVec3 m = (a + b) * 0.5;
    return (*this - m).Length() < (b - m).Length() + KvTolerance ? 1 : 0;
}

const char* KvVec3::Txt(const char* format) const {
    char work[kWorkSize];
    int len = std::snprintf(work, sizeof work, format, x, y, z);
    if (len < 0 || len >= kWorkSize) return "Cannot print KvVec3.  Buffer Overflow.\n";
    return KeepInRing(work, len);
}

KvVec3 KvUnitVector(const KvVec3& v) {
    double sq = v.SquareLength();
    if (sq >= KvTolerance * KvTolerance) return v / std::sqrt(sq);
    return v;
}

// NaN fails both bounds and gives false.
bool KvIsUnitLength(const KvVec3& v) {
    double sq = v.SquareLength();
    double lo = (1.0 - KvTolerance) * (1.0 - KvTolerance);
    double hi = (1.0 + KvTolerance) * (1.0 + KvTolerance);
    return sq >= lo && sq <= hi;
}
