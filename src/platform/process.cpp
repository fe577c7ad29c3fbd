#include "platform/process.h"

#include "util/text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fy {

std::filesystem::path findOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  if (!path) return {};
  for (const auto& dir : split(path, ':')) {
    if (dir.empty() || dir[0] != '/') continue; // relative entries would depend on the current folder
    std::filesystem::path p = std::filesystem::path(dir) / name;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

namespace {

int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

namespace {

// Starts argv[0] with standard input on /dev/null and both output streams on `out` (/dev/null when -1),
// no other descriptor of ours, a clean signal mask and default stop signals; in a group of its own when
// `ownGroup`.
Result<pid_t> spawnArgv(const std::vector<std::string>& argv, const std::string& what, int out,
                        bool ownGroup) {
  if (argv.empty()) return fail("nothing to run");
  std::filesystem::path prog =
      argv[0].find('/') != std::string::npos ? std::filesystem::path(argv[0]) : findOnPath(argv[0]);
  if (prog.empty()) return fail(argv[0] + " was not found");
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  for (int fd : {1, 2})
    if (out < 0)
      posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&fa, out, fd);
  // Whatever else is open here (the web server's accepted sockets among them) is not the program's business,
  // and a socket it kept would keep a connection open after the launcher closed its side.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = 0;
  // The launcher blocks its stop signals for its own threads; a helper program must not inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  int rc = posix_spawn(&pid, prog.c_str(), &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    return fail("could not start " + (what.empty() ? argv[0] : what) + ": " + std::string(std::strerror(rc)));
  return pid;
}

} // namespace

Result<pid_t> spawnQuiet(const std::vector<std::string>& argv, const std::string& what) {
  return spawnArgv(argv, what, -1, false);
}

Result<int> runAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  // A group of its own, so the time-out below ends whatever the program started as well.
  pid_t pid = FY_TRY(spawnArgv(argv, {}, -1, true));

  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return exitCode(status);
    if (r < 0 && errno != EINTR) return fail(argv[0] + " could not be waited for");
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return fail(argv[0] + " did not finish in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<Watched> startAndWatch(const std::vector<std::string>& argv, std::chrono::milliseconds watch) {
  pid_t pid = FY_TRY(spawnQuiet(argv));
  auto deadline = std::chrono::steady_clock::now() + watch;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return Watched{.running = false, .pid = pid, .code = exitCode(status)};
    // Not ours to wait for after all (someone else reaped it): nothing is known about how it ended.
    if (r < 0 && errno != EINTR) return fail(argv[0] + " could not be waited for");
    if (std::chrono::steady_clock::now() >= deadline) return Watched{.running = true, .pid = pid};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<Captured> runCaptured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                             size_t maxBytes) {
  if (argv.empty()) return fail("nothing to run");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("could not start " + argv[0] + ": " + std::strerror(errno));
  // A group of its own: a wrapper script's children are killed with it on time-out.
  auto spawned = spawnArgv(argv, {}, fds[1], true);
  ::close(fds[1]);
  if (!spawned) {
    ::close(fds[0]);
    return fail(spawned.error());
  }
  pid_t pid = *spawned;

  Captured out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool eof = false, exited = false;
  int status = 0;
  char buf[4096];
  while (!(eof && exited)) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.timedOut = true;
      break;
    }
    if (!exited) {
      // Seen, not reaped: until it is reaped its id cannot be reused, so the group kill below is safe.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid)
        exited = true;
    }
    if (eof) {
      // Ended, but the pipe is still held open by something it started: wait for the program only.
      if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd p{fds[0], POLLIN, 0};
    int wait = exited ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 20));
    int pr = ::poll(&p, 1, wait);
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) {
      if (exited) eof = true; // nothing more is waiting after the end; a lingering holder is not waited for
      continue;
    }
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;
      continue;
    }
    size_t room = maxBytes - std::min(maxBytes, out.output.size());
    out.output.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  ::close(fds[0]);
  // Whatever is left of the group goes; the program itself is reaped here, never left as a zombie.
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.code = exitCode(status);
  return out;
}

} // namespace fy
