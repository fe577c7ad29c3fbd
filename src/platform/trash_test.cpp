/*
 * Tests moveToTrash against a trash that XDG_DATA_HOME redirects into a temporary folder. The
 * Trash fixture sets that variable, creates the source folder and offers helpers to read, write
 * and count entries, and infoFields parses a .trashinfo body. Each test creates items under src,
 * trashes them, then checks files/ and info/ on disk. Together they cover escaping in Path=, the
 * local deletion date, folder permissions, collisions with leftover entries, folders given with a
 * trailing slash, symbolic links, missing items and items on another file system.
 */
#include "platform/trash.h"
#include "util/files.h"
#include "util/testing.h"

#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace fy {
namespace {

namespace fs = std::filesystem;

// Members are built in declaration order, so tmp exists before data points XDG_DATA_HOME into it.
class Trash : public ::testing::Test {
protected:
  fy::testing::TempDir tmp;
  // moveToTrash reads this variable, so the files and info paths below are exactly where the trash
  // lands.
  fy::testing::ScopedEnv data{"XDG_DATA_HOME", (tmp / "data").string()};
  fs::path src = tmp / "src";
  fs::path files = tmp / "data" / "Trash" / "files";
  fs::path info = tmp / "data" / "Trash" / "info";

  void SetUp() override { fs::create_directories(src); }

  // A missing file yields "<unreadable>", so a comparison fails with a readable value instead of
  // throwing.
  static std::string slurp(const fs::path& p) { return readFile(p).value_or("<unreadable>"); }
  static void put(const fs::path& p, const std::string& text) { ASSERT_TRUE(writeFile(p, text)); }
  size_t count(const fs::path& dir) const {
    std::error_code ec;
    // A folder that was never created counts as 0, so tests can check that no trash was made at
    // all.
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
};

// The lines after "[Trash Info]" as key -> value.
std::map<std::string, std::string> infoFields(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  // The first line must be the group header; later lines without '=' are skipped.
  std::getline(in, line);
  EXPECT_EQ(line, "[Trash Info]");
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    // Splits at the first '=', so a value that holds '=' stays whole.
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

TEST_F(Trash, MovesTheFileAndRecordsWhereItCameFrom) {
  struct Case {
    const char* name;
    const char* encoded; // the name as it must appear at the end of Path=
  };
  // Each byte outside the unreserved set becomes %XX: in "100% sure", '%' is 0x25 and becomes
  // "%25" and the space becomes "%20". Multibyte UTF-8 characters are escaped one byte at a time.
  const Case cases[] = {
      {"plain-name_1.0~", "plain-name_1.0~"}, {"with space.txt", "with%20space.txt"},
      {"100% sure", "100%25%20sure"},         {"na\xC3\xAFve \xE2\x9C\x93", "na%C3%AFve%20%E2%9C%93"},
      {"a#b?c&d+e", "a%23b%3Fc%26d%2Be"},
  };
  // The source folder itself has characters to escape, and Path= must hold the real absolute place.
  fs::path dir = src / "my saves";
  fs::create_directories(dir);
  // canonical resolves links in the temporary path, as realpath does inside moveToTrash.
  std::string dirPrefix = fs::canonical(dir).string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(dir / c.name, c.name);
    auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(moveToTrash(dir / c.name)) << c.name;
    EXPECT_FALSE(fs::exists(dir / c.name));
    EXPECT_EQ(slurp(files / c.name), c.name);
    auto f = infoFields(slurp(info / (std::string(c.name) + ".trashinfo")));
    std::string wantDir;
    // Only spaces are escaped in the expected prefix, which holds while the temporary path has no
    // other characters to escape.
    for (char ch : dirPrefix)
      wantDir += ch == ' ' ? std::string("%20") : std::string(1, ch);
    EXPECT_EQ(f["Path"], wantDir + "/" + c.encoded);

    std::tm tm{};
    std::istringstream date(f["DeletionDate"]);
    date >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    ASSERT_FALSE(date.fail()) << f["DeletionDate"];
    // After the seconds nothing may remain: no zone and no fraction.
    EXPECT_TRUE(date.peek() == EOF) << "no zone or fraction: " << f["DeletionDate"];
    // -1 lets mktime decide daylight saving from the date itself, so the local time converts back
    // to the right instant.
    tm.tm_isdst = -1;
    auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    EXPECT_LT(std::chrono::abs(when - before), std::chrono::seconds(5))
        << "local time: " << f["DeletionDate"];
  }
  struct stat st {};
  ASSERT_EQ(::stat(info.c_str(), &st), 0);
  // Only the permission bits are compared; makeDirs created both folders with 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(files.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Trash, SameNameTwiceKeepsBoth) {
  put(src / "world.dat", "first");
  ASSERT_TRUE(moveToTrash(src / "world.dat"));
  put(src / "world.dat", "second");
  ASSERT_TRUE(moveToTrash(src / "world.dat"));

  // The second item lands as world.dat.2, and both info files name the same original Path.
  ASSERT_EQ(count(files), 2u);
  ASSERT_EQ(count(info), 2u);
  std::set<std::string> contents;
  for (const auto& e : fs::directory_iterator(files)) {
    contents.insert(slurp(e.path()));
    auto f = infoFields(slurp(info / (e.path().filename().string() + ".trashinfo")));
    EXPECT_EQ(f["Path"], fs::canonical(src).string() + "/world.dat");
  }
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

TEST_F(Trash, NeverReplacesAnEntryLeftWithoutItsInfoFile) {
  // A crash or another program can leave files/<name> without info/<name>.trashinfo; a plain rename would
  // replace a file there, and a folder would replace an empty folder.
  fs::create_directories(files / "mods");
  put(files / "world.dat", "old");
  fs::create_directories(src / "mods");
  put(src / "mods" / "a.jar", "jar");
  put(src / "world.dat", "new");

  ASSERT_TRUE(moveToTrash(src / "mods"));
  ASSERT_TRUE(moveToTrash(src / "world.dat"));
  // For each item, name 1 gets its info file, the rename finds the leftover and fails with EEXIST,
  // and that info file is removed before trying name .2. This leaves exactly two info files.
  EXPECT_TRUE(fs::is_empty(files / "mods"));
  EXPECT_EQ(slurp(files / "world.dat"), "old");
  EXPECT_EQ(slurp(files / "mods.2" / "a.jar"), "jar");
  EXPECT_EQ(slurp(files / "world.dat.2"), "new");
  EXPECT_EQ(count(info), 2u);
  EXPECT_TRUE(fs::exists(info / "mods.2.trashinfo"));
  EXPECT_TRUE(fs::exists(info / "world.dat.2.trashinfo"));
}

TEST_F(Trash, TrashesAFolderWhole) {
  fs::create_directories(src / "instance" / "saves" / "w1");
  put(src / "instance" / "saves" / "w1" / "level.dat", "lvl");
  put(src / "instance" / "options.txt", "opt");
  // A trailing slash names the same folder.
  ASSERT_TRUE(moveToTrash((src / "instance").string() + "/"));
  EXPECT_FALSE(fs::exists(src / "instance"));
  EXPECT_EQ(slurp(files / "instance" / "saves" / "w1" / "level.dat"), "lvl");
  EXPECT_EQ(slurp(files / "instance" / "options.txt"), "opt");
  EXPECT_TRUE(fs::exists(info / "instance.trashinfo"));
}

TEST_F(Trash, MovesASymbolicLinkNotItsTarget) {
  put(src / "target.txt", "keep me");
  fs::create_symlink(src / "target.txt", src / "link");
  ASSERT_TRUE(moveToTrash(src / "link"));
  EXPECT_EQ(slurp(src / "target.txt"), "keep me");
  // symlink_status checks the link itself, since exists on the link would follow it to the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(src / "link")));
  EXPECT_TRUE(fs::is_symlink(files / "link"));
}

TEST_F(Trash, MissingItemIsAnErrorAndLeavesNoInfo) {
  auto r = moveToTrash(src / "ghost.txt");
  ASSERT_FALSE(r);
  // rfind at position 0 checks that the message starts with this prefix.
  EXPECT_EQ(r.error().text.rfind("couldn't move ghost.txt to the Trash: ", 0), 0u) << r.error().text;
  EXPECT_EQ(count(info), 0u);
  EXPECT_EQ(count(files), 0u);
}

TEST_F(Trash, OtherFileSystemLeavesTheItemInPlace) {
  struct stat a {
  }, b{};
  // On one device the rename would succeed, so the EXDEV path could not be reached.
  if (::stat("/dev/shm", &b) != 0 || ::stat(tmp.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "/dev/shm is not a separate file system from the temporary folder here";
  char tmpl[] = "/dev/shm/fy-trash-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  fs::path other = tmpl;
  put(other / "far.txt", "far");

  auto r = moveToTrash(other / "far.txt");
  // Reads the content and removes the folder before any ASSERT, so a failed check does not leave
  // the folder behind in /dev/shm.
  std::string content = slurp(other / "far.txt");
  fs::remove_all(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "couldn't move far.txt to the Trash: it is on another file system than the Trash");
  EXPECT_EQ(content, "far");
  EXPECT_EQ(count(info), 0u);
  EXPECT_EQ(count(files), 0u);
}

} // namespace
} // namespace fy
