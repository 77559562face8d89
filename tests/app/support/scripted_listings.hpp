#pragma once
// A listing store that answers every search with a scripted result and remembers the searches
// it was asked for; the other operations fail the test.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "repositories/listing_repository.hpp"

namespace app::test_support {

class ScriptedListings final : public repositories::ListingRepository {
 public:
  explicit ScriptedListings(repositories::RepositoryResult<contract::SearchResponse> answer)
      : answer_(std::move(answer)) {}

  repositories::RepositoryResult<contract::ListingSummary> insert(
      const contract::CreateListingRequest&) override {
    ADD_FAILURE() << "unexpected insert";
    return std::unexpected(repositories::RepositoryError::storage("unexpected"));
  }
  repositories::RepositoryResult<std::optional<contract::ListingSummary>> get(
      std::string_view) override {
    if (!answer_) return std::unexpected(answer_.error());
    return std::nullopt;
  }
  repositories::RepositoryResult<contract::SearchResponse> search(
      const contract::SearchRequest& request) override {
    searches_.push_back(request);
    return answer_;
  }

  const std::vector<contract::SearchRequest>& searches() const { return searches_; }

 private:
  repositories::RepositoryResult<contract::SearchResponse> answer_;
  std::vector<contract::SearchRequest> searches_;
};

}  // namespace app::test_support
