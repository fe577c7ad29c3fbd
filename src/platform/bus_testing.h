// Tests only: helper daemons started in their own process groups, and the test's own side of a D-Bus
// connection. Used by the keyring tests and the tray and notification tests.
#pragma once
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fy::testing {

struct ChildPipes {
  bool in = false;  // stdin a pipe (see Child::in()), else /dev/null
  bool out = false; // stdout a pipe (see Child::out()), else `outFd` when given, else the log
  int outFd = -1;   // a descriptor of the caller's that becomes stdout
  int fd3 = -1;     // a descriptor of the caller's that becomes descriptor 3 (for -displayfd and the like)
};

// A child process in its own process group; the whole group is stopped and reaped on destruction.
class Child {
public:
  using Pipes = ChildPipes;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& o) noexcept { take(o); }
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      stop();
      take(o);
    }
    return *this;
  }
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }

  // stderr goes to `log`.
  bool start(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const std::filesystem::path& log, Pipes pipes = {}) {
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if (pipes.in && ::pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (pipes.out && ::pipe2(outPipe, O_CLOEXEC) != 0) {
      closeAll(inPipe);
      return false;
    }
    std::vector<std::string> argStore{program.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = env;
    std::vector<char*> envp;
    for (auto& e : envStore)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipes.in)
      posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (pipes.out)
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    else if (pipes.outFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, pipes.outFd, 1);
    else
      posix_spawn_file_actions_adddup2(&actions, 2, 1);
    if (pipes.fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, pipes.fd3, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (pipes.in) ::close(inPipe[0]);
    if (pipes.out) ::close(outPipe[1]);
    if (rc != 0) {
      pid_ = -1;
      if (pipes.in) ::close(inPipe[1]);
      if (pipes.out) ::close(outPipe[0]);
      return false;
    }
    in_ = inPipe[1];
    out_ = outPipe[0];
    return true;
  }

  void closeIn() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  int in() const { return in_; }
  int out() const { return out_; }

  void stop() {
    closeIn();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL); // anything it left behind in its group
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

private:
  void take(Child& o) {
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
  }
  static void closeAll(int fds[2]) {
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) ::close(fds[i]);
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// One line from a pipe, waiting at most `timeout`; what arrived so far when it runs out.
inline std::string readLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

struct BusClose {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// A client connection to the bus at `address`; empty when it cannot be made.
inline BusPtr connectTo(const std::string& address) {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return nullptr;
  BusPtr bus(raw);
  if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
      sd_bus_start(raw) < 0)
    return nullptr;
  return bus;
}

// Starts a bus daemon of our own in `dir` (its configuration, socket and log go there), without service
// activation, so nothing starts behind a test's back. Returns its address; empty when it did not start.
inline std::string startPrivateBus(const std::filesystem::path& dbusDaemon, const std::filesystem::path& dir,
                                   Child& bus) {
  std::filesystem::path config = dir / "bus.conf";
  std::string conf = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:path=" +
                     (dir / "bus").string() +
                     "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  bool written = ::write(fd, conf.data(), conf.size()) == static_cast<ssize_t>(conf.size());
  ::close(fd);
  if (!written) return {};
  if (!bus.start(dbusDaemon,
                 {"--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"},
                 {"PATH=/usr/bin:/bin"}, dir / "dbus.log", {.in = true, .out = true}))
    return {};
  return readLine(bus.out(), std::chrono::seconds(10));
}

} // namespace fy::testing
