// Headless Chromium over its DevTools pipe: start, one page, navigate, read the text, close.
#include "browser/chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace sim::browser {

namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

// What the machines here need: no GPU, no QUIC, and none of the background connections to
// Google's hosts, which a closed network refuses.
const char* const kFlags[] = {"--headless",
                              "--disable-gpu",
                              "--disable-quic",
                              "--no-first-run",
                              "--disable-background-networking",
                              "--disable-component-update",
                              "--disable-sync",
                              "--remote-debugging-pipe"};

std::string json_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string json_string_field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  size_t at = json.find(key);
  if (at == std::string::npos) return {};
  std::string out;
  for (at += key.size(); at < json.size() && json[at] != '"'; ++at) {
    if (json[at] != '\\' || at + 1 >= json.size()) {
      out += json[at];
      continue;
    }
    const char e = json[++at];
    if (e == 'n') {
      out += '\n';
    } else if (e == 't') {
      out += '\t';
    } else if (e == 'r') {
      out += '\r';
    } else if (e == 'u' && at + 4 < json.size()) {
      const long code = std::strtol(json.substr(at + 1, 4).c_str(), nullptr, 16);
      out += code < 0x80 ? static_cast<char>(code) : '?';  // the tests read ASCII texts only
      at += 4;
    } else {
      out += e;
    }
  }
  return out;
}

std::string Chromium::find() {
  if (const char* set = std::getenv("CHROMIUM"); set != nullptr && *set != '\0') return set;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const fs::path p = fs::path(dir) / name;
      if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
  }
  return {};
}

Chromium::Chromium() {
  const std::string exe = find();
  if (exe.empty()) {
    error_ = "no Chromium found (set $CHROMIUM, or install Debian's chromium: tools/setup does)";
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "netlamp-chromium-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("cannot create a profile folder: " + std::string(std::strerror(errno)));
    return;
  }
  profile_ = pattern;
  if (spawn(exe)) attach();
}

bool Chromium::spawn(const std::string& exe) {
  int to[2], from[2];
  if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) {
    fail("cannot make the DevTools pipes: " + std::string(std::strerror(errno)));
    return false;
  }
  std::vector<std::string> args = {exe};
  args.insert(args.end(), std::begin(kFlags), std::end(kFlags));
  args.push_back("--user-data-dir=" + profile_.string());
  if (::geteuid() == 0) args.push_back("--no-sandbox");  // Chromium will not sandbox itself as root
  args.push_back("about:blank");
  process_ =
      std::make_unique<e2e::Program>(std::move(args), std::vector<std::pair<int, int>>{{to[0], 3}, {from[1], 4}});
  ::close(to[0]);
  ::close(from[1]);
  to_ = to[1];
  from_ = from[0];
  if (process_->started()) return true;
  fail(process_->error());
  return false;
}

// A page of its own, and a session on it for the page's commands.
void Chromium::attach() {
  const std::string target =
      json_string_field(call("Target.createTarget", "{\"url\":\"about:blank\"}", true), "targetId");
  if (target.empty()) return fail("Chromium opened no page");
  session_ = json_string_field(
      call("Target.attachToTarget", "{\"targetId\":" + json_quoted(target) + ",\"flatten\":true}", true), "sessionId");
  if (session_.empty()) return fail("Chromium gave no session for its page");
  call("Page.enable", "{}");
  call("Runtime.enable", "{}");
  call("Log.enable", "{}");
}

void Chromium::note_error(const std::string& message) {
  const bool error = message.find("\"method\":\"Runtime.exceptionThrown\"") != std::string::npos ||
                     (message.find("\"method\":\"Log.entryAdded\"") != std::string::npos &&
                      message.find("\"level\":\"error\"") != std::string::npos) ||
                     (message.find("\"method\":\"Runtime.consoleAPICalled\"") != std::string::npos &&
                      message.find("\"type\":\"error\"") != std::string::npos);
  if (error && page_errors_.size() < 100) page_errors_.push_back(message.substr(0, 600));
}

Chromium::~Chromium() {
  if (process_ && process_->started()) {
    send("Browser.close", "{}", true);
    process_->wait_exit(std::chrono::seconds(10));  // killed if it has not gone by then
  }
  if (to_ >= 0) ::close(to_);
  if (from_ >= 0) ::close(from_);
  std::error_code ec;
  if (!profile_.empty()) fs::remove_all(profile_, ec);
}

void Chromium::fail(std::string why) {
  if (!error_.empty()) return;
  std::string log;
  if (process_) log = process_->err().substr(0, 2000);
  error_ = std::move(why) + (log.empty() ? "" : "\nChromium's standard error begins:\n" + log);
}

std::string Chromium::next_message(std::chrono::milliseconds wait) {
  const auto end = WallClock::now() + wait;
  for (;;) {
    const size_t zero = buffer_.find('\0');
    if (zero != std::string::npos) {
      std::string message = buffer_.substr(0, zero);
      buffer_.erase(0, zero + 1);
      note_error(message);
      return message;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - WallClock::now());
    pollfd p{from_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char chunk[1 << 16];
    const ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n <= 0) {
      fail("Chromium closed its DevTools pipe (it has ended)");
      return {};
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

int Chromium::send(const std::string& method, const std::string& params, bool browser_level) {
  if (to_ < 0) return 0;
  const int id = ++next_id_;
  std::string message =
      "{\"id\":" + std::to_string(id) + ",\"method\":" + json_quoted(method) + ",\"params\":" + params;
  if (!browser_level && !session_.empty()) message += ",\"sessionId\":" + json_quoted(session_);
  message += "}";
  message.push_back('\0');
  if (::write(to_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
    fail("cannot write to Chromium's DevTools pipe");
    return 0;
  }
  return id;
}

bool Chromium::is_reply(const std::string& message, int id) {
  const std::string head = "{\"id\":" + std::to_string(id) + ",";
  if (message.compare(0, head.size(), head) != 0) return false;
  if (message.find("\"error\":") != std::string::npos) fail("Chromium refused a command: " + message);
  return true;
}

std::string Chromium::call(const std::string& method, const std::string& params, bool browser_level,
                           std::chrono::milliseconds limit) {
  if (!error_.empty()) return {};
  const int id = send(method, params, browser_level);
  const auto end = WallClock::now() + limit;
  while (id != 0 && WallClock::now() < end && error_.empty()) {
    std::string reply = next_message(std::chrono::duration_cast<std::chrono::milliseconds>(end - WallClock::now()));
    if (is_reply(reply, id)) return error_.empty() ? reply : std::string();
  }
  fail("Chromium did not answer " + method + " within " + std::to_string(limit.count()) + " ms");
  return {};
}

// Page.navigate answers only once the response has begun to arrive, so its reply is not awaited:
// the load event (or a navigation error in that reply) ends the wait.
bool Chromium::load(const std::string& url, const std::function<bool()>& give_up) {
  const int id = send("Page.navigate", "{\"url\":" + json_quoted(url) + "}");
  if (id == 0) return false;
  constexpr auto kAsk = std::chrono::milliseconds(20);
  auto asked = WallClock::now();
  while (error_.empty()) {
    const std::string event = next_message(kAsk);
    if (event.find("\"method\":\"Page.loadEventFired\"") != std::string::npos) return true;
    if (is_reply(event, id) && event.find("\"errorText\"") != std::string::npos) return false;
    if (WallClock::now() - asked < kAsk) continue;
    if (give_up()) return false;
    asked = WallClock::now();
  }
  return false;
}

std::string Chromium::evaluate(const std::string& expression) {
  const std::string reply =
      call("Runtime.evaluate",
           "{\"expression\":" + json_quoted("JSON.stringify(" + expression + ")") + ",\"returnByValue\":true}");
  if (reply.find("\"exceptionDetails\"") != std::string::npos) return {};
  return json_string_field(reply, "value");
}

bool Chromium::set_viewport(int width, int height, bool mobile) {
  return !call("Emulation.setDeviceMetricsOverride",
               "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                   ",\"deviceScaleFactor\":1,\"mobile\":" + (mobile ? "true" : "false") + "}")
              .empty();
}

bool Chromium::mouse(const std::string& type, double x, double y) {
  return !call("Input.dispatchMouseEvent",
               "{\"type\":" + json_quoted(type) + ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
                   ",\"button\":\"left\",\"buttons\":" + (type == "mousePressed" ? "1" : "0") + ",\"clickCount\":1}")
              .empty();
}

void Chromium::emulate_phone() {
  call("Emulation.setUserAgentOverride",
       "{\"userAgent\":\"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Mobile Safari/537.36\"}");
  set_viewport(412, 915, true);
}

std::string Chromium::text() {
  const std::string reply = call(
      "Runtime.evaluate", "{\"expression\":\"document.body ? document.body.innerText : ''\",\"returnByValue\":true}");
  return json_string_field(reply, "value");
}

}  // namespace sim::browser
