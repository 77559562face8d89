#pragma once
// Identifiers numbered by a database sequence: the kind prefix and the drawn number,
// zero-padded to six digits.

#include <string>
#include <string_view>

#include "pg/transaction.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// Runs `nextval_statement` (one row, one bigint column "nextval") inside `transaction` and
// forms the id. A drawn number is used up even when the transaction later rolls back. Storage
// when the statement fails (among others when the sequence is exhausted) or the number is
// negative, which no id of the system can carry.
[[nodiscard]] RepositoryResult<std::string> next_sequence_id(pg::Transaction& transaction,
                                                             std::string_view nextval_statement,
                                                             std::string_view prefix);

}  // namespace repositories
