/*
 * Turns the runner's argv into an Options value and supplies the usage text. ParseOptions walks
 * the arguments once. Anything not starting with '-', and everything after "--", is the single
 * page. Each recognised option other than help and verbose takes a value, checked as it is read,
 * and the first problem returns false with a message in `error`. Once the walk is done, it
 * requires a page and turns --keys into a setup text unless --setup was given.
 */
#include "host/page_runner/options.h"

#include <charconv>
#include <string_view>

namespace nptarvik6::page_runner {
namespace {

// Succeeds only when the whole text is one decimal int that fits: "12a" stops at 'a' and fails, as
// do "", "+5" and " 5", while "-5" passes and is left to the caller's range check. On a partial
// read such as "12a", 12 is already stored in `value` when false comes back.
bool ParseInt(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  return failure == std::errc() && stop == end && !text.empty();
}

// Splits at the first lowercase 'x': "800x600" gives 800 and 600, while "800X600", "x600" and
// "800x" fail. Both numbers are written before the 16 to 8192 bounds are checked.
bool ParseSize(std::string_view text, int& width, int& height) {
  const size_t cross = text.find('x');
  if (cross == std::string_view::npos) return false;
  return ParseInt(text.substr(0, cross), width) && ParseInt(text.substr(cross + 1), height) &&
         width >= 16 && height >= 16 && width <= 8192 && height <= 8192;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  std::optional<int> keys;
  bool pages_only = false;  // after "--"
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (pages_only || argument.empty() || argument[0] != '-' || argument == "-") {
      // Only one page is accepted; a second one is an error naming both rather than replacing the
      // first.
      if (!options.page.empty()) {
        error = "more than one page given: " + options.page + " and " + std::string(argument);
        return false;
      }
      options.page = argument;
      continue;
    }
    if (argument == "--") {
      pages_only = true;
      continue;
    }
    // Returns success at once, so later arguments are never read and the no-page check is skipped;
    // an error in an earlier argument has already returned false.
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return true;
    }
    if (argument == "--verbose" || argument == "-v") {
      options.verbose = true;
      continue;
    }

    // Every other option takes a value, as "--name VALUE" or "--name=VALUE".
    std::string_view name = argument;
    std::string value;
    // The split is at the first '=', so "--setup=key version=9" keeps "key version=9" as the
    // value, and "--help=x" reaches the end as the unknown option "--help".
    if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    } else {
      if (i + 1 >= argc) {
        error = "option " + std::string(argument) + " needs a value";
        return false;
      }
      // The next argument is taken even if it starts with '-': "--plugin --verbose" names a
      // plug-in called "--verbose".
      value = argv[++i];
    }

    // An option may be repeated; each assignment replaces the last, so the last value given wins.
    if (name == "--plugin") {
      options.plugin = value;
    } else if (name == "--keys") {
      int count = 0;
      if (!ParseInt(value, count) || count < 0 || count > 1000) {
        error = "--keys wants a whole number from 0 to 1000, not \"" + value + "\"";
        return false;
      }
      // Kept in a local rather than written to options.setup, so that --setup wins whatever the
      // order of the two options.
      keys = count;
    } else if (name == "--setup") {
      options.setup = value;
    } else if (name == "--element") {
      if (value.empty()) {
        error = "--element wants an element id";
        return false;
      }
      options.element = value;
      options.element_given = true;
    } else if (name == "--screenshot") {
      options.screenshot = value;
    } else if (name == "--timeout") {
      if (!ParseInt(value, options.timeout_seconds) || options.timeout_seconds < 1 ||
          options.timeout_seconds > 86400) {
        error = "--timeout wants a whole number of seconds from 1 to 86400, not \"" + value + "\"";
        return false;
      }
    } else if (name == "--locale") {
      if (value.empty()) {
        error = "--locale wants a locale name such as C.UTF-8";
        return false;
      }
      options.locale = value;
    } else if (name == "--size") {
      if (!ParseSize(value, options.width, options.height)) {
        error = "--size wants WIDTHxHEIGHT in pixels, each from 16 to 8192, not \"" + value + "\"";
        return false;
      }
    } else if (name == "--display") {
      // Only the leading ':' is checked; whatever follows it is passed on unvalidated.
      if (value.empty() || value[0] != ':') {
        error = "--display wants an X display such as :5, not \"" + value + "\"";
        return false;
      }
      options.display = value;
    } else {
      error = "unknown option " + std::string(name);
      return false;
    }
  }

  if (options.page.empty()) {
    error = "no page given";
    return false;
  }
  // "--keys 3" becomes "key\nkey\nkey\n", and "--keys 0" gives an engaged but empty setup, which
  // differs from an unset one that leaves the plug-in its own default. An explicit --setup, even
  // an empty one, makes --keys have no effect.
  if (!options.setup && keys) {
    std::string setup;
    for (int k = 0; k < *keys; ++k) setup += "key\n";
    options.setup = setup;
  }
  return true;
}

// The defaults stated here (30 seconds, 1024x768, element log) are the initial values in Options
// and the ranges are those ParseOptions checks, so a change on either side needs the text changed
// too.
std::string HelpText() {
  return R"text(Usage: nptarvik6-page [options] PAGE.html

Opens PAGE.html in a real browser engine (Qt 5 WebKit) with the nptarvik6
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
signal N or when the runner crashed (a plug-in crash takes it down).

Options:
  --plugin PATH       the plug-in to load (default: nptarvik6-virtual.so in the
                      runner's own folder)
  --keys N            attach N factory-new virtual keys (0 for none)
  --setup TEXT        describe the virtual devices yourself, one per line or
                      separated by ';', e.g. "key version=9; foreign
                      vendor=1234 product=5678"; wins over --keys. Without
                      either the plug-in keeps its default: one key.
  --element ID        the element whose text is printed at the end
                      (default: log; nothing is printed if there is none)
  --screenshot FILE   also save a PNG picture of the whole page
  --timeout SECONDS   how long the page may take (default 30)
  --locale NAME       run under this locale, e.g. C.UTF-8 (default: the
                      environment's); LOCPATH is honoured. A locale that is not
                      available stops the runner with status 2.
  --size WxH          the browser window's size (default 1024x768)
  --display :N        use this running X server instead of starting Xvfb
  --verbose           tell on standard error what the runner sets up
  --help              show this text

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
}

}  // namespace nptarvik6::page_runner
