#pragma once
// Helpers for tables of read cases over contract records: JSON text in, the record or the
// reader's exact message out.

#include <gtest/gtest.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace contract_test {

// Parses `text` (which must be valid JSON) and reads it as T, as the tool routes and the replay
// of stored responses do: from a JSON value.
template <class T>
std::expected<T, std::string> read_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    ADD_FAILURE() << "test input is no JSON: " << text;
    return std::unexpected("unparsable test input");
  }
  return json::read<T>(std::move(*value));
}

// One read: an empty `error` means the read succeeds.
struct ReadCase {
  std::string json;
  std::string error;
};

template <class T>
void expect_reads(std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = read_json<T>(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error();
    } else if (read.has_value()) {
      ADD_FAILURE() << "read succeeded, expected: " << c.error;
    } else {
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

// Writes the record to a JSON value, reads it back and writes it again: the compact texts of
// the record and of the record read back are the same.
template <class T>
void expect_value_round_trip(const T& record) {
  const std::string text = json::to_compact_text(record);
  auto back = json::read<T>(json::to_value(record));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(json::to_compact_text(*back), text);
}

// The JSON value of the record, rendered as compact text (keys in byte order).
template <class T>
std::string value_text(const T& record) {
  return json::to_compact(json::to_value(record));
}

}  // namespace contract_test
