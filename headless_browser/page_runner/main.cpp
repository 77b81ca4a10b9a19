// nptarvik6-page: runs one page in Qt 5 WebKit with the nptarvik6 plug-in and
// reports what it said and whether it passed. See HelpText() for the details.
#include <locale.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "headless_browser/page_runner/options.h"
#include "headless_browser/page_runner/plugin_stage.h"
#include "headless_browser/page_runner/run_guard.h"
#include "headless_browser/page_runner/webkit_page.h"
#include "headless_browser/page_runner/xvfb_server.h"

namespace nptarvik6::page_runner {
namespace {

// How long past the timeout a page whose script never returns is given before
// the watchdog ends the process; the event loop normally stops it at the
// timeout itself.
constexpr int kGraceSeconds = 10;

// In static storage so that the crash handler reaches them and so that an
// exit() from inside Qt (it exits when its X connection breaks) still stops
// the server and removes the folder through their destructors.
TempFolder temp_folder;
XvfbServer xvfb_server;

void CleanUpNow() {
  xvfb_server.Stop();
  temp_folder.Remove();
}

void Note(const std::string& text) { std::cerr << "nptarvik6-page: " << text << std::endl; }

bool LocaleAvailable(const std::string& name) {
  const locale_t probe = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (probe == static_cast<locale_t>(nullptr)) return false;
  freelocale(probe);
  return true;
}

// Qt aborts on a display it cannot reach, which would skip every cleanup, so
// a given display is tried first.
bool DisplayReachable(const std::string& display) {
  const std::string number = display.substr(1, display.find('.') - 1);
  const std::string socket_path = "/tmp/.X11-unix/X" + number;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) {
    close(fd);
    return false;
  }
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  const bool reached = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return reached;
}

int Run(const Options& options, const char* program) {
  namespace fs = std::filesystem;
  if (!options.locale.empty()) {
    if (!LocaleAvailable(options.locale)) {
      Note("the locale " + options.locale +
           " is not available on this machine (`locale -a` lists those that are; C.UTF-8 "
           "always is)");
      return 2;
    }
    setenv("LC_ALL", options.locale.c_str(), 1);
  }
  // A browser sets its locale before any plug-in loads; the plug-in's code page
  // follows it.
  setlocale(LC_ALL, "");

  std::error_code failure;
  const fs::path page = fs::absolute(options.page, failure).lexically_normal();
  if (failure || !fs::is_regular_file(page, failure)) {
    Note("no page at " + options.page);
    return 2;
  }
  if (!options.display.empty() && !DisplayReachable(options.display)) {
    Note("cannot reach the X display " + options.display);
    return 2;
  }

  BlockStopSignals();
  StopRequest stop;
  Watchdog watchdog(std::chrono::seconds(options.timeout_seconds + kGraceSeconds),
                    "nptarvik6-page: page did not finish in " +
                        std::to_string(options.timeout_seconds) +
                        " s (its script never returned to the browser)",
                    stop, CleanUpNow);
  std::string error;
  if (!watchdog.Start(error) || !temp_folder.Create(error)) {
    Note(error);
    return 2;
  }
  InstallCrashCleanup(CleanUpNow);
  if (options.verbose) Note("temporary folder " + temp_folder.path());

  const fs::path root = temp_folder.path();
  for (const char* sub : {"plugins", "home", "runtime"}) {
    if (!fs::create_directory(root / sub, failure)) {
      Note("cannot make " + (root / sub).string() + ": " + failure.message());
      return 2;
    }
  }
  // Qt refuses a runtime folder others may enter.
  chmod((root / "runtime").c_str(), 0700);

  PluginStage stage;
  const std::string plugin = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
  if (!stage.Prepare(plugin, (root / "plugins").string(), options.setup, error)) {
    Note(error);
    return 2;
  }
  if (options.verbose) Note("plug-in copy " + stage.copy_path());

  // The engine also looks in ~/.mozilla/plugins, ~/.netscape/plugins,
  // $MOZILLA_HOME/plugins and QTWEBKIT_PLUGIN_PATH: all point nowhere.
  const std::string home = (root / "home").string();
  setenv("MOZ_PLUGIN_PATH", (root / "plugins").c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("MOZILLA_HOME", home.c_str(), 1);
  unsetenv("QTWEBKIT_PLUGIN_PATH");
  setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home" / ".local" / "share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "home" / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Pages need neither OpenGL nor the desktop's session bus; both would tie the
  // run to what the machine happens to have.
  setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

  std::string display = options.display;
  if (display.empty()) {
    if (!xvfb_server.Start((root / "xvfb.log").string(), std::max(options.width, 1280),
                           std::max(options.height, 1024), error)) {
      Note(error);
      return 2;
    }
    display = xvfb_server.display();
    if (options.verbose) {
      Note("Xvfb (pid " + std::to_string(xvfb_server.pid()) + ") on display " + display);
    }
  }
  setenv("DISPLAY", display.c_str(), 1);
  if (stop.status() != 0) return stop.status();

  int status = 2;
  {
    // Qt would take some of our arguments for its own (-display, -platform).
    int qt_argc = 1;
    char* qt_argv[] = {const_cast<char*>(program), nullptr};
    QApplication application(qt_argc, qt_argv);
    status = RunPage(options, page.string(), stage.copy_path(), stop);
  }
  watchdog.Stop();
  CleanUpNow();
  return status;
}

}  // namespace
}  // namespace nptarvik6::page_runner

int main(int argc, char** argv) {
  using nptarvik6::page_runner::Options;
  Options options;
  std::string error;
  if (!nptarvik6::page_runner::ParseOptions(argc, argv, options, error)) {
    std::cerr << "nptarvik6-page: " << error << " (try --help)" << std::endl;
    return 2;
  }
  if (options.help) {
    std::cout << nptarvik6::page_runner::HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << nptarvik6::page_runner::VersionText();
    return 0;
  }
  return nptarvik6::page_runner::Run(options, argv[0]);
}
