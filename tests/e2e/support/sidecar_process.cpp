/*
 * Starts the binary with posix_spawn and talks to it over three pipes. A thread drains standard
 * error from the start, so a child that logs much does not block on a full pipe; standard output
 * is read only when a test asks, and gathers in output_buffer_ until a line is complete. status_
 * is set once wait_exit has reaped the child, and kill and the destructor send no signal after
 * that, since the process id may then belong to another process.
 */
#include "e2e/support/sidecar_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<const char*, 4> kPassedThrough = {"ASAN_OPTIONS", "UBSAN_OPTIONS",
                                                       "LSAN_OPTIONS", "TSAN_OPTIONS"};

// For the posix_spawn family, which returns the error number itself; check_errno is for calls that
// return -1 and set errno.
void check(int result, const char* what) {
  if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

void check_errno(int result, const char* what) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), what);
}

// The -1 makes a second close harmless: the number may already have been given to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Never negative, because poll takes a negative timeout as "wait without end".
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void ignore_sigpipe_once() {
  // A child that has exited must not end the test when a test writes to it.
  static const bool ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

}  // namespace

SidecarProcess::SidecarProcess(const Environment& environment, std::string binary_path) {
  ignore_sigpipe_once();
  std::array<int, 2> input{};
  std::array<int, 2> output{};
  std::array<int, 2> error{};
  // Without O_CLOEXEC the child would inherit its own input's writing end, and close_input would
  // not bring it the end of input. The dup2 copies on 0, 1 and 2 do not carry the flag.
  check_errno(::pipe2(input.data(), O_CLOEXEC), "pipe2");
  check_errno(::pipe2(output.data(), O_CLOEXEC), "pipe2");
  check_errno(::pipe2(error.data(), O_CLOEXEC), "pipe2");

  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  for (const char* name : kPassedThrough) {
    if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  // Pointers are taken only when entries is complete: growing the vector moves its strings, and
  // short ones hold their characters inside themselves.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::array<char*, 2> argv = {binary_path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
  // The child starts with default signal handling, whatever this process ignores.
  posix_spawnattr_t attributes;
  check(posix_spawnattr_init(&attributes), "posix_spawnattr_init");
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  // A signal mask passes through exec as well, so the child gets an empty one.
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &no_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int spawned =
      posix_spawn(&pid_, binary_path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  ::close(error[1]);
  // The child's ends are closed by now. Were output[1] or error[1] still open here, reads would
  // not see the end of output after the child's exit.
  input_fd_ = input[1];
  output_fd_ = output[0];
  error_fd_ = error[0];
  // A constructor that throws gets no destructor call, so the pipes are closed here.
  if (spawned != 0) {
    close_fd(input_fd_);
    close_fd(output_fd_);
    close_fd(error_fd_);
    throw std::system_error(spawned, std::generic_category(), "posix_spawn " + binary_path);
  }
  stderr_reader_ = std::thread([this] { drain_stderr(); });
}

// The order matters: the reader thread ends when the error pipe does, so the child is killed
// before the join, and error_fd_ stays open until the thread has finished with it.
SidecarProcess::~SidecarProcess() {
  close_fd(input_fd_);
  close_fd(output_fd_);
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  if (stderr_reader_.joinable()) stderr_reader_.join();
  close_fd(error_fd_);
}

bool SidecarProcess::send_line(std::string_view line) {
  if (input_fd_ < 0) return false;
  std::string bytes(line);
  bytes.push_back('\n');
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // A pipe may take only part of the bytes. The call blocks while the pipe is full and has no
    // timeout; after the child's exit it fails with EPIPE.
    const ssize_t written = ::write(input_fd_, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<std::string> SidecarProcess::read_line(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // One read can bring several lines: from "a\nb\n" this call returns "a" and the next returns
    // "b" without touching the pipe.
    if (const std::size_t end = output_buffer_.find('\n'); end != std::string::npos) {
      std::string line = output_buffer_.substr(0, end);
      output_buffer_.erase(0, end + 1);
      return line;
    }
    if (output_fd_ < 0) return std::nullopt;
    pollfd ready{output_fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, remaining_ms(deadline));
    if (polled < 0 && errno == EINTR) continue;
    // An incomplete line stays in output_buffer_ for the next read_line or read_rest.
    if (polled <= 0) return std::nullopt;
    std::array<char, 4096> chunk{};
    const ssize_t got = ::read(output_fd_, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    output_buffer_.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

// Starts with what read_line left in the buffer and keeps the line feeds. chunk_bytes must be
// above zero, as a read of no bytes looks like the end of output.
std::string SidecarProcess::read_rest(std::chrono::milliseconds timeout, std::size_t chunk_bytes,
                                      std::chrono::milliseconds pause) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string rest = std::move(output_buffer_);
  output_buffer_.clear();
  std::string chunk(chunk_bytes, '\0');
  while (output_fd_ >= 0) {
    if (pause > std::chrono::milliseconds(0)) std::this_thread::sleep_for(pause);
    pollfd ready{output_fd_, POLLIN, 0};
    // Past the deadline poll gets 0 and still reports bytes already there, so reading stops once
    // the pipe is found empty.
    const int polled = ::poll(&ready, 1, remaining_ms(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t got = ::read(output_fd_, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    rest.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return rest;
}

bool SidecarProcess::wait_unread_output(std::size_t bytes, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int unread = 0;
    // FIONREAD counts what is in the pipe, not what output_buffer_ holds, so `bytes` must not
    // exceed the pipe's capacity.
    if (output_fd_ < 0 || ::ioctl(output_fd_, FIONREAD, &unread) != 0) return false;
    if (static_cast<std::size_t>(unread) >= bytes) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void SidecarProcess::close_input() { close_fd(input_fd_); }

void SidecarProcess::close_output() { close_fd(output_fd_); }

// Does not reap the child: wait_exit is still needed for the status, 128 + 9 = 137.
void SidecarProcess::kill() {
  if (!status_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

std::optional<int> SidecarProcess::wait_exit(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int raw = 0;
    // waitpid has no timeout of its own, so it is polled every 2 ms, and at least once even with a
    // zero timeout.
    const pid_t reaped = ::waitpid(pid_, &raw, WNOHANG);
    if (reaped == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      // Joining before the return is what makes stderr_text complete.
      if (stderr_reader_.joinable()) stderr_reader_.join();
      return status_;
    }
    if (reaped < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string SidecarProcess::stderr_text() const {
  const std::lock_guard guard(stderr_lock_);
  return stderr_;
}

void SidecarProcess::drain_stderr() {
  std::array<char, 4096> chunk{};
  for (;;) {
    // Read without the lock, so stderr_text does not wait for the child to write.
    const ssize_t got = ::read(error_fd_, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const std::lock_guard guard(stderr_lock_);
    stderr_.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace e2e
