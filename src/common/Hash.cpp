#include "common/Hash.h"

#include "common/Ansi.h"

#include <QCryptographicHash>
#include <QFile>

namespace vexa {

QString Md5Hex(const QString &text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(ToAnsi(text), QCryptographicHash::Md5).toHex().toUpper());
}

QString Md5FileHex(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QCryptographicHash md5(QCryptographicHash::Md5);
  if (!md5.addData(&file)) // reads in bounded chunks
    return {};
  return QString::fromLatin1(md5.result().toHex().toUpper());
}

} // namespace vexa
