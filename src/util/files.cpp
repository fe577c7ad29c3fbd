/*
 * Writes, reads, creates and removes files through POSIX calls, turning errno into Error values
 * with sysError. writeThrough is the shared path of replaceFile and writeFile: open a temporary
 * file, force its mode, write it all, optionally fsync, close, and rename it over the target,
 * unlinking the temporary file on failure. readFile reads in 64 KiB pieces until end of file or
 * the limit, and makeDirs recurses up to the first existing ancestor.
 */
#include "util/files.h"
#include "util/fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fy {

// write may take fewer bytes than offered, so each accepted count is cut from the front of the
// view; an EINTR retry keeps what was already written.
Result<> writeAll(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

// Writes `tmp` and renames it over `final`; `flush` syncs the data before the rename.
Result<> writeThrough(const fs::path& final, const fs::path& tmp, std::string_view bytes, mode_t mode,
                      bool flush) {
  Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (f.fd < 0) return fail(sysError("open", tmp, errno));
  // Every failure after the open passes through here so the temporary file is removed; the close
  // is skipped once the explicit close below has already set fd to -1.
  auto cleanup = [&](Error e) -> Result<> {
    if (f.fd >= 0) f.close();
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  // An older temporary file keeps its mode through O_TRUNC, and the umask trims new ones.
  if (::fchmod(f.fd, mode) != 0) return cleanup(sysError("chmod", tmp, errno));
  if (auto r = writeAll(f.fd, bytes, tmp); !r) return cleanup(r.error());
  if (flush && ::fsync(f.fd) != 0) return cleanup(sysError("sync", tmp, errno));
  // Closing explicitly lets a close error surface before the rename makes the content visible
  // under final.
  if (f.close() != 0) return cleanup(sysError("close", tmp, errno));
  if (::rename(tmp.c_str(), final.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(sysError("rename", tmp, err));
  }
  if (flush) {
    // Make the rename itself durable; a failure here cannot undo the replace, so it is not reported.
    fs::path dir = final.parent_path().empty() ? fs::path(".") : final.parent_path();
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      ::fsync(d);
      ::close(d);
    }
  }
  return {};
}

} // namespace

// Only the first letter of the strerror text is lowered, so ENOENT after "open" reads like "open
// <path>: no such file or directory"; only ENOENT maps to NotFound.
Error sysError(std::string_view op, const fs::path& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error{std::string(op) + " " + path.string() + ": " + reason,
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other};
}

Result<std::string> readFile(const fs::path& path, size_t limit) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return fail(sysError("open", path, errno));
  struct stat st {};
  // st stays zeroed if fstat fails, so then neither the folder refusal nor the reservation
  // applies.
  if (::fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode)) return fail(sysError("read", path, EISDIR));
  std::string out;
  if (st.st_size > 0) out.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), limit) + 1);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Checked after each append, so exactly limit bytes passes: a 100-byte file reads with limit
    // 100 and fails as TooLarge with limit 99.
    if (out.size() > limit)
      return fail(path.string() + " is larger than " + std::to_string(limit) + " bytes", ErrorKind::TooLarge);
  }
  return out;
}

Result<> replaceFile(const fs::path& final, const fs::path& tmp, std::string_view bytes, mode_t mode) {
  return writeThrough(final, tmp, bytes, mode, true);
}

Result<> writeFile(const fs::path& final, std::string_view bytes, mode_t mode) {
  // Parent folders get 0755 whatever mode the file gets; a/f.json is written through a/f.json.tmp.
  FY_CHECK(makeDirs(final.parent_path(), 0755));
  fs::path tmp = final;
  tmp += ".tmp";
  return writeThrough(final, tmp, bytes, mode, false);
}

Result<> makeDirs(const fs::path& dir, mode_t mode) {
  // An empty path needs no creating, which also ends the recursion for relative paths such as a/b.
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) FY_CHECK(makeDirs(parent, mode));
  // EEXIST may name a file rather than a folder; the next check tells them apart and reports
  // ENOTDIR.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(sysError("mkdir", dir, errno));
  if (!fs::is_directory(dir, ec)) return fail(sysError("mkdir", dir, ENOTDIR));
  return {};
}

Result<> removeAll(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("remove " + path.string() + ": " + ec.message());
  return {};
}

} // namespace fy
