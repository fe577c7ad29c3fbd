// The process entry: arguments, configuration, the single-instance guard, and the choice of interface.
#pragma once
#include "startup/config.h"
#include "startup/deeplink.h"
#include "startup/settings.h"
#include "util/error.h"
#include <optional>
#include <string>
#include <vector>

namespace fy {

struct Arguments {
  std::optional<DeepLink> link;
  bool classic = false;
  bool help = false, version = false;
};

Arguments parseArguments(const std::vector<std::string>& args);

// What the first start hands to the interface it runs.
struct StartInfo {
  Config config;
  std::optional<DeepLink> link;
  std::string settingsMessage; // a damaged launcher.json, reported as the first status line
  bool classicWanted = false;  // by "--classic", the configuration or the setting
};

// The classic interface is chosen by "--classic", the configuration's ui "classic" or the setting.
bool classicChosen(const Arguments& args, const Config& cfg, const Settings& s);

// Runs the launcher and returns the process exit code.
int runMain(const std::vector<std::string>& args);

// Prints a crash report to standard error and exits with code 1 on an uncaught failure.
void installCrashHandler();

} // namespace fy
