// Live console output of netlamp-sim.
#include "sim/app/console_echo.h"

#include <cerrno>
#include <cstring>

namespace sim::app {

ConsoleEcho::ConsoleEcho(Console& console, const std::string& file, std::string& error) {
  if (!file.empty()) {
    file_ = std::fopen(file.c_str(), "wb");
    if (file_ == nullptr) {
      error = "cannot write the console file '" + file + "' (--console): " + std::strerror(errno) +
              "; give a path in a writable folder";
      return;
    }
  }
  // Bytes are buffered by stdio and flushed after every slice (10 ms of virtual time), which is
  // live to the eye without a system call per character.
  console.on_byte([this](uint8_t b) {
    std::fputc(b, stdout);
    if (file_ != nullptr) std::fputc(b, file_);
  });
}

ConsoleEcho::~ConsoleEcho() {
  if (file_ != nullptr) std::fclose(file_);
}

void ConsoleEcho::flush() {
  std::fflush(stdout);
  if (file_ != nullptr) std::fflush(file_);
}

void ConsoleEcho::tick(Duration) { flush(); }
void ConsoleEcho::stop() { flush(); }

}  // namespace sim::app
