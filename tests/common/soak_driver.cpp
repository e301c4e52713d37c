// The soak's traffic and its checks.
#include "common/soak_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/http_clients.h"

namespace soak {
namespace {

using sim::Duration;
using sim::milliseconds;
using sim::seconds;

using sim::test::kSumEnd;
using sim::test::Rig;
constexpr std::string_view kOn = "LED on Nucleo ON";
constexpr std::string_view kOff = "LED on Nucleo OFF";
constexpr std::string_view kInvalid = "Received invalid ctrl";
// The firmware's receive buffer for one window.
constexpr size_t kBurstMax = 1024;
// Longest a request may take from its window to the summary: the window, the two 2 s module
// exchanges of the answer and the console output.
constexpr Duration kAnswerLimit = seconds(12);
// With no console output for this long the firmware is in its idle windows (an exchange prints
// within every 2 s window of it).
constexpr Duration kQuiet = milliseconds(2500);
constexpr size_t kMaxFailuresKept = 8;
// A window that stays quiet this long after it opened took no cut notice; the request still
// fits in what is left of it (a browser's takes 0.7 s of the 1 s).
constexpr Duration kCleanWindow = milliseconds(40);
constexpr int kSyncAttempts = 4;

// A client closes its link this long after the whole answer came (curl and Chromium both close
// on "Connection: close" as soon as the body is in).
constexpr Duration kCloseDelay = milliseconds(1);

const std::string kChromeHeaders =
    "sec-ch-ua: \"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\"\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0.6099.224 "
    "Safari/537.36\r\n";
const std::string kChromeTail = "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\n\r\n";

}  // namespace

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::kCurl: return "curl";
    case Kind::kBrowser: return "browser";
    case Kind::kFavicon: return "favicon";
    case Kind::kGarbage: return "garbage";
  }
  return "?";
}

// What the firmware answers a burst that carries one request notice: the control is the character
// after the first "effect=" of the request line (up to its first CR or LF) or, without one there,
// of the body (behind the first empty line); a zero byte ends what is read.
std::string expected_content(std::string_view burst) {
  burst = burst.substr(0, kBurstMax);
  burst = burst.substr(0, burst.find('\0'));
  const size_t notice = burst.find("+IPD");
  if (notice == std::string_view::npos) return "";
  const std::string_view data = burst.substr(burst.find(':', notice) + 1);
  const auto control_in = [](std::string_view text) -> std::optional<char> {
    const size_t at = text.find("effect=");
    if (at == std::string_view::npos) return std::nullopt;
    return at + 7 < text.size() ? text[at + 7] : '\0';
  };
  std::optional<char> control = control_in(data.substr(0, data.find_first_of("\r\n")));
  if (!control) {
    // The empty line: two LFs with nothing but CRs between them.
    size_t body = std::string_view::npos;
    for (size_t i = 0, last_lf = std::string_view::npos; i < data.size() && body == std::string_view::npos; ++i) {
      if (data[i] != '\n') continue;
      if (last_lf != std::string_view::npos &&
          data.substr(last_lf + 1, i - last_lf - 1).find_first_not_of('\r') == std::string_view::npos)
        body = i + 1;
      last_lf = i;
    }
    if (body != std::string_view::npos) control = control_in(data.substr(body));
  }
  if (!control) return std::string(kInvalid);
  return std::string(*control == '1' ? kOn : *control == '2' ? kOff : kInvalid);
}

Driver::Driver(const std::string& elf, uint32_t seed)
    : rig_(sim::test::Kind::kArm, /*with_module=*/true, elf), rng_(seed) {
  // The client closes once the answer is in; an answer that never comes leaves the link to the
  // exchange's end.
  module_.on_client_data([this](int link, std::string_view) {
    board_.clock().schedule_in(kCloseDelay, [this, link] { module_.client_close(link); });
  });
}

void Driver::fail(Kind kind, const std::string& what) {
  ++figures_.wrong_by_kind[static_cast<int>(kind)];
  if (figures_.failures.size() < kMaxFailuresKept) {
    char at[32];
    std::snprintf(at, sizeof at, "at %.3f s: ", sim::to_seconds(board_.clock().now()));
    figures_.failures.push_back(std::string(name_of(kind)) + " " + at + what);
  }
}

bool Driver::bring_up() {
  const std::string failed = rig_.bring_up();
  if (!failed.empty()) {
    figures_.failures.push_back(failed.substr(0, failed.find(';')));  // without the console
    return false;
  }
  aligned_ = false;
  figures_.stack_after_bring_up = cpu_.stack_high_water();
  return true;
}

int Driver::open_link(std::string& prefix) {
  if (aligned_) {
    const int link = module_.connect();
    prefix = link < 0 ? "" : std::to_string(link) + ",CONNECT\r\n";
    return link;
  }
  // The connect notice comes at any point of a window. One that straddles the window's end is
  // cut: the firmware reports its first byte while the rest overruns the UART, and a few short
  // windows follow, each ending at the overrun. That client gives up and tries again, so the
  // request goes only into a window that opened clean.
  prefix.clear();
  for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
    rig_.wait_quiet(kQuiet, kAnswerLimit);
    const uint64_t mark = board_.console().total();
    const int link = module_.connect();
    if (link < 0) return link;
    char line[32];
    std::snprintf(line, sizeof line, "connectionID: %4d \r\n", link);
    const size_t found = rig_.wait_console(line, seconds(3), mark);
    if (found != Rig::npos && board_.console().total() == found + std::strlen(line) &&
        rig_.wait_quiet(kCleanWindow, kCleanWindow + milliseconds(1))) {
      aligned_ = true;
      return link;
    }
    ++figures_.resyncs;
    module_.client_close(link);
  }
  aligned_ = false;
  return -1;
}

void Driver::exchange(Kind kind, int link, std::string prefix, const std::string& bytes, bool close_after) {
  ++figures_.requests;
  ++figures_.by_kind[static_cast<int>(kind)];
  if (!aligned_) {
    fail(kind, "the firmware did not report the client's connect; request not sent");
    return;
  }
  const std::string burst =
      prefix + "\r\n+IPD," + std::to_string(link) + "," + std::to_string(bytes.size()) + ":" + bytes;
  const std::string content = expected_content(burst);
  const uint64_t mark = board_.console().total();
  const size_t before = module_.client_received(link).size();
  const Duration sent_at = board_.clock().now();
  if (!module_.client_send(link, bytes)) {
    fail(kind, "link " + std::to_string(link) + " closed before the request");
    return;
  }
  aligned_ = rig_.wait_console(kSumEnd, kAnswerLimit, mark) != Rig::npos;
  figures_.longest_wait = std::max(figures_.longest_wait, board_.clock().now() - sent_at);
  const std::string& all = module_.client_received(link);
  const std::string got = all.size() > before ? all.substr(before) : std::string();
  if (got == sim::test::http_response(content)) {
    ++figures_.answered_right;
  } else {
    // The console from the request on shows what the firmware made of it.
    const std::string_view console = board_.console().since(mark).substr(0, 1500);
    fail(kind, "link " + std::to_string(link) + " (" + std::to_string(bytes.size()) + " bytes) expected \"" + content +
                   "\", got " + (got.empty() ? std::string("nothing") : "\"" + got.substr(got.rfind('\n') + 1) + "\"") +
                   "; console from the request on:\n" + std::string(console));
  }
  if (content == kOn) led_ = true;
  if (content == kOff) led_ = false;
  if (board_.led().on() != led_) {
    ++figures_.led_mismatches;
    fail(kind, std::string("LD2 is ") + (board_.led().on() ? "on" : "off") + " after \"" + content + "\"");
  }
  if (!aligned_) fail(kind, "no summary within 12 s");
  const uint32_t stack = cpu_.stack_high_water();
  uint32_t deepest = figures_.stack_after_bring_up;
  for (uint32_t s : figures_.stack_raised_by) deepest = std::max(deepest, s);
  if (stack > deepest) figures_.stack_raised_by[static_cast<int>(kind)] = stack;
  if (close_after && module_.link_open(link)) module_.client_close(link);
}

std::string Driver::curl_request() {
  const char effects[] = "1212121213";  // now and then a control the firmware does not know
  const char e = effects[std::uniform_int_distribution<int>(0, 9)(rng_)];
  return sim::test::curl_get(std::string("/?effect=") + e);
}

std::string Driver::browser_request(char effect) {
  return std::string("GET /?effect=") + effect + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: keep-alive\r\n" +
         kChromeHeaders +
         "Upgrade-Insecure-Requests: 1\r\n"
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
         "application/signed-exchange;v=b3;q=0.7\r\n"
         "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\n" +
         kChromeTail;
}

// The page's URL goes along as the referrer, so the firmware finds its "effect=" again.
std::string Driver::favicon_request(char effect) {
  return "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: keep-alive\r\n" + kChromeHeaders +
         "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8\r\n"
         "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n"
         "Referer: http://127.0.0.1:8080/?effect=" +
         std::string(1, effect) + "\r\n" + kChromeTail;
}

// Bytes of every kind, with pieces of the texts the firmware and the module look for.
std::string Driver::garbage() {
  static const char* const kPieces[] = {
      "effect=",      "effect=1", "effect=2",      "+IPD,",    "+IPD,3,", "AT+CIPSEND=0,5\r\n",
      "0,CLOSED\r\n", "%n%s%d",   "GET /?effect=", "\r\n\r\n", ">",       "SEND OK\r\n"};
  const size_t n = std::uniform_int_distribution<size_t>(1, 600)(rng_);
  std::string out;
  std::uniform_int_distribution<int> kind(0, 99), any(0, 255), printable(32, 126);
  while (out.size() < n) {
    const int k = kind(rng_);
    if (k < 70) out += static_cast<char>(printable(rng_));
    else if (k < 78) out += k % 2 ? '\r' : '\n';
    else if (k < 80) out += '\0';
    else if (k < 92) out += static_cast<char>(any(rng_));
    else out += kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(rng_)];
  }
  out.resize(n);
  return out;
}

void Driver::burst(int clients, Duration limit) {
  constexpr Duration kLook = milliseconds(50);
  rig_.wait_quiet(kQuiet, kAnswerLimit);
  struct Client {
    int link;
    bool done = false;
  };
  std::vector<Client> asked;
  for (int i = 0; i < clients; ++i) {
    ++figures_.burst_clients;
    const int link = module_.connect();
    if (link < 0) {
      ++figures_.burst_refused;
      continue;
    }
    const std::string request = curl_request();
    if (module_.client_send(link, request) != request.size()) {
      ++figures_.burst_unanswered;
      module_.client_close(link);
      continue;
    }
    asked.push_back({link});
  }
  const Duration start = board_.clock().now();
  size_t open = asked.size();
  while (open > 0 && board_.clock().now() - start < limit && !cpu_.halted()) {
    cpu_.run_for(kLook);
    for (Client& c : asked) {
      if (c.done || module_.client_received(c.link).empty()) continue;
      // The answer comes in one send; the client closes once it is in (the constructor's hook).
      const std::string& got = module_.client_received(c.link);
      const bool right = got == sim::test::http_response(kOn) || got == sim::test::http_response(kOff) ||
                         got == sim::test::http_response(kInvalid);
      ++(right ? figures_.burst_answered : figures_.burst_wrong);
      if (!right) fail(Kind::kCurl, "link " + std::to_string(c.link) + " of a burst got \"" + got + "\"");
      figures_.longest_burst_wait = std::max(figures_.longest_burst_wait, board_.clock().now() - start);
      c.done = true;
      --open;
    }
  }
  for (const Client& c : asked) {
    if (c.done) continue;
    ++figures_.burst_unanswered;
    if (module_.link_open(c.link)) module_.client_close(c.link);
  }
  // Which request the firmware took last decides LD2; the idle-paced requests go on from there.
  led_ = board_.led().on();
  aligned_ = false;
  figures_.virtual_time = board_.clock().now();
}

void Driver::run(int count, Duration max_gap) {
  std::uniform_int_distribution<int> pick(0, 99);
  const Duration min_gap = seconds(1);
  std::uniform_int_distribution<uint64_t> gap(min_gap.count(), std::max(min_gap, max_gap).count());
  while (figures_.requests < count) {
    const int k = pick(rng_);
    std::string prefix;
    if (k < 45) {
      const int link = open_link(prefix);
      exchange(Kind::kCurl, link, prefix, curl_request(), true);
    } else if (k < 70) {
      // A browser opens a second connection beside the page's (a preconnect), sends the page's
      // request on the first and, once the page is in, asks for the favicon on the second.
      const char effect = pick(rng_) % 2 ? '1' : '2';
      const int page = open_link(prefix);
      const int spare = module_.connect();
      if (spare >= 0) prefix += std::to_string(spare) + ",CONNECT\r\n";
      exchange(Kind::kBrowser, page, prefix, browser_request(effect), true);
      if (spare >= 0 && aligned_) exchange(Kind::kFavicon, spare, "", favicon_request(effect), true);
      if (spare >= 0 && module_.link_open(spare)) module_.client_close(spare);
    } else {
      const int link = open_link(prefix);
      exchange(Kind::kGarbage, link, prefix, garbage(), true);
    }
    if (pick(rng_) < 15) {
      const Duration idle(gap(rng_));
      cpu_.run_for(idle);
      ++figures_.idle_gaps;
      figures_.idle_time += idle;
      aligned_ = false;
    }
    if (cpu_.halted()) {
      figures_.failures.push_back("the firmware halted");
      break;
    }
  }
  figures_.virtual_time = board_.clock().now();
}

}  // namespace soak
