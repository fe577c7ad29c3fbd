/*
 * Installs the server's client pack and keeps it in line with the published one. FetchPackManifest
 * downloads pack.json, checks its Ed25519 signature when a key is configured, and validates it.
 * SyncPack compares the manifest with the state InstalledPack reads from clientpack/state.json,
 * then repairs, updates or refuses. applyPack unpacks every entry into clientpack/staging before
 * it moves anything into the game folder, deletes files the old pack dropped, and writes the new
 * state last. Every path from a zip or a state file goes through cleanEntryPath, inPackFolder and
 * safeJoin before it is used.
 */
#include "content/pack.h"

#include "install/client.h"
#include "install/security.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/http.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "util/url.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace fy {

namespace {

namespace fs = std::filesystem;

// The only top folders a pack file may land in. inPackFolder also needs a slash, so a bare file
// named "mods" is refused.
constexpr std::array<std::string_view, 4> kPackFolders = {"mods", "config", "resourcepacks", "shaderpacks"};
// Files the player may edit: an update keeps an edited one, and a repair never restores one.
constexpr std::string_view kEditableFolder = "config";

// Holds state.json, current.zip, download.zip and the staging folder.
fs::path packDir(const Installer& in) {
  return in.root / "clientpack";
}

// Whether `sig` is the Ed25519 signature of `message` under the raw 32-byte public key.
bool verifyEd25519(std::string_view key, std::string_view message, std::string_view sig) {
  // A null key from OpenSSL, for example from a key of the wrong length, reads as a failed check
  // and not as an error.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so the digest type is null and the whole message is verified
  // in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Backslashes read as "/", then cleaned lexically: "." and empty segments dropped, "a/../b" is "b". A ".."
// that climbs above the start stays, and so does a leading "/": both then fail the folder rule.
std::string cleanEntryPath(std::string_view name) {
  std::string n(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  // Example: "a\\.\\..\\b//c" becomes "a/./../b//c"; the segments a, ., .., b, empty and c then
  // give "b/c". "../x" stays "../x", while "/../x" becomes "/x" because a rooted path drops the
  // climb.
  bool rooted = n.starts_with('/');
  std::vector<std::string> out;
  for (auto& seg : split(n, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!rooted)
        out.push_back(seg);
      continue;
    }
    out.push_back(std::move(seg));
  }
  std::string joined = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i)
    joined += (i ? "/" : "") + out[i];
  return joined;
}

// The path needs at least one slash and a top folder from kPackFolders. A rooted path has an empty
// top folder and a climbing one has "..", so both fail.
bool inPackFolder(std::string_view path) {
  return path.find('/') != std::string_view::npos &&
         std::ranges::find(kPackFolders, topDir(path)) != kPackFolders.end();
}

// The game-folder file of a recorded path, when the path keeps the rules a zip entry must keep.
std::optional<fs::path> recordedTarget(const Installer& in, const std::string& path) {
  // A recorded path must already be in clean form, so a state file cannot name a path that only
  // turns harmless after cleaning. safeJoin must then still place it inside the root.
  if (cleanEntryPath(path) != path || !inPackFolder(path)) return std::nullopt;
  auto target = safeJoin(in.root, path);
  if (!target) return std::nullopt;
  return *target;
}

// A missing or unreadable file never matches. Letter case and surrounding spaces in the wanted
// digest are ignored.
bool sameDigest(const fs::path& file, std::string_view want) {
  auto got = sha256File(file);
  return got && equalFoldASCII(*got, trimSpace(want));
}

// Removed when the application ends, whatever the outcome.
struct StagingGuard {
  fs::path dir;
  ~StagingGuard() { (void)removeAll(dir); }
};

} // namespace

Error rejected(std::string_view detail) {
  return Error{"client update rejected: " + std::string(detail), ErrorKind::ClientUpdateRejected};
}

std::string topDir(std::string_view path) {
  return std::string(path.substr(0, path.find('/')));
}

Result<> PackManifest::validate() const {
  // The version length is counted in code points, not bytes, and must be 1 to 64.
  if (Version.empty() || codePointCount(Version) > 64) return fail("client pack: pack.json has no version");
  if (auto ok = checkURL(URL); !ok) return fail(wrap("client pack", ok.error()));
  auto sum = hexDecode(SHA256);
  // The digest must decode from hex to exactly 32 bytes, the length of a SHA-256.
  if (!sum || sum->size() != 32) return fail("client pack: pack.json needs a sha256 of the zip");
  if (Size < 1 || Size > kMaxPackSize) return fail("client pack: pack.json has a bad size");
  // An empty MinLauncher accepts any launcher; otherwise the running launcher's version must
  // compare no lower.
  if (!MinLauncher.empty() && compareVersions(http::kLauncherVersion, MinLauncher) < 0)
    return fail("this client pack needs launcher " + MinLauncher + " or newer (you have " +
                std::string(http::kLauncherVersion) + ")");
  return {};
}

PackState InstalledPack(const Installer& in) {
  // A state over 64 MiB is not read. A state that is unreadable or does not decode means no pack
  // is installed.
  auto text = readFile(packDir(in) / "state.json", 64u << 20);
  PackState s;
  if (!text || !json::decodeOver(*text, s)) return {};
  // Entries that fail the recorded-path rules are dropped. A state left with no files counts as
  // nothing installed, so SyncPack never offers its version as a fallback.
  std::erase_if(s.Files, [&](const auto& f) { return !recordedTarget(in, f.first); });
  if (s.Files.empty()) return {};
  return s;
}

Result<PackManifest> FetchPackManifest(const Installer& in, std::stop_token stop) {
  const std::string& url = in.cfg.clientPack.manifestUrl;
  auto body = in.getLimited(stop, url, kPackManifestLimit);
  if (!body) return fail(wrap("client pack", body.error()));

  const std::string_view keyText = trimSpace(in.cfg.clientPack.publicKey);
  // With no key configured, the manifest is accepted unsigned.
  if (!keyText.empty()) {
    auto key = base64Decode(keyText);
    if (!key || key->size() != 32) return fail(rejected("clientPack.publicKey is not a base64 Ed25519 key"));
    auto sigText = in.getLimited(stop, url + ".sig", kPackSignatureLimit);
    if (!sigText) {
      // A missing signature (HTTP 404) is a rejection, which never falls back to the installed
      // pack. Any other failure to fetch it is an ordinary fetch error, which SyncPack may ride
      // out with the installed pack.
      if (sigText.error().is(ErrorKind::HttpStatus) && sigText.error().code == 404)
        return fail(rejected("pack.json is not signed"));
      return fail(wrap("client pack signature", sigText.error()));
    }
    auto sig = base64Decode(trimSpace(*sigText));
    // Over the bytes exactly as received: a manifest re-encoded in any way no longer verifies.
    if (!sig || !verifyEd25519(*key, *body, *sig)) return fail(rejected("pack.json signature check failed"));
  }

  PackManifest m;
  // Decode and validation failures are rejections too, so a malformed manifest also never falls
  // back.
  if (auto d = json::decodeOver(*body, m); !d) return fail(rejected("bad pack.json: " + d.error().text));
  if (auto v = m.validate(); !v) return fail(rejected(v.error().text));
  return m;
}

Result<> applyPack(const Installer& in, const fs::path& zipPath, const std::string& version,
                   const std::string& zipSHA256, const PackState& previous) {
  auto zip = ZipReader::open(zipPath);
  if (!zip) return fail(wrap("client pack", zip.error()));
  // The entry list must pass checkZipBudget before anything is extracted.
  if (auto ok = checkZipBudget(zip->entries()); !ok) return fail(wrap("client pack", ok.error()));

  const fs::path dir = packDir(in);
  const fs::path staging = dir / "staging";
  FY_CHECK(makeDirs(dir, 0755));
  // A staging folder left from an earlier run is cleared first, so its files cannot slip into this
  // install.
  FY_CHECK(removeAll(staging));
  StagingGuard guard{staging};

  // Everything is unpacked and checked before the game folder is touched.
  PackState next{
      version, toLowerASCII(trimSpace(zipSHA256)), {}, rfc3339Local(std::chrono::system_clock::now())};
  const auto& entries = zip->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    if (e.isDir) continue;
    const std::string path = cleanEntryPath(e.name);
    if (!inPackFolder(path))
      return fail("client pack: " + e.name + " is outside mods/, config/, resourcepacks/ or shaderpacks/");
    if (e.isLink) return fail("client pack: " + e.name + " is a link");
    // Only files directly inside mods/ must end in .jar; a nested path such as mods/1.8.9/x.cfg is
    // allowed.
    if (std::ranges::count(path, '/') == 1 && topDir(path) == "mods" && !toLowerASCII(path).ends_with(".jar"))
      return fail("client pack: " + e.name + ": only .jar files may go in mods/");
    auto staged = FY_TRY(safeJoin(staging, path));
    // The real target is checked as well, so an entry that stages fine but would leave the game
    // root fails before any file is moved.
    FY_CHECK(safeJoin(in.root, path));
    auto sum = extractEntry(*zip, i, staged);
    if (!sum) return fail(wrap("client pack: " + e.name, sum.error()));
    // A later entry with the same cleaned path replaces the earlier one's record.
    next.Files[path] = *sum;
  }

  for (const auto& [path, sum] : next.Files) {
    const fs::path target = *safeJoin(in.root, path);
    // Example: config/a.cfg holds digest X and the pack ships Y. If the previous state recorded X,
    // the file is the old pack's own and is replaced. If it recorded anything else or nothing, the
    // player edited it and it is kept.
    if (topDir(path) == kEditableFolder && fs::exists(target) && !sameDigest(target, sum)) {
      auto before = previous.Files.find(path);
      if (before == previous.Files.end() || !sameDigest(target, before->second)) {
        in.log("client pack: keeping your edited " + path);
        continue;
      }
    }
    FY_CHECK(makeDirs(target.parent_path(), 0755));
    // A missing target is fine. Any other delete failure ends the install, leaving files moved in
    // earlier rounds in place.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return fail(sysError("delete", target, errno));
    const fs::path staged = *safeJoin(staging, path);
    if (::rename(staged.c_str(), target.c_str()) != 0) return fail(sysError("rename", staged, errno));
  }

  // Files the old pack had and the new one lacks are deleted only while unchanged, and only
  // through recordedTarget. Delete errors are ignored.
  for (const auto& [path, sum] : previous.Files) {
    if (next.Files.contains(path)) continue;
    auto target = recordedTarget(in, path);
    // A dropped file the player changed is theirs now.
    if (target && sameDigest(*target, sum)) ::unlink(target->c_str());
  }

  // The zip is in place before the state that names it, so a failed move never leaves a state whose
  // cached copy is missing.
  const fs::path current = dir / "current.zip";
  // During a repair the zip already is current.zip and is not moved.
  if (zipPath != current && ::rename(zipPath.c_str(), current.c_str()) != 0)
    return fail(sysError("rename", zipPath, errno));
  const fs::path state = dir / "state.json";
  auto tmp = state;
  tmp += ".tmp";
  // The state is written to state.json.tmp and then handed to replaceFile with mode 0644.
  return replaceFile(state, tmp, json::toIndented(next), 0644);
}

Result<bool> repairPack(const Installer& in, const PackState& installed) {
  std::vector<std::string> broken;
  for (const auto& [path, sum] : installed.Files) {
    // Configuration is never restored, since the player may have edited it.
    if (topDir(path) == kEditableFolder) continue;
    auto target = recordedTarget(in, path);
    // Paths that fail the recorded-path rules are skipped. A missing file counts as broken because
    // its digest cannot match.
    if (target && !sameDigest(*target, sum)) broken.push_back(path);
  }
  if (broken.empty()) return false;
  std::ranges::sort(broken);
  std::string list;
  for (const auto& p : broken)
    list += (list.empty() ? "" : ", ") + p;
  in.log("client pack: restoring " + list);
  const fs::path current = packDir(in) / "current.zip";
  // A repair reapplies the whole cached zip, so it runs only while that zip's digest still matches
  // the state. Passing the installed state as previous keeps edited configuration and rewrites
  // every other file.
  if (!sameDigest(current, installed.ZipSHA256))
    return fail("client pack files were changed (" + list +
                ") and the cached copy is missing; use Install / Update Client");
  FY_CHECK(applyPack(in, current, installed.Version, installed.ZipSHA256, installed));
  return true;
}

Result<> UpdatePack(const Installer& in, std::stop_token stop, const PackManifest& m) {
  FY_CHECK(m.validate());
  const std::string stage = "Downloading client pack " + m.Version;
  in.progress(stage, 0, m.Size);
  const fs::path dl = packDir(in) / "download.zip";
  int64_t got = 0;
  // The sha256 and size travel with the download request. The callback adds each chunk to got for
  // the progress display.
  FY_CHECK(in.fetch(stop, download{.urls = {m.URL}, .path = dl, .sha256 = m.SHA256, .size = m.Size},
                    [&](int64_t n) { in.progress(stage, got += n, m.Size); }));
  in.progress("Installing client pack " + m.Version, 0, 0);
  auto applied = applyPack(in, dl, m.Version, m.SHA256, InstalledPack(in));
  // A download that fails to apply is deleted; on success applyPack has already moved it to
  // current.zip.
  if (!applied) ::unlink(dl.c_str());
  return applied;
}

Result<PackResult> SyncPack(const Installer& in, std::stop_token stop) {
  const PackState installed = InstalledPack(in);
  const bool have = !installed.Version.empty();
  auto m = FetchPackManifest(in, stop);
  if (!m) {
    const Error& e = m.error();
    // Without an installed pack, or on a rejection or cancel, the error stands. Otherwise the
    // installed pack is used offline after a repair pass.
    if (!have || e.is(ErrorKind::ClientUpdateRejected) || e.is(ErrorKind::Canceled)) return fail(e);
    in.log("client pack: " + e.text + " (using installed " + installed.Version + ")");
    bool repaired = FY_TRY(repairPack(in, installed));
    return PackResult{installed.Version, false, repaired, true};
  }
  // compareVersions decides, not string order, and a lower version is refused as a downgrade.
  if (have && compareVersions(m->Version, installed.Version) < 0)
    return fail(rejected("pack " + m->Version + " is older than the installed " + installed.Version +
                         "; refusing to downgrade"));
  // The same version with the same zip digest needs no download, so only a repair runs. The same
  // version with another digest falls through to an update.
  if (have && m->Version == installed.Version && equalFoldASCII(m->SHA256, installed.ZipSHA256)) {
    bool repaired = FY_TRY(repairPack(in, installed));
    return PackResult{installed.Version, false, repaired, false};
  }
  FY_CHECK(UpdatePack(in, stop, *m));
  return PackResult{m->Version, true, false, false};
}

Result<PackResult> PrepareLaunch(const Installer& in, std::stop_token stop) {
  auto mods = FY_TRY(modDownloads(in));
  FY_CHECK(in.fetchAll(stop, "Checking mods", std::move(mods)));
  // Mods are fetched even when no pack is configured. A blank manifest address then ends with an
  // empty PackResult.
  if (trimSpace(in.cfg.clientPack.manifestUrl).empty()) return PackResult{};
  return SyncPack(in, stop);
}

} // namespace fy
