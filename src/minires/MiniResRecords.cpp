/*
 * Fills and reads the length-prefixed ANSI text fields of the records, and frames a whole record
 * as "#" + Encode64 of its 213 bytes + "!".
 */
#include "minires/MiniResRecords.h"

#include "common/Ansi.h"
#include "login/AlphabetCodec.h"
#include "login/Framing.h"

#include <algorithm>
#include <cstring>

namespace vexa {

void SetRecordText(TRecordText &field, const QString &text) {
  const QByteArray bytes = ToAnsi(text).left(kRecordTextMax);
  std::memset(&field, 0, sizeof field);
  field.Length = static_cast<std::uint8_t>(bytes.size());
  std::memcpy(field.Text, bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString RecordText(const TRecordText &field) {
  // Length comes from a game client's record, so it is clamped to 200 before the field is read.
  const int length = std::min<int>(field.Length, kRecordTextMax);
  return FromAnsi(QByteArray(field.Text, length));
}

QByteArray RecordFrame(const void *record) {
  const QByteArray body = Encode64(QByteArrayView(static_cast<const char *>(record), kRecordSize));
  return kFrameStart + body + kFrameEnd;
}

int EncodedRecordLength() {
  const char zeros[kRecordSize] = {};
  return static_cast<int>(Encode64(QByteArrayView(zeros, kRecordSize)).size());
}

} // namespace vexa
