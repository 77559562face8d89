// The claims JSON the launcher passes in the environment. Read straight from text it is
// stricter than read from a value (a repeated member is refused) and never more lenient;
// claims that read write back to text that reads as the same claims.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "services/claims.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto claims = json::read_text<services::Claims>(text);
  if (!claims) {
    fuzz::require(claims.error().find(" at line ") != std::string::npos,
                  "a refusal says where reading stopped");
    return 0;
  }

  const auto value = json::parse(text);
  fuzz::require(value.has_value(), "claims text is JSON");
  const auto from_value = json::read<services::Claims>(*value);
  fuzz::require(from_value.has_value() && *from_value == *claims,
                "text and value readers agree on what both accept");

  const std::string written = json::to_compact_text(*claims);
  const auto again = json::read_text<services::Claims>(written);
  fuzz::require(again.has_value() && *again == *claims, "written claims read back the same");
  fuzz::require(json::to_compact_text(*again) == written, "writing is stable");

  const auto scrambled = json::read_text<services::Claims>(fuzz::scrambled_text(*value));
  fuzz::require(scrambled.has_value() && *scrambled == *claims,
                "member order and white space change nothing");
  return 0;
}
