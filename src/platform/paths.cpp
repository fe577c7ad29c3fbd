/*
 * Finds the running executable through /proc/self/exe and the user's home folder, and joins paths
 * as text. ExeDir builds on exePath and falls back to "." when it is empty. homeDir tries HOME and
 * then the password database.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace fy {

std::filesystem::path exePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

std::filesystem::path ExeDir() {
  auto p = exePath();
  if (p.empty() || !p.has_parent_path()) return ".";
  return p.parent_path();
}

std::filesystem::path homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  // Room for the entry's strings; if it is too small, getpwuid_r fails and the result is empty.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir)
    return out->pw_dir;
  return {};
}

std::filesystem::path joinClean(const std::filesystem::path& base, const std::string& rel) {
  std::string joined = base.string();
  // rel is added as text, so "/abs" gives "base//abs", which lexically_normal folds to "base/abs".
  if (!joined.empty() && !rel.empty()) joined += "/";
  joined += rel;
  if (joined.empty()) return {};
  auto clean = std::filesystem::path(joined).lexically_normal();
  auto s = clean.string();
  // Keep "a/b/" and "a/b" the same path.
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

} // namespace fy
