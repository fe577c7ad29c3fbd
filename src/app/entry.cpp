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
#include "util/text.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace fy {

namespace {

// Web mode: the core, the loopback server, the browser window and the shell's loop on this thread until the
// player quits. Every failure before the loop runs is returned, and the caller falls back.
Result<> runWeb(const std::string& browser, const StartInfo& info) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before any thread exists, so every thread inherits it and only the watcher below takes them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const Config& cfg = info.config;
  LinuxPlatform platform;
  WebApp app(platform, cfg, info.settingsMessage);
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

  // A stop signal ends the launcher exactly like Quit in the tray menu.
  std::jthread signals([&shell, stopSignals](std::stop_token st) {
    timespec slice{0, 250'000'000};
    while (!st.stop_requested()) {
      if (sigtimedwait(&stopSignals, nullptr, &slice) > 0) shell.requestQuit();
    }
  });

  if (auto opened = window.Open(server.startAddress()); !opened) {
    server.Close();
    return fail(opened.error());
  }
  shell.windowOpened();
  if (auto w = writeInstance(root, server.port(), server.token()); !w) {
    window.Close();
    server.Close();
    return fail(w.error());
  }
  app.Start();
  auto ran = shell.run();
  if (!ran) {
    window.Close();
    app.Quit();
    server.Close();
    removeInstance(root);
    return ran;
  }
  app.Quit();
  window.Close();
  server.Close();
  removeInstance(root);
  return {};
}

Result<> runClassic(const StartInfo&) {
  return fail("the classic interface is not available in this build yet");
}

} // namespace

Arguments parseArguments(const std::vector<std::string>& args) {
  Arguments a;
  a.link = deepLinkArg(args);
  for (const auto& s : args)
    if (equalFoldASCII(s, "--classic")) a.classic = true;
  return a;
}

bool classicChosen(const Arguments& args, const Config& cfg, const Settings& s) {
  return args.classic || equalFoldASCII(cfg.ui, "classic") || s.classicUI;
}

int runMain(const std::vector<std::string>& args) {
  Arguments a = parseArguments(args);
  if (auto ok = initEndpoints(); !ok) {
    std::fprintf(stderr, "Ferrowynd Launcher: %s\n", ok.error().text.c_str());
    return 1;
  }
  Config cfg = LoadConfig();
  auto gameRoot = cfg.GameRoot();

  SingleInstance guard(singleInstanceDir(defaultConfig().GameRoot()));
  if (!guard.first()) {
    // A second start only hands its request over; raising a classic window comes with that interface.
    signalRunningInstance(gameRoot, a.link);
    return 0;
  }

  registerURLScheme();
  SettingsLoad loaded = loadSettingsChecked(gameRoot);
  StartInfo info{cfg, a.link, loaded.message};

  if (!classicChosen(a, cfg, loaded.settings)) {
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
