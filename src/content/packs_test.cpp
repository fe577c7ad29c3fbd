#include "content/packs.h"

#include "util/files.h"
#include "util/testing.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

namespace fs = std::filesystem;

// The stock game's list names packs by their file in resourcepacks; a name with a path in it, or the folder
// itself, is none of the packs the import brings over, even when something of that name exists below the
// game's resourcepacks.
TEST(PackImport, TheEnabledListTakesOnlyPlainPackNames) {
  testing::TempDir dir;
  const fs::path stock = dir / "minecraft", game = dir / "game";
  auto pack = [](const fs::path& folder) {
    ASSERT_TRUE(makeDirs(folder, 0755));
    ASSERT_TRUE(writeFile(folder / "pack.mcmeta", R"({"pack": {"pack_format": 1}})"));
  };
  pack(stock / "resourcepacks/Old");
  pack(game / "resourcepacks/sub/Deep");
  ASSERT_TRUE(writeFile(stock / "options.txt",
                        R"(resourcePacks:["file/Old","sub/Deep","sub\\Deep",".","..","file/."])"
                        "\n"));
  auto done = ImportResourcePacks(game, {stock});
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->copied, std::vector<std::string>{"Old"});
  EXPECT_EQ(done->enabled, std::vector<std::string>{"Old"});
  EXPECT_EQ(readFile(game / "options.txt").value_or(""), "resourcePacks:[\"Old\"]\n");
}

} // namespace
} // namespace fy
