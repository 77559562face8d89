#pragma once
// The latitude and longitude ranges that hold every listing a near-me search can find. The
// search tests them before the distance, so that an index finds the few listings whose
// distance is worth computing.

#include <vector>

namespace repositories {

// The earth radius of the near-me distance, in kilometres.
inline constexpr double kEarthRadiusKm = 6371.0;

// Degrees; every bound belongs to the box.
struct CoordinateBox {
  double south;
  double north;
  double west;
  double east;
};

// Boxes that together hold every point with a latitude in [-90, 90] and a longitude in
// [-180, 180] whose near-me distance from (latitude, longitude), as the search computes it,
// is at most radius_km: one box, or two where the circle crosses the antimeridian; a circle
// that reaches a pole takes every longitude. Empty when the centre lies outside those ranges
// (its distances wrap in ways no box states): the search then tests the distance alone.
std::vector<CoordinateBox> near_me_boxes(double latitude, double longitude, double radius_km);

}  // namespace repositories
