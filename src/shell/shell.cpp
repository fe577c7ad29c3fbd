#include "shell/shell.h"

namespace fy {

namespace {

constexpr const char* kCouldNotOpen = "Couldn't open the launcher window";

} // namespace

ShellMachine::ShellMachine(ShellPorts ports, std::string name, ShellClock::time_point start)
    : p_(std::move(ports)), name_(std::move(name)), deadline_(start + kFirstConnect) {}

void ShellMachine::tick(ShellClock::time_point now) {
  if (quitting_) return;
  if (p_.quitRequested && p_.quitRequested()) return quit();
  // Nothing can be shown any more, and nothing could reach the launcher to reopen or quit it.
  if (p_.desktopGone && p_.desktopGone()) return quit();
  bool playing = p_.playing && p_.playing();
  if (p_.trayMenu && menuPlaying_ != playing) {
    menuPlaying_ = playing;
    p_.trayMenu(playing);
  }
  EventStats st = p_.stats();
  checkReopen(now, st);
  switch (state_) {
  case Waiting:
    if (st.ever)
      state_ = Open;
    else if (now > deadline_) {
      failed_ = true;
      quit();
    }
    return;
  case Open: {
    if (st.subscribers > 0) return;
    bool window = p_.windowExists();
    if (!window && now - st.changed > kReloadGrace) return windowClosed();
    // A page that hung while its window stays open ends the launcher, but never in the middle of a game or
    // of a task such as an install, which would be left half done.
    bool busy = p_.busyLabel && !p_.busyLabel().empty();
    if (window && now - st.changed > kPageGone && !playing && !busy) quit();
    return;
  }
  case Asking:
    if (st.subscribers > 0) {
      if (p_.closePrompt) p_.closePrompt();
      state_ = Open;
    }
    return;
  case InTray:
    if (st.subscribers > 0) {
      p_.trayHide();
      pending_.clear();
      noteDue_.reset();
      state_ = Open;
    }
    return;
  }
}

bool ShellMachine::hasTray() const {
  return !p_.trayHost || p_.trayHost();
}

void ShellMachine::windowClosed() {
  std::string action = p_.closeAction ? p_.closeAction() : "";
  if (action == "quit") return quit();
  if (action == "background") return toBackground();
  if (p_.showPrompt && p_.showPrompt()) {
    state_ = Asking;
    return;
  }
  // The prompt cannot be shown. The tray keeps a launcher that runs on within reach; without a tray nothing
  // would, and the player could not even quit it.
  if (hasTray())
    toBackground();
  else
    quit();
}

void ShellMachine::toBackground() {
  state_ = InTray;
  // Also without a tray: one that starts later shows it.
  p_.trayShow(name_ + " Launcher is running. Click to open it.");
  if (hasTray()) {
    if (!told_) {
      told_ = true;
      p_.balloon(name_ + " is still running",
                 "Click the " + name_ +
                     " icon in the tray to open the launcher again, or right-click it to quit.",
                 false);
    }
    return;
  }
  // Nothing on the screen stands for the launcher now, so the player is told every time, with a way out.
  p_.balloon(name_ + " Launcher", name_ + " Launcher is still running. Start it again to reopen it.", true);
}

void ShellMachine::checkReopen(ShellClock::time_point now, const EventStats& st) {
  if (!reopenDue_) return;
  if (st.subscribers > 0 || p_.windowExists()) {
    reopenDue_.reset();
    return;
  }
  if (now < *reopenDue_) return;
  reopenDue_.reset();
  p_.balloon(kCouldNotOpen, "the browser didn't show it — try again in a moment", false);
}

void ShellMachine::notify(const std::string& title, const std::string& text, ShellClock::time_point now) {
  // While the window is open the page shows its own messages.
  if (state_ != InTray || quitting_) return;
  pending_.emplace_back(title, text);
  noteDue_ = now + kNoteDelay;
}

void ShellMachine::flushNotes() {
  noteDue_.reset();
  if (pending_.empty() || state_ != InTray) {
    pending_.clear();
    return;
  }
  std::string title = pending_.front().first;
  if (pending_.size() > 1) title += " (and " + std::to_string(pending_.size() - 1) + " more)";
  p_.balloon(title, pending_.front().second, false);
  pending_.clear();
}

void ShellMachine::focus(ShellClock::time_point now) {
  if (quitting_) return;
  if (p_.focusWindow && p_.focusWindow()) return;
  if (openedAt_ && now - *openedAt_ < kReopenThrottle) return;
  auto started = p_.reopenWindow();
  if (!started) return p_.balloon(kCouldNotOpen, started.error().text, false);
  // Only a browser started counts for the throttle: a window brought forward asks for nothing more.
  if (*started) {
    openedAt_ = now;
    reopenDue_ = now + kReopenWait;
  }
}

void ShellMachine::answered(const std::string& answer, bool remember) {
  if (state_ != Asking) return;
  if (p_.closePrompt) p_.closePrompt();
  if (remember && p_.setCloseAction) p_.setCloseAction(answer == "yes" ? "quit" : "background");
  if (answer == "yes") return quit();
  toBackground();
}

void ShellMachine::quit() {
  if (quitting_) return;
  quitting_ = true;
  if (state_ == Asking && p_.closePrompt) p_.closePrompt();
  if (p_.trayHide) p_.trayHide();
  pending_.clear();
  noteDue_.reset();
}

Shell::Shell(ShellPorts ports, std::string name) : m_(std::move(ports), std::move(name), ShellClock::now()) {}

void Shell::post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_one();
}

void Shell::Notify(const std::string& title, const std::string& text) {
  post([this, title, text] { m_.notify(title, text, ShellClock::now()); });
}

void Shell::requestQuit() {
  post([this] { m_.quit(); });
}

void Shell::requestFocus() {
  post([this] { m_.focus(ShellClock::now()); });
}

void Shell::windowOpened() {
  m_.windowOpened(ShellClock::now());
}

Result<> Shell::run() {
  auto nextTick = ShellClock::now();
  while (!m_.quitting()) {
    std::deque<std::function<void()>> work;
    {
      std::unique_lock lock(mu_);
      auto until = nextTick;
      if (auto due = m_.noteDue()) until = std::min(until, *due);
      cv_.wait_until(lock, until, [&] { return !queue_.empty(); });
      work.swap(queue_);
    }
    for (auto& w : work)
      w();
    auto now = ShellClock::now();
    if (auto due = m_.noteDue(); due && now >= *due) m_.flushNotes();
    if (now >= nextTick) {
      m_.tick(now);
      nextTick = now + std::chrono::milliseconds(250);
    }
  }
  if (m_.failed()) return fail("the launcher window didn't open");
  return {};
}

} // namespace fy
