// Where the launcher is and where the user's folders are.
#pragma once
#include <filesystem>
#include <string>

namespace fy {

// The folder of the running executable, or "." when it cannot be determined.
std::filesystem::path ExeDir();
// The running executable with symbolic links resolved; empty when unknown.
std::filesystem::path exePath();
// $HOME, else the password database's home; empty when unknown.
std::filesystem::path homeDir();
// Joins like a path of the game: an absolute or rooted second part is appended, never substituted, and
// the result is cleaned lexically ("a" + "/b" = "a/b").
std::filesystem::path joinClean(const std::filesystem::path& base, const std::string& rel);

} // namespace fy
