#pragma once
// The skin as stored in a launcher: a component stream, zlib-compressed, then enciphered
// with the skin password.
#include <QByteArray>
#include <stdexcept>

namespace vexa {

class SkinStreamError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Inflated skins larger than this are refused (a damaged or hostile stream).
constexpr qsizetype kMaxSkinSize = 64 * 1024 * 1024;

QByteArray EncodeSkinStream(const QByteArray &componentStream);
// Deciphers and inflates (in 32 KiB blocks); throws SkinStreamError.
QByteArray DecodeSkinStream(const QByteArray &stored);

} // namespace vexa
