// Prints the console bytes live on standard output and, with --console FILE, into the file.
#pragma once

#include <optional>
#include <string>

#include "sim/app/attachment.h"
#include "sim/app/output_file.h"

namespace sim::app {

class ConsoleEcho : public Attachment {
 public:
  // file may be empty (standard output only); sets error when it cannot be opened for writing.
  ConsoleEcho(Console& console, const std::string& file, std::string& error);

  // A write error on either output stops the run (failure()).
  void tick(Duration now) override;
  void stop() override;

 private:
  void check(OutputFile& out);

  OutputFile stdout_ = OutputFile::standard_output();
  std::optional<OutputFile> file_;
};

}  // namespace sim::app
