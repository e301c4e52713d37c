// The list of attachments netlamp-sim builds from its options.
#include <cstdio>
#include <memory>

#include "sim/app/attachment.h"
#include "sim/app/console_echo.h"
#include "sim/app/guest_errors.h"
#include "sim/app/http_bridge.h"
#include "sim/app/pin_trace.h"
#include "sim/app/screenshot.h"
#include "sim/app/web/web_view.h"

namespace sim::app {

std::vector<std::unique_ptr<Attachment>> make_attachments(const RunContext& ctx, std::string& error) {
  std::vector<std::unique_ptr<Attachment>> list;
  list.push_back(std::make_unique<ConsoleEcho>(ctx.board.console(), ctx.options.console_path, error));
  if (!error.empty()) return {};
  list.push_back(std::make_unique<GuestErrorEcho>(ctx.board.guest_log(), ctx.backend, ctx.options.guest_errors));
  if (!ctx.options.trace_path.empty()) {
    list.push_back(std::make_unique<PinTrace>(ctx, ctx.options.trace_path, ctx.options.trace_pins, error));
    if (!error.empty()) return {};
  }
  int module_port = ctx.options.http_port;
  if (ctx.module != nullptr) {
    auto bridge = std::make_unique<HttpBridge>(*ctx.module, ctx.options.http_port, error);
    if (!error.empty()) return {};
    std::fprintf(stderr,
                 "netlamp-sim: the WiFi module's server is at http://127.0.0.1:%d/ once the firmware has "
                 "brought the module up (about 18 s of virtual time)\n",
                 bridge->port());
    module_port = bridge->port();
    list.push_back(std::move(bridge));
  }
  if (ctx.options.web_port != 0) {
    list.push_back(std::make_unique<WebView>(ctx, ctx.options.web_port, module_port, error));
    if (!error.empty()) return {};
  }
  if (!ctx.options.screenshot_path.empty() && ctx.panel != nullptr) {
    list.push_back(std::make_unique<Screenshot>(*ctx.panel, ctx.options.screenshot_path, error));
    if (!error.empty()) return {};
  }
  return list;
}

}  // namespace sim::app
