// Checks on what the player may add to the game's command line, and the game's offline identity.
#pragma once
#include "util/error.h"
#include <string>
#include <string_view>
#include <vector>

namespace fy {

// The player's extra Java arguments, split at white space, each checked against the allowed shapes.
Result<std::vector<std::string>> ParseJVMArgs(std::string_view text);

// 32 lower-case hex digits: the name-based version-3 UUID of MD5("OfflinePlayer:" + name).
std::string OfflineUUID(std::string_view name);
// The same in the 8-4-4-4-12 form.
std::string hyphenatedUUID(std::string_view hex32);

// java, javaw, java.exe or javaw.exe, by base name in any case.
bool isJavaBinary(std::string_view path);

} // namespace fy
