/*
 * Checks the RFC 3339 formatter and parser against one fixed instant. It covers fraction trimming,
 * instants before the epoch, local offsets under several POSIX zone rules, round trips, offsets
 * that name the same instant, calendar and range edges, and a list of malformed inputs. Tests that
 * change the zone run in the LocalZone fixture so TZ is restored afterwards.
 */
#include "util/timefmt.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace fy {
namespace {

using namespace std::chrono;

// 2025-03-14T08:30:15.123456789Z
const SysTime kFixed = SysTime{sys_days{2025y / March / 14} + 8h + 30min + 15s} + nanoseconds{123456789};

// Points the C library at a POSIX zone rule (no zone files needed) and restores the caller's zone afterwards.
class LocalZone : public ::testing::Test {
protected:
  void SetUp() override {
    // saved_ stays empty when TZ is unset, so TearDown unsets it again instead of setting it to an
    // empty string.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // tzset makes the C library reread TZ; without it localtime_r would keep the last rule a test
    // set.
    tzset();
  }
  static void use(const char* rule) {
    setenv("TZ", rule, 1);
    tzset();
  }

private:
  std::optional<std::string> saved_;
};

TEST(RFC3339, FormatsUTC) {
  EXPECT_EQ(rfc3339UTC(kFixed), "2025-03-14T08:30:15Z");
  EXPECT_EQ(rfc3339UTC(kFixed, true), "2025-03-14T08:30:15.123456789Z");
}

TEST(RFC3339, FractionTrimsTrailingZeros) {
  // Flooring clears kFixed's fraction, so each case's result carries only its own fraction.
  const SysTime whole = floor<seconds>(kFixed);
  const std::pair<nanoseconds, std::string_view> cases[] = {
      {0ns, "2025-03-14T08:30:15Z"},
      {500ms, "2025-03-14T08:30:15.5Z"},
      {120ms, "2025-03-14T08:30:15.12Z"},
      {1ns, "2025-03-14T08:30:15.000000001Z"},
      {999999999ns, "2025-03-14T08:30:15.999999999Z"},
  };
  for (const auto& [frac, want] : cases)
    EXPECT_EQ(rfc3339UTC(whole + frac, true), want);
}

TEST(RFC3339, BeforeTheEpochRoundsDown) {
  // Half a second before the epoch floors to second -1, which formats as 23:59:59 with ".5", and
  // must parse back to the same instant.
  const SysTime t = SysTime{} - 500ms;
  EXPECT_EQ(rfc3339UTC(t, true), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(parseRFC3339("1969-12-31T23:59:59.5Z"), t);
}

TEST_F(LocalZone, FormatsWithTheOffsetInForceAtThatTime) {
  // POSIX rules give the offset to add to local time to reach UTC, so "-1" means one hour east:
  // 08:30:15Z shows as 09:30:15+01:00.
  use("<+0100>-1");
  EXPECT_EQ(rfc3339Local(kFixed), "2025-03-14T09:30:15+01:00");
  EXPECT_EQ(rfc3339Local(kFixed, true), "2025-03-14T09:30:15.123456789+01:00");
  EXPECT_EQ(localStamp(kFixed), "20250314-093015");

  // "3:30" is west of UTC: 08:30:15 minus 3:30 is 05:00:15, with suffix "-03:30".
  use("<-0330>3:30");
  EXPECT_EQ(rfc3339Local(kFixed), "2025-03-14T05:00:15-03:30");
  EXPECT_EQ(localStamp(kFixed), "20250314-050015");

  // A zero offset prints as "Z", not "+00:00".
  use("UTC0");
  EXPECT_EQ(rfc3339Local(kFixed), "2025-03-14T08:30:15Z");

  // Summer time: the offset comes from the instant, not from today.
  use("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(rfc3339Local(kFixed), "2025-03-14T09:30:15+01:00");
  // 120 days after 14 March is 12 July, inside summer time, so the offset is +02:00 and 08:30:15Z
  // shows as 10:30:15.
  EXPECT_EQ(rfc3339Local(kFixed + days{120}), "2025-07-12T10:30:15+02:00");
}

TEST_F(LocalZone, RoundTrips) {
  for (const char* rule : {"UTC0", "<+0545>-5:45", "<-0930>9:30", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    use(rule);
    // The epoch itself is included alongside a winter and a summer instant.
    for (const SysTime t : {kFixed, kFixed + days{120}, SysTime{}}) {
      EXPECT_EQ(parseRFC3339(rfc3339Local(t, true)), t) << rule;
      // Without a fraction the text loses the sub-second part, so it parses to the floored
      // instant.
      EXPECT_EQ(parseRFC3339(rfc3339Local(t)), floor<seconds>(t)) << rule;
    }
  }
  EXPECT_EQ(parseRFC3339(rfc3339UTC(kFixed, true)), kFixed);
}

TEST(RFC3339, ParsesOffsetsAsTheSameInstant) {
  const SysTime want = floor<seconds>(kFixed);
  // Every text names 08:30:15Z; "-00:00" is accepted as a zero offset like "+00:00".
  for (std::string_view text : {
           "2025-03-14T08:30:15Z",
           "2025-03-14t08:30:15z",
           "2025-03-14T09:30:15+01:00",
           "2025-03-14T03:00:15-05:30",
           "2025-03-15T00:30:15+16:00", // across midnight
           "2025-03-13T23:30:15-09:00",
           "2025-03-14T08:30:15+00:00",
           "2025-03-14T08:30:15-00:00",
       })
    EXPECT_EQ(parseRFC3339(text), want) << text;
}

TEST(RFC3339, ParsesFractionsOfAnyLength) {
  const SysTime whole = floor<seconds>(kFixed);
  const std::pair<std::string_view, nanoseconds> cases[] = {
      {"2025-03-14T08:30:15.1Z", 100ms},
      {"2025-03-14T08:30:15.000000001Z", 1ns},
      {"2025-03-14T08:30:15.123456789987Z", 123456789ns}, // digits past nanoseconds dropped
      {"2025-03-14T09:30:15.25+01:00", 250ms},
  };
  for (const auto& [text, frac] : cases)
    EXPECT_EQ(parseRFC3339(text), whole + frac) << text;
}

TEST(RFC3339, CalendarEdges) {
  // 2024 and 2000 are leap years, so 29 February parses; 1900 is rejected among the invalid
  // inputs.
  EXPECT_EQ(parseRFC3339("2024-02-29T12:00:00Z"), SysTime{sys_days{2024y / February / 29} + 12h});
  EXPECT_EQ(parseRFC3339("2000-02-29T00:00:00Z"), SysTime{sys_days{2000y / February / 29}});
  // These dates lie inside the clock's range, whereas years 0001 and 9999 below are outside it.
  EXPECT_EQ(parseRFC3339("2262-01-01T00:00:00Z"), SysTime{sys_days{2262y / January / 1}});
  EXPECT_EQ(parseRFC3339("1678-01-01T00:00:00Z"), SysTime{sys_days{1678y / January / 1}});
}

TEST(RFC3339, RejectsInvalid) {
  // Each text must yield nullopt; "+2025" fails because the four-digit year reader accepts no
  // sign.
  for (std::string_view text : {
           "",
           "2025-03-14",
           "2025-03-14T08:30:15",        // no zone
           "2025-03-14 08:30:15Z",       // blank instead of T
           "2025-3-14T08:30:15Z",        // short month
           "2025-03-14T8:30:15Z",        // short hour
           "2025-02-29T00:00:00Z",       // not a leap year
           "1900-02-29T00:00:00Z",       //
           "2025-04-31T00:00:00Z",       //
           "2025-13-01T00:00:00Z",       //
           "2025-00-10T00:00:00Z",       //
           "2025-03-00T00:00:00Z",       //
           "2025-03-14T24:00:00Z",       //
           "2025-03-14T08:60:00Z",       //
           "2025-03-14T08:30:60Z",       // leap seconds are not kept
           "2025-03-14T08:30:15.Z",      // empty fraction
           "2025-03-14T08:30:15,5Z",     //
           "2025-03-14T08:30:15+0100",   //
           "2025-03-14T08:30:15+01",     //
           "2025-03-14T08:30:15+01:0",   //
           "2025-03-14T08:30:15+24:00",  //
           "2025-03-14T08:30:15+01:60",  //
           "2025-03-14T08:30:15Zjunk",   //
           "2025-03-14T08:30:15 Z",      //
           "2025-03-14T08:30:15+01:00 ", //
           "+2025-03-14T08:30:15Z",      //
           "2025-03-14T08:30:15.5.5Z",   //
           "0001-01-01T00:00:00Z",       // outside the clock's range
           "9999-12-31T23:59:59Z",       //
       })
    EXPECT_EQ(parseRFC3339(text), std::nullopt) << text;
}

} // namespace
} // namespace fy
