// OptiFine in the game's mods folder: its names, the player's on/off choice (kept in a file and applied by
// renaming the jar), the watch for a jar the player downloads in the browser, the checks before a jar is
// taken, and the shader pack OptiFine loads.
#pragma once
#include "install/download.h"
#include "util/error.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace fy {

// The official site: the only download origin accepted for a jar, and the host named when refusing one.
inline constexpr std::string_view kOptiFineHost = "optifine.net";
// Below this a file named like OptiFine is a cut-short download or something else.
inline constexpr int64_t kOptiFineMinSize = 524288;

// Any OptiFine file in a mods folder: "optifine…" ending in ".jar" or ".jar.disabled", in any case.
bool isOptiFineName(std::string_view name);
// The only jar names the launcher installs: OptiFine_1.8.9_….jar, in any case.
bool isOptiFineJarName(std::string_view name);
// "OptiFine_1.8.9_HD_U_L5.jar" → "HD U L5".
std::string optiFineLabel(std::string_view jar);

// The error every switch of OptiFine with no jar installed gives (kind OptiFineMissing).
Error optiFineMissing();

struct OptiFineInstalled {
  std::string name; // the enabled jar's name (without ".disabled"); empty when none is installed
  bool enabled = false;
};
// The installed jar: the first enabled one in listing order, else the first disabled one.
OptiFineInstalled OptiFineJar(const Installer& in);
// The player's choice; on unless config/ferrowynd-optifine.txt says "disabled".
bool OptiFineWanted(const Installer& in);
Result<> SetOptiFineWanted(const Installer& in, bool on);
// Renames the installed jar to match `on`; optiFineMissing() when there is none.
Result<> SetOptiFineEnabled(const Installer& in, bool on);

// Where a downloaded jar may land: the download and desktop folders, the launcher's own folder, and the
// stock game's mods folders.
std::vector<std::filesystem::path> optiFineSearchDirs(const Installer& in);

struct foundJar {
  std::filesystem::path path;
  int64_t size = 0;
  std::filesystem::file_time_type mtime;
};
// The newest OptiFine 1.8.9 jar of at least kOptiFineMinSize bytes in these folders.
std::optional<foundJar> findOptiFineDownload(const std::vector<std::filesystem::path>& dirs);
// Looks every `interval` until a jar is seen twice with the same path and size (its download has stopped
// growing), the time limit passes or `stop` fires.
std::optional<std::filesystem::path>
WaitForOptiFine(const std::vector<std::filesystem::path>& dirs, std::chrono::milliseconds limit,
                std::stop_token stop, std::chrono::milliseconds interval = std::chrono::milliseconds(1500));

// The host a browser recorded as the file's origin (the user.xdg.origin.url attribute), lower case and
// without port; "" when none is recorded or it is not a web address.
std::string downloadOrigin(const std::filesystem::path& path);
// The recorded origin is the official site or one of its subdomains.
bool fromOptiFineNet(const std::filesystem::path& path);

// OptiFine's classes are inside, the origin (when recorded) is the official site, and the digest is a
// known one when the configuration lists any.
Result<> checkOptiFineJar(const Installer& in, const std::filesystem::path& path);
// Checks `src` and copies it into the mods folder as `name`, removing every other OptiFine file there.
// Returns the installed name. Also the hand-off for OptiFine jars the player adds as mods.
Result<std::string> installOptiFine(const Installer& in, const std::filesystem::path& src,
                                    const std::string& name);
Result<std::string> InstallOptiFineFrom(const Installer& in, const std::filesystem::path& path);

// The installed shader packs (folders and .zip files with valid names), at most 60, by name ignoring case.
std::vector<std::string> ShaderPacks(const Installer& in);
bool validShaderPackName(std::string_view name);
// A folder or .zip file in the shaderpacks folder whose name is valid and not hidden.
bool isShaderPack(const Installer& in, std::string_view name);
// Makes optionsshaders.txt name this pack ("OFF" for none), keeping its other lines.
Result<> SetShaderPack(const Installer& in, const std::string& name);

} // namespace fy
