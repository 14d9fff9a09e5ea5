#pragma once
#include <QString>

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
} // namespace vexa::test

#define SKIP_WITHOUT_FIXTURE(path)                                                                 \
  if ((path).isEmpty())                                                                            \
  GTEST_SKIP() << "../shared/fixtures is absent; skipping a test that reads it"
