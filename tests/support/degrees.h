#pragma once
// One degree in radians, for tests that give angles in degrees.

#include <cmath>
#include <numbers>

namespace kvtest {

inline constexpr double kDeg = std::numbers::pi / 180.0;

inline double CosOfDegrees(double degrees) { return std::cos(degrees * std::numbers::pi / 180.0); }

}  // namespace kvtest
