#pragma once
// Creating a listing: the caller must be allowed to create listings for the payload's owner,
// the payload must be valid, a seller with an account must be within its listing quota and, while
// it is new, within its daily and hourly limits; then the call is made idempotent under its key,
// the listing is stored and counted on the seller's account, the idempotency record is completed,
// and an audit event and a "listing.created" event are recorded.
//
// The quota and the limits are tested before the idempotency record is opened, so a repeat under
// the same key meets them again. A failure after the record was opened leaves it in flight.

#include <string>
#include <string_view>

#include "contract/listing_summary.hpp"
#include "contract/requests.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"
#include "services/rate_limiter.hpp"

namespace app {

// The listing a call created, with the compact text that the call answers.
struct CreatedListing {
  contract::ListingSummary listing;
  std::string text;
};

// The stored listing, or on a replay the stored response read back. The call's fingerprint is
// the request's compact text. `now` is the call's time text; every time the call records is this
// one. Uses the process-wide rate limiter.
[[nodiscard]] services::AppResult<CreatedListing> create_listing(
    const services::AppState& state, const services::Claims& claims,
    const contract::CreateListingRequest& request, std::string_view now);

// The same with the rate limiter given, for tests that control its clock.
[[nodiscard]] services::AppResult<CreatedListing> create_listing(
    const services::AppState& state, const services::Claims& claims,
    const contract::CreateListingRequest& request, std::string_view now,
    services::RateLimiter& rate_limiter);

}  // namespace app
