// Crash reports: which file belongs to the run, which paths from the game's log are taken, and the one-line
// summary, from written traces, a real report and the traces a real JVM writes in the test world.
#include "install/crashreport.h"
#include "install/java.h"
#include "install/world_testing.h"
#include "util/tls_testing.h"

#include "startup/endpoints.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fy {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Sets a file's modification time to `t`.
void touch(const fs::path& p, Clock::time_point t) {
  // The time is split into whole seconds and nanoseconds: 1.5 s after the epoch becomes {1,
  // 500000000}.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // The first entry is the access time, left unchanged by UTIME_OMIT. The second is the
  // modification time, which `newestCrashReport` compares against the start.
  timespec times[2] = {{0, UTIME_OMIT},
                       {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
  // A failed ASSERT returns from `touch` only; the test that called it keeps running.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

TEST(SummarizeCrash, RootCauseWithItsFirstFrameOutsideTheGameAndLibraries) {
  struct Case {
    const char* what;
    std::string text, summary;
  };
  const Case cases[] = {
      {"the last cause of the first section, with the first frame of other code",
       "java.lang.IllegalStateException: x\n"
       "\tat net.minecraft.client.Minecraft.run(Minecraft.java:1)\n"
       "Caused by: java.lang.NullPointerException\n"
       "\tat net.minecraft.client.Minecraft.run(Minecraft.java:1)\n"
       "\tat com.example.Foo.bar(Foo.java:42)\n",
       "NullPointerException in Foo.bar (Foo.java:42)"},
      {"only game frames: the first one",
       "java.lang.RuntimeException: boom\n\tat net.minecraft.client.Minecraft.run(Minecraft.java:1)\n"
       "\tat net.minecraft.client.main.Main.main(Main.java:9)\n",
       "RuntimeException in Minecraft.run (Minecraft.java:1)"},
      {"no exception line", "---- Minecraft Crash Report ----\nDescription: Rendering screen\n",
       "see the crash report for details"},
      {"an exception without frames", "Description: x\n\njava.lang.OutOfMemoryError: Java heap space\n",
       "OutOfMemoryError"},
      {"jar annotations cut, CR LF lines, every library prefix skipped",
       "java.lang.Error: a\r\n"
       "\tat java.util.A.b(A.java:1) ~[?:1.8.0_51]\r\n\tat javax.x.C.d(C.java:1)\r\n"
       "\tat sun.reflect.E.f(Unknown Source)\r\n\tat net.minecraftforge.fml.G.h(G.java:2) [forge.jar:?]\r\n"
       "\tat com.google.common.I.j(I.java:3)\r\n\tat org.lwjgl.opengl.K.l(K.java:4)\r\n"
       "\tat io.netty.M.n(M.java:5)\r\n\tat de.mod.Zoom.tick(Zoom.java:77) ~[Zoom-1.1.jar:?]\r\n",
       "Error in Zoom.tick (Zoom.java:77)"},
      {"frames stop at the first line that is not one",
       "java.lang.Error: a\n\tat net.minecraft.A.b(A.java:1)\n\t... 3 more\n\tat com.mod.X.y(X.java:2)\n",
       "Error in A.b (A.java:1)"},
      {"a later exception-like line does not replace the first, a cause does",
       "java.lang.IllegalStateException: first\n\tat a.B.c(B.java:1)\n"
       "java.io.IOException: not a cause\n\tat d.E.f(E.java:2)\n",
       "IllegalStateException in B.c (B.java:1)"},
      {"the detail sections are not read",
       "java.lang.IllegalStateException: x\n\tat a.B.c(B.java:1)\n\n"
       "A detailed walkthrough of the error, its code path and all known details is as follows:\n"
       "-- Head --\nCaused by: java.lang.NullPointerException\n\tat d.E.f(E.java:2)\n",
       "IllegalStateException in B.c (B.java:1)"},
      {"a nested class, a frame without a source",
       "Caused by: a.b.Outer$Failed: x\n\tat q.R$1.run(Unknown Source)\n",
       "Outer$Failed in R$1.run (Unknown Source)"},
  };
  // `what` names the failing case in the test output.
  for (const auto& c : cases)
    EXPECT_EQ(summarizeCrash(c.text), c.summary) << c.what;
}

TEST(SummarizeCrash, ExceptionLinesAndFrames) {
  EXPECT_TRUE(looksLikeException("java.lang.IllegalStateException: x y z"));
  EXPECT_TRUE(looksLikeException("java.lang.StackOverflowError"));
  // Refused: a name with no dotted package, a prefix containing a blank, and a class ending in
  // neither "Exception" nor "Error".
  EXPECT_FALSE(looksLikeException("Exception: no package"));
  EXPECT_FALSE(looksLikeException("Caused by: java.lang.Error"));
  EXPECT_FALSE(looksLikeException("java.lang.Throwable: x"));
  EXPECT_FALSE(looksLikeException("Description: Ticking entity"));
  EXPECT_EQ(shortFrame("com.example.mod.Foo.bar(Foo.java:42)"), "Foo.bar (Foo.java:42)");
  // A module prefix before "/" is dropped along with the package.
  EXPECT_EQ(shortFrame("java.base/java.lang.Thread.run(Thread.java:833)"), "Thread.run (Thread.java:833)");
  EXPECT_EQ(shortFrame("Foo.bar"), "Foo.bar");
  EXPECT_EQ(shortFrame("bar(Native Method)"), "bar (Native Method)");
}

TEST(SummarizeCrash, ARealReportOfTheGame) {
  auto samples = testing::sharedFixtures();
  // The sample report comes from an optional shared folder, so the test is skipped rather than
  // failed without it.
  if (!samples) GTEST_SKIP() << "needs crash-1.8.9.txt from the shared samples";
  auto text = readFile(*samples / "crash-1.8.9.txt");
  ASSERT_TRUE(text) << text.error().text;
  // Every frame is the input library's, the game's or the runtime's: the first one is shown.
  EXPECT_EQ(summarizeCrash(*text), "IllegalStateException in Keyboard.next (Keyboard.java:475)");
}

struct CrashFolder : ::testing::Test {
  testing::TempDir dir;
  fs::path reports = dir / "crash-reports";
  // The start is taken once, when the fixture is built, so every offset in a test is relative to
  // the same instant.
  Clock::time_point start = Clock::now();
  void SetUp() override { fs::create_directories(reports); }
  // EXPECT, not ASSERT, because this helper returns a value.
  fs::path report(const std::string& name, Clock::time_point t, const std::string& text = "report\n") {
    fs::path p = reports / name;
    EXPECT_TRUE(writeFile(p, text));
    touch(p, t);
    return p;
  }
};

TEST_F(CrashFolder, NewestReportOfThisRunOnly) {
  using std::chrono::seconds;
  EXPECT_EQ(newestCrashReport(dir.path(), start), "");
  // Slack is 2 s, so 3 s before the start falls outside the run and 1 s before falls inside.
  report("crash-old-client.txt", start - seconds(3));
  EXPECT_EQ(newestCrashReport(dir.path(), start), "") << "a report of an earlier run";
  // The upper-case ".TXT" is still taken as a report.
  auto early = report("crash-early-client.TXT", start - seconds(1));
  EXPECT_EQ(newestCrashReport(dir.path(), start), early.string()) << "written just before the start";

  // Newer, but not a plain report of bounded size: a link, a folder, a log, an oversized file.
  const auto later = start + seconds(5);
  // The link's own time is now, which is newer than `early`, so it would win if links were
  // accepted.
  fs::create_symlink(early, reports / "crash-link.txt"); // its own time is now
  fs::create_directories(reports / "folder.txt");
  touch(reports / "folder.txt", later);
  report("latest.log", later);
  // Exactly the limit is too big; the next report shows that one byte less is taken.
  report("crash-huge-client.txt", later, std::string(kCrashReportLimit, 'x'));
  ASSERT_EQ(::mkfifo((reports / "crash-pipe.txt").c_str(), 0600), 0);
  touch(reports / "crash-pipe.txt", later);
  EXPECT_EQ(newestCrashReport(dir.path(), start), early.string());

  auto largest =
      report("crash-largest-client.txt", later - seconds(1), std::string(kCrashReportLimit - 1, 'x'));
  EXPECT_EQ(newestCrashReport(dir.path(), start), largest.string()) << "one byte under the limit is taken";
}

TEST_F(CrashFolder, OnlyAPlainReportDirectlyInTheReportFolderIsAccepted) {
  auto good = report("crash-2024-03-03_20.45.13-client.txt", start);
  fs::create_directories(dir / "logs");
  fs::create_directories(reports / "sub");
  fs::create_directories(dir / "crash-reports2");
  ASSERT_TRUE(writeFile(dir / "logs/crash.txt", "x"));
  ASSERT_TRUE(writeFile(reports / "sub/crash.txt", "x"));
  ASSERT_TRUE(writeFile(dir / "crash-reports2/crash.txt", "x"));
  ASSERT_TRUE(writeFile(reports / "latest.log", "x"));
  ASSERT_TRUE(writeFile(dir / "Crash-Reports.txt", "x"));
  fs::create_symlink(good, reports / "link.txt");
  ASSERT_EQ(::mkfifo((reports / "pipe.txt").c_str(), 0600), 0);
  fs::create_directories(reports / "folder.txt");

  EXPECT_EQ(crashReportPath(dir.path(), good.string()), good.string());
  // Blanks around the path are trimmed.
  EXPECT_EQ(crashReportPath(dir.path(), "  " + good.string() + "\t"), good.string()) << "trimmed";
  // ".." is resolved lexically before the folder check.
  EXPECT_EQ(crashReportPath(dir.path(), (reports / "sub/../" / good.filename()).string()), good.string())
      << "cleaned";
  const std::string refused[] = {
      "",
      "crash-reports/crash-2024-03-03_20.45.13-client.txt", // relative
      (dir / "logs/crash.txt").string(),
      (reports / "sub/crash.txt").string(),
      (dir / "crash-reports2/crash.txt").string(),
      (reports / "../logs/crash.txt").string(),
      (dir / "Crash-Reports" / good.filename()).string(), // case matters here
      (reports / "latest.log").string(),
      (reports / "link.txt").string(),
      (reports / "pipe.txt").string(),
      (reports / "folder.txt").string(),
      (reports / "missing.txt").string(),
      "/etc/passwd",
  };
  for (const auto& p : refused)
    EXPECT_EQ(crashReportPath(dir.path(), p), std::nullopt) << p;
}

TEST_F(CrashFolder, AReportIsReadUpToTheLimit) {
  // Ten bytes over the limit are read back as exactly the limit.
  auto big = report("big.txt", start, std::string(kCrashReportLimit + 10, 'y'));
  auto text = readCrashFile(big);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(text->size(), kCrashReportLimit);
  ASSERT_EQ(::mkfifo((reports / "pipe.txt").c_str(), 0600), 0);
  EXPECT_FALSE(readCrashFile(reports / "pipe.txt")) << "a pipe swapped in is refused, not waited on";
}

TEST_F(CrashFolder, TheGameLogNamesTheReportWhenTheFolderHasNoneOfThisRun) {
  using std::chrono::seconds;
  const std::string trace = "java.lang.IllegalStateException: x\n\tat com.example.Foo.bar(Foo.java:42)\n";
  // Both reports are 60 s older than the start, far beyond the slack, so only the log can point to
  // one.
  auto named = report("crash-named-client.txt", start - seconds(60), trace);
  auto other = report("crash-other-client.txt", start - seconds(60));
  const fs::path log = dir / "logs/launcher-game.log";
  fs::create_directories(log.parent_path());
  auto marker = [](const fs::path& p) {
    // The line ends in CR LF. The expected `ReportPath` shows that the CR is not kept as part of
    // the path.
    return "#@!@# Game crashed! " + std::string(kCrashMarker) + p.string() + "\r\n";
  };

  EXPECT_EQ(ReadCrash(dir.path(), log, start), std::nullopt) << "no log";
  ASSERT_TRUE(writeFile(log, "[20:45:13] [Client thread/INFO]: Stopping!\n"));
  EXPECT_EQ(ReadCrash(dir.path(), log, start), std::nullopt) << "no marker";

  // Two markers: the last one names the report.
  ASSERT_TRUE(writeFile(log, marker(other) + "more output\n" + marker(named) + "[Client shutdown]\n"));
  auto found = ReadCrash(dir.path(), log, start);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ReportPath, named.string()) << "the last marker";
  EXPECT_EQ(found->Text, trace);
  EXPECT_EQ(found->Summary, "IllegalStateException in Foo.bar (Foo.java:42)");

  // The game's output is outside input: a path out of crash-reports is never read.
  ASSERT_TRUE(writeFile(dir / "options.txt", "java.lang.Error: secret\n"));
  ASSERT_TRUE(writeFile(log, marker(dir / "options.txt")));
  EXPECT_EQ(ReadCrash(dir.path(), log, start), std::nullopt);
  // This path only leaves crash-reports once ".." is resolved.
  ASSERT_TRUE(writeFile(log, marker(reports / ".." / "options.txt")));
  EXPECT_EQ(ReadCrash(dir.path(), log, start), std::nullopt);

  // A report of this run in the folder wins over the log.
  auto fresh = report("crash-fresh-client.txt", start);
  ASSERT_TRUE(writeFile(log, marker(named)));
  ASSERT_TRUE(ReadCrash(dir.path(), log, start));
  EXPECT_EQ(ReadCrash(dir.path(), log, start)->ReportPath, fresh.string());
}

// Only the tail of the game's log is read: a 3 GiB log (sparse, so it costs no disk) with the marker at
// its end is searched under an address-space cap that reading it whole would break, and quickly.
TEST_F(CrashFolder, AHugeLogIsSearchedInItsTailOnly) {
  // Sixty seconds old, so only the log's marker can find it.
  auto named = report("crash-x-client.txt", start - std::chrono::seconds(60), "java.lang.Error\n");
  const fs::path log = dir / "launcher-game.log";
  const std::string line = "#@!@# Game crashed! " + std::string(kCrashMarker) + named.string() + "\n";
  {
    Fd f(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_GE(f.fd, 0);
    // `ftruncate` to 3 GiB leaves a hole. The marker line is written just past it, so it lies
    // within the last 8 MiB that are read.
    const off_t size = off_t(3) << 30;
    ASSERT_EQ(::ftruncate(f.fd, size), 0);
    ASSERT_EQ(::pwrite(f.fd, line.data(), line.size(), size), static_cast<ssize_t>(line.size()));
  }
  const fs::path gameDir = dir.path();
  const auto from = start;
  // The body exits with 0 when the named report is found, 1 when it is not, and 2 when the cap
  // cannot be set. It must finish within 5 s.
  EXPECT_TRUE(testing::finishesWithin(
      [&] {
        // The address space in use now plus 256 MiB: room for the 8 MiB tail, not for the log.
        long pages = 0;
        // The first field of statm is the process's total program size in pages.
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
          std::fclose(f);
        }
        rlimit cap{};
        // For example, 50,000 pages of 4 KiB, about 195 MiB, plus 256 MiB gives a cap near 451
        // MiB, far below the 3 GiB log.
        cap.rlim_cur = cap.rlim_max =
            static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t(256) << 20);
        // Without a cap the test would prove nothing, so it fails with code 2.
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(2);
        auto found = ReadCrash(gameDir, log, from);
        ::_exit(found && found->ReportPath == named.string() ? 0 : 1);
      },
      std::chrono::seconds(5)));
}

// Reports written by the test world's game on a real JVM, found in the folder and through the log line,
// with the traces the JVM itself wrote.
struct RealGameCrash : testing::WorldSuite {
  testing::TempDir dir;
  fs::path java, clientJar;

  void SetUp() override {
    WorldSuite::SetUp();
    // Nothing else is set up when the world itself failed to start.
    if (HasFatalFailure()) return;
    // The endpoints point at the test world, and TearDown restores the defaults.
    setEndpoints(endpoints);
    Config cfg;
    cfg.javaDownloadUrl =
        endpoints["adoptium"] + "/v3/binary/latest/8/ga/linux/x64/jre/hotspot/normal/eclipse";
    auto info = InstallJava(NewInstaller(dir.path(), cfg), {});
    ASSERT_TRUE(info) << info.error().text;
    java = info->Path;
    http::Client c;
    auto jar = c.send(
        {.method = "GET", .url = world->manifest()["documents"]["clientJar"]["url"].get<std::string>()});
    ASSERT_TRUE(jar && jar->status == 200);
    clientJar = dir / "client.jar";
    ASSERT_TRUE(writeFile(clientJar, jar->body));
  }
  void TearDown() override { setEndpoints(defaultEndpoints()); }

  // Runs the game with its output in <game>/logs/launcher-game.log; gives the exit code.
  int play(const fs::path& game) {
    // The folder must exist first, because the child's output is written to a file inside it.
    fs::create_directories(game / "logs");
    auto child = testing::ChildProcess::spawn({java.string(), "-cp", clientJar.string(),
                                               "net.minecraft.client.main.Main", "--gameDir", game.string()},
                                              game / "logs/launcher-game.log", game);
    if (!child) return -1;
    auto code = child->wait(std::chrono::seconds(60));
    // -1 when the child could not be started or gave no exit code within 60 s.
    return code ? *code : -1;
  }
};

TEST_F(RealGameCrash, TheSummaryNamesTheRootCauseWhereTheJVMThrewIt) {
  struct Case {
    const char* in;
    std::string summaryStart;
  };
  const Case cases[] = {
      {"mod", "NullPointerException in TickHandler.onTick (TickHandler.java:"},
      {"game", "NullPointerException in Minecraft.runTick (Minecraft.java:"},
  };
  for (const auto& c : cases) {
    // The world makes the game crash with three chained exceptions, thrown in mod code or in the
    // game's own code. The summary names the last one.
    world->control("POST", "/_world/game",
                   std::string(R"({"crash":{"description":"Ticking screen","in":")") + c.in +
                       R"(","exception":[{"type":"java.lang.IllegalStateException","message":"screen"},)"
                       R"({"type":"java.lang.RuntimeException","message":"tick"},)"
                       R"({"type":"java.lang.NullPointerException"}]}})");
    const fs::path game = dir / c.in;
    const auto start = Clock::now();
    // Any exit code other than 255 fails the test and prints the game's log.
    ASSERT_EQ(play(game), 255) << *readFile(game / "logs/launcher-game.log");
    auto found = ReadCrash(game, game / "logs/launcher-game.log", start);
    ASSERT_TRUE(found) << c.in;
    // The line number is left open; only the closing parenthesis is checked.
    EXPECT_TRUE(found->Summary.starts_with(c.summaryStart) && found->Summary.ends_with(")"))
        << found->Summary;
    // The middle cause must appear in the kept report text.
    EXPECT_NE(found->Text.find("\nCaused by: java.lang.RuntimeException: tick\n"), std::string::npos);
    EXPECT_EQ(fs::path(found->ReportPath).parent_path(), game / "crash-reports");

    // Written long before this run's start, the report is still found through the game's own log line.
    touch(found->ReportPath, start - std::chrono::minutes(5));
    auto named = ReadCrash(game, game / "logs/launcher-game.log", start);
    ASSERT_TRUE(named) << c.in;
    EXPECT_EQ(named->ReportPath, found->ReportPath);
    EXPECT_EQ(named->Summary, found->Summary);
  }
}

} // namespace
} // namespace fy
