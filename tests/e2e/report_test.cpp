// netlamp-sim --report FILE.json, read with nlohmann-json: every field docs/scenarios.md lists is
// there with the type it states, in reports of a scenario, of a plain run, of a halt and of a
// failed step, and the values match what the run did.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A documented field: its path ("steps[].verdict") and the types the table allows.
struct Field {
  // A dot steps into an object and "[]." stands for each element of an array; check_field() takes
  // both apart.
  std::string path;
  std::string types;  // "number", "string or null", ...
};

// The rows of the report's table in docs/scenarios.md: "| `path` | types | what |".
std::vector<Field> documented_fields() {
  // A file that cannot be opened gives no lines and so no fields, which check_documented() catches
  // by counting them.
  std::ifstream in(fs::path(NETLAMP_SOURCE_DIR) / "docs" / "scenarios.md");
  std::vector<Field> fields;
  bool in_report = false;
  for (std::string line; std::getline(in, line);) {
    // A second-level heading switches the collecting on or off, so tables elsewhere in the
    // document are passed over. "### " does not start with "## ", so subheadings inside the
    // section leave it on. The heading has to match as a whole line.
    if (line.starts_with("## ")) in_report = line == "## The report";
    if (!in_report || !line.starts_with("| `")) continue;
    // Worked through for "| `speed` | number | what |": the path starts at 3, its closing backtick
    // is at 8, the bars are at 10 and 19. That gives the path "speed" and the types " number ",
    // trimmed below to "number".
    const size_t end = line.find('`', 3);
    const size_t bar = line.find('|', end);
    const size_t next = line.find('|', bar + 1);
    if (end == std::string::npos || next == std::string::npos) continue;
    std::string types = line.substr(bar + 1, next - bar - 1);
    types = types.substr(types.find_first_not_of(' '));
    types.resize(types.find_last_not_of(' ') + 1);
    fields.push_back({line.substr(3, end - 3), types});
  }
  return fields;
}

// `types` is "number", "string or null", "number or string", ...
bool has_type(const json& v, const std::string& types) {
  // The words are tried one by one and one match is enough. "or" matches no type name and is
  // simply passed over, and a type word not listed here never matches, so a typing error in the
  // table fails the check.
  std::istringstream words(types);
  for (std::string w; words >> w;) {
    if ((w == "null" && v.is_null()) || (w == "number" && v.is_number()) || (w == "string" && v.is_string()) ||
        (w == "boolean" && v.is_boolean()) || (w == "array" && v.is_array()) || (w == "object" && v.is_object()))
      return true;
  }
  return false;
}

// Checks `path` ("a.b", "steps[].verdict") in `doc`; for an array element, in every element.
void check_field(const json& doc, const Field& f, const std::string& which) {
  // Only one key is looked up on each side of "[].": "steps[].verdict" reads "steps" from the
  // report and "verdict" from each element.
  const size_t arr = f.path.find("[].");
  if (arr != std::string::npos) {
    const json& list = doc.at(f.path.substr(0, arr));
    // An empty array passes, as a plain run has no steps to look at. The tests that expect
    // elements check the number themselves.
    for (const json& item : list) {
      // ASSERT_TRUE leaves only this function: the caller goes on with the next field, so one run
      // can list several missing fields.
      ASSERT_TRUE(item.contains(f.path.substr(arr + 3))) << which << ": an element lacks " << f.path;
      EXPECT_TRUE(has_type(item.at(f.path.substr(arr + 3)), f.types))
          << which << ": " << f.path << " is " << item.at(f.path.substr(arr + 3)) << ", documented " << f.types;
    }
    return;
  }
  // Walks down one key per part without copying: for "exit.status" v goes from the report to its
  // "exit" object and then to the number in it.
  const json* v = &doc;
  std::istringstream parts(f.path);
  for (std::string part; std::getline(parts, part, '.');) {
    ASSERT_TRUE(v->is_object() && v->contains(part)) << which << " lacks " << f.path;
    v = &v->at(part);
  }
  EXPECT_TRUE(has_type(*v, f.types)) << which << ": " << f.path << " is " << *v << ", documented " << f.types;
}

// status stays -1 when netlamp-sim did not start or had to be killed, which no expected exit
// status equals.
struct ReportedRun {
  int status = -1;
  json report;
  std::string err;
};

// Adds its own speed, port and report file to `args`, so callers pass only what their run is
// about. It waits for the end of the process before it reads the report, and a run that wrote none
// fails here, since empty text is not JSON.
ReportedRun run_with_report(std::vector<std::string> args) {
  // The process id keeps test programs running side by side apart. Within one program the name is
  // the same for each run, which works because runs follow each other and the file is removed
  // after each.
  const fs::path file = fs::temp_directory_path() / ("netlamp-report-" + std::to_string(getpid()) + ".json");
  args.insert(args.end(), {"--speed", "max", "--http-port", "0", "--report", file.string()});
  SimProcess sim(args);
  ReportedRun r;
  if (!sim.started()) {
    ADD_FAILURE() << sim.error();
    return r;
  }
  r.status = sim.wait_exit().value_or(-1);
  r.err = sim.err();
  try {
    r.report = json::parse(read_text(file));
  } catch (const json::exception& e) {
    ADD_FAILURE() << "the report is not JSON: " << e.what() << "\n" << read_text(file);
  }
  fs::remove(file);
  return r;
}

// sha256sum's view of a file, to check the report's against a tool of its own.
std::string sha256sum(const fs::path& file) {
  // The digest is the first 64 characters of the output, two for each of its 32 bytes; the file
  // name after it is not read. If the tool cannot run, the result is short or empty and the
  // comparison fails.
  FILE* p = popen(("sha256sum '" + file.string() + "'").c_str(), "r");
  if (p == nullptr) return {};
  char hex[65] = {};
  const size_t n = fread(hex, 1, 64, p);
  pclose(p);
  return std::string(hex, n);
}

// The checks shared by the four kinds of report: fields are taken from the document at run time,
// so a new row in the table is checked without a change here.
void check_documented(const ReportedRun& r, const std::string& which) {
  const std::vector<Field> fields = documented_fields();
  // Without this lower limit a renamed heading would give no fields, and the loop below would pass
  // without checking anything.
  ASSERT_GE(fields.size(), 30u) << "the report's table in docs/scenarios.md was not found";
  // A report without "format" reads as 0 and fails as well.
  ASSERT_EQ(r.report.value("format", 0), 1) << which;
  for (const Field& f : fields) check_field(r.report, f, which);
}

TEST(Report, OfAScenarioHasEveryDocumentedFieldAndWhatTheRunDid) {
  if (const std::string missing = missing_image(kArmImage); !missing.empty()) FAIL() << missing;
  const ReportedRun r =
      run_with_report({"--scenario", (fs::path(NETLAMP_SOURCE_DIR) / "scenarios" / "effects.yaml").string(),
                       "--expect-console", "AT+RST"});
  ASSERT_EQ(r.status, 0) << r.err;
  check_documented(r, "scenario report");
  const json& j = r.report;
  EXPECT_EQ(j["exit"]["status"], 0);
  EXPECT_EQ(j["exit"]["reason"], "verdict");
  EXPECT_EQ(j["image"]["backend"], "arm");
  EXPECT_EQ(j["image"]["sha256"], sha256sum(default_image_path()));
  EXPECT_EQ(j["requests_served"], 2);
  // One change for effect 1 switching LD2 on and one for effect 2 switching it off, hence off at
  // the end.
  EXPECT_EQ(j["led"]["changes"], 2);
  EXPECT_EQ(j["led"]["on"], false);
  EXPECT_EQ(j["guest_errors"]["total"], 0);
  EXPECT_GT(j["stack_high_water_bytes"].get<int>(), 0);
  EXPECT_EQ(j["pace"], "max");
  EXPECT_EQ(j["scenario"]["name"], "effect one then two");
  ASSERT_EQ(j["console_checks"].size(), 1u);
  EXPECT_TRUE(j["console_checks"][0]["seen_seconds"].is_number());
  const json& steps = j["steps"];
  ASSERT_EQ(steps.size(), 7u);
  double last_end = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i]["index"], i + 1);
    EXPECT_EQ(steps[i]["verdict"], "passed") << steps[i];
    // Steps run one after the other: none may start before the one ahead of it has ended.
    EXPECT_GE(steps[i]["started_seconds"].get<double>(), last_end) << steps[i];
    last_end = steps[i]["ended_seconds"].get<double>();
  }
  EXPECT_EQ(steps[0]["line"], 5);  // wait-console, after the comment, name and timeout lines
  // The second request comes while the first is still being answered: it waits its turn.
  EXPECT_EQ(steps[5]["action"], "http");
  EXPECT_GT(steps[5]["ended_seconds"].get<double>() - steps[5]["started_seconds"].get<double>(), 2.0);
  // The run stops at the verdict, so its virtual time is the end of the last step and nothing
  // more.
  EXPECT_NEAR(j["virtual_seconds"].get<double>(), last_end, 1e-9);
  // Speed is virtual seconds per wall second: 30 virtual seconds in 2 of wall time make 15.
  EXPECT_NEAR(j["speed"].get<double>(), j["virtual_seconds"].get<double>() / j["wall_seconds"].get<double>(), 1e-6);
  EXPECT_TRUE(j["failure"].is_null());
}

// Without checks: the run ends after --duration, on the host build (no image, no stack figure).
TEST(Report, OfAPlainRunHasNoStepsAndTheDuration) {
  // No scenario and no console check are given, so only the duration can end this run, and it
  // counts as a success.
  const ReportedRun r = run_with_report({"--native", "--duration", "2.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  check_documented(r, "plain report");
  const json& j = r.report;
  EXPECT_EQ(j["exit"]["reason"], "duration");
  EXPECT_EQ(j["image"]["backend"], "native");
  EXPECT_TRUE(j["image"]["path"].is_null());
  EXPECT_TRUE(j["stack_high_water_bytes"].is_null());
  EXPECT_TRUE(j["scenario"].is_null());
  EXPECT_TRUE(j["steps"].empty());
  EXPECT_NEAR(j["virtual_seconds"].get<double>(), 2.5, 1e-6);
}

TEST(Report, OfAHaltNamesItAndExitThree) {
  // No --duration is needed: the halt itself ends the run, with status 3 instead of the 1 of a
  // failed check.
  const ReportedRun r = run_with_report({"--fault", "hsi"});
  ASSERT_EQ(r.status, 3) << r.err;
  check_documented(r, "halt report");
  EXPECT_EQ(r.report["exit"]["status"], 3);
  EXPECT_EQ(r.report["exit"]["reason"], "halt");
  EXPECT_EQ(r.report["halt"]["function"], "Error_Handler");
  EXPECT_EQ(r.report["halt"]["reason"], "endless loop with interrupts masked");
}

TEST(Report, OfAFailedStepGivesItsVerdictAndTheFailure) {
  // The duration is chosen to fall inside the bring-up, after its first console text and before
  // its last, so that one report holds passed, failed and not-run steps.
  const ReportedRun r = run_with_report({"--native", "--duration", "8", "--scenario",
                                         (fs::path(NETLAMP_SOURCE_DIR) / "scenarios" / "bring-up.yaml").string()});
  ASSERT_EQ(r.status, 1) << r.err;
  check_documented(r, "failed report");
  const json& steps = r.report["steps"];
  EXPECT_EQ(r.report["exit"]["status"], 1);
  EXPECT_EQ(steps[0]["verdict"], "passed");  // AT+RST comes within 8 s, the bring-up's end does not
  const auto failed = std::find_if(steps.begin(), steps.end(), [](const json& s) { return s["verdict"] == "failed"; });
  ASSERT_NE(failed, steps.end()) << steps;
  // The step was cut off by the end of the run, so it ends at 8 s and not at a time-out of its
  // own.
  EXPECT_NEAR((*failed)["ended_seconds"].get<double>(), 8.0, 1e-6);
  EXPECT_EQ(steps.back()["verdict"], "not-run");
  // A step that was never reached has no start, and null tells that from a start at 0 s.
  EXPECT_TRUE(steps.back()["started_seconds"].is_null());
  EXPECT_NE(r.report["failure"].get<std::string>().find("the run ended (duration) first"), std::string::npos)
      << r.report["failure"];
}

TEST(Report, ThatCannotBeWrittenExitsFour) {
  // /dev/full can be opened but each write to it fails for lack of space, so the error shows only
  // when the report is written. run_with_report() is no use here, as it names a report file of its
  // own and parses it.
  SimProcess sim({"--native", "--speed", "max", "--http-port", "0", "--duration", "0.1", "--report", "/dev/full"});
  ASSERT_TRUE(sim.started()) << sim.error();
  EXPECT_EQ(sim.wait_exit(), 4) << sim.err();
  EXPECT_NE(sim.err().find("the report file '/dev/full' (--report)"), std::string::npos) << sim.err();
}

}  // namespace
}  // namespace sim::e2e
