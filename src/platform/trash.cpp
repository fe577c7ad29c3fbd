#include "platform/trash.h"
#include "util/fd.h"

#include "platform/paths.h"
#include "util/files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fy {

namespace {

// Far more than any trash holds of one name; only stops a loop over a broken folder.
constexpr int kMaxSameName = 10000;

std::string reasonText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The original path as a URI path: unreserved characters and "/" stay, every other byte is escaped.
std::string uriPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Local time without a zone, as restoring tools expect.
std::string deletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// 0 or an errno value.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Moves without ever replacing an entry of files/: one may be left there by a crash or by another program
// without its info file, and a plain rename would silently destroy it (an empty folder even for a folder).
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a check just before is the best that remains.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

std::filesystem::path homeTrashDir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::filesystem::path(data) / "Trash";
  std::filesystem::path home = homeDir();
  if (home.empty()) return {};
  return home / ".local" / "share" / "Trash";
}

Result<> moveToTrash(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path item = path;
  // "folder/" means the folder; the name must be the last real component for the rename below.
  while (item.has_relative_path() && item.filename().empty())
    item = item.parent_path();
  std::string name = item.filename().string();
  auto failure = [&](const std::string& reason) {
    return fail("couldn't move " + name + " to the Trash: " + reason);
  };
  if (name.empty() || name == "." || name == "..") return failure("not a file or folder");

  // The folder is resolved so that Path= names the real place, but never the item: a symbolic link is
  // trashed as itself.
  std::error_code ec;
  fs::path parent = fs::absolute(item, ec).parent_path();
  if (ec) return failure(reasonText(ec.value()));
  std::unique_ptr<char, FreeDeleter> real(::realpath(parent.c_str(), nullptr));
  if (!real) return failure(reasonText(errno));
  fs::path source = fs::path(real.get()) / name;
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return failure(reasonText(errno));

  fs::path trash = homeTrashDir();
  if (trash.empty()) return failure("there is no home folder");
  fs::path filesDir = trash / "files";
  fs::path infoDir = trash / "info";
  if (auto r = makeDirs(filesDir, 0700); !r) return failure(r.error().text);
  if (auto r = makeDirs(infoDir, 0700); !r) return failure(r.error().text);

  std::string info =
      "[Trash Info]\nPath=" + uriPath(source.string()) + "\nDeletionDate=" + deletionDate() + "\n";
  for (int n = 1; n <= kMaxSameName; ++n) {
    std::string entry = n == 1 ? name : name + "." + std::to_string(n);
    fs::path infoFile = infoDir / (entry + ".trashinfo");
    // Creating the info file exclusively is what reserves the name against other trashing programs.
    Fd f(::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (f.fd < 0) {
      if (errno == EEXIST) continue;
      return failure(reasonText(errno));
    }
    int err = writeAll(f.fd, info);
    if (err == 0 && f.close() != 0) err = errno;
    if (err == 0) err = renameNoReplace(source, filesDir / entry);
    if (err == 0) return {};
    if (f.fd >= 0) f.close();
    ::unlink(infoFile.c_str());
    if (err == EEXIST) continue;
    // Never a copy and delete instead: a failure halfway through would lose the item.
    if (err == EXDEV) return failure("it is on another file system than the Trash");
    return failure(reasonText(err));
  }
  return failure("too many items of that name in the Trash");
}

} // namespace fy
