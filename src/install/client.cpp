/*
 * Installs and checks the game client. InstallClient fetches the game's version listing and
 * version document, the asset index and the mod loader jar, saving each document to disk. It then
 * builds one download list from the three documents, fetches it, extracts natives, copies local
 * mods, creates the game folders and writes install.json last. installedClientDownloads rebuilds
 * the same list from the saved documents without network, and VerifyClient checks that list
 * against the disk. Library, index and logging paths named by downloaded documents go through
 * below, and asset paths are built only from checked 40-digit hex digests.
 */
#include "install/client.h"

#include "install/security.h"
#include "platform/paths.h"
#include "startup/endpoints.h"
#include "util/crypto.h"
#include "util/files.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "util/zip.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace fy {

namespace fs = std::filesystem;

namespace {

// One entry of the version listing: the game id, the URL of its version document and that
// document's SHA-1. These three keys are the only ones fyFields reads, and the listing keeps only
// its versions array.
struct manifestVersion {
  std::string id, url, sha1;
};
template <class V> void fyFields(V& v, manifestVersion& m) {
  v("id", m.id);
  v("url", m.url);
  v("sha1", m.sha1);
}
struct versionManifest {
  std::vector<manifestVersion> versions;
};
template <class V> void fyFields(V& v, versionManifest& m) {
  v("versions", m.versions);
}

// The retired address that forgeRepository swaps for the forgeMaven endpoint.
constexpr const char* kOldForgeMaven = "http://files.minecraftforge.net/maven/";
// Written above the enabled= line when splash.properties has no such line.
constexpr const char* kSplashComment = "#Forge splash screen (managed by the Ferrowynd launcher)";

// Exactly 40 hex digits of either case. The cast to unsigned char keeps isxdigit from receiving a
// negative value.
bool isHex40(std::string_view s) {
  return s.size() == 40 &&
         std::ranges::all_of(s, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// A digest named by a downloaded document is either absent or a real SHA-1: anything else would be
// compared as text, or worse, used in a file name.
Result<> checkSha1(std::string_view sha1, std::string_view entry) {
  // An empty digest passes, and the download then carries no sha1 to compare.
  if (sha1.empty() || isHex40(sha1)) return {};
  return fail(std::string(entry) + ": bad sha1 " + quote(sha1));
}

// A path named by a downloaded document, kept below `folder`.
Result<fs::path> below(const fs::path& folder, std::string_view rel, std::string_view entry) {
  // The error quotes rel and names entry, so the offending document entry can be found.
  auto p = safeJoin(folder, rel);
  if (!p) return fail(std::string(entry) + ": unsafe path " + quote(rel));
  return *p;
}

std::string joinURL(std::string base, std::string_view rel) {
  if (!base.ends_with('/')) base += '/';
  return base + std::string(rel);
}

// The repository a mod loader library names, moved from the retired plain-HTTP address to the current one.
std::string forgeRepository(std::string url) {
  // Only the first occurrence is replaced. The replacement is the forgeMaven endpoint with a
  // trailing slash.
  if (auto at = url.find(kOldForgeMaven); at != std::string::npos)
    url.replace(at, std::string_view(kOldForgeMaven).size(), joinURL(endpoints()["forgeMaven"], ""));
  if (auto at = url.find("http://"); at != std::string::npos) url.replace(at, 7, "https://");
  if (!url.ends_with('/')) url += '/';
  return url;
}

// The digest is checked before the path is built, and either error names entry. The download uses
// the artifact's own url, sha1 and size.
Result<download> artifactDownload(const Installer& in, const artifact& a, std::string_view entry) {
  FY_CHECK(checkSha1(a.sha1, entry));
  download d;
  d.urls = {a.url};
  d.path = FY_TRY(libPath(in, a.path, entry));
  d.sha1 = a.sha1;
  d.size = a.size;
  d.sidecar = true;
  d.soft = true;
  return d;
}

// An allowed library yields up to two downloads: its main artifact when it has a URL, and its
// native jar when this system has a classifier the library lists. A listed classifier with no
// matching download is skipped without error.
Result<std::vector<download>> gameLibraries(const Installer& in, const versionJSON& v) {
  std::vector<download> out;
  for (const auto& lib : v.Libraries) {
    if (!libraryAllowed(lib, in.os)) continue;
    std::string entry = "library " + lib.name;
    if (const auto& a = lib.downloads.artifact_; a && !a->url.empty())
      out.push_back(FY_TRY(artifactDownload(in, *a, entry)));
    std::string classifier = nativeClassifier(in.os, lib);
    if (classifier.empty()) continue;
    if (auto it = lib.downloads.classifiers.find(classifier); it != lib.downloads.classifiers.end())
      out.push_back(FY_TRY(artifactDownload(in, it->second, entry)));
  }
  return out;
}

// The loader's own jar is skipped here because fetchForge fetches it. A library with clientreq
// false is also skipped, while an absent clientreq counts as needed.
Result<std::vector<download>> forgeLibraries(const Installer& in, const versionJSON& forge) {
  const Endpoints& ep = endpoints();
  std::vector<download> out;
  for (const auto& lib : forge.Libraries) {
    if (lib.name.starts_with("net.minecraftforge:forge:")) continue;
    if (lib.clientreq && !*lib.clientreq) continue;
    std::string entry = "library " + lib.name;
    std::string p = mavenPath(lib.name);
    if (p.empty()) return fail(entry + ": not a library name");
    // Each listed checksum must be a real digest. An empty list leaves sha1Any empty, and the jar
    // is then not checked.
    for (const auto& sum : lib.checksums)
      if (!isHex40(sum)) return fail(entry + ": bad sha1 " + quote(sum));
    download d;
    // Mirrors are tried in this order, and the library's own repository, when it names one, comes
    // last.
    d.urls = {joinURL(ep["mojangLibraries"], p), joinURL(ep["mavenCentral"], p),
              joinURL(ep["forgeMaven"], p)};
    if (!lib.url.empty()) d.urls.push_back(forgeRepository(lib.url) + p);
    d.path = FY_TRY(libPath(in, p, entry));
    // The loader's own list of accepted builds: a jar matching none of them is not the library it names.
    d.sha1Any = lib.checksums;
    d.sidecar = true;
    d.soft = true;
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<download>> assetDownloads(const Installer& in, const assetIndex& index) {
  const std::string base = endpoints()["mojangResources"];
  const fs::path objects = in.root / "assets" / "objects";
  std::vector<download> out;
  out.reserve(index.objects.size());
  for (const auto& [name, obj] : index.objects) {
    // Hashes of zero or one character are skipped rather than failing.
    if (obj.hash.size() <= 1) continue;
    // The hash becomes a file name: only a real digest may.
    if (!isHex40(obj.hash)) return fail("asset " + name + ": bad hash " + quote(obj.hash));
    // The first two digits name the folder: hash "ab12…" goes to objects/ab/ab12… and to
    // <base>/ab/ab12….
    std::string two = obj.hash.substr(0, 2);
    download d;
    d.urls = {joinURL(base, two + "/" + obj.hash)};
    d.path = objects / two / obj.hash;
    d.sha1 = obj.hash;
    d.size = obj.size;
    out.push_back(std::move(d));
  }
  return out;
}

Result<versionJSON> fetchVersion(const Installer& in, std::stop_token stop) {
  const Config& c = in.cfg;
  in.progress("Fetching version info", 0, 0);
  versionManifest manifest;
  // The listing is decoded into manifest. A transport failure and a decode failure are both
  // reported as Mojang being unreachable.
  auto listing =
      in.getJSON(stop, joinURL(endpoints()["mojangMeta"], "mc/game/version_manifest_v2.json"), manifest);
  if (!listing) return fail(wrap("could not reach Mojang", listing.error()));
  if (listing->decodeError) return fail(wrap("could not reach Mojang", *listing->decodeError));
  const manifestVersion* entry = nullptr;
  // The loop does not break, so when an id repeats, the last entry wins.
  for (const auto& v : manifest.versions)
    if (v.id == c.minecraftVersion) entry = &v;
  if (!entry) return fail("Minecraft " + c.minecraftVersion + " not found in the version manifest");
  FY_CHECK(checkSha1(entry->sha1, "version " + entry->id));

  versionJSON version;
  // FY_TRY catches only transport errors. The digest is compared before the decode error, so a
  // wrong document reports a mismatch rather than a parse error.
  auto doc = FY_TRY(in.getJSON(stop, entry->url, version));
  // The listing names the document's digest: a document that differs is not the one it lists.
  if (!entry->sha1.empty() && !equalFoldASCII(sha1Hex(doc.raw), entry->sha1))
    return fail("version document checksum mismatch");
  if (doc.decodeError) return fail(*doc.decodeError);
  // The raw bytes are saved so that installedClientDownloads can rebuild the list later without
  // network.
  FY_CHECK(writeFile(vanillaJSONPath(in), doc.raw));
  return version;
}

template <class T> Result<T> readDocument(const fs::path& file, const std::string& what) {
  // Reading is capped at Installer::kMaxJSON bytes, and both read and decode errors are wrapped
  // with what.
  auto bytes = readFile(file, Installer::kMaxJSON);
  if (!bytes) return fail(wrap(what, bytes.error()));
  T out;
  if (auto r = json::decodeOver(*bytes, out); !r) return fail(wrap(what, r.error()));
  return out;
}

// The version's asset index as a download to assets/indexes/<id>.json.
Result<download> assetIndexDownload(const Installer& in, const versionJSON& v) {
  // No size is set, so only the digest, when present, describes the file.
  FY_CHECK(checkSha1(v.AssetIndex.sha1, "asset index"));
  download d;
  d.urls = {v.AssetIndex.url};
  d.path = FY_TRY(below(in.root / "assets" / "indexes", v.AssetIndex.id + ".json", "asset index"));
  d.sha1 = v.AssetIndex.sha1;
  return d;
}

Result<assetIndex> fetchAssetIndex(const Installer& in, std::stop_token stop, const versionJSON& v) {
  download d = FY_TRY(assetIndexDownload(in, v));
  // Fetched on every installation (fetch never skips a present file): the document may name a new index.
  FY_CHECK(in.fetch(stop, d));
  return readDocument<assetIndex>(d.path, "asset index");
}

// The jar's URL and digest come from the configuration, not from any downloaded document.
Result<versionJSON> fetchForge(const Installer& in, std::stop_token stop) {
  in.progress("Downloading Forge", 0, 0);
  download d;
  d.urls = {in.cfg.forgeUniversalUrl};
  d.path = forgeJar(in);
  d.sha1 = in.cfg.forgeSha1;
  d.sidecar = true;
  d.soft = true;
  FY_CHECK(in.fetch(stop, d));
  // The loader's version.json is read from inside the jar. When it is missing, the jar is removed
  // before failing.
  auto raw = readZipEntry(d.path, "version.json");
  if (!raw) {
    ::unlink(d.path.c_str());
    return fail(wrap("Forge jar has no version.json", raw.error()));
  }
  versionJSON forge;
  if (auto r = json::decodeOver(*raw, forge); !r) return fail(wrap("Forge version.json", r.error()));
  // The raw version.json is saved for installedClientDownloads and Installed.
  FY_CHECK(writeFile(forgeJSONPath(in), *raw));
  return forge;
}

} // namespace

fs::path vanillaJSONPath(const Installer& in) {
  const auto& mc = in.cfg.minecraftVersion;
  return in.root / "versions" / mc / (mc + ".json");
}
fs::path clientJar(const Installer& in) {
  const auto& mc = in.cfg.minecraftVersion;
  return in.root / "versions" / mc / (mc + ".jar");
}
fs::path nativesDir(const Installer& in) {
  return in.root / "versions" / in.cfg.minecraftVersion / "natives";
}
fs::path forgeJSONPath(const Installer& in) {
  // forgeVersion "1.2" gives versions/1.2-forge/1.2-forge.json.
  std::string id = in.cfg.forgeVersion + "-forge";
  return in.root / "versions" / id / (id + ".json");
}
fs::path forgeJar(const Installer& in) {
  // The jar sits at the maven path of net.minecraftforge:forge:<forgeVersion>, where
  // forgeLibraries never lists it.
  return in.root / "libraries" / mavenPath("net.minecraftforge:forge:" + in.cfg.forgeVersion);
}

Result<fs::path> loggingConfigPath(const Installer& in, const versionJSON& v) {
  const auto& c = v.Logging.client;
  if (!c || c->file.id.empty() || c->file.url.empty()) return fs::path();
  return below(in.root / "assets" / "log_configs", c->file.id, "logging configuration");
}

Result<fs::path> libPath(const Installer& in, std::string_view rel, std::string_view entry) {
  return below(in.root / "libraries", rel, entry);
}

// With no rules, a library is allowed. Otherwise it starts denied, and every rule without an os,
// or with this os, sets the outcome to whether its action is "allow", so the last matching rule
// decides. Rules [allow, disallow os=osx] give false on "osx" and true on "linux". Any action
// other than "allow" denies.
bool libraryAllowed(const library& lib, std::string_view os) {
  if (lib.rules.empty()) return true;
  bool allowed = false;
  for (const auto& r : lib.rules)
    if (!r.os || r.os->name == os) allowed = r.action == "allow";
  return allowed;
}

std::string nativeClassifier(std::string_view os, const library& lib) {
  auto it = lib.natives.find(std::string(os));
  if (it == lib.natives.end()) return {};
  std::string c = it->second;
  // Every "${arch}" (7 characters) is replaced: "natives-windows-${arch}" becomes
  // "natives-windows-64".
  for (size_t at; (at = c.find("${arch}")) != std::string::npos;)
    c.replace(at, 7, "64");
  return c;
}

// The list holds the client jar, game libraries, loader libraries, assets, configured mods and the
// logging configuration, in that order. The same path can appear more than once, which
// VerifyClient deduplicates.
static Result<std::vector<download>> clientDownloads(const Installer& in, const versionJSON& version,
                                                     const assetIndex& index, const versionJSON& forge) {
  std::vector<download> list;
  const artifact& client = version.Downloads.client;
  FY_CHECK(checkSha1(client.sha1, "client jar"));
  list.push_back(
      download{.urls = {client.url}, .path = clientJar(in), .sha1 = client.sha1, .size = client.size});
  auto append = [&list](std::vector<download> more) { std::ranges::move(more, std::back_inserter(list)); };
  append(FY_TRY(gameLibraries(in, version)));
  append(FY_TRY(forgeLibraries(in, forge)));
  append(FY_TRY(assetDownloads(in, index)));
  append(FY_TRY(modDownloads(in)));
  // An empty path means the version names no logging configuration, so nothing is added.
  if (auto logging = FY_TRY(loggingConfigPath(in, version)); !logging.empty()) {
    const loggingFile& f = version.Logging.client->file;
    FY_CHECK(checkSha1(f.sha1, "logging configuration"));
    list.push_back(download{.urls = {f.url}, .path = logging, .sha1 = f.sha1, .size = f.size});
  }
  // A file with a digest counts as installed only when it still has it: a library changed in place keeps
  // its size, and only its digest tells it from the real one.
  for (auto& d : list)
    d.verify = !d.sha1.empty() || !d.sha256.empty() || !d.sha1Any.empty();
  return list;
}

Result<std::vector<download>> installedClientDownloads(const Installer& in) {
  // Reads only what the last installation saved. A missing or unreadable document is an error, not
  // an empty list.
  auto version = FY_TRY(readDocument<versionJSON>(vanillaJSONPath(in), "version document"));
  download indexFile = FY_TRY(assetIndexDownload(in, version));
  auto index = FY_TRY(readDocument<assetIndex>(indexFile.path, "asset index"));
  auto forge = FY_TRY(readDocument<versionJSON>(forgeJSONPath(in), "Forge version.json"));
  auto list = FY_TRY(clientDownloads(in, version, index, forge));
  // The index file itself is checked whatever digest it carries. It is appended after
  // clientDownloads because that list does not include it.
  indexFile.verify = true;
  list.push_back(std::move(indexFile));
  return list;
}

Result<std::vector<fs::path>> VerifyClient(const Installer& in, std::stop_token stop) {
  auto list = FY_TRY(installedClientDownloads(in));
  // presentFiles gives one flag per list entry, matched to it by index.
  auto here = presentFiles(stop, list);
  // A cancelled check fails instead of returning a partial list.
  if (stop.stop_requested()) return fail(http::canceledError());
  std::vector<fs::path> changed;
  for (size_t i = 0; i < list.size(); ++i)
    if (!here[i]) changed.push_back(list[i].path);
  std::ranges::sort(changed);
  // Sorted first so unique can drop every repeat of a path listed by more than one entry.
  changed.erase(std::ranges::unique(changed).begin(), changed.end());
  return changed;
}

Result<> InstallClient(const Installer& in, std::stop_token stop) {
  // Each step writes a document the later steps need, and clientDownloads needs all three. Natives
  // are extracted only after fetchAll has put their archives on disk.
  versionJSON version = FY_TRY(fetchVersion(in, stop));
  assetIndex index = FY_TRY(fetchAssetIndex(in, stop, version));
  versionJSON forge = FY_TRY(fetchForge(in, stop));
  FY_CHECK(in.fetchAll(stop, "Downloading game files", FY_TRY(clientDownloads(in, version, index, forge))));

  in.progress("Extracting natives", 0, 0);
  FY_CHECK(extractNatives(in, version));
  FY_CHECK(copyLocalMods(in));
  FY_CHECK(EnsureGameDirs(in));
  // Earlier steps that take stop handle it themselves. This check stops the marker from being
  // written after a cancel.
  if (stop.stop_requested()) return fail(http::canceledError());

  // Last: an interrupted installation must never pass for a finished one.
  installMarker m{in.cfg.minecraftVersion, in.cfg.forgeVersion,
                  rfc3339Local(std::chrono::system_clock::now(), true)};
  return writeFile(in.root / "install.json", json::writeIndented(json::encodeValue(m)));
}

bool Installed(const Installer& in) {
  // The marker is read with a 1 MiB cap. A missing, unreadable or mismatched marker means not
  // installed.
  auto bytes = readFile(in.root / "install.json", 1 << 20);
  if (!bytes) return false;
  installMarker m;
  if (!json::decodeOver(*bytes, m)) return false;
  if (m.minecraft != in.cfg.minecraftVersion || m.forge != in.cfg.forgeVersion) return false;
  std::error_code ec;
  // Only these four files are tested. The error_code overload keeps is_regular_file from throwing.
  for (const auto& p : {clientJar(in), forgeJar(in), vanillaJSONPath(in), forgeJSONPath(in)})
    if (!fs::is_regular_file(p, ec)) return false;
  return true;
}

Result<> EnsureGameDirs(const Installer& in) {
  // Creates six folders, then applies the splash setting, which also creates config.
  for (const char* dir : {"server-resource-packs", "resourcepacks", "mods", "saves", "screenshots", "logs"})
    FY_CHECK(makeDirs(in.root / dir, 0755));
  return applySplashSetting(in);
}

Result<> applySplashSetting(const Installer& in) {
  const std::string want = std::string("enabled=") + (in.cfg.forgeSplash ? "true" : "false");
  const fs::path file = in.root / "config" / "splash.properties";
  // An unreadable file is treated as empty. Trailing carriage returns are dropped from lines.
  std::string text = readFile(file, 1 << 20).value_or("");
  std::vector<std::string> lines;
  for (auto& l : split(text, '\n')) {
    if (l.ends_with('\r')) l.pop_back();
    lines.push_back(std::move(l));
  }
  // An empty file starts with no lines, so a new file holds only the comment and the setting.
  if (text.empty()) lines.clear();
  bool found = false;
  for (auto& l : lines) {
    std::string_view t = trimSpace(l);
    if (!t.starts_with("enabled=")) continue;
    // When the first enabled= line already matches, the call returns without writing, so an
    // up-to-date file is left untouched.
    if (t == want) return {};
    // The line is replaced whole, so any leading spaces are dropped.
    l = want;
    found = true;
  }
  if (!found) lines.insert(lines.begin(), {kSplashComment, want});
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  // However many newlines end the text, exactly one is kept.
  while (out.ends_with('\n'))
    out.pop_back();
  out += '\n';
  FY_CHECK(makeDirs(file.parent_path(), 0755));
  return writeFile(file, out);
}

Result<std::vector<download>> modDownloads(const Installer& in) {
  std::vector<download> out;
  for (const auto& m : in.cfg.mods) {
    // Entries without a file or URL are skipped. Only the file name of m.file is kept, so every
    // mod lands directly in mods/.
    if (m.file.empty() || m.url.empty()) continue;
    std::string name = fs::path(m.file).filename().string();
    if (!toLowerASCII(name).ends_with(".jar")) return fail("mod " + quote(m.file) + " must be a .jar file");
    // A mod with neither digest fails the whole list unless allowUnverifiedDownloads is set.
    if (m.sha256.empty() && m.sha1.empty() && !in.cfg.allowUnverifiedDownloads)
      return fail("mod " + name + " has no sha256 in ferrowynd-config.json, so it was not installed");
    out.push_back(download{.urls = {m.url},
                           .path = in.root / "mods" / name,
                           .sha1 = m.sha1,
                           .sha256 = m.sha256,
                           .verify = true});
  }
  return out;
}

Result<> extractNatives(const Installer& in, const versionJSON& version) {
  FY_CHECK(makeDirs(nativesDir(in), 0755));
  for (const auto& lib : version.Libraries) {
    // The selection repeats gameLibraries, so each archive is read from the path it was downloaded
    // to.
    if (!libraryAllowed(lib, in.os)) continue;
    std::string classifier = nativeClassifier(in.os, lib);
    if (classifier.empty()) continue;
    auto it = lib.downloads.classifiers.find(classifier);
    if (it == lib.downloads.classifiers.end()) continue;
    // The lambda lets both a path error and an extraction error be wrapped with "natives <name>".
    auto r = [&]() -> Result<> {
      fs::path archive = FY_TRY(libPath(in, it->second.path, "library " + lib.name));
      return extractZip(archive, nativesDir(in),
                        lib.extract ? lib.extract->exclude : std::vector<std::string>{}, false);
    }();
    if (!r) return fail(wrap("natives " + lib.name, r.error()));
  }
  return {};
}

Result<> copyLocalMods(const Installer& in) {
  std::error_code ec;
  fs::directory_iterator it(in.exeDir / "mods", ec);
  // No mods folder next to the executable is not an error.
  if (ec) return {};
  FY_CHECK(makeDirs(in.root / "mods", 0755));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An iteration error ends the loop silently. Directories and non-.jar files are skipped.
    if (ec) break;
    const auto& e = *it;
    if (e.is_directory(ec)) continue;
    std::string name = e.path().filename().string();
    if (!toLowerASCII(name).ends_with(".jar")) continue;
    FY_CHECK(copyFile(e.path(), in.root / "mods" / name));
  }
  return {};
}

Result<std::string> readZipEntry(const fs::path& archive, std::string_view name, size_t limit) {
  auto zip = FY_TRY(ZipReader::open(archive));
  auto i = zip.find(name);
  // A missing entry becomes an ENOENT system error naming the entry. limit caps how much readAll
  // reads.
  if (!i) return fail(sysError("open", std::string(name), ENOENT));
  return zip.readAll(*i, limit);
}

Result<> extractZip(const fs::path& archive, const fs::path& target, const std::vector<std::string>& exclude,
                    bool strip) {
  auto zip = FY_TRY(ZipReader::open(archive));
  // The budget is checked over all entries before anything is written.
  FY_CHECK(checkZipBudget(zip.entries()));
  for (size_t i = 0; i < zip.entries().size(); ++i) {
    const ZipEntry& e = zip.entries()[i];
    if (std::ranges::any_of(exclude, [&](const std::string& p) { return e.name.starts_with(p); })) continue;
    std::string name = strip ? belowTop(e.name) : e.name;
    if (name.empty()) continue;
    // The name is checked before links are skipped, so an unsafe name fails the extraction even on
    // a link entry.
    fs::path to = FY_TRY(safeJoin(target, name));
    if (e.isLink) continue;
    if (e.isDir) {
      FY_CHECK(makeDirs(to, 0755));
      continue;
    }
    FY_CHECK(extractEntry(zip, i, to, entryMode(e.mode)));
  }
  return {};
}

Result<> copyFile(const fs::path& source, const fs::path& target) {
  struct stat s {
  }, t{};
  if (::stat(source.c_str(), &s) != 0) return fail(sysError("stat", source, errno));
  // Size and modification time must match to the nanosecond for the copy to be skipped.
  if (::stat(target.c_str(), &t) == 0 && s.st_size == t.st_size && s.st_mtim.tv_sec == t.st_mtim.tv_sec &&
      s.st_mtim.tv_nsec == t.st_mtim.tv_nsec)
    return {};
  // The whole source is read into memory and written through target + ".tmp".
  auto bytes = FY_TRY(readFile(source));
  fs::path tmp = target;
  tmp += ".tmp";
  FY_CHECK(replaceFile(target, tmp, bytes, 0644));
  // The source's time, so the next comparison sees the same file.
  const struct timespec times[2] = {s.st_atim, s.st_mtim};
  if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
    return fail(sysError("set time of", target, errno));
  return {};
}

} // namespace fy
