// Back-end choice of netlamp-sim.
#include "sim/app/backends.h"

#include <filesystem>

#include "sim/backend/arm/arm_backend.h"
#include "sim/backend/host/host_backend.h"

#ifndef NETLAMP_BUILD_DIR
#define NETLAMP_BUILD_DIR ""
#endif
#ifndef NETLAMP_SHARE_IMAGE
#define NETLAMP_SHARE_IMAGE "share/netlamp/netlamp.elf"
#endif

namespace sim::app {

std::string default_image() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // The build tree's own program runs the build's image; any other copy (an installed one, under
  // PREFIX/bin) the image installed beside it, PREFIX/share/netlamp/netlamp.elf.
  if (ec || fs::equivalent(exe.parent_path(), fs::path(NETLAMP_BUILD_DIR), ec)) return NETLAMP_IMAGE;
  return (exe.parent_path().parent_path() / NETLAMP_SHARE_IMAGE).string();
}

std::unique_ptr<Backend> make_backend(const Options& options, Board& board, std::string& error) {
  switch (options.cpu) {
    case Options::Cpu::kNative: return std::make_unique<HostBackend>(board);
    case Options::Cpu::kImage: {
      const std::string path = options.image_path.empty() ? default_image() : options.image_path;
      // A path that cannot be looked at (a loop of links, too long a name, a folder that cannot
      // be searched) is not "missing": loading it says what is wrong with it.
      std::error_code unreachable;
      if (!std::filesystem::exists(path, unreachable) && !unreachable) {
        error = "no firmware image at " + path +
                (options.image_path.empty() && path != NETLAMP_IMAGE
                     ? ": the installation lacks its image; install netlamp again (make install, or the package), "
                     : ": build it with `make image` (or `cmake --preset arm && cmake --build build/arm`), ") +
                "give another with --image PATH, or run the host build with --native";
        return nullptr;
      }
      try {
        return std::make_unique<ArmBackend>(board, path);
      } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
      }
    }
  }
  error = "no back end chosen";
  return nullptr;
}

}  // namespace sim::app
