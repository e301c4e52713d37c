// The list of attachments netlamp-sim builds from its options.
#include <memory>

#include "sim/app/attachment.h"
#include "sim/app/console_echo.h"

namespace sim::app {

std::vector<std::unique_ptr<Attachment>> make_attachments(const RunContext& ctx, std::string& error) {
  std::vector<std::unique_ptr<Attachment>> list;
  list.push_back(std::make_unique<ConsoleEcho>(ctx.board.console(), ctx.options.console_path, error));
  if (!error.empty()) return {};
  return list;
}

}  // namespace sim::app
