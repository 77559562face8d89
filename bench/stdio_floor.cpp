// The floor for the stdio load driver: a bare program that answers every line with an empty
// result the moment it has read it, one write per answer. Whatever the sidecar costs beyond
// this is the price of its protocol layer and its tools.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

// The text of the request's id, assuming the envelope's members come before "params".
std::string_view id_text(std::string_view line) {
  constexpr std::string_view kId = R"("id":)";
  const std::size_t at = line.find(kId);
  if (at == std::string_view::npos) return {};
  const std::size_t begin = at + kId.size();
  std::size_t end = begin;
  while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
  return line.substr(begin, end - begin);
}

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

int main() {
  std::string pending;
  std::string answer;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t begin = 0;
    for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
      const std::string_view id = id_text(std::string_view(pending).substr(begin, end - begin));
      if (id.empty()) continue;  // a notification
      answer.assign(R"({"jsonrpc":"2.0","id":)")
          .append(id)
          .append(R"(,"result":{}})")
          .push_back('\n');
      if (!write_all(answer)) return 0;
    }
    pending.erase(0, begin);
  }
}
