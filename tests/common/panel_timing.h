// How long the panel's memory writes took on the wire: the figure the bench prints and the image's budget test checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sim/core/time.h"
#include "sim/devices/st7789.h"

namespace bench {

// One memory write (RAMWR and the pixel data up to the next command), in virtual time.
struct MemoryWrite {
  uint64_t bytes = 0;
  double ms = 0;       // from the RAMWR command to the last data frame
  size_t blocks = 0;   // chip-select periods of data
  double lead_us = 0;  // from RAMWR to the start of the first data frame
  double idle_us = 0;  // mean time the wire idles between two data blocks
  double wire_ms = 0;  // the data frames alone, back to back
};

// SPI1 at 4 MHz: a 16-bit pixel frame lasts 4 us.
inline constexpr sim::Duration kPixelFrame = sim::microseconds(4);

// The `nth` (from 0) memory write of exactly `bytes` pixel bytes, or nullopt when there are fewer.
inline std::optional<MemoryWrite> memory_write(const sim::St7789& panel, uint64_t bytes, size_t nth = 0) {
  const auto& cmds = panel.commands();
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (cmds[i].code != 0x2C || cmds[i].data_bytes != bytes || nth-- != 0) continue;
    const sim::Duration begin = cmds[i].t;
    const sim::Duration next = i + 1 < cmds.size() ? cmds[i + 1].t : sim::Duration::max();
    MemoryWrite w;
    w.bytes = bytes;
    sim::Duration end = begin, idle{0}, last{0}, wire{0};
    for (const auto& tr : panel.transactions()) {
      if (tr.frames.empty() || tr.frames.front().t <= begin || tr.frames.front().t >= next) continue;
      const sim::Duration first_start = tr.frames.front().t - kPixelFrame;
      if (w.blocks == 0) w.lead_us = sim::to_ms(first_start - begin) * 1000.0;
      if (w.blocks > 0) idle += first_start - last;
      last = tr.frames.back().t;
      end = std::max(end, last);
      wire += kPixelFrame * tr.frames.size();
      ++w.blocks;
    }
    w.ms = sim::to_ms(end - begin);
    w.wire_ms = sim::to_ms(wire);
    w.idle_us = w.blocks > 1 ? sim::to_ms(idle) * 1000.0 / static_cast<double>(w.blocks - 1) : 0;
    return w;
  }
  return std::nullopt;
}

// A full screen: 240 x 320 pixels of 2 bytes.
inline constexpr uint64_t kFullScreenBytes = 240u * 320u * 2u;
// One character cell of the 6 x 8 font.
inline constexpr uint64_t kTextCellBytes = 6u * 8u * 2u;

// The budgets, for the image's tests and the bench. A full-screen fill within 2 % of the wire's
// 307.2 ms (76800 16-bit frames at 4 MHz), each of its 1200 blocks of 64 frames still a
// chip-select period of its own; a character cell in the same proportion: the fill's budget is
// 313.3 / 325.2 of what it took before its transmit loop was reworked, a cell took 1041 us then.
inline constexpr double kFillBudgetMs = 313.3;
inline constexpr double kTextCellBudgetUs = 1002;

}  // namespace bench
