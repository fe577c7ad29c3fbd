// Resource packs brought in from the stock game's folders, with the list of packs the player had enabled
// there.
#pragma once
#include "util/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fy {

// The same folder: equal once made absolute and clean, or the same folder on disk (through a link). Names
// that differ only in letter case are different folders here.
bool sameDir(const std::filesystem::path& a, const std::filesystem::path& b);

// pack_format from a pack folder's pack.mcmeta or a zip's "pack.mcmeta"; -1 when missing, zero or unreadable.
int packFormat(const std::filesystem::path& pack);

// The enabled packs named by the first "resourcePacks:" line (a JSON list; "file/" prefixes dropped);
// nullopt without such a line or when it does not decode.
std::optional<std::vector<std::string>> readEnabledPacks(const std::filesystem::path& optionsFile);
// Replaces every "resourcePacks:" line with the list, or puts the list first when there is none.
Result<> setEnabledPacks(const std::filesystem::path& optionsFile, const std::vector<std::string>& names);

struct PackImport {
  std::vector<std::string> copied, enabled;
};
// Copies the packs of each source's resourcepacks folder that the game folder lacks (zips, and folders with
// a pack.mcmeta). The first time only (ferrowynd/packs-imported records it), the source's enabled packs
// that are old enough for this game become the game's enabled list. Runs one at a time in this process.
Result<PackImport> ImportResourcePacks(const std::filesystem::path& gameDir,
                                       const std::vector<std::filesystem::path>& sources);

} // namespace fy
