/*
 * Runs one listing creation as a chain of steps, each of which ends the call with its error. The
 * refusals that need no stored change come first: authorization, payload validation, then quota
 * and rate limits. After them the idempotency record decides between replaying an earlier result
 * and inserting the listing. A single RequestAuditWriter lives through the second half, supplying
 * the fingerprint, the audit texts and the text that is returned.
 */
#include "app/create_listing.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/event_payloads.hpp"
#include "app/events.hpp"
#include "app/idempotent_call.hpp"
#include "app/request_audit_writer.hpp"
#include "services/access_control.hpp"
#include "services/listing_quota.hpp"
#include "services/listing_validation.hpp"

namespace app {
namespace {

// A new seller may pass 3 checks per 86400 seconds (a day) and 1 per 3600 seconds (an hour); both
// must pass.
constexpr std::uint64_t kNewSellerDailyLimit = 3;
constexpr std::uint64_t kNewSellerDailyWindowSeconds = 86400;
constexpr std::uint64_t kNewSellerHourlyLimit = 1;
constexpr std::uint64_t kNewSellerHourlyWindowSeconds = 3600;

// Only new sellers are rate-limited; the trust level is compared exactly.
bool is_new_seller(const repositories::SellerAccount& account) {
  // An account without a trust level counts as new, whereas a differently written level such as
  // "New" does not.
  return account.trust_level.empty() || account.trust_level == "new";
}

// The quota and, for a new seller, the daily and hourly limits. Each limit check that lets the
// call through counts it, even when a later step fails.
[[nodiscard]] services::AppResult<void> check_quota_and_limits(
    const repositories::SellerAccount& account, services::RateLimiter& rate_limiter) {
  // An override replaces the default outright, even when it is lower or zero.
  const std::int32_t quota = account.quota_override
                                 ? *account.quota_override
                                 : services::default_listing_quota(account.trust_level);
  // The count excludes the listing being created: with a quota of 5, a count of 4 passes and a
  // count of 5 is refused.
  if (account.listings_created >= quota) {
    return std::unexpected(services::AppError::quota_exceeded(
        "seller has exceeded quota: " + std::to_string(account.listings_created) +
        " listings created (quota: " + std::to_string(quota) + ")"));
  }
  if (!is_new_seller(account)) return {};

  // The prefixes keep the two counters of one account apart in the shared limiter.
  const std::string daily_key = "daily:seller:" + account.seller_account_id;
  const std::string hourly_key = "hourly:seller:" + account.seller_account_id;
  // The daily check runs first, so a call that the hourly check refuses has already used a daily
  // slot. Within one hour, one created listing and two refused repeats use up all 3.
  if (!rate_limiter.check(daily_key, kNewSellerDailyLimit, kNewSellerDailyWindowSeconds).allowed) {
    return std::unexpected(services::AppError::quota_exceeded(
        "new seller daily limit: " + std::to_string(kNewSellerDailyLimit) + " listings/day"));
  }
  if (!rate_limiter.check(hourly_key, kNewSellerHourlyLimit, kNewSellerHourlyWindowSeconds)
           .allowed) {
    return std::unexpected(services::AppError::quota_exceeded(
        "new seller hourly limit: " + std::to_string(kNewSellerHourlyLimit) + " listing/hour"));
  }
  return {};
}

}  // namespace

services::AppResult<CreatedListing> create_listing(const services::AppState& state,
                                                   const services::Claims& claims,
                                                   const contract::CreateListingRequest& request,
                                                   std::string_view now) {
  return create_listing(state, claims, request, now, services::process_rate_limiter());
}

services::AppResult<CreatedListing> create_listing(const services::AppState& state,
                                                   const services::Claims& claims,
                                                   const contract::CreateListingRequest& request,
                                                   std::string_view now,
                                                   services::RateLimiter& rate_limiter) {
  const std::string& owner_id = request.listing.owner_id;

  if (auto allowed = services::authorize(claims, services::AuthzOperation::CreateListing,
                                         services::AuthzResource::SellerAccount{owner_id});
      !allowed) {
    return std::unexpected(services::AppError(std::move(allowed.error())));
  }

  // Validation precedes the limiter, so an invalid payload costs a new seller nothing of its
  // allowance.
  if (auto valid = services::validate_listing_payload(request.listing); !valid) {
    return std::unexpected(services::first_validation_error(std::move(valid.error())));
  }

  auto account = state.seller_account_repository->get_by_owner(owner_id);
  if (!account) return std::unexpected(services::AppError(std::move(account.error())));
  // An owner without an account skips the quota and the limits; only a failed read stops the call
  // here.
  if (*account) {
    if (auto within = check_quota_and_limits(**account, rate_limiter); !within) {
      return std::unexpected(std::move(within.error()));
    }
  }

  // The request's compact text is written once: it is the call's fingerprint and the head of its
  // audit payload, which the response's text, the answer's too, completes.
  RequestAuditWriter audit(request);
  // This holds views of the caller's subject, the key and the writer's request text, so all of
  // them must stay alive until the call is finished.
  const services::IdempotencyRequest idempotency =
      idempotency_request(claims, request.idempotency_key, audit.request_text(),
                          services::IdempotencyOperation::CreateListing);
  auto replayed =
      open_idempotent_call<contract::ListingSummary>(*state.idempotency_store, idempotency, now);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  // A replay inserts nothing and records no events. The writer has no response text yet, so the
  // text is made from the stored listing, before that listing is moved away.
  if (*replayed) {
    std::string text;
    contract::write_listing_summary(**replayed, text);
    return CreatedListing{std::move(**replayed), std::move(text)};
  }

  // The listing and its count on the seller's account belong together: no stored listing may
  // escape the quota.
  auto stored = state.listing_repository->insert_counted(request, *state.seller_account_repository);
  if (!stored) return std::unexpected(services::AppError(std::move(stored.error())));
  // The response must be written before finishing, which takes the request, response and payload
  // texts from the writer.
  audit.write_response(*stored);
  if (auto finished = finish_idempotent_call(state, claims, idempotency, request, audit, *stored,
                                             kCreateListingEvents, stored->listing_id,
                                             listing_created_payload(*stored), now);
      !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  return CreatedListing{std::move(*stored), std::string(audit.response_text())};
}

}  // namespace app
