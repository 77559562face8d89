// The content checks of a listing, on payloads read from the input's JSON. A payload that
// passes meets every rule the checks state; one that fails names fields of the payload with a
// message each, the first of them becoming the caller's error; and the checks are repeatable.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "contract/listing_payload.hpp"
#include "fuzz_support.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "services/listing_validation.hpp"
#include "text/unicode_lowercase.hpp"

namespace {

// Indexed names count only within the payload's own list: with two pictures "picture_urls[1]" is a
// field and "picture_urls[2]" is not. A field name newly reported by the validation has to be
// added here, or its issues abort the run.
bool is_named_field(std::string_view field, const contract::ListingPayload& payload) {
  for (const std::string_view name :
       {"owner_id", "title", "description", "price.amount", "price.currency", "picture_urls",
        "category", "condition", "service_type", "property_transaction_type"}) {
    if (field == name) return true;
  }
  for (std::size_t i = 0; i < payload.picture_urls.size(); ++i) {
    if (field == "picture_urls[" + std::to_string(i) + "]") return true;
  }
  return false;
}

bool is_web_url(const std::string& url) {
  const std::string lowered = text::unicode_lowercase(url);
  return lowered.starts_with("http://") || lowered.starts_with("https://");
}

void check_passed(const contract::ListingPayload& payload) {
  fuzz::require(!payload.owner_id.empty() && !payload.title.empty() && !payload.description.empty(),
                "a valid listing has an owner, a title and a description");
  // Infinity is greater than zero and needs the second test; NaN already fails the first.
  fuzz::require(payload.price.amount > 0.0 && std::isfinite(payload.price.amount),
                "a valid listing has a positive price");
  // Only the length is tested, not which characters the code holds.
  fuzz::require(payload.price.currency.size() == 3, "a valid listing has a currency code");
  fuzz::require(payload.picture_urls.size() <= 10, "a valid listing has at most 10 pictures");
  for (const std::string& url : payload.picture_urls) {
    fuzz::require(is_web_url(url), "a valid listing's pictures are web URLs");
  }
  // Listings of other types may lack both, and nothing about their own fields is tested here.
  if (payload.listing_type == contract::ListingType::Product) {
    fuzz::require(payload.category && payload.condition,
                  "a valid product has a category and a condition");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(fuzz::as_text(data, size));
  // Input that is not JSON, or is JSON but not a payload, gives the checks nothing to work on and
  // is passed over without complaint.
  if (!value) return 0;
  const auto payload = json::read<contract::ListingPayload>(std::move(*value));
  if (!payload) return 0;

  // A verdict carries the list of issues when it fails, so the comparison of two runs covers the
  // issues as well as the outcome.
  const auto verdict = services::validate_listing_payload(*payload);
  fuzz::require(services::validate_listing_payload(*payload) == verdict, "checks are repeatable");
  if (verdict) {
    check_passed(*payload);
    return 0;
  }
  const auto& issues = verdict.error();
  fuzz::require(!issues.empty(), "a failure names at least one issue");
  for (const services::ValidationIssue& issue : issues) {
    fuzz::require(is_named_field(issue.field, *payload) && !issue.message.empty(),
                  "an issue names a field of the payload and says what is wrong");
  }
  // Taking the front relies on the test above that the list is not empty. The caller's error
  // carries the field and message of that issue alone, so the order of the issues matters.
  const services::AppError error = services::first_validation_error(issues);
  fuzz::require(
      error == services::AppError::validation(issues.front().field, issues.front().message),
      "the first issue becomes the caller's error");
  return 0;
}
