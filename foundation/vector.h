#pragma once
// Points and directions of the planar and spatial code, and the one
// program-wide length that decides what counts as the same point.

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "foundation/types.h"

// Program-wide geometric tolerance: the absolute length below which two points
// coincide and a vector counts as zero (also the threshold on cosines and dot
// products of unit vectors). Read at every call; set by the entry points
// before any worker thread exists.
extern double KvTolerance;

template <typename T>
concept KvArithmetic = std::is_arithmetic_v<T>;

class KvVec2 {
public:
    double x = 0.0;
    double y = 0.0;

    constexpr KvVec2() = default;
    template <KvArithmetic A, KvArithmetic B>
    constexpr KvVec2(A x_, B y_) : x(static_cast<double>(x_)), y(static_cast<double>(y_)) {}

    constexpr void Set(double x_, double y_) {
        x = x_;
        y = y_;
    }

    constexpr KvVec2 operator+(const KvVec2& b) const { return {x + b.x, y + b.y}; }
    constexpr KvVec2 operator-(const KvVec2& b) const { return {x - b.x, y - b.y}; }
    constexpr KvVec2 operator-() const { return {-x, -y}; }
    constexpr KvVec2 operator*(double s) const { return {x * s, y * s}; }
    constexpr KvVec2 operator/(double s) const { return {x / s, y / s}; }
    constexpr KvVec2& operator+=(const KvVec2& b) {
        x += b.x;
        y += b.y;
        return *this;
    }
    constexpr KvVec2& operator-=(const KvVec2& b) {
        x -= b.x;
        y -= b.y;
        return *this;
    }
    constexpr KvVec2& operator*=(double s) {
        x *= s;
        y *= s;
        return *this;
    }
    constexpr KvVec2& operator/=(double s) {
        x /= s;
        y /= s;
        return *this;
    }
    constexpr bool operator==(const KvVec2& b) const { return x == b.x && y == b.y; }

    constexpr double& operator[](int i) { return i == 0 ? x : y; }
    constexpr double operator[](int i) const { return i == 0 ? x : y; }

    constexpr double Dot(const KvVec2& b) const { return x * b.x + y * b.y; }
    // Scalar cross product x·b.y − y·b.x.
    constexpr double Cross(const KvVec2& b) const { return x * b.y - y * b.x; }
    constexpr double SquareLength() const { return x * x + y * y; }
    double Length() const { return std::sqrt(SquareLength()); }

    // Divides by the length when the squared length exceeds tol²; else 0 and
    // the vector is left as it is.
    KVRESULT Normalize();

    // The coordinates x, y printed with the format (two doubles) into a
    // per-thread rotating buffer; valid until later texts wrap onto it.
    const char* Txt(const char* format) const;
};

constexpr KvVec2 operator*(double s, const KvVec2& v) { return v * s; }

class KvVec3 {
public:
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr KvVec3() = default;
    template <KvArithmetic A, KvArithmetic B, KvArithmetic C>
    constexpr KvVec3(A x_, B y_, C z_)
        : x(static_cast<double>(x_)), y(static_cast<double>(y_)), z(static_cast<double>(z_)) {}
    // Decimal texts; a text that is no number gives 0.
    KvVec3(const char* tx, const char* ty, const char* tz);

    constexpr void Set(double x_, double y_, double z_) {
        x = x_;
        y = y_;
        z = z_;
    }

    constexpr KvVec3 operator+(const KvVec3& b) const { return {x + b.x, y + b.y, z + b.z}; }
    constexpr KvVec3 operator-(const KvVec3& b) const { return {x - b.x, y - b.y, z - b.z}; }
    constexpr KvVec3 operator-() const { return {-x, -y, -z}; }
    constexpr KvVec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    constexpr KvVec3 operator/(double s) const { return {x / s, y / s, z / s}; }
    constexpr KvVec3& operator+=(const KvVec3& b) {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    constexpr KvVec3& operator-=(const KvVec3& b) {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    constexpr KvVec3& operator*=(double s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    constexpr KvVec3& operator/=(double s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    constexpr bool operator==(const KvVec3& b) const { return x == b.x && y == b.y && z == b.z; }

    constexpr double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    constexpr double Dot(const KvVec3& b) const { return x * b.x + y * b.y + z * b.z; }
    constexpr KvVec3 Cross(const KvVec3& b) const {
        return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x};
    }
    constexpr double SquareLength() const { return x * x + y * y + z * z; }
    double Length() const { return std::sqrt(SquareLength()); }

    // Divides by the length when the squared length exceeds tol² (strict);
    // else 0 and the vector is left as it is.
    KVRESULT Normalize();

    // (−z, 0, x) when |y| < |x|, otherwise (0, −z, y); not normalised.
    KvVec3 GetArbitraryPerpendicularVector() const;

    // 1 when this point lies closer to the midpoint M of a and b than
    // |b − M| + tol.
    KVBOOL CheckInsideSphereOfDiameter(const KvVec3& a, const KvVec3& b) const;

    // The coordinates x, y, z printed with the format (three doubles) into a
    // per-thread rotating buffer; valid until later texts wrap onto it.
    const char* Txt(const char* format) const;
};

constexpr KvVec3 operator*(double s, const KvVec3& v) { return v * s; }

// x y z of a point in the program's printouts.
inline constexpr const char* KV_VEC3_PRINT_FORMAT = "%10.6lf %10.6lf %10.6lf";
inline const char* KvVec3Text(const KvVec3& p) { return p.Txt(KV_VEC3_PRINT_FORMAT); }

// The angle of a cosine that rounding may have pushed past ±1 (0 for NaN).
inline double KvClampedAcos(double c) {
    const double upper = c < 1.0 ? c : 1.0;  // std::min(1.0, c)
    return std::acos(-1.0 < upper ? upper : -1.0);
}

// v divided by its length when the length is at least tol (not strict, unlike
// KvVec3::Normalize), otherwise v itself.
KvVec3 KvUnitVector(const KvVec3& v);

// True when the squared length of v lies within [(1 − tol)², (1 + tol)²].
bool KvIsUnitLength(const KvVec3& v);
