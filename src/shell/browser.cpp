#include "shell/browser.h"

#include "platform/process.h"
#include "shell/profilelock.h"

#include <algorithm>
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

// Process-wide: the browsers started here and not yet reaped, for endBrowsersNow, which may run inside a
// signal handler and so reads nothing but these lock-free numbers.
constexpr size_t kTracked = 16; // far more than ever run at once
std::atomic<pid_t> gBrowsers[kTracked];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void track(pid_t pid) {
  for (auto& slot : gBrowsers) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, pid)) return;
  }
}

void untrack(pid_t pid) {
  for (auto& slot : gBrowsers) {
    pid_t p = pid;
    if (slot.compare_exchange_strong(p, 0)) return;
  }
}

} // namespace

void endBrowsersNow() noexcept {
  for (auto& slot : gBrowsers)
    if (pid_t p = slot.load(); p > 0) ::kill(p, SIGTERM);
}

std::string findBrowser(std::span<const char* const> installPaths) {
  if (const char* chosen = std::getenv("FERROWYND_BROWSER"); chosen && usableBrowser(chosen)) return chosen;
  for (const char* name : kBrowserNames)
    if (auto p = findOnPath(name); !p.empty() && usableBrowser(p)) return p.string();
  for (const char* p : installPaths)
    if (usableBrowser(p)) return p;
  return "";
}

// One started browser process and the thread that reaps it.
struct AppWindow::Proc {
  pid_t pid = 0;
  std::atomic<bool> exited{false};
  std::jthread reaper;
};

AppWindow::AppWindow(std::string browser, std::filesystem::path profile, std::string startAddress,
                     std::string title)
    : browser_(std::move(browser)), profile_(std::move(profile)), address_(std::move(startAddress)),
      title_(std::move(title)) {}

AppWindow::~AppWindow() {
  Close();
}

Result<bool> AppWindow::Open(const std::string& startAddress) {
  std::lock_guard lock(mu_);
  if (!startAddress.empty()) address_ = startAddress;
  if (running_ > 0) {
    // Without a display there is no telling whether its window is there, so it counts as there.
    auto c = x11::Connection::open();
    if (!c || showLocked(*c)) return false;
  }
  if (browser_.empty()) return fail("no browser was found to show the launcher in");
  if (address_.empty()) return fail("there is no address to open in the browser");

  std::erase_if(procs_, [](const auto& p) { return p->exited.load(); }); // their reapers are done
  if (running_ == 0) {
    window_.reset();
    hiddenMaximised_ = false;
    // Otherwise our start would only hand the address to it, and its window would not be ours to find.
    endLeftoverBrowser(profile_, kTermGrace);
  }
  pid_t child = FY_TRY(spawnBrowser(browser_, browserArguments(address_, profile_)));
  track(child);
  ++running_;
  lastStarted_ = child;
  auto proc = std::make_unique<Proc>();
  proc->pid = child;
  proc->reaper = std::jthread([this, p = proc.get()] {
    // Seen ended before it is reaped, so its number leaves the tables while it still names our browser.
    siginfo_t info{};
    while (::waitid(P_PID, p->pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    untrack(p->pid);
    p->exited = true;
    --running_;
    int status = 0;
    while (::waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  procs_.push_back(std::move(proc));

  maximiser_.request_stop();
  if (maximiser_.joinable()) maximiser_.join();
  maximiser_ = std::jthread([this](std::stop_token stop) { maximiseWhenShown(stop); });
  {
    std::lock_guard displayLock(displayMu_);
    if (!display_) display_ = x11::Connection::open();
  }
  return true;
}

// The browser is asked to start maximised, but not every window manager honours that for a window that
// appears late, so the window manager is asked again once the window shows.
void AppWindow::maximiseWhenShown(std::stop_token stop) {
  std::mutex sleepMu;
  std::condition_variable_any sleeper;
  auto until = std::chrono::steady_clock::now() + kLookFor;
  while (!stop.stop_requested() && running_ > 0 && std::chrono::steady_clock::now() < until) {
    {
      // Never waits for the lock: Open and Close hold it while they stop this thread.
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

std::vector<pid_t> AppWindow::runningLocked() const {
  std::vector<pid_t> out;
  for (const auto& p : procs_)
    if (!p->exited) out.push_back(p->pid);
  return out;
}

std::optional<x11::WindowId> AppWindow::ourWindowLocked(x11::Connection& c) {
  // A client's windows go with it, so browsers that have ended have none. Any of ours may own the window: a
  // start that found the first one closing becomes the browser itself.
  auto owners = runningLocked();
  // The id alone is not enough: the server reuses ids once a window is destroyed.
  if (window_)
    if (auto owner = c.pid(*window_); owner && std::ranges::find(owners, *owner) != owners.end())
      return window_;
  window_.reset();
  for (pid_t owner : owners)
    if ((window_ = c.find(title_, owner))) break;
  return window_;
}

bool AppWindow::showLocked(x11::Connection& c) {
  auto w = ourWindowLocked(c);
  if (!w) return false;
  if (hiddenMaximised_ && !c.viewable(*w)) c.markMaximised(*w);
  return c.show(*w);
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
  Focus();
}

bool AppWindow::Focus() {
  std::lock_guard lock(mu_);
  auto c = x11::Connection::open();
  return c && showLocked(*c);
}

bool AppWindow::window() {
  std::lock_guard lock(mu_);
  if (running_ == 0) return false;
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

bool AppWindow::exited() const {
  return running_ == 0;
}

pid_t AppWindow::pid() const {
  std::lock_guard lock(mu_);
  for (const auto& p : procs_)
    if (!p->exited) return p->pid;
  return lastStarted_;
}

bool AppWindow::displayLost() {
  std::lock_guard lock(displayMu_);
  return display_ && !display_->alive();
}

bool AppWindow::Close() {
  std::lock_guard lock(mu_);
  return endRunLocked();
}

bool AppWindow::waitForExit(std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  while (running_ > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void AppWindow::signalLocked(int sig) {
  for (pid_t p : runningLocked())
    ::kill(p, sig); // not yet reaped, so the number is still our browser's
}

bool AppWindow::endRunLocked() {
  maximiser_.request_stop();
  if (maximiser_.joinable()) maximiser_.join();
  bool endedWhenAsked = true;
  if (running_ > 0) {
    bool asked = false;
    if (auto c = x11::Connection::open())
      if (auto w = ourWindowLocked(*c)) asked = c->close(*w);
    // Without a window to close, SIGTERM is the browser's own orderly way out.
    if (!asked) signalLocked(SIGTERM);
    endedWhenAsked = waitForExit(kCloseGrace);
    if (!endedWhenAsked) {
      if (asked) signalLocked(SIGTERM);
      if (!asked || !waitForExit(kTermGrace)) signalLocked(SIGKILL);
    }
  }
  procs_.clear(); // joins the reapers, which have reaped the browsers or are about to
  window_.reset();
  return endedWhenAsked;
}

} // namespace fy
