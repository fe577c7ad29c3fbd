// The server's client pack: one signed manifest (pack.json) naming one zip of mods, configuration, resource
// packs and shader packs that every player must have. Before each start the installed pack is brought in
// line with the published one: updated, refused when forged or older, repaired when a player deleted or
// changed one of its files, with configuration the player edited kept.
#pragma once
#include "install/download.h"
#include "util/error.h"
#include "util/json.h"
#include "util/zip.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>

namespace fy {

inline constexpr size_t kPackManifestLimit = 262144;
inline constexpr size_t kPackSignatureLimit = 1024;
inline constexpr int64_t kMaxPackSize = 1073741824;

// pack.json as the server publishes it.
struct PackManifest {
  std::string Name, Version, URL, SHA256;
  int64_t Size = 0;
  std::string MinLauncher, Notes;

  // The field rules; the first broken one is the error.
  Result<> validate() const;
};
template <class V> void fyFields(V& v, PackManifest& m) {
  v("name", m.Name);
  v("version", m.Version);
  v("url", m.URL);
  v("sha256", m.SHA256);
  v("size", m.Size);
  v("minLauncher", m.MinLauncher, json::OmitEmpty);
  v("notes", m.Notes, json::OmitEmpty);
}

// clientpack/state.json: what is installed. `Files` maps every installed file, as a slash path relative
// to the game folder (mods/x.jar), to the lower-case hex SHA-256 of its content.
struct PackState {
  std::string Version, ZipSHA256;
  std::map<std::string, std::string> Files;
  std::string InstalledAt; // RFC 3339
};
template <class V> void fyFields(V& v, PackState& s) {
  v("version", s.Version);
  v("zipSha256", s.ZipSHA256);
  v("files", s.Files);
  v("installedAt", s.InstalledAt);
}

// The answer of SyncPack and PrepareLaunch.
struct PackResult {
  std::string Version; // the pack now in place; empty when no pack is configured
  bool Updated = false;
  bool Repaired = false;
  bool Offline = false; // the manifest could not be fetched and the installed pack was used
};

// "client update rejected: <detail>", of the kind callers tell apart from a manifest that could not be
// fetched: a rejection never falls back to the installed pack.
Error rejected(std::string_view detail);

// The installed pack; an empty version and file map when none is installed or its state cannot be read.
// Paths that break the entry rules are left out, so nothing is ever hashed or deleted through them.
PackState InstalledPack(const Installer& in);

// The verified and validated manifest: signed (Ed25519 over the exact bytes received) when a public key is
// configured.
Result<PackManifest> FetchPackManifest(const Installer& in, std::stop_token stop);
Result<PackResult> SyncPack(const Installer& in, std::stop_token stop);
Result<> UpdatePack(const Installer& in, std::stop_token stop, const PackManifest& m);
// Whether files were restored from clientpack/current.zip.
Result<bool> repairPack(const Installer& in, const PackState& installed);
// Installs a zip through the staging folder, keeps it as clientpack/current.zip, then records the state.
Result<> applyPack(const Installer& in, const std::filesystem::path& zip, const std::string& version,
                   const std::string& zipSHA256, const PackState& previous);
// Before every start: the configured mods, then the pack when a manifest address is configured.
Result<PackResult> PrepareLaunch(const Installer& in, std::stop_token stop);

// The part of a slash path before its first "/", or the whole path.
std::string topDir(std::string_view path);

} // namespace fy
