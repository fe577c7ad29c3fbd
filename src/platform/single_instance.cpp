#include "platform/single_instance.h"

#include "util/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fy {

SingleInstance::SingleInstance(const std::filesystem::path& dir) {
  (void)makeDirs(dir, 0700);
  auto file = dir / (std::string(kSingleInstanceName) + ".lock");
  // Close-on-exec: the game and the browser must not inherit the lock and outlive the launcher with it.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return; // no lock to be had: behave as a first start, as when the guard cannot be created
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) first_ = false;
    break;
  }
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path singleInstanceDir(const std::filesystem::path& gameRoot) {
  return gameRoot / "launcher-ui";
}

} // namespace fy
