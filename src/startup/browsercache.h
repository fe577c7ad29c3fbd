// Clearing parts of the browser profile before the browser starts, so that a new launcher version's pages
// and icons are not served from the old cache. Markers live beside the profile, in launcher-ui.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace fy {

inline constexpr const char* kWebCacheMarker = "revalidate-1";

// First five bytes, as ten hex digits, of one SHA-256 over favicon-256.png and then favicon-32.png.
std::string iconVersion(std::string_view favicon256, std::string_view favicon32);

void refreshWebCache(const std::filesystem::path& profileDir);
void refreshIconCache(const std::filesystem::path& profileDir, const std::string& version);

} // namespace fy
