// Tests only: real mod jars made at test time by the JDK's own javac and jar, so the reader meets the same
// archives a player's mods folder holds (a compiled class, META-INF/MANIFEST.MF, mcmod.info as written).
#pragma once
#include "util/files.h"
#include "util/testing.h"
#include "util/tls_testing.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fy::testing {

class ModJars {
public:
  // One class compiled once; every jar made later carries it unless asked not to.
  ModJars() {
    auto src = dir_ / "src/fixture/TestMod.java";
    std::filesystem::create_directories(src.parent_path());
    ok_ = writeFile(src,
                    "package fixture;\npublic class TestMod { public static int answer() { return 42; } }\n")
              .has_value() &&
          run({"javac", "--release", "8", "-d", (dir_ / "classes").string(), src.string()});
  }
  bool ok() const { return ok_; }

  // <out>: a jar holding the class (when `code`) and these extra files, for example {"mcmod.info", "[...]"}.
  // `stored` leaves the entries uncompressed, so jars whose files have equal sizes have equal sizes too.
  std::optional<std::filesystem::path> make(const std::string& name,
                                            const std::map<std::string, std::string>& files, bool code = true,
                                            bool stored = false) {
    auto stage = dir_ / ("stage-" + std::to_string(++n_));
    std::filesystem::create_directories(stage);
    if (code) std::filesystem::copy(dir_ / "classes", stage, std::filesystem::copy_options::recursive);
    for (const auto& [rel, bytes] : files)
      if (!writeFile(stage / rel, bytes)) return std::nullopt;
    auto out = dir_ / "jars" / name;
    std::filesystem::create_directories(out.parent_path());
    std::vector<std::string> args = {"jar", "--create", "--file", out.string()};
    if (stored) args.push_back("--no-compress");
    args.insert(args.end(), {"-C", stage.string(), "."});
    if (!run(args)) return std::nullopt;
    return out;
  }

private:
  // The JDK's tools, their output kept in tools.log.
  bool run(const std::vector<std::string>& args) {
    auto child = ChildProcess::spawn(args, dir_ / "tools.log");
    if (!child) return false;
    auto code = child->wait(std::chrono::minutes(2));
    return code && *code == 0;
  }

  TempDir dir_;
  bool ok_ = false;
  int n_ = 0;
};

} // namespace fy::testing
