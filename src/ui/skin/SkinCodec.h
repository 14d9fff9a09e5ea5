#pragma once
// The skin as an executable stores it: a component stream, compressed with zlib and then
// enciphered with the string cipher under the skin password.
#include <QByteArray>

#include <stdexcept>

namespace vexa {

class SkinError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Largest component stream a skin may inflate to; anything bigger is taken as damage. A skin
// with all its pictures is a few MiB.
inline constexpr qsizetype kMaxSkinStreamSize = qsizetype(16) << 20;

// Inflates a zlib stream in 32 KiB blocks up to its end. Throws SkinError for damaged or
// truncated data and for output beyond `limit`.
QByteArray InflateSkinData(const QByteArray &compressed, qsizetype limit = kMaxSkinStreamSize);

// Deciphers and inflates a stored skin: the component stream. Throws SkinError.
QByteArray UnpackStoredSkin(const QByteArray &stored);

// The inverse of UnpackStoredSkin, for the packing tool and for tests.
QByteArray PackSkinStream(const QByteArray &componentStream);

} // namespace vexa
