/*
 * Converts system_clock instants to and from RFC 3339 text. Formatting first breaks an instant
 * into a Parts record, either in UTC through chrono calendar types or in local time through
 * localtime_r with a UTC fallback. format() then prints those parts with an optional trimmed
 * fraction and a "Z" or "±hh:mm" suffix. Parsing checks the fixed date-time layout, an optional
 * fraction and a zone, then folds everything into seconds since the epoch less the offset.
 */
#include "util/timefmt.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace fy {

namespace {

using namespace std::chrono;

// Broken-down calendar time; offsetSeconds is seconds east of UTC, and exactly zero is printed as
// "Z".
struct Parts {
  int year, month, day, hour, minute, second;
  long nanos;
  long offsetSeconds;
};

// Nanoseconds with trailing zeros trimmed; nothing at all for a whole second.
std::string fractionText(long nanos) {
  if (nanos == 0) return "";
  char buf[16];
  // "%09ld" pads to nine digits, so 120000000 becomes ".120000000" and trimming leaves ".12";
  // nanos is non-zero here, so trimming stops before the dot.
  std::snprintf(buf, sizeof buf, ".%09ld", nanos);
  std::string text = buf;
  while (text.back() == '0')
    text.pop_back();
  return text;
}

std::string format(const Parts& p, bool fraction) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  std::string out = buf;
  if (fraction) out += fractionText(p.nanos);
  // A local zone whose offset is zero therefore prints the same text as rfc3339UTC.
  if (p.offsetSeconds == 0) return out + "Z";
  // Seconds of an offset (old local mean times) are dropped, as RFC 3339 has no room for them.
  long minutes = p.offsetSeconds / 60;
  char sign = '+';
  // The sign is split off before dividing: -12600 seconds gives -210 minutes, then "-" with 3
  // hours and 30 minutes, "-03:30".
  if (minutes < 0) {
    sign = '-';
    minutes = -minutes;
  }
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
  return out + buf;
}

Parts utcParts(SysTime t) {
  // floor, not truncation, so instants before the epoch round down: -500ms gives second -1
  // (1969-12-31T23:59:59) and 500000000 nanos left over.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count()),
          static_cast<long>(duration_cast<nanoseconds>(t - secs).count()),
          0};
}

// The local calendar fields come from the C library, which knows the machine's zone rules.
std::optional<Parts> localParts(SysTime t) {
  const auto secs = floor<seconds>(t);
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  // On failure the callers fall back to the UTC parts, so local formatting always yields text.
  if (!localtime_r(&tt, &tm)) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from zero; tm_gmtoff is the offset in force at that
  // instant, so summer time is taken from t, not from now.
  return Parts{tm.tm_year + 1900,
               tm.tm_mon + 1,
               tm.tm_mday,
               tm.tm_hour,
               tm.tm_min,
               tm.tm_sec,
               static_cast<long>(duration_cast<nanoseconds>(t - secs).count()),
               tm.tm_gmtoff};
}

// Reads exactly n ASCII digits at pos.
std::optional<int> digits(std::string_view s, size_t pos, size_t n) {
  // No sign or blank is accepted, so a leading "+" on the year fails here.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

} // namespace

std::string rfc3339Local(SysTime t, bool fraction) {
  const auto parts = localParts(t);
  return format(parts ? *parts : utcParts(t), fraction);
}

std::string rfc3339UTC(SysTime t, bool fraction) {
  return format(utcParts(t), fraction);
}

std::optional<SysTime> parseRFC3339(std::string_view s) {
  // "2006-01-02T15:04:05" is 19 characters; a zone of at least "Z" must follow.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  const auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // 60 is refused, so a leap second is rejected rather than rolled over.
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                           std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() rejects days past the month's end, such as 2025-02-29 and 2025-04-31.
  if (!ymd.ok()) return std::nullopt;

  size_t pos = 19;
  int64_t nanos = 0;
  // The size check above guarantees s[19] exists.
  if (s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int64_t scale = 100'000'000;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      // Digits past nanoseconds are read but dropped.
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
    }
    if (pos == start) return std::nullopt;
  }

  int64_t offset = 0;
  const std::string_view zone = s.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 60 + *om) * 60;
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }

  // Example: "2025-03-14T09:30:15+01:00" gives local seconds for 09:30:15, then subtracting offset
  // 3600 yields the instant 08:30:15Z.
  const int64_t secs = static_cast<int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 + *hour * 3600 +
                       *minute * 60 + *second - offset;
  // The clock counts nanoseconds in 64 bits (about the years 1678 to 2262); beyond that it would wrap.
  constexpr int64_t kMaxSecs = duration_cast<seconds>(SysTime::duration::max()).count() - 1;
  constexpr int64_t kMinSecs = duration_cast<seconds>(SysTime::duration::min()).count() + 1;
  if (secs > kMaxSecs || secs < kMinSecs) return std::nullopt;
  return SysTime{duration_cast<SysTime::duration>(seconds{secs}) +
                 duration_cast<SysTime::duration>(nanoseconds{nanos})};
}

std::string localStamp(SysTime t) {
  const auto parts = localParts(t);
  const Parts p = parts ? *parts : utcParts(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return buf;
}

} // namespace fy
