#pragma once
// The audit trail of the in-memory back end.

#include <vector>

#include "repositories/audit_event_repository.hpp"
#include "repositories/memory/event_log.hpp"

namespace repositories {

// The members of an audit event that its log packs besides the id and the payload.
struct AuditEventPacking {
  static void pack(const AuditEvent& event, TextPacker& packer) {
    packer.add(event.entity_type)
        .add(event.entity_id)
        .add(event.action)
        .add(event.actor_subject)
        .add(event.actor_role)
        .add_list(event.scopes)
        .add_optional(event.request_id)
        .add_optional(event.idempotency_key)
        .add(event.created_at);
  }
  static AuditEvent unpack(TextUnpacker& unpacker) {
    AuditEvent event;
    event.entity_type = unpacker.text();
    event.entity_id = unpacker.text();
    event.action = unpacker.text();
    event.actor_subject = unpacker.text();
    event.actor_role = unpacker.text();
    event.scopes = unpacker.list();
    event.request_id = unpacker.optional_text();
    event.idempotency_key = unpacker.optional_text();
    event.created_at = unpacker.text();
    return event;
  }
};

class InMemoryAuditEventRepository final : public AuditEventRepository {
 public:
  [[nodiscard]] RepositoryResult<void> append(AuditEvent event) override {
    return log_.append(std::move(event));
  }

  // What has been recorded, in the order appended; for inspection, the system itself never reads
  // the trail.
  std::vector<AuditEvent> events() const { return log_.snapshot(); }

 private:
  EventLog<AuditEvent, AuditEventPacking> log_{"audit event id overflow"};
};

}  // namespace repositories
