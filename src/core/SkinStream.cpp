/*
 * Packs and unpacks the stored skin. EncodeSkinStream compresses at zlib's best level and then
 * enciphers with the skin password. DecodeSkinStream undoes both steps in reverse order and turns
 * cipher and zlib failures into SkinStreamError.
 */
#include "core/SkinStream.h"

#include "common/BuildKeys.h"
#include "common/StringCipher.h"

#include <zlib.h>

namespace vexa {

QByteArray EncodeSkinStream(const QByteArray &componentStream) {
  // compressBound is the worst-case output size. compress2 writes the real size back into size,
  // which the truncate then applies.
  uLongf size = compressBound(static_cast<uLong>(componentStream.size()));
  QByteArray packed(static_cast<qsizetype>(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
                reinterpret_cast<const Bytef *>(componentStream.constData()),
                static_cast<uLong>(componentStream.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw SkinStreamError("cannot compress the skin");
  packed.truncate(static_cast<qsizetype>(size));
  return EncipherBytes(packed, keys::skinPassword);
}

QByteArray DecodeSkinStream(const QByteArray &stored) {
  QByteArray packed;
  try {
    packed = DecipherBytes(stored, keys::skinPassword);
  } catch (const CipherError &e) {
    throw SkinStreamError(std::string("cannot decipher the skin: ") + e.what());
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK)
    throw SkinStreamError("cannot start inflating the skin");
  zs.next_in = reinterpret_cast<Bytef *>(packed.data());
  zs.avail_in = static_cast<uInt>(packed.size());
  QByteArray out;
  constexpr int kBlock = 32768;
  char block[kBlock];
  int rc = Z_OK;
  // Z_STREAM_END is the only success. Input that runs out before the stream ends gives
  // Z_BUF_ERROR, reported as damaged data. Bytes after the stream's end are ignored.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef *>(block);
    zs.avail_out = kBlock;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(block, kBlock - static_cast<int>(zs.avail_out));
    // Forcing an error code ends the loop; the message is then chosen by the size reached.
    if (out.size() > kMaxSkinSize)
      rc = Z_MEM_ERROR;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END)
    throw SkinStreamError(out.size() > kMaxSkinSize ? "the skin inflates beyond its size limit"
                                                    : "the skin's compressed data is damaged");
  return out;
}

} // namespace vexa
