/*
 * Parses URL text into a Url record and checks addresses for download use. parseURL peels parts
 * off in a fixed order: it rejects control characters, then takes the fragment at the first '#',
 * the scheme, and the query at the first '?'. What remains becomes either an opaque remainder or
 * an optional "//" authority followed by a path. Only path and fragment are unescaped; host,
 * userinfo and raw query stay as written. The host keeps its port, which hostname() and port()
 * split off on demand, and checkURL admits https with a host or http to a loopback host.
 */
#include "util/url.h"

#include "util/text.h"

#include <arpa/inet.h>

namespace fy {

namespace {

// Returns -1 for any other character, which callers test with "< 0".
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Decodes %XX escapes; with plusIsSpace (query components) "+" becomes a space.
Result<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Two characters must follow '%': a trailing "%4" or "%zz" fails, and the message quotes up
      // to three characters.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0)
        return fail("invalid URL escape " + quote(s.substr(i, 3)));
      // The first digit is the high nibble: "%2F" gives 2<<4 | 15 = 47, a '/'.
      out += static_cast<char>(hexValue(s[i + 1]) << 4 | hexValue(s[i + 2]));
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view port) {
  // An empty port is valid, and so is ":" alone, since the digit loop then runs zero times.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (!isDigit(c)) return false;
  return true;
}

// Host characters: unreserved, sub-delims, ":" and brackets. Bytes above ASCII pass for
// internationalised names.
bool validHostChar(char c) {
  // Brackets and ':' are allowed so bracketed IPv6 literals pass the same check as names.
  if (isAlpha(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  switch (c) {
  case '-':
  case '.':
  case '_':
  case '~':
  case '!':
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
  case ':':
  case '[':
  case ']':
    return true;
  default:
    return false;
  }
}

Result<> checkHostChars(std::string_view host) {
  for (char c : host)
    if (!validHostChar(c))
      return fail("invalid character " + quote(std::string_view(&c, 1)) + " in host name");
  return {};
}

Result<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    // rfind takes the last ']' as the closing bracket, and anything after it must be an optional
    // port.
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    const std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return fail("invalid port " + quote(colonPort) + " after host");
    // An IPv6 zone is introduced by an escaped percent sign ("%25") and may itself hold escapes.
    const std::string_view inner = host.substr(0, close + 1);
    // The zone is searched for only inside the brackets, so a "%25" after them cannot be taken for
    // one.
    const size_t zone = inner.find("%25");
    if (zone == std::string_view::npos) {
      FY_CHECK(checkHostChars(inner));
      return std::string(host);
    }
    const std::string_view address = inner.substr(0, zone);
    FY_CHECK(checkHostChars(address));
    // Skips the three characters of "%25" and drops the closing ']': for "[fe80::1%25eth0]" zone
    // is 8 and size 16, giving substr(11, 4), "eth0".
    const std::string_view rawZone = inner.substr(zone + 3, inner.size() - zone - 4);
    for (char c : rawZone)
      if (c != '%' && !validHostChar(c))
        return fail("invalid character " + quote(std::string_view(&c, 1)) + " in host name");
    const std::string zoneText = FY_TRY(unescape(rawZone, false));
    // Escapes in a zone may spell a space or a percent sign, nothing a host could not hold itself.
    for (char c : zoneText)
      if (c != ' ' && c != '%' && !validHostChar(c))
        return fail("invalid character " + quote(std::string_view(&c, 1)) + " in host name");
    // The zone is rebuilt behind a bare '%', so "[fe80::1%25eth0]:80" is stored as
    // "[fe80::1%eth0]:80".
    return std::string(address) + "%" + zoneText + "]" + std::string(colonPort);
  }
  // Without brackets the last colon must start a valid port, so "example.com:x" is rejected.
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return fail("invalid port " + quote(colonPort) + " after host");
  }
  FY_CHECK(checkHostChars(host));
  return std::string(host);
}

bool validUserinfoChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
  case '-':
  case '.':
  case '_':
  case ':':
  case '~':
  case '!':
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
  case '%':
  case '@':
    return true;
  default:
    return false;
  }
}

Result<> parseAuthority(std::string_view authority, Url& url) {
  // The last '@' splits userinfo from host, and '@' is a valid userinfo character, so "a@b@host"
  // has userinfo "a@b".
  const size_t at = authority.rfind('@');
  url.host = FY_TRY(parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  for (char c : userinfo)
    if (!validUserinfoChar(c)) return fail("invalid userinfo");
  // Kept escaped, but a bad escape makes the whole address unusable.
  if (auto decoded = unescape(userinfo, false); !decoded) return fail(std::move(decoded).error());
  url.userinfo = std::string(userinfo);
  return {};
}

// The scheme is a letter followed by letters, digits, "+", "-" or "."; anything else before the first
// colon means there is no scheme at all.
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      return std::pair{s.substr(0, i), s.substr(i + 1)};
    }
    break;
  }
  // No colon ended a valid scheme, so the whole text is scheme-less.
  return std::pair{std::string_view{}, s};
}

void splitHostPort(std::string_view hostPort, std::string_view& host, std::string_view& port) {
  host = hostPort;
  port = {};
  // The port is split off only when what follows the last colon is a valid port: "[::1]:443" gives
  // "[::1]" and "443", while "[::1]" keeps its whole text.
  if (const size_t colon = host.rfind(':');
      colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  // Brackets are removed after the port split, so both examples above give hostname "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
}

} // namespace

std::string Url::hostname() const {
  std::string_view h, p;
  splitHostPort(host, h, p);
  return toLowerASCII(h);
}

std::string Url::port() const {
  std::string_view h, p;
  splitHostPort(host, h, p);
  return std::string(p);
}

Result<Url> parseURL(std::string_view text) {
  // Checked on the whole text first, so no later part can contain such bytes.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail("invalid control character in URL");

  Url url;
  std::string_view rest = text;
  std::string_view fragment;
  bool hasFragment = false;
  // Only the first '#' splits; any later '#' belongs to the fragment.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    hasFragment = true;
  }

  const auto [scheme, afterScheme] = FY_TRY(splitScheme(rest));
  url.scheme = toLowerASCII(scheme);
  rest = afterScheme;

  // The query is located after the fragment is removed and stored without unescaping.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // With a scheme, a remainder without a leading '/' is opaque: "mailto:a@b" stores "a@b" and is
  // not decoded.
  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      if (hasFragment) url.fragment = FY_TRY(unescape(fragment, false));
      return url;
    }
    // Otherwise "a:b" would read back as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return fail("first path segment in URL cannot contain colon");
  }

  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    FY_CHECK(parseAuthority(authority, url));
  }

  // The path is stored decoded, so an escaped "%2F" becomes an ordinary '/'.
  url.path = FY_TRY(unescape(rest, false));
  if (hasFragment) url.fragment = FY_TRY(unescape(fragment, false));
  return url;
}

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Unreserved characters stay, a space becomes '+', and each other byte becomes uppercase %XX:
    // "a b&c" gives "a+b%26c".
    if (isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::optional<std::string> queryUnescape(std::string_view s) {
  // With plusIsSpace, '+' decodes to a space, matching queryEscape.
  auto r = unescape(s, true);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  // For IPv6 only ::1 is loopback.
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Result<> checkURL(std::string_view address) {
  auto u = parseURL(address);
  if (!u) return fail("bad URL " + quote(address) + ": " + u.error().text);
  if (u->scheme == "https") {
    if (u->host.empty()) return fail("bad URL " + quote(address));
    return {};
  }
  if (u->scheme == "http" && isLoopback(u->hostname())) return {};
  return fail(std::string(address) + ": only https:// downloads are allowed");
}

bool isWebURL(std::string_view address) {
  auto u = parseURL(address);
  // Unlike checkURL, any host is accepted for plain http.
  return u && (u->scheme == "https" || u->scheme == "http") && !u->host.empty();
}

} // namespace fy
