/*
 * Turns the runner's argv into an Options value and produces the texts that --help and --version
 * print. Arguments pass through Latin-1 into the one QCommandLineParser held by CommandLine, which
 * declares every option a single time, so parsing and help share the same declarations.
 * ParseOptions feeds that parser, returns early on --help or --version, and otherwise hands the
 * collected values to TakeValues, which range-checks each one and fills Options. --keys becomes a
 * setup text only at the end, once it is known whether --setup was given. HelpText builds its own
 * CommandLine, first creating a temporary QCoreApplication when none exists.
 */
#include "headless_browser/page_runner/options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <charconv>
#include <optional>
#include <string_view>

namespace nptarvik6::page_runner {
namespace {

// Passed to the parser as the first argument, which it skips, and used as the name in the version
// line.
constexpr char kProgram[] = "nptarvik6-page";

// Arguments go through Qt as Latin-1, which maps every byte to one character
// and back: a path or setup text in any encoding reaches the runner byte for
// byte, and Qt's locale codec is not fixed before the runner sets its locale.
QString FromBytes(std::string_view bytes) {
  // The size is narrowed to int because QString lengths are int.
  return QString::fromLatin1(bytes.data(), static_cast<int>(bytes.size()));
}

// The inverse of FromBytes: each character below 256 gives back the byte it came from.
std::string ToBytes(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Succeeds only when the whole text is one decimal int that fits. For example, "12" gives 12,
// while "12a" stops before the 'a' and fails. An empty text or an out-of-range value fails through
// the errc check.
bool ParseInt(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  return failure == std::errc() && stop == end && !text.empty();
}

// Splits at the first 'x', so "800x600" gives width 800 and height 600. "x600" fails on its empty
// width, and "800x600x2" fails because "600x2" is not a whole number. Each side must lie within
// 16..8192.
bool ParseSize(std::string_view text, int& width, int& height) {
  const size_t cross = text.find('x');
  if (cross == std::string_view::npos) return false;
  return ParseInt(text.substr(0, cross), width) && ParseInt(text.substr(cross + 1), height) &&
         width >= 16 && height >= 16 && width <= 8192 && height <= 8192;
}

const char kDescription[] =
    R"text(Opens PAGE.html in a real browser engine (Qt 5 WebKit) with the nptarvik6
plug-in as its only plug-in, waits until the page says it is done, and reports.

The page says it is done by setting window.pageStatus to "passed" or "failed".
While it runs, what it says is printed on standard output (UTF-8) as it comes:
  console.log(TEXT) and the other console calls   TEXT, exactly
  alert(TEXT)                                      alert: TEXT
  confirm(TEXT) (answered OK)                      confirm: TEXT
  prompt(TEXT) (answered with its default)         prompt: TEXT
  an uncaught exception or other error             error: MESSAGE (FILE:LINE)
  any other message of the engine                  engine: MESSAGE (FILE:LINE)
When the page is done, the text of one element (see --element) is printed too.

Exit status: 0 the page passed; 1 it failed; 2 anything else: a bad command
line, a page that did not load or did not finish in time, no X server, a
plug-in that cannot be loaded or refuses the setup; 128+N when stopped by
signal N or when the runner crashed (a plug-in crash takes it down).)text";

// The parser lists the options and the page; what follows them is ours.
const char kNotes[] = R"text(
How it works: the runner copies the plug-in alone into a private temporary
folder, points the engine's plug-in search (MOZ_PLUGIN_PATH) there, with HOME
and the XDG folders inside that temporary folder too so that no other plug-in
is picked up (one found in a system folder is reported), and loads that copy
itself first to pass --keys or --setup to it (nptarvik6_virtual_configure);
the engine later opens the same file and so gets the same, already configured
module. It starts its own Xvfb on a free display (Qt's offscreen platform does
not run plug-ins) and stops it, and removes the temporary folder, however the
run ends; a page whose script never returns is stopped 10 s after the timeout.

Engine notes for page authors: the plug-in is loaded only when the page first
touches its element, so read element.LastError once before looking at what
construction did; every number reaches the plug-in as a double; a method
returning false raises "Error calling method on NPObject." whatever exception
text the plug-in set; console.log prints only its first argument, so build one
string.
)text";

// The runner's options, declared once for both parsing and --help. Defaults
// shown in the help come from Options itself.
struct CommandLine {
  // Only read for the defaults quoted in the help texts below, so they cannot drift from Options.
  const Options defaults;
  QCommandLineOption plugin{
      "plugin", "the plug-in to load (default: nptarvik6-virtual.so in the runner's own folder)",
      "PATH"};
  // Kept apart from setup because --setup, given anywhere on the line, takes precedence; see the
  // end of TakeValues.
  QCommandLineOption keys{"keys", "attach N factory-new virtual keys (0 for none)", "N"};
  QCommandLineOption setup{
      "setup",
      "describe the virtual devices yourself, one per line or separated by ';', e.g. \"key "
      "version=9; foreign vendor=1234 product=5678\"; wins over --keys. Without either the "
      "plug-in keeps its default: one key.",
      "TEXT"};
  // Builds its help string from the default element id, so the text follows Options.
  QCommandLineOption element{
      "element",
      "the element whose text is printed at the end (default: " + FromBytes(defaults.element) +
          "; nothing is printed if there is none)",
      "ID"};
  QCommandLineOption screenshot{"screenshot", "also save a PNG picture of the whole page", "FILE"};
  QCommandLineOption timeout{
      "timeout", QString("how long the page may take (default %1)").arg(defaults.timeout_seconds),
      "SECONDS"};
  QCommandLineOption locale{
      "locale",
      "run under this locale, e.g. C.UTF-8 (default: the environment's); LOCPATH is honoured. A "
      "locale that is not available stops the runner with status 2.",
      "NAME"};
  QCommandLineOption size{
      "size",
      QString("the browser window's size (default %1x%2)").arg(defaults.width).arg(defaults.height),
      "WxH"};
  QCommandLineOption display{"display", "use this running X server instead of starting Xvfb", ":N"};
  // Declared as an ordinary option because Qt's built-in version option would claim -v.
  QCommandLineOption verbose{QStringList{"v", "verbose"},
                             "tell on standard error what the runner sets up"};
  // Qt's own help and version options would take -v, which is --verbose here.
  QCommandLineOption help{QStringList{"h", "help"}, "show this text"};
  QCommandLineOption version{"version", "show the runner's name and version"};
  // Declared after the options because member initialisation follows declaration order, and the
  // constructor registers the options with it.
  QCommandLineParser parser;

  // Registers every option and the single positional page. Counting the pages is left to
  // TakeValues, which can word its own errors.
  CommandLine() {
    parser.setApplicationDescription(kDescription);
    for (const QCommandLineOption* option :
         {&plugin, &keys, &setup, &element, &screenshot, &timeout, &locale, &size, &display,
          &verbose, &help, &version}) {
      parser.addOption(*option);
    }
    parser.addPositionalArgument("PAGE.html", "the page to open", "PAGE.html");
  }

  // An option that is absent gives nullopt. An option given with an empty value gives an empty
  // string, which the callers check where emptiness matters.
  std::optional<std::string> Value(const QCommandLineOption& option) const {
    if (!parser.isSet(option)) return std::nullopt;
    return ToBytes(parser.value(option));
  }
};

// Checks the values the parser collected and moves them into `options`.
bool TakeValues(const CommandLine& line, Options& options, std::string& error) {
  // From here on, each value is stored only after it passes its check. The first failure returns
  // false with a message that quotes the rejected text.
  options.verbose = line.parser.isSet(line.verbose);
  if (auto value = line.Value(line.plugin)) options.plugin = *value;
  // Parsed now but applied only at the end, after --setup is known.
  std::optional<int> keys;
  if (auto value = line.Value(line.keys)) {
    int count = 0;
    if (!ParseInt(*value, count) || count < 0 || count > 1000) {
      error = "--keys wants a whole number from 0 to 1000, not \"" + *value + "\"";
      return false;
    }
    keys = count;
  }
  if (auto value = line.Value(line.setup)) options.setup = *value;
  if (auto value = line.Value(line.element)) {
    if (value->empty()) {
      error = "--element wants an element id";
      return false;
    }
    options.element = *value;
    options.element_given = true;
  }
  if (auto value = line.Value(line.screenshot)) options.screenshot = *value;
  // Parsed straight into options.timeout_seconds, so the range check reads the parsed value: "0"
  // and "86401" are both rejected.
  if (auto value = line.Value(line.timeout)) {
    if (!ParseInt(*value, options.timeout_seconds) || options.timeout_seconds < 1 ||
        options.timeout_seconds > 86400) {
      error = "--timeout wants a whole number of seconds from 1 to 86400, not \"" + *value + "\"";
      return false;
    }
  }
  if (auto value = line.Value(line.locale)) {
    if (value->empty()) {
      error = "--locale wants a locale name such as C.UTF-8";
      return false;
    }
    options.locale = *value;
  }
  if (auto value = line.Value(line.size)) {
    if (!ParseSize(*value, options.width, options.height)) {
      error = "--size wants WIDTHxHEIGHT in pixels, each from 16 to 8192, not \"" + *value + "\"";
      return false;
    }
  }
  // Only the leading colon is checked here. The main program later derives the X socket's number
  // from the text after it.
  if (auto value = line.Value(line.display)) {
    if (value->empty() || (*value)[0] != ':') {
      error = "--display wants an X display such as :5, not \"" + *value + "\"";
      return false;
    }
    options.display = *value;
  }

  // Exactly one page is accepted. Two pages give an error naming both, joined by " and ".
  const QStringList pages = line.parser.positionalArguments();
  if (pages.isEmpty()) {
    error = "no page given";
    return false;
  }
  if (pages.size() > 1) {
    error = "more than one page given: " + ToBytes(pages.join(" and "));
    return false;
  }
  options.page = ToBytes(pages.front());
  // An explicit --setup always wins. Otherwise --keys 2 becomes "key\nkey\n". --keys 0 becomes an
  // empty setup, which is still a present optional and is passed to the plug-in, unlike the absent
  // setup that leaves the plug-in's default devices in place.
  if (!options.setup && keys) {
    std::string setup;
    for (int k = 0; k < *keys; ++k) setup += "key\n";
    options.setup = setup;
  }
  return true;
}

}  // namespace

// Needs no application object, because the parser is driven with an explicit argument list rather
// than the application's own.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  CommandLine line;
  // The parser skips the first argument as the program's name; argv may lack it.
  QStringList arguments{kProgram};
  // Each argument is converted byte for byte, so paths and setup texts in any encoding survive the
  // trip through Qt.
  for (int i = 1; i < argc; ++i) arguments.append(FromBytes(argv[i]));
  // Fails on an unknown option or on an option that lacks its value. Qt's error text is passed on
  // unchanged.
  if (!line.parser.parse(arguments)) {
    error = ToBytes(line.parser.errorText());
    return false;
  }
  // --help is checked before --version, and both are checked before any value, so a malformed
  // --timeout next to --help still shows the help.
  if (line.parser.isSet(line.help)) {
    options.help = true;
    return true;
  }
  if (line.parser.isSet(line.version)) {
    options.version = true;
    return true;
  }
  return TakeValues(line, options, error);
}

std::string HelpText() {
  // Declared before the application, which keeps them, so they outlive it.
  int argc = 1;
  std::string name = kProgram;
  char* argv[] = {name.data(), nullptr};
  // An application that already exists is reused; a temporary one is created only when there is
  // none, and it is destroyed on return.
  std::optional<QCoreApplication> application;
  if (QCoreApplication::instance() == nullptr) application.emplace(argc, argv);
  // Constructed after the application, so it is destroyed before it.
  const CommandLine line;
  // The parser's text carries the usage line, the description and the options, and the notes
  // follow it.
  return ToBytes(line.parser.helpText()) + kNotes;
}

std::string VersionText() { return std::string(kProgram) + " " + NPTARVIK6_PAGE_VERSION + "\n"; }

}  // namespace nptarvik6::page_runner
