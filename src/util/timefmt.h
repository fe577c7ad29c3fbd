// RFC 3339 times.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace fy {

using SysTime = std::chrono::system_clock::time_point;

// "2025-03-14T09:30:15+01:00" in the machine's local offset; fractional seconds when asked.
std::string rfc3339Local(SysTime t, bool fraction = false);
// "2025-03-14T08:30:15Z"; fractional seconds when asked.
std::string rfc3339UTC(SysTime t, bool fraction = false);
// Accepts RFC 3339 with "Z" or an offset, with or without fractional seconds.
std::optional<SysTime> parseRFC3339(std::string_view text);
// Local time as "20250314-093015" (file-name stamps).
std::string localStamp(SysTime t);

} // namespace fy
