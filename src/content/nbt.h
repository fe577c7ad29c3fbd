// NBT files and the game's server list (servers.dat): a defensive reader, a writer that gives back the
// bytes it read, and the merge of one server list into another.
#pragma once
#include "content/nbtcodec.h"
#include "util/error.h"

#include <string>
#include <string_view>

namespace fy {

inline constexpr size_t kServersDatMax = 500;

// One error for every decoding failure: "not a valid NBT file".
Result<NBTRoot> readNBT(std::string_view bytes);
// "NBT string too long" or "NBT value doesn't match its tag".
Result<std::string> writeNBT(uint8_t type, std::string_view name, const NBTValue& value);
Result<std::string> writeNBT(const NBTRoot& root);

// The first "ip" of a server entry, trimmed and in lower case; "" when there is none.
std::string serverIP(const NBTValue& entry);

struct MergedServers {
  std::string bytes;
  int added = 0;
};
// Appends the incoming file's servers whose address the existing list lacks (up to 500 entries in all).
// Everything else in the existing file is written back as it was.
Result<MergedServers> mergeServersDat(std::string_view existing, std::string_view incoming);

} // namespace fy
