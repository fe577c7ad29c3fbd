/*
 * Keeps the last game crash and renders it as a plain text report headed by the launcher, game and
 * loader versions.
 */
#include "service/webapp.h"
#include "util/http.h"

namespace fy {

void WebApp::recordCrash(CrashInfo info) {
  {
    std::lock_guard lock(mu);
    status = {"err", "Minecraft crashed: " + info.Summary};
    crash = std::move(info);
  }
  // Listeners are told only after the lock is released.
  changed();
}

std::string WebApp::crashText() {
  std::lock_guard lock(mu);
  if (!crash) return "";
  return cfg_.name + " Launcher " + http::kLauncherVersion + " \u00b7 Minecraft " + cfg_.minecraftVersion +
         " \u00b7 Forge " + cfg_.forgeVersion + "\nCrash: " + crash->Summary + "\n\n" + crash->Text;
}

} // namespace fy
