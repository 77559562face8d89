#pragma once
// Near-me searches that read the nearest listings first. The schema indexes each listing's
// position as a point on the unit sphere (the contrib `cube` type); that index hands out the
// listings by their straight-line distance through the sphere, the chord, which grows with the
// great-circle distance. The search then orders what it read by the distance it has always
// computed, so the chord only decides which listings are read, never their order.

namespace repositories {

// How the database lets a near-me search find its listings.
enum class NearMeIndex {
  // Latitude and longitude boxes around the caller, on a database without the cube type.
  kCoordinateBoxes,
  // The unit vectors of the schema's index, nearest first.
  kUnitVectors,
};

// The unit-sphere point of (latitude, longitude), in degrees.
struct UnitVector {
  double x;
  double y;
  double z;
};
UnitVector unit_vector(double latitude, double longitude);

// The chord of a great-circle distance in kilometres on the sphere of the near-me distance.
double chord_of_km(double km);

// How much the near-me distance that the database computes can fall short of the true
// great-circle distance, with room to spare: an index read that reaches this much further
// holds every listing the distance places within its reach. The distance is least exact at the
// caller's own point, where acos is steepest: a cosine off by a few units in its last place
// (about 1.3e-15) is an angle off by up to sqrt(2 * 1.3e-15) radians, 0.33 m; a hundred metres
// out the error is below a millimetre, and the index's chords are exact to about 1e-15.
inline constexpr double kNearMeMarginKm = 0.002;

}  // namespace repositories
