#include "repositories/postgres/near_me_read_choice.hpp"

#include <cstddef>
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
  // A nearest-first read of this search that turned to the boxes here goes straight to them,
  // and one whose probe said it would not turn reads nearest first.
  if (const std::optional<bool> nearest = remembered.enough(keys->search)) {
    read_costs.decided = *nearest ? NearMeIndex::kPositions : NearMeIndex::kCoordinateBoxes;
    return read_costs;
  }
  // What is remembered first: a count found few decides without the server, and where every
  // count is remembered as enough, the search reads nearest first.
  const std::optional<bool> box_enough = remembered.enough(keys->box);
  bool few_remembered = box_enough == false;
  std::vector<bool> count_kept;
  for (std::string& key : keys->kept) {
    const std::optional<bool> enough = remembered.enough(key);
    few_remembered = few_remembered || enough == false;
    count_kept.push_back(!enough.has_value());
    if (!enough) read_costs.counted.push_back(std::move(key));
  }
  if (few_remembered) {
    read_costs.decided = NearMeIndex::kCoordinateBoxes;
    return read_costs;
  }
  // Where the read probes, a search whose own verdict is not remembered reads nearest first here
  // without the counting's probe: the large statement's own probe bounds what a wrong guess costs,
  // and a turn there is remembered too.
  if (box_enough && read_costs.counted.empty()) {
    read_costs.decided = NearMeIndex::kPositions;
    return read_costs;
  }
  if (!box_enough) read_costs.box_key = std::move(keys->box);
  read_costs.search_key = std::move(keys->search);
  read_costs.statement = near_me_count_statement(request, costs, !box_enough, count_kept);
  return read_costs;
}

RepositoryResult<NearMeIndex> cheaper_near_me_read(pg::PooledConnection& connection,
                                                   const contract::SearchRequest& request,
                                                   NearMeIndex near_me_index,
                                                   NearMeCounts& remembered,
                                                   const NearMeCosts& costs) {
  const std::optional<NearMeReadCosts> read_costs =
      near_me_read_costs(request, near_me_index, remembered, costs);
  if (!read_costs) return NearMeIndex::kCoordinateBoxes;
  if (read_costs->decided) return *read_costs->decided;
  const SqlStatement& statement = read_costs->statement;
  const auto result = connection.execute(statement.text, statement.params);
  if (!result) return std::unexpected(storage_error(result.error()));
  const pg::Row row = result->row(0);
  const auto box_enough = row.required<bool>("box_enough");
  if (!box_enough) return std::unexpected(storage_error(box_enough.error()));
  if (read_costs->box_key) remembered.remember(*read_costs->box_key, *box_enough);
  bool nearest_first = *box_enough;
  for (std::size_t i = 0; i < read_costs->counted.size(); ++i) {
    const auto kept = row.optional<bool>("kept_" + std::to_string(i + 1));
    if (!kept) return std::unexpected(storage_error(kept.error()));
    // None where the box decided first.
    if (!*kept) continue;
    remembered.remember(read_costs->counted[i], **kept);
    nearest_first = nearest_first && **kept;
  }
  // Where every count found enough and the read probes, its probe decided: what it said is
  // remembered for the search.
  const auto probe_verdict = row.optional<bool>("probe_verdict");
  if (!probe_verdict) return std::unexpected(storage_error(probe_verdict.error()));
  if (nearest_first && probe_verdict->has_value()) {
    remembered.remember(read_costs->search_key, **probe_verdict);
    return **probe_verdict ? NearMeIndex::kPositions : NearMeIndex::kCoordinateBoxes;
  }
  return nearest_first ? NearMeIndex::kPositions : NearMeIndex::kCoordinateBoxes;
}

RepositoryResult<void> remember_nearest_first_read(const contract::SearchRequest& request,
                                                   const pg::Result& page,
                                                   NearMeCounts& remembered) {
  // Without keys the statement did not read nearest first. The search key holds no cost.
  const std::optional<NearMeCountKeys> keys = near_me_count_keys(request, NearMeIndex::kPositions);
  if (!keys || page.row_count() == 0) return {};
  const auto turned_to_boxes = page.row(0).required<bool>(kTurnedToBoxesColumn);
  if (!turned_to_boxes) return std::unexpected(storage_error(turned_to_boxes.error()));
  if (*turned_to_boxes) remembered.remember(keys->search, false);
  return {};
}

}  // namespace repositories
