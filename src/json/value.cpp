/*
 * Keeps an object's members in one vector sorted by key bytes, the order that lookup, insertion
 * and removal need for their binary search. Building from many members sorts once and drops
 * repeated keys, instead of shifting the vector for each insertion. Since keys are unique and
 * ordered, equality can compare the vectors directly.
 */
#include "json/value.hpp"

#include <algorithm>
#include <cstdint>

namespace json {
namespace {

auto key_less = [](const Object::Member& member, std::string_view key) {
  return std::string_view(member.first) < key;
};

// Byte order of keys; most keys differ in their first byte, which is compared inline.
bool keys_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    // Plain char may be signed: without the casts 0xC3 could sort before 'z', against the order
    // string_view uses in the lookups.
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

}  // namespace

Object::Object(std::initializer_list<Member> members)
    : Object(from_unsorted(std::vector<Member>(members))) {}

Value& Object::insert(std::string key, Value value) {
  // Finds either the equal key or the one place where a new key keeps the order.
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  // The reference holds only until a later insertion or removal shifts the members.
  return members_.emplace(it, std::move(key), std::move(value))->second;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Object Object::from_unsorted(std::vector<Member> members) {
  Object object;
  const std::size_t size = members.size();
  const auto unique_sorted = [&] {
    for (std::size_t i = 1; i < size; ++i) {
      // Strictly less, so equal neighbours also fail and reach the path that drops repeats.
      if (!keys_less(members[i - 1].first, members[i].first)) return false;
    }
    return true;
  };
  if (unique_sorted()) {
    object.members_ = std::move(members);
    return object;
  }
  // Sort positions rather than members; ties are broken by position, so the last of each run
  // of equal keys is the last occurrence.
  std::vector<std::uint32_t> order(size);
  for (std::uint32_t i = 0; i < size; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::string& key_a = members[a].first;
    const std::string& key_b = members[b].first;
    if (keys_less(key_a, key_b)) return true;
    return !keys_less(key_b, key_a) && a < b;
  });
  object.members_.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Keys b, a, b give the order 1, 0, 2: position 0 is skipped because position 2 has the same
    // key. The next member is not moved from yet, so its key is still readable.
    if (i + 1 < size && members[order[i]].first == members[order[i + 1]].first) continue;
    object.members_.push_back(std::move(members[order[i]]));
  }
  return object;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

double Value::as_double() const {
  switch (kind()) {
    case Kind::kUnsigned:
      return static_cast<double>(as_unsigned());
    case Kind::kNegative:
      return static_cast<double>(as_negative());
    default:
      // A value that is no number ends here too, and std::get throws std::bad_variant_access.
      return as_double_exact();
  }
}

}  // namespace json
