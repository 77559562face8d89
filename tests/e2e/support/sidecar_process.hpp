#pragma once
// The sidecar binary as a child process with pipes on its standard input, output and error,
// the way the desktop application runs it. The child sees only the variables given (and the
// sanitizer settings of the test's own environment).

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

using Environment = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kDefaultTimeout{10'000};

// Claims with a subject and no roles: enough for the calls that need no permission.
inline const Environment kSubjectOnlyClaims = {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"e2e"})"}};

// The test database's URL from MARKETPLACE_TEST_DATABASE_URL; empty when it is not set.
inline std::string test_database_url() {
  const char* url = std::getenv("MARKETPLACE_TEST_DATABASE_URL");
  return url == nullptr ? std::string() : std::string(url);
}

class SidecarProcess {
 public:
  explicit SidecarProcess(const Environment& environment, std::string binary_path = MP_BINARY_PATH);
  // Kills the child if it still runs.
  ~SidecarProcess();
  SidecarProcess(const SidecarProcess&) = delete;
  SidecarProcess& operator=(const SidecarProcess&) = delete;

  // Writes `line` and a line feed; false once the child's input is closed.
  bool send_line(std::string_view line);
  // The next line of standard output without its line feed; absent when the output ends or
  // nothing complete arrives within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Everything still arriving on standard output until it ends (or `timeout`), read in parts
  // of `chunk_bytes` with `pause` before each, as a slow client reads.
  std::string read_rest(std::chrono::milliseconds timeout = kDefaultTimeout,
                        std::size_t chunk_bytes = 4096,
                        std::chrono::milliseconds pause = std::chrono::milliseconds(0));

  // Waits until standard output holds at least `bytes` not yet read: the child is writing, and
  // a client that reads nothing will soon block it. False if that takes longer than `timeout`.
  bool wait_unread_output(std::size_t bytes, std::chrono::milliseconds timeout = kDefaultTimeout);

  // Ends the child's standard input.
  void close_input();
  // Closes the reading end of the child's standard output: its next write fails.
  void close_output();

  // Ends the child at once with SIGKILL, as a crash or a killed desktop application would.
  void kill();

  // The exit status (128 + the signal number when a signal ended it), or absent while the
  // child still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kDefaultTimeout);
  // The child's process id.
  pid_t pid() const { return pid_; }
  // Standard error so far; complete once wait_exit has returned a status.
  std::string stderr_text() const;

 private:
  void drain_stderr();

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;
  std::string output_buffer_;
  std::optional<int> status_;
  mutable std::mutex stderr_lock_;
  std::string stderr_;  // guarded by stderr_lock_
  std::thread stderr_reader_;
};

}  // namespace e2e
