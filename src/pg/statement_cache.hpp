#pragma once
// The prepared statements of one connection: a bounded map from a statement (its text and the
// types of its parameters) to the name it was prepared under, least recently used first out.
// A statement pushed out is retired: still prepared on the server until the connection
// deallocates it. Names are never reused on a connection, so a statement that could not be
// deallocated costs server memory, never a wrong answer.
//
// Not thread-safe: owned by its connection, used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pg/param.hpp"

namespace pg {

class StatementCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 128;

  explicit StatementCache(std::size_t capacity = kDefaultCapacity);

  // The key of a statement with these parameters.
  static std::string key(std::string_view sql, std::span<const Param> params);

  // The name `key` was prepared under, now the most recently used; null when it is not
  // prepared.
  const std::string* find(const std::string& key);

  // Whether `key` is prepared, leaving the order of use as it is.
  bool contains(const std::string& key) const { return by_key_.contains(key); }

  // A name that this connection has never used.
  std::string new_name();

  // Records `key` as prepared under `name`; retires the least recently used statements beyond
  // the capacity.
  void insert(std::string key, std::string name);

  // Retires every statement: a schema change made one of them stale, or the server no longer
  // has it, and the same change may have reached the others. Each prepares again, under a new
  // name, on its next run.
  void retire_all();

  // Names waiting to be deallocated on the server.
  const std::vector<std::string>& retired() const { return retired_; }
  // The retired names were sent to be deallocated, whether or not that worked.
  void forget_retired() { retired_.clear(); }

  std::size_t size() const { return by_key_.size(); }

 private:
  struct Entry {
    std::string key;
    std::string name;
  };
  std::size_t capacity_;
  std::uint64_t names_made_ = 0;
  std::list<Entry> recency_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_key_;  // views into recency_
  std::vector<std::string> retired_;
};

}  // namespace pg
