#pragma once
#include <QByteArrayView>
#include <QString>

#include <memory>

class QFile;

namespace vexa {

// MD5 fed piece by piece, through OpenSSL's assembler MD5: Qt's own runs at two thirds of
// md5sum's speed, and downloads and game-module checks hash hundreds of megabytes.
class Md5Digest {
public:
  Md5Digest();
  ~Md5Digest();
  Md5Digest(const Md5Digest &) = delete;
  Md5Digest &operator=(const Md5Digest &) = delete;

  void reset();
  void add(QByteArrayView bytes);
  // The rest of an open file from its current position, in large unbuffered reads; false on a
  // read error.
  bool addFile(QFile &file);
  // 32 upper-case hexadecimal digits of what was added; the digest starts over afterwards.
  QString hex();

private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// MD5 of the text's ANSI bytes as 32 upper-case hexadecimal digits.
QString Md5Hex(const QString &text);
// The same over a file's contents, read in fixed-size chunks; empty when it cannot be read.
QString Md5FileHex(const QString &path);
} // namespace vexa
