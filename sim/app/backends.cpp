// Back-end choice of netlamp-sim.
#include "sim/app/backends.h"

#include "sim/backend/host/host_backend.h"

namespace sim::app {

std::unique_ptr<Backend> make_backend(const Options& options, Board& board, std::string& error) {
  switch (options.cpu) {
    case Options::Cpu::kNative:
      return std::make_unique<HostBackend>(board);
    case Options::Cpu::kImage:
      error = "the ARM-image back end (--image " + options.image_path +
              ") is not available in this build yet: run the host build with --native";
      return nullptr;
  }
  error = "no back end chosen";
  return nullptr;
}

}  // namespace sim::app
