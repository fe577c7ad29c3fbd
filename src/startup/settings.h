// The player's settings: launcher.json in the game root.
#pragma once
#include "util/error.h"
#include "util/json.h"
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fy {

// A saved game server, stored in Settings::servers; every field is always written.
struct SavedServer {
  std::string id, name, host;
  int port = 0;
  bool operator==(const SavedServer&) const = default;
};

// Stored only when set, since Settings::hubKey is optional and marked OmitEmpty.
struct HubKeyOverride {
  std::string url, oldPin, pin;
  bool operator==(const HubKeyOverride&) const = default;
};

// Every field is marked OmitEmpty, so an unset choice is written as an empty object.
struct SkinChoice {
  std::string skin, model, cape;
  std::map<std::string, std::string> cosmetics;
  std::vector<std::string> emotes;
  bool operator==(const SkinChoice&) const = default;
};

// An entry of skinLibrary; all four fields are always written.
struct SkinEntry {
  std::string hash, label, model, added;
  bool operator==(const SkinEntry&) const = default;
};

// Every field is marked OmitEmpty; Settings writes this object without OmitEmpty, so a default
// value is saved as "sync": {}.
struct SyncSettings {
  bool off = false;
  std::vector<std::string> skip;
  std::string device, last, lastHash, lastFrom, lastAt;
  bool operator==(const SyncSettings&) const = default;
};

// The member For is stored under the JSON key "for"; icon and For are left out when empty.
struct InstalledMod {
  std::string source, project, version, title, versionName, sha1, icon, For, installed;
  bool operator==(const InstalledMod&) const = default;
};

// The defaults below are what a missing or damaged file yields; a loaded value also passes a clamp
// step in loadSettingsChecked.
struct Settings {
  std::string username;
  // Raised to 1024 on load when smaller.
  int maxRamMB = 3072;
  bool closeOnLaunch = true;
  bool fullscreen = false;
  std::string javaPath;
  bool importResourcePacks = true;
  bool optifineDisabled = false;
  // On load, if this is empty and username is a valid player name, it is set to just that name.
  std::vector<std::string> profiles;
  // On load, width and height are reset together to 1280x720 when either is outside 640–7680 or
  // 480–4320.
  int width = 1280;
  int height = 720;
  std::string jvmArgs;
  bool reduceMotion = false;
  bool lite = false;
  bool classicUI = false;
  std::vector<SavedServer> servers;
  std::vector<std::string> friends;
  std::vector<std::string> newsRead;
  std::string hubSession; // always in protected form
  std::string hubUser;
  std::optional<HubKeyOverride> hubKey;
  std::string closeAction;
  std::string scene;
  std::string sceneQuality;
  bool introOff = false;
  bool soundsOff = false;
  std::string setup;
  std::string shaderPack;
  bool shadersByLauncher = false;
  int cpuCores = 0;
  std::string priority;
  std::map<std::string, SkinChoice> wardrobe;
  std::vector<SkinEntry> skinLibrary;
  std::vector<std::string> hubCosmeticsOwned;
  std::map<std::string, std::map<std::string, std::string>> cosmeticsSynced;
  std::vector<std::string> hubEmotesOwned;
  bool hideActivity = false;
  SyncSettings sync;
  std::map<std::string, InstalledMod> installedMods;
  std::string launcherId;
  std::vector<std::string> serverInterests;

  // Defaulted comparison of every field, used to check round trips.
  bool operator==(const Settings&) const = default;
};

inline constexpr const char* kSettingsFileName = "launcher.json";

// The result of loadSettingsChecked: the settings to use, plus what to tell the player.
struct SettingsLoad {
  Settings settings;
  std::string message;   // empty when all went well
  bool keepFile = false; // the file could be neither read nor moved aside: never save over it
};

// Defaults when the file is missing; defaults and the file kept under a ".broken-" name when it is damaged
// or cannot be read.
SettingsLoad loadSettingsChecked(const std::filesystem::path& gameRoot);
// Creates the game root with mode 0755, then writes indented JSON through "launcher.json.tmp" with
// mode 0600.
Result<> SaveSettings(const std::filesystem::path& gameRoot, const Settings& s);

// The largest maxRamMB allowed on a machine with totalMB of memory: never below 2048.
int memoryCeilingMB(int64_t totalMB);
// Keeps a stored maxRamMB between 1024 and the ceiling.
void applyMemoryCeiling(Settings& s, int ceilingMB);

// Each fyFields lists a type's JSON keys in order; the same visitor serves both encoding and
// decoding, so the listing order is the order of keys in the written file.
template <class V> void fyFields(V& v, SavedServer& s) {
  v("id", s.id);
  v("name", s.name);
  v("host", s.host);
  v("port", s.port);
}
template <class V> void fyFields(V& v, HubKeyOverride& k) {
  v("url", k.url);
  v("oldPin", k.oldPin);
  v("pin", k.pin);
}
template <class V> void fyFields(V& v, SkinChoice& c) {
  v("skin", c.skin, json::OmitEmpty);
  v("model", c.model, json::OmitEmpty);
  v("cape", c.cape, json::OmitEmpty);
  v("cosmetics", c.cosmetics, json::OmitEmpty);
  v("emotes", c.emotes, json::OmitEmpty);
}
template <class V> void fyFields(V& v, SkinEntry& e) {
  v("hash", e.hash);
  v("label", e.label);
  v("model", e.model);
  v("added", e.added);
}
template <class V> void fyFields(V& v, SyncSettings& s) {
  v("off", s.off, json::OmitEmpty);
  v("skip", s.skip, json::OmitEmpty);
  v("device", s.device, json::OmitEmpty);
  v("last", s.last, json::OmitEmpty);
  v("lastHash", s.lastHash, json::OmitEmpty);
  v("lastFrom", s.lastFrom, json::OmitEmpty);
  v("lastAt", s.lastAt, json::OmitEmpty);
}
template <class V> void fyFields(V& v, InstalledMod& m) {
  v("source", m.source);
  v("project", m.project);
  v("version", m.version);
  v("title", m.title);
  v("versionName", m.versionName);
  v("sha1", m.sha1);
  v("icon", m.icon, json::OmitEmpty);
  // The key is "for" while the member is For.
  v("for", m.For, json::OmitEmpty);
  v("installed", m.installed);
}
// The first seven keys are always written; keys marked OmitEmpty are left out while empty, and
// sync is always written.
template <class V> void fyFields(V& v, Settings& s) {
  using json::OmitEmpty;
  v("username", s.username);
  v("maxRamMB", s.maxRamMB);
  v("closeOnLaunch", s.closeOnLaunch);
  v("fullscreen", s.fullscreen);
  v("javaPath", s.javaPath);
  v("importResourcePacks", s.importResourcePacks);
  v("optifineDisabled", s.optifineDisabled);
  v("profiles", s.profiles, OmitEmpty);
  v("width", s.width, OmitEmpty);
  v("height", s.height, OmitEmpty);
  v("jvmArgs", s.jvmArgs, OmitEmpty);
  v("reduceMotion", s.reduceMotion, OmitEmpty);
  v("lite", s.lite, OmitEmpty);
  v("classicUI", s.classicUI, OmitEmpty);
  v("servers", s.servers, OmitEmpty);
  v("friends", s.friends, OmitEmpty);
  v("newsRead", s.newsRead, OmitEmpty);
  v("hubSession", s.hubSession, OmitEmpty);
  v("hubUser", s.hubUser, OmitEmpty);
  // An unset optional is left out, as the saved output shows when hubKey was never assigned.
  v("hubKey", s.hubKey, OmitEmpty);
  v("closeAction", s.closeAction, OmitEmpty);
  v("scene", s.scene, OmitEmpty);
  v("sceneQuality", s.sceneQuality, OmitEmpty);
  v("introOff", s.introOff, OmitEmpty);
  v("soundsOff", s.soundsOff, OmitEmpty);
  v("setup", s.setup, OmitEmpty);
  v("shaderPack", s.shaderPack, OmitEmpty);
  v("shadersByLauncher", s.shadersByLauncher, OmitEmpty);
  v("cpuCores", s.cpuCores, OmitEmpty);
  v("priority", s.priority, OmitEmpty);
  v("wardrobe", s.wardrobe, OmitEmpty);
  v("skinLibrary", s.skinLibrary, OmitEmpty);
  v("hubCosmeticsOwned", s.hubCosmeticsOwned, OmitEmpty);
  v("cosmeticsSynced", s.cosmeticsSynced, OmitEmpty);
  v("hubEmotesOwned", s.hubEmotesOwned, OmitEmpty);
  v("hideActivity", s.hideActivity, OmitEmpty);
  // Without OmitEmpty, so the sync object is present even when every field in it is empty.
  v("sync", s.sync);
  v("installedMods", s.installedMods, OmitEmpty);
  v("launcherId", s.launcherId, OmitEmpty);
  v("serverInterests", s.serverInterests, OmitEmpty);
}

} // namespace fy
