#include "shell/shell.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

using namespace std::chrono_literals;

// A desktop made of flags: the page's stream, the window, the game, and what the shell asked for.
struct World {
  ShellClock::time_point t0 = ShellClock::now();
  EventStats stats{0, false, t0};
  bool quitSignal = false, playing = false, window = true, promptOK = false, focusOK = false;
  std::string busy, closeAction;
  std::vector<std::string> calls;
  std::optional<bool> menuPlaying;

  ShellPorts ports() {
    ShellPorts p;
    p.stats = [this] { return stats; };
    p.quitRequested = [this] { return quitSignal; };
    p.playing = [this] { return playing; };
    p.busyLabel = [this] { return busy; };
    p.closeAction = [this] { return closeAction; };
    p.setCloseAction = [this](const std::string& v) {
      calls.push_back("store " + v);
      closeAction = v;
    };
    p.windowExists = [this] { return window; };
    p.focusWindow = [this] {
      calls.push_back("focus");
      return focusOK;
    };
    p.reopenWindow = [this]() -> Result<> {
      calls.push_back("reopen");
      return {};
    };
    p.showPrompt = [this] {
      calls.push_back("prompt");
      return promptOK;
    };
    p.closePrompt = [this] { calls.push_back("close prompt"); };
    p.trayShow = [this](const std::string& tip) { calls.push_back("tray " + tip); };
    p.trayHide = [this] { calls.push_back("tray off"); };
    p.trayMenu = [this](bool pl) { menuPlaying = pl; };
    p.balloon = [this](const std::string& t, const std::string& x) {
      calls.push_back("balloon " + t + " | " + x);
    };
    return p;
  }
  void connect(ShellClock::time_point at) { stats = {1, true, at}; }
  void disconnect(ShellClock::time_point at) { stats = {0, true, at}; }
  int count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
};

TEST(ShellMachine, PageThatNeverConnectsFailsAfter30Seconds) {
  World w;
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  m.tick(w.t0 + 29s);
  EXPECT_FALSE(m.quitting());
  m.tick(w.t0 + 30s + 1ms);
  EXPECT_TRUE(m.quitting());
  EXPECT_TRUE(m.failed());
}

TEST(ShellMachine, ReloadIsNotAClose) {
  World w;
  w.closeAction = "quit";
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  w.connect(w.t0 + 1s);
  m.tick(w.t0 + 1s);
  EXPECT_EQ(m.state(), ShellMachine::Open);
  // The page goes away and the window with it (for a moment, as during a reload).
  w.window = false;
  w.disconnect(w.t0 + 10s);
  m.tick(w.t0 + 10s + 699ms);
  EXPECT_FALSE(m.quitting());
  w.connect(w.t0 + 10s + 600ms);
  w.window = true;
  m.tick(w.t0 + 11s);
  EXPECT_FALSE(m.quitting());
  // A real close: gone for longer than the grace.
  w.window = false;
  w.disconnect(w.t0 + 20s);
  m.tick(w.t0 + 20s + 701ms);
  EXPECT_TRUE(m.quitting());
  EXPECT_FALSE(m.failed());
}

TEST(ShellMachine, CloseActions) {
  struct Case {
    std::string action;
    bool promptOK;
    ShellMachine::State state;
    bool quits;
  };
  const Case cases[] = {{"quit", false, ShellMachine::Open, true},
                        {"background", false, ShellMachine::InTray, false},
                        {"", true, ShellMachine::Asking, false},
                        {"", false, ShellMachine::InTray, false}}; // no prompt possible: to the tray
  for (const auto& c : cases) {
    World w;
    w.closeAction = c.action;
    w.promptOK = c.promptOK;
    ShellMachine m(w.ports(), "Ferrowynd", w.t0);
    w.connect(w.t0);
    m.tick(w.t0);
    w.window = false;
    w.disconnect(w.t0 + 1s);
    m.tick(w.t0 + 2s);
    EXPECT_EQ(m.quitting(), c.quits) << c.action;
    if (!c.quits) EXPECT_EQ(m.state(), c.state) << c.action;
  }
}

TEST(ShellMachine, TrayBalloonOnlyTheFirstTimeAndBackWhenThePageReturns) {
  World w;
  w.closeAction = "background";
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  for (int round = 0; round < 2; ++round) {
    auto at = w.t0 + std::chrono::seconds(10 * round);
    w.window = true;
    w.connect(at);
    m.tick(at);
    EXPECT_EQ(m.state(), ShellMachine::Open);
    w.window = false;
    w.disconnect(at + 1s);
    m.tick(at + 2s);
    EXPECT_EQ(m.state(), ShellMachine::InTray);
  }
  EXPECT_EQ(w.count("tray Ferrowynd Launcher is running. Click to open it."), 2);
  EXPECT_EQ(
      w.count(
          "balloon Ferrowynd is still running | Click the Ferrowynd icon in the tray to open the launcher "
          "again, or right-click it to quit."),
      1);
  w.connect(w.t0 + 30s);
  m.tick(w.t0 + 30s);
  EXPECT_EQ(m.state(), ShellMachine::Open);
  EXPECT_EQ(w.calls.back(), "tray off");
}

TEST(ShellMachine, HungPageQuitsAfter90SecondsUnlessBusy) {
  struct Case {
    bool playing;
    std::string busy;
    bool quits;
  };
  for (const auto& c : {Case{false, "", true}, Case{true, "", false}, Case{false, "Installing", false}}) {
    World w;
    w.playing = c.playing;
    w.busy = c.busy;
    ShellMachine m(w.ports(), "Ferrowynd", w.t0);
    w.connect(w.t0);
    m.tick(w.t0);
    w.disconnect(w.t0 + 1s); // the window stays
    m.tick(w.t0 + 90s);
    EXPECT_FALSE(m.quitting());
    m.tick(w.t0 + 91s + 1ms);
    EXPECT_EQ(m.quitting(), c.quits) << c.playing << c.busy;
  }
}

TEST(ShellMachine, NotesAreBatchedWhileInTheTrayOnly) {
  World w;
  w.closeAction = "background";
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  m.notify("ignored", "while waiting", w.t0);
  EXPECT_FALSE(m.noteDue());
  w.connect(w.t0);
  m.tick(w.t0);
  m.notify("ignored", "window open", w.t0);
  EXPECT_FALSE(m.noteDue());
  w.window = false;
  w.disconnect(w.t0 + 1s);
  m.tick(w.t0 + 2s);
  w.calls.clear();
  m.notify("Alex sent a message", "hi", w.t0 + 3s);
  m.notify("Steve is online", "", w.t0 + 3s + 300ms);
  m.notify("Notch is online", "", w.t0 + 3s + 600ms);
  ASSERT_TRUE(m.noteDue());
  EXPECT_EQ(*m.noteDue(), w.t0 + 3s + 600ms + ShellMachine::kNoteDelay);
  m.flushNotes();
  EXPECT_EQ(w.calls, std::vector<std::string>{"balloon Alex sent a message (and 2 more) | hi"});
  m.flushNotes(); // nothing pending
  EXPECT_EQ(w.calls.size(), 1u);
  m.notify("One", "only", w.t0 + 10s);
  m.flushNotes();
  EXPECT_EQ(w.calls.back(), "balloon One | only");
}

TEST(ShellMachine, FocusReopensAtMostEveryEightSeconds) {
  World w;
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  m.windowOpened(w.t0);
  m.focus(w.t0 + 1s); // the window is not found, but it was opened a moment ago
  EXPECT_EQ(w.count("reopen"), 0);
  m.focus(w.t0 + 9s);
  EXPECT_EQ(w.count("reopen"), 1);
  m.focus(w.t0 + 12s);
  EXPECT_EQ(w.count("reopen"), 1);
  w.focusOK = true;
  m.focus(w.t0 + 30s);
  EXPECT_EQ(w.count("reopen"), 1);

  World bad;
  auto ports = bad.ports();
  ports.reopenWindow = []() -> Result<> { return fail("the browser is gone"); };
  ShellMachine b(ports, "Ferrowynd", bad.t0);
  b.focus(bad.t0);
  EXPECT_EQ(bad.calls.back(), "balloon Couldn't open the launcher window | the browser is gone");
}

TEST(ShellMachine, PromptAnswers) {
  struct Case {
    std::string answer;
    bool remember;
    bool quits;
    std::string stored;
  };
  const Case cases[] = {
      {"yes", true, true, "quit"}, {"no", true, false, "background"}, {"no", false, false, ""}};
  for (const auto& c : cases) {
    World w;
    w.promptOK = true;
    ShellMachine m(w.ports(), "Ferrowynd", w.t0);
    m.answered("yes", false); // not asking: ignored
    EXPECT_FALSE(m.quitting());
    w.connect(w.t0);
    m.tick(w.t0);
    w.window = false;
    w.disconnect(w.t0 + 1s);
    m.tick(w.t0 + 2s);
    ASSERT_EQ(m.state(), ShellMachine::Asking);
    m.answered(c.answer, c.remember);
    EXPECT_EQ(m.quitting(), c.quits);
    EXPECT_EQ(w.closeAction, c.stored);
  }
  // The page coming back while the prompt is up closes it.
  World w;
  w.promptOK = true;
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  w.connect(w.t0);
  m.tick(w.t0);
  w.window = false;
  w.disconnect(w.t0 + 1s);
  m.tick(w.t0 + 2s);
  w.connect(w.t0 + 3s);
  m.tick(w.t0 + 3s);
  EXPECT_EQ(m.state(), ShellMachine::Open);
  EXPECT_EQ(w.calls.back(), "close prompt");
}

TEST(ShellMachine, QuitSignalAndMenuLabels) {
  World w;
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  m.tick(w.t0);
  EXPECT_EQ(w.menuPlaying, std::optional<bool>(false));
  w.playing = true;
  m.tick(w.t0 + 250ms);
  EXPECT_EQ(w.menuPlaying, std::optional<bool>(true));
  w.quitSignal = true;
  m.tick(w.t0 + 500ms);
  EXPECT_TRUE(m.quitting());
  EXPECT_FALSE(m.failed());
}

TEST(Shell, PostedWorkRunsOnTheLoopAndQuitEndsIt) {
  World w;
  w.connect(ShellClock::now());
  Shell s(w.ports(), "Ferrowynd");
  std::vector<int> order;
  std::thread other([&] {
    s.post([&] { order.push_back(1); });
    s.post([&] { order.push_back(2); });
    s.requestQuit();
  });
  auto r = s.run();
  other.join();
  EXPECT_TRUE(r);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace fy
