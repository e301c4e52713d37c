// --screenshot FILE: the panel as a viewer sees it, written as PNG when netlamp-sim stops.
#include "sim/app/screenshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim::app {

Screenshot::Screenshot(const St7789& panel, const std::string& path, std::string& error) : panel_(panel), path_(path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot write the screenshot '" + path + "' (--screenshot): " + std::strerror(errno) +
            "; give a path in a writable folder";
    return;
  }
  std::fclose(f);
}

void Screenshot::stop() {
  try {
    panel_.write_png(path_);
    std::fprintf(stderr, "netlamp-sim: panel screenshot written to %s\n", path_.c_str());
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "netlamp-sim: %s\n", e.what());
  }
}

}  // namespace sim::app
