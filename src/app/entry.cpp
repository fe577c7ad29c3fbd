#include "app/entry.h"

#include "platform/linuxplatform.h"
#include "platform/single_instance.h"
#include "platform/urlscheme.h"
#include "service/webapp.h"
#include "service/webserver.h"
#include "startup/browsercache.h"
#include "startup/endpoints.h"
#include "startup/instance.h"
#include "util/text.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace fy {

namespace {

// Web mode. The browser window and the tray arrive with the desktop shell; until then the launcher serves its
// page and prints the one-time address to open, and a signal ends it like Quit would.
Result<> runWeb(const StartInfo& info) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before any thread exists, so every thread inherits it and only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  LinuxPlatform platform;
  WebApp app(platform, info.config, info.settingsMessage);
  if (info.link) app.OpenLink(info.link->action, info.link->view);
  auto server = WebServer::Start(app, kDefaultPort);
  if (!server) return fail(server.error());
  auto root = info.config.GameRoot();
  auto profile = root / "launcher-ui" / "browser";
  refreshIconCache(profile, WebServer::iconVersion());
  refreshWebCache(profile);
  if (auto w = writeInstance(root, (*server)->port(), (*server)->token()); !w) {
    (*server)->Close();
    return fail(w.error());
  }
  std::printf("Ferrowynd Launcher is running. Open this address once in a browser: %s\n",
              (*server)->startAddress().c_str());
  std::fflush(stdout);
  app.Start();
  int sig = 0;
  sigwait(&stopSignals, &sig);
  app.Quit();
  (*server)->Close();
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
    auto web = runWeb(info);
    if (web) return 0;
    std::fprintf(stderr, "Ferrowynd Launcher: %s\n", web.error().text.c_str());
  }
  auto classic = runClassic(info);
  if (classic) return 0;
  std::fprintf(stderr, "Ferrowynd Launcher: %s\n", classic.error().text.c_str());
  return 2;
}

} // namespace fy
