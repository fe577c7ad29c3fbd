// The command-history privacy filter.
#include "sync/history.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

TEST(CommandHistory, DropsWhatCouldCarryAPasswordAndKeepsTheRest) {
  struct Case {
    std::string line;
    bool secret;
  } cases[] = {
      {"/LOGIN pw", true},
      {"/l pw", true},
      {"/authme:login pw", true}, // namespaced
      {"/lgoin pw", true},        // two neighbours swapped: one edit
      {"/regster a a", true},     // one letter missing
      {"/regstr a a", true},      // two missing: still within register's 2
      {"/  login pw", true},      // blanks after the slash
      {"  /Senha x", true},
      {"/msg bob my password is x", true},
      {"/msg bob hello", false},
      {"/logout", false}, // 2 from login, 1 allowed
      {"/logs", false},
      {"/home", false},
      {"/spawn", false},
      {"/", false},
      {"", false},
      {"/l\u00f6gin x", true}, // one code point changed, though two bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(secretCommand(c.line), c.secret) << c.line;
}

TEST(CommandHistory, OsaCountsCodePointsAndNeighbourSwaps) {
  EXPECT_EQ(osaDistance("CA", "ABC"), 3); // a swap and an insertion would edit one substring twice
  EXPECT_EQ(osaDistance("login", "lgoin"), 1);
  EXPECT_EQ(osaDistance("", "abc"), 3);
  EXPECT_EQ(osaDistance("\u00e9t\u00e9", "ete"), 2);
  EXPECT_EQ(osaDistance("\u00e9", "e\u0301"), 2);
}

TEST(CommandHistory, CleanKeepsEachCommandOnceAtItsLastUse) {
  std::string in = "/home\r\n/spawn\nchat line\n/login secret\n/home\n/warp a\u00a7b\n/bad\x01\n/ok\xff\n"
                   "/home\n  /spawn  \n/tpa x\n/";
  EXPECT_EQ(cleanCommandHistory(in), "/home\n/spawn\n/tpa x\n");
  EXPECT_EQ(cleanCommandHistory("/login a\nhello\n"), "");
  std::string longLine = "/" + std::string(256, 'a');
  EXPECT_EQ(cleanCommandHistory(longLine + "\n/" + std::string(255, 'b')),
            "/" + std::string(255, 'b') + "\n");
}

TEST(CommandHistory, KeepsTheNewestHundred) {
  std::string in;
  for (int i = 0; i < 150; ++i)
    in += "/cmd" + std::to_string(i) + "\n";
  std::string want;
  for (int i = 50; i < 150; ++i)
    want += "/cmd" + std::to_string(i) + "\n";
  EXPECT_EQ(cleanCommandHistory(in), want);
}

} // namespace
} // namespace fy
