// Finding the crash report the game wrote during its last run, and saying in one line what went wrong.
// The report and the log line that names it are written by the game (and by whatever mods it runs), so
// both are outside input: only a plain, bounded text file inside the game folder's crash-reports is read.
#pragma once
#include "util/error.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fy {

struct CrashInfo {
  std::string ReportPath, Summary, Text;
};

// Reports above this size are ignored (one byte less is the largest taken), and a report's text is cut
// to it.
inline constexpr size_t kCrashReportLimit = 4194304;
// The game log has no size bound; the marker of a crash is near its end, so only this much is read.
inline constexpr size_t kCrashLogTail = 8 * 1024 * 1024;
// A report written this long before the recorded start still belongs to the run (clocks and file
// times are coarse).
inline constexpr std::chrono::seconds kCrashReportSlack{2};
// The game's own line naming the report it saved, followed by the path up to the end of the line.
inline constexpr std::string_view kCrashMarker = "Crash report saved to: #@!@# ";

// The crash of the run started at `start`: the newest report written since then, else the report the game
// log names. Every failure (no folder, unreadable log, refused path, unreadable report) is "none".
std::optional<CrashInfo> ReadCrash(const std::filesystem::path& gameDir, const std::filesystem::path& logPath,
                                   std::chrono::system_clock::time_point start);

// The newest regular `.txt` file in <gameDir>/crash-reports modified since `start` minus the slack and
// smaller than the limit; "" when there is none.
std::string newestCrashReport(const std::filesystem::path& gameDir,
                              std::chrono::system_clock::time_point start);

// The cleaned path when `text` names an existing regular `.txt` file (not a link) directly inside
// <gameDir>/crash-reports; nothing otherwise. Paths compare exactly.
std::optional<std::string> crashReportPath(const std::filesystem::path& gameDir, std::string_view text);

// At most the first kCrashReportLimit bytes of a regular file.
Result<std::string> readCrashFile(const std::filesystem::path& path);

// "NullPointerException in Foo.bar (Foo.java:42)": the root cause of the report's first section, with its
// first frame outside the game's and the usual libraries' code.
std::string summarizeCrash(std::string_view text);

// A line such as "java.lang.IllegalStateException: x": before the first ":" a dotted name without blanks
// ending in "Exception" or "Error".
bool looksLikeException(std::string_view line);

// "com.example.mod.Foo.bar(Foo.java:42)" → "Foo.bar (Foo.java:42)".
std::string shortFrame(std::string_view frame);

} // namespace fy
