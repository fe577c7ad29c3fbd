/*
 * Reads and writes the NBT binary format and converts its modified UTF-8 strings to and from
 * ordinary UTF-8. Reader walks the input with one cursor and one shared budget: every payload
 * costs 1 and every array or list count costs its length, so a small input cannot expand into a
 * huge tree. Reader::root is the only entry, and it accepts only a compound root. Writer appends
 * to `out` and stops at the first fault, recording it in `fault`. Strings go through
 * decodeMUTF8/encodeMUTF8 in both directions.
 */
#include "content/nbtcodec.h"

#include "util/text.h"

#include <bit>
#include <limits>

namespace fy {
namespace {

// Writes one UTF-16 unit in the Java form: 1 to 0x7F as one byte, and zero and units up to 0x7FF
// as two bytes (0 becomes C0 80, 0xE9 becomes C3 A9). All other units, surrogate halves included,
// take three bytes.
void putMUTF8Unit(std::string& out, uint16_t u) {
  if (u >= 1 && u <= 0x7F) {
    out += static_cast<char>(u);
  } else if (u <= 0x7FF) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The fewest bytes one payload of each type takes, to refuse a count the input cannot hold before any
// memory is reserved for it.
constexpr size_t kMinPayload[] = {0, 1, 2, 4, 8, 4, 8, 4, 2, 5, 1, 4, 4};

class Reader {
public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool root(NBTRoot& out) {
    uint8_t type = 0;
    if (!num(type) || type != NBTCompound) return false;
    out.Type = type;
    return str(out.Name) && payload(type, 1, out.Value);
  }

private:
  // pos_ never passes in_.size(), because every read first checks need(), so the subtraction
  // cannot wrap.
  bool need(size_t n) const { return in_.size() - pos_ >= n; }

  // Builds the value big-endian, with the first byte most significant: bytes 00 00 01 00 give
  // int32 256. Floating types are read through the unsigned integer of the same size and bit_cast
  // back, so their bits are kept exactly.
  template <class T> bool num(T& out) {
    if (!need(sizeof(T))) return false;
    using U =
        std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                std::conditional_t<sizeof(T) == 4, int32_t, int64_t>, T>>;
    U u = 0;
    for (size_t k = 0; k < sizeof(T); ++k)
      u = static_cast<U>((u << 8) | static_cast<uint8_t>(in_[pos_ + k]));
    pos_ += sizeof(T);
    out = std::bit_cast<T>(u);
    return true;
  }

  // A negative count is refused here, which is what rejects negative array and list lengths. Each
  // call lowers the shared budget, which never goes below zero.
  bool spend(int64_t n) {
    if (n < 0 || n > budget_) return false;
    budget_ -= n;
    return true;
  }

  // A count of arrays and lists: paid from the budget and checked against the bytes left.
  bool count(int32_t n, uint8_t elem) {
    // Indexed by the element's type. n is at most the budget (about one million) and the table at
    // most 8, so the 64-bit product cannot overflow. For example, an int array claiming 1000
    // elements needs at least 4000 bytes still unread.
    return spend(n) && static_cast<uint64_t>(n) * kMinPayload[elem] <= in_.size() - pos_;
  }

  bool str(std::string& out) {
    uint16_t len = 0;
    // The length counts encoded bytes, not characters. The whole span must be present before it is
    // decoded.
    if (!num(len) || !need(len)) return false;
    auto text = decodeMUTF8(in_.substr(pos_, len));
    if (!text) return false;
    pos_ += len;
    out = std::move(*text);
    return true;
  }

  template <class T> bool array(NBTValue& out, uint8_t elem) {
    int32_t n = 0;
    if (!num(n) || !count(n, elem)) return false;
    // The size comes from count(), so it is non-negative and the bytes for every element are known
    // to remain. That is why the per-element reads below need no check.
    std::vector<T> items(static_cast<size_t>(n));
    for (auto& x : items)
      num(x);
    if constexpr (std::is_same_v<T, int8_t>)
      out.v = NBTBytes{std::move(items)};
    else
      out.v = std::move(items);
    return true;
  }

  bool payload(uint8_t type, int depth, NBTValue& out) {
    // Charged before the type is even looked at, so deep or wide trees of tiny payloads also run
    // out of budget.
    if (!spend(1)) return false;
    switch (type) {
    case NBTByte:
      return scalar<int8_t>(out);
    case NBTShort:
      return scalar<int16_t>(out);
    case NBTInt:
      return scalar<int32_t>(out);
    case NBTLong:
      return scalar<int64_t>(out);
    case NBTFloat:
      return scalar<float>(out);
    case NBTDouble:
      return scalar<double>(out);
    case NBTByteArray:
      return array<int8_t>(out, NBTByte);
    case NBTIntArray:
      return array<int32_t>(out, NBTInt);
    case NBTLongArray:
      return array<int64_t>(out, NBTLong);
    case NBTString: {
      std::string s;
      if (!str(s)) return false;
      out.v = std::move(s);
      return true;
    }
    case NBTList: {
      // depth starts at 1 for the root and rises by one per nested list or compound, so at most
      // kNBTMaxDepth + 1 levels are read before this refuses.
      if (depth > kNBTMaxDepth) return false;
      NBTListValue list;
      int32_t n = 0;
      // The element type is checked before the count is read, so an unknown type fails without
      // consuming it.
      if (!num(list.Elem) || list.Elem > NBTLongArray || !num(n)) return false;
      if (list.Elem == NBTEnd) {
        // Writers emit an empty list as type End with count 0 (some with a negative count).
        if (n > 0) return false;
        out.v = std::move(list);
        return true;
      }
      // From here the list's element type must match for every item, because payload is called
      // with list.Elem and not a per-item type.
      if (!count(n, list.Elem)) return false;
      list.Items.resize(static_cast<size_t>(n));
      for (auto& item : list.Items)
        if (!payload(list.Elem, depth + 1, item)) return false;
      out.v = std::move(list);
      return true;
    }
    case NBTCompound: {
      if (depth > kNBTMaxDepth) return false;
      NBTCompoundValue tags;
      for (;;) {
        uint8_t t = 0;
        if (!num(t)) return false;
        if (t == NBTEnd) break;
        if (t > NBTLongArray) return false;
        // The tag is added before its name and payload are read. On failure the whole decode
        // fails, so a half-filled tag is never returned.
        NBTTag& tag = tags.emplace_back();
        tag.Type = t;
        if (!str(tag.Name) || !payload(t, depth + 1, tag.Value)) return false;
      }
      out.v = std::move(tags);
      return true;
    }
    default:
      return false;
    }
  }

  template <class T> bool scalar(NBTValue& out) {
    T x{};
    if (!num(x)) return false;
    out.v = x;
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  int64_t budget_ = kNBTBudget;
};

class Writer {
public:
  std::string out;
  NBTWriteFault fault = NBTWriteFault::None;

  bool str(std::string_view s) {
    std::string m = encodeMUTF8(s);
    // The limit applies to the encoded length, which can be up to three times the UTF-8 length for
    // characters stored as surrogate pairs, and can be larger than the text when it contains zero
    // bytes.
    if (m.size() > 0xFFFF) return failWith(NBTWriteFault::StringTooLong);
    num(static_cast<uint16_t>(m.size()));
    out += m;
    return true;
  }

  bool payload(uint8_t type, const NBTValue& v) {
    // A value's kind is its variant index, so this check guarantees that the std::get calls below
    // cannot throw. NBTEnd is never a payload.
    if (type == NBTEnd || type > NBTLongArray || v.kind() != type)
      return failWith(NBTWriteFault::KindMismatch);
    switch (type) {
    case NBTByte:
      num(std::get<int8_t>(v.v));
      return true;
    case NBTShort:
      num(std::get<int16_t>(v.v));
      return true;
    case NBTInt:
      num(std::get<int32_t>(v.v));
      return true;
    case NBTLong:
      num(std::get<int64_t>(v.v));
      return true;
    case NBTFloat:
      num(std::get<float>(v.v));
      return true;
    case NBTDouble:
      num(std::get<double>(v.v));
      return true;
    case NBTByteArray:
      return array(std::get<NBTBytes>(v.v).data);
    case NBTIntArray:
      return array(std::get<std::vector<int32_t>>(v.v));
    case NBTLongArray:
      return array(std::get<std::vector<int64_t>>(v.v));
    case NBTString:
      return str(std::get<std::string>(v.v));
    case NBTList: {
      const auto& list = std::get<NBTListValue>(v.v);
      // An End-typed list must be empty, mirroring the reader. Count limits match the int32 field
      // written below.
      if (list.Elem > NBTLongArray || (list.Elem == NBTEnd && !list.Items.empty()) ||
          list.Items.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return failWith(NBTWriteFault::KindMismatch);
      num(list.Elem);
      num(static_cast<int32_t>(list.Items.size()));
      for (const auto& item : list.Items)
        if (!payload(list.Elem, item)) return false;
      return true;
    }
    case NBTCompound:
      for (const auto& tag : std::get<NBTCompoundValue>(v.v)) {
        if (tag.Type == NBTEnd) return failWith(NBTWriteFault::KindMismatch);
        num(tag.Type);
        if (!str(tag.Name) || !payload(tag.Type, tag.Value)) return false;
      }
      // Closes the compound. Tags are written in vector order, so a decoded compound writes back
      // in the same order.
      num(static_cast<uint8_t>(NBTEnd));
      return true;
    }
    return false;
  }

private:
  bool failWith(NBTWriteFault f) {
    fault = f;
    return false;
  }

  // Emits bytes most significant first, the inverse of Reader::num. Floats are written through
  // their unsigned bit pattern.
  template <class T> void num(T x) {
    using U =
        std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                std::conditional_t<sizeof(T) == 4, int32_t, int64_t>, T>>;
    U u = std::bit_cast<U>(x);
    for (size_t k = sizeof(T); k-- > 0;)
      out += static_cast<char>((u >> (8 * k)) & 0xFF);
  }

  template <class T> bool array(const std::vector<T>& items) {
    if (items.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      return failWith(NBTWriteFault::KindMismatch);
    num(static_cast<int32_t>(items.size()));
    for (T x : items)
      num(x);
    return true;
  }
};

} // namespace

std::optional<NBTRoot> decodeNBT(std::string_view bytes) {
  // Inputs over the size cap are refused before any parsing.
  if (bytes.size() > kNBTMaxInput) return std::nullopt;
  NBTRoot root;
  if (!Reader(bytes).root(root)) return std::nullopt;
  return root;
}

std::string encodeNBT(uint8_t type, std::string_view name, const NBTValue& value, NBTWriteFault& fault) {
  Writer w;
  // The type byte is written first even for NBTEnd, which gets no name and no payload and leaves
  // fault at None. An unknown type is still written, and then rejected by payload with
  // KindMismatch.
  w.out += static_cast<char>(type);
  if (type != NBTEnd && w.str(name)) w.payload(type, value);
  fault = w.fault;
  return std::move(w.out);
}

std::optional<std::string> decodeMUTF8(std::string_view s) {
  std::u16string units;
  units.reserve(s.size());
  // First pass: bytes to UTF-16 units. Any lead byte of 0xF0 and above, and any stray continuation
  // byte, returns nullopt. Two-byte overlong forms such as C0 80 are accepted and yield unit 0.
  for (size_t i = 0; i < s.size();) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    if (c < 0x80) {
      units += c;
      i += 1;
    } else if ((c & 0xE0) == 0xC0) {
      if (i + 1 >= s.size() || (b(i + 1) & 0xC0) != 0x80) return std::nullopt;
      units += static_cast<char16_t>(((c & 0x1F) << 6) | (b(i + 1) & 0x3F));
      i += 2;
    } else if ((c & 0xF0) == 0xE0) {
      if (i + 2 >= s.size() || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return std::nullopt;
      units += static_cast<char16_t>(((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  std::string out;
  out.reserve(units.size());
  // Second pass: an adjacent high/low surrogate pair becomes one code point. For units D83D DE00:
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone half becomes U+FFFD.
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUTF8(out, 0xFFFD);
    } else {
      appendUTF8(out, u);
    }
  }
  return out;
}

std::string encodeMUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [cp, len] = codePointAt(text, i);
    i += len;
    // Splits the code point into a surrogate pair, each half written as three bytes. For 0x1F600:
    // 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      putMUTF8Unit(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
      putMUTF8Unit(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      putMUTF8Unit(out, static_cast<uint16_t>(cp));
    }
  }
  return out;
}

} // namespace fy
