/*
 * Gives each test process its own scratch tree and runs the tests. main points HOME, TMPDIR and
 * the XDG directories into a fresh directory under /tmp before any QApplication exists, creates
 * the application (through a registered factory when there is one), runs gtest and removes the
 * tree. The helpers resolve paths against that tree and against the build's fixture and binary
 * directories.
 */
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::test {
namespace {
QString &scratch() {
  // Function-local statics: main fills the scratch path, and a factory registered from another
  // file's static initialiser lands here whatever the order of initialisation.
  static QString dir;
  return dir;
}
ApplicationFactory &applicationFactory() {
  static ApplicationFactory factory;
  return factory;
}
} // namespace

QString ScratchDir() {
  return scratch();
}

QString NewScratchSubdir(const QString &stem) {
  // The counter keeps names unique within the process, e.g. "save-1", then "save-2".
  static int counter = 0;
  const QString path = QDir(scratch()).filePath(QStringLiteral("%1-%2").arg(stem).arg(++counter));
  QDir().mkpath(path);
  return path;
}

QString FixturePath(const QString &relative) {
  const QString path = QDir(QStringLiteral(LAUNCHER_FIXTURES_DIR)).filePath(relative);
  return QFile::exists(path) ? QDir::cleanPath(path) : QString();
}

QString BuiltProgram(const QString &name) {
  return QDir(QStringLiteral(LAUNCHER_BINARY_DIR)).filePath(name);
}

QByteArray ReadFileBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFileBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    ADD_FAILURE() << "cannot write " << path.toStdString();
}

bool SetApplicationFactory(ApplicationFactory factory) {
  // Returning a value lets the call initialise a namespace-scope variable, which is how
  // registration runs before main.
  applicationFactory() = std::move(factory);
  return true;
}

} // namespace vexa::test

namespace {
// The offscreen platform's own screen is 800 x 600, smaller than the launcher's design-time
// window; windows are bounded by the screen, so tests get a common desktop size instead. Child
// processes inherit it through QT_QPA_PLATFORM.
void UseFullHdOffscreenScreen(const QString &root) {
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  // Left alone when another platform is chosen; when the variable is unset, the offscreen platform
  // is set with the larger screen.
  if (platform && std::strcmp(platform, "offscreen") != 0)
    return;
  const QString config = root + "/offscreen-screen.json";
  vexa::test::WriteFileBytes(config, R"({"screens": [{"name": "test", "x": 0, "y": 0,
                                          "width": 1920, "height": 1080, "logicalDpi": 96}]})");
  ::setenv("QT_QPA_PLATFORM", qPrintable("offscreen:configfile=" + config), 1);
}
} // namespace

// Isolates per-user state before Qt reads any of it, then runs the tests under a
// QApplication on the offscreen platform.
int main(int argc, char **argv) {
  char pattern[] = "/tmp/vexa-test-XXXXXX";
  const char *base = ::mkdtemp(pattern);
  if (!base)
    return 2;
  const QString root = QString::fromLocal8Bit(base);
  vexa::test::scratch() = root;
  for (const char *sub : {"home", "tmp", "config", "data", "cache", "runtime", "state"})
    QDir().mkpath(root + '/' + sub);
  ::setenv("HOME", qPrintable(root + "/home"), 1);
  ::setenv("TMPDIR", qPrintable(root + "/tmp"), 1);
  ::setenv("XDG_CONFIG_HOME", qPrintable(root + "/config"), 1);
  ::setenv("XDG_DATA_HOME", qPrintable(root + "/data"), 1);
  ::setenv("XDG_CACHE_HOME", qPrintable(root + "/cache"), 1);
  ::setenv("XDG_STATE_HOME", qPrintable(root + "/state"), 1);
  ::setenv("XDG_RUNTIME_DIR", qPrintable(root + "/runtime"), 1);
  ::chmod(qPrintable(root + "/runtime"), 0700);
  UseFullHdOffscreenScreen(root);
  // Running as root, the web engine's sandbox is switched off.
  if (::geteuid() == 0)
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  int rc = 0;
  {
    // The application lives in this block so it is destroyed before the scratch tree is removed.
    const auto &factory = vexa::test::applicationFactory();
    const std::unique_ptr<QApplication> app =
        factory ? factory(argc, argv) : std::make_unique<QApplication>(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  // Setting VEXA_KEEP_SCRATCH leaves the tree behind for inspection.
  if (!std::getenv("VEXA_KEEP_SCRATCH"))
    QDir(root).removeRecursively();
  return rc;
}
