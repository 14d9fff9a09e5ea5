#pragma once
// Blowfish string cipher: CBC with a clear 8-byte IV prefix, CFB-8 below one block and
// the established pack's own ciphertext stealing for a partial last block.
#include <QByteArray>
#include <QString>
#include <stdexcept>

class QIODevice;

namespace vexa {

class CipherError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Password to Blowfish key: up to 28 UTF-16 units as raw UTF-16LE, longer ones as the
// SHA-1 of their ANSI bytes.
QByteArray BlowfishKeyFromPassword(const QString &password);

// iv must be empty (a random one is drawn) or exactly 8 bytes.
QByteArray EncipherBytes(const QByteArray &plain, const QString &password,
                         const QByteArray &iv = {});
// Throws CipherError when the input cannot be a cipher text (1 to 8 bytes).
QByteArray DecipherBytes(const QByteArray &cipher, const QString &password);

// Deciphers everything readable from input and writes the plain bytes to output.
void DecipherStream(QIODevice &input, QIODevice &output, const QString &password);

// Text forms: the text's ANSI bytes, enciphered, as standard base64.
QString EncipherText(const QString &text, const QString &password);
QString DecipherText(const QString &base64, const QString &password);
QString EncipherBlockToBase64(const QByteArray &block, const QString &password);

} // namespace vexa
