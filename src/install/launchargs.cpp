/*
 * Decides which extra Java arguments a player may add to the game's command line, derives an
 * offline player's UUID and recognises Java launchers by file name. ParseJVMArgs splits the text
 * into words and passes each one to acceptable. acceptable first refuses any argument that
 * mentions the error or out-of-memory hooks, then matches it against three anchored patterns, and
 * also requires that a -D property's name isn't protected. Each pattern is compiled once, on first
 * use, as a function-local static.
 */
#include "install/launchargs.h"

#include "util/crypto.h"
#include "util/encoding.h"
#include "util/text.h"

#include <filesystem>
#include <re2/re2.h>

namespace fy {

namespace {

const RE2& memoryFlag() {
  // -Xmx4G and -Xms512m match; -Xmx4Gb fails because only one unit letter may follow the digits.
  static const RE2 re(R"(^-X(m[sx]|ss|mn)[0-9]+[kKmMgG]?$)");
  return re;
}
const RE2& tuningFlag() {
  // Either a switch such as -XX:+UseG1GC or a numeric setting such as -XX:MaxRAMPercentage=75%; a
  // value with letters or a path fails.
  static const RE2 re(R"(^-XX:([+-][A-Za-z][A-Za-z0-9]*|[A-Za-z][A-Za-z0-9]*=[0-9]+[kKmMgG%]?)$)");
  return re;
}
const RE2& propertyFlag() {
  // The captured name feeds protectedProperty. The value allows no spaces, slashes or equals
  // signs, so -Djava.library.path=/tmp fails here whatever its name.
  static const RE2 re(R"(^-D([A-Za-z][A-Za-z0-9._-]*)=([A-Za-z0-9._:,+@-]*)$)");
  return re;
}

bool protectedProperty(const std::string& name) {
  // Comparison is case-insensitive, so -DFML.coreMods.load is caught by the fml.coremods prefix.
  std::string lower = toLowerASCII(name);
  // The one java. property let through, checked before the prefix loop that would refuse it; exact
  // name only, in any case.
  if (lower == "java.net.preferipv4stack") return false;
  for (const char* p : {"java.", "javax.", "jdk.", "sun.", "log4j", "jna.", "org.lwjgl.librarypath",
                        "fml.coremods", "fml.ignorepatch", "ferrowynd."})
    if (lower.starts_with(p)) return true;
  return false;
}

bool acceptable(const std::string& arg) {
  // The search covers the whole argument, value included, so -Dx=onerror and
  // -XX:+CrashOnOutOfMemoryError are refused even though they fit the patterns.
  std::string lower = toLowerASCII(arg);
  if (lower.find("onerror") != std::string::npos || lower.find("onoutofmemory") != std::string::npos)
    return false;
  if (RE2::FullMatch(arg, memoryFlag()) || RE2::FullMatch(arg, tuningFlag())) return true;
  std::string name;
  if (RE2::FullMatch(arg, propertyFlag(), &name)) return !protectedProperty(name);
  // Anything else, such as -jar, -cp or -javaagent:, is refused.
  return false;
}

} // namespace

Result<std::vector<std::string>> ParseJVMArgs(std::string_view text) {
  std::vector<std::string> out;
  // Runs of white space separate words, so blank text gives an empty list, which succeeds.
  for (auto word : fields(text))
    out.emplace_back(word);
  // Words are checked before the count, so a long list holding one bad word reports that word.
  for (const auto& arg : out)
    if (!acceptable(arg))
      return fail("Java argument " + quote(arg) +
                  " isn't allowed. Use memory (-Xmx\u2026), -XX: tuning flags or -Dname=value");
  // 32 words pass; 33 fail.
  if (out.size() > 32) return fail("too many extra Java arguments");
  return out;
}

std::string OfflineUUID(std::string_view name) {
  std::string d = digestBytes(Digest::MD5, "OfflinePlayer:" + std::string(name));
  // Forces the high nibble of byte 6 to 3, the UUID version, which shows as hex digit 12.
  d[6] = static_cast<char>((static_cast<unsigned char>(d[6]) & 0x0f) | 0x30);
  // Forces the top two bits of byte 8 to 10, the RFC 4122 variant, so hex digit 16 is 8, 9, a or
  // b.
  d[8] = static_cast<char>((static_cast<unsigned char>(d[8]) & 0x3f) | 0x80);
  return hexEncode(d);
}

std::string hyphenatedUUID(std::string_view h) {
  // Input of any other length comes back unchanged.
  if (h.size() != 32) return std::string(h);
  return std::string(h.substr(0, 8)) + "-" + std::string(h.substr(8, 4)) + "-" +
         std::string(h.substr(12, 4)) + "-" + std::string(h.substr(16, 4)) + "-" + std::string(h.substr(20));
}

bool isJavaBinary(std::string_view path) {
  // Only the last path component counts. A trailing slash gives an empty file name, so /x/java/ is
  // not a Java binary.
  std::string base = toLowerASCII(std::filesystem::path(std::string(path)).filename().string());
  return base == "java" || base == "javaw" || base == "java.exe" || base == "javaw.exe";
}

} // namespace fy
