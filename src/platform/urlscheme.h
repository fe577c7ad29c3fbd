// The ferrowynd: URL scheme for the current user: a desktop entry that handles x-scheme-handler/ferrowynd,
// made the default handler with xdg-mime when that tool exists.
#pragma once
#include <filesystem>
#include <string>

namespace fy {

inline constexpr const char* kDesktopFileName = "ferrowynd-launcher.desktop";

// The desktop entry text for an executable.
std::string desktopEntry(const std::filesystem::path& exe);
// Quotes one argument of an Exec line, including the escaping the key file itself needs.
std::string desktopExecArg(const std::string& arg);

// Registers the running executable; every failure is ignored, as a missing registration only means links
// from web pages do not reach the launcher.
void registerURLScheme();
// The same for a given executable and data/config folders (tests).
void registerURLSchemeFor(const std::filesystem::path& exe, const std::filesystem::path& dataHome,
                          const std::filesystem::path& configHome);

} // namespace fy
