#include "pg/connect_options.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <memory>

namespace pg {
namespace {

// Probe after 30 s without traffic, then every 10 s; three probes unanswered end the connection.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kKeepaliveDefaults = {{
    {"keepalives", "1"},
    {"keepalives_idle", "30"},
    {"keepalives_interval", "10"},
    {"keepalives_count", "3"},
}};

void replace_all(std::string& text, std::string_view needle, std::string_view mark) {
  if (needle.empty()) return;
  for (auto at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + mark.size())) {
    text.replace(at, needle.size(), mark);
  }
}

// The raw password of "scheme://user:password@host/...", or of "... password=secret ...".
std::string_view password_in(std::string_view url) {
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const std::string_view rest = url.substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return {};
    const std::string_view user_info = authority.substr(0, at);
    const auto colon = user_info.find(':');
    return colon == std::string_view::npos ? std::string_view{} : user_info.substr(colon + 1);
  }
  const auto key = url.find("password");
  if (key == std::string_view::npos) return {};
  std::string_view rest = url.substr(key + 8);
  rest.remove_prefix(std::min(rest.find_first_not_of(" ="), rest.size()));
  if (!rest.empty() && rest.front() == '\'') {
    rest.remove_prefix(1);
    return rest.substr(0, rest.find('\''));
  }
  return rest.substr(0, rest.find(' '));
}

}  // namespace

std::string redact_url(std::string_view text, std::string_view url) {
  std::string redacted(text);
  replace_all(redacted, url, "<database URL>");
  replace_all(redacted, password_in(url), "<password>");
  return redacted;
}

Expected<ConnectOptions> ConnectOptions::parse(std::string_view url) {
  const std::string text(url);
  char* raw_error = nullptr;
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
      PQconninfoParse(text.c_str(), &raw_error), &PQconninfoFree);
  const std::unique_ptr<char, decltype(&PQfreemem)> error(raw_error, &PQfreemem);
  if (!parsed) {
    const std::string reason = error ? error.get() : "out of memory";
    return std::unexpected(make_error(kConfigurationErrorPrefix, redact_url(reason, url)));
  }
  ConnectOptions options;
  for (const PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
    if (option->val != nullptr) options.options_.emplace_back(option->keyword, option->val);
  }
  for (const auto& [keyword, value] : kKeepaliveDefaults) options.set_default(keyword, value);
  return options;
}

void ConnectOptions::set_default(std::string_view keyword, std::string_view value) {
  const bool set =
      std::ranges::any_of(options_, [&](const auto& option) { return option.first == keyword; });
  if (!set) options_.emplace_back(keyword, value);
}

}  // namespace pg
