// The services the core asks of the desktop, behind interfaces so that tests and other hosts can stand in.
#pragma once
#include "util/error.h"
#include <cstdint>
#include <string>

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
  virtual int64_t TotalMemoryMB() = 0;                   // 0 when unknown
};

// Desktop notifications.
class Notifier {
public:
  virtual ~Notifier() = default;
  virtual void Notify(const std::string& title, const std::string& text) = 0;
};

// The machine's physical memory in MiB, 0 when it cannot be read.
int64_t totalMemoryMB();

} // namespace fy
