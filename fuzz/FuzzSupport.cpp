/*
 * Helpers the fuzz targets share. Finding prints its message to stderr and aborts, so libFuzzer
 * keeps the input. The two Start functions silence Qt's messages and create one application object
 * per process, held in a function static and never deleted. ScratchDirectory creates its temporary
 * directory on the first call and returns the same path after that.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vexa::fuzz {

void Finding(const char *what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

namespace {
void Quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

void StartCoreApplication(int *argc, char ***argv) {
  qInstallMessageHandler(Quiet);
  static auto *app = new QCoreApplication(*argc, *argv);
  (void)app;
}

void StartGuiApplication(int *argc, char ***argv) {
  // Set before the QGuiApplication is created, since Qt picks its platform plugin then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(Quiet);
  static auto *app = new QGuiApplication(*argc, *argv);
  (void)app;
}

QString ScratchDirectory() {
  static QTemporaryDir *dir = [] {
    auto *made = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vexa-fuzz-XXXXXX"));
    if (!made->isValid())
      Finding("cannot make a scratch directory");
    return made;
  }();
  return dir->path();
}

} // namespace vexa::fuzz
