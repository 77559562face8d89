#include "repositories/postgres/near_me_box.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace repositories {
namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// The boxes are drawn for a circle one metre wider. The distance the database computes for a
// point near the circle's edge is off by about a micrometre at most (a few units of rounding
// in the cosine, times the slope of acos there, 1 / sin(50 / 6371), times the radius), and the
// rounding of the bounds below is smaller still: the metre covers both many times over.
constexpr double kMarginKm = 0.001;

}  // namespace

std::vector<CoordinateBox> near_me_boxes(double latitude, double longitude, double radius_km) {
  if (!(std::abs(latitude) <= 90.0 && std::abs(longitude) <= 180.0 && radius_km >= 0.0)) {
    return {};
  }
  const double angle = (radius_km + kMarginKm) / kEarthRadiusKm;  // radians
  const double south = latitude - angle * kDegreesPerRadian;
  const double north = latitude + angle * kDegreesPerRadian;
  const CoordinateBox every_longitude{std::max(south, -90.0), std::min(north, 90.0), -180.0, 180.0};
  if (south <= -90.0 || north >= 90.0) return {every_longitude};

  // The circle's widest longitude is where a meridian touches it:
  // sin(spread) = sin(angle) / cos(latitude).
  const double ratio = std::sin(angle) / std::cos(latitude / kDegreesPerRadian);
  if (!(ratio < 1.0)) return {every_longitude};
  const double spread = std::asin(ratio) * kDegreesPerRadian;
  const double west = longitude - spread;
  const double east = longitude + spread;
  if (west < -180.0) return {{south, north, west + 360.0, 180.0}, {south, north, -180.0, east}};
  if (east > 180.0) return {{south, north, west, 180.0}, {south, north, -180.0, east - 360.0}};
  return {{south, north, west, east}};
}

}  // namespace repositories
