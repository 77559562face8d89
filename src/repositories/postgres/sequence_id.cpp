/*
 * Draws one number from a sequence inside the caller's transaction and turns it into a prefixed
 * id, reporting a failed statement, a missing row or an unusable number as a Storage error.
 */
#include "repositories/postgres/sequence_id.hpp"

#include <cstdint>

#include "repositories/numbered_id.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {

RepositoryResult<std::string> next_sequence_id(pg::Transaction& transaction,
                                               std::string_view nextval_statement,
                                               std::string_view prefix) {
  const auto result = transaction.execute(nextval_statement);
  if (!result) return std::unexpected(storage_error(result.error()));
  const auto row = result->first_row();
  if (!row) return std::unexpected(RepositoryError::storage("the sequence returned no row"));
  const auto number = row->required<std::int64_t>("nextval");
  if (!number) return std::unexpected(storage_error(number.error()));
  // Tested before the cast to unsigned, which would turn -1 into 18446744073709551615. Zero is let
  // through.
  if (*number < 0) {
    return std::unexpected(RepositoryError::storage("the sequence returned a negative number: " +
                                                    std::to_string(*number)));
  }
  return numbered_id(prefix, static_cast<std::uint64_t>(*number));
}

}  // namespace repositories
