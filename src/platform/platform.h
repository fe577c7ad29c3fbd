// The services the core asks of the desktop, behind interfaces so that tests and other hosts can stand in.
#pragma once
#include "util/error.h"
#include <cstdint>
#include <string>

struct sysinfo; // <sys/sysinfo.h>

namespace fy {

// The launcher's own window (the browser app window or the classic window).
class WindowControl {
public:
  virtual ~WindowControl() = default;
  virtual void Hide() = 0;
  virtual void Show() = 0;
};

// Operations that reach outside the launcher.
class Platform {
public:
  virtual ~Platform() = default;
  virtual Result<> OpenPath(const std::string& path) = 0;
  virtual Result<> OpenURL(const std::string& url) = 0;
  virtual Result<> Recycle(const std::string& path) = 0; // to the desktop's trash, never a permanent delete
  virtual int64_t TotalMemoryMB() = 0;                   // kUnknownMemoryMB when it cannot be read
};

// Desktop notifications.
class Notifier {
public:
  virtual ~Notifier() = default;
  virtual void Notify(const std::string& title, const std::string& text) = 0;
};

// What the memory choices assume when the machine's memory cannot be read: enough for the game with room to
// spare on any machine that runs it.
inline constexpr int64_t kUnknownMemoryMB = 8192;

// The machine's physical memory in MiB, as `read` (the kernel's sysinfo when null) reports it;
// kUnknownMemoryMB when that fails or reports none.
int64_t totalMemoryMB(int (*read)(struct ::sysinfo*) = nullptr);

} // namespace fy
