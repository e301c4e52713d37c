// A file netlamp-sim writes (the console copy, the screenshot, standard output), with every
// write, flush and close checked and the first failure kept as a message for the user.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sim::app {

class OutputFile {
 public:
  // Opens `path` for writing (created or truncated). `what` names the output in messages, e.g.
  // "the console file 'run.txt' (--console)". On failure error() says what failed and what to do.
  OutputFile(const std::string& path, std::string what);
  // Standard output, which is flushed but never closed here.
  static OutputFile standard_output();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Buffered; a failure shows at the latest in the next flush() or close().
  void put(uint8_t byte);
  void write(std::string_view bytes);
  // Each returns ok() afterwards.
  bool flush();
  bool close();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  OutputFile(std::FILE* file, std::string what, bool owned);
  void failed(const char* action, int err);

  std::FILE* file_ = nullptr;
  std::string what_;
  bool owned_ = true;
  std::string error_;
};

}  // namespace sim::app
