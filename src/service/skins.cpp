/*
 * Serves a player's skin PNG from a per-name cache file under launcher-ui/skins, and fetches it
 * again from the avatars endpoint once the cached copy is a day old or missing. Fetches are
 * serialized per lower-cased name, a failed request falls back to any stale copy, and only a 64x64
 * or 64x32 PNG is accepted and cached.
 */
#include "service/thumb.h"
#include "service/webapp.h"
#include "startup/endpoints.h"
#include "util/files.h"
#include "util/http.h"
#include "util/text.h"

#include <sys/stat.h>

namespace fy {

namespace {

// One lock per lower-case name, so one name is fetched once at a time without blocking other names.
std::mutex& nameLock(const std::string& key) {
  static std::mutex mapMu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(mapMu);
  // operator[] inserts an empty pointer for a new key. The mutex lives on the heap, so the
  // reference stays usable after mapMu is released. Entries are never removed.
  auto& m = locks[key];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

bool fresh(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Fresh means a regular file modified less than 86400 seconds ago. A missing file or a directory
  // counts as stale.
  return std::time(nullptr) - st.st_mtim.tv_sec < 86400;
}

} // namespace

Result<std::string> WebApp::mojangSkin(const std::string& name) {
  std::string key = toLowerASCII(name);
  auto file = root_ / "launcher-ui" / "skins" / (key + ".png");
  if (fresh(file)) return readFile(file, 262144);
  std::lock_guard lock(nameLock(key));
  if (fresh(file)) return readFile(file, 262144); // fetched while we waited
  http::Client client({.timeout = std::chrono::seconds(8)});
  // The request carries the name as given, while the cache file uses the lower-cased key, so names
  // differing only in case share one file.
  auto res = client.send({.url = endpoints()["avatars"] + "/skin/" + name, .stop = QuitToken()}, 262144);
  if (!res) {
    if (auto stale = readFile(file, 262144)) return stale;
    return fail(res.error());
  }
  if (res->status != 200) return fail("no skin");
  uint32_t w = 0, h = 0;
  if (!pngSize(res->body, w, h) || w != 64 || (h != 64 && h != 32)) return fail("not a skin");
  FY_CHECK(makeDirs(file.parent_path(), 0755));
  auto tmp = file;
  tmp += ".tmp";
  (void)replaceFile(file, tmp, res->body, 0644);
  return std::move(res->body);
}

} // namespace fy
