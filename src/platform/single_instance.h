// One launcher per game root: an advisory lock held for the life of the process. The kernel drops it when the
// process ends in any way, so a killed launcher never blocks the next start.
#pragma once
#include <filesystem>
#include <string>

namespace fy {

inline constexpr const char* kSingleInstanceName = "FerrowyndLauncher.SingleInstance";

class SingleInstance {
public:
  // Takes the lock in `dir` (created 0700 when missing). `first()` is false when another process holds it.
  explicit SingleInstance(const std::filesystem::path& dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool first() const { return first_; }

private:
  int fd_ = -1;
  bool first_ = true;
};

// The lock's folder for a game root: its launcher-ui folder, beside the instance file. The lock follows the
// game root and not the session's runtime folder, so two launchers never share one game root.
std::filesystem::path singleInstanceDir(const std::filesystem::path& gameRoot);

} // namespace fy
