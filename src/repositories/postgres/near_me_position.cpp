#include "repositories/postgres/near_me_position.hpp"

#include <cmath>
#include <numbers>

#include "repositories/postgres/near_me_box.hpp"

namespace repositories {
namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// Nearer the pole than this, the plane spreads a circle's longitudes too far to read it nearest
// first: at 85 degrees a kilometre of longitude is eleven of latitude.
constexpr double kNearestPoleReachDegrees = 85.0;

}  // namespace

std::optional<double> planar_reach_degrees(double latitude, double km) {
  const double arc = km / kEarthRadiusKm;
  const double farthest_latitude = std::abs(latitude) / kDegreesPerRadian + arc;
  if (!(farthest_latitude * kDegreesPerRadian <= kNearestPoleReachDegrees)) return std::nullopt;
  return arc * kDegreesPerRadian / std::cos(farthest_latitude);
}

std::string latitude_reach_sql(std::string_view km) {
  static_assert(kEarthRadiusKm == 6371.0, "the statement's reaches assume this radius");
  std::string text = "degrees((";
  text += km;
  text += ") / 6371)";
  return text;
}

std::string planar_reach_sql(std::string_view abs_latitude_radians, std::string_view km) {
  std::string text = "(";
  text += latitude_reach_sql(km);
  text += " / cos(";
  text += abs_latitude_radians;
  text += " + (";
  text += km;
  text += ") / 6371))";
  return text;
}

}  // namespace repositories
