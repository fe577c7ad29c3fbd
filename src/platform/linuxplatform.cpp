#include "platform/linuxplatform.h"

#include "platform/process.h"
#include "platform/trash.h"
#include "util/url.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fy {

namespace {

constexpr std::chrono::milliseconds kReapInterval{250};

std::string reasonText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

} // namespace

Result<> LinuxPlatform::OpenPath(const std::string& path) {
  if (!std::filesystem::path(path).is_absolute())
    return fail("couldn't open " + path + ": not an absolute path");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("couldn't open " + path + ": " + reasonText(errno));
  return open(path);
}

Result<> LinuxPlatform::OpenURL(const std::string& url) {
  if (!isWebURL(url)) return fail("only web links can be opened");
  return open(url);
}

Result<> LinuxPlatform::Recycle(const std::string& path) {
  return moveToTrash(path);
}

int64_t LinuxPlatform::TotalMemoryMB() {
  return totalMemoryMB();
}

Result<> LinuxPlatform::open(const std::string& target) {
  auto failure = [&] { return fail("couldn't open " + target); };
  // The opener would read a leading "-" as one of its own options.
  if (target.empty() || target[0] == '-') return failure();
  // The opener may hand over and exit, or become the program that shows the target and run for hours:
  // only an early failure can be told apart.
  auto watched = startAndWatch({"xdg-open", target}, kWatch);
  if (!watched) return failure();
  if (watched->running) {
    adopt(watched->pid);
    return {};
  }
  if (watched->code != 0) return failure();
  return {};
}

void LinuxPlatform::adopt(pid_t pid) {
  {
    std::lock_guard lock(mu_);
    running_.push_back(pid);
    if (!reaper_.joinable()) reaper_ = std::jthread([this](std::stop_token stop) { reap(stop); });
  }
  wake_.notify_one();
}

void LinuxPlatform::reap(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    std::erase_if(running_, [](pid_t pid) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      // ECHILD: reaped elsewhere, nothing left to wait for.
      return r == pid || (r < 0 && errno != EINTR);
    });
    if (running_.empty())
      wake_.wait(lock, stop, [this] { return !running_.empty(); });
    else
      wake_.wait_for(lock, stop, kReapInterval, [] { return false; });
  }
}

} // namespace fy
