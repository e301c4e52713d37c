// Live console output of netlamp-sim.
#include "sim/app/console_echo.h"

namespace sim::app {

ConsoleEcho::ConsoleEcho(Console& console, const std::string& file, std::string& error) {
  if (!file.empty()) {
    file_.emplace(file, "the console file '" + file + "' (--console)");
    if (!file_->ok()) {
      error = file_->error();
      return;
    }
  }
  // Bytes are buffered by stdio and flushed after every slice (10 ms of virtual time), which is
  // live to the eye without a system call per character.
  console.on_byte([this](uint8_t b) {
    stdout_.put(b);
    if (file_) file_->put(b);
  });
}

void ConsoleEcho::check(OutputFile& out) {
  if (!out.ok()) fail(out.error());
}

void ConsoleEcho::tick(Duration) {
  stdout_.flush();
  check(stdout_);
  if (file_) {
    file_->flush();
    check(*file_);
  }
}

void ConsoleEcho::stop() {
  stdout_.flush();
  check(stdout_);
  if (file_) {
    file_->close();
    check(*file_);
  }
}

}  // namespace sim::app
