// --screenshot FILE: the panel as a viewer sees it, written as PNG when netlamp-sim stops.
#include "sim/app/screenshot.h"

#include <cstdio>

#include "sim/app/output_file.h"
#include "sim/app/web/formats.h"

namespace sim::app {

namespace {
std::string what_of(const std::string& path) { return "the screenshot '" + path + "' (--screenshot)"; }
}  // namespace

Screenshot::Screenshot(const St7789& panel, const std::string& path, std::string& error) : panel_(panel), path_(path) {
  OutputFile probe(path, what_of(path));
  if (!probe.close()) error = probe.error();
}

// The PNG is encoded in memory and written through OutputFile, so every write is checked and a
// file that cannot be written is never removed (libpng's own file writer deletes the path on a
// failed write, which for /dev/full as root would remove the device).
void Screenshot::stop() {
  const Rgb565Image image = panel_.viewer_image();
  const std::string png = web::encode_png(image.pixels, image.width, image.height);
  if (png.empty()) return fail("cannot encode the panel as PNG for " + what_of(path_) + "; please report this");
  OutputFile out(path_, what_of(path_));
  out.write(png);
  if (!out.close()) return fail(out.error());
  std::fprintf(stderr, "netlamp-sim: panel screenshot written to %s\n", path_.c_str());
}

}  // namespace sim::app
