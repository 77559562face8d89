#pragma once
// How failures of the database layer and of stored values become repository errors, and the
// reads that every PostgreSQL row mapper shares.

#include <cstdint>
#include <string_view>

#include "pg/error.hpp"
#include "pg/result.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// Storage, with the database layer's text unchanged.
RepositoryError storage_error(const pg::Error& error);

// The "version" column as the unsigned version it stands for; a negative stored value is a
// Storage error rather than a huge version.
[[nodiscard]] RepositoryResult<std::uint64_t> read_version(const pg::Row& row);

// A decimal number as the database writes it (an optional sign, digits with an optional
// fraction and exponent, or infinity / NaN in any letter case), the whole text or nothing.
// Storage "cannot parse float from empty string" or "invalid float literal" otherwise.
[[nodiscard]] RepositoryResult<double> parse_float_text(std::string_view text);

}  // namespace repositories
