// Backups of the player's setting files, made before anything imported or synced replaces them: one folder
// per backup under ferrowynd/sync-backups in the game root, the newest five kept.
#pragma once
#include "util/error.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fy {

std::filesystem::path backupsFolder(const std::filesystem::path& gameDir);

// The time a backup folder's name gives: "20250314-083015.123-000" in UTC, or an older "20250314-093015"
// in local time; nullopt for any other name.
std::optional<std::chrono::system_clock::time_point> backupTime(std::string_view name);

// The backup folders, oldest first (by the time in their names, then by name).
std::vector<std::filesystem::path> listBackups(const std::filesystem::path& gameDir);

// Copies the files at these paths (relative, "/"-separated) that exist into a new backup folder, then prunes
// to five. Nothing to copy makes no backup.
Result<> backupGameFiles(const std::filesystem::path& gameDir, const std::vector<std::string>& paths);

} // namespace fy
