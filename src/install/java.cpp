/*
 * Finds, downloads and installs a Java 8 runtime. ParseJavaVersion and ProbeJava run a binary with
 * -version and read its major version, while javaCandidates orders the places to look and
 * FindJava8 takes the first candidate that reports 8. InstallJava gets a download from resolveJava
 * (a configured digest or the Adoptium listing), fetches the tar.gz and unpacks it with
 * extractTarGz into java8.new. It probes the result, and swapRuntime moves it to runtime/java8
 * with the previous runtime parked at java8.old. recoverRuntime puts java8.old back when java8 is
 * missing; both FindJava8 and InstallJava call it first, so an interrupted swap is repaired.
 */
#include "install/java.h"

#include "install/launchargs.h"
#include "install/security.h"
#include "platform/process.h"
#include "startup/endpoints.h"
#include "util/files.h"
#include "util/http.h"
#include "util/text.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/utsname.h>
#include <unistd.h>

namespace fy {

namespace fs = std::filesystem;

// Scans each `version "` in the output and uses the first non-empty quoted text, split on - . _ +.
// For "1.8.0_292" the fields are 1, 8, 0, 292 and, as the legacy 1.x scheme, the major is the
// second field: 8; "17.0.2" gives 17. A non-numeric leading field gives 0, and no version at all
// gives {"", 0}.
std::pair<std::string, int> ParseJavaVersion(std::string_view output) {
  constexpr std::string_view key = "version \"";
  for (size_t at = output.find(key); at != std::string_view::npos; at = output.find(key, at + 1)) {
    size_t start = at + key.size();
    size_t end = output.find('"', start);
    // An unclosed quote ends the scan, since no later occurrence can be complete either.
    if (end == std::string_view::npos) break;
    if (end == start) continue;
    std::string version(output.substr(start, end - start));
    std::vector<std::string_view> fields;
    std::string_view rest = version;
    for (;;) {
      size_t cut = rest.find_first_of("-._+");
      fields.push_back(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    auto number = [](std::string_view f) {
      int n = 0;
      auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), n);
      // Only a whole-field number counts: "8u" parses 8 but leaves a character over, so it yields
      // 0, as does an empty field.
      return ec == std::errc() && p == f.data() + f.size() && !f.empty() ? n : 0;
    };
    int major = number(fields[0]);
    // A bare "1" with no second field stays 1.
    if (major == 1 && fields.size() > 1) major = number(fields[1]);
    return {version, major};
  }
  return {"", 0};
}

Result<JavaInfo> ProbeJava(const fs::path& path, std::chrono::milliseconds limit) {
  // The name check runs first, so a non-Java file is never executed.
  if (!isJavaBinary(path.string())) return fail(path.string() + " is not a Java executable");
  // A failure to run shows up as output without a version, which is what the player is told about.
  std::string output;
  // The run is bounded by limit and its captured output by kJavaProbeOutput.
  if (auto run = runCaptured({path.string(), "-version"}, limit, kJavaProbeOutput)) output = run->output;
  auto [version, major] = ParseJavaVersion(output);
  if (major == 0) return fail(path.string() + " is not a Java runtime");
  return JavaInfo{path.string(), version, major};
}

// Environment variables that are set but empty are treated as unset.
JavaRoots systemJavaRoots() {
  JavaRoots r;
  if (const char* h = std::getenv("HOME"); h && *h) r.home = h;
  r.vendorFolders = {"/usr/lib/jvm", "/opt"};
  if (const char* j = std::getenv("JAVA_HOME"); j && *j) r.javaHome = j;
  r.onPath = findOnPath("java");
  return r;
}

namespace {

// Case-insensitive substring test, so a folder such as "jdk-8u292" matches through "-8".
bool looksLikeJava8Folder(const std::string& name) {
  std::string n = toLowerASCII(name);
  for (const char* mark : {"1.8", "jre8", "jdk8", "-8"})
    if (n.find(mark) != std::string::npos) return true;
  return false;
}

} // namespace

// Order is the configured path, the game's bundled runtime, the launcher's legacy runtime under
// HOME, Java 8-looking vendor folders, JAVA_HOME, then PATH. Duplicates are left for the caller to
// skip, and an unreadable vendor folder is passed over.
std::vector<fs::path> javaCandidates(const fs::path& gameRoot, const std::string& configured,
                                     const JavaRoots& roots) {
  std::vector<fs::path> out;
  if (!configured.empty()) out.emplace_back(configured);
  out.push_back(gameRoot / "runtime/java8/bin/java");
  if (!roots.home.empty())
    out.push_back(roots.home / ".minecraft/runtime/jre-legacy/linux/jre-legacy/bin/java");
  for (const auto& folder : roots.vendorFolders) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code dirEc;
      if (it->is_directory(dirEc)) names.push_back(it->path().filename().string());
    }
    // directory_iterator gives no fixed order, so sorting makes the search order repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      if (!looksLikeJava8Folder(n)) continue;
      out.push_back(folder / n / "bin/java");
      out.push_back(folder / n / "jre/bin/java");
    }
  }
  if (!roots.javaHome.empty()) out.push_back(roots.javaHome / "bin/java");
  if (!roots.onPath.empty()) out.push_back(roots.onPath);
  return out;
}

Result<JavaInfo> FindJava8(const fs::path& gameRoot, const std::string& configured, const JavaRoots& roots,
                           std::chrono::milliseconds limit, std::stop_token stop) {
  (void)recoverRuntime(gameRoot / "runtime/java8", gameRoot / "runtime/java8.old");
  std::set<std::string> tried;
  for (const auto& p : javaCandidates(gameRoot, configured, roots)) {
    if (stop.stop_requested()) return fail(http::canceledError());
    // Compares the path strings, so each candidate is probed at most once; a failed probe or
    // another major version just moves on.
    if (!tried.insert(p.string()).second) continue;
    std::error_code ec;
    if (!fs::exists(p, ec)) continue;
    auto info = ProbeJava(p, limit);
    if (info && info->Major == 8) return info;
  }
  return fail("Java 8 not found");
}

namespace {

// The architecture as the runtime API names it.
std::string adoptiumArch() {
  // If uname fails the result is "x64"; machine names other than the two aliased pairs are passed
  // through unchanged.
  utsname u{};
  if (::uname(&u) != 0) return "x64";
  std::string m = u.machine;
  if (m == "x86_64" || m == "amd64") return "x64";
  if (m == "aarch64" || m == "arm64") return "aarch64";
  return m;
}

struct ArchiveDeleter {
  // Lets openTarGz return an owning handle, so every early return frees the reader.
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

Result<ArchivePtr> openTarGz(const fs::path& path) {
  ArchivePtr a(archive_read_new());
  if (!a) return fail("could not read " + path.string());
  // Only gzip-compressed tar is accepted; 65536 is the read block size.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK)
    return fail("could not read " + path.string() + ": " + archive_error_string(a.get()));
  return a;
}

// Entries that are neither files nor folders (links above all) are not unpacked.
bool unpacked(archive_entry* e) {
  // Tested before the file type, so a hard-link entry is skipped whatever type it reports.
  if (archive_entry_hardlink(e)) return false;
  auto type = archive_entry_filetype(e);
  return type == AE_IFREG || type == AE_IFDIR;
}

Result<> writeEntry(archive* a, archive_entry* e, const fs::path& target) {
  // A negative header size is clamped to 0; the result is the bound passed to limitedCopy.
  uint64_t declared = static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e)));
  return writeStreamed(target, entryMode(archive_entry_perm(e)), [&](const WriteChunk& write) -> Result<> {
    auto reader = [&](char* buf, size_t n) -> Result<size_t> {
      la_ssize_t got = archive_read_data(a, buf, n);
      // A negative count from archive_read_data means the stream could not be decoded.
      if (got < 0) return fail(std::string("archive is damaged: ") + archive_error_string(a));
      return static_cast<size_t>(got);
    };
    FY_CHECK(limitedCopy(write, reader, declared));
    return {};
  });
}

} // namespace

Result<> extractTarGz(std::stop_token stop, const fs::path& archivePath, const fs::path& folder) {
  // A tar has no directory to read first: one pass over the headers holds the whole archive to the budget
  // before anything is written.
  {
    auto a = FY_TRY(openTarGz(archivePath));
    std::vector<ZipEntry> entries;
    archive_entry* e = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
      if (stop.stop_requested()) return fail(http::canceledError());
      if (unpacked(e))
        entries.push_back({archive_entry_pathname(e) ? archive_entry_pathname(e) : "",
                           static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e))),
                           archive_entry_filetype(e) == AE_IFDIR, false});
      // Reading stops once the list holds kMaxArchiveEntries + 1 items, so a huge archive is not
      // scanned to its end before checkZipBudget sees it.
      if (entries.size() > kMaxArchiveEntries) break;
      archive_read_data_skip(a.get());
    }
    // After that break rc is still ARCHIVE_OK; only a genuine header read error counts as damage
    // here.
    if (rc != ARCHIVE_EOF && rc != ARCHIVE_OK && entries.size() <= kMaxArchiveEntries)
      return fail(std::string("archive is damaged: ") + archive_error_string(a.get()));
    FY_CHECK(checkZipBudget(entries));
  }
  // The first pass consumed the stream, so the archive is opened again to write it.
  auto a = FY_TRY(openTarGz(archivePath));
  FY_CHECK(makeDirs(folder, 0755));
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    if (stop.stop_requested()) return fail(http::canceledError());
    const char* raw = archive_entry_pathname(e);
    std::string name = belowTop(raw ? raw : "");
    // Entries that belowTop reduces to nothing or "/" produce no output.
    if (name.empty() || name == "/") continue;
    // As in a zip: an unsafe name ends the whole unpacking, whatever kind of entry carries it.
    auto target = FY_TRY(safeJoin(folder, name));
    if (!unpacked(e)) continue;
    if (archive_entry_filetype(e) == AE_IFDIR)
      FY_CHECK(makeDirs(target, 0755));
    else
      FY_CHECK(writeEntry(a.get(), e, target));
  }
  // A normal end of the loop is ARCHIVE_EOF; any other code means the archive broke partway and
  // the error is reported.
  if (rc != ARCHIVE_EOF) return fail(std::string("archive is damaged: ") + archive_error_string(a.get()));
  return {};
}

// Three cases, tried in order: a configured SHA-256 is used with the configured URL; a URL under
// Adoptium's latest-8 binary path is replaced by the first tar.gz from the asset listing for this
// architecture; any other URL is allowed only without a digest when allowUnverifiedDownloads is
// set. The returned download has no path; the caller fills it in.
Result<download> resolveJava(const Installer& in, std::stop_token stop) {
  const Config& c = in.cfg;
  if (!c.javaSha256.empty()) return download{.urls = {c.javaDownloadUrl}, .sha256 = c.javaSha256};
  if (c.javaDownloadUrl.starts_with(endpoints()["adoptium"] + "/v3/binary/latest/8/")) {
    std::string listing = endpoints()["adoptium"] +
                          "/v3/assets/latest/8/hotspot?architecture=" + adoptiumArch() +
                          "&image_type=jre&os=linux&vendor=eclipse";
    json::Json list;
    auto got = in.getJSON(stop, listing, list);
    if (!got) return fail(wrap("could not look up the Java 8 checksum", got.error()));
    if (got->decodeError) return fail(wrap("could not look up the Java 8 checksum", *got->decodeError));
    if (list.is_array())
      for (const auto& entry : list) {
        if (!entry.is_object() || !entry.contains("binary") || !entry["binary"].is_object()) continue;
        const auto& bin = entry["binary"];
        if (!bin.contains("package") || !bin["package"].is_object()) continue;
        const auto& pkg = bin["package"];
        auto text = [&](const char* key) {
          return pkg.contains(key) && pkg[key].is_string() ? pkg[key].get<std::string>() : std::string();
        };
        std::string name = text("name"), checksum = text("checksum"), link = text("link");
        // 64 characters is the length of a SHA-256 hex digest, so entries without one are skipped.
        if (!toLowerASCII(name).ends_with(".tar.gz") || checksum.size() != 64 || link.empty()) continue;
        int64_t size =
            pkg.contains("size") && pkg["size"].is_number_integer() ? pkg["size"].get<int64_t>() : 0;
        // A missing or negative size becomes 0, which leaves the size unchecked.
        return download{.urls = {link}, .sha256 = checksum, .size = std::max<int64_t>(0, size)};
      }
    return fail("Adoptium listed no Java 8 archive with a checksum");
  }
  if (c.allowUnverifiedDownloads) return download{.urls = {c.javaDownloadUrl}};
  return fail("a custom javaDownloadUrl needs javaSha256 in ferrowynd-config.json");
}

Result<JavaInfo> InstallJava(const Installer& in, std::stop_token stop) {
  constexpr const char* kDownloading = "Downloading Java 8";
  constexpr int64_t kEstimate = 47185920; // a fixed guess of the runtime's size, for the bar only
  // Zero totals reset the bar before the listing lookup and download begin.
  in.progress(kDownloading, 0, 0);
  fs::path runtime = in.root / "runtime";
  // The player's runtime stays usable whatever this install meets (an offline listing, say).
  (void)recoverRuntime(runtime / "java8", runtime / "java8.old");
  download d = FY_TRY(resolveJava(in, stop));
  FY_CHECK(makeDirs(runtime, 0755));
  d.path = runtime / "java8-download.tar.gz";
  int64_t bytes = 0;
  auto fetched = in.fetch(stop, d, [&](int64_t n) {
    bytes += n;
    in.progress(kDownloading, bytes, kEstimate);
  });
  // Removes the downloaded tarball on every return from here on, success included, since only the
  // unpacked runtime is kept.
  struct RemoveArchive {
    fs::path path;
    ~RemoveArchive() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } removeArchive{d.path};
  if (!fetched) return fail(fetched.error());

  in.progress("Unpacking Java 8", 0, 0);
  fs::path fresh = runtime / "java8.new", current = runtime / "java8", old = runtime / "java8.old";
  // Clears any java8.new left by an earlier attempt, so the new runtime is never mixed with old
  // files.
  FY_CHECK(removeAll(fresh));
  if (auto r = extractTarGz(stop, d.path, fresh); !r) {
    (void)removeAll(fresh);
    return fail(r.error());
  }

  // A runtime that is not Java 8 must never take the place of one that may be.
  auto info = ProbeJava(fresh / "bin/java");
  if (!info || info->Major != 8) {
    (void)removeAll(fresh);
    if (!info) return fail(info.error());
    return fail("downloaded Java " + std::to_string(info->Major) + ", expected 8");
  }
  FY_CHECK(swapRuntime(fresh, current, old));
  // The probe ran on java8.new, which the swap renamed, so the path is pointed at the installed
  // location.
  info->Path = (current / "bin/java").string();
  return info;
}

// Acts only when current is missing and old exists; otherwise it does nothing and succeeds. move
// is the rename step, so another one can be passed in and its errno is reported on failure.
Result<> recoverRuntime(const fs::path& current, const fs::path& old,
                        const std::function<int(const char*, const char*)>& move) {
  std::error_code ec;
  if (fs::exists(current, ec) || !fs::exists(old, ec)) return {};
  if (move(old.c_str(), current.c_str()) != 0) return fail(sysError("rename", old, errno));
  return {};
}

Result<> swapRuntime(const fs::path& fresh, const fs::path& current, const fs::path& old,
                     const std::function<int(const char*, const char*)>& move) {
  // The player always keeps a runtime: the old one steps aside, the new one takes its name, and only then
  // does the old one go. Any failure in between puts the old one back.
  if (auto r = recoverRuntime(current, old, move); !r) {
    (void)removeAll(fresh);
    return fail(r.error());
  }
  // After recovery any java8.old still there sits beside a current runtime, so it is a stale
  // leftover and can go.
  FY_CHECK(removeAll(old));
  std::error_code ec;
  bool hadOld = fs::exists(current, ec);
  // hadOld is false on a first install, where nothing needs to step aside or be restored.
  if (hadOld && move(current.c_str(), old.c_str()) != 0) {
    Error e = sysError("rename", current, errno);
    (void)removeAll(fresh);
    return fail(e);
  }
  if (move(fresh.c_str(), current.c_str()) != 0) {
    Error e = sysError("rename", fresh, errno);
    (void)removeAll(fresh);
    // When even the way back fails the runtime stays as java8.old, where the next search recovers it.
    if (hadOld) (void)recoverRuntime(current, old, move);
    return fail(e);
  }
  // A failure to delete the old runtime is ignored; the next swap removes it before starting.
  if (hadOld) (void)removeAll(old);
  return {};
}

} // namespace fy
