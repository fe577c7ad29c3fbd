#include "platform/paths.h"
#include "platform/process.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

TEST(Paths, JoinClean) {
  struct Case {
    const char *base, *rel, *want;
  };
  const Case cases[] = {
      {"/home/a", ".ferrowynd", "/home/a/.ferrowynd"},
      {"/home/a", "/abs", "/home/a/abs"},
      {"/home/a/", "x/", "/home/a/x"},
      {"/home/a", "x/../y", "/home/a/y"},
      {"", ".ferrowynd", ".ferrowynd"},
      {"/home/a", "", "/home/a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joinClean(c.base, c.rel).string(), c.want) << c.base << " + " << c.rel;
}

TEST(Paths, ExeDirIsTheTestBinaryFolder) {
  EXPECT_TRUE(std::filesystem::exists(ExeDir() / "platform_test"));
  EXPECT_TRUE(exePath().is_absolute());
}

TEST(Process, RunsWithAnArgumentVector) {
  EXPECT_EQ(runAndWait({"true"}, std::chrono::seconds(5)).value_or(-1), 0);
  EXPECT_EQ(runAndWait({"sh", "-c", "exit 3"}, std::chrono::seconds(5)).value_or(-1), 3);
  // An argument with shell syntax is passed as is, never interpreted.
  EXPECT_EQ(runAndWait({"test", "a;false", "=", "a;false"}, std::chrono::seconds(5)).value_or(-1), 0);
  EXPECT_FALSE(runAndWait({"no-such-program-fy"}, std::chrono::seconds(5)));
  auto slow = runAndWait({"sleep", "5"}, std::chrono::milliseconds(100));
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().text.find("did not finish"), std::string::npos);
  EXPECT_TRUE(findOnPath("sh").is_absolute());
  EXPECT_TRUE(findOnPath("../sh").empty());
}

// A program that runs past its limit is ended then, not waited for: `sleep 30` under a 100 ms limit must
// come back long before it would have finished by itself.
TEST(Process, TimeOutEndsTheProgram) {
  auto start = std::chrono::steady_clock::now();
  auto slow = runAndWait({"sh", "-c", "sleep 30; true"}, std::chrono::milliseconds(100));
  ASSERT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

} // namespace
} // namespace fy
