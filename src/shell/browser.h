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
#include <thread>
#include <vector>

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

  // Brings our window forward when it is there (false). Otherwise starts the browser on `startAddress`
  // (empty: the one given last) and returns true; the address carries a single-use code, so each call
  // should bring a fresh one. A browser of ours that still runs without a window of ours (it is closing, or
  // shows only a window the player opened) is started again all the same: the new start hands the address
  // to it over the profile, and the window it opens carries that browser's process id, which we match.
  // Before a browser of ours runs, one left holding the profile by an earlier launcher that was killed is
  // ended (see endLeftoverBrowser).
  Result<bool> Open(const std::string& startAddress = {});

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
  bool exited() const; // every browser we started has ended; true also before the first Open
  pid_t pid() const;   // the first of ours still running, else the last started; 0 before
  std::optional<x11::WindowId> windowId(); // our window's X id when it exists
  // The X display our browser was started on has gone away since (the session ended).
  bool displayLost();

private:
  struct Proc;

  std::vector<pid_t> runningLocked() const;
  std::optional<x11::WindowId> ourWindowLocked(x11::Connection& c);
  bool showLocked(x11::Connection& c);
  void signalLocked(int sig);
  void maximiseWhenShown(std::stop_token stop);
  bool waitForExit(std::chrono::milliseconds limit) const;
  bool endRunLocked();

  std::string browser_;
  std::filesystem::path profile_;
  std::string address_;
  std::string title_;

  mutable std::mutex mu_;
  std::atomic<int> running_{0};              // started and not yet ended; kept by the reapers
  std::vector<std::unique_ptr<Proc>> procs_; // every start of this run, oldest first
  std::atomic<pid_t> lastStarted_{0};
  std::jthread maximiser_;
  std::optional<x11::WindowId> window_; // cached; checked again before each use
  bool hiddenMaximised_ = false;        // withdrawing a window drops its state; Show puts it back

  std::mutex displayMu_;
  std::unique_ptr<x11::Connection> display_; // held from the first start, to notice the display going
};

// For the crash handler, so the browser does not outlive the launcher holding our profile: sends SIGTERM to
// every browser started here that is still running. Async-signal-safe; it reads a process-wide table that
// the starts and the reapers keep.
void endBrowsersNow() noexcept;

} // namespace fy
