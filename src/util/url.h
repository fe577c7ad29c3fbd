// URL parsing with the usual rules of web addresses: scheme, opaque part, authority, path, query, fragment.
#pragma once
#include "util/error.h"
#include <optional>
#include <string>
#include <string_view>

namespace fy {

struct Url {
  std::string scheme;   // lower case
  std::string opaque;   // "play" in "ferrowynd:play"
  std::string userinfo; // before "@", escaped form
  std::string host;     // host with ":port" when present ("[::1]:80" keeps its brackets)
  std::string path;     // unescaped
  std::string rawQuery; // after "?", without it
  std::string fragment; // after "#", unescaped

  std::string hostname() const; // host without port and brackets, lower case
  std::string port() const;     // "" when none
};

// Fails on control characters, bad percent escapes, bad hosts or a missing scheme before a colon.
Result<Url> parseURL(std::string_view text);

// Escapes a text for a query component: unreserved characters stay, space becomes "+", others %XX.
std::string queryEscape(std::string_view s);
// Decodes a query component ("+" is a space); nullopt on bad escapes.
std::optional<std::string> queryUnescape(std::string_view s);

// "localhost" or an IP literal in 127.0.0.0/8 or ::1 (a host without port or brackets).
bool isLoopback(std::string_view host);

// The address rule for every download and service call, redirects included: "https" with a host, or
// "http" to a loopback host.
Result<> checkURL(std::string_view address);

// An "http" or "https" address with a host: the test before an address is opened in the browser.
bool isWebURL(std::string_view address);

} // namespace fy
