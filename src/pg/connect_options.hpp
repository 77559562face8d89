#pragma once
// The connection options of a database URL (or keyword/value string), parsed by libpq. TCP
// keepalives get defaults of their own, so that a server gone silent (a network that dropped
// the connection while a laptop slept) is noticed within about a minute; the rest that the URL
// leaves out comes, at connect time, from libpq's defaults: the PG* environment variables and
// the password file.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pg/error.hpp"

namespace pg {

class ConnectOptions {
 public:
  // Fails with "error with configuration: " and libpq's reason, with the URL and its password
  // taken out of the text.
  [[nodiscard]] static Expected<ConnectOptions> parse(std::string_view url);

  // Sets `keyword` to `value` unless the URL set it.
  void set_default(std::string_view keyword, std::string_view value);

  // The options the URL sets, in libpq's keyword order, then the defaults it did not set.
  const std::vector<std::pair<std::string, std::string>>& options() const { return options_; }

 private:
  std::vector<std::pair<std::string, std::string>> options_;
};

// `text` with every occurrence of `url` and of the password it carries replaced by a mark, so
// that no text of the layer gives them away.
std::string redact_url(std::string_view text, std::string_view url);

}  // namespace pg
