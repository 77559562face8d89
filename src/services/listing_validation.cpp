/*
 * Checks a listing payload field by field and collects the problems in a list instead of stopping
 * at the first. The checks common to every listing run before those that depend on the listing
 * type. Their order matters to callers, because first_validation_error reports only the front of
 * the list.
 */
#include "services/listing_validation.hpp"

#include <cmath>
#include <string_view>

#include "text/unicode_lowercase.hpp"

namespace services {
namespace {

// Unicode scalar values of well-formed UTF-8 text.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, of which only C3
    // counts, giving 1.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Checks the shape alone, not a list of currencies: "ZZZ" passes and "usd" does not.
bool is_currency_code(std::string_view text) {
  if (text.size() != 3) return false;
  for (const char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

std::string_view strip_all(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// An http or https URL by the prefix of its lower-case form. The length comparison keeps the
// established behaviour for URLs whose lower-case form is longer than the URL itself.
bool is_web_url(std::string_view url) {
  const std::string lowered = text::unicode_lowercase(url);
  if (!lowered.starts_with("http://") && !lowered.starts_with("https://")) return false;
  const std::string_view rest = strip_all(strip_all(lowered, "http://"), "https://");
  return url.size() > rest.size() + 3;
}

}  // namespace

std::expected<void, std::vector<ValidationIssue>> validate_listing_payload(
    const contract::ListingPayload& payload) {
  std::vector<ValidationIssue> issues;
  auto issue = [&](std::string field, std::string message) {
    issues.push_back({std::move(field), std::move(message)});
  };
  if (payload.owner_id.empty()) issue("owner_id", "owner_id is required and must not be empty");
  if (payload.title.empty()) issue("title", "title is required and must not be empty");
  if (payload.description.empty()) {
    issue("description", "description is required and must not be empty");
  }
  // The limits are inclusive: exactly 200 characters pass.
  if (character_count(payload.title) > 200) {
    issue("title", "title must not exceed 200 characters");
  }
  if (character_count(payload.description) > 5000) {
    issue("description", "description must not exceed 5000 characters");
  }
  if (character_count(payload.owner_id) > 128) {
    issue("owner_id", "owner_id must not exceed 128 characters");
  }
  const double amount = payload.price.amount;
  if (amount <= 0.0) issue("price.amount", "price.amount must be greater than 0");
  // NaN compares false with 0 and is caught only here; negative infinity raises both issues.
  if (!std::isfinite(amount)) issue("price.amount", "price.amount must be a finite number");
  if (!is_currency_code(payload.price.currency)) {
    issue("price.currency", "currency must be a 3-letter ISO 4217 code (e.g. USD)");
  }
  if (payload.picture_urls.size() > 10) {
    issue("picture_urls", "picture_urls must not contain more than 10 items");
  }
  // Every URL is checked, even beyond the tenth, and the index in the field name counts from 0.
  for (std::size_t i = 0; i < payload.picture_urls.size(); ++i) {
    if (!is_web_url(payload.picture_urls[i])) {
      issue("picture_urls[" + std::to_string(i) + "]",
            "picture URL must be a valid http or https URL");
    }
  }
  switch (payload.listing_type) {
    case contract::ListingType::Product:
      if (!payload.category) issue("category", "category is required for product listings");
      if (!payload.condition) issue("condition", "condition is required for product listings");
      break;
    case contract::ListingType::Service:
      if (!payload.service_type) {
        issue("service_type", "service_type is required for service listings");
      }
      break;
    case contract::ListingType::Property:
      if (!payload.property_transaction_type) {
        issue("property_transaction_type",
              "property_transaction_type is required for property listings");
      }
      break;
  }
  if (issues.empty()) return {};
  return std::unexpected(std::move(issues));
}

AppError first_validation_error(std::vector<ValidationIssue> issues) {
  // Guards front(), which must not be called on an empty vector.
  if (issues.empty()) return AppError::validation("unknown", "validation failed");
  return AppError::validation(std::move(issues.front().field), std::move(issues.front().message));
}

}  // namespace services
