// The inputs of the eleven tools, read from call arguments as the tools read them: from the text,
// and as a check from its value. The first byte picks the tool, the rest is the arguments' JSON
// text. An input that reads writes back to arguments that read as the same input; its fingerprint
// does not depend on the order of the members or the white space of the text it came from.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "contract/requests.hpp"
#include "contract/search_request.hpp"
#include "fuzz_support.hpp"
#include "json/checked_text.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "mcp/tool_inputs.hpp"

namespace {

template <class Input>
concept Fingerprinted = requires(const Input& input) {
  { fingerprint_text(input) } -> std::same_as<std::string>;
};

template <class Input>
std::expected<Input, std::string> read_arguments(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::unexpected(std::string("not an object"));
  const std::optional<json::CheckedText> checked = json::CheckedText::check(std::string(text));
  fuzz::require(checked.has_value(), "what parse accepts, a check accepts");
  std::expected<Input, std::string> read = mcp::deserialize_from_json_text<Input>(*checked);
  const std::expected<Input, std::string> from_value =
      mcp::deserialize_from_json_map<Input>(std::move(value->as_object()));
  fuzz::require(read == from_value,
                "the text reader and the value reader agree, refusals included");
  fuzz::require(!read || json::to_compact_text(*read) == json::to_compact_text(*from_value),
                "inputs read by both readers write the same text");
  return read;
}

template <class Input>
void check(std::string_view arguments) {
  const auto input = read_arguments<Input>(arguments);
  if (!input) {
    fuzz::require(!input.error().empty(), "a refusal says why");
    return;
  }

  const std::string written = json::to_compact_text(*input);
  const auto again = read_arguments<Input>(written);
  fuzz::require(again.has_value(), "written arguments read back");
  fuzz::require(*again == *input, "written arguments read as the same input");
  fuzz::require(json::to_compact_text(*again) == written, "writing is stable");
  fuzz::require(json::to_value(*input) == json::parse(written).value(),
                "the value form and the text form agree");

  const auto scrambled = read_arguments<Input>(fuzz::scrambled_text(*json::parse(arguments)));
  fuzz::require(scrambled.has_value() && *scrambled == *input,
                "member order and white space change nothing");
  if constexpr (Fingerprinted<Input>) {
    fuzz::require(fingerprint_text(*scrambled) == fingerprint_text(*input),
                  "member order and white space leave the fingerprint alone");
    fuzz::require(fingerprint_text(*again) == fingerprint_text(*input),
                  "a round trip leaves the fingerprint alone");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view arguments = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 11) {
    case 0:
      check<contract::CreateListingRequest>(arguments);
      break;
    case 1:
      check<contract::SearchRequest>(arguments);
      break;
    case 2:
      check<contract::AgentQueryRequest>(arguments);
      break;
    case 3:
      check<mcp::GetListingInput>(arguments);
      break;
    case 4:
      check<contract::OpenNegotiationRequest>(arguments);
      break;
    case 5:
      check<mcp::SubmitOfferInput>(arguments);
      break;
    case 6:
      check<mcp::GetNegotiationStatusInput>(arguments);
      break;
    case 7:
      check<mcp::RequestContactRevealInput>(arguments);
      break;
    case 8:
      check<mcp::ApproveContactRevealInput>(arguments);
      break;
    case 9:
      check<mcp::AcceptNegotiationInput>(arguments);
      break;
    case 10:
      check<mcp::RejectNegotiationInput>(arguments);
      break;
  }
  return 0;
}
