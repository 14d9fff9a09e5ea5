/*
 * Computes MD5 digests as upper-case hex text. Md5Digest streams input through an OpenSSL digest
 * context held behind a private pointer, while Md5Hex hashes short text with Qt's hash. The digest
 * is reset when it is built and again after each hex(), so one object can hash several inputs in
 * turn.
 */
#include "common/Hash.h"

#include "common/Ansi.h"

#include <QCryptographicHash>
#include <QFile>
#include <openssl/evp.h>

#include <stdexcept>

namespace vexa {

struct Md5Digest::Context {
  struct Free {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Md5Digest::Md5Digest() : context_(std::make_unique<Context>()) {
  reset();
}

Md5Digest::~Md5Digest() = default;

void Md5Digest::reset() {
  if (!context_->ctx || !EVP_DigestInit_ex(context_->ctx.get(), EVP_md5(), nullptr))
    throw std::runtime_error("MD5 is not available");
}

void Md5Digest::add(QByteArrayView bytes) {
  EVP_DigestUpdate(context_->ctx.get(), bytes.data(), static_cast<size_t>(bytes.size()));
}

bool Md5Digest::addFile(QFile &file) {
  // One 1 MiB buffer serves every read. read returns 0 at the end and -1 on an error; both stop
  // the loop, and only the first counts as success.
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  qint64 length = 0;
  while ((length = file.read(buffer.data(), buffer.size())) > 0)
    add(QByteArrayView(buffer.constData(), length));
  return length == 0;
}

QString Md5Digest::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // MD5 yields 16 bytes, which become 32 hex digits; the buffer is sized for any digest.
  EVP_DigestFinal_ex(context_->ctx.get(), digest, &length);
  reset();
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(digest), length).toHex().toUpper());
}

// Hashes the code-page bytes, not UTF-8, so text with non-ASCII characters matches only hashes
// made from the same ANSI encoding.
QString Md5Hex(const QString &text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(ToAnsi(text), QCryptographicHash::Md5).toHex().toUpper());
}

QString Md5FileHex(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    return {};
  Md5Digest md5;
  return md5.addFile(file) ? md5.hex() : QString();
}

} // namespace vexa
