/*
 * Reads and writes options.txt as ordered "key:value" lines, keeps machine-specific keys out of
 * sharing and merging, and imports options, servers and resource packs from the stock game folder.
 * ImportFromMinecraft holds the context's write guard for its whole run, finds the stock folder,
 * and reads the stock server list first so a missing codec is refused before any write. It then
 * handles options, servers and packs in that order, backing up each game file before overwriting
 * it, and each step adds a count to the summary message.
 */
#include "sync/gameoptions.h"

#include "content/nbt.h"

#include "content/packs.h"
#include "sync/backups.h"
#include "util/files.h"
#include "util/text.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <re2/re2.h>
#include <set>

namespace fy {

namespace fs = std::filesystem;

namespace {

// Lines longer than this, measured before any CR is removed, are skipped.
constexpr size_t kLineLimit = 1 << 20;
constexpr size_t kStockLimit = 4 << 20;

// Never shared, taken from another PC or imported.
constexpr std::string_view kMachineKeys[] = {"fullscreen",  "overrideWidth", "overrideHeight",
                                             "useVbo",      "fboEnable",     "maxFps",
                                             "enableVsync", "lastServer",    "mipmapLevels"};

// The only options still taken from a newer game's file, besides numeric key bindings.
constexpr std::string_view kModernKeys[] = {"fov",
                                            "gamma",
                                            "guiScale",
                                            "particles",
                                            "renderDistance",
                                            "bobView",
                                            "chatOpacity",
                                            "chatScale",
                                            "chatWidth",
                                            "chatHeightFocused",
                                            "chatHeightUnfocused",
                                            "chatColors",
                                            "chatLinks",
                                            "chatLinksPrompt",
                                            "mouseSensitivity",
                                            "invertYMouse",
                                            "lang",
                                            "entityShadows",
                                            "forceUnicodeFont",
                                            "reducedDebugInfo",
                                            "touchscreen",
                                            "soundCategory_master",
                                            "soundCategory_music",
                                            "soundCategory_record",
                                            "soundCategory_weather",
                                            "soundCategory_block",
                                            "soundCategory_hostile",
                                            "soundCategory_neutral",
                                            "soundCategory_player",
                                            "soundCategory_ambient"};

template <size_t N> bool inList(const std::string_view (&list)[N], std::string_view key) {
  return std::find(std::begin(list), std::end(list), key) != std::end(list);
}

// "en_us" (newer games) is "en_US" to this one.
std::string langValue(std::string_view v) {
  auto us = v.find('_');
  if (us == std::string_view::npos || us == 0) return std::string(v);
  std::string out = toLowerASCII(v.substr(0, us)) + "_";
  for (char c : v.substr(us + 1))
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// Any read failure, not only a missing file, counts as no stock file.
std::optional<std::string> readStock(const fs::path& path) {
  auto r = readFile(path, kStockLimit);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// 1 gives "1 option"; 0 or 3 give "0 options" or "3 options".
std::string note(int n, std::string_view noun) {
  if (n == 1) return "1 " + std::string(noun);
  return std::to_string(n) + " " + std::string(noun) + "s";
}

// The parent folder is made first, since the game folder may not exist yet; the write goes through
// a ".fysync" sibling.
Result<> writeGameFile(const fs::path& path, std::string_view bytes) {
  FY_CHECK(makeDirs(path.parent_path(), 0755));
  return replaceFile(path, path.string() + ".fysync", bytes, 0644);
}

} // namespace

std::vector<optLine> parseOptions(std::string_view bytes) {
  std::vector<optLine> out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    // start moves past the newline, so a final newline makes no empty trailing line.
    start = end + 1;
    if (line.size() > kLineLimit) continue;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Only the first colon splits, so "lastServer:host:25565" keeps its port in the value;
    // repeated keys are all kept in order.
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    out.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
  }
  return out;
}

// Every line gets "\n", so the output always ends with a newline.
std::string formatOptions(const std::vector<optLine>& lines) {
  std::string out;
  for (const auto& l : lines)
    out += l.key + ":" + l.value + "\n";
  return out;
}

bool machineSpecificKey(std::string_view key) {
  return inList(kMachineKeys, key);
}

std::string shareableOptions(std::string_view bytes) {
  auto lines = parseOptions(bytes);
  std::erase_if(lines, [](const optLine& l) { return machineSpecificKey(l.key); });
  return formatOptions(lines);
}

std::string mergeOptions(std::string_view local, std::string_view incoming) {
  const auto mine = parseOptions(local);
  // try_emplace keeps the first local value when a key repeats.
  std::map<std::string, std::string, std::less<>> localValue;
  for (const auto& l : mine)
    localValue.try_emplace(l.key, l.value);
  std::vector<optLine> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& l : parseOptions(incoming)) {
    // Only the first occurrence of an incoming key counts. A machine-specific key takes this PC's
    // value, or is dropped when this PC has none: incoming "guiScale:3 … guiScale:1" keeps 3, and
    // incoming "maxFps:260" with no local maxFps vanishes.
    if (!seen.insert(l.key).second) continue;
    if (machineSpecificKey(l.key)) {
      auto it = localValue.find(l.key);
      if (it != localValue.end()) out.push_back({l.key, it->second});
      continue;
    }
    out.push_back(l);
  }
  // Keys only this PC has follow, once each, in local order.
  for (const auto& l : mine)
    if (seen.insert(l.key).second) out.push_back(l);
  return formatOptions(out);
}

ImportedOptions importOptions(std::string_view current, std::string_view stock) {
  const auto stockLines = parseOptions(stock);
  // A "version" key anywhere marks a newer game's file.
  const bool modern =
      std::any_of(stockLines.begin(), stockLines.end(), [](const optLine& l) { return l.key == "version"; });
  // An optional minus and one to four digits: "-98" matches; "12345" and "key.keyboard.space" do
  // not.
  static const RE2 kKeyCode("^-?\\d{1,4}$");
  std::vector<optLine> kept;
  for (const auto& l : stockLines) {
    if (machineSpecificKey(l.key) || l.key == "version" || l.key == "resourcePacks" ||
        l.key == "incompatibleResourcePacks")
      continue;
    if (modern) {
      const bool binding = l.key.starts_with("key_") && RE2::FullMatch(l.value, kKeyCode);
      if (!binding && !inList(kModernKeys, l.key)) continue;
      if (l.key == "lang") {
        kept.push_back({l.key, langValue(l.value)});
        continue;
      }
    }
    kept.push_back(l);
  }
  auto lines = parseOptions(current);
  // Each kept key overwrites every current line with that key, in place; keys the current file
  // lacks are appended. Current machine-specific lines stay untouched, since kept has none.
  for (const auto& k : kept) {
    bool found = false;
    for (auto& l : lines)
      if (l.key == k.key) {
        l.value = k.value;
        found = true;
      }
    if (!found) lines.push_back(k);
  }
  // The count is of kept stock lines, so a stock key that repeats counts twice.
  return {formatOptions(lines), static_cast<int>(kept.size())};
}

std::vector<fs::path> stockFolders() {
  std::vector<fs::path> out;
  // An unset or empty variable adds nothing.
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata)
    out.push_back(fs::path(appdata) / ".minecraft");
  if (const char* home = std::getenv("HOME"); home && *home) out.push_back(fs::path(home) / ".minecraft");
  return out;
}

fs::path minecraftFolder(const fs::path& gameRoot) {
  for (const auto& dir : stockFolders()) {
    // The launcher's own game root is skipped, and an is_directory error counts as absent.
    if (sameDir(dir, gameRoot)) continue;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
  }
  return {};
}

std::string joinAnd(const std::vector<std::string>& parts) {
  if (parts.empty()) return {};
  std::string out = parts[0];
  // ", " joins every pair but the last, which gets " and ".
  for (size_t i = 1; i < parts.size(); ++i)
    out += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return out;
}

MergeServersDat serversMergeCodec() {
  return [](std::string_view existing, std::string_view incoming) -> Result<ServersMerge> {
    // FY_TRY returns the codec's error early; on success only the bytes and the added count are
    // passed on.
    auto merged = FY_TRY(mergeServersDat(existing, incoming));
    return ServersMerge{std::move(merged.bytes), merged.added};
  };
}

Result<ImportResult> ImportFromMinecraft(const ImportContext& ctx, const std::vector<std::string>& what) {
  // Items other than the three known ones are ignored.
  auto asked = [&](std::string_view item) { return std::find(what.begin(), what.end(), item) != what.end(); };
  if (!ctx.beginFileWrites()) return fail("close Minecraft first");
  // Calls endFileWrites on every return after a successful begin, failures included.
  struct End {
    const ImportContext& c;
    ~End() { c.endFileWrites(); }
  } end{ctx};

  const fs::path stock = minecraftFolder(ctx.gameDir);
  if (stock.empty()) return fail("couldn't find the Minecraft Launcher's folder (.minecraft)");
  // Read before any write, so a build without the codec refuses before options change; a missing
  // stock servers.dat drops the server step and its note.
  const auto stockServers = asked("servers") ? readStock(stock / "servers.dat") : std::nullopt;
  if (stockServers && !ctx.mergeServersDat)
    return fail("importing the server list isn't available in this version yet \u2014 untick the server list "
                "and try again");

  std::vector<std::string> notes;
  if (asked("options")) {
    if (auto stockOptions = readStock(stock / "options.txt")) {
      const fs::path local = ctx.gameDir / "options.txt";
      auto current = readFile(local, kStockLimit);
      // A missing local file imports onto an empty one; any other read error aborts before the
      // backup.
      if (!current && !current.error().is(ErrorKind::NotFound)) return fail(current.error());
      // The backup comes before every options write, even one that changes nothing; a missing
      // local file makes none.
      FY_CHECK(backupGameFiles(ctx.gameDir, {"options.txt"}));
      auto imported = importOptions(current.value_or(""), *stockOptions);
      FY_CHECK(writeGameFile(local, imported.bytes));
      notes.push_back(note(imported.count, "option"));
    }
  }
  if (stockServers) {
    const fs::path local = ctx.gameDir / "servers.dat";
    auto existing = readFile(local, kStockLimit);
    if (!existing && !existing.error().is(ErrorKind::NotFound)) return fail(existing.error());
    auto merged = ctx.mergeServersDat(existing.value_or(""), *stockServers);
    if (!merged) return fail(wrap("couldn't read the Minecraft Launcher's server list", merged.error()));
    // Backup and write happen only when servers were added, but the note is made even for "0
    // servers".
    if (merged->added > 0) {
      FY_CHECK(backupGameFiles(ctx.gameDir, {"servers.dat"}));
      FY_CHECK(writeGameFile(local, merged->bytes));
    }
    notes.push_back(note(merged->added, "server"));
  }
  if (asked("packs")) {
    // Every stock folder is passed, not only the one chosen above.
    auto packs = FY_TRY(ImportResourcePacks(ctx.gameDir, stockFolders()));
    notes.push_back(note(static_cast<int>(packs.copied.size()), "resource pack"));
  }
  // changed is true whenever a note exists, even one reporting zero.
  if (notes.empty()) return ImportResult{"Nothing to import from the Minecraft Launcher.", false};
  return ImportResult{"Imported " + joinAnd(notes) + " from the Minecraft Launcher.", true};
}

} // namespace fy
