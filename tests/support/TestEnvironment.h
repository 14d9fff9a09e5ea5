#pragma once
#include <QString>

#include <functional>
#include <memory>

class QApplication;

namespace vexa::test {
// The scratch directory this test process runs in (HOME, TMPDIR and XDG_* point into it).
QString ScratchDir();
// A new empty directory inside the scratch directory.
QString NewScratchSubdir(const QString &stem);
// ../shared/fixtures/<relative>, or an empty string when the folder is absent.
QString FixturePath(const QString &relative);
// Path of a program built alongside the tests.
QString BuiltProgram(const QString &name);
QByteArray ReadFileBytes(const QString &path);
void WriteFileBytes(const QString &path, const QByteArray &bytes);

// A test program whose tests need another application class registers it from a static
// initialiser; main then runs every test under it instead of a plain QApplication.
using ApplicationFactory = std::function<std::unique_ptr<QApplication>(int &argc, char **argv)>;
bool SetApplicationFactory(ApplicationFactory factory);
} // namespace vexa::test

#define SKIP_WITHOUT_FIXTURE(path)                                                                 \
  if ((path).isEmpty())                                                                            \
  GTEST_SKIP() << "../shared/fixtures is absent; skipping a test that reads it"
