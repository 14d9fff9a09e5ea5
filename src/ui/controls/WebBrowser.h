#pragma once
// TuWebBrowser: the launcher window's embedded browser. It shows no script error or other
// dialogs and refuses to open new windows. The engine (a plugin) is loaded only once the browser
// has been painted, that is after its window is on screen; until then, and for good when the
// plugin cannot be loaded, the control shows the skin's colour.
#include "ui/skin/SkinComponent.h"

#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <variant>

namespace vexa {

class BrowserPage;

class TuWebBrowser : public QWidget, public SkinComponent {
  Q_OBJECT
public:
  explicit TuWebBrowser(QWidget *parent = nullptr);
  QString className() const override { return QStringLiteral("TuWebBrowser"); }
  // Opens an address as typed (a missing scheme means http).
  void navigate(const QString &address);
  void setHtml(const QString &html);
  // Folders searched for the engine plugin, in order; by default the executable's own folder,
  // then the folder the build put the plugin in.
  static QStringList pluginDirectories();
  static void setPluginDirectories(const QStringList &directories);

Q_SIGNALS:
  void loadFinished(bool ok);

protected:
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  // The skin's colour fills the browser until the first page has loaded.
  void applyColor(TColor color) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void startEngine();
  void display(const std::variant<QUrl, QString> &content);
  void pageLoaded(bool ok);

  BrowserPage *page_ = nullptr;
  bool engineRequested_ = false;
  bool pageLoaded_ = false;
  QColor colour_ = Qt::white;
  std::variant<std::monostate, QUrl, QString> pending_;
};

} // namespace vexa
