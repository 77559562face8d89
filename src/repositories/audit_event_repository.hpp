#pragma once
// The append-only audit trail: who did what to which entity. Nothing in the system reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "repositories/repository_error.hpp"
#include "repositories/stored_json.hpp"

namespace repositories {

struct AuditEvent {
  std::int64_t id = 0;      // 0 when built; the in-memory store numbers it, the database table too
  std::string entity_type;  // "listing", "negotiation" or "contact_reveal"
  std::string entity_id;
  std::string action;  // the tool name, such as "submit_offer"
  std::string actor_subject;
  std::string actor_role;           // debug name of the caller's first role, or empty
  std::vector<std::string> scopes;  // debug names of the caller's scopes, in claim order
  std::optional<std::string> request_id;
  std::optional<std::string> idempotency_key;
  StoredJson payload;
  std::string created_at;

  friend bool operator==(const AuditEvent&, const AuditEvent&) = default;
};

// Implemented in memory and in PostgreSQL; held as a shared interface object. Safe to call from
// many threads at once.
class AuditEventRepository {
 public:
  virtual ~AuditEventRepository() = default;

  [[nodiscard]] virtual RepositoryResult<void> append(AuditEvent event) = 0;
};

}  // namespace repositories
