#pragma once
// The reservation-lease store of the in-memory back end.

#include <cstdint>
#include <shared_mutex>
#include <string>

#include "repositories/memory/sequence_counter.hpp"
#include "repositories/memory/text_map.hpp"
#include "repositories/reservation_repository.hpp"

namespace repositories {

// Every lease ever created, and for each listing the id of its latest lease, behind one
// reader-writer lock. Any listing id is accepted: no listing is looked up. A lease's status is
// compared with "active" ignoring ASCII case, and its expiry is never compared with a clock.
class InMemoryReservationRepository final : public ReservationRepository {
 public:
  [[nodiscard]] RepositoryResult<ReservationLease> create_lease(LeaseListingId listing_id,
                                                                LeaseNegotiationId negotiation_id,
                                                                std::string_view reserved_by,
                                                                std::string_view now,
                                                                std::int64_t ttl_seconds) override;
  [[nodiscard]] RepositoryResult<std::optional<ReservationLease>> get_active_lease(
      std::string_view listing_id) override;
  [[nodiscard]] RepositoryResult<std::optional<ReservationLease>> cancel_lease(
      std::string_view lease_id, std::string_view now) override;

 private:
  // The listing's lease when it is active; requires mutex_.
  const ReservationLease* active_lease_of(std::string_view listing_id) const;

  std::shared_mutex mutex_;
  TextMap<ReservationLease> leases_;                  // by lease id; guarded by mutex_
  TextMap<std::string> latest_lease_by_listing_;      // guarded by mutex_
  SequenceCounter<std::uint64_t> next_lease_number_;  // drawn under mutex_, in creation order
};

}  // namespace repositories
