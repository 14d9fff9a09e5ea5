#pragma once
// Frames of the login link: "#" body "!", cut out of the received byte stream.
#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace vexa {

inline constexpr char kFrameStart = '#';
inline constexpr char kFrameEnd = '!';

// "#" + the sequence digit + payload + "!".
QByteArray FrameText(quint8 sequence, QByteArrayView payload);
// The digit after this one: 0, 1, ..., 9, 1, ..., 9, 1, ...
quint8 NextFrameSequence(quint8 sequence);

struct TFrameCut {
  QByteArray body;        // empty when no whole frame was cut
  qsizetype consumed = 0; // leading bytes of the buffer that are done with
};
// Cuts the first frame off the buffer. Text before the first "#" is discarded; an unfinished
// frame stays, starting at its "#"; text without any "#" is discarded whole.
TFrameCut ExtractFrame(QByteArrayView buffer);

struct TSplitMessage {
  QByteArray header;  // TMessageHeader::kTextSize characters
  QByteArray payload; // whatever follows the header
};
// Nothing for a body that begins with "+" or is too short to hold a header.
std::optional<TSplitMessage> SplitMessage(QByteArrayView body);

} // namespace vexa
