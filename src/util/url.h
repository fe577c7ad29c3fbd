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

} // namespace fy
