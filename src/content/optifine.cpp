/*
 * Manages the OptiFine jar in the game's mods folder, the player's wish to use it, the hunt for a
 * jar the player downloaded, and the shader pack selection. The enabled state is the jar's name
 * itself, with a ".disabled" suffix when off, while the wish is a separate text file.
 * WaitForOptiFine polls findOptiFineDownload over the folders from optiFineSearchDirs until a jar
 * stops changing. installOptiFine then checks the jar's contents, recorded origin and digest with
 * checkOptiFineJar, copies it in, and deletes every other OptiFine file.
 */
#include "content/optifine.h"

#include "install/client.h"
#include "install/security.h"
#include "platform/paths.h"
#include "util/files.h"
#include "util/text.h"
#include "util/url.h"
#include "util/zip.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <re2/re2.h>
#include <sys/xattr.h>

namespace fy {

namespace fs = std::filesystem;

namespace {

// The attribute buffer size. A longer recorded origin makes getxattr fail, and the result is then
// treated as no origin.
constexpr std::string_view kDisabled = ".disabled";
constexpr size_t kOriginLimit = 8192;
constexpr size_t kSmallFileLimit = 1 << 20;
constexpr size_t kMaxShaderPacks = 60;

fs::path modsDir(const Installer& in) {
  return in.root / "mods";
}

fs::path choiceFile(const Installer& in) {
  return in.root / "config" / "ferrowynd-optifine.txt";
}

// A file that is already absent counts as removed. Any other failure carries errno.
Result<> removeFile(const fs::path& p) {
  if (::remove(p.c_str()) != 0 && errno != ENOENT) return fail(sysError("remove", p, errno));
  return {};
}

Result<> renameFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(sysError("rename", from, errno));
  return {};
}

// The regular files of a folder in listing order; an unreadable folder has none.
template <class F> void eachFile(const fs::path& dir, F&& f) {
  std::error_code ec;
  // Any error, at opening or between entries, quietly ends the walk. Entries whose type cannot be
  // read are skipped.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    f(*it);
  }
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto& l : split(text, '\n')) {
    // Drops the carriage return of CRLF files, so a following comparison with "shaderPack=" or a
    // key still matches.
    if (l.ends_with('\r')) l.pop_back();
    lines.push_back(std::move(l));
  }
  return lines;
}

// "$HOME/…" or an absolute path from user-dirs.dirs; empty for anything else.
fs::path userDir(std::string_view value, const fs::path& home) {
  value = trimSpace(value);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
  std::string v;
  // Strips the surrounding quotes. A backslash keeps the character after it, except just before
  // the closing quote.
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    v += value[i];
  }
  if (v == "$HOME" || v.starts_with("$HOME/")) {
    if (home.empty()) return {};
    // substr(5) keeps the "/…" part, or nothing for a bare "$HOME". For example, "$HOME/Downloads"
    // joins "/Downloads" onto the home folder. Without a known home the entry is ignored.
    return joinClean(home, v.substr(5));
  }
  // Relative paths and other variables are not expanded, and give an empty result.
  if (!v.starts_with("/")) return {};
  return fs::path(v).lexically_normal();
}

} // namespace

bool isOptiFineName(std::string_view name) {
  // Matching is case-insensitive, so "OPTIFINE_x.JAR" counts. Any version is included, unlike
  // isOptiFineJarName.
  std::string lower = toLowerASCII(name);
  return lower.starts_with("optifine") && (lower.ends_with(".jar") || lower.ends_with(".jar.disabled"));
}

bool isOptiFineJarName(std::string_view name) {
  static const RE2 re(R"((?i)^optifine_1\.8\.9_.*\.jar$)");
  // The name becomes a file in the mods folder: a path in it would reach elsewhere.
  return name.find('/') == std::string_view::npos && RE2::FullMatch(name, re);
}

std::string optiFineLabel(std::string_view jar) {
  std::string name(jar);
  // Example "OptiFine_1.8.9_HD_U_L5.jar.disabled": the suffix goes, then ".jar", then everything
  // up to and including "1.8.9_", leaving "HD_U_L5", which becomes "HD U L5". The `dot > 0`
  // condition keeps a name that is only an extension.
  if (toLowerASCII(name).ends_with(kDisabled)) name.resize(name.size() - kDisabled.size());
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  if (auto at = toLowerASCII(name).find("1.8.9_"); at != std::string::npos) name.erase(0, at + 6);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

Error optiFineMissing() {
  return Error{"OptiFine isn't installed", ErrorKind::OptiFineMissing};
}

OptiFineInstalled OptiFineJar(const Installer& in) {
  std::string disabled;
  std::optional<std::string> enabled;
  eachFile(modsDir(in), [&](const fs::directory_entry& e) {
    // The first enabled jar ends the search. A disabled one is remembered only if it was met
    // earlier.
    if (enabled) return;
    std::string name = e.path().filename().string();
    if (!isOptiFineName(name)) return;
    std::string lower = toLowerASCII(name);
    if (lower.ends_with(".jar"))
      enabled = name;
    else if (disabled.empty())
      disabled = name.substr(0, name.size() - kDisabled.size());
  });
  if (enabled) return {*enabled, true};
  return {disabled, false};
}

bool OptiFineWanted(const Installer& in) {
  auto text = readFile(choiceFile(in), kSmallFileLimit);
  // A missing or unreadable file means wanted. Only "disabled", trimmed and in any case, turns it
  // off.
  return !(text && equalFoldASCII(trimSpace(*text), "disabled"));
}

Result<> SetOptiFineWanted(const Installer& in, bool on) {
  FY_CHECK(makeDirs(choiceFile(in).parent_path(), 0755));
  return writeFile(choiceFile(in), on ? "enabled" : "disabled");
}

Result<> SetOptiFineEnabled(const Installer& in, bool on) {
  auto jar = OptiFineJar(in);
  if (jar.name.empty()) return fail(optiFineMissing());
  // Nothing to do when the jar already has the wanted state.
  if (jar.enabled == on) return {};
  const fs::path enabled = modsDir(in) / jar.name;
  const fs::path disabled = modsDir(in) / (jar.name + std::string(kDisabled));
  if (on) {
    // The target name is cleared first. If this removal fails, the rename is not attempted and the
    // jar keeps its current name.
    FY_CHECK(removeFile(enabled));
    return renameFile(disabled, enabled);
  }
  FY_CHECK(removeFile(disabled));
  return renameFile(enabled, disabled);
}

std::vector<fs::path> optiFineSearchDirs(const Installer& in) {
  const fs::path home = homeDir();
  fs::path download, desktop;
  fs::path config;
  // A relative XDG_CONFIG_HOME is ignored, and the home folder's .config is used instead.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
    config = x;
  else if (!home.empty())
    config = home / ".config";
  if (!config.empty()) {
    if (auto text = readFile(config / "user-dirs.dirs", kSmallFileLimit)) {
      for (const auto& line : splitLines(*text)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string_view key = trimSpace(std::string_view(line).substr(0, eq));
        std::string_view value = std::string_view(line).substr(eq + 1);
        // The first line for each key wins. An entry userDir cannot resolve leaves the folder for
        // the fallbacks below.
        if (key == "XDG_DOWNLOAD_DIR" && download.empty()) download = userDir(value, home);
        if (key == "XDG_DESKTOP_DIR" && desktop.empty()) desktop = userDir(value, home);
      }
    }
  }
  if (download.empty() && !home.empty()) download = home / "Downloads";
  if (desktop.empty() && !home.empty()) desktop = home / "Desktop";
  std::vector<fs::path> dirs;
  // The order is download, desktop, launcher folder, then the stock mods folders. Unknown folders
  // are skipped.
  for (const auto& d : {download, desktop, in.exeDir})
    if (!d.empty()) dirs.push_back(d);
  if (!home.empty()) {
    dirs.push_back(home / ".minecraft" / "mods");
    dirs.push_back(home / ".minecraft" / "mods" / "1.8.9");
  }
  return dirs;
}

std::optional<foundJar> findOptiFineDownload(const std::vector<fs::path>& dirs) {
  std::optional<foundJar> best;
  for (const auto& dir : dirs) {
    eachFile(dir, [&](const fs::directory_entry& e) {
      if (!isOptiFineJarName(e.path().filename().string())) return;
      std::error_code ec;
      auto size = e.file_size(ec);
      // Files named like OptiFine but below kOptiFineMinSize are passed over, as are files whose
      // size or time cannot be read.
      if (ec || size < static_cast<uintmax_t>(kOptiFineMinSize)) return;
      auto mtime = e.last_write_time(ec);
      if (ec) return;
      // Of equal times the first one listed stays.
      if (!best || mtime > best->mtime) best = foundJar{e.path(), static_cast<int64_t>(size), mtime};
    });
  }
  return best;
}

std::optional<fs::path> WaitForOptiFine(const std::vector<fs::path>& dirs, std::chrono::milliseconds limit,
                                        std::stop_token stop, std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<foundJar> last;
  std::mutex m;
  std::condition_variable_any cv;
  // The first look can never return, because `last` is still empty. At least two looks, one
  // interval apart, are needed.
  while (!stop.stop_requested()) {
    auto seen = findOptiFineDownload(dirs);
    // A download still being written changes size between two looks.
    if (seen && last && seen->path == last->path && seen->size == last->size) return seen->path;
    last = seen;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::unique_lock lock(m);
    // Nothing notifies cv and the predicate is always false, so this is a sleep. It lasts the
    // shorter of the interval and the time left, and ends early when `stop` is requested.
    cv.wait_for(lock, stop, std::min<std::chrono::steady_clock::duration>(interval, deadline - now),
                [] { return false; });
  }
  return std::nullopt;
}

std::string downloadOrigin(const fs::path& path) {
  std::string buf(kOriginLimit, '\0');
  ssize_t n = ::getxattr(path.c_str(), "user.xdg.origin.url", buf.data(), buf.size());
  // A missing attribute, an error, or a value too long for the buffer all give -1, and an empty
  // value gives 0. Every one of these counts as no origin.
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  auto url = parseURL(trimSpace(buf));
  if (!url || (url->scheme != "http" && url->scheme != "https")) return {};
  return url->hostname();
}

bool fromOptiFineNet(const fs::path& path) {
  std::string origin = downloadOrigin(path);
  return origin == kOptiFineHost || origin.ends_with("." + std::string(kOptiFineHost));
}

Result<> checkOptiFineJar(const Installer& in, const fs::path& path) {
  const std::string base = path.filename().string();
  auto zip = FY_TRY(ZipReader::open(path));
  if (!zip.find("optifine/OptiFineTweaker.class") || !zip.find("optifine/OptiFineClassTransformer.class"))
    return fail(base + " is not an OptiFine jar");
  std::string origin = downloadOrigin(path);
  // A file with no recorded origin passes this check. Only a recorded origin other than the site
  // refuses it.
  if (!origin.empty() && !fromOptiFineNet(path))
    return fail(base + " was downloaded from " + origin + ", not " + std::string(kOptiFineHost));
  if (!in.cfg.optifineSha256.empty()) {
    std::string sum = FY_TRY(sha256File(path));
    bool known = false;
    for (const auto& k : in.cfg.optifineSha256)
      known = known || equalFoldASCII(trimSpace(k), sum);
    if (!known) return fail(base + " is not a known OptiFine build (sha256 " + sum + ")");
  }
  return {};
}

Result<std::string> installOptiFine(const Installer& in, const fs::path& src, const std::string& name) {
  // The name is validated before anything is read or copied, because it becomes a file in the mods
  // folder.
  if (!isOptiFineJarName(name)) return fail(name + " is not an OptiFine jar name");
  FY_CHECK(checkOptiFineJar(in, src));
  const fs::path mods = modsDir(in);
  FY_CHECK(makeDirs(mods, 0755));
  // The new jar is copied before old ones are removed, so a failed copy leaves the previous
  // install in place.
  FY_CHECK(copyFile(src, FY_TRY(safeJoin(mods, name))));
  // Older builds and their switched-off copies would load beside the new one.
  std::vector<fs::path> stale;
  eachFile(mods, [&](const fs::directory_entry& e) {
    std::string other = e.path().filename().string();
    // Collected first and removed after the walk, so the folder is not changed while it is being
    // listed. The case-folded comparison spares the file just copied.
    if (isOptiFineName(other) && !equalFoldASCII(other, name)) stale.push_back(e.path());
  });
  for (const auto& p : stale)
    FY_CHECK(removeFile(p));
  return name;
}

Result<std::string> InstallOptiFineFrom(const Installer& in, const fs::path& path) {
  return installOptiFine(in, path, path.filename().string());
}

bool validShaderPackName(std::string_view name) {
  // The size limit counts bytes, not characters.
  if (name.empty() || name.size() > 120 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    // A control character (a line feed above all) would add lines to optionsshaders.txt.
    if (c < 0x20 || c == 0x7F ||
        std::string_view(R"(/\:*?"<>|)").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

namespace {
bool shaderPackEntry(const fs::directory_entry& e) {
  std::string name = e.path().filename().string();
  // Hidden entries are skipped. Folders of any valid name count, but plain files only when they
  // end in ".zip", in any case.
  if (name.starts_with(".") || !validShaderPackName(name)) return false;
  std::error_code ec;
  return e.is_directory(ec) || (e.is_regular_file(ec) && toLowerASCII(name).ends_with(".zip"));
}
} // namespace

bool isShaderPack(const Installer& in, std::string_view name) {
  if (!validShaderPackName(name)) return false;
  std::error_code ec;
  // For a missing entry the error is swallowed, and both type checks then return false.
  return shaderPackEntry(fs::directory_entry(in.root / "shaderpacks" / name, ec));
}

std::vector<std::string> ShaderPacks(const Installer& in) {
  std::vector<std::string> out;
  std::error_code ec;
  // The cap stops the listing, so which 60 packs appear depends on listing order, not on the sort
  // below.
  for (fs::directory_iterator it(in.root / "shaderpacks", ec), end;
       !ec && it != end && out.size() < kMaxShaderPacks; it.increment(ec))
    if (shaderPackEntry(*it)) out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) { return toLowerASCII(a) < toLowerASCII(b); });
  return out;
}

Result<> SetShaderPack(const Installer& in, const std::string& name) {
  if (!validShaderPackName(name)) return fail(quote(name) + " isn't a shader pack name");
  const fs::path file = in.root / "optionsshaders.txt";
  auto text = readFile(file, kSmallFileLimit);
  // A missing file counts as empty. Other read errors are returned without writing anything.
  if (!text && !text.error().is(ErrorKind::NotFound)) return fail(text.error());
  std::string out;
  for (const auto& line : splitLines(text.value_or("")))
    if (!line.empty() && !line.starts_with("shaderPack=")) out += line + "\n";
  out += "shaderPack=" + name + "\n";
  return writeFile(file, out);
}

} // namespace fy
