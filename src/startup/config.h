// The launcher configuration: ferrowynd-config.json beside the executable over built-in defaults, with the
// player's approval of changes to the fields that can redirect downloads or the server.
#pragma once
#include "util/error.h"
#include "util/json.h"
#include <filesystem>
#include <string>
#include <vector>

namespace fy {

struct ModFile {
  std::string file, url, sha1, sha256;
  bool operator==(const ModFile&) const = default;
};

struct ClientPackConfig {
  std::string manifestUrl, publicKey;
  bool operator==(const ClientPackConfig&) const = default;
};

struct HeroConfig {
  std::string kicker, text;
};

struct StoreConfig {
  std::string tebexToken, url, packageUrl, catalogUrl, currency;
};

struct HubConfig {
  std::string url, pin;
  bool operator==(const HubConfig&) const = default;
};

struct AdItem {
  std::string tag, title, text, image, url, cta;
  bool operator==(const AdItem&) const = default;
};

struct AdsConfig {
  bool off = false;
  std::vector<AdItem> items;
  std::string removeUrl, price;
  bool operator==(const AdsConfig&) const = default;
};

struct PopularServer {
  std::string id, name, address;
  std::vector<std::string> categories;
  std::string description, lang, access, website;
  bool operator==(const PopularServer&) const = default;
};

struct Config {
  std::string name = "Ferrowynd";
  std::string author = "ZEPLA";
  std::string tagline = "Minecraft 1.8.9  \u00b7  OptiFine  \u00b7  World Map";
  std::string serverHost;
  int serverPort = 25854;
  std::string website;
  std::string discord;
  std::string gameDirName = ".ferrowynd";
  std::string minecraftVersion = "1.8.9";
  std::string forgeVersion = "1.8.9-11.15.1.2318-1.8.9";
  std::string forgeUniversalUrl;
  std::string optifineLabel = "HD U L5";
  std::string optifinePage;
  std::vector<ModFile> mods;
  std::string javaDownloadUrl;
  std::string javaSha256;
  std::string forgeSha1;
  std::vector<std::string> optifineSha256;
  ClientPackConfig clientPack;
  bool allowUnverifiedDownloads = false;
  bool forgeSplash = false;
  std::string ui;
  HeroConfig hero;
  std::string newsUrl;
  std::string discordGuildId;
  StoreConfig store;
  HubConfig hub;
  std::string supportWebhook;
  std::vector<std::string> requiredMods;
  std::string curseforgeApiKey;
  AdsConfig ads;
  std::vector<PopularServer> popularServers;

  // APPDATA (else the home folder, else nothing) joined with gameDirName.
  std::filesystem::path GameRoot() const;
};

// The built-in defaults, with outside addresses taken from the endpoints table.
Config defaultConfig();

struct ConfigCheck {
  std::string Path;                 // set when a problem or a pending approval exists
  std::string Hash;                 // digest of the bytes awaiting approval
  std::vector<std::string> Changes; // one line per changed sensitive group
  std::string Problem;              // why the file was ignored
};

struct ConfigResult {
  Config config;
  ConfigCheck check;
};

inline constexpr const char* kConfigFileName = "ferrowynd-config.json";
inline constexpr size_t kMaxConfigBytes = 1048576;
inline constexpr const char* kConfigProblem =
    "ferrowynd-config.json beside the launcher couldn't be read, so it was ignored.";

// Reads the file beside the executable once and keeps the outcome for the whole process.
Config LoadConfig();
// The outcome of LoadConfig, for the application core.
ConfigCheck configCheck();
// Replaces the kept outcome (LoadConfig does this; tests too).
void setConfigCheck(ConfigCheck check);

std::filesystem::path configApprovalPath();
ConfigResult loadConfigFile(const std::filesystem::path& path, const std::filesystem::path& approvalPath);
std::vector<std::string> sensitiveChanges(const Config& oldCfg, const Config& newCfg);
std::string webhookHost(std::string_view address);
Result<> ApproveConfig(const std::filesystem::path& path, const std::filesystem::path& approvalPath,
                       std::string_view shownHash);
Result<> saveConfigApproval(const std::filesystem::path& approvalPath, std::string_view hash,
                            std::string_view bytes);

// The folder that holds every game root: APPDATA, else the home folder; empty when neither is known.
std::filesystem::path appDataDir();

template <class V> void fyFields(V& v, ModFile& m) {
  v("file", m.file);
  v("url", m.url);
  v("sha1", m.sha1);
  v("sha256", m.sha256);
}
template <class V> void fyFields(V& v, ClientPackConfig& c) {
  v("manifestUrl", c.manifestUrl);
  v("publicKey", c.publicKey);
}
template <class V> void fyFields(V& v, HeroConfig& h) {
  v("kicker", h.kicker);
  v("text", h.text);
}
template <class V> void fyFields(V& v, StoreConfig& s) {
  v("tebexToken", s.tebexToken);
  v("url", s.url);
  v("packageUrl", s.packageUrl);
  v("catalogUrl", s.catalogUrl);
  v("currency", s.currency);
}
template <class V> void fyFields(V& v, HubConfig& h) {
  v("url", h.url);
  v("pin", h.pin);
}
template <class V> void fyFields(V& v, AdItem& a) {
  v("tag", a.tag, json::OmitEmpty);
  v("title", a.title);
  v("text", a.text);
  v("image", a.image, json::OmitEmpty);
  v("url", a.url, json::OmitEmpty);
  v("cta", a.cta, json::OmitEmpty);
}
template <class V> void fyFields(V& v, AdsConfig& a) {
  v("off", a.off, json::OmitEmpty);
  v("items", a.items, json::OmitEmpty);
  v("removeUrl", a.removeUrl, json::OmitEmpty);
  v("price", a.price, json::OmitEmpty);
}
template <class V> void fyFields(V& v, PopularServer& p) {
  v("id", p.id);
  v("name", p.name);
  v("address", p.address);
  v("categories", p.categories);
  v("description", p.description);
  v("lang", p.lang, json::OmitEmpty);
  v("access", p.access, json::OmitEmpty);
  v("website", p.website, json::OmitEmpty);
}
template <class V> void fyFields(V& v, Config& c) {
  v("name", c.name);
  v("author", c.author);
  v("tagline", c.tagline);
  v("serverHost", c.serverHost);
  v("serverPort", c.serverPort);
  v("website", c.website);
  v("discord", c.discord);
  v("gameDirName", c.gameDirName);
  v("minecraftVersion", c.minecraftVersion);
  v("forgeVersion", c.forgeVersion);
  v("forgeUniversalUrl", c.forgeUniversalUrl);
  v("optifineLabel", c.optifineLabel);
  v("optifinePage", c.optifinePage);
  v("mods", c.mods);
  v("javaDownloadUrl", c.javaDownloadUrl);
  v("javaSha256", c.javaSha256);
  v("forgeSha1", c.forgeSha1);
  v("optifineSha256", c.optifineSha256);
  v("clientPack", c.clientPack);
  v("allowUnverifiedDownloads", c.allowUnverifiedDownloads);
  v("forgeSplash", c.forgeSplash);
  v("ui", c.ui);
  v("hero", c.hero);
  v("newsUrl", c.newsUrl);
  v("discordGuildId", c.discordGuildId);
  v("store", c.store);
  v("hub", c.hub);
  v("supportWebhook", c.supportWebhook);
  v("requiredMods", c.requiredMods);
  v("curseforgeApiKey", c.curseforgeApiKey);
  v("ads", c.ads);
  v("popularServers", c.popularServers);
}

struct configApproval {
  std::string sha256;
  json::Json config; // the approved file's JSON, null when its bytes were not JSON
};
template <class V> void fyFields(V& v, configApproval& a) {
  v("sha256", a.sha256);
  v("config", a.config);
}

} // namespace fy
