// The NBT binary format (big-endian, uncompressed) and the Java form of UTF-8 its strings use. This layer
// reports failures without Result so the fuzz target can be built with a compiler that lacks <expected>;
// nbt.h gives the house interface over it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fy {

enum NBTType : uint8_t {
  NBTEnd = 0,
  NBTByte = 1,
  NBTShort = 2,
  NBTInt = 3,
  NBTLong = 4,
  NBTFloat = 5,
  NBTDouble = 6,
  NBTByteArray = 7,
  NBTString = 8,
  NBTList = 9,
  NBTCompound = 10,
  NBTIntArray = 11,
  NBTLongArray = 12,
};

struct NBTValue;
struct NBTTag;

struct NBTListValue {
  uint8_t Elem = NBTEnd;
  std::vector<NBTValue> Items;
};
// Tags stay in the order read, so a file written back is the file that was read.
using NBTCompoundValue = std::vector<NBTTag>;
struct NBTBytes {
  std::vector<int8_t> data;
};

// The alternative's index is the tag type that carries it.
using NBTVariant =
    std::variant<std::monostate, int8_t, int16_t, int32_t, int64_t, float, double, NBTBytes, std::string,
                 NBTListValue, NBTCompoundValue, std::vector<int32_t>, std::vector<int64_t>>;

struct NBTValue {
  NBTVariant v;
  uint8_t kind() const { return static_cast<uint8_t>(v.index()); }
};

struct NBTTag {
  uint8_t Type = NBTEnd;
  std::string Name;
  NBTValue Value;
};

struct NBTRoot {
  uint8_t Type = NBTCompound;
  std::string Name;
  NBTValue Value;
};

inline constexpr size_t kNBTMaxInput = 4 * 1024 * 1024;
inline constexpr int64_t kNBTBudget = 1024 * 1024;
inline constexpr int kNBTMaxDepth = 32;

// nullopt for anything malformed, oversized, over budget or too deep.
std::optional<NBTRoot> decodeNBT(std::string_view bytes);

enum class NBTWriteFault { None, StringTooLong, KindMismatch };
// The encoded named tag; on a fault the returned bytes are meaningless.
std::string encodeNBT(uint8_t type, std::string_view name, const NBTValue& value, NBTWriteFault& fault);

// Modified UTF-8 (without the length prefix) to UTF-8; an unpaired surrogate becomes U+FFFD. nullopt for a
// byte pattern the Java form never produces (four-byte forms among them).
std::optional<std::string> decodeMUTF8(std::string_view bytes);
// UTF-8 to modified UTF-8 (without the length prefix); invalid UTF-8 bytes are taken as U+FFFD.
std::string encodeMUTF8(std::string_view text);

} // namespace fy
