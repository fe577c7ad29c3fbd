/*
 * Keeps archive unpacking inside its target folder and within size limits. safeJoin turns an entry
 * name into a path below the folder or refuses it. checkZipBudget checks entry count and total
 * declared size before any data is read. extractEntry streams one entry through writeStreamed,
 * which writes a temporary file and renames it into place only when everything succeeded; on the
 * way it caps bytes at the declared size and hashes them. limitedCopy applies a similar cap to any
 * reader and writer pair.
 */
#include "install/security.h"

#include "util/crypto.h"
#include "util/files.h"
#include "util/text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fy {

namespace {

bool isDeviceName(std::string_view segment) {
  auto dot = segment.find('.');
  // Only the part before the first dot is compared, so nul.txt and prn.a.b count as devices; com5
  // and lpt9 aren't listed and pass.
  std::string base = toLowerASCII(segment.substr(0, dot));
  for (const char* dev : {"con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "lpt1", "lpt2", "lpt3"})
    if (base == dev) return true;
  return false;
}

} // namespace

Result<std::filesystem::path> safeJoin(const std::filesystem::path& folder, std::string_view name) {
  auto unsafe = [&] { return fail("unsafe path in archive: " + std::string(name)); };
  std::string n(name);
  // Backslashes become separators first, so ..\x and \x are judged like ../x and /x.
  std::replace(n.begin(), n.end(), '\\', '/');
  // A colon anywhere is refused, which covers drive forms such as C:/x and c:x.
  if (n.empty() || n.front() == '/' || n.find(':') != std::string::npos) return unsafe();
  if (n.find('\0') != std::string::npos) return unsafe();
  for (const auto& seg : split(n, '/'))
    if (seg == ".." || isDeviceName(seg)) return unsafe();
  auto base = folder.lexically_normal();
  auto joined = (folder / n).lexically_normal();
  auto rel = joined.lexically_relative(base);
  std::string r = rel.string();
  // A second check on the normalised paths: an empty relative path, meaning the two aren't
  // related, or one that climbs out is refused.
  if (rel.empty() || r == ".." || r.starts_with("../")) return unsafe();
  return joined;
}

Result<> checkZipBudget(const std::vector<ZipEntry>& entries) {
  if (entries.size() > kMaxArchiveEntries)
    return fail("archive has too many entries (" + std::to_string(entries.size()) + ")");
  uint64_t sum = 0;
  for (const auto& e : entries) {
    // The single-entry test runs before the sum grows, so no addition can wrap: with UINT64_MAX
    // then 2, the first entry already fails. A total of exactly 2 GiB passes.
    if (e.size > kMaxArchiveUnpacked || (sum += e.size) > kMaxArchiveUnpacked)
      return fail("archive is too large when unpacked");
  }
  return {};
}

Result<uint64_t> limitedCopy(const WriteChunk& writer, const ReadChunk& reader, uint64_t declared) {
  uint64_t copied = 0;
  // One byte beyond the declared size is read so an overlong entry is noticed. With declared 10
  // and a 1000-byte source, 11 bytes are copied, then the call fails.
  uint64_t allowance = declared + 1;
  char buf[65536];
  while (allowance > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, allowance));
    size_t got = FY_TRY(reader(buf, want));
    // A read of 0 ends the copy; an entry shorter than declared is not an error.
    if (got == 0) break;
    // The extra byte is written before the size check, so on failure the writer has already
    // received declared + 1 bytes.
    FY_CHECK(writer(std::string_view(buf, got)));
    copied += got;
    allowance -= got;
  }
  if (copied > declared) return fail("archive entry is larger than declared");
  return copied;
}

Result<> writeStreamed(const std::filesystem::path& target, mode_t mode,
                       const std::function<Result<>(const WriteChunk&)>& fill) {
  FY_CHECK(makeDirs(target.parent_path(), 0755));
  auto tmp = target;
  tmp += ".tmp";
  // O_TRUNC empties any temporary left behind by an earlier attempt.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(sysError("open", tmp, errno));
  auto r = fill([&](std::string_view chunk) { return writeAll(fd, chunk, tmp); });
  // The mode asked for, whatever the process's umask left of it.
  if (r && ::fchmod(fd, mode) != 0) r = fail(sysError("chmod", tmp, errno));
  // The descriptor is always closed; a close error counts only when nothing failed earlier, so the
  // first error is the one returned.
  int closed = ::close(fd);
  if (r && closed != 0) r = fail(sysError("close", tmp, errno));
  // The target is replaced only after every byte, the mode and the close succeeded.
  if (r && ::rename(tmp.c_str(), target.c_str()) != 0) r = fail(sysError("rename", tmp, errno));
  // On any failure the temporary is removed and the target keeps its old content.
  if (!r) ::unlink(tmp.c_str());
  return r;
}

Result<std::string> extractEntry(const ZipReader& zip, size_t index, const std::filesystem::path& target,
                                 mode_t mode) {
  // at throws on an index out of range.
  const ZipEntry& e = zip.entries().at(index);
  Hasher hash(Digest::SHA256);
  FY_CHECK(writeStreamed(target, mode, [&](const WriteChunk& write) {
    uint64_t written = 0;
    return zip.read(index, [&](std::string_view chunk) -> Result<> {
      // Checked before the chunk is hashed or written, so the file never exceeds the declared
      // size; the failure also makes writeStreamed delete the temporary.
      if (written + chunk.size() > e.size) return fail("archive entry is larger than declared");
      written += chunk.size();
      hash.update(chunk);
      return write(chunk);
    });
  }));
  // Read only once writeStreamed succeeded, so the digest covers exactly the bytes now in the
  // target.
  return hash.hexFinal();
}

} // namespace fy
