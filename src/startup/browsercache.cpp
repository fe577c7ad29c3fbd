/*
 * Clears browser cache folders and favicon files from a profile once per marker value. It then
 * writes that value to a marker file beside the profile, so later starts skip the work. The marker
 * is written only after every removal has succeeded.
 */
#include "startup/browsercache.h"

#include "util/crypto.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/text.h"

namespace fy {

namespace {

// Whitespace around the stored value is ignored. A marker file that cannot be read counts as not
// holding the value.
bool markerHolds(const std::filesystem::path& marker, std::string_view want) {
  auto text = readFile(marker, 4096);
  return text && trimSpace(*text) == want;
}

void writeMarker(const std::filesystem::path& marker, const std::string& value) {
  if (!makeDirs(marker.parent_path(), 0700)) return;
  auto tmp = marker;
  tmp += ".tmp";
  (void)replaceFile(marker, tmp, value + "\n", 0600);
}

} // namespace

std::string iconVersion(std::string_view favicon256, std::string_view favicon32) {
  std::string both;
  both.reserve(favicon256.size() + favicon32.size());
  both.append(favicon256).append(favicon32);
  return hexEncode(digestBytes(Digest::SHA256, both).substr(0, 5));
}

void refreshWebCache(const std::filesystem::path& profileDir) {
  auto marker = profileDir.parent_path() / "web-cache.txt";
  if (markerHolds(marker, kWebCacheMarker)) return;
  // Stop at the first failure without the marker, so the next start tries again.
  for (const char* sub : {"Cache", "Code Cache"})
    if (!removeAll(profileDir / "Default" / sub)) return;
  writeMarker(marker, kWebCacheMarker);
}

// Missing favicon files count as removed. Any other removal error stops before the marker is
// written, so the next start tries again.
void refreshIconCache(const std::filesystem::path& profileDir, const std::string& version) {
  auto marker = profileDir.parent_path() / "icon-version.txt";
  if (markerHolds(marker, version)) return;
  for (const char* file : {"Favicons", "Favicons-journal"}) {
    std::error_code ec;
    std::filesystem::remove(profileDir / "Default" / file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return;
  }
  writeMarker(marker, version);
}

} // namespace fy
