// Prints the console bytes live on standard output and, with --console FILE, into the file.
#pragma once

#include <cstdio>
#include <string>

#include "sim/app/attachment.h"

namespace sim::app {

class ConsoleEcho : public Attachment {
 public:
  // file may be empty (standard output only); sets error when it cannot be opened for writing.
  ConsoleEcho(Console& console, const std::string& file, std::string& error);
  ~ConsoleEcho() override;

  void tick(Duration now) override;
  void stop() override;

 private:
  void flush();
  std::FILE* file_ = nullptr;
};

}  // namespace sim::app
