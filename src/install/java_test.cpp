// Finding Java: the version banner, the probe with its time limit, and the search order.
#include "install/java.h"

#include "util/files.h"
#include "util/testing.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fy {
namespace {

namespace fs = std::filesystem;

// A stand-in `java` that prints `banner` on stderr and notes each run in `runs`.
void fakeJava(const fs::path& path, const std::string& banner, const fs::path& runs = {}) {
  fs::create_directories(path.parent_path());
  std::string script = "#!/bin/sh\n";
  if (!runs.empty()) script += "echo \"$0\" >> '" + runs.string() + "'\n";
  script += "printf '%s\\n' '" + banner + "' >&2\n";
  ASSERT_TRUE(writeFile(path, script, 0755));
}

const std::string kJava8 = "openjdk version \"1.8.0_392\"\nOpenJDK Runtime Environment (build 1.8.0_392-b08)";
const std::string kJava17 = "openjdk version \"17.0.2\" 2022-01-18";

TEST(ParseJavaVersion, ReadsTheQuotedVersionAndItsMajor) {
  struct Case {
    std::string output, version;
    int major;
  } cases[] = {
      {kJava8, "1.8.0_392", 8},
      {kJava17, "17.0.2", 17},
      {"java version \"1.8.0-internal\"", "1.8.0-internal", 8},
      {"openjdk version \"21\" 2023-09-19", "21", 21},
      {"version \"1\"", "1", 1},         // nothing after the 1 to stand in for it
      {"version \"abc.8\"", "abc.8", 0}, // a first field that is not a number
      {"version \"\" then version \"11.0.1\"", "11.0.1", 11},
      {"Error: could not create the Java Virtual Machine.", "", 0},
      {"version 1.8.0", "", 0},
  };
  for (const auto& c : cases) {
    auto [version, major] = ParseJavaVersion(c.output);
    EXPECT_EQ(version, c.version) << c.output;
    EXPECT_EQ(major, c.major) << c.output;
  }
}

TEST(ProbeJava, ReadsWhatTheProgramPrints) {
  testing::TempDir dir;
  fakeJava(dir / "8/bin/java", kJava8);
  fakeJava(dir / "17/bin/java", kJava17);
  fakeJava(dir / "none/bin/java", "hello");
  fakeJava(dir / "named/java8.exe", kJava8);

  auto j8 = ProbeJava(dir / "8/bin/java");
  ASSERT_TRUE(j8) << j8.error().text;
  EXPECT_EQ(j8->Path, (dir / "8/bin/java").string());
  EXPECT_EQ(j8->Version, "1.8.0_392");
  EXPECT_EQ(j8->Major, 8);
  auto j17 = ProbeJava(dir / "17/bin/java");
  ASSERT_TRUE(j17);
  EXPECT_EQ(j17->Major, 17);

  struct Bad {
    fs::path path;
    std::string suffix;
  } bad[] = {
      {dir / "none/bin/java", " is not a Java runtime"},
      {dir / "missing/bin/java", " is not a Java runtime"},
      {dir / "named/java8.exe", " is not a Java executable"},
  };
  for (const auto& b : bad) {
    auto r = ProbeJava(b.path);
    ASSERT_FALSE(r) << b.path;
    EXPECT_EQ(r.error().text, b.path.string() + b.suffix);
  }
}

TEST(ProbeJava, AProgramThatHangsIsKilledWithEverythingItStarted) {
  testing::TempDir dir;
  auto java = dir / "bin/java";
  auto pidFile = dir / "child.pid";
  fs::create_directories(java.parent_path());
  ASSERT_TRUE(writeFile(java, "#!/bin/sh\nsleep 30 &\necho $! > '" + pidFile.string() + "'\nwait\n", 0755));

  auto before = std::chrono::steady_clock::now();
  auto r = ProbeJava(java, std::chrono::milliseconds(400));
  auto took = std::chrono::steady_clock::now() - before;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, java.string() + " is not a Java runtime");
  EXPECT_LT(took, std::chrono::seconds(5));

  // The probed program was reaped: this process has no child left, not even a zombie.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The program it started went with it.
  auto text = readFile(pidFile);
  ASSERT_TRUE(text && !text->empty());
  pid_t child = std::stoi(*text);
  auto gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  for (int i = 0; i < 200 && !gone(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone()) << "sleep " << child << " outlived the probe";
}

struct JavaTree : ::testing::Test {
  testing::TempDir dir;
  fs::path game = dir / "game", jvm = dir / "usr-lib-jvm", opt = dir / "opt", runs = dir / "runs.txt";
  JavaRoots roots{.home = dir / "home", .vendorFolders = {jvm, opt}};

  void SetUp() override {
    for (auto name : {"java-17-openjdk-amd64", "java-1.8.0-openjdk-amd64", "Temurin-JRE8", "zulu-8",
                      "default-java", "jdk8u392"})
      fs::create_directories(jvm / name);
    for (auto name : {"jdk-8.0.392.8-hotspot", "jdk-17.0.2", "google"})
      fs::create_directories(opt / name);
    ASSERT_TRUE(writeFile(jvm / "jdk-1.8-file", "not a folder"));
  }
  std::vector<std::string> probed() {
    std::vector<std::string> out;
    if (auto text = readFile(runs))
      for (auto& line : split(*text, '\n'))
        if (!line.empty()) out.push_back(line);
    return out;
  }
};

TEST_F(JavaTree, CandidatesComeInTheirFixedOrder) {
  roots.javaHome = dir / "jh";
  roots.onPath = "/usr/bin/java";
  std::vector<fs::path> want = {
      "/custom/bin/java",
      game / "runtime/java8/bin/java",
      dir / "home/.minecraft/runtime/jre-legacy/linux/jre-legacy/bin/java",
      jvm / "Temurin-JRE8/bin/java",
      jvm / "Temurin-JRE8/jre/bin/java",
      jvm / "java-1.8.0-openjdk-amd64/bin/java",
      jvm / "java-1.8.0-openjdk-amd64/jre/bin/java",
      jvm / "jdk8u392/bin/java",
      jvm / "jdk8u392/jre/bin/java",
      jvm / "zulu-8/bin/java",
      jvm / "zulu-8/jre/bin/java",
      opt / "jdk-8.0.392.8-hotspot/bin/java",
      opt / "jdk-8.0.392.8-hotspot/jre/bin/java",
      dir / "jh/bin/java",
      "/usr/bin/java",
  };
  EXPECT_EQ(javaCandidates(game, "/custom/bin/java", roots), want);

  // Without a configured path, a home, JAVA_HOME or a java on PATH, only the folders are left.
  auto bare = javaCandidates(game, "", JavaRoots{.vendorFolders = {dir / "absent", opt}});
  EXPECT_EQ(bare,
            (std::vector<fs::path>{game / "runtime/java8/bin/java", opt / "jdk-8.0.392.8-hotspot/bin/java",
                                   opt / "jdk-8.0.392.8-hotspot/jre/bin/java"}));
}

TEST_F(JavaTree, FindsTheFirstJava8ProbingEachPathOnce) {
  // A configured path that is not named like Java is passed over, as is a Java 17 in a Java 8 folder.
  fakeJava(dir / "x/java8.exe", kJava8, runs);
  fakeJava(jvm / "Temurin-JRE8/bin/java", kJava17, runs);
  fakeJava(jvm / "java-1.8.0-openjdk-amd64/jre/bin/java", kJava8, runs);
  roots.javaHome = jvm / "Temurin-JRE8";

  auto found = FindJava8(game, (dir / "x/java8.exe").string(), roots);
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(found->Path, (jvm / "java-1.8.0-openjdk-amd64/jre/bin/java").string());
  EXPECT_EQ(found->Version, "1.8.0_392");
  EXPECT_EQ(probed(), (std::vector<std::string>{(jvm / "Temurin-JRE8/bin/java").string(),
                                                (jvm / "java-1.8.0-openjdk-amd64/jre/bin/java").string()}));

  // The private runtime comes before the machine's Java; JAVA_HOME repeats the configured path and is not
  // probed again, while a path differing only in letter case is another file here.
  fs::remove(runs);
  auto lower = dir / "jh/bin/java";
  fakeJava(lower, kJava17, runs);
  fakeJava(game / "runtime/java8/bin/java", kJava17, runs);
  fakeJava(dir / "JH/bin/java", kJava8, runs);
  roots.vendorFolders = {};
  roots.javaHome = dir / "jh";
  roots.onPath = dir / "JH/bin/java";
  found = FindJava8(game, lower.string(), roots);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Path, (dir / "JH/bin/java").string());
  EXPECT_EQ(probed(), (std::vector<std::string>{lower.string(), (game / "runtime/java8/bin/java").string(),
                                                (dir / "JH/bin/java").string()}));
}

TEST_F(JavaTree, NoJava8AnywhereIsNotFound) {
  fakeJava(jvm / "zulu-8/bin/java", kJava17, runs);
  roots.onPath = jvm / "zulu-8/bin/java";
  auto found = FindJava8(game, "", roots);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text, "Java 8 not found");
  EXPECT_EQ(probed().size(), 1u);

  // A stopped search (the launcher quitting) probes nothing more.
  fs::remove(runs);
  fakeJava(jvm / "zulu-8/bin/java", kJava8, runs);
  std::stop_source stop;
  stop.request_stop();
  found = FindJava8(game, "", roots, kJavaProbeLimit, stop.get_token());
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().is(ErrorKind::Canceled));
  EXPECT_TRUE(probed().empty());
}

TEST_F(JavaTree, ARuntimeLeftAsideByASwapCutShortIsFoundAgain) {
  // The launcher ended between the swap's two renames: the player's runtime sits under java8.old.
  fakeJava(game / "runtime/java8.old/bin/java", kJava8, runs);
  auto found = FindJava8(game, "", roots);
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(found->Path, (game / "runtime/java8/bin/java").string());
  EXPECT_FALSE(fs::exists(game / "runtime/java8.old"));

  // Beside a runtime in place, a java8.old is only a leftover and changes nothing.
  fakeJava(game / "runtime/java8.old/bin/java", kJava17);
  found = FindJava8(game, "", roots);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Path, (game / "runtime/java8/bin/java").string());
  EXPECT_TRUE(fs::exists(game / "runtime/java8.old/bin/java"));
}

} // namespace
} // namespace fy
