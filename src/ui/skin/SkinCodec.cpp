#include "ui/skin/SkinCodec.h"

#include "common/BuildKeys.h"
#include "common/StringCipher.h"

#include <zlib.h>

#include <array>

namespace vexa {

QByteArray InflateSkinData(const QByteArray &compressed, qsizetype limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK)
    throw SkinError("cannot start inflating the skin");
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  QByteArray output;
  std::array<char, 32768> block;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef *>(block.data());
    stream.avail_out = static_cast<uInt>(block.size());
    status = inflate(&stream, Z_NO_FLUSH);
    const qsizetype produced = static_cast<qsizetype>(block.size() - stream.avail_out);
    if (status != Z_OK && status != Z_STREAM_END) {
      const QByteArray reason = stream.msg ? QByteArray(stream.msg) : QByteArray::number(status);
      inflateEnd(&stream);
      throw SkinError(status == Z_BUF_ERROR
                          ? "the skin's compressed data ends early"
                          : "the skin's compressed data is damaged: " + reason.toStdString());
    }
    if (output.size() + produced > limit) {
      inflateEnd(&stream);
      throw SkinError("the skin inflates beyond its size limit");
    }
    output.append(block.data(), produced);
    if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
      inflateEnd(&stream);
      throw SkinError("the skin's compressed data ends early");
    }
  }
  inflateEnd(&stream);
  return output;
}

QByteArray UnpackStoredSkin(const QByteArray &stored) {
  if (stored.isEmpty())
    throw SkinError("the launcher carries no skin");
  QByteArray compressed;
  try {
    compressed = DecipherBytes(stored, QString::fromLatin1(keys::skinPassword));
  } catch (const CipherError &e) {
    throw SkinError(std::string("the skin cannot be deciphered: ") + e.what());
  }
  return InflateSkinData(compressed);
}

QByteArray PackSkinStream(const QByteArray &componentStream) {
  uLongf size = compressBound(static_cast<uLong>(componentStream.size()));
  QByteArray compressed(static_cast<qsizetype>(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef *>(compressed.data()), &size,
                reinterpret_cast<const Bytef *>(componentStream.constData()),
                static_cast<uLong>(componentStream.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw SkinError("cannot compress the skin");
  compressed.resize(static_cast<qsizetype>(size));
  return EncipherBytes(compressed, QString::fromLatin1(keys::skinPassword));
}

} // namespace vexa
