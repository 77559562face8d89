/*
 * Keeps prepared statements in a list ordered by use and finds them through a map whose keys are
 * views into the list's nodes, so the two must change together.
 */
#include "pg/statement_cache.hpp"

#include <utility>

namespace pg {

StatementCache::StatementCache(std::size_t capacity) : capacity_(capacity) {}

std::string StatementCache::key(std::string_view sql, std::span<const Param> params) {
  // The text, then one byte per parameter type: a text never holds a NUL byte.
  std::string key(sql);
  key += '\0';
  for (const Param& param : params) {
    const auto type = static_cast<unsigned>(param.type());
    // The low 16 bits, low byte first: 1043 gives 0x13 0x04, which its low byte alone would not
    // tell from 19.
    key += static_cast<char>(type & 0xff);
    key += static_cast<char>((type >> 8) & 0xff);
  }
  return key;
}

const std::string* StatementCache::find(const std::string& key) {
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return nullptr;
  // Relinks the node without moving it, so the map's view and iterator stay valid.
  recency_.splice(recency_.begin(), recency_, found->second);
  return &found->second->name;
}

std::string StatementCache::new_name() { return "mp_" + std::to_string(++names_made_); }

void StatementCache::retire_all() {
  by_key_.clear();
  for (Entry& entry : recency_) retired_.push_back(std::move(entry.name));
  recency_.clear();
}

void StatementCache::insert(std::string key, std::string name) {
  recency_.push_front(Entry{std::move(key), std::move(name)});
  by_key_.emplace(recency_.front().key, recency_.begin());
  while (recency_.size() > capacity_) {
    Entry& oldest = recency_.back();
    // Must come before pop_back, which frees the key that the map entry views.
    by_key_.erase(oldest.key);
    retired_.push_back(std::move(oldest.name));
    recency_.pop_back();
  }
}

}  // namespace pg
