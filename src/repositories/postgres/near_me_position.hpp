#pragma once
// Near-me searches that read the nearest listings first. The schema indexes each listing's
// position as the point (longitude, latitude); that index hands out the listings by their
// distance in that plane, in degrees, which is not the great-circle distance: a degree of
// longitude is shorter than a degree of latitude away from the equator. The search orders what
// it read by the distance it has always computed, so the plane only decides which listings are
// read, never their order; what follows bounds the plane's distance by the great circle's, so
// that the search knows when it has read every listing that can belong on the page.

#include <optional>
#include <string>
#include <string_view>

namespace repositories {

// How the database lets a near-me search find its listings.
enum class NearMeIndex {
  // Latitude and longitude boxes around the caller, on a database without the index below.
  kCoordinateBoxes,
  // The positions of the schema's index, nearest first.
  kPositions,
};

// How much the near-me distance that the database computes can fall short of the true
// great-circle distance, with room to spare: a read that reaches this much further holds every
// listing the distance places within its reach. The distance is least exact at the caller's own
// point, where acos is steepest: a cosine off by a few units in its last place (about 1.3e-15)
// is an angle off by up to sqrt(2 * 1.3e-15) radians, 0.33 m; a hundred metres out the error is
// below a millimetre.
inline constexpr double kNearMeMarginKm = 0.002;

// The distance in the plane of (longitude, latitude), in degrees, within which lies every point
// at most `km` along the great circle from a caller at `latitude`; none where the circle comes
// near a pole, whose longitudes the plane spreads without bound. Along the great circle's arc
// from the caller, latitude changes at most as fast as the arc, and longitude at most
// 1 / cos(latitude) times as fast, where no point of the circle is nearer the pole than
// |latitude| + km / radius; the straight line in the plane is no longer than that arc in it.
std::optional<double> planar_reach_degrees(double latitude, double km);

// The planar reach of `km` kilometres as the statement computes it from the caller's
// |latitude| in radians in `abs_latitude_radians` and the kilometres in `km`, both SQL texts.
std::string planar_reach_sql(std::string_view abs_latitude_radians, std::string_view km);

// The degrees of latitude within which lies every point at most `km` (an SQL text) along the
// great circle from the caller: the arc itself, since latitude changes no faster than the arc.
std::string latitude_reach_sql(std::string_view km);

}  // namespace repositories
