#include "ui/controls/WebBrowser.h"

#include "core/Trace.h"
#include "ui/skin/SkinValues.h"

namespace vexa {

using namespace skin;

QWebEnginePage *SilentWebPage::createWindow(WebWindowType) {
  Log(QStringLiteral("browser: a page asked for a new window; refused"));
  return nullptr;
}

void SilentWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                             const QString &) {}

void SilentWebPage::javaScriptAlert(const QUrl &, const QString &) {}

bool SilentWebPage::javaScriptConfirm(const QUrl &, const QString &) {
  return false;
}

bool SilentWebPage::javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) {
  return false;
}

TuWebBrowser::TuWebBrowser(QWidget *parent) : QWebEngineView(parent), SkinComponent(this) {
  setPage(new SilentWebPage(this));
  setContextMenuPolicy(Qt::NoContextMenu);
  // Pages lie on the engine's own white, as in any browser: a page that sets no background
  // of its own (an operator's error page) stays readable on a dark skin.
  connect(this, &QWebEngineView::loadFinished, this, [this] {
    pageLoaded_ = true;
    page()->setBackgroundColor(Qt::white);
  });
}

void TuWebBrowser::navigate(const QString &address) {
  const QString trimmed = address.trimmed();
  if (trimmed.isEmpty())
    return;
  setUrl(QUrl::fromUserInput(trimmed));
}

bool TuWebBrowser::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  // The embedded browser's designer settings; this browser is always silent and offline
  // settings, bars and registration do not apply to it.
  static const char *const kBrowserSettings[] = {"Silent",
                                                 "ControlData",
                                                 "RegisterAsBrowser",
                                                 "RegisterAsDropTarget",
                                                 "Offline",
                                                 "TheaterMode",
                                                 "StatusBar",
                                                 "ToolBar",
                                                 "AddressBar",
                                                 "MenuBar",
                                                 "FullScreen",
                                                 "Resizable",
                                                 "Visible3D",
                                                 "UserInterfaceOptions",
                                                 "DownloadOptions",
                                                 "DisabledPopupMenus",
                                                 "DisableCtrlShortcuts",
                                                 "DialogBoxes",
                                                 "PrintOptions",
                                                 "UserAgent",
                                                 "TabStop"};
  const QByteArray head = name.left(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
  for (const char *setting : kBrowserSettings)
    if (NameIs(head, setting))
      return true;
  return false;
}

void TuWebBrowser::applyColor(TColor color) {
  const QColor colour = ToQColor(color, Qt::white);
  QPalette p = palette();
  p.setColor(QPalette::Window, colour);
  setPalette(p);
  setAutoFillBackground(true); // shown until the engine paints
  if (!pageLoaded_)
    page()->setBackgroundColor(colour);
}

} // namespace vexa
