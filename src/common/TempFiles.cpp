#include "common/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

namespace vexa {

QString UserTempDirectory() {
  return QDir::cleanPath(QDir::tempPath());
}

QString NewGuidHex() {
  return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

QString CreateTempFileName() {
  const QDir dir(UserTempDirectory());
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    const auto unique = QRandomGenerator::global()->bounded(1, 0x10000);
    const QString path =
        dir.filePath(QStringLiteral("tmp%1.tmp")
                         .arg(QString::number(unique, 16).toUpper().rightJustified(4, QChar('0'))));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
      return path;
  }
  throw std::runtime_error("no free temporary file name");
}

} // namespace vexa
