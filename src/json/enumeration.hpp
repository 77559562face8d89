#pragma once
// Closed enumerations carried in JSON as one fixed lower-case text per value.
//
// An enumeration E is described once by specializing EnumTraits<E>:
//   template <> struct EnumTraits<Condition> {
//     static constexpr std::string_view name = "Condition";
//     static constexpr std::array<std::string_view, 3> texts = {"new", "used", "refurbished"};
//   };
// Values must be the enumerators 0..N-1 in the order of `texts`.

#include <array>
#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace json {

template <class E>
struct EnumTraits;

template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
  { EnumTraits<E>::name } -> std::convertible_to<std::string_view>;
  EnumTraits<E>::texts;
};

template <Enumeration E>
constexpr std::string_view to_text(E value) {
  return EnumTraits<E>::texts[static_cast<std::size_t>(value)];
}

template <Enumeration E>
constexpr std::optional<E> from_text(std::string_view text) {
  const auto& texts = EnumTraits<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// "one of `a`, `b`, `c`" for three or more values, "`a` or `b`" for two.
std::string expected_variants_text(const std::string_view* texts, std::size_t count);

template <Enumeration E>
std::string expected_variants_text() {
  const auto& texts = EnumTraits<E>::texts;
  return expected_variants_text(texts.data(), texts.size());
}

// "unknown variant `<name>`, expected <list>".
template <Enumeration E>
std::string unknown_variant_message(std::string_view name) {
  std::string message = "unknown variant `";
  message.append(name);
  message.append("`, expected ");
  message.append(expected_variants_text<E>());
  return message;
}

}  // namespace json
