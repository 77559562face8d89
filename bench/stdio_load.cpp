// Load over standard input and output, the way the desktop application talks to the sidecar:
// the driver starts a server as a child over pipes, keeps a fixed number of requests in flight
// (the window), and reports requests per second, the median and 99th-percentile round trip,
// and the time from start to the initialize answer. The floor (stdio_floor, a bare program that
// answers each line as soon as it reads it) runs in the same run, so that the sidecar's figures
// read as ratios to it; on a shared machine only those ratios compare between runs.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMP_BUILD_BENCH=ON
//   cmake --build build-bench --target stdio_load stdio_floor marketplace-mcp
//   build-bench/stdio_load --all
//
// Options: --rounds R (3; each figure is the median of the rounds), --requests N (measured
// requests per run, 20000; a twentieth of them for large_search), --sidecar PATH, --floor PATH,
// --calls LIST (of ping, get_listing, search_listings, large_search, create_listing; all by
// default). `stdio_load --memory [--listings N]`
// reports instead the sidecar's resident memory per created listing over N (100000) creations.
// `stdio_load --bursts [--database URL]` reports the sidecar's resident memory when idle and two
// seconds after each of five bursts of 20 large searches sent at once and read as they come, then
// after each of five backlogs of 60 left unread for 1.5 s and then read: what large answers leave
// held. It runs on the in-memory back end, or on the database at URL (DATABASE_MAX_CONNECTIONS
// from the environment sets the pool). The
// sidecar runs on the in-memory back end as a seller; get_listing and search_listings run against
// 50 listings it created, large_search (a search of 50 as well) against 50 listings with
// descriptions of 5 KB, whose answers of 0.27 MB show what large answers cost: the processor
// time per request is the sidecar's per large answer.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSellerClaims =
    R"({"sub":"seller-1","roles":["seller_listing_writer"],)"
    R"("scopes":["listing:create","listing:read","listing:search"],"seller_account_id":"acct-1"})";

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
    R"("capabilities":{},"clientInfo":{"name":"stdio-load","version":"1.0"}}})";
constexpr std::string_view kInitialized =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// Where the driver and the servers run. With two or more processors allowed, the driver keeps
// the first to itself and the server gets the others: every answer then crosses between two
// processors, as it does when neither side sleeps on the other's processor; left to the
// scheduler, some runs share one processor and hand over far faster than others, and the
// figures at window 1 move by half between runs.
struct Placement {
  bool pinned = false;
  cpu_set_t server{};
};

Placement g_placement;

void pin_driver_apart() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t driver;
  CPU_ZERO(&driver);
  CPU_SET(first, &driver);
  g_placement.server = allowed;
  CPU_CLR(first, &g_placement.server);
  g_placement.pinned = ::sched_setaffinity(0, sizeof driver, &driver) == 0;
}

// One server process on the other end of two pipes.
class Child {
 public:
  // `database_url`, when not empty, selects the PostgreSQL back end.
  explicit Child(const std::string& path, const std::string& database_url = "") {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

    std::vector<std::string> entries{"MARKETPLACE_MCP_CLAIMS_JSON=" + std::string(kSellerClaims)};
    if (!database_url.empty()) entries.push_back("MARKETPLACE_MCP_DATABASE_URL=" + database_url);
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with("MARKETPLACE_") || text.starts_with("MCP_")) continue;
      entries.emplace_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
    const int spawned =
        posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Before the server has read a request, so before it has started any thread of its own.
    if (spawned == 0 && g_placement.pinned) {
      ::sched_setaffinity(pid_, sizeof g_placement.server, &g_placement.server);
    }
    ::close(input[0]);
    ::close(output[1]);
    to_child_ = input[1];
    from_child_ = output[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + path);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    ::close(to_child_);
    ::close(from_child_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  pid_t pid() const { return pid_; }

  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t written = ::write(to_child_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("the server stopped reading");
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // Appends what the server has written, waiting for at least one byte.
  void receive(std::string& buffer) const {
    char chunk[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(from_child_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw std::runtime_error("the server closed its output");
      buffer.append(chunk, static_cast<std::size_t>(got));
      return;
    }
  }

 private:
  pid_t pid_ = 0;
  int to_child_ = -1;
  int from_child_ = -1;
};

std::string tool_call(std::uint64_t id, std::string_view tool, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + R"(","arguments":)" +
         std::string(arguments) + "}}\n";
}

// A listing with a description of `description_bytes` letters, or the short "Lightly used".
std::string create_listing_request(std::uint64_t id, std::size_t description_bytes = 0) {
  const std::string description =
      description_bytes == 0 ? "Lightly used" : std::string(description_bytes, 'd');
  return tool_call(id, "create_listing",
                   R"({"idempotency_key":"bench-)" + std::to_string(id) +
                       R"(","listing":{"schema_version":"1.0","owner_id":"acct-1",)"
                       R"("listing_type":"product","category":"laptop","title":"ThinkPad X1 )" +
                       std::to_string(id) +
                       R"(","condition":"used","price":{"currency":"USD","amount":899.5},)"
                       R"("location":{"country_code":"US","country_name":"United States",)"
                       R"("city":"New York"},"description":")" +
                       description + R"("}})");
}

enum class Call { kPing, kGetListing, kSearchListings, kLargeSearch, kCreateListing };

// The description of the listings that large_search finds: a search of 50 of them answers with
// about 0.27 MB.
constexpr std::size_t kLargeDescriptionBytes = 5'000;

// The name that --calls takes.
constexpr std::string_view short_name(Call call) {
  switch (call) {
    case Call::kPing:
      return "ping";
    case Call::kGetListing:
      return "get_listing";
    case Call::kSearchListings:
      return "search_listings";
    case Call::kLargeSearch:
      return "large_search";
    case Call::kCreateListing:
      return "create_listing";
  }
  return "";
}

// The name in the report: the --calls name, with the search's size.
std::string call_name(Call call) {
  if (call == Call::kSearchListings) return "search_listings (50 listings)";
  if (call == Call::kLargeSearch) return "search_listings (50 listings of 5 KB, 0.27 MB)";
  return std::string(short_name(call));
}

std::string request(Call call, std::uint64_t id) {
  switch (call) {
    case Call::kPing:
      return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" + "\n";
    case Call::kGetListing:
      return tool_call(id, "get_listing", R"({"listing_id":"lst_000001"})");
    case Call::kSearchListings:
    case Call::kLargeSearch:
      return tool_call(id, "search_listings", R"({"limit":50})");
    case Call::kCreateListing:
      return create_listing_request(id);
  }
  return "";
}

// The id of an answer line: the envelope writes it right after "jsonrpc".
std::uint64_t answer_id(std::string_view line) {
  constexpr std::string_view kId = R"("id":)";
  const std::size_t at = line.find(kId);
  if (at == std::string_view::npos) throw std::runtime_error("an answer without an id");
  return std::strtoull(line.data() + at + kId.size(), nullptr, 10);
}

bool is_failure(std::string_view line) {
  return line.find(R"("isError":true)") != std::string_view::npos ||
         line.find(R"(,"error":{)") != std::string_view::npos;
}

struct Measured {
  double requests_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
  double cpu_us = 0;          // processor time the server spent per request, user and system
  std::uint64_t threads = 0;  // the server's threads at the end of the run
  std::uint64_t failures = 0;
};

// Processor time a process has used so far, user and system, in microseconds.
double cpu_time_us(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* stat = std::fopen(path.c_str(), "r");
  if (stat == nullptr) throw std::runtime_error("cannot read " + path);
  char text[1024];
  const std::size_t size = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  text[size] = '\0';
  // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
  const char* field = std::strrchr(text, ')');
  if (field == nullptr) throw std::runtime_error("cannot read " + path);
  unsigned long long ticks[2] = {0, 0};
  for (int number = 3; number <= 15; ++number) {
    field = std::strchr(field + 1, ' ');
    if (field == nullptr) throw std::runtime_error("cannot read " + path);
    if (number >= 14) ticks[number - 14] = std::strtoull(field + 1, nullptr, 10);
  }
  return static_cast<double>(ticks[0] + ticks[1]) * 1e6 /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Keeps `window` requests in flight until `count` have been answered; the ids run from
// `first_id`. Requests that a batch of answers frees go out in one write.
Measured drive(const Child& child, Call call, std::uint64_t first_id, std::uint64_t count,
               std::uint64_t window) {
  std::vector<Clock::time_point> sent_at(count);
  std::vector<double> latencies_us;
  latencies_us.reserve(count);
  std::uint64_t sent = 0;
  std::uint64_t answered = 0;
  Measured result;
  std::string out;
  std::string in;
  const Clock::time_point start = Clock::now();
  while (answered < count) {
    out.clear();
    const Clock::time_point now = Clock::now();
    while (sent < count && sent - answered < window) {
      out += request(call, first_id + sent);
      sent_at[sent++] = now;
    }
    if (!out.empty()) child.send(out);
    child.receive(in);
    std::size_t begin = 0;
    const Clock::time_point received = Clock::now();
    for (std::size_t end; (end = in.find('\n', begin)) != std::string::npos; begin = end + 1) {
      const std::string_view line = std::string_view(in).substr(begin, end - begin);
      const std::uint64_t index = answer_id(line) - first_id;
      if (index >= count) throw std::runtime_error("an answer to a request never sent");
      latencies_us.push_back(
          std::chrono::duration<double, std::micro>(received - sent_at[index]).count());
      if (is_failure(line)) ++result.failures;
      ++answered;
    }
    in.erase(0, begin);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies_us.begin(), latencies_us.end());
  result.requests_per_second = static_cast<double>(count) / seconds;
  result.p50_us = latencies_us[latencies_us.size() / 2];
  result.p99_us = latencies_us[latencies_us.size() * 99 / 100];
  return result;
}

void handshake(const Child& child) {
  child.send(std::string(kInitialize) + "\n");
  std::string in;
  while (in.find('\n') == std::string::npos) child.receive(in);
  child.send(std::string(kInitialized) + "\n");
}

// Milliseconds from starting the process to reading its initialize answer. The handshake is
// completed before the input closes, so that the server ends as after any session, not with a
// failed handshake on its standard error.
double start_up_ms(const std::string& path) {
  const Clock::time_point start = Clock::now();
  const Child child(path);
  child.send(std::string(kInitialize) + "\n");
  std::string in;
  while (in.find('\n') == std::string::npos) child.receive(in);
  const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  child.send(std::string(kInitialized) + "\n");
  return elapsed;
}

// A number field of a process's /proc status file ("VmRSS", "Threads").
std::uint64_t status_field(pid_t pid, std::string_view name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* status = std::fopen(path.c_str(), "r");
  if (status == nullptr) throw std::runtime_error("cannot read " + path);
  char line[256];
  std::uint64_t value = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    const std::string_view text(line);
    if (text.starts_with(name) && text.substr(name.size()).starts_with(":")) {
      value = std::strtoull(line + name.size() + 1, nullptr, 10);
    }
  }
  std::fclose(status);
  return value;
}

// The resident memory of a process, in bytes.
std::uint64_t resident_bytes(pid_t pid) { return status_field(pid, "VmRSS") * 1024; }

// Creates the 50 listings that large_search finds, with ids from `next_id` on, and moves it past
// them.
void create_large_listings(const Child& child, std::uint64_t& next_id) {
  for (const std::uint64_t end = next_id + 50; next_id < end; ++next_id) {
    child.send(create_listing_request(next_id, kLargeDescriptionBytes));
    std::string answer;
    while (answer.find('\n') == std::string::npos) child.receive(answer);
    if (is_failure(answer)) {
      throw std::runtime_error("a large listing was not created: " + answer.substr(0, 300));
    }
  }
}

Measured run(const std::string& path, Call call, std::uint64_t window, std::uint64_t requests) {
  const Child child(path);
  handshake(child);
  std::uint64_t next_id = 1;
  if (call == Call::kGetListing || call == Call::kSearchListings) {
    drive(child, Call::kCreateListing, next_id, 50, 1);
    next_id += 50;
  }
  if (call == Call::kLargeSearch) {
    create_large_listings(child, next_id);
    // Each answer is some 20 times the size of a search of short listings.
    requests = std::max<std::uint64_t>(requests / 20, 100);
  }
  const std::uint64_t warm_up = std::max<std::uint64_t>(requests / 10, 100);
  drive(child, call, next_id, warm_up, window);
  next_id += warm_up;
  const double cpu_before = cpu_time_us(child.pid());
  Measured measured = drive(child, call, next_id, requests, window);
  measured.cpu_us = (cpu_time_us(child.pid()) - cpu_before) / static_cast<double>(requests);
  measured.threads = status_field(child.pid(), "Threads");
  return measured;
}

// What one created listing costs the sidecar with its records (idempotency, audit, outbox):
// the growth of its resident memory over `count` creations, per creation.
int report_memory(const std::string& path, std::uint64_t count) {
  const Child child(path);
  handshake(child);
  drive(child, Call::kPing, 1, 1000, 64);
  const std::uint64_t before = resident_bytes(child.pid());
  const Measured created = drive(child, Call::kCreateListing, 1001, count, 64);
  const std::uint64_t after = resident_bytes(child.pid());
  std::printf(
      "%llu listings created (%llu failures): resident memory %.1f MB -> %.1f MB, "
      "%.0f bytes per listing with its records\n",
      static_cast<unsigned long long>(count), static_cast<unsigned long long>(created.failures),
      before / 1e6, after / 1e6, static_cast<double>(after - before) / static_cast<double>(count));
  return 0;
}

// Sends `count` large searches at once, waits `unread` before it reads, then reads every answer.
void burst(const Child& child, std::uint64_t& next_id, std::uint64_t count,
           std::chrono::milliseconds unread) {
  std::string out;
  for (std::uint64_t i = 0; i < count; ++i) out += request(Call::kLargeSearch, next_id++);
  child.send(out);
  std::this_thread::sleep_for(unread);
  std::string in;
  for (std::uint64_t answered = 0; answered < count;) {
    child.receive(in);
    std::size_t begin = 0;
    for (std::size_t end; (end = in.find('\n', begin)) != std::string::npos; begin = end + 1) {
      if (is_failure(std::string_view(in).substr(begin, end - begin))) {
        throw std::runtime_error("a search failed: " + in.substr(begin, 300));
      }
      ++answered;
    }
    in.erase(0, begin);
  }
}

// What large answers leave held: the resident memory when idle, and two seconds after each burst
// of searches read at once and after each backlog of them.
int report_bursts(const std::string& path, const std::string& database_url) {
  constexpr auto kSettle = std::chrono::seconds(2);
  const Child child(path, database_url);
  handshake(child);
  // The ids, and with them the idempotency keys, differ from run to run: a database keeps them.
  std::uint64_t next_id = static_cast<std::uint64_t>(::getpid()) * 1'000'000;
  create_large_listings(child, next_id);
  std::this_thread::sleep_for(kSettle);
  const double idle = static_cast<double>(resident_bytes(child.pid())) / 1e6;
  std::printf("%s back end: idle %.1f MB\n", database_url.empty() ? "in-memory" : "PostgreSQL",
              idle);
  double worst = 0;
  const auto report = [&](const char* what, int round) {
    std::this_thread::sleep_for(kSettle);
    const double resident = static_cast<double>(resident_bytes(child.pid())) / 1e6;
    worst = std::max(worst, resident - idle);
    std::printf("  %s %d: %.1f MB (%+.1f MB)\n", what, round, resident, resident - idle);
    std::fflush(stdout);
  };
  for (int round = 1; round <= 5; ++round) {
    burst(child, next_id, 20, std::chrono::milliseconds(0));
    report("after burst", round);
  }
  for (int round = 1; round <= 5; ++round) {
    burst(child, next_id, 60, std::chrono::milliseconds(1500));
    report("after backlog", round);
  }
  std::printf("  worst %+.1f MB above idle\n", worst);
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Row {
  std::string server;
  Call call;
  std::string path;
  std::vector<Measured> w1, w64;
  std::vector<double> start_up;
};

std::string figure(double value, const char* unit) {
  char text[64];
  if (value >= 1000 && std::strcmp(unit, "/s") == 0) {
    std::snprintf(text, sizeof text, "%.1fk", value / 1000);
  } else if (std::strcmp(unit, "us") == 0 && value >= 1000) {
    std::snprintf(text, sizeof text, "%.2f ms", value / 1000);
  } else if (std::strcmp(unit, "us") == 0) {
    std::snprintf(text, sizeof text, "%.0f µs", value);
  } else if (std::strcmp(unit, "ms") == 0) {
    std::snprintf(text, sizeof text, "%.1f ms", value);
  } else {
    std::snprintf(text, sizeof text, "%.0f", value);
  }
  return text;
}

std::vector<double> pick(const std::vector<Measured>& runs, double Measured::*member) {
  std::vector<double> values;
  for (const Measured& measured : runs) values.push_back(measured.*member);
  return values;
}

std::string spread(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return figure(*low, "/s") + "-" + figure(*high, "/s");
}

std::string option(int argc, char** argv, std::string_view name, std::string fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

bool flag(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == name) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sidecar = option(argc, argv, "--sidecar", MP_SIDECAR_PATH);
  const std::string floor = option(argc, argv, "--floor", MP_FLOOR_PATH);
  if (flag(argc, argv, "--memory")) {
    try {
      return report_memory(sidecar, std::stoull(option(argc, argv, "--listings", "100000")));
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "stdio_load: %s\n", failure.what());
      return 1;
    }
  }
  if (flag(argc, argv, "--bursts")) {
    try {
      return report_bursts(sidecar, option(argc, argv, "--database", ""));
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "stdio_load: %s\n", failure.what());
      return 1;
    }
  }
  if (!flag(argc, argv, "--all")) {
    std::fprintf(stderr,
                 "usage: stdio_load --all [--rounds R] [--requests N] [--sidecar PATH] "
                 "[--floor PATH] "
                 "[--calls ping,get_listing,search_listings,large_search,create_listing] "
                 "[--no-pin]\n"
                 "       stdio_load --memory [--listings N] [--sidecar PATH]\n"
                 "       stdio_load --bursts [--database URL] [--sidecar PATH]\n");
    return 2;
  }
  if (!flag(argc, argv, "--no-pin")) pin_driver_apart();
  const std::uint64_t rounds = std::stoull(option(argc, argv, "--rounds", "3"));
  const std::uint64_t requests = std::stoull(option(argc, argv, "--requests", "20000"));

  const std::string calls = "," +
                            option(argc, argv, "--calls",
                                   "ping,get_listing,search_listings,large_search,create_listing") +
                            ",";
  std::vector<Row> rows{{"floor", Call::kPing, floor, {}, {}, {}}};
  for (const Call call : {Call::kPing, Call::kGetListing, Call::kSearchListings, Call::kLargeSearch,
                          Call::kCreateListing}) {
    const std::string listed = std::string(",").append(short_name(call)).append(",");
    if (calls.find(listed) != std::string::npos) {
      rows.push_back({"sidecar", call, sidecar, {}, {}, {}});
    }
  }
  try {
    for (std::uint64_t round = 1; round <= rounds; ++round) {
      for (Row& row : rows) {
        row.w1.push_back(run(row.path, row.call, 1, requests));
        row.w64.push_back(run(row.path, row.call, 64, requests));
        if (row.call == Call::kPing) {
          for (int i = 0; i < 5; ++i) row.start_up.push_back(start_up_ms(row.path));
        }
        std::fprintf(stderr,
                     "round %llu %s, %s: w1 %.0f/s p50 %.0f us, w64 %.0f/s p99 %.0f us, "
                     "threads %llu, %llu\n",
                     static_cast<unsigned long long>(round), row.server.c_str(),
                     call_name(row.call).c_str(), row.w1.back().requests_per_second,
                     row.w1.back().p50_us, row.w64.back().requests_per_second,
                     row.w64.back().p99_us, static_cast<unsigned long long>(row.w1.back().threads),
                     static_cast<unsigned long long>(row.w64.back().threads));
        if (row.w1.back().failures + row.w64.back().failures > 0) {
          std::fprintf(
              stderr, "  %llu answers were failures\n",
              static_cast<unsigned long long>(row.w1.back().failures + row.w64.back().failures));
        }
      }
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "stdio_load: %s\n", failure.what());
    return 1;
  }

  const double floor_w1 = median(pick(rows[0].w1, &Measured::requests_per_second));
  const double floor_w64 = median(pick(rows[0].w64, &Measured::requests_per_second));
  const double floor_start = median(rows[0].start_up);
  std::printf("medians of %llu rounds, %llu requests each\n\n",
              static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(requests));
  std::printf(
      "| server, call | w1 req/s | w1 p50 | w64 req/s | w64 p99 | start-up | w1 / floor | "
      "w64 / floor | start-up / floor | w1 range | w64 range | CPU per request w1, w64 |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    const std::vector<double> w1 = pick(row.w1, &Measured::requests_per_second);
    const std::vector<double> w64 = pick(row.w64, &Measured::requests_per_second);
    const double start = row.start_up.empty() ? 0 : median(row.start_up);
    std::printf(
        "| %s, %s | %s | %s | %s | %s | %s | %.0f%% | %.1f%% | %s | %s | %s | %.1f µs, %.1f µs |\n",
        row.server.c_str(), call_name(row.call).c_str(), figure(median(w1), "/s").c_str(),
        figure(median(pick(row.w1, &Measured::p50_us)), "us").c_str(),
        figure(median(w64), "/s").c_str(),
        figure(median(pick(row.w64, &Measured::p99_us)), "us").c_str(),
        start > 0 ? figure(start, "ms").c_str() : "", 100 * median(w1) / floor_w1,
        100 * median(w64) / floor_w64,
        start > 0 ? (std::to_string(start / floor_start).substr(0, 4) + "x").c_str() : "",
        spread(w1).c_str(), spread(w64).c_str(), median(pick(row.w1, &Measured::cpu_us)),
        median(pick(row.w64, &Measured::cpu_us)));
  }
  return 0;
}
