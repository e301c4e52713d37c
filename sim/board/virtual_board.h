// The board with the devices around it, as netlamp is built: the ESP8266 WiFi module on USART1
// and the ST7789 panel on SPI1 with its D/C, CS and RST lines.
#pragma once

#include "sim/board/board.h"
#include "sim/devices/esp8266.h"
#include "sim/devices/st7789.h"

namespace sim {

class VirtualBoard : public Board {
 public:
  VirtualBoard();

  Esp8266& module() { return module_; }
  St7789& panel() { return panel_; }

 private:
  Esp8266 module_;
  St7789 panel_;
};

}  // namespace sim
