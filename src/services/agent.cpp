/*
 * Reads a shopping question by fixed word lists and words the reply to its results.
 * read_agent_query lowers the question if needed and scans it for the keywords of all the lists
 * together; the price, type, category, condition and location helpers then ask the hits. Hit
 * positions count bytes of the lowered text, while the query is cut from the question as sent, so
 * the two must not be mixed. Where several entries match, the order of the price lists, location
 * words and tables decides, not the order in the question. format_agent_answer stands apart from
 * that path and needs only the question and the response.
 */
#include "services/agent.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "services/keyword_scanner.hpp"
#include "text/unicode_lowercase.hpp"
#include "text/unicode_white_space.hpp"

namespace services::agent {
namespace {

using contract::Category;
using contract::Condition;
using contract::ListingType;

// Tried in this order wherever the words stand: "below 500 or under 300" gives 300, as "under" is
// listed first.
constexpr std::array<std::string_view, 7> kMaxPriceWords = {"under", "less than",    "below", "max",
                                                            "up to", "cheaper than", "<"};
constexpr std::array<std::string_view, 7> kMinPriceWords = {"over", "more than", "above", "min",
                                                            "from", "at least",  ">"};
// A number after one of these becomes the upper limit, and only when no word of kMaxPriceWords
// gave one.
constexpr std::array<std::string_view, 4> kApproxPriceWords = {"for", "around", "about", "~"};

// The space at the end of each phrase keeps "listing" from losing its "list".
constexpr std::array<std::string_view, 9> kLeadIns = {
    "find ",         "search ",          "show ", "list ", "i want ", "i need ", "looking for ",
    "help me find ", "where can i find "};
constexpr std::array<std::string_view, 3> kLocationWords = {"in ", "near ", "around "};

template <class T>
struct WordGroup {
  T value;
  // The list does not own its words: the array behind it lives as long as the object it
  // initialises, so groups belong in static tables such as those below.
  std::initializer_list<std::string_view> words;
};

// A question that matches several groups takes the first: "rent a laptop" is Property, not
// Product.
const WordGroup<ListingType> kListingTypeGroups[] = {
    {ListingType::Property, {"property", "house", "apartment", "land", "real estate", "rent"}},
    {ListingType::Service,
     {"service", "consulting", "repair", "plumber", "electrician", "cleaning", "tutoring"}},
    {ListingType::Product,
     {"product", "laptop", "phone", "camera", "furniture", "accessory", "gaming", "audio",
      "vehicle", "appliance", "tablet", "monitor", "desktop"}},
};

// Here too the earlier group wins, so "gaming laptop" is Laptop although "gaming" comes first in
// the question.
const WordGroup<Category> kCategoryGroups[] = {
    {Category::Laptop, {"laptop", "notebook", "macbook", "thinkpad"}},
    {Category::Phone, {"phone", "iphone", "smartphone", "pixel", "galaxy"}},
    {Category::Tablet, {"tablet", "ipad"}},
    {Category::Desktop, {"desktop", "pc", "computer", "mac"}},
    {Category::Monitor, {"monitor", "screen", "display"}},
    {Category::Camera, {"camera", "dslr", "lens", "gopro"}},
    {Category::Audio, {"headphone", "earphone", "speaker", "audio", "sound"}},
    {Category::Gaming, {"gaming", "xbox", "playstation", "nintendo", "ps5"}},
    {Category::Furniture, {"furniture", "chair", "table", "desk", "sofa", "bed"}},
    {Category::Appliance, {"appliance", "fridge", "washer", "oven", "microwave"}},
    {Category::VehiclePart, {"vehicle", "car", "bike", "tire", "auto"}},
    {Category::Accessory, {"accessory", "charger", "case", "cable", "adapter"}},
};

// The two place names are listed only to be found by the scan; condition_of uses them to rule out
// the "new" inside them.
constexpr std::array<std::string_view, 3> kNewWords = {"new", "new york", "new jersey"};
constexpr std::array<std::string_view, 4> kUsedWords = {"used", "second", "pre-owned", "gently"};
constexpr std::array<std::string_view, 4> kRefurbishedWords = {"refurbished", "refurb", "renewed",
                                                               "certified"};

// Every keyword the question is searched for, found in one pass over it.
const KeywordScanner& question_keywords() {
  // Built on the first call and shared by all later ones; the language makes concurrent first
  // calls wait for it. It is built from the words gathered here alone, so a new keyword list must
  // join this loop before its words can be looked up in the hits. The views stay valid because
  // they point at string literals.
  static const KeywordScanner scanner = [] {
    std::vector<std::string_view> words;
    for (const auto list : {std::span<const std::string_view>(kMaxPriceWords),
                            std::span<const std::string_view>(kMinPriceWords),
                            std::span<const std::string_view>(kApproxPriceWords),
                            std::span<const std::string_view>(kLocationWords),
                            std::span<const std::string_view>(kNewWords),
                            std::span<const std::string_view>(kUsedWords),
                            std::span<const std::string_view>(kRefurbishedWords)}) {
      words.insert(words.end(), list.begin(), list.end());
    }
    for (const auto& group : kListingTypeGroups) words.insert(words.end(), group.words);
    for (const auto& group : kCategoryGroups) words.insert(words.end(), group.words);
    return KeywordScanner(words);
  }();
  return scanner;
}

template <class T>
std::optional<T> first_group(const KeywordScanner::Hits& hits,
                             std::span<const WordGroup<T>> groups) {
  // Walks the table, not the question, which is what gives earlier groups their priority.
  for (const auto& group : groups) {
    for (const std::string_view word : group.words) {
      if (hits.contains(word)) return group.value;
    }
  }
  return std::nullopt;
}

bool contains_any(const KeywordScanner::Hits& hits, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return hits.contains(word); });
}

std::optional<Condition> condition_of(const KeywordScanner::Hits& hits) {
  // A place name switches off only the "new" test: "used camera in new york" goes on to the next
  // line and is Used.
  if (hits.contains("new") && !hits.contains("new york") && !hits.contains("new jersey")) {
    return Condition::New;
  }
  if (contains_any(hits, kUsedWords)) return Condition::Used;
  if (contains_any(hits, kRefurbishedWords)) return Condition::Refurbished;
  return std::nullopt;
}

// `lower` must already be in lower case, as only `text` is folded. Letters outside ASCII are
// compared byte for byte.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// True for an empty text, so callers that need a digit test for emptiness themselves.
bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number: sign, digits with an optional point (digits on at least one side),
// optional exponent; or inf, infinity, nan in any letter case. Nothing else.
std::optional<double> read_number(std::string_view word) {
  // The sign is taken off first and applied to the result, so that "+5" and "-inf" need no cases
  // of their own.
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(word, "inf") || equals_ignoring_ascii_case(word, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(word, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Without an exponent or a point the position is npos, and substr then takes the whole word.
  const std::size_t exponent_at = word.find_first_of("eE");
  const std::string_view mantissa = word.substr(0, exponent_at);
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  // Checked before from_chars, which would accept a second minus: "--5" arrives here as "-5" and
  // is refused. "1.2.3" fails on its fraction "2.3" and "." for having no digit, while "5." and
  // ".5" pass.
  if (!all_digits(whole) || !all_digits(fraction) || (whole.empty() && fraction.empty())) {
    return std::nullopt;
  }
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view exponent_text = word.substr(exponent_at + 1);
    const bool exponent_negative = !exponent_text.empty() && exponent_text.front() == '-';
    if (!exponent_text.empty() && (exponent_text.front() == '+' || exponent_negative)) {
      exponent_text.remove_prefix(1);
    }
    if (exponent_text.empty() || !all_digits(exponent_text)) return std::nullopt;
    const auto parsed = std::from_chars(exponent_text.data(),
                                        exponent_text.data() + exponent_text.size(), exponent);
    // from_chars leaves `exponent` untouched when the digits do not fit, so a huge number takes
    // its place; only its direction matters in the range test below.
    if (parsed.ec == std::errc::result_out_of_range) exponent = 1LL << 40;
    if (exponent_negative) exponent = -exponent;
  }

  // from_chars refuses a leading '+' and reports values beyond the double range instead of
  // rounding them to infinity or zero, so the sign and the range are settled here.
  double value = 0.0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // The decimal exponent of the leading non-zero digit tells overflow from underflow.
    const std::string digits = std::string(whole) + std::string(fraction);
    // For "0.001e400" the digits are "0001" and the first non-zero one is at 3, so `leading` is 1
    // - 1 - 3 = -3; adding 400 gives 397, an overflow, hence infinity. With e-400 the sum is -403
    // and the value becomes zero.
    const std::size_t first = digits.find_first_not_of('0');
    const long long leading = static_cast<long long>(whole.size()) - 1 -
                              static_cast<long long>(first == std::string::npos ? 0 : first);
    value = leading + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != word.data() + word.size()) {
    // Stopping before the end of the word counts as failure, so a number with anything after it is
    // not read in part.
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The shortest round-trip digits, written without exponent: 1000 for 1000.0, 899.5.
std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest scientific form of a double is far below 64 characters, so the conversion cannot
  // run out of room.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // The form is one digit, perhaps a point and more digits, then the exponent: 899.5 is
  // "8.995e+02", which gives digits "8995" and exponent 2.
  const std::size_t e = text.find('e');
  std::string digits(text.substr(0, 1));
  // In "1e+03" the e is at 1 and there is no point to skip.
  if (e > 1) digits.append(text.substr(2, e - 2));
  int exponent = 0;
  // from_chars refuses a plus sign, so it is stepped over; a minus sign is left for it to read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  if (digits == "0") return out + "0";
  const int point = exponent + 1;  // digits before the decimal point
  // Three places for the point. 0.05 has digits "5" and point -1: one zero goes between "0." and
  // the 5. 1000 has digits "1" and point 4, so three zeros follow. 899.5 has point 3, inside its
  // four digits, which are split there.
  if (point <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out.append(digits).append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits.substr(0, static_cast<std::size_t>(point)))
        .append(".")
        .append(digits.substr(static_cast<std::size_t>(point)));
  }
  return out;
}

std::optional<contract::SearchLocationFilter> location_of(std::string_view lowered,
                                                          const KeywordScanner::Hits& hits) {
  // A keyword with nothing usable after it does not end the search; the next one is tried.
  for (const std::string_view keyword : kLocationWords) {
    const std::size_t at = hits.first(keyword);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = text::trim_white_space(lowered.substr(at + keyword.size()));
    // The limit is on all the text after the keyword, not on the city. "laptop in boston under
    // $900" leaves "boston under $900", short enough, and its first word becomes the city.
    if (rest.empty() || rest.size() >= 50) continue;
    contract::SearchLocationFilter location;
    location.city = std::string(text::up_to_white_space(rest));
    return location;
  }
  return std::nullopt;
}

std::string_view strip_lead_ins(std::string_view text) {
  // Each phrase is removed as often as it repeats, but the list is walked once: after "i want " is
  // removed, a "find " behind it stays, since its turn has passed.
  for (const std::string_view phrase : kLeadIns) {
    while (text.starts_with(phrase)) text.remove_prefix(phrase.size());
  }
  return text;
}

// The number after the first keyword that is followed by one; `first` tells where a keyword
// first occurs in `text`.
template <class FirstPosition>
std::optional<double> number_after_first(std::string_view text,
                                         std::span<const std::string_view> keywords,
                                         const FirstPosition& first) {
  // Only the first occurrence of each keyword is looked at. In "for my son under 500" a list
  // holding "for" finds no number at "my" and goes on to its next keyword.
  for (const std::string_view keyword : keywords) {
    const std::size_t at = first(keyword);
    if (at == std::string_view::npos) continue;
    std::string_view rest = text::trim_white_space_start(text.substr(at + keyword.size()));
    // Repeats until a pass removes nothing, so signs may come in any order and number. They are
    // compared as strings because most take several bytes in UTF-8.
    for (bool stripped = true; stripped;) {
      stripped = false;
      for (const std::string_view sign : {"$", "£", "€", "¥"}) {
        if (rest.starts_with(sign)) {
          rest.remove_prefix(sign.size());
          stripped = true;
        }
      }
    }
    // Trimmed again so that "$ 500" reads like "$500".
    const std::string_view word = text::up_to_white_space(text::trim_white_space_start(rest));
    if (word.empty()) continue;
    // Commas are dropped wherever they stand, so "1,000" and "500," read as 1000 and 500.
    std::string digits;
    for (const char c : word) {
      if (c != ',') digits.push_back(c);
    }
    // The whole word must be a number: "500?" is not one, and the search moves to the next
    // keyword.
    if (const std::optional<double> number = read_number(digits)) return number;
  }
  return std::nullopt;
}

}  // namespace

// The same rule for a text that was not scanned. Letter case is not folded here, so text and
// keywords must agree in it.
std::optional<double> number_after_keyword(std::string_view text,
                                           std::span<const std::string_view> keywords) {
  return number_after_first(text, keywords,
                            [text](std::string_view keyword) { return text.find(keyword); });
}

std::expected<QuestionSearch, AgentError> read_agent_query(std::string_view question) {
  // A question already in lower case is read as it is: it can be megabytes long.
  std::string lowered_copy;
  // Points at the question or at lowered_copy, which is declared outside the branch so that it
  // outlives every use of this view.
  std::string_view lowered = question;
  std::optional<KeywordScanner::Hits> lowercase_hits =
      question_keywords().scan_if_lowercase_ascii(question);
  if (!lowercase_hits) {
    lowered_copy = text::unicode_lowercase(question);
    lowered = lowered_copy;
  }
  // The positions belong to `lowered`; lowering can change the length of a text beyond ASCII, so
  // they must not be applied to `question`.
  const KeywordScanner::Hits hits =
      lowercase_hits ? std::move(*lowercase_hits) : question_keywords().scan(lowered);
  const auto first = [&hits](std::string_view keyword) { return hits.first(keyword); };
  const std::optional<double> max = number_after_first(lowered, kMaxPriceWords, first);
  const std::optional<double> min = number_after_first(lowered, kMinPriceWords, first);
  const std::optional<double> approx = number_after_first(lowered, kApproxPriceWords, first);
  const std::optional<ListingType> listing_type =
      first_group<ListingType>(hits, kListingTypeGroups);
  // Cut from `question`, not `lowered`: the view is returned, and lowered_copy ends with this
  // call. Trimming comes first, so the text cannot end in a space as each lead-in does, and
  // stripping never empties it: "find " alone is searched as "find".
  const std::string_view search_text = strip_lead_ins(text::trim_white_space(question));
  if (search_text.empty() && !max && !min && !listing_type) {
    return std::unexpected(AgentError::parse(std::string(kNotUnderstood)));
  }

  QuestionSearch search{.request = {}, .query = search_text};
  contract::SearchRequest& request = search.request;
  request.category = first_group<Category>(hits, kCategoryGroups);
  request.condition = condition_of(hits);
  // "around 500" sets an upper limit of 500 and no lower one; in "under 300, about 500" the 300 is
  // kept.
  if (max || min || approx) {
    request.price = contract::SearchPriceFilter{"USD", min, max ? max : approx};
  }
  request.location = location_of(lowered, hits);
  request.status = contract::ListingStatus::Active;
  request.listing_type = listing_type;
  request.sort_by = contract::SearchSort::Relevance;
  request.limit = 10;
  return search;
}

std::expected<contract::SearchRequest, AgentError> parse_agent_query(std::string_view question) {
  auto search = read_agent_query(question);
  if (!search) return std::unexpected(std::move(search.error()));
  // The copy frees the request from the question's buffer; an empty query leaves the field as it
  // was.
  if (!search->query.empty()) search->request.query = std::string(search->query);
  return std::move(search->request);
}

AgentAnswer format_agent_answer(std::string question, const contract::SearchResponse& found) {
  AgentAnswer answer;
  // Counts the items handed over, not the matches there may be beyond them.
  const std::size_t count = found.items.size();
  // The question can be megabytes long: the sentence is written around it in its own buffer.
  std::string& message = answer.message;
  message = std::move(question);
  if (count == 0) {
    message.insert(0, "I searched for \"");
    message.append(
        "\" but couldn't find any matching listings. Try a different search term or browse our "
        "categories.");
    // Without items there is no best match to name, so actions and ids stay empty.
    return answer;
  }
  // The first item is taken as the best, so the order of the response matters; the ids keep that
  // order.
  const contract::ListingSummary& best = found.items.front();
  for (const auto& item : found.items) answer.listing_ids.push_back(item.listing_id);
  const std::string title = best.listing.title;
  // Built whole before it is inserted, so that a long question is shifted only once to make room
  // in front.
  std::string opening = "I found " + std::to_string(count);
  opening.append(count == 1 ? " listing" : " listings").append(" matching \"");
  message.insert(0, opening);
  message.append("\". The best match is \"")
      .append(title)
      .append("\" for ")
      .append(best.listing.price.currency)
      .append(" ")
      .append(plain_decimal(best.listing.price.amount))
      .append(". ");
  if (best.seller_name) message.append("Sold by ").append(*best.seller_name).append(".");

  // The best match comes first, the full result second.
  answer.actions.push_back(AgentAction{"view_listing", "View \"" + title + "\"",
                                       json::Object{{"listing_id", best.listing_id}}});
  answer.actions.push_back(AgentAction{
      "search", count == 1 ? "Show result" : "Show all " + std::to_string(count) + " results",
      json::Object{}});
  return answer;
}

}  // namespace services::agent
