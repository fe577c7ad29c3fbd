/*
 * Saves the game files it is given into a new folder named by the current UTC time, then prunes
 * the backup directory to the newest five folders. backupGameFiles reads every file before
 * creating anything, claims a unique folder with mkdir, writes the copies, then deletes from the
 * oldest end of what listBackups returns. backupTime reads both the current UTC names and an older
 * local-time form, so both kinds are sorted and pruned together.
 */
#include "sync/backups.h"

#include "util/files.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>

namespace fy {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr size_t kBackupFileLimit = 4 << 20;
// Folders left after each backup's pruning; the folder just made always counts among them.
constexpr size_t kKeep = 5;

// Empty input is rejected, so num never sees an empty string.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// No overflow check: every caller passes at most four digits.
int num(std::string_view s) {
  int n = 0;
  for (char c : s)
    n = n * 10 + (c - '0');
  return n;
}

// "YYYYMMDD-HHMMSS" into calendar fields; nullopt unless every field is in range.
std::optional<std::tm> stampFields(std::string_view s) {
  // Exactly 15 characters with the dash at index 8, e.g. "20250314-083015"; day 31 passes for
  // every month and second 60 is allowed.
  if (s.size() != 15 || s[8] != '-' || !digits(s.substr(0, 8)) || !digits(s.substr(9))) return std::nullopt;
  std::tm t{};
  t.tm_year = num(s.substr(0, 4)) - 1900;
  t.tm_mon = num(s.substr(4, 2)) - 1;
  t.tm_mday = num(s.substr(6, 2));
  t.tm_hour = num(s.substr(9, 2));
  t.tm_min = num(s.substr(11, 2));
  t.tm_sec = num(s.substr(13, 2));
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
      t.tm_sec > 60)
    return std::nullopt;
  return t;
}

// Counter 7 at 08:30:15.123 UTC gives "20250314-083015.123-007"; the counter stays below 1000, so
// it always takes three digits.
std::string newName(Clock::time_point now, int counter) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  // UTC, to match the timegm that backupTime applies to these names.
  gmtime_r(&secs, &t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d.%03d-%03d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000), counter);
  return buf;
}

} // namespace

fs::path backupsFolder(const fs::path& gameDir) {
  return gameDir / "ferrowynd" / "sync-backups";
}

std::optional<Clock::time_point> backupTime(std::string_view name) {
  // Current form: the last dash precedes the counter, and the three digits after the dot are
  // milliseconds. For "20250314-083015.123-007", head is "20250314-083015.123" and the result is
  // its UTC seconds plus 123 ms; the counter itself is not checked. An old-form name finds no dot
  // in "20250314" and falls through.
  if (auto dash = name.rfind('-'); dash != std::string_view::npos && dash > 4) {
    std::string_view head = name.substr(0, dash);
    auto dot = head.rfind('.');
    if (dot != std::string_view::npos && head.size() - dot == 4 && digits(head.substr(dot + 1))) {
      if (auto t = stampFields(head.substr(0, dot))) {
        return Clock::from_time_t(timegm(&*t)) + std::chrono::milliseconds(num(head.substr(dot + 1)));
      }
    }
  }
  if (auto t = stampFields(name)) {
    // Old names are local time; -1 lets mktime decide daylight saving, and a -1 result counts as
    // failure.
    t->tm_isdst = -1;
    const std::time_t local = std::mktime(&*t);
    if (local != -1) return Clock::from_time_t(local);
  }
  return std::nullopt;
}

std::vector<fs::path> listBackups(const fs::path& gameDir) {
  std::vector<std::pair<Clock::time_point, fs::path>> found;
  std::error_code ec;
  // The error_code forms make a missing or unreadable folder give an empty or partial list instead
  // of throwing.
  for (fs::directory_iterator it(backupsFolder(gameDir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_directory(sec)) continue;
    if (auto t = backupTime(it->path().filename().string())) found.emplace_back(*t, it->path());
  }
  // Pairs sort by time, then by path when times are equal.
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& [t, p] : found)
    out.push_back(std::move(p));
  return out;
}

Result<> backupGameFiles(const fs::path& gameDir, const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> gathered;
  // A missing file is skipped; any other read error fails before a folder is created.
  for (const auto& rel : paths) {
    auto bytes = readFile(gameDir / fs::path(rel), kBackupFileLimit);
    if (bytes) {
      gathered.emplace_back(rel, std::move(*bytes));
    } else if (!bytes.error().is(ErrorKind::NotFound)) {
      return fail(bytes.error());
    }
  }
  if (gathered.empty()) return {};

  const fs::path root = backupsFolder(gameDir);
  FY_CHECK(makeDirs(root, 0755));
  const auto now = Clock::now();
  fs::path folder;
  // mkdir claims a name atomically; EEXIST means the name is taken, so the next counter is tried.
  for (int counter = 0; counter < 1000 && folder.empty(); ++counter) {
    fs::path candidate = root / newName(now, counter);
    if (::mkdir(candidate.c_str(), 0755) == 0)
      folder = candidate;
    else if (errno != EEXIST)
      return fail(sysError("create", candidate, errno));
  }
  if (folder.empty()) return fail("couldn't create a backup folder");
  for (const auto& [rel, bytes] : gathered) {
    const fs::path target = folder / fs::path(rel);
    FY_CHECK(makeDirs(target.parent_path(), 0755));
    FY_CHECK(replaceFile(target, target.string() + ".tmp", bytes, 0644));
  }

  // Oldest first: with seven folders the two oldest go. The new folder is skipped even if its time
  // sorts before others.
  auto all = listBackups(gameDir);
  size_t count = all.size();
  for (const auto& old : all) {
    if (count <= kKeep) break;
    if (old == folder) continue;
    FY_CHECK(removeAll(old));
    --count;
  }
  return {};
}

} // namespace fy
