// The OptiFine switch, the wait for a jar downloaded in the browser, and the shader setup applied before a
// start.
#include "content/optifine.h"
#include "service/webapp.h"

#include "util/url.h"

namespace fy {

namespace {

constexpr const char* kWaitToast =
    "Click Download on the OptiFine page \u2014 it installs itself as soon as the download finishes.";

} // namespace

void WebApp::SetOptiFineWatch(std::chrono::milliseconds interval, std::chrono::milliseconds limit) {
  std::lock_guard lock(mu);
  ofInterval = interval;
  ofLimit = limit;
}

void WebApp::optiFineAtStart() {
  bool handOver = false;
  {
    std::lock_guard lock(mu);
    handOver = settings.optifineDisabled;
  }
  // Older launchers kept the choice in the settings; the game folder keeps it now.
  if (handOver && SetOptiFineWanted(inst_, false)) {
    std::lock_guard lock(mu);
    settings.optifineDisabled = false;
    (void)saveLocked();
  }
  applyOptiFine();
}

bool WebApp::applyOptiFine() {
  std::string name;
  bool matches = true;
  {
    std::lock_guard files(ofMu);
    // A running game holds the jar open; the choice waits for its end.
    if (Playing()) return false;
    const bool wanted = OptiFineWanted(inst_);
    if (wanted && OptiFineJar(inst_).name.empty()) {
      // Only a jar the browser fetched from the official site is taken without the player asking.
      auto found = findOptiFineDownload(optiFineSearchDirs(inst_));
      if (found && fromOptiFineNet(found->path) && InstallOptiFineFrom(inst_, found->path))
        toast("ok", "OptiFine found in " + found->path.parent_path().filename().string() + " and installed.");
    }
    if (auto r = SetOptiFineEnabled(inst_, wanted); !r && !r.error().is(ErrorKind::OptiFineMissing)) {
      setStatus("err", "Could not switch OptiFine: " + r.error().text);
      matches = false;
    }
    name = OptiFineJar(inst_).name;
  }
  {
    std::lock_guard lock(mu);
    optifine = name;
  }
  changed();
  return matches;
}

Result<> WebApp::toggleOptiFine() {
  const bool wanted = OptiFineWanted(inst_);
  const bool installed = !OptiFineJar(inst_).name.empty();
  const bool playing = Playing();
  const bool on = installed && wanted;
  if (auto r = SetOptiFineWanted(inst_, !on); !r)
    return fail(wrap("could not save the OptiFine setting", r.error()));
  if (!on && !installed) {
    getOptiFine();
  } else if (playing) {
    toast("info", on ? "OptiFine will be off the next time Minecraft starts."
                     : "OptiFine will be on the next time Minecraft starts.");
  } else if (applyOptiFine()) {
    toast("ok", on ? "OptiFine disabled. Ferrowynd's own zoom (C) still works."
                   : "OptiFine enabled. Zoom with C (Options \u2192 Controls \u2192 Zoom).");
  }
  changed();
  return {};
}

Result<> WebApp::setOptiFineFromMods(bool enabled) {
  if (OptiFineWanted(inst_) == enabled) return {};
  return toggleOptiFine();
}

void WebApp::getOptiFine() {
  if (isWebURL(cfg_.optifinePage)) (void)os_.OpenURL(cfg_.optifinePage);
  std::chrono::milliseconds interval, limit;
  {
    std::lock_guard lock(mu);
    if (ofWaiting) return;
    ofWaiting = true;
    interval = ofInterval;
    limit = ofLimit;
  }
  toast("info", kWaitToast);
  changed();
  inBackground([this, interval, limit](std::stop_token stop) {
    auto path = WaitForOptiFine(optiFineSearchDirs(inst_), limit, stop, interval);
    std::optional<Result<std::string>> installed;
    if (path) {
      std::lock_guard files(ofMu);
      installed = InstallOptiFineFrom(inst_, *path);
      // The player went to fetch it: that is a choice for OptiFine.
      if (*installed) (void)SetOptiFineWanted(inst_, true);
    }
    {
      std::lock_guard lock(mu);
      ofWaiting = false;
      if (installed && *installed) optifine = **installed;
    }
    if (!installed) {
      // Quitting is no reason to tell the player anything.
      if (!stop.stop_requested())
        toast("info", "Stopped waiting for OptiFine. Press the OptiFine chip to try again.");
    } else if (!*installed) {
      toast("err", "Could not install OptiFine: " + installed->error().text);
    } else {
      toast("ok", "OptiFine installed \u2014 zoom with C.");
    }
    changed();
  });
}

Result<> WebApp::applySetup() {
  const Settings s = settingsCopy();
  if (s.setup == "shaders") {
    if (OptiFineJar(inst_).name.empty() || !OptiFineWanted(inst_))
      return fail("shaders need OptiFine: turn it on in Settings \u2192 Client, or pick the Ferrowynd setup");
    auto packs = ShaderPacks(inst_);
    if (packs.empty())
      return fail(
          "add a shader pack first: put its .zip in the shaderpacks folder (the Shaders card opens it)");
    const bool chosen = std::find(packs.begin(), packs.end(), s.shaderPack) != packs.end();
    FY_CHECK(SetShaderPack(inst_, chosen ? s.shaderPack : packs.front()));
    std::lock_guard lock(mu);
    settings.shadersByLauncher = true;
    return saveLocked();
  }
  // Only shaders the launcher turned on are turned off; a pack chosen in the game stays.
  if (!s.shadersByLauncher) return {};
  FY_CHECK(SetShaderPack(inst_, "OFF"));
  std::lock_guard lock(mu);
  settings.shadersByLauncher = false;
  return saveLocked();
}

} // namespace fy
