// RGB565 images to and from PNG files (libpng's simplified API).
#include "sim/devices/png.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

uint8_t widen(unsigned v, unsigned bits) { return static_cast<uint8_t>((v << (8 - bits)) | (v >> (2 * bits - 8))); }

std::runtime_error png_error(const char* what, const std::string& path, const png_image& img) {
  return std::runtime_error(std::string(what) + " " + path + ": " + img.message +
                            " (check that the path exists and is a PNG you may read or write)");
}

}  // namespace

void write_png(const std::string& path, const Rgb565Image& image) {
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != size_t(image.width) * image.height) {
    throw std::runtime_error("cannot write " + path + ": image size does not match its pixel count");
  }
  std::vector<uint8_t> rgb(image.pixels.size() * 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint16_t p = image.pixels[i];
    rgb[3 * i] = widen(p >> 11, 5);
    rgb[3 * i + 1] = widen((p >> 5) & 0x3F, 6);
    rgb[3 * i + 2] = widen(p & 0x1F, 5);
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(image.width);
  img.height = static_cast<png_uint_32>(image.height);
  img.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    throw png_error("cannot write", path, img);
  }
}

Rgb565Image read_png(const std::string& path) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) throw png_error("cannot read", path, img);
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&img);
    throw png_error("cannot decode", path, img);
  }
  Rgb565Image out;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.pixels.resize(size_t(out.width) * out.height);
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    out.pixels[i] =
        static_cast<uint16_t>(((rgb[3 * i] >> 3) << 11) | ((rgb[3 * i + 1] >> 2) << 5) | (rgb[3 * i + 2] >> 3));
  }
  return out;
}

}  // namespace sim
