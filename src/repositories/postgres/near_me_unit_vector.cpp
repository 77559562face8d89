/*
 * Expresses a place and a distance in the same unit-sphere terms, so that both can be compared as
 * straight lines.
 */
#include "repositories/postgres/near_me_unit_vector.hpp"

#include <cmath>
#include <numbers>

#include "repositories/postgres/near_me_box.hpp"

namespace repositories {

UnitVector unit_vector(double latitude, double longitude) {
  constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
  const double phi = latitude * kRadiansPerDegree;
  const double lambda = longitude * kRadiansPerDegree;
  return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

// A quarter of the circle, about 10,008 km, gives 2 * sin(45 degrees), about 1.414.
double chord_of_km(double km) { return 2.0 * std::sin(km / (2.0 * kEarthRadiusKm)); }

}  // namespace repositories
