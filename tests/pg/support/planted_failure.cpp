#include "pg/support/planted_failure.hpp"

#include <libpq-fe.h>

#include <utility>

namespace pg_test {
namespace {

thread_local std::exception_ptr planted;

}  // namespace

void plant_failure(std::exception_ptr failure) { planted = std::move(failure); }

}  // namespace pg_test

// The linker sends the database layer's calls of PQflush here (--wrap=PQflush).
extern "C" {
int __real_PQflush(PGconn* connection);

int __wrap_PQflush(PGconn* connection) {
  if (pg_test::planted) std::rethrow_exception(std::exchange(pg_test::planted, nullptr));
  return __real_PQflush(connection);
}
}
