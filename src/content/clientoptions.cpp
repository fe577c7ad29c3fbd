/*
 * Reads and writes the page's view of the game's client options and HUD modules, all held in one
 * JSON file in the game's config folder. Every read goes through readHUDConfig, which turns a
 * missing or unreadable file into an empty object. Every change is a read-modify-write under hudMu
 * that ends in writeHUDConfig, so members no change touches stay as found. Option values are
 * checked against the clientOptionDefs table: stored values are rounded and clamped when read, and
 * sent values are rejected when out of range. The minimap's size and placement live under
 * modules.minimap, and the map mod's own cfg file supplies fallbacks for three minimap options.
 */
#include "content/clientoptions.h"

#include "util/files.h"
#include "util/text.h"
#include "util/timefmt.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <re2/re2.h>

namespace fy {

namespace fs = std::filesystem;
using OJ = json::OJson;

namespace {

// Read cap of 1 MiB. readHUDConfig passes one byte less, so a HUD file of 1 MiB or more reads as
// broken, as the test with a 1 MiB-plus file expects.
constexpr size_t kFileLimit = 1 << 20;
// Minimap size on the page at scale 1. The page size is scale × 106, and a set size is stored back
// as size / 106.
constexpr double kMinimapBase = 106;
// Placement of a minimap that was never dragged. Placement defaults to these values, isDefault
// compares against them, and ResetClientOptions writes them back.
constexpr double kPlaceX = 0.99, kPlaceY = 0.015, kPlaceAX = 1, kPlaceAY = 0;

// One lock for every read-modify-write of the HUD file in this process, so two quick switches in the page
// never write over each other's change.
std::mutex hudMu;

// A Flag definition; its default is stored as a JSON boolean.
clientOptionDef flag(std::string_view sec, std::string_view key, bool def) {
  return {sec, key, OptionKind::Flag, def, {}};
}
// A Choice definition whose default is its first choice, so the list must not be empty.
clientOptionDef choice(std::string_view sec, std::string_view key, std::vector<std::string_view> choices) {
  std::string def(choices.front());
  return {sec, key, OptionKind::Choice, def, std::move(choices)};
}
// A Number definition; Min and Max bound the value, and Step is the grid SetClientOption snaps to.
clientOptionDef number(std::string_view sec, std::string_view key, int def, double min, double max,
                       double step) {
  return {sec, key, OptionKind::Number, def, {}, min, max, step};
}

// One HUD module. `locked` means it is always on whatever the file says, `key` is the in-game key
// text (empty when there is none), and `on` is the state used when the file gives no boolean for
// it.
struct ModuleDef {
  std::string_view id, name, category;
  bool locked;
  std::string_view key;
  bool on;
  std::string_view description;
};

// The 24 modules in the order Modules returns them, which the test checks by index (0 is minimap,
// 17 is freelook).
constexpr ModuleDef kModules[] = {
    {"minimap", "Ferrowynd MiniMap", "Map", true, "N", true,
     "Rotating minimap with nearby players and waypoints (N cycles the zoom). Drag it anywhere with Right "
     "Shift."},
    {"autosprint", "Auto Sprint", "Movement", true, "R", true,
     "Sprint whenever you walk forward. R turns it on or off in game."},
    {"worldmap", "World Map & Waypoints", "Map", true, "M", true, "Full-screen map on M, waypoints on B."},
    {"fps", "FPS", "HUD", false, "", true, "Frames per second counter."},
    {"cps", "CPS", "HUD", false, "", true, "Left and right clicks per second."},
    {"keystrokes", "Keystrokes", "HUD", false, "", true, "WASD, jump and mouse buttons on screen."},
    {"coords", "Coordinates", "HUD", false, "", true, "X Y Z, facing and biome."},
    {"direction", "Compass", "HUD", false, "", false, "Heading strip at the top of the screen."},
    {"armor", "Armor Status", "HUD", false, "", true, "Armor and held item with durability."},
    {"potions", "Potion Effects", "HUD", false, "", true, "Active effects with time left."},
    {"ping", "Ping", "HUD", false, "", false, "Your latency to the server."},
    {"serverip", "Server Address", "HUD", false, "", false, "Shows which server you're on."},
    {"clock", "Clock", "HUD", false, "", false, "Real-world time."},
    {"memory", "Memory", "HUD", false, "", false, "Java memory in use."},
    {"reach", "Reach Display", "Combat", false, "", false, "Distance of your last hit."},
    {"combo", "Combo Counter", "Combat", false, "", false, "Hits in a row without getting hit."},
    {"togglesneak", "Toggle Sneak", "Movement", false, "", false, "Tap sneak to hold it."},
    {"freelook", "Freelook", "Camera", false, "Left Alt", true,
     "Hold Left Alt to look around without turning."},
    {"fullbright", "Fullbright", "Visual", false, "", false, "See in the dark (client-side brightness)."},
    {"zoom", "Zoom", "Camera", false, "C", true,
     "Hold C to zoom, scroll to adjust (OptiFine's zoom when OptiFine is on)."},
    {"cosmetics", "Cosmetics", "Visual", false, "", true,
     "Hats, wings, bodywear, pets and auras from the Wardrobe, on you and other Ferrowynd players."},
    {"clothcapes", "Cloth Capes", "Visual", false, "", true,
     "Ferrowynd capes hang and sway like real cloth instead of a stiff board."},
    {"hdcapes", "HD Capes", "Visual", false, "", true,
     "Animated high-resolution capes. Switch off on a slower PC for the light versions."},
    {"emotes", "Emotes", "Visual", false, "G", true,
     "Hold G for your emote wheel, and see the emotes of Ferrowynd players near you."},
};

// Halves away from zero, as the game's own option screens round.
double roundHalfAway(double v) {
  // std::round already rounds halves away from zero: 7.5 gives 8 and -2.5 gives -3.
  return std::round(v);
}

// Normalizes a colour string: it trims spaces, adds a missing '#', requires exactly six hex digits
// and uppercases them. " ff8800 " becomes "#FF8800", while "#ff88" and any non-string give
// nullopt.
std::optional<std::string> normalColor(const OJ& v) {
  if (!v.is_string()) return std::nullopt;
  std::string t(trimSpace(v.get_ref<const std::string&>()));
  if (!t.starts_with('#')) t.insert(t.begin(), '#');
  // Compiled once on first use; C++ makes the initialization of a function-local static
  // thread-safe.
  static const RE2 kColor("^#[0-9A-Fa-f]{6}$");
  if (!RE2::FullMatch(t, kColor)) return std::nullopt;
  // Uppercasing gives one stored spelling however the digits were typed.
  for (char& c : t)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return t;
}

// Whole numbers become int64 JSON so they are written as 8 rather than 8.0. The 1e15 bound keeps
// the cast inside int64 and inside the range where doubles hold integers exactly. Anything else
// stays a double.
OJ integral(double v) {
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
}

// The stored value when it has the definition's kind, in the form the game reads; nullopt otherwise.
std::optional<OJ> readValue(const clientOptionDef& d, const OJ& v) {
  // Each kind accepts only its own JSON type. Choices must match exactly, so "Cross" fails.
  // Numbers are rounded, then clamped, but not snapped to Step: a thickness of 99 reads as 4, and
  // a gap of -2.5 rounds to -3 and clamps to 0.
  switch (d.Kind) {
  case OptionKind::Flag:
    if (v.is_boolean()) return v;
    return std::nullopt;
  case OptionKind::Choice:
    if (!v.is_string()) return std::nullopt;
    for (auto c : d.Choices)
      if (v.get_ref<const std::string&>() == c) return v;
    return std::nullopt;
  case OptionKind::Number: {
    if (!v.is_number()) return std::nullopt;
    double n = v.get<double>();
    if (!std::isfinite(n)) return std::nullopt;
    return integral(std::clamp(roundHalfAway(n), d.Min, d.Max));
  }
  case OptionKind::Color:
    if (auto c = normalColor(v)) return OJ(*c);
    return std::nullopt;
  }
  // Reached only for a Kind outside the four cases.
  return std::nullopt;
}

// Gives nullptr when `o` is not an object or lacks `key`, so lookups can be chained through
// missing or wrong-typed levels without checks.
const OJ* member(const OJ& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &*it;
}

// The object under `key`, made (or made over, when it holds something else) as needed.
OJ& objectAt(OJ& o, const std::string& key) {
  OJ& m = o[key];
  if (!m.is_object()) m = OJ::object();
  return m;
}

// The minimap's stored position and anchor. x and y count as the corner within 0.02, but the
// anchors must match exactly.
struct Placement {
  double x = kPlaceX, y = kPlaceY, ax = kPlaceAX, ay = kPlaceAY;
  bool isDefault() const {
    return std::fabs(x - kPlaceX) <= 0.02 && std::fabs(y - kPlaceY) <= 0.02 && ax == kPlaceAX &&
           ay == kPlaceAY;
  }
};

// doc.modules.minimap, or nullptr when any level is missing or is not an object.
const OJ* minimapModule(const OJ& doc) {
  const OJ* mods = member(doc, "modules");
  return mods ? member(*mods, "minimap") : nullptr;
}

// Both x and y must be numbers, or the corner placement is used. When they are, a missing or
// non-numeric ax or ay counts as 0, not as the corner's anchor. For example, {x 0.5, y 0.4} gives
// (0.5, 0.4, 0, 0).
Placement placementOf(const OJ& doc) {
  Placement p;
  const OJ* mm = minimapModule(doc);
  const OJ* x = mm ? member(*mm, "x") : nullptr;
  const OJ* y = mm ? member(*mm, "y") : nullptr;
  if (!x || !y || !x->is_number() || !y->is_number()) return p;
  auto num = [&](const char* k) {
    const OJ* v = member(*mm, k);
    return v && v->is_number() ? v->get<double>() : 0.0;
  };
  return {x->get<double>(), y->get<double>(), num("ax"), num("ay")};
}

// The page size comes from the module's scale: a missing or non-finite scale counts as 1, and the
// scale is clamped to 0.5–2.5, multiplied by 106 and rounded. Scale 1.0189 gives 108.0034, which
// becomes 108, and scale 9 clamps to 2.5 and gives 265.
int minimapSize(const OJ& doc) {
  const OJ* mm = minimapModule(doc);
  const OJ* scale = mm ? member(*mm, "scale") : nullptr;
  double s = scale && scale->is_number() ? scale->get<double>() : 1.0;
  if (!std::isfinite(s)) s = 1.0;
  return static_cast<int>(roundHalfAway(std::clamp(s, 0.5, 2.5) * kMinimapBase));
}

// What the map mod's own file says about the minimap, for a HUD file that does not say it yet.
struct MapConfig {
  // Defaults used when the cfg file is missing or lacks the line.
  bool enabled = true, players = true;
  int zoom = 1;
};

MapConfig readMapConfig(const fs::path& gameDir) {
  MapConfig m;
  auto text = readFile(gameDir / "config" / "ferrowyndmap.cfg", kFileLimit);
  if (!text) return m;
  for (const auto& raw : split(*text, '\n')) {
    std::string_view line = trimSpace(raw);
    auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
      if (!line.starts_with(prefix)) return std::nullopt;
      return trimSpace(line.substr(prefix.size()));
    };
    if (auto v = after("B:minimap="))
      m.enabled = *v != "false";
    else if (auto v = after("B:showPlayers="))
      m.players = *v != "false";
    else if (auto v = after("I:minimapRange=")) {
      if (*v == "0" || *v == "1" || *v == "2") m.zoom = (*v)[0] - '0';
    }
  }
  return m;
}

// Linear, case-sensitive search, so "Crosshair" finds nothing and gives "unknown option".
const clientOptionDef* findDef(std::string_view section, std::string_view key) {
  for (const auto& d : clientOptionDefs())
    if (d.Section == section && d.Key == key) return &d;
  return nullptr;
}

// As %g prints it: "1", "12", "0.5".
std::string shortest(double v) {
  // %g drops trailing zeros, which keeps range messages short: "between 1 and 12".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

} // namespace

const std::vector<clientOptionDef>& clientOptionDefs() {
  // Built once; the string_views point at string literals, so they stay valid for the whole run.
  // The counts are 7 options, 8 crosshair and 14 minimap entries, and ClientOptions lists them in
  // this order.
  static const std::vector<clientOptionDef> defs = {
      flag("options", "noHealthAnimation", false),
      flag("options", "blockHit", false),
      flag("options", "lowFire", false),
      flag("options", "longChat", false),
      flag("options", "keybindFix", true),
      flag("options", "rawInput", false),
      flag("options", "lowLatency", false),
      choice("crosshair", "style", {"vanilla", "cross", "crossdot", "dot", "circle"}),
      {"crosshair", "color", OptionKind::Color, "#FFFFFF", {}},
      number("crosshair", "size", 5, 1, 12, 1),
      number("crosshair", "gap", 2, 0, 10, 1),
      number("crosshair", "thickness", 1, 1, 4, 1),
      flag("crosshair", "outline", true),
      number("crosshair", "opacity", 100, 20, 100, 5),
      flag("crosshair", "dynamicBow", true),
      flag("minimap", "enabled", true),
      number("minimap", "zoom", 1, 0, 2, 1),
      choice("minimap", "shading", {"classic", "voxel", "flat"}),
      number("minimap", "shadingStrength", 50, 0, 100, 5),
      choice("minimap", "position", {"top-right", "top-left", "bottom-right", "bottom-left", "custom"}),
      number("minimap", "padding", 6, 0, 40, 1),
      number("minimap", "opacity", 100, 20, 100, 5),
      flag("minimap", "rotate", true),
      flag("minimap", "circular", true),
      flag("minimap", "frame", true),
      flag("minimap", "directions", true),
      flag("minimap", "coords", true),
      flag("minimap", "players", true),
      number("minimap", "size", 106, 54, 264, 2),
  };
  // The minimap "size" entry is only a shape for checking: its value is stored as
  // modules.minimap.scale, never in the section.
  return defs;
}

fs::path hudConfigPath(const fs::path& gameDir) {
  return gameDir / "config" / "ferrowynd-hud.json";
}

HUDConfig readHUDConfig(const fs::path& gameDir) {
  HUDConfig cfg;
  const fs::path path = hudConfigPath(gameDir);
  auto text = readFile(path, kFileLimit - 1);
  if (!text) {
    // A missing file is the normal first run, so it is not broken. Any other read error, such as a
    // file over the cap, marks it broken.
    cfg.broken = !text.error().is(ErrorKind::NotFound);
    return cfg;
  }
  auto doc = json::parseOrdered(*text);
  // Parse failures and valid JSON that is not an object, such as an array, are both broken, and
  // the document stays empty.
  if (!doc || !doc->is_object()) {
    cfg.broken = true;
    return cfg;
  }
  cfg.doc = std::move(*doc);
  return cfg;
}

Result<> writeHUDConfig(const fs::path& gameDir, HUDConfig& cfg) {
  const fs::path path = hudConfigPath(gameDir);
  // Creates the config folder first, since the first write may come before the game has made it.
  FY_CHECK(makeDirs(path.parent_path(), 0755));
  if (cfg.broken) {
    // The player's in-game layout may be in there in a form we cannot read; it is kept, not written over.
    fs::path copy = path;
    copy += ".broken-" + localStamp(std::chrono::system_clock::now());
    std::error_code ec;
    // A copy that already has the same name is replaced.
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
    // When the original file has vanished there is nothing left to keep, so the write goes on.
    // When it still exists, nothing is written.
    if (ec && fs::exists(path))
      return fail("couldn't keep a copy of the unreadable " + path.filename().string() + ": " + ec.message());
    // Cleared so a second write with this cfg does not copy again. Later calls re-read a file that
    // is now valid, so there is only ever one copy.
    cfg.broken = false;
  }
  // An ordered object keeps insertion order. A missing version is put first, ahead of the moved
  // members; an existing one is updated in place, so its position stays where it was.
  if (!cfg.doc.contains("version")) {
    OJ fresh = OJ::object();
    fresh["version"] = 1;
    for (auto& [k, v] : cfg.doc.items())
      fresh[k] = std::move(v);
    cfg.doc = std::move(fresh);
  } else {
    cfg.doc["version"] = 1;
  }
  // The text ends with a newline and is handed over with a sibling ".tmp" path and mode 0644.
  return replaceFile(path, path.string() + ".tmp", json::writeIndented(cfg.doc) + "\n", 0644);
}

// Only reads, so the file is never created. Each value is the stored one when it is valid for its
// definition. Otherwise the fallback is the map cfg value for enabled, zoom and players, "custom"
// for position when the placement has moved, and the definition's default for the rest.
json::OJson ClientOptions(const fs::path& gameDir) {
  // A broken file reads as an empty object here, so every value falls back.
  const OJ doc = readHUDConfig(gameDir).doc;
  const MapConfig map = readMapConfig(gameDir);
  const Placement place = placementOf(doc);

  OJ view = OJ::object();
  for (const auto& d : clientOptionDefs()) {
    const std::string sec(d.Section), key(d.Key);
    OJ& out = objectAt(view, sec);
    // Size always comes from the module's scale, even when the section holds a "size".
    if (sec == "minimap" && key == "size") {
      out[key] = minimapSize(doc);
      continue;
    }
    OJ fallback = OJ(d.Default);
    if (sec == "minimap") {
      if (key == "enabled") fallback = map.enabled;
      if (key == "zoom") fallback = map.zoom;
      if (key == "players") fallback = map.players;
      // "custom" is only a fallback; a valid stored position still wins after a drag.
      if (key == "position" && !place.isDefault()) fallback = "custom";
    }
    const OJ* section = member(doc, sec);
    const OJ* stored = section ? member(*section, key) : nullptr;
    std::optional<OJ> v = stored ? readValue(d, *stored) : std::nullopt;
    out[key] = v ? std::move(*v) : std::move(fallback);
  }
  // Appended after the sections; it is the only member that is not an option.
  view["minimapPlace"] = OJ{{"x", place.x}, {"y", place.y}, {"ax", place.ax}, {"ay", place.ay}};
  return view;
}

// Checks happen in this order: the option exists, the text parses, the value fits its kind and
// range, and position is not "custom". Only after all of them does it lock and rewrite the file.
// Failures return before the file is touched.
Result<> SetClientOption(const fs::path& gameDir, std::string_view section, std::string_view key,
                         std::string_view value) {
  const clientOptionDef* d = findDef(section, key);
  if (!d) return fail("unknown option");
  auto parsed = json::parseOrdered(value);
  // Text that is not JSON at all, such as "7,", fails here.
  if (!parsed) return fail("that value isn't valid");
  const std::string k(key);
  std::optional<OJ> checked;
  if (d->Kind == OptionKind::Number) {
    if (!parsed->is_number() || !std::isfinite(parsed->get<double>()))
      return fail("that value isn't valid for " + k);
    double n = parsed->get<double>();
    // Unlike reading, an out-of-range value is refused rather than clamped, so a size of 0.5 fails
    // and is not rounded up to 1.
    if (n < d->Min || n > d->Max)
      return fail(k + " must be between " + shortest(d->Min) + " and " + shortest(d->Max));
    // Snaps to the Step grid: an opacity of 62.4 becomes round(12.48) × 5 = 60, and a size of 7.6
    // becomes 8.
    checked = integral(roundHalfAway(n / d->Step) * d->Step);
  } else {
    // Flags must be real booleans ("1" fails), choices must match exactly, and colours are
    // normalized.
    checked = readValue(*d, *parsed);
    if (!checked) return fail("that value isn't valid for " + k);
  }
  // Compares against a JSON string, so this is false for every value that is not a string.
  if (section == "minimap" && key == "position" && *checked == "custom")
    return fail("a custom position is set by dragging the minimap in game (Right Shift)");

  std::lock_guard lock(hudMu);
  HUDConfig cfg = readHUDConfig(gameDir);
  if (section == "minimap" && key == "size") {
    // Stores the size as a scale rounded to four decimals. A minimap size of 107 snaps by its step
    // of 2 to 108, and 108 / 106 = 1.01886…, stored as 1.0189, which reads back as 108.
    double scale = std::round(checked->get<double>() / kMinimapBase * 10000) / 10000;
    objectAt(objectAt(cfg.doc, "modules"), "minimap")["scale"] = scale;
  } else {
    // objectAt makes the section when it is missing and leaves the section's other keys as they
    // are.
    objectAt(cfg.doc, std::string(section))[k] = std::move(*checked);
  }
  return writeHUDConfig(gameDir, cfg);
}

Result<> ResetClientOptions(const fs::path& gameDir, std::string_view section) {
  // Only the three option sections can be reset; anything else is refused before the file is read.
  if (section != "options" && section != "crosshair" && section != "minimap") return fail("unknown options");
  std::lock_guard lock(hudMu);
  HUDConfig cfg = readHUDConfig(gameDir);
  cfg.doc.erase(std::string(section));
  if (section == "minimap") {
    // enabled, zoom and position are stored outright so that the map cfg file and an old drag
    // cannot override the reset through the fallbacks. The other minimap keys go back to their
    // definition defaults.
    cfg.doc["minimap"] = OJ{{"enabled", true}, {"zoom", 1}, {"position", "top-right"}};
    // Only these five members of the module are reset; others, such as "pinned", are kept.
    OJ& mm = objectAt(objectAt(cfg.doc, "modules"), "minimap");
    mm["x"] = kPlaceX;
    mm["y"] = kPlaceY;
    mm["ax"] = 1;
    mm["ay"] = 0;
    mm["scale"] = 1;
  }
  return writeHUDConfig(gameDir, cfg);
}

std::vector<ModuleView> Modules(const fs::path& gameDir) {
  const OJ doc = readHUDConfig(gameDir).doc;
  const OJ* mods = member(doc, "modules");
  std::vector<ModuleView> out;
  for (const auto& m : kModules) {
    bool on = m.on;
    // A locked module is on no matter what the file holds.
    if (m.locked) {
      on = true;
    } else if (const OJ* entry = mods ? member(*mods, m.id) : nullptr) {
      const OJ* enabled = member(*entry, "enabled");
      // A non-boolean "enabled" is ignored and the module's default is used.
      if (enabled && enabled->is_boolean()) on = enabled->get<bool>();
    }
    out.push_back({std::string(m.id), std::string(m.name), std::string(m.description),
                   std::string(m.category), on, m.locked, std::string(m.key)});
  }
  return out;
}

Result<> SetModule(const fs::path& gameDir, std::string_view id, bool on) {
  const ModuleDef* def = nullptr;
  // Module ids are distinct, so running the loop to the end still finds only the one match.
  for (const auto& m : kModules)
    if (m.id == id) def = &m;
  if (!def) return fail("unknown module");
  // Refused before the lock and the read, so the file is left untouched and is not created.
  if (def->locked) return fail(std::string(def->name) + " is part of Ferrowynd Core and always stays on");
  std::lock_guard lock(hudMu);
  HUDConfig cfg = readHUDConfig(gameDir);
  // Sets only "enabled"; the entry's other members stay as found.
  objectAt(objectAt(cfg.doc, "modules"), std::string(id))["enabled"] = on;
  return writeHUDConfig(gameDir, cfg);
}

} // namespace fy
