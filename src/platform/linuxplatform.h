// The desktop operations on Linux: the desktop's opener for folders, files and web links, the home trash,
// and the machine's memory.
#pragma once
#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace fy {

class LinuxPlatform : public Platform {
public:
  LinuxPlatform() = default;
  // Openers still running are left alone (one may have become the browser itself); only the watch on them
  // stops, so destruction never waits for them.
  ~LinuxPlatform() override = default;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // An existing absolute path.
  Result<> OpenPath(const std::string& path) override;
  // Only "http" and "https" addresses with a host.
  Result<> OpenURL(const std::string& url) override;
  Result<> Recycle(const std::string& path) override;
  int64_t TotalMemoryMB() override;

  // How long an opener is watched for an early failure before it counts as started.
  static constexpr std::chrono::milliseconds kWatch{1000};

private:
  Result<> open(const std::string& target);
  void adopt(pid_t pid);
  void reap(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::vector<pid_t> running_; // openers that outlived their watch, waited for without blocking
  std::jthread reaper_;        // last, so that it is stopped and joined before the members it uses go
};

} // namespace fy
