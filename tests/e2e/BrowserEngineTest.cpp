// The browser engine is a plugin: a launcher maps it only when its skin has a browser, and then
// only once its window is up.
#include "LauncherProcess.h"
#include "Pack.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <csignal>

using namespace vexa::test;

namespace {

const char kEngineLibrary[] = "libQt6WebEngineCore";

// The default skin's text form with its pages at `base`, optionally without its browser.
QByteArray DefaultSkin(const QString &base, bool withBrowser) {
  QByteArray text =
      ReadFileBytes(QDir(QStringLiteral(LAUNCHER_BINARY_DIR)).filePath("demo/skin/skin.dfm"));
  EXPECT_FALSE(text.isEmpty()) << "the default skin was not built (target default-skin)";
  text.replace("{{base}}", base.toUtf8());
  if (!withBrowser) {
    QString form = QString::fromUtf8(text);
    form.remove(
        QRegularExpression(QStringLiteral("\\n( *)object \\w+: TuWebBrowser\\n.*?\\n\\1end"),
                           QRegularExpression::DotMatchesEverythingOption));
    EXPECT_FALSE(form.contains(QLatin1String("TuWebBrowser")));
    text = form.toUtf8();
  }
  return vexa::pack::SkinComponentStream(text);
}

QByteArray Maps(const QProcess &process) {
  return ReadFileBytes(QStringLiteral("/proc/%1/maps").arg(process.processId()));
}

void Stop(QProcess &process) {
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  process.waitForFinished(20000);
}

TEST(BrowserEngine, LauncherWithoutABrowserNeverMapsTheEngine) {
  const QString launcher = PackedLauncher(DemoConfig(QStringLiteral("无浏览器")),
                                          DefaultSkin(QStringLiteral("http://127.0.0.1:9"), false));
  auto process = StartLauncher(launcher);
  ASSERT_TRUE(WaitForOutput(*process, kReady));
  // The start-up sequence runs a second after the window is up: by then a browser would exist.
  ASSERT_TRUE(WaitForOutput(*process, kStartupRan));
  const QByteArray maps = Maps(*process);
  ASSERT_TRUE(maps.contains("libQt6Widgets")) << "not the launcher's maps";
  EXPECT_FALSE(maps.contains(kEngineLibrary));
  Stop(*process);
}

TEST(BrowserEngine, LauncherWithABrowserLoadsTheEngineAfterItsWindowAndOpensTheHomePage) {
  QTcpServer site;
  ASSERT_TRUE(site.listen(QHostAddress::LocalHost));
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(site.serverPort());
  const QString launcher =
      PackedLauncher(DemoConfig(QStringLiteral("有浏览器")), DefaultSkin(base, true));
  auto process = StartLauncher(launcher);
  ASSERT_TRUE(WaitForOutput(*process, kReady));

  // The engine's first request is for the home page the skin names.
  ASSERT_TRUE(site.waitForNewConnection(60000)) << "the browser never asked for its page";
  QTcpSocket *peer = site.nextPendingConnection();
  QByteArray request;
  while (!request.contains("\r\n") && peer->waitForReadyRead(20000))
    request += peer->readAll();
  EXPECT_TRUE(request.startsWith("GET /news/index.html ")) << request.constData();
  EXPECT_TRUE(Maps(*process).contains(kEngineLibrary));
  Stop(*process);
}

} // namespace
