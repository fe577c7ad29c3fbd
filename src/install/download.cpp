/*
 * Downloads files into the game folder and checks them. `get` streams a GET that must answer 200,
 * and the capped readers build on it. `fetch` picks each URL's expected digest, either from the
 * entry or from a `.sha1` sidecar, and tries that URL up to three times. Each try goes through
 * `fetchOnce`, which streams into a `.part` file, checks size and digest, and only then renames
 * the file into place. `fetchAll` merges entries that share a path and skips files already
 * present. Eight worker threads then share one atomic index and one stop source, so the first
 * failure halts the rest.
 */
#include "install/download.h"

#include "platform/paths.h"
#include "util/crypto.h"
#include "util/files.h"
#include "util/jobs.h"
#include "util/text.h"
#include "util/url.h"
#include "util/zip.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace fy {

namespace {

// Any name other than "sha256", including an empty or misspelled one, selects SHA-1.
Digest algoOf(std::string_view algo) {
  return algo == "sha256" ? Digest::SHA256 : Digest::SHA1;
}

// Priority is sha256, then sha1, then sha1Any. With sha1Any {a, b, c} the digest is hex a with
// alternatives {b, c}.
std::optional<digest> digestOf(const download& d) {
  if (!d.sha256.empty()) return digest{"sha256", d.sha256};
  if (!d.sha1.empty()) return digest{"sha1", d.sha1};
  if (!d.sha1Any.empty()) return digest{"sha1", d.sha1Any.front(), {d.sha1Any.begin() + 1, d.sha1Any.end()}};
  return std::nullopt;
}

std::string baseName(const std::filesystem::path& p) {
  return p.filename().string();
}

// The .part file of one attempt: removed on every way out that does not end in the rename.
class PartFile {
public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  // The file is unlinked unless `moveTo` succeeded, so every early return leaves no partial file
  // behind. It also unlinks a path it never opened, and the result of `unlink` is not checked.
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  Result<> open() {
    // O_TRUNC overwrites a leftover `.part` from an earlier attempt. The 0666 mode is still
    // narrowed by the process umask.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail(sysError("open", path_, errno));
    return {};
  }
  bool isOpen() const { return fd_ >= 0; }
  Result<> write(std::string_view data) { return writeAll(fd_, data, path_); }
  Result<> close() {
    // The descriptor is reset before the result is checked, so the destructor never closes it a
    // second time, even after a failed close.
    int r = ::close(fd_);
    fd_ = -1;
    if (r != 0) return fail(sysError("close", path_, errno));
    return {};
  }
  Result<> moveTo(const std::filesystem::path& final) {
    // The `.part` file sits beside the target, so the rename stays in one directory and replaces
    // any old file in one step. `kept_` is set only on success, so a failed rename still ends in
    // the unlink.
    if (::rename(path_.c_str(), final.c_str()) != 0) return fail(sysError("rename", path_, errno));
    kept_ = true;
    return {};
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

} // namespace

Error httpStatusError(int status) {
  // The status goes into the error's code so that `fetch` can tell 403, 404 and 410, which it does
  // not retry, from other failures.
  return Error{"HTTP " + std::to_string(status), ErrorKind::HttpStatus, status};
}

bool digest::matches(std::string_view computedHex) const {
  // Expected values are trimmed and compared without regard to case; the computed hex is used as
  // given. " ABC\n" matches "abc".
  if (equalFoldASCII(trimSpace(hex), computedHex)) return true;
  return std::ranges::any_of(alternatives,
                             [&](const std::string& h) { return equalFoldASCII(trimSpace(h), computedHex); });
}

bool download::present() const {
  struct stat st {};
  // `stat` follows links. A directory never counts as present.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // A size of 0 skips the size check.
  if (size > 0 && static_cast<int64_t>(st.st_size) != size) return false;
  if (verify) {
    // With `verify` set but no digest known, the file counts as present by size alone. A file that
    // cannot be hashed counts as missing.
    if (auto dg = digestOf(*this)) {
      auto sum = digestFileHex(algoOf(dg->algo), path);
      return sum && dg->matches(*sum); // any accepted value, as a download is accepted
    }
  }
  return true;
}

Installer NewInstaller(const std::filesystem::path& root, const Config& cfg) {
  Installer in;
  in.root = root;
  in.cfg = cfg;
  in.exeDir = ExeDir();
  // Every copy of this Installer shares this one client, and each of its requests has a ten-minute
  // timeout.
  in.http = std::make_shared<http::Client>(http::ClientOptions{.timeout = std::chrono::minutes(10)});
  return in;
}

Result<> Installer::get(std::stop_token stop, const std::string& url, const http::OnChunk& sink) const {
  FY_CHECK(checkURL(url));
  auto res = http->stream(
      {.url = url, .stop = stop},
      [](const http::Response& head) -> Result<> {
        if (head.status != 200) return fail(httpStatusError(head.status));
        return {};
      },
      sink);
  if (!res) return fail(res.error());
  return {};
}

Result<std::string> Installer::getCapped(std::stop_token stop, const std::string& url, size_t limit,
                                         bool wrapErrors) const {
  std::string body;
  bool tooLarge = false;
  // The sink aborts the stream as soon as the next chunk would exceed `limit`. With a limit of 10
  // and chunks of 6 and 5, it stops at 11 while holding only 6 bytes.
  auto r = get(stop, url, [&](std::string_view chunk) -> Result<> {
    if (body.size() + chunk.size() > limit) {
      tooLarge = true;
      return fail("response too large", ErrorKind::TooLarge);
    }
    body.append(chunk);
    return {};
  });
  // The flag, not the stream's error, decides this case, so overflow always reads "<url>: response
  // too large" whatever error the stream passes back.
  if (tooLarge) return fail(url + ": response too large", ErrorKind::TooLarge);
  if (!r) return fail(wrapErrors ? wrap(url, r.error()) : r.error());
  return body;
}

Result<std::string> Installer::getSmall(std::stop_token stop, const std::string& url) const {
  constexpr size_t kSmall = 4096;
  std::string body;
  bool full = false;
  // Each chunk is cut to the room left. With chunks of 3000 and 3000, the second adds 1096, making
  // 4096, and the sink then fails on purpose to stop reading.
  auto r = get(stop, url, [&](std::string_view chunk) -> Result<> {
    body.append(chunk.substr(0, kSmall - body.size()));
    if (body.size() >= kSmall) {
      full = true;
      return fail("enough");
    }
    return {};
  });
  // The failure that `full` marks is the sink's own stop, so it is turned into success with the
  // 4,096 bytes read.
  if (!r && !full) return fail(r.error());
  return body;
}

Result<std::string> Installer::getLimited(std::stop_token stop, const std::string& url, size_t limit) const {
  return getCapped(stop, url, limit, false);
}

Result<> Installer::fetchOnce(std::stop_token stop, const std::string& url, const std::optional<digest>& dg,
                              const download& d, const ByteCounter& counter) const {
  // For example "lib.jar" downloads to "lib.jar.part".
  auto partPath = d.path;
  partPath += ".part";
  PartFile part(partPath);
  // Without a digest the hasher still runs, as SHA-1, but its value is never read.
  Hasher hasher(dg ? algoOf(dg->algo) : Digest::SHA1);
  // Unknown sizes are capped at 1 GiB.
  const int64_t cap = d.size > 0 ? d.size : kMaxUnsizedDownload;
  int64_t total = 0;
  FY_CHECK(get(stop, url, [&](std::string_view chunk) -> Result<> {
    // The file is opened at the first chunk, so a request refused by its status opens nothing.
    if (!part.isOpen()) FY_CHECK(part.open());
    total += static_cast<int64_t>(chunk.size());
    // The check comes before the write, so no byte beyond the cap reaches disk.
    if (total > cap) return fail(baseName(d.path) + " is larger than expected");
    FY_CHECK(part.write(chunk));
    hasher.update(chunk);
    if (counter) counter(static_cast<int64_t>(chunk.size()));
    return {};
  }));
  if (!part.isOpen()) FY_CHECK(part.open()); // an empty body still makes a (checked) file
  FY_CHECK(part.close());
  // An oversized body was already refused by the cap; this catches one that stopped short.
  if (d.size > 0 && total != d.size) return fail(baseName(d.path) + " is truncated");
  if (dg) {
    if (!dg->matches(hasher.hexFinal())) return fail("checksum mismatch for " + baseName(d.path));
  } else if (toLowerASCII(d.path.string()).ends_with(".jar")) {
    // The only check an unverified jar gets: it must at least be an archive, not an error page.
    if (auto z = ZipReader::open(partPath); !z)
      return fail(baseName(d.path) + " is not a valid jar: " + z.error().text);
  }
  // The rename happens only after every check; otherwise the destructor deletes the `.part` file.
  return part.moveTo(d.path);
}

Result<> Installer::fetch(std::stop_token stop, const download& d, const ByteCounter& counter) const {
  FY_CHECK(makeDirs(d.path.parent_path(), 0755));
  // This error stands when `urls` is empty.
  Error last{"no download address"};
  for (const auto& url : d.urls) {
    // The digest is reset for each URL, so a sidecar read from one address is never applied to
    // another.
    std::optional<digest> dg = digestOf(d);
    if (auto ok = checkURL(url); !ok) {
      last = ok.error();
      continue;
    }
    if (!dg && d.sidecar) {
      // A missing or malformed sidecar is silent: `dg` stays empty, and the rule below decides.
      if (auto text = getSmall(stop, url + ".sha1"))
        if (auto hex = parseSidecar(*text, 40)) dg = digest{"sha1", *hex};
    }
    // Without any digest, the file is taken only when the entry is soft or the config allows
    // unverified downloads.
    if (!dg && !cfg.allowUnverifiedDownloads && !d.soft) {
      last = Error{"no checksum available, refusing to install an unverified file"};
      continue;
    }
    // Up to three tries per URL, with pauses of 700, 1400 and 2100 ms after each failure. A cancel
    // returns at once; 403, 404 or 410 move straight to the next URL.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      if (stop.stop_requested()) return fail(http::canceledError());
      auto r = fetchOnce(stop, url, dg, d, counter);
      if (r) return {};
      last = r.error();
      if (last.is(ErrorKind::Canceled)) return fail(last);
      if (last.is(ErrorKind::HttpStatus) && (last.code == 403 || last.code == 404 || last.code == 410)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(700 * attempt));
    }
  }
  // The error names the file and the last failure, from whichever URL came last.
  return fail(wrap("download " + baseName(d.path), last));
}

Result<> Installer::fetchAll(std::stop_token stop, const std::string& label,
                             std::vector<download> list) const {
  // Two workers writing one .part file could install a mix of both while reporting success: keep one
  // entry per path, the first that carries a digest.
  std::vector<download> unique;
  std::unordered_map<std::string, size_t> byPath; // lists run to thousands of files: no pairwise compare
  unique.reserve(list.size());
  for (auto& d : list) {
    // The key is the normalized path, so "a/./b.jar" and "a/b.jar" become one entry. The map keeps
    // this loop linear in the list's length.
    auto [it, added] = byPath.try_emplace(d.path.lexically_normal().native(), unique.size());
    if (added) {
      unique.push_back(std::move(d));
      continue;
    }
    download& same = unique[it->second];
    auto hasDigest = [](const download& x) {
      return !x.sha1.empty() || !x.sha256.empty() || !x.sha1Any.empty();
    };
    // A later duplicate replaces the kept entry only when it brings a digest the kept one lacks.
    if (!hasDigest(same) && hasDigest(d)) same = std::move(d);
  }
  std::vector<download> missing;
  {
    auto here = presentFiles(stop, unique);
    // After a stop, unchecked entries read as missing, so the result would be wrong and
    // cancellation is returned instead.
    if (stop.stop_requested()) return fail(http::canceledError());
    for (size_t i = 0; i < unique.size(); ++i)
      if (!here[i]) missing.push_back(std::move(unique[i]));
  }
  if (missing.empty()) return {};
  const auto n = static_cast<int64_t>(missing.size());
  log(label + ": " + std::to_string(n) + " files");

  std::stop_source derived;
  // The derived source follows the caller's token, and a worker's failure can stop the other
  // workers without touching the caller's token.
  std::stop_callback link(stop, [&] { derived.request_stop(); });
  progress(label, 0, n);
  // `fetch_add` hands each index to exactly one worker.
  std::atomic<size_t> next{0};
  std::atomic<int64_t> done{0};
  std::once_flag firstOnce;
  std::optional<Error> first;
  {
    // The jthreads join when this block ends, so `first` is read only after every worker has
    // finished.
    std::vector<std::jthread> workers;
    for (int w = 0; w < 8; ++w) {
      workers.emplace_back([&] {
        for (;;) {
          if (derived.stop_requested()) return;
          size_t i = next.fetch_add(1);
          if (i >= missing.size()) return;
          auto r = fetch(derived.get_token(), missing[i]);
          if (r) {
            // `fetch_add` returns the previous count, so one is added for the count just reached.
            progress(label, done.fetch_add(1) + 1, n);
          } else {
            // Only the first error is kept. Later ones, often cancellations caused by this same
            // stop, are dropped.
            std::call_once(firstOnce, [&] { first = r.error(); });
            derived.request_stop();
          }
        }
      });
    }
  }
  // A real failure is reported before a cancellation.
  if (first) return fail(*first);
  if (stop.stop_requested()) return fail(http::canceledError());
  return {};
}

std::vector<bool> presentFiles(std::stop_token stop, const std::vector<download>& list) {
  // vector<bool> packs its flags into shared words: each thread writes bytes of its own.
  std::vector<char> here(list.size(), 0);
  // Each index is written by exactly one call.
  parallelFor(list.size(), coreCount(), stop, [&](size_t i) { here[i] = list[i].present(); });
  return {here.begin(), here.end()};
}

Result<bool> hashFile(const std::filesystem::path& path, const std::string& algo,
                      const std::string& expected) {
  std::string sum = FY_TRY(digestFileHex(algoOf(algo), path));
  // A read failure is an error; a mismatch is just false.
  return digest{algo, expected}.matches(sum);
}

Result<std::string> sha256File(const std::filesystem::path& path) {
  return digestFileHex(Digest::SHA256, path);
}

Result<std::string> parseSidecar(std::string_view bytes, size_t length) {
  std::string_view t = trimSpace(bytes);
  size_t end = 0;
  // The word ends at the first blank after trimming, so "<40 hex>  file.jar\n" with length 40
  // gives the hex in lower case.
  while (end < t.size() && !std::isspace(static_cast<unsigned char>(t[end])))
    ++end;
  std::string_view word = t.substr(0, end);
  if (word.size() != length) return fail("malformed checksum file");
  for (char c : word)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return fail("malformed checksum file");
  return toLowerASCII(word);
}

std::string mavenPath(std::string_view coordinate, std::string_view classifier) {
  // "org.foo:bar:1.0" gives "org/foo/bar/1.0/bar-1.0.jar". A non-empty `classifier` overrides a
  // fourth part, and fewer than three parts give "".
  auto parts = split(coordinate, ':');
  if (parts.size() < 3) return {};
  std::string group = parts[0];
  std::replace(group.begin(), group.end(), '.', '/');
  std::string cls(classifier);
  if (cls.empty() && parts.size() > 3) cls = parts[3];
  std::string file = parts[1] + "-" + parts[2] + (cls.empty() ? "" : "-" + cls) + ".jar";
  return group + "/" + parts[1] + "/" + parts[2] + "/" + file;
}

std::string libKey(std::string_view coordinate) {
  // "a:b:c" gives "a:b".
  auto parts = split(coordinate, ':');
  if (parts.size() < 2) return std::string(coordinate);
  return parts[0] + ":" + parts[1];
}

} // namespace fy
