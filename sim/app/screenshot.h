// --screenshot FILE: the panel as a viewer sees it, written as PNG when netlamp-sim stops.
#pragma once

#include <string>

#include "sim/app/attachment.h"
#include "sim/devices/st7789.h"

namespace sim::app {

class Screenshot : public Attachment {
 public:
  // Checks at once that `path` can be written (the run may be long); sets error when not.
  Screenshot(const St7789& panel, const std::string& path, std::string& error);
  // Writes the PNG; a write that fails is the attachment's failure().
  void stop() override;

 private:
  const St7789& panel_;
  std::string path_;
};

}  // namespace sim::app
