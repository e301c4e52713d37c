// Helpers of the display tests: firmware bodies run on the shared rig's host back end, the panel's
// wire log as text, and golden images.
#include "display_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "main.h"

namespace display_test {

namespace {

std::string hex_frame(char kind, unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%0*X", kind, digits, value);
  return text;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

}  // namespace

std::string wire_text(const Transaction& t) {
  std::vector<std::string> parts;
  for (const Frame& f : t.frames) {
    parts.push_back(f.bits == 16 ? hex_frame(f.dc ? 'W' : 'X', f.value, 4) : hex_frame(f.dc ? 'D' : 'C', f.value, 2));
  }
  return join(parts);
}

std::vector<std::string> wire_texts(const sim::St7789& panel) {
  std::vector<std::string> out;
  for (const Transaction& t : panel.transactions()) out.push_back(wire_text(t));
  return out;
}

std::vector<size_t> bursts(const std::vector<Frame>& frames) {
  std::vector<size_t> out;
  for (size_t i = 0; i < frames.size(); ++i) {
    // SPI1 at 4 MHz: 2 us an 8-bit frame, 4 us a 16-bit one.
    const sim::Duration frame_time = sim::microseconds(frames[i].bits == 16 ? 4 : 2);
    if (i == 0 || frames[i].t - frames[i - 1].t > frame_time) {
      out.push_back(1);
    } else {
      ++out.back();
    }
  }
  return out;
}

std::string cmd(uint8_t code, std::initializer_list<uint8_t> args) {
  std::vector<std::string> parts{hex_frame('C', code, 2)};
  for (uint8_t a : args) parts.push_back(hex_frame('D', a, 2));
  return join(parts);
}

std::string data8(std::initializer_list<uint8_t> bytes) {
  std::vector<std::string> parts;
  for (uint8_t b : bytes) parts.push_back(hex_frame('D', b, 2));
  return join(parts);
}

std::string data16(unsigned count, uint16_t value) {
  return join(std::vector<std::string>(count, hex_frame('W', value, 4)));
}

std::vector<std::string> window(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  auto lo = [](uint16_t v) { return static_cast<uint8_t>(v & 0xFF); };
  return {cmd(0x2A, {hi(x0), lo(x0), hi(x1), lo(x1)}), cmd(0x2B, {hi(y0), lo(y0), hi(y1), lo(y1)}), cmd(0x2C)};
}

void board_setup_for_display() {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_SPI1_Init();
  LCD_CS_Set();
}

void DisplayRig::run_firmware(const std::function<void()>& body, bool bound, sim::Duration limit) {
  bool done = false;
  rig_.start([&] {
    board_setup_for_display();
    // Out of reset, and past the controller's 120 ms recovery.
    LCD_RST_Set();
    HAL_Delay(121);
    if (bound) LCD_bind();
    panel.clear_logs();
    body_started = board.clock().now();
    body();
    body_ended = board.clock().now();
    done = true;
  });
  const bool finished = rig_.run_until([&] { return done; }, limit);
  const std::string halt = rig_.cpu().halt().text;
  rig_.stop();  // another rig's firmware may run next
  ASSERT_TRUE(finished) << "the firmware body did not return within " << sim::to_ms(limit)
                        << " ms of virtual time; halt: " << halt;
}

::testing::AssertionResult matches_golden(const sim::Rgb565Image& image, const std::string& name) {
  const std::filesystem::path path =
      std::filesystem::path(NETLAMP_SOURCE_DIR) / "tests" / "display" / "golden" / (name + ".png");
  const char* update = std::getenv("NETLAMP_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    sim::write_png(path.string(), image);
    return ::testing::AssertionSuccess() << "golden image written to " << path;
  }
  if (!std::filesystem::exists(path)) {
    return ::testing::AssertionFailure() << "no golden image " << path
                                         << "; run the test with NETLAMP_UPDATE_GOLDEN=1 to create it, then look at it";
  }
  const sim::Rgb565Image golden = sim::read_png(path.string());
  if (golden.width != image.width || golden.height != image.height) {
    return ::testing::AssertionFailure() << "golden " << path << " is " << golden.width << "x" << golden.height
                                         << ", the image " << image.width << "x" << image.height;
  }
  size_t differing = 0;
  int first_x = -1, first_y = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) == golden.at(x, y)) continue;
      if (differing++ == 0) first_x = x, first_y = y;
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  const std::string actual = (std::filesystem::temp_directory_path() / (name + ".actual.png")).string();
  sim::write_png(actual, image);
  char first[96];
  std::snprintf(first, sizeof first, "first at (%d, %d): 0x%04X, golden 0x%04X", first_x, first_y,
                image.at(first_x, first_y), golden.at(first_x, first_y));
  return ::testing::AssertionFailure() << differing << " pixels differ from " << path << ", " << first
                                       << "; the image is in " << actual
                                       << " (NETLAMP_UPDATE_GOLDEN=1 rewrites the golden after you have looked)";
}

}  // namespace display_test
