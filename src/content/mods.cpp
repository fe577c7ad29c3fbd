/*
 * Manages the mods folder under the installer's root. ListMods scans it into rows, reading each
 * archive's mcmod.info and locking required mods, while SetModEnabled, RemoveMod, RestoreMod and
 * EnableRequiredMods only rename files. A mod is switched off by a ".disabled" suffix on its file
 * name, so every toggle is a rename, and requiredSource always judges the base name without that
 * suffix. Every move goes through moveNoReplace, so a name that appears between a check and the
 * move makes the call fail instead of overwriting a file. AddMod streams an upload into a hidden
 * temporary file in the same folder, checks it as an archive and then renames it into place.
 */
#include "content/mods.h"

#include "content/optifine.h"

#include "install/client.h"
#include "util/crypto.h"
#include "util/files.h"
#include "util/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fnmatch.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fy {

namespace {

// The suffix is matched case-sensitively, so "a.jar.DISABLED" is neither a switched-off mod nor a
// mod file at all.
constexpr std::string_view kDisabled = ".disabled";
// Cap in bytes (256 KiB) that applies both to the size mcmod.info declares in the archive and to
// how much of it is read; a larger entry makes readModInfo give nothing.
constexpr size_t kMaxModInfo = 262144;

// Strips one trailing ".disabled" only: "x.jar.disabled.disabled" becomes "x.jar.disabled".
std::string_view withoutDisabled(std::string_view name) {
  if (name.ends_with(kDisabled)) name.remove_suffix(kDisabled.size());
  return name;
}

fs::path modsDir(const Installer& in) {
  return in.root / "mods";
}
fs::path removedDir(const Installer& in) {
  return in.root / "mods-removed";
}

// Uses lstat, so a symbolic link takes its name even when its target is missing.
bool existsNoFollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A rename that never replaces: a name taken since the caller looked fails instead of losing that file.
Result<> moveNoReplace(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the kernel refuse an existing target (EEXIST), and that refusal comes
  // back as an error. As with any rename, both paths must lie on one filesystem.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return fail(sysError("rename", from, errno));
  return {};
}

// A name that is its own base name and a mod file.
bool plainModName(std::string_view file) {
  // Rejects the separators of both systems and the drive colon, so the name can only be a single
  // entry directly in the folder, as in "c:x.jar" or "sub\x.jar" being refused.
  if (file.empty() || file.find_first_of("/\\:") != std::string_view::npos) return false;
  if (file == "." || file == "..") return false;
  return isModFile(file);
}

// Outside text for a row: line breaks read as blanks, control and invisible characters dropped, then cut.
std::string infoText(std::string_view text, size_t n) {
  // A copy is needed because replace_if rewrites the characters in place.
  std::string s(text);
  std::replace_if(
      s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  // Cleaning runs before cutting, so dropped invisible characters do not count toward n.
  return cut(cleanActivityText(s), n);
}

std::string joinAuthors(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    // Each name is cleaned without a length limit. A name of only blanks or invisible characters,
    // such as "  ", becomes empty and is skipped, so no empty slot appears between commas.
    std::string clean = infoText(n, SIZE_MAX);
    if (clean.empty()) continue;
    if (!out.empty()) out += ", ";
    out += clean;
  }
  // The cut applies to the joined text: {"Ann","  ","Bo"} gives "Ann, Bo", and a long list is
  // trimmed as a whole at 80.
  return cut(out, 80);
}

// Strings of a record: a member of another type is left empty, so one odd field does not hide the rest.
std::string textOf(const json::Json& rec, const char* key) {
  // A missing key and a non-string value both give "", so a record whose "authorList" is a string
  // still yields its other fields.
  auto it = rec.find(key);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::vector<std::string> listOf(const json::Json& rec, const char* key) {
  std::vector<std::string> out;
  auto it = rec.find(key);
  // A member that is not an array gives an empty list, and non-string elements inside an array are
  // skipped one by one.
  if (it == rec.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::string stampOf(std::chrono::system_clock::time_point now) {
  // Local time at second resolution, for example 17:45:02 on 31 January 2024 gives
  // "20240131-174502". localtime_r avoids the shared static result of localtime. Two removals of
  // one file within the same second produce the same target, and moveNoReplace then refuses the
  // second.
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// The loader's row is always locked and built from the configuration. Only Enabled, Size and the
// description depend on whether forgeJar(in) is a regular file.
ModView forgeRow(const Installer& in) {
  ModView f;
  f.ID = "forge";
  auto jar = forgeJar(in);
  f.File = jar.filename().string();
  f.Name = "Forge Mod Loader";
  f.Version = forgeShort(in.cfg.forgeVersion, in.cfg.minecraftVersion);
  f.Authors = "Forge team";
  f.Locked = true;
  f.Source = "loader";
  f.LockReason = lockReason("loader");
  struct stat st {};
  // stat follows links; a missing file or a directory leaves Enabled false and Size 0.
  if (::stat(jar.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    f.Enabled = true;
    f.Size = st.st_size;
    f.Description = "Loads every mod. Installed with the client, outside the mods folder.";
  } else {
    f.Description = "Loads every mod. It's installed with the client the first time you press Play.";
  }
  return f;
}

// The temporary file of an upload, deleted unless it was moved into place.
class PartFile {
public:
  // Cleanup for every early return of AddMod: an open descriptor is closed, and the file is
  // unlinked unless keep() cleared the path.
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Result<> create(const fs::path& dir) {
    // The leading dot and the ".part" ending keep an upload in progress out of isModFile and so
    // out of ListMods. O_EXCL makes a clash with an existing file fail instead of reusing that
    // file.
    path_ = dir / (".upload-" + randomToken(12) + ".part");
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      int err = errno;
      // The path is cleared before returning, so the destructor does not unlink a file this object
      // never created.
      fs::path p = std::exchange(path_, {});
      return fail(sysError("create", p, err));
    }
    return {};
  }
  Result<> close() {
    // fd_ becomes -1 before the close, so the destructor never closes the same descriptor a second
    // time, even when this close fails.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(sysError("close", path_, errno));
    return {};
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // Call only after the file has been renamed into place; the destructor then leaves the new name
  // alone.
  void keep() { path_.clear(); }

private:
  fs::path path_;
  int fd_ = -1;
};

} // namespace

// "c.Jar.disabled" becomes "c.jar" after stripping and lowering, so it is a mod file; ".disabled"
// alone becomes "" and is not one.
bool isModFile(std::string_view name) {
  std::string lower = toLowerASCII(withoutDisabled(name));
  return lower.ends_with(".jar") || lower.ends_with(".zip");
}

// The checks run in order: the core pattern, the configured mod files, the configured glob
// patterns, a file beside the executable, and then the pack list. The first hit decides the
// source.
std::string requiredSource(const Installer& in, std::string_view name, const PackFiles& pack) {
  // This is a case-insensitive full match on the name as given, so a ".zip" with the same prefix
  // is not core.
  static const RE2 core(R"((?i)^ferrowyndmap-.*\.jar$)");
  if (RE2::FullMatch(name, core)) return "core";
  // Configured file names compare without regard to ASCII case.
  for (const auto& m : in.cfg.mods)
    if (equalFoldASCII(m.file, name)) return "server";
  std::string lower = toLowerASCII(name);
  for (const auto& pattern : in.cfg.requiredMods)
    if (::fnmatch(toLowerASCII(pattern).c_str(), lower.c_str(), 0) == 0) return "server";
  // Only a plain name is joined onto exeDir. The lookup there uses the exact case, so on a
  // case-sensitive filesystem "shipped.jar" does not find "Shipped.jar".
  if (!in.exeDir.empty() && plainModName(name)) {
    struct stat st {};
    if (::stat((in.exeDir / "mods" / std::string(name)).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return "server";
  }
  // Pack entries are paths below the game folder, so only entries under "mods/" count;
  // "config/PackMod.jar" locks nothing.
  std::string packed = "mods/" + std::string(name);
  for (const auto& f : pack)
    if (equalFoldASCII(f, packed)) return "pack";
  return "";
}

// Any other source gives "". ListMods calls this only for a non-empty source, and forgeRow calls
// it only with "loader".
std::string lockReason(std::string_view source) {
  if (source == "core")
    return "Ferrowynd Core runs the minimap, world map, Auto Sprint, the HUD mods and the server handshake. "
           "The "
           "Ferrowynd server expects it on every client, so it can't be switched off or removed.";
  if (source == "server")
    return "This mod is required by the Ferrowynd server. Every player needs the same copy, so it can't be "
           "switched off or removed \u2014 that would cause a server mismatch.";
  if (source == "pack")
    return "This mod comes with the Ferrowynd client pack and is kept in sync with the server. It can't be "
           "switched off or removed here.";
  if (source == "loader")
    return "Forge is the mod loader the whole client runs on. Without it no mods load and the server rejects "
           "the connection.";
  return "";
}

std::optional<mcmodInfo> readModInfo(const fs::path& jar) {
  auto zip = ZipReader::open(jar);
  if (!zip) return std::nullopt;
  auto at = zip->find("mcmod.info");
  // The size the archive records is checked first, so an oversized entry is refused before any
  // reading; readAll is given the same cap.
  if (!at || zip->entries()[*at].size > kMaxModInfo) return std::nullopt;
  auto text = zip->readAll(*at, kMaxModInfo);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc) return std::nullopt;
  const json::Json* list = nullptr;
  // Two shapes are accepted: a top-level array of records, or an object whose "modList" is such an
  // array. An empty array in either shape gives nothing.
  if (doc->is_array() && !doc->empty())
    list = &*doc;
  else if (doc->is_object()) {
    auto it = doc->find("modList");
    if (it != doc->end() && it->is_array() && !it->empty()) list = &*it;
  }
  // Only the first record is used; if it is not an object, the whole result is nothing.
  if (!list || !list->front().is_object()) return std::nullopt;
  const json::Json& rec = list->front();
  return mcmodInfo{.modid = textOf(rec, "modid"),
                   .name = textOf(rec, "name"),
                   .description = textOf(rec, "description"),
                   .version = textOf(rec, "version"),
                   .mcversion = textOf(rec, "mcversion"),
                   .authorList = listOf(rec, "authorList"),
                   .authors = listOf(rec, "authors")};
}

std::string prettyName(std::string_view file) {
  std::string_view n = withoutDisabled(file);
  // ".jar" and then ".zip" are removed case-sensitively, so "x.zip.jar" becomes "x", while "A.JAR"
  // keeps its extension text.
  if (n.ends_with(".jar")) n.remove_suffix(4);
  if (n.ends_with(".zip")) n.remove_suffix(4);
  // The tail is an optional separator, an optional "v", and a number with at least two dotted
  // parts plus anything after it. The leftmost match wins: in "JourneyMap-1.8.9-5.1.4" it starts
  // at "-1.8.9".
  static const RE2 tail(R"([-_ ]?(v?\d+(\.\d+)+.*)$)");
  re2::StringPiece input(n.data(), n.size()), match;
  // A match at the very start would leave no name, so it is ignored: "1.8.9-tweaks" stays whole
  // and becomes "1.8.9 tweaks".
  if (tail.Match(input, 0, n.size(), RE2::UNANCHORED, &match, 1) && match.data() != n.data())
    n = n.substr(0, static_cast<size_t>(match.data() - n.data()));
  std::string out(n);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '_' || c == '-'; }, ' ');
  // Trimming removes blanks that separators left at either end.
  return std::string(trimSpace(out));
}

// For "1.8.9-11.15.1.2318-1.8.9" with mc "1.8.9", the prefix and then the suffix go, leaving
// "11.15.1.2318". A version without the game version around it is returned unchanged.
std::string forgeShort(const std::string& forge, const std::string& mc) {
  std::string f = forge;
  if (f.starts_with(mc + "-")) f = f.substr(mc.size() + 1);
  if (f.ends_with("-" + mc)) f = f.substr(0, f.size() - mc.size() - 1);
  return f;
}

std::vector<ModView> ListMods(const Installer& in, const PackFiles& pack) {
  std::vector<ModView> rows;
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop at once, so only the loader's row is
  // returned. An error part way through stops the scan with the rows found so far.
  for (fs::directory_iterator it(modsDir(in), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    struct stat st {};
    // stat follows links, so a link to a mod is listed with its target's size. Directories named
    // like mods, and names whose stat fails, are skipped.
    if (!isModFile(name) || ::stat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    ModView m;
    m.Source = "user";
    // ID keeps the name as found, ".disabled" included, so the page can pass it back to
    // SetModEnabled or RemoveMod.
    m.ID = name;
    m.File = std::string(withoutDisabled(name));
    m.Size = st.st_size;
    m.Enabled = !name.ends_with(kDisabled);
    // Every field taken from mcmod.info is cleaned and cut. A jar without a usable mcmod.info
    // keeps empty fields and gets its name from prettyName below.
    if (auto info = readModInfo(it->path())) {
      m.Name = infoText(info->name, 60);
      std::string version = infoText(info->version, SIZE_MAX);
      // A leading "v" is dropped, so "v2.1.0" shows as "2.1.0".
      if (version.starts_with("v")) version.erase(0, 1);
      // A version that still holds an unfilled "${" placeholder is left empty instead of shown.
      m.Version = version.find("${") == std::string::npos ? cut(version, 24) : std::string();
      m.Description = infoText(info->description, 180);
      // authorList is used when it has any entries; authors is used only when authorList is empty.
      m.Authors = joinAuthors(info->authorList.empty() ? info->authors : info->authorList);
      m.MC = infoText(info->mcversion, 24);
    }
    if (m.Name.empty()) m.Name = prettyName(name);
    // This check runs before requiredSource, so a jar that isOptiFineName accepts is shown
    // unlocked even when a required pattern matches it.
    if (isOptiFineName(name)) {
      m.Source = "optifine";
      m.Name = "OptiFine";
      m.Version = optiFineLabel(m.File);
      m.Description = "Shaders, connected textures, zoom and FPS options.";
    } else if (std::string src = requiredSource(in, m.File, pack); !src.empty()) {
      m.Source = src;
      m.Locked = true;
      m.LockReason = lockReason(src);
      if (src == "core") {
        m.Name = "Ferrowynd Core";
        if (m.Description.empty())
          m.Description = "World map, minimap, waypoints, HUD mods, home screen and loading screen.";
      }
    }
    // The warning needs a known game version that contains neither "1.8" nor a placeholder, such
    // as "1.12.2". It is a plain substring test.
    if (!m.MC.empty() && m.MC.find("1.8") == std::string::npos && m.MC.find("${") == std::string::npos)
      m.Warn = "Made for Minecraft " + m.MC + " \u2014 it will probably crash 1.8.9.";
    rows.push_back(std::move(m));
  }
  // Stable sort: locked rows come first, then rows by name ignoring ASCII case. Rows with equal
  // keys keep the directory's order.
  std::stable_sort(rows.begin(), rows.end(), [](const ModView& a, const ModView& b) {
    if (a.Locked != b.Locked) return a.Locked;
    return toLowerASCII(a.Name) < toLowerASCII(b.Name);
  });
  // The loader row is inserted after sorting, so it always leads, whatever its name.
  rows.insert(rows.begin(), forgeRow(in));
  return rows;
}

Result<fs::path> modPath(const Installer& in, std::string_view file) {
  // The name is checked before the filesystem is touched, so a traversal-shaped name reports
  // "unknown mod" rather than NotFound.
  if (!plainModName(file)) return fail("unknown mod");
  fs::path p = modsDir(in) / std::string(file);
  if (!existsNoFollow(p)) return fail("that mod isn't in the mods folder any more", ErrorKind::NotFound);
  return p;
}

Result<> SetModEnabled(const Installer& in, std::string_view file, bool enabled, const PackFiles& pack) {
  // "forge" is the loader row's ID, not a file, so it is refused before any lookup.
  if (file == "forge") return fail(kRequiredModError);
  fs::path from = FY_TRY(modPath(in, file));
  std::string base(withoutDisabled(file));
  // Switching a required mod on is harmless (the next start would do it anyway); only off is refused.
  if (!enabled && !requiredSource(in, base, pack).empty()) return fail(kRequiredModError);
  bool isOn = !file.ends_with(kDisabled);
  // Asking for the state a file is already in succeeds without touching it.
  if (isOn == enabled) return {};
  std::string to = enabled ? base : base + std::string(kDisabled);
  // This check only gives a readable message; moveNoReplace still refuses if the name appears
  // after it.
  if (existsNoFollow(modsDir(in) / to)) return fail(to + " already exists in the mods folder");
  return moveNoReplace(from, modsDir(in) / to);
}

Result<fs::path> RemoveMod(const Installer& in, std::string_view file, const PackFiles& pack,
                           std::chrono::system_clock::time_point now) {
  if (file == "forge") return fail(kRequiredModError);
  fs::path from = FY_TRY(modPath(in, file));
  // The required check uses the base name, so a switched-off required mod cannot be removed
  // either.
  if (!requiredSource(in, withoutDisabled(file), pack).empty()) return fail(kRequiredModError);
  FY_CHECK(makeDirs(removedDir(in), 0755));
  // The file keeps its whole name, ".disabled" included, after the stamp, so removals of one file
  // at different seconds stay apart.
  fs::path to = removedDir(in) / (stampOf(now) + "_" + std::string(file));
  FY_CHECK(moveNoReplace(from, to));
  // The returned path is the `removed` argument RestoreMod expects.
  return to;
}

Result<> RestoreMod(const Installer& in, std::string_view file, const fs::path& removed) {
  std::string name = removed.filename().string();
  // The parent is compared as text, so "mods-removed/../mods/keep.jar" and a path in a subfolder
  // are refused before anything is looked up. A bare ".." as the name is refused as well.
  if (removed.empty() || removed.parent_path() != removedDir(in) || name.empty() || name == "." ||
      name == "..")
    return fail("nothing to undo");
  if (!plainModName(file)) return fail("unknown mod");
  fs::path to = modsDir(in) / std::string(file);
  // The same message is what a second Undo of the same removal gets.
  if (existsNoFollow(to)) return fail(std::string(file) + " is already back in the mods folder");
  if (!existsNoFollow(removed)) return fail("nothing to undo");
  // The mods folder may have been deleted since the removal, so it is created again before the
  // move.
  FY_CHECK(makeDirs(modsDir(in), 0755));
  return moveNoReplace(removed, to);
}

Result<> EnableRequiredMods(const Installer& in, const PackFiles& pack) {
  // Names are collected first and renamed afterwards, so the loop never changes the folder it is
  // iterating.
  std::vector<std::string> disabled;
  std::error_code ec;
  for (fs::directory_iterator it(modsDir(in), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only names that end in ".disabled" and are mod files once stripped are collected; a
    // directory is left out.
    if (name.ends_with(kDisabled) && isModFile(name) && !it->is_directory(ec)) disabled.push_back(name);
  }
  for (const auto& name : disabled) {
    std::string base(withoutDisabled(name));
    if (requiredSource(in, base, pack).empty()) continue;
    fs::path from = modsDir(in) / name, to = modsDir(in) / base;
    // When both names exist, the enabled copy is kept and the disabled one is deleted, so the file
    // that is already switched on is never replaced.
    if (existsNoFollow(to)) {
      FY_CHECK(removeAll(from));
    } else {
      FY_CHECK(moveNoReplace(from, to));
    }
  }
  return {};
}

Result<std::string> AddMod(const Installer& in, std::string_view fileName, const ModSource& source,
                           const OptiFineHandoff& optifine) {
  // A name from another system may carry either separator; only its last part is ever used.
  std::string_view trimmed = trimSpace(fileName);
  // "  C:\Users\me\Downloads\spaced (1).jar  " is trimmed and cut after its last backslash, giving
  // "spaced (1).jar"; "../evil.jar" gives "evil.jar".
  if (auto slash = trimmed.find_last_of("/\\"); slash != std::string_view::npos)
    trimmed.remove_prefix(slash + 1);
  std::string name(trimmed);
  // The name must start with a letter or digit, so no dot file gets through. It may hold at most
  // 121 characters before the extension, and it must end in a lower-case ".jar" or ".zip". Any
  // ".." is refused separately.
  static const RE2 plain(R"(^[A-Za-z0-9][A-Za-z0-9 ._+()\[\]-]{0,120}\.(jar|zip)$)");
  if (!RE2::FullMatch(name, plain) || name.find("..") != std::string::npos)
    return fail("only .jar or .zip mod files with a plain file name can be added");

  fs::path dir = modsDir(in);
  FY_CHECK(makeDirs(dir, 0755));
  // Both the enabled and the disabled name count as installed, since switching a mod on later
  // would otherwise collide.
  auto taken = [&] { return existsNoFollow(dir / name) || existsNoFollow(dir / (name + ".disabled")); };
  if (taken()) return fail(name + " is already installed");

  PartFile part;
  // The temporary file lives in the mods folder itself, so the final rename stays on one
  // filesystem.
  FY_CHECK(part.create(dir));
  int64_t total = 0;
  bool tooLarge = false;
  auto copied = source([&](std::string_view chunk) -> Result<> {
    // Sizes add up across chunks. The chunk that would pass kMaxModUpload is refused whole and
    // none of it is written, so exactly 100 MiB still goes through.
    if (total + static_cast<int64_t>(chunk.size()) > kMaxModUpload) {
      tooLarge = true;
      return fail("that file is too large to be a mod", ErrorKind::TooLarge);
    }
    total += static_cast<int64_t>(chunk.size());
    return writeAll(part.fd(), chunk, part.path());
  });
  // The flag keeps this message even when the source returns an error of its own instead of the
  // writer's.
  if (tooLarge) return fail("that file is too large to be a mod", ErrorKind::TooLarge);
  FY_CHECK(copied);
  // The file is closed before it is opened as an archive, and a close error fails the upload.
  FY_CHECK(part.close());

  {
    auto zip = ZipReader::open(part.path());
    if (!zip) return fail("that file isn't a valid mod (not a Java archive)");
    // Any non-directory entry ending in ".class" counts as code.
    bool code = std::any_of(zip->entries().begin(), zip->entries().end(),
                            [](const ZipEntry& e) { return !e.isDir && e.name.ends_with(".class"); });
    FY_CHECK(checkZipBudget(zip->entries()));
    // Only a ".jar" needs code; a ".zip" without classes is accepted.
    if (!code && toLowerASCII(name).ends_with(".jar"))
      return fail("that jar has no code in it \u2014 is it a resource pack? Put packs in the resourcepacks "
                  "folder");
  }

  // With a hand-off, a matching name hands the checked temporary file over. keep() is not called,
  // so PartFile still unlinks that path on return, and the hand-off has to copy or move it before
  // it returns.
  if (optifine && isOptiFineJarName(name)) return optifine(part.path(), name);

  // Checked again because the upload may take long and another add may claim the name meanwhile;
  // moveNoReplace still guards the final instant.
  if (taken()) return fail(name + " is already installed");
  FY_CHECK(moveNoReplace(part.path(), dir / name));
  // Only after a successful rename; if the move fails, the destructor deletes the temporary file.
  part.keep();
  return name;
}

} // namespace fy
