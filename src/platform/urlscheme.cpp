/*
 * Writes a per-user desktop entry that launches the executable for x-scheme-handler/ferrowynd
 * links, then asks xdg-mime to make it the default handler. registerURLScheme finds the executable
 * and the XDG data and config folders and passes them to registerURLSchemeFor. That function
 * builds the entry text with desktopEntry and desktopExecArg and rewrites the file only when its
 * content differs. It runs xdg-mime unless the file was unchanged and mimeapps.list already names
 * it. Every failing step just returns.
 */
#include "platform/urlscheme.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "util/files.h"

#include <cstdlib>

namespace fy {

namespace {

std::filesystem::path xdgDir(const char* var, const char* fallback) {
  // Only an absolute value counts. An unset, empty or relative variable falls back to home joined
  // with the fallback, and an unknown home gives an empty path, which callers treat as missing.
  if (const char* v = std::getenv(var); v && v[0] == '/') return v;
  auto home = homeDir();
  return home.empty() ? std::filesystem::path() : home / fallback;
}

// True when mimeapps.list already names our entry as the default handler.
bool alreadyDefault(const std::filesystem::path& configHome) {
  auto text = readFile(configHome / "mimeapps.list", 1 << 20);
  // This is a plain text search anywhere in the file. A file that readFile does not return counts
  // as not default.
  static const std::string line = std::string("x-scheme-handler/ferrowynd=") + kDesktopFileName;
  return text && text->find(line) != std::string::npos;
}

} // namespace

std::string desktopExecArg(const std::string& arg) {
  // Inside double quotes the Exec rules escape " ` $ and \ with a backslash; the key file then doubles
  // every backslash again, and a literal % is written %%.
  std::string quoted = "\"";
  // First layer, the Exec quoting: for /x/$a this pass gives "/x/\$a" with its quotes, and the
  // second pass turns it into "/x/\\$a".
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // Second layer, the key-file escaping of the whole quoted string, so the backslashes added above
  // are doubled too. A % becomes %% so it is not read as a field code like the %u desktopEntry
  // appends, and control characters become escapes so the value stays on one line.
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

std::string desktopEntry(const std::filesystem::path& exe) {
  // The %u after the quoted executable hands the clicked URL over as one argument.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ferrowynd Launcher\n"
         "Exec=" +
         desktopExecArg(exe.string()) +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/ferrowynd;\n";
}

void registerURLSchemeFor(const std::filesystem::path& exe, const std::filesystem::path& dataHome,
                          const std::filesystem::path& configHome) {
  // Without an executable or a data folder nothing is written and xdg-mime is not run, so no
  // default points at a missing entry.
  if (exe.empty() || dataHome.empty()) return;
  auto dir = dataHome / "applications";
  auto file = dir / kDesktopFileName;
  std::string want = desktopEntry(exe);
  auto have = readFile(file, 1 << 20);
  // Comparing the exact text makes a repeated start with the same executable leave the file and
  // its modification time alone.
  bool changed = !have || *have != want;
  if (changed) {
    if (!makeDirs(dir, 0755)) return;
    auto tmp = file;
    tmp += ".tmp";
    // replaceFile gets the sibling path file.tmp to write through. If it fails, the function stops
    // before xdg-mime.
    if (!replaceFile(file, tmp, want, 0644)) return;
  }
  // xdg-mime runs when the entry was just written, when there is no config folder to check, or
  // when mimeapps.list does not name the entry yet.
  if (!changed && !configHome.empty() && alreadyDefault(configHome)) return;
  // Without xdg-mime on PATH the entry stays but no default is set. The run's result is ignored
  // and it is given five seconds.
  if (findOnPath("xdg-mime").empty()) return;
  (void)runAndWait({"xdg-mime", "default", kDesktopFileName, "x-scheme-handler/ferrowynd"},
                   std::chrono::seconds(5));
}

void registerURLScheme() {
  registerURLSchemeFor(exePath(), xdgDir("XDG_DATA_HOME", ".local/share"),
                       xdgDir("XDG_CONFIG_HOME", ".config"));
}

} // namespace fy
