#include "pg/support/database_fixture.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>

namespace pg_test {

std::string database_url() {
  const char* url = std::getenv("MARKETPLACE_TEST_DATABASE_URL");
  return url == nullptr ? std::string() : std::string(url);
}

std::string unique_id(std::string_view prefix) {
  static const std::string run = [] {
    std::random_device device;
    return std::to_string(device()) + "_" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  static std::atomic<unsigned> counter{0};
  return std::string(prefix) + "_" + run + "_" + std::to_string(counter++);
}

void DatabaseTest::SetUp() {
  url_ = database_url();
  ASSERT_FALSE(url_.empty())
      << "MARKETPLACE_TEST_DATABASE_URL is not set: these tests need a PostgreSQL server with "
         "tests/pg/schema.sql loaded (scripts/pg start DIR writes its URL to DIR/url)";
}

std::shared_ptr<pg::Pool> DatabaseTest::make_pool(pg::PoolSettings settings,
                                                  std::string_view application_name) const {
  std::string url = url_;
  if (!application_name.empty()) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "application_name=";
    url += application_name;
  }
  auto pool = pg::Pool::create(url, settings);
  EXPECT_TRUE(pool.has_value()) << pool.error().message;
  return pool ? *pool : nullptr;
}

pg::Pool& DatabaseTest::helper_pool() {
  if (!helper_) helper_ = make_pool();
  return *helper_;
}

}  // namespace pg_test
