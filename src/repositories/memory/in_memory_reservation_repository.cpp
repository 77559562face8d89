/*
 * Keeps reservation leases in two maps that must agree: one from lease id to lease, one from
 * listing id to the id of its newest lease. Creation writes both, lookup by listing goes through
 * the second into the first, and cancelling marks the lease and drops the listing's entry.
 * Cancelled leases stay in the first map.
 */
#include "repositories/memory/in_memory_reservation_repository.hpp"

#include <algorithm>
#include <mutex>

#include "repositories/numbered_id.hpp"

namespace repositories {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Compares lengths too, so "Active" matches "active" but "activ" does not.
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// The pointer refers into leases_, so callers use or copy the lease before they release the lock.
// A listing without an entry and one whose latest lease is not active both give null.
const ReservationLease* InMemoryReservationRepository::active_lease_of(
    std::string_view listing_id) const {
  const auto entry = latest_lease_by_listing_.find(listing_id);
  if (entry == latest_lease_by_listing_.end()) return nullptr;
  const auto lease = leases_.find(entry->second);
  if (lease == leases_.end() || !equals_ignoring_ascii_case(lease->second.status, kLeaseActive)) {
    return nullptr;
  }
  return &lease->second;
}

RepositoryResult<ReservationLease> InMemoryReservationRepository::create_lease(
    LeaseListingId listing_id, LeaseNegotiationId negotiation_id, std::string_view reserved_by,
    std::string_view now, std::int64_t ttl_seconds) {
  if (ttl_seconds < 1) {
    return std::unexpected(RepositoryError::validation("ttl_seconds must be positive"));
  }
  // Held from the test to the inserts, so two callers cannot both find the listing free.
  std::unique_lock lock(mutex_);
  if (active_lease_of(listing_id.value) != nullptr) {
    return std::unexpected(
        RepositoryError::conflict("listing already has an active reservation lease"));
  }
  // Drawn after the checks, so a refused request uses up no number.
  const auto number = next_lease_number_.draw();
  if (!number) return std::unexpected(RepositoryError::storage("reservation lease id overflow"));

  // expires_at is text, not a computed time: now "T" with ttl_seconds 60 gives "T+60s".
  ReservationLease lease{
      .lease_id = numbered_id("lease_", *number),
      .negotiation_id = std::string(negotiation_id.value),
      .listing_id = std::string(listing_id.value),
      .reserved_by = std::string(reserved_by),
      .status = std::string(kLeaseActive),
      .expires_at = std::string(now) + "+" + std::to_string(ttl_seconds) + "s",
      .created_at = std::string(now),
      .updated_at = std::string(now),
  };
  latest_lease_by_listing_.insert_or_assign(lease.listing_id, lease.lease_id);
  leases_.insert_or_assign(lease.lease_id, lease);
  return lease;
}

RepositoryResult<std::optional<ReservationLease>> InMemoryReservationRepository::get_active_lease(
    std::string_view listing_id) {
  std::shared_lock lock(mutex_);
  const ReservationLease* lease = active_lease_of(listing_id);
  if (lease == nullptr) return std::nullopt;
  return *lease;
}

RepositoryResult<std::optional<ReservationLease>> InMemoryReservationRepository::cancel_lease(
    std::string_view lease_id, std::string_view now) {
  std::unique_lock lock(mutex_);
  const auto found = leases_.find(lease_id);
  if (found == leases_.end()) return std::nullopt;
  ReservationLease& lease = found->second;
  lease.status = kLeaseCancelled;
  lease.updated_at = now;
  // The listing may already have a newer lease. If lease_1 is cancelled again after lease_2 was
  // created, the entry names lease_2 and must stay, or the active lease could no longer be found.
  const auto entry = latest_lease_by_listing_.find(lease.listing_id);
  if (entry != latest_lease_by_listing_.end() && entry->second == lease.lease_id) {
    latest_lease_by_listing_.erase(entry);
  }
  return lease;
}

}  // namespace repositories
