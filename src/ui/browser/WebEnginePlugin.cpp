// The browser engine plugin: Qt WebEngine behind the BrowserEngine interface.
#include "ui/controls/BrowserEngine.h"

#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace vexa {
namespace {

// A page that never shows anything beyond its own view. New-window requests are refused, console
// output is dropped, and alerts are swallowed. Confirm and prompt dialogs are answered as if the
// user had cancelled.
class SilentWebPage : public QWebEnginePage {
public:
  SilentWebPage(QObject *parent, std::function<void(const QString &)> trace)
      : QWebEnginePage(parent), trace_(std::move(trace)) {}

protected:
  QWebEnginePage *createWindow(WebWindowType) override {
    // The trace callback is optional and is left empty when the caller passed none.
    if (trace_)
      trace_(QStringLiteral("browser: a page asked for a new window; refused"));
    return nullptr;
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                const QString &) override {}
  void javaScriptAlert(const QUrl &, const QString &) override {}
  bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
  bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override {
    return false;
  }

private:
  std::function<void(const QString &)> trace_;
};

class WebEnginePage : public QWebEngineView, public BrowserPage {
public:
  // The page is created with this view as its parent, so it is deleted together with the view.
  WebEnginePage(QWidget *parent, BrowserPageEvents events) : QWebEngineView(parent) {
    setPage(new SilentWebPage(this, events.trace));
    setContextMenuPolicy(Qt::NoContextMenu);
    // The view is the connection's context object, so the handler stops being called once the view
    // is destroyed.
    if (events.loadFinished)
      connect(this, &QWebEngineView::loadFinished, this, std::move(events.loadFinished));
  }
  QWidget *widget() override { return this; }
  void open(const QUrl &address) override { setUrl(address); }
  void showHtml(const QString &html) override { setHtml(html); }
  void setPageBackground(const QColor &colour) override { page()->setBackgroundColor(colour); }
};

} // namespace

// Exposes the engine as a Qt plugin under the interface id from BrowserEngine.h. The launcher
// loads it and calls createPage for each browser view it needs.
class WebEnginePlugin : public QObject, public BrowserEngine {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID VexaBrowserEngine_iid)
  Q_INTERFACES(vexa::BrowserEngine)
public:
  BrowserPage *createPage(QWidget *parent, BrowserPageEvents events) override {
    // Returned as a raw pointer. The view is a child widget of parent, and parent's widget tree
    // deletes it.
    return new WebEnginePage(parent, std::move(events));
  }
};

} // namespace vexa

#include "WebEnginePlugin.moc"
