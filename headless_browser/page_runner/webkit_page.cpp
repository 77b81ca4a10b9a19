#include "headless_browser/page_runner/webkit_page.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>
#include <algorithm>
#include <cstdio>
#include <iostream>

namespace nptarvik6::page_runner {
namespace {

constexpr int kPollMilliseconds = 50;

// Lines go out as they come, so that a page that hangs still shows how far it
// got.
void PrintLine(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Note(const QString& text) { std::cerr << "nptarvik6-page: " << text.toStdString() << '\n'; }

QString ScriptString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString Where(int line, const QString& source) {
  const QString file = QUrl(source).fileName();
  if (file.isEmpty()) return QString("line %1").arg(line);
  return QString("%1:%2").arg(file).arg(line);
}

class RunnerPage : public QWebPage {
 public:
  explicit RunnerPage(QObject* parent) : QWebPage(parent) {
    // The signal tells script errors from what the page logs; the virtual
    // javaScriptConsoleMessage gets both alike.
    connect(this, &QWebPage::consoleMessageReceived, this,
            [](MessageSource source, MessageLevel level, const QString& message, int line,
               const QString& source_id) {
              if (source == ConsoleAPIMessageSource) {
                PrintLine(message);
              } else if (level == ErrorMessageLevel) {
                PrintLine("error: " + message + " (" + Where(line, source_id) + ")");
              } else {
                PrintLine("engine: " + message + " (" + Where(line, source_id) + ")");
              }
            });
  }

 protected:
  // Every dialog a page can open is answered at once: a modal box would wait
  // for a person who is not there.
  void javaScriptAlert(QWebFrame*, const QString& text) override { PrintLine("alert: " + text); }
  bool javaScriptConfirm(QWebFrame*, const QString& text) override {
    PrintLine("confirm: " + text);
    return true;
  }
  bool javaScriptPrompt(QWebFrame*, const QString& text, const QString& default_value,
                        QString* result) override {
    PrintLine("prompt: " + text);
    if (result != nullptr) *result = default_value;
    return true;
  }
  bool shouldInterruptJavaScript() override { return false; }
  void javaScriptConsoleMessage(const QString&, int, const QString&) override {}
};

// Renders the whole page, not just the window's part of it.
bool SaveScreenshot(QWebPage& page, const QString& file, QString& error) {
  QWebFrame* frame = page.mainFrame();
  const QSize viewport = page.viewportSize();
  QSize size = frame->contentsSize().expandedTo(viewport);
  page.setViewportSize(size);
  // Laid out at the new size the page may have grown.
  size = frame->contentsSize().expandedTo(size);
  page.setViewportSize(size);

  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  frame->render(&painter, QWebFrame::ContentsLayer, QRegion(QRect(QPoint(0, 0), size)));
  painter.end();
  page.setViewportSize(viewport);

  if (!image.save(file, "PNG")) {
    error = "cannot write the screenshot " + file;
    return false;
  }
  const QRgb first = image.pixel(0, 0);
  bool uniform = true;
  for (int y = 0; y < image.height() && uniform; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    uniform = std::all_of(row, row + image.width(), [first](QRgb pixel) { return pixel == first; });
  }
  if (uniform) Note("the screenshot " + file + " is a single colour: the page drew nothing");
  return true;
}

// The engine searches more than MOZ_PLUGIN_PATH (system folders too); a plug-in
// found there could take the page's MIME type.
void CheckPlugins(QWebFrame& frame, const QString& plugin_copy, bool verbose) {
  const QStringList files =
      frame
          .evaluateJavaScript(
              "Array.prototype.map.call(navigator.plugins, function (p) { return p.filename; })")
          .toStringList();
  const QString expected = QFileInfo(plugin_copy).fileName();
  for (const QString& file : files) {
    if (verbose) Note("the engine offers the plug-in " + file);
    if (QFileInfo(file).fileName() != expected) {
      Note("warning: the engine also found the plug-in " + file + "; the page may use it");
    }
  }
  if (files.isEmpty()) Note("warning: the engine found no plug-in at all");
}

}  // namespace

int RunPage(const Options& options, const std::string& page_path, const std::string& plugin_copy,
            StopRequest& stop) {
  QWebSettings* settings = QWebSettings::globalSettings();
  settings->setAttribute(QWebSettings::PluginsEnabled, true);
  settings->setAttribute(QWebSettings::JavascriptEnabled, true);
  // Test pages are written in UTF-8 and do not always say so.
  settings->setDefaultTextEncoding("utf-8");

  QWebView view;
  auto* page = new RunnerPage(&view);
  view.setPage(page);
  view.resize(options.width, options.height);
  view.show();
  QWebFrame* frame = page->mainFrame();

  QEventLoop loop;
  QTimer poll;
  poll.setInterval(kPollMilliseconds);
  QTimer deadline;
  deadline.setSingleShot(true);
  bool loaded = false;
  bool finished = false;
  QString last_status;

  const auto finish = [&](int status) {
    if (finished) return;
    finished = true;
    poll.stop();
    deadline.stop();
    if (status == 0 || status == 1) {
      // A list, empty when there is no such element: a script null comes back
      // as an empty string.
      const QVariantList text = frame
                                    ->evaluateJavaScript(
                                        "(function (id) { var e = document.getElementById(id); "
                                        "return e ? [e.innerText] : []; })(" +
                                        ScriptString(QString::fromStdString(options.element)) + ")")
                                    .toList();
      if (!text.isEmpty()) {
        QString shown = text.front().toString();
        if (shown.endsWith('\n')) shown.chop(1);
        PrintLine(shown);
      } else if (options.element_given) {
        Note("the page has no element with id \"" + QString::fromStdString(options.element) + "\"");
      }
      QString error;
      if (!options.screenshot.empty() &&
          !SaveScreenshot(*page, QString::fromStdString(options.screenshot), error)) {
        Note(error);
        status = 2;
      }
      if (status == 1) Note("the page failed");
    }
    loop.exit(status);
  };

  QObject::connect(frame, &QWebFrame::loadFinished, &loop, [&](bool ok) {
    if (finished) return;
    if (!ok) {
      // The page may have gone on to another address.
      Note("cannot load " + frame->requestedUrl().toString());
      finish(2);
      return;
    }
    if (!loaded) {
      loaded = true;
      CheckPlugins(*frame, QString::fromStdString(plugin_copy), options.verbose);
    }
    poll.start();
  });
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    const QVariant status = frame->evaluateJavaScript(
        "typeof window.pageStatus === 'string' ? window.pageStatus : String(window.pageStatus)");
    last_status = status.toString();
    if (last_status == "passed") finish(0);
    if (last_status == "failed") finish(1);
  });
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
    QString why = " (it was still loading)";
    if (loaded) why = " (window.pageStatus is " + last_status + ")";
    Note(QString("page did not finish in %1 s").arg(options.timeout_seconds) + why);
    finish(2);
  });

  // Called on the watchdog thread: only a queued call may touch the loop.
  stop.SetHandler([&loop](int status) {
    QMetaObject::invokeMethod(
        &loop, [&loop, status] { loop.exit(status); }, Qt::QueuedConnection);
  });
  deadline.start(options.timeout_seconds * 1000);
  view.load(QUrl::fromLocalFile(QString::fromStdString(page_path)));
  const int status = loop.exec();
  stop.SetHandler({});
  return status;
}

}  // namespace nptarvik6::page_runner
