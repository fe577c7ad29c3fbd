// Text helpers for outside text: cleaning, cutting, checks and comparisons.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fy {

// Trims surrounding white space; when more than n code points remain, keeps n-1 and appends "…".
std::string cut(std::string_view text, size_t n);

// Drops control and invisible code points (below U+0020, U+007F, U+00A7, U+200B..U+200F,
// U+202A..U+202E, U+2066..U+2069, U+FEFF), then trims. Invalid UTF-8 bytes become U+FFFD.
std::string cleanActivityText(std::string_view text);
// cleanActivityText cut to 60 code points.
std::string cleanActivity(std::string_view text);
// Like cleanActivityText but keeps line feeds and the section sign.
std::string cleanActivityBlock(std::string_view text);

// ^[A-Za-z0-9_]{3,16}$
bool isPlayerName(std::string_view name);

// -1, 0 or 1, comparing numeric parts split at ".", "-", "+" and "_" (one leading "v" ignored).
int compareVersions(std::string_view a, std::string_view b);

// White space as the rest of the system trims it (ASCII blanks plus Unicode spaces).
std::string_view trimSpace(std::string_view s);
std::string_view trim(std::string_view s, std::string_view chars);
std::string toLowerASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);
bool startsWithFoldASCII(std::string_view s, std::string_view prefix);
std::vector<std::string> split(std::string_view s, char sep);
// Every occurrence of `from` replaced, left to right, without rescanning what was put in.
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

// The code point at byte i of UTF-8 text and its length; an invalid byte reads as U+FFFD of length 1.
std::pair<char32_t, size_t> codePointAt(std::string_view s, size_t i);
void appendUTF8(std::string& out, char32_t cp);

// Valid UTF-8, with every invalid byte replaced by U+FFFD.
std::string toValidUTF8(std::string_view s);
size_t codePointCount(std::string_view s);
bool isValidUTF8(std::string_view s);
// The code points of the text; every invalid byte becomes U+FFFD.
std::u32string codePoints(std::string_view s);
// The words of the text: the runs between Unicode white space (the set the trimming uses).
std::vector<std::string_view> fields(std::string_view s);
// The first n code points (valid UTF-8), without an ellipsis.
std::string firstCodePoints(std::string_view s, size_t n);

// The value in double quotes with special characters escaped (as %q in messages).
std::string quote(std::string_view s);

} // namespace fy
