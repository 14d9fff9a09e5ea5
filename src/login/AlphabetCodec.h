#pragma once
// The frame-safe text codec of the login link and the local game-client channel: base64 bit
// packing over an alphabet without the frame markers "#" and "!".
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>

namespace vexa {

inline constexpr char kAlphabet[] =
    "<>ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~[]&^|?@{}";
inline constexpr char kAlphabetPad = '=';

// 4 * ceil(size / 3) alphabet characters, padded with "=".
QByteArray Encode64(QByteArrayView bytes);
// Decodes group by group without validating: a character outside the alphabet counts as 255,
// a CR or LF where a group would begin is skipped, and an incomplete last group is ignored.
QByteArray Decode64(QByteArrayView text);
// Decode64 into a record the caller has zero-filled; output beyond size is dropped.
void DecodeInto(QByteArrayView text, void *record, std::size_t size);

// UTF-16 -> UTF-8 -> Encode64; empty for an empty string.
QByteArray EncodeUtf8Text(const QString &text);
// Decode64 -> UTF-8 -> UTF-16; empty when the bytes are not valid UTF-8.
QString DecodeUtf8Text(QByteArrayView text);

} // namespace vexa
