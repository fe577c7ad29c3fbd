#include "shell/browser.h"

#include "platform/process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fy {

namespace {

using namespace std::chrono_literals;

// In order of preference.
constexpr const char* kBrowserNames[] = {
    "microsoft-edge", "microsoft-edge-stable", "google-chrome", "google-chrome-stable", "brave-browser",
    "chromium",       "chromium-browser",
};

constexpr auto kLookEvery = 150ms;
constexpr auto kLookFor = 20s;   // a first start on a fresh profile can take a while
constexpr auto kCloseGrace = 3s; // for the browser to end after its window was asked to close
constexpr auto kTermGrace = 2s;  // for the browser to end after SIGTERM

bool usableBrowser(const std::filesystem::path& p) {
  struct stat st {};
  return p.is_absolute() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::string> browserArguments(const std::string& address, const std::filesystem::path& profile) {
  return {
      "--app=" + address,
      "--user-data-dir=" + profile.string(),
      "--start-maximized",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      "--disable-background-mode",
      "--hide-crash-restore-bubble",
      "--disable-session-crashed-bubble",
      "--disable-features=Translate,msEdgeSidebarV2,msHubApps,msUndersideButton,EdgeShoppingAssistant,"
      "msImplicitSignin,msEdgeTranslate",
      "--autoplay-policy=no-user-gesture-required",
      "--disable-pinch",
      "--overscroll-history-navigation=0",
      "--ozone-platform=x11",
  };
}

// A clean signal mask matters here: the launcher blocks its stop signals in every thread, and a browser that
// inherited that could not be ended politely.
Result<pid_t> spawnBrowser(const std::string& browser, const std::vector<std::string>& args) {
  std::vector<std::string> argv{browser};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnQuiet(argv, "the browser " + browser);
}

} // namespace

std::string findBrowser(std::span<const char* const> installPaths) {
  if (const char* chosen = std::getenv("FERROWYND_BROWSER"); chosen && usableBrowser(chosen)) return chosen;
  for (const char* name : kBrowserNames)
    if (auto p = findOnPath(name); !p.empty() && usableBrowser(p)) return p.string();
  for (const char* p : installPaths)
    if (usableBrowser(p)) return p;
  return "";
}

// One started browser: the thread that reaps it and the one that maximises its window.
struct AppWindow::Run {
  pid_t pid = 0;
  std::jthread reaper;
  std::jthread maximiser; // declared last, so stopped first
};

AppWindow::AppWindow(std::string browser, std::filesystem::path profile, std::string startAddress,
                     std::string title)
    : browser_(std::move(browser)), profile_(std::move(profile)), address_(std::move(startAddress)),
      title_(std::move(title)) {}

AppWindow::~AppWindow() {
  Close();
}

Result<> AppWindow::Open(const std::string& startAddress) {
  std::lock_guard lock(mu_);
  if (!startAddress.empty()) address_ = startAddress;
  if (run_ && !exited_) {
    showLocked();
    return {};
  }
  run_.reset(); // a finished run: its reaper is done and its maximiser stops when asked
  window_.reset();
  hiddenMaximised_ = false;
  if (browser_.empty()) return fail("no browser was found to show the launcher in");
  if (address_.empty()) return fail("there is no address to open in the browser");

  pid_t child = FY_TRY(spawnBrowser(browser_, browserArguments(address_, profile_)));
  exited_ = false;
  pid_ = child;
  run_ = std::make_unique<Run>();
  run_->pid = child;
  run_->reaper = std::jthread([this, child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    exited_ = true; // also when someone else reaped it (ECHILD): either way it is gone
  });
  run_->maximiser = std::jthread([this](std::stop_token stop) { maximiseWhenShown(stop); });
  return {};
}

// The browser is asked to start maximised, but not every window manager honours that for a window that
// appears late, so the window manager is asked again once the window shows.
void AppWindow::maximiseWhenShown(std::stop_token stop) {
  std::mutex sleepMu;
  std::condition_variable_any sleeper;
  auto until = std::chrono::steady_clock::now() + kLookFor;
  while (!stop.stop_requested() && !exited_ && std::chrono::steady_clock::now() < until) {
    {
      // Never waits for the lock: Close holds it while it stops this thread.
      std::unique_lock lock(mu_, std::try_to_lock);
      if (lock && !stop.stop_requested()) {
        auto c = x11::Connection::open();
        if (!c) return; // no display, nothing to maximise
        if (auto w = ourWindowLocked(*c); w && c->viewable(*w)) {
          if (!c->maximised(*w) && !c->minimised(*w)) c->maximise(*w);
          return;
        }
      }
    }
    std::unique_lock sl(sleepMu);
    sleeper.wait_for(sl, stop, kLookEvery, [] { return false; });
  }
}

std::optional<x11::WindowId> AppWindow::ourWindowLocked(x11::Connection& c) {
  pid_t child = pid_;
  // A client's windows go with it, so a browser that has ended has none.
  if (!run_ || exited_ || child <= 0) {
    window_.reset();
    return std::nullopt;
  }
  // The id alone is not enough: the server reuses ids once a window is destroyed.
  if (window_ && c.pid(*window_) == child) return window_;
  window_ = c.find(title_, child);
  return window_;
}

bool AppWindow::showLocked() {
  auto c = x11::Connection::open();
  if (!c) return false;
  auto w = ourWindowLocked(*c);
  if (!w) return false;
  if (hiddenMaximised_ && !c->viewable(*w)) c->markMaximised(*w);
  return c->show(*w);
}

void AppWindow::Hide() {
  std::lock_guard lock(mu_);
  auto c = x11::Connection::open();
  if (!c) return;
  auto w = ourWindowLocked(*c);
  if (!w) return;
  if (c->viewable(*w)) hiddenMaximised_ = c->maximised(*w);
  c->withdraw(*w);
}

void AppWindow::Show() {
  std::lock_guard lock(mu_);
  showLocked();
}

bool AppWindow::Focus() {
  std::lock_guard lock(mu_);
  return showLocked();
}

bool AppWindow::window() {
  std::lock_guard lock(mu_);
  if (exited_) return false;
  auto c = x11::Connection::open();
  if (!c) return true;
  return ourWindowLocked(*c).has_value();
}

std::optional<x11::WindowId> AppWindow::windowId() {
  std::lock_guard lock(mu_);
  auto c = x11::Connection::open();
  if (!c) return std::nullopt;
  return ourWindowLocked(*c);
}

bool AppWindow::Close() {
  std::lock_guard lock(mu_);
  return endRunLocked();
}

bool AppWindow::waitForExit(std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!exited_) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool AppWindow::endRunLocked() {
  if (!run_) return true;
  run_->maximiser.request_stop();
  run_->maximiser.join();
  bool endedWhenAsked = true;
  if (!exited_) {
    pid_t child = run_->pid;
    bool asked = false;
    if (auto c = x11::Connection::open())
      if (auto w = ourWindowLocked(*c)) asked = c->close(*w);
    // Without a window to close, SIGTERM is the browser's own orderly way out.
    if (!asked) ::kill(child, SIGTERM);
    endedWhenAsked = waitForExit(kCloseGrace);
    if (!endedWhenAsked) {
      if (asked) ::kill(child, SIGTERM);
      if (!asked || !waitForExit(kTermGrace)) ::kill(child, SIGKILL);
    }
  }
  run_.reset(); // joins the reaper, which has reaped the browser or is about to
  window_.reset();
  return endedWhenAsked;
}

} // namespace fy
