// Guards for unpacking archives from outside: entry names, entry counts and sizes.
#pragma once
#include "util/error.h"
#include "util/zip.h"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace fy {

inline constexpr size_t kMaxArchiveEntries = 50000;
inline constexpr uint64_t kMaxArchiveUnpacked = 2147483648ULL; // exactly 2 GiB is allowed

// Where an archive entry may be written below `folder`, or "unsafe path in archive: <name>".
Result<std::filesystem::path> safeJoin(const std::filesystem::path& folder, std::string_view name);

// Too many entries, or more than 2 GiB declared in all, before anything is unpacked. Links are left to the
// unpacker, which skips them: a link inside the game folder could point anywhere.
Result<> checkZipBudget(const std::vector<ZipEntry>& entries);

// An entry's name below the archive's top folder; empty for the top folder itself.
inline std::string belowTop(std::string_view name) {
  size_t slash = name.find('/');
  return slash == std::string_view::npos ? std::string() : std::string(name.substr(slash + 1));
}

// The mode an unpacked file gets from the bits its archive entry carries (0 when none): never more than
// 0755, and always readable and writable by the player, who must be able to replace it.
inline mode_t entryMode(uint32_t bits) {
  if (bits == 0) bits = 0644;
  return static_cast<mode_t>((bits & 0755) | 0600);
}

using ReadChunk = std::function<Result<size_t>(char* buf, size_t n)>; // 0 at the end
using WriteChunk = std::function<Result<>(std::string_view)>;

// Copies at most declared + 1 bytes; more than declared fails with "archive entry is larger than declared".
Result<uint64_t> limitedCopy(const WriteChunk& writer, const ReadChunk& reader, uint64_t declared);

// Writes `target` (with its folders) through "<target>.tmp" with exactly `mode`: `fill` writes the bytes,
// and only when it succeeds does the file take its name.
Result<> writeStreamed(const std::filesystem::path& target, mode_t mode,
                       const std::function<Result<>(const WriteChunk&)>& fill);

// Unpacks one entry to `target` through "<target>.tmp" with `mode`, held to the entry's declared size;
// the lower-case hex SHA-256 of what was written, hashed on the way.
Result<std::string> extractEntry(const ZipReader& zip, size_t index, const std::filesystem::path& target,
                                 mode_t mode = 0644);

} // namespace fy
