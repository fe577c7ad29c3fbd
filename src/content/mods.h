// The game's mods folder as the player manages it: the list with what each mod says about itself, switching
// mods on and off, removing them (kept for Undo) and adding new ones, while the mods the server needs stay
// on.
#pragma once
#include "install/download.h"
#include "install/security.h"
#include "util/error.h"
#include "util/json.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fy {

// One row of the mods list.
struct ModView {
  std::string ID;   // the name in the folder, ".disabled" included; "forge" for the loader's row
  std::string File; // without ".disabled"
  std::string Name, Version, Description, Authors, MC;
  int64_t Size = 0;
  bool Enabled = false, Locked = false;
  std::string LockReason, Source, Warn, Origin, Project, UpdateTo;
};
template <class V> void fyFields(V& v, ModView& m) {
  v("id", m.ID);
  v("file", m.File);
  v("name", m.Name);
  v("version", m.Version, json::OmitEmpty);
  v("description", m.Description, json::OmitEmpty);
  v("authors", m.Authors, json::OmitEmpty);
  v("mc", m.MC, json::OmitEmpty);
  v("size", m.Size);
  v("enabled", m.Enabled);
  v("locked", m.Locked);
  v("lockReason", m.LockReason, json::OmitEmpty);
  v("source", m.Source);
  v("warn", m.Warn, json::OmitEmpty);
  v("origin", m.Origin, json::OmitEmpty);
  v("project", m.Project, json::OmitEmpty);
  v("updateTo", m.UpdateTo, json::OmitEmpty);
}

// What a mod's mcmod.info says about it (the first record).
struct mcmodInfo {
  std::string modid, name, description, version, mcversion;
  std::vector<std::string> authorList, authors;
};

// The files of the installed client pack, as paths below the game folder ("mods/x.jar").
using PackFiles = std::set<std::string>;

// One shared value, so callers can tell a refusal to touch a required mod from other failures.
inline constexpr const char* kRequiredModError =
    "this is a required mod \u2014 it stays on so your client matches the server";
inline constexpr int64_t kMaxModUpload = 104857600; // 100 MiB

// A name that, without a trailing ".disabled", ends in ".jar" or ".zip" (any case).
bool isModFile(std::string_view name);
// "core", "server", "pack" or "" (not required) for a mod's file name without ".disabled".
std::string requiredSource(const Installer& in, std::string_view name, const PackFiles& pack);
// The text that explains a required mod's lock, by its source.
std::string lockReason(std::string_view source);
// The first record of the jar's mcmod.info; nothing when the jar, the entry or its JSON are unusable.
std::optional<mcmodInfo> readModInfo(const std::filesystem::path& jar);
// A readable name from a file name: extensions and a version tail dropped, "_" and "-" as blanks.
std::string prettyName(std::string_view file);
// The mod loader's version without the game version around it (11.15.1.2318).
std::string forgeShort(const std::string& forge, const std::string& minecraft);

// Every mod of the mods folder, required ones first, with the loader's row in front.
std::vector<ModView> ListMods(const Installer& in, const PackFiles& pack);

// The path of a mod in the mods folder: "unknown mod" for a name that is not a plain mod file name, and a
// NotFound error when no such file is there.
Result<std::filesystem::path> modPath(const Installer& in, std::string_view file);

Result<> SetModEnabled(const Installer& in, std::string_view file, bool enabled, const PackFiles& pack);
// Moves the mod to mods-removed/<local time>_<file> and returns that path.
Result<std::filesystem::path>
RemoveMod(const Installer& in, std::string_view file, const PackFiles& pack,
          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// Moves a removed mod back to mods/<file>; `removed` must lie directly in mods-removed.
Result<> RestoreMod(const Installer& in, std::string_view file, const std::filesystem::path& removed);
// Before a start: required mods the player switched off outside the launcher are switched on again.
Result<> EnableRequiredMods(const Installer& in, const PackFiles& pack);

// The bytes of an added mod, pushed into the writer it is given; the writer's error stops the source.
using ModSource = std::function<Result<>(const WriteChunk&)>;
// Takes over an uploaded OptiFine jar (the checked temporary file and its name) and returns the stored name.
using OptiFineHandoff =
    std::function<Result<std::string>(const std::filesystem::path& file, const std::string& name)>;
// Stores a mod from outside and returns its file name. Without `optifine`, an OptiFine jar is added like
// any other mod.
Result<std::string> AddMod(const Installer& in, std::string_view fileName, const ModSource& source,
                           const OptiFineHandoff& optifine = nullptr);

} // namespace fy
