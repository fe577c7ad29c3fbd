/*
 * Runs both profile refreshes on a temporary launcher-ui/browser tree. The tests check which paths
 * are deleted, what the marker file holds, and that a matching marker stops a second clearing.
 */
#include "startup/browsercache.h"

#include "util/crypto.h"
#include "util/files.h"
#include "util/testing.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

// Fills both cache folders, adds a Local Storage folder that must survive, and creates both
// favicon files.
struct Profile {
  testing::TempDir dir;
  std::filesystem::path profile = dir / "launcher-ui/browser";
  Profile() {
    for (const char* sub : {"Default/Cache/data", "Default/Code Cache/js", "Default/Local Storage"})
      std::filesystem::create_directories(profile / sub);
    EXPECT_TRUE(writeFile(profile / "Default/Favicons", "db"));
    EXPECT_TRUE(writeFile(profile / "Default/Favicons-journal", "j"));
  }
};

TEST(WebCache, ClearedOnceThenMarked) {
  Profile p;
  refreshWebCache(p.profile);
  EXPECT_FALSE(std::filesystem::exists(p.profile / "Default/Cache"));
  EXPECT_FALSE(std::filesystem::exists(p.profile / "Default/Code Cache"));
  EXPECT_TRUE(std::filesystem::exists(p.profile / "Default/Local Storage"));
  EXPECT_EQ(*readFile(p.dir / "launcher-ui/web-cache.txt"), "revalidate-1\n");
  // The cache folder is recreated after the marker is written, so its survival proves the second
  // call skipped the removal.
  std::filesystem::create_directories(p.profile / "Default/Cache");
  refreshWebCache(p.profile);
  EXPECT_TRUE(std::filesystem::exists(p.profile / "Default/Cache")); // marked: left alone
}

TEST(WebCache, MarkerWithBlanksStillAccepted) {
  Profile p;
  // Blanks and a CRLF around the value still match after trimming, so nothing is cleared.
  ASSERT_TRUE(writeFile(p.dir / "launcher-ui/web-cache.txt", "  revalidate-1  \r\n"));
  refreshWebCache(p.profile);
  EXPECT_TRUE(std::filesystem::exists(p.profile / "Default/Cache"));
}

TEST(IconCache, ClearedWhenTheVersionChanges) {
  Profile p;
  std::string v = iconVersion("big", "small");
  EXPECT_EQ(v, sha256Hex("bigsmall").substr(0, 10));
  refreshIconCache(p.profile, v);
  EXPECT_FALSE(std::filesystem::exists(p.profile / "Default/Favicons"));
  EXPECT_FALSE(std::filesystem::exists(p.profile / "Default/Favicons-journal"));
  EXPECT_EQ(*readFile(p.dir / "launcher-ui/icon-version.txt"), v + "\n");
  ASSERT_TRUE(writeFile(p.profile / "Default/Favicons", "db"));
  refreshIconCache(p.profile, v);
  EXPECT_TRUE(std::filesystem::exists(p.profile / "Default/Favicons"));
  // Changing only the first icon's bytes changes the version, so the favicon files are cleared
  // again.
  refreshIconCache(p.profile, iconVersion("new", "small"));
  EXPECT_FALSE(std::filesystem::exists(p.profile / "Default/Favicons"));
}

TEST(IconCache, MissingFilesAreNoFailureButAFolderInTheWayIs) {
  testing::TempDir dir;
  auto profile = dir / "launcher-ui/browser";
  // With no profile at all, removal finds nothing, which counts as success, and the marker's
  // folder is created.
  refreshIconCache(profile, "0123456789");
  EXPECT_EQ(*readFile(dir / "launcher-ui/icon-version.txt"), "0123456789\n");

  testing::TempDir dir2;
  auto profile2 = dir2 / "launcher-ui/browser";
  // A non-empty folder named Favicons makes the removal fail with an error other than not found.
  std::filesystem::create_directories(profile2 / "Default/Favicons/inner"); // cannot be removed as a file
  refreshIconCache(profile2, "0123456789");
  EXPECT_FALSE(std::filesystem::exists(dir2 / "launcher-ui/icon-version.txt"));
}

} // namespace
} // namespace fy
