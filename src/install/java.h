// Finding a Java 8 on the machine, and installing a private one into the game folder when there is none.
#pragma once
#include "install/download.h"
#include "util/error.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fy {

struct JavaInfo {
  std::string Path, Version;
  int Major = 0;
};

inline constexpr std::chrono::milliseconds kJavaProbeLimit{8000};
inline constexpr size_t kJavaProbeOutput = 64 * 1024;

// The quoted text after `version` in `java -version` output and its major version (1.8.0_392 → 8,
// 17.0.2 → 17); ("", 0) when there is none.
std::pair<std::string, int> ParseJavaVersion(std::string_view output);

// Runs `<path> -version` for at most `limit` and reads the version it prints.
Result<JavaInfo> ProbeJava(const std::filesystem::path& path,
                           std::chrono::milliseconds limit = kJavaProbeLimit);

// The places outside the game folder where a Java is looked for.
struct JavaRoots {
  std::filesystem::path home;                       // the stock game folder is <home>/.minecraft
  std::vector<std::filesystem::path> vendorFolders; // searched for Java 8 subfolders, in this order
  std::filesystem::path javaHome;                   // JAVA_HOME, or empty
  std::filesystem::path onPath;                     // `java` found on PATH, or empty
};
// The machine's own: $HOME, /usr/lib/jvm then /opt, $JAVA_HOME, `java` on PATH.
JavaRoots systemJavaRoots();

std::vector<std::filesystem::path> javaCandidates(const std::filesystem::path& gameRoot,
                                                  const std::string& configured, const JavaRoots& roots);

// The first candidate that exists and probes as Java 8; "Java 8 not found" otherwise. A stop ends the
// search before the next probe. A private runtime left aside by a swap cut short is put back first.
Result<JavaInfo> FindJava8(const std::filesystem::path& gameRoot, const std::string& configured,
                           const JavaRoots& roots, std::chrono::milliseconds limit = kJavaProbeLimit,
                           std::stop_token stop = {});

// The runtime archive to download (its path left empty).
Result<download> resolveJava(const Installer& in, std::stop_token stop);

// Downloads, unpacks and swaps in the private runtime under <root>/runtime/java8.
Result<JavaInfo> InstallJava(const Installer& in, std::stop_token stop);
// A runtime swap cut short between its two renames (the launcher killed, say) leaves the player's runtime
// as `old` with no `current`: it is moved back. Nothing to do otherwise; an error when the move fails.
Result<> recoverRuntime(const std::filesystem::path& current, const std::filesystem::path& old,
                        const std::function<int(const char*, const char*)>& move = ::rename);
// Puts the unpacked runtime `fresh` in the place of `current`, keeping the old one as `old` until the new one
// is there; when a step fails the old one is put back and `fresh` removed. `move` renames (rename(2); tests
// make one step fail).
Result<> swapRuntime(const std::filesystem::path& fresh, const std::filesystem::path& current,
                     const std::filesystem::path& old,
                     const std::function<int(const char*, const char*)>& move = ::rename);

// Unpacks a .tar.gz below `folder` with the top folder of every entry stripped, under the same guards as
// zip archives. Symbolic and hard links are skipped.
Result<> extractTarGz(std::stop_token stop, const std::filesystem::path& archive,
                      const std::filesystem::path& folder);

} // namespace fy
