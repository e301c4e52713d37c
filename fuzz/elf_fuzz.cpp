// libFuzzer harness of the ARM back end's image loading, as netlamp-sim takes --image: the input
// is the whole image file. Each one ends as netlamp-sim's run of it would, in one of three ways:
// - refused (exit 2): the message names the file ("ELF image <path>: ...");
// - loaded, and the firmware halts within a short run (exit 3);
// - loaded, and the firmware runs on (exit 0);
// never a crash, an exception of another kind, or a hang (the run is bounded in virtual time).
// A broken invariant aborts with a message, so libFuzzer keeps the input as a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/app/backends.h"
#include "sim/app/options.h"
#include "sim/board/virtual_board.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "elf_fuzz: %s\n", what.c_str());
  std::abort();
}

// Virtual time each loaded image runs: the reset handler and its first calls.
constexpr sim::Duration kRun = std::chrono::duration_cast<sim::Duration>(sim::milliseconds(5));

// The input as a file in memory, which the back end opens by path like any other.
const std::string& image_file(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("elf_fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0) fail("cannot create a file in memory for the input");
  if (::ftruncate(fd, 0) != 0 || (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
    fail("cannot write the input to its file");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = image_file(data, size);
  sim::VirtualBoard board;
  sim::app::Options options;
  options.cpu = sim::app::Options::Cpu::kImage;
  options.image_path = path;
  std::string error;
  const std::unique_ptr<sim::Backend> backend = sim::app::make_backend(options, board, error);
  if (backend == nullptr) {
    // Refused: netlamp-sim prints this and exits 2.
    if (!error.starts_with("ELF image " + path + ": ") || error.size() <= path.size() + 12)
      fail("refused without a message naming the image: '" + error + "'");
    return 0;
  }
  if (!error.empty()) fail("loaded, yet with an error: " + error);
  backend->run_for(kRun);
  if (!backend->halted() && board.clock().now() < kRun) fail("stopped short of its run without a halt");
  return 0;
}
