// The NBT reader and writer against a second implementation (prismarine-nbt) and its sample file, the
// reader's limits, and the merge of server lists.
#include "content/nbt.h"

#include "platform/process.h"
#include "util/files.h"
#include "util/json.h"
#include "util/testing.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

// The largest single allocation while tracking is on: a reader that trusts a declared count before
// checking it shows here even when it later refuses the input.
static std::atomic<bool> gTrackAlloc{false};
static std::atomic<size_t> gLargestAlloc{0};
// Pairs with the malloc below; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  // Each allocation's size is recorded while tracking is on, including allocations made by the
  // reader under test.
  if (gTrackAlloc && n > gLargestAlloc) gLargestAlloc = n;
  // A zero-byte request becomes one byte, because new must return a distinct non-null pointer even
  // for size zero.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
// The sized form also goes to free, so every delete matches the malloc in operator new.
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace fy {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Single spaces are skipped, and each following pair of hex digits becomes one byte. A lone last
// digit is dropped because the loop needs i + 1 < size.
std::string hex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

NBTTag tag(uint8_t type, std::string name, NBTVariant v) {
  return {type, std::move(name), {std::move(v)}};
}
NBTValue compound(NBTCompoundValue tags) {
  return {std::move(tags)};
}
NBTValue server(std::string name, std::string ip) {
  return compound({tag(NBTString, "name", std::move(name)), tag(NBTString, "ip", std::move(ip))});
}
NBTTag serverList(std::vector<NBTValue> items) {
  return tag(NBTList, "servers", NBTListValue{NBTCompound, std::move(items)});
}
// A failed write is reported through EXPECT and yields "", so the test that uses the fixture fails
// instead of crashing.
std::string file(NBTCompoundValue tags, std::string rootName = "") {
  auto out = writeNBT(NBTCompound, rootName, compound(std::move(tags)));
  EXPECT_TRUE(out) << out.error().text;
  return out.value_or("");
}

// prismarine-nbt's typed JSON of a value, to compare with what it reads from the same bytes.
const char* kTypeNames[] = {"end",       "byte",   "short", "int",      "long",     "float",    "double",
                            "byteArray", "string", "list",  "compound", "intArray", "longArray"};
// A long becomes [high, low] signed 32-bit halves: 1 << 40 gives [256, 0] and -1 gives [-1, -1].
Json longJSON(int64_t x) {
  return Json::array({static_cast<int32_t>(x >> 32), static_cast<int32_t>(static_cast<uint32_t>(x))});
}
// Builds the peer's typed JSON. Longs, including long arrays, go through longJSON, floats widen to
// double, and byte arrays use their raw data. Lists and compounds name their types through
// kTypeNames, indexed by tag number, so the table's order must follow the tag numbering. Every
// other alternative converts to Json directly.
Json peerValue(const NBTValue& v) {
  return std::visit(
      [](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return nullptr;
        else if constexpr (std::is_same_v<T, int64_t>)
          return longJSON(x);
        else if constexpr (std::is_same_v<T, float>)
          return static_cast<double>(x);
        else if constexpr (std::is_same_v<T, NBTBytes>)
          return x.data;
        else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          Json a = Json::array();
          for (auto l : x)
            a.push_back(longJSON(l));
          return a;
        } else if constexpr (std::is_same_v<T, NBTListValue>) {
          Json items = Json::array();
          for (const auto& i : x.Items)
            items.push_back(peerValue(i));
          // A list's element type appears once for the whole list; its items carry no type of
          // their own.
          return {{"type", kTypeNames[x.Elem]}, {"value", items}};
        } else if constexpr (std::is_same_v<T, NBTCompoundValue>) {
          Json o = Json::object();
          for (const auto& t : x)
            o[t.Name] = {{"type", kTypeNames[t.Type]}, {"value", peerValue(t.Value)}};
          return o;
        } else
          return x;
      },
      v.v);
}
Json peerRoot(const NBTRoot& r) {
  return {{"type", "compound"}, {"name", r.Name}, {"value", peerValue(r.Value)}};
}

// Each test gets its own temporary directory; the peer script is found relative to the source
// tree.
struct NBTPeer : ::testing::Test {
  testing::TempDir dir;
  std::string script = std::string(FY_SOURCE_DIR) + "/tests/peers/nbt.mjs";

  Result<Captured> node(std::vector<std::string> args) {
    args.insert(args.begin(), {"node", script});
    // The call is "node <script> <args...>" with a 30-second timeout; 64 << 20 is 64 MiB.
    return runCaptured(args, std::chrono::seconds(30), 64 << 20);
  }
  // What the peer reads from these bytes.
  Json peerRead(const std::string& bytes) {
    EXPECT_TRUE(writeFile(dir / "in.nbt", bytes));
    auto r = node({"read", (dir / "in.nbt").string()});
    // On failure the test records an EXPECT failure and gets a null Json, so the comparison that
    // follows also fails.
    EXPECT_TRUE(r && r->code == 0) << (r ? r->output : r.error().text);
    auto j = json::parse(r ? r->output : "");
    return j ? *j : Json();
  }
  // The bytes the peer writes for its typed JSON.
  std::string peerWrite(const Json& doc) {
    EXPECT_TRUE(writeFile(dir / "in.json", doc.dump()));
    auto r = node({"write", (dir / "in.json").string(), (dir / "out.nbt").string()});
    EXPECT_TRUE(r && r->code == 0) << (r ? r->output : r.error().text);
    return readFile(dir / "out.nbt").value_or("");
  }
};

Json peerServers(Json entries) {
  return {
      {"type", "compound"},
      {"name", ""},
      {"value", {{"servers", {{"type", "list"}, {"value", {{"type", "compound"}, {"value", entries}}}}}}}};
}
// Every entry has extra icon and acceptTextures tags, as the game writes them, so serverIP must
// find "ip" among other tags.
Json peerEntry(std::string name, std::string ip) {
  return {{"name", {{"type", "string"}, {"value", name}}},
          {"ip", {{"type", "string"}, {"value", ip}}},
          {"icon", {{"type", "string"}, {"value", "iVBORw0KGgo="}}},
          {"acceptTextures", {{"type", "byte"}, {"value", 1}}}};
}

TEST_F(NBTPeer, ReadsTheGameShapedServerListThePeerWrote) {
  std::string bytes = peerWrite(peerServers(
      {peerEntry("Ferrowynd ÅÄÖ", " Play.Ferrowynd.NET "), peerEntry("Local", "127.0.0.1:25570")}));
  auto root = readNBT(bytes);
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_EQ(peerRoot(*root), peerRead(bytes));
  // Index 0 is the only tag peerServers puts in the root, the "servers" list.
  const auto& list = std::get<NBTListValue>(std::get<NBTCompoundValue>(root->Value.v)[0].Value.v);
  ASSERT_EQ(list.Items.size(), 2u);
  EXPECT_EQ(serverIP(list.Items[0]), "play.ferrowynd.net");
  EXPECT_EQ(serverIP(list.Items[1]), "127.0.0.1:25570");
  // Rewriting what was read must reproduce the peer's bytes exactly, not just an equal tree.
  EXPECT_EQ(writeNBT(*root).value_or(""), bytes);

  // The peer writes plain UTF-8, whose four-byte form the game's format never holds.
  EXPECT_FALSE(readNBT(peerWrite(peerServers({peerEntry("Smile 😀", "a.example")}))));
}

TEST_F(NBTPeer, PeerReadsEveryTagTypeWeWrite) {
  // Values sit at the limits of their types, and the set includes an empty End-typed list, a list
  // of lists and a nested compound, so the peer's reading checks sign handling and nesting as well
  // as each tag type.
  NBTCompoundValue tags = {
      tag(NBTByte, "byte", int8_t{-128}),
      tag(NBTShort, "short", int16_t{-32768}),
      tag(NBTInt, "int", int32_t{-2147483647 - 1}),
      tag(NBTLong, "long", int64_t{-1234567890123456789}),
      tag(NBTFloat, "float", 0.15625f),
      tag(NBTDouble, "double", -1.0e300),
      tag(NBTByteArray, "bytes", NBTBytes{{0, -1, 127, -128}}),
      tag(NBTString, "text", std::string("Ærøskøbing ✓ §a")),
      tag(NBTList, "ints", NBTListValue{NBTInt, {{int32_t{1}}, {int32_t{-2}}}}),
      tag(NBTList, "empty", NBTListValue{NBTEnd, {}}),
      tag(NBTList, "lists", NBTListValue{NBTList, {{NBTListValue{NBTString, {{std::string("x")}}}}}}),
      tag(NBTCompound, "nested", NBTCompoundValue{tag(NBTString, "k", std::string("v"))}),
      tag(NBTIntArray, "intArray", std::vector<int32_t>{7, -7}),
      tag(NBTLongArray, "longArray", std::vector<int64_t>{int64_t{1} << 40, -1}),
  };
  NBTRoot root{NBTCompound, "Level", compound(tags)};
  auto bytes = writeNBT(root);
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(peerRead(*bytes), peerRoot(root));
  auto back = readNBT(*bytes);
  ASSERT_TRUE(back);
  // Reading our bytes back and writing them again must give the same bytes.
  EXPECT_EQ(writeNBT(*back).value_or(""), *bytes);
}

TEST_F(NBTPeer, PeerSampleFileRoundTripsByteForByte) {
  auto bytes = readFile(fs::path(FY_SOURCE_DIR) / "node_modules/prismarine-nbt/sample/bigtest.nbt");
  // The sample file comes from the installed node modules, hence the hint to install them.
  ASSERT_TRUE(bytes) << "npm ci first";
  auto root = readNBT(*bytes);
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_EQ(root->Name, "Level");
  EXPECT_EQ(peerRoot(*root), peerRead(*bytes));
  auto again = writeNBT(*root);
  ASSERT_TRUE(again);
  // Comparing with == keeps a failure from printing both binary files in full.
  EXPECT_TRUE(*again == *bytes) << "the rewritten file differs";
}

TEST(NBT, ModifiedUTF8IsTheJavaForm) {
  std::string text = std::string("a\0b", 3) + "😀";
  // What Java's DataOutputStream.writeUTF gives for the text: the length, NUL as C0 80 and the emoji as two
  // three-byte surrogates.
  EXPECT_EQ(writeNBT(NBTString, "", {text}).value_or(""), hex("08 0000 000a 61 c080 62 eda0bd edb880"));
  EXPECT_EQ(decodeMUTF8(hex("61 c080 62 eda0bd edb880")), text);
  // A raw zero byte is accepted on reading, even though the writer always uses the two-byte form.
  EXPECT_EQ(decodeMUTF8(hex("00")), std::string(1, '\0')); // the raw byte is read as Java reads it
  EXPECT_EQ(decodeMUTF8(hex("eda0bd 41")), "\xEF\xBF\xBD"
                                           "A"); // an unpaired surrogate
  EXPECT_EQ(encodeMUTF8("\xff"), hex("efbfbd")); // invalid UTF-8 in memory
  // Each of these sequences must make decoding fail rather than be replaced.
  for (const char* bad : {"f09f9880", "80", "c0", "e080", "c041", "e08041", "f8808080"})
    EXPECT_FALSE(decodeMUTF8(hex(bad))) << bad;
}

TEST(NBT, WriterRefusesWhatItCannotEncode) {
  // 65535 bytes is the largest length the string's length field allows; one more byte is refused.
  EXPECT_TRUE(writeNBT(NBTString, "", {std::string(65535, 'a')}));
  EXPECT_EQ(writeNBT(NBTString, "", {std::string(65536, 'a')}).error().text, "NBT string too long");
  // "é" takes two bytes: the limit is on the encoded length.
  std::string e;
  // 32768 two-byte characters encode to 65536 bytes, one over the limit, although the text has
  // only 32768 characters.
  for (int i = 0; i < 32768; ++i)
    e += "é";
  EXPECT_EQ(writeNBT(NBTString, "", {e}).error().text, "NBT string too long");
  std::string mismatch = "NBT value doesn't match its tag";
  // Each case pairs a tag type with the wrong kind of value: a string as an int, a byte in an int
  // list, items in an End list, an End tag inside a compound, and an int32 under a short tag.
  EXPECT_EQ(writeNBT(NBTInt, "", {std::string("3")}).error().text, mismatch);
  EXPECT_EQ(writeNBT(NBTList, "", {NBTListValue{NBTInt, {{int8_t{1}}}}}).error().text, mismatch);
  EXPECT_EQ(writeNBT(NBTList, "", {NBTListValue{NBTEnd, {{int8_t{1}}}}}).error().text, mismatch);
  EXPECT_EQ(writeNBT(NBTCompound, "", compound({tag(NBTEnd, "x", {})})).error().text, mismatch);
  EXPECT_EQ(writeNBT(NBTCompound, "", compound({tag(NBTShort, "x", int32_t{1})})).error().text, mismatch);
}

// A root compound "" holding one tag.
std::string rootWith(std::string_view tagBytes) {
  return hex("0a 0000") + std::string(tagBytes) + hex("00");
}
// `depth` compounds, the root included.
std::string nestedCompounds(int depth) {
  std::string s = hex("0a 0000");
  for (int i = 1; i < depth; ++i)
    s += hex("0a 0000");
  // One terminator byte for each compound closes them from the innermost out.
  return s + std::string(depth, '\0');
}
// The root holding lists of lists, `depth` levels in all.
std::string nestedLists(int depth) {
  std::string s = hex("0a 0000 09 0000");
  // The root and the outer list count as two levels, so the loop adds depth - 2 more. The
  // innermost list is an empty End list, the form the "list of End, count 0" case accepts.
  for (int i = 2; i < depth; ++i)
    s += hex("09 00000001");
  return s + hex("00 00000000") + hex("00");
}

TEST(NBT, ReaderLimits) {
  std::string valid = file({tag(NBTInt, "n", int32_t{1}), serverList({server("A", "a.example")})});
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"root compound", valid, true},
      {"root is a string", hex("08 0000 0001 41"), false},
      {"root is End", hex("00"), false},
      {"empty input", "", false},
      {"depth 32 of compounds", nestedCompounds(32), true},
      {"depth 33 of compounds", nestedCompounds(33), false},
      {"depth 32 of lists", nestedLists(32), true},
      {"depth 33 of lists", nestedLists(33), false},
      {"tag type 13", rootWith(hex("0d 0000")), false},
      {"list of type 13", rootWith(hex("09 0000 0d 00000000")), false},
      {"list of End, count 0", rootWith(hex("09 0000 00 00000000")), true},
      {"list of End, count -1", rootWith(hex("09 0000 00 ffffffff")), true},
      {"list of End, count 1", rootWith(hex("09 0000 00 00000001")), false},
      {"list of ints, count -1", rootWith(hex("09 0000 03 ffffffff")), false},
      {"byte array, count -1", rootWith(hex("07 0000 ffffffff")), false},
      {"int array past the end", rootWith(hex("0b 0000 00000002 00000001")), false},
      {"string past the end", rootWith(hex("08 0000 0005 4142")), false},
      {"a name of four-byte UTF-8", rootWith(hex("01 0004 f09f9880 01")), false},
      {"budget: 1,048,574 bytes", rootWith(hex("07 0000 000ffffe") + std::string(1048574, 'x')), true},
      {"budget: 1,048,575 bytes", rootWith(hex("07 0000 000fffff") + std::string(1048575, 'x')), false},
      {"4 MiB with trailing bytes", valid + std::string(kNBTMaxInput - valid.size(), '\0'), true},
      {"over 4 MiB", valid + std::string(kNBTMaxInput + 1 - valid.size(), '\0'), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readNBT(c.bytes).has_value(), c.ok) << c.what;
  // Every strict prefix of a valid file, the empty one included, must fail with the single error
  // text.
  for (size_t n = 0; n < valid.size(); ++n)
    EXPECT_EQ(readNBT(valid.substr(0, n)).error().text, "not a valid NBT file") << "cut at " << n;
}

TEST(NBT, DeclaredCountsAreRefusedBeforeAllocation) {
  // 2,000,000 ints, and 1,000,000 compounds (within the budget), each declared in a 20-byte file.
  for (std::string bytes : {rootWith(hex("09 0005 6c6973743a 03 001e8480")) + "...",
                            rootWith(hex("09 0005 6c6973743a 0a 000f4240")) + "..."}) {
    ASSERT_LE(bytes.size(), 21u);
    gLargestAlloc = 0;
    // Tracking covers only the read and is off again before the checks, so allocations made by
    // gtest are not counted.
    gTrackAlloc = true;
    auto r = readNBT(bytes);
    gTrackAlloc = false;
    EXPECT_FALSE(r);
    // Any buffer reserved for the declared count would show up here, even though the read fails.
    EXPECT_LT(gLargestAlloc.load(), 4096u);
  }
}

// Addresses s0.example, s1.example and so on are all distinct, so none of them is merged away as a
// duplicate.
std::vector<NBTValue> servers(int n) {
  std::vector<NBTValue> out;
  for (int i = 0; i < n; ++i)
    out.push_back(server("S" + std::to_string(i), "s" + std::to_string(i) + ".example"));
  return out;
}

TEST(ServersDat, MergeAddsOnlyNewAddresses) {
  std::string existing = file({serverList({server("Ours", "play.example.net")})});
  NBTValue noIP = compound({tag(NBTString, "name", std::string("nameless"))});
  NBTValue numericIP = compound({tag(NBTInt, "ip", int32_t{1})});
  // Case and surrounding spaces do not make a new address, and entries with no "ip" or a numeric
  // one are skipped. With nothing added, the output equals the existing file byte for byte.
  std::string same = file({serverList(
      {server("Dup", "play.example.net"), server("Caps", "  PLAY.Example.NET "), noIP, numericIP})});
  auto m = mergeServersDat(existing, same);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->added, 0);
  EXPECT_EQ(m->bytes, existing);

  // NEW.example repeats new.example within the incoming list, so 2 entries are added, not 3; the
  // port stays part of the address.
  std::string incoming = file({serverList({server("New", "new.example"), server("New again", "NEW.example"),
                                           server("Other", "other.example:25570")})});
  m = mergeServersDat(existing, incoming);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->added, 2);
  EXPECT_EQ(m->bytes, file({serverList({server("Ours", "play.example.net"), server("New", "new.example"),
                                        server("Other", "other.example:25570")})}));
}

TEST(ServersDat, MergeKeepsTheRestOfTheExistingFile) {
  NBTValue entry =
      compound({tag(NBTString, "ip", std::string("new.example")), tag(NBTByte, "hidden", int8_t{1}),
                tag(NBTString, "icon", std::string("iVBOR"))});
  std::string incoming = file({tag(NBTString, "other", std::string("x")), serverList({entry})}, "in");

  // An empty file becomes an unnamed root with only the list; the entry is copied whole.
  auto m = mergeServersDat("", incoming);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->bytes, file({serverList({entry})}));

  // The root's name and its other tags stay where they were; the last "servers" is the list extended.
  std::string existing =
      file({tag(NBTInt, "before", int32_t{7}), serverList({server("First", "first.example")}),
            serverList({server("Old", "old.example")}), tag(NBTLong, "after", int64_t{9})},
           "game");
  m = mergeServersDat(existing, incoming);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes,
            file({tag(NBTInt, "before", int32_t{7}), serverList({server("First", "first.example")}),
                  serverList({server("Old", "old.example"), entry}), tag(NBTLong, "after", int64_t{9})},
                 "game"));

  // A "servers" that is not a list of compounds is replaced in its place.
  existing = file({tag(NBTString, "servers", std::string("junk")), tag(NBTByte, "after", int8_t{1})});
  m = mergeServersDat(existing, incoming);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes, file({serverList({entry}), tag(NBTByte, "after", int8_t{1})}));
}

TEST(ServersDat, MergeStopsAt500Entries) {
  std::string incoming = file({serverList({server("New", "new.example"), server("Newer", "newer.example")})});
  // With 500 existing entries nothing is added. With 499, only "New" fits and "Newer" is dropped.
  auto full = mergeServersDat(file({serverList(servers(500))}), incoming);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->added, 0);
  auto one = mergeServersDat(file({serverList(servers(499))}), incoming);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->added, 1);
  auto all = servers(499);
  all.push_back(server("New", "new.example"));
  EXPECT_EQ(one->bytes, file({serverList(all)}));
}

TEST(ServersDat, MergeErrors) {
  std::string good = file({serverList({server("A", "a.example")})});
  struct Case {
    const char* what;
    std::string existing, incoming, error;
  } cases[] = {
      {"incoming not NBT", good, "junk", "not a valid NBT file"},
      {"existing not NBT", "junk", good, "not a valid NBT file"},
      {"incoming without servers", good, file({tag(NBTInt, "x", int32_t{1})}),
       "that servers.dat has no server list"},
      {"incoming servers of strings", good,
       file({tag(NBTList, "servers", NBTListValue{NBTString, {{std::string("a.example")}}})}),
       "that servers.dat has no server list"},
      {"first servers not a list", good,
       file({tag(NBTInt, "servers", int32_t{1}), serverList({server("A", "a.example")})}),
       "that servers.dat has no server list"},
  };
  for (const auto& c : cases) {
    auto m = mergeServersDat(c.existing, c.incoming);
    ASSERT_FALSE(m) << c.what;
    EXPECT_EQ(m.error().text, c.error) << c.what;
  }
}

} // namespace
} // namespace fy
