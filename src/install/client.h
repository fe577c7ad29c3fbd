// Installing the game client the server expects: the game, its libraries, natives and assets, the mod
// loader with its libraries, and the configured mods, with a marker written last.
#pragma once
#include "install/download.h"
#include "util/error.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace fy {

struct artifact {
  std::string path, url, sha1;
  int64_t size = 0;
};
template <class V> void fyFields(V& v, artifact& a) {
  v("path", a.path);
  v("url", a.url);
  v("sha1", a.sha1);
  v("size", a.size);
}

struct libraryDownloads {
  std::optional<artifact> artifact_;
  std::map<std::string, artifact> classifiers;
};
template <class V> void fyFields(V& v, libraryDownloads& d) {
  v("artifact", d.artifact_);
  v("classifiers", d.classifiers);
}

struct ruleOS {
  std::string name;
};
template <class V> void fyFields(V& v, ruleOS& o) {
  v("name", o.name);
}

struct osRule {
  std::string action;
  std::optional<ruleOS> os;
};
template <class V> void fyFields(V& v, osRule& r) {
  v("action", r.action);
  v("os", r.os);
}

struct extractRules {
  std::vector<std::string> exclude;
};
template <class V> void fyFields(V& v, extractRules& e) {
  v("exclude", e.exclude);
}

struct library {
  std::string name;
  libraryDownloads downloads;
  std::map<std::string, std::string> natives;
  std::vector<osRule> rules;
  std::optional<extractRules> extract;
  std::string url;                    // the mod loader's repository base
  std::optional<bool> clientreq;      // false: a server-only library
  std::vector<std::string> checksums; // the mod loader's accepted SHA-1 values
};
template <class V> void fyFields(V& v, library& l) {
  v("name", l.name);
  v("downloads", l.downloads);
  v("natives", l.natives);
  v("rules", l.rules);
  v("extract", l.extract);
  v("url", l.url);
  v("clientreq", l.clientreq);
  v("checksums", l.checksums);
}

struct assetIndexRef {
  std::string id, url, sha1;
  int64_t size = 0;
};
template <class V> void fyFields(V& v, assetIndexRef& a) {
  v("id", a.id);
  v("url", a.url);
  v("sha1", a.sha1);
  v("size", a.size);
}

struct versionDownloads {
  artifact client;
};
template <class V> void fyFields(V& v, versionDownloads& d) {
  v("client", d.client);
}

// The logging configuration the game's makers ship: it keeps the game's logger from acting on what a chat
// line asks of it.
struct loggingFile {
  std::string id, sha1, url;
  int64_t size = 0;
};
template <class V> void fyFields(V& v, loggingFile& f) {
  v("id", f.id);
  v("sha1", f.sha1);
  v("url", f.url);
  v("size", f.size);
}
struct loggingClient {
  std::string argument, type;
  loggingFile file;
};
template <class V> void fyFields(V& v, loggingClient& c) {
  v("argument", c.argument);
  v("type", c.type);
  v("file", c.file);
}
struct versionLogging {
  std::optional<loggingClient> client;
};
template <class V> void fyFields(V& v, versionLogging& l) {
  v("client", l.client);
}

// The game's version document and the mod loader's version.json share this record.
struct versionJSON {
  std::string ID, MainClass, MinecraftArguments;
  std::vector<library> Libraries;
  assetIndexRef AssetIndex;
  versionDownloads Downloads;
  versionLogging Logging;
};
template <class V> void fyFields(V& v, versionJSON& j) {
  v("id", j.ID);
  v("mainClass", j.MainClass);
  v("minecraftArguments", j.MinecraftArguments);
  v("libraries", j.Libraries);
  v("assetIndex", j.AssetIndex);
  v("downloads", j.Downloads);
  v("logging", j.Logging);
}

struct assetObject {
  std::string hash;
  int64_t size = 0;
};
template <class V> void fyFields(V& v, assetObject& o) {
  v("hash", o.hash);
  v("size", o.size);
}
struct assetIndex {
  std::map<std::string, assetObject> objects;
};
template <class V> void fyFields(V& v, assetIndex& i) {
  v("objects", i.objects);
}

struct installMarker {
  std::string minecraft, forge, installedAt;
};
template <class V> void fyFields(V& v, installMarker& m) {
  v("minecraft", m.minecraft);
  v("forge", m.forge);
  v("installedAt", m.installedAt);
}

// Where the client's parts live under the game folder.
std::filesystem::path vanillaJSONPath(const Installer& in);
std::filesystem::path clientJar(const Installer& in);
std::filesystem::path nativesDir(const Installer& in);
std::filesystem::path forgeJSONPath(const Installer& in);
std::filesystem::path forgeJar(const Installer& in);
// assets/log_configs/<id> of the version's logging configuration; empty when it names none, an error when
// the id would leave that folder.
Result<std::filesystem::path> loggingConfigPath(const Installer& in, const versionJSON& v);
// libraries/<relative maven path>, or an error naming `entry` when the path would leave that folder.
Result<std::filesystem::path> libPath(const Installer& in, std::string_view rel, std::string_view entry);

// Whether a library is meant for the system named `os` (its rules read in order).
bool libraryAllowed(const library& lib, std::string_view os);
// The classifier holding this system's natives ("${arch}" read as 64); empty when there is none.
std::string nativeClassifier(std::string_view os, const library& lib);

Result<> InstallClient(const Installer& in, std::stop_token stop);
// Every file of the client the installed documents name (the game's version document, its asset index and
// the mod loader's version.json, as the last installation left them), the configured mods among them; no
// network.
Result<std::vector<download>> installedClientDownloads(const Installer& in);
// The files of the installed client that are missing or no longer what they should be (every digest the
// documents give is checked, on every core), sorted; an error when the documents cannot be read.
Result<std::vector<std::filesystem::path>> VerifyClient(const Installer& in, std::stop_token stop);
bool Installed(const Installer& in);
Result<> EnsureGameDirs(const Installer& in);
Result<> applySplashSetting(const Installer& in);
Result<std::vector<download>> modDownloads(const Installer& in);
Result<> extractNatives(const Installer& in, const versionJSON& version);
Result<> copyLocalMods(const Installer& in);

// The whole content of the entry with exactly this name (NotFound when there is none).
Result<std::string> readZipEntry(const std::filesystem::path& archive, std::string_view name,
                                 size_t limit = 64u << 20);
// Unpacks `archive` below `target`: entries starting with an excluded prefix are skipped, `strip` drops the
// top folder of each name, links are skipped, and an unsafe name ends the whole extraction.
Result<> extractZip(const std::filesystem::path& archive, const std::filesystem::path& target,
                    const std::vector<std::string>& exclude, bool strip);
// Copies when the target is missing or differs in size or modification time; the copy keeps the source's
// time, so an unchanged file is not copied again.
Result<> copyFile(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace fy
