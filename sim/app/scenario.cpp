// Scenario files and console checks: parsing, and the steps played between slices.
#include "sim/app/scenario.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "sim/app/http_probe.h"
#include "sim/app/output_file.h"
#include "sim/app/runner.h"
#include "sim/app/web/formats.h"
#include "sim/devices/png.h"

namespace sim::app {

namespace {

using Kind = ScenarioStep::Kind;

struct Keyword {
  const char* name;
  Kind kind;
};
constexpr Keyword kKeywords[] = {
    {"wait-console", Kind::kWaitConsole},
    {"http", Kind::kHttp},
    {"expect-led", Kind::kExpectLed},
    {"delay", Kind::kDelay},
    {"press", Kind::kPress},
    {"release", Kind::kRelease},
    {"screenshot", Kind::kScreenshot},
    {"expect-screenshot", Kind::kExpectScreenshot},
    {"fault", Kind::kFault},
    {"expect-halt", Kind::kExpectHalt},
};

std::string where(const std::string& path, const YAML::Node& n) {
  return path + ":" + std::to_string(n.Mark().line + 1) + ": ";
}

std::string scalar(const YAML::Node& n) { return n.IsScalar() ? n.Scalar() : std::string(); }

// A value that cannot be used makes the whole file refused: one message, with the line.
struct Refused {
  std::string message;
};

Duration duration_of(const std::string& path, const YAML::Node& n, const char* key) {
  const std::optional<Duration> d = parse_duration(scalar(n));
  if (!d)
    throw Refused{where(path, n) + key + " wants a duration of virtual time such as 30s, 500ms, 2.5s or 1min, not '" +
                  scalar(n) + "'"};
  return *d;
}

std::string keyword_list() {
  std::string s;
  for (const Keyword& k : kKeywords) s += (s.empty() ? "" : ", ") + std::string(k.name);
  return s;
}

// The step's own value, checked for its kind.
void read_value(const std::string& path, const YAML::Node& v, ScenarioStep& s) {
  const std::string text = scalar(v);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  switch (s.kind) {
    case Kind::kWaitConsole:
    case Kind::kHttp:
      if (text.empty()) throw Refused{where(path, v) + s.keyword + " wants a text"};
      if (s.kind == Kind::kHttp && !text.starts_with("/"))
        throw Refused{where(path, v) + "http wants a path that starts with '/', such as /?effect=1, not '" + text +
                      "'"};
      s.text = text;
      return;
    case Kind::kExpectLed:
      if (text != "on" && text != "off")
        throw Refused{where(path, v) + "expect-led wants on or off, not '" + text + "'"};
      s.led_on = text == "on";
      s.text = text;
      return;
    case Kind::kDelay:
      s.delay = duration_of(path, v, "delay");
      s.text = text;
      return;
    case Kind::kPress:
    case Kind::kRelease:
      if (text != "B1")
        throw Refused{where(path, v) + s.keyword + " wants B1 (the board's user button), not '" + text + "'"};
      s.text = text;
      return;
    case Kind::kScreenshot:
    case Kind::kExpectScreenshot:
      if (text.empty()) throw Refused{where(path, v) + s.keyword + " wants the path of a PNG file"};
      s.text = (folder / text).lexically_normal().string();
      return;
    case Kind::kFault:
      if (text != "hsi" && text != "clock-switch")
        throw Refused{where(path, v) + "fault wants hsi or clock-switch, not '" + text + "'"};
      s.text = text;
      return;
    case Kind::kExpectHalt: s.text = v.IsNull() ? std::string() : text; return;
  }
}

ScenarioStep read_step(const std::string& path, const YAML::Node& n) {
  if (!n.IsMap())
    throw Refused{where(path, n) + "a step is a map with one action (" + keyword_list() + "), e.g. '- delay: 1s'"};
  ScenarioStep s;
  s.line = n.Mark().line + 1;
  bool have_action = false;
  for (const auto& kv : n) {
    const std::string key = scalar(kv.first);
    if (key == "timeout") {
      s.timeout = duration_of(path, kv.second, "timeout");
      continue;
    }
    if (key == "expect-body" || key == "headers") continue;  // read below, for http
    const Keyword* k = nullptr;
    for (const Keyword& row : kKeywords)
      if (key == row.name) k = &row;
    if (k == nullptr)
      throw Refused{where(path, kv.first) + "unknown key '" + key + "' in a step; a step has one of " + keyword_list() +
                    ", and may have timeout (and for http: expect-body, headers)"};
    if (have_action)
      throw Refused{where(path, kv.first) + "a step has one action; '" + key + "' follows '" + s.keyword +
                    "': make it a step of its own"};
    have_action = true;
    s.kind = k->kind;
    s.keyword = key;
    read_value(path, kv.second, s);
  }
  if (!have_action) throw Refused{where(path, n) + "a step without an action; give one of " + keyword_list()};
  if (const YAML::Node body = n["expect-body"]) {
    if (s.kind != Kind::kHttp) throw Refused{where(path, body) + "expect-body belongs to an http step"};
    s.expect_body = scalar(body);
  }
  if (const YAML::Node headers = n["headers"]) {
    if (s.kind != Kind::kHttp || !headers.IsMap())
      throw Refused{where(path, headers) + "headers belongs to an http step, as a map such as {Referer: ...}"};
    for (const auto& h : headers) {
      const std::string name = scalar(h.first), value = scalar(h.second);
      if (name.empty() || name.find_first_of(":\r\n ") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos)
        throw Refused{where(path, h.first) +
                      "a header wants a name without ':', blanks or line ends, and a one-line value"};
      s.headers[name] = value;
    }
  }
  return s;
}

Scenario read_scenario(const std::string& path, const YAML::Node& root) {
  if (!root.IsMap()) throw Refused{where(path, root) + "a scenario is a map with name, timeout and steps"};
  Scenario sc;
  sc.path = path;
  sc.name = std::filesystem::path(path).stem().string();
  sc.timeout = kScenarioTimeout;
  for (const auto& kv : root) {
    const std::string key = scalar(kv.first);
    if (key == "name") {
      sc.name = scalar(kv.second);
    } else if (key == "timeout") {
      sc.timeout = duration_of(path, kv.second, "timeout");
    } else if (key == "steps") {
      if (!kv.second.IsSequence() || kv.second.size() == 0)
        throw Refused{where(path, kv.second) + "steps wants a list of steps, each '- ACTION: VALUE'"};
      for (const YAML::Node& step : kv.second) sc.steps.push_back(read_step(path, step));
    } else {
      throw Refused{where(path, kv.first) + "unknown key '" + key + "'; a scenario has name, timeout and steps"};
    }
  }
  if (sc.steps.empty()) throw Refused{path + ": the scenario has no steps"};
  return sc;
}

// Printable text of what the console or a client carried, for a message of one line.
std::string shown(std::string_view s, size_t most = 120) {
  if (s.size() > most) s = s.substr(s.size() - most);
  std::string out;
  for (const char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

std::string seconds_text(Duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", to_seconds(d));
  return buf;
}

}  // namespace

std::optional<Duration> parse_duration(const std::string& text) {
  double value = 0;
  const char* const end = text.data() + text.size();
  const auto [unit, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || !std::isfinite(value) || value < 0) return std::nullopt;
  const std::string_view u(unit, static_cast<size_t>(end - unit));
  double ps_per_unit = 0;
  if (u == "s" || u.empty()) {
    ps_per_unit = 1e12;
  } else if (u == "ms") {
    ps_per_unit = 1e9;
  } else if (u == "us") {
    ps_per_unit = 1e6;
  } else if (u == "min") {
    ps_per_unit = 60e12;
  } else {
    return std::nullopt;
  }
  const double ps = value * ps_per_unit;
  if (ps > 1e6 * 1e12) return std::nullopt;  // longer than netlamp-sim's longest --duration
  return Duration(static_cast<uint64_t>(std::llround(ps)));
}

std::optional<Scenario> load_scenario(const std::string& path, std::string& error) {
  try {
    if (!std::filesystem::is_regular_file(path)) {
      error = "no scenario file at '" + path + "': give the path of a .yaml file (examples in scenarios/)";
      return std::nullopt;
    }
    return read_scenario(path, YAML::LoadFile(path));
  } catch (const Refused& r) {
    error = r.message;
  } catch (const YAML::Exception& e) {
    error = path + ":" + std::to_string(e.mark.line + 1) + ": not YAML that can be read: " + e.msg;
  } catch (const std::exception& e) {
    error = "cannot read the scenario file '" + path + "': " + e.what();
  }
  return std::nullopt;
}

const char* to_string(StepRecord::Verdict v) {
  switch (v) {
    case StepRecord::Verdict::kNotRun: return "not-run";
    case StepRecord::Verdict::kRunning: return "running";
    case StepRecord::Verdict::kPassed: return "passed";
    case StepRecord::Verdict::kFailed: return "failed";
  }
  return "?";
}

ScenarioRunner::ScenarioRunner(const RunContext& ctx, std::optional<Scenario> scenario,
                               std::vector<ConsoleCheck> checks)
    : ctx_(ctx), scenario_(std::move(scenario)), checks_(std::move(checks)) {
  if (scenario_)
    for (const ScenarioStep& s : scenario_->steps) {
      StepRecord r;
      r.step = &s;
      records_.push_back(r);
    }
}

ScenarioRunner::~ScenarioRunner() = default;

void ScenarioRunner::begin(Duration now) {
  begin_ = now;
  console_cursor_ = checks_cursor_ = ctx_.board.console().total();
  advance(now);
}

void ScenarioRunner::after_slice(Duration now) {
  look_at_console(now);
  advance(now);
}

void ScenarioRunner::halted(const Halt& h, Duration now) {
  halt_ = h;
  advance(now);  // an expect-halt step passes; any other step that waits fails in advance()
}

bool ScenarioRunner::pending() const {
  if (scenario_ && current_ < records_.size()) return true;
  for (const ConsoleCheck& c : checks_)
    if (c.expect && !c.seen_at) return true;
  return false;
}

void ScenarioRunner::fail(const std::string& why) {
  if (verdict_) return;
  failure_ = why;
  verdict_ = 1;
  std::fprintf(stderr, "\nnetlamp-sim: FAILED: %s\n", why.c_str());
}

void ScenarioRunner::look_at_console(Duration now) {
  const Console& console = ctx_.board.console();
  for (ConsoleCheck& c : checks_) {
    if (c.seen_at) continue;
    const uint64_t from = checks_cursor_ >= c.text.size() ? checks_cursor_ - (c.text.size() - 1) : 0;
    if (console.since(from).find(c.text) == std::string_view::npos) continue;
    c.seen_at = since_begin(now);
    if (!c.expect) fail("the console carried '" + shown(c.text) + "' (--fail-console) at " + seconds_text(*c.seen_at));
  }
  checks_cursor_ = console.total();
  bool goal = scenario_.has_value();
  for (const ConsoleCheck& c : checks_) goal |= c.expect;
  if (!verdict_ && goal && !pending()) {
    verdict_ = 0;
    std::fprintf(stderr, "\nnetlamp-sim: passed: every check held\n");
  }
}

std::optional<Duration> ScenarioRunner::deadline() const {
  if (!scenario_ || current_ >= records_.size()) return std::nullopt;
  const ScenarioStep& s = *records_[current_].step;
  const Duration whole = begin_ + scenario_->timeout;
  if (s.kind == Kind::kDelay) return std::min(whole, step_started_ + s.delay);
  if (s.timeout) return std::min(whole, step_started_ + *s.timeout);
  if (s.kind == Kind::kHttp) return std::min(whole, step_started_ + kHttpTimeout);
  if (s.kind == Kind::kWaitConsole || s.kind == Kind::kExpectHalt) return whole;
  return step_started_;  // a check of the moment
}

std::optional<Duration> ScenarioRunner::wake_at() const {
  if (verdict_) return std::nullopt;
  return deadline();
}

void ScenarioRunner::start_step(Duration now) {
  StepRecord& r = records_[current_];
  const ScenarioStep& s = *r.step;
  r.verdict = StepRecord::Verdict::kRunning;
  r.started = since_begin(now);
  step_started_ = now;
  switch (s.kind) {
    case Kind::kHttp:
      if (http_port_ != 0) http_ = std::make_unique<HttpProbe>(http_port_, s.text, s.headers);
      break;
    case Kind::kPress: ctx_.board.press_button(); break;
    case Kind::kRelease: ctx_.board.release_button(); break;
    case Kind::kFault:
      if (s.text == "hsi") ctx_.board.rcc().fail_hsi(true);
      if (s.text == "clock-switch") ctx_.board.rcc().fail_clock_switch(true);
      break;
    default: break;
  }
}

ScenarioRunner::Poll ScenarioRunner::poll_console(const std::string& text, std::string& detail) {
  const Console& console = ctx_.board.console();
  const uint64_t from = std::max(console_cursor_, console.start());
  const std::string_view seen = console.since(from);
  const size_t at = seen.find(text);
  if (at != std::string_view::npos) {
    console_cursor_ = from + at + text.size();
    return Poll::kPassed;
  }
  detail = seen.empty() ? "the console carried nothing new" : "the console's latest text: '" + shown(seen) + "'";
  return Poll::kPending;
}

ScenarioRunner::Poll ScenarioRunner::poll_http(std::string& detail) {
  const ScenarioStep& s = *records_[current_].step;
  if (!http_) {
    detail = "this board has no module server to send it to";
    return Poll::kFailed;
  }
  http_->poll();
  detail = http_->describe();
  if (!http_->done()) return Poll::kPending;
  if (!http_->error().empty()) return Poll::kFailed;
  if (http_->status() != 200) return Poll::kFailed;
  if (s.expect_body && http_->body() != *s.expect_body) {
    detail = "the body was '" + shown(http_->body()) + "', not '" + *s.expect_body + "'";
    return Poll::kFailed;
  }
  return Poll::kPassed;
}

ScenarioRunner::Poll ScenarioRunner::poll_screenshot(const std::string& path, std::string& detail) const {
  if (ctx_.panel == nullptr) {
    detail = "this board has no panel";
    return Poll::kFailed;
  }
  Rgb565Image want;
  try {
    want = read_png(path);
  } catch (const std::exception& e) {
    detail = e.what();
    return Poll::kFailed;
  }
  const Rgb565Image have = ctx_.panel->viewer_image();
  if (have.width != want.width || have.height != want.height) {
    detail = "the panel is " + std::to_string(have.width) + "x" + std::to_string(have.height) + ", the file " +
             std::to_string(want.width) + "x" + std::to_string(want.height);
    return Poll::kFailed;
  }
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < have.pixels.size(); ++i)
    if (have.pixels[i] != want.pixels[i] && differ++ == 0) first = i;
  if (differ == 0) return Poll::kPassed;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%zu pixels differ, the first at x %zu, y %zu: panel 0x%04X, file 0x%04X", differ,
                first % static_cast<size_t>(have.width), first / static_cast<size_t>(have.width), have.pixels[first],
                want.pixels[first]);
  detail = buf;
  return Poll::kPending;  // the panel may still change within the step's time-out
}

ScenarioRunner::Poll ScenarioRunner::poll_step(Duration now, std::string& detail) {
  const ScenarioStep& s = *records_[current_].step;
  switch (s.kind) {
    case Kind::kWaitConsole: return poll_console(s.text, detail);
    case Kind::kHttp: return poll_http(detail);
    case Kind::kExpectLed:
      if (ctx_.board.led().on() == s.led_on) return Poll::kPassed;
      detail = std::string("LD2 was ") + (ctx_.board.led().on() ? "on" : "off");
      return Poll::kPending;
    case Kind::kDelay: return now >= step_started_ + s.delay ? Poll::kPassed : Poll::kPending;
    case Kind::kPress:
    case Kind::kRelease:
    case Kind::kFault: return Poll::kPassed;
    case Kind::kScreenshot: {
      if (ctx_.panel == nullptr) {
        detail = "this board has no panel";
        return Poll::kFailed;
      }
      const Rgb565Image image = ctx_.panel->viewer_image();
      OutputFile out(s.text, "the screenshot file '" + s.text + "' (scenario step)");
      out.write(web::encode_png(image.pixels, image.width, image.height));
      if (out.close()) return Poll::kPassed;
      detail = out.error();
      return Poll::kFailed;
    }
    case Kind::kExpectScreenshot: return poll_screenshot(s.text, detail);
    case Kind::kExpectHalt:
      if (!halt_) {
        detail = "the firmware was still running";
        return Poll::kPending;
      }
      detail = std::string(to_string(halt_->reason)) + " in " + (halt_->function.empty() ? "?" : halt_->function);
      if (s.text.empty() || detail.find(s.text) != std::string::npos || halt_->text.find(s.text) != std::string::npos)
        return Poll::kPassed;
      detail = "the firmware halted with " + detail + ", which does not say '" + s.text + "'";
      return Poll::kFailed;
  }
  return Poll::kFailed;
}

void ScenarioRunner::fail_step(Duration now, const std::string& detail) {
  StepRecord& r = records_[current_];
  r.verdict = StepRecord::Verdict::kFailed;
  r.ended = since_begin(now);
  r.detail = detail;
  const ScenarioStep& s = *r.step;
  fail("scenario '" + scenario_->name + "', step " + std::to_string(current_ + 1) + " (" + scenario_->path + ":" +
       std::to_string(s.line) + ", " + s.keyword + (s.text.empty() ? "" : " " + s.text) + "), at " +
       seconds_text(r.ended) + ": " + detail);
  http_.reset();
}

void ScenarioRunner::advance(Duration now) {
  if (!scenario_ || verdict_) return;
  while (current_ < records_.size()) {
    StepRecord& r = records_[current_];
    if (r.verdict == StepRecord::Verdict::kNotRun) start_step(now);
    std::string detail;
    const Poll p = poll_step(now, detail);
    if (p == Poll::kFailed) return fail_step(now, detail);
    if (p == Poll::kPending) {
      const std::optional<Duration> due = deadline();
      const bool whole = due && *due == begin_ + scenario_->timeout && now >= *due;
      if (halt_)
        return fail_step(now, "the firmware halted (" + std::string(to_string(halt_->reason)) + ") first; " + detail);
      if (due && now >= *due)
        return fail_step(now, std::string(whole ? "the scenario's time-out ran out" : "the step's time-out ran out") +
                                  (detail.empty() ? "" : "; " + detail));
      r.detail = detail;
      return;
    }
    r.verdict = StepRecord::Verdict::kPassed;
    r.ended = since_begin(now);
    r.detail = detail;
    http_.reset();
    ++current_;
  }
  bool checks_left = false;
  for (const ConsoleCheck& c : checks_) checks_left |= c.expect && !c.seen_at;
  if (checks_left) return;
  verdict_ = 0;
  std::fprintf(stderr, "\nnetlamp-sim: scenario '%s' passed: %zu steps in %s of virtual time\n",
               scenario_->name.c_str(), records_.size(), seconds_text(since_begin(now)).c_str());
}

void ScenarioRunner::finished(RunEnd& end) {
  if (!verdict_ && pending()) {
    const std::string why =
        std::string("the run ended (") + to_string(end.reason) + ") at " + seconds_text(end.virtual_time) + " before ";
    if (scenario_ && current_ < records_.size()) {
      fail_step(begin_ + end.virtual_time,
                std::string("the run ended (") + to_string(end.reason) + ") first" +
                    (records_[current_].detail.empty() ? "" : "; " + records_[current_].detail));
    } else {
      for (const ConsoleCheck& c : checks_)
        if (c.expect && !c.seen_at) {
          fail(why + "the console carried '" + shown(c.text) + "' (--expect-console)");
          break;
        }
    }
  }
  if (verdict_ && end.status != kExitOutput) {
    end.status = *verdict_;
  }
}

}  // namespace sim::app
