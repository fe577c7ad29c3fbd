// The launcher's window in web mode: an installed Chromium-family browser started in application mode on a
// private profile, and control over that browser's own window on X11.
#pragma once
#include "platform/platform.h"
#include "shell/x11.h"
#include "util/error.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <sys/types.h>

namespace fy {

// Where the supported browsers install themselves when they are not on PATH.
inline constexpr const char* kBrowserInstallPaths[] = {
    "/opt/microsoft/msedge/microsoft-edge",
    "/opt/google/chrome/google-chrome",
    "/opt/brave.com/brave/brave-browser",
    "/usr/bin/chromium",
};

// The absolute path of the browser to show the launcher in, or "" when none is installed. FERROWYND_BROWSER
// (an absolute path to an executable file) overrides the search; otherwise the known browsers are looked for
// on PATH in order of preference, then at `installPaths`.
std::string findBrowser(std::span<const char* const> installPaths = kBrowserInstallPaths);

// The browser we started and its window. The window is told from any other (the player's own browser may
// show a page with the same title) by the title's start and by the process that owns it. Every method may be
// called from any thread.
class AppWindow : public WindowControl {
public:
  // `title` is what the page's title begins with: the configured name + " Launcher".
  AppWindow(std::string browser, std::filesystem::path profile, std::string startAddress, std::string title);
  ~AppWindow() override; // closes the browser like Close

  // Starts the browser on `startAddress` (empty: the one given last). The address carries a single-use code,
  // so each call should bring a fresh one. While the browser we started is still running no second one is
  // started (it would only hand the address to the first on the same profile): its window is shown instead.
  Result<> Open(const std::string& startAddress = {});

  void Hide() override; // withdraws the window, so it also leaves the taskbar; nothing before it shows
  void Show() override; // maps, raises and activates it
  bool Focus();         // Show, and true when our window was there to show

  // Asks the window to close (SIGTERM when there is no window to ask) and waits a few seconds for the browser
  // to end; one that does not is sent SIGTERM, then SIGKILL, so this never hangs and leaves nothing behind.
  // True when it ended when first asked (or none was running).
  bool Close();

  // Whether our window exists now (hidden counts). Without an X display that cannot be known, so the window
  // counts as there while the browser runs.
  bool window();
  bool exited() const { return exited_.load(); } // true also before the first Open
  pid_t pid() const { return pid_.load(); }      // of the last browser started, 0 before
  std::optional<x11::WindowId> windowId();       // our window's X id when it exists

private:
  struct Run;

  std::optional<x11::WindowId> ourWindowLocked(x11::Connection& c);
  bool showLocked();
  void maximiseWhenShown(std::stop_token stop);
  bool waitForExit(std::chrono::milliseconds limit) const;
  bool endRunLocked();

  std::string browser_;
  std::filesystem::path profile_;
  std::string address_;
  std::string title_;

  std::mutex mu_;
  std::unique_ptr<Run> run_;
  std::optional<x11::WindowId> window_; // cached; checked again before each use
  bool hiddenMaximised_ = false;        // withdrawing a window drops its state; Show puts it back
  std::atomic<bool> exited_{true};
  std::atomic<pid_t> pid_{0};
};

} // namespace fy
