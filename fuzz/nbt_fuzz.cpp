// Fuzz target of the NBT reader: whatever it accepts must be writable, and what it writes must read back
// and write again to the same bytes. Built with libFuzzer by scripts/fuzz, and replayed over its corpus under
// the sanitizers by the tests (nbt_fuzz_replay).
#include "content/nbtcodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto root = fy::decodeNBT(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!root) return 0;
  fy::NBTWriteFault fault = fy::NBTWriteFault::None;
  std::string once = fy::encodeNBT(root->Type, root->Name, root->Value, fault);
  if (fault != fy::NBTWriteFault::None) __builtin_trap();
  auto again = fy::decodeNBT(once);
  if (!again) __builtin_trap();
  std::string twice = fy::encodeNBT(again->Type, again->Name, again->Value, fault);
  if (fault != fy::NBTWriteFault::None || twice != once) __builtin_trap();
  return 0;
}
