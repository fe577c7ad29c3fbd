// The desktop shell of the web mode: the main thread's loop, and the rules that decide what closing the
// browser window means (quit, keep running in the tray, or ask), when the launcher gives up on a page that
// never came, and how notifications reach the player while the window is closed.
#pragma once
#include "platform/platform.h"
#include "service/eventhub.h"
#include "util/error.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fy {

using ShellClock = std::chrono::steady_clock;

// What the rules read and do; each is a small call into the core, the browser window or the desktop bus.
struct ShellPorts {
  std::function<EventStats()> stats;
  std::function<bool()> quitRequested; // the core's quit signal
  std::function<bool()> playing;       // a game is starting or running
  std::function<std::string()> busyLabel;
  std::function<std::string()> closeAction;
  std::function<void(const std::string&)> setCloseAction;
  std::function<bool()> windowExists;
  std::function<bool()> focusWindow; // true when the window was found and brought forward
  // Opens the window again with a fresh address: true when a browser was started (its window shows a moment
  // later), false when the window was there after all and was brought forward.
  std::function<Result<bool>()> reopenWindow;
  std::function<bool()> showPrompt; // false when the close prompt cannot be shown
  std::function<void()> closePrompt;
  std::function<bool()> trayHost; // a tray shows icons now; without one the icon is seen nowhere
  std::function<void(const std::string& tip)> trayShow;
  std::function<void()> trayHide;
  std::function<void(bool playing)> trayMenu; // the quit entry names the game while one runs
  // A desktop notification; with `offerQuit` it also offers to quit the launcher.
  std::function<void(const std::string& title, const std::string& text, bool offerQuit)> balloon;
  std::function<bool()> desktopGone; // the display or the session bus has gone away
};

class ShellMachine {
public:
  enum State { Waiting = 0, Open = 1, Asking = 2, InTray = 3 };

  static constexpr auto kFirstConnect = std::chrono::seconds(30);
  static constexpr auto kReloadGrace = std::chrono::milliseconds(700);
  static constexpr auto kPageGone = std::chrono::seconds(90);
  static constexpr auto kReopenThrottle = std::chrono::seconds(8);
  static constexpr auto kReopenWait = std::chrono::seconds(20); // for the window of a browser just started
  static constexpr auto kNoteDelay = std::chrono::milliseconds(1200);

  ShellMachine(ShellPorts ports, std::string name, ShellClock::time_point start);

  void tick(ShellClock::time_point now);
  void notify(const std::string& title, const std::string& text, ShellClock::time_point now);
  void flushNotes();
  void focus(ShellClock::time_point now);
  void answered(const std::string& answer, bool remember);
  void quit();
  void windowOpened(ShellClock::time_point now) { openedAt_ = now; }

  State state() const { return state_; }
  bool quitting() const { return quitting_; }
  bool failed() const { return failed_; }
  std::optional<ShellClock::time_point> noteDue() const { return noteDue_; }

private:
  bool hasTray() const;
  void windowClosed();
  void toBackground();
  void checkReopen(ShellClock::time_point now, const EventStats& st);

  ShellPorts p_;
  std::string name_;
  State state_ = Waiting;
  ShellClock::time_point deadline_;
  bool failed_ = false, quitting_ = false, told_ = false;
  std::optional<ShellClock::time_point> openedAt_;  // the last start of a browser, for the throttle
  std::optional<ShellClock::time_point> reopenDue_; // a window asked for must have shown by then
  std::vector<std::pair<std::string, std::string>> pending_;
  std::optional<ShellClock::time_point> noteDue_;
  std::optional<bool> menuPlaying_;
};

// The loop on the main thread: other threads post work to it; the rules tick every 250 ms. The launcher
// quits as on Quit in the tray menu when the display or the session bus goes away.
class Shell : public Notifier {
public:
  Shell(ShellPorts ports, std::string name);
  // Runs until the launcher quits; "the launcher window didn't open" when the page never connected.
  Result<> run();
  void post(std::function<void()> work);                                   // any thread
  void Notify(const std::string& title, const std::string& text) override; // any thread
  void requestQuit();  // any thread: ends the launcher like Quit in the tray menu
  void requestFocus(); // any thread: brings the window back or reopens it
  void windowOpened();
  ShellMachine& machine() { return m_; }

private:
  ShellMachine m_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

} // namespace fy
