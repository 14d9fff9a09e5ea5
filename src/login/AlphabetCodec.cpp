/*
 * Base64-style coding over the 64 characters of kAlphabet, with kAlphabetPad as padding. Encode64
 * turns each 3 bytes into 4 characters and pads the last group. Decoding runs through
 * decodeGroups: Decode64 collects its bytes into a QByteArray, and DecodeInto writes them into a
 * fixed buffer and stops when it is full. The UTF-8 helpers wrap both directions for text.
 */
#include "login/AlphabetCodec.h"

#include <QStringDecoder>

#include <array>

namespace vexa {
namespace {

constexpr unsigned char kPadValue = 64;
constexpr unsigned char kForeign = 255;

// Maps each alphabet character to its 6-bit value, the pad to 64 and every other byte to 255. The
// table is built at compile time.
constexpr std::array<unsigned char, 256> reverseTable() {
  std::array<unsigned char, 256> table{};
  for (auto &value : table)
    value = kForeign;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  table[static_cast<unsigned char>(kAlphabetPad)] = kPadValue;
  return table;
}
constexpr std::array<unsigned char, 256> kReverse = reverseTable();

unsigned char valueOf(char c) {
  return kReverse[static_cast<unsigned char>(c)];
}

// Passes the bytes of every whole group to emit(byte), which returns false once it wants no more.
template <typename Emit> void decodeGroups(QByteArrayView text, Emit &&emit) {
  qsizetype i = 0;
  while (i < text.size()) {
    // Line breaks between groups are skipped.
    if (text[i] == '\r' || text[i] == '\n') {
      ++i;
      continue;
    }
    // A trailing group of fewer than 4 characters is dropped.
    if (text.size() - i < 4)
      return;
    const unsigned p = valueOf(text[i]), q = valueOf(text[i + 1]);
    const unsigned r = valueOf(text[i + 2]), s = valueOf(text[i + 3]);
    i += 4;
    if (!emit(static_cast<char>((p << 2) | ((q >> 4) & 3))))
      return;
    // A pad in the third position ends the group after one byte, and a pad in the fourth after
    // two. So 'xy==' yields one byte and 'xyz=' yields two.
    if (r == kPadValue)
      continue;
    if (!emit(static_cast<char>((q << 4) | ((r >> 2) & 15))))
      return;
    if (s != kPadValue && !emit(static_cast<char>((r << 6) | (s & 63))))
      return;
  }
}

} // namespace

QByteArray Encode64(QByteArrayView bytes) {
  QByteArray out;
  // For example, 5 bytes reserve (5+2)/3*4 = 8 characters: one full group and one padded two-byte
  // group.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  qsizetype i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned b0 = at(i), b1 = at(i + 1), b2 = at(i + 2);
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out += kAlphabet[b2 & 63];
  }
  const qsizetype left = bytes.size() - i;
  if (left == 2) {
    const unsigned b0 = at(i), b1 = at(i + 1);
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += kAlphabet[(b1 & 15) << 2];
    out += kAlphabetPad;
  } else if (left == 1) {
    const unsigned b0 = at(i);
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[(b0 & 3) << 4];
    out += kAlphabetPad;
    out += kAlphabetPad;
  }
  return out;
}

QByteArray Decode64(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size() / 4 * 3 + 1);
  decodeGroups(text, [&](char byte) {
    out += byte;
    return true;
  });
  return out;
}

void DecodeInto(QByteArrayView text, void *record, std::size_t size) {
  auto *target = static_cast<char *>(record);
  std::size_t written = 0;
  // A zero size writes nothing, so target is never touched.
  if (size == 0)
    return;
  decodeGroups(text, [&](char byte) {
    target[written++] = byte;
    // Returns false once size bytes are written, so decoding stops at the buffer's end. A shorter
    // text leaves the rest of the buffer unchanged.
    return written < size;
  });
}

QByteArray EncodeUtf8Text(const QString &text) {
  return Encode64(text.toUtf8());
}

QString DecodeUtf8Text(QByteArrayView text) {
  // A leading byte-order mark is text like any other here, not a marker to strip.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  QString decoded = utf8.decode(Decode64(text));
  // Invalid UTF-8 gives an empty string, which cannot be told apart from an empty text.
  return utf8.hasError() ? QString() : decoded;
}

} // namespace vexa
