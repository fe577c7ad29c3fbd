/*
 * Drives ShellMachine by hand through a World of flags that stands in for its ports, passing
 * explicit time points so each timeout in the rules is checked on both sides of its limit. World's
 * ports are lambdas that read its fields and log each action into `calls` as text, so a test
 * checks what the shell did by matching those strings or counting their prefixes. The lambdas
 * capture the World, so each test builds its World before the machine and keeps it alive as long.
 * The last test runs the real Shell loop, with a second thread posting work to it.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

using namespace std::chrono_literals;

// A desktop made of flags: the page's stream, the window, the game, and what the shell asked for.
struct World {
  ShellClock::time_point t0 = ShellClock::now();
  // The page has not connected yet, so the machine stays Waiting until connect is called; the
  // stamp is the time the stream last changed, which the reload grace and the hang limit are
  // measured from.
  EventStats stats{0, false, t0};
  bool quitSignal = false, playing = false, window = true, promptOK = false, focusOK = false;
  bool tray = true, desktopGone = false;
  // What reopenWindow returns: true counts as a browser started, false as a window that was only
  // brought forward, which the throttle does not count.
  Result<bool> reopened = true; // a browser was started
  std::string busy, closeAction;
  std::vector<std::string> calls;
  // The last value the machine passed to trayMenu; it stays empty until a tick reports the playing
  // state.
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
    p.reopenWindow = [this] {
      calls.push_back("reopen");
      return reopened;
    };
    p.showPrompt = [this] {
      calls.push_back("prompt");
      return promptOK;
    };
    p.closePrompt = [this] { calls.push_back("close prompt"); };
    p.trayHost = [this] { return tray; };
    p.desktopGone = [this] { return desktopGone; };
    p.trayShow = [this](const std::string& tip) { calls.push_back("tray " + tip); };
    p.trayHide = [this] { calls.push_back("tray off"); };
    p.trayMenu = [this](bool pl) { menuPlaying = pl; };
    p.balloon = [this](const std::string& t, const std::string& x, bool offerQuit) {
      calls.push_back("balloon " + t + " | " + x + (offerQuit ? " [Open, Quit]" : ""));
    };
    return p;
  }
  void connect(ShellClock::time_point at) { stats = {1, true, at}; }
  void disconnect(ShellClock::time_point at) { stats = {0, true, at}; }
  // The page connects at `at`; a second later the player closes the window.
  void openAndClose(ShellMachine& m, ShellClock::time_point at) {
    window = true;
    connect(at);
    m.tick(at);
    window = false;
    disconnect(at + 1s);
    // At at + 2s the page has been gone 1s, more than the 700 ms reload grace, so this tick runs
    // the close rules.
    m.tick(at + 2s);
  }
  int count(const std::string& prefix) const {
    // rfind with position 0 only matches at the start, so this counts calls that begin with the
    // prefix.
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
};

TEST(ShellMachine, PageThatNeverConnectsFailsAfter30Seconds) {
  World w;
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  // 29s is before the deadline of t0 + 30s; the tick 1 ms past it finds the page never connected,
  // so the machine gives up and marks the failure.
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
  // 699 ms since the disconnect is not more than the 700 ms grace, so the missing window is not
  // yet taken as a close.
  m.tick(w.t0 + 10s + 699ms);
  EXPECT_FALSE(m.quitting());
  w.connect(w.t0 + 10s + 600ms);
  w.window = true;
  m.tick(w.t0 + 11s);
  EXPECT_FALSE(m.quitting());
  // A real close: gone for longer than the grace.
  w.window = false;
  w.disconnect(w.t0 + 20s);
  // 701 ms exceeds the grace and closeAction is quit, so the machine quits without marking a
  // failure.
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
    // The quit case is left Open while it quits, so the state is compared only for the others.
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
  // The tray tip is set on each close, but the balloon is sent only the first time.
  EXPECT_EQ(w.count("tray Ferrowynd Launcher is running. Click to open it."), 2);
  EXPECT_EQ(
      w.count(
          "balloon Ferrowynd is still running | Click the Ferrowynd icon in the tray to open the launcher "
          "again, or right-click it to quit."),
      1);
  w.connect(w.t0 + 30s);
  m.tick(w.t0 + 30s);
  EXPECT_EQ(m.state(), ShellMachine::Open);
  // A page that returns while InTray hides the tray icon and puts the machine back to Open.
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
    // At 90s the page has been silent 89s, not more than kPageGone; at 91s + 1 ms it is 90s + 1
    // ms, so only the case that is neither playing nor busy quits.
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
  // notify only queues while InTray; in Waiting and Open no due time is set.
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
  // Each note moves the due time, so it counts from the last one: 3.6s + 1.2s.
  EXPECT_EQ(*m.noteDue(), w.t0 + 3s + 600ms + ShellMachine::kNoteDelay);
  m.flushNotes();
  // One balloon: the first note's title and text, with the count of the other two added to the
  // title.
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
  // 9s after windowOpened passes the 8s throttle; the start sets openedAt_ to 9s, so the click at
  // 12s, only 3s later, is held back.
  m.focus(w.t0 + 9s);
  EXPECT_EQ(w.count("reopen"), 1);
  m.focus(w.t0 + 12s);
  EXPECT_EQ(w.count("reopen"), 1);
  w.focusOK = true;
  // A window found by focusWindow returns before any reopen, whatever the throttle.
  m.focus(w.t0 + 30s);
  EXPECT_EQ(w.count("reopen"), 1);

  World bad;
  auto ports = bad.ports();
  ports.reopenWindow = []() -> Result<bool> { return fail("the browser is gone"); };
  ShellMachine b(ports, "Ferrowynd", bad.t0);
  // A failed reopen is reported at once in a balloon carrying the error's text.
  b.focus(bad.t0);
  EXPECT_EQ(bad.calls.back(), "balloon Couldn't open the launcher window | the browser is gone");
}

TEST(ShellMachine, OnlyABrowserStartedCountsAndOneThatShowsNothingIsReported) {
  World w;
  w.closeAction = "background";
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  w.openAndClose(m, w.t0);
  ASSERT_EQ(m.state(), ShellMachine::InTray);
  w.calls.clear();

  // The window turned up between the look and the open: it was brought forward, nothing was started, and
  // the next click is not held back.
  w.reopened = false;
  // A reopen that returns false sets neither openedAt_ nor reopenDue_, so the click at 4s reopens
  // again.
  m.focus(w.t0 + 3s);
  m.focus(w.t0 + 4s);
  EXPECT_EQ(w.count("reopen"), 2);

  // A real start holds clicks back for a while, and gives its window time to show.
  w.reopened = true;
  // This start sets openedAt_ to 5s and reopenDue_ to 25s; the click at 6s, 1s later, falls in the
  // throttle.
  m.focus(w.t0 + 5s);
  m.focus(w.t0 + 6s);
  EXPECT_EQ(w.count("reopen"), 3);
  // With no subscriber and no window, checkReopen waits for the due time itself, then reports once
  // and clears reopenDue_, so the tick at 40s stays quiet.
  m.tick(w.t0 + 5s + ShellMachine::kReopenWait - 1ms);
  EXPECT_EQ(w.count("balloon"), 0);
  m.tick(w.t0 + 5s + ShellMachine::kReopenWait);
  EXPECT_EQ(w.calls.back(),
            "balloon Couldn't open the launcher window | the browser didn't show it — try again in a moment");
  m.tick(w.t0 + 40s);
  EXPECT_EQ(w.count("balloon"), 1);

  // A window, or the page, that comes in time is all that was asked for.
  for (bool page : {false, true}) {
    SCOPED_TRACE(page ? "the page came" : "the window came");
    auto at = w.t0 + (page ? 100s : 60s);
    w.calls.clear();
    w.window = false;
    // 60s and 100s are each more than 8s after the last start, so both clicks reopen.
    m.focus(at);
    ASSERT_EQ(w.count("reopen"), 1);
    if (page) {
      w.connect(at + 2s);
    } else {
      w.window = true;
    }
    m.tick(at + 2s);
    if (page) {
      w.window = false;
      w.disconnect(at + 3s);
    }
    // Either sighting at at + 2s already cleared reopenDue_, so this later tick sends no failure
    // balloon.
    m.tick(at + ShellMachine::kReopenWait + 1s);
    EXPECT_EQ(w.count("balloon Couldn't"), 0);
  }
}

TEST(ShellMachine, WithoutATrayTheLauncherIsNeverLeftOutOfReach) {
  struct Case {
    const char* what;
    std::string action;
    bool tray;
    bool quits;
    std::vector<std::string> told; // per close, the two closes in a row
  };
  const std::string tray =
      "balloon Ferrowynd is still running | Click the Ferrowynd icon in the tray to open "
      "the launcher again, or right-click it to quit.";
  const std::string noTray =
      "balloon Ferrowynd Launcher | Ferrowynd Launcher is still running. Start it again "
      "to reopen it. [Open, Quit]";
  const Case cases[] = {
      {"ask, with a tray", "", true, false, {tray}},
      {"ask, without a tray", "", false, true, {}},
      {"background, with a tray: told once", "background", true, false, {tray}},
      {"background, without a tray: told each time", "background", false, false, {noTray, noTray}},
      {"quit, without a tray", "quit", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.closeAction = c.action;
    w.tray = c.tray;
    ShellMachine m(w.ports(), "Ferrowynd", w.t0);
    // The second round is skipped once the first close has quit.
    for (int round = 0; round < 2 && !m.quitting(); ++round)
      w.openAndClose(m, w.t0 + std::chrono::seconds(10 * round));
    EXPECT_EQ(m.quitting(), c.quits);
    EXPECT_FALSE(m.failed());
    std::vector<std::string> told;
    for (const auto& call : w.calls)
      if (call.starts_with("balloon")) told.push_back(call);
    EXPECT_EQ(told, c.told);
  }

  // Kept running from the close prompt, without a tray.
  World w;
  w.promptOK = true;
  w.tray = false;
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  w.openAndClose(m, w.t0);
  ASSERT_EQ(m.state(), ShellMachine::Asking);
  // Answering no moves the machine to the tray; without a tray that sends the balloon offering
  // Open and Quit.
  m.answered("no", false);
  EXPECT_EQ(m.state(), ShellMachine::InTray);
  EXPECT_EQ(w.calls.back(), noTray);
}

TEST(ShellMachine, ALostDesktopEndsTheLauncherAsQuitDoes) {
  for (auto state : {ShellMachine::Waiting, ShellMachine::Open, ShellMachine::InTray}) {
    SCOPED_TRACE(state);
    World w;
    w.closeAction = "background";
    w.playing = true; // not even a game keeps it
    ShellMachine m(w.ports(), "Ferrowynd", w.t0);
    if (state != ShellMachine::Waiting) {
      w.connect(w.t0);
      m.tick(w.t0);
    }
    if (state == ShellMachine::InTray) {
      w.window = false;
      w.disconnect(w.t0 + 1s);
      m.tick(w.t0 + 2s);
    }
    ASSERT_EQ(m.state(), state);
    w.desktopGone = true;
    // desktopGone is checked before the state's own rules, so every state quits, and quit hides
    // the tray once.
    m.tick(w.t0 + 3s);
    EXPECT_TRUE(m.quitting());
    EXPECT_FALSE(m.failed());
    EXPECT_EQ(w.count("tray off"), 1);
  }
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
    // answered does nothing outside Asking.
    m.answered("yes", false); // not asking: ignored
    EXPECT_FALSE(m.quitting());
    w.openAndClose(m, w.t0);
    ASSERT_EQ(m.state(), ShellMachine::Asking);
    m.answered(c.answer, c.remember);
    EXPECT_EQ(m.quitting(), c.quits);
    // Only a remembered answer is stored; with remember false closeAction stays empty, as the
    // World began.
    EXPECT_EQ(w.closeAction, c.stored);
  }
  // The page coming back while the prompt is up closes it.
  World w;
  w.promptOK = true;
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  w.openAndClose(m, w.t0);
  w.connect(w.t0 + 3s);
  m.tick(w.t0 + 3s);
  EXPECT_EQ(m.state(), ShellMachine::Open);
  EXPECT_EQ(w.calls.back(), "close prompt");
}

TEST(ShellMachine, QuitSignalAndMenuLabels) {
  World w;
  ShellMachine m(w.ports(), "Ferrowynd", w.t0);
  m.tick(w.t0);
  // The first tick always reports, since menuPlaying_ starts empty; later ticks report only when
  // playing changes.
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
  // The page counts as connected, so a tick that runs before the quit moves to Open rather than
  // waiting on the 30s deadline.
  w.connect(ShellClock::now());
  Shell s(w.ports(), "Ferrowynd");
  std::vector<int> order;
  // Posts from this thread queue up even before run starts; the loop runs them in order on its own
  // thread, and the posted quit ends it.
  std::thread other([&] {
    s.post([&] { order.push_back(1); });
    s.post([&] { order.push_back(2); });
    s.requestQuit();
  });
  auto r = s.run();
  other.join();
  // run succeeds because the quit came from the request, not from the first-connect deadline.
  EXPECT_TRUE(r);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace fy
