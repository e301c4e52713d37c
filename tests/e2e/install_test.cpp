// netlamp-sim installed as a user installs it: cmake --install into a fresh prefix, and the
// Debian package CPack builds, unpacked with dpkg-deb. Either runs the bring-up from its own
// files while the build tree's image is hidden (a private mount namespace binds an empty folder
// over its folder, so the other tests running at the same time still see it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

namespace fs = std::filesystem;

// The program's path: `name` itself when it has a '/', else found on PATH.
std::string on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (access((fs::path(d) / name).c_str(), X_OK) == 0) return (fs::path(d) / name).string();
  return name;
}

// Any program as a child process, with standard output and error in one file.
class Command : public ChildProcess {
 public:
  Command(std::vector<std::string> argv, const fs::path& out) : out_(out) {
    argv[0] = on_path(argv[0]);
    spawn(argv, out, {});
  }
  ~Command() { stop(); }
  std::string output() const { return read_text(out_); }

 private:
  fs::path out_;
};

// A folder of its own for one test, removed with it.
struct Scratch {
  explicit Scratch(const std::string& name)
      : dir(fs::temp_directory_path() / ("netlamp-install-" + std::to_string(getpid()) + "-" + name)) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  fs::path dir;
};

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome run(const std::vector<std::string>& argv, const fs::path& log) {
  Command c(argv, log);
  if (!c.started()) return {-1, c.error()};
  const std::optional<int> status = c.wait_exit();
  return {status.value_or(-1), c.output()};
}

// `program args...` with the build tree's image folder hidden behind an empty one.
Outcome run_hidden(const fs::path& program, const std::vector<std::string>& args, const Scratch& s) {
  const fs::path empty = s.dir / "empty";
  fs::create_directories(empty);
  const fs::path image = default_image_path();
  std::string script = "mount --bind '" + empty.string() + "' '" + image.parent_path().string() + "' && test ! -e '" +
                       image.string() + "' && exec '" + program.string() + "'";
  for (const std::string& a : args) script += " '" + a + "'";
  return run({"unshare", "--map-root-user", "--mount", "/bin/sh", "-c", script}, s.dir / "run.log");
}

// The bring-up at full speed from `bin/netlamp-sim` under `root`; the report says which image ran.
void check_bring_up(const fs::path& root, const Scratch& s) {
  const fs::path report = s.dir / "report.json";
  const Outcome o =
      run_hidden(root / "bin/netlamp-sim",
                 {"--duration", "20", "--speed", "max", "--http-port", "0", "--report", report.string()}, s);
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("AT+CIPSERVER=1,80"), std::string::npos) << o.output;
  const nlohmann::json j = nlohmann::json::parse(read_text(report));
  EXPECT_EQ(j["image"]["path"], (root / "share/netlamp/netlamp.elf").string());
  EXPECT_EQ(j["netlamp_sim"]["version"], NETLAMP_VERSION);
  const Outcome v = run({(root / "bin/netlamp-sim").string(), "--version"}, s.dir / "version.log");
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(v.output.starts_with(std::string("netlamp-sim (netlamp) ") + NETLAMP_VERSION + ", commit ")) << v.output;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = missing_image(kArmImage); !missing.empty()) FAIL() << missing;
  }
};

TEST_F(Install, IntoAPrefixRunsTheBringUpFromTheInstalledImage) {
  const Scratch s("prefix");
  const fs::path prefix = s.dir / "prefix";
  const Outcome inst =
      run({"cmake", "--install", NETLAMP_BINARY_DIR, "--prefix", prefix.string()}, s.dir / "install.log");
  ASSERT_EQ(inst.status, 0) << inst.output;
  for (const char* f :
       {"bin/netlamp-sim", "share/netlamp/netlamp.elf", "share/netlamp/netlamp.bin", "share/netlamp/netlamp.hex",
        "share/doc/netlamp/README.md", "share/doc/netlamp/docs/scenarios.md"})
    EXPECT_TRUE(fs::exists(prefix / f)) << f << " is not installed:\n" << inst.output;
  EXPECT_EQ(read_text(prefix / "share/netlamp/netlamp.elf"), read_text(default_image_path()));
  check_bring_up(prefix, s);
}

TEST_F(Install, TheDebianPackageUnpacksAndRunsTheBringUp) {
  const Scratch s("deb");
  const Outcome pack = run({"cpack", "-G", "DEB", "--config", std::string(NETLAMP_BINARY_DIR) + "/CPackConfig.cmake",
                            "-B", (s.dir / "out").string()},
                           s.dir / "cpack.log");
  ASSERT_EQ(pack.status, 0) << pack.output;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(s.dir / "out"))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << pack.output;
  EXPECT_TRUE(deb.filename().string().starts_with(std::string("netlamp-sim_") + NETLAMP_VERSION + "_")) << deb;
  const Outcome fields = run({"dpkg-deb", "--field", deb.string(), "Package", "Version", "Depends"}, s.dir / "f.log");
  ASSERT_EQ(fields.status, 0) << fields.output;
  EXPECT_NE(fields.output.find("Package: netlamp-sim"), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find(std::string("Version: ") + NETLAMP_VERSION), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find("libunicorn"), std::string::npos) << fields.output;
  const fs::path root = s.dir / "root";
  const Outcome unpack = run({"dpkg-deb", "--extract", deb.string(), root.string()}, s.dir / "x.log");
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  check_bring_up(root / "usr", s);
}

}  // namespace
}  // namespace sim::e2e
