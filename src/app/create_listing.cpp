#include "app/create_listing.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/event_payloads.hpp"
#include "app/events.hpp"
#include "app/replay.hpp"
#include "json/record.hpp"
#include "services/access_control.hpp"
#include "services/idempotency.hpp"
#include "services/listing_quota.hpp"
#include "services/listing_validation.hpp"

namespace app {
namespace {

constexpr std::int64_t kIdempotencyTtlSeconds = 86400;

constexpr std::uint64_t kNewSellerDailyLimit = 3;
constexpr std::uint64_t kNewSellerDailyWindowSeconds = 86400;
constexpr std::uint64_t kNewSellerHourlyLimit = 1;
constexpr std::uint64_t kNewSellerHourlyWindowSeconds = 3600;

// Only new sellers are rate-limited; the trust level is compared exactly.
bool is_new_seller(const repositories::SellerAccount& account) {
  return account.trust_level.empty() || account.trust_level == "new";
}

// The quota and, for a new seller, the daily and hourly limits. Each limit check that lets the
// call through counts it, even when a later step fails.
services::AppResult<void> check_quota_and_limits(const repositories::SellerAccount& account,
                                                 services::RateLimiter& rate_limiter) {
  const std::int32_t quota = account.quota_override
                                 ? *account.quota_override
                                 : services::default_listing_quota(account.trust_level);
  if (account.listings_created >= quota) {
    return std::unexpected(services::AppError::quota_exceeded(
        "seller has exceeded quota: " + std::to_string(account.listings_created) +
        " listings created (quota: " + std::to_string(quota) + ")"));
  }
  if (!is_new_seller(account)) return {};

  const std::string daily_key = "daily:seller:" + account.seller_account_id;
  const std::string hourly_key = "hourly:seller:" + account.seller_account_id;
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

// Counts the stored listing on the owner's account, read afresh; no account, nothing counted.
services::AppResult<void> count_listing(repositories::SellerAccountRepository& accounts,
                                        std::string_view owner_id) {
  auto account = accounts.get_by_owner(owner_id);
  if (!account) return std::unexpected(services::AppError(std::move(account.error())));
  if (!*account) return {};
  if (auto counted = accounts.increment_listings_created((*account)->seller_account_id); !counted) {
    return std::unexpected(services::AppError(std::move(counted.error())));
  }
  return {};
}

}  // namespace

services::AppResult<contract::ListingSummary> create_listing(
    const services::AppState& state, const services::Claims& claims,
    const contract::CreateListingRequest& request, std::string_view request_fingerprint,
    std::string_view now) {
  return create_listing(state, claims, request, request_fingerprint, now,
                        services::process_rate_limiter());
}

services::AppResult<contract::ListingSummary> create_listing(
    const services::AppState& state, const services::Claims& claims,
    const contract::CreateListingRequest& request, std::string_view request_fingerprint,
    std::string_view now, services::RateLimiter& rate_limiter) {
  const std::string& owner_id = request.listing.owner_id;

  if (auto allowed = services::authorize(claims, services::AuthzOperation::CreateListing,
                                         services::AuthzResource::SellerAccount{owner_id});
      !allowed) {
    return std::unexpected(services::AppError(std::move(allowed.error())));
  }

  if (auto valid = services::validate_listing_payload(request.listing); !valid) {
    return std::unexpected(services::first_validation_error(std::move(valid.error())));
  }

  auto account = state.seller_account_repository->get_by_owner(owner_id);
  if (!account) return std::unexpected(services::AppError(std::move(account.error())));
  if (*account) {
    if (auto within = check_quota_and_limits(**account, rate_limiter); !within) {
      return std::unexpected(std::move(within.error()));
    }
  }

  const services::IdempotencyRequest idempotency_request{
      .actor_subject = claims.sub,
      .idempotency_key = request.idempotency_key,
      .request_fingerprint = request_fingerprint,
      .ttl_seconds = kIdempotencyTtlSeconds,
      .operation = services::IdempotencyOperation::CreateListing};
  auto decision = services::idempotency::begin(*state.idempotency_store, idempotency_request, now);
  if (!decision) return std::unexpected(services::AppError(std::move(decision.error())));
  switch (decision->kind) {
    case services::IdempotencyDecision::Kind::Replay: {
      auto replayed = replay_stored_response<contract::ListingSummary>(
          services::IdempotencyOperation::CreateListing, std::move(decision->replayed_payload));
      if (!replayed) return std::unexpected(services::AppError(std::move(replayed.error())));
      return std::move(*replayed);
    }
    case services::IdempotencyDecision::Kind::InFlight:
      return std::unexpected(
          services::AppError(services::idempotency::idempotency_in_flight_error()));
    case services::IdempotencyDecision::Kind::Proceed:
      break;
  }

  auto stored = state.listing_repository->insert(request);
  if (!stored) return std::unexpected(services::AppError(std::move(stored.error())));

  if (auto counted = count_listing(*state.seller_account_repository, owner_id); !counted) {
    return std::unexpected(std::move(counted.error()));
  }

  if (auto completed = services::idempotency::complete(
          *state.idempotency_store, idempotency_request, json::to_value(*stored));
      !completed) {
    return std::unexpected(services::AppError(std::move(completed.error())));
  }

  if (auto audited =
          record_audit_event(state, claims, kCreateListingEvents.entity_type, stored->listing_id,
                             kCreateListingEvents.action, request.idempotency_key,
                             create_listing_audit_payload(request, *stored), now);
      !audited) {
    return std::unexpected(std::move(audited.error()));
  }
  if (auto published =
          record_outbox_event(state, kCreateListingEvents.topic, kCreateListingEvents.entity_type,
                              stored->listing_id, listing_created_payload(*stored), now);
      !published) {
    return std::unexpected(std::move(published.error()));
  }
  return std::move(*stored);
}

}  // namespace app
