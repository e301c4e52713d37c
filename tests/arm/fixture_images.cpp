// Builds the ARM back end's test images on demand.
#include "arm/fixture_images.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace sim::test {

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(NETLAMP_SOURCE_DIR) / "tests/arm/fixtures";

// One directory per test process: CTest runs the cases of this program in parallel processes.
class BuildDir {
 public:
  BuildDir() {
    std::string pattern = (fs::temp_directory_path() / "netlamp-arm-fixtures-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a directory for test images");
    path_ = pattern;
  }
  ~BuildDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

std::string fixture_elf(const std::string& source, const std::vector<std::string>& defines) {
  static BuildDir dir;
  static std::map<std::string, std::string> built;
  std::string key = source;
  for (const std::string& d : defines) key += "+" + d;
  if (auto it = built.find(key); it != built.end()) return it->second;

  std::string stem = fs::path(source).stem().string();
  for (const std::string& d : defines) stem += "-" + d;
  const fs::path out = dir.path() / (stem + ".elf");
  const fs::path log = dir.path() / (stem + ".log");
  std::ostringstream cmd;
  cmd << "arm-none-eabi-gcc -mcpu=cortex-m0plus -mthumb -masm-syntax-unified -Os -g -ffreestanding -nostdlib"
      << " -fno-tree-loop-distribute-patterns -Wall -Wextra -Werror";
  for (const std::string& d : defines) cmd << " -D" << d;
  cmd << " -T " << quoted(kFixtures / "fixture.ld") << " " << quoted(kFixtures / "startup.c") << " "
      << quoted(kFixtures / source) << " -o " << quoted(out) << " > " << quoted(log) << " 2>&1";
  if (std::system(cmd.str().c_str()) != 0) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    throw std::runtime_error("building test image " + source + " failed (is arm-none-eabi-gcc installed? run tools/setup):\n" +
                             cmd.str() + "\n" + text.str());
  }
  return built[key] = out.string();
}

std::string firmware_elf() {
  const fs::path p = fs::path(NETLAMP_SOURCE_DIR) / "build/arm/netlamp.elf";
  return fs::exists(p) ? p.string() : std::string();
}

}  // namespace sim::test
