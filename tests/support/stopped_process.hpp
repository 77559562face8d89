#pragma once
// Stops a process (SIGSTOP) for the scope: a database server process so stopped keeps its
// connection and takes signals, but acts on none of them, as a server behind a network that
// silently dropped the connection: it answers neither its client nor a cancel.

#include <signal.h>
#include <sys/types.h>

namespace test_support {

class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
  ~StoppedProcess() {
    if (stopped_) ::kill(pid_, SIGCONT);
  }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  bool stopped() const { return stopped_; }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

}  // namespace test_support
