/*
 * Wraps the codec's decode and encode in Results with fixed error texts, and merges one server
 * list into another. mergeServersDat reads the incoming file first, so a bad incoming file fails
 * before the existing one is read. It then reads the existing file, or starts from an empty
 * unnamed root, and appends new entries to its list. serverIP gives the address key used both to
 * skip entries and to find duplicates.
 */
#include "content/nbt.h"

#include "util/text.h"

#include <unordered_set>

namespace fy {
namespace {

// A list of any other element type is never used as a server list; an End-typed list counts only
// when it is empty.
bool isListOfCompounds(const NBTTag& tag) {
  if (tag.Type != NBTList) return false;
  const auto* list = std::get_if<NBTListValue>(&tag.Value.v);
  // An empty list is written with element type End by the game; it holds no servers either way.
  return list && (list->Elem == NBTCompound || (list->Elem == NBTEnd && list->Items.empty()));
}

} // namespace

Result<NBTRoot> readNBT(std::string_view bytes) {
  auto root = decodeNBT(bytes);
  // Every decoding failure gets the same text, so callers cannot tell a truncated file from a bad
  // tag.
  if (!root) return fail("not a valid NBT file");
  return std::move(*root);
}

Result<std::string> writeNBT(uint8_t type, std::string_view name, const NBTValue& value) {
  NBTWriteFault fault = NBTWriteFault::None;
  std::string out = encodeNBT(type, name, value, fault);
  // KindMismatch leaves the switch and reaches the final return, as does any fault value the
  // switch does not name.
  switch (fault) {
  case NBTWriteFault::None:
    return out;
  case NBTWriteFault::StringTooLong:
    return fail("NBT string too long");
  case NBTWriteFault::KindMismatch:
    break;
  }
  return fail("NBT value doesn't match its tag");
}

Result<std::string> writeNBT(const NBTRoot& root) {
  return writeNBT(root.Type, root.Name, root.Value);
}

std::string serverIP(const NBTValue& entry) {
  const auto* tags = std::get_if<NBTCompoundValue>(&entry.v);
  if (!tags) return "";
  for (const auto& tag : *tags) {
    // Only the first "ip" tag decides: if it is not a string the result is "", even when a later
    // "ip" is one.
    if (tag.Name != "ip") continue;
    const auto* ip = std::get_if<std::string>(&tag.Value.v);
    return ip ? toLowerASCII(trimSpace(*ip)) : "";
  }
  return "";
}

Result<MergedServers> mergeServersDat(std::string_view existing, std::string_view incoming) {
  NBTRoot in = FY_TRY(readNBT(incoming));
  const NBTListValue* incomingList = nullptr;
  // Only the first "servers" tag is examined; the break runs even when it is the wrong kind, so a
  // later valid list is never used.
  for (const auto& tag : std::get<NBTCompoundValue>(in.Value.v)) {
    if (tag.Name != "servers") continue;
    if (isListOfCompounds(tag)) incomingList = &std::get<NBTListValue>(tag.Value.v);
    break;
  }
  if (!incomingList) return fail("that servers.dat has no server list");

  NBTRoot root{.Type = NBTCompound, .Name = "", .Value = {NBTCompoundValue{}}};
  // An empty existing file is not an error; the merge then writes a root holding only the new
  // list.
  if (!existing.empty()) root = FY_TRY(readNBT(existing));
  auto& tags = std::get<NBTCompoundValue>(root.Value.v);

  NBTTag* slot = nullptr;
  // There is no break here, so slot ends on the last "servers" tag, unlike the incoming search,
  // which takes the first.
  for (auto& tag : tags)
    if (tag.Name == "servers") slot = &tag;
  NBTListValue list{.Elem = NBTCompound, .Items = {}};
  // A "servers" slot of the wrong kind contributes no entries and is overwritten in place by the
  // merged list.
  if (slot && isListOfCompounds(*slot)) list.Items = std::move(std::get<NBTListValue>(slot->Value.v).Items);

  std::unordered_set<std::string> known;
  for (const auto& entry : list.Items)
    known.insert(serverIP(entry));
  MergedServers out;
  for (const auto& entry : incomingList->Items) {
    // The cap counts existing entries too: with 499 existing entries only one incoming entry is
    // added, and with 500 none are.
    if (list.Items.size() >= kServersDatMax) break;
    std::string ip = serverIP(entry);
    // insert doubles as the duplicate check, so of two incoming entries with the same address only
    // the first is added.
    if (ip.empty() || !known.insert(ip).second) continue;
    list.Items.push_back(entry);
    ++out.added;
  }

  NBTTag merged{.Type = NBTList, .Name = "servers", .Value = {std::move(list)}};
  if (slot)
    *slot = std::move(merged);
  else
    tags.push_back(std::move(merged));
  out.bytes = FY_TRY(writeNBT(root));
  return out;
}

} // namespace fy
