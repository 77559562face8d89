#pragma once
// The error value of the database layer: a display text that never holds the connection URL
// or its password and is always one line.

#include <expected>
#include <string>
#include <string_view>

namespace pg {

struct [[nodiscard]] Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Expected = std::expected<T, Error>;

// The fixed texts of the layer.
inline constexpr std::string_view kPoolTimedOut =
    "pool timed out while waiting for an open connection";
inline constexpr std::string_view kDatabaseErrorPrefix = "error returned from database: ";
inline constexpr std::string_view kCommunicationErrorPrefix = "error communicating with database: ";
inline constexpr std::string_view kConfigurationErrorPrefix = "error with configuration: ";

// `text` with every line break (CR, LF) and tab made a blank and the blanks at both ends
// dropped, so that a diagnostic stays one line.
std::string one_line(std::string_view text);

// An Error whose message is `prefix` followed by one_line(`detail`).
Error make_error(std::string_view prefix, std::string_view detail);

}  // namespace pg
