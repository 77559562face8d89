#pragma once
// The append-only outbox of domain events for later delivery. Nothing in the system reads or
// publishes it.

#include <cstdint>
#include <optional>
#include <string>

#include "repositories/repository_error.hpp"
#include "repositories/stored_json.hpp"

namespace repositories {

struct OutboxEvent {
  std::int64_t id = 0;  // as AuditEvent::id
  std::string topic;    // dotted, such as "negotiation.offer_submitted"
  std::string aggregate_type;
  std::string aggregate_id;
  StoredJson payload;
  std::string available_at;
  std::optional<std::string> published_at;
  std::int32_t attempt_count = 0;
  std::string created_at;

  friend bool operator==(const OutboxEvent&, const OutboxEvent&) = default;
};

// Implemented in memory and in PostgreSQL; held as a shared interface object. Safe to call from
// many threads at once.
class OutboxEventRepository {
 public:
  virtual ~OutboxEventRepository() = default;

  [[nodiscard]] virtual RepositoryResult<void> enqueue(OutboxEvent event) = 0;
};

}  // namespace repositories
