// The method names written down outside C++ must be the table's: the page
// library's list (its `methods` export promises the plug-in's order) and the
// API reference's table of methods, in README.md or docs/api.md, whichever
// holds it, in any order. A method added, renamed or dropped in one place and
// not the others fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "methods/method_table.h"

namespace nptarvik6::methods {
namespace {

using Names = std::vector<std::string>;

const std::filesystem::path kSourceDir = NPTARVIK6_SOURCE_DIR;

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Names TableNames() {
  Names names;
  for (const MethodEntry& entry : MethodTable()) names.emplace_back(entry.name);
  return names;
}

Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The quoted names of the page library's `const METHODS = [...]`; empty when
// there is no such list.
Names JavaScriptList(const std::string& source) {
  std::smatch list;
  if (!std::regex_search(source, list, std::regex(R"(const METHODS = \[([^\]]*)\])"))) return {};
  Names names;
  const std::string body = list[1];
  const std::regex quoted(R"re("(\w+)")re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), quoted);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// The names in the first column of every Markdown table headed "Method": the
// `Name` at the start of each row's first cell, so a cell may go on with
// arguments or notes. Nullopt when the text has no such table.
std::optional<Names> MarkdownMethodTables(const std::string& text) {
  const std::regex header(R"(^\|\s*Method\s*\|.*)", std::regex::icase);
  const std::regex separator(R"(^\|[\s:|-]*$)");
  const std::regex row(R"(^\|\s*`(\w+))");
  std::optional<Names> names;
  bool in_table = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!in_table) {
      in_table = std::regex_match(line, header);
      if (in_table && !names) names.emplace();
      continue;
    }
    if (line.empty() || line.front() != '|') {
      in_table = false;
      continue;
    }
    std::smatch name;
    if (std::regex_match(line, separator)) continue;
    if (std::regex_search(line, name, row)) names->push_back(name[1]);
  }
  return names;
}

TEST(MethodNames, PageLibraryListsTheTableInItsOrder) {
  const auto source = ReadFile(kSourceDir / "bridge/page/nptarvik6.js");
  ASSERT_TRUE(source) << "bridge/page/nptarvik6.js cannot be read";
  EXPECT_EQ(JavaScriptList(*source), TableNames());
}

TEST(MethodNames, ApiReferenceTablesListTheTable) {
  int tables = 0;
  for (const char* document : {"README.md", "docs/api.md"}) {
    const auto text = ReadFile(kSourceDir / document);
    if (!text) continue;
    const auto names = MarkdownMethodTables(*text);
    if (!names) continue;
    ++tables;
    EXPECT_EQ(Sorted(*names), Sorted(TableNames())) << document << "'s table of methods";
  }
  EXPECT_GT(tables, 0) << "neither README.md nor docs/api.md has a table headed \"Method\"";
}

// The readers above, on texts that differ from the table in the ways a hand
// edit does; a reader that saw nothing would pass the checks vacuously.
TEST(MethodNames, ReadersSeeWhatDiffers) {
  EXPECT_EQ(JavaScriptList("const METHODS = [\n  \"sWrite\", \"sRead\",\n];"),
            (Names{"sWrite", "sRead"}));
  EXPECT_EQ(JavaScriptList("const OTHER = [\"sWrite\"];"), Names{});

  struct Case {
    const char* markdown;
    std::optional<Names> expected;
  };
  const Case cases[] = {
      {"| Method | Result |\n|---|---|\n| `FindPort` | path |\n| `GetBuf(i)` | byte |\n",
       Names{"FindPort", "GetBuf"}},
      // Two tables add up; the rows of another table do not count.
      {"| Method | A |\n|---|---|\n| `sRead` | x |\n\ntext\n| Status | Name |\n|---|---|\n"
       "| `-92` | no key |\n| method | B |\n|:--|--:|\n| `ReSet` | y |\n",
       Names{"sRead", "ReSet"}},
      {"| Method | A |\r\n|---|---|\r\n| `Cal` | x |\r\n", Names{"Cal"}},
      {"No table here.\n| Status | Name |\n| `FindPort` | x |\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkdownMethodTables(c.markdown), c.expected) << c.markdown;
  }
}

}  // namespace
}  // namespace nptarvik6::methods
