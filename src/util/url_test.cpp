/*
 * Tests the URL helpers through tables: each TEST builds a constant array of inputs and expected
 * results and checks every row in a loop, so a new case is a new row. Parts compares every Url
 * field plus hostname() and port() for inputs that must parse, and Errors checks the exact error
 * text of inputs that must fail. The remaining tests cover query escaping both ways, the download
 * address rule, and the loopback and web address checks. No test shares state with another.
 */
#include "util/url.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

// One input that must parse, with every expected field, plus the hostname and port that are
// computed from the host rather than stored.
struct GoodCase {
  std::string_view in;
  Url want;
  std::string_view hostname, port;
};

TEST(ParseURL, Parts) {
  const GoodCase cases[] = {
      {"ferrowynd://view/Store/", {.scheme = "ferrowynd", .host = "view", .path = "/Store/"}, "view", ""},
      {"ferrowynd:play", {.scheme = "ferrowynd", .opaque = "play"}, "", ""},
      {"ferrowynd:play?x=1#now",
       {.scheme = "ferrowynd", .opaque = "play", .rawQuery = "x=1", .fragment = "now"},
       "",
       ""},
      {"FERROWYND://join", {.scheme = "ferrowynd", .host = "join"}, "join", ""},
      {"ferrowynd:///view/settings", {.scheme = "ferrowynd", .path = "/view/settings"}, "", ""},
      {"https://user:pw@example.com:8443/a%20b?x=1#frag",
       {.scheme = "https",
        .userinfo = "user:pw",
        .host = "example.com:8443",
        .path = "/a b",
        .rawQuery = "x=1",
        .fragment = "frag"},
       "example.com",
       "8443"},
      {"http://[::1]:47615/api", {.scheme = "http", .host = "[::1]:47615", .path = "/api"}, "::1", "47615"},
      {"http://[::1]/", {.scheme = "http", .host = "[::1]", .path = "/"}, "::1", ""},
      {"http://[fe80::1%25en0]:8080/",
       {.scheme = "http", .host = "[fe80::1%en0]:8080", .path = "/"},
       "fe80::1%en0",
       "8080"},
      {"HTTP://Example.COM/Path",
       {.scheme = "http", .host = "Example.COM", .path = "/Path"},
       "example.com",
       ""},
      {"http://host:/", {.scheme = "http", .host = "host:", .path = "/"}, "host", ""},
      {"http://a@b@c/", {.scheme = "http", .userinfo = "a@b", .host = "c", .path = "/"}, "c", ""},
      {"a:b/c", {.scheme = "a", .opaque = "b/c"}, "", ""},
      {"mailto:a@b", {.scheme = "mailto", .opaque = "a@b"}, "", ""},
      // The query stays escaped; the path and fragment are decoded, and "+" in a path is not a space.
      {"ferrowynd://join/a+b?server=a%20b+c#x%2Fy",
       {.scheme = "ferrowynd",
        .host = "join",
        .path = "/a+b",
        .rawQuery = "server=a%20b+c",
        .fragment = "x/y"},
       "join",
       ""},
      // Only the first "#" and the first "?" split.
      {"http://a/b?c?d#e?f#g",
       {.scheme = "http", .host = "a", .path = "/b", .rawQuery = "c?d", .fragment = "e?f#g"},
       "a",
       ""},
      {"/relative/path?q", {.path = "/relative/path", .rawQuery = "q"}, "", ""},
      {"//example.com/x", {.host = "example.com", .path = "/x"}, "example.com", ""},
      {"x/a:b", {.path = "x/a:b"}, "", ""},
      {"http://a/b c", {.scheme = "http", .host = "a", .path = "/b c"}, "a", ""},
  };
  // SCOPED_TRACE labels every failure with its input; ASSERT_TRUE ends the whole test, not just
  // this row, before r is dereferenced, and prints the parser's error text.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    const auto r = parseURL(c.in);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->scheme, c.want.scheme);
    EXPECT_EQ(r->opaque, c.want.opaque);
    EXPECT_EQ(r->userinfo, c.want.userinfo);
    EXPECT_EQ(r->host, c.want.host);
    EXPECT_EQ(r->path, c.want.path);
    EXPECT_EQ(r->rawQuery, c.want.rawQuery);
    EXPECT_EQ(r->fragment, c.want.fragment);
    EXPECT_EQ(r->hostname(), c.hostname);
    EXPECT_EQ(r->port(), c.port);
  }
}

// Each pair is an input and its exact error text, compared literally, so a changed message in the
// parser must change here too. The escape "%41" in a bracketed host is refused though "%25" parses
// in Parts, and the last row gives an explicit length so the input holds a NUL byte.
TEST(ParseURL, Errors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://exa mple.com/", R"(invalid character " " in host name)"},
      {"http://a%20b/", R"(invalid character "%" in host name)"},
      {"http://[::1%41]/", R"(invalid character "%" in host name)"},
      {"http://a:b/", R"(invalid port ":b" after host)"},
      {"http://[::1]x/", R"(invalid port "x" after host)"},
      {"http://[::1/", "missing ']' in host"},
      {"http://a/%zz", R"(invalid URL escape "%zz")"},
      {"http://a/%4", R"(invalid URL escape "%4")"},
      {"%", R"(invalid URL escape "%")"},
      {"http://a/#%g1", R"(invalid URL escape "%g1")"},
      {"ferrowynd:play#%", R"(invalid URL escape "%")"},
      {"http://u%zz@a/", R"(invalid URL escape "%zz")"},
      {"http://us er@a/", "invalid userinfo"},
      {":x", "missing protocol scheme"},
      {"1a:b", "first path segment in URL cannot contain colon"},
      {"a b:c", "first path segment in URL cannot contain colon"},
      {"http://a/\x01", "invalid control character in URL"},
      {"http://a/\x7f", "invalid control character in URL"},
      {"ferrowynd:play\n", "invalid control character in URL"},
      {"http://a/#frag\tx", "invalid control character in URL"},
      {std::string_view("http://a/\0", 10), "invalid control character in URL"},
  };
  // ASSERT_FALSE ends the test at the first input that unexpectedly parses, before r.error() is
  // read.
  for (const auto& [in, want] : cases) {
    const auto r = parseURL(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().text, want) << in;
  }
}

// Each pair must hold both ways: escaping the plain text gives the escaped form, and unescaping
// that gives the plain text back. Escapes come out in upper case, bytes are escaped one by one (so
// "é" becomes its two UTF-8 bytes), and the NUL row needs an explicit length.
TEST(QueryEscape, RoundTrip) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b&c=d/e?f#g+h%", "a+b%26c%3Dd%2Fe%3Ff%23g%2Bh%25"},
      {"\u00e9", "%C3%A9"},
      {std::string_view("\0\xff", 2), "%00%FF"},
  };
  for (const auto& [plain, escaped] : cases) {
    EXPECT_EQ(queryEscape(plain), escaped);
    EXPECT_EQ(queryUnescape(escaped), plain);
  }
}

// Unescaping also accepts lower-case hex, so "%c3%a9" decodes although queryEscape writes
// "%C3%A9"; a "%" without two hex digits after it gives nullopt.
TEST(QueryEscape, Unescape) {
  EXPECT_EQ(queryUnescape("a+b%2B%c3%a9"), "a b+\u00e9");
  for (std::string_view bad : {"%", "%1", "%g1", "a%zz"})
    EXPECT_EQ(queryUnescape(bad), std::nullopt) << bad;
}

TEST(AddressRule, CheckURL) {
  struct Case {
    const char* address;
    const char* error; // "" when allowed
  };
  const Case cases[] = {
      {"https://libraries.minecraft.example/x.jar", ""},
      {"http://127.0.0.1:4000/x", ""},
      {"http://127.3.4.5/x", ""},
      {"http://localhost/x", ""},
      {"http://[::1]:8080/x", ""},
      {"http://example.com/x", "http://example.com/x: only https:// downloads are allowed"},
      {"http://10.0.0.1/x", "http://10.0.0.1/x: only https:// downloads are allowed"},
      {"http://0.0.0.0/x", "http://0.0.0.0/x: only https:// downloads are allowed"},
      {"ftp://127.0.0.1/x", "ftp://127.0.0.1/x: only https:// downloads are allowed"},
      {"file:///etc/passwd", "file:///etc/passwd: only https:// downloads are allowed"},
      {"https:///x", "bad URL \"https:///x\""},
      {"https://a/%zz", "bad URL \"https://a/%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    auto r = checkURL(c.address);
    // An empty error string marks an allowed address; r.error() is printed only when it
    // unexpectedly failed.
    if (*c.error == 0) {
      EXPECT_TRUE(r) << c.address << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r) << c.address;
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST(AddressRule, LoopbackAndWebAddresses) {
  for (const char* h : {"localhost", "127.0.0.1", "127.255.0.9", "::1"})
    EXPECT_TRUE(isLoopback(h)) << h;
  for (const char* h : {"128.0.0.1", "localhost.example", "0.0.0.0", "::", "::ffff:127.0.0.1x", ""})
    EXPECT_FALSE(isLoopback(h)) << h;
  for (const char* a : {"https://x.example", "http://x.example/p?q"})
    EXPECT_TRUE(isWebURL(a)) << a;
  for (const char* a : {"javascript:alert(1)", "https://", "ferrowynd://view/home", "/relative", "x.example"})
    EXPECT_FALSE(isWebURL(a)) << a;
}

} // namespace
} // namespace fy
