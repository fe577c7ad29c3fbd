#include "app/entry.h"

#include "platform/linuxplatform.h"
#include "platform/single_instance.h"
#include "platform/urlscheme.h"
#include "service/webapp.h"
#include "service/webserver.h"
#include "shell/browser.h"
#include "shell/desktopbus.h"
#include "shell/shell.h"
#include "startup/browsercache.h"
#include "startup/endpoints.h"
#include "startup/instance.h"
#include "util/http.h"
#include "util/text.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace fy {

namespace {

// Web mode: the core, the loopback server, the browser window and the shell's loop on this thread until the
// player quits. Every failure before the loop runs is returned, and the caller falls back.
// Blocks the stop signals for the life of one interface and gives the old mask back on every way out, so a
// failed web start never leaves the fallback deaf to Ctrl+C.
class StopSignals {
public:
  StopSignals() {
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
      sigaddset(&set_, s);
    // Blocked before any thread exists, so every thread inherits it and only the watcher takes them.
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~StopSignals() {
    // A signal that came after the watcher stopped stays pending; taking it here keeps it from ending the
    // process once unblocked, since the launcher is already on its way out.
    timespec none{0, 0};
    while (sigtimedwait(&set_, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  const sigset_t& set() const { return set_; }

private:
  sigset_t set_{}, old_{};
};

// Web mode: the core, the loopback server, the browser window and the shell's loop on this thread until the
// player quits. Every failure before the loop runs is returned, and the caller falls back.
Result<> runWeb(const std::string& browser, const StartInfo& info) {
  StopSignals stopSignals;

  const Config& cfg = info.config;
  LinuxPlatform platform;
  WebApp app(platform, cfg, info.settingsMessage);
  if (info.classicWanted && app.statusCopy().kind != "err") app.setStatus("info", kClassicNote);
  if (info.link) app.OpenLink(info.link->action, info.link->view);
  auto started = WebServer::Start(app, kDefaultPort);
  if (!started) return fail(started.error());
  WebServer& server = **started;
  auto root = cfg.GameRoot();
  auto profile = root / "launcher-ui" / "browser";
  refreshIconCache(profile, WebServer::iconVersion());
  refreshWebCache(profile);

  AppWindow window(browser, profile, "", cfg.name + " Launcher");
  app.SetWindow(&window);
  DesktopBus* bus = nullptr;
  auto quitLabel = [&cfg](bool playing) {
    return "Quit " + cfg.name + " Launcher" + (playing ? " (closes Minecraft too)" : "");
  };
  ShellPorts ports;
  ports.stats = [&app] { return app.events().Stats(); };
  ports.quitRequested = [&app] { return app.Done(); };
  ports.playing = [&app] { return app.Playing(); };
  ports.busyLabel = [&app] { return app.BusyLabel(); };
  ports.closeAction = [&app] { return app.CloseAction(); };
  ports.setCloseAction = [&app](const std::string& v) { (void)app.SetCloseAction(v); };
  ports.windowExists = [&window] { return window.window(); };
  ports.focusWindow = [&window] { return window.Focus(); };
  ports.reopenWindow = [&window, &server] { return window.Open(server.startAddress()); };
  ports.showPrompt = [] { return false; }; // the close prompt comes with the classic window host
  ports.closePrompt = [] {};
  ports.trayHost = [&bus] { return bus && bus->TrayHost(); };
  ports.trayShow = [&bus](const std::string& tip) {
    if (bus) bus->ShowIcon(tip);
  };
  ports.trayHide = [&bus] {
    if (bus) bus->HideIcon();
  };
  ports.trayMenu = [&bus, &cfg, quitLabel](bool playing) {
    if (bus) bus->SetMenu("Open " + cfg.name + " Launcher", quitLabel(playing));
  };
  // Notifications go out even when no tray took the icon: a desktop without a tray must still tell the
  // player that the launcher kept running.
  ports.balloon = [&bus](const std::string& title, const std::string& text, bool offerQuit) {
    if (bus) bus->Notify(title, text, offerQuit);
  };
  ports.desktopGone = [&bus, &window] { return window.displayLost() || (bus && bus->Lost()); };
  Shell shell(std::move(ports), cfg.name);
  auto desktop = DesktopBus::Start({.activate = [&shell] { shell.requestFocus(); },
                                    .openChosen = [&shell] { shell.requestFocus(); },
                                    .quitChosen = [&shell] { shell.requestQuit(); },
                                    .notificationClicked = [&shell] { shell.requestFocus(); }},
                                   cfg.name);
  bus = desktop.get();
  bus->SetMenu("Open " + cfg.name + " Launcher", quitLabel(false));
  app.SetNotifier(&shell);
  server.SetFocus([&shell] { shell.requestFocus(); });

  // A stop signal (Ctrl+C, the session's end, a hang-up) ends the launcher exactly like Quit in the tray
  // menu.
  std::jthread signals([&shell, &stopSignals](std::stop_token st) {
    timespec slice{0, 250'000'000};
    while (!st.stop_requested()) {
      if (sigtimedwait(&stopSignals.set(), nullptr, &slice) > 0) shell.requestQuit();
    }
  });

  if (auto opened = window.Open(server.startAddress()); !opened) {
    server.Close();
    return fail(opened.error());
  }
  shell.windowOpened();
  // Without the instance file a second start cannot reach this launcher and only exits; that is no reason to
  // take the window away from the player.
  if (auto w = writeInstance(root, server.port(), server.token()); !w)
    std::fprintf(stderr, "Ferrowynd Launcher: a second start cannot reach this window: %s\n",
                 w.error().text.c_str());
  app.Start();
  auto ran = shell.run();
  // The end, in this order: the core's own work (the game, the task, every loop) stops and is joined while
  // the window and the shell it reports to still exist; then the window closes and the server with the
  // requests it still serves; the instance file goes last, so a second start meanwhile still finds us.
  app.Quit();
  window.Close();
  server.Close();
  app.SetWindow(nullptr);
  app.SetNotifier(nullptr);
  removeInstance(root);
  return ran;
}

Result<> runClassic(const StartInfo&) {
  return fail(kClassicMissing);
}

constexpr const char* kUsage = R"(Usage: ferrowynd [--classic] [ferrowynd:LINK]

Starts the Ferrowynd Launcher, or brings the running one forward.

  ferrowynd:LINK   open a view of the launcher (ferrowynd://view/mods) or offer to play (ferrowynd://play)
  --classic        use the launcher's own window instead of the browser window
  --help           show this text
  --version        show the launcher's version
)";

} // namespace

Arguments parseArguments(const std::vector<std::string>& args) {
  Arguments a;
  a.link = deepLinkArg(args);
  for (const auto& s : args) {
    if (equalFoldASCII(s, "--classic")) a.classic = true;
    if (s == "--help" || s == "-h") a.help = true;
    if (s == "--version") a.version = true;
  }
  return a;
}

bool classicChosen(const Arguments& args, const Config& cfg, const Settings& s) {
  return args.classic || equalFoldASCII(cfg.ui, "classic") || s.classicUI;
}

int runMain(const std::vector<std::string>& args) {
  Arguments a = parseArguments(args);
  // Answered before anything starts: no lock, no scheme registration, no window.
  if (a.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (a.version) {
    std::printf("Ferrowynd Launcher %s\n", http::kLauncherVersion);
    return 0;
  }
  if (auto ok = initEndpoints(); !ok) {
    std::fprintf(stderr, "Ferrowynd Launcher: %s\n", ok.error().text.c_str());
    return 1;
  }
  Config cfg = LoadConfig();
  auto gameRoot = cfg.GameRoot();

  // One launcher per game root, wherever the environment puts it: the instance file and the game beside it
  // must never have two owners.
  SingleInstance guard(singleInstanceDir(gameRoot));
  if (!guard.first()) {
    // A second start only hands its request over; raising a classic window comes with that interface.
    signalRunningInstance(gameRoot, a.link);
    return 0;
  }

  registerURLScheme();
  SettingsLoad loaded = loadSettingsChecked(gameRoot);
  StartInfo info{cfg, a.link, loaded.message, classicChosen(a, cfg, loaded.settings)};

  // Until this build has a classic interface, choosing it starts the browser window (which says why) rather
  // than nothing at all.
  if (!info.classicWanted || !kClassicAvailable) {
    std::string browser = findBrowser();
    if (browser.empty()) {
      std::fprintf(
          stderr,
          "Ferrowynd Launcher: no Chromium-family browser (Edge, Chrome, Brave or Chromium) was found\n");
    } else {
      auto web = runWeb(browser, info);
      if (web) return 0;
      std::fprintf(stderr, "Ferrowynd Launcher: %s\n", web.error().text.c_str());
    }
  }
  auto classic = runClassic(info);
  if (classic) return 0;
  std::fprintf(stderr, "Ferrowynd Launcher: %s\n", classic.error().text.c_str());
  return 2;
}

} // namespace fy
