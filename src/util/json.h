// JSON mapping for records.
//
// A record opts in with a free function found by argument-dependent lookup:
//
//   template <class V> void fyFields(V& v, Settings& s) {
//     v("username", s.username);
//     v("profiles", s.profiles, json::OmitEmpty);
//   }
//
// Decoding works over the record's current values (its defaults): absent keys keep them, key names match
// exactly or else regardless of case, unknown keys are ignored, null leaves scalars and records as they are
// and empties lists, maps and optionals, and a value of the wrong type is an error. Encoding writes the
// fields in the order listed, leaving out OmitEmpty fields that are false, zero or empty.
#pragma once
#include "util/error.h"
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fy::json {

using Json = nlohmann::json;          // what we read
using OJson = nlohmann::ordered_json; // what we write, in field order

enum FieldFlags : unsigned { None = 0, OmitEmpty = 1 };

// Documents nested deeper than this are refused before any value is built.
inline constexpr int kMaxDepth = 1000;

// Strict parse: one value, no comments, valid UTF-8, bounded nesting. Never throws.
Result<Json> parse(std::string_view text);
// The same, keeping the members of objects in the order written (for files rewritten with members we keep).
Result<OJson> parseOrdered(std::string_view text);

// Two-blank indentation. Invalid UTF-8 in strings is replaced, never thrown; "<", ">", "&", U+2028 and
// U+2029 are escaped so a document can be embedded in a page safely.
std::string writeIndented(const OJson& j);
std::string writeCompact(const OJson& j);
std::string writeCompact(const Json& j);

struct DecodeVisitor;
struct EncodeVisitor;

template <class T>
concept Record = requires(DecodeVisitor& v, T& t) {
  fyFields(v, t);
};

namespace detail {
std::string typeName(const Json& j);
Error typeError(std::string_view path, std::string_view want, const Json& got);
std::string joinPath(std::string_view parent, std::string_view key);
} // namespace detail

template <class T> Result<> decodeValue(const Json& j, T& out, std::string_view path);

struct DecodeVisitor {
  const Json* value = nullptr; // the member being placed
  std::string_view key;        // its name in the document
  std::string_view path;       // the record's own path, for messages
  bool exact = true;           // first pass: exact names; second pass: any letter case
  bool matched = false;
  Result<> status{};

  template <class F> void operator()(std::string_view name, F& field, unsigned = None) {
    if (matched) return;
    bool hit = exact ? name == key : equalFold(name, key);
    if (!hit) return;
    matched = true;
    status = decodeValue(*value, field, detail::joinPath(path, name));
  }
  static bool equalFold(std::string_view a, std::string_view b);
};

template <class T> bool isEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == T{};
  else if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OJson>)
    return v.is_null();
  else if constexpr (requires { v.has_value(); })
    return !v.has_value();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false; // records are never empty
}

template <class T> OJson encodeValue(const T& v);

struct EncodeVisitor {
  OJson* out = nullptr;
  template <class F> void operator()(std::string_view name, const F& field, unsigned flags = None) {
    if ((flags & OmitEmpty) && isEmptyValue(field)) return;
    (*out)[std::string(name)] = encodeValue(field);
  }
};

template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class T, class C, class A> struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

template <class T> Result<> decodeValue(const Json& j, T& out, std::string_view path) {
  if constexpr (std::is_same_v<T, Json>) {
    out = j;
    return {};
  } else if constexpr (IsVector<T>::value) {
    if (j.is_null()) {
      out.clear();
      return {};
    }
    if (!j.is_array()) return fail(detail::typeError(path, "a list", j));
    T fresh;
    fresh.reserve(j.size());
    size_t i = 0;
    for (const auto& item : j) {
      typename T::value_type elem{};
      FY_CHECK(decodeValue(item, elem, std::string(path) + "[" + std::to_string(i++) + "]"));
      fresh.push_back(std::move(elem));
    }
    out = std::move(fresh);
    return {};
  } else if constexpr (IsStringMap<T>::value) {
    if (j.is_null()) {
      out.clear();
      return {};
    }
    if (!j.is_object()) return fail(detail::typeError(path, "an object", j));
    for (const auto& [k, item] : j.items()) {
      typename T::mapped_type elem{};
      FY_CHECK(decodeValue(item, elem, detail::joinPath(path, k)));
      out[k] = std::move(elem);
    }
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return decodeValue(j, *out, path);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (j.is_null()) return {};
    if (!j.is_string()) return fail(detail::typeError(path, "a text", j));
    out = j.template get_ref<const std::string&>();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (j.is_null()) return {};
    if (!j.is_boolean()) return fail(detail::typeError(path, "true or false", j));
    out = j.template get<bool>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (j.is_null()) return {};
    if (j.is_number_unsigned()) {
      auto u = j.template get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return fail(detail::typeError(path, "a smaller number", j));
      out = static_cast<T>(u);
      return {};
    }
    if (j.is_number_integer()) {
      auto s = j.template get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (s < 0) return fail(detail::typeError(path, "a number of zero or more", j));
      } else {
        if (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            s > static_cast<int64_t>(std::numeric_limits<T>::max()))
          return fail(detail::typeError(path, "a smaller number", j));
      }
      out = static_cast<T>(s);
      return {};
    }
    return fail(detail::typeError(path, "a whole number", j));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (j.is_null()) return {};
    if (!j.is_number()) return fail(detail::typeError(path, "a number", j));
    out = j.template get<T>();
    return {};
  } else if constexpr (Record<T>) {
    if (j.is_null()) return {};
    if (!j.is_object()) return fail(detail::typeError(path, "an object", j));
    for (const auto& [k, item] : j.items()) {
      DecodeVisitor v{&item, k, path, true};
      fyFields(v, out);
      if (!v.matched) {
        v.exact = false;
        fyFields(v, out);
      }
      FY_CHECK(v.status);
    }
    return {};
  } else {
    static_assert(sizeof(T) == 0, "no JSON mapping for this type");
  }
}

template <class T> OJson encodeValue(const T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return OJson(v);
  } else if constexpr (std::is_same_v<T, OJson>) {
    return v;
  } else if constexpr (IsVector<T>::value) {
    OJson a = OJson::array();
    for (const auto& item : v)
      a.push_back(encodeValue(item));
    return a;
  } else if constexpr (IsStringMap<T>::value) {
    OJson o = OJson::object();
    for (const auto& [k, item] : v)
      o[k] = encodeValue(item);
    return o;
  } else if constexpr (IsOptional<T>::value) {
    return v ? encodeValue(*v) : OJson(nullptr);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return OJson(v);
  } else if constexpr (Record<T>) {
    OJson o = OJson::object();
    EncodeVisitor ev{&o};
    fyFields(ev, const_cast<T&>(v)); // the encoder only reads
    return o;
  } else {
    static_assert(sizeof(T) == 0, "no JSON mapping for this type");
  }
}

// Decodes text over a copy of `inout` and keeps the result only when everything decoded.
template <class T> Result<> decodeOver(std::string_view text, T& inout) {
  Json j = FY_TRY(parse(text));
  T copy = inout;
  FY_CHECK(decodeValue(j, copy, ""));
  inout = std::move(copy);
  return {};
}

// The same from a value already parsed.
template <class T> Result<> overlay(const Json& j, T& inout) {
  T copy = inout;
  FY_CHECK(decodeValue(j, copy, ""));
  inout = std::move(copy);
  return {};
}

template <class T> std::string toIndented(const T& v) {
  return writeIndented(encodeValue(v));
}
template <class T> std::string toCompact(const T& v) {
  return writeCompact(encodeValue(v));
}

} // namespace fy::json
