#pragma once
// The content checks a listing payload must pass before it is created. Pure: they read only
// the payload.

#include <expected>
#include <string>
#include <vector>

#include "contract/listing_payload.hpp"
#include "services/errors.hpp"

namespace services {

struct ValidationIssue {
  std::string field;  // as the caller wrote it: "price.amount", "picture_urls[3]"
  std::string message;

  friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

// Runs every check, in a fixed order, and returns all the issues found.
[[nodiscard]] std::expected<void, std::vector<ValidationIssue>> validate_listing_payload(
    const contract::ListingPayload& payload);

// The first issue as AppError::Validation; field "unknown", "validation failed" for none.
AppError first_validation_error(std::vector<ValidationIssue> issues);

}  // namespace services
