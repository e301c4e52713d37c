// Headless Chromium (Debian's package) driven over the DevTools protocol on a pipe, for tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/sim_process.h"

namespace sim::browser {

// One browser with one page. Messages are JSON texts ended by a zero byte, on the browser's fds 3
// (to it) and 4 (from it), as --remote-debugging-pipe sets up. Only the few fields the tests
// need are read out of the replies.
class Chromium {
 public:
  // The browser to run: $CHROMIUM, else chromium or chromium-browser on PATH; empty if none.
  static std::string find();

  // Starts it with a fresh profile and opens a blank page. Check error() before anything else.
  Chromium();
  ~Chromium();  // closes the browser (killed if it does not go) and removes its profile
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  const std::string& error() const { return error_; }

  // Navigates the page to `url` and waits for its load event. `give_up` is asked about every
  // 20 ms of wall time while it waits; true ends the wait. False when the page did not load.
  bool load(const std::string& url, const std::function<bool()>& give_up);
  // The page's text as a person reads it (document.body.innerText); empty on a failure.
  std::string text();
  // Opens a new tab, which the page commands above go to from now on (the others stay open).
  void new_tab() { attach(); }
  // The current tab as a phone's browser: an Android phone's user agent and a 412 x 915 screen.
  void emulate_phone();
  // The value of a script expression in the page as JSON text (JSON.stringify of it); empty on a
  // failure or an exception.
  std::string evaluate(const std::string& expression);
  // The page's viewport in CSS pixels, as a window of that size (a phone's when `mobile`) has it.
  bool set_viewport(int width, int height, bool mobile);
  // A mouse event as the user's mouse makes it: "mousePressed", "mouseReleased" (left button) or
  // "mouseMoved" at (x, y) of the viewport.
  bool mouse(const std::string& type, double x, double y);
  // What the page reported as an error so far: console errors (failed loads such as a 404
  // among them) and uncaught exceptions, one line each (at most 100 kept).
  const std::vector<std::string>& page_errors() const { return page_errors_; }

 private:
  // Sends a command (on the page's session unless `browser_level`) and returns its reply; empty
  // when the browser did not answer within `limit` or refused it (error() says which).
  std::string call(const std::string& method, const std::string& params, bool browser_level = false,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sends a command; its id, or 0 on a failure.
  int send(const std::string& method, const std::string& params, bool browser_level = false);
  // Whether `message` is the reply to command `id`; a refusal is recorded in error().
  bool is_reply(const std::string& message, int id);
  // The next whole message, waiting at most `wait`; empty when none came.
  std::string next_message(std::chrono::milliseconds wait);
  bool spawn(const std::string& exe);
  void attach();
  void fail(std::string why);
  void note_error(const std::string& message);

  std::unique_ptr<e2e::Program> process_;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::filesystem::path profile_;
  std::string session_;
  int next_id_ = 0;
  std::string error_;
  std::vector<std::string> page_errors_;
};

// The value of the first "name":"..." string field in a JSON text, unescaped; empty if none.
std::string json_string_field(const std::string& json, const std::string& name);

}  // namespace sim::browser
