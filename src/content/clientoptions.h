// The in-game client options and HUD modules, kept in config/ferrowynd-hud.json in the game folder. The game
// writes the same file (when the player drags the minimap, for one), so it is read as a free-form object and
// rewritten whole, with every member this launcher does not know left as found.
#pragma once
#include "util/error.h"
#include "util/json.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fy {

enum class OptionKind { Flag, Choice, Number, Color };

struct clientOptionDef {
  std::string_view Section, Key;
  OptionKind Kind;
  json::Json Default;
  std::vector<std::string_view> Choices;
  double Min = 0, Max = 0, Step = 0;
};

// The 29 options, in the order the page lists them.
const std::vector<clientOptionDef>& clientOptionDefs();

struct ModuleView {
  std::string id, name, description, category;
  bool enabled = false;
  bool locked = false; // part of the core mod: always on
  std::string key;     // the in-game key that controls it
};
template <class V> void fyFields(V& v, ModuleView& m) {
  v("id", m.id);
  v("name", m.name);
  v("description", m.description);
  v("category", m.category);
  v("enabled", m.enabled);
  v("locked", m.locked, json::OmitEmpty);
  v("key", m.key, json::OmitEmpty);
}

std::filesystem::path hudConfigPath(const std::filesystem::path& gameDir);

// The file as found. A file that is missing, unreadable, 1 MiB or larger, or not a JSON object reads as an
// empty object; `broken` says that such a file exists, so the first write keeps a copy of it first.
struct HUDConfig {
  json::OJson doc = json::OJson::object();
  bool broken = false;
};
HUDConfig readHUDConfig(const std::filesystem::path& gameDir);
// Writes the whole object with `version` 1. A broken file found by the read is first copied beside itself
// as "ferrowynd-hud.json.broken-<local time>"; when that copy fails nothing is written.
Result<> writeHUDConfig(const std::filesystem::path& gameDir, HUDConfig& cfg);

// Every option's current value by section, and the minimap's placement as "minimapPlace".
json::OJson ClientOptions(const std::filesystem::path& gameDir);
// Stores one option; `value` is the JSON text the page sent.
Result<> SetClientOption(const std::filesystem::path& gameDir, std::string_view section, std::string_view key,
                         std::string_view value);
Result<> ResetClientOptions(const std::filesystem::path& gameDir, std::string_view section);

std::vector<ModuleView> Modules(const std::filesystem::path& gameDir);
Result<> SetModule(const std::filesystem::path& gameDir, std::string_view id, bool on);

} // namespace fy
