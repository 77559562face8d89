// The agent's question parser and its answer text. The question is the input. What the parser
// makes of it is a search of at most 10 active listings by relevance whose parts come from
// the question; the answer quotes the question exactly and lists what was found. The keyword
// scanner behind the parser is checked against std::string_view::find: the input's first line
// holds up to eight keywords separated by '|' for that.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contract/search_response.hpp"
#include "fuzz_support.hpp"
#include "json/parse.hpp"
#include "mcp/tool_json_text.hpp"
#include "services/agent.hpp"
#include "services/agent_query_response.hpp"
#include "services/keyword_scanner.hpp"
#include "text/unicode_white_space.hpp"

namespace {

// Splits the first line at each bar and looks for the pieces in everything after the line break.
// For the input "ab||c\nxcab" the keywords are "ab" and "c", the text is "xcab", and the expected
// first positions are 2 and 1. Input without a line break is not checked here.
void check_scanner(std::string_view input) {
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return;
  std::vector<std::string_view> keywords;
  std::string_view list = input.substr(0, line_end);
  while (!list.empty() && keywords.size() < 8) {
    const std::size_t bar = list.find('|');
    const std::string_view keyword = list.substr(0, bar);
    // Empty pieces, as between two adjacent bars, are dropped and don't count towards the eight.
    // Repeated keywords stay in, so the scanner must cope with duplicates.
    if (!keyword.empty()) keywords.push_back(keyword);
    // The last piece has to empty the list: npos + 1 wraps to 0, so taking the substring there
    // would give the same piece again until eight were collected.
    list = bar == std::string_view::npos ? std::string_view() : list.substr(bar + 1);
  }
  if (keywords.empty()) return;
  const std::string_view text = input.substr(line_end + 1);
  const services::KeywordScanner scanner(keywords);
  const services::KeywordScanner::Hits hits = scanner.scan(text);
  for (const std::string_view keyword : keywords) {
    // A keyword that does not occur counts too: find returns npos, and first() must return the
    // same value.
    fuzz::require(hits.first(keyword) == text.find(keyword),
                  "the scanner finds each keyword where find does");
  }
}

// The title holds double quotes, which JSON text has to escape. Only number 2 has a seller name,
// so a search that finds two covers both a present and an absent name.
contract::ListingSummary listing(int number) {
  contract::ListingSummary summary;
  summary.listing_id = "lst_00000" + std::to_string(number);
  summary.listing.title = "Title \"" + std::to_string(number) + "\"";
  summary.listing.price = {"USD", 1000.5 * number};
  if (number == 2) summary.seller_name = "Seller";
  return summary;
}

void check_answer(std::string_view question, int found_count) {
  contract::SearchResponse found;
  for (int i = 1; i <= found_count; ++i) found.items.push_back(listing(i));
  const services::agent::AgentAnswer answer =
      services::agent::format_agent_answer(std::string(question), found);

  // The question goes in unescaped, so one that itself contains quotes or line breaks must still
  // appear byte for byte.
  const std::string quoted = "\"" + std::string(question) + "\"";
  fuzz::require(answer.message.find(quoted) != std::string::npos, "the answer quotes the question");
  fuzz::require(answer.listing_ids.size() == found.items.size(), "every listing found is named");
  if (found_count == 0) {
    fuzz::require(answer.message.starts_with("I searched for \"") && answer.actions.empty(),
                  "an empty search is said so, with nothing to do");
  } else {
    fuzz::require(answer.message.starts_with("I found " + std::to_string(found_count)) &&
                      answer.actions.size() == 2,
                  "a search with results is counted, with two actions");
  }

  // The tool's text carries the message unchanged.
  if (!fuzz::is_json_text(question)) return;
  const services::AgentQueryResponse response{.message = answer.message,
                                              .actions = answer.actions,
                                              .conversation_id = "c",
                                              .listing_ids = std::nullopt};
  // Parsing undoes the escapes, so the comparison below is between the decoded message and the
  // original one.
  const auto text = json::parse(mcp::tool_json_text(response));
  fuzz::require(text.has_value() && text->is_object(), "the answer text is a JSON object");
  const json::Value* message = text->as_object().find("message");
  fuzz::require(
      message != nullptr && message->is_string() && message->as_string() == answer.message,
      "the answer text carries the message byte for byte");
}

}  // namespace

// The same bytes serve as scanner input and as the question. The answer check does not depend on
// the parse, so refused questions are formatted as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view question = fuzz::as_text(data, size);
  check_scanner(question);

  const auto search = services::agent::parse_agent_query(question);
  if (!search) {
    fuzz::require(
        search.error() == services::AgentError::parse(std::string(services::agent::kNotUnderstood)),
        "a question is refused in one way only");
  } else {
    fuzz::require(search->limit == 10 && search->status == contract::ListingStatus::Active &&
                      search->sort_by == contract::SearchSort::Relevance,
                  "a question searches the first 10 active listings by relevance");
    if (search->query) {
      // The match is byte for byte, so search text that the parser had changed, by lowering its
      // case for example, would fail here.
      fuzz::require(
          !search->query->empty() && question.find(*search->query) != std::string_view::npos,
          "the search text is a non-empty part of the question");
    }
    if (search->price) {
      fuzz::require(search->price->currency == "USD", "prices are in dollars");
    }
    if (search->location && search->location->city) {
      const std::string& city = *search->location->city;
      // The length is in bytes, from 1 to 49. Cutting the city at its first white space must leave
      // it unchanged, so it holds none.
      fuzz::require(!city.empty() && city.size() < 50 && text::up_to_white_space(city) == city,
                    "a city is one short word");
    }
  }
  // The input's length picks 0, 1 or 2 listings: 7 bytes give 1, and one byte more gives 2. Empty
  // input gives an empty question with no results.
  check_answer(question, static_cast<int>(size % 3));
  return 0;
}
