// The JSON report of a run.
#include "sim/app/report.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "sim/app/http_bridge.h"
#include "sim/app/options.h"
#include "sim/app/output_file.h"
#include "sim/app/runner.h"
#include "sim/app/scenario.h"
#include "sim/backend/arm/arm_backend.h"

namespace sim::app {

namespace {

using nlohmann::json;

std::string what_of(const std::string& path) { return "the report file '" + path + "' (--report)"; }

json seconds(Duration d) { return to_seconds(d); }

json halt_json(const std::optional<Halt>& h) {
  if (!h) return nullptr;
  return {{"reason", to_string(h->reason)}, {"pc", h->pc}, {"function", h->function}, {"text", h->text}};
}

json checks_json(const ScenarioRunner* checks) {
  json steps = json::array(), console = json::array(), scenario = nullptr;
  if (checks != nullptr) {
    if (checks->scenario())
      scenario = {{"file", checks->scenario()->path},
                  {"name", checks->scenario()->name},
                  {"timeout_seconds", seconds(checks->scenario()->timeout)}};
    for (size_t i = 0; i < checks->records().size(); ++i) {
      const StepRecord& r = checks->records()[i];
      json step = {{"index", i + 1},
                   {"line", r.step->line},
                   {"action", r.step->keyword},
                   {"value", r.step->text},
                   {"verdict", to_string(r.verdict)},
                   {"detail", r.detail}};
      const bool ran = r.verdict == StepRecord::Verdict::kPassed || r.verdict == StepRecord::Verdict::kFailed;
      step["started_seconds"] = r.verdict == StepRecord::Verdict::kNotRun ? json(nullptr) : seconds(r.started);
      step["ended_seconds"] = ran ? seconds(r.ended) : json(nullptr);
      steps.push_back(step);
    }
    for (const ConsoleCheck& c : checks->checks())
      console.push_back({{"kind", c.expect ? "expect-console" : "fail-console"},
                         {"text", c.text},
                         {"seen_seconds", c.seen_at ? seconds(*c.seen_at) : json(nullptr)}});
  }
  return {{"scenario", scenario}, {"steps", steps}, {"console_checks", console}};
}

json guest_errors_json(const GuestLog& log) {
  json kinds = json::array();
  for (const GuestLog::Kind& k : log.kinds())
    kinds.push_back({{"first", k.first},
                     {"count", k.count},
                     {"first_seconds", seconds(k.first_at)},
                     {"last_seconds", seconds(k.last_at)}});
  return {{"total", log.total()}, {"kinds", kinds}, {"other_kinds", log.other_kinds()}};
}

}  // namespace

Report::Report(const RunContext& ctx, std::string path, const ScenarioRunner* checks, std::string& error)
    : ctx_(ctx), path_(std::move(path)), checks_(checks) {
  OutputFile probe(path_, what_of(path_));
  if (!probe.close()) error = probe.error();
}

std::string Report::image_sha256() const {
  const auto* arm = dynamic_cast<const ArmBackend*>(&ctx_.backend);
  if (arm == nullptr) return {};
  std::ifstream in(arm->image().path(), std::ios::binary);
  if (!in) return {};
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &n, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

void Report::finished(RunEnd& end) {
  const auto* arm = dynamic_cast<const ArmBackend*>(&ctx_.backend);
  const std::string sha = image_sha256();
  const double v = to_seconds(end.virtual_time);
  json image = {{"backend", arm != nullptr ? "arm" : "native"},
                {"path", arm != nullptr ? json(arm->image().path()) : json(nullptr)},
                {"sha256", sha.empty() ? json(nullptr) : json(sha)}};
  json report = {
      {"format", kReportFormat},
      {"netlamp_sim", {{"version", version_number()}, {"commit", version_commit()}}},
      {"image", image},
      {"exit", {{"status", end.status}, {"reason", to_string(end.reason)}}},
      {"failure", checks_ != nullptr && !checks_->failure().empty() ? json(checks_->failure()) : json(nullptr)},
      {"halt", halt_json(end.halt)},
      {"virtual_seconds", v},
      {"wall_seconds", end.wall_seconds},
      {"speed", end.wall_seconds > 0 ? v / end.wall_seconds : 0.0},
      {"pace", ctx_.options.speed > 0 ? json(ctx_.options.speed) : json("max")},
      {"requests_served", bridge_ != nullptr ? bridge_->answered() : 0},
      {"led", {{"on", ctx_.board.led().on()}, {"changes", ctx_.board.led().changes()}}},
      {"guest_errors", guest_errors_json(ctx_.board.guest_log())},
      {"stack_high_water_bytes", arm != nullptr ? json(arm->stack_high_water()) : json(nullptr)},
  };
  report.update(checks_json(checks_));
  OutputFile out(path_, what_of(path_));
  out.write(report.dump(2) + "\n");
  if (!out.close()) {
    std::fprintf(stderr, "\nnetlamp-sim: %s\n", out.error().c_str());
    if (end.status != kExitHalt) end.status = kExitOutput;
  }
}

}  // namespace sim::app
