/*
 * Copies resource packs from other game folders into this game's resourcepacks folder, then sets
 * the game's enabled-pack list from theirs, but only once. Zip packs are copied through a
 * temporary name and then renamed into place. Folder packs are copied recursively, and a partial
 * copy is removed on failure. Names the game folder already has are skipped, so the player's own
 * packs are never overwritten. The enabled list is read from the sources' options.txt and filtered
 * by each pack's format from pack.mcmeta. It is written only while the ferrowynd/packs-imported
 * marker is absent, and a process-wide mutex keeps imports from overlapping.
 */
#include "content/packs.h"

#include "install/security.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"
#include "util/zip.h"

#include <mutex>

namespace fy {

namespace fs = std::filesystem;

namespace {

// Options lines longer than this are skipped rather than parsed.
constexpr size_t kLineLimit = 1 << 20;
// This caps how much of options.txt is read, both when reading and when rewriting it.
constexpr size_t kOptionsLimit = 4 << 20;
// This caps how much of pack.mcmeta is read, from a folder or from a zip.
constexpr size_t kMetaLimit = 1 << 20;
constexpr std::string_view kMarkerText =
    "Resource packs were imported from .minecraft once; delete this file to import the enabled-pack list "
    "again.\n";

// This serialises ImportResourcePacks, so two imports never copy into the same folder or write the
// marker at once.
std::mutex importMu;

int formatOf(std::string_view meta) {
  // A leading UTF-8 byte-order mark is dropped before parsing the JSON.
  if (meta.starts_with("\xEF\xBB\xBF")) meta.remove_prefix(3);
  auto doc = json::parse(meta);
  if (!doc || !doc->is_object()) return -1;
  auto pack = doc->find("pack");
  if (pack == doc->end() || !pack->is_object()) return -1;
  auto f = pack->find("pack_format");
  if (f == pack->end() || !f->is_number_integer()) return -1;
  auto n = f->get<int64_t>();
  // Zero and values outside int range count as unreadable. For example, "pack_format": 1 gives 1,
  // while 0 or 2^40 give -1.
  return n == 0 || n < INT32_MIN || n > INT32_MAX ? -1 : static_cast<int>(n);
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A trailing newline adds no empty last line, but blank lines inside are kept. "a\r\n\nb" gives
  // ["a", "", "b"], and empty text gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

bool isZipName(const std::string& name) {
  // The name must be longer than ".zip" itself, and the suffix is compared case-insensitively, so
  // "A.ZIP" passes and ".zip" does not.
  return name.size() > 4 && toLowerASCII(name.substr(name.size() - 4)) == ".zip";
}

// Folders and regular files only; links and devices in a pack are left behind.
Result<> copyTree(const fs::path& from, const fs::path& to) {
  FY_CHECK(makeDirs(to, 0755));
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so a link is neither a directory nor a regular file
    // here and is skipped.
    const auto st = it->symlink_status(ec);
    // Any error stops the walk, and it is reported once below.
    if (ec) break;
    const fs::path target = to / it->path().filename();
    if (fs::is_directory(st)) {
      FY_CHECK(copyTree(it->path(), target));
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(it->path(), target, ec);
      if (ec) break;
    }
  }
  if (ec) return fail("couldn't copy " + from.filename().string() + ": " + ec.message());
  return {};
}

Result<> copyPack(const fs::path& from, const fs::path& to, bool folder) {
  if (!folder) {
    // Through a temporary name, so a pack cut short never looks complete to the game.
    fs::path tmp = to;
    tmp += ".tmp";
    std::error_code ec;
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    // The rename happens only after a complete copy, so the final name appears only with all the
    // bytes.
    if (!ec) fs::rename(tmp, to, ec);
    if (ec) {
      std::string why = ec.message();
      fs::remove(tmp, ec);
      return fail("couldn't copy " + from.filename().string() + ": " + why);
    }
    return {};
  }
  auto r = copyTree(from, to);
  // A half-copied folder is removed. Otherwise the next import would see its name, skip it, and
  // keep the broken copy.
  if (!r) (void)removeAll(to);
  return r;
}

} // namespace

bool sameDir(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Both paths are made absolute and lexically normal before comparing, so "a/./b" matches "a/b".
  const fs::path x = fs::absolute(a, ec).lexically_normal(), y = fs::absolute(b, ec).lexically_normal();
  // A trailing separator leaves an empty filename, so "x/y/" becomes "x/y" before comparing.
  auto strip = [](fs::path p) { return p.has_filename() ? p : p.parent_path(); };
  if (strip(x) == strip(y)) return true;
  // This catches the same folder reached through a link. If either path is missing, the check
  // reports false.
  return fs::equivalent(a, b, ec);
}

int packFormat(const fs::path& pack) {
  std::error_code ec;
  if (fs::is_directory(pack, ec)) {
    // A folder pack keeps pack.mcmeta at its top level, and a missing or oversized file gives -1.
    auto meta = readFile(pack / "pack.mcmeta", kMetaLimit);
    return meta ? formatOf(*meta) : -1;
  }
  auto zip = ZipReader::open(pack);
  if (!zip) return -1;
  auto i = zip->find("pack.mcmeta");
  if (!i) return -1;
  auto meta = zip->readAll(*i, kMetaLimit);
  return meta ? formatOf(*meta) : -1;
}

// Only the first "resourcePacks:" line counts. If it does not decode as a list of strings, the
// result is nullopt rather than a search for later lines.
std::optional<std::vector<std::string>> readEnabledPacks(const fs::path& optionsFile) {
  auto text = readFile(optionsFile, kOptionsLimit);
  if (!text) return std::nullopt;
  for (const auto& line : splitLines(*text)) {
    if (line.size() > kLineLimit || !line.starts_with("resourcePacks:")) continue;
    // 14 is the length of "resourcePacks:", so the rest of the line is parsed as JSON.
    auto list = json::parse(std::string_view(line).substr(14));
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& item : *list) {
      if (!item.is_string()) return std::nullopt;
      std::string name = item.get<std::string>();
      // A "file/" prefix is removed, so ["vanilla","file/A.zip"] gives ["vanilla","A.zip"].
      if (name.starts_with("file/")) name.erase(0, 5);
      names.push_back(std::move(name));
    }
    return names;
  }
  return std::nullopt;
}

Result<> setEnabledPacks(const fs::path& optionsFile, const std::vector<std::string>& names) {
  auto text = readFile(optionsFile, kOptionsLimit);
  // A missing options.txt counts as empty, but any other read error is returned.
  if (!text && !text.error().is(ErrorKind::NotFound)) return fail(text.error());
  const std::string line =
      "resourcePacks:" + json::OJson(names).dump(-1, ' ', false, json::OJson::error_handler_t::replace);
  auto lines = splitLines(text.value_or(""));
  bool replaced = false;
  for (auto& l : lines)
    if (l.starts_with("resourcePacks:")) {
      l = line;
      replaced = true;
    }
  // Without an existing line, the list goes first and every other line keeps its place.
  if (!replaced) lines.insert(lines.begin(), line);
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  // Trailing blank lines collapse so the file ends with a single newline. An empty file becomes
  // just the list line.
  while (out.ends_with("\n\n"))
    out.pop_back();
  // The new text is written under a temporary name first, so options.txt is never left half
  // written.
  return replaceFile(optionsFile, optionsFile.string() + ".tmp", out, 0644);
}

Result<PackImport> ImportResourcePacks(const fs::path& gameDir, const std::vector<fs::path>& sources) {
  std::lock_guard lock(importMu);
  const fs::path packs = gameDir / "resourcepacks";
  FY_CHECK(makeDirs(packs, 0755));
  PackImport out;
  std::optional<std::vector<std::string>> enabledThere;
  for (const auto& source : sources) {
    // A source that is the game folder itself would copy into itself, so it is skipped.
    if (sameDir(source, gameDir)) continue;
    std::error_code ec;
    fs::directory_iterator it(source / "resourcepacks", ec);
    // Sources without a resourcepacks folder are skipped, and their options.txt is not read
    // either.
    if (ec) continue;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".")) continue;
      std::error_code sec;
      // Any entry already at that name, including a dangling link, is left alone, so the player's
      // packs are never overwritten.
      if (fs::exists(fs::symlink_status(packs / name, sec))) continue;
      const auto st = it->symlink_status(sec);
      if (fs::is_regular_file(st) && isZipName(name)) {
        FY_CHECK(copyPack(it->path(), packs / name, false));
      } else if (fs::is_directory(st) && fs::is_regular_file(it->path() / "pack.mcmeta", sec)) {
        FY_CHECK(copyPack(it->path(), packs / name, true));
      } else {
        continue;
      }
      out.copied.push_back(name);
    }
    // The enabled list comes from the first source with a resourcepacks folder whose options.txt
    // decodes.
    if (!enabledThere) enabledThere = readEnabledPacks(source / "options.txt");
  }

  const fs::path marker = gameDir / "ferrowynd" / "packs-imported";
  std::error_code ec;
  if (!fs::exists(marker, ec)) {
    for (const auto& name : enabledThere.value_or(std::vector<std::string>{})) {
      // The stock game names packs by their file in resourcepacks: anything with a path in it is not one
      // the import copied.
      if (!isPlainName(name)) continue;
      // Packs made for newer games (format 3 and up) would show broken textures here.
      auto path = safeJoin(packs, name);
      // The pack must be in the game's folder, whether copied now or already there. Unreadable
      // formats (-1) pass the format check.
      if (!path || !fs::exists(*path, ec) || packFormat(*path) >= 3) continue;
      out.enabled.push_back(name);
    }
    // The options are written before the marker, so if this fails the marker stays absent and a
    // later import tries again.
    if (!out.enabled.empty()) FY_CHECK(setEnabledPacks(gameDir / "options.txt", out.enabled));
    FY_CHECK(makeDirs(marker.parent_path(), 0755));
    // The marker is written even when no pack was enabled, so later imports never set the list
    // again.
    FY_CHECK(replaceFile(marker, marker.string() + ".tmp", kMarkerText, 0644));
  }
  return out;
}

} // namespace fy
