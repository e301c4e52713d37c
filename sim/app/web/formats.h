// What the dashboard's answers are made of: JSON strings of raw bytes and PNG images in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim::web {

// `bytes` as a quoted JSON string. Every byte stays one character: control bytes and bytes
// above 0x7F are written as \u00XX, so the console's raw bytes reach the page intact and the
// answer is valid JSON whatever the firmware or the module sent.
std::string json_string(std::string_view bytes);

// An RGB565 image (rows from the top) as an 8-bit RGB PNG file, encoded by libpng; empty if libpng
// fails. Channels are widened as sim/devices/png.h does, so both give the same colours.
std::string encode_png(std::span<const uint16_t> pixels, int width, int height);

}  // namespace sim::web
