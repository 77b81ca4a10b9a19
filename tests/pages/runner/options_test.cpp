// The page runner's command line, parsed in process: what each accepted line
// fills in and what each rejected one says.
#include "headless_browser/page_runner/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace nptarvik6::page_runner {

// gtest finds this PrintTo by argument lookup and uses it to print Options in failure messages. It
// prints every field, so a failed comparison shows which one differs. An unset setup prints as
// none and an empty one as "", which keeps the two apart.
void PrintTo(const Options& o, std::ostream* out) {
  *out << "{page \"" << o.page << "\" plugin \"" << o.plugin << "\" setup "
       << (o.setup ? "\"" + *o.setup + "\"" : std::string("none")) << " element \"" << o.element
       << "\"" << (o.element_given ? " (given)" : "") << " screenshot \"" << o.screenshot
       << "\" timeout " << o.timeout_seconds << " locale \"" << o.locale << "\" display \""
       << o.display << "\" size " << o.width << "x" << o.height << (o.verbose ? " verbose" : "")
       << (o.help ? " help" : "") << (o.version ? " version" : "") << "}";
}

namespace {

// Outcome of one ParseOptions call: ok is its return value, and options and error are whatever it
// filled in, even on failure.
struct Parsed {
  bool ok = false;
  Options options;
  std::string error;
};

// Prepends "nptarvik6-page" as argv[0], since ParseOptions takes a command line whose first entry
// is the program name. The c_str pointers borrow from `arguments`, which outlives the call.
Parsed Parse(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"nptarvik6-page"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  Parsed parsed;
  parsed.ok =
      ParseOptions(static_cast<int>(argv.size()), argv.data(), parsed.options, parsed.error);
  return parsed;
}

// Brackets each argument so empty ones and ones with spaces stay visible in the trace: {"--setup",
// "", "p.html"} gives " [--setup] [] [p.html]".
std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += " [" + argument + "]";
  return text;
}

TEST(PageRunnerOptions, AcceptedLinesFillInWhatTheySay) {
  struct Case {
    std::vector<std::string> arguments;
    // Runs after page is preset to "p.html", so a case names only the fields it expects to differ
    // from the defaults.
    std::function<void(Options&)> change;  // applied to the defaults
  };
  const Case cases[] = {
      {{"p.html"}, [](Options&) {}},
      {{"--keys", "2", "p.html"}, [](Options& o) { o.setup = "key\nkey\n"; }},
      // No keys is an empty setup, not the plug-in's default key.
      {{"--keys=0", "p.html"}, [](Options& o) { o.setup = ""; }},
      {{"--keys", "1000", "p.html"},
       [](Options& o) {
         // 1000 is the top of the accepted range (1001 is rejected below), so the expected setup
         // is "key\n" 1000 times, 4000 bytes.
         o.setup = "";
         for (int k = 0; k < 1000; ++k) *o.setup += "key\n";
       }},
      {{"--setup", "key version=9", "--keys", "3", "p.html"},
       [](Options& o) { o.setup = "key version=9"; }},
      {{"--keys", "3", "--setup=fault 1=x", "p.html"}, [](Options& o) { o.setup = "fault 1=x"; }},
      {{"--setup", "", "p.html"}, [](Options& o) { o.setup = ""; }},
      {{"--element", "summary", "p.html"},
       [](Options& o) {
         o.element = "summary";
         o.element_given = true;
       }},
      {{"--timeout", "86400", "p.html"}, [](Options& o) { o.timeout_seconds = 86400; }},
      {{"--timeout=1", "p.html"}, [](Options& o) { o.timeout_seconds = 1; }},
      {{"--timeout", "5", "--timeout", "7", "p.html"}, [](Options& o) { o.timeout_seconds = 7; }},
      {{"--size", "800x600", "p.html"},
       [](Options& o) {
         o.width = 800;
         o.height = 600;
       }},
      {{"--size=16x8192", "p.html"},
       [](Options& o) {
         o.width = 16;
         o.height = 8192;
       }},
      {{"--display", ":5.0", "p.html"}, [](Options& o) { o.display = ":5.0"; }},
      {{"--plugin", "/x/y.so", "--screenshot", "s.png", "--locale", "C.UTF-8", "p.html"},
       [](Options& o) {
         o.plugin = "/x/y.so";
         o.screenshot = "s.png";
         o.locale = "C.UTF-8";
       }},
      {{"-v", "p.html"}, [](Options& o) { o.verbose = true; }},
      {{"p.html", "--verbose"}, [](Options& o) { o.verbose = true; }},
      // Options may follow the page; after "--" everything is the page.
      {{"p.html", "--keys", "1"}, [](Options& o) { o.setup = "key\n"; }},
      {{"--", "--keys"}, [](Options& o) { o.page = "--keys"; }},
      {{"-"}, [](Options& o) { o.page = "-"; }},
      // Bytes that are no text in the locale reach the runner unchanged.
      {{"--setup", "k\xE9y", "p\xC3\xBC\xFF.html"},
       [](Options& o) {
         o.setup = "k\xE9y";
         o.page = "p\xC3\xBC\xFF.html";
       }},
      // Help and version stop there: the rest is neither needed nor checked.
      {{"--help", "--keys", "lots"},
       [](Options& o) {
         // Resetting to Options{} also undoes the preset page: parsing stops at --help, so no page
         // is taken and "--keys lots", which would otherwise be rejected, is never read.
         o = Options{};
         o.help = true;
       }},
      {{"-h"},
       [](Options& o) {
         o = Options{};
         o.help = true;
       }},
      {{"--version"},
       [](Options& o) {
         o = Options{};
         o.version = true;
       }},
  };
  // Compares the whole Options, so a field set by accident fails the case just as a field left
  // unset does.
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    Options expected;
    expected.page = "p.html";
    c.change(expected);
    const Parsed parsed = Parse(c.arguments);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options, expected);
  }
}

// The defaults the help and the README promise.
TEST(PageRunnerOptions, DefaultsAreTheDocumentedOnes) {
  const Parsed parsed = Parse({"p.html"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // Each default is checked on its own so a failure names the field; the streamed notes say what
  // an empty or unset value stands for.
  EXPECT_EQ(parsed.options.timeout_seconds, 30);
  EXPECT_EQ(parsed.options.element, "log");
  EXPECT_FALSE(parsed.options.element_given);
  EXPECT_EQ(parsed.options.width, 1024);
  EXPECT_EQ(parsed.options.height, 768);
  EXPECT_FALSE(parsed.options.setup) << "the plug-in's own default devices";
  EXPECT_EQ(parsed.options.plugin, "") << "the virtual plug-in beside the runner";
  EXPECT_EQ(parsed.options.display, "") << "a private Xvfb";
  EXPECT_FALSE(parsed.options.verbose);
}

TEST(PageRunnerOptions, RejectedLinesSayWhy) {
  struct Case {
    std::vector<std::string> arguments;
    // Only the start is compared, so a case may give just enough of the message to tell which
    // check fired.
    std::string error;  // the start of the message
  };
  const Case cases[] = {
      {{}, "no page given"},
      {{"--keys", "1"}, "no page given"},
      {{"a.html", "b.html"}, "more than one page given: a.html and b.html"},
      {{"--frobnicate", "1", "p.html"}, "Unknown option 'frobnicate'"},
      {{"-x", "p.html"}, "Unknown option 'x'"},
      // Errors of the line itself come before help.
      {{"--help", "--frobnicate"}, "Unknown option 'frobnicate'"},
      {{"p.html", "--timeout"}, "Missing value after '--timeout'"},
      {{"--verbose=yes", "p.html"}, "Unexpected value after '--verbose'"},
      {{"--keys", "-1", "p.html"}, "--keys wants a whole number from 0 to 1000, not \"-1\""},
      {{"--keys", "1001", "p.html"}, "--keys wants"},
      {{"--keys", "2x", "p.html"}, "--keys wants"},
      {{"--keys=", "p.html"}, "--keys wants"},
      {{"--timeout", "0", "p.html"}, "--timeout wants a whole number of seconds"},
      {{"--timeout", "86401", "p.html"}, "--timeout wants"},
      {{"--timeout", "1.5", "p.html"}, "--timeout wants"},
      {{"--timeout", " 5", "p.html"}, "--timeout wants"},
      {{"--size", "800", "p.html"}, "--size wants WIDTHxHEIGHT"},
      {{"--size", "15x600", "p.html"}, "--size wants"},
      {{"--size", "800x8193", "p.html"}, "--size wants"},
      {{"--size", "x600", "p.html"}, "--size wants"},
      {{"--display", "5", "p.html"}, "--display wants an X display"},
      {{"--display=", "p.html"}, "--display wants"},
      {{"--element=", "p.html"}, "--element wants an element id"},
      {{"--locale", "", "p.html"}, "--locale wants a locale name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    const Parsed parsed = Parse(c.arguments);
    EXPECT_FALSE(parsed.ok);
    // substr clamps to the message's length, so a message shorter than the expected start comes
    // back whole and fails the comparison.
    EXPECT_EQ(parsed.error.substr(0, c.error.size()), c.error);
  }
}

TEST(PageRunnerOptions, HelpListsEveryOptionWithItsValue) {
  const std::string help = HelpText();
  // The text up to the first newline must be exactly the usage line; npos from find takes the
  // whole text when there is no newline.
  EXPECT_EQ(help.substr(0, help.find('\n')), "Usage: nptarvik6-page [options] PAGE.html");
  for (const char* entry :
       {"--plugin <PATH>", "--keys <N>", "--setup <TEXT>", "--element <ID>", "--screenshot <FILE>",
        "--timeout <SECONDS>", "--locale <NAME>", "--size <WxH>", "--display <:N>", "-v, --verbose",
        "-h, --help", "--version", "\nArguments:\n  PAGE.html", "\nExit status:"}) {
    // Each entry may sit anywhere in the help. "\nArguments:\n  PAGE.html" also requires the
    // heading to start a line and the page to follow it indented.
    EXPECT_NE(help.find(entry), std::string::npos) << entry;
  }
  // Made twice, the application object Qt needs for it comes and goes cleanly.
  EXPECT_EQ(HelpText(), help);
}

}  // namespace
}  // namespace nptarvik6::page_runner
