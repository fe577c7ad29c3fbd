// The mods folder in the web mode: the cached list for the snapshot, the page's mod actions with their Undo,
// and the upload route's add.
#include "service/webapp.h"

#include "content/mods.h"
#include "content/optifine.h"
#include "content/pack.h"
#include "install/client.h"
#include "util/files.h"
#include "util/text.h"

#include <sys/stat.h>

namespace fy {

namespace {

// The installed client pack: its version and the files it placed (those are locked in the list).
struct packFilesView {
  std::string version;
  PackFiles files;
};
packFilesView installedPackFiles(const Installer& in) {
  PackState state = InstalledPack(in);
  packFilesView out{std::move(state.Version), {}};
  for (const auto& [path, digest] : state.Files)
    out.files.insert(path);
  return out;
}

// What the list depends on: every entry of the mods folder, the loader's jar and the pack version.
std::string modsFingerprint(const Installer& in, const std::string& packVersion) {
  std::string print = in.root.string() + ";";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(in.root / "mods", ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    print +=
        it->path().filename().string() + "|" + std::to_string(st.st_size) + "|" + std::to_string(ns) + ";";
  }
  struct stat st {};
  if (::stat(forgeJar(in).c_str(), &st) == 0) print += "forge|" + std::to_string(st.st_size) + ";";
  return print + packVersion;
}

} // namespace

std::vector<ModView> modsCached(const Installer& in) {
  static std::mutex mu;
  static std::string remembered;
  static std::vector<ModView> rows;
  auto pack = installedPackFiles(in);
  std::string print = modsFingerprint(in, pack.version);
  // Held while listing, so snapshots built at the same moment open the jars once.
  std::lock_guard lock(mu);
  if (print != remembered) {
    rows = ListMods(in, pack.files);
    remembered = print;
  }
  return rows;
}

std::vector<ModView> annotateMods(std::vector<ModView> rows,
                                  const std::map<std::string, InstalledMod>& installed) {
  for (auto& m : rows) {
    std::string key = m.ID.ends_with(".disabled") ? m.ID.substr(0, m.ID.size() - 9) : m.ID;
    auto it = installed.find(key);
    if (it == installed.end()) continue;
    bool curse = it->second.source == "curseforge";
    m.Origin = curse ? "CurseForge" : "Modrinth";
    m.Project = (curse ? "cf:" : "mr:") + it->second.project;
    if (m.Version.empty()) m.Version = it->second.versionName;
  }
  return rows;
}

json::OJson WebApp::modsSnapshot() {
  Settings s = settingsCopy();
  return json::encodeValue(annotateMods(modsCached(inst_), s.installedMods));
}

Result<> WebApp::modsGuard() {
  std::lock_guard lock(mu);
  if (running) return fail(kModsGuardError);
  return {};
}

Result<> WebApp::modsToggle(const std::string& id, std::optional<bool> enabled) {
  FY_CHECK(modsGuard());
  if (!enabled) return fail("missing state");
  return SetModEnabled(inst_, id, *enabled, installedPackFiles(inst_).files);
}

Result<> WebApp::modsRemove(const std::string& id) {
  FY_CHECK(modsGuard());
  std::string name = prettyName(id);
  for (const auto& m : modsCached(inst_))
    if (m.ID == id) name = m.Name;
  auto place = FY_TRY(RemoveMod(inst_, id, installedPackFiles(inst_).files));
  {
    std::lock_guard lock(mu);
    removed[id] = place.string();
  }
  toast("info", name + " removed.", json::OJson{{"type", "mods.restore"}, {"id", id}});
  return {};
}

Result<> WebApp::modsRestore(const std::string& id) {
  FY_CHECK(modsGuard());
  std::string place;
  {
    std::lock_guard lock(mu);
    if (auto it = removed.find(id); it != removed.end()) {
      place = it->second;
      removed.erase(it);
    }
  }
  return RestoreMod(inst_, id, place);
}

// Before every start: a required mod the player switched off comes back on.
Result<> WebApp::enableRequiredModsStep() {
  return EnableRequiredMods(inst_, installedPackFiles(inst_).files);
}

Result<std::string> WebApp::uploadMod(const std::string& name, const ModSource& body) {
  FY_CHECK(modsGuard());
  // An OptiFine build goes through OptiFine's own checks and replaces an older one.
  auto optifineJar = [this](const std::filesystem::path& file,
                            const std::string& jar) -> Result<std::string> {
    std::string stored = FY_TRY(installOptiFine(inst_, file, jar));
    std::lock_guard lock(mu);
    optifine = stored;
    return stored;
  };
  std::string stored = FY_TRY(AddMod(inst_, name, body, optifineJar));
  changed();
  return prettyName(stored);
}

} // namespace fy
