#include "install/security.h"

#include "util/files.h"
#include "util/testing.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace fy {
namespace {

TEST(SafeJoin, Table) {
  const std::filesystem::path dir = "/game/natives";
  struct Case {
    const char* name;
    const char* want; // nullptr: refused
  };
  const Case cases[] = {
      {"lwjgl.so", "/game/natives/lwjgl.so"},
      {"a\\b.txt", "/game/natives/a/b.txt"},
      {"a/./b", "/game/natives/a/b"},
      {"com5.txt", "/game/natives/com5.txt"},
      {"lpt9", "/game/natives/lpt9"},
      {"a/..b", "/game/natives/a/..b"},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"a/../x", nullptr}, // ".." is refused as a segment even when it stays inside
      {"..\\x", nullptr},
      {"C:/x", nullptr},
      {"c:x", nullptr},
      {"/x", nullptr},
      {"\\x", nullptr},
      {"", nullptr},
      {"con", nullptr},
      {"nul.txt", nullptr},
      {"sub/Com1.log", nullptr},
      {"AUX", nullptr},
      {"prn.a.b", nullptr},
      {"lpt3.dat", nullptr},
  };
  for (const auto& c : cases) {
    auto r = safeJoin(dir, c.name);
    if (c.want) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text;
      EXPECT_EQ(r->string(), c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, std::string("unsafe path in archive: ") + c.name);
    }
  }
}

TEST(ZipBudget, CountsSizesAndLinks) {
  std::vector<ZipEntry> ok{{"a", kMaxArchiveUnpacked - 1}, {"b", 1}};
  EXPECT_TRUE(checkZipBudget(ok));
  ok.push_back({"c", 1});
  auto big = checkZipBudget(ok);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "archive is too large when unpacked");
  // Sizes near the top of the range must not wrap around.
  EXPECT_FALSE(checkZipBudget({{"a", UINT64_MAX}, {"b", 2}}));

  std::vector<ZipEntry> many(kMaxArchiveEntries + 1, ZipEntry{"f", 0});
  auto count = checkZipBudget(many);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().text, "archive has too many entries (50001)");
  many.pop_back();
  EXPECT_TRUE(checkZipBudget(many));

  // Links are the unpacker's to skip: a runtime archive carries them and must still install.
  EXPECT_TRUE(checkZipBudget({{"natives/liblwjgl.so", 10, false, true}}));
}

TEST(LimitedCopy, LyingDeclaredSize) {
  std::string source(1000, 'x');
  size_t pos = 0;
  ReadChunk reader = [&](char* buf, size_t n) -> Result<size_t> {
    size_t k = std::min(n, source.size() - pos);
    std::memcpy(buf, source.data() + pos, k);
    pos += k;
    return k;
  };
  std::string out;
  WriteChunk writer = [&](std::string_view s) -> Result<> {
    out.append(s);
    return {};
  };
  auto exact = limitedCopy(writer, reader, 1000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, 1000u);
  pos = 0;
  out.clear();
  auto lying = limitedCopy(writer, reader, 10);
  ASSERT_FALSE(lying);
  EXPECT_EQ(lying.error().text, "archive entry is larger than declared");
  EXPECT_EQ(out.size(), 11u); // never more than declared + 1 read
}

// An archive written the way a hostile one would be: names as given, one entry a symbolic link.
std::filesystem::path hostileZip(const testing::TempDir& dir) {
  auto path = dir / "hostile.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  static const std::string body = "payload";
  for (const char* name : {"ok/file.txt", "../escape.txt", "/abs.txt", "C:/drive.txt", "aux.txt", "link"}) {
    zip_source_t* src = zip_source_buffer(za, body.data(), body.size(), 0);
    zip_int64_t idx = zip_file_add(za, name, src, ZIP_FL_ENC_RAW);
    if (std::string(name) == "link")
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
  }
  zip_close(za);
  return path;
}

TEST(HostileArchive, NamesAreRefusedAndLinksSeen) {
  testing::TempDir dir;
  auto zip = ZipReader::open(hostileZip(dir));
  ASSERT_TRUE(zip) << zip.error().text;
  ASSERT_TRUE(checkZipBudget(zip->entries()));
  EXPECT_TRUE(zip->entries().back().isLink);
  std::vector<std::string> refused;
  for (const auto& e : zip->entries())
    if (!safeJoin(dir / "out", e.name)) refused.push_back(e.name);
  EXPECT_EQ(refused, (std::vector<std::string>{"../escape.txt", "/abs.txt", "C:/drive.txt", "aux.txt"}));
  // Unpacked as an installer would: every entry whose name joins is written. Only the safe one lands, and
  // nothing beside the target folder (where "../escape.txt" would go) is touched.
  for (size_t i = 0; i < zip->entries().size(); ++i) {
    const auto& e = zip->entries()[i];
    if (e.isLink) continue; // skipped, as every unpacker does
    if (auto target = safeJoin(dir / "out", e.name)) {
      ASSERT_TRUE(extractEntry(*zip, i, *target)) << e.name;
    }
  }
  EXPECT_EQ(*readFile(dir / "out" / "ok" / "file.txt"), "payload");
  EXPECT_FALSE(std::filesystem::exists(dir / "escape.txt"));
  std::vector<std::string> written;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path()))
    if (f.is_regular_file()) written.push_back(std::filesystem::relative(f.path(), dir.path()).string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"hostile.zip", "out/ok/file.txt"}));
}

TEST(HostileArchive, NotAnArchive) {
  testing::TempDir dir;
  ASSERT_TRUE(writeFile(dir / "page.jar", "<html>404</html>"));
  auto z = ZipReader::open(dir / "page.jar");
  ASSERT_FALSE(z);
  EXPECT_FALSE(z.error().text.empty());
}

} // namespace
} // namespace fy
