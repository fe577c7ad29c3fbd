/*
 * Turns text into JSON values and values back into text for the record mapping. Both parse
 * functions share one template, which scans nesting depth first, then runs the library parser and
 * turns its exceptions into failure results. The writers dump with invalid UTF-8 replaced and
 * non-ASCII left raw, then escape the text. The rest gives the case-insensitive key matching and
 * the type messages, with dotted paths, that decoding reports.
 */
#include "util/json.h"

namespace fy::json {

namespace {

// Counts nesting outside strings so that hostile documents are refused before a value is built.
bool depthWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // A backslash skips the next character, so an escaped quote does not end the string; in
      // ["a\"["] only the first bracket counts.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '[' || c == '{') {
      // With a limit of 1000, the 1001st unclosed opener ends the scan.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}')
      --depth;
  }
  return true;
}

std::string escapeForPages(std::string s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
    case '<':
      out += "\\u003c";
      break;
    case '>':
      out += "\\u003e";
      break;
    case '&':
      out += "\\u0026";
      break;
    // The writers keep non-ASCII raw, so U+2028 and U+2029 arrive as bytes E2 80 A8 or A9; the i +
    // 2 test makes sure both trailing bytes exist.
    default:
      // U+2028 and U+2029 end lines in scripts; outside strings they cannot occur in JSON.
      if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < s.size() &&
          static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        // Skips the two trailing bytes that the escape replaced.
        i += 2;
      } else {
        out += c;
      }
    }
  }
  return out;
}

} // namespace

namespace {
template <class J> Result<J> parseAs(std::string_view text) {
  if (!depthWithin(text, kMaxDepth)) return fail("the JSON is nested too deeply");
  try {
    return J::parse(text.begin(), text.end());
  } catch (const typename J::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." → keep the readable part.
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    return fail("invalid JSON: " + what);
  }
}
} // namespace

Result<Json> parse(std::string_view text) {
  return parseAs<Json>(text);
}

Result<OJson> parseOrdered(std::string_view text) {
  return parseAs<OJson>(text);
}

std::string writeIndented(const OJson& j) {
  return escapeForPages(j.dump(2, ' ', false, OJson::error_handler_t::replace));
}

std::string writeCompact(const OJson& j) {
  return escapeForPages(j.dump(-1, ' ', false, OJson::error_handler_t::replace));
}

std::string writeCompact(const Json& j) {
  return escapeForPages(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool DecodeVisitor::equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    // Only ASCII letters fold, so "UserName" matches "username" but other bytes must be equal.
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

namespace detail {

std::string typeName(const Json& j) {
  switch (j.type()) {
  case Json::value_t::null:
    return "null";
  case Json::value_t::boolean:
    return "true or false";
  case Json::value_t::string:
    return "a text";
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned:
    return "the number " + j.dump();
  case Json::value_t::number_float:
    return "the number " + j.dump();
  case Json::value_t::array:
    return "a list";
  case Json::value_t::object:
    return "an object";
  default:
    return "an unknown value";
  }
}

Error typeError(std::string_view path, std::string_view want, const Json& got) {
  // Path "profiles[2]", want "a text" and value 5 give "\"profiles[2]\" should be a text, not the
  // number 5".
  std::string where = path.empty() ? std::string("the document") : "\"" + std::string(path) + "\"";
  return Error{where + " should be " + std::string(want) + ", not " + typeName(got)};
}

std::string joinPath(std::string_view parent, std::string_view key) {
  // Top-level keys get no leading dot: ("", "a") gives "a", ("a", "b") gives "a.b".
  if (parent.empty()) return std::string(key);
  return std::string(parent) + "." + std::string(key);
}

} // namespace detail
} // namespace fy::json
