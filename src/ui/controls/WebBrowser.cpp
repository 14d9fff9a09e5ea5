#include "ui/controls/WebBrowser.h"

#include "core/Trace.h"
#include "ui/controls/BrowserEngine.h"
#include "ui/skin/SkinValues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPainter>
#include <QPluginLoader>
#include <QTimer>
#include <QVBoxLayout>

QT_BEGIN_NAMESPACE
// Exported by Qt GUI for the web engine, which draws through this application-wide context.
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace vexa {

using namespace skin;

namespace {

const QString kPluginFile = QStringLiteral("libvexa_browser.so");

QStringList &PluginDirectories() {
  static QStringList directories;
  return directories;
}

QStringList DefaultPluginDirectories() {
  QStringList directories{QCoreApplication::applicationDirPath()};
#ifdef LAUNCHER_BROWSER_PLUGIN_DIR
  directories << QStringLiteral(LAUNCHER_BROWSER_PLUGIN_DIR);
#endif
  return directories;
}

// What Qt makes at start-up for a program that links the web engine (Qt::AA_ShareOpenGLContexts),
// made only now that the engine is needed: creating it costs every other launcher time and memory.
void ProvideShareContext() {
  if (qt_gl_global_share_context())
    return;
  auto *context = new QOpenGLContext(qApp);
  context->setFormat(QSurfaceFormat::defaultFormat());
  if (!context->create())
    Log(QStringLiteral("browser: no OpenGL context to share with the engine"));
  qt_gl_set_global_share_context(context);
}

// The engine from the first folder holding the plugin; null, and traced, when none has a usable
// one. The plugin stays loaded for the life of the process.
BrowserEngine *LoadEngine(const QStringList &directories) {
  for (const QString &directory : directories) {
    const QString path = QDir(directory).filePath(kPluginFile);
    if (!QFileInfo::exists(path))
      continue;
    ProvideShareContext();
    QPluginLoader loader(path);
    if (auto *engine = qobject_cast<BrowserEngine *>(loader.instance()))
      return engine;
    Log(QStringLiteral("browser: %1 is not a usable engine (%2); the browser stays empty")
            .arg(path, loader.errorString()));
    return nullptr;
  }
  Log(QStringLiteral("browser: no %1 in %2; the browser stays empty")
          .arg(kPluginFile, directories.join(QStringLiteral(", "))));
  return nullptr;
}

} // namespace

QStringList TuWebBrowser::pluginDirectories() {
  return PluginDirectories().isEmpty() ? DefaultPluginDirectories() : PluginDirectories();
}

void TuWebBrowser::setPluginDirectories(const QStringList &directories) {
  PluginDirectories() = directories;
}

TuWebBrowser::TuWebBrowser(QWidget *parent) : QWidget(parent), SkinComponent(this) {
  setContextMenuPolicy(Qt::NoContextMenu);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void TuWebBrowser::navigate(const QString &address) {
  const QString trimmed = address.trimmed();
  if (trimmed.isEmpty())
    return;
  display(QUrl::fromUserInput(trimmed));
}

void TuWebBrowser::setHtml(const QString &html) {
  display(html);
}

void TuWebBrowser::display(const std::variant<QUrl, QString> &content) {
  if (!page_) {
    std::visit([this](const auto &value) { pending_ = value; }, content);
    return;
  }
  if (const auto *address = std::get_if<QUrl>(&content))
    page_->open(*address);
  else
    page_->showHtml(std::get<QString>(content));
}

void TuWebBrowser::paintEvent(QPaintEvent *) {
  QPainter(this).fillRect(rect(), colour_);
  if (engineRequested_)
    return;
  engineRequested_ = true;
  // Queued: the window's first frame goes out before the engine is brought in.
  QTimer::singleShot(0, this, &TuWebBrowser::startEngine);
}

void TuWebBrowser::startEngine() {
  static BrowserEngine *const engine = LoadEngine(pluginDirectories());
  if (!engine)
    return;
  BrowserPageEvents events;
  events.loadFinished = [this](bool ok) { pageLoaded(ok); };
  events.trace = [](const QString &line) { Log(line); };
  page_ = engine->createPage(this, std::move(events));
  page_->setPageBackground(colour_);
  layout()->addWidget(page_->widget());
  if (const auto *address = std::get_if<QUrl>(&pending_))
    page_->open(*address);
  else if (const auto *html = std::get_if<QString>(&pending_))
    page_->showHtml(*html);
  pending_ = {};
}

// Pages lie on the engine's own white, as in any browser: a page that sets no background of its
// own (an operator's error page) stays readable on a dark skin.
void TuWebBrowser::pageLoaded(bool ok) {
  pageLoaded_ = true;
  page_->setPageBackground(Qt::white);
  Q_EMIT loadFinished(ok);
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
  colour_ = ToQColor(color, Qt::white);
  update();
  if (page_ && !pageLoaded_)
    page_->setPageBackground(colour_);
}

} // namespace vexa
