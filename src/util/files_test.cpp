#include "util/files.h"
#include "util/testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fy {
namespace {

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ReplaceFile, WritesWithTheModeAndReplaces) {
  testing::TempDir dir;
  auto final = dir / "launcher.json";
  auto tmp = dir / "launcher.json.tmp";
  ASSERT_TRUE(replaceFile(final, tmp, "one", 0600));
  EXPECT_EQ(*readFile(final), "one");
  EXPECT_EQ(modeOf(final), 0600u);
  // A leftover temporary file with a wider mode must not leak its mode into the new file.
  ASSERT_TRUE(writeFile(tmp, "stale", 0666));
  ::chmod(tmp.c_str(), 0666);
  ASSERT_TRUE(replaceFile(final, tmp, "two", 0600));
  EXPECT_EQ(*readFile(final), "two");
  EXPECT_EQ(modeOf(final), 0600u);
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(ReplaceFile, FailureRemovesTheTemporaryFileAndKeepsTheOld) {
  testing::TempDir dir;
  auto final = dir / "target";
  fs::create_directories(final / "occupied"); // renaming a file over a non-empty folder fails
  auto tmp = dir / "target.tmp";
  auto r = replaceFile(final, tmp, "data", 0644);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("rename"), std::string::npos) << r.error().text;
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_TRUE(fs::is_directory(final / "occupied"));

  auto r2 = replaceFile(dir / "missing" / "x", dir / "missing" / "x.tmp", "data", 0644);
  ASSERT_FALSE(r2);
  EXPECT_NE(r2.error().text.find("open"), std::string::npos);
}

TEST(ReadFile, KindsAndLimits) {
  testing::TempDir dir;
  auto missing = readFile(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_NE(missing.error().text.find("no such file"), std::string::npos) << missing.error().text;

  ASSERT_TRUE(writeFile(dir / "f", std::string(100, 'x')));
  EXPECT_TRUE(readFile(dir / "f", 100));
  auto big = readFile(dir / "f", 99);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().is(ErrorKind::TooLarge));
  EXPECT_FALSE(readFile(dir.path())); // a folder is not a file
}

TEST(MakeDirs, CreatesParentsWithTheMode) {
  testing::TempDir dir;
  auto deep = dir / "a/b/c";
  ASSERT_TRUE(makeDirs(deep, 0700));
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_TRUE(makeDirs(deep, 0700)); // existing is fine
  ASSERT_TRUE(writeFile(dir / "file", "x"));
  EXPECT_FALSE(makeDirs(dir / "file" / "sub", 0755));

  // A whole-file write makes the folders it needs.
  ASSERT_TRUE(writeFile(dir / "new/deeper/f.json", "{}"));
  EXPECT_EQ(*readFile(dir / "new/deeper/f.json"), "{}");
  EXPECT_FALSE(writeFile(dir / "file" / "sub" / "f", "x")); // a file where a folder must be
}

} // namespace
} // namespace fy
