#include "json/value.hpp"

#include <algorithm>

namespace json {
namespace {

auto key_less = [](const Object::Member& member, std::string_view key) {
  return std::string_view(member.first) < key;
};

}  // namespace

Object::Object(std::initializer_list<Member> members)
    : Object(from_unsorted(std::vector<Member>(members))) {}

Value& Object::insert(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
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
  if (std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return !(a.first < b.first);
      }) == members.end()) {
    object.members_ = std::move(members);
    return object;
  }
  // Stable sort keeps text order among equal keys, so the last of a run is the last occurrence.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  object.members_.reserve(members.size());
  for (auto& member : members) {
    if (!object.members_.empty() && object.members_.back().first == member.first) {
      object.members_.back().second = std::move(member.second);
    } else {
      object.members_.push_back(std::move(member));
    }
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
      return as_double_exact();
  }
}

}  // namespace json
