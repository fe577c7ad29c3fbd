#include "shell/profilelock.h"

#include "util/files.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fy {

namespace {

namespace fs = std::filesystem;

constexpr auto kKillWait = std::chrono::seconds(1); // after SIGKILL, for the kernel to finish it

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// The lock is a symbolic link whose target is "<host name>-<process id>"; host names may hold dashes.
std::optional<pid_t> lockHolder(const fs::path& profile) {
  std::error_code ec;
  std::string target = fs::read_symlink(profile / "SingletonLock", ec).string();
  if (ec) return std::nullopt;
  auto dash = target.rfind('-');
  if (dash == std::string::npos || dash == 0 || target.substr(0, dash) != hostName()) return std::nullopt;
  pid_t pid = 0;
  const char* first = target.data() + dash + 1;
  const char* last = target.data() + target.size();
  auto [end, err] = std::from_chars(first, last, pid);
  if (err != std::errc() || end != last || first == last || pid <= 1) return std::nullopt;
  return pid;
}

std::string procPath(pid_t pid, const char* what) {
  return "/proc/" + std::to_string(pid) + "/" + what;
}

bool startedOn(pid_t pid, const fs::path& profile) {
  auto text = readFile(procPath(pid, "cmdline"), 1 << 20);
  if (!text) return false;
  const std::string want = "--user-data-dir=" + profile.string();
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    if (std::string_view(*text).substr(start, end - start) == want) return true;
    start = end + 1;
  }
  return false;
}

std::optional<pid_t> parentOf(pid_t pid) {
  auto stat = readFile(procPath(pid, "stat"), 4096);
  if (!stat) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold anything, so the fields are counted from its end.
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 4 >= stat->size()) return std::nullopt;
  const char* first = stat->data() + close + 4;
  pid_t parent = 0;
  auto [end, err] = std::from_chars(first, stat->data() + stat->size(), parent);
  if (err != std::errc()) return std::nullopt;
  return parent;
}

std::string programOf(const std::string& exeLink) {
  std::error_code ec;
  std::string exe = fs::read_symlink(exeLink, ec).string();
  if (ec) return {};
  constexpr std::string_view kDeleted = " (deleted)"; // the program was replaced since it started
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

// Through the system calls: this C library's header declares them without C linkage.
int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdSignal(int pidfd, int sig) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

bool waitEnded(int pidfd, std::chrono::milliseconds limit) {
  pollfd p{pidfd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  return r > 0;
}

} // namespace

std::optional<pid_t> leftoverBrowser(const fs::path& profile) {
  auto pid = lockHolder(profile);
  if (!pid || !startedOn(*pid, profile)) return std::nullopt;
  // A launcher's browser is its child; one whose launcher was killed has been handed to another parent.
  if (auto parent = parentOf(*pid); parent && *parent > 1) {
    std::string mine = programOf("/proc/self/exe");
    if (!mine.empty() && programOf(procPath(*parent, "exe")) == mine) return std::nullopt;
  }
  return pid;
}

bool endLeftoverBrowser(const fs::path& profile, std::chrono::milliseconds grace) {
  auto pid = leftoverBrowser(profile);
  if (!pid) return false;
  int fd = pidfdOpen(*pid);
  if (fd < 0) return true; // gone meanwhile
  // The descriptor holds on to one process; checked again, so a number taken over meanwhile is left alone.
  if (startedOn(*pid, profile)) {
    if (pidfdSignal(fd, SIGTERM) && !waitEnded(fd, grace) && pidfdSignal(fd, SIGKILL))
      waitEnded(fd, kKillWait);
  }
  ::close(fd);
  return true;
}

} // namespace fy
