// The board with its WiFi module and panel attached.
#include "sim/board/virtual_board.h"

namespace sim {

VirtualBoard::VirtualBoard() : module_(clock(), &usart1(), &guest_log()), panel_(clock(), guest_log()) {
  attach_module(&module_);
  attach_display(&panel_);
}

}  // namespace sim
