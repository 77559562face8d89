#pragma once
// The in-memory store of idempotency records, shared by every call with either storage back
// end. Records are keyed by (acting subject, operation text, idempotency key), compared as
// exact bytes, and are never removed: a finished key replays for the life of the process.
//
// Thread-safe: the records are spread over shards by their key's hash, each shard a map with a
// reader-writer lock of its own, held only inside one store operation; calls with different keys
// rarely wait for each other. Readers get copies; no reference into the store escapes. Payloads
// are kept as compact text.
// The fingerprint and the response may be texts that the call's other records share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "json/value.hpp"
#include "repositories/memory/seeded_hash.hpp"
#include "repositories/repository_error.hpp"
#include "repositories/shared_text.hpp"
#include "repositories/stored_json.hpp"

namespace services {

enum class IdempotencyState : std::uint8_t {
  InFlight,   // opened, not finished
  Completed,  // response stored
  Failed,     // failure payload stored
};

struct IdempotencyRecord {
  std::string idempotency_key{};
  std::string actor_subject{};
  std::string operation{};  // the operation's text, e.g. "submit_offer"
  std::string request_fingerprint{};
  std::string expires_at{};  // "<opening time>+<ttl>s"; nothing reads it
  std::string created_at{};
  std::string updated_at{};
  std::optional<json::Value> response_payload{};  // absent while in flight
  IdempotencyState state = IdempotencyState::InFlight;

  friend bool operator==(const IdempotencyRecord&, const IdempotencyRecord&) = default;
};

// The three texts that address a record.
struct IdempotencyKeyView {
  std::string_view actor_subject;
  std::string_view operation;
  std::string_view idempotency_key;
};

class IdempotencyStore {
 public:
  IdempotencyStore() = default;
  IdempotencyStore(const IdempotencyStore&) = delete;
  IdempotencyStore& operator=(const IdempotencyStore&) = delete;

  std::optional<IdempotencyRecord> get(const IdempotencyKeyView& key) const;

  // Conflict "idempotency record already exists" when the key is present; the stored record
  // stays as it was.
  [[nodiscard]] repositories::RepositoryResult<void> insert(IdempotencyRecord record);

  // Looks the record's key up and inserts the record when it is absent, in one critical
  // section. Returns a copy of the record that was already there, or none when `record` was
  // inserted: of two identical first calls exactly one inserts.
  std::optional<IdempotencyRecord> find_or_insert(IdempotencyRecord record);

  // Set the state and the payload whatever the state was; `updated_at` is left alone.
  // NotFound "idempotency record not found" when the key is absent. When `request_text` is the
  // record's fingerprint byte for byte, the record keeps it in place of its own copy, so that a
  // call's records hold the request's text once.
  [[nodiscard]] repositories::RepositoryResult<void> complete(
      const IdempotencyKeyView& key, repositories::StoredJson response,
      const repositories::SharedText* request_text = nullptr);
  [[nodiscard]] repositories::RepositoryResult<void> fail(const IdempotencyKeyView& key,
                                                          json::Value failure);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  using KeyView = std::tuple<std::string_view, std::string_view, std::string_view>;

  // Hashes a key and a view of one alike, so that a lookup copies no text.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const Key& key) const noexcept;
    std::size_t operator()(const KeyView& key) const noexcept;
    repositories::SeededTextHash text_hash;
  };

  // A record without the texts of its key, which the map holds already.
  struct Stored {
    std::string times;  // created_at, updated_at and expires_at, packed
    repositories::SharedText fingerprint;
    std::optional<repositories::StoredJson> payload;
    IdempotencyState state = IdempotencyState::InFlight;
  };

  static KeyView view_of(const IdempotencyKeyView& key);
  static Stored stored_form(IdempotencyRecord record);
  static IdempotencyRecord record_of(const Key& key, const Stored& stored);
  // Sets the state and the payload; the fingerprint too when `fingerprint` is given.
  [[nodiscard]] repositories::RepositoryResult<void> finish(
      const IdempotencyKeyView& key, IdempotencyState state, repositories::StoredJson payload,
      const repositories::SharedText* fingerprint);

  // Apart from each other in memory, so that one shard's lock does not slow its neighbours.
  struct alignas(64) Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<Key, Stored, KeyHash, std::equal_to<>> records;  // guarded by mutex
  };
  static constexpr std::size_t kShards = 16;

  Shard& shard_of(const KeyView& key);
  const Shard& shard_of(const KeyView& key) const;

  KeyHash shard_hash_;
  std::array<Shard, kShards> shards_;
};

}  // namespace services
