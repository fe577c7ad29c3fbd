#include "startup/settings.h"

#include "util/files.h"
#include "util/text.h"
#include "util/timefmt.h"

#include <cerrno>
#include <unistd.h>

namespace fy {

namespace {

void clamp(Settings& s) {
  if (s.maxRamMB < 1024) s.maxRamMB = 1024;
  if (s.width < 640 || s.height < 480 || s.width > 7680 || s.height > 4320) {
    s.width = 1280;
    s.height = 720;
  }
  if (s.profiles.empty() && isPlayerName(s.username)) s.profiles = {s.username};
}

// Moves the damaged file aside without ever replacing an earlier damaged copy; returns the new name.
std::optional<std::filesystem::path> keepBroken(const std::filesystem::path& file) {
  std::string base = file.string() + ".broken-" + localStamp(std::chrono::system_clock::now());
  for (int n = 1; n < 100; ++n) {
    std::filesystem::path target = n == 1 ? base : base + "-" + std::to_string(n);
    if (::link(file.c_str(), target.c_str()) == 0) {
      ::unlink(file.c_str());
      return target;
    }
    if (errno == EEXIST) continue;
    // Some file systems have no hard links; a plain rename is still better than losing the file.
    std::error_code ec;
    if (std::filesystem::exists(target, ec)) continue;
    std::filesystem::rename(file, target, ec);
    if (ec) return std::nullopt;
    return target;
  }
  return std::nullopt;
}

} // namespace

SettingsLoad loadSettingsChecked(const std::filesystem::path& gameRoot) {
  SettingsLoad out;
  auto file = gameRoot / kSettingsFileName;
  auto bytes = readFile(file);
  if (!bytes && !bytes.error().is(ErrorKind::NotFound)) {
    // There, but unreadable (permissions, an I/O error): it may hold every profile and server, so it is never
    // saved over. Moved aside like a damaged file, or, when even that fails, left alone for this run.
    if (auto kept = keepBroken(file)) {
      out.message = "Your launcher settings file couldn't be read, so the defaults are in use. The old file "
                    "was kept as " +
                    kept->filename().string() + ".";
    } else {
      out.message = "Your launcher settings file couldn't be read, so the defaults are in use and changes "
                    "won't be saved over it.";
      out.keepFile = true;
    }
  }
  if (!bytes) {
    clamp(out.settings);
    return out;
  }
  if (!json::decodeOver(*bytes, out.settings)) {
    out.settings = Settings{};
    if (auto kept = keepBroken(file))
      out.message =
          "Your launcher settings file was damaged, so the defaults are in use. The old file was kept as " +
          kept->filename().string() + ".";
    else
      out.message = "Your launcher settings file is damaged, so the defaults are in use.";
  }
  clamp(out.settings);
  return out;
}

Result<> SaveSettings(const std::filesystem::path& gameRoot, const Settings& s) {
  FY_CHECK(makeDirs(gameRoot, 0755));
  return replaceFile(gameRoot / kSettingsFileName, gameRoot / "launcher.json.tmp", json::toIndented(s), 0600);
}

int memoryCeilingMB(int64_t totalMB) {
  int64_t c = totalMB - 1024;
  c = std::clamp<int64_t>(c, 2048, 16384);
  return static_cast<int>(c / 512 * 512);
}

void applyMemoryCeiling(Settings& s, int ceilingMB) {
  if (s.maxRamMB < 1024)
    s.maxRamMB = 1024;
  else if (s.maxRamMB > ceilingMB)
    s.maxRamMB = ceilingMB;
}

} // namespace fy
