/*
 * Provides string helpers for outside text, all built on one strict UTF-8 decoder, decodeRune,
 * which never fails. An invalid byte reads as a one-byte U+FFFD flagged invalid, so every loop
 * advances at least one byte and ends on any input. Each public function walks its input rune by
 * rune and decides per rune whether to copy, replace, drop, escape or count it. The helpers
 * compose: cleanWith drops noise and then trims, and cut repairs the encoding, trims and then
 * counts code points.
 */
#include "util/text.h"

#include <algorithm>
#include <cstdint>

namespace fy {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One decoded code point; an invalid byte decodes as U+FFFD with len 1 and valid false, so callers can
// tell it from a correctly encoded U+FFFD.
struct Rune {
  char32_t cp;
  // Bytes consumed, 1 to 4 and never 0, so loops that add it always make progress.
  size_t len;
  bool valid;
};

// True for a continuation byte of the form 10xxxxxx.
bool isCont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Rune decodeRune(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  const Rune bad{kReplacement, 1, false};
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
  char32_t cp = 0;
  // Lead bytes C0, C1 and F5 and above fall through to bad, since they could only start overlong
  // or out-of-range sequences.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 needs a second byte of A0 or more to rule out overlong three-byte forms, and ED allows at
    // most 9F so that surrogates U+D800..U+DFFF are excluded. F0 and F4 below likewise bound
    // four-byte forms to U+10000..U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  // The last needed index i + need must exist, so a truncated sequence is bad. Only the lead byte
  // is consumed; the trailing bytes are then read one by one as bad too, which is why F0 9F 98
  // yields three U+FFFD.
  if (i + need >= s.size()) return bad;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return bad;
  // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A bad later byte also returns length 1, so
  // that byte is decoded again as the start of the next rune.
  cp = (cp << 6) | (b1 & 0x3F);
  for (size_t k = 2; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!isCont(b)) return bad;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// Unicode White_Space.
bool isSpace(char32_t c) {
  switch (c) {
  case 0x09:
  case 0x0A:
  case 0x0B:
  case 0x0C:
  case 0x0D:
  case 0x20:
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    // U+2000..U+200A is the run of typographic spaces. U+200B, the zero width space, falls outside
    // it and is not white space.
    return c >= 0x2000 && c <= 0x200A;
  }
}

// Control and invisible code points that let outside text fake layout or hide content.
bool isActivityNoise(char32_t c, bool keepBlock) {
  // In block mode only the line feed and the section sign survive. Carriage return and tab are
  // still dropped, so CR LF becomes a lone LF.
  if (keepBlock && (c == '\n' || c == 0xA7)) return false;
  return c < 0x20 || c == 0x7F || c == 0xA7 || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Invalid bytes decode to U+FFFD, which is not noise, so they stay as replacement characters.
// Trimming runs after removal, so hidden characters around spaces cannot keep those spaces from
// being trimmed.
std::string cleanWith(std::string_view text, bool keepBlock) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Rune r = decodeRune(text, i);
    if (!isActivityNoise(r.cp, keepBlock)) appendUTF8(out, r.cp);
    i += r.len;
  }
  // trimSpace returns a view into the local out, so the view is copied into a new string before
  // returning.
  return std::string(trimSpace(out));
}

// Code points that a quoted message shows escaped: controls, formatting characters, spaces other than
// U+0020, surrogates, private use and non-characters. Unassigned code points inside populated planes are
// treated as printable; carrying the full Unicode table is not worth it for message quoting.
bool isPrintable(char32_t c) {
  struct Range {
    char32_t lo, hi;
  };
  // The ranges must stay ascending and disjoint, because the loop below stops at the first range
  // whose lo is above c.
  static constexpr Range kHidden[] = {
      {0x0000, 0x001F},   {0x007F, 0x00A0},    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},
      {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x40000, 0xDFFFF},
      {0xE0000, 0xE007F}, {0xE01F0, 0x10FFFF},
  };
  if ((c & 0xFFFE) == 0xFFFE) return false; // U+xFFFE and U+xFFFF in every plane
  for (const Range& r : kHidden) {
    // Since the table is ascending, a c below this lo lies in a gap between hidden ranges and is
    // printable.
    if (c < r.lo) return true;
    if (c <= r.hi) return false;
  }
  return true;
}

constexpr char kLowerHex[] = "0123456789abcdef";

void appendHexEscape(std::string& out, char kind, uint32_t value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kLowerHex[(value >> shift) & 0xF];
}

// Also true for the empty string, so an empty version part takes the numeric path and compares as
// zero.
bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric parts of any length: no conversion, so nothing can overflow.
int compareNumbers(std::string_view a, std::string_view b) {
  // Strips leading zeros, which leaves an all-zero part empty. A longer digit string is then the
  // larger number, and equal lengths compare lexically: "0100" against "99" becomes "100" against
  // "99", and the longer one wins, giving 1.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Separators are not merged, so "1..2" yields an empty middle part, and an empty version yields
// one empty part.
std::vector<std::string_view> versionParts(std::string_view v) {
  v = trimSpace(v);
  if (v.starts_with('v')) v.remove_prefix(1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '.' || v[i] == '-' || v[i] == '+' || v[i] == '_') {
      parts.push_back(v.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

} // namespace

std::string cut(std::string_view text, size_t n) {
  const std::string valid = toValidUTF8(text);
  const std::string_view t = trimSpace(valid);
  // Counting runs on the repaired, trimmed text, so each invalid byte counts as one U+FFFD and
  // surrounding spaces never count.
  if (codePointCount(t) <= n) return std::string(t);
  // Handled before the loop because n - 1 there would wrap around for n = 0.
  if (n == 0) return "";
  size_t end = 0;
  // Keeps n - 1 code points so that, with the ellipsis, the result has exactly n; "hello!" with n
  // = 5 gives "hell…".
  for (size_t kept = 0; kept < n - 1; ++kept)
    end += decodeRune(t, end).len;
  return std::string(t.substr(0, end)) + "\u2026";
}

std::string cleanActivityText(std::string_view text) {
  return cleanWith(text, false);
}

std::string cleanActivity(std::string_view text) {
  return cut(cleanActivityText(text), 60);
}

std::string cleanActivityBlock(std::string_view text) {
  return cleanWith(text, true);
}

bool isPlayerName(std::string_view name) {
  // The byte length is checked first. Any non-ASCII byte fails the character test, so for every
  // accepted name the byte count equals the character count.
  if (name.size() < 3 || name.size() > 16) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

int compareVersions(std::string_view a, std::string_view b) {
  const auto pa = versionParts(a);
  const auto pb = versionParts(b);
  // The shorter list is padded with empty parts, which compare as zero against numbers, so "1.2"
  // equals "1.2.0". Against a non-numeric part an empty part compares as a string, so "1.2-beta"
  // is above "1.2".
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::string_view x = i < pa.size() ? pa[i] : std::string_view{};
    const std::string_view y = i < pb.size() ? pb[i] : std::string_view{};
    if (isDigits(x) && isDigits(y)) {
      if (const int c = compareNumbers(x, y); c != 0) return c;
      continue;
    }
    if (x == y) continue;
    // Mixed or non-numeric parts compare bytewise, so "a" sorts above "10" and "V2" above "2".
    return x < y ? -1 : 1;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const Rune r = decodeRune(s, begin);
    // Trimming stops at the first invalid byte, so a lone 0xA0 byte is kept.
    if (!r.valid || !isSpace(r.cp)) break;
    begin += r.len;
  }
  // Walk forward so multi-byte spaces at the end are recognised without decoding backwards.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    const Rune r = decodeRune(s, i);
    i += r.len;
    // end moves past every rune that is not white space, so after the loop it marks the end of the
    // last such rune and drops any trailing spaces.
    if (!r.valid || !isSpace(r.cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string_view trim(std::string_view s, std::string_view chars) {
  // Compares whole encoded code points, so a multi-byte entry in chars never matches half a character.
  auto inSet = [&](std::string_view piece) {
    for (size_t i = 0; i < chars.size();) {
      const size_t len = decodeRune(chars, i).len;
      if (chars.substr(i, len) == piece) return true;
      i += len;
    }
    return false;
  };
  size_t begin = 0;
  while (begin < s.size()) {
    // Decoding gives the byte length of the next character. An invalid byte becomes a one-byte
    // piece that can only match a piece of chars with exactly the same bytes.
    const size_t len = decodeRune(s, begin).len;
    if (!inSet(s.substr(begin, len))) break;
    begin += len;
  }
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    const size_t len = decodeRune(s, i).len;
    if (!inSet(s.substr(i, len))) end = i + len;
    i += len;
  }
  return s.substr(begin, end - begin);
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool startsWithFoldASCII(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalFoldASCII(s.substr(0, prefix.size()), prefix);
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // Every separator ends a piece, so n separators give n + 1 pieces, empty ones included; an empty
  // input gives one empty piece.
  for (size_t i = s.find(sep); i != std::string_view::npos; i = s.find(sep, start)) {
    out.emplace_back(s.substr(start, i - start));
    start = i + 1;
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    // Valid runes are copied with their original bytes, so a correctly encoded U+FFFD passes
    // through unchanged.
    if (r.valid)
      out.append(s.substr(i, r.len));
    else
      appendUTF8(out, kReplacement);
    i += r.len;
  }
  return out;
}

size_t codePointCount(std::string_view s) {
  size_t n = 0;
  // Each invalid byte counts as one code point.
  for (size_t i = 0; i < s.size(); i += decodeRune(s, i).len)
    ++n;
  return n;
}

bool isValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    if (!r.valid) return false;
    i += r.len;
  }
  return true;
}

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    out.push_back(r.cp);
    i += r.len;
  }
  return out;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    // An invalid byte is never a separator, so it joins the word around it.
    const bool space = r.valid && isSpace(r.cp);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    // Invalid bytes are escaped one at a time as \x of the raw byte, so ED A0 80 shows all three
    // bytes.
    if (!r.valid) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
    } else if (r.cp == '"' || r.cp == '\\') {
      out += '\\';
      out += static_cast<char>(r.cp);
    } else if (isPrintable(r.cp)) {
      out.append(s.substr(i, r.len));
    } else {
      switch (r.cp) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r.cp < 0x20 || r.cp == 0x7F)
          appendHexEscape(out, 'x', r.cp, 2);
        else if (r.cp < 0x10000)
          appendHexEscape(out, 'u', r.cp, 4);
        else
          appendHexEscape(out, 'U', r.cp, 8);
      }
    }
    i += r.len;
  }
  out += '"';
  return out;
}

std::string firstCodePoints(std::string_view s, size_t n) {
  std::string valid = toValidUTF8(s);
  size_t i = 0;
  // Stops after n code points or at the end of the text. Working on the repaired copy makes an
  // invalid byte three bytes of U+FFFD that count as one code point.
  for (size_t cps = 0; i < valid.size() && cps < n; ++cps)
    i += decodeRune(valid, i).len;
  return valid.substr(0, i);
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  // The search resumes after the inserted text, so a replacement that contains from is not
  // replaced again. An empty from returns s unchanged.
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

void appendUTF8(std::string& out, char32_t cp) {
  // Picks one to four bytes by the size of cp, putting the high bits in the lead byte and six bits
  // in each continuation byte; U+2026 gives E2 80 A6.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns the decoder's result without its validity flag, so here an invalid byte cannot be told
// from a genuine U+FFFD.
std::pair<char32_t, size_t> codePointAt(std::string_view s, size_t i) {
  const Rune r = decodeRune(s, i);
  return {r.cp, r.len};
}

} // namespace fy
