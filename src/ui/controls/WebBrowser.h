#pragma once
// TuWebBrowser: the launcher window's embedded browser. It shows no script error or other
// dialogs and refuses to open new windows.
#include "ui/skin/SkinComponent.h"

#include <QWebEnginePage>
#include <QWebEngineView>

namespace vexa {

class SilentWebPage : public QWebEnginePage {
  Q_OBJECT
public:
  using QWebEnginePage::QWebEnginePage;

protected:
  QWebEnginePage *createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                int lineNumber, const QString &sourceID) override;
  void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
  bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
  bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                        QString *result) override;
};

class TuWebBrowser : public QWebEngineView, public SkinComponent {
  Q_OBJECT
public:
  explicit TuWebBrowser(QWidget *parent = nullptr);
  QString className() const override { return QStringLiteral("TuWebBrowser"); }
  // Opens an address as typed (a missing scheme means http).
  void navigate(const QString &address);

protected:
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  // The skin's colour fills the browser until the first page has loaded.
  void applyColor(TColor color) override;

private:
  bool pageLoaded_ = false;
};

} // namespace vexa
