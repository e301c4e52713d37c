// netlamp-sim started as a user starts it: a child process with its output in files, loopback TCP
// clients, and the board as its dashboard shows it, in virtual time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sim::e2e {

using WallClock = std::chrono::steady_clock;

// Bounds for conditions that hold within a few seconds of wall time on an idle machine (the
// slowest, the ARM image under ASan, brings the module up in well under a minute). They only
// keep a broken run from hanging the test; no test asserts on how long anything took.
constexpr std::chrono::seconds kLimit{120};

// build/<preset>/netlamp-sim of this test's own build.
std::filesystem::path sim_path();
// The image netlamp-sim runs by default, the one the other tests run too (test::image_path()).
std::filesystem::path default_image_path();

std::string read_text(const std::filesystem::path& path);

// A back end as netlamp-sim's command line selects it, for tests that run on both.
struct BackEnd {
  const char* name;
  std::vector<std::string> args;  // what selects it on netlamp-sim's command line
  bool runs_image;                // the default image (default_image_path)
};
inline void PrintTo(const BackEnd& b, std::ostream* os) { *os << b.name; }
inline const BackEnd kArmImage{"ArmImage", {}, true};
inline const BackEnd kNative{"Native", {"--native"}, false};
// Names the cases X.Case/ArmImage and X.Case/Native.
struct BackEndName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};
// "" when the back end can run here, else what is missing and how to build it.
std::string missing_image(const BackEnd& b);

// A program run as a child process: standard input from /dev/null, standard output and error to
// files. Killed when it goes if it still runs. Every test that starts a process starts it
// through this class (SimProcess for netlamp-sim, Program for the tools), so each one is waited
// for with a limit and none outlives its test.
class ChildProcess {
 public:
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  bool running();  // started and not ended yet
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  // Waits for the process to end: its exit status, or 128 + the signal that ended it; nullopt
  // when it still runs after `limit` (it is then killed).
  std::optional<int> wait_exit(std::chrono::seconds limit = kLimit);
  void signal(int sig) const;

 protected:
  ChildProcess() = default;
  ~ChildProcess();
  // Runs `argv` (argv[0] the program's path, or its name on PATH); standard error goes to `out`
  // too when `err` is empty; each {parent fd, child fd} of `fds` is handed to the child under
  // that number. On failure started() is false and error() says why.
  void spawn(std::vector<std::string> argv, const std::filesystem::path& out, const std::filesystem::path& err,
             const std::vector<std::pair<int, int>>& fds = {});
  void stop();  // kills the process if it still runs
  bool exited();

  std::string error_;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class SimProcess : public ChildProcess {
 public:
  // Starts netlamp-sim with `args`, standard output and error going to files in a directory of
  // its own (standard output to `stdout_path` instead, when one is given). Check started()
  // before anything else: false names why in error().
  explicit SimProcess(const std::vector<std::string>& args, const std::filesystem::path& stdout_path = {});
  ~SimProcess();  // kills the process if it still runs, removes the directory

  const std::filesystem::path& dir() const { return dir_; }
  std::string out() const { return read_text(dir_ / "stdout"); }
  std::string err() const { return read_text(dir_ / "stderr"); }

  // Waits until the file's text contains `text`; false when the limit passes or the process
  // has ended without writing it.
  bool wait_for_text(const std::filesystem::path& file, const std::string& text);
  // The port --http-port 0 picked, read from what netlamp-sim says on standard error; 0 if it
  // never said.
  int wait_for_http_port();

 private:
  std::filesystem::path dir_;
};

// A tool (curl, sigrok-cli, a browser, netlamp-sim for a run to its end) as a child process, its
// standard output and error in files of a directory of its own, removed when it goes. Check
// started() before anything else: false names why in error().
class Program : public ChildProcess {
 public:
  explicit Program(std::vector<std::string> argv, const std::vector<std::pair<int, int>>& fds = {});
  ~Program();  // kills the process if it still runs, removes the directory

  const std::filesystem::path& dir() const { return dir_; }
  std::string out() const { return read_text(dir_ / "stdout"); }
  std::string err() const { return read_text(dir_ / "stderr"); }

 private:
  std::filesystem::path dir_;
};

// A program run to its end: its exit status (nullopt when it could not start or was killed
// after the limit; `error` then says which) and what it wrote.
struct ProgramRun {
  std::optional<int> status;
  std::string out, err, error;
  bool ok() const { return status == 0; }
};
ProgramRun run_program(std::vector<std::string> argv, std::chrono::seconds limit = kLimit);

// Connects to 127.0.0.1:port; -1 if that fails.
int connect_loopback(int port);
// Reads from fd until `n` bytes are in, the peer closes (closed = true) or `limit` passes.
std::string receive(int fd, size_t n, bool& closed, std::chrono::milliseconds limit = kLimit);
// A TCP port on 127.0.0.1 that was free a moment ago (for options that want a port number).
int free_port();
// The body of GET `path` from an HTTP server on 127.0.0.1:port; empty when there is none.
std::string http_get(int port, const std::string& path);

// The board as netlamp-sim's dashboard (--web-port) shows it, in virtual time.
struct BoardState {
  bool valid = false;  // the dashboard answered
  bool led = false;    // LD2
  double virtual_time_s = 0;
  uint64_t console_length = 0;  // console bytes so far
};
BoardState read_board_state(int web_port);
// The dashboard publishes the board every 50 ms of wall time (many virtual seconds at full
// speed): this waits for a state published after the call began, so it shows what happened
// before it. Invalid when none comes within kLimit.
BoardState read_fresh_board_state(int web_port);

// As receive(), but the limit is `virtual_s` seconds of the board's virtual time from the call,
// read from its dashboard at `web_port` (at most kLimit of wall time all the same).
std::string receive_within(int fd, size_t n, bool& closed, int web_port, double virtual_s);

// Waits until the board's virtual time has advanced by `virtual_s` seconds; false when the
// dashboard stops answering or kLimit of wall time passes.
bool pass_virtual_time(int web_port, double virtual_s);
// The resident memory of a process in KiB (VmRSS), 0 when it cannot be read.
long resident_kib(pid_t pid);

// Whether the console shows the module bring-up's last command answered.
bool brought_up(const std::string& console);
// Waits until the firmware has brought the module up and then printed nothing for `quiet_s`
// seconds of virtual time, so it is in its polling loop (while it answers a request it prints
// at least every 2.1 s). Needs netlamp-sim's --web-port `web_port`. False when the limit passes
// or netlamp-sim has ended.
bool wait_until_idle(SimProcess& sim, int web_port, double quiet_s = 2.5);
// netlamp-sim as the tests run it on `backend`: at full speed, its module server on a port it
// picks and its dashboard on a free one, then `extra`. Started, with both ports known, when
// error() is empty.
struct BoardRun {
  // `speed`: netlamp-sim's --speed.
  BoardRun(const BackEnd& backend, const std::vector<std::string>& extra = {}, const std::string& speed = "max");
  const std::string& error() const { return error_; }
  bool wait_until_idle(double quiet_s = 2.5) { return e2e::wait_until_idle(*sim, web_port, quiet_s); }

  std::unique_ptr<SimProcess> sim;
  int port = 0;      // the module's server
  int web_port = 0;  // the dashboard

 private:
  std::string error_;
};

}  // namespace sim::e2e
