#pragma once
// The contract between the launcher and its browser engine plugin (libvexa_browser.so). The
// engine is a plugin so that only a launcher whose skin shows a browser pays for loading it.
// Header-only and free of our own QObject classes: the plugin links none of the launcher's
// libraries, it only sees these types.
#include <QColor>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>

class QWidget;

namespace vexa {

// One browser view made by the engine; owned by the widget it was made in.
class BrowserPage {
public:
  virtual ~BrowserPage() = default;
  virtual QWidget *widget() = 0;
  virtual void open(const QUrl &address) = 0;
  virtual void showHtml(const QString &html) = 0;
  // Painted where a page sets no background of its own.
  virtual void setPageBackground(const QColor &colour) = 0;
};

struct BrowserPageEvents {
  std::function<void(bool ok)> loadFinished;
  std::function<void(const QString &line)> trace;
};

class BrowserEngine {
public:
  virtual ~BrowserEngine() = default;
  // A silent view inside `parent`: no script dialogs, no new windows, no context menu.
  virtual BrowserPage *createPage(QWidget *parent, BrowserPageEvents events) = 0;
};

} // namespace vexa

#define VexaBrowserEngine_iid "vexa.launcher.BrowserEngine/1"
Q_DECLARE_INTERFACE(vexa::BrowserEngine, VexaBrowserEngine_iid)
