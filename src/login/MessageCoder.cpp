/*
 * Turns the 32-byte result-message header to and from its alphabet text. The bytes are AES-128-ECB
 * without padding over two 16-byte blocks, and the fields are little-endian. TMessageCoder keeps
 * the key text and a pair of keyed encrypt and decrypt contexts, which SetKey rebuilds.
 * MessageCoder is the process-wide instance, keyed with the default key text on first use, and
 * ApplyServerKey re-keys it from a server entry's enciphered key text.
 */
#include "login/MessageCoder.h"

#include "common/Ansi.h"
#include "common/BuildKeys.h"
#include "common/StringCipher.h"
#include "core/Trace.h"
#include "login/AlphabetCodec.h"

#include <QtEndian>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vexa {
namespace {

constexpr int kAesKeySize = 16;

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

CtxPtr newEcbContext(const unsigned char *key, bool encrypt) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1)
    throw std::runtime_error("AES-128 is not available");
  // With padding off, 32 bytes in give exactly 32 bytes out, and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

// ECB over whole blocks keeps no state between calls, so one keyed context serves every header.
void runBlocks(EVP_CIPHER_CTX *ctx, std::array<unsigned char, TMessageHeader::kSize> &bytes) {
  int length = 0;
  // A short length would mean part of the header stayed inside the context, so it is treated like
  // a failure.
  if (EVP_CipherUpdate(ctx, bytes.data(), &length, bytes.data(), TMessageHeader::kSize) != 1 ||
      length != TMessageHeader::kSize)
    throw std::runtime_error("AES-128 block operation failed");
}

} // namespace

struct TMessageCoder::Contexts {
  CtxPtr encrypt;
  CtxPtr decrypt;
};

// Byte layout: 0-1 MessageId, 2-3 Reserved1, 4-7 ResultCode, 8-31 Reserved2.
TMessageHeader TMessageHeader::FromBytes(const std::array<unsigned char, kSize> &bytes) {
  TMessageHeader header;
  header.MessageId = qFromLittleEndian<quint16>(bytes.data());
  std::memcpy(header.Reserved1.data(), bytes.data() + 2, header.Reserved1.size());
  header.ResultCode = qFromLittleEndian<qint32>(bytes.data() + 4);
  std::memcpy(header.Reserved2.data(), bytes.data() + 8, header.Reserved2.size());
  return header;
}

std::array<unsigned char, TMessageHeader::kSize> TMessageHeader::ToBytes() const {
  std::array<unsigned char, kSize> bytes{};
  qToLittleEndian<quint16>(MessageId, bytes.data());
  std::memcpy(bytes.data() + 2, Reserved1.data(), Reserved1.size());
  qToLittleEndian<qint32>(ResultCode, bytes.data() + 4);
  std::memcpy(bytes.data() + 8, Reserved2.data(), Reserved2.size());
  return bytes;
}

TMessageCoder::TMessageCoder(QByteArrayView keyText) {
  SetKey(keyText);
}

TMessageCoder::~TMessageCoder() = default;

void TMessageCoder::SetKey(QByteArrayView keyText) {
  // Skipped only when contexts already exist, so the constructor builds them even for an empty key
  // text.
  if (contexts_ && keyText == QByteArrayView(keyText_))
    return;
  keyText_ = keyText.toByteArray();
  unsigned char key[kAesKeySize] = {};
  // Example: a 10-byte text leaves key bytes 10-15 zero; of a 20-byte text, the last 4 bytes are
  // ignored.
  std::memcpy(key, keyText_.constData(), std::min<size_t>(keyText_.size(), kAesKeySize));
  auto fresh = std::make_unique<Contexts>();
  fresh->encrypt = newEcbContext(key, true);
  fresh->decrypt = newEcbContext(key, false);
  // The old contexts are replaced only after both new ones have been built.
  contexts_ = std::move(fresh);
}

TMessageHeader TMessageCoder::DecodeHeader(QByteArrayView text) const {
  std::array<unsigned char, TMessageHeader::kSize> bytes{};
  // Text longer than 44 characters is cut at 32 bytes; short text leaves the remaining bytes zero
  // before decryption.
  DecodeInto(text, bytes.data(), bytes.size());
  runBlocks(contexts_->decrypt.get(), bytes);
  return TMessageHeader::FromBytes(bytes);
}

QByteArray TMessageCoder::EncodeHeader(const TMessageHeader &header) const {
  std::array<unsigned char, TMessageHeader::kSize> bytes = header.ToBytes();
  runBlocks(contexts_->encrypt.get(), bytes);
  return Encode64(QByteArrayView(bytes.data(), bytes.size()));
}

TMessageCoder &MessageCoder() {
  // A function-local static, so it is built on the first call.
  static TMessageCoder coder(keys::defaultMessageKey);
  return coder;
}

void ApplyServerKey(const QString &keyText) {
  QString key;
  try {
    key = DecipherText(keyText, QString::fromLatin1(keys::keyTextPassword));
  } catch (const CipherError &error) {
    Log(QStringLiteral("ApplyServerKey: key text does not decipher (%1)").arg(error.what()));
  }
  // Empty covers both a cipher failure and a key text that deciphers to nothing.
  if (key.isEmpty())
    return;
  // The key is the first 16 bytes of the key's ANSI code-page form, not of its UTF-16 form.
  MessageCoder().SetKey(ToAnsi(key));
}

} // namespace vexa
