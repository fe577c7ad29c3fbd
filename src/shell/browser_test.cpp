#include "shell/browser.h"

#include "platform/bus_testing.h"

#include "platform/process.h"
#include "shell/x11.h"
#include "util/files.h"
#include "util/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace fy {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <class F> bool waitFor(std::chrono::milliseconds limit, F&& done) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

void writeScript(const fs::path& p, const std::string& body, const std::string& shell = "/bin/sh") {
  ASSERT_TRUE(writeFile(p, "#!" + shell + "\n" + body, 0755));
}

std::vector<std::string> lines(const fs::path& p) {
  std::vector<std::string> out;
  auto text = readFile(p);
  if (!text) return out;
  size_t start = 0;
  while (start < text->size()) {
    size_t nl = text->find('\n', start);
    if (nl == std::string::npos) nl = text->size();
    out.push_back(text->substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// ---- discovery ----

enum Kind { Exec, Plain, Folder, LinkToExec, Dangling };

struct Entry {
  const char* name;
  Kind kind;
};

void make(const fs::path& dir, const Entry& e) {
  fs::create_directories(dir);
  auto p = dir / e.name;
  switch (e.kind) {
  case Exec:
    writeScript(p, "exit 0\n");
    break;
  case Plain:
    ASSERT_TRUE(writeFile(p, "#!/bin/sh\n", 0644));
    break;
  case Folder:
    fs::create_directories(p);
    break;
  case LinkToExec:
    writeScript(dir / (std::string(e.name) + ".real"), "exit 0\n");
    fs::create_symlink(dir / (std::string(e.name) + ".real"), p);
    break;
  case Dangling:
    fs::create_symlink(dir / "nowhere", p);
    break;
  }
}

TEST(BrowserDiscovery, PreferenceAndWhatCounts) {
  struct Case {
    const char* what;
    std::vector<Entry> onPath;
    std::vector<Entry> installed; // stand-ins for the fixed install paths, in their order
    std::optional<Entry> chosen;  // FERROWYND_BROWSER, made in own/
    bool chosenRelative;
    std::string want; // bin/NAME, opt/NAME, own/NAME or ""
  };
  const std::vector<Case> cases = {
      {"nothing installed", {}, {}, std::nullopt, false, ""},
      {"every browser on PATH",
       {{"chromium-browser", Exec},
        {"chromium", Exec},
        {"brave-browser", Exec},
        {"google-chrome-stable", Exec},
        {"google-chrome", Exec},
        {"microsoft-edge-stable", Exec},
        {"microsoft-edge", Exec}},
       {},
       std::nullopt,
       false,
       "bin/microsoft-edge"},
      {"edge stable before chrome",
       {{"google-chrome", Exec}, {"microsoft-edge-stable", Exec}},
       {},
       std::nullopt,
       false,
       "bin/microsoft-edge-stable"},
      {"chrome stable before brave",
       {{"brave-browser", Exec}, {"google-chrome-stable", Exec}},
       {},
       std::nullopt,
       false,
       "bin/google-chrome-stable"},
      {"brave before chromium",
       {{"chromium-browser", Exec}, {"chromium", Exec}, {"brave-browser", Exec}},
       {},
       std::nullopt,
       false,
       "bin/brave-browser"},
      {"chromium before chromium-browser",
       {{"chromium-browser", Exec}, {"chromium", Exec}},
       {},
       std::nullopt,
       false,
       "bin/chromium"},
      {"not executable and folders are skipped",
       {{"microsoft-edge", Plain}, {"google-chrome", Folder}, {"chromium-browser", Exec}},
       {},
       std::nullopt,
       false,
       "bin/chromium-browser"},
      {"a link counts by what it points at",
       {{"microsoft-edge", Dangling}, {"google-chrome", LinkToExec}},
       {},
       std::nullopt,
       false,
       "bin/google-chrome"},
      {"install paths after PATH",
       {{"chromium-browser", Exec}},
       {{"msedge", Exec}},
       std::nullopt,
       false,
       "bin/chromium-browser"},
      {"install paths in order, unusable ones skipped",
       {},
       {{"msedge", Plain}, {"chrome", Folder}, {"brave", Exec}, {"chromium", Exec}},
       std::nullopt,
       false,
       "opt/brave"},
      {"override wins",
       {{"microsoft-edge", Exec}},
       {{"msedge", Exec}},
       Entry{"mine", Exec},
       false,
       "own/mine"},
      {"relative override ignored", {{"chromium", Exec}}, {}, Entry{"mine", Exec}, true, "bin/chromium"},
      {"non-executable override ignored",
       {{"chromium", Exec}},
       {},
       Entry{"mine", Plain},
       false,
       "bin/chromium"},
      {"folder override ignored", {{"chromium", Exec}}, {}, Entry{"mine", Folder}, false, "bin/chromium"},
      {"override through a link", {}, {}, Entry{"mine", LinkToExec}, false, "own/mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::create_directories(dir / "bin");
    for (const auto& e : c.onPath)
      make(dir / "bin", e);
    std::vector<std::string> installed;
    for (const auto& e : c.installed) {
      make(dir / "opt", e);
      installed.push_back((dir / "opt" / e.name).string());
    }
    std::vector<const char*> installPaths;
    for (const auto& p : installed)
      installPaths.push_back(p.c_str());
    std::optional<std::string> chosen;
    if (c.chosen) {
      make(dir / "own", *c.chosen);
      chosen = c.chosenRelative ? fs::relative(dir / "own" / c.chosen->name).string()
                                : (dir / "own" / c.chosen->name).string();
    }
    testing::ScopedEnv path("PATH", (dir / "bin").string());
    testing::ScopedEnv override("FERROWYND_BROWSER", chosen);
    std::string want = c.want.empty() ? "" : (dir / c.want).string();
    EXPECT_EQ(findBrowser(installPaths), want);
  }
}

// ---- starting the browser (a script stands in for it; no display, so no window is looked for) ----

struct FakeBrowser : ::testing::Test {
  testing::TempDir dir;
  testing::ScopedEnv noDisplay{"DISPLAY", std::nullopt};
  fs::path script = dir / "browser";
};

TEST_F(FakeBrowser, ExactArgumentsCleanSignalsQuietOutput) {
  // The script's signal mask as it started, its own descriptors, then its arguments one a line. Bash, since
  // dash clears the signal mask it was given. The mask is read first and with builtins only: while bash
  // starts a child it blocks signals for a moment, and a child reading the mask could catch that.
  auto out = [&](const char* name) { return " > '" + (dir / name).string() + "'\n"; };
  writeScript(script,
              "while read -r l; do case $l in SigBlk*) printf '%s\\n' \"$l\";; esac; done < /proc/$$/status" +
                  out("mask") + "printf '%s\\n' \"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\"" +
                  out("fds") + "for a in \"$@\"; do printf '%s\\n' \"$a\"; done" + out("args"),
              "/bin/bash");
  // Arguments a shell would split or expand must arrive untouched.
  std::string address = "http://127.0.0.1:41234/start?code=a b'$HOME";
  auto profile = dir / "pro file";
  AppWindow app(script.string(), profile, address, "Ferrowynd Launcher");

  // The launcher blocks its stop signals; the browser must not inherit that.
  sigset_t stops, old;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  auto opened = app.Open();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_GT(app.pid(), 0);
  ASSERT_TRUE(waitFor(10s, [&] { return app.exited(); }));

  const std::vector<std::string> want = {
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
  EXPECT_EQ(lines(dir / "args"), want);
  auto mask = lines(dir / "mask");
  ASSERT_EQ(mask.size(), 1u);
  auto blocked = std::strtoull(mask[0].c_str() + mask[0].find(':') + 1, nullptr, 16);
  EXPECT_EQ(blocked & ((1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1))), 0u) << mask[0];
  EXPECT_EQ(lines(dir / "fds"), (std::vector<std::string>{"/dev/null", "/dev/null"}));

  // Ended: without a display the window counts as gone, and the next Open starts it again.
  EXPECT_FALSE(app.window());
  ASSERT_TRUE(app.Open("http://127.0.0.1:41234/start?code=second"));
  ASSERT_TRUE(waitFor(10s, [&] { return app.exited(); }));
  auto again = lines(dir / "args");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0], "--app=http://127.0.0.1:41234/start?code=second");
}

TEST_F(FakeBrowser, OneBrowserAtATimeAndCloseEndsIt) {
  writeScript(script, "echo \"$1\" >> '" + (dir / "starts").string() + "'\nexec sleep 30\n");
  AppWindow app(script.string(), dir / "profile", "http://a/1", "Ferrowynd Launcher");
  EXPECT_TRUE(app.exited());
  EXPECT_FALSE(app.window());
  ASSERT_TRUE(app.Open());
  ASSERT_TRUE(waitFor(10s, [&] { return lines(dir / "starts").size() == 1; }));
  EXPECT_FALSE(app.exited());
  EXPECT_TRUE(app.window()); // no display: the running browser stands for its window

  // A second browser on the same profile would only pass the address to the first and quit.
  ASSERT_TRUE(app.Open("http://a/2"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lines(dir / "starts"), std::vector<std::string>{"--app=http://a/1"});

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(app.Close()); // SIGTERM ends it when asked
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(app.exited());
  EXPECT_FALSE(app.window());
  EXPECT_FALSE(app.Focus());

  ASSERT_TRUE(app.Open("http://a/3"));
  ASSERT_TRUE(waitFor(10s, [&] { return lines(dir / "starts").size() == 2; }));
  EXPECT_EQ(lines(dir / "starts").back(), "--app=http://a/3");
  // The destructor ends this one.
}

TEST_F(FakeBrowser, ABrowserThatWillNotEndIsKilled) {
  writeScript(script, "trap '' TERM\nexec sleep 30\n");
  AppWindow app(script.string(), dir / "profile", "http://a/1", "Ferrowynd Launcher");
  ASSERT_TRUE(app.Open());
  std::this_thread::sleep_for(200ms); // past the trap
  EXPECT_FALSE(app.Close());
  EXPECT_TRUE(app.exited());
  pid_t pid = app.pid();
  EXPECT_NE(::kill(pid, 0), 0) << "the browser is still there or was left a zombie";
}

TEST_F(FakeBrowser, OpenErrors) {
  struct Case {
    const char* what;
    std::string browser;
    std::string address;
    const char* error;
  };
  const Case cases[] = {
      {"no browser", "", "http://a/1", "no browser was found"},
      {"browser gone since it was found", (dir / "missing").string(), "http://a/1",
       "could not start the browser"},
      {"no address", "/bin/true", "", "no address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppWindow app(c.browser, dir / "profile", c.address, "Ferrowynd Launcher");
    auto r = app.Open();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text;
    EXPECT_TRUE(app.exited());
    EXPECT_FALSE(app.window());
    EXPECT_TRUE(app.Close());
  }
}

// ---- a browser left holding the profile ----

// Helper programs run in their own process group and are ended with it (browsers leave helpers behind).
using fy::testing::Child;

// Starts argv with this process's environment; `fd3`, when given, becomes its descriptor 3. Output: `out` or
// /dev/null.
Child start(const std::vector<std::string>& argv, int fd3 = -1, int out = -1) {
  Child c;
  auto prog = argv[0].find('/') == std::string::npos ? findOnPath(argv[0]) : fs::path(argv[0]);
  if (prog.empty()) return c;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  c.start(prog, {argv.begin() + 1, argv.end()}, env, "/dev/null", {.outFd = out, .fd3 = fd3});
  return c;
}

// Starts argv as an orphan in a session of its own, as a browser is once its launcher has been killed, and
// returns its process id.
pid_t orphan(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execve(args[0], args.data(), environ);
      ::_exit(127);
    }
    (void)!::write(fds[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t pid = -1;
  if (middle > 0) {
    (void)!::read(fds[0], &pid, sizeof pid);
    ::waitpid(middle, nullptr, 0);
  }
  ::close(fds[0]);
  return pid;
}

// Running and not a zombie (an orphan waits to be reaped by a parent that is not ours).
bool alive(pid_t pid) {
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  return stat && stat->size() > stat->rfind(')') + 2 && (*stat)[stat->rfind(')') + 2] != 'Z';
}

std::string hostName() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

TEST_F(FakeBrowser, ABrowserLeftHoldingTheProfileIsEndedFirst) {
  const fs::path profile = dir / "profile";
  const std::string profileArg = "--user-data-dir=" + profile.string();
  fs::create_directories(profile);
  auto holder = dir / "holder";
  writeScript(holder, "trap 'exit 0' TERM\nwhile :; do sleep 1; done\n");
  auto stubborn = dir / "stubborn";
  writeScript(stubborn, "trap '' TERM\nwhile :; do sleep 1; done\n");
  writeScript(script, "echo \"$1\" >> '" + (dir / "starts").string() + "'\nexec sleep 30\n");

  enum Start { Orphan, OurChild };
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    Start how;
    std::string host; // in the lock
    bool ended;
  };
  const Case cases[] = {
      {"left by a killed launcher", {"/bin/sh", holder.string(), profileArg}, Orphan, hostName(), true},
      {"one that ignores SIGTERM", {"/bin/sh", stubborn.string(), profileArg}, Orphan, hostName(), true},
      {"the lock is another machine's", {"/bin/sh", holder.string(), profileArg}, Orphan, "elsewhere", false},
      {"the number now belongs to another program", {"/bin/sleep", "30"}, Orphan, hostName(), false},
      {"a running launcher's own browser",
       {"/bin/sh", holder.string(), profileArg},
       OurChild,
       hostName(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "starts");
    pid_t pid = -1;
    Child child;
    if (c.how == Orphan) {
      pid = orphan(c.argv);
    } else {
      child = start(c.argv);
      pid = child.pid();
    }
    ASSERT_GT(pid, 0);
    fs::remove(profile / "SingletonLock");
    fs::create_symlink(c.host + "-" + std::to_string(pid), profile / "SingletonLock");
    // Started: it runs the program asked for, no longer a copy of this one.
    ASSERT_TRUE(waitFor(5s, [&] {
      auto cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
      return cmdline && cmdline->starts_with(c.argv[0] + '\0');
    }));

    AppWindow app(script.string(), profile, "http://a/1", "Ferrowynd Launcher");
    ASSERT_TRUE(app.Open());
    EXPECT_EQ(!alive(pid), c.ended);
    ASSERT_TRUE(waitFor(10s, [&] { return lines(dir / "starts").size() == 1; })) << "ours did not start";
    EXPECT_TRUE(app.Close());
    if (c.how == Orphan) ::kill(pid, SIGKILL);
  }
}

// ---- a real X server ----

// What a program prints (the X tools, which look at the server independently of the code under test).
std::string output(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  Child c = start(argv, -1, fds[1]);
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  return text;
}

std::string hex(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", id);
  return buf;
}

std::vector<unsigned long> ids(const std::string& text) {
  std::vector<unsigned long> out;
  for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
    out.push_back(std::strtoul(text.c_str() + at, nullptr, 16));
  return out;
}

bool has(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

std::string props(unsigned long w) {
  return output({"xprop", "-id", hex(w), "_NET_WM_PID", "_NET_WM_NAME", "_NET_WM_STATE"});
}
std::string mapState(unsigned long w) {
  auto info = output({"xwininfo", "-id", hex(w)});
  auto at = info.find("Map State: ");
  return at == std::string::npos ? "gone" : info.substr(at + 11, info.find('\n', at) - at - 11);
}
bool maximised(unsigned long w) {
  auto p = props(w);
  return has(p, "_NET_WM_STATE_MAXIMIZED_VERT") && has(p, "_NET_WM_STATE_MAXIMIZED_HORZ");
}
std::vector<unsigned long> rootIds(const char* property) {
  auto text = output({"xprop", "-root", property});
  return has(text, "window id") ? ids(text) : std::vector<unsigned long>{};
}
bool listed(unsigned long w) {
  auto list = rootIds("_NET_CLIENT_LIST");
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Xvfb on a free display chosen by the server itself, and DISPLAY pointing at it.
struct XServer {
  Child server;
  std::optional<testing::ScopedEnv> display;

  bool boot() {
    if (findOnPath("Xvfb").empty()) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    server = start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x800x24"},
                   fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buf[16];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    display.emplace("DISPLAY", ":" + number.substr(0, number.find('\n')));
    return true;
  }
};

// A connection of the test's own, to make plain windows as any other program would.
struct TestClient {
  Display* d = XOpenDisplay(nullptr);
  ~TestClient() {
    if (d) XCloseDisplay(d);
  }

  Window window(const char* netName, const char* wmName, long pid) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    if (netName)
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(netName),
                      static_cast<int>(std::strlen(netName)));
    if (wmName) XStoreName(d, w, wmName); // type STRING: Latin-1
    if (pid)
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  }
};

TEST(X11Connection, FindsOnlyTheWindowWithTheTitleAndTheOwner) {
  XServer x;
  ASSERT_TRUE(x.boot()) << "Xvfb could not be started (package xvfb)";
  const long me = ::getpid();
  const long other = 1;
  struct Win {
    const char* netName;
    const char* wmName;
    long pid;
  };
  struct Case {
    const char* what;
    std::vector<Win> windows;
    int found; // index into windows, -1 for none
  };
  const Case cases[] = {
      {"the title in another program's window", {{"Ferrowyndé Launcher", nullptr, other}}, -1},
      {"our program, another title", {{"Ferrowyndé Settings", nullptr, me}}, -1},
      {"no owner given", {{"Ferrowyndé Launcher", nullptr, 0}}, -1},
      {"title shorter than asked for", {{"Ferrowyndé Laun", nullptr, me}}, -1},
      {"ours, the page's title following", {{"Ferrowyndé Launcher — Play", nullptr, me}}, 0},
      {"the look-alike first, ours after",
       {{"Ferrowyndé Launcher", nullptr, other}, {"Ferrowyndé Launcher", nullptr, me}},
       1},
      {"only the old name property, in Latin-1", {{nullptr, "Ferrowynd\xe9 Launcher", me}}, 0},
  };
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TestClient client; // its windows go when it disconnects
    ASSERT_TRUE(client.d);
    std::vector<Window> made;
    for (const auto& w : k.windows)
      made.push_back(client.window(w.netName, w.wmName, w.pid));
    auto found = c->find("Ferrowyndé Launcher", static_cast<pid_t>(me));
    if (k.found < 0) {
      EXPECT_FALSE(found) << hex(*found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, made[static_cast<size_t>(k.found)]);
      EXPECT_TRUE(c->title(*found).starts_with("Ferrowyndé Launcher"));
      EXPECT_TRUE(c->viewable(*found));
    }
  }
}

int foreignErrors = 0;
int countForeign(Display*, XErrorEvent*) {
  ++foreignErrors;
  return 0;
}

TEST(X11Connection, ErrorsNeverEndTheProcessNorReachOtherConnections) {
  XServer x;
  ASSERT_TRUE(x.boot()) << "Xvfb could not be started (package xvfb)";
  TestClient client;
  ASSERT_TRUE(client.d);
  Window gone = client.window("Ferrowynd Launcher", nullptr, ::getpid());
  XDestroyWindow(client.d, gone);
  XSync(client.d, False);

  // Another part of the program has its own handler; ours must leave its errors to it.
  XErrorHandler before = XSetErrorHandler(countForeign);
  foreignErrors = 0;
  {
    auto c = x11::Connection::open();
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->pid(gone));
    EXPECT_EQ(c->title(gone), "");
    EXPECT_FALSE(c->viewable(gone));
    EXPECT_FALSE(c->withdraw(gone));
    EXPECT_FALSE(c->show(gone));
    EXPECT_FALSE(c->close(gone));
    EXPECT_FALSE(c->lost());
    EXPECT_EQ(foreignErrors, 0);
    // Still usable after the errors.
    Window live = client.window("Ferrowynd Launcher", nullptr, ::getpid());
    EXPECT_EQ(c->find("Ferrowynd Launcher", ::getpid()), live);

    XMapWindow(client.d, gone);
    XSync(client.d, False);
    EXPECT_EQ(foreignErrors, 1);
  }
  XSetErrorHandler(before);
}

TEST(X11Connection, ALostServerIsNotFatal) {
  XServer x;
  ASSERT_TRUE(x.boot()) << "Xvfb could not be started (package xvfb)";
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  x.server.stop();
  EXPECT_FALSE(c->find("Ferrowynd Launcher", ::getpid()));
  EXPECT_FALSE(c->show(1234));
  EXPECT_TRUE(c->lost());
  c.reset();
  EXPECT_FALSE(x11::Connection::open());
}

// A script stands in for the browser, and the test makes the windows the browser would.
TEST(AppWindowX11, ABrowserWithoutOurWindowIsStartedAgainAndItsWindowFound) {
  XServer x;
  ASSERT_TRUE(x.boot()) << "Xvfb could not be started (package xvfb)";
  testing::TempDir dir;
  auto script = dir / "browser";
  // With "handoff" there, a start only hands its address over and ends, as a browser does while another one
  // runs on the profile; without it, the start runs on.
  writeScript(script, "echo \"$$ $1\" >> '" + (dir / "starts").string() + "'\n[ -e '" +
                          (dir / "handoff").string() + "' ] && exit 0\nexec sleep 30\n");
  auto starts = [&] { return lines(dir / "starts"); };
  AppWindow app(script.string(), dir / "profile", "http://a/1", "Ferrowynd Launcher");
  ASSERT_TRUE(app.Open());
  ASSERT_TRUE(waitFor(10s, [&] { return starts().size() == 1; }));
  const pid_t first = app.pid();
  TestClient client;
  ASSERT_TRUE(client.d);
  Window shown = client.window("Ferrowynd Launcher", nullptr, first);
  auto again = app.Open("http://a/again");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "our window was there, so nothing had to start";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(starts().size(), 1u);

  // The player closed our window, and the browser runs on: it shows a window of its own, or is still closing.
  XDestroyWindow(client.d, shown);
  XSync(client.d, False);
  EXPECT_FALSE(app.window());
  EXPECT_FALSE(app.Focus());
  ASSERT_TRUE(writeFile(dir / "handoff", ""));
  auto reopened = app.Open("http://a/2");
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(*reopened);
  ASSERT_TRUE(waitFor(10s, [&] { return starts().size() == 2; })) << "the browser was not started again";
  EXPECT_TRUE(starts()[1].ends_with(" --app=http://a/2")) << starts()[1];
  // The running browser took the address; its new window carries its own id.
  Window handedOver = client.window("Ferrowynd Launcher", nullptr, first);
  EXPECT_TRUE(app.window());
  EXPECT_EQ(app.windowId(), handedOver);
  EXPECT_TRUE(app.Focus());
  EXPECT_EQ(app.pid(), first);

  // This time the browser ends instead of taking the address, and the new start becomes the browser.
  XDestroyWindow(client.d, handedOver);
  XSync(client.d, False);
  fs::remove(dir / "handoff");
  ASSERT_TRUE(app.Open("http://a/3"));
  ASSERT_TRUE(waitFor(10s, [&] { return starts().size() == 3; }));
  const pid_t second = static_cast<pid_t>(std::stol(starts()[2]));
  ::kill(first, SIGTERM);
  ASSERT_TRUE(waitFor(5s, [&] { return app.pid() == second; }));
  Window itsOwn = client.window("Ferrowynd Launcher", nullptr, second);
  EXPECT_EQ(app.windowId(), itsOwn);
  EXPECT_TRUE(app.Close());
  EXPECT_TRUE(app.exited());
  EXPECT_FALSE(alive(second));
}

TEST(AppWindowX11, TheDisplayGoingAwayIsNoticed) {
  testing::TempDir dir;
  writeScript(dir / "browser", "exec sleep 30\n");
  {
    testing::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    AppWindow app((dir / "browser").string(), dir / "profile", "http://a/1", "Ferrowynd Launcher");
    ASSERT_TRUE(app.Open());
    EXPECT_FALSE(app.displayLost()) << "without a display there is none to lose";
  }
  XServer x;
  ASSERT_TRUE(x.boot()) << "Xvfb could not be started (package xvfb)";
  AppWindow app((dir / "browser").string(), dir / "profile", "http://a/1", "Ferrowynd Launcher");
  EXPECT_FALSE(app.displayLost());
  ASSERT_TRUE(app.Open());
  EXPECT_FALSE(app.displayLost());
  x.server.stop();
  EXPECT_TRUE(waitFor(5s, [&] { return app.displayLost(); }));
}

// Debian's chromium under Xvfb and an EWMH window manager: the launcher's browser, and beside it a
// look-alike (the player's own browser on the same page) that must never be touched.
TEST(AppWindowX11, RealBrowserWindow) {
  const fs::path chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) GTEST_SKIP() << "chromium is not installed (scripts/packages.txt)";
  if (findOnPath("openbox").empty() || findOnPath("xprop").empty() || findOnPath("xwininfo").empty())
    GTEST_SKIP() << "openbox and x11-utils are needed (scripts/packages.txt)";
  testing::TempDir dir;
  XServer x;
  ASSERT_TRUE(x.boot()) << "Xvfb could not be started";
  Child wm = start({"openbox", "--sm-disable"});
  ASSERT_TRUE(waitFor(10s, [] {
    auto c = x11::Connection::open();
    return c && c->supports("_NET_CLOSE_WINDOW");
  })) << "openbox did not come up";

  const std::string title = "Ferrowynd Test Launcher";
  const std::string page = "data:text/html,<title>" + title + "</title><p>launcher";
  // As root chromium needs --no-sandbox; the rest keeps it quiet and quick on a bare virtual display.
  const std::vector<std::string> quiet = {"--no-sandbox",
                                          "--disable-gpu",
                                          "--disable-dev-shm-usage",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--no-first-run",
                                          "--password-store=basic",
                                          "--use-mock-keychain"};
  testing::ScopedEnv home("HOME", (dir / "home").string()); // whatever chromium keeps outside its profile

  std::vector<std::string> decoyArgs = {chromium.string()};
  decoyArgs.insert(decoyArgs.end(), quiet.begin(), quiet.end());
  decoyArgs.insert(decoyArgs.end(),
                   {"--user-data-dir=" + (dir / "decoy").string(), "--app=" + page, "--ozone-platform=x11"});
  Child decoy = start(decoyArgs);
  ASSERT_GT(decoy.pid(), 0);
  std::optional<x11::WindowId> theirs;
  ASSERT_TRUE(waitFor(30s, [&] {
    auto c = x11::Connection::open();
    theirs = c ? c->find(title, decoy.pid()) : std::nullopt;
    return theirs && mapState(*theirs) == "IsViewable";
  })) << "the look-alike browser showed no window";

  // The wrapper keeps the pid (exec) and gives chromium a session of its own, so all of its helpers can be
  // ended with it. It drops --start-maximized so that the window starts small and the maximising is ours.
  std::string flags;
  for (const auto& f : quiet)
    flags += f + " ";
  auto wrapper = dir / "browser";
  writeScript(wrapper, "for a do shift; [ \"$a\" = --start-maximized ] || set -- \"$@\" \"$a\"; done\n"
                       "exec setsid " +
                           chromium.string() + " " + flags + "\"$@\"\n");
  struct GroupEnd {
    std::vector<pid_t> leaders;
    ~GroupEnd() {
      for (pid_t leader : leaders)
        ::kill(-leader, SIGKILL);
    }
  } ourGroups; // declared before the window, so it runs after the window's own ending
  AppWindow app(wrapper.string(), dir / "ours", page, title);
  ASSERT_TRUE(app.Open());
  ourGroups.leaders.push_back(app.pid());

  std::optional<x11::WindowId> ours;
  ASSERT_TRUE(waitFor(30s, [&] { return (ours = app.windowId()).has_value(); })) << "no window found";
  EXPECT_NE(*ours, *theirs);
  auto p = props(*ours);
  EXPECT_TRUE(has(p, ("_NET_WM_PID(CARDINAL) = " + std::to_string(app.pid()) + "\n").c_str())) << p;
  EXPECT_TRUE(has(p, ("_NET_WM_NAME(UTF8_STRING) = \"" + title).c_str())) << p;
  EXPECT_TRUE(app.window());

  EXPECT_TRUE(waitFor(25s, [&] { return maximised(*ours); })) << props(*ours);

  app.Hide();
  EXPECT_TRUE(waitFor(5s, [&] { return mapState(*ours) == "IsUnMapped" && !listed(*ours); }))
      << mapState(*ours);
  EXPECT_TRUE(app.window()); // hidden is not gone

  app.Show();
  EXPECT_TRUE(waitFor(5s, [&] {
    auto active = rootIds("_NET_ACTIVE_WINDOW");
    return mapState(*ours) == "IsViewable" && !active.empty() && active[0] == *ours;
  })) << mapState(*ours);
  // Withdrawing drops the window manager's state; the window comes back as it was.
  EXPECT_TRUE(waitFor(5s, [&] { return maximised(*ours); })) << props(*ours);
  EXPECT_TRUE(app.Focus());

  // Closed while hidden, as at a shutdown from the tray: the window manager no longer knows the window.
  app.Hide();
  EXPECT_TRUE(waitFor(5s, [&] { return mapState(*ours) == "IsUnMapped"; }));
  EXPECT_TRUE(app.Close()) << "the browser had to be ended by force";
  EXPECT_TRUE(app.exited());
  EXPECT_FALSE(app.window());
  EXPECT_FALSE(app.Focus());
  EXPECT_EQ(mapState(*ours), "gone");

  // Opened again on the same profile, and closed while shown.
  ASSERT_TRUE(app.Open(page + "<p>again"));
  ourGroups.leaders.push_back(app.pid());
  std::optional<x11::WindowId> again;
  ASSERT_TRUE(waitFor(30s, [&] {
    again = app.windowId();
    return again && mapState(*again) == "IsViewable";
  })) << "no window the second time";
  EXPECT_TRUE(app.Close()) << "the browser had to be ended by force";
  EXPECT_TRUE(app.exited());
  EXPECT_EQ(mapState(*again), "gone");

  // The look-alike went through all of it untouched.
  EXPECT_EQ(mapState(*theirs), "IsViewable");
  EXPECT_TRUE(listed(*theirs));
  EXPECT_FALSE(maximised(*theirs));
  auto t = props(*theirs);
  EXPECT_TRUE(has(t, ("_NET_WM_PID(CARDINAL) = " + std::to_string(decoy.pid()) + "\n").c_str())) << t;
  EXPECT_EQ(::waitpid(decoy.pid(), nullptr, WNOHANG), 0) << "the look-alike browser ended";
}

} // namespace
} // namespace fy
