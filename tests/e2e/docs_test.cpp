// The README and docs/ against what they describe, so the text cannot drift: the README's length
// and its two commands, every link and anchor, every netlamp-sim command line of the examples,
// the options table and the exit statuses against netlamp-sim --help, the scenario files named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = NETLAMP_SOURCE_DIR;

std::vector<fs::path> pages() {
  std::vector<fs::path> list = {kSource / "README.md"};
  for (const auto& e : fs::directory_iterator(kSource / "docs"))
    if (e.path().extension() == ".md") list.push_back(e.path());
  std::sort(list.begin(), list.end());
  return list;
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// GitHub's anchor of a heading: lower case, punctuation dropped, blanks to '-'.
std::string slug(const std::string& heading) {
  std::string s;
  for (const char c : heading) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_') {
      s += static_cast<char>(std::tolower(u));
    } else if (c == ' ') {
      s += '-';
    }
  }
  return s;
}

std::set<std::string> anchors_of(const fs::path& p) {
  std::set<std::string> out;
  bool code = false;
  for (const std::string& l : lines_of(p)) {
    if (l.starts_with("```")) code = !code;
    if (!code && l.starts_with("#")) out.insert(slug(l.substr(l.find(' ') + 1)));
  }
  return out;
}

// "--name" at `at` in `s` (letters and '-' after the two dashes), or "".
std::string option_at(const std::string& s, size_t at) {
  if (at + 2 > s.size() || s.compare(at, 2, "--") != 0) return {};
  size_t end = at + 2;
  while (end < s.size() && (std::islower(static_cast<unsigned char>(s[end])) || s[end] == '-')) ++end;
  return end > at + 2 ? s.substr(at, end - at) : std::string();
}

// The digit of "  N  text" (--help) or "| N | text" (a table row), or 0.
char status_of(const std::string& l, const char* lead, const char* after) {
  const size_t n = std::strlen(lead);
  if (l.compare(0, n, lead) != 0 || l.size() < n + 1 + std::strlen(after) ||
      !std::isdigit(static_cast<unsigned char>(l[n])))
    return 0;
  return l.compare(n + 1, std::strlen(after), after) == 0 ? l[n] : 0;
}

std::string run_help() {
  SimProcess sim({"--help"});
  EXPECT_TRUE(sim.started()) << sim.error();
  EXPECT_EQ(sim.wait_exit(), 0);
  return sim.out();
}

TEST(Docs, TheReadmeIsShortAndItsTwoCommandsComeFirst) {
  const std::vector<std::string> readme = lines_of(kSource / "README.md");
  EXPECT_LT(readme.size(), 200u);
  const auto first_code =
      std::find_if(readme.begin(), readme.end(), [](const auto& l) { return l.starts_with("```"); });
  ASSERT_NE(first_code, readme.end());
  ASSERT_LT(first_code + 2, readme.end());
  EXPECT_TRUE(first_code[1].starts_with("tools/setup && make run ")) << first_code[1];
  EXPECT_TRUE(first_code[2].starts_with("tools/setup && make test ")) << first_code[2];
  const std::vector<std::string> makefile = lines_of(kSource / "Makefile");
  for (const char* target : {"run:", "test:", "install:", "package:"})
    EXPECT_TRUE(std::any_of(makefile.begin(), makefile.end(), [&](const auto& l) { return l.starts_with(target); }))
        << "the Makefile has no target " << target;
}

TEST(Docs, EveryLinkAndAnchorResolves) {
  for (const fs::path& page : pages()) {
    bool code = false;
    for (const std::string& l : lines_of(page)) {
      if (l.starts_with("```")) code = !code;
      if (code) continue;
      for (size_t at = l.find("]("); at != std::string::npos; at = l.find("](", at + 2)) {
        const size_t close = l.find(')', at);
        if (close == std::string::npos) break;
        const std::string whole = l.substr(at + 2, close - at - 2);
        if (whole.find(' ') != std::string::npos) continue;
        const size_t hash = whole.find('#');
        const std::string target = whole.substr(0, hash);
        const std::string anchor = hash == std::string::npos ? std::string() : whole.substr(hash);
        if (target.starts_with("http")) continue;
        const fs::path file = target.empty() ? page : (page.parent_path() / target).lexically_normal();
        const std::string rel = fs::relative(file, kSource).string();
        if (!fs::exists(file)) {
          ADD_FAILURE() << page.filename() << " links " << target << ", which does not exist";
          continue;
        }
        if (!anchor.empty() && file.extension() == ".md") {
          EXPECT_TRUE(anchors_of(file).contains(anchor.substr(1)))
              << page.filename() << " links " << target << anchor << ": no such heading in " << rel;
        }
      }
    }
  }
}

// Each netlamp-sim command of the examples (a code line that starts with build/host/netlamp-sim,
// with or without a "$ " prompt) is a command line netlamp-sim understands: --version after it
// shows that the options were accepted (nothing runs).
TEST(Docs, EveryExampleCommandLineIsUnderstood) {
  int checked = 0;
  for (const fs::path& page : pages()) {
    bool code = false;
    for (std::string l : lines_of(page)) {
      if (l.starts_with("```")) code = !code;
      if (!code) continue;
      if (l.starts_with("$ ")) l = l.substr(2);
      if (!l.starts_with("build/host/netlamp-sim")) continue;
      l = l.substr(0, std::min({l.find(';'), l.find('|'), l.find(" #"), l.find("&&")}));
      std::vector<std::string> args;
      std::istringstream words(l.substr(std::string("build/host/netlamp-sim").size()));
      for (std::string w; words >> w;) {
        w.erase(std::remove(w.begin(), w.end(), '\''), w.end());
        args.push_back(w);
      }
      args.push_back("--version");
      SimProcess sim(args);
      ASSERT_TRUE(sim.started()) << sim.error();
      EXPECT_EQ(sim.wait_exit(), 0) << page.filename() << ": " << l << "\n" << sim.err();
      ++checked;
    }
  }
  EXPECT_GE(checked, 10);
}

// The options table of docs/running.md names every option of --help, and no other.
TEST(Docs, TheOptionsTableIsTheHelpsOptions) {
  const std::string help = run_help();
  std::set<std::string> in_help, in_table;
  std::istringstream hl(help);
  for (std::string l; std::getline(hl, l);) {
    const std::string o = option_at(l, l.starts_with("  -h, ") ? 6 : 2);
    if (!o.empty()) in_help.insert(o);
  }
  for (const std::string& l : lines_of(kSource / "docs" / "running.md")) {
    const std::string o = option_at(l, l.starts_with("| `-h`, `") ? 9 : 3);
    if (l.starts_with("| `") && !o.empty()) in_table.insert(o);
  }
  EXPECT_GE(in_help.size(), 15u) << help;
  EXPECT_EQ(in_table, in_help);
}

// The exit-status tables list the statuses --help lists.
TEST(Docs, TheExitStatusTablesAreTheHelps) {
  const std::string help = run_help();
  std::set<std::string> in_help;
  std::istringstream hl(help.substr(help.find("Exit status:")));
  for (std::string l; std::getline(hl, l);)
    if (const char s = status_of(l, "  ", " ")) in_help.insert(std::string(1, s));
  EXPECT_EQ(in_help, (std::set<std::string>{"0", "1", "2", "3", "4"}));
  for (const char* page : {"running.md", "scenarios.md"}) {
    std::set<std::string> in_table;
    for (const std::string& l : lines_of(kSource / "docs" / page))
      if (const char s = status_of(l, "| ", " |")) in_table.insert(std::string(1, s));
    EXPECT_EQ(in_table, in_help) << page;
  }
}

// Every scenarios/NAME.yaml the pages name is there.
TEST(Docs, TheScenarioFilesNamedExist) {
  int seen = 0;
  for (const fs::path& page : pages())
    for (const std::string& l : lines_of(page))
      for (size_t at = l.find("scenarios/"); at != std::string::npos; at = l.find("scenarios/", at + 1)) {
        const size_t end = l.find(".yaml", at);
        const std::string name = end == std::string::npos ? std::string() : l.substr(at, end + 5 - at);
        if (name.empty() || name.find_first_of(" `'()") != std::string::npos) continue;
        ++seen;
        EXPECT_TRUE(fs::exists(kSource / name)) << page.filename() << " names " << name;
      }
  EXPECT_GE(seen, 4);
}

}  // namespace
}  // namespace sim::e2e
