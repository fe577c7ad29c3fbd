// The game's options.txt: its line format, the options that stay on one PC, merging options that arrive
// from another PC, and the one-click import of options, servers and resource packs from the stock game's
// folder.
#pragma once
#include "util/error.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fy {

struct optLine {
  std::string key, value;
  bool operator==(const optLine&) const = default;
};

// Lines are "key:value" with a non-empty key; a CR before the LF is ignored, other lines are dropped, and a
// line longer than 1 MiB is skipped without ending the read.
std::vector<optLine> parseOptions(std::string_view bytes);
std::string formatOptions(const std::vector<optLine>& lines);

// Window size, frame rate, v-sync and the like: right for one PC only, so never shared.
bool machineSpecificKey(std::string_view key);
std::string shareableOptions(std::string_view bytes);
// The incoming options in their order with this PC's machine-specific values, then the keys only this PC
// has.
std::string mergeOptions(std::string_view local, std::string_view incoming);

struct ImportedOptions {
  std::string bytes;
  int count = 0;
};
// The stock game's options laid over the current file. A stock file with a `version` line comes from a
// newer game, whose other options mean different things: only key bindings and a known list are taken.
ImportedOptions importOptions(std::string_view current, std::string_view stock);

// The stock game's folders, in the order they are looked at: .minecraft under $APPDATA, then under $HOME.
std::vector<std::filesystem::path> stockFolders();
// The first stock folder that exists and is not the launcher's own game root; empty when none.
std::filesystem::path minecraftFolder(const std::filesystem::path& gameRoot);

// "a", "a and b", "a, b and c".
std::string joinAnd(const std::vector<std::string>& parts);

// The server-list merge of the NBT codec: the existing servers.dat with the incoming servers it lacks.
struct ServersMerge {
  std::string bytes;
  int added = 0;
};
using MergeServersDat =
    std::function<Result<ServersMerge>(std::string_view existing, std::string_view incoming)>;
// The game's server-list merge (the NBT codec's).
MergeServersDat serversMergeCodec();

struct ImportContext {
  std::filesystem::path gameDir;
  // Refused while the game runs or starts; `endFileWrites` follows every successful begin.
  std::function<Result<>()> beginFileWrites;
  std::function<void()> endFileWrites;
  // Empty until the NBT codec is part of the build: then asking for servers is refused before anything is
  // written.
  MergeServersDat mergeServersDat;
};

struct ImportResult {
  std::string message;
  bool changed = false; // something was imported
};
// `what` holds "options", "servers" and/or "packs".
Result<ImportResult> ImportFromMinecraft(const ImportContext& ctx, const std::vector<std::string>& what);

} // namespace fy
