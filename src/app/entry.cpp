#include "app/entry.h"

#include "platform/single_instance.h"
#include "platform/urlscheme.h"
#include "startup/endpoints.h"
#include "startup/instance.h"
#include "util/text.h"

#include <cstdio>

namespace fy {

namespace {

// The interfaces arrive with their own modules; until then the player is told plainly.
Result<> runWeb(const StartInfo&) {
  return fail("the web interface is not available in this build yet");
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
