#pragma once
// The JSON value: null, boolean, three number kinds, string, array and an object
// whose keys are unique and kept in ascending byte order.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;

using Array = std::vector<Value>;

// Members sorted by key bytes; inserting an existing key replaces its value.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using const_iterator = std::vector<Member>::const_iterator;
  using iterator = std::vector<Member>::iterator;

  Object() = default;
  Object(std::initializer_list<Member> members);

  // Inserts or replaces; returns the stored value.
  Value& insert(std::string key, Value value);
  // Removes the member; returns whether it was there.
  bool erase(std::string_view key);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Takes members in any order; a repeated key keeps its last occurrence.
  static Object from_unsorted(std::vector<Member> members);

  // Defined below Value: they need it complete (clang instantiates them at once).
  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;
};

enum class Kind : std::uint8_t {
  kNull,
  kBool,
  kUnsigned,  // non-negative integer
  kNegative,  // negative integer
  kDouble,    // floating number
  kString,
  kArray,
  kObject,
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}
  // Integers keep the kind rule: negative ones are kNegative, the rest kUnsigned.
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : data_(static_cast<std::uint64_t>(i)) {}
  Value(std::int64_t i) {
    if (i < 0)
      data_ = i;
    else
      data_ = static_cast<std::uint64_t>(i);
  }
  Value(std::uint64_t i) : data_(i) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_integer() const { return kind() == Kind::kUnsigned || kind() == Kind::kNegative; }
  bool is_number() const { return is_integer() || kind() == Kind::kDouble; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Accessors require the matching kind.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  double as_double_exact() const { return std::get<double>(data_); }
  // Any number, converted to the nearest double.
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Member of an object, or nullptr when this is no object or lacks the key.
  const Value* find(std::string_view key) const {
    return is_object() ? as_object().find(key) : nullptr;
  }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }

}  // namespace json
