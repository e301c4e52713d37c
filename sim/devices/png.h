// RGB565 images to and from PNG files (libpng's simplified API).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Rgb565Image {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> pixels;  // row by row from the top, each row from the left

  uint16_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// 8-bit RGB, each 5/6-bit channel widened by repeating its top bits, so read_png gives the
// same RGB565 values back. Throws std::runtime_error naming the file and the cause.
void write_png(const std::string& path, const Rgb565Image& image);
// Any PNG; channels narrowed to RGB565 by dropping low bits. Throws std::runtime_error.
Rgb565Image read_png(const std::string& path);

}  // namespace sim
