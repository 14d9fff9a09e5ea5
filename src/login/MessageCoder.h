#pragma once
// The header at the front of every result message from the login server: 32 bytes,
// AES-128 (ECB, two blocks) under the message key, carried as 44 alphabet characters.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <memory>

namespace vexa {

struct TMessageHeader {
  static constexpr int kSize = 32;
  static constexpr int kTextSize = 44; // Encode64 of kSize bytes

  quint16 MessageId = 0;
  std::array<unsigned char, 2> Reserved1{};
  qint32 ResultCode = 0;
  std::array<unsigned char, 24> Reserved2{};

  // Little-endian, field by field.
  static TMessageHeader FromBytes(const std::array<unsigned char, kSize> &bytes);
  std::array<unsigned char, kSize> ToBytes() const;
};

class TMessageCoder {
public:
  explicit TMessageCoder(QByteArrayView keyText = {});
  ~TMessageCoder();
  TMessageCoder(const TMessageCoder &) = delete;
  TMessageCoder &operator=(const TMessageCoder &) = delete;

  // Keys AES-128 with the first 16 bytes of the text (zero-filled when shorter). The same
  // text as the stored one leaves the key as it is.
  void SetKey(QByteArrayView keyText);
  QByteArray KeyText() const { return keyText_; }

  TMessageHeader DecodeHeader(QByteArrayView text) const;
  // The login server's side, for the stand-in and tests; the launcher never builds a header.
  QByteArray EncodeHeader(const TMessageHeader &header) const;

private:
  struct Contexts;
  QByteArray keyText_;
  std::unique_ptr<Contexts> contexts_;
};

// The process-wide coder, keyed with the built-in default key text on first use.
TMessageCoder &MessageCoder();

// Deciphers a server entry's key text under the key-text password and re-keys MessageCoder
// with it; an empty or undecipherable key leaves the previous key in place.
void ApplyServerKey(const QString &keyText);

} // namespace vexa
