/*
 * Turns a stored skin into its component stream and back. UnpackStoredSkin deciphers the stored
 * bytes with DecipherBytes under keys::skinPassword and passes them to InflateSkinData.
 * PackSkinStream does the reverse: zlib at its best level, then EncipherBytes under the same key.
 * InflateSkinData drives one zlib inflate stream into a growing QByteArray that is held under a
 * size limit, and every failure leaves as a SkinError.
 */
#include "ui/skin/SkinCodec.h"

#include "common/BuildKeys.h"
#include "common/StringCipher.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

namespace vexa {

// Inflates straight into the result, which grows by doubling (a large block grows in place):
// no bytes are copied through a staging block.
QByteArray InflateSkinData(const QByteArray &compressed, qsizetype limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK)
    throw SkinError("cannot start inflating the skin");
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  // Once inflateInit has succeeded, every error path goes through here, so zlib's state is freed
  // before the exception leaves.
  const auto fail = [&stream](const std::string &reason) {
    inflateEnd(&stream);
    throw SkinError(reason);
  };
  // One byte over the limit tells a stream that is too long from one that just fits.
  const qsizetype capacity = limit + 1;
  // The first block is four times the input, at least 64 KiB, and never more than capacity: 10 000
  // compressed bytes start at max(40 000, 65 536) = 65 536 bytes.
  QByteArray output(std::min(capacity, std::max<qsizetype>(compressed.size() * 4, 65536)),
                    Qt::Uninitialized);
  qsizetype produced = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // A full buffer that is already at capacity holds limit + 1 bytes with the stream still going,
    // so it is too long. Otherwise the buffer doubles, capped at capacity.
    if (produced == output.size()) {
      if (output.size() == capacity)
        fail("the skin inflates beyond its size limit");
      output.resize(std::min(capacity, output.size() * 2));
    }
    // avail_out is a uInt, so the room offered at once is capped at its largest value.
    const auto room = static_cast<uInt>(
        std::min<qsizetype>(output.size() - produced, std::numeric_limits<uInt>::max()));
    stream.next_out = reinterpret_cast<Bytef *>(output.data() + produced);
    stream.avail_out = room;
    status = inflate(&stream, Z_NO_FLUSH);
    const qsizetype made = room - stream.avail_out;
    produced += made;
    // With room left for output, Z_BUF_ERROR means inflate could make no progress because input
    // ran out, so it is reported as truncation.
    if (status != Z_OK && status != Z_STREAM_END)
      fail(status == Z_BUF_ERROR
               ? "the skin's compressed data ends early"
               : "the skin's compressed data is damaged: " +
                     std::string(stream.msg ? stream.msg : std::to_string(status).c_str()));
    // Z_OK with nothing produced and no input left means the input ended before the stream did;
    // without this check the loop would never end.
    if (status == Z_OK && made == 0 && stream.avail_in == 0)
      fail("the skin's compressed data ends early");
  }
  inflateEnd(&stream);
  // A stream that ends exactly at capacity produced limit + 1 bytes and is refused here.
  if (produced > limit)
    throw SkinError("the skin inflates beyond its size limit");
  output.truncate(produced);
  return output;
}

QByteArray UnpackStoredSkin(const QByteArray &stored) {
  if (stored.isEmpty())
    throw SkinError("the launcher carries no skin");
  QByteArray compressed;
  try {
    // CipherError is rewrapped so that callers catch only SkinError.
    compressed = DecipherBytes(stored, QString::fromLatin1(keys::skinPassword));
  } catch (const CipherError &e) {
    throw SkinError(std::string("the skin cannot be deciphered: ") + e.what());
  }
  return InflateSkinData(compressed);
}

QByteArray PackSkinStream(const QByteArray &componentStream) {
  // compressBound gives the worst-case size. compress2 writes the actual length back into `size`,
  // and the array is cut to that length below.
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
