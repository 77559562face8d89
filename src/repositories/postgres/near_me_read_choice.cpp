#include "repositories/postgres/near_me_read_choice.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "repositories/postgres/storage_error.hpp"

namespace repositories {

std::optional<NearMeReadCosts> near_me_read_costs(const contract::SearchRequest& request,
                                                  NearMeIndex near_me_index,
                                                  const NearMeCounts& remembered,
                                                  const NearMeCosts& costs) {
  std::optional<NearMeCountKeys> keys = near_me_count_keys(request, near_me_index, costs);
  if (!keys) return std::nullopt;
  NearMeReadCosts read_costs;
  read_costs.least_box_listings = keys->least_box_listings;
  // What is remembered first: a count found few decides without the server, and where every
  // count is remembered as enough, the search reads nearest first.
  read_costs.box_listings = remembered.listings(keys->box);
  bool few_remembered =
      read_costs.box_listings && *read_costs.box_listings < keys->least_box_listings;
  std::vector<bool> count_kept;
  for (std::string& key : keys->kept) {
    const std::optional<bool> enough = remembered.enough(key);
    few_remembered = few_remembered || enough == false;
    count_kept.push_back(!enough.has_value());
    if (!enough) read_costs.counted.push_back(std::move(key));
  }
  if (few_remembered) {
    read_costs.decided = NearMeRead(NearMeIndex::kCoordinateBoxes);
    return read_costs;
  }
  if (read_costs.box_listings && read_costs.counted.empty()) {
    read_costs.decided = NearMeRead(NearMeIndex::kPositions, read_costs.box_listings);
    return read_costs;
  }
  if (!read_costs.box_listings) read_costs.box_key = std::move(keys->box);
  read_costs.statement =
      near_me_count_statement(request, costs, !read_costs.box_listings, count_kept);
  return read_costs;
}

RepositoryResult<NearMeRead> cheaper_near_me_read(pg::PooledConnection& connection,
                                                  const contract::SearchRequest& request,
                                                  NearMeIndex near_me_index,
                                                  NearMeCounts& remembered,
                                                  const NearMeCosts& costs) {
  const std::optional<NearMeReadCosts> read_costs =
      near_me_read_costs(request, near_me_index, remembered, costs);
  if (!read_costs) return NearMeRead(NearMeIndex::kCoordinateBoxes);
  if (read_costs->decided) return *read_costs->decided;
  const SqlStatement& statement = read_costs->statement;
  const auto result = connection.execute(statement.text, statement.params);
  if (!result) return std::unexpected(storage_error(result.error()));
  const pg::Row row = result->row(0);
  std::optional<std::size_t> box_listings = read_costs->box_listings;
  if (read_costs->box_key) {
    const auto counted = row.required<std::int64_t>("box_listings");
    if (!counted) return std::unexpected(storage_error(counted.error()));
    box_listings = static_cast<std::size_t>(*counted);
    remembered.remember_listings(*read_costs->box_key, *box_listings);
  }
  bool nearest_first = *box_listings >= read_costs->least_box_listings;
  for (std::size_t i = 0; i < read_costs->counted.size(); ++i) {
    const auto kept = row.optional<bool>("kept_" + std::to_string(i + 1));
    if (!kept) return std::unexpected(storage_error(kept.error()));
    // None where the box decided first.
    if (!*kept) continue;
    remembered.remember(read_costs->counted[i], **kept);
    nearest_first = nearest_first && **kept;
  }
  if (!nearest_first) return NearMeRead(NearMeIndex::kCoordinateBoxes);
  return NearMeRead(NearMeIndex::kPositions, box_listings);
}

}  // namespace repositories
