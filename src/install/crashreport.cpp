/*
 * Finds and sums up a game crash: ReadCrash first takes the newest .txt report in the game's
 * crash-reports folder modified since shortly before the start time, and otherwise the path
 * printed after a marker in the tail of the game log, accepted only when it names a regular .txt
 * file directly inside that folder. The chosen file is read without following links and up to a
 * size cap; summarizeCrash then reduces it to the exception's simple class name and the first
 * frame outside the runtime, game, loader and common libraries. readAt is the shared reader for
 * both the log tail and the report.
 */
#include "install/crashreport.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/text.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fy {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::system_clock;

// Nanosecond precision from st_mtim, so two reports written within the same second still order
// correctly.
Clock::time_point modified(const struct stat& st) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool hasTxtExtension(const fs::path& p) {
  // Compared in lower case, so ".TXT" counts too.
  return toLowerASCII(p.extension().string()) == ".txt";
}

// Up to `limit` bytes from the open file at `offset`, through interrupted and short reads.
Result<std::string> readAt(int fd, off_t offset, size_t limit, const fs::path& path) {
  // The buffer is sized to the limit and then shrunk to what was read, which is less when the file
  // ends early.
  std::string out(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    ssize_t n = ::pread(fd, out.data() + got, limit - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// The path after the last marker in the log's tail, up to the end of its line; "" without a marker.
std::string markedPath(const fs::path& logPath) {
  Fd f(::open(logPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  const auto size = static_cast<size_t>(st.st_size);
  // Only the tail is read: a log of S bytes larger than kCrashLogTail is read from offset S −
  // kCrashLogTail to its end.
  const size_t from = size > kCrashLogTail ? size - kCrashLogTail : 0;
  auto tail = readAt(f.fd, static_cast<off_t>(from), size - from, logPath);
  if (!tail) return "";
  // The last marker wins, so a later crash in the same log replaces an earlier one.
  const size_t at = tail->rfind(kCrashMarker);
  if (at == std::string::npos) return "";
  const size_t begin = at + kCrashMarker.size();
  // The path stops at CR or LF; a marker on the log's unterminated last line runs to the end of
  // the text.
  const size_t end = tail->find_first_of("\r\n", begin);
  return tail->substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Frames that belong to the runtime, the game, its loader or the libraries they ship: a crash is rarely
// their fault, so the summary points at the first frame of other code.
constexpr std::array kLibraryFrames = {
    "java.",       "javax.",     "sun.",     "net.minecraft.", "net.minecraftforge.",
    "com.google.", "org.lwjgl.", "io.netty."};

bool isLibraryFrame(std::string_view frame) {
  for (std::string_view p : kLibraryFrames)
    if (frame.starts_with(p)) return true;
  return false;
}

// The frame text of a trace line ("at x.Y.z(Y.java:1) ~[jar:?]"), or nothing when it is no frame.
std::optional<std::string_view> frameOf(std::string_view line) {
  line = trimSpace(line);
  if (!line.starts_with("at ")) return std::nullopt;
  line.remove_prefix(3);
  for (std::string_view annotation : {" ~[", " ["})
    if (size_t at = line.find(annotation); at != std::string_view::npos) line = line.substr(0, at);
  return line;
}

} // namespace

std::optional<CrashInfo> ReadCrash(const fs::path& gameDir, const fs::path& logPath,
                                   Clock::time_point start) {
  std::string path = newestCrashReport(gameDir, start);
  if (path.empty()) {
    // An empty marked path is refused by crashReportPath, so a log without a marker gives no crash
    // at all.
    auto named = crashReportPath(gameDir, markedPath(logPath));
    if (!named) return std::nullopt;
    path = *named;
  }
  auto text = readCrashFile(path);
  if (!text) return std::nullopt;
  std::string summary = summarizeCrash(*text);
  return CrashInfo{std::move(path), std::move(summary), std::move(*text)};
}

std::string newestCrashReport(const fs::path& gameDir, Clock::time_point start) {
  // Reports modified up to kCrashReportSlack before `start` still count as this run's.
  const auto threshold = start - kCrashReportSlack;
  std::string best;
  Clock::time_point bestTime;
  std::error_code ec;
  // A read error part way through ends the search where it stands: the range form would throw instead.
  for (fs::directory_iterator it(gameDir / "crash-reports", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!hasTxtExtension(p)) continue;
    struct stat st {};
    // lstat does not follow links, so only regular files themselves are considered.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<uint64_t>(st.st_size) >= kCrashReportLimit) continue;
    const auto time = modified(st);
    if (time < threshold) continue;
    // When two reports share the same time, the first one found is kept.
    if (best.empty() || time > bestTime) {
      best = p.string();
      bestTime = time;
    }
  }
  return best;
}

std::optional<std::string> crashReportPath(const fs::path& gameDir, std::string_view text) {
  text = trimSpace(text);
  if (text.empty() || !text.starts_with('/')) return std::nullopt;
  // Normalizing collapses "..", so "/g/crash-reports/../x.txt" becomes "/g/x.txt" and then fails
  // the folder check.
  const fs::path path = fs::path(text).lexically_normal();
  if (!hasTxtExtension(path)) return std::nullopt;
  const fs::path folder = (gameDir / "crash-reports").lexically_normal();
  // Only files directly in the folder are accepted, not ones in its subfolders.
  if (path.parent_path() != folder) return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path.string();
}

Result<std::string> readCrashFile(const fs::path& path) {
  // Not following a link and not waiting on a pipe: the file may have been swapped since it was checked.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (f.fd < 0) return fail(sysError("open", path, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a regular file");
  // A marked path is never size-checked before this point, so the read itself is capped at
  // kCrashReportLimit.
  return readAt(f.fd, 0, std::min(static_cast<size_t>(st.st_size), kCrashReportLimit), path);
}

std::string summarizeCrash(std::string_view text) {
  std::vector<std::string_view> lines;
  // The `<=` makes text after the last newline a line of its own, so "a\n" yields "a" and an empty
  // line.
  for (size_t begin = 0; begin <= text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    begin = end + 1;
  }

  std::optional<std::string_view> exception;
  std::string_view frame;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = trimSpace(lines[i]);
    std::optional<std::string_view> taken;
    // "Caused by:" always replaces the earlier exception, so the deepest cause wins; a plain
    // exception line is taken only while none has been found.
    if (line.starts_with("Caused by: "))
      taken = line.substr(11);
    else if (!exception && looksLikeException(line))
      taken = line;
    if (taken) {
      exception = taken;
      frame = {};
      std::optional<std::string_view> first;
      // Only the frames right under the exception line are scanned, stopping at the first line
      // that is not a frame.
      for (size_t j = i + 1; j < lines.size(); ++j) {
        auto f = frameOf(lines[j]);
        if (!f) break;
        if (!first) first = f;
        if (!isLibraryFrame(*f)) {
          frame = *f;
          break;
        }
      }
      // When every frame belongs to the libraries, the first one is named instead.
      if (frame.empty() && first) frame = *first;
    }
    // Scanning stops at the first section header, so stack traces in later sections are not read.
    if (line.starts_with("-- ") || line.starts_with("A detailed walkthrough")) break;
  }

  if (!exception) return "see the crash report for details";
  // The name before ':' is cut after its last dot: "java.lang.NullPointerException: x" gives
  // "NullPointerException".
  std::string_view name = exception->substr(0, exception->find(':'));
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  std::string out(name);
  if (!frame.empty()) out += " in " + shortFrame(frame);
  return out;
}

bool looksLikeException(std::string_view line) {
  // The part before ':' must have no space or tab, contain a dot and end in Exception or Error.
  const std::string_view head = line.substr(0, line.find(':'));
  return head.find_first_of(" \t") == std::string_view::npos && head.find('.') != std::string_view::npos &&
         (head.ends_with("Exception") || head.ends_with("Error"));
}

std::string shortFrame(std::string_view frame) {
  const size_t paren = frame.find('(');
  std::string_view method = frame.substr(0, paren);
  // The class and method are kept: "a.b.C.run(C.java:5)" becomes "C.run (C.java:5)".
  if (size_t last = method.rfind('.'); last != std::string_view::npos && last > 0) {
    if (size_t prev = method.rfind('.', last - 1); prev != std::string_view::npos)
      method.remove_prefix(prev + 1);
  }
  std::string out(method);
  if (paren != std::string_view::npos) out += " " + std::string(frame.substr(paren));
  return out;
}

} // namespace fy
