// Verified downloads: every file the launcher puts into the game folder from the network comes through here.
#pragma once
#include "platform/gpu.h"
#include "startup/config.h"
#include "util/error.h"
#include "util/http.h"
#include "util/json.h"
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace fy {

// One file to fetch.
struct download {
  std::vector<std::string> urls; // tried in order
  std::filesystem::path path;
  std::string sha1;                 // hex, or empty
  std::string sha256;               // hex, or empty; preferred over sha1
  int64_t size = 0;                 // 0: not known
  bool sidecar = false;             // without a digest, read one from "<url>.sha1"
  bool soft = false;                // may be installed without any digest
  bool verify = false;              // an existing file counts as present only when its digest matches
  std::vector<std::string> sha1Any; // without sha1 or sha256: any of these SHA-1 values is accepted

  bool present() const;
};

// An expected digest: "sha256" selects SHA-256, any other name SHA-1.
struct digest {
  std::string algo;
  std::string hex;
  std::vector<std::string> alternatives; // further accepted values of the same algorithm

  bool matches(std::string_view computedHex) const;
};

using ProgressFn = std::function<void(const std::string& stage, int64_t done, int64_t total)>;
using LogFn = std::function<void(const std::string& line)>;
using ByteCounter = std::function<void(int64_t n)>;

inline constexpr int64_t kMaxUnsizedDownload = 1LL << 30;

Error httpStatusError(int status);

// The owner of the game folder and its downloads.
struct Installer {
  Config cfg;
  std::filesystem::path root;
  std::string os = "linux";     // the system named in library rules
  std::filesystem::path exeDir; // its "mods" folder holds jars the launcher copies into the game's
  std::shared_ptr<http::Client> http;
  ProgressFn progress = [](const std::string&, int64_t, int64_t) {};
  LogFn log = [](const std::string&) {};
  // The variables that put the game on the faster graphics card (asked before every start).
  std::function<EnvPairs()> gpuEnvironment = [] { return fasterGPUEnvironment(); };

  // GET expecting exactly 200; the body streamed to `sink`. Any other status is httpStatusError.
  Result<> get(std::stop_token stop, const std::string& url, const http::OnChunk& sink) const;
  // The whole JSON body (64 MiB at most), decoded over `target`. The exact bytes received come back even
  // when they do not decode, beside the decoding error, so a caller can keep what the server sent.
  struct JSONBody {
    std::string raw;
    std::optional<Error> decodeError;
  };
  template <class T> Result<JSONBody> getJSON(std::stop_token stop, const std::string& url, T& target) const {
    JSONBody out{FY_TRY(getCapped(stop, url, kMaxJSON, true)), std::nullopt};
    if (auto d = json::decodeOver(out.raw, target); !d) out.decodeError = d.error();
    return out;
  }
  // The first 4,096 bytes of the body; a longer body is cut without an error.
  Result<std::string> getSmall(std::stop_token stop, const std::string& url) const;
  // At most `limit` bytes; more is "<url>: response too large".
  Result<std::string> getLimited(std::stop_token stop, const std::string& url, size_t limit) const;

  Result<> fetch(std::stop_token stop, const download& d, const ByteCounter& counter = nullptr) const;
  Result<> fetchAll(std::stop_token stop, const std::string& label, std::vector<download> list) const;

  static constexpr size_t kMaxJSON = 64u << 20;

private:
  Result<std::string> getCapped(std::stop_token stop, const std::string& url, size_t limit,
                                bool wrapErrors) const;
  Result<> fetchOnce(std::stop_token stop, const std::string& url, const std::optional<digest>& dg,
                     const download& d, const ByteCounter& counter) const;
};

Installer NewInstaller(const std::filesystem::path& root, const Config& cfg);

// For each entry, whether its file is there as `download::present` reads it; checked on every core, since
// entries to verify are hashed whole. After a stop the flags of the entries not yet checked are false.
std::vector<bool> presentFiles(std::stop_token stop, const std::vector<download>& list);

// Whether the file's digest matches; an error when it cannot be read.
Result<bool> hashFile(const std::filesystem::path& path, const std::string& algo,
                      const std::string& expected);
Result<std::string> sha256File(const std::filesystem::path& path);
// The first word of a checksum file: exactly `length` hex digits, returned in lower case.
Result<std::string> parseSidecar(std::string_view bytes, size_t length);

// group:artifact:version[:classifier] → group/path/artifact/version/artifact-version[-classifier].jar
std::string mavenPath(std::string_view coordinate, std::string_view classifier = {});
// group:artifact, or the whole text without a colon.
std::string libKey(std::string_view coordinate);

} // namespace fy
