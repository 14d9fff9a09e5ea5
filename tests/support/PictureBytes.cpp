/*
 * Builds a raw PNG chunk by hand so tests can write headers an encoder would not.
 */
#include "support/PictureBytes.h"

#include <QtEndian>

#include <zlib.h>

namespace vexa::test {

QByteArray PngChunk(const char *type, const QByteArray &data) {
  QByteArray chunk(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(data.size()), chunk.data());
  const QByteArray body = QByteArray(type, 4) + data;
  QByteArray crc(4, '\0');
  // The CRC covers the four type bytes and the data, never the length field.
  qToBigEndian<quint32>(
      static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef *>(body.constData()),
                                 static_cast<uInt>(body.size()))),
      crc.data());
  return chunk + body + crc;
}

} // namespace vexa::test
